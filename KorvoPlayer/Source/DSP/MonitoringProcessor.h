#pragma once

#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>
#include "DSP/DspParamDescriptor.h"

// Listening checks: one of seventeen modes (word length, peaks, slew, subs, mono, side,
// band-limited speakers, telephone, four headphone crossfeeds, opposite-polarity mono),
// each ending in a noise-shaped requantisation to 24 bits (16 in Out16Bit). The mode is
// an atomic the message thread writes and the audio thread reads once per block.
class MonitoringProcessor
{
public:
    enum Mode { Out24Bit, Out16Bit, Peaks, Slew, Subs, Mono, Side, Vinyl, Auratone, MonoRat, MonoLat, Phone,
                CansA, CansB, CansC, CansD, VinylTrick, numModes };

    std::atomic<int> mode { 0 };
    std::atomic<bool> bypassed { true };

    MonitoringProcessor();
    ~MonitoringProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    void setMode (int m) noexcept { mode.store (juce::jlimit (0, numModes - 1, m)); }
    void setPreset (int index) noexcept { setMode (index); }
    void resetFromBridge() noexcept { setMode (0); }

    static juce::StringArray getModeNames();
    static juce::StringArray getPresetNames() { return getModeNames(); }
    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();

    // The requantiser's depth and the four delay lengths at a rate.
    static int depthFor (double rate) noexcept;
    int getDelayCapacity() const noexcept { return delayCapacity; }

private:
    struct Channel
    {
        double z1 = 0, z2 = 0, shapeP = 0, shapeQ = 0, error = 0;
        double history[128] {};   // ring of requantised values, newest at `head`
        int head = 0;
        std::vector<double> delay[4];   // sized in prepare from the rate
        double previous = 0;
        double lowPass[26] {};
    };

    void clearState();
    double requantise (Channel& c, double sample, double scale, int depth) noexcept;
    // The word-length modes, both channels in the two lanes of one vector. Returns how many
    // samples it did: it stops before a value too large for its floor (or not a number).
    int requantiseRun (float* const* io, int n, double scale, int depth) noexcept;
    // One step of an all-pass diffuser sharing `position` between the channels.
    static int previousPosition (int position, int length) noexcept;

    double sampleRate = 44100.0;
    int delayCapacity = 1503;
    Channel channels[2];
    int positions[4] { 1, 1, 1, 1 };
    bool flip = true;
    juce::uint32 noise[2] { 12345, 67890 };

    JUCE_DECLARE_NON_COPYABLE (MonitoringProcessor)
};
