#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"

// The op-amp stage's fourteen settings, in JSON and state-file order.
struct Muses02ProcessorParameters
{
    float mix = 0.75f, outputGain = 1.0f, warmth = 0.3f, drive = 0.6f, saturation = 0.6f, slewRate = 0.15f,
          transientSoften = 0.1f, railVoltage = 0.5f, outputImpedance = 0.2f, bassGain = 0.5f, midGain = 0.5f,
          trebleGain = 0.5f, lowCrossover = 200.0f, highCrossover = 4000.0f;

    static constexpr int numFields = 14;
    float& field (int i) noexcept { return (&mix)[i]; }
    float field (int i) const noexcept { return (&mix)[i]; }
};

// A linear ramp in double precision that behaves like the framework's linear smoothed value.
struct Muses02Ramp
{
    double current = 0, target = 0, step = 0;
    int remaining = 0, length = 0;

    void setTarget (double v) noexcept;
    void snap (double v) noexcept { current = target = v; remaining = 0; }
    double next() noexcept
    {
        if (remaining <= 0)
            return target;
        if (--remaining == 0)
            current = target;
        else
            current += step;
        return current;
    }
};

// One channel of the op-amp colour model: transient softener, character stage, output
// stage, 15 Hz DC blocker and a two-stage tone stack, evaluated per sample in double.
// Audio thread only, apart from the atomic stage flags.
class Muses02Channel
{
public:
    std::atomic<bool> bypassCharacter { false }, bypassDynamics { false }, bypassOutputStage { false }, bypassTone { false };

    Muses02Channel();
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();
    void setParameters (const Muses02ProcessorParameters& p);
    double processSample (double x) noexcept;

    // The two channels of a stereo block as the two lanes of one vector: the same operations
    // as processSample on each channel, for as long as both may take this path (no ramp
    // moving, the same stage flags on both, unchanged since their last sample). Processes
    // l[i], r[i] from `start` and returns the index of the first sample it left for
    // processSample (`end` when it did them all).
    static bool canProcessAsPair (const Muses02Channel& a, const Muses02Channel& b) noexcept;
    static int processPair (Muses02Channel& a, Muses02Channel& b, float* l, float* r, int start, int end) noexcept;

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s0 = 0, s1 = 0;
        double process (double x) noexcept
        {
            const double y = b0 * x + s0;
            s0 = b1 * x - a1 * y + s1;
            s1 = b2 * x - a2 * y;
            return y;
        }
    };

    void updateTone (bool force) noexcept;
    void updateBandGains() noexcept;
    void updateSaturationNorm() noexcept;
    void updateTransient() noexcept;
    void updateSlew() noexcept;
    double compensationTarget() const noexcept;

    double sampleRate = 48000.0;
    Muses02ProcessorParameters target, current;
    Muses02Ramp ramps[Muses02ProcessorParameters::numFields], compRamp;

    double softGain[5] { 1, 1, 1, 1, 1 }, softPrev[5] {};
    double envelope = 0, slewPrev = 0;
    Biquad lpHigh, lpLow, dcBlocker;
    double poleHigh = 0, poleLow = 0, onePoleHighState = 0, onePoleLowState = 0;
    double sensitivity = 0, attack = 0, makeup = 1, blend = 0;
    double slewLimit = 1.0e9, inverseSlewLimit = 1.0e-9, envCoefficient = 0.01, compensation = 1.0;

    // Band gains and the saturation normaliser, recomputed only when their inputs move.
    float gainsFor[3] { -1, -1, -1 }, saturationFor = -1;
    double bandGain[3] { 1, 1, 1 }, inverseSaturationNorm = 1;

    double seenLow = -1, seenHigh = -1, seenSoften = -1, seenSlew = -1, seenDrive = -1, seenSaturation = -1, seenImpedance = -1;
    bool seenCharacterBypass = false, seenOutputBypass = false;
    bool settled = false; // no ramp moving: the settings of the last sample still hold
};

// The op-amp colour stage of the chain: two channel models, a wet/dry mix and a soft limit
// below full scale. Settings are written on the message thread and handed to the channel
// models at the next block; they then glide over 20 ms.
class Muses02Processor
{
public:
    enum Stage { Character, Dynamics, OutputStage, Tone };

    std::atomic<bool> bypassed { true };

    Muses02Processor();
    ~Muses02Processor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread. Values are kept inside ranges the model stays stable in: the
    // crossovers in their schema range, drive up to 5, the rest in the schema range, NaN
    // to the default.
    void setParameters (const Muses02ProcessorParameters& p);
    Muses02ProcessorParameters getParameters() const;
    // The bridge's reset: the default record; the stage flags stay.
    void resetFromBridge() { setParameters (Muses02ProcessorParameters {}); }
    void setStageBypassed (Stage stage, bool bypass) noexcept;
    bool isStageBypassed (Stage stage) const noexcept;

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();

    static double softLimit (double out) noexcept;

private:
    PendingParameters<Muses02ProcessorParameters> shared;
    Muses02Channel channels[2];
    double sampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE (Muses02Processor)
};
