#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/BiquadLanes.h"
#include "DSP/PendingParameters.h"

struct TransientShaperPreset
{
    juce::String name;
    float attackDb = 0.0f, sustainDb = 0.0f, mix = 1.0f, crossoverLow = 250.0f, crossoverHigh = 4000.0f, knee = 0.01f;
    bool multiband = false;
    float lookaheadMs = 0.5f, hypeWet = 0.0f;
    bool bezierDetect = false;
};

// Attack/sustain shaper: fast, slow and peak followers decide how much of each sample is
// transient; broadband or in three Linkwitz-Riley bands, with an optional treble exciter.
class TransientShaperProcessor
{
public:
    struct BandEnvelope
    {
        float fast = 0, slow = 0, peak = 0, attackGain = 1, sustainGain = 1;
        double p0 = 0, p1 = 0, p2 = 0, acc = 0, phase = 0, level = 0, output = 0;
        double step = 0, threshold = 1, decay = 0;
    };

    std::atomic<bool> bypassed { true };
    static const TransientShaperPreset presets[10];

    TransientShaperProcessor();
    ~TransientShaperProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    void setParameters (const TransientShaperPreset& p);
    void setPreset (int index);
    TransientShaperPreset getParameters() const;
    int getCurrentPresetIndex() const noexcept { return currentPresetIndex; }
    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();

private:
    struct Biquad
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
        float process (float x) noexcept
        {
            const float y = z1 + b0 * x;
            z1 = z2 - a1 * y + b1 * x;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    // Same sections as Biquad, four at a time.
    struct BiquadQuad
    {
        BiquadLanes::V b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, z1 {}, z2 {};
        BiquadLanes::V process (BiquadLanes::V x) noexcept
        {
            const auto y = z1 + b0 * x;
            z1 = z2 - a1 * y + b1 * x;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    // Coefficients live in the scalar sections; the low-pass, high-pass and upper high-pass
    // chains run side by side in `first` and `second` (lanes 0, 1, 2), the mid band's
    // low-pass pair after them in lpHigh.
    struct Split
    {
        Biquad lpLow[2], hpLow[2], lpHigh[2], hpHigh[2];
        BiquadQuad first, second;
        void syncLanes() noexcept;
    };
    struct Follower { float fastRelease, slowAttack, slowRelease, peakRelease, attackScale, sustainScale; };

    using V = BiquadLanes::V;

    // The three band followers of one channel, band b in lane b (lane 3 idle).
    struct BandLanes
    {
        V fast {}, slow {}, peak {}, attackGain {}, sustainGain {};
    };
    struct FollowerLanes { V fastRelease, slowAttack, slowRelease, peakRelease, attackScale, sustainScale; };

    struct Channel
    {
        BandEnvelope broad, bands[3];
        BandLanes lanes;
        float prevX = 0, prevD = 0;
        std::vector<float> ring;
        int pos = 0;
        Split audio, detect;
        std::vector<double> exciterHistory; // last 2k inputs, a ring starting at exciterPos
        int exciterPos = 0;
        juce::uint32 noise = 12345;
    };

    void install (const TransientShaperPreset& p, int presetIndex);
    void computeCoefficients();
    void updateCrossover();
    void setupDetector (BandEnvelope& e) const;
    void follow (BandEnvelope& env, float det, const Follower& f) const noexcept;
    float gainLaw (BandEnvelope& env, float x, const Follower& f) const noexcept;
    __attribute__ ((always_inline)) float processBands (Channel& ch, V x, V detector) noexcept;
    static float clip (float s) noexcept;

    PendingParameters<TransientShaperPreset> shared;   // message thread
    int currentPresetIndex = 0;

    TransientShaperPreset params, live; // audio thread
    double sampleRate = 44100.0;
    float fs = 44100.0f;
    int channels = 2, lookaheadSamples = 0, stride = 1;
    float paramStep = 0, dcPole = 0, fastAttack = 0, gainRiseStep = 0, gainFallStep = 0;
    Follower broadF {}, bandF[3] {};
    FollowerLanes bandLanesF {};
    float hype = 0;
    Channel chans[2];

    JUCE_DECLARE_NON_COPYABLE (TransientShaperProcessor)
};
