#include <gtest/gtest.h>

#include "Core/AppleMusicScriptablePlayer.h"
#include "EngineRig.h"
#include "EventLog.h"

using namespace korvotest;
using namespace korvo::applemusic;

namespace am_mirror_test
{
struct MirrorLog : EventLog
{
    void onLyricsCleared() override { add ("lyricsCleared"); }
    void onAlbumArtLoaded (const juce::Image& image) override { add (image.isValid() ? "art" : "art:none"); }
};

// A short local track the engine can load and play.
const juce::File& localWav()
{
    static TempDir dir;
    static const juce::File f = [] { auto file = dir.file ("local.wav"); writePositionWav (file, 48000 * 20, 48000.0); return file; }();
    return f;
}

struct Mirror : ::testing::Test
{
    EngineRig rig { 1.0 };
    PlaybackEngine& e = rig.engine;
    MirrorLog log;

    void SetUp() override { e.addPlaybackListener (&log); }
    void TearDown() override
    {
        e.removePlaybackListener (&log);
        restoreProductionPlayer();
    }

    // Local track loaded and then paused, or left playing.
    void local (bool playing)
    {
        e.setCurrentPlaybackFiles ({ trackFor (localWav()) });
        e.playFileAtIndex (0);
        ASSERT_TRUE (rig.runUntil ([this] { return e.isSourceLoaded() && e.isPlaying.load(); }));
        if (! playing)
            e.pause();
        EngineRig::pump (40);
        log.events.clear();
    }

    // Answers handed to the mirror the way a poll does, then the notifications they posted.
    juce::String feed (std::initializer_list<const char*> answers)
    {
        log.events.clear();
        for (const auto* a : answers)
            e.handleAppleMusicJson (a);
        EngineRig::pump (40);
        return log.joined();
    }

    // One poll of the bridge, until its answer was handled; the milliseconds that took.
    double pollOnce()
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        e.pollAppleMusicNowPlaying();
        EXPECT_TRUE (e.appleMusicPollInFlight);
        EXPECT_TRUE (runMessageLoopUntil ([this] { return ! e.appleMusicPollInFlight; }, 5000));
        const auto took = juce::Time::getMillisecondCounterHiRes() - t0;
        EngineRig::pump (20);
        return took;
    }
};

constexpr const char* playingSong =
    R"({"state":"playing","title":"Song","trackId":"1440","artist":"Band","album":"Record","durationSec":0,"playbackTime":12.5,"queueIndex":1,)"
    R"("queue":[{"id":"e1","title":"Other","durationSec":100.9},{"id":"e2","title":"Song","artist":"Band","artworkUrl":"https://img/e2/300x300.jpg","durationSec":215.4}]})";

TEST_F (Mirror, AnswersStartUpdateAndStopTheMirror)
{
    e.appleMusicPollTimer->stopTimer(); // only the answers below reach the mirror

    // Nothing local: a playing item becomes the current track, its artwork from its queue entry.
    EXPECT_EQ (feed ({ playingSong }), "lyricsCleared started:Song current:Song@1 queue");
    ASSERT_TRUE (e.appleMusicMirrorActive.load());
    EXPECT_TRUE (e.appleMusicIsPlaying.load());
    const auto& m = e.appleMusicMirror;
    EXPECT_EQ (m.trackId, juce::String ("1440"));
    EXPECT_EQ (m.artworkUrl, juce::String ("https://img/e2/300x300.jpg"));
    EXPECT_EQ (m.queue.size(), 2);
    EXPECT_EQ (m.queue[1].id, juce::String ("e2"));
    const auto pseudo = e.makeAppleMusicMirrorFile();
    EXPECT_EQ (pseudo.format, juce::String ("AppleMusic"));
    EXPECT_TRUE (pseudo.filePath.isEmpty());
    EXPECT_EQ (pseudo.album, juce::String ("Record"));
    EXPECT_NEAR (e.getAccuratePlaybackPosition(), 12.5, 0.01); // no duration known: not advanced

    // The same item: a longer queue is one queue notification; a duration reported later is kept.
    juce::String longer (playingSong);
    longer = longer.replace ("\"durationSec\":0,", "\"durationSec\":215.4,").replace ("]}", R"(,{"id":"e3","title":"Third"}]})");
    EXPECT_EQ (feed ({ longer.toRawUTF8() }), "queue");
    EXPECT_DOUBLE_EQ (m.durationSec, 215.4);
    EXPECT_EQ (feed ({ longer.toRawUTF8() }), "");
    // Paused: one paused notification, the mirror stays.
    const auto paused = longer.replace ("\"state\":\"playing\"", "\"state\":\"paused\"");
    EXPECT_EQ (feed ({ paused.toRawUTF8() }), "paused");
    EXPECT_TRUE (e.appleMusicMirrorActive.load());
    EXPECT_FALSE (e.appleMusicIsPlaying.load());
    // Text that is not an object changes nothing.
    EXPECT_EQ (feed ({ "[1,2]", "not json", "" }), "");
    EXPECT_TRUE (e.appleMusicMirrorActive.load());
    // The player stopped: the mirror ends, lyrics cleared before stopped.
    EXPECT_EQ (feed ({ R"({"state":"stopped","queue":[],"queueCount":0})" }), "lyricsCleared stopped");
    EXPECT_FALSE (e.appleMusicMirrorActive.load());
    EXPECT_EQ (e.appleMusicMirror.queue.size(), 0);
    EXPECT_EQ (e.appleMusicMirror.queueIndex, -1);
    EXPECT_EQ (feed ({ R"({"state":"stopped"})" }), ""); // already off: nothing more
}

TEST_F (Mirror, WhatIsAcceptedAndTheIndexFallbacks)
{
    e.appleMusicPollTimer->stopTimer();
    struct Case
    {
        const char* name;
        int local;          // 0 nothing, 1 loaded and paused, 2 playing
        const char* answer;
        bool active;
        int index;
        const char* artwork;
    };
    const Case cases[] = {
        { "paused item, nothing local", 0, R"({"state":"paused","title":"Song","queue":[]})", true, -1, "" },
        { "paused item, local track loaded", 1, R"({"state":"paused","title":"Song"})", false, -1, "" },
        { "playing item, local track loaded", 1, R"({"state":"playing","title":"Song"})", true, -1, "" },
        { "playing item, local track playing", 2, R"({"state":"playing","title":"Song"})", false, -1, "" },
        { "no title", 0, R"({"state":"playing","title":""})", false, -1, "" },
        { "unknown state", 0, R"({"state":"unknown","title":"Song"})", false, -1, "" },
        { "unavailable", 0, R"({"state":"unavailable","title":"Song"})", false, -1, "" },
        { "seeking item, local track playing", 2, R"({"state":"seeking","title":"Song"})", false, -1, "" },
        { "seeking, nothing local", 0, R"({"state":"seeking","title":"Song"})", true, -1, "" },
        { "index out of range: first of that title", 0,
          R"({"state":"playing","title":"Song","queueIndex":9,"queue":[{"id":"a","title":"A"},{"id":"b","title":"Song"},{"id":"c","title":"Song"}]})", true, 1, "" },
        { "index out of range, no such title: 0", 0,
          R"({"state":"playing","title":"Song","queueIndex":-4,"queue":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})", true, 0, "" },
        { "artwork must be a web address", 0,
          R"({"state":"playing","title":"Song","artworkUrl":"file:///etc/x.jpg","queue":[{"id":"a","title":"Song","artworkUrl":"ftp://x"}]})", true, 0, "" },
        { "artwork from the answer", 0, R"({"state":"playing","title":"Song","artworkUrl":"https://img/1200x1200.jpg"})", true, -1, "https://img/1200x1200.jpg" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        e.stopAppleMusicMirror();
        e.stopAndClearPlayback();
        EngineRig::pump (20);
        if (c.local > 0)
            local (c.local == 2);
        const auto events = feed ({ c.answer });
        EXPECT_EQ (e.appleMusicMirrorActive.load(), c.active);
        if (! c.active)
        {
            EXPECT_EQ (events, "");
            continue;
        }
        EXPECT_EQ (e.appleMusicMirror.queueIndex, c.index);
        EXPECT_EQ (e.appleMusicMirror.artworkUrl, juce::String (c.artwork));
        EXPECT_EQ (events.contains ("art:none"), *c.artwork == 0);
        for (const auto& item : e.appleMusicMirror.queue)
            EXPECT_TRUE (item.artworkUrl.isEmpty() || item.artworkUrl.startsWith ("http"));
    }
}

// The production player: the poll answers the stopped report, nothing is mirrored and local
// playback goes on as it was.
TEST_F (Mirror, ProductionPlayerNeverStartsIt)
{
    ASSERT_NE (e.appleMusicPollTimer, nullptr);
    EXPECT_TRUE (e.appleMusicPollTimer->isTimerRunning());
    EXPECT_EQ (e.appleMusicPollTimer->getTimerInterval(), 1000);

    const auto took = pollOnce();
    std::printf ("production poll answered and handled in %.2f ms\n", took);
    EXPECT_FALSE (e.appleMusicMirrorActive.load());
    EXPECT_EQ (log.joined(), "");

    local (true);
    pollOnce();
    // The timer's own polls: two more ticks.
    const auto before = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounter() - before > 2100 && ! e.appleMusicPollInFlight; }, 10000));
    EXPECT_GT (e.appleMusicLastPollMs, before);
    EXPECT_FALSE (e.appleMusicMirrorActive.load());
    EXPECT_TRUE (e.isPlaying.load());
    EXPECT_EQ (e.currentIndex.load(), 0);
    EXPECT_FALSE (log.joined().contains ("stopped"));
}

// A scripted player behind the real bridge: the poll mirrors it, the transport drives it, and
// a local track takes over.
TEST_F (Mirror, PollsAScriptedPlayerAndDrivesIt)
{
    auto player = std::make_shared<ScriptablePlayer>();
    installPlayerForTest (player, std::make_shared<ManualScheduler>());
    player->queue = { ScriptablePlayer::entry ("e1", "First", "Band", {}, 0.0, 180.0), ScriptablePlayer::entry ("e2", "Second", "Band", {}, 0.0, 200.0) };
    player->current = player->queue[1];
    player->setStatus (AMStatus::playing);
    player->time = 30.0;
    player->prepared = true;

    pollOnce();
    ASSERT_TRUE (e.appleMusicMirrorActive.load());
    EXPECT_EQ (e.appleMusicMirror.title, juce::String ("Second"));
    EXPECT_EQ (e.appleMusicMirror.queueIndex, 1);
    EXPECT_EQ (e.appleMusicMirror.trackId, juce::String ("e2"));
    EXPECT_DOUBLE_EQ (e.appleMusicMirror.durationSec, 200.0);
    EXPECT_TRUE (log.joined().contains ("started:Second current:Second@1"));

    auto sent = [&] (const char* what)
    {
        return runMessageLoopUntil ([&] { return player->calls.contains (what); }, 5000);
    };
    player->calls.clear();
    e.pause();
    EXPECT_TRUE (sent ("pause"));
    e.seekToPosition (-4.0);
    EXPECT_TRUE (sent ("seek 0"));
    e.playNextFile();
    EXPECT_TRUE (sent ("next"));
    e.playAppleMusicQueueIndex (-1);
    e.playAppleMusicQueueIndex (2);
    e.playAppleMusicQueueIndex (0);
    EXPECT_TRUE (sent ("play"));
    EXPECT_EQ (player->calls, juce::StringArray ({ "pause", "seek 0", "next", "current e1", "play" }));
    EXPECT_FALSE (e.isPlaying.load()); // local playback never started

    // A local track wins: the mirror's end is posted before the track's start.
    e.appleMusicPollTimer->stopTimer();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! e.appleMusicPollInFlight; }, 5000));
    EngineRig::pump (40);
    log.events.clear();
    e.setCurrentPlaybackFiles ({ trackFor (localWav()) });
    e.playFileAtIndex (0);
    ASSERT_TRUE (rig.runUntil ([this] { return e.isPlaying.load(); }));
    EngineRig::pump (40);
    EXPECT_FALSE (e.appleMusicMirrorActive.load());
    EXPECT_TRUE (log.joined().startsWith ("lyricsCleared stopped")) << log.joined();
    EXPECT_TRUE (log.joined().contains ("started:local"));
    // While it plays, the playing service item is not taken back.
    pollOnce();
    EXPECT_FALSE (e.appleMusicMirrorActive.load());
}
} // namespace am_mirror_test
