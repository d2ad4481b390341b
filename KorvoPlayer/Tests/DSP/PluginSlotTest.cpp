/*
 * Checks how the plug-in stage drives a list of hosted plug-ins, using in-process fakes whose
 * output and call log can be predicted exactly. Each test builds a Slot, adds fakes through the
 * manager, prepares the stage, runs a constant-valued buffer through it and then reads both the
 * samples and what the fakes recorded. Fakes of one Slot write to the same log, so its entries
 * show the order of calls across plug-ins. The log also collects prepare and release entries, so
 * tests clear it before the calls they want to compare.
 */
#include <gtest/gtest.h>
#include "DSP/PluginManager.h"
#include "DSP/ProcessorAdapter.h"
#include <algorithm>
#include <memory>
#include <vector>

namespace
{
// A hosted plug-in living in this process: multiplies by `factor` and adds `offset`, and
// records what the host did to it.
class RecordingPlugin : public juce::AudioPluginInstance
{
public:
    RecordingPlugin (juce::String n, float mul, float add, std::vector<juce::String>& journal)
        : juce::AudioPluginInstance (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                      .withOutput ("Out", juce::AudioChannelSet::stereo())),
          id (std::move (n)), factor (mul), offset (add), log (journal)
    {
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = id; }
    const juce::String getName() const override { return id; }
    void prepareToPlay (double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
        log.push_back (id + ":prepare");
    }
    void releaseResources() override { log.push_back (id + ":release"); }
    void reset() override { log.push_back (id + ":reset"); }
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& midi) override
    {
        channelsSeen = b.getNumChannels();
        // Keeps the maximum over all calls, while the channel and MIDI counts describe the latest
        // call only.
        largestBlock = std::max (largestBlock, b.getNumSamples());
        // Counted before this plug-in adds its own note, so a writer sees only what came from
        // earlier in the chain.
        midiEventsSeen = midi.getNumEvents();
        // Follows the channels handed in, not the stereo buses declared in the constructor, so a
        // mono block is processed as one channel.
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, b.getSample (ch, i) * factor + offset);
        if (writesMidi)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        log.push_back (id + ":process");
    }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::String id;
    float factor, offset;
    // A reference to the owning Slot's log: clearing it through one plug-in clears it for all of
    // them.
    std::vector<juce::String>& log;
    double preparedRate = 0;
    // The -1 values mean "never processed", which keeps that case apart from a block that carried
    // zero MIDI events.
    int preparedBlock = 0, channelsSeen = -1, midiEventsSeen = -1, largestBlock = 0;
    bool writesMidi = false;
};

struct Slot
{
    PluginManager manager;
    // Built from the manager's address, so manager has to be declared above it.
    detail::PluginChainProcessor slot { &manager };
    std::vector<juce::String> log;

    // The manager takes ownership; the returned pointer is only for inspection and must not be
    // used once that plug-in is removed.
    RecordingPlugin* add (const char* name, float mul, float add, bool enabled = true)
    {
        auto p = std::make_unique<RecordingPlugin> (name, mul, add, log);
        auto* raw = p.get();
        manager.addPlugin (std::move (p), name, name, {}, enabled);
        return raw;
    }

    void run (juce::AudioBuffer<float>& b)
    {
        // The block refers to the buffer's own samples, so the replacing context leaves the result
        // in b.
        juce::dsp::AudioBlock<float> block (b);
        slot.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
};

juce::AudioBuffer<float> filled (int channels, int n, float v)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), v, n);
    return b;
}
} // namespace

TEST (PluginSlot, RunsEnabledPluginsInListOrderAndSkipsTheRest)
{
    Slot s;
    auto b = filled (2, 64, 1.0f);
    s.run (b); // empty list: untouched
    EXPECT_EQ (b.getSample (1, 63), 1.0f);

    auto* a = s.add ("a", 2.0f, 0.0f);
    auto* off = s.add ("off", 100.0f, 0.0f, false);
    auto* c = s.add ("c", 1.0f, 1.0f);
    // Prepare, process and reset below all have to get past this entry without an instance to
    // call.
    s.manager.plugins.push_back (std::make_unique<PluginManager::LoadedPlugin>()); // no instance
    s.slot.prepare ({ 48000.0, 64, 2 });
    EXPECT_EQ (off->preparedRate, 48000.0); // disabled ones are prepared too
    EXPECT_EQ (a->preparedBlock, 64);
    EXPECT_EQ (a->getTotalNumInputChannels(), 2);

    s.log.clear();
    // b still holds 1.0 from the empty-list run. With "off" wrongly included the result would be 1
    // * 2 * 100 + 1 = 201.
    s.run (b);
    EXPECT_FLOAT_EQ (b.getSample (0, 0), 3.0f); // (1 * 2) + 1, not (1 + 1) * 2
    EXPECT_FLOAT_EQ (b.getSample (1, 63), 3.0f);
    EXPECT_EQ (s.log, (std::vector<juce::String> { "a:process", "c:process" }));

    // Flipping the flag takes effect at the next block.
    off->log.clear();
    // Index 1 is "off". No prepare follows, so it runs on the one it received while disabled: 1 *
    // 2 * 100 + 1 = 201.
    s.manager.plugins[1]->enabled.store (true);
    auto b2 = filled (2, 64, 1.0f);
    s.run (b2);
    EXPECT_FLOAT_EQ (b2.getSample (0, 0), 201.0f);

    s.log.clear();
    s.slot.reset();
    // All three are enabled by now, so this fixes the order of resets, not what happens to a
    // disabled plug-in.
    EXPECT_EQ (s.log, (std::vector<juce::String> { "a:reset", "off:reset", "c:reset" }));
    (void) c;
}

TEST (PluginSlot, AddedWhilePlayingRunsNextBlockWithoutAPrepare)
{
    Slot s;
    s.add ("a", 2.0f, 0.0f);
    s.slot.prepare ({ 44100.0, 32, 2 });
    auto b = filled (2, 32, 1.0f);
    s.run (b);
    auto* late = s.add ("late", 1.0f, 5.0f);
    EXPECT_EQ (late->preparedRate, 0.0); // only the stage's prepare prepares plug-ins
    auto b2 = filled (2, 32, 1.0f);
    s.run (b2);
    // 1 * 2 from "a", then + 5 from "late".
    EXPECT_FLOAT_EQ (b2.getSample (0, 0), 7.0f);
    // Removes "a" and leaves "late" alone at index 0, so the next block gives 1 + 5 = 6.
    s.manager.removePlugin (0);
    s.manager.removePlugin (7); // out of range: ignored
    auto b3 = filled (2, 32, 1.0f);
    s.run (b3);
    EXPECT_FLOAT_EQ (b3.getSample (0, 0), 6.0f);
}

TEST (PluginSlot, MonoBlocksAndSharedMidi)
{
    Slot s;
    auto* first = s.add ("first", 1.0f, 0.0f);
    auto* second = s.add ("second", 1.0f, 0.0f);
    first->writesMidi = true;
    s.slot.prepare ({ 48000.0, 16, 2 });

    auto mono = filled (1, 16, 0.5f);
    s.run (mono);
    EXPECT_EQ (first->channelsSeen, 1); // configured for two, handed one
    EXPECT_EQ (second->channelsSeen, 1);
    EXPECT_EQ (first->midiEventsSeen, 0);
    EXPECT_EQ (second->midiEventsSeen, 1); // MIDI one plug-in writes reaches the next

    // A sub-block of a larger buffer: only that region is touched.
    auto big = filled (2, 64, 1.0f);
    first->factor = 3.0f;
    first->writesMidi = false;
    juce::dsp::AudioBlock<float> whole (big);
    // Start 16, length 16: samples 16 to 31. The checks below take both edges and the neighbour
    // just outside each, 15 and 32.
    auto part = whole.getSubBlock (16, 16);
    s.slot.process (juce::dsp::ProcessContextReplacing<float> (part));
    EXPECT_FLOAT_EQ (big.getSample (0, 15), 1.0f);
    EXPECT_FLOAT_EQ (big.getSample (0, 16), 3.0f);
    EXPECT_FLOAT_EQ (big.getSample (1, 31), 3.0f);
    EXPECT_FLOAT_EQ (big.getSample (1, 32), 1.0f);
    // "first" no longer writes, so a count of 1 here would be the note left over from the mono
    // run.
    EXPECT_EQ (second->midiEventsSeen, 0); // a fresh MIDI buffer per block
}

TEST (PluginSlot, BlocksLongerThanPreparedReachPluginsInPreparedSizes)
{
    // A plug-in's buffers are sized at its preparation: a longer block is handed over in parts.
    Slot s;
    auto* a = s.add ("a", 2.0f, 0.0f);
    s.slot.prepare ({ 48000.0, 16, 2 });
    s.slot.prepare ({ 48000.0, 16, 2 }); // prepared again: released first
    // The log holds everything since the add: two releases for two prepares, not one for the
    // repeat alone.
    EXPECT_EQ (std::count (s.log.begin(), s.log.end(), juce::String ("a:release")), 2);
    s.log.clear();
    auto b = filled (2, 40, 1.0f);
    s.run (b);
    // 40 samples at a prepared size of 16 go through as 16 + 16 + 8, three process calls.
    EXPECT_EQ (s.log.size(), 3u);
    EXPECT_EQ (a->largestBlock, 16);
    // Looks at each sample because a split can go wrong at its seams: a skipped sample would stay
    // 1, one processed twice would be 4. Doubling 1.0 is exact in float, so no tolerance is
    // needed.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ (b.getSample (1, i), 2.0f) << i;
}
