// The now-playing skin's recent list (history window, at most 100, library fallbacks) and the
// most-played picks of the statistics snapshot, built on a worker: only the newest request lands.
#include "UI/NowPlayingPageComponent.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

namespace nplists
{
MusicFile file (int i, const juce::String& title = {})
{
    MusicFile f;
    f.filePath = "/music/track" + juce::String (i) + ".flac";
    f.fileName = "track" + juce::String (i) + ".flac";
    f.title = title;
    f.artist = "Artist " + juce::String (i);
    f.duration = 100.0 + i;
    f.format = "FLAC";
    return f;
}
} // namespace nplists

TEST (NowPlayingLists, RecentWindowIsCappedAndFilledFromTheLibrary)
{
    korvotest::TempDir dir;
    MusicLibrary library;
    ASSERT_TRUE (library.openDatabase (dir.file ("library.db")));
    ASSERT_TRUE (library.database->upsertTracks ({ nplists::file (1, "Stored Title") }));
    PlaybackHistory history;
    NowPlayingPageComponent page;
    page.history = &history;
    page.library = &library;
    EXPECT_EQ (juce::JSON::toString (page.buildRecentPayload(), true), "{\"recent\": []}");

    // Newest last: entry 1 has no title and is in the library; entry 2 has no title and is not.
    for (int i = 150; i >= 3; --i)
        history.recordPlay (nplists::file (i, "T" + juce::String (i)));
    history.recordPlay (nplists::file (2));
    auto inLibrary = nplists::file (1);
    inLibrary.artist = {};
    history.recordPlay (inLibrary);
    const auto recent = page.buildRecentPayload()["recent"];
    ASSERT_EQ (recent.size(), 100);
    EXPECT_EQ (recent[0]["title"].toString(), "Stored Title");
    EXPECT_EQ (recent[0]["artist"].toString(), "Artist 1");
    EXPECT_EQ ((double) recent[0]["duration"], 101.0);
    EXPECT_EQ (recent[1]["title"].toString(), "track2.flac");
    EXPECT_FALSE (recent[1].hasProperty ("coverKey"));
    EXPECT_EQ (recent[99]["title"].toString(), "T100");
}

TEST (NowPlayingLists, OnlyTheNewestSnapshotReachesThePage)
{
    korvotest::TempDir dir;
    MusicLibrary library;
    ASSERT_TRUE (library.openDatabase (dir.file ("library.db")));
    juce::Array<MusicFile> rows;
    for (int i = 0; i < 5; ++i)
        rows.add (nplists::file (i, "Song " + juce::String (i)));
    library.setLibraryFolders ({ juce::File ("/music") });
    ASSERT_TRUE (library.database->upsertTracks (rows));
    library.rebuildPlaylistItems();
    PlaybackHistory history;
    auto page = std::make_unique<NowPlayingPageComponent>();
    page->library = &library;
    page->history = &history;
    int arrivals = 0;
    page->onSharedDataChanged = [&arrivals] { ++arrivals; };

    page->refreshContentAsync();
    page->refreshContentAsync();
    EXPECT_FALSE (page->isSharedDataReady());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page->isSharedDataReady(); }, 20000));
    // Let any older snapshot's message arrive: it must be dropped.
    korvotest::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (arrivals, 1);
    const auto most = page->buildMostPlayedPayload()["mostPlayed"];
    EXPECT_EQ (most.size(), 5);

    // A page going away while its snapshot is built: the worker is waited for, nothing lands.
    page->refreshContentAsync();
    page.reset();
    korvotest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (arrivals, 1);
}
