/*
 * Keeps the music library in one SQLite file: tracks, folders, playlists, favourites, play history
 * and radio stations. open builds or upgrades the schema and has to succeed before the other calls
 * are of use; the re-entrant mutex guards the connection, so methods may call one another while
 * they hold it. Track records go in through upsertTracks and come back through readMusicFile, both
 * tied to the column order of getTrackColumnNames. Triggers keep the full-text index and a
 * generation number in step with the tracks table, and that number decides whether the stored
 * overview figures still hold. A bulk load sets triggers and secondary indexes aside and leaves a
 * marker, so that the next open can finish it.
 */
#include "Library/LibraryDatabase.h"

#include "Library/GenreNormalizer.h"

#include <cstring>
#include <iostream>
#include <unordered_map>
#include <unordered_set>

namespace
{
// Schema texts: stored files depend on these, keep them as they are.
const char* const createLibraryFolders =
    "CREATE TABLE IF NOT EXISTS library_folders ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "path TEXT NOT NULL UNIQUE, "
    "sort_order INTEGER NOT NULL DEFAULT 0);";

// The UNIQUE file_path is what the upsert's ON CONFLICT clause relies on. The defaults -1000 for
// integrated_lufs and -200 for true_peak stand for "not measured": the upsert takes a new value
// only when it lies above them.
const char* const createTracks =
    "CREATE TABLE IF NOT EXISTS tracks ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "file_path TEXT NOT NULL UNIQUE, "
    "file_path_hash INTEGER DEFAULT 0, "
    "file_name TEXT, title TEXT, artist TEXT, album TEXT, subtitle TEXT, composer TEXT, "
    "conductor TEXT, folder TEXT, genre TEXT, year TEXT, track_number TEXT, disc_number TEXT, "
    "format TEXT, bitrate TEXT, "
    "sample_rate INTEGER DEFAULT 0, num_channels INTEGER DEFAULT 0, "
    "copyright TEXT, bpm TEXT, musical_key TEXT, mood TEXT, media_type TEXT, publisher TEXT, "
    "lyricist TEXT, remixer TEXT, grouping TEXT, isrc TEXT, language TEXT, work TEXT, "
    "set_subtitle TEXT, release_date TEXT, encoded_by TEXT, catalog_number TEXT, barcode TEXT, "
    "duration REAL DEFAULT 0, play_count INTEGER DEFAULT 0, last_played INTEGER DEFAULT 0, "
    "date_added INTEGER DEFAULT 0, modification_time INTEGER DEFAULT 0, "
    "cover_art_cache_key TEXT, audio_quality INTEGER DEFAULT 0, file_size INTEGER DEFAULT 0, "
    "video_width INTEGER DEFAULT 0, video_height INTEGER DEFAULT 0, frame_rate REAL DEFAULT 0, "
    "is_video INTEGER DEFAULT 0, is_hdr INTEGER DEFAULT 0, "
    "integrated_lufs REAL DEFAULT -1000, true_peak REAL DEFAULT -200);";

const char* const createPlaylists =
    "CREATE TABLE IF NOT EXISTS playlists ("
    "id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, "
    "created_at INTEGER, updated_at INTEGER);";

const char* const addPlaylistDescription = "ALTER TABLE playlists ADD COLUMN description TEXT;";
// Tracks tables made before the album-artist column gain it; NULL means the tag was never read.
const char* const addAlbumArtist = "ALTER TABLE tracks ADD COLUMN album_artist TEXT;";
// The genre keys of each row's genre tag (GenreNormalizer::joinedKeys), so the tracks of one
// genre are found in SQL instead of expanding every tag in memory. NULL: the tag names none.
const char* const addGenreKeys = "ALTER TABLE tracks ADD COLUMN genre_keys TEXT;";
// The row in meta under this key holds the GenreNormalizer::keysVersion that the stored genre_keys
// were made with.
const char* const genreKeysVersionKey = "genre_keys_version";

// Runs on every open, so each statement has to be repeatable: IF NOT EXISTS for tables and
// indexes, and OR IGNORE for the tracks_generation row, which keeps the number an existing file
// has reached. The meta table has to exist before the genre keys are checked and before a
// generation trigger fires, as both use it.
const char* const schemaAfterPlaylists[] = {
    "CREATE TABLE IF NOT EXISTS playlist_tracks ("
    "playlist_id TEXT NOT NULL, track_path TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (playlist_id, track_path), "
    "FOREIGN KEY (playlist_id) REFERENCES playlists(id) ON DELETE CASCADE);",

    "CREATE TABLE IF NOT EXISTS playlist_covers ("
    "playlist_id TEXT PRIMARY KEY, cover_art_cache_key TEXT);",

    "CREATE TABLE IF NOT EXISTS favorites ("
    "file_path TEXT PRIMARY KEY, added_at INTEGER);",

    "CREATE TABLE IF NOT EXISTS listening_events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT NOT NULL, timestamp INTEGER NOT NULL, "
    "duration_listened REAL DEFAULT 0, track_duration REAL DEFAULT 0, "
    "genre TEXT, artist TEXT, album TEXT);",

    "CREATE TABLE IF NOT EXISTS play_events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, played_at INTEGER NOT NULL, file_path TEXT NOT NULL, "
    "title TEXT, artist TEXT, album TEXT, duration REAL NOT NULL DEFAULT 0);",

    "CREATE TABLE IF NOT EXISTS network_stations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, url TEXT NOT NULL, "
    "category TEXT DEFAULT '', "
    "created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), "
    "updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));",

    "CREATE TABLE IF NOT EXISTS favorite_radio_stations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, url TEXT NOT NULL UNIQUE, "
    "favicon TEXT DEFAULT '', country_code TEXT DEFAULT '', tags TEXT DEFAULT '', "
    "codec TEXT DEFAULT '', bitrate INTEGER DEFAULT 0, "
    "created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));",

    "CREATE TABLE IF NOT EXISTS recent_radio_stations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, url TEXT NOT NULL, "
    "favicon TEXT DEFAULT '', country_code TEXT DEFAULT '', tags TEXT DEFAULT '', "
    "codec TEXT DEFAULT '', bitrate INTEGER DEFAULT 0, source TEXT DEFAULT '', "
    "played_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));",

    "CREATE TABLE IF NOT EXISTS radio_browser_history ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, action TEXT NOT NULL, detail TEXT DEFAULT '', "
    "created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));",

    "CREATE INDEX IF NOT EXISTS idx_tracks_artist ON tracks(artist);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_album ON tracks(album);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_genre ON tracks(genre);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_folder ON tracks(folder);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_title ON tracks(title);",
    "CREATE INDEX IF NOT EXISTS idx_events_timestamp ON listening_events(timestamp);",
    "CREATE INDEX IF NOT EXISTS idx_play_events_played_at ON play_events(played_at);",
    "CREATE INDEX IF NOT EXISTS idx_play_events_path ON play_events(file_path);",

    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL DEFAULT 0);",
    "INSERT OR IGNORE INTO meta (key, value) VALUES ('tracks_generation', 0);",
    "CREATE TABLE IF NOT EXISTS library_overview (part INTEGER PRIMARY KEY, generation INTEGER NOT NULL, data BLOB NOT NULL);",

    "CREATE INDEX IF NOT EXISTS idx_tracks_file_path_hash ON tracks(file_path_hash);",
};

// Indexes for the track list's sort orders, added after the fixed schema so an existing
// library.db gains them on its next open. is_video alone (with the row id every index ends in)
// keeps the views' default order free of a sort; the (is_video, column) pairs serve the all-music and
// all-videos views (their rows, deep pages and row lookups read the index alone); the single
// columns serve the lists with no condition (recently added, most played). A failure here costs
// speed only, so it does not fail the open.
const char* const sortIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_tracks_video ON tracks(is_video);",  // the views' default (id) order
    "CREATE INDEX IF NOT EXISTS idx_tracks_video_date_added ON tracks(is_video, date_added);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_video_title ON tracks(is_video, title);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_video_artist ON tracks(is_video, artist);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_video_album ON tracks(is_video, album);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_video_file_name ON tracks(is_video, file_name);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_video_duration ON tracks(is_video, duration);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_video_file_size ON tracks(is_video, file_size);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_video_play_count ON tracks(is_video, play_count);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_date_added ON tracks(date_added);",
    "CREATE INDEX IF NOT EXISTS idx_tracks_play_count ON tracks(play_count);",
    // Every scan compares all stored paths and times with the files; this serves it without the rows.
    "CREATE INDEX IF NOT EXISTS idx_tracks_path_time ON tracks(file_path, modification_time);",
    // One album's and one artist's tracks, as the album and artist views look them up (the same
    // expressions as their queries, or the index is not used).
    "CREATE INDEX IF NOT EXISTS idx_tracks_album_key ON tracks(LOWER(TRIM(album)), LOWER(TRIM(COALESCE(NULLIF(TRIM(album_artist), ''), artist, ''))));",
    "CREATE INDEX IF NOT EXISTS idx_tracks_artist_key ON tracks(LOWER(artist));",
};

// Every change to a track row raises the tracks generation, so figures derived from the table
// and stored with the generation they were read at are known to be current while it is equal.
const char* const generationTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS tracks_gen_ai AFTER INSERT ON tracks BEGIN "
    " UPDATE meta SET value = value + 1 WHERE key = 'tracks_generation';END;",

    "CREATE TRIGGER IF NOT EXISTS tracks_gen_ad AFTER DELETE ON tracks BEGIN "
    " UPDATE meta SET value = value + 1 WHERE key = 'tracks_generation';END;",

    "CREATE TRIGGER IF NOT EXISTS tracks_gen_au AFTER UPDATE ON tracks BEGIN "
    " UPDATE meta SET value = value + 1 WHERE key = 'tracks_generation';END;",
};

// The same step the triggers take, run by hand at the start and the end of a bulk load, when the
// triggers are not there to do it.
const char* const bumpGeneration = "UPDATE meta SET value = value + 1 WHERE key = 'tracks_generation';";

// An external-content table: it holds the index but not the text, which SQLite reads from tracks
// by id. It does not follow changes to tracks by itself; the triggers below do that.
const char* const createFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING fts5(title, artist, album, file_name, "
    "content=tracks, content_rowid=id);";

// To remove an entry, FTS5 has to be given the very values that were indexed, so the delete and
// update triggers pass the old ones. An update is a removal followed by an insert; without the
// removal, a search for the former title would still find the row.
const char* const ftsTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS tracks_fts_ai AFTER INSERT ON tracks BEGIN "
    " INSERT INTO tracks_fts(rowid, title, artist, album, file_name) "
    " VALUES (new.id, new.title, new.artist, new.album, new.file_name);END;",

    "CREATE TRIGGER IF NOT EXISTS tracks_fts_ad AFTER DELETE ON tracks BEGIN "
    " INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, album, file_name) "
    " VALUES ('delete', old.id, old.title, old.artist, old.album, old.file_name);END;",

    "CREATE TRIGGER IF NOT EXISTS tracks_fts_au AFTER UPDATE ON tracks BEGIN "
    " INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, album, file_name) "
    " VALUES ('delete', old.id, old.title, old.artist, old.album, old.file_name); "
    " INSERT INTO tracks_fts(rowid, title, artist, album, file_name) "
    " VALUES (new.id, new.title, new.artist, new.album, new.file_name);END;",
};

// Full batches share one statement text, which can therefore be cached and reused.
constexpr int pathBatchSize = 50;
constexpr int listeningEventsKept = 5000;

juce::String decimal (juce::int64 value) { return juce::String (value); }

// Binds file_name .. true_peak (every track column after file_path) from parameter `first` on.
void bindTrackFieldsAfterPath (SqliteUtil::Statement& s, const MusicFile& r, int first)
{
    // The order here has to be that of getTrackColumnNames from its second entry on, followed by
    // genre_keys. With first = 3, file_name is parameter 3, because the path and its hash take 1
    // and 2. SQLite would accept two swapped text columns without an error, so a new column goes
    // into both lists at the same place.
    int i = first;
    s.bindText (i++, r.fileName);
    s.bindText (i++, r.title);
    s.bindText (i++, r.artist);
    s.bindText (i++, r.album);
    s.bindText (i++, r.subtitle);
    s.bindText (i++, r.composer);
    s.bindText (i++, r.conductor);
    s.bindText (i++, r.folder);
    s.bindText (i++, r.genre);
    s.bindText (i++, r.year);
    s.bindText (i++, r.trackNumber);
    s.bindText (i++, r.discNumber);
    s.bindText (i++, r.format);
    s.bindText (i++, r.bitrate);
    s.bindInt (i++, r.sampleRate);
    s.bindInt (i++, r.numChannels);
    s.bindText (i++, r.copyright);
    s.bindText (i++, r.bpm);
    s.bindText (i++, r.musicalKey);
    s.bindText (i++, r.mood);
    s.bindText (i++, r.mediaType);
    s.bindText (i++, r.publisher);
    s.bindText (i++, r.lyricist);
    s.bindText (i++, r.remixer);
    s.bindText (i++, r.grouping);
    s.bindText (i++, r.isrc);
    s.bindText (i++, r.language);
    s.bindText (i++, r.work);
    s.bindText (i++, r.setSubtitle);
    s.bindText (i++, r.releaseDate);
    s.bindText (i++, r.encodedBy);
    s.bindText (i++, r.catalogNumber);
    s.bindText (i++, r.barcode);
    s.bindDouble (i++, r.duration);
    s.bindInt (i++, r.playCount);
    s.bindInt64 (i++, r.dateAdded);
    s.bindInt64 (i++, r.modificationTime);
    s.bindText (i++, r.coverArtCacheKey);
    s.bindInt (i++, r.audioQuality);
    s.bindInt64 (i++, r.fileSize);
    s.bindInt (i++, r.videoWidth);
    s.bindInt (i++, r.videoHeight);
    s.bindDouble (i++, r.frameRate);
    s.bindInt (i++, r.isVideo ? 1 : 0);
    s.bindInt (i++, r.isHdr ? 1 : 0);
    s.bindDouble (i++, r.integratedLufs);
    s.bindDouble (i++, r.truePeak);
    // An empty album artist is stored as NULL, for which the album index falls back to the artist.
    // Both branches use up one parameter number, otherwise the genre keys would land in the wrong
    // column.
    if (r.albumArtist.isNotEmpty())
        s.bindText (i++, r.albumArtist);
    else
        s.bindNull (i++);
    // The keys are worked out from the genre at the moment of writing, so the two columns stay in
    // agreement. A tag "Rock/Pop" is stored with the keys ";rock;pop;".
    const auto genreKeys = GenreNormalizer::joinedKeys (r.genre);
    if (genreKeys.isNotEmpty())
        s.bindText (i++, genreKeys);
    else
        s.bindNull (i++);
}

// Builds the insert-or-update text from the column names on the first call and hands out the same
// string afterwards, which also lets the prepared statement be cached by its text.
const juce::String& upsertTracksSql()
{
    static const juce::String sql = []
    {
        const auto& cols = getTrackColumnNames();
        juce::StringArray insertCols;
        // The path comes first and its hash second; upsertTracks binds these two itself and leaves
        // parameter 3 onwards to bindTrackFieldsAfterPath.
        insertCols.add (cols[0]);
        insertCols.add ("file_path_hash");
        for (int i = 1; i < cols.size(); ++i)
            insertCols.add (cols[i]);
        // genre_keys is written with the record but is missing from getTrackColumnNames on purpose
        // of the reading side: a MusicFile has no field filled from it.
        insertCols.add ("genre_keys");

        juce::StringArray placeholders;
        for (int i = 0; i < insertCols.size(); ++i)
            placeholders.add ("?");

        // On a known path the row is updated in place (same id, so favourites, playlists and the
        // full-text index stay attached). Play statistics belong to the playback engine and are
        // never overwritten; loudness is kept unless the record brings a measured value.
        // A row whose values would all stay the same is not written at all, so rescanning an
        // unchanged file rewrites neither the row, nor its index entries, nor its full-text entry.
        juce::StringArray sets, differs;
        for (const auto& c : insertCols)
        {
            // The path is the conflict key and so already equal. date_added keeps the value of the
            // first insert, so a rescan does not make an old track look newly added.
            if (c == "file_path" || c == "play_count" || c == "date_added")
                continue;
            juce::String value = "excluded." + c;
            // Example: a row holds -14.2 and a rescan brings -1000. The expression gives back the
            // stored -14.2, so the value survives and does not count as a difference below either.
            if (c == "integrated_lufs")
                value = "CASE WHEN excluded.integrated_lufs > -1000 THEN excluded.integrated_lufs ELSE tracks.integrated_lufs END";
            else if (c == "true_peak")
                value = "CASE WHEN excluded.true_peak > -200 THEN excluded.true_peak ELSE tracks.true_peak END";
            sets.add (c + " = " + value);
            // IS NOT compares NULL like a value. With <> a change from NULL to "Rock" would yield
            // NULL, which the WHERE clause takes as false, and the row would not be updated.
            differs.add ("tracks." + c + " IS NOT " + value);
        }

        return "INSERT INTO tracks (" + insertCols.joinIntoString (", ") + ") VALUES ("
               + placeholders.joinIntoString (", ") + ") ON CONFLICT(file_path) DO UPDATE SET "
               + sets.joinIntoString (", ") + " WHERE " + differs.joinIntoString (" OR ") + ";";
    }();
    return sql;
}
} // namespace

//==============================================================================
const juce::StringArray& getTrackColumnNames()
{
    // This order is a contract. selectColumnList builds the SELECT from it, readMusicFile reads
    // the results by position, and upsertTracksSql and bindTrackFieldsAfterPath write by position.
    // A column added here needs its line at the same place in both the reading and the binding
    // function, and has to exist in the table.
    static const juce::StringArray columns {
        "file_path", "file_name", "title", "artist", "album", "subtitle", "composer", "conductor",
        "folder", "genre", "year", "track_number", "disc_number", "format", "bitrate", "sample_rate",
        "num_channels", "copyright", "bpm", "musical_key", "mood", "media_type", "publisher",
        "lyricist", "remixer", "grouping", "isrc", "language", "work", "set_subtitle", "release_date",
        "encoded_by", "catalog_number", "barcode", "duration", "play_count", "date_added",
        "modification_time", "cover_art_cache_key", "audio_quality", "file_size", "video_width",
        "video_height", "frame_rate", "is_video", "is_hdr", "integrated_lufs", "true_peak", "album_artist"
    };
    return columns;
}

const juce::String& selectColumnList (TrackAlias alias)
{
    // Built once: every row read pastes one of these into its statement.
    static const auto lists = []
    {
        // last_played is read but never written with the record: only a play sets it.
        auto cols = getTrackColumnNames();
        cols.add ("last_played");
        juce::StringArray prefixed;
        // The prefixed form is for joins: favorites has a file_path too, so the bare name would be
        // ambiguous there, while t.file_path is not.
        for (const auto& c : cols)
            prefixed.add ("t." + c);
        return std::pair<juce::String, juce::String> { cols.joinIntoString (", "), prefixed.joinIntoString (", ") };
    }();
    return alias == TrackAlias::t ? lists.second : lists.first;
}

// Fills a record from the current row of a statement that selected selectColumnList and nothing
// before it. Result columns count from 0, whereas bound parameters count from 1.
void readMusicFile (SqliteUtil::Statement& s, MusicFile& r)
{
    int i = 0;
    r.filePath = s.getString (i++);
    r.fileName = s.getString (i++);
    r.title = s.getString (i++);
    r.artist = s.getString (i++);
    r.album = s.getString (i++);
    r.subtitle = s.getString (i++);
    r.composer = s.getString (i++);
    r.conductor = s.getString (i++);
    r.folder = s.getString (i++);
    r.genre = s.getString (i++);
    r.year = s.getString (i++);
    r.trackNumber = s.getString (i++);
    r.discNumber = s.getString (i++);
    r.format = s.getString (i++);
    r.bitrate = s.getString (i++);
    r.sampleRate = s.getInt (i++);
    r.numChannels = s.getInt (i++);
    r.copyright = s.getString (i++);
    r.bpm = s.getString (i++);
    r.musicalKey = s.getString (i++);
    r.mood = s.getString (i++);
    r.mediaType = s.getString (i++);
    r.publisher = s.getString (i++);
    r.lyricist = s.getString (i++);
    r.remixer = s.getString (i++);
    r.grouping = s.getString (i++);
    r.isrc = s.getString (i++);
    r.language = s.getString (i++);
    r.work = s.getString (i++);
    r.setSubtitle = s.getString (i++);
    r.releaseDate = s.getString (i++);
    r.encodedBy = s.getString (i++);
    r.catalogNumber = s.getString (i++);
    r.barcode = s.getString (i++);
    r.duration = s.getDouble (i++);
    r.playCount = s.getInt (i++);
    r.dateAdded = s.getInt64 (i++);
    r.modificationTime = s.getInt64 (i++);
    r.coverArtCacheKey = s.getString (i++);
    r.audioQuality = s.getInt (i++);
    r.fileSize = s.getInt64 (i++);
    r.videoWidth = s.getInt (i++);
    r.videoHeight = s.getInt (i++);
    r.frameRate = s.getDouble (i++);
    r.isVideo = s.getInt (i++) != 0;
    r.isHdr = s.getInt (i++) != 0;
    r.integratedLufs = s.getDouble (i++);
    r.truePeak = s.getDouble (i++);
    r.albumArtist = s.getString (i++);
    // last_played stands last because selectColumnList appends it after the shared columns; a new
    // shared column has to be read before this line.
    r.lastPlayed = s.getInt64 (i++);
}

//==============================================================================
LibraryDatabase::LibraryDatabase() = default;

LibraryDatabase::~LibraryDatabase()
{
    // Waits for a call on another thread that still holds the mutex, then closes.
    const juce::ScopedLock sl (mutex);
    closeConnection();
}

void LibraryDatabase::closeConnection()
{
    // The last connection to close checkpoints the log into the file and removes it; a large
    // scan otherwise leaves a log of many megabytes behind until the next start.
    if (connection.db != nullptr)
        checkpointForExit();
    // The ranking was installed on this handle, so it is let go while the handle is still open.
    searchRanking.reset();
    connection.close();
}

// Copies the write-ahead log into the database file and cuts the log to zero length. It returns
// false without an open connection or when SQLite reports an error, for instance because another
// connection is busy; closeConnection goes on closing in either case.
bool LibraryDatabase::checkpointForExit()
{
    const juce::ScopedLock sl (mutex);
    if (connection.db == nullptr)
        return false;

    const int rc = sqlite3_wal_checkpoint_v2 (connection.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK)
        logLine ("[LibraryDatabase] checkpoint at exit failed: " + juce::String::fromUTF8 (sqlite3_errmsg (connection.db)));
    return rc == SQLITE_OK;
}

void LibraryDatabase::logLine (const juce::String& line)
{
    // Without a logger the line goes to the error stream, so messages from before a logger is set
    // are not lost.
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (line);
    else
        std::cerr << line << std::endl;
}

bool LibraryDatabase::isReadOnly() const
{
    const juce::ScopedLock sl (mutex);
    // sqlite3_db_readonly answers 1 for read-only, 0 for writable and -1 for an unknown database
    // name, hence the comparison with 1. Without an open connection the answer is false.
    return connection.db != nullptr && sqlite3_db_readonly (connection.db, "main") == 1;
}

// Replaces the current connection with one to the given file. When the folder cannot be made it
// returns before the old connection is closed, which then stays in use. When the schema step fails
// it returns false, and damagedOnOpen tells a damaged file from other causes.
bool LibraryDatabase::open (const juce::File& databaseFile)
{
    const juce::ScopedLock sl (mutex);

    const auto folder = databaseFile.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;

    closeConnection();
    fts5Available = false;
    damagedOnOpen = false;

    sqlite3* handle = nullptr;
    // FULLMUTEX: some callers step statements after releasing our mutex.
    const int rc = sqlite3_open_v2 (databaseFile.getFullPathName().toRawUTF8(), &handle,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                    nullptr);
    if (rc != SQLITE_OK)
    {
        // SQLite usually hands out a handle even when opening fails, to carry the message, and
        // that handle has to be closed too. The text belongs to the handle, so it is copied into
        // lastError before the close.
        const char* message = handle != nullptr ? sqlite3_errmsg (handle) : nullptr;
        connection.lastError = message != nullptr ? juce::String::fromUTF8 (message) : juce::String();
        if (handle != nullptr)
            sqlite3_close (handle);
        connection.db = nullptr;
        return false;
    }

    connection.db = handle;
    // SQLite falls back to reading a file it cannot write without a word.
    if (sqlite3_db_readonly (handle, "main") == 1)
        logLine ("[LibraryDatabase] " + databaseFile.getFullPathName() + " can only be read: the library's changes are not kept");
    // With WAL, readers go on while a write is under way. With synchronous=NORMAL a power cut may
    // cost the last commits but does not corrupt the file. foreign_keys is off by default and set
    // per connection; without it, deleting a playlist would leave its playlist_tracks rows behind.
    // busy_timeout waits up to 5000 ms for another connection's lock.
    for (auto* pragma : { "PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;",
                          "PRAGMA foreign_keys=ON;", "PRAGMA busy_timeout=5000;" })
        sqlite3_exec (handle, pragma, nullptr, nullptr, nullptr);
    // The schema's upgrades and an interrupted bulk load's rebuild write like a scan.
    setScanCache (true);
    searchRanking = LibrarySearchRanking::install (handle);
    const bool ok = initializeSchema();
    if (! ok)
    {
        // The low byte of an extended result code is its primary code, which is what the two
        // constants are. The code is that of the latest call on the handle, so it is read before
        // setScanCache runs another statement.
        const int code = sqlite3_errcode (handle) & 0xff;
        damagedOnOpen = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    }
    // Back to the small cache, unless a ScanCacheScope is alive across this open; then the large
    // one stays until that scope ends.
    setScanCache (scanCacheScopes > 0);
    return ok;
}

// Checks a database file for damage through a read-only handle of its own, using neither the mutex
// nor the object's connection, so it does not hold up other calls. found receives the text of the
// problem for a damaged file and is empty when the file is sound. A file that cannot be opened, or
// a check that is stopped, counts as notChecked and not as damaged.
LibraryDatabase::FileCheck LibraryDatabase::checkFile (const juce::File& databaseFile, const std::atomic<bool>& keepGoing,
                                                      juce::String& found)
{
    found.clear();
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2 (databaseFile.getFullPathName().toRawUTF8(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        // The handle has to be closed after a failed open as well; sqlite3_close accepts a null
        // one.
        sqlite3_close (handle);
        return FileCheck::notChecked;
    }
    sqlite3_busy_timeout (handle, 5000);
    // SQLite calls this about every 10000 steps of its virtual machine. Once keepGoing is false
    // the handler returns 1, the running statement ends with SQLITE_INTERRUPT, and the outcome
    // stays notChecked. keepGoing is passed by address and so has to outlive the call.
    sqlite3_progress_handler (handle, 10000, [] (void* flag) { return static_cast<const std::atomic<bool>*> (flag)->load() ? 0 : 1; },
                              const_cast<std::atomic<bool>*> (&keepGoing));
    auto outcome = FileCheck::notChecked;
    sqlite3_stmt* statement = nullptr;
    // quick_check leaves out the costly comparison of index contents with their tables, and the
    // argument 1 makes it stop at the first problem.
    const int prepared = sqlite3_prepare_v2 (handle, "PRAGMA quick_check(1);", -1, &statement, nullptr);
    // A failure to prepare is carried on as the result, since a badly damaged file can fail there
    // already, before a row is produced.
    const int rc = prepared == SQLITE_OK ? sqlite3_step (statement) : prepared;
    if (rc == SQLITE_ROW)
    {
        const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, 0));
        // A healthy file gives the single row "ok". A problem text is put on one line and cut to
        // 300 characters.
        found = juce::String::fromUTF8 (text != nullptr ? text : "").replace ("\n", "; ").substring (0, 300);
        outcome = found == "ok" ? FileCheck::sound : FileCheck::damaged;
        if (outcome == FileCheck::sound)
            found.clear();
    }
    else if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB)
    {
        // Damage can also show as an error of the check itself. The message is copied before the
        // handle is closed, as it belongs to it.
        found = juce::String::fromUTF8 (sqlite3_errmsg (handle));
        outcome = FileCheck::damaged;
    }
    sqlite3_finalize (statement);
    sqlite3_close (handle);
    return outcome;
}

// A negative cache_size is an amount in KiB: -65536 allows 64 MiB of pages, -2000 about 2 MB. The
// setting belongs to the connection and is gone when it closes, so open sets it anew. The caller
// holds the mutex.
void LibraryDatabase::setScanCache (bool large)
{
    if (connection.db != nullptr)
        sqlite3_exec (connection.db, large ? "PRAGMA cache_size=-65536;" : "PRAGMA cache_size=-2000;", nullptr, nullptr, nullptr);
}

// Keeps the large page cache for as long as the object lives. Scopes may overlap: the first raises
// the cache and the last to end lowers it. A null database makes the scope do nothing.
LibraryDatabase::ScanCacheScope::ScanCacheScope (LibraryDatabase* db) : database (db)
{
    if (database == nullptr)
        return;
    const juce::ScopedLock sl (database->mutex);
    // The count is tested before it is raised: the first scope sees 0 and enlarges the cache, a
    // second one sees 1 and leaves it as it is.
    if (database->scanCacheScopes++ == 0)
        database->setScanCache (true);
}

LibraryDatabase::ScanCacheScope::~ScanCacheScope()
{
    if (database == nullptr)
        return;
    const juce::ScopedLock sl (database->mutex);
    // A smaller cache_size frees the pages above it at once.
    if (--database->scanCacheScopes == 0)
        database->setScanCache (false);
}

namespace
{
// The meta row under this key exists from the commit of beginBulkTrackLoad to that of
// endBulkTrackLoad. If a start finds it, the load in between was cut off.
const char* const bulkLoadMarker = "bulk_track_load_pending";
// Set once the stored rows have been read with the compilation flag.
const char* const compilationFlagKey = "compilation_flag_read";

// Every index on tracks other than the file_path constraint that upserts depend on.
juce::StringArray secondaryTrackIndexes()
{
    juce::StringArray statements;
    auto add = [&] (const char* sql)
    {
        // The lists also hold tables and indexes of other tables; this text picks out the indexes
        // on tracks. idx_events_timestamp, for one, is left alone. A new index on tracks therefore
        // has to be written with exactly this spacing to take part in a bulk load.
        if (juce::String (sql).contains (" ON tracks("))
            statements.add (sql);
    };
    for (auto* sql : schemaAfterPlaylists)
        add (sql);
    for (auto* sql : sortIndexes)
        add (sql);
    return statements;
}

juce::String indexNameOf (const juce::String& createIndex)
{
    // Example: "CREATE INDEX IF NOT EXISTS idx_tracks_video ON tracks(is_video);" gives
    // "idx_tracks_video", the name DROP INDEX needs.
    return createIndex.fromFirstOccurrenceOf ("IF NOT EXISTS ", false, false).upToFirstOccurrenceOf (" ", false, false);
}
} // namespace

// Runs on each open, for a new file and an old one alike, and so consists of steps that can be
// repeated. The order matters: base tables, added columns, the meta table and indexes, the genre
// keys, the triggers, the full-text index, and last the end of an interrupted bulk load. A failure
// in a step the library cannot do without returns false; sort indexes and full-text search may
// fail without stopping the open.
bool LibraryDatabase::initializeSchema()
{
    const juce::ScopedLock sl (mutex);

    for (auto* sql : { createLibraryFolders, createTracks, createPlaylists })
        if (! executeLocked (sql))
            return false;

    // Upgrades playlists tables made before the description column; fails harmlessly otherwise.
    connection.execute (addPlaylistDescription);

    // The same for the album-artist column. Stored rows never had the tag read: the next scan
    // reads each file once more (a changed time is a changed file), keeping play data as upserts do.
    if (connection.execute (addAlbumArtist))
        executeLocked ("UPDATE tracks SET modification_time = 0;");

    // Fails with a duplicate column on files that have it already. It goes straight to the
    // connection and not through executeLocked, so this expected failure is not logged. It has to
    // come before fillGenreKeysIfStale, which writes the column.
    connection.execute (addGenreKeys);

    for (auto* sql : schemaAfterPlaylists)
        if (! executeLocked (sql))
            return false;

    // Needs both the genre_keys column and the meta table, which the steps above have made by now.
    if (! fillGenreKeysIfStale())
        return false;

    // Rows stored before the compilation flag was read: those without an album artist are read
    // once more at the next scan, so that a flagged compilation becomes one album there too.
    bool compilationFlagRead = false;
    // A missing row leaves the flag false, as in a new file, where the update then touches no rows
    // and just the flag is stored.
    connection.query ("SELECT value FROM meta WHERE key = '" + juce::String (compilationFlagKey) + "';",
                      [&] (SqliteUtil::Statement& st) { compilationFlagRead = st.getInt (0) != 0; });
    // The flag is written after the update has succeeded. If the process ends between the two, the
    // next open repeats the update, which sets the same zeros again. A modification time of 0
    // differs from that of a real file, and this is what makes a scan read it again.
    if (! compilationFlagRead
        && executeLocked ("UPDATE tracks SET modification_time = 0 WHERE album_artist IS NULL OR TRIM(album_artist) = '';"))
        executeLocked ("INSERT OR REPLACE INTO meta (key, value) VALUES ('" + juce::String (compilationFlagKey) + "', 1);");

    // These come after meta, whose tracks_generation row they raise. A failure here stops the
    // open, since without the triggers stored overview figures would be taken as current after the
    // tracks had changed.
    for (auto* sql : generationTriggers)
        if (! executeLocked (sql))
            return false;

    for (auto* sql : sortIndexes)
        executeLocked (sql);

    initializeFTS5();

    // A bulk load that did not finish (the process ended): its rows are not in the full-text
    // index yet.
    bool bulkPending = false;
    connection.query ("SELECT value FROM meta WHERE key = '" + juce::String (bulkLoadMarker) + "';",
                      [&] (SqliteUtil::Statement& st) { bulkPending = st.getInt (0) != 0; });
    if (bulkPending)
    {
        logLine ("[LibraryDatabase] finishing an interrupted bulk load of tracks");
        // The indexes and triggers are back already, made by the steps above, so the call's CREATE
        // ... IF NOT EXISTS statements change nothing. What it adds is the rebuild of the
        // full-text index, a new generation and the removal of the marker.
        endBulkTrackLoad();
    }
    return true;
}

// Recomputes the genre_keys column when the stored version differs from the code's. It returns
// true when there was nothing to do or the whole fill was committed; otherwise the file is as it
// was before and the open fails.
bool LibraryDatabase::fillGenreKeysIfStale()
{
    const juce::ScopedLock sl (mutex);
    int stored = 0;
    connection.query ("SELECT value FROM meta WHERE key = '" + juce::String (genreKeysVersionKey) + "';",
                      [&] (SqliteUtil::Statement& st) { stored = st.getInt (0); });
    // The test is for a difference, not for an older number, so going back to a lower version
    // refills the keys as well. A file without the row reads as 0.
    if (stored == GenreNormalizer::keysVersion)
        return true;

    // Rows from before the column (or from other key rules) get their keys in one transaction,
    // with the version, so an interrupted fill is simply done again at the next open. The update
    // triggers would rewrite every row's full-text entry and the generation for a column neither
    // reads: they are set aside meanwhile.
    if (! connection.beginTransaction())
        return false;

    juce::StringArray triggerNames, triggerSql;
    // The trigger texts are taken from the file itself and put back word for word below. In a new
    // file the triggers do not exist yet; then both lists stay empty and nothing is dropped.
    connection.query ("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name IN ('tracks_fts_au', 'tracks_gen_au');",
                      [&] (SqliteUtil::Statement& st)
                      {
                          triggerNames.add (st.getString (0));
                          triggerSql.add (st.getString (1));
                      });

    // The rows are read to the end before the first update, so no query walks the table while it
    // is being rewritten.
    std::vector<std::pair<juce::int64, juce::String>> rows;
    bool ok = connection.query ("SELECT id, genre FROM tracks WHERE genre IS NOT NULL AND genre != '';",
                                [&] (SqliteUtil::Statement& st) { rows.emplace_back (st.getInt64 (0), st.getString (1)); });

    // SQLite puts schema changes under the transaction too: a rollback brings the dropped triggers
    // back.
    for (const auto& name : triggerNames)
        ok = ok && executeLocked ("DROP TRIGGER " + name + ";");
    // Clears old keys first, because the loop skips tags that name no genre now; such a row would
    // otherwise keep the keys of the former rules.
    ok = ok && executeLocked ("UPDATE tracks SET genre_keys = NULL WHERE genre_keys IS NOT NULL;");
    {
        // The inner scope ends the life of the prepared statement before the triggers are made
        // again and the transaction is committed.
        auto update = connection.prepare ("UPDATE tracks SET genre_keys = ? WHERE id = ?;");
        ok = ok && update.isValid();
        for (const auto& [id, genre] : rows)
        {
            if (! ok)
                break;
            const auto keys = GenreNormalizer::joinedKeys (genre);
            if (keys.isEmpty())
                continue;
            update.reset();
            update.bindText (1, keys);
            update.bindInt64 (2, id);
            ok = update.execute();
        }
    }
    // sqlite_master keeps the statement without its closing semicolon.
    for (const auto& sql : triggerSql)
        ok = ok && executeLocked (sql + ";");
    // Written in the same transaction as the keys, so the version cannot be stored without them.
    ok = ok && executeLocked ("INSERT OR REPLACE INTO meta (key, value) VALUES ('" + juce::String (genreKeysVersionKey) + "', "
                              + juce::String (GenreNormalizer::keysVersion) + ");");

    if (ok && connection.commit())
        return true;
    // The message is logged before the rollback, which runs a statement of its own on the
    // connection.
    logLine ("[LibraryDatabase] filling the genre keys failed: " + connection.lastError);
    connection.rollback();
    return false;
}

// Prepares an empty tracks table for a large first load by dropping the triggers and the secondary
// indexes, whose upkeep for each row would slow the inserts. False means nothing was changed, and
// the rows can be inserted in the ordinary way. After true, endBulkTrackLoad has to follow; until
// then full-text search does not find the new rows.
bool LibraryDatabase::beginBulkTrackLoad()
{
    const juce::ScopedLock sl (mutex);
    bool empty = false;
    // EXISTS stops at the first row, so this is quick on a large table too. A failed query leaves
    // empty at false and refuses the load.
    connection.query ("SELECT NOT EXISTS (SELECT 1 FROM tracks);", [&] (SqliteUtil::Statement& st) { empty = st.getInt (0) != 0; });
    if (! empty || ! connection.beginTransaction())
        return false;

    // The marker is committed together with the drops, so there is no moment at which the triggers
    // are gone and nothing says so. The generation is raised here because nothing raises it while
    // the rows come in.
    bool ok = executeLocked ("INSERT OR REPLACE INTO meta (key, value) VALUES ('" + juce::String (bulkLoadMarker) + "', 1);")
              && executeLocked (bumpGeneration);
    // These names repeat those in ftsTriggers and generationTriggers. A trigger added there has to
    // be named here as well, or it would go on firing during the load.
    for (auto* trigger : { "tracks_fts_ai", "tracks_fts_ad", "tracks_fts_au", "tracks_gen_ai", "tracks_gen_ad", "tracks_gen_au" })
        ok = ok && executeLocked ("DROP TRIGGER IF EXISTS " + juce::String (trigger) + ";");
    for (auto& index : secondaryTrackIndexes())
        ok = ok && executeLocked ("DROP INDEX IF EXISTS " + indexNameOf (index) + ";");

    if (ok && connection.commit())
        return true;
    // Brings back what was dropped and takes the marker away again.
    connection.rollback();
    return false;
}

// Puts indexes, full-text entries and triggers back after the rows are in, in one transaction. On
// failure the rollback leaves the marker in place, so the next open tries again.
bool LibraryDatabase::endBulkTrackLoad()
{
    const juce::ScopedLock sl (mutex);
    if (! connection.beginTransaction())
        return false;

    bool ok = true;
    // Building an index once over the finished table costs less than adding to it with each row.
    for (auto& index : secondaryTrackIndexes())
        ok = ok && executeLocked (index);

    if (ok && fts5Available)
    {
        // The 'rebuild' command makes FTS5 drop its index and read the text of all rows from
        // tracks, which covers the rows inserted while the triggers were away.
        ok = executeLocked ("INSERT INTO tracks_fts (tracks_fts) VALUES ('rebuild');");
        for (auto* sql : ftsTriggers)
            ok = ok && executeLocked (sql);
    }

    for (auto* sql : generationTriggers)
        ok = ok && executeLocked (sql);

    // The rows of the load did not raise the generation, so it is raised once for all of them.
    // Figures stored under an earlier number no longer match after that.
    ok = ok && executeLocked (bumpGeneration);
    ok = ok && executeLocked ("DELETE FROM meta WHERE key = '" + juce::String (bulkLoadMarker) + "';");
    if (ok && connection.commit())
        return true;
    connection.rollback();
    return false;
}

// SQLite may be built without FTS5. Creating the virtual table then fails, fts5Available stays
// false, and the library opens without full-text search.
void LibraryDatabase::initializeFTS5()
{
    const juce::ScopedLock sl (mutex);

    if (! executeLocked (createFts))
    {
        fts5Available = false;
        return;
    }

    // Made only when the table exists: a trigger that writes to a missing table would make each
    // insert into tracks fail.
    for (auto* sql : ftsTriggers)
        executeLocked (sql);

    fts5Available = true;
}

void LibraryDatabase::execute (const juce::String& sql)
{
    const juce::ScopedLock sl (mutex);
    // The result is dropped here; a failure shows in the log alone.
    executeLocked (sql);
}

// Runs one statement for a caller that already holds the mutex, and logs a failure with the
// connection's message. Statements that are expected to fail go to connection.execute instead.
bool LibraryDatabase::executeLocked (const juce::String& sql)
{
    if (connection.execute (sql))
        return true;

    logLine ("[LibraryDatabase] SQL error: " + connection.lastError);
    return false;
}

// The lock covers the preparing, not the use: the caller steps the statement after it is released.
// This is why open asks for SQLITE_OPEN_FULLMUTEX, which lets SQLite serialize calls on the
// connection itself.
SqliteUtil::Statement LibraryDatabase::prepare (const juce::String& sql)
{
    const juce::ScopedLock sl (mutex);
    return connection.prepare (sql);
}

//==============================================================================
void LibraryDatabase::runTrackQuery (const juce::String& sql, juce::Array<MusicFile>& out)
{
    // Adds one record per row to what out already holds. The text has to select exactly
    // selectColumnList, since readMusicFile goes by position, and the caller holds the mutex.
    connection.query (sql, [&out] (SqliteUtil::Statement& s)
    {
        MusicFile record;
        readMusicFile (s, record);
        out.add (std::move (record));
    });
}

// Hands the first audio tracks, in the order of their ids, to a callback with just seven columns,
// which spares reading and building whole records. The callback runs while the mutex is held, so a
// slow one holds up other users of the library.
void LibraryDatabase::queryAudioListing (int limit, const std::function<void (const ListingRow&)>& row)
{
    const juce::ScopedLock sl (mutex);
    // One row object is reused for the whole query. The callback gets a reference whose contents
    // the next row replaces, so it has to copy what it wants to keep.
    ListingRow r;
    // SQLite takes a negative LIMIT as no limit, hence the floor at 0: a limit of -1 gives no rows
    // here.
    connection.query ("SELECT file_path, file_name, title, artist, album, folder, duration FROM tracks WHERE is_video = 0 ORDER BY id LIMIT "
                          + juce::String (juce::jmax (0, limit)) + ";",
                      [&] (SqliteUtil::Statement& s)
                      {
                          r.filePath = s.getString (0);
                          r.fileName = s.getString (1);
                          r.title = s.getString (2);
                          r.artist = s.getString (3);
                          r.album = s.getString (4);
                          r.folder = s.getString (5);
                          r.duration = s.getDouble (6);
                          row (r);
                      });
}

// Reads one page of tracks. condition and order are pasted in as SQL, without WHERE and ORDER BY,
// so a value inside them has to be quoted by the caller already.
void LibraryDatabase::queryTracks (const juce::String& condition, const juce::String& order, int offset,
                                   int limit, juce::Array<MusicFile>& out)
{
    const juce::ScopedLock sl (mutex);
    out.clearQuick();

    juce::String sql = "SELECT " + selectColumnList ({}) + " FROM tracks";
    if (condition.isNotEmpty())
        sql << " WHERE " << condition;
    // A fixed order is needed for paging: without one, SQLite may return rows in whatever order
    // its plan yields, and pages could overlap or miss rows.
    sql << (order.isNotEmpty() ? " ORDER BY " + order : juce::String (" ORDER BY id"));
    sql << " LIMIT " << limit << " OFFSET " << offset << ";";

    runTrackQuery (sql, out);
}

// Fetches the records of the given paths in batches. Paths with no row are left out and the order
// within a batch is SQLite's, so a caller has to match results by filePath and not by position.
void LibraryDatabase::getTracksByPaths (const juce::StringArray& paths, juce::Array<MusicFile>& out)
{
    if (paths.isEmpty())
        return;

    const juce::ScopedLock sl (mutex);
    out.clearQuick();
    out.ensureStorageAllocated (paths.size());

    // Paths are bound, not pasted, so no file name can change the statement.
    auto textFor = [] (int count)
    {
        juce::StringArray marks;
        for (int i = 0; i < count; ++i)
            marks.add ("?");
        return "SELECT " + selectColumnList ({}) + " FROM tracks WHERE file_path IN ("
               + marks.joinIntoString (", ") + ");";
    };

    // Example: 120 paths run as batches of 50, 50 and 20. The first two use the same cached
    // statement; the last has its own number of marks and is prepared for this one use.
    for (int start = 0; start < paths.size(); start += pathBatchSize)
    {
        const int count = juce::jmin (pathBatchSize, paths.size() - start);
        auto statement = count == pathBatchSize ? connection.prepareCached (textFor (count))
                                                : connection.prepare (textFor (count));
        // A batch whose statement cannot be prepared is passed over, and the others are still
        // read.
        if (! statement.isValid())
            continue;

        for (int i = 0; i < count; ++i)
            statement.bindText (i + 1, paths[start + i]);

        while (statement.step())
        {
            MusicFile record;
            readMusicFile (statement, record);
            out.add (std::move (record));
        }
    }
}

// Finds a path by the hash upsertTracks stored for it. Different paths can share a hash, and then
// one of them is returned, so a caller who needs certainty compares the path. When nothing
// matches, path is left untouched.
bool LibraryDatabase::findFilePathByHash (juce::int64 hash, juce::String& path)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepareCached ("SELECT file_path FROM tracks WHERE file_path_hash = ? LIMIT 1;");
    statement.bindInt64 (1, hash);
    if (! statement.step())
        return false;
    path = statement.getString (0);
    return true;
}

int LibraryDatabase::getTrackCount (const juce::String& condition)
{
    const juce::ScopedLock sl (mutex);
    juce::String sql = "SELECT COUNT(*) FROM tracks";
    if (condition.isNotEmpty())
        sql << " WHERE " << condition;
    sql << ";";

    int count = 0;
    // The count stays 0 when the query fails, which a caller cannot tell from an empty result.
    connection.query (sql, [&count] (SqliteUtil::Statement& s) { count = s.getInt (0); });
    return count;
}

void LibraryDatabase::getViewAggregates (const juce::String& condition, int& count, double& totalDuration,
                                         juce::int64& totalSize)
{
    count = 0;
    totalDuration = 0.0;
    totalSize = 0;

    const juce::ScopedLock sl (mutex);
    juce::String sql = "SELECT COUNT(*), SUM(duration), SUM(file_size) FROM tracks";
    if (condition.isNotEmpty())
        sql << " WHERE " << condition;
    sql << ";";

    connection.query (sql, [&] (SqliteUtil::Statement& s)
    {
        count = s.getInt (0);
        // SUM over no rows is NULL and not 0, so the totals keep the zeros set at the start.
        if (! s.isNull (1)) totalDuration = s.getDouble (1);
        if (! s.isNull (2)) totalSize = s.getInt64 (2);
    });
}

// Gets six counts from a single pass over the table: in SQLite a comparison is 1 or 0, so summing
// it counts the rows where it holds. Short audio means more than 0 and less than 180 in duration,
// which leaves out rows whose duration is still the default 0.
LibraryCounts LibraryDatabase::getLibraryCounts()
{
    LibraryCounts counts;
    const juce::ScopedLock sl (mutex);
    connection.query ("SELECT COUNT(*), SUM(is_video = 0), SUM(is_video = 1), SUM(play_count > 0), "
                      "SUM(is_video = 0 AND play_count > 0), "
                      "SUM(is_video = 0 AND duration > 0 AND duration < 180) FROM tracks;",
                      [&counts] (SqliteUtil::Statement& s)
                      {
                          counts.totalTracks = s.getInt (0);
                          counts.audioTracks = s.getInt (1);
                          counts.videoTracks = s.getInt (2);
                          counts.playedTracks = s.getInt (3);
                          counts.playedAudioTracks = s.getInt (4);
                          counts.shortAudioTracks = s.getInt (5);
                      });
    return counts;
}

// Counts played tracks only up to cap, for callers who need to know whether there are enough. The
// inner LIMIT stops the search at that many rows: with a cap of 100 and 5000 played tracks the
// answer is 100.
void LibraryDatabase::getPlayedTrackCounts (int cap, int& played, int& playedAudio)
{
    played = playedAudio = 0;
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepareCached ("SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM tracks WHERE play_count > 0 LIMIT ?1)), "
                                               "(SELECT COUNT(*) FROM (SELECT 1 FROM tracks WHERE is_video = 0 AND play_count > 0 LIMIT ?1));");
    if (! statement.isValid())
        return;
    // ?1 appears in both subqueries and is one parameter, so one bind serves both.
    statement.bindInt (1, cap);
    if (statement.step())
    {
        played = statement.getInt (0);
        playedAudio = statement.getInt (1);
    }
}

void LibraryDatabase::getTrackCountsByFolder (juce::HashMap<juce::String, int>& out)
{
    getTrackCountsByFolder (out, {});
}

// Counts the tracks of each folder that meet the condition, given as SQL without WHERE; an empty
// condition counts the whole table.
void LibraryDatabase::getTrackCountsByFolder (juce::HashMap<juce::String, int>& out, const juce::String& condition)
{
    const juce::ScopedLock sl (mutex);
    out.clear();
    const auto where = condition.isEmpty() ? juce::String() : " WHERE " + condition;
    connection.query ("SELECT folder, COUNT(*) FROM tracks" + where + " GROUP BY folder;", [&out] (SqliteUtil::Statement& s)
    {
        out.set (s.getString (0), s.getInt (1));
    });
}

// Appends a path and its time. The bytes are copied into large shared blocks, so a library of many
// thousand paths needs a few allocations and not one per path. After the last add, finish has to
// run before find can see the entries.
void StoredTrackTimes::add (const char* utf8, size_t numBytes, juce::int64 modificationTime)
{
    // A path is not split over two blocks: with 100 bytes left and a path of 120, the rest of the
    // block is given up and a new one begun.
    if (blocks.empty() || blockSize - blockUsed < numBytes)
    {
        // 1 << 20 is one mebibyte; a longer path gets a block of exactly its own size.
        blockSize = std::max ((size_t) 1 << 20, numBytes);
        blocks.push_back (std::make_unique<char[]> (blockSize));
        blockUsed = 0;
    }

    char* copy = blocks.back().get() + blockUsed;
    std::memcpy (copy, utf8, numBytes);
    blockUsed += numBytes;
    // The view points into the block and stays valid when the vector of blocks grows, because that
    // moves the owning pointers and not the characters. The copy has no terminating zero, so its
    // length has to be kept with it.
    paths.emplace_back (copy, numBytes);
    times.push_back (modificationTime);
}

// Builds the hash table that find uses: slots hold indexes into paths, with -1 for a free one.
// Adding paths afterwards does not put them into the table, so this is called once they are all
// in.
void StoredTrackTimes::finish()
{
    size_t numSlots = 16;
    // The table has at least twice as many slots as paths, so a free one exists and the searches
    // below come to an end. The size is a power of two, which lets a mask replace the division:
    // 1000 paths get 2048 slots, and the mask is 2047.
    while (numSlots < paths.size() * 2)
        numSlots *= 2;

    slots.assign (numSlots, -1);
    const size_t mask = numSlots - 1;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // Paths are unique in the table; the first of equal ones would win.
        for (size_t s = std::hash<std::string_view>() (paths[i]) & mask;; s = (s + 1) & mask)
        {
            if (slots[s] < 0)
            {
                slots[s] = (int) i;
                break;
            }
            if (paths[(size_t) slots[s]] == paths[i])
                break;
        }
    }
}

// Returns the index of a path, or -1 when it is not there or finish has not run yet. Paths are
// compared byte by byte as UTF-8, so a difference in case makes them different.
int StoredTrackTimes::find (const juce::String& path) const
{
    if (slots.empty())
        return -1;

    const std::string_view wanted (path.toRawUTF8(), path.getNumBytesAsUTF8());
    const size_t mask = slots.size() - 1;
    for (size_t s = std::hash<std::string_view>() (wanted) & mask;; s = (s + 1) & mask)
        if (slots[s] < 0 || paths[(size_t) slots[s]] == wanted)
            return slots[s];
}

juce::String StoredTrackTimes::getPath (int index) const
{
    const auto& p = paths[(size_t) index];
    // The length is passed because the stored bytes do not end in a zero.
    return juce::String::fromUTF8 (p.data(), (int) p.size());
}

void LibraryDatabase::getStoredTrackTimes (StoredTrackTimes& out)
{
    const juce::ScopedLock sl (mutex);
    // Served by the (file_path, modification_time) index alone, without reading the rows.
    connection.query ("SELECT file_path, modification_time FROM tracks;", [&out] (SqliteUtil::Statement& s)
    {
        // Takes the text straight from SQLite and so saves a string object per row. The pointer is
        // valid until the next step, which is enough as add copies the bytes. A NULL path is
        // skipped.
        if (const auto* path = sqlite3_column_text (s.stmt, 0))
            out.add (reinterpret_cast<const char*> (path), (size_t) sqlite3_column_bytes (s.stmt, 0), s.getInt64 (1));
    });
    out.finish();
}

void LibraryDatabase::getAllTrackPathsAndModTimes (juce::HashMap<juce::String, juce::int64>& out)
{
    StoredTrackTimes stored;
    getStoredTrackTimes (stored);

    // juce::HashMap keeps the number of slots it is given: sized for the rows, lookups stay short.
    out.clear();
    // Half as many slots again as tracks, and no fewer than 101: 2000 tracks get 3000 slots.
    out.remapTable (juce::jmax (101, stored.size() + stored.size() / 2));
    for (int i = 0; i < stored.size(); ++i)
        out.set (stored.getPath (i), stored.getTime (i));
}

// Lists the albums with their track and play counts. Since a group can hold several spellings, MIN
// picks one to show: of "Blue" and "blue" it gives "Blue", as capitals come first in byte order.
void LibraryDatabase::getAlbumSummaries (juce::Array<AlbumSummary>& out)
{
    const juce::ScopedLock sl (mutex);
    out.clearQuick();

    // One album per (album, album artist), both compared trimmed and without case: two artists'
    // albums of the same name stay apart, a tagged compilation stays one album.
    const juce::String sql = juce::String ("SELECT MIN(TRIM(album)), MIN(") + albumArtistSql + "), COUNT(*), SUM(play_count) FROM tracks "
                             "WHERE album IS NOT NULL AND TRIM(album) != '' "
                             "GROUP BY LOWER(TRIM(album)), LOWER(" + albumArtistSql + ") ORDER BY MIN(TRIM(album)), MIN(" + albumArtistSql + ")";
    const bool ok = connection.query (sql, [&] (SqliteUtil::Statement& s)
    {
        // The sum is NULL when no row of the group has a play count, and is then taken as 0.
        out.add ({ s.getString (0), s.getString (1), s.getInt (2), s.isNull (3) ? 0 : s.getInt (3) });
    });

    logLine ("[LibraryDatabase] getAlbumSummaries: rows=" + juce::String (out.size()) + " ok=" + (ok ? "1" : "0"));
}

// Lists the artists with their track counts and the distinct names of their albums. SQL groups by
// trimmed, lower-cased name and returns a group's albums as one text with a line each; the
// callback splits it and merges groups that still end up with the same name.
void LibraryDatabase::getArtistSummaries (juce::Array<ArtistSummary>& out)
{
    const juce::ScopedLock sl (mutex);
    out.clearQuick();
    std::unordered_map<std::string, int> indexByName;

    const bool ok = connection.query (
        "SELECT MIN(artist), COUNT(*), GROUP_CONCAT(album, '\n') FROM tracks "
        "WHERE artist IS NOT NULL AND artist != '' GROUP BY LOWER(TRIM(artist)) ORDER BY MIN(artist)",
        [&] (SqliteUtil::Statement& s)
        {
            const auto name = s.getString (0).trim();
            const int tracks = s.getInt (1);

            juce::StringArray albums;
            // GROUP_CONCAT repeats an album for each of its tracks. Empty names are dropped and
            // repeats are kept once, but names that differ in case stay apart here.
            for (auto line : juce::StringArray::fromLines (s.getString (2)))
            {
                line = line.trim();
                if (line.isNotEmpty())
                    albums.addIfNotAlreadyThere (line);
            }

            const auto key = name.toStdString();
            // SQL's TRIM removes spaces alone, while trim() on the string removes tabs and line
            // breaks too. "Abba" and "Abba" with a tab in front are therefore two groups in SQL
            // and one name here, and their counts are added.
            const auto it = indexByName.find (key);
            if (it == indexByName.end())
            {
                indexByName.emplace (key, out.size());
                out.add ({ name, tracks, albums });
            }
            else
            {
                auto& entry = out.getReference (it->second);
                entry.trackCount += tracks;
                for (const auto& a : albums)
                    entry.albums.addIfNotAlreadyThere (a);
            }
        });

    logLine ("[LibraryDatabase] getArtistSummaries: rows=" + juce::String (out.size()) + " ok=" + (ok ? "1" : "0"));
}

void LibraryDatabase::getGenreSummaries (juce::Array<GenreSummary>& out)
{
    const juce::ScopedLock sl (mutex);
    getGenreSummariesInternal (out);
}

// Counts tracks per genre by expanding each distinct tag once and adding its number of tracks to
// the genres it names. A track tagged "Rock/Pop" counts for both, so the totals may add up to more
// than the number of tracks. The caller holds the mutex.
void LibraryDatabase::getGenreSummariesInternal (juce::Array<GenreSummary>& out)
{
    out.clearQuick();

    // One genre while it is being counted. forms and formCounts run in parallel: the spellings met
    // for this key and the number of tracks behind each.
    struct Bucket
    {
        int total = 0;
        juce::StringArray forms;
        juce::Array<int> formCounts;
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::string, size_t> bucketByKey;
    juce::Array<GenreNormalizer::GenreRef> refs;

    connection.query ("SELECT genre, COUNT(*) FROM tracks WHERE genre IS NOT NULL AND genre != '' "
                      "GROUP BY genre ORDER BY COUNT(*) DESC",
                      [&] (SqliteUtil::Statement& s)
                      {
                          const int count = s.getInt (1);
                          GenreNormalizer::expand (s.getString (0), refs);
                          for (const auto& ref : refs)
                          {
                              const auto key = ref.key.toStdString();
                              auto it = bucketByKey.find (key);
                              // Buckets are kept in the order they are first met, which begins
                              // with the most common tags because of the query's ORDER BY. The map
                              // holds positions and not pointers, since the vector moves its
                              // elements as it grows.
                              if (it == bucketByKey.end())
                              {
                                  it = bucketByKey.emplace (key, buckets.size()).first;
                                  buckets.emplace_back();
                              }
                              auto& bucket = buckets[it->second];
                              bucket.total += count;
                              const int form = bucket.forms.indexOf (ref.displayName);
                              if (form >= 0)
                              {
                                  bucket.formCounts.getReference (form) += count;
                              }
                              else
                              {
                                  bucket.forms.add (ref.displayName);
                                  bucket.formCounts.add (count);
                              }
                          }
                      });

    for (const auto& bucket : buckets)
    {
        // The spelling with the most tracks becomes the name shown: with 10 tracks tagged "Rock"
        // and 3 tagged "rock" the entry is "Rock" with 13. On a tie the form met first stays. A
        // bucket has at least one form, as it gets one when it is made, so index 0 exists.
        int best = 0;
        for (int i = 1; i < bucket.forms.size(); ++i)
            if (bucket.formCounts[i] > bucket.formCounts[best])
                best = i;
        out.add ({ bucket.forms[best], bucket.total });
    }
}

//==============================================================================
// Stored overview of the tracks table

namespace
{
// The numbers are the row keys in library_overview and so part of the stored file. When the
// meaning of a part changes, a new number keeps old rows from being read as the new kind.
enum OverviewPart
{
    countsPart = 1,
    summariesPart = 3  // 2 held albums keyed by name alone
};

// Written first and last in each stored part. A block that is cut short, or whose layout does not
// match the reader, then fails the check and is not taken for figures.
constexpr int overviewFormat = 0x4b4f5631;  // "KOV1"
constexpr int overviewEnd = 0x454e4421;     // "END!"

// Reads what OverviewWriter wrote; any text that does not fit makes ok false.
class OverviewReader
{
public:
    // The stream reads the given block in place, without a copy, so the block has to outlive the
    // reader.
    explicit OverviewReader (const juce::MemoryBlock& data) : in (data, false)
    {
        ok = readInt() == overviewFormat;
    }

    // Returns 0 once something has failed, without touching the stream again. The decoders can
    // therefore read straight through and ask about success at the end.
    int readInt()
    {
        if (! ok || in.getNumBytesRemaining() < 4)
            return fail();
        return in.readInt();
    }

    // A count of items that follow, each at least one byte long.
    int readCount()
    {
        // Since an item takes at least one byte, a count above the bytes left cannot be true:
        // 1000000 with 200 bytes remaining is refused before a loop starts on it.
        const int n = readInt();
        return n >= 0 && n <= in.getNumBytesRemaining() ? n : fail();
    }

    juce::String readString()
    {
        if (! ok || in.getNumBytesRemaining() < 1)
        {
            fail();
            return {};
        }
        return in.readString();
    }

    // Success needs the end mark, no earlier failure and no bytes left over.
    bool finish()
    {
        return readInt() == overviewEnd && ok && in.isExhausted();
    }

    bool ok = true;

private:
    int fail()
    {
        ok = false;
        return 0;
    }

    juce::MemoryInputStream in;
};

// Writes the counts and the folder table in the order decodeCounts reads them; a change in one
// needs the same change in the other.
juce::MemoryBlock encodeCounts (const LibraryCounts& c, const juce::HashMap<juce::String, int>& folders)
{
    juce::MemoryOutputStream out;
    out.writeInt (overviewFormat);
    for (int v : { c.totalTracks, c.audioTracks, c.videoTracks, c.playedTracks, c.playedAudioTracks, c.shortAudioTracks })
        out.writeInt (v);

    out.writeInt (folders.size());
    for (juce::HashMap<juce::String, int>::Iterator it (folders); it.next();)
    {
        out.writeString (it.getKey());
        out.writeInt (it.getValue());
    }
    out.writeInt (overviewEnd);
    return out.getMemoryBlock();
}

// Reads a stored counts part into local objects and hands them over only when everything fits. On
// false the caller's objects are as they were, and the caller reads the figures from the table.
bool decodeCounts (const juce::MemoryBlock& data, LibraryCounts& c, juce::HashMap<juce::String, int>& folders)
{
    OverviewReader in (data);
    LibraryCounts counts;
    for (int* v : { &counts.totalTracks, &counts.audioTracks, &counts.videoTracks, &counts.playedTracks,
                    &counts.playedAudioTracks, &counts.shortAudioTracks })
        *v = in.readInt();

    // Every track lies in one folder group, so the groups add up to the total.
    juce::HashMap<juce::String, int> byFolder;
    juce::int64 inFolders = 0;
    bool countsPositive = true;
    // The loop also ends at the first failed read, so a damaged block does not fill the map with
    // empty names.
    for (int i = in.readCount(); --i >= 0 && in.ok;)
    {
        const auto folder = in.readString();
        const int count = in.readInt();
        byFolder.set (folder, count);
        // Summed in 64 bits, so that large wrong values in a damaged block cannot overflow.
        inFolders += count;
        countsPositive = countsPositive && count > 0;
    }

    // Example: folders with 12 and 18 tracks fit a stored total of 30. With any other total the
    // part is rejected and the figures are read anew.
    if (! in.finish() || ! countsPositive || inFolders != counts.totalTracks)
        return false;

    c = counts;
    folders.swapWith (byFolder);
    return true;
}

// Writes the three lists one after another, each led by its length; an artist carries an inner
// list of album names with a length of its own. decodeSummaries depends on this order.
juce::MemoryBlock encodeSummaries (const juce::Array<AlbumSummary>& albums, const juce::Array<ArtistSummary>& artists,
                                   const juce::Array<GenreSummary>& genres)
{
    juce::MemoryOutputStream out;
    out.writeInt (overviewFormat);

    out.writeInt (albums.size());
    for (auto& a : albums)
    {
        out.writeString (a.name);
        out.writeString (a.artist);
        out.writeInt (a.trackCount);
        out.writeInt (a.totalPlays);
    }

    out.writeInt (artists.size());
    for (auto& a : artists)
    {
        out.writeString (a.name);
        out.writeInt (a.trackCount);
        out.writeInt (a.albums.size());
        for (auto& album : a.albums)
            out.writeString (album);
    }

    out.writeInt (genres.size());
    for (auto& g : genres)
    {
        out.writeString (g.name);
        out.writeInt (g.trackCount);
    }

    out.writeInt (overviewEnd);
    return out.getMemoryBlock();
}

// Fills local lists and swaps them into the caller's arrays once the whole block has proved
// readable, so a broken one does not leave half-filled lists behind.
bool decodeSummaries (const juce::MemoryBlock& data, juce::Array<AlbumSummary>& albumsOut,
                      juce::Array<ArtistSummary>& artistsOut, juce::Array<GenreSummary>& genresOut)
{
    OverviewReader in (data);
    juce::Array<AlbumSummary> albums;
    juce::Array<ArtistSummary> artists;
    juce::Array<GenreSummary> genres;

    for (int i = in.readCount(); --i >= 0 && in.ok;)
    {
        AlbumSummary a;
        a.name = in.readString();
        a.artist = in.readString();
        a.trackCount = in.readInt();
        a.totalPlays = in.readInt();
        albums.add (std::move (a));
    }

    for (int i = in.readCount(); --i >= 0 && in.ok;)
    {
        ArtistSummary a;
        a.name = in.readString();
        a.trackCount = in.readInt();
        // When a read fails in here, ok is false and the outer loop ends as well.
        for (int k = in.readCount(); --k >= 0 && in.ok;)
            a.albums.add (in.readString());
        artists.add (std::move (a));
    }

    for (int i = in.readCount(); --i >= 0 && in.ok;)
    {
        GenreSummary g;
        g.name = in.readString();
        g.trackCount = in.readInt();
        genres.add (std::move (g));
    }

    if (! in.finish())
        return false;

    albumsOut.swapWith (albums);
    artistsOut.swapWith (artists);
    genresOut.swapWith (genres);
    return true;
}
} // namespace

juce::int64 LibraryDatabase::getTracksGeneration()
{
    const juce::ScopedLock sl (mutex);
    // -1 stands for "unknown" when the row is missing or the query fails. loadOverviewPart and
    // storeOverviewPart both refuse a negative number, so the figures are then read from the table
    // and not stored.
    juce::int64 generation = -1;
    connection.query ("SELECT value FROM meta WHERE key = 'tracks_generation';",
                      [&] (SqliteUtil::Statement& s) { generation = s.getInt64 (0); });
    return generation;
}

// Fetches a stored part if it was made at exactly this generation; an older row counts as absent.
// The caller holds the mutex.
bool LibraryDatabase::loadOverviewPart (int part, juce::int64 generation, juce::MemoryBlock& out)
{
    if (generation < 0)
        return false;

    // While a bulk load is pending the table changes without raising the generation.
    auto statement = connection.prepareCached ("SELECT data FROM library_overview WHERE part = ? AND generation = ? "
                                               "AND NOT EXISTS (SELECT 1 FROM meta WHERE key = '"
                                               + juce::String (bulkLoadMarker) + "');");
    statement.bindInt (1, part);
    statement.bindInt64 (2, generation);
    if (! statement.step())
        return false;

    // The pointer belongs to the statement and dies with it, so the bytes are copied into out
    // before returning.
    const auto* data = sqlite3_column_blob (statement.stmt, 0);
    const int size = sqlite3_column_bytes (statement.stmt, 0);
    if (data == nullptr || size <= 0)
        return false;

    out.replaceAll (data, (size_t) size);
    return true;
}

// Stores a part under the generation its figures were read at. The part number is the primary key,
// so the new row replaces the previous one and the table does not grow.
void LibraryDatabase::storeOverviewPart (int part, juce::int64 generation, const juce::MemoryBlock& data)
{
    if (generation < 0)
        return;

    // Losing this costs only the time to read the figures again.
    auto statement = connection.prepareCached ("INSERT OR REPLACE INTO library_overview (part, generation, data) VALUES (?, ?, ?);");
    if (! statement.isValid())
        return;

    statement.bindInt (1, part);
    statement.bindInt64 (2, generation);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the statement, which is
    // cached, does not keep a pointer into the caller's block.
    sqlite3_bind_blob (statement.stmt, 3, data.getData(), (int) data.getSize(), SQLITE_TRANSIENT);
    statement.execute();
}

// Gives the stored counts when the tracks have not changed since they were made; otherwise it
// counts anew and stores the result for the next call.
void LibraryDatabase::getCountsAndFolders (LibraryCounts& counts, juce::HashMap<juce::String, int>& folderCounts)
{
    const juce::ScopedLock sl (mutex);
    // The generation is read before the figures. If another connection changes the tracks in
    // between, the figures are stored under the older number and are not used again, whereas the
    // reverse order could mark old figures as current.
    const auto generation = getTracksGeneration();

    juce::MemoryBlock stored;
    if (loadOverviewPart (countsPart, generation, stored) && decodeCounts (stored, counts, folderCounts))
        return;

    // Counts how often the figures had to be read from the tracks table.
    ++overviewReads;
    counts = getLibraryCounts();
    getTrackCountsByFolder (folderCounts);
    storeOverviewPart (countsPart, generation, encodeCounts (counts, folderCounts));
}

// The same scheme as getCountsAndFolders, for the album, artist and genre lists. They are stored
// as one part, so they are loaded or rebuilt together.
void LibraryDatabase::getSummaries (juce::Array<AlbumSummary>& albums, juce::Array<ArtistSummary>& artists,
                                    juce::Array<GenreSummary>& genres)
{
    const juce::ScopedLock sl (mutex);
    const auto generation = getTracksGeneration();

    juce::MemoryBlock stored;
    if (loadOverviewPart (summariesPart, generation, stored) && decodeSummaries (stored, albums, artists, genres))
        return;

    ++overviewReads;
    getAlbumSummaries (albums);
    getArtistSummaries (artists);
    getGenreSummaries (genres);
    storeOverviewPart (summariesPart, generation, encodeSummaries (albums, artists, genres));
}

// Reads the figures from the tracks table on each call, without the stored overview.
LibraryStats LibraryDatabase::getStats()
{
    LibraryStats stats;
    const juce::ScopedLock sl (mutex);

    connection.query ("SELECT COUNT(*) FROM tracks;",
                      [&stats] (SqliteUtil::Statement& s) { stats.trackCount = s.getInt (0); });
    // The inner query makes one row per album with the grouping of getAlbumSummaries, and the
    // outer one counts those rows, so this number agrees with the length of that list.
    connection.query ("SELECT COUNT(*) FROM (SELECT 1 FROM tracks WHERE album IS NOT NULL AND TRIM(album) != '' GROUP BY LOWER(TRIM(album)), LOWER("
                          + juce::String (albumArtistSql) + "));",
                      [&stats] (SqliteUtil::Statement& s) { stats.albumCount = s.getInt (0); });
    connection.query ("SELECT COUNT(DISTINCT LOWER(TRIM(artist))) FROM tracks WHERE artist != '';",
                      [&stats] (SqliteUtil::Statement& s) { stats.artistCount = s.getInt (0); });

    juce::Array<GenreSummary> genres;
    // A tag may name several genres and several tags the same one, which a count of distinct genre
    // values would get wrong. The summaries are built and counted for this reason.
    getGenreSummariesInternal (genres);
    stats.genreCount = genres.size();

    connection.query ("SELECT SUM(duration), SUM(play_count) FROM tracks;", [&stats] (SqliteUtil::Statement& s)
    {
        const double duration = s.isNull (0) ? 0.0 : s.getDouble (0);
        // A duration that is infinite, not a number or negative is shown as 0; one bad row in the
        // sum is enough to cause that.
        stats.totalDuration = (std::isfinite (duration) && duration >= 0.0) ? duration : 0.0;
        stats.totalPlays = s.getInt (1);
    });
    return stats;
}

//==============================================================================
bool LibraryDatabase::upsertTracks (const juce::Array<MusicFile>& records)
{
    // Nothing to write counts as success and opens no transaction. Otherwise the records are
    // stored together or not at all: the first failure stops the loop and the rollback undoes the
    // earlier ones.
    if (records.isEmpty())
        return true;

    const juce::ScopedLock sl (mutex);
    if (! connection.beginTransaction())
        return false;

    bool ok = true;
    {
        auto statement = connection.prepareCached (upsertTracksSql());
        ok = statement.isValid();
        for (const auto& r : records)
        {
            if (! ok)
                break;
            // Clears the previous run, so the one statement can take the next record.
            statement.reset();
            statement.bindText (1, r.filePath);
            // findFilePathByHash looks for this value, so both sides have to use the hash of the
            // same path text.
            statement.bindInt64 (2, r.filePath.hash());
            bindTrackFieldsAfterPath (statement, r, 3);
            if (! statement.execute())
            {
                const char* message = sqlite3_errmsg (connection.db);
                connection.lastError = message != nullptr ? juce::String::fromUTF8 (message) : juce::String();
                ok = false;
            }
        }
    }

    if (ok && connection.commit())
        return true;

    // The rollback may replace the connection's message with its own, so the reason for the
    // failure is kept and put back for the caller to read.
    const auto reason = connection.lastError;
    connection.rollback();
    connection.lastError = reason;
    return false;
}

//==============================================================================
void LibraryDatabase::saveFolders (const juce::Array<juce::File>& folders)
{
    // Replaces the stored list as a whole: delete, then insert with the array index as sort_order,
    // so loadFolders returns the same order. A failure on the way rolls back to the former list.
    // An empty array stores an empty list.
    const juce::ScopedLock sl (mutex);
    if (! connection.beginTransaction())
        return;

    if (! executeLocked ("DELETE FROM library_folders;"))
    {
        connection.rollback();
        return;
    }

    {
        auto statement = connection.prepareCached ("INSERT INTO library_folders (path, sort_order) VALUES (?, ?);");
        if (! statement.isValid())
        {
            connection.rollback();
            return;
        }

        for (int i = 0; i < folders.size(); ++i)
        {
            statement.reset();
            statement.bindText (1, folders[i].getFullPathName());
            statement.bindInt64 (2, i);
            if (! statement.execute())
            {
                // The failed statement is reset first, so that it is no longer active when the
                // transaction is rolled back.
                statement.reset();
                connection.rollback();
                return;
            }
        }
    }

    connection.commit();
}

juce::StringArray LibraryDatabase::loadFolders()
{
    juce::StringArray paths;
    const juce::ScopedLock sl (mutex);
    connection.query ("SELECT path FROM library_folders ORDER BY sort_order;",
                      [&paths] (SqliteUtil::Statement& s) { paths.add (s.getString (0)); });
    return paths;
}

//==============================================================================
namespace
{
// The rows of a track query whose parameters are one text, then "LIMIT ? OFFSET ?".
juce::Array<MusicFile> readTrackRows (SqliteUtil::Statement& statement, const juce::String& text, int offset, int limit)
{
    juce::Array<MusicFile> result;
    // The binding order follows the SQL, with LIMIT as 2 and OFFSET as 3, and not the order of the
    // function's parameters. Swapping the two would give the wrong page and no error.
    statement.bindText (1, text);
    statement.bindInt (2, limit);
    statement.bindInt (3, offset);
    while (statement.step())
    {
        MusicFile record;
        readMusicFile (statement, record);
        result.add (std::move (record));
    }
    return result;
}
} // namespace

// Reads one page of a playlist. The join leaves out entries whose file has no track row, so the
// result can be shorter than the stored playlist. order is SQL that may use the aliases t and pt;
// when it is empty, the playlist's own order applies.
juce::Array<MusicFile> LibraryDatabase::getPlaylistTracks (const juce::String& playlistId, const juce::String& order,
                                                           int offset, int limit)
{
    const juce::ScopedLock sl (mutex);

    const juce::String sql = "SELECT " + selectColumnList (TrackAlias::t)
                             + " FROM tracks t INNER JOIN playlist_tracks pt ON t.file_path = pt.track_path"
                               " WHERE pt.playlist_id = ?"
                             + (order.isNotEmpty() ? " ORDER BY " + order : juce::String (" ORDER BY pt.sort_order"))
                             + " LIMIT ? OFFSET ?;";
    auto statement = connection.prepare (sql);
    return readTrackRows (statement, playlistId, offset, limit);
}

namespace
{
// The paths as one JSON array, read back by json_each: one bound value for any number of paths.
juce::String pathsAsJson (const juce::StringArray& paths)
{
    // Binding one text avoids SQLite's limit on the number of parameters, and JSON escaping takes
    // care of quotes and backslashes in file names.
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (paths.size());
    for (const auto& p : paths)
        list.add (p);
    return juce::JSON::toString (juce::var (list), true);
}

// json_each gives a row per array element, with its index as key: ["/a", "/b"] becomes ("/a", 0)
// and ("/b", 1). position thus remembers the place in the caller's list.
const char* const wantedPaths = "WITH wanted (path, position) AS (SELECT value, key FROM json_each (?)) ";
} // namespace

// Reads one page of the tracks with these paths. Unlike the batched version above, it returns them
// in the caller's order when order is empty. A path listed twice yields its track twice, and a
// path without a row yields nothing.
juce::Array<MusicFile> LibraryDatabase::getTracksByPaths (const juce::StringArray& paths, const juce::String& order, int offset,
                                                          int limit)
{
    if (paths.isEmpty())
        return {};

    // Built before the lock is taken, so a long list does not hold up other calls.
    const auto json = pathsAsJson (paths);
    const juce::ScopedLock sl (mutex);
    const juce::String sql = juce::String (wantedPaths) + "SELECT " + selectColumnList (TrackAlias::t)
                             + " FROM tracks t INNER JOIN wanted w ON t.file_path = w.path ORDER BY "
                             + (order.isNotEmpty() ? order : juce::String ("w.position")) + " LIMIT ? OFFSET ?;";
    auto statement = connection.prepare (sql);
    return readTrackRows (statement, json, offset, limit);
}

// Uses the same join as the paged getTracksByPaths, so the number matches the rows its pages give,
// repeated paths included.
int LibraryDatabase::countTracksByPaths (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return 0;
    const auto json = pathsAsJson (paths);
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepare (juce::String (wantedPaths)
                                         + "SELECT COUNT(*) FROM tracks t INNER JOIN wanted w ON t.file_path = w.path;");
    statement.bindText (1, json);
    return statement.step() ? statement.getInt (0) : 0;
}

void LibraryDatabase::getAggregatesByPaths (const juce::StringArray& paths, int& count, double& totalDuration,
                                            juce::int64& totalSize)
{
    count = 0;
    totalDuration = 0.0;
    totalSize = 0;
    if (paths.isEmpty())
        return;
    const auto json = pathsAsJson (paths);
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepare (juce::String (wantedPaths)
                                         + "SELECT COUNT(*), SUM(t.duration), SUM(t.file_size) FROM tracks t "
                                           "INNER JOIN wanted w ON t.file_path = w.path;");
    statement.bindText (1, json);
    if (! statement.step())
        return;
    count = statement.getInt (0);
    // When no path matches, the query still returns one row, with a count of 0 and NULL sums, and
    // the totals stay at 0.
    if (! statement.isNull (1))
        totalDuration = statement.getDouble (1);
    if (! statement.isNull (2))
        totalSize = statement.getInt64 (2);
}

// Appends one page of favourites to out, newest first unless order says otherwise. The join leaves
// out favourites whose file is not among the tracks.
void LibraryDatabase::queryFavoriteTracks (const juce::String& order, int offset, int limit,
                                           juce::Array<MusicFile>& out)
{
    const juce::ScopedLock sl (mutex);
    const juce::String sql = "SELECT " + selectColumnList (TrackAlias::t)
                             + " FROM tracks t INNER JOIN favorites f ON t.file_path = f.file_path"
                             + (order.isNotEmpty() ? " ORDER BY " + order : juce::String (" ORDER BY f.added_at DESC"))
                             + " LIMIT ? OFFSET ?;";
    auto statement = connection.prepare (sql);
    statement.bindInt (1, limit);
    statement.bindInt (2, offset);
    while (statement.step())
    {
        MusicFile record;
        readMusicFile (statement, record);
        out.add (std::move (record));
    }
}

void LibraryDatabase::loadUserPlaylists (juce::Array<UserPlaylist>& out)
{
    const juce::ScopedLock sl (mutex);
    out.clearQuick();
    // Two queries and this map replace one query per playlist. It holds positions in out, which
    // remain right when the array grows, where pointers would not.
    std::unordered_map<juce::String, int> indexById;

    connection.query ("SELECT id, name, description, created_at, updated_at FROM playlists ORDER BY created_at;",
                      [&] (SqliteUtil::Statement& s)
                      {
                          UserPlaylist playlist;
                          playlist.id = s.getString (0);
                          playlist.name = s.getString (1);
                          playlist.description = s.getString (2);
                          playlist.createdAt = s.getInt64 (3);
                          playlist.updatedAt = s.getInt64 (4);
                          // Taken before the add, so the size is the index the playlist is about
                          // to get.
                          indexById[playlist.id] = out.size();
                          out.add (std::move (playlist));
                      });

    // Sorted over all playlists at once: the rows of different playlists come mixed, but those of
    // one playlist keep their order. Rows whose playlist is unknown are passed over.
    connection.query ("SELECT playlist_id, track_path FROM playlist_tracks ORDER BY sort_order;",
                      [&] (SqliteUtil::Statement& s)
                      {
                          const auto it = indexById.find (s.getString (0));
                          if (it != indexById.end())
                              out.getReference (it->second).tracks.add (s.getString (1));
                      });
}

// Fills in the cover keys of playlists loaded before. A playlist without a stored cover keeps the
// value it has.
void LibraryDatabase::loadPlaylistCovers (juce::Array<UserPlaylist>& playlists)
{
    const juce::ScopedLock sl (mutex);
    std::unordered_map<juce::String, int> indexById;
    for (int i = 0; i < playlists.size(); ++i)
        indexById[playlists.getReference (i).id] = i;

    connection.query ("SELECT playlist_id, cover_art_cache_key FROM playlist_covers;", [&] (SqliteUtil::Statement& s)
    {
        const auto it = indexById.find (s.getString (0));
        if (it != indexById.end())
            playlists.getReference (it->second).coverArtCacheKey = s.getString (1);
    });
}

void LibraryDatabase::loadFavorites (juce::StringArray& out)
{
    const juce::ScopedLock sl (mutex);
    out.clearQuick();
    connection.query ("SELECT file_path FROM favorites ORDER BY added_at DESC;",
                      [&out] (SqliteUtil::Statement& s) { out.add (s.getString (0)); });
}

// A path that is a favourite already keeps its row and its first added_at, so adding it again does
// not move it to the front.
bool LibraryDatabase::insertFavorite (const juce::String& path, juce::int64 addedAt)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepareCached ("INSERT OR IGNORE INTO favorites (file_path, added_at) VALUES (?, ?);");
    statement.bindText (1, path);
    statement.bindInt64 (2, addedAt);
    return statement.execute();
}

bool LibraryDatabase::deleteFavorite (const juce::String& path)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepareCached ("DELETE FROM favorites WHERE file_path = ?;");
    statement.bindText (1, path);
    return statement.execute();
}

// Makes the table hold exactly these paths. With A and B stored and B and C given, A is deleted, B
// keeps its date and C is added with addedAtForNew. It is one transaction, so a failure leaves the
// old favourites in place.
bool LibraryDatabase::syncFavorites (const juce::StringArray& paths, juce::int64 addedAtForNew)
{
    const juce::ScopedLock sl (mutex);
    if (! connection.beginTransaction())
        return false;

    bool ok = true;
    {
        // A set keeps the check per stored row quick, where searching the list each time would
        // take time proportional to its length.
        std::unordered_set<juce::String> wanted (paths.begin(), paths.end());
        // Collected first and deleted after the query is done, so the table is not changed while
        // it is being read.
        juce::StringArray stale;
        ok = connection.query ("SELECT file_path FROM favorites;", [&] (SqliteUtil::Statement& s)
        {
            auto path = s.getString (0);
            if (wanted.count (path) == 0)
                stale.add (std::move (path));
        });

        auto remove = connection.prepareCached ("DELETE FROM favorites WHERE file_path = ?;");
        ok = ok && remove.isValid();
        for (int i = 0; ok && i < stale.size(); ++i)
        {
            remove.reset();
            remove.bindText (1, stale[i]);
            ok = remove.execute();
        }

        // OR IGNORE keeps the row, and with it the added_at, of a path already there.
        auto insert = connection.prepareCached ("INSERT OR IGNORE INTO favorites (file_path, added_at) VALUES (?, ?);");
        ok = ok && insert.isValid();
        for (int i = 0; ok && i < paths.size(); ++i)
        {
            insert.reset();
            insert.bindText (1, paths[i]);
            insert.bindInt64 (2, addedAtForNew);
            ok = insert.execute();
        }
    }

    if (ok && connection.commit())
        return true;
    connection.rollback();
    return false;
}

namespace
{
// One cached UPDATE with the values `bind` gives it; false when it does not prepare or run.
bool runCachedUpdate (SqliteUtil& connection, const char* sql, const std::function<void (SqliteUtil::Statement&)>& bind)
{
    auto st = connection.prepareCached (sql);
    if (! st.isValid())
        return false;
    bind (st);
    const bool ok = st.execute();
    // The statement stays in the cache, so it is reset here and does not remain active until its
    // next use.
    st.reset();
    return ok;
}
} // namespace

// Raises the play count in SQL, so no earlier value has to be read first. The change fires the
// update triggers: the generation rises, and stored overview figures with played counts are read
// anew.
bool LibraryDatabase::countTrackPlay (const juce::String& path, juce::int64 playedAtMs)
{
    const juce::ScopedLock sl (mutex);
    return runCachedUpdate (connection, "UPDATE tracks SET play_count = play_count + 1, last_played = ? WHERE file_path = ?;",
                            [&] (SqliteUtil::Statement& st)
                            {
                                st.bindInt64 (1, playedAtMs);
                                st.bindText (2, path);
                            });
}

// Stores measured loudness. A later rescan that brings no measurement leaves these values alone,
// as the upsert keeps what is stored in that case.
bool LibraryDatabase::storeTrackLoudness (const juce::String& path, double integratedLufs, double truePeak)
{
    const juce::ScopedLock sl (mutex);
    return runCachedUpdate (connection, "UPDATE tracks SET integrated_lufs = ?, true_peak = ? WHERE file_path = ?;",
                            [&] (SqliteUtil::Statement& st)
                            {
                                st.bindDouble (1, integratedLufs);
                                st.bindDouble (2, truePeak);
                                st.bindText (3, path);
                            });
}

// Moves everything recorded about a file to its new path in one transaction: the track, the
// favourite, the playlist entries and both histories. The track row is changed in place and keeps
// its id and play count, unless the new path already has a row.
bool LibraryDatabase::relocatePath (const juce::String& from, const juce::String& to, const juce::String& fileName,
                                    const juce::String& relativeFolder)
{
    const juce::ScopedLock sl (mutex);
    if (! connection.beginTransaction())
        return false;
    const auto run = [this, &from, &to] (const char* sql, std::function<void (SqliteUtil::Statement&)> bindMore = {})
    {
        auto statement = connection.prepare (sql);
        if (! statement.isValid())
            return false;
        // ?1 is the new and ?2 the old path in all the statements below, which is why they use
        // numbered parameters; the tracks update alone has more, from 3 on.
        statement.bindText (1, to);
        statement.bindText (2, from);
        if (bindMore)
            bindMore (statement);
        return statement.execute();
    };
    // OR IGNORE: where the new path has a row already, the old path's row is the one dropped.
    bool ok = run ("UPDATE OR IGNORE tracks SET file_path = ?1, file_path_hash = ?3, file_name = ?4, folder = ?5 WHERE file_path = ?2;",
                   [&] (SqliteUtil::Statement& s)
                   {
                       s.bindInt64 (3, to.hash());
                       s.bindText (4, fileName);
                       s.bindText (5, relativeFolder);
                   });
    // Removes the old row where the update was ignored. The test against ?1 matters when both
    // paths are equal: without it, the row just updated would be deleted.
    ok = ok && run ("DELETE FROM tracks WHERE file_path = ?2 AND file_path <> ?1;");
    ok = ok && run ("UPDATE OR IGNORE favorites SET file_path = ?1 WHERE file_path = ?2;");
    ok = ok && run ("DELETE FROM favorites WHERE file_path = ?2 AND file_path <> ?1;");
    // The key is playlist and path together, so a conflict arises only in a playlist that holds
    // both paths; in the others the entry simply changes its path.
    ok = ok && run ("UPDATE OR IGNORE playlist_tracks SET track_path = ?1 WHERE track_path = ?2;");
    ok = ok && run ("DELETE FROM playlist_tracks WHERE track_path = ?2 AND track_path <> ?1;");
    // The history tables may hold a path many times, so nothing can conflict, and the events of
    // both paths end up under the new one.
    ok = ok && run ("UPDATE play_events SET file_path = ?1 WHERE file_path = ?2;");
    ok = ok && run ("UPDATE listening_events SET file_path = ?1 WHERE file_path = ?2;");
    if (ok && connection.commit())
        return true;
    connection.rollback();
    return false;
}

//==============================================================================
void LibraryDatabase::loadListeningEvents (juce::Array<ListeningEvent>& out)
{
    const juce::ScopedLock sl (mutex);
    out.clearQuick();
    // Oldest first, unlike loadRecentPlayEvents.
    connection.query ("SELECT file_path, timestamp, duration_listened, track_duration, genre, artist, album "
                      "FROM listening_events ORDER BY timestamp;",
                      [&out] (SqliteUtil::Statement& s)
                      {
                          ListeningEvent e;
                          e.filePath = s.getString (0);
                          e.timestamp = s.getInt64 (1);
                          e.durationListened = s.getDouble (2);
                          e.trackDuration = s.getDouble (3);
                          e.genre = s.getString (4);
                          e.artist = s.getString (5);
                          e.album = s.getString (6);
                          out.add (std::move (e));
                      });
}

bool LibraryDatabase::insertListeningEvent (const ListeningEvent& e)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepareCached (
        "INSERT INTO listening_events (file_path, timestamp, duration_listened, track_duration, genre, artist, album) "
        "VALUES (?, ?, ?, ?, ?, ?, ?);");
    statement.bindText (1, e.filePath);
    statement.bindInt64 (2, e.timestamp);
    statement.bindDouble (3, e.durationListened);
    statement.bindDouble (4, e.trackDuration);
    statement.bindText (5, e.genre);
    statement.bindText (6, e.artist);
    statement.bindText (7, e.album);
    return statement.execute();
}

void LibraryDatabase::trimListeningEvents (int keepNewest)
{
    const juce::ScopedLock sl (mutex);
    // LIMIT -1 means no limit, so the inner query gives the rows that follow the newest keepNewest
    // ones. With ids 1 to 5 and 3 to keep, it skips 5, 4 and 3 and deletes 2 and 1. "Newest" goes
    // by id, the order of insertion, and not by timestamp; a negative number counts as 0 and
    // empties the table.
    executeLocked ("DELETE FROM listening_events WHERE id IN (SELECT id FROM listening_events ORDER BY id DESC "
                   "LIMIT -1 OFFSET " + juce::String (juce::jmax (0, keepNewest)) + ");");
}

//==============================================================================
void LibraryDatabase::loadRecentPlayEvents (juce::Array<PlaybackHistoryEntry>& out, int count)
{
    const juce::ScopedLock sl (mutex);
    out.clearQuick();
    // The id settles the order of events with the same played_at, so the one stored later comes
    // first.
    connection.query ("SELECT file_path, title, artist, album, played_at, duration FROM play_events "
                      "ORDER BY played_at DESC, id DESC LIMIT " + juce::String (count) + ";",
                      [&out] (SqliteUtil::Statement& s)
                      {
                          PlaybackHistoryEntry e;
                          e.filePath = s.getString (0);
                          e.title = s.getString (1);
                          e.artist = s.getString (2);
                          e.album = s.getString (3);
                          e.playedAt = s.getInt64 (4);
                          e.duration = s.getDouble (5);
                          out.add (std::move (e));
                      });
}

// Sums up the plays of each file from the given time on, that time included. In SQLite, columns
// outside the aggregates take their values from the row that supplies the single MAX, so title,
// artist and album are those of the latest play.
void LibraryDatabase::aggregatePlayEventsSince (juce::int64 since, juce::Array<PlayEventAggregate>& out)
{
    const juce::ScopedLock sl (mutex);
    out.clearQuick();
    connection.query ("SELECT file_path, COUNT(*), SUM(duration), MAX(played_at), title, artist, album "
                      "FROM play_events WHERE played_at >= " + decimal (since) + " GROUP BY file_path;",
                      [&out] (SqliteUtil::Statement& s)
                      {
                          PlayEventAggregate a;
                          a.filePath = s.getString (0);
                          a.playCount = s.getInt (1);
                          a.totalDuration = s.getDouble (2);
                          a.lastPlayedAt = s.getInt64 (3);
                          a.title = s.getString (4);
                          a.artist = s.getString (5);
                          a.album = s.getString (6);
                          out.add (std::move (a));
                      });
}

// Deletes the play history of the given paths and returns how many events went. There is no common
// transaction: a path that fails is logged and not counted, and the others are still removed.
int LibraryDatabase::removePlayEventsForPaths (const juce::StringArray& paths)
{
    const juce::ScopedLock sl (mutex);
    int removed = 0;

    for (const auto& path : paths)
    {
        // The rows are counted before the delete, under the same lock, as the result adds up these
        // counts. A path without events needs no delete.
        int count = 0;
        {
            auto countStatement = connection.prepareCached ("SELECT COUNT(*) FROM play_events WHERE file_path = ?;");
            countStatement.bindText (1, path);
            if (countStatement.step())
                count = countStatement.getInt (0);
        }
        if (count <= 0)
            continue;

        auto remove = connection.prepareCached ("DELETE FROM play_events WHERE file_path = ?;");
        remove.bindText (1, path);
        if (remove.execute())
            removed += count;
        else
            logLine ("[LibraryDatabase] SQL error: " + juce::String::fromUTF8 (sqlite3_errmsg (connection.db)));
    }
    return removed;
}

// Reads a counter of its own in meta and does not count the rows of play_events, which
// trimPlayEvents cuts down. Without the row the answer is 0.
int LibraryDatabase::getTotalPlays()
{
    const juce::ScopedLock sl (mutex);
    int total = 0;
    connection.query ("SELECT value FROM meta WHERE key = 'total_plays';",
                      [&total] (SqliteUtil::Statement& s) { total = (int) s.getInt64 (0); });
    return total;
}

void LibraryDatabase::trimPlayEvents()
{
    const juce::ScopedLock sl (mutex);
    // Works like trimListeningEvents: rows beyond the newest maxPlayEvents by id are deleted.
    executeLocked ("DELETE FROM play_events WHERE id IN (SELECT id FROM play_events ORDER BY id DESC LIMIT -1 OFFSET "
                   + juce::String (maxPlayEvents) + ");");
}

//==============================================================================
std::vector<NetworkStation> LibraryDatabase::getAllNetworkStations()
{
    // Newest first by created_at, which the table fills in itself, in whole seconds; stations
    // added within one second have no fixed order among them.
    std::vector<NetworkStation> stations;
    const juce::ScopedLock sl (mutex);
    connection.query ("SELECT id, name, url, category FROM network_stations ORDER BY created_at DESC;",
                      [&stations] (SqliteUtil::Statement& s)
                      {
                          stations.push_back ({ s.getInt (0), s.getString (1), s.getString (2), s.getString (3) });
                      });
    return stations;
}

// created_at and updated_at come from the table's defaults. The URL is not unique in this table,
// so adding the same one twice makes two entries with different ids.
void LibraryDatabase::addNetworkStation (const juce::String& name, const juce::String& url,
                                         const juce::String& category)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepare ("INSERT INTO network_stations (name, url, category) VALUES (?, ?, ?);");
    statement.bindText (1, name);
    statement.bindText (2, url);
    statement.bindText (3, category);
    statement.execute();
}

// Sets updated_at but leaves created_at, so an edited station keeps its place in the list. An id
// that does not exist changes nothing.
void LibraryDatabase::updateNetworkStation (int id, const juce::String& name, const juce::String& url,
                                            const juce::String& category)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepare ("UPDATE network_stations SET name = ?, url = ?, category = ?, "
                                         "updated_at = strftime('%s','now') WHERE id = ?;");
    statement.bindText (1, name);
    statement.bindText (2, url);
    statement.bindText (3, category);
    statement.bindInt (4, id);
    statement.execute();
}

void LibraryDatabase::deleteNetworkStation (int id)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepare ("DELETE FROM network_stations WHERE id = ?;");
    statement.bindInt (1, id);
    statement.execute();
}

std::vector<FavoriteRadioStation> LibraryDatabase::getFavoriteRadioStations()
{
    std::vector<FavoriteRadioStation> stations;
    const juce::ScopedLock sl (mutex);
    connection.query ("SELECT id, name, url, favicon, country_code, tags, codec, bitrate "
                      "FROM favorite_radio_stations ORDER BY created_at DESC;",
                      [&stations] (SqliteUtil::Statement& s)
                      {
                          // The values follow both the order of the SELECT and that of the fields
                          // of FavoriteRadioStation; a column added to one has to be added to the
                          // other at the same place.
                          stations.push_back ({ s.getInt (0), s.getString (1), s.getString (2), s.getString (3),
                                                s.getString (4), s.getString (5), s.getString (6), s.getInt (7) });
                      });
    return stations;
}

// The URL is unique here, so adding a known station replaces its row. REPLACE deletes and inserts:
// the entry gets a new id and a new created_at and moves to the top of the list.
void LibraryDatabase::addFavoriteRadioStation (const juce::String& name, const juce::String& url,
                                               const juce::String& favicon, const juce::String& countryCode,
                                               const juce::String& tags, const juce::String& codec, int bitrate)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepare ("INSERT OR REPLACE INTO favorite_radio_stations "
                                         "(name, url, favicon, country_code, tags, codec, bitrate) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?);");
    statement.bindText (1, name);
    statement.bindText (2, url);
    statement.bindText (3, favicon);
    statement.bindText (4, countryCode);
    statement.bindText (5, tags);
    statement.bindText (6, codec);
    statement.bindInt (7, bitrate);
    statement.execute();
}

// Goes by URL, the unique column, and not by id, so a caller needs nothing but the stream's
// address.
void LibraryDatabase::removeFavoriteRadioStation (const juce::String& url)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepare ("DELETE FROM favorite_radio_stations WHERE url = ?;");
    statement.bindText (1, url);
    statement.execute();
}

bool LibraryDatabase::isFavoriteRadioStation (const juce::String& url)
{
    const juce::ScopedLock sl (mutex);
    auto statement = connection.prepare ("SELECT 1 FROM favorite_radio_stations WHERE url = ? LIMIT 1;");
    statement.bindText (1, url);
    // The row's content does not matter: a step that yields a row means the URL is stored. The
    // text has to match exactly, case included.
    return statement.step();
}
