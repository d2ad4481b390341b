#pragma once

#include "DSP/PendingParameters.h"
#include <juce_dsp/juce_dsp.h>
#include <array>

// The per-block work of the output crossover: up to eight outputs, each fed by the left
// input, the right input or their average, through its own high-pass and low-pass cascades
// of second-order sections, gain, polarity and delay, onto its own block channel.
//
// Threads: setSettings/getSettings on the message thread; prepare, reset and process on the
// audio thread. Settings travel as one record through PendingParameters; the audio thread
// designs the section coefficients itself when it takes a new record (plain arithmetic, no
// allocation), so a block never runs on a half-written record. Nothing allocates after prepare.
class OutputCrossoverRun
{
public:
    static constexpr int maxOutputs = 8;
    static constexpr int maxSections = 12;
    // Enough for the 20 ms the settings allow at 384 kHz.
    static constexpr int delayRingSize = 8192;
    static constexpr float maxDelayMs = 20.0f;

    struct Filter
    {
        bool enabled = false;
        int type = 0;
        int order = 4;
        float frequency = 1000.0f;
    };

    struct Output
    {
        int inputChannelMask = 1; // bit 0 left, bit 1 right
        float gainDb = 0.0f;      // -100 or less mutes
        float delayMs = 0.0f;
        bool revert = false;      // polarity inverted
        bool enabled = false;
        Filter highPass, lowPass;
    };

    struct Settings
    {
        int numOutputs = 2;
        std::array<Output, maxOutputs> outputs {};
    };

    // Brings every value into range: outputs 0..8, masks 0..3, gains -100..24 dB, delays
    // 0..20 ms, orders 1..24, frequencies 20 Hz..20 kHz; non-finite numbers take the defaults.
    static Settings sanitised (const Settings& s) noexcept;

    void setSettings (const Settings& s);
    Settings getSettings() const { return pending.read(); }

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;
    // Needs two or more channels; the caller decides about bypass.
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    // Audio-side values, for tests.
    int getDelaySamples (int output) const noexcept { return plans[(size_t) (output & 7)].delay; }
    int getSectionCount (int output, bool highPass) const noexcept
    {
        return highPass ? plans[(size_t) (output & 7)].hpSections : plans[(size_t) (output & 7)].lpSections;
    }

    // Q of the second-order sections by filter type (1..6; anything else 0.7071).
    static double qForType (int type) noexcept;

private:
    struct Section
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
    };

    struct Plan
    {
        Section hp[maxSections], lp[maxSections];
        int hpSections = 0, lpSections = 0; // 0 = that filter does not run
        float gain = 1.0f;
        int delay = 0;
        bool enabled = false;
        int mask = 0;
    };

    void design() noexcept;
    void runChunk (float* const* channels, int numChannels, int start, int n) noexcept;

    PendingParameters<Settings> pending;
    Settings live;
    std::array<Plan, maxOutputs> plans {};
    std::array<std::array<float, delayRingSize>, maxOutputs> rings {};
    std::array<int, maxOutputs> ringPos {};
    juce::AudioBuffer<float> scratch; // one channel per output, prepared block size
    double sampleRate = 0.0;
    int scratchSize = 0;
};
