#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "AudioThreadAllocations.h"
#include "Utils/AudioIO/SoxrResampler.h"

// The converter source over inputs of different rates joined one after another: each input
// sounds as it does through a source of its own that goes on into the next input (the first run
// out to the output frame of its end over the next one's start, the next from its first frame
// with the end of the one before as its past), nothing between, nothing twice, each at its own
// speed; position, length and rate follow the input heard.
namespace mixedratejoin
{
constexpr double toneHz = 1000.0;

// One tone over all the inputs, each at its rate, continuing where the one before ends in time.
juce::AudioBuffer<float> tone (double startSeconds, int frames, double rate, int padFrames = 0)
{
    juce::AudioBuffer<float> b (2, frames + padFrames);
    b.clear();
    for (int i = 0; i < frames; ++i)
    {
        const double t = startSeconds + (double) i / rate;
        b.setSample (0, i, (float) (0.5 * std::sin (2.0 * M_PI * toneHz * t)));
        b.setSample (1, i, (float) (0.25 + 0.5 * std::cos (2.0 * M_PI * toneHz * t)));
    }
    return b;
}

struct Input
{
    double rate;
    int frames;
};

struct ChainCase
{
    const char* name;
    double outRate;
    int block;
    Input inputs[3];
};

std::string chainName (const testing::TestParamInfo<ChainCase>& info) { return info.param.name; }

juce::int64 outFrames (const Input& in, double outRate)
{
    return in.rate == outRate ? in.frames : (juce::int64) std::llround (in.frames * outRate / in.rate);
}

// Pulls `frames` output frames in blocks; `afterBlock` sees the count so far.
void pull (ResampledPositionableSource& source, int block, juce::int64 frames, std::vector<float>& left, std::vector<float>& right,
           const std::function<void (juce::int64)>& afterBlock = {})
{
    juce::AudioBuffer<float> b (2, block);
    for (juce::int64 done = 0; done < frames;)
    {
        const int n = (int) juce::jmin ((juce::int64) block, frames - done);
        juce::AudioSourceChannelInfo info (&b, 0, n);
        {
            korvotest::alloc::CallbackScope audioThread;
            source.getNextAudioBlock (info);
        }
        left.insert (left.end(), b.getReadPointer (0), b.getReadPointer (0) + n);
        right.insert (right.end(), b.getReadPointer (1), b.getReadPointer (1) + n);
        done += n;
        if (afterBlock)
            afterBlock (done);
    }
}

// What one input sounds like through a source of its own from `from` (output frames): `frames`
// output frames, the input followed by silence (what runs a converter out).
void alone (const juce::AudioBuffer<float>& audio, double rate, double outRate, int block, juce::int64 from, juce::int64 frames,
            std::vector<float>& left, std::vector<float>& right)
{
    juce::MemoryAudioSource memory (const_cast<juce::AudioBuffer<float>&> (audio), false);
    ResampledPositionableSource source (memory, rate);
    source.prepareToPlay (block, outRate);
    if (from > 0)
        source.setNextReadPosition (from);
    pull (source, block, frames, left, right);
}

// The input frames a converter from `rate` to `outRate` takes as the past of its first frame.
int historyFrames (double rate, double outRate, int block)
{
    if (rate == outRate)
        return 0;
    SoxrResampler conv (rate, outRate, 2);
    conv.prime (block);
    return conv.historyFrames();
}

// `audio` after the last `past` frames of `before`, followed by `after` and a second of silence.
juce::AudioBuffer<float> between (const juce::AudioBuffer<float>* before, int past, const juce::AudioBuffer<float>& audio,
                                  const juce::AudioBuffer<float>* after, double rate)
{
    const int afterFrames = after != nullptr ? after->getNumSamples() : 0;
    juce::AudioBuffer<float> b (2, past + audio.getNumSamples() + afterFrames + (int) rate);
    b.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        if (past > 0)
            b.copyFrom (ch, 0, *before, ch, before->getNumSamples() - past, past);
        b.copyFrom (ch, past, audio, ch, 0, audio.getNumSamples());
        if (after != nullptr)
            b.copyFrom (ch, past + audio.getNumSamples(), *after, ch, 0, afterFrames);
    }
    return b;
}

void expectNoAudioSideHeapCalls()
{
    const auto counts = korvotest::alloc::counts();
    EXPECT_EQ (0, counts.news) << "on the audio thread";
    EXPECT_EQ (0, counts.deletes) << "on the audio thread";
    if (korvotest::alloc::countsMalloc())
    {
        EXPECT_EQ (0, counts.mallocs) << "on the audio thread";
        EXPECT_EQ (0, counts.frees) << "on the audio thread";
    }
}

// Frames where two recordings differ, and the first of them.
juce::String differences (const std::vector<float>& l, const std::vector<float>& r, const std::vector<float>& refL,
                          const std::vector<float>& refR)
{
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < juce::jmin (l.size(), refL.size()); ++i)
        if (l[i] != refL[i] || r[i] != refR[i])
            if (differ++ == 0)
                first = i;
    if (differ == 0 && l.size() == refL.size())
        return {};
    return juce::String ((int) differ) + " frames differ, the first at " + juce::String ((int) first) + " of "
           + juce::String ((int) refL.size());
}
} // namespace mixedratejoin

namespace
{
class MixedRateJoin : public testing::TestWithParam<mixedratejoin::ChainCase>
{
};
} // namespace

// Three inputs queued one after another as each is heard: the output is each input's own
// conversion back to back, every sample equal, each converted as if it went on into what comes
// next and came after the end of what was before (inputs of one rate in a row pass one
// converter as one stream);
// the tone runs on across each join in phase; position, length and rate are those of the input
// heard at every block; the audio side makes no heap call.
TEST_P (MixedRateJoin, EachInputSoundsAsOnItsOwnBackToBack)
{
    using namespace mixedratejoin;
    const auto c = GetParam();
    std::vector<juce::AudioBuffer<float>> audio;
    std::vector<double> startSeconds;
    double t = 0.0;
    for (const auto& in : c.inputs)
    {
        startSeconds.push_back (t);
        audio.push_back (tone (t, in.frames, in.rate));
        t += (double) in.frames / in.rate;
    }
    std::vector<std::unique_ptr<juce::MemoryAudioSource>> sources;
    for (auto& a : audio)
        sources.push_back (std::make_unique<juce::MemoryAudioSource> (a, false));

    ResampledPositionableSource joined (*sources[0], c.inputs[0].rate);
    joined.prepareToPlay (c.block, c.outRate);
    ASSERT_TRUE (joined.queueNext (*sources[1], c.inputs[1].rate));

    juce::int64 starts[4] = { 0 };
    for (int i = 0; i < 3; ++i)
        starts[i + 1] = starts[i] + outFrames (c.inputs[i], c.outRate);
    const auto total = starts[3] - 4096; // converted, the last frames stand for input past the end

    int wrongPlaces = 0;
    juce::String firstWrongPlace;
    std::vector<float> left, right;
    korvotest::alloc::resetCounts();
    pull (joined, c.block, total, left, right, [&] (juce::int64 played)
    {
        const int at = played < starts[1] ? 0 : (played < starts[2] ? 1 : 2);
        const bool onEdge = played == starts[1] || played == starts[2];
        auto placeOf = [&] (int i)
        {
            return joined.getHeardInput() == sources[(size_t) i].get() && joined.getNextReadPosition() == played - starts[i]
                   && joined.getTotalLength() == starts[i + 1] - starts[i] && joined.getInputRate() == c.inputs[i].rate;
        };
        const bool right = placeOf (at) || (onEdge && placeOf (at - 1));
        if (! right && wrongPlaces++ == 0)
            firstWrongPlace << "after " << (int) played << " frames: at " << (int) joined.getNextReadPosition() << " of "
                            << (int) joined.getTotalLength() << " at " << joined.getInputRate() << " Hz";
        // The third input is queued once the second is heard, as the player does.
        if (joined.getHeardInput() == sources[1].get())
            joined.queueNext (*sources[2], c.inputs[2].rate);
    });
    expectNoAudioSideHeapCalls();
    EXPECT_EQ (0, wrongPlaces) << firstWrongPlace;

    // Inputs of one rate in a row are one stream through one converter: a run.
    std::vector<int> runStart;
    for (int i = 0; i < 3; ++i)
        if (i == 0 || c.inputs[i].rate != c.inputs[i - 1].rate)
            runStart.push_back (i);
    runStart.push_back (3);
    std::vector<float> refL, refR;
    for (size_t r = 0; r + 1 < runStart.size(); ++r)
    {
        const int from = runStart[r], to = runStart[r + 1];
        int frames = 0;
        for (int i = from; i < to; ++i)
            frames += c.inputs[i].frames;
        const double rate = c.inputs[from].rate;
        juce::AudioBuffer<float> run (2, frames);
        for (int i = from, at = 0; i < to; at += c.inputs[i++].frames)
            for (int ch = 0; ch < 2; ++ch)
                run.copyFrom (ch, at, audio[(size_t) i], ch, 0, c.inputs[i].frames);
        // After the end of the input before (its last frames, at this run's rate), before the
        // next input and silence; the frames the past stands for are not heard.
        const int past = from > 0 ? historyFrames (rate, c.outRate, c.block) : 0;
        const auto pastOut = (juce::int64) std::llround (past * c.outRate / rate);
        const auto padded = between (from > 0 ? &audio[(size_t) from - 1] : nullptr, past, run,
                                     to < 3 && rate != c.outRate ? &audio[(size_t) to] : nullptr, rate);
        std::vector<float> l, r2;
        alone (padded, rate, c.outRate, c.block, 0, pastOut + juce::jmin (starts[to], total) - starts[from], l, r2);
        refL.insert (refL.end(), l.begin() + (long) pastOut, l.end());
        refR.insert (refR.end(), r2.begin() + (long) pastOut, r2.end());
    }
    EXPECT_EQ (differences (left, right, refL, refR), juce::String());

    // In phase across the joins: away from each run's edges (where a converter rings) the tone
    // is the one tone at the device rate, within the converter's error.
    const auto edge = (juce::int64) (0.01 * c.outRate);
    double worst = 0.0;
    juce::int64 worstAt = -1;
    for (size_t r = 0; r + 1 < runStart.size(); ++r)
        for (auto k = starts[runStart[r]] + edge; k < juce::jmin (starts[runStart[r + 1]], total) - edge; ++k)
        {
            const int i = runStart[r];
            const double s = startSeconds[(size_t) i] + (double) (k - starts[i]) / c.outRate;
            const double e = std::abs (left[(size_t) k] - 0.5 * std::sin (2.0 * M_PI * toneHz * s));
            if (e > worst)
            {
                worst = e;
                worstAt = k;
            }
        }
    EXPECT_LT (worst, 1e-3) << "at " << worstAt << ", joins at " << starts[1] << " and " << starts[2];
}

INSTANTIATE_TEST_SUITE_P (
    Rates, MixedRateJoin,
    testing::Values (
        // The device at the second input's rate: converted, then as it is, then converted.
        mixedratejoin::ChainCase { "CdToDvdToCdOnDvd", 48000, 512, { { 44100, 30011 }, { 48000, 20003 }, { 44100, 30000 } } },
        mixedratejoin::ChainCase { "DvdToCdToDvdOnDvd", 48000, 480, { { 48000, 24007 }, { 44100, 22051 }, { 48000, 20000 } } },
        // Converted all through, small blocks.
        mixedratejoin::ChainCase { "CdToDvdToHiResOn96k", 96000, 64, { { 44100, 9001 }, { 48000, 9013 }, { 88200, 20000 } } },
        mixedratejoin::ChainCase { "HiResToCdToCdOnDvd", 48000, 333, { { 96000, 40001 }, { 44100, 20011 }, { 44100, 30000 } } },
        // Equal rates stay one stream through one converter.
        mixedratejoin::ChainCase { "DvdToDvdToDvdOnCd", 44100, 441, { { 48000, 24000 }, { 48000, 12345 }, { 48000, 20000 } } }),
    mixedratejoin::chainName);

// A cancel shortly before a join, a seek in the block before it (the next input already taken
// while the first's converter runs out) or in the block after it: a cancelled input is never
// read and the first runs out into silence; a seek before the join is in the first input, and
// the join then comes where its end is, the first run out over the second's start; a seek after
// it is in the second.
TEST (MixedRateJoinAround, SeekOrCancelNextToTheJoin)
{
    using namespace mixedratejoin;
    constexpr double outRate = 48000.0;
    constexpr int block = 256;
    const Input inputs[] = { { 44100.0, 22063 }, { 48000.0, 24000 } };
    struct Step
    {
        const char* what;
        int blocksFromJoin; // where the block after which it is done ends, from the join
        bool cancel;
        juce::int64 seekBack; // output frames back from where it is done
    };
    const Step steps[] = {
        { "cancel 20 blocks before the join", -20, true, 0 },
        { "seek in the block before the join", -1, false, 3000 },
        { "seek in the block after the join", 1, false, -1000 },
    };
    const auto join = outFrames (inputs[0], outRate);
    const auto secondLength = outFrames (inputs[1], outRate);
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        auto firstAudio = tone (0.0, inputs[0].frames, inputs[0].rate);
        auto secondAudio = tone ((double) inputs[0].frames / inputs[0].rate, inputs[1].frames, inputs[1].rate);
        juce::MemoryAudioSource first (firstAudio, false), second (secondAudio, false);
        ResampledPositionableSource joined (first, inputs[0].rate);
        joined.prepareToPlay (block, outRate);
        ASSERT_TRUE (joined.queueNext (second, inputs[1].rate));

        // Up to the block edge just before or after the join.
        const auto until = (join / block + (step.blocksFromJoin < 0 ? step.blocksFromJoin + 1 : step.blocksFromJoin)) * block;
        std::vector<float> left, right;
        pull (joined, block, until, left, right);
        ASSERT_EQ (step.blocksFromJoin < 0 ? &first : &second, joined.getHeardInput());

        std::vector<float> refL, refR, outL, outR;
        const auto after = (juce::int64) 8000;
        if (step.cancel)
        {
            EXPECT_TRUE (joined.cancelNext());
            pull (joined, block, join - until + after, outL, outR);
            EXPECT_EQ (&first, joined.getHeardInput());
            EXPECT_EQ (0, second.getNextReadPosition());
            // The first through its own source: it holds back its last frames; then silence.
            alone (firstAudio, inputs[0].rate, outRate, block, 0, join + after, refL, refR);
            refL.erase (refL.begin(), refL.begin() + (long) until);
            refR.erase (refR.begin(), refR.begin() + (long) until);
        }
        else if (step.blocksFromJoin < 0)
        {
            const auto target = until - step.seekBack;
            joined.setNextReadPosition (target);
            // The seek lands on the nearest input frame; the rest of the input lasts from there.
            const auto inputAt = (juce::int64) std::llround ((double) target * inputs[0].rate / outRate);
            const auto joinAfterSeek = target + (juce::int64) std::llround ((double) (inputs[0].frames - inputAt) * outRate / inputs[0].rate);
            EXPECT_EQ (target, joined.getNextReadPosition());
            juce::int64 heardSecondAt = -1;
            pull (joined, block, joinAfterSeek - target + after, outL, outR, [&] (juce::int64 played)
            {
                if (heardSecondAt < 0 && joined.getHeardInput() == &second)
                    heardSecondAt = target + played - joined.getNextReadPosition();
            });
            EXPECT_EQ (joinAfterSeek, heardSecondAt) << "the frame where the second is heard";
            const auto padded = between (nullptr, 0, firstAudio, &secondAudio, inputs[0].rate);
            alone (padded, inputs[0].rate, outRate, block, target, joinAfterSeek - target, refL, refR);
            alone (secondAudio, inputs[1].rate, outRate, block, 0, after, refL, refR);
        }
        else
        {
            const auto target = until - join - step.seekBack;
            joined.setNextReadPosition (target);
            pull (joined, block, after, outL, outR);
            EXPECT_EQ (&second, joined.getHeardInput());
            EXPECT_EQ (target + after, joined.getNextReadPosition());
            EXPECT_EQ (secondLength, joined.getTotalLength());
            alone (secondAudio, inputs[1].rate, outRate, block, target, after, refL, refR);
        }
        EXPECT_EQ (differences (outL, outR, refL, refR), juce::String());
    }
}
