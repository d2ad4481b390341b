#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Utils/AudioIO/SoxrResampler.h"

// The converter source on its own, over sources in memory: a queued input follows the current
// one's last frame, at equal rates sample for sample and when converting exactly as if the two
// had been one input; position and length move to it at the frame it is heard.
namespace resampledjoin
{
// Left: a value per frame of the whole (cut) signal, a slow ramp; right: a tone over an offset.
// Neither is ever exactly zero.
juce::AudioBuffer<float> signal (juce::int64 from, int frames, double rate, bool frameValues)
{
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto k = from + i;
        b.setSample (0, i, frameValues ? (float) (k + 1) : (float) (-0.9 + 1.8 * (double) k / (10.0 * rate)));
        b.setSample (1, i, (float) (0.25 + 0.5 * std::sin (2.0 * M_PI * 1000.0 * (double) k / rate)));
    }
    return b;
}

struct Pulled
{
    std::vector<float> left, right;
};

void pull (ResampledPositionableSource& source, int block, size_t frames, Pulled& out,
           std::function<void (size_t framesSoFar)> afterBlock = {})
{
    juce::AudioBuffer<float> b (2, block);
    while (out.left.size() < frames)
    {
        juce::AudioSourceChannelInfo info (&b, 0, block);
        source.getNextAudioBlock (info);
        out.left.insert (out.left.end(), b.getReadPointer (0), b.getReadPointer (0) + block);
        out.right.insert (out.right.end(), b.getReadPointer (1), b.getReadPointer (1) + block);
        if (afterBlock)
            afterBlock (out.left.size());
    }
}

struct JoinCase
{
    double inRate, outRate;
    int block, firstFrames, secondFrames;
};

std::string joinName (const testing::TestParamInfo<JoinCase>& info)
{
    const auto& c = info.param;
    return std::to_string ((int) c.inRate) + "to" + std::to_string ((int) c.outRate) + "_block" + std::to_string (c.block) + "_"
           + std::to_string (c.firstFrames);
}
} // namespace resampledjoin

namespace
{
class ResampledJoin : public testing::TestWithParam<resampledjoin::JoinCase>
{
};
} // namespace

// Two inputs cut from one signal give what the uncut signal gives through a source of its own,
// every sample equal, with no exact zero anywhere (no block cut short, none left silent);
// position and length are those of the first input up to the frame where the second's first
// frame is heard, and of the second from that frame on.
TEST_P (ResampledJoin, CutInputsSoundAsTheUncutOneAndThePositionMovesAtTheJoin)
{
    using namespace resampledjoin;
    const auto c = GetParam();
    const bool equal = c.inRate == c.outRate;
    auto firstAudio = signal (0, c.firstFrames, c.inRate, equal);
    auto secondAudio = signal (c.firstFrames, c.secondFrames, c.inRate, equal);
    auto wholeAudio = signal (0, c.firstFrames + c.secondFrames, c.inRate, equal);
    juce::MemoryAudioSource first (firstAudio, false), second (secondAudio, false), whole (wholeAudio, false);

    ResampledPositionableSource joined (first, c.inRate), reference (whole, c.inRate);
    joined.prepareToPlay (c.block, c.outRate);
    reference.prepareToPlay (c.block, c.outRate);
    ASSERT_TRUE (joined.queueNext (second));
    EXPECT_FALSE (joined.queueNext (second)) << "one queued input at a time";

    const auto join = equal ? (juce::int64) c.firstFrames : (juce::int64) std::llround (c.firstFrames * c.outRate / c.inRate);
    const auto secondLength = equal ? (juce::int64) c.secondFrames : (juce::int64) std::llround (c.secondFrames * c.outRate / c.inRate);
    // Converted, the last output frames stand for input past the second's end.
    const size_t frames = (size_t) (join + secondLength - (equal ? 0 : 2048));
    int wrongPlaces = 0;
    juce::String firstWrongPlace;
    Pulled out, ref;
    pull (joined, c.block, frames, out, [&] (size_t played)
    {
        if ((juce::int64) played > join + secondLength)
            return; // past the end: a source in memory stands still there
        const auto* heard = joined.getHeardInput();
        const auto position = joined.getNextReadPosition(), length = joined.getTotalLength();
        const bool inFirst = heard == &first && position == (juce::int64) played && length == join;
        const bool inSecond = heard == &second && position == (juce::int64) played - join && length == secondLength;
        // A block that ends right at the join may leave either the first at its end or the second at 0.
        const bool right = (juce::int64) played < join ? inFirst : ((juce::int64) played > join ? inSecond : inFirst || inSecond);
        if (! right && wrongPlaces++ == 0)
            firstWrongPlace << "after " << (int) played << " frames: " << (heard == &first ? "first" : "second") << " at "
                            << (int) position << " of " << (int) length;
    });
    pull (reference, c.block, frames, ref);
    EXPECT_EQ (0, wrongPlaces) << firstWrongPlace;

    size_t differ = 0, zeros = 0, firstDiffer = 0, firstZero = 0;
    for (size_t i = 0; i < frames; ++i)
    {
        if (out.left[i] != ref.left[i] || out.right[i] != ref.right[i])
            if (differ++ == 0)
                firstDiffer = i;
        if (out.left[i] == 0.0f && out.right[i] == 0.0f)
            if (zeros++ == 0)
                firstZero = i;
    }
    EXPECT_EQ (0u, differ) << "first at " << firstDiffer << ", the join at " << join;
    EXPECT_EQ (0u, zeros) << "first at " << firstZero;
    if (equal)
        for (size_t i = 0; i < frames; ++i)
            ASSERT_EQ ((float) (i + 1), out.left[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P (Rates, ResampledJoin,
                          testing::Values (resampledjoin::JoinCase { 48000, 48000, 512, 1000, 3000 },
                                           resampledjoin::JoinCase { 48000, 48000, 512, 1024, 700 }, // on a block edge
                                           resampledjoin::JoinCase { 44100, 44100, 441, 44100, 2000 },
                                           resampledjoin::JoinCase { 44100, 48000, 512, 30011, 20000 },
                                           resampledjoin::JoinCase { 44100, 48000, 16, 9001, 9000 },
                                           resampledjoin::JoinCase { 48000, 44100, 480, 24007, 20000 },
                                           resampledjoin::JoinCase { 96000, 44100, 333, 50001, 40000 }),
                          resampledjoin::joinName);

// A seek while the queued input is already inside the converter (read, its first frame not yet
// heard) is a seek in the first input: the second goes back to its start and is queued again,
// and from the seek on the sound is the uncut signal's from that place.
TEST (ResampledJoinSeek, SeekBeforeTheJoinIsHeardTakesTheNextInputBack)
{
    using namespace resampledjoin;
    const double inRate = 44100.0, outRate = 48000.0;
    const int block = 256, firstFrames = 20011, secondFrames = 20000;
    auto firstAudio = signal (0, firstFrames, inRate, false);
    auto secondAudio = signal (firstFrames, secondFrames, inRate, false);
    auto wholeAudio = signal (0, firstFrames + secondFrames, inRate, false);
    juce::MemoryAudioSource first (firstAudio, false), second (secondAudio, false), whole (wholeAudio, false);
    ResampledPositionableSource joined (first, inRate), reference (whole, inRate);
    joined.prepareToPlay (block, outRate);
    reference.prepareToPlay (block, outRate);
    ASSERT_TRUE (joined.queueNext (second));

    // Up to the first block after which the second input is being read and not heard yet.
    juce::AudioBuffer<float> b (2, block);
    int blocks = 0;
    while (! (second.getNextReadPosition() > 0 && joined.getHeardInput() == &first) && blocks++ < 1000)
    {
        juce::AudioSourceChannelInfo info (&b, 0, block);
        joined.getNextAudioBlock (info);
    }
    ASSERT_LT (blocks, 1000) << "the join never sat inside the converter after a block";
    EXPECT_FALSE (joined.cancelNext()) << "the audio side has it";

    const juce::int64 target = 12000;
    joined.setNextReadPosition (target);
    reference.setNextReadPosition (target);
    EXPECT_EQ (0, second.getNextReadPosition());
    EXPECT_EQ (target, joined.getNextReadPosition());

    const auto join = (juce::int64) std::llround (firstFrames * outRate / inRate);
    const size_t frames = (size_t) (join - target + 8000);
    Pulled out, ref;
    juce::int64 heardSecondAt = -1;
    pull (joined, block, frames, out, [&] (size_t played)
    {
        if (heardSecondAt < 0 && joined.getHeardInput() == &second)
            heardSecondAt = (juce::int64) played - joined.getNextReadPosition();
    });
    pull (reference, block, frames, ref);
    EXPECT_EQ (join - target, heardSecondAt) << "output frames from the seek to the join";
    size_t differ = 0, firstDiffer = 0;
    for (size_t i = 0; i < frames; ++i)
        if (out.left[i] != ref.left[i] || out.right[i] != ref.right[i])
            if (differ++ == 0)
                firstDiffer = i;
    EXPECT_EQ (0u, differ) << "first at " << firstDiffer;
}

// A queued input taken back before the audio side touched it is not played: the first input
// runs out into silence and stays the one heard.
TEST (ResampledJoinSeek, CancelledNextInputIsNeverRead)
{
    using namespace resampledjoin;
    auto firstAudio = signal (0, 3000, 48000.0, true);
    auto secondAudio = signal (3000, 3000, 48000.0, true);
    juce::MemoryAudioSource first (firstAudio, false), second (secondAudio, false);
    ResampledPositionableSource joined (first, 48000.0);
    joined.prepareToPlay (512, 48000.0);
    EXPECT_FALSE (joined.cancelNext()) << "nothing queued";
    ASSERT_TRUE (joined.queueNext (second));
    Pulled out;
    pull (joined, 512, 1024, out);
    EXPECT_TRUE (joined.cancelNext());
    pull (joined, 512, 5120, out);
    EXPECT_EQ (&first, joined.getHeardInput());
    EXPECT_EQ (0, second.getNextReadPosition());
    EXPECT_EQ (3000.0f, out.left[2999]);
    EXPECT_EQ (0.0f, out.left[3000]);
    EXPECT_EQ (0.0f, out.left[5000]);
}
