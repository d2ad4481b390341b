#pragma once

#include <juce_dsp/juce_dsp.h>
#include <memory>
#include <vector>

// Short-time Fourier stage that follows an equaliser's minimum-phase cascade and removes
// the cascade's phase (fully above a blend region, gradually inside it) for a fixed delay
// of one FFT length. Hann analysis and synthesis windows, four-fold overlap-add.
class EqOverlapSaveProcessor
{
public:
    int matchedOrder = 9, mixedOrder = 10, linearOrder = 13;
    double sampleRate = 44100.0;

    // Stages of the three FFT phase modes: 0 matched, 1 mixed, 2 linear.
    static constexpr int numPhaseModes = 3;
    static int blendEndFor (int phaseMode) noexcept { return phaseMode == 1 ? 128 : 32; }
    // Prepares this stage for one phase mode at `rate` (its order and blend start).
    void prepareForMode (double rate, int numChannels, int phaseMode);

    void prepareFFT (int numChannels, int order, int blendStartBin);
    // Picks the three FFT orders for this rate (longer at higher rates, so the same
    // frequency resolution holds) and prepares the longest.
    void prepareForRate (double rate, int numChannels);
    void process (float* const* channelData, int numChannels, int numSamples) noexcept;
    void buildPhaseKernel (const std::vector<juce::dsp::IIR::Coefficients<float>::Ptr>& sections, int blendEnd);
    void resetChannels() noexcept;
    // Takes a kernel built by a stage of the same order (audio thread: copies, never allocates).
    void setKernel (const std::vector<float>& re, const std::vector<float>& im) noexcept;

    int getOrder() const noexcept { return fftOrder; }
    int getBlendStart() const noexcept { return blendStartBin; }
    int getSize() const noexcept { return fftSize; }
    int getNumChannels() const noexcept { return (int) channels.size(); }
    const std::vector<float>& getKernelRe() const noexcept { return kernelRe; }
    const std::vector<float>& getKernelIm() const noexcept { return kernelIm; }

private:
    struct ChannelData
    {
        std::vector<float> input, output;
        int position = 0, hopCounter = 0;
    };

    void processFrame (ChannelData& c) noexcept;

    std::vector<float> kernelRe, kernelIm;
    int fftOrder = 13, fftSize = 8192, hopSize = 2048, numBins = 4097, blendStartBin = 0;
    static constexpr int overlap = 4;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<ChannelData> channels;
    std::vector<float> analysisWindow, synthesisWindow, fftBuffer;
    // Per-bin cos w, cos 2w, sin w, sin 2w of the kernel's frequency grid, and the kernel's
    // scratch response, so a rebuild neither allocates nor recomputes the trigonometry.
    std::vector<float> binCos, binCos2, binSin, binSin2, responseRe, responseIm;
};
