#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Utils/AudioIO/SoxrResampler.h"

// A seek lands on the input before the converter source publishes it. An audio block of the old
// route that began before the seek can read the input at its new place (a busy machine stalls the
// seeking thread in between): the new route must then start where the input is, not wait forever
// for the input to stand at the place it has already left.
namespace
{
// An input in memory that runs a hook right after each seek, as the audio thread would between
// the input's seek and its publication.
struct SeekHookSource : juce::PositionableAudioSource
{
    explicit SeekHookSource (juce::AudioBuffer<float>& audio) : memory (audio, false) {}
    void prepareToPlay (int block, double rate) override { memory.prepareToPlay (block, rate); }
    void releaseResources() override { memory.releaseResources(); }
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override { memory.getNextAudioBlock (info); }
    void setNextReadPosition (juce::int64 p) override
    {
        memory.setNextReadPosition (p);
        if (afterSeek)
            std::exchange (afterSeek, {}) ();
    }
    juce::int64 getNextReadPosition() const override { return memory.getNextReadPosition(); }
    juce::int64 getTotalLength() const override { return memory.getTotalLength(); }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    juce::MemoryAudioSource memory;
    std::function<void()> afterSeek;
};

struct RaceCase
{
    double inRate, outRate;
};
} // namespace

TEST (ResampledSeek, ABlockReadingTheInputBeforeTheSeekIsPublishedLeavesNoSilence)
{
    const RaceCase cases[] = { { 44100.0, 44100.0 }, { 44100.0, 48000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.inRate) + " to " + std::to_string ((int) c.outRate));
        constexpr int frames = 200000, block = 512;
        // Every frame's own value (frame k holds k + 1), never zero.
        juce::AudioBuffer<float> audio (2, frames);
        for (int k = 0; k < frames; ++k)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, k, c.inRate == c.outRate ? (float) (k + 1) : (float) (0.5 + 0.25 * std::sin (0.01 * k)));
        SeekHookSource input (audio);
        ResampledPositionableSource source (input, c.inRate);
        source.prepareToPlay (block, c.outRate);

        juce::AudioBuffer<float> out (2, block);
        auto play = [&]
        {
            juce::AudioSourceChannelInfo info (&out, 0, block);
            source.getNextAudioBlock (info);
        };
        for (int i = 0; i < 8; ++i)
            play();

        const juce::int64 target = 96000; // output frames
        const auto inputTarget = (juce::int64) std::llround ((double) target * c.inRate / c.outRate);
        input.afterSeek = play; // the old route's block, after the input moved
        source.setNextReadPosition (target);
        const auto readByTheRace = input.getNextReadPosition() - inputTarget;
        ASSERT_GT (readByTheRace, 0) << "the old route's block read nothing at the new place";

        int silentBlocks = 0;
        for (int i = 0; i < 20; ++i)
        {
            const auto before = source.getNextReadPosition();
            play();
            if (out.getMagnitude (0, 0, block) == 0.0f)
                ++silentBlocks;
            // The first block takes the seek over; from it on the position counts what is played.
            if (i > 0)
                EXPECT_EQ (before + block, source.getNextReadPosition()) << "block " << i;
        }
        EXPECT_LE (silentBlocks, 1) << "the seek never took over";
        if (c.inRate == c.outRate)
        {
            // At equal rates the frames go on from where the race's block left the input.
            const auto heard = source.getNextReadPosition();
            EXPECT_EQ (inputTarget + readByTheRace + 20 * block, heard);
            EXPECT_EQ ((float) heard, out.getSample (0, block - 1)) << "the last frame played is the one before the position";
        }
    }
}
