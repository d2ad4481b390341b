#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Utils/AudioIO/ReadAheadAudioSource.h"

using namespace korvotest;

namespace
{
// Every sample is its own frame number; reads wait while the gate is shut (a stalled disk).
class NumberedSource : public juce::PositionableAudioSource
{
public:
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        ++reads;
        gate.wait (-1);
        for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
            for (int i = 0; i < info.numSamples; ++i)
                info.buffer->setSample (ch, info.startSample + i, (float) (position + i));
        position += info.numSamples;
    }
    void setNextReadPosition (juce::int64 p) override { position = p; }
    juce::int64 getNextReadPosition() const override { return position; }
    juce::int64 getTotalLength() const override { return 1 << 22; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    juce::WaitableEvent gate { true };
    std::atomic<int> reads { 0 };

private:
    juce::int64 position = 0;
};

struct ReadAheadRig
{
    explicit ReadAheadRig (double aheadSeconds = 0.2)
    {
        thread.startThread();
        auto s = std::make_unique<NumberedSource>();
        source = s.get();
        source->gate.signal();
        readAhead = std::make_unique<ReadAheadAudioSource> (std::move (s), thread, 44100.0, 2, aheadSeconds);
    }
    ~ReadAheadRig()
    {
        source->gate.signal();
        readAhead.reset();
        thread.stopThread (5000);
    }

    bool waitForFrames (int frames)
    {
        return runMessageLoopUntil ([&] { return readAhead->getFramesReady() >= frames; }, 10000);
    }

    // Pulls one block; returns its first sample (the frame number it starts with), -1 if silent.
    float pull (int frames = 512)
    {
        juce::AudioBuffer<float> b (2, frames);
        b.clear();
        readAhead->getNextAudioBlock (juce::AudioSourceChannelInfo (b));
        if (b.getMagnitude (0, frames) == 0.0f)
            return -1.0f;
        for (int i = 1; i < frames; ++i)
            if (b.getSample (0, i) != b.getSample (0, 0) + (float) i || b.getSample (1, i) != b.getSample (0, i))
                return -2.0f; // not one contiguous run
        return b.getSample (0, 0);
    }

    // Pulls until a block sounds (the feeder catches up) and returns its first frame number.
    float firstSound()
    {
        float first = -1.0f;
        runMessageLoopUntil ([&] { return (first = pull()) != -1.0f; }, 10000);
        return first;
    }

    juce::TimeSliceThread thread { "read-ahead test" };
    NumberedSource* source = nullptr;
    std::unique_ptr<ReadAheadAudioSource> readAhead;
};
} // namespace

// Blocks follow each other frame for frame across chunk boundaries; a seek lands on its exact
// frame; while the feeder is stuck the device gets silence and the position waits, and a chunk
// the feeder finishes for an older seek never plays.
TEST (ReadAheadSource, ContiguousExactSeeksAndAStallHoldsThePosition)
{
    ReadAheadRig r;
    auto& ra = *r.readAhead;
    ASSERT_TRUE (r.waitForFrames (8192));

    // 700-frame blocks cross the 2048-frame chunks.
    for (int k = 0; k < 6; ++k)
        ASSERT_EQ ((float) (700 * k), r.pull (700)) << k;
    EXPECT_EQ (4200, ra.getNextReadPosition());

    // The first sound after a seek is the target frame itself (blocks before it are silent).
    ra.setNextReadPosition (100001);
    EXPECT_EQ (100001, ra.getNextReadPosition()) << "the target is reported before it plays";
    EXPECT_EQ (100001.0f, r.firstSound());
    EXPECT_EQ (100001 + 512, ra.getNextReadPosition());
    EXPECT_EQ (100513.0f, r.pull());

    // The disk stalls during a seek: silence, the position stays, nothing stale plays.
    r.source->gate.reset();
    const int readsBefore = r.source->reads.load();
    const int underrunsBefore = ra.getUnderrunCount();
    ra.setNextReadPosition (5000);
    EXPECT_EQ (-1.0f, r.pull()); // frees the ring of the older seek's chunks
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.source->reads.load() > readsBefore; }, 10000));
    EXPECT_EQ (-1.0f, r.pull());
    EXPECT_EQ (underrunsBefore + 2, ra.getUnderrunCount());
    EXPECT_EQ (5000, ra.getNextReadPosition());

    r.source->gate.signal();
    EXPECT_EQ (5000.0f, r.firstSound());
    EXPECT_EQ (5512.0f, r.pull());
}

// Once every chunk is decoded and something has played, the feeder rests while a quarter of the
// buffer plays at the pace it saw (it woke about 200 times a second doing nothing while a track
// played or was paused); what is played is refilled in batches, and a seek during a rest still
// gets its new position decoded.
TEST (ReadAheadSource, AFullBufferRestsTheFeederAndIsRefilledInBatches)
{
    ReadAheadRig r (1.0);
    auto& ra = *r.readAhead;
    ASSERT_TRUE (r.waitForFrames (44100));
    const auto full = ra.getFramesReady();

    // A quarter of a second played at once; the pace seen over the next 50 ms or more is at most
    // 4.5 times real time, so the rests last 50 ms or more: 20 wake-ups a second at most, where a
    // feeder looking every 5 ms sleeps 200 times.
    const int readsBefore = r.source->reads.load();
    for (int k = 0; k < 22; ++k)
        ASSERT_EQ ((float) (512 * k), r.pull());
    EXPECT_TRUE (r.waitForFrames (full));
    EXPECT_GT (r.source->reads.load(), readsBefore);
    EXPECT_TRUE (threadQuietOver ("read-ahead test", 1000, 40, false, 20000));

    ra.setNextReadPosition (300000);
    EXPECT_EQ (300000.0f, r.firstSound());
    EXPECT_EQ (300512.0f, r.pull());
}
