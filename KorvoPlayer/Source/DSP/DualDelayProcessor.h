#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"

// Stereo delay: one line per side with its own time, feedback, filters and sine
// modulation, cross-feedback between the sides, dry/wet levels and a mix. The message
// thread writes whole records; the audio thread takes them at its next block and ramps
// to them over 20 ms.
class DualDelayProcessor
{
public:
    struct Parameters
    {
        float dryGainDb = 0, wetGainLDb = -6, wetGainRDb = -6, delayTimeLMs = 500, delayTimeRMs = 375,
              feedbackLDb = -8, feedbackRDb = -8, xfeedbackLDb = -20, xfeedbackRDb = -20,
              lpCutoffL = 20000, lpCutoffR = 20000, hpCutoffL = 100, hpCutoffR = 100,
              lfoRateL = 0, lfoRateR = 0, lfoDepthLMs = 0, lfoDepthRMs = 0, mix = 1;

        static constexpr int numFields = 18;
        float& field (int i) noexcept { return (&dryGainDb)[i]; }
        float field (int i) const noexcept { return (&dryGainDb)[i]; }
    };

    struct Preset
    {
        juce::String name;
        Parameters parameters;
    };

    static constexpr int numPresets = 6;
    static const std::vector<Preset>& presets();

    std::atomic<bool> bypassed { true };

    DualDelayProcessor();
    ~DualDelayProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread. Values are clamped into their schema ranges (NaN to the default).
    void setParameters (const Parameters& p);
    void setPreset (int index);
    Parameters getParameters() const;
    // The bridge's reset: the default record; the lines keep their echoes.
    void resetFromBridge() { setParameters (Parameters {}); }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();

    // Own and cross feedback gains as the loop uses them: scaled down together when a row
    // or column of the 2x2 feedback matrix would reach unity, so echoes always decay.
    struct LoopGains { float feedbackL, feedbackR, crossL, crossR; };
    static LoopGains boundedLoop (const Parameters& p) noexcept;
    static float dbToGain (float db) noexcept { return db > -60.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }

private:
    struct Biquad
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s0 = 0, s1 = 0;
        float process (float x) noexcept
        {
            const float y = b0 * x + s0;
            s0 = b1 * x - a1 * y + s1;
            s1 = b2 * x - a2 * y;
            return y;
        }
    };

    struct Line
    {
        std::vector<float> data;   // sized in prepare
        int write = 0;
        float read (float delay) const noexcept;
        void push (float x) noexcept;
    };

    struct Oscillator
    {
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> frequency;
        double phase = 0;
        float next (double fs) noexcept;
    };

    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void applyRecord (bool snap) noexcept;   // audio thread / prepare: targets from `live`
    void updateFilterCoefficients() noexcept;
    // The block's echoes when neither line moves nor is modulated and every read lies before
    // the block: whole runs of the line at once. False leaves everything untouched.
    bool processSteady (const float* const* in, float* const* out, int n, float gDry, const float* gWet,
                        const float* gFb, const float* gX, float m) noexcept;

    PendingParameters<Parameters> shared;   // message thread

    Parameters live;                        // audio thread
    double sampleRate = 44100.0;
    int maxBlock = 512, maxDelay = 44116;
    Line lines[2];
    Biquad lowPass[2], highPass[2];
    Oscillator lfo[2];
    juce::AudioBuffer<float> scratch, echoes;
    Smoothed dry, wet[2], feedback[2], cross[2], delay[2], depth[2], mixValue;

    JUCE_DECLARE_NON_COPYABLE (DualDelayProcessor)
};
