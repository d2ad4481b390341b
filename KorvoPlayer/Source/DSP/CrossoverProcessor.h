#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"

// Output crossover for multi-way speakers: turns the chain's stereo output into up to
// eight device channels, each picking left, right or both, band-limited by high-pass
// and low-pass cascades of identical second-order sections, with gain, polarity and
// delay. Run by the audio source after the chain. The message thread writes the record;
// the audio thread takes it at its next block and retunes the sections there.
class CrossoverProcessor
{
public:
    static constexpr int maxChannels = 8;
    static constexpr int maxSections = 12;

    struct Filter
    {
        int type = 0, order = 4;
        float frequency = 100.0f;
        bool enabled = false;
    };

    struct Channel
    {
        int inputChannelMask = 1;
        float gain = 0.0f, delay = 0.0f;
        bool revert = false, enabled = false;
        Filter highPass, lowPass { 1, 4, 3000.0f, false };
    };

    struct Record
    {
        int numChannels = 2;
        Channel channels[maxChannels];
        Record();
    };

    std::atomic<bool> bypassed { true };

    CrossoverProcessor();
    ~CrossoverProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread. numChannels to 1..8, gain to -100..24 dB (-100 mutes), delay to
    // 0..20 ms, frequencies to 20..20000 Hz, order to 1..24; NaN to the default.
    void setRecord (const Record& r);
    Record getRecord() const;
    // The bridge's reset: the construction record, two channels.
    void resetFromBridge() { setRecord (Record {}); }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();

    static float sectionQ (int type) noexcept;
    static int sectionCount (int order) noexcept { return juce::jlimit (1, maxSections, order / 2); }
    int getDelayLineLength() const noexcept { return lineLength; }

private:
    struct Section
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s0 = 0, s1 = 0;
    };

    struct Output
    {
        Section hp[maxSections], lp[maxSections];
        std::vector<float> scratch, line;   // sized in prepare
        int write = 0, delaySamples = 0;
    };

    void updateFilters() noexcept;   // audio thread (and prepare): coefficients and delays from `live`
    static void runSections (Section* s, int count, float* x, int n) noexcept;

    PendingParameters<Record> shared;   // message thread

    Record live;                        // audio thread
    double sampleRate = 44100.0;
    int maxBlock = 0, lineLength = 4096;
    Output outputs[maxChannels];

    JUCE_DECLARE_NON_COPYABLE (CrossoverProcessor)
};
