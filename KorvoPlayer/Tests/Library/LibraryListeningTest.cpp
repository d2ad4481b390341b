#include <gtest/gtest.h>

#include "LibraryScanFixture.h"

using namespace libscantest;

namespace
{
constexpr juce::int64 wednesdayNoonUtc = 1715774400000LL; // 2024-05-15 12:00 UTC

MusicFile tagged (const juce::String& path, const juce::String& genre, const juce::String& artist, const juce::String& album)
{
    MusicFile r;
    r.filePath = path;
    r.fileName = juce::File (path).getFileName();
    r.title = r.fileName;
    r.genre = genre;
    r.artist = artist;
    r.album = album;
    r.folder = "Music";
    r.duration = 300.0;
    return r;
}
} // namespace

// The library's own operations: events take the tags of the library's record, reach the
// statistics and the table, and come back when the library is opened again.
TEST (LibraryListening, EventsCarryTheLibraryTagsAndReachStatisticsAndTable)
{
    korvotest::TempDir tmp;
    const auto dbFile = tmp.file ("library.db");
    {
        auto lib = openLibrary (dbFile, {});
        lib->listeningStats.clock = [] { return wednesdayNoonUtc; };
        ASSERT_TRUE (lib->database->upsertTracks ({ tagged ("/m/a.flac", "Jazz", "Ann", "Blue"),
                                                    tagged ("/m/b.flac", "Rock", "Bob", "Red") }));

        EXPECT_EQ (lib->getListeningStatistics().totalEvents, 0);  // cached before any event
        lib->recordListeningEvent ("/m/a.flac", 150.0, 300.0);
        lib->recordListeningEvent ("/m/elsewhere.flac", 20.0, 40.0);  // not in the library

        const auto events = lib->getListeningEvents();
        ASSERT_EQ (events.size(), 2);
        EXPECT_EQ (events[0].genre + "|" + events[0].artist + "|" + events[0].album, "Jazz|Ann|Blue");
        EXPECT_EQ (events[0].timestamp, wednesdayNoonUtc);
        EXPECT_EQ (events[1].genre + events[1].artist + events[1].album, "");

        const auto stats = lib->getListeningStatistics();
        EXPECT_EQ (stats.totalEvents, 2);
        EXPECT_DOUBLE_EQ (stats.todayListeningSeconds, 170.0);
        EXPECT_EQ (stats.topGenreToday, "Jazz");  // the unknown path counts in no top
        EXPECT_EQ (stats.topArtistToday, "Ann");
        EXPECT_NEAR (stats.completionRateToday, 170.0 / 340.0, 1e-9);
        EXPECT_EQ (stats.listeningStreak, 1);
        const auto daily = lib->getDailyStats (7);
        ASSERT_EQ (daily.size(), 7);
        EXPECT_EQ (daily[0].playCount, 2);
        EXPECT_EQ (daily[0].uniqueTracks, 2);

        EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM listening_events;"), 2);
        EXPECT_EQ (readText (*lib, "SELECT genre FROM listening_events WHERE file_path = '/m/a.flac';"), "Jazz");

        // A play written straight to the table (as the engine does) shows once the caches are marked stale.
        const int playsBefore = lib->getStats().totalPlays;
        exec (*lib, "UPDATE tracks SET play_count = play_count + 3 WHERE file_path = '/m/b.flac';");
        EXPECT_EQ (lib->getStats().totalPlays, playsBefore);  // still cached
        lib->markStatisticsStale();
        EXPECT_EQ (lib->getStats().totalPlays, playsBefore + 3);
    }

    auto reopened = openLibrary (dbFile, {});
    reopened->listeningStats.clock = [] { return wednesdayNoonUtc; };
    const auto events = reopened->getListeningEvents();
    ASSERT_EQ (events.size(), 2);
    EXPECT_EQ (events[0].filePath, "/m/a.flac");
    EXPECT_DOUBLE_EQ (events[0].durationListened, 150.0);
    EXPECT_DOUBLE_EQ (events[0].trackDuration, 300.0);
    EXPECT_EQ (reopened->getListeningStatistics().topArtistToday, "Ann");
}

TEST (LibraryListening, WithoutAnOpenDatabaseEventsStayInMemory)
{
    korvotest::TempDir tmp;
    tmp.file ("dir.db").createDirectory();  // a folder cannot be opened as the database
    MusicLibrary lib;
    EXPECT_FALSE (lib.openDatabase (tmp.file ("dir.db")));
    lib.listeningStats.clock = [] { return wednesdayNoonUtc; };
    lib.recordListeningEvent ("/m/a.flac", 30.0, 60.0);
    EXPECT_EQ (lib.getListeningStatistics().totalEvents, 1);
    EXPECT_FALSE (lib.saveListeningEvents());
}
