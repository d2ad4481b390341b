// What reaches the device around the places where the engine changes what it reads, such as a
// join of two tracks at different rates, a seek to a join. The tracks are cut from one tone, so
// a dip or a gap shows in the samples.
#include <gtest/gtest.h>
#include "Audio/EngineRig.h"

namespace soundatjoins
{
using namespace korvotest;

constexpr double toneHz = 1000.0, toneLevel = 0.5, toneOffset = 0.2;

// The tone at album time t (seconds), on a level `offset` (never an exact zero).
float toneAt (double t, double offset = toneOffset, double level = toneLevel)
{
    return (float) (offset + level * std::sin (2.0 * M_PI * toneHz * t));
}

// A float WAV of `frames` at `rate` holding the tone from album time `start` on, so that tracks
// written back to back continue one another.
MusicFile writeTone (const juce::File& f, double rate, int frames, double start, std::function<double (int)> offsetAt = {},
                     double level = toneLevel)
{
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float v = toneAt (start + (double) i / rate, offsetAt ? offsetAt (i) : toneOffset, level);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (b, 0, frames);
    writer.reset();
    auto m = trackFor (f);
    m.duration = (double) frames / rate;
    return m;
}

std::vector<float> recorded (EngineRig& rig)
{
    std::lock_guard<std::mutex> l (rig.recording->lock);
    return rig.recording->left;
}

size_t recordedFrames (EngineRig& rig)
{
    std::lock_guard<std::mutex> l (rig.recording->lock);
    return rig.recording->left.size();
}

// Plays until `done` with the host's playback tick; `stopped` tells whether the transport ever
// stood still meanwhile.
bool playUntil (EngineRig& rig, std::function<bool()> done, bool* stopped = nullptr, int timeoutMs = 30000)
{
    return runMessageLoopUntil ([&]
    {
        if (stopped != nullptr && ! rig.engine.transportSource.isPlaying())
            *stopped = true;
        rig.engine.checkTrackEnd();
        return done();
    }, timeoutMs);
}

size_t firstSound (const std::vector<float>& x, size_t from = 0)
{
    while (from < x.size() && x[from] == 0.0f)
        ++from;
    return from;
}

struct JoinCase
{
    const char* name;
    double firstRate, secondRate, deviceRate;
};

std::string joinName (const testing::TestParamInfo<JoinCase>& info) { return info.param.name; }
} // namespace soundatjoins

namespace
{
class JoinAtTheSink : public testing::TestWithParam<soundatjoins::JoinCase>
{
};
} // namespace

// Two tracks cut from one tone, each at its own rate, join in the sequential order: the device
// gets the tone on, as close to it around the join as inside the tracks, and as many frames as
// the two tracks last.
TEST_P (JoinAtTheSink, TheToneGoesOnThroughTheJoin)
{
    using namespace soundatjoins;
    const auto c = GetParam();
    TempDir dir;
    const int firstFrames = (int) std::llround (0.9 * c.firstRate) + 17;
    const double joinSeconds = (double) firstFrames / c.firstRate;
    const int secondFrames = (int) std::llround (0.7 * c.secondRate) + 5;
    const juce::Array<MusicFile> files { writeTone (dir.file ("a.wav"), c.firstRate, firstFrames, 0.0),
                                         writeTone (dir.file ("b.wav"), c.secondRate, secondFrames, joinSeconds) };

    EngineRig rig (2.0);
    ASSERT_TRUE (setDeviceRate (rig, c.deviceRate));
    rig.engine.setCurrentPlaybackFiles (files);
    rig.recording->clear();
    ASSERT_TRUE (rig.engine.playMusicFile (files[0], 0, nullptr));
    bool stopped = false;
    ASSERT_TRUE (playUntil (rig, [&] { return rig.engine.currentIndex.load() == 1 && rig.engine.getAccuratePlaybackPosition() > 0.3; },
                            &stopped));
    rig.engine.stop();
    EXPECT_FALSE (stopped) << "the join was not gapless";

    const auto x = recorded (rig);
    const size_t origin = firstSound (x);
    // The second track's first frame lands on the output frame nearest to its time.
    const auto join = origin + (size_t) std::llround (joinSeconds * c.deviceRate);
    ASSERT_GT (x.size(), join + (size_t) (0.25 * c.deviceRate));
    // Through one converter (equal rates) the tone simply goes on.
    const bool oneConverter = c.firstRate == c.secondRate;
    const auto expected = [&] (size_t k)
    {
        return k < join || oneConverter ? toneAt ((double) (k - origin) / c.deviceRate) : toneAt (joinSeconds + (double) (k - join) / c.deviceRate);
    };
    const auto largestMissIn = [&] (size_t from, size_t to, size_t* at = nullptr)
    {
        double most = 0.0;
        for (size_t k = from; k < to; ++k)
            if (const double miss = std::abs ((double) x[k] - expected (k)); miss > most)
            {
                most = miss;
                if (at != nullptr)
                    *at = k;
            }
        return most;
    };
    // The converter's own error away from the ends of what it converts, against the error within
    // 10 ms of the join.
    const size_t edge = (size_t) (0.05 * c.deviceRate), around = (size_t) (0.01 * c.deviceRate);
    const double inside = juce::jmax (largestMissIn (origin + edge, join - around),
                                      largestMissIn (join + around, join + (size_t) (0.2 * c.deviceRate)));
    size_t worst = 0;
    const double atJoin = largestMissIn (join - around, join + around, &worst);
    std::printf ("%s: largest miss %.6f at the join (%+ld frames), %.6f inside\n", c.name, atJoin, (long) worst - (long) join, inside);
    // No worse than inside, or than -60 dBFS.
    EXPECT_LE (atJoin, juce::jmax (inside, 1.0e-3)) << "worst " << (long) worst - (long) join << " frames from the join";
}

INSTANTIATE_TEST_SUITE_P (Rates, JoinAtTheSink,
                          testing::Values (soundatjoins::JoinCase { "From44k1To48kOn48k", 44100, 48000, 48000 },
                                           soundatjoins::JoinCase { "From48kTo44k1On48k", 48000, 44100, 48000 },
                                           soundatjoins::JoinCase { "From44k1To48kOn44k1", 44100, 48000, 44100 },
                                           soundatjoins::JoinCase { "From44k1To44k1On48k", 44100, 44100, 48000 }),
                          soundatjoins::joinName);


namespace soundatjoins
{
struct SeekToJoinCase
{
    const char* name;
    double firstSeconds; // a long one has its next track opened only after the seek
    double secondRate;
};

std::string seekToJoinName (const testing::TestParamInfo<SeekToJoinCase>& info) { return info.param.name; }
} // namespace soundatjoins

namespace
{
class SeekToTheJoin : public testing::TestWithParam<soundatjoins::SeekToJoinCase>
{
};
} // namespace

// A seek to the very end of a track, the place where the next one starts: the next track sounds
// from its first frame at once, without the transport stopping and without silence between, and
// it is the current one. The first track's tone sits on +0.4, the second's on -0.4.
TEST_P (SeekToTheJoin, TheNextTrackFollowsFromItsStart)
{
    using namespace soundatjoins;
    const auto c = GetParam();
    constexpr double deviceRate = 48000.0, firstRate = 44100.0;
    TempDir dir;
    const juce::Array<MusicFile> files {
        writeTone (dir.file ("a.wav"), firstRate, (int) std::llround (c.firstSeconds * firstRate) + 13, 0.0, [] (int) { return 0.4; }),
        writeTone (dir.file ("b.wav"), c.secondRate, (int) c.secondRate, 0.0, [] (int) { return -0.4; }),
        writeTone (dir.file ("c.wav"), firstRate, (int) firstRate, 0.0, [] (int) { return 0.0; }),
    };

    EngineRig rig (2.0);
    ASSERT_TRUE (setDeviceRate (rig, deviceRate));
    auto& e = rig.engine;
    e.setCurrentPlaybackFiles (files);
    ASSERT_TRUE (e.playMusicFile (files[0], 0, nullptr));
    ASSERT_TRUE (playUntil (rig, [&] { return e.getAccuratePlaybackPosition() > 0.3; }));
    const auto seekAt = recordedFrames (rig);
    e.seekToPosition (e.getTransportLengthSeconds());
    bool stopped = false;
    ASSERT_TRUE (playUntil (rig, [&] { return recordedFrames (rig) > seekAt + (size_t) (0.5 * deviceRate); }, &stopped));
    const auto current = e.currentFile.filePath;
    e.stop();

    EXPECT_FALSE (stopped) << "the track changed the normal way, not gaplessly";
    EXPECT_EQ (files[1].filePath, current);
    // After the seek: the first track's last block at most, then the second, nothing silent.
    const auto x = recorded (rig);
    size_t second = seekAt, silent = 0;
    while (second < x.size() && x[second] > -0.2f)
        silent += x[second++] == 0.0f ? 1 : 0;
    EXPECT_LT (second - seekAt, (size_t) (0.05 * deviceRate)) << "the second track came late";
    EXPECT_EQ (0u, silent);
}

INSTANTIATE_TEST_SUITE_P (Tracks, SeekToTheJoin,
                          testing::Values (soundatjoins::SeekToJoinCase { "SameRate", 2.0, 44100 },
                                           soundatjoins::SeekToJoinCase { "OtherRate", 2.0, 48000 },
                                           soundatjoins::SeekToJoinCase { "LongSameRate", 25.0, 44100 },
                                           soundatjoins::SeekToJoinCase { "LongOtherRate", 25.0, 48000 }),
                          soundatjoins::seekToJoinName);
