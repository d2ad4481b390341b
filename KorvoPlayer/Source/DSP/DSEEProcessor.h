#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"
#include "DSP/RealFFT.h"

// Restores the high band lossy encoding removed: every 512 samples a Hann-windowed
// 2048-point spectrum of each channel has its codec peaks suppressed and holes filled,
// its envelope smoothed, the band above the crossover rebuilt from the octave below,
// transients and harmonics lifted; overlap-add brings it back. Dry and wet are both
// 2048 samples late. Settings cross to the audio thread at its next block.
class DSEEProcessor
{
public:
    struct Parameters
    {
        int mode = 1;
        float strength = 0.4f, artifactRemoval = 0.5f, envelopeSmoothing = 0.5f, restorationStartHz = 5000.0f,
              crossoverHz = 5000.0f, wetLevel = 0.5f, transientBoost = 0.5f, exciterAmount = 0.3f;
    };

    static constexpr int fftSize = 2048, hop = 512, bins = fftSize / 2 + 1;

    struct ChannelData
    {
        ChannelData();
        void reset();

        std::vector<float> inputRing, outputBlock, overlapAccumulator, dryDelay, window, fftBuffer;
        // Per bin: the analysed value, its magnitude and floor; the magnitude to synthesise and
        // the unit vector of its angle.
        std::vector<double> re, im, magnitude, spectralFloor, outMagnitude, outCos, outSin;
        // Restoration work: ln of each magnitude, their running sums, the ln of the envelope,
        // envelope / magnitude, and the unit vector of twice the analysed angle.
        std::vector<double> logMagnitude, logSums, logEnvelope, envelopeRatio, doubledCos, doubledSin;
        std::vector<unsigned char> extended;   // bins whose angle the harmonic extension set
        int inputPosition = 0, dryPosition = 0, readPosition = 0, samplesSinceFrame = 0;
        double frameRms = 0, transientLevel = 0;
    };

    std::atomic<bool> bypassed { true };
    // Set by the engine when a new track starts: clear the analysis state next block.
    std::atomic<bool> resetRequested { false };
    std::atomic<bool> bypassRestoration { false }, bypassEnhancement { false };

    DSEEProcessor();
    ~DSEEProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread. Amounts are clamped to 0..1, frequencies to 1000..16000 Hz, the mode
    // to 0..3; NaN takes the default.
    void setParameters (const Parameters& p);
    Parameters getParameters() const;
    void setPreset (int index);          // stores the mode only
    void applyModeRow (int mode);        // the panel's choice: the mode's row, wet 0.5
    // The bridge's reset: the default record (mode "Music"); the block flags and the
    // analysis buffers stay.
    void resetFromBridge() { setParameters (Parameters {}); }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();

    // The FFT bin of a frequency at a sample rate, 1..1024.
    static int binOf (float hz, double rate) noexcept;

    void processFrame (ChannelData& channel) noexcept;

private:
    PendingParameters<Parameters> shared;   // message thread

    Parameters live;                        // audio thread
    double sampleRate = 44100.0;
    int crossoverBin = 232, restorationStartBin = 232;
    korvo::RealFFT fft { 11 };
    double fadeRamp[16];                    // fade weights of bins C - 8 .. C + 7
    ChannelData channels[2];

    JUCE_DECLARE_NON_COPYABLE (DSEEProcessor)
};
