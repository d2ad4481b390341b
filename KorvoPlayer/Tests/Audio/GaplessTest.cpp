#include <gtest/gtest.h>
#include "EngineRig.h"
#include "EventLog.h"
#include "AudioThreadAllocations.h"

// Helpers in a namespace of their own: the test binaries are unity builds.
namespace gaplessjoins
{
using namespace korvotest;

// An album cut from one continuous signal: left a slow ramp that tells the album time it was
// converted from (a ramp passes a band-limited converter unchanged), right a tone over an offset
// (never an exact zero, so starved blocks can be told apart). Track lengths fall on no block or
// period boundary.
constexpr int albumTracks = 4;
const double trackSeconds[albumTracks] = { 2.3, 1.7, 2.9, 1.2 };
constexpr double toneHz = 1000.0, toneAmplitude = 0.5, rampSeconds = 10.0;

float rampAt (double seconds) { return (float) (-0.9 + 1.8 * seconds / rampSeconds); }
double secondsOf (float value) { return (value + 0.9) / 1.8 * rampSeconds; }

struct Album
{
    juce::Array<MusicFile> tracks;
    std::vector<double> startSeconds; // of each track, in album time
    std::vector<juce::int64> frames;  // each track's length at the file rate
    double seconds = 0.0;
};

// Float WAVs, so the reader gives back exactly what was written.
Album writeAlbum (const TempDir& dir, double rate)
{
    Album album;
    juce::int64 start = 0;
    for (int t = 0; t < albumTracks; ++t)
    {
        const auto frames = (juce::int64) std::llround (trackSeconds[t] * rate) + 7 * t + 3;
        juce::AudioBuffer<float> buffer (2, (int) frames);
        for (int i = 0; i < (int) frames; ++i)
        {
            const double s = (double) (start + i) / rate;
            buffer.setSample (0, i, rampAt (s));
            buffer.setSample (1, i, (float) (0.25 + toneAmplitude * std::sin (2.0 * M_PI * toneHz * s)));
        }
        const auto file = dir.file ("track" + juce::String (t + 1) + ".wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, (int) frames);
        writer.reset();
        auto m = trackFor (file);
        m.duration = (double) frames / rate;
        album.tracks.add (m);
        album.startSeconds.push_back ((double) start / rate);
        album.frames.push_back (frames);
        start += frames;
    }
    album.seconds = (double) start / rate;
    return album;
}

// Stops the device's pulls and waits until no block is in flight.
void holdDevice (EngineRig& rig)
{
    rig.deviceType->lastDevice->holdCallbacks = true;
    int last = -1;
    while (last != rig.recording->blocks.load())
    {
        last = rig.recording->blocks.load();
        EngineRig::pump (60);
    }
}

// What the rig saw while the album played: whether the transport ever stood still between the
// first track's start and the end, and how many blocks the read-ahead found short of audio (a
// starved block is silent; the music is delayed there, not cut).
struct Watch
{
    bool transportStopped = false;
    int underruns = 0;
    const void* source = nullptr;
    int sourceUnderruns = 0;

    void look (PlaybackEngine& e)
    {
        if (! e.transportSource.isPlaying())
            transportStopped = true;
        const void* now = e.fileSource.get();
        const int count = e.fileSource != nullptr ? e.fileSource->getUnderrunCount() : 0;
        if (now != source || count < sourceUnderruns)
        {
            underruns += sourceUnderruns;
            source = now;
            sourceUnderruns = 0;
        }
        sourceUnderruns = count;
    }
    int total() const { return underruns + sourceUnderruns; }
};

// The frames of the recording that are not exactly zero on both channels, from the first sound on.
void dropSilence (std::vector<float>& left, std::vector<float>& right)
{
    std::vector<float> l, r;
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] != 0.0f || right[i] != 0.0f)
        {
            l.push_back (left[i]);
            r.push_back (right[i]);
        }
    left.swap (l);
    right.swap (r);
}

double largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    double most = 0.0;
    for (size_t i = from; i + 1 < juce::jmin (to, x.size()); ++i)
        most = juce::jmax (most, std::abs ((double) x[i + 1] - x[i]));
    return most;
}

double largestBend (const std::vector<float>& x, size_t from, size_t to)
{
    double most = 0.0;
    for (size_t i = juce::jmax ((size_t) 1, from); i + 1 < juce::jmin (to, x.size()); ++i)
        most = juce::jmax (most, std::abs ((double) x[i + 1] - 2.0 * x[i] + x[i - 1]));
    return most;
}

struct Rates
{
    double file, device;
};

std::string ratesName (const testing::TestParamInfo<Rates>& info)
{
    return std::to_string ((int) info.param.file) + "on" + std::to_string ((int) info.param.device);
}

void playAlbumAndCheckJoins (double fileRate, double deviceRate);
} // namespace gaplessjoins

namespace
{
class GaplessAlbum : public testing::TestWithParam<gaplessjoins::Rates>
{
};
} // namespace

// An album cut from one tone plays as one tone: the transport never stops between tracks, no
// silence and no click at a join (the largest step and bend at each join are those inside the
// tracks), the position the player shows is what reached the device within 5 ms in each track,
// and each change is a normal one (finished, current, started; the next entry requested; the
// track's lyrics on the clock). At equal rates the device gets the files' samples back to back.
TEST_P (GaplessAlbum, TracksCutFromOneToneJoinWithoutGapOrClick)
{
    gaplessjoins::playAlbumAndCheckJoins (GetParam().file, GetParam().device);
}

INSTANTIATE_TEST_SUITE_P (Joins, GaplessAlbum,
                          testing::Values (gaplessjoins::Rates { 44100, 48000 }, gaplessjoins::Rates { 44100, 44100 },
                                           gaplessjoins::Rates { 48000, 48000 }),
                          gaplessjoins::ratesName);

void gaplessjoins::playAlbumAndCheckJoins (double fileRate, double deviceRate)
{
    TempDir dir;
    const auto album = writeAlbum (dir, fileRate);
    dir.file ("track2.lrc").replaceWithText ("[00:00.20]two-a\n[00:01.40]two-b\n");

    EngineRig rig (2.0); // paced: an unpaced device outruns the read-ahead
    ASSERT_TRUE (rig.engine.hasOutputDevice());
    ASSERT_TRUE (setDeviceRate (rig, deviceRate));
    EventLog log;
    rig.engine.addPlaybackListener (&log);
    rig.engine.setCurrentPlaybackFiles (album.tracks);
    rig.recording->clear();
    ASSERT_TRUE (rig.engine.playMusicFile (album.tracks[0], 0, nullptr));

    Watch watch;
    auto run = [&] (std::function<bool()> done)
    {
        return runMessageLoopUntil ([&]
        {
            watch.look (rig.engine);
            rig.engine.checkTrackEnd(); // the host's playback tick
            return done();
        }, 30000);
    };
    auto lastRecordedSeconds = [&]
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        return rig.recording->left.empty() ? -1.0 : secondsOf (rig.recording->left.back());
    };

    for (int t = 1; t < albumTracks; ++t)
    {
        ASSERT_TRUE (run ([&] { return rig.engine.currentIndex.load() == t && rig.engine.getAccuratePlaybackPosition() > 0.4; }))
            << "track " << t + 1 << " never came";
        holdDevice (rig);
        const double heard = lastRecordedSeconds() + 1.0 / deviceRate - album.startSeconds[(size_t) t];
        EXPECT_EQ (album.tracks[t].filePath, rig.engine.currentFile.filePath);
        std::printf ("%.0f -> %.0f: track %d, heard %.5f s, position %.5f s (%+.3f ms)\n", fileRate, deviceRate, t + 1, heard,
                     rig.engine.getAccuratePlaybackPosition(), 1000.0 * (rig.engine.getAccuratePlaybackPosition() - heard));
        EXPECT_NEAR (heard, rig.engine.getAccuratePlaybackPosition(), 0.005) << "track " << t + 1;
        EXPECT_NEAR (heard, rig.engine.transportSource.getCurrentPosition(), 0.005) << "track " << t + 1;
        EXPECT_NEAR ((double) album.frames[(size_t) t] / fileRate, rig.engine.getTransportLengthSeconds(), 0.001);
        if (t == 1)
        {
            rig.engine.advanceLyricsClock (rig.engine.getAccuratePlaybackPosition());
            ASSERT_EQ (2, rig.engine.currentLyrics.entries.size());
            EXPECT_EQ (0, rig.engine.currentLyrics.activeIndex);
        }
        rig.deviceType->lastDevice->holdCallbacks = false;
    }

    const auto albumOut = (size_t) std::llround (album.seconds * deviceRate);
    std::vector<float> left, right;
    ASSERT_TRUE (run ([&]
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        size_t first = 0;
        while (first < rig.recording->left.size() && rig.recording->left[first] == 0.0f)
            ++first;
        return rig.recording->left.size() >= first + albumOut + 4096;
    }));
    rig.engine.stop();
    rig.engine.removePlaybackListener (&log);
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        left = rig.recording->left;
        right = rig.recording->right;
    }

    EXPECT_FALSE (watch.transportStopped) << "the transport stopped between tracks";
    // The entries the track ends asked for, in order (the album then starts again).
    juce::String requested;
    for (int i = 0; i < juce::jmin (albumTracks - 1, rig.requests.size()); ++i)
        requested << rig.requests[i] << " ";
    EXPECT_EQ ("1 2 3 ", requested);
    EngineRig::pump (100);
    juce::StringArray expected;
    for (int t = 0; t < albumTracks; ++t)
    {
        if (t > 0)
            expected.add ("finished:" + album.tracks[t - 1].title);
        expected.add ("current:" + album.tracks[t].title + "@" + juce::String (t));
        expected.add ("started:" + album.tracks[t].title);
    }
    juce::StringArray changes;
    for (const auto& e : log.events)
        if ((e.startsWith ("finished:") || e.startsWith ("current:") || e.startsWith ("started:")) && changes.size() < expected.size())
            changes.add (e);
    EXPECT_EQ (expected.joinIntoString (" "), changes.joinIntoString (" "));

    // From the first sound, the album's length at the device rate.
    size_t first = 0;
    while (first < left.size() && left[first] == 0.0f && right[first] == 0.0f)
        ++first;
    ASSERT_GE (left.size(), first + albumOut);
    left.erase (left.begin(), left.begin() + (long) first);
    right.erase (right.begin(), right.begin() + (long) first);
    left.resize (albumOut);
    right.resize (albumOut);

    // Silence (exact zeros) inside the album is a gap, unless the read-ahead starved.
    size_t silent = 0;
    for (size_t i = 0; i < albumOut; ++i)
        silent += (left[i] == 0.0f && right[i] == 0.0f) ? 1 : 0;
    std::printf ("%.0f -> %.0f: %zu silent frames inside the album, %d starved blocks\n", fileRate, deviceRate, silent,
                 watch.total());
    if (watch.total() == 0)
        EXPECT_EQ (0u, silent);
    dropSilence (left, right);
    const size_t heardFrames = left.size();
    ASSERT_GT (heardFrames, albumOut - 2048);

    if (fileRate == deviceRate)
    {
        // Every sample of every file, in order, nothing between.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        size_t at = 0, wrong = 0, firstWrong = 0;
        for (const auto& track : album.tracks)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (track.filePath)));
            ASSERT_NE (nullptr, reader);
            juce::AudioBuffer<float> b (2, (int) reader->lengthInSamples);
            reader->read (&b, 0, (int) reader->lengthInSamples, 0, true, true);
            for (int i = 0; i < b.getNumSamples() && at < heardFrames; ++i, ++at)
                if (left[at] != b.getSample (0, i) || right[at] != b.getSample (1, i))
                    if (wrong++ == 0)
                        firstWrong = at;
        }
        EXPECT_EQ (0u, wrong) << "first at frame " << firstWrong;
    }

    // The ramp moves on by one frame's time at every frame, across the joins too: nothing of the
    // music is lost, repeated or smeared there.
    const size_t edge = (size_t) (0.05 * deviceRate);
    size_t rampBreaks = 0, firstBreak = 0;
    for (size_t k = edge; k + 1 < heardFrames - edge; ++k)
        if (std::abs (secondsOf (left[k + 1]) - secondsOf (left[k]) - 1.0 / deviceRate) > 1e-5)
            if (rampBreaks++ == 0)
                firstBreak = k;
    EXPECT_EQ (0u, rampBreaks) << "first at " << (double) firstBreak / deviceRate << " s";

    // Steps and bends of the tone at each join against those inside the tracks.
    const size_t around = (size_t) (0.02 * deviceRate);
    std::vector<size_t> joins;
    for (int t = 1; t < albumTracks; ++t)
        joins.push_back ((size_t) std::llround (album.startSeconds[(size_t) t] * deviceRate));
    double insideStep = 0.0, insideBend = 0.0;
    size_t from = edge;
    for (const auto j : joins)
    {
        insideStep = juce::jmax (insideStep, largestStep (right, from, j - around));
        insideBend = juce::jmax (insideBend, largestBend (right, from, j - around));
        from = j + around;
    }
    insideStep = juce::jmax (insideStep, largestStep (right, from, heardFrames - edge));
    insideBend = juce::jmax (insideBend, largestBend (right, from, heardFrames - edge));
    for (size_t n = 0; n < joins.size(); ++n)
    {
        const double step = largestStep (right, joins[n] - around, joins[n] + around);
        const double bend = largestBend (right, joins[n] - around, joins[n] + around);
        std::printf ("%.0f -> %.0f: join %zu at %.4f s: largest step %.6f (inside %.6f), bend %.6f (inside %.6f)\n", fileRate,
                     deviceRate, n + 1, album.startSeconds[n + 1], step, insideStep, bend, insideBend);
        EXPECT_LE (step, insideStep * 1.001) << "join " << n + 1;
        EXPECT_LE (bend, insideBend * 1.001) << "join " << n + 1;
    }
}

namespace gaplessjoins
{
struct FollowCase
{
    const char* what;
    double secondRate;
    int mode;
    bool reorderOnceOpened; // the list changes after the next entry was opened
    bool gapless;
    int expectedNext; // the file (as written) that plays next; -1: any but the first
};

std::string followName (const testing::TestParamInfo<FollowCase>& info)
{
    return juce::String (info.param.what).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").toStdString();
}

void followTheListAtTheEnd (const FollowCase& c);
} // namespace gaplessjoins

namespace
{
class GaplessFollow : public testing::TestWithParam<gaplessjoins::FollowCase>
{
};
} // namespace

// What follows the current track is what the list and the order say at its end: the next entry
// of the sequential order joins without the transport stopping, also when the list changed after
// it was opened (then the new next entry does), and one at another rate (through a converter of
// its own); the random order changes the normal way (nothing is queued).
TEST_P (GaplessFollow, TheTrackEndPlaysWhatTheListSays)
{
    gaplessjoins::followTheListAtTheEnd (GetParam());
}

INSTANTIATE_TEST_SUITE_P (Order, GaplessFollow,
                          testing::Values (gaplessjoins::FollowCase { "Sequential", 44100, PlaybackEngine::Sequential, false, true, 1 },
                                           gaplessjoins::FollowCase { "OtherRate", 48000, PlaybackEngine::Sequential, false, true, 1 },
                                           gaplessjoins::FollowCase { "Reordered", 44100, PlaybackEngine::Sequential, true, true, 2 },
                                           gaplessjoins::FollowCase { "Random", 44100, PlaybackEngine::Random, false, false, -1 }),
                          gaplessjoins::followName);

void gaplessjoins::followTheListAtTheEnd (const FollowCase& c)
{
    TempDir dir;
    juce::Array<MusicFile> files { positionTrack (dir.file ("a.wav"), 1.5, 44100.0),
                                   positionTrack (dir.file ("b.wav"), 1.0, c.secondRate),
                                   positionTrack (dir.file ("c.wav"), 1.3, 44100.0) };
    EngineRig rig (2.0);
    ASSERT_TRUE (setDeviceRate (rig, 44100.0));
    auto& e = rig.engine;
    e.setPlaybackMode ((PlaybackEngine::PlaybackMode) c.mode);
    e.setCurrentPlaybackFiles (files);
    ASSERT_TRUE (e.playMusicFile (files[0], 0, nullptr));

    bool stopped = false, queued = false, reordered = false;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        stopped = stopped || ! e.transportSource.isPlaying();
        if (e.currentFile.filePath == files[0].filePath)
            queued = queued || e.nextFileSource != nullptr;
        if (c.reorderOnceOpened && ! reordered && e.nextFilePath == files[1].filePath)
        {
            e.setCurrentPlaybackFiles ({ files[0], files[2], files[1] });
            reordered = true;
        }
        e.checkTrackEnd();
        return e.currentFile.filePath != files[0].filePath && e.getAccuratePlaybackPosition() > 0.2;
    }, 30000));
    e.stop();

    if (c.expectedNext >= 0)
        EXPECT_EQ (files[c.expectedNext].filePath, e.currentFile.filePath);
    // A gapless join never stands still; a normal change may stop and start again between two
    // looks of this loop, so there the queue decides.
    if (c.gapless)
        EXPECT_FALSE (stopped) << "the transport stood still between the tracks";
    EXPECT_EQ (c.gapless, queued) << "the next source was queued";
    if (c.reorderOnceOpened)
        EXPECT_TRUE (reordered);
    // The current track's own length, whichever way it came.
    for (const auto& f : files)
        if (f.filePath == e.currentFile.filePath)
            EXPECT_NEAR (f.duration, e.getTransportLengthSeconds(), 0.01);
}

// Through three joins of 44.1 kHz tracks on a 48 kHz device the audio callbacks make no heap
// call: the next source is made, opened and queued on other threads, the audio side only takes
// pointers over.
TEST (GaplessJoins, NoHeapCallsOnTheAudioThreadAcrossJoins)
{
    using namespace korvotest;
    TempDir dir;
    juce::Array<MusicFile> files;
    for (int t = 0; t < 4; ++t)
        files.add (positionTrack (dir.file ("p" + juce::String (t) + ".wav"), 0.6 + 0.1 * t, 44100.0));
    EngineRig rig (4.0);
    ASSERT_TRUE (korvotest::setDeviceRate (rig, 48000.0));
    rig.engine.setCurrentPlaybackFiles (files);
    ASSERT_TRUE (rig.engine.playMusicFile (files[0], 0, nullptr));
    const int start = rig.recording->blocks.load() + 8;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.recording->blocks.load() >= start; }, 10000));

    alloc::resetCounts();
    bool stopped = false;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        stopped = stopped || ! rig.engine.transportSource.isPlaying();
        rig.engine.checkTrackEnd();
        return rig.engine.currentIndex.load() == 3 && rig.engine.getAccuratePlaybackPosition() > 0.2;
    }, 30000));
    const auto counts = alloc::counts();
    rig.engine.stop();
    EXPECT_FALSE (stopped);
    EXPECT_EQ (0, counts.news);
    EXPECT_EQ (0, counts.deletes);
    if (alloc::countsMalloc())
    {
        EXPECT_EQ (0, counts.mallocs);
        EXPECT_EQ (0, counts.frees);
    }
}
