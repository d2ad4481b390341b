#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <array>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/BiquadLanes.h"
#include "DSP/PendingParameters.h"

// Four-band compressor behind a tree of Linkwitz-Riley crossovers (the compressor's
// multiband mode). Parameters are handed to the audio thread through a spin lock the
// audio thread only tries.
class MultiBandCompressorProcessor
{
public:
    struct BandSettings
    {
        float threshold = -10.0f, knee = 0.0f, attack = 30.0f, release = 150.0f, ratio = 4.0f, makeup = 0.0f;
        bool bypass = false, solo = false;
        bool operator== (const BandSettings&) const = default;
    };

    struct Parameters
    {
        std::array<BandSettings, 4> bands {};
        float crossoverLowHz = 80.0f, crossoverMidHz = 440.0f, crossoverHighHz = 2200.0f;
        float mix = 1.0f;
        bool operator== (const Parameters&) const = default;
    };

    static const char* bandKey (int band) noexcept;   // "low", "midlow", ...
    static const char* bandLabel (int band) noexcept; // "Low", "MidLow", ...

    std::atomic<bool> bypassed { true };

    MultiBandCompressorProcessor();
    ~MultiBandCompressorProcessor();

    // Chain-style entry points, kept for the chain's adapter; the compressor normally drives this.
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    void setParameters (const Parameters& p);
    Parameters getParameters() const;
    void updateCompressorSettings();
    // Any length: blocks longer than prepared run in prepared-size parts.
    void processBuffer (juce::dsp::AudioBlock<float> block);

    static std::vector<DspParamDescriptor> describeParameters();
    // Clamps every field into its schema range (NaN to the default).
    static Parameters clamped (const Parameters& p);

    double getSampleRate() const noexcept { return sampleRate; }

private:
    // Coefficients of one Linkwitz-Riley split: two low-pass and two high-pass sections
    // in series, and the matching allpass for the other branch.
    // Raw b0 b1 b2 a1 a2 (a0 = 1), computed in place: the audio thread moves crossovers.
    struct CrossoverSet
    {
        float lp[5] {}, hp[5] {}, ap[5] {};
        void setFrequency (float f, double sr) noexcept;
    };

    // The split tree, both channels at once: lanes hold (L, R) of two branches.
    struct CrossoverTree
    {
        BiquadLanes split1, split2;         // mid split: low L, low R, high L, high R
        BiquadLanes allpass;                // low branch through the high allpass, high branch through the low one
        BiquadLanes lower1, lower2;         // low split: band 0 L, R, band 1 L, R
        BiquadLanes upper1, upper2;         // high split: band 2 L, R, band 3 L, R
        void setCoefficients (const CrossoverSet& low, const CrossoverSet& mid, const CrossoverSet& high) noexcept;
        void reset() noexcept;
    };

    struct BandState
    {
        float threshold = 0, knee = 0, halfKnee = 0, slope = 0;
        double attackCoeff = 1, releaseCoeff = 1;
        float envelopeDb = 0;
    };

    void processPart (juce::dsp::AudioBlock<float> block);

    PendingParameters<Parameters> shared;   // written by the message thread
    Parameters params;       // the audio thread's copy

    double sampleRate = 44100.0;
    int maxBlock = 512;
    CrossoverSet crossovers[3];
    CrossoverTree tree;
    bool crossoverDirty = true;
    float appliedCrossovers[3] { -1, -1, -1 };
    BandState bandState[4];
    juce::AudioBuffer<float> inputCopy, bandBuffers[4];
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp { 1.0f };

    JUCE_DECLARE_NON_COPYABLE (MultiBandCompressorProcessor)
};
