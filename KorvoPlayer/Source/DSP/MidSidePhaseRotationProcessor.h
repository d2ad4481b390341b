#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"

// Four stereo-image algorithms sharing one record, picked by `mode`: mid/side with a chain
// of phase sections, sine-shaped band corrections ("Zedor"), sine-shaped side/mid with a
// short side delay ("Wider"), and an eight-head varispeed doubler. Settings are written on
// the message thread and picked up by the audio thread at its next block.
class MidSidePhaseRotationProcessor
{
public:
    struct Parameters
    {
        float width = 1.0f, rotation = 0.5f, crossoverFreq = 180.0f, monoLow = 1.0f, mix = 1.0f;
        int mode = 0;
        float midDepth = 0.5f, sideDepth = 0.5f, level = 1.0f, q = 0.5f, widerWidth = 0.5f, widerCenter = 0.5f,
              doublerDetune = 0.6f;
    };

    struct Preset
    {
        juce::String name;
        Parameters parameters;
    };

    static constexpr int numPresets = 18;
    static const std::vector<Preset>& presets();

    std::atomic<bool> bypassed { true };

    MidSidePhaseRotationProcessor();
    ~MidSidePhaseRotationProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread. Values are clamped into their schema ranges (NaN to the default);
    // a mode other than 1, 2 or 3 is taken as 0.
    void setParameters (const Parameters& p);
    void setPreset (int index);
    Parameters getParameters() const;
    // The bridge's reset: the default record, whose rotation (0.5) is not the first preset's.
    void resetFromBridge() { setParameters (Parameters {}); }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();

private:
    struct Shared
    {
        Parameters p;
        int retune = 0;   // bumped by a preset: the phase sections are retuned even when the frequency stayed
    };

    struct Doubler
    {
        static constexpr int lineLength = 5001;
        double line[2][lineLength] {};
        int write[2] {}, previousWrite[2] {};
        double position[2][8] {}, wrapped[2][8] {}, value[2][8] {}, fade[2][8] {};
        int followed[2] { 0, 0 }, candidate[2] { 4, 4 };
        double prevIn[2] {}, wordA[2] {}, wordB[2] {};
        bool flip = false;
        double slot[2][5] {};
        int counter = 0, headTable = 643;
        juce::uint32 ditherWord[2] { 12345, 12345 };
    };

    void retune (float crossoverFreq) noexcept;
    void processMidSide (float* l, float* r, int n) noexcept;
    void processZedor (float* l, float* r, int n) noexcept;
    void processWider (float* l, float* r, int n) noexcept;
    void processDoubler (float* l, float* r, int n) noexcept;
    static double dither (juce::uint32& word, double v) noexcept;

    PendingParameters<Shared> shared;   // message thread
    int presetStamp = 0;                // message thread

    Parameters live;                    // audio thread from here on
    int tunedStamp = -1;
    float tunedFrequency = -1000.0f;
    double sampleRate = 44100.0;
    float sectionCoefficient[6] {}, sectionState[6] {};

    struct BandPass { double a0 = 0, a2 = 0, b1 = 0, b2 = 0, s1 = 0, s2 = 0; void set (double f, double q, double fr) noexcept; double run (double x) noexcept; };
    BandPass mA, mB, mC, sA, sB, lA, lB, rA, rB;

    double widerLine[4097] {};
    int widerCounter = 0;
    juce::uint32 widerDither[2] { 12345, 12345 };
    Doubler doubler;

    JUCE_DECLARE_NON_COPYABLE (MidSidePhaseRotationProcessor)
};
