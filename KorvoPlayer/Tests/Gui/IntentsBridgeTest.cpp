/*
 * Checks the C-string functions that answer questions about the player, and the hand-over of the
 * library to the search index. The answers depend on a host provider, which a test installs, swaps
 * and clears again before its window goes away. Questions are asked mostly from a worker thread
 * while the test thread pumps the message loop, and the JSON that comes back is parsed or compared
 * as text. The index test reads counters that it resets before each run.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Platform/Bridges/IntentsBridge.h"
#include "Platform/SearchIndex.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"
#include "Utils/AppPaths.h"

#include <thread>

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
// Takes over a returned C string: copies it into a juce::String and releases it with
// TBFreeCString, so each answer is freed exactly once. A null answer becomes "<null>" and cannot
// be mistaken for an empty string.
juce::String take (char* text)
{
    if (text == nullptr)
        return "<null>";
    const auto s = juce::String::fromUTF8 (text);
    TBFreeCString (text);
    return s;
}

// Asks from a worker thread while the message loop runs, as the module does.
juce::String askFromWorker (std::function<char*()> question)
{
    // Written by the worker and read only after join(), so it needs no lock; the atomic flag
    // merely ends the wait.
    juce::String answer;
    std::atomic<bool> done { false };
    std::thread worker ([&]
    {
        answer = take (question());
        done = true;
    });
    // The loop must run before the join. Joining first would block the message thread, and a
    // question that needs that thread could never be answered.
    const bool answered = runMessageLoopUntil ([&] { return done.load(); }, 30000);
    // Joined before the result is checked, since destroying a joinable std::thread ends the
    // program.
    worker.join();
    EXPECT_TRUE (answered);
    return answer;
}
} // namespace

// Every question gets a well-formed answer even with nothing to ask. Without a provider the
// now-playing answer is an empty string; with a provider whose host is empty it is "{}". Null
// arguments are treated like a search without results or an unknown path.
TEST (IntentsBridge, AnswersWithoutAnApplicationOrWindow)
{
    korvo::intents::setHostProvider ({});
    EXPECT_EQ (take (TBGetNowPlaying()), "");
    EXPECT_EQ (take (TBSearchTracks ("x", 5)), "[]");
    EXPECT_EQ (take (TBGetTrackByPath ("/x.flac")), "{}");
    EXPECT_EQ (take (TBSearchTracks (nullptr, 5)), "[]");
    EXPECT_EQ (take (TBGetTrackByPath (nullptr)), "{}");
    TBFreeCString (nullptr);

    korvo::intents::setHostProvider ([] { return korvo::intents::Host {}; });
    EXPECT_EQ (askFromWorker ([] { return TBGetNowPlaying(); }), "{}");
    EXPECT_EQ (askFromWorker ([] { return TBSearchTracks ("x", 5); }), "[]");
    // The provider outlives a test unless it is cleared, so each test leaves none behind.
    korvo::intents::setHostProvider ({});
}

TEST (IntentsBridge, AnswersFromTheRunningPlayer)
{
    TempDir tmp;
    const auto previous = AppPaths::getDataFolder();
    // The inner block destroys the window before the notifications are shut down and the data
    // folder is restored.
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    {
        auto window = korvotest::makeLoadedMainComponent();
        ASSERT_NE (window, nullptr);
        auto& mc = *window;

        juce::Array<MusicFile> tracks;
        for (const char* name : { "Harbour Lights", "Harbour Song", "Other" })
        {
            const auto f = tmp.file (juce::String (name) + ".wav");
            // The real length matches the 3.0 seconds stored in the row, and the file exists for
            // the playback further down.
            korvotest::writeSilentWav (f, 3.0, 8000.0, 1);
            MusicFile m;
            m.filePath = f.getFullPathName();
            m.fileName = f.getFileName();
            m.title = name;
            m.artist = "Sea";
            m.album = "Coast";
            m.genre = "Folk";
            m.duration = 3.0;
            tracks.add (m);
        }
        // The rows go straight into the database, so no scan has to be waited for.
        ASSERT_TRUE (mc.getMusicLibrary().database->upsertTracks (tracks));
        // The lambda holds a reference to the main component, so it must be cleared while the
        // window is still alive.
        korvo::intents::setHostProvider ([&mc] { return korvo::intents::Host { &mc.getPlaybackEngine(), &mc.getMusicLibrary() }; });

        // Nothing playing yet.
        auto idle = juce::JSON::parse (askFromWorker ([] { return TBGetNowPlaying(); }));
        EXPECT_FALSE ((bool) idle["hasTrack"]);
        EXPECT_FALSE ((bool) idle["isPlaying"]);
        EXPECT_EQ ((double) idle["position"], 0.0);
        EXPECT_EQ ((double) idle["duration"], 0.0);

        // One file by path, with its fields in order; an unknown path gives an empty object.
        const auto path = tracks[0].filePath;
        // The raw pointer stays valid because path outlives the call, which joins its worker
        // before returning.
        const auto one = askFromWorker ([&] { return TBGetTrackByPath (path.toRawUTF8()); });
        auto parsed = juce::JSON::parse (one);
        EXPECT_EQ (parsed["title"].toString(), "Harbour Lights");
        EXPECT_EQ (parsed["genre"].toString(), "Folk");
        EXPECT_EQ ((double) parsed["duration"], 3.0);
        // The order of the fields is checked by their positions in the raw text.
        EXPECT_LT (one.indexOf ("\"title\""), one.indexOf ("\"filePath\""));
        EXPECT_EQ (askFromWorker ([] { return TBGetTrackByPath ("/nowhere/else.flac"); }), "{}");

        // Searches: a limit below 1 means 50; a blank query finds nothing.
        const auto found = juce::JSON::parse (askFromWorker ([] { return TBSearchTracks ("Harbour", 0); }));
        ASSERT_TRUE (found.isArray());
        // Two of the three titles contain "Harbour", so a limit of 0 must not cut the result to
        // nothing.
        EXPECT_EQ (found.size(), 2);
        const auto limited = juce::JSON::parse (askFromWorker ([] { return TBSearchTracks ("Harbour", 1); }));
        EXPECT_EQ (limited.size(), 1);
        EXPECT_EQ (askFromWorker ([] { return TBSearchTracks ("   ", 10); }), "[]");

        // Playing, and asked on the message thread itself: answered at once.
        mc.playFileAtIndex (tracks, 1);
        auto now = juce::JSON::parse (take (TBGetNowPlaying()));
        EXPECT_TRUE ((bool) now["hasTrack"]);
        EXPECT_EQ (now["title"].toString(), "Harbour Song");
        // Compared with the engine's own flag and not with true, so the test does not depend on
        // whether playback has really started.
        EXPECT_EQ ((bool) now["isPlaying"], mc.getPlaybackEngine().isPlaying.load());

        korvo::intents::setHostProvider ({});
    }
    NotificationManager::getInstance().shutdown();
    AppPaths::setDataFolderOverride (previous);
}

// Each run clears the index once and then hands over the whole library in groups. The cases fit
// groups of at most 500: 3 tracks make 1 batch, 500 still make 1, and 1100 make 3 (500 + 500 +
// 100).
TEST (SearchIndex, ReindexHandsEveryMusicTrackOverInBatches)
{
    TempDir tmp;
    const auto previous = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    {
        // Reset before the window is made, so that the start-up run is the first one counted.
        korvo::searchindex::resetCounts();
        auto window = korvotest::makeLoadedMainComponent();
        ASSERT_NE (window, nullptr);
        // The start-up re-index of the empty library has nothing to hand over.
        ASSERT_TRUE (runMessageLoopUntil ([] { return korvo::searchindex::getCounts().runsDone == 1; }, 30000));
        EXPECT_EQ (korvo::searchindex::getCounts().batches, 0);

        struct Case
        {
            int tracks, batches;
        };
        // The library only grows: the cases add 3, then 497, then 600 rows. Each run must still
        // report the full total, not just the new rows.
        int stored = 0;
        for (const auto& c : { Case { 3, 1 }, Case { 500, 1 }, Case { 1100, 3 } })
        {
            juce::Array<MusicFile> rows;
            for (int i = stored; i < c.tracks; ++i)
            {
                MusicFile m;
                // These files do not exist; the re-index works from the stored rows.
                m.filePath = "/music/t" + juce::String (i) + ".flac";
                m.fileName = "t" + juce::String (i) + ".flac";
                m.title = "T" + juce::String (i);
                m.duration = 1.0;
                rows.add (m);
            }
            ASSERT_TRUE (window->getMusicLibrary().database->upsertTracks (rows));
            window->getMusicLibrary().markStatsDirty();
            stored = c.tracks;

            // Back to zero, so that runsDone == 1 below means this run and not an earlier one.
            korvo::searchindex::resetCounts();
            window->getShellManager()->reindexSpotlight();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return korvo::searchindex::getCounts().runsDone == 1; }, 30000)) << c.tracks;
            const auto counts = korvo::searchindex::getCounts();
            EXPECT_EQ (counts.clears, 1);
            EXPECT_EQ (counts.batches, c.batches) << c.tracks;
            EXPECT_EQ (counts.tracks, c.tracks);
        }
    }
    NotificationManager::getInstance().shutdown();
    AppPaths::setDataFolderOverride (previous);
}
