#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"

// Four ways to degrade a signal: DeRez (rate and bit reduction with a softened hold),
// GrooveWear (slope smearing like a worn groove), DustBunny (bit-mask crackle into a
// decaying resonator) and Flutter (wow and flutter through a modulated delay). One record
// holds every mode's values; settings cross to the audio thread at its next block.
class LoFiProcessor
{
public:
    struct Parameters
    {
        int mode = 0;
        float derez = 1, bitDepth = 1, soften = 0.5f, wear = 0.064f, gvMix = 1, amount = 0, antiAlias = 0.04142136f,
              decay = 0.9159656f, depth = 0, flutter = 0.5f, wow = 1;
        static constexpr int numFloats = 11;
        float& field (int i) noexcept { return (&derez)[i]; }
        float field (int i) const noexcept { return (&derez)[i]; }
    };

    struct Preset
    {
        juce::String name;
        Parameters parameters;
    };

    static constexpr int numPresets = 5;
    static const std::vector<Preset>& presets();

    std::atomic<bool> bypassed { true };

    LoFiProcessor();
    ~LoFiProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread. Values are clamped into their schema ranges (so the resonator
    // decays and the flutter delay stays in its line), NaN to the default, the mode to 0..3.
    void setParameters (const Parameters& p);
    void setPreset (int index);
    Parameters getParameters() const;
    // The bridge's reset: the "Default" row; the audio state stays.
    void resetFromBridge() { setPreset (0); }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();

    // v rounded away from zero to a whole multiple of q (q > 0).
    static double snapAwayFromZero (double v, double q) noexcept;

private:
    void deRez (float* l, float* r, int n) noexcept;
    void grooveWear (float* l, float* r, int n) noexcept;
    void dustBunny (float* l, float* r, int n) noexcept;
    void flutterMode (float* l, float* r, int n) noexcept;

    PendingParameters<Parameters> shared;   // message thread
    Parameters live;                        // audio thread
    double sampleRate = 44100.0;

    double rate = 0, quantum = 0, position = 0, held[2] {}, previous[2] {};
    double stageHistory[4][2][20] {}, stagePrevious[4][2] {};
    double last[2][3] {}, accP[2] {}, accQ[2] {}, carried[2] {};
    std::vector<double> flutterLine[2];   // sized in prepare for the rate
    int lineLength = 1000, writeIndex = 999;
    double flutterRate = 0.5, sweep = juce::MathConstants<double>::pi, target = 0.5;

    JUCE_DECLARE_NON_COPYABLE (LoFiProcessor)
};
