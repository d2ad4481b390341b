#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/RealFFT.h"
#include "DSP/RealtimeHandover.h"

// Reconstruction filter: a windowed-sinc low-pass from one of thirteen families, run as a
// direct FIR (short kernels), an overlap-save FFT convolution (long kernels) or one
// polyphase branch (oversampling), mixed with the input delayed by the filter's latency.
// The message thread designs each new kernel with its engine and fresh filter state and
// publishes it; the audio thread swaps it in at a block start and hands the old one back
// for the message thread to free.
class TimeDomainProcessor
{
public:
    struct Parameters
    {
        int filterMode = 1;
        float filterLength = 0.5f, gaussWidth = 0.5f, cutoffRatio = 0.95f, wetLevel = 1.0f;
        int oversample = 1;
        bool minimumPhase = false;
    };

    struct Family { const char* name; int window, shortest, longest; float length, gauss, cutoff; bool minimumPhase; };
    enum Window { Hann, Gaussian, BlackmanHarrisGaussian, NoWindow };
    static constexpr int numFamilies = 13, maxKernel = 16384;
    static constexpr int chunkSize = 256;   // samples the audio thread works on at a time
    static const Family families[numFamilies];

    enum Engine { Direct, Convolution, Polyphase };

    // A designed kernel with its engine and zeroed filter state for up to two channels.
    struct KernelSet
    {
        std::vector<float> kernel;
        int length = 0, factor = 1, latency = 0, dryDelay = 0, dryLength = 1;
        Engine engine = Direct;
        bool minimumPhase = false;

        std::vector<float> reversed, history[2];   // direct FIR
        int position = 0;

        int fftSize = 0, hop = 0;                  // overlap-save
        std::unique_ptr<korvo::RealFFT> fft;
        std::vector<float> spectrum, work;         // bins 0..N/2 as (re, im) pairs
        std::vector<float> inRing[2], outRing[2];
        int inCount = 0, outRead = 0, outAvailable = 0;

        std::vector<float> row, phaseHistory[2];  // polyphase
        int taps = 0, peakPhase = 0, peakGroup = 0, phasePosition = 0;

        std::vector<float> dryLine[2];
        int dryWrite = 0;

        void clearState() noexcept;
    };

    std::atomic<bool> bypassed { true };
    // A new kernel waits for the audio thread.
    std::atomic<bool> kernelDirty { true };

    TimeDomainProcessor();
    ~TimeDomainProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread. Floats are clamped into 0..1 (cutoff 0.5..1), the family to 0..13
    // (13 and above: no window), the oversampling to a factor of 1, 2, 4 or 8; NaN to the
    // default. A change of anything but the wet level designs and publishes a new kernel.
    void setParameters (const Parameters& p);
    Parameters getParameters() const;
    void setPreset (int index);
    // The bridge's reset: the default record; a new kernel only when the design changes.
    void resetFromBridge() { setParameters (Parameters {}); }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();

    // The schema and the state hold the factor itself. Any number maps to a factor: 1, 2, 4,
    // 8 stand; 0 and 3 are the option indices older clients send (1x, 8x); others go to the
    // nearest factor.
    static int oversampleFactor (double value) noexcept;
    static int oversampleIndex (int factor) noexcept;

    static std::vector<float> designKernel (const Parameters& p);
    static std::unique_ptr<KernelSet> buildKernelSet (const Parameters& p);

    // Message thread: the latency of the last published kernel.
    int getLatency() const;

private:
    void publish (std::unique_ptr<KernelSet> set);
    void processChannels (KernelSet& k, float* const* ch, int numCh, int n, float wet) noexcept;

    mutable std::mutex paramLock;            // message thread
    Parameters params;
    int publishedLatency = 0;

    korvo::RealtimeHandover<KernelSet> kernels;         // message thread → audio thread
    std::atomic<float> wetLevel { 1.0f };

    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (TimeDomainProcessor)
};
