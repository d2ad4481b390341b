#include <gtest/gtest.h>

#include "EngineRig.h"
#include "RadioFixtures.h"
#include "Utils/AudioIO/StationPlaylist.h"
#include "Support/IcecastStation.h"

#include <iostream>
#include <map>

using namespace korvotest;

namespace
{
struct RadioListener : PlaybackStateListener
{
    void onPlaybackStarted (const MusicFile& f) override { started.add (f.filePath); }
    void onPlaybackStopped() override { ++stopped; }
    void onPlaybackPaused() override { ++paused; }
    void onCurrentFileChanged (const MusicFile& f, int index) override
    {
        files.push_back (f);
        indexes.push_back (index);
    }
    void onNetworkStreamFailed (const juce::String& url, const juce::String& station) override
    {
        failures.add (url + " | " + station);
        if (failedAtMs == 0)
            failedAtMs = juce::Time::getMillisecondCounter();
    }
    void onStreamTitleChanged (const juce::String&, const juce::String& title) override { titles.add (title); }

    juce::StringArray started, failures, titles;
    std::vector<MusicFile> files;
    std::vector<int> indexes;
    int stopped = 0, paused = 0;
    juce::uint32 failedAtMs = 0;
};

// Frames of the recording that are not silent in both channels (the silence a live source
// fills in while it waits for data falls away), left channel and interleaved.
struct Heard
{
    std::vector<float> left, interleaved;
    double seconds (double rate) const { return (double) left.size() / rate; }
};

Heard heard (Recording& rec)
{
    std::lock_guard<std::mutex> l (rec.lock);
    Heard h;
    for (size_t i = 0; i < rec.left.size(); ++i)
        if (rec.left[i] != 0.0f || rec.right[i] != 0.0f)
        {
            h.left.push_back (rec.left[i]);
            h.interleaved.push_back (rec.left[i]);
            h.interleaved.push_back (rec.right[i]);
        }
    return h;
}

bool anySound (Recording& rec)
{
    std::lock_guard<std::mutex> l (rec.lock);
    for (size_t i = 0; i < rec.left.size(); ++i)
        if (rec.left[i] != 0.0f || rec.right[i] != 0.0f)
            return true;
    return false;
}

std::vector<float> withoutSilentFrames (const std::vector<float>& interleaved)
{
    std::vector<float> out;
    for (size_t i = 0; i + 1 < interleaved.size(); i += 2)
        if (interleaved[i] != 0.0f || interleaved[i + 1] != 0.0f)
        {
            out.push_back (interleaved[i]);
            out.push_back (interleaved[i + 1]);
        }
    return out;
}

StreamRoute routeFor (const RadioMedia::Stream& s)
{
    StreamRoute r;
    r.body = s.bytes;
    r.contentType = s.contentType;
    return r;
}

// A local track that is current before the radio starts.
struct LocalTrack
{
    LocalTrack()
    {
        writePositionWav (file, 44100, 44100.0);
        track = trackFor (file);
    }
    TempDir dir;
    juce::File file = dir.file ("before.wav");
    MusicFile track;
};
} // namespace

//==================================================================================================
// Each format plays through the engine at its own rate (a 48 kHz stream is resampled for the
// 44.1 kHz device), the listeners get the pseudo track and the stream titles, and - where no
// resampler is involved - the device receives exactly the audio of the same stream served
// without metadata.
class RadioThroughEngine : public ::testing::TestWithParam<const char*>
{
};

TEST_P (RadioThroughEngine, PlaysAtTheStreamRateWithTitles)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ GetParam() })) << media.error;
    const auto& stream = *media.find (GetParam());

    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/plain", routeFor (stream));
    auto icy = routeFor (stream);
    icy.metaInt = 1000;
    icy.titles = { "Band - Song", "Band - Next Song" };
    server.setRoute ("/icy", icy);

    EngineRig rig (20.0);
    ASSERT_TRUE (rig.engine.hasOutputDevice());
    const double deviceRate = rig.engine.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate();
    ASSERT_EQ (deviceRate, 44100.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    rig.recording->clear();

    rig.engine.playNetworkStream (server.url ("/icy"), "Test FM");
    EXPECT_TRUE (rig.engine.radioActive.load());
    EXPECT_TRUE (rig.engine.isPlaying.load());
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.streamConnected.load(); }, 10000));
    ASSERT_NE (rig.engine.netSource, nullptr);
    EXPECT_EQ (rig.engine.netSource->getSourceSampleRate(), (double) stream.rate);
    EXPECT_EQ (rig.engine.netSource->hasResampler(), stream.rate != 44100);

    // The server closes after the last byte: once everything is played the live stream has
    // ended, which the engine reports as a stream failure.
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.streamFailed.load(); }, 15000));
    // The end is reported while the last buffered audio may still wait to be played: done once
    // twenty device blocks in a row add nothing heard.
    for (size_t last = std::numeric_limits<size_t>::max(); ;)
    {
        const int from = rig.recording->blocks.load();
        ASSERT_TRUE (rig.runUntil ([&] { return rig.recording->blocks.load() - from >= 20; }, 10000));
        const auto now = heard (*rig.recording).interleaved.size();
        if (now == last)
            break;
        last = now;
    }

    ASSERT_FALSE (listener.files.empty());
    const auto& pseudo = listener.files.front();
    EXPECT_EQ (pseudo.title, "Test FM");
    EXPECT_EQ (pseudo.artist, "InternetRadio");
    EXPECT_EQ (pseudo.format, "Radio");
    EXPECT_TRUE (pseudo.filePath.isEmpty());
    EXPECT_EQ (listener.indexes.front(), -1);
    EXPECT_EQ (listener.started, juce::StringArray ({ "" }));
    // Titles alternate on the server; each change is announced once.
    ASSERT_GE (listener.titles.size(), 2);
    EXPECT_EQ (listener.titles[0], "Band - Song");
    EXPECT_EQ (listener.titles[1], "Band - Next Song");
    for (int i = 1; i < listener.titles.size(); ++i)
        EXPECT_NE (listener.titles[i], listener.titles[i - 1]);
    // The ended stream is put away once played out, its title with it.
    ASSERT_TRUE (rig.runUntil ([&] { return ! rig.engine.radioActive.load(); }, 5000));
    EXPECT_TRUE (rig.engine.radioStreamTitle.isEmpty());

    const auto h = heard (*rig.recording);
    EXPECT_NEAR (h.seconds (deviceRate), RadioMedia::seconds, 0.1) << "played length";
    EXPECT_NEAR (toneFrequency (h.left, deviceRate), RadioMedia::toneHz, 5.0) << "played at the wrong rate";

    if (stream.rate == 44100)
    {
        auto plain = NetworkStreamAudioSource::openSystemDecoderReader (server.url ("/plain"), shortTimeouts(), {});
        ASSERT_NE (plain, nullptr);
        const auto reference = withoutSilentFrames (readWholeStream (*plain));
        ASSERT_EQ (h.interleaved.size(), reference.size());
        size_t firstDiff = reference.size();
        for (size_t i = 0; i < reference.size() && firstDiff == reference.size(); ++i)
            if (h.interleaved[i] != reference[i])
                firstDiff = i;
        EXPECT_EQ (firstDiff, reference.size()) << "device audio differs from frame " << firstDiff / 2;
    }

    rig.engine.stopRadio();
    EXPECT_FALSE (rig.engine.radioActive.load());
    EXPECT_EQ (rig.engine.netSource, nullptr);
    EXPECT_FALSE (rig.engine.isSourceLoaded()) << "nothing played before the radio, nothing comes back";
    rig.engine.removePlaybackListener (&listener);
}

INSTANTIATE_TEST_SUITE_P (Formats, RadioThroughEngine, ::testing::Values ("mp3", "aac", "ogg"),
                          [] (const auto& info) { return std::string (info.param); });

// A station that clears its title (StreamTitle='') between songs shows the station again, not
// the song before.
TEST (RadioInEngine, AClearedTitleShowsTheStationAgain)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto icy = routeFor (*media.find ("mp3"));
    icy.metaInt = 1000;
    icy.titles = { "Band - Song", "" };
    server.setRoute ("/icy", icy);

    EngineRig rig (20.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    rig.engine.playNetworkStream (server.url ("/icy"), "Test FM");
    ASSERT_TRUE (rig.runUntil ([&] { return listener.titles.size() >= 3 || rig.engine.streamFailed.load(); }, 15000));
    ASSERT_GE (listener.titles.size(), 3) << listener.titles.joinIntoString (" | ").toStdString();
    EXPECT_EQ (listener.titles[0], "Band - Song");
    EXPECT_EQ (listener.titles[1], "");
    EXPECT_EQ (listener.titles[2], "Band - Song");
    rig.engine.stopRadio();
    rig.engine.removePlaybackListener (&listener);
}

//==================================================================================================
// Radio replaces the current track and gives it back: a second station keeps the track from
// before the first; stopping reloads it (not playing) and announces it; a file started while
// the radio plays replaces both.
TEST (RadioInEngine, GivesBackThePreviousTrack)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto route = routeFor (*media.find ("mp3"));
    route.stallAfterBytes = route.body.getSize() / 2; // stays connected
    server.setRoute ("/one", route);
    server.setRoute ("/two", route);

    LocalTrack a, b;
    EngineRig rig (20.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    rig.engine.networkStreamTimeouts.stallLimitMs = 60000;
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);

    juce::Array<MusicFile> list { a.track, b.track };
    rig.engine.setCurrentPlaybackFiles (list);
    ASSERT_TRUE (rig.engine.playMusicFile (a.track, 0, nullptr));

    rig.engine.playNetworkStream (server.url ("/one"), "One");
    EXPECT_FALSE (rig.engine.isSourceLoaded()) << "the file is unloaded while the radio plays";
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.streamConnected.load(); }));
    rig.engine.playNetworkStream (server.url ("/two"), "Two");
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.streamConnected.load(); }));
    EXPECT_EQ (rig.engine.radioName, "Two");
    EXPECT_EQ (rig.engine.trackBeforeRadio.filePath, a.track.filePath);

    EngineRig::pump (50);
    listener.files.clear();
    listener.indexes.clear();
    listener.stopped = 0;
    rig.engine.stopRadio();
    EngineRig::pump (50);

    EXPECT_FALSE (rig.engine.radioActive.load());
    EXPECT_EQ (rig.engine.currentFile.filePath, a.track.filePath);
    EXPECT_EQ (rig.engine.currentIndex.load(), 0);
    EXPECT_TRUE (rig.engine.isSourceLoaded());
    EXPECT_NEAR (rig.engine.getTransportLengthSeconds(), 1.0, 0.01);
    EXPECT_FALSE (rig.engine.isPlaying.load()) << "the track comes back loaded, not playing";
    EXPECT_EQ (listener.stopped, 1);
    ASSERT_EQ (listener.files.size(), 1u);
    EXPECT_EQ (listener.files[0].filePath, a.track.filePath);
    EXPECT_EQ (listener.indexes[0], 0);
    EXPECT_TRUE (rig.engine.trackBeforeRadio.filePath.isEmpty());

    // A file started while the radio plays is the one that stays.
    rig.engine.playNetworkStream (server.url ("/one"), "One");
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.streamConnected.load(); }));
    ASSERT_TRUE (rig.engine.playMusicFile (b.track, 1, nullptr));
    EngineRig::pump (50);
    EXPECT_FALSE (rig.engine.radioActive.load());
    EXPECT_EQ (rig.engine.currentFile.filePath, b.track.filePath);
    EXPECT_EQ (rig.engine.currentIndex.load(), 1);
    EXPECT_TRUE (rig.engine.isPlaying.load()); // (the one-second file may already have played out)
    EXPECT_NEAR (rig.engine.getTransportLengthSeconds(), 1.0, 0.01);
    EXPECT_EQ (listener.files.back().filePath, b.track.filePath);
    EXPECT_TRUE (rig.engine.trackBeforeRadio.filePath.isEmpty());

    rig.engine.removePlaybackListener (&listener);
}

// Pausing the radio silences it although the stream keeps being read; play brings it back.
TEST (RadioInEngine, PauseSilencesTheStream)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto route = routeFor (*media.find ("mp3"));
    for (int i = 0; i < 4; ++i) // MP3 frames concatenate: 15 s of audio
        route.body.append (media.find ("mp3")->bytes.getData(), media.find ("mp3")->bytes.getSize());
    server.setRoute ("/long", route);

    EngineRig rig (3.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    rig.engine.playNetworkStream (server.url ("/long"), "Long");
    ASSERT_TRUE (rig.runUntil ([&] { return anySound (*rig.recording); }));

    rig.engine.pause();
    EXPECT_FALSE (rig.engine.isPlaying.load());
    const int blocks = rig.recording->blocks.load();
    ASSERT_TRUE (rig.runUntil ([&] { return rig.recording->blocks.load() > blocks + 2; }));
    rig.recording->clear();
    const int quietFrom = rig.recording->blocks.load();
    ASSERT_TRUE (rig.runUntil ([&] { return rig.recording->blocks.load() > quietFrom + 20; }));
    EXPECT_FALSE (anySound (*rig.recording)) << "a paused radio must not sound";
    EXPECT_FALSE (rig.engine.streamFailed.load()) << "reading went on while paused: no stall";

    rig.engine.play();
    ASSERT_TRUE (rig.runUntil ([&] { return anySound (*rig.recording); }, 5000));
    // The engine goes down with the radio still playing: shut-down stops the stream.
}

//==================================================================================================
// Broken servers. Each ends in the expected way within the time limits, never hangs, and the
// track from before the radio comes back when the radio stops.
namespace
{
struct FailureCase
{
    const char* name;
    std::function<void (StreamRoute&)> setUp; // null: the path is not served (404)
    bool shortLimits;
    bool expectFailure;
    double minSound, maxSound; // seconds of audio that reach the device
    int minFailureMs, maxFailureMs; // from play to the failure notification
};

const FailureCase failureCases[] = {
    { "not_found", nullptr, true, true, 0.0, 0.0, 0, 9000 },
    { "closed_before_audio", [] (StreamRoute& r) { r.closeAfterBytes = 0; }, true, true, 0.0, 0.0, 0, 9000 },
    { "closed_mid_stream", [] (StreamRoute& r) { r.closeAfterBytes = r.body.getSize() / 2; }, true, true, 1.2, 1.8, 0, 9000 },
    { "stall_mid_stream", [] (StreamRoute& r) { r.stallAfterBytes = r.body.getSize() / 2; }, true, true, 1.2, 1.8, 1500, 9000 },
    { "stall_mid_stream_real_limit", [] (StreamRoute& r) { r.stallAfterBytes = r.body.getSize() / 2; }, false, true, 1.2, 1.8, 5000, 12000 },
    { "stall_before_audio", [] (StreamRoute& r) { r.stallAfterBytes = 0; }, true, true, 0.0, 0.0, 1500, 12000 },
    { "metaint_not_a_number", [] (StreamRoute& r) { r.rawMetaIntHeader = "abc"; }, true, false, 2.9, 3.1, 0, 0 },
    { "metaint_negative", [] (StreamRoute& r) { r.rawMetaIntHeader = "-8192"; }, true, false, 2.9, 3.1, 0, 0 },
    { "metaint_overflowing", [] (StreamRoute& r) { r.rawMetaIntHeader = "99999999999999999999"; }, true, false, 2.9, 3.1, 0, 0 },
    // Announces metadata it never sends: the demultiplexer cuts real audio into pieces the
    // decoder cannot open (or plays damaged); either way the stream ends with a failure notice.
    { "metaint_without_blocks", [] (StreamRoute& r) { r.rawMetaIntHeader = "1000"; }, true, true, 0.0, 3.1, 0, 9000 },
};

void PrintTo (const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class BrokenRadioServer : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (BrokenRadioServer, TakesItsPathAndRestoresTheTrack)
{
    const auto& c = GetParam();
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    StreamServer server;
    ASSERT_TRUE (server.start());
    if (c.setUp)
    {
        auto route = routeFor (*media.find ("mp3"));
        c.setUp (route);
        server.setRoute ("/station", route);
    }

    LocalTrack before;
    EngineRig rig (20.0);
    if (c.shortLimits)
        rig.engine.networkStreamTimeouts = shortTimeouts();
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    ASSERT_TRUE (rig.engine.playMusicFile (before.track, -1, nullptr));
    rig.engine.stop();
    EngineRig::pump (50);
    rig.recording->clear();

    const auto url = server.url ("/station");
    const auto started = juce::Time::getMillisecondCounter();
    rig.engine.playNetworkStream (url, "Broken FM");

    if (c.expectFailure)
    {
        ASSERT_TRUE (rig.runUntil ([&] { return listener.failures.size() > 0; }, c.maxFailureMs + 3000));
        const auto elapsed = (int) (listener.failedAtMs - started);
        std::cout << "[ radio ] " << c.name << ": failure reported after " << elapsed << " ms\n";
        EXPECT_GE (elapsed, c.minFailureMs);
        EXPECT_LE (elapsed, c.maxFailureMs);
        EXPECT_EQ (listener.failures, juce::StringArray ({ url + " | Broken FM" }));
    }
    else
    {
        ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.streamConnected.load(); }, 8000));
        ASSERT_NE (rig.engine.netSource, nullptr);
        EXPECT_NEAR (rig.engine.netSource->getSourceSampleRate(), 44100.0, 0.0);
        // The stream ends after its three seconds (end of a live stream = failure notice).
        ASSERT_TRUE (rig.runUntil ([&] { return listener.failures.size() > 0; }, 10000));
    }
    // A failed stream is no radio any more (a library track then plays without asking to stop
    // it): the track from before is back, loaded and not playing; the failure stays recorded.
    ASSERT_TRUE (rig.runUntil ([&]
                               {
                                   return ! rig.engine.radioActive.load() && ! listener.files.empty()
                                          && listener.files.back().filePath == before.track.filePath;
                               },
                               5000));
    EXPECT_TRUE (rig.engine.streamFailed.load());
    EXPECT_FALSE (rig.engine.isPlaying.load());
    EXPECT_EQ (rig.engine.currentFile.filePath, before.track.filePath);
    EXPECT_TRUE (rig.engine.isSourceLoaded());
    EngineRig::pump (100);
    EXPECT_EQ (listener.failures.size(), 1) << "each failure is reported once";

    const auto h = heard (*rig.recording);
    EXPECT_GE (h.seconds (44100.0), c.minSound);
    EXPECT_LE (h.seconds (44100.0), c.maxSound);
    if (c.minSound > 2.0)
        EXPECT_NEAR (toneFrequency (h.left, 44100.0), RadioMedia::toneHz, 5.0);

    const auto stopStart = juce::Time::getMillisecondCounter();
    rig.engine.stopRadio();
    EXPECT_LT (juce::Time::getMillisecondCounter() - stopStart, 2000u) << "stopping must not wait on the network";
    EngineRig::pump (50);
    EXPECT_FALSE (rig.engine.radioActive.load());
    EXPECT_FALSE (rig.engine.streamFailed.load());
    EXPECT_EQ (rig.engine.currentFile.filePath, before.track.filePath);
    EXPECT_TRUE (rig.engine.isSourceLoaded());
    rig.engine.removePlaybackListener (&listener);
    server.stop();
}

INSTANTIATE_TEST_SUITE_P (Cases, BrokenRadioServer, ::testing::ValuesIn (failureCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Stopping while a stream is still being opened ends the attempt at once and a late result of
// the old stream changes nothing.
TEST (RadioInEngine, StopDuringOpeningEndsPromptly)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    StreamRoute silent;
    silent.body.setSize (1000, true);
    silent.stallAfterBytes = 0;
    server.setRoute ("/silent", silent);

    EngineRig rig (20.0); // default limits: the open would wait 12 s
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    rig.engine.playNetworkStream (server.url ("/silent"), "Silent");
    EngineRig::pump (300);
    const auto start = juce::Time::getMillisecondCounter();
    rig.engine.stopRadio();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);
    EngineRig::pump (300);
    EXPECT_TRUE (listener.failures.isEmpty());
    EXPECT_FALSE (rig.engine.streamFailed.load());
    rig.engine.removePlaybackListener (&listener);
}

//==================================================================================================
// HLS: a master playlist whose first variant is reached through "../", and a media playlist
// whose segments are listed root-relative ("/media/...") and with "../../"; the second variant
// does not exist. Every segment is fetched once and the whole programme plays at its rate.
TEST (RadioInEngine, PlaysAnHlsPlaylistWithRootRelativeAndDotDotUris)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const auto out = dir.file ("hls");
    out.createDirectory();
    ASSERT_TRUE (encodeHls (out, 48000, 6.0, 1, "seg", "index.m3u8"));

    StreamServer server;
    ASSERT_TRUE (server.start());
    juce::StringArray lines = juce::StringArray::fromLines (out.getChildFile ("index.m3u8").loadFileAsString());
    juce::StringArray segments;
    for (auto& line : lines)
        if (line.endsWith (".ts"))
        {
            line = line.fromLastOccurrenceOf ("/", false, false);
            segments.add (line);
            line = segments.size() % 2 == 1 ? "/media/" + line : "../../media/" + line;
        }
    ASSERT_GE (segments.size(), 5);
    server.setRoute ("/streams/v0/index.m3u8", playlistResponse (lines.joinIntoString ("\n")));
    server.setRoute ("/hls/master.m3u8",
                     playlistResponse ("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS=\"mp4a.40.2\"\n../streams/v0/index.m3u8\n"
                                       "#EXT-X-STREAM-INF:BANDWIDTH=50000\n../streams/v1/index.m3u8\n"));
    out.getChildFile ("index.m3u8").deleteFile();
    server.serveFolder ("/media/", out, "video/mp2t");

    EngineRig rig (20.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    rig.recording->clear();
    rig.engine.playNetworkStream (server.url ("/hls/master.m3u8"), "HLS");
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.streamConnected.load(); }, 8000));
    EXPECT_EQ (rig.engine.netSource->getSourceSampleRate(), 48000.0);
    EXPECT_TRUE (rig.engine.netSource->hasResampler());

    // The playlist ends (#EXT-X-ENDLIST): wait until every segment was fetched and played out.
    ASSERT_TRUE (rig.runUntil ([&]
                               {
                                   for (auto& s : segments)
                                       if (server.requestCount ("/media/" + s) == 0)
                                           return false;
                                   return heard (*rig.recording).seconds (44100.0) > 5.5;
                               },
                               12000));
    EngineRig::pump (300);

    for (auto& s : segments)
        EXPECT_EQ (server.requestCount ("/media/" + s), 1) << s;
    EXPECT_EQ (server.requestCount ("/streams/v1/index.m3u8"), 0) << "only the first variant is played";
    EXPECT_TRUE (listener.failures.isEmpty());

    const auto h = heard (*rig.recording);
    EXPECT_NEAR (h.seconds (44100.0), 6.0, 0.3);
    // Each segment is decoded on its own, so the first frame of each starts without its
    // overlap and a few cycles fall below the crossing threshold (their spacings are left out of
    // the measure). A wrong rate would be 8.8 % off.
    EXPECT_NEAR (toneFrequency (h.left, 44100.0), 1000.0, 20.0);
    rig.engine.stopRadio();
    rig.engine.removePlaybackListener (&listener);
}

// A live playlist: its media sequence moves on between reloads. Only new segments are fetched,
// each once, and they play in order; a playlist that cannot be loaded fails after the wait.
TEST (RadioInEngine, FollowsALivePlaylistAndFailsOnAMissingOne)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    ASSERT_TRUE (encodeHls (dir.get(), 44100, 5.0, 1, "s", "all.m3u8"));
    dir.file ("all.m3u8").deleteFile();

    StreamServer server;
    ASSERT_TRUE (server.start());
    server.serveFolder ("/seg/", dir.get(), "video/mp2t");
    auto playlist = [] (int first, int last, bool end)
    {
        juce::String text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + juce::String (first) + "\n";
        for (int i = first; i <= last; ++i)
            text << "#EXTINF:1.0,\n/seg/s" << i << ".ts\n";
        if (end)
            text << "#EXT-X-ENDLIST\n";
        return playlistResponse (text);
    };
    server.setRoute ("/live.m3u8", playlist (0, 2, false));

    EngineRig rig (4.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    rig.engine.playNetworkStream (server.url ("/live.m3u8"), "Live");
    ASSERT_TRUE (rig.runUntil ([&] { return server.requestCount ("/seg/s2.ts") > 0; }, 8000));
    server.setRoute ("/live.m3u8", playlist (2, 4, true));
    ASSERT_TRUE (rig.runUntil ([&] { return server.requestCount ("/seg/s4.ts") > 0; }, 8000));
    EXPECT_TRUE (rig.runUntil ([&] { return heard (*rig.recording).seconds (44100.0) > 4.7; }, 8000));

    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ (server.requestCount ("/seg/s" + juce::String (i) + ".ts"), 1) << i;
    EXPECT_GE (server.requestCount ("/live.m3u8"), 2);
    EXPECT_LT (server.requestCount ("/live.m3u8"), 30) << "an unchanged playlist is not reloaded in a tight loop";
    EXPECT_TRUE (listener.failures.isEmpty());

    // No playlist at all: nothing can come, so the station fails without waiting for a segment.
    rig.engine.networkStreamTimeouts.hlsReadyWaitMs = 600000;
    const auto started = juce::Time::getMillisecondCounter();
    rig.engine.playNetworkStream (server.url ("/gone.m3u8"), "Gone");
    ASSERT_TRUE (rig.runUntil ([&] { return listener.failures.size() > 0; }, 60000));
    std::cout << "[ radio ] hls_not_found: failure reported after " << (listener.failedAtMs - started) << " ms\n";
    EXPECT_EQ (rig.engine.radioFailureReason, juce::String (korvo::station::playlistUnavailable));
    rig.engine.stopRadio();
    rig.engine.removePlaybackListener (&listener);
}

// A playlist address that sends far more than any playlist (a stream behind it, a hostile
// server) fails the station unread, instead of being gathered in memory and followed.
TEST (RadioInEngine, AHugePlaylistFailsTheStationUnread)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto huge = answerRoute ("#EXTINF:1.0,\nseg.ts\n", "application/vnd.apple.mpegurl");
    huge.sendContentLength = false;
    huge.repeatBodyTo = (juce::int64) 32 << 20;
    server.setRoute ("/huge.m3u8", huge);

    EngineRig rig (20.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    // Long enough for a reader that took the playlist in to get to its segment.
    rig.engine.networkStreamTimeouts.hlsReadyWaitMs = 20000;
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    rig.engine.playNetworkStream (server.url ("/huge.m3u8"), "Huge");
    EXPECT_TRUE (rig.runUntil ([&] { return listener.failures.size() > 0 || server.requestCount ("/seg.ts") > 0; }, 60000));
    EXPECT_EQ (server.requestCount ("/seg.ts"), 0) << "the playlist was read and followed";
    rig.engine.stopRadio();
    rig.engine.removePlaybackListener (&listener);
}

// A segment that cannot be downloaded is skipped and tried again at the next reload while the
// playlist still lists it.
TEST (RadioInEngine, RetriesAFailedSegmentAtTheNextReload)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    ASSERT_TRUE (encodeHls (dir.get(), 44100, 3.0, 1, "s", "all.m3u8"));
    dir.file ("all.m3u8").deleteFile();
    juce::MemoryBlock missing;
    ASSERT_TRUE (dir.file ("s1.ts").loadFileAsData (missing));
    dir.file ("s1.ts").deleteFile();

    StreamServer server;
    ASSERT_TRUE (server.start());
    server.serveFolder ("/", dir.get(), "video/mp2t");
    server.setRoute ("/live.m3u8", playlistResponse ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                                     "#EXTINF:1.0,\ns0.ts\n#EXTINF:1.0,\ns1.ts\n#EXTINF:1.0,\ns2.ts\n"));

    EngineRig rig (4.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    rig.engine.playNetworkStream (server.url ("/live.m3u8"), "Live");
    ASSERT_TRUE (rig.runUntil ([&] { return server.requestCount ("/s2.ts") > 0; }, 8000));
    // On a slow machine a reload may already have retried it (and failed again) by now.
    const int failedFetches = server.requestCount ("/s1.ts");
    EXPECT_GE (failedFetches, 1);

    server.setRoute ("/s1.ts", completeResponse (missing, "video/mp2t"));
    ASSERT_TRUE (rig.runUntil ([&] { return server.requestCount ("/s1.ts") > failedFetches; }, 8000));
    EXPECT_TRUE (rig.runUntil ([&] { return heard (*rig.recording).seconds (44100.0) > 2.8; }, 8000)) << "all three segments play";
    const int fetchesOnceItPlayed = server.requestCount ("/s1.ts");
    EngineRig::pump (500);
    EXPECT_EQ (server.requestCount ("/s1.ts"), fetchesOnceItPlayed) << "fetched again once it could be, then not any more";
    EXPECT_EQ (server.requestCount ("/s0.ts"), 1);
    EXPECT_EQ (server.requestCount ("/s2.ts"), 1);
    rig.engine.stopRadio();
}

//==================================================================================================
// Start-up latency on loopback: from playNetworkStream to the first audible block at the
// device, for an ICY MP3 stream sent at its bit rate (after a 16 KiB burst, as servers do) and
// for an HLS playlist. Reported, not judged: figures belong to the issue note.
TEST (RadioInEngine, StartUpLatencyIsMeasured)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto route = routeFor (*media.find ("mp3"));
    route.metaInt = 8192;
    route.titles = { "Latency - Test" };
    route.bytesPerSecond = 16000; // 128 kbit/s
    route.burstBytes = 16384;
    server.setRoute ("/live", route);

    std::vector<double> ms;
    for (int run = 0; run < 3; ++run)
    {
        EngineRig rig (1.0);
        rig.recording->clear();
        const double start = juce::Time::getMillisecondCounterHiRes();
        rig.engine.playNetworkStream (server.url ("/live"), "Latency");
        ASSERT_TRUE (rig.runUntil ([&] { return anySound (*rig.recording); }, 10000));
        ms.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        rig.engine.stopRadio();
    }
    std::sort (ms.begin(), ms.end());
    std::cout << "[ radio ] start-up latency, ICY MP3 128 kbit/s on loopback: median " << ms[1] << " ms, max " << ms[2]
              << " ms (device at real time, 512-frame blocks)\n";
    RecordProperty ("latency_ms_median", std::to_string ((int) ms[1]));
}

// The HLS figure: the first segment is downloaded whole before it is decoded.
TEST (RadioInEngine, StartUpLatencyOfHlsIsMeasured)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    ASSERT_TRUE (encodeHls (dir.get(), 44100, 4.0, 2, "index", "index.m3u8"));
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.serveFolder ("/", dir.get(), "video/mp2t");

    EngineRig rig (1.0);
    rig.recording->clear();
    const double start = juce::Time::getMillisecondCounterHiRes();
    rig.engine.playNetworkStream (server.url ("/index.m3u8"), "HLS");
    ASSERT_TRUE (rig.runUntil ([&] { return anySound (*rig.recording); }, 10000));
    const double ms = juce::Time::getMillisecondCounterHiRes() - start;
    std::cout << "[ radio ] start-up latency, HLS (2 s AAC segments) on loopback: " << ms << " ms\n";
    rig.engine.stopRadio();
}


//==================================================================================================
// Station addresses that are playlists: the player follows them to the stream they name,
// through playlists naming playlists, past entries that lead back.
TEST (RadioInEngine, APlaylistStationPlaysTheStreamItNames)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/music", routeFor (*media.find ("mp3")));
    // The outer playlist names itself first (as a mirror), then an M3U that names the stream.
    server.setRoute ("/listen.pls", answerRoute ("[playlist]\nNumberOfEntries=2\nFile1=" + server.url ("/listen.pls")
                                                     + "\nTitle1=Mirror\nFile2=inner.m3u\nTitle2=Main\nVersion=2\n",
                                                 "audio/x-scpls"));
    server.setRoute ("/inner.m3u", answerRoute ("#EXTM3U\r\n#EXTINF:-1,Main\r\n/music\r\n", "audio/x-mpegurl"));

    EngineRig rig (6.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    rig.engine.playNetworkStream (server.url ("/listen.pls"), "Playlist FM");
    ASSERT_TRUE (rig.runUntil ([&] { return heard (*rig.recording).seconds (44100.0) > 2.0 || ! listener.failures.isEmpty(); }, 15000));
    EXPECT_TRUE (listener.failures.isEmpty()) << listener.failures.joinIntoString (", ");
    EXPECT_NEAR (toneFrequency (heard (*rig.recording).left, 44100.0), RadioMedia::toneHz, 5.0);
    EXPECT_EQ (rig.engine.radioUrl, server.url ("/listen.pls")) << "the station keeps the address it was started with";
    EXPECT_EQ (server.requestCount ("/listen.pls"), 1);
    EXPECT_EQ (server.requestCount ("/inner.m3u"), 1);
    rig.engine.stopRadio();
    rig.engine.removePlaybackListener (&listener);
}

// A station's server that is slow to answer is taken for what its headers say once they are in,
// however many read waits that takes: a late playlist is still followed to the stream it names.
// A server that sends no headers within the opening time fails the station, asked once: the
// decoders do not wait on it a second time.
TEST (RadioInEngine, ASlowServerIsTakenForWhatItsHeadersSay)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/music1", routeFor (*media.find ("mp3")));
    server.setRoute ("/music2", routeFor (*media.find ("mp3")));
    const auto late = [] (StreamRoute r, int ms)
    {
        r.headersAfterMs = ms;
        return r;
    };
    // Far more than the two read waits (200 ms each) the first bytes were given.
    server.setRoute ("/slow-pls", late (answerRoute ("[playlist]\nNumberOfEntries=1\nFile1=" + server.url ("/music1") + "\n", "audio/x-scpls"), 1500));
    server.setRoute ("/slow.m3u", late (answerRoute ("#EXTM3U\n#EXTINF:-1,Main\n/music2\n", "application/octet-stream"), 1500));
    server.setRoute ("/silent", late (answerRoute ("[playlist]\nFile1=" + server.url ("/music1") + "\n", "audio/x-scpls"), -1));

    struct Case
    {
        const char* path;
        bool plays;
    };
    for (const Case c : { Case { "/slow-pls", true }, Case { "/slow.m3u", true }, Case { "/silent", false } })
    {
        EngineRig rig (6.0);
        auto timeouts = shortTimeouts();
        timeouts.silenceLimitMs = 600000;
        // A station that plays ends the wait by being heard; the silent one ends it by this bound.
        timeouts.parserOpenWaitMs = c.plays ? 600000 : 2000;
        rig.engine.networkStreamTimeouts = timeouts;
        RadioListener listener;
        rig.engine.addPlaybackListener (&listener);
        rig.engine.playNetworkStream (server.url (c.path), "Slow FM");
        ASSERT_TRUE (rig.runUntil ([&] { return heard (*rig.recording).seconds (44100.0) > 2.0 || ! listener.failures.isEmpty(); }, 60000))
            << c.path;
        if (c.plays)
        {
            EXPECT_TRUE (listener.failures.isEmpty()) << c.path << ": " << listener.failures.joinIntoString (", ");
            EXPECT_NEAR (toneFrequency (heard (*rig.recording).left, 44100.0), RadioMedia::toneHz, 5.0) << c.path;
        }
        else
        {
            EXPECT_EQ (listener.failures, juce::StringArray ({ server.url (c.path) + " | Slow FM" }));
            EXPECT_EQ (rig.engine.radioFailureReason, juce::String()) << "no reason the page could give better";
        }
        EXPECT_EQ (server.requestCount (c.path), 1) << c.path;
        rig.engine.stopRadio();
        rig.engine.removePlaybackListener (&listener);
    }
}

// Addresses that lead to no stream end at once with the reason the radio page shows, whatever
// the wait for a stream would have been, and without asking any playlist twice.
TEST (RadioInEngine, AddressesThatLeadToNoStreamFailAtOnceWithTheirReason)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    const auto pls = [] (const juce::StringArray& files)
    {
        juce::String text ("[playlist]\n");
        for (int i = 0; i < files.size(); ++i)
            text << "File" << (i + 1) << "=" << files[i] << "\n";
        return answerRoute (text << "NumberOfEntries=" << files.size() << "\n", "audio/x-scpls");
    };
    server.setRoute ("/self.pls", pls ({ server.url ("/self.pls") }));
    server.setRoute ("/a.m3u", answerRoute ("#EXTM3U\n" + server.url ("/b.m3u") + "\n", "audio/x-mpegurl"));
    server.setRoute ("/b.m3u", answerRoute ("#EXTM3U\nhttp://127.0.0.1:" + juce::String (server.getPort()) + "/a.m3u\n", "audio/x-mpegurl"));
    for (int i = 0; i < 10; ++i) // a chain of distinct playlists, longer than any station's
        server.setRoute ("/deep" + juce::String (i) + ".pls", pls ({ "deep" + juce::String (i + 1) + ".pls" }));
    server.setRoute ("/empty.pls", pls ({}));
    server.setRoute ("/local.m3u", answerRoute ("file:///etc/passwd\nsmb://share/stream\n", "audio/x-mpegurl"));
    server.setRoute ("/page", answerRoute ("<!DOCTYPE html><html><body>Listen live!</body></html>", "text/html; charset=utf-8"));
    server.setRoute ("/untyped-page", answerRoute ("\n  <html><head></head></html>", "application/octet-stream"));
    server.setRoute ("/self.m3u8", playlistResponse ("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + server.url ("/self.m3u8") + "\n"));

    struct Case
    {
        const char* path;
        const char* reason;
    };
    const Case cases[] = {
        { "/self.pls", korvo::station::noStreamInPlaylist },
        { "/a.m3u", korvo::station::noStreamInPlaylist },
        { "/deep0.pls", korvo::station::noStreamInPlaylist },
        { "/empty.pls", korvo::station::noStreamInPlaylist },
        { "/local.m3u", korvo::station::noStreamInPlaylist },
        { "/page", korvo::station::webPage },
        { "/untyped-page", korvo::station::webPage },
        { "/self.m3u8", korvo::station::playlistUnavailable },
        { "/gone.m3u8", korvo::station::playlistUnavailable },
    };
    EngineRig rig (2.0);
    // Waits far longer than any case may take: each must end on its own, not by a time limit.
    rig.engine.networkStreamTimeouts.hlsReadyWaitMs = 600000;
    rig.engine.networkStreamTimeouts.parserOpenWaitMs = 600000;
    for (auto& c : cases)
    {
        RadioListener listener;
        rig.engine.addPlaybackListener (&listener);
        const auto before = server.requests().size();
        rig.engine.playNetworkStream (server.url (c.path), "Nowhere FM");
        EXPECT_TRUE (rig.runUntil ([&] { return ! listener.failures.isEmpty(); }, 60000)) << c.path;
        EXPECT_EQ (listener.failures, juce::StringArray ({ server.url (c.path) + " | Nowhere FM" })) << c.path;
        EXPECT_EQ (rig.engine.radioFailureReason, juce::String (c.reason)) << c.path;
        std::map<juce::String, int> asked;
        const auto requests = server.requests();
        for (size_t i = before; i < requests.size(); ++i)
            EXPECT_EQ (++asked[requests[i].target], 1) << c.path << " asked for " << requests[i].target << " again";
        EXPECT_LE (requests.size() - before, (size_t) korvo::station::maxPlaylistDepth + 2) << c.path;
        rig.engine.stopRadio();
        rig.engine.removePlaybackListener (&listener);
    }
    EXPECT_EQ (server.requestCount ("/deep9.pls"), 0) << "followed deeper than any station nests";
}

// A live playlist that grows at every reload while none of its segments can be had does not keep
// the station "connecting" for the whole wait: after a few reloads it fails with its reason.
TEST (RadioInEngine, ALivePlaylistWithoutASegmentToHaveFailsAfterAFewReloads)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    std::atomic<int> reloads { 0 };
    server.setResponder ([&reloads] (const StreamServer::Request& r) -> std::optional<StreamRoute>
    {
        if (r.path != "/growing.m3u8")
            return std::nullopt; // segments: not found
        const int n = ++reloads;
        juce::String text ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n");
        for (int i = 0; i < n * 3; ++i)
            text << "#EXTINF:1.0,\nseg" << i << ".ts\n";
        return playlistResponse (text);
    });

    EngineRig rig (2.0);
    rig.engine.networkStreamTimeouts = shortTimeouts();
    rig.engine.networkStreamTimeouts.hlsReadyWaitMs = 600000;
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    rig.engine.playNetworkStream (server.url ("/growing.m3u8"), "Growing");
    EXPECT_TRUE (rig.runUntil ([&] { return ! listener.failures.isEmpty(); }, 60000));
    EXPECT_EQ (rig.engine.radioFailureReason, juce::String (korvo::station::playlistUnavailable));
    EXPECT_GE (reloads.load(), 2) << "a segment missing once is tried again at the next reload";
    EXPECT_LT (reloads.load(), 10);
    const int reloadsAtFailure = reloads.load();
    EngineRig::pump (1500);
    EXPECT_EQ (reloads.load(), reloadsAtFailure) << "the playlist is not reloaded after the failure";
    rig.engine.stopRadio();
    rig.engine.removePlaybackListener (&listener);
}

// An Icecast MP3 mount sends its titles in Latin-1; what Latin-1 cannot hold (Cyrillic from a
// playout that names its UTF-8) goes out as character references. A title whose update names no
// character set passes as it came. Each arrives as it was sent.
TEST (RadioInEngine, AnIcecastMountsTitlesArriveAsTheyWereSent)
{
    for (auto* program : { "icecast2", "ffmpeg", "curl" })
        if (runCommand (juce::String ("command -v ") + program + " > /dev/null") != 0)
            GTEST_SKIP() << program << " missing (scripts/setup.sh)";
    IcecastStation station;
    ASSERT_TRUE (station.running);
    ASSERT_TRUE (station.setTitle ("Station ID"));

    EngineRig rig (60.0);
    RadioListener listener;
    rig.engine.addPlaybackListener (&listener);
    rig.engine.playNetworkStream (station.url(), "Icecast FM");
    ASSERT_TRUE (rig.runUntil ([&] { return listener.titles.contains ("Station ID"); }, 30000)) << listener.titles.joinIntoString (" | ");

    const std::pair<const char*, const char*> updates[] = {
        { "Кино - Группа крови", "UTF-8" },
        { "Édith Piaf & Café Crème - Ça ira", "UTF-8" },
        { "Земфира - Искала", "" },
    };
    for (auto& [title, charset] : updates)
    {
        const juce::String sent { juce::CharPointer_UTF8 (title) };
        ASSERT_TRUE (station.setTitle (sent, charset));
        EXPECT_TRUE (rig.runUntil ([&] { return listener.titles.contains (sent); }, 30000)) << listener.titles.joinIntoString (" | ");
    }
    rig.engine.stopRadio();
    rig.engine.removePlaybackListener (&listener);
}
