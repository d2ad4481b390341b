#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"
#include "DSP/Spatial/ProFDNReverb.h"

// Loudspeakers in a room on headphones: cabinet colouring, crossfeed, a spherical-head
// model (interaural delay, head shadow, pinna notch, shoulder reflection) and a small
// room (early reflections and ProFDNReverb), in that order.
//
// The message thread stores clamped parameter records; the audio thread takes the newest
// record whole at the start of a block and derives every coefficient, delay, tap and gain
// from it there, without allocating. Delay lines are sized at prepare for the largest
// values the parameter ranges allow, so no parameter change ever resizes one; reset()
// from another thread only asks the next block to clear the state.
class SpeakerSimulationProcessor
{
public:
    struct Parameters
    {
        float crossfeedAmount = 0.3f, crossfeedCutoff = 800.0f, crossfeedDelay = 0.25f, hrtfIntensity = 0.5f,
              headSize = 0.5f, azimuth = 30.0f, elevation = 0.0f, pinnaDepth = 0.5f, shoulderReflect = 0.3f,
              roomSize = 0.3f, earlyLevel = 0.05f, lateLevel = 0.05f, roomDamping = 0.5f, cabType = 0.0f,
              cabIntensity = 0.4f, cabSize = 0.5f, cabOffAxis = 0.2f, cabOutput = 0.9f;

        static constexpr int numFields = 18;
        float& field (int i) noexcept { return (&crossfeedAmount)[i]; }
        float field (int i) const noexcept { return (&crossfeedAmount)[i]; }
        bool operator== (const Parameters& o) const noexcept
        {
            for (int i = 0; i < numFields; ++i)
                if (field (i) != o.field (i))
                    return false;
            return true;
        }
    };

    struct Preset
    {
        const char* name;
        Parameters parameters;
    };
    static const std::array<Preset, 10> presets;

    // Normalised biquad (first-order sections leave b2 and a2 at 0).
    struct Coefficients
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    // Everything the audio path derives from one parameter record at one rate.
    struct Design
    {
        Coefficients crossfeed, headShadow, headLowPass, pinna, shoulder, roomDamping, cabLow, cabPeak, cabHigh;
        int crossfeedDelay = 0, interauralLeft = 0, interauralRight = 0, shoulderDelay = 0;
        std::array<int, 8> tapDelays {};
        std::array<float, 8> tapGainsLeft {}, tapGainsRight {};
        ProFDNReverb::Settings room;
    };

    std::atomic<bool> bypassed { true };
    std::atomic<bool> bypassCrossfeed { false }, bypassHRTF { false }, bypassRoom { false }, bypassCab { false };
    std::atomic<int> currentPreset { 0 };

    SpeakerSimulationProcessor();
    ~SpeakerSimulationProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread (any non-audio thread). Values are clamped to their ranges.
    void setParameters (const Parameters& p);
    Parameters getParameters() const;
    void setPreset (int index);          // 0..9; anything else changes nothing
    void resetFromBridge() { setParameters (Parameters {}); }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();
    static juce::StringArray getPresetNames();
    static juce::StringArray getCabTypeNames();

    static Parameters clamped (const Parameters& p) noexcept;
    // Coefficients, delays and taps for a (clamped) record at a rate; early-reflection taps
    // are limited to `tapCapacity` - 2 samples.
    static Design design (const Parameters& p, float sampleRate, int tapCapacity) noexcept;

private:
    struct Biquad
    {
        Coefficients c;
        float z1 = 0, z2 = 0;
        float process (float x) noexcept
        {
            const float y = c.b0 * x + z1;
            z1 = c.b1 * x - c.a1 * y + z2;
            z2 = c.b2 * x - c.a2 * y;
            return y;
        }
        void clear() noexcept { z1 = z2 = 0; }
    };

    struct Line
    {
        std::vector<float> data;
        int write = 0;
        // Pushes x and returns the sample `delay` steps back (0: x itself).
        float push (float x, int delay) noexcept
        {
            data[(size_t) write] = x;
            int r = write - delay;
            if (r < 0)
                r += (int) data.size();
            if (++write >= (int) data.size())
                write = 0;
            return data[(size_t) r];
        }
        float tap (int delay) const noexcept   // after a push: `delay` steps before the newest
        {
            int r = write - 1 - delay;
            while (r < 0)
                r += (int) data.size();
            return data[(size_t) r];
        }
        void clear() noexcept { std::fill (data.begin(), data.end(), 0.0f); write = 0; }
    };

    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void install (const Parameters& p, bool snap) noexcept;   // audio thread / prepare
    void clearState() noexcept;

    mutable std::mutex paramLock;        // message side
    Parameters params;
    PendingParameters<Parameters> shared;
    std::atomic<bool> resetRequested { false };

    // Audio side.
    float sampleRate = 44100.0f;
    Parameters live;
    Design active;
    int tapCapacity = 64;
    Biquad crossfeedFilter[2], headShadow[2], headLowPass[2], pinna[2], shoulderFilter[2], roomFilter[2],
        cabLow[2], cabPeak[2], cabHigh[2];
    Line crossfeedLine[2], interaural[2], shoulderLine[2], earlyLine[2];
    ProFDNReverb room;
    Smoothed crossfeedAmount, hrtfIntensity, earlyLevel, lateLevel, cabIntensity, cabOutput;
    float envelope[2] {}, envelopeCoefficient = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (SpeakerSimulationProcessor)
};
