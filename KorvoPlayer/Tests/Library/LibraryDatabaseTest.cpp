/*
 * Runs LibraryDatabase against a real SQLite file in a temporary folder and checks its schema,
 * queries, upserts and log output. The fixture installs a capturing logger and then opens the
 * database before a test body starts. Records go in through the class's own methods or through raw
 * SQL, and results are read back either way, so a test can check stored columns apart from how the
 * class maps them to objects. The raw SQL helpers share the class's connection, so they hold its
 * mutex while they use it. Expected strings joined with commas check content and order together.
 */
#include <gtest/gtest.h>

#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"
#include "Support/ScopedLogger.h"

namespace
{
// Collects log lines while installed.
struct CapturingLogger : juce::Logger
{
    juce::StringArray lines;
    void logMessage (const juce::String& message) override { lines.add (message); }
    // Counts by prefix, so "[LibraryDatabase] SQL error" also matches a line that goes on with ":
    // " and the reason.
    int count (const juce::String& prefix) const
    {
        int n = 0;
        for (auto& l : lines)
            n += l.startsWith (prefix) ? 1 : 0;
        return n;
    }
    // Declared after lines, so it is constructed later and destroyed earlier; the array exists for
    // as long as this logger is installed.
    korvotest::ScopedLogger installed { *this };
};

// Fills just the path, the name and three tags; every other field keeps its MusicFile default. The
// file name is the part after the last slash, so "/m/a.flac" gives "a.flac".
MusicFile track (const juce::String& path, const juce::String& title = {}, const juce::String& artist = {},
                 const juce::String& album = {})
{
    MusicFile r;
    r.filePath = path;
    r.fileName = path.fromLastOccurrenceOf ("/", false, false);
    r.title = title;
    r.artist = artist;
    r.album = album;
    return r;
}

class LibraryDatabaseTest : public ::testing::Test
{
protected:
    // The logger goes in before open, so errors raised while the schema is created are captured
    // too. A failed ASSERT here makes GoogleTest skip the test body, so no test runs on a database
    // that did not open.
    void SetUp() override
    {
        dbFile = temp.file ("data/KorvoPlayer/library.db");
        logger = std::make_unique<CapturingLogger>();
        ASSERT_TRUE (db.open (dbFile)) << db.connection.lastError;
    }

    // A failed ASSERT leaves this helper but not the calling test, which carries on with the
    // failure recorded. Tests that cannot go on without their rows assert on upsertTracks
    // directly.
    void add (std::initializer_list<MusicFile> records)
    {
        ASSERT_TRUE (db.upsertTracks (juce::Array<MusicFile> (records))) << db.connection.lastError;
    }

    // Accepts several statements in one string. It calls the connection directly, so a failure
    // shows up in lastError and in the assertion message.
    void exec (const juce::String& sql)
    {
        const juce::ScopedLock sl (db.mutex);
        ASSERT_TRUE (db.connection.execute (sql)) << sql << ": " << db.connection.lastError;
    }

    // Returns -1 when the query gives no row, which keeps a failed COUNT apart from a real 0. With
    // several rows the last one wins, because the callback overwrites v each time.
    juce::int64 scalar (const juce::String& sql)
    {
        const juce::ScopedLock sl (db.mutex);
        juce::int64 v = -1;
        db.connection.query (sql, [&v] (SqliteUtil::Statement& s) { v = s.getInt64 (0); });
        return v;
    }

    // Collects the first column of each row. A failed query and an empty result both give an empty
    // array; indexing that with [0] yields an empty string in JUCE, so such a comparison fails
    // without a crash.
    juce::StringArray column (const juce::String& sql)
    {
        const juce::ScopedLock sl (db.mutex);
        juce::StringArray v;
        db.connection.query (sql, [&v] (SqliteUtil::Statement& s) { v.add (s.getString (0)); });
        return v;
    }

    // Keeps the order and any duplicates of the input, so the result can stand for the exact row
    // sequence.
    static juce::StringArray pathsOf (const juce::Array<MusicFile>& files)
    {
        juce::StringArray p;
        for (auto& f : files)
            p.add (f.filePath);
        return p;
    }

    korvotest::TempDir temp;
    juce::File dbFile;
    std::unique_ptr<CapturingLogger> logger;
    // Declared last and so destroyed first: its destructor runs while the logger and the temporary
    // folder still exist.
    LibraryDatabase db;
};

//==============================================================================
TEST_F (LibraryDatabaseTest, OpenCreatesFolderAndFullSchema)
{
    EXPECT_TRUE (dbFile.existsAsFile());
    EXPECT_TRUE (db.isFts5Available());
    EXPECT_EQ (column ("PRAGMA journal_mode;")[0], "wal");
    // The busy timeout and foreign key enforcement belong to a connection and are not stored in
    // the file, so they have to be read through db's own connection. WAL mode, by contrast, is
    // recorded in the database file.
    EXPECT_EQ (scalar ("PRAGMA busy_timeout;"), 5000);
    EXPECT_EQ (scalar ("PRAGMA foreign_keys;"), 1);

    // The filters leave out SQLite's internal tables and the shadow tables that FTS5 creates
    // beside tracks_fts. The ORDER BY makes the joined list independent of creation order.
    const auto tables = column ("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                "AND name NOT LIKE 'tracks_fts%' ORDER BY name;");
    EXPECT_EQ (tables.joinIntoString (","),
               "favorite_radio_stations,favorites,library_folders,library_overview,listening_events,meta,network_stations,"
               "play_events,playlist_covers,playlist_tracks,playlists,radio_browser_history,"
               "recent_radio_stations,tracks");
    // 14 is the group of track indexes that OldLibraryGainsSortIndexesAndKeepsItsTracks drops and
    // expects back; 9 covers the remaining idx_ indexes. Adding an index to the schema means
    // changing one of the two numbers.
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%';"), 9 + 14);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'tracks_fts_%';"), 3);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'tracks_gen_%';"), 3);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM sqlite_master WHERE name = 'tracks_fts';"), 1);
    EXPECT_EQ (logger->count ("[LibraryDatabase] SQL error"), 0);
}

TEST_F (LibraryDatabaseTest, ReopeningAnExistingLibraryKeepsItsContentAndLogsNothing)
{
    add ({ track ("/m/a.flac", "Alpha") });
    // The fixed time 123 shows later that reopening did not rewrite the favourite with a new time.
    db.insertFavorite ("/m/a.flac", 123);
    // The stored CREATE statements serve as a fingerprint of the schema: any object added, dropped
    // or redefined by a later open changes this text.
    const auto schemaBefore = column ("SELECT sql FROM sqlite_master ORDER BY name;").joinIntoString ("\n");

    LibraryDatabase second;
    // db still holds the same file here, so this open works on an existing schema while another
    // connection is live.
    ASSERT_TRUE (second.open (dbFile));
    ASSERT_TRUE (db.open (dbFile));  // open again on an open object: old connection closed first

    juce::Array<MusicFile> rows;
    // An empty condition, an empty order and a limit of -1 together ask for the whole table.
    second.queryTracks ({}, {}, 0, -1, rows);
    ASSERT_EQ (rows.size(), 1);
    EXPECT_EQ (rows[0].title, "Alpha");
    EXPECT_EQ (column ("SELECT sql FROM sqlite_master ORDER BY name;").joinIntoString ("\n"), schemaBefore);
    EXPECT_EQ (scalar ("SELECT added_at FROM favorites;"), 123);
    EXPECT_EQ (logger->count ("[LibraryDatabase] SQL error"), 0);
}

TEST_F (LibraryDatabaseTest, OldPlaylistsTableGainsDescription)
{
    const auto old = temp.file ("old/library.db");
    {
        LibraryDatabase raw;
        // sqlite3_open can create a file but not its parent folder.
        ASSERT_TRUE (old.getParentDirectory().createDirectory());
        // Opens the handle directly and bypasses LibraryDatabase::open, so the file holds nothing
        // but the table created below. The enclosing block ends raw's lifetime before the same
        // file is opened again.
        ASSERT_EQ (sqlite3_open (old.getFullPathName().toRawUTF8(), &raw.connection.db), SQLITE_OK);
        ASSERT_TRUE (raw.connection.execute ("CREATE TABLE playlists (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                                             "created_at INTEGER, updated_at INTEGER);"
                                             "INSERT INTO playlists VALUES ('p1', 'Old', 5, 6);"));
    }
    LibraryDatabase upgraded;
    ASSERT_TRUE (upgraded.open (old));
    juce::Array<UserPlaylist> playlists;
    upgraded.loadUserPlaylists (playlists);
    ASSERT_EQ (playlists.size(), 1);
    EXPECT_EQ (playlists[0].name, "Old");
    // A row written before the column existed reads back with an empty description.
    EXPECT_TRUE (playlists[0].description.isEmpty());
}

// A library.db written before the sort-order indexes existed gains them on open, keeps its rows,
// and the track list's orders then read an index instead of sorting the whole table.
TEST_F (LibraryDatabaseTest, OldLibraryGainsSortIndexesAndKeepsItsTracks)
{
    juce::Array<MusicFile> written;
    for (int i = 0; i < 30; ++i)
    {
        // The small moduli produce many ties: 30 rows share 7 titles, 3 artists and 4 dates, and
        // every fifth row is a video, which makes 6 of them.
        auto r = track ("/m/" + juce::String (i) + ".flac", "Title " + juce::String (i % 7), "Artist " + juce::String (i % 3));
        r.isVideo = i % 5 == 0;
        r.dateAdded = 1000 + i % 4;
        r.duration = 10.0 * (i % 6);
        written.add (r);
    }
    ASSERT_TRUE (db.upsertTracks (written));
    // Statistics are set with plain SQL after the upsert, giving play counts of 0 to 2 and a
    // last_played that falls as the id rises.
    exec ("UPDATE tracks SET play_count = id % 3, last_played = 100 - id;");

    // Selects the track indexes except six named ones, which stay in place throughout. The count
    // of 14 below depends on this list of exceptions.
    const auto indexNames = "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_tracks_%' "
                            "AND name NOT IN ('idx_tracks_artist', 'idx_tracks_album', 'idx_tracks_genre', "
                            "'idx_tracks_folder', 'idx_tracks_title', 'idx_tracks_file_path_hash') ORDER BY name;";
    // The names are copied out before the drops, so the loop is not reading sqlite_master while
    // the schema changes, and the same list is the expected result after reopening.
    const auto added = column (indexNames);
    ASSERT_EQ (added.size(), 14);
    for (auto& name : added)
        exec ("DROP INDEX " + name + ";");
    ASSERT_TRUE (column (indexNames).isEmpty());

    // Ordering by id gives both snapshots the same row order, so they can be compared index by
    // index.
    juce::Array<MusicFile> before;
    db.queryTracks ({}, "id", 0, -1, before);

    LibraryDatabase reopened;
    ASSERT_TRUE (reopened.open (dbFile));
    // Read through db and not through reopened, which shows that the indexes are in the file and
    // visible to another connection.
    EXPECT_EQ (column (indexNames), added);
    juce::Array<MusicFile> after;
    reopened.queryTracks ({}, "id", 0, -1, after);
    ASSERT_EQ (after.size(), 30);
    for (int i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ (after[i].filePath, before[i].filePath);
        EXPECT_EQ (after[i].title, before[i].title);
        EXPECT_EQ (after[i].playCount, before[i].playCount);
        EXPECT_EQ (after[i].dateAdded, before[i].dateAdded);
    }
    EXPECT_EQ (logger->count ("[LibraryDatabase] SQL error"), 0);

    auto sortsInMemory = [this] (const juce::String& condition, const juce::String& order)
    {
        const auto plan = column ("EXPLAIN QUERY PLAN SELECT " + selectColumnList ({}) + " FROM tracks"
                                  + (condition.isNotEmpty() ? " WHERE " + condition : juce::String()) + " ORDER BY " + order
                                  + " LIMIT 200 OFFSET 1000;");
        return plan.isEmpty() || plan.joinIntoString ("\n").contains ("TEMP B-TREE");
    };
    // Every sort mode of the all-music and all-videos views, the default (id) order included.
    for (int m = (int) TrackSortMode::Default; m < (int) TrackSortMode::Random; ++m)
        for (auto* condition : { "is_video = 0", "is_video = 1" })
            EXPECT_FALSE (sortsInMemory (condition, MusicLibraryDetail::viewOrderClause ((TrackSortMode) m)))
                << condition << " " << MusicLibraryDetail::viewOrderClause ((TrackSortMode) m);
    // The smart lists with a fixed order that cover the whole library.
    EXPECT_FALSE (sortsInMemory ({}, "date_added DESC"));
    EXPECT_FALSE (sortsInMemory ("play_count > 0", "play_count DESC"));
    EXPECT_FALSE (sortsInMemory ("is_video = 0", "date_added DESC"));
}

TEST_F (LibraryDatabaseTest, FailuresAreReportedNotHidden)
{
    // Not a database: open fails with SQLite's reason.
    const auto junk = temp.file ("junk.db");
    // Repeating the 19-character text gives 1900 bytes, more than SQLite's 100-byte header, so the
    // header check has real content to reject. SQLite reads the file lazily, so this kind of error
    // appears when a statement first touches it, not necessarily in sqlite3_open.
    ASSERT_TRUE (junk.replaceWithText (juce::String::repeatedString ("this is not sqlite ", 100)));
    LibraryDatabase bad;
    EXPECT_FALSE (bad.open (junk));
    EXPECT_TRUE (bad.connection.lastError.isNotEmpty());
    juce::Array<MusicFile> rows;
    // A query after a failed open must leave the result empty and must not crash.
    bad.queryTracks ({}, {}, 0, -1, rows);
    EXPECT_TRUE (rows.isEmpty());

    // A parent that cannot be a folder.
    const auto blocker = temp.file ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    LibraryDatabase noFolder;
    EXPECT_FALSE (noFolder.open (blocker.getChildFile ("library.db")));

    // A bad statement logs exactly one line.
    logger->lines.clear();
    // Goes through LibraryDatabase::execute, which logs failures, unlike the fixture's exec, which
    // uses the connection directly. The two checks below differ: the first fixes the prefix, the
    // second rules out any further line.
    db.execute ("SELEC nonsense;");
    EXPECT_EQ (logger->count ("[LibraryDatabase] SQL error: "), 1);
    EXPECT_EQ (logger->lines.size(), 1);
}

TEST_F (LibraryDatabaseTest, FullTextIndexFollowsInsertUpdateDelete)
{
    add ({ track ("/m/one.mp3", "Morning Light", "Ana", "Dawn") });
    // Binds the search text as a parameter, so it is parsed as an FTS5 query and not as SQL. It
    // returns -1 when stepping gives no row, for example after an error, which keeps that apart
    // from zero matches.
    auto matches = [this] (const juce::String& q)
    {
        const juce::ScopedLock sl (db.mutex);
        // The statement is declared after the lock, so it is destroyed before the mutex is
        // released.
        auto s = db.connection.prepare ("SELECT COUNT(*) FROM tracks_fts WHERE tracks_fts MATCH ?;");
        s.bindText (1, q);
        return s.step() ? s.getInt (0) : -1;
    };
    EXPECT_EQ (matches ("morning"), 1);
    EXPECT_EQ (matches ("ana"), 1);
    EXPECT_EQ (matches ("dawn"), 1);
    // None of the title, artist and album contains "one", so this match has to come from the path
    // or file name. The star makes it an FTS5 prefix search.
    EXPECT_EQ (matches ("one*"), 1);

    // This change does not pass through upsertTracks, so the index can follow it only by way of
    // the triggers on the table. The old word must go as well as the new one arrive.
    exec ("UPDATE tracks SET title = 'Evening Shade' WHERE file_path = '/m/one.mp3';");
    EXPECT_EQ (matches ("morning"), 0);
    EXPECT_EQ (matches ("evening"), 1);

    exec ("DELETE FROM tracks;");
    EXPECT_EQ (matches ("evening"), 0);
}

TEST_F (LibraryDatabaseTest, DeletingPlaylistCascadesToTracksButNotCover)
{
    // The cascade needs foreign key enforcement to be on for this connection, which open sets. The
    // cover row has no such link to its playlist, so it outlives it, and loadPlaylistCovers has to
    // cope with covers whose playlist is gone.
    exec ("INSERT INTO playlists (id, name) VALUES ('p', 'P');"
          "INSERT INTO playlist_tracks (playlist_id, track_path, sort_order) VALUES ('p', '/a', 0);"
          "INSERT INTO playlist_covers VALUES ('p', 'key');"
          "DELETE FROM playlists WHERE id = 'p';");
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM playlist_tracks;"), 0);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM playlist_covers;"), 1);
}

//==============================================================================
TEST_F (LibraryDatabaseTest, QueryTracksPagesAndOrders)
{
    juce::Array<MusicFile> rows;
    db.queryTracks ({}, {}, 0, 10, rows);
    EXPECT_TRUE (rows.isEmpty());

    add ({ track ("/m/c.flac", "C"), track ("/m/a.flac", "A"), track ("/m/b.flac", "B") });
    // Ids follow insertion order c, a, b, so skipping one row leaves a and b. The same array is
    // reused by the calls below, and each call replaces its content.
    db.queryTracks ({}, {}, 1, -1, rows);
    EXPECT_EQ (pathsOf (rows).joinIntoString (","), "/m/a.flac,/m/b.flac");  // id order from the offset
    // The condition and order arguments are SQL fragments, not column names, which is why a
    // direction can be part of the text.
    db.queryTracks ({}, "title DESC", 0, 2, rows);
    EXPECT_EQ (pathsOf (rows).joinIntoString (","), "/m/c.flac,/m/b.flac");
    db.queryTracks ("title = 'B'", {}, 0, -1, rows);
    EXPECT_EQ (pathsOf (rows).joinIntoString (","), "/m/b.flac");
    EXPECT_EQ (db.getTrackCount ({}), 3);
    EXPECT_EQ (db.getTrackCount ("title != 'B'"), 2);
}

TEST_F (LibraryDatabaseTest, RecordRoundTripsEveryColumn)
{
    MusicFile r = track ("/m/full.flac", "T", "Ar", "Al");
    r.subtitle = "sub"; r.composer = "comp"; r.conductor = "cond"; r.folder = "Music/x"; r.genre = "Rock";
    r.year = "1999"; r.trackNumber = "3"; r.discNumber = "1"; r.format = "FLAC"; r.bitrate = "900 kbps";
    r.sampleRate = 96000; r.numChannels = 2; r.copyright = "c"; r.bpm = "120"; r.musicalKey = "Am";
    r.mood = "calm"; r.mediaType = "CD"; r.publisher = "pub"; r.lyricist = "lyr"; r.remixer = "rmx";
    r.grouping = "grp"; r.isrc = "ISRC1"; r.language = "en"; r.work = "wrk"; r.setSubtitle = "set";
    r.releaseDate = "1999-01-01"; r.encodedBy = "enc"; r.catalogNumber = "cat"; r.barcode = "bar";
    // Both times lie far beyond the 32-bit range, as does the file size of 5000000000 below (2^32
    // is 4294967296), so a column read or bound as a 32-bit integer would come back changed.
    r.duration = 201.5; r.playCount = 4; r.dateAdded = 1700000000123; r.modificationTime = 1600000000456;
    r.coverArtCacheKey = "cover"; r.audioQuality = 1; r.fileSize = 5000000000LL; r.videoWidth = 1920;
    r.videoHeight = 1080; r.frameRate = 23.976; r.isVideo = true; r.isHdr = true; r.isDolbyVision = true;
    r.integratedLufs = -14.5; r.truePeak = -0.3; r.lastPlayed = 99;
    add ({ r });

    juce::Array<MusicFile> rows;
    db.getTracksByPaths ({ "/m/full.flac" }, rows);
    ASSERT_EQ (rows.size(), 1);
    const auto& g = rows[0];
    EXPECT_EQ (g.fileName, "full.flac");
    EXPECT_EQ (g.barcode, "bar");
    EXPECT_EQ (g.folder, "Music/x");
    EXPECT_EQ (g.sampleRate, 96000);
    EXPECT_EQ (g.playCount, 4);
    EXPECT_EQ (g.dateAdded, 1700000000123);
    EXPECT_EQ (g.modificationTime, 1600000000456);
    EXPECT_EQ (g.fileSize, 5000000000LL);
    EXPECT_DOUBLE_EQ (g.frameRate, 23.976);
    EXPECT_TRUE (g.isVideo);
    EXPECT_TRUE (g.isHdr);
    EXPECT_FALSE (g.isDolbyVision);  // no column
    EXPECT_EQ (g.lastPlayed, 0);     // not in the shared column list
    EXPECT_DOUBLE_EQ (g.integratedLufs, -14.5);
    EXPECT_DOUBLE_EQ (g.truePeak, -0.3);
    EXPECT_EQ (g.releaseDate, "1999-01-01");

    juce::String path = "untouched";
    // The lookup hash must come from the same juce::String::hash that upsertTracks uses to fill
    // file_path_hash. The output path is written only on a hit, as the "untouched" value shows.
    EXPECT_TRUE (db.findFilePathByHash (juce::String ("/m/full.flac").hash(), path));
    EXPECT_EQ (path, "/m/full.flac");
    path = "untouched";
    EXPECT_FALSE (db.findFilePathByHash (12345, path));
    EXPECT_EQ (path, "untouched");
}

TEST_F (LibraryDatabaseTest, TracksByPathsBatchesAndQuotes)
{
    juce::Array<MusicFile> records;
    juce::StringArray paths;
    for (int i = 0; i < 119; ++i)
    {
        records.add (track ("/m/t" + juce::String (i) + ".mp3"));
        paths.add ("/m/t" + juce::String (i) + ".mp3");
    }
    // The quotes, semicolon and comment marker must be treated as part of the path, both when the
    // row is written and when it is looked up.
    records.add (track ("/m/O'Brien's \"best\"; DROP TABLE tracks;--.mp3"));
    paths.add ("/m/O'Brien's \"best\"; DROP TABLE tracks;--.mp3");
    paths.add ("/m/not-in-library.mp3");
    ASSERT_TRUE (db.upsertTracks (records));

    juce::Array<MusicFile> out;
    // 121 paths are requested and 120 exist, so a path outside the library adds no row and does
    // not spoil the rest of its batch. The order of the result is not checked.
    db.getTracksByPaths (paths, out);
    EXPECT_EQ (out.size(), 120);
    EXPECT_TRUE (pathsOf (out).contains ("/m/O'Brien's \"best\"; DROP TABLE tracks;--.mp3"));

    db.getTracksByPaths ({}, out);  // empty list leaves the output alone
    EXPECT_EQ (out.size(), 120);
}

TEST_F (LibraryDatabaseTest, CountsAndAggregates)
{
    auto t = [] (const juce::String& p, double dur, bool video, int plays, juce::int64 size)
    {
        auto r = track (p);
        r.duration = dur; r.isVideo = video; r.playCount = plays; r.fileSize = size;
        return r;
    };

    auto empty = db.getLibraryCounts();
    EXPECT_EQ (empty.totalTracks + empty.audioTracks + empty.shortAudioTracks, 0);

    // The columns are path, seconds, video flag, plays and bytes. Audio is /a, /b and /z; /b and
    // /v have been played, but only /b is audio. The audio sums are 179 + 180 + 0 = 359 seconds
    // and 10 + 20 + 0 = 30 bytes.
    add ({ t ("/a", 179.0, false, 0, 10), t ("/b", 180.0, false, 2, 20), t ("/v", 60.0, true, 1, 30),
           t ("/z", 0.0, false, 0, 0) });

    const auto c = db.getLibraryCounts();
    EXPECT_EQ (c.totalTracks, 4);
    EXPECT_EQ (c.audioTracks, 3);
    EXPECT_EQ (c.videoTracks, 1);
    EXPECT_EQ (c.playedTracks, 2);
    EXPECT_EQ (c.playedAudioTracks, 1);
    EXPECT_EQ (c.shortAudioTracks, 1);  // 179 s counts, 180 s and 0 s do not

    // Starting from -1 shows that all three outputs are really written. SQL's SUM over no rows is
    // NULL, and the second call below checks that this case arrives as zero.
    int count = -1; double duration = -1; juce::int64 size = -1;
    db.getViewAggregates ("is_video = 0", count, duration, size);
    EXPECT_EQ (count, 3);
    EXPECT_DOUBLE_EQ (duration, 359.0);
    EXPECT_EQ (size, 30);
    db.getViewAggregates ("file_path = 'nothing'", count, duration, size);
    EXPECT_EQ (count, 0);
    EXPECT_EQ (duration, 0.0);
    EXPECT_EQ (size, 0);

    // Moves two of the four tracks into a folder; the other two have an empty folder and are
    // counted under the empty key, not dropped.
    exec ("UPDATE tracks SET folder = 'Music/x' WHERE file_path IN ('/a', '/b');");
    juce::HashMap<juce::String, int> byFolder;
    db.getTrackCountsByFolder (byFolder);
    EXPECT_EQ (byFolder["Music/x"], 2);
    EXPECT_EQ (byFolder[""], 2);

    exec ("UPDATE tracks SET modification_time = 77 WHERE file_path = '/v';");
    juce::HashMap<juce::String, juce::int64> modTimes;
    db.getAllTrackPathsAndModTimes (modTimes);
    EXPECT_EQ (modTimes.size(), 4);
    EXPECT_EQ (modTimes["/v"], 77);
}

TEST_F (LibraryDatabaseTest, SummariesGroupSpellings)
{
    auto t = [] (const juce::String& p, const juce::String& artist, const juce::String& album,
                 const juce::String& genre, int plays = 0)
    {
        auto r = track (p, {}, artist, album);
        r.genre = genre; r.playCount = plays;
        return r;
    };
    juce::Array<MusicFile> records;
    // The first three records differ in case, in a leading space and in artist, to exercise the
    // grouping. The loops after them add genre spellings without any album or artist, and the last
    // record has an artist only.
    records.add (t ("/1", "Artist A", "Blue", "Rock", 2));
    records.add (t ("/2", "Artist B", "blue", "Rock", 3));
    records.add (t ("/3", "Artist A", " Blue", "Rock"));
    for (int i = 0; i < 2; ++i) records.add (t ("/r" + juce::String (i), "", "", "Rock"));
    for (int i = 0; i < 3; ++i) records.add (t ("/l" + juce::String (i), "", "", "rock"));
    for (int i = 0; i < 2; ++i) records.add (t ("/p" + juce::String (i), "", "", "Rock; Pop"));
    records.add (t ("/n", "Nobody", "", ""));
    ASSERT_TRUE (db.upsertTracks (records));

    juce::Array<AlbumSummary> albums;
    db.getAlbumSummaries (albums);
    // One album per spelling-insensitive name and album artist: two artists' "Blue" stay apart.
    ASSERT_EQ (albums.size(), 2);
    EXPECT_EQ (albums[0].name, "Blue");  // smallest spelling in byte order, trimmed
    EXPECT_EQ (albums[0].artist, "Artist A");
    // "Blue" and " Blue" by Artist A merge once the space is trimmed, giving 2 tracks and 2 + 0
    // plays. The eight tracks with an empty album form no group.
    EXPECT_EQ (albums[0].trackCount, 2);
    EXPECT_EQ (albums[0].totalPlays, 2);
    EXPECT_EQ (albums[1].name, "blue");
    EXPECT_EQ (albums[1].artist, "Artist B");
    EXPECT_EQ (albums[1].trackCount, 1);
    EXPECT_EQ (albums[1].totalPlays, 3);
    // The wording of this log line is part of what is tested, including its row count and success
    // flag.
    EXPECT_EQ (logger->count ("[LibraryDatabase] getAlbumSummaries: rows=2 ok=1"), 1);

    juce::Array<ArtistSummary> artists;
    db.getArtistSummaries (artists);
    // The seven tracks with an empty artist add no entry, which leaves Artist A, Artist B and
    // Nobody.
    ASSERT_EQ (artists.size(), 3);
    EXPECT_EQ (artists[0].name, "Artist A");
    EXPECT_EQ (artists[0].albums.joinIntoString ("|"), "Blue");
    EXPECT_EQ (artists[2].name, "Nobody");
    EXPECT_TRUE (artists[2].albums.isEmpty());  // GROUP_CONCAT of empty albums

    juce::Array<GenreSummary> genres;
    db.getGenreSummaries (genres);
    ASSERT_EQ (genres.size(), 2);
    EXPECT_EQ (genres[0].name, "Rock");
    // 5 tracks say "Rock", 3 say "rock" and 2 say "Rock; Pop": 5 + 3 + 2 = 10. A combined value
    // counts once for each of its parts, so Pop gets 2, and the empty genre gets no entry.
    EXPECT_EQ (genres[0].trackCount, 10);
    EXPECT_EQ (genres[1].name, "Pop");
    EXPECT_EQ (genres[1].trackCount, 2);

    // The statistics must agree with the summaries above: the same 2 albums, 3 artists and 2
    // genres over 3 + 2 + 3 + 2 + 1 = 11 tracks, with 2 + 3 = 5 plays.
    const auto stats = db.getStats();
    EXPECT_EQ (stats.trackCount, 11);
    EXPECT_EQ (stats.albumCount, 2);
    EXPECT_EQ (stats.artistCount, 3);
    EXPECT_EQ (stats.genreCount, 2);
    EXPECT_EQ (stats.totalPlays, 5);
}

TEST_F (LibraryDatabaseTest, StatsOfEmptyLibraryAreZero)
{
    const auto stats = db.getStats();
    EXPECT_EQ (stats.trackCount + stats.albumCount + stats.artistCount + stats.genreCount + stats.totalPlays, 0);
    EXPECT_EQ (stats.totalDuration, 0.0);
}

TEST_F (LibraryDatabaseTest, FoldersSaveAllOrNothing)
{
    const auto a = temp.file ("A"), b = temp.file ("B");
    // Saved as b before a, so the load shows that the given order is kept and not sorted.
    db.saveFolders ({ b, a });
    EXPECT_EQ (db.loadFolders(), juce::StringArray (b.getFullPathName(), a.getFullPathName()));

    db.saveFolders ({ a, a });  // duplicate: whole save rolled back
    EXPECT_EQ (db.loadFolders(), juce::StringArray (b.getFullPathName(), a.getFullPathName()));

    // An empty list is a valid save that clears the table, unlike the rejected save above, which
    // left the earlier folders in place.
    db.saveFolders ({});
    EXPECT_TRUE (db.loadFolders().isEmpty());
}

//==============================================================================
TEST_F (LibraryDatabaseTest, UpsertKeepsPlayStatisticsAndMeasuredLoudness)
{
    auto first = track ("/m/song.flac", "Old Title");
    first.dateAdded = 1000;
    first.integratedLufs = -9.0;
    first.truePeak = -1.0;
    add ({ first });
    // The id is kept for comparison: updating a row in place preserves it, whereas deleting and
    // reinserting the row would normally assign a new one.
    const auto id = scalar ("SELECT id FROM tracks;");
    exec ("UPDATE tracks SET play_count = 7, last_played = 5555, date_added = 1000;");

    // A rescan record: newer tags, engine statistics it could not know, loudness not measured.
    auto rescanned = track ("/m/song.flac", "New Title");
    rescanned.dateAdded = 999999;
    rescanned.playCount = 2;
    rescanned.modificationTime = 42;
    // One call updates an existing path and inserts a new one, so both cases pass through the same
    // batch.
    add ({ rescanned, track ("/m/new.flac", "Fresh") });

    juce::Array<MusicFile> rows;
    db.getTracksByPaths ({ "/m/song.flac" }, rows);
    ASSERT_EQ (rows.size(), 1);
    EXPECT_EQ (rows[0].title, "New Title");
    EXPECT_EQ (rows[0].modificationTime, 42);
    EXPECT_EQ (rows[0].playCount, 7);
    EXPECT_EQ (rows[0].dateAdded, 1000);
    EXPECT_DOUBLE_EQ (rows[0].integratedLufs, -9.0);
    EXPECT_DOUBLE_EQ (rows[0].truePeak, -1.0);
    // Read with SQL because last_played is not among the columns that getTracksByPaths fills.
    EXPECT_EQ (scalar ("SELECT last_played FROM tracks WHERE file_path = '/m/song.flac';"), 5555);
    EXPECT_EQ (scalar ("SELECT id FROM tracks WHERE file_path = '/m/song.flac';"), id);
    EXPECT_EQ (scalar ("SELECT file_path_hash FROM tracks WHERE file_path = '/m/new.flac';"),
               juce::String ("/m/new.flac").hash());

    // A new measurement does replace the stored one.
    rescanned.integratedLufs = -12.0;
    rescanned.truePeak = -2.0;
    add ({ rescanned });
    db.getTracksByPaths ({ "/m/song.flac" }, rows);
    EXPECT_DOUBLE_EQ (rows[0].integratedLufs, -12.0);
    EXPECT_DOUBLE_EQ (rows[0].truePeak, -2.0);
    // Three upserts over two distinct paths leave two rows, since the file path decides whether a
    // record is new.
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM tracks;"), 2);
}

// Rescanning unchanged files leaves their rows (and indexes, and full-text entries) untouched;
// a changed value is still written.
TEST_F (LibraryDatabaseTest, UpsertWritesOnlyRowsThatChange)
{
    juce::Array<MusicFile> rows;
    for (int i = 0; i < 5; ++i)
        rows.add (track ("/m/" + juce::String (i) + ".flac", "Song " + juce::String (i), "Band"));
    rows.getReference (2).integratedLufs = -9.0;
    ASSERT_TRUE (db.upsertTracks (rows));

    // This SQLite counter grows with each row inserted, updated or deleted on the connection,
    // including changes made by triggers. An unchanged value therefore means that neither the
    // table nor its triggers wrote anything.
    auto changes = [this] { return sqlite3_total_changes64 (db.connection.db); };
    auto before = changes();
    // -1000.0 marks loudness as not measured. It differs from the stored -9.0 but must count
    // neither as a new value nor as a reason to write the row.
    rows.getReference (2).integratedLufs = -1000.0;  // not measured this time: the stored value stays
    ASSERT_TRUE (db.upsertTracks (rows));
    EXPECT_EQ (changes(), before);

    rows.getReference (3).title = "Renamed";
    before = changes();
    ASSERT_TRUE (db.upsertTracks (rows));
    // Checks for growth and not an exact number, because triggers add their own writes to the one
    // changed row.
    EXPECT_GT (changes(), before);
    EXPECT_EQ (column ("SELECT title FROM tracks ORDER BY id;").joinIntoString (","), "Song 0,Song 1,Song 2,Renamed,Song 4");
    // The cast turns the stored -9.0 into -9, since scalar reads integers.
    EXPECT_EQ (scalar ("SELECT CAST(integrated_lufs AS INTEGER) FROM tracks WHERE file_path = '/m/2.flac';"), -9);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM tracks_fts WHERE tracks_fts MATCH 'renamed';"), 1);
}

TEST_F (LibraryDatabaseTest, UpsertBatchIsAllOrNothing)
{
    add ({ track ("/m/keep.flac", "Keep") });
    // This trigger makes SQLite refuse a chosen record, which gives the batch a failure partway
    // through.
    exec ("CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN new.title = 'bad' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    juce::Array<MusicFile> batch;
    // Comes before the refused record, so it has already been inserted when the failure happens
    // and must be rolled back with it.
    batch.add (track ("/m/x.flac", "X"));
    batch.add (track ("/m/y.flac", "bad"));
    EXPECT_FALSE (db.upsertTracks (batch));
    // The reason for the failure must still be in lastError after the rollback.
    EXPECT_TRUE (db.connection.lastError.contains ("refused")) << db.connection.lastError;
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM tracks;"), 1);
    // The connection is usable afterwards (no transaction left open).
    EXPECT_TRUE (db.upsertTracks ({ track ("/m/z.flac", "Z") }));
}

//==============================================================================
TEST_F (LibraryDatabaseTest, PlaylistsLoadWithTracksAndCovers)
{
    // Insertion order, title order and the playlist order set below all differ, so each expected
    // sequence can come from one ordering only.
    add ({ track ("/m/1.mp3", "Charlie"), track ("/m/2.mp3", "Alpha"), track ("/m/3.mp3", "Bravo") });
    exec ("INSERT INTO playlists (id, name, description, created_at, updated_at) VALUES "
          "('200_1', 'Second', 'd2', 200, 210), ('100_1', 'First', NULL, 100, 150);"
          "INSERT INTO playlist_tracks VALUES ('100_1', '/m/3.mp3', 0), ('100_1', '/gone.mp3', 1), "
          "('100_1', '/m/1.mp3', 2), ('100_1', '/m/2.mp3', 3);"
          "INSERT INTO playlist_covers VALUES ('200_1', 'coverkey'), ('orphan', 'x');"
          // A row left from a playlist deleted while foreign keys were off.
          "PRAGMA foreign_keys=OFF;"
          "INSERT INTO playlist_tracks VALUES ('orphan', '/m/1.mp3', 0);"
          "PRAGMA foreign_keys=ON;");

    juce::Array<UserPlaylist> playlists;
    // Covers are attached to playlists already in the array and never add any, so
    // loadUserPlaylists has to run first. The 'orphan' cover is ignored for the same reason.
    db.loadPlaylistCovers (playlists);  // nothing loaded yet: nothing to set
    EXPECT_TRUE (playlists.isEmpty());

    db.loadUserPlaylists (playlists);
    db.loadPlaylistCovers (playlists);
    ASSERT_EQ (playlists.size(), 2);
    EXPECT_EQ (playlists[0].id, "100_1");
    // The list of paths inside a playlist keeps /gone.mp3, although getPlaylistTracks below leaves
    // it out. A path whose file has left the library is therefore not lost from the playlist.
    EXPECT_EQ (playlists[0].tracks.joinIntoString (","), "/m/3.mp3,/gone.mp3,/m/1.mp3,/m/2.mp3");
    EXPECT_EQ (playlists[0].updatedAt, 150);
    EXPECT_TRUE (playlists[0].coverArtCacheKey.isEmpty());
    EXPECT_EQ (playlists[1].description, "d2");
    EXPECT_EQ (playlists[1].coverArtCacheKey, "coverkey");

    // Entries of files that left the library are skipped before paging.
    EXPECT_EQ (pathsOf (db.getPlaylistTracks ("100_1", {}, 0, 2)).joinIntoString (","), "/m/3.mp3,/m/1.mp3");
    // With /gone.mp3 skipped the sequence is 3, 1, 2, so offset 2 lands on /m/2.mp3. Paging before
    // the skip would have returned /m/1.mp3 here as well and repeated it across pages.
    EXPECT_EQ (pathsOf (db.getPlaylistTracks ("100_1", {}, 2, 10)).joinIntoString (","), "/m/2.mp3");
    // The order fragment must name the tracks table by the query's alias t. Alpha, Bravo and
    // Charlie are files 2, 3 and 1.
    EXPECT_EQ (pathsOf (db.getPlaylistTracks ("100_1", "t.title", 0, -1)).joinIntoString (","),
               "/m/2.mp3,/m/3.mp3,/m/1.mp3");
    // The id must be compared as plain data; if it became part of the SQL, the condition would
    // match every entry.
    EXPECT_TRUE (db.getPlaylistTracks ("x' OR '1'='1", {}, 0, -1).isEmpty());
}

TEST_F (LibraryDatabaseTest, FavouritesKeepTheirOwnTimes)
{
    add ({ track ("/m/a.mp3", "A"), track ("/m/b.mp3", "B"), track ("/m/c.mp3", "C") });
    EXPECT_TRUE (db.insertFavorite ("/m/a.mp3", 100));
    EXPECT_TRUE (db.insertFavorite ("/m/b.mp3", 300));
    EXPECT_TRUE (db.insertFavorite ("/m/a.mp3", 999));  // already there: keeps 100
    EXPECT_TRUE (db.insertFavorite ("/gone.mp3", 200));

    juce::StringArray favs;
    db.loadFavorites (favs);
    // Newest first by stored time: 300, 200, 100. The path that is not in the library stays in
    // this list, while queryFavoriteTracks below leaves it out because it has no track record to
    // return.
    EXPECT_EQ (favs.joinIntoString (","), "/m/b.mp3,/gone.mp3,/m/a.mp3");

    juce::Array<MusicFile> rows;
    db.queryFavoriteTracks ({}, 0, -1, rows);
    EXPECT_EQ (pathsOf (rows).joinIntoString (","), "/m/b.mp3,/m/a.mp3");

    // A save of the whole list keeps existing times, drops removed paths, times only new ones.
    ASSERT_TRUE (db.syncFavorites ({ "/m/a.mp3", "/m/b.mp3", "/m/c.mp3" }, 5000));
    EXPECT_EQ (scalar ("SELECT added_at FROM favorites WHERE file_path = '/m/a.mp3';"), 100);
    EXPECT_EQ (scalar ("SELECT added_at FROM favorites WHERE file_path = '/m/b.mp3';"), 300);
    EXPECT_EQ (scalar ("SELECT added_at FROM favorites WHERE file_path = '/m/c.mp3';"), 5000);
    // /gone.mp3 is not in the saved list, so it is removed: a, b and c remain.
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM favorites;"), 3);

    // Paths differing only in case are different favourites.
    EXPECT_TRUE (db.insertFavorite ("/M/A.mp3", 1));
    EXPECT_TRUE (db.deleteFavorite ("/m/a.mp3"));
    db.loadFavorites (favs);
    // The times are 5000, 300 and 1, newest first. Only the exact spelling /m/a.mp3 was deleted.
    EXPECT_EQ (favs.joinIntoString (","), "/m/c.mp3,/m/b.mp3,/M/A.mp3");
}

//==============================================================================
TEST_F (LibraryDatabaseTest, ListeningEventsRoundTripAndTrim)
{
    // Timestamps fall from 1000 to 996 while ids rise, so ordering by time and ordering by id give
    // opposite results and cannot be confused.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (db.insertListeningEvent ({ "/m/" + juce::String (i), 1000 - i, 30.0 + i, 200.0, "Rock", "A", "B" }));
    juce::Array<ListeningEvent> events;
    db.loadListeningEvents (events);
    ASSERT_EQ (events.size(), 5);
    EXPECT_EQ (events[0].filePath, "/m/4");  // oldest timestamp first
    EXPECT_EQ (events[0].timestamp, 996);
    EXPECT_DOUBLE_EQ (events[0].durationListened, 34.0);
    EXPECT_EQ (events[0].genre, "Rock");

    db.trimListeningEvents (2);
    db.loadListeningEvents (events);
    EXPECT_EQ (events.size(), 2);
    // Trimming to 2 keeps the last two inserted, /m/3 and /m/4, although they have the oldest
    // timestamps. Loading then sorts by time: /m/4 at 996 comes before /m/3 at 997.
    EXPECT_EQ (events[1].filePath, "/m/3");  // newest rows by id remain
}

TEST_F (LibraryDatabaseTest, PlayEventsWindowAggregateRemoveAndTrim)
{
    EXPECT_EQ (db.getTotalPlays(), 0);
    // The rows are not inserted in time order, and two share the time 300, which leaves the
    // insertion order to decide between them. The doubled quote is SQL's way of writing one quote
    // inside a string.
    exec ("INSERT INTO play_events (played_at, file_path, title, duration) VALUES "
          "(100, '/a', 'A1', 10), (200, '/b', 'B', 20), (300, '/a', 'A2', 5), (300, '/O''Brien', 'Q', 1), "
          "(50, '/a', 'A0', 1);");

    juce::Array<PlaybackHistoryEntry> recent;
    db.loadRecentPlayEvents (recent, 100);
    ASSERT_EQ (recent.size(), 5);
    EXPECT_EQ (recent[0].filePath, "/O'Brien");  // same time as '/a' but inserted later
    EXPECT_EQ (recent[1].title, "A2");
    EXPECT_EQ (recent[4].playedAt, 50);
    db.loadRecentPlayEvents (recent, 2);
    EXPECT_EQ (recent.size(), 2);

    juce::Array<LibraryDatabase::PlayEventAggregate> aggregates;
    // The start time is inclusive: /a counts its events at 100 and 300 but not the one at 50,
    // giving 2 plays and 10 + 5 = 15 seconds. The title comes from its latest event.
    db.aggregatePlayEventsSince (100, aggregates);
    ASSERT_EQ (aggregates.size(), 3);
    // Searches for /a and does not index it, so the test does not depend on the order of the
    // aggregates.
    for (const auto& a : aggregates)
    {
        if (a.filePath == "/a")
        {
            EXPECT_EQ (a.playCount, 2);
            EXPECT_DOUBLE_EQ (a.totalDuration, 15.0);
            EXPECT_EQ (a.lastPlayedAt, 300);
            EXPECT_EQ (a.title, "A2");
        }
    }
    db.aggregatePlayEventsSince (301, aggregates);
    EXPECT_TRUE (aggregates.isEmpty());

    logger->lines.clear();
    // Returns the number of rows removed, not of paths: one for /O'Brien, none for /never and
    // three for /a. Only the event for /b is left.
    EXPECT_EQ (db.removePlayEventsForPaths ({ "/O'Brien", "/never", "/a" }), 4);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events;"), 1);
    EXPECT_EQ (logger->lines.size(), 0);
}

TEST_F (LibraryDatabaseTest, TrimPlayEventsKeepsNewest20000)
{
    // The recursive query generates 20000 rows in one statement, with ids 1 to 20000 in a new
    // table. That is exactly the limit, so the first trim must remove nothing.
    exec ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
          "INSERT INTO play_events (played_at, file_path) SELECT i, '/p' FROM n;");
    db.trimPlayEvents();
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events;"), 20000);
    // This row has the oldest time but the highest id. The trim removes id 1 and leaves 2 as the
    // smallest, so "newest" means last inserted, not last played.
    exec ("INSERT INTO play_events (played_at, file_path) VALUES (0, '/q');");
    db.trimPlayEvents();
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events;"), 20000);
    EXPECT_EQ (scalar ("SELECT MIN(id) FROM play_events;"), 2);
}

TEST_F (LibraryDatabaseTest, RadioStations)
{
    db.addNetworkStation ("One", "http://one", "news");
    db.addNetworkStation ("Two", "http://two", "");
    auto stations = db.getAllNetworkStations();
    ASSERT_EQ (stations.size(), 2u);
    // Finds the id by name, so the test does not depend on the order in which stations are
    // returned. The other one is deleted below.
    const int id = stations[0].name == "One" ? stations[0].id : stations[1].id;
    db.updateNetworkStation (id, "Uno", "http://uno", "talk");
    db.deleteNetworkStation (id == stations[0].id ? stations[1].id : stations[0].id);
    stations = db.getAllNetworkStations();
    ASSERT_EQ (stations.size(), 1u);
    EXPECT_EQ (stations[0].name, "Uno");
    EXPECT_EQ (stations[0].category, "talk");

    db.addFavoriteRadioStation ("R", "http://r", "icon", "DE", "jazz", "MP3", 128);
    // Same address as the line above, so this replaces the stored station and does not add a
    // second one: the name and bitrate become those of R2.
    db.addFavoriteRadioStation ("R2", "http://r", "icon", "DE", "jazz", "AAC", 64);
    const auto favs = db.getFavoriteRadioStations();
    ASSERT_EQ (favs.size(), 1u);
    EXPECT_EQ (favs[0].name, "R2");
    EXPECT_EQ (favs[0].bitrate, 64);
    EXPECT_TRUE (db.isFavoriteRadioStation ("http://r"));
    db.removeFavoriteRadioStation ("http://r");
    EXPECT_FALSE (db.isFavoriteRadioStation ("http://r"));
}

TEST_F (LibraryDatabaseTest, ConcurrentWritersAndReadersShareTheConnection)
{
    // Workers only set this flag, and the check runs on the main thread after the joins. It is
    // captured by reference, so it must outlive the threads, while t is copied because the loop
    // goes on changing it.
    std::atomic<bool> failed { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([this, t, &failed]
        {
            for (int i = 0; i < 50; ++i)
            {
                // Each thread writes under its own prefix, so no path repeats and 4 x 50 = 200
                // rows must remain at the end.
                if (! db.upsertTracks ({ track ("/t" + juce::String (t) + "/" + juce::String (i), "x") }))
                    failed = true;
                juce::Array<MusicFile> rows;
                // Reads alternate with writes, so queries and upsert transactions from different
                // threads compete for the one connection.
                db.queryTracks ({}, {}, 0, 10, rows);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE (failed.load());
    EXPECT_EQ (db.getTrackCount ({}), 200);
}
} // namespace
