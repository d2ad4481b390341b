/*
 * Checks the playback side with a scripted player and a manual clock: the start that retries, the
 * transport exports, jumps inside the queue, the smoothed playback time, the queue cache and the
 * now-playing report. The later tests cover the reply dispatch of the bridge and the production
 * player, which refuses to play. Starting playback runs under a request id from the shared
 * coordinator, and a newer id makes an older start stop at its next check. Sleeps go through the
 * injected scheduler, so retry times are compared as lists of numbers and no test really waits for
 * them. Answers have to arrive later on the message thread, never inside the export, and the call
 * helper checks this for each export that goes through it.
 */
#include <gtest/gtest.h>

#include "Core/AppleMusicScriptablePlayer.h"
#include "Online/AppleMusicArtwork.h"
#include "Online/MusicKitPlayback.h"
#include "Platform/AppleMusicBridge.h"
#include "Support/TestUtil.h"

#include <cmath>
#include <cstring>
#include <thread>

using namespace korvo::applemusic;
using korvotest::ManualScheduler;
using korvotest::ScriptablePlayer;

namespace am_playback_test
{
// True while this thread is inside an export. Being per thread, it does not mark an answer that
// comes from another thread at the same moment; that one is caught by the message thread check
// instead.
thread_local bool insideExport = false;

// Besides the text and the count it keeps where the answer arrived: on which thread, and whether
// the export was still running.
struct Slot
{
    int answers = 0;
    std::string text;
    bool onMessageThread = false;
    bool duringExport = false;
};

// Notes the circumstances before raising the count, as the waiting loop goes by the count. The
// text is copied first and then given back with TBMusicKitFreeString.
void receive (const char* json, void* ctx)
{
    auto* slot = static_cast<Slot*> (ctx);
    slot->text = json;
    slot->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    slot->duringExport = insideExport;
    ++slot->answers;
    TBMusicKitFreeString (json);
}

juce::var parsed (const std::string& text) { return juce::JSON::parse (juce::String (text)); }

struct Playback : ::testing::Test
{
    std::shared_ptr<ScriptablePlayer> player = std::make_shared<ScriptablePlayer>();
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();

    // Each test gets a fresh player and clock from the fixture's members. A table that replaces
    // both members has to call this again, or the exports would keep using the old pair.
    void SetUp() override { korvotest::installPlayerForTest (player, clock); }
    void TearDown() override { korvotest::restoreProductionPlayer(); }

    // Calls the export and runs the message loop until its one answer.
    std::string call (const std::function<void (TBMusicKitCallback, void*)>& exportCall)
    {
        Slot slot;
        // The flag is set around the export alone, so an answer given from inside it is recognised
        // in receive.
        insideExport = true;
        exportCall (receive, &slot);
        insideExport = false;
        // Even an answer that is known at once must wait for the message loop, so that a caller
        // never has its callback run before the export has returned.
        EXPECT_EQ (slot.answers, 0) << "answered inside the call";
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return slot.answers > 0; }, 10000));
        // Keeps pumping for a moment after the answer, so that a second one would be counted by
        // the next check.
        korvotest::runMessageLoopUntil ([] { return false; }, 5);
        EXPECT_EQ (slot.answers, 1);
        EXPECT_TRUE (slot.onMessageThread);
        EXPECT_FALSE (slot.duringExport);
        return slot.text;
    }

    // Runs the start without an export around it, so a test sees the started flag and the error
    // apart. A stale request shows why this matters: it ends not started and without an error,
    // which an export reports as ok.
    std::optional<AMStartResult> start (juce::int64 requestId, bool queueReplaced)
    {
        std::optional<AMStartResult> result;
        startPlayingTolerantly (requestId, queueReplaced, [&] (AMStartResult r) { result = r; });
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 10000));
        return result;
    }
};

//==============================================================================
TEST_F (Playback, TolerantStartRetriesSleepsAndGivesUp)
{
    // A row scripts how often prepare and play fail and which statuses the player then reports,
    // and lists the sleeps, status reads and first player call that must result.
    struct Case
    {
        const char* name;
        int prepareFailures, playFailures;
        std::vector<AMStatus> statuses;
        bool queueReplaced, prepared;
        bool started;
        const char* error;
        std::vector<int> sleeps;
        int statusChecks;
        const char* firstCall;
    };
    const std::vector<int> playSleeps { 350, 350, 350 };
    auto watchSleeps = playSleeps;
    // The full course of a start that gives up: a sleep of 350 after each of three failed plays,
    // then eight watch sleeps of 400.
    watchSleeps.insert (watchSleeps.end(), 8, 400);

    // A failing play is tried three times; after that the player is only watched, as it may start
    // by itself. In the fifth-check row four paused readings cost a sleep of 400 each and the
    // fifth finds it playing: five reads, but four watch sleeps. If it stays paused through all
    // eight, the error is that of the last play, "boom 3". Prepare is skipped only when the queue
    // is the same and the player is already prepared.
    const Case cases[] = {
        { "prepare fails 3x, then plays", 3, 0, { AMStatus::stopped }, true, false, true, nullptr, { 300, 700, 1100 }, 0, "prepare" },
        { "play fails 3x, then playing", 0, 3, { AMStatus::playing }, true, false, true, nullptr, playSleeps, 1, "prepare" },
        { "play fails 3x, seeking counts", 0, 3, { AMStatus::seekingBackward }, true, false, true, nullptr, playSleeps, 1, "prepare" },
        { "play fails 3x, playing on 5th check", 0, 3, { AMStatus::paused, AMStatus::paused, AMStatus::paused, AMStatus::paused, AMStatus::playing },
          true, false, true, nullptr, { 350, 350, 350, 400, 400, 400, 400 }, 5, "prepare" },
        { "play fails 3x, stays paused", 0, 3, { AMStatus::paused }, true, false, false, "boom 3", watchSleeps, 8, "prepare" },
        { "same queue, prepared: play first", 0, 0, { AMStatus::stopped }, false, true, true, nullptr, {}, 0, "play" },
        { "same queue, not prepared: prepare", 0, 0, { AMStatus::stopped }, false, false, true, nullptr, {}, 0, "prepare" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Installs the player and clock that the previous round put into the members.
        SetUp();
        for (int i = 1; i <= c.prepareFailures; ++i) player->prepareErrors.push_back ("prep " + juce::String (i));
        for (int i = 1; i <= c.playFailures; ++i) player->playErrors.push_back ("boom " + juce::String (i));
        player->statuses.assign (c.statuses.begin(), c.statuses.end());
        player->prepared = c.prepared;
        // Times are compared as a difference, so the clock's starting value does not matter.
        const double startedAt = clock->now;
        std::optional<double> firstPlayAt;
        // Keeps the clock time of the first play only; the retries that may follow must not
        // overwrite it.
        player->onCall = [&] (const juce::String& what) { if (what == "play" && ! firstPlayAt) firstPlayAt = clock->now; };

        const auto id = AMPlaybackCoordinator::shared.takeRequestId();
        const auto r = start (id, c.queueReplaced);
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (r->started, c.started);
        EXPECT_EQ (r->error.has_value(), c.error != nullptr);
        if (c.error != nullptr && r->error)
            EXPECT_EQ (r->error->description, juce::String (c.error));
        EXPECT_EQ (clock->sleeps, c.sleeps);
        EXPECT_EQ (player->statusReads, c.statusChecks);
        ASSERT_FALSE (player->calls.isEmpty());
        EXPECT_EQ (player->calls[0], juce::String (c.firstCall));
        if (c.prepareFailures == 3)
        {
            // The three waits after a failed prepare add up, 300 + 700 + 1100 = 2100, and play
            // must not come earlier.
            ASSERT_TRUE (firstPlayAt.has_value());
            EXPECT_DOUBLE_EQ (*firstPlayAt - startedAt, 2100.0);
        }
        // The hook points to locals of this round, so it is taken off before they go.
        player->onCall = nullptr;
        player = std::make_shared<ScriptablePlayer>();
        clock = std::make_shared<ManualScheduler>();
    }
}

TEST_F (Playback, SupersededRequestStopsWithoutFurtherPlayerCalls)
{
    // Superseded during the sleep after a failed play: false, no further play, no give-up.
    player->playErrors = { "boom" };
    // Takes a newer id in the middle of the sleep. On waking, the start finds that it no longer
    // owns the player and ends without another play, although its one scripted error is used up
    // and a retry would have worked.
    clock->onSleep = [] (int) { AMPlaybackCoordinator::shared.takeRequestId(); };
    auto r = start (AMPlaybackCoordinator::shared.takeRequestId(), true);
    ASSERT_TRUE (r.has_value());
    EXPECT_FALSE (r->started);
    EXPECT_FALSE (r->error.has_value());
    EXPECT_EQ (player->calls, juce::StringArray ({ "prepare", "play" }));

    // Already stale at its start: no player call at all.
    clock->onSleep = nullptr;
    player->calls.clear();
    // The second call makes the first id stale before the start has begun, so not even prepare may
    // be called.
    const auto stale = AMPlaybackCoordinator::shared.takeRequestId();
    AMPlaybackCoordinator::shared.takeRequestId();
    r = start (stale, true);
    EXPECT_FALSE (r->started);
    EXPECT_TRUE (player->calls.isEmpty());
}

TEST_F (Playback, SupersededDuringTheLastWatchSleepStillFails)
{
    player->playErrors = { "a", "b", "c" };
    player->setStatus (AMStatus::paused);
    int watchSleeps = 0;
    // Takes a newer id during the eighth and last watch sleep. After that one the ownership is not
    // looked at again, so the start ends with the player's last error, "c", and not as quietly as
    // an earlier supersession.
    clock->onSleep = [&] (int ms) { if (ms == 400 && ++watchSleeps == 8) AMPlaybackCoordinator::shared.takeRequestId(); };
    const auto r = start (AMPlaybackCoordinator::shared.takeRequestId(), true);
    ASSERT_TRUE (r->error.has_value());
    EXPECT_EQ (r->error->description, juce::String ("c"));
}

//==============================================================================
TEST_F (Playback, TransportControls)
{
    // The expected calls are the complete list in order, so an empty list means that the player
    // was left alone.
    struct Case
    {
        const char* name;
        AMStatus status;
        const char* playError;
        std::function<void (TBMusicKitCallback, void*)> call;
        const char* answer;
        juce::StringArray calls;
    };
    // Toggle treats seeking like playing and an interruption like a pause, and does nothing when
    // stopped or in an unknown status. Skip looks at the sign only: 5 still makes one step, 0 goes
    // back. A negative or NaN position becomes 0. In SetMode a shuffle of 7 or -1 switches it on,
    // unlike in TBMusicKitPlayQueue, where both end with shuffle off; a repeat of 3 means none.
    const Case cases[] = {
        { "toggle stopped", AMStatus::stopped, nullptr, [] (auto cb, auto ctx) { TBMusicKitTogglePlay (cb, ctx); }, R"({"ok":true,"state":"stopped"})", {} },
        { "toggle playing", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitTogglePlay (cb, ctx); }, R"({"ok":true,"state":"paused"})", { "pause" } },
        { "toggle seeking", AMStatus::seekingForward, nullptr, [] (auto cb, auto ctx) { TBMusicKitTogglePlay (cb, ctx); }, R"({"ok":true,"state":"paused"})", { "pause" } },
        { "toggle paused", AMStatus::paused, nullptr, [] (auto cb, auto ctx) { TBMusicKitTogglePlay (cb, ctx); }, R"({"ok":true,"state":"playing"})", { "play" } },
        { "toggle interrupted", AMStatus::interrupted, nullptr, [] (auto cb, auto ctx) { TBMusicKitTogglePlay (cb, ctx); }, R"({"ok":true,"state":"playing"})", { "play" } },
        { "toggle, play fails", AMStatus::paused, "no route", [] (auto cb, auto ctx) { TBMusicKitTogglePlay (cb, ctx); }, R"({"error":"no route","ok":false})", { "play" } },
        { "toggle unknown status", AMStatus::other, nullptr, [] (auto cb, auto ctx) { TBMusicKitTogglePlay (cb, ctx); }, R"({"ok":true,"state":"unknown"})", {} },
        { "skip 1", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSkip (1, cb, ctx); }, R"({"ok":true})", { "next" } },
        { "skip 5", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSkip (5, cb, ctx); }, R"({"ok":true})", { "next" } },
        { "skip 0", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSkip (0, cb, ctx); }, R"({"ok":true})", { "previous" } },
        { "skip -1", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSkip (-1, cb, ctx); }, R"({"ok":true})", { "previous" } },
        { "seek 42.5", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSeek (42.5, cb, ctx); }, R"({"ok":true})", { "seek 42.5" } },
        { "seek -3", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSeek (-3.0, cb, ctx); }, R"({"ok":true})", { "seek 0" } },
        { "seek NaN", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSeek (std::nan (""), cb, ctx); }, R"({"ok":true})", { "seek 0" } },
        { "mode 7, 3", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSetMode (7, 3, cb, ctx); }, R"({"ok":true})", { "shuffle songs", "repeat none" } },
        { "mode 0, 2", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSetMode (0, 2, cb, ctx); }, R"({"ok":true})", { "shuffle off", "repeat all" } },
        { "mode -1, 1", AMStatus::playing, nullptr, [] (auto cb, auto ctx) { TBMusicKitSetMode (-1, 1, cb, ctx); }, R"({"ok":true})", { "shuffle songs", "repeat one" } },
        { "pause while stopped", AMStatus::stopped, nullptr, [] (auto cb, auto ctx) { TBMusicKitPause (cb, ctx); }, R"({"ok":true})", { "pause" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts the call list and the modes afresh; the clock can stay, as these controls are not
        // compared by time.
        player = std::make_shared<ScriptablePlayer>();
        setPlayerForTests (player);
        player->setStatus (c.status);
        if (c.playError != nullptr)
            player->playErrors.push_back (c.playError);
        EXPECT_EQ (call (c.call), std::string (c.answer));
        EXPECT_EQ (player->calls, c.calls);
    }
}

// The player's own wording goes into the answer unchanged.
TEST_F (Playback, SkipFailureIsAnswered)
{
    player->skipErrors = { "end of queue" };
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitSkip (1, cb, ctx); }), R"({"error":"end of queue","ok":false})");
}

TEST_F (Playback, PlayQueueEntryFindsTheExactEntry)
{
    // Two entries share the id b, and only their titles tell which one the jump picked.
    player->queue = { ScriptablePlayer::entry ("a", "One"), ScriptablePlayer::entry ("b", "Two", "X"), ScriptablePlayer::entry ("b", "Two again") };
    player->prepared = true;

    struct Case { const char* id; const char* answer; bool moves; };
    // "B" shows that ids are compared with their case, and null is handled like an unknown id.
    const Case cases[] = {
        { nullptr, R"({"error":"entry not found","ok":false})", false },
        { "", R"({"error":"entry not found","ok":false})", false },
        { "B", R"({"error":"entry not found","ok":false})", false },
        { "zz", R"({"error":"entry not found","ok":false})", false },
        { "b", R"({"ok":true})", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id == nullptr ? "null" : c.id);
        player->calls.clear();
        const auto before = AMPlaybackCoordinator::shared.generation;
        EXPECT_EQ (call ([&] (auto cb, auto ctx) { TBMusicKitPlayQueueEntry (c.id, cb, ctx); }), std::string (c.answer));
        // A jump to an unknown entry takes no request id, so it cannot stop a start that is under
        // way.
        EXPECT_EQ (AMPlaybackCoordinator::shared.generation, before + (c.moves ? 1 : 0));
        if (c.moves)
        {
            // The first of two equal ids; already prepared, so straight to play.
            ASSERT_TRUE (player->current.has_value());
            EXPECT_EQ (player->current->title, juce::String ("Two"));
            EXPECT_EQ (player->calls, juce::StringArray ({ "current b", "play" }));
        }
        else
            EXPECT_TRUE (player->calls.isEmpty());
    }
}

// The first jump selects a, its play fails and it sleeps. The second selects b and plays, using up
// no error because the only one is gone. When the first wakes it is stale.
TEST_F (Playback, TwoQuickJumpsTheSecondWins)
{
    player->queue = { ScriptablePlayer::entry ("a", "One"), ScriptablePlayer::entry ("b", "Two") };
    player->prepared = true;
    player->playErrors = { "not yet" }; // the first jump's play fails and sleeps
    Slot first, second;
    TBMusicKitPlayQueueEntry ("a", receive, &first);
    TBMusicKitPlayQueueEntry ("b", receive, &second);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return first.answers > 0 && second.answers > 0; }, 10000));
    EXPECT_EQ (first.text, R"({"ok":true})");  // superseded is no failure
    EXPECT_EQ (second.text, R"({"ok":true})");
    EXPECT_EQ (player->current->id, juce::String ("b"));
    // The first stopped at its check after the sleep: one play each, no retry.
    EXPECT_EQ (player->calls, juce::StringArray ({ "current a", "play", "current b", "play" }));
}

// All three plays fail and the player stays paused through the watch, so the answer carries the
// last error, z, and not the first.
TEST_F (Playback, JumpFailureCarriesThePlayersError)
{
    player->queue = { ScriptablePlayer::entry ("a", "One") };
    player->prepared = true;
    player->playErrors = { "x", "y", "z" };
    player->setStatus (AMStatus::paused);
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitPlayQueueEntry ("a", cb, ctx); }), R"({"error":"z","ok":false})");
}

//==============================================================================
TEST (AppleMusicClock, SmoothsThePlayersTime)
{
    // One reading: the entry, the player's raw time in seconds, whether it is advancing, the
    // uptime in milliseconds, and the time to report.
    struct Step { const char* entry; double raw; bool advancing; double atMs; double expected; };
    struct Case { const char* name; std::vector<Step> steps; };
    // Players repeat the same raw time between updates, so the clock adds the elapsed uptime: 12.0
    // read again 1000 ms later gives 13.0. One step adds 5 seconds at most, so 9 seconds later it
    // is 17.0. A raw time that moved by 0.2 or more is taken over as a jump; at 0.19 the result is
    // still 12.0 + 0.1 = 12.1. A new entry starts with its raw time, and a negative time is
    // reported as 0.
    const Case cases[] = {
        { "playing: 12.0 then 13.0 a second later", { { "e1", 12.0, true, 1000, 12.0 }, { "e1", 12.0, true, 2000, 13.0 } } },
        { "paused: unchanged", { { "e1", 12.0, false, 1000, 12.0 }, { "e1", 12.0, false, 2000, 12.0 } } },
        { "100 ms apart while playing", { { "e1", 3.0, true, 1000, 3.0 }, { "e1", 3.0, true, 1100, 3.1 } } },
        { "9 s apart: +5 s only", { { "e1", 12.0, true, 1000, 12.0 }, { "e1", 12.0, true, 10000, 17.0 } } },
        { "jump of 0.2 s taken over", { { "e1", 2.0, true, 1000, 2.0 }, { "e1", 2.2, true, 1100, 2.2 } } },
        { "jump of 0.19 s smoothed", { { "e1", 12.0, true, 1000, 12.0 }, { "e1", 12.19, true, 1100, 12.1 } } },
        { "seek back taken over", { { "e1", 80.0, true, 1000, 80.0 }, { "e1", 5.0, true, 2000, 5.0 } } },
        { "new entry: raw time", { { "e1", 12.0, true, 1000, 12.0 }, { "e2", 12.05, true, 2000, 12.05 } } },
        { "first report: raw even when small", { { "e1", 0.01, true, 1000, 0.01 } } },
        { "-0.5 reported as 0", { { "e1", -0.5, true, 1000, 0.0 } } },
        { "uptime going back: no step", { { "e1", 4.0, true, 5000, 4.0 }, { "e1", 4.0, true, 3000, 4.0 } } },
        { "no entry, then an entry", { { "", 2.0, true, 1000, 2.0 }, { "e1", 2.0, true, 2000, 2.0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The clock remembers the previous entry, raw time and uptime, so each case needs its own.
        AMPlaybackClock clock;
        for (const auto& s : c.steps)
            EXPECT_NEAR (clock.update (s.entry, s.raw, s.advancing, s.atMs), s.expected, 1e-9);
    }
}

//==============================================================================
struct QueueCache : Playback
{
    // A reference to the shared cache, not a copy: what a test stores here is what the exports
    // would see.
    AMQueueInfoCache& cache = AMQueueInfoCache::shared();
    // Leaves the album empty. Tests of the pool pass an empty entry id too, since such a record is
    // not tied to an entry of the player yet.
    static AMCachedTrack track (const char* entryId, const char* songId, const char* title, const char* artist,
                                const char* art = "", std::optional<double> seconds = {})
    {
        return AMCachedTrack { entryId, songId, title, artist, "", seconds, art };
    }
};

TEST_F (QueueCache, DirectHitsAndTheTitleIndex)
{
    AMArtTitleIndex::shared().remember ("Known", "Band", "https://img/known/300x300bb.jpg");
    cache.remember ({ track ("e1", "s1", "Stored", "A", "https://img/stored.jpg"), track ("e2", "s2", "Known", "Band") });

    // The entry id alone decides here; title and artist of the call do not match the record and
    // are not needed.
    auto r = cache.lookup ("e1", "whatever", "else");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->artworkUrl, juce::String ("https://img/stored.jpg"));

    // Record e2 has no artwork of its own, so the title index supplies it for the returned copy
    // only. The stored record stays empty and would pick up a better address later.
    r = cache.lookup ("e2", "Known", "Band");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->artworkUrl, juce::String ("https://img/known/300x300bb.jpg"));
    EXPECT_TRUE (cache.info["e2"].artworkUrl.isEmpty()); // the stored record keeps asking the index

    // remember replaces; the later of two equal entry ids wins; the pool stays.
    cache.lastQueued = track ("", "s9", "Last", "");
    cache.remember ({ track ("x", "first", "T", ""), track ("x", "second", "T", "") });
    EXPECT_EQ (cache.info.size(), 1u);
    EXPECT_EQ (cache.info["x"].songId, juce::String ("second"));
    cache.remember ({});
    EXPECT_TRUE (cache.info.empty());
    EXPECT_TRUE (cache.lastQueued.has_value());
}

TEST_F (QueueCache, FuzzyMatchOverThePool)
{
    // Two songs with the same title and different artists, neither tied to an entry, so they can
    // be found by title only.
    cache.inserted = { track ("", "sx", "Song A", "X"), track ("", "sy", "Song A", "Y") };

    // Case and double blanks do not count, and the artist y leads to the second song. The returned
    // record keeps its empty entry id, but it is now stored under n1, so the next lookup of that
    // entry is a direct hit.
    auto r = cache.lookup ("n1", "song  a", "y");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->songId, juce::String ("sy"));
    EXPECT_TRUE (r->entryId.isEmpty());
    EXPECT_EQ (cache.info.count ("n1"), 1u);

    // No song has this artist, so the title is enough and the first one is taken.
    r = cache.lookup ("n2", "Song A", "Nobody");
    EXPECT_EQ (r->songId, juce::String ("sx"));

    // Once there is a last queued item with the same title, it is preferred to the inserted ones.
    cache.lastQueued = track ("", "station", "Song A", "");
    r = cache.lookup ("n3", "Song A", "Nobody");
    EXPECT_EQ (r->songId, juce::String ("station"));

    // A title of blanks matches nothing, or it would pair up with records that have no title.
    EXPECT_FALSE (cache.lookup ("n4", " \t ", "X").has_value());
    const auto before = cache.info.size();
    EXPECT_FALSE (cache.lookup ("n5", "Unknown", "X").has_value());
    // A miss is not stored, so the entry can still be found when the pool or the index learns
    // about it.
    EXPECT_EQ (cache.info.size(), before);
}

TEST_F (QueueCache, TitleIndexMakesANewRecord)
{
    // Remembered without an artist, and still found for a song whose artist is given.
    AMArtTitleIndex::shared().remember ("Lonely", "", "https://img/lonely/300x300bb.jpg");
    auto r = cache.lookup ("n1", "Lonely", "Somebody");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->entryId, juce::String ("n1"));
    EXPECT_TRUE (r->songId.isEmpty() && r->albumTitle.isEmpty());
    EXPECT_FALSE (r->durationSec.has_value());
    EXPECT_EQ (r->artist, juce::String ("Somebody"));
    // With the index empty, the artwork can only come from the record made by the first lookup.
    // Such a new record stores its address, while e2 in the test above was left without one.
    AMArtTitleIndex::shared().clearForTests();
    EXPECT_EQ (cache.lookup ("n1", "Lonely", "Somebody")->artworkUrl, juce::String ("https://img/lonely/300x300bb.jpg"));
}

//==============================================================================
TEST_F (Playback, NowPlayingOfAnEmptyPlayer)
{
    // Compared as complete text, so this also fixes that an idle player reports no trackId,
    // queueIndex or artworkUrl at all.
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitNowPlaying (cb, ctx); }),
               R"({"isPlaying":false,"isPrepared":false,"playbackTime":0,"queue":[],"queueCount":0,"repeatAll":false,"repeatOne":false,"shuffle":false,"state":"stopped"})");
}

TEST_F (Playback, NowPlayingListsTwoHundredAndFindsTheCurrentEntry)
{
    // Each entry starts at 10.0 and ends i seconds later, so entry 5 lasts 5 seconds and entry 0
    // has no length.
    for (int i = 0; i < 250; ++i)
        player->queue.push_back (ScriptablePlayer::entry ("e" + juce::String (i), "Song " + juce::String (i), "Artist", {}, 10.0, 10.0 + i));
    // Lies beyond the 200 listed rows. The index still has to be 230, so it counts in the whole
    // queue and may point past the end of the list in the same report.
    player->current = player->queue[230];
    player->setStatus (AMStatus::seekingForward);
    player->time = 33.0;
    player->shuffle = AMShuffle::songs;
    player->repeat = AMRepeat::all;
    player->prepared = true;
    // The record of the current entry says 201.5 seconds while the entry itself spans 230; the
    // report has to prefer the record. Entry e1 has artwork but no song id.
    AMQueueInfoCache::shared().remember ({ AMCachedTrack { "e230", "1440", "Song 230", "Artist", "The Album", 201.5,
                                                           "https://is1.example/img/300x300bb.jpg" },
                                           AMCachedTrack { "e1", "", "Song 1", "Artist", "", {}, "https://a/1.jpg" } });

    const auto v = parsed (call ([] (auto cb, auto ctx) { TBMusicKitNowPlaying (cb, ctx); }));
    EXPECT_EQ ((int) v["queueCount"], 250);
    ASSERT_EQ (v["queue"].size(), 200);
    EXPECT_EQ ((int) v["queueIndex"], 230);
    EXPECT_EQ (v["state"].toString(), juce::String ("seeking"));
    EXPECT_TRUE ((bool) v["isPlaying"] && (bool) v["isPrepared"] && (bool) v["shuffle"] && (bool) v["repeatAll"]);
    EXPECT_FALSE ((bool) v["repeatOne"]);
    EXPECT_EQ (v["trackId"].toString(), juce::String ("1440"));
    EXPECT_EQ (v["album"].toString(), juce::String ("The Album"));
    // The address was stored with 300x300 and is rewritten to the larger size for the current
    // entry; queue rows keep the small one.
    EXPECT_EQ (v["artworkUrl"].toString(), juce::String ("https://is1.example/img/1200x1200bb.jpg"));
    EXPECT_DOUBLE_EQ ((double) v["durationSec"], 201.5);
    EXPECT_DOUBLE_EQ ((double) v["playbackTime"], 33.0);
    EXPECT_FALSE (v.hasProperty ("station"));

    const auto q0 = v["queue"][0], q1 = v["queue"][1], q5 = v["queue"][5];
    EXPECT_FALSE (q0.hasProperty ("durationSec")); // end not after start
    EXPECT_FALSE (q0.hasProperty ("artworkUrl"));
    EXPECT_EQ (q1["artworkUrl"].toString(), juce::String ("https://a/1.jpg"));
    EXPECT_DOUBLE_EQ ((double) q5["durationSec"], 5.0);
    EXPECT_EQ (q5["artist"].toString(), juce::String ("Artist"));
    EXPECT_EQ (q5["id"].toString(), juce::String ("e5"));
}

TEST_F (Playback, NowPlayingStationAndEntryFallbacks)
{
    player->queue = { ScriptablePlayer::entry ("s-entry", "Radio Hour") };
    player->current = player->queue[0];
    auto& cache = AMQueueInfoCache::shared();
    // The entry has no record of its own, so id, artwork and the station flag must come from this
    // context.
    cache.stationContext = AMCachedTrack { "", "ra.123", "Radio Hour", "", "", {}, "https://st/300x300.jpg" };

    auto v = parsed (call ([] (auto cb, auto ctx) { TBMusicKitNowPlaying (cb, ctx); }));
    EXPECT_EQ (v["trackId"].toString(), juce::String ("ra.123"));
    EXPECT_TRUE ((bool) v["station"]);
    EXPECT_EQ (v["artworkUrl"].toString(), juce::String ("https://st/1200x1200.jpg"));
    EXPECT_EQ (v["artist"].toString(), juce::String());
    EXPECT_EQ (v["queue"][0]["artworkUrl"].toString(), juce::String ("https://st/300x300.jpg"));

    // A record with an empty song id reports the entry's id; the entry's own artwork stands in.
    cache.stationContext.reset();
    cache.remember ({ AMCachedTrack { "s-entry", "", "Radio Hour", "", "", {}, "" } });
    player->queue[0].artworkUrl = "https://own/300x300.jpg";
    // The current entry is a copy, so the artwork set on the queue's entry has to be copied over
    // again to be seen.
    player->current = player->queue[0];
    v = parsed (call ([] (auto cb, auto ctx) { TBMusicKitNowPlaying (cb, ctx); }));
    EXPECT_EQ (v["trackId"].toString(), juce::String ("s-entry"));
    EXPECT_FALSE (v.hasProperty ("station"));
    EXPECT_EQ (v["artworkUrl"].toString(), juce::String ("https://own/1200x1200.jpg"));
}

TEST_F (Playback, NowPlayingClockFollowsTheInjectedUptime)
{
    player->queue = { ScriptablePlayer::entry ("e1", "One") };
    player->current = player->queue[0];
    player->setStatus (AMStatus::playing);
    player->time = 12.0;
    auto report = [&] { return (double) parsed (call ([] (auto cb, auto ctx) { TBMusicKitNowPlaying (cb, ctx); }))["playbackTime"]; };
    EXPECT_DOUBLE_EQ (report(), 12.0);
    // The player still says 12.0; the extra second comes from the scheduler's uptime alone.
    clock->now += 1000;
    EXPECT_DOUBLE_EQ (report(), 13.0);
    player->setStatus (AMStatus::paused);
    clock->now += 1000;
    // Paused, so no time is added, and the report must not fall back to the player's 12.0 either.
    // The raw time has not changed since the last reading, and that is what a jump is measured
    // against, not the 13.0 already shown.
    EXPECT_DOUBLE_EQ (report(), 13.0);
    player->time = 40.0; // a seek
    // Still paused: a jump is taken over whether or not the player is advancing.
    clock->now += 100;
    EXPECT_DOUBLE_EQ (report(), 40.0);
}

//==============================================================================
// The reply function of every bridge call: its completion runs later, on the message thread,
// with its own copy of the text, in the order the answers came.
TEST (AppleMusicDispatch, CompletionsRunLaterInAnswerOrder)
{
    struct Got { juce::String text; bool onMessageThread; };
    std::vector<Got> got;
    // Makes a reply context whose completion puts a tag before the text, so the list shows both
    // which call was answered and when.
    auto completion = [&got] (const char* tag)
    {
        return AppleMusicBridge::makeReplyContext ([&got, tag] (const juce::String& text)
        {
            got.push_back ({ juce::String (tag) + text, juce::MessageManager::getInstance()->isThisTheMessageThread() });
        });
    };
    auto* first = completion ("first ");
    auto* second = completion ("second ");
    auto* none = completion ("null ");

    // The second call's answer comes first, from a thread of the bridge; the first one's on the
    // message thread itself, and still runs only after the callback returned.
    std::thread ([second] { AppleMusicBridge::dispatchJson (strdup (R"({"n":2})"), second); }).join();
    AppleMusicBridge::dispatchJson (strdup ("{\"t\":\"\xc3\xa9\"}"), first);
    // The first call was answered on the message thread itself, and even so no completion may have
    // run before the loop turns.
    EXPECT_TRUE (got.empty());
    // A null text reaches the completion as "{}", so callers can parse what they get without a
    // special case.
    AppleMusicBridge::dispatchJson (nullptr, none);
    // Has no function to call and must pass without a trace, which is why three results are
    // expected from four answers.
    AppleMusicBridge::dispatchJson (strdup ("{}"), AppleMusicBridge::makeReplyContext ({})); // an empty completion

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return got.size() >= 3; }, 5000));
    korvotest::runMessageLoopUntil ([] { return false; }, 10);
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[0].text, juce::String (R"(second {"n":2})"));
    // The two bytes of the accented letter must come through as one UTF-8 character and not as
    // two.
    EXPECT_EQ (got[1].text, juce::String ("first {\"t\":\"") + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")) + "\"}");
    EXPECT_EQ (got[2].text, juce::String ("null {}"));
    for (const auto& g : got)
        EXPECT_TRUE (g.onMessageThread);
}

//==============================================================================
// The production player: nothing plays on this system, every export says so at once.
TEST (AppleMusicProduction, PlaybackAnswersNotAvailable)
{
    // Null brings the production player back, so no scripted player left by another test can
    // answer here.
    setPlayerForTests (nullptr);
    const std::string unavailable = R"({"error":"Apple Music playback is not available on this system","ok":false})";
    // The names are more than labels: those that begin with "play" mark the calls expected to take
    // a request id, so a new row has to be named accordingly.
    const std::pair<const char*, std::function<void (TBMusicKitCallback, void*)>> calls[] = {
        { "play", [] (auto cb, auto ctx) { TBMusicKitPlay ("1440", "song", cb, ctx); } },
        { "play queue", [] (auto cb, auto ctx) { TBMusicKitPlayQueue (R"(["1","2"])", 0, -1, cb, ctx); } },
        { "play entry", [] (auto cb, auto ctx) { TBMusicKitPlayQueueEntry ("e1", cb, ctx); } },
        { "insert", [] (auto cb, auto ctx) { TBMusicKitQueueInsert (R"(["1"])", 0, cb, ctx); } },
        { "toggle", [] (auto cb, auto ctx) { TBMusicKitTogglePlay (cb, ctx); } },
        { "skip", [] (auto cb, auto ctx) { TBMusicKitSkip (1, cb, ctx); } },
        { "seek", [] (auto cb, auto ctx) { TBMusicKitSeek (10.0, cb, ctx); } },
        { "mode", [] (auto cb, auto ctx) { TBMusicKitSetMode (1, 2, cb, ctx); } },
        { "pause", [] (auto cb, auto ctx) { TBMusicKitPause (cb, ctx); } },
    };
    for (const auto& [name, exportCall] : calls)
    {
        SCOPED_TRACE (name);
        Slot slot;
        const auto before = AMPlaybackCoordinator::shared.generation;
        // Done by hand here because this test has no fixture and so no call helper.
        insideExport = true;
        exportCall (receive, &slot);
        insideExport = false;
        EXPECT_EQ (slot.answers, 0);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return slot.answers > 0; }, 5000));
        korvotest::runMessageLoopUntil ([] { return false; }, 5);
        EXPECT_EQ (slot.answers, 1);
        EXPECT_TRUE (slot.onMessageThread);
        EXPECT_EQ (slot.text, unavailable);
        const bool takesId = juce::String (name).startsWith ("play");
        // The starting exports take their id before they find out that nothing can play; "insert",
        // "toggle" and the others leave the generation alone.
        EXPECT_EQ (AMPlaybackCoordinator::shared.generation, before + (takesId ? 1 : 0));
    }

    // Asking what is playing is no failure even here: the report describes a stopped player with
    // an empty queue.
    Slot np;
    TBMusicKitNowPlaying (receive, &np);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return np.answers > 0; }, 5000));
    const auto v = parsed (np.text);
    EXPECT_EQ (v["state"].toString(), juce::String ("stopped"));
    EXPECT_EQ ((int) v["queueCount"], 0);
    EXPECT_FALSE (v.hasProperty ("trackId"));
}
} // namespace am_playback_test
