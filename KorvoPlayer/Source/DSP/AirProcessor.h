#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"

// "Air" for the top octaves: two-, three- and four-sample alternating-sign sections that
// pick out a narrow band near Nyquist, Nyquist/1.5 and Nyquist/2 and add it back with a
// cubic gain that is neutral at the middle of its control. Settings cross to the audio
// thread at its next block.
class AirProcessor
{
public:
    struct Parameters
    {
        float air22k = 0.75f, air15k = 0.75f, air11k = 0.75f, filterQ = 0.0f, output = 1.0f, wet = 1.0f;
        static constexpr int numFields = 6;
        float& field (int i) noexcept { return (&air22k)[i]; }
        float field (int i) const noexcept { return (&air22k)[i]; }
    };

    struct Preset
    {
        juce::String name;
        Parameters parameters;
    };

    static constexpr int numPresets = 4;
    static const std::vector<Preset>& presets();

    std::atomic<bool> bypassed { true };

    AirProcessor();
    ~AirProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread. Every value is clamped to 0..1 (so the sections always decay); NaN
    // takes the default.
    void setParameters (const Parameters& p);
    void setPreset (int index);
    Parameters getParameters() const;
    // The bridge's reset: the "Default" row (not the schema's neutral taps); the sections
    // keep their state.
    void resetFromBridge() { setPreset (0); }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();

private:
    struct Channel
    {
        double fourPrev[2] {}, fourEven[2] {}, fourOdd[2] {};
        double twoEven = 0, twoOdd = 0, prev1 = 0, prev2 = 0;
        double a = 0, b = 0, c = 0;
    };

    PendingParameters<Parameters> shared;   // message thread
    Parameters live;                        // audio thread
    double sampleRate = 44100.0;
    Channel channels[2];
    bool flip = false, subFlip[2] {};
    int k = 1;

    JUCE_DECLARE_NON_COPYABLE (AirProcessor)
};
