#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "Library/LibrarySearchRanking.h"
#include "Library/MusicFile.h"
#include "Utils/SqliteUtil.h"

#include <memory>

// Records read from (and written to) library.db besides the tracks themselves.

// A user playlist: id is "<creation ms>_<number below 100000>"; tracks are file paths in order.
struct UserPlaylist
{
    juce::String id;
    juce::String name;
    juce::String description;
    juce::StringArray tracks;
    juce::int64 createdAt = 0;
    juce::int64 updatedAt = 0;
    juce::String coverArtCacheKey;
};

// One listening of a track: how long it was heard, with the tags it had then.
struct ListeningEvent
{
    juce::String filePath;
    juce::int64 timestamp = 0;      // ms since 1970
    double durationListened = 0.0;  // seconds
    double trackDuration = 0.0;     // seconds
    juce::String genre;
    juce::String artist;
    juce::String album;
};

// One start of a track, as the history page shows it.
struct PlaybackHistoryEntry
{
    juce::String filePath;
    juce::String title;
    juce::String artist;
    juce::String album;
    juce::int64 playedAt = 0;  // ms since 1970
    double duration = 0.0;     // seconds
};

struct NetworkStation
{
    int id = 0;
    juce::String name;
    juce::String url;
    juce::String category;
};

struct FavoriteRadioStation
{
    int id = 0;
    juce::String name;
    juce::String url;
    juce::String favicon;
    juce::String countryCode;
    juce::String tags;
    juce::String codec;
    int bitrate = 0;
};

// SQL of a tracks row's album artist: its album-artist tag, else its artist, trimmed.
inline constexpr const char* albumArtistSql = "TRIM(COALESCE(NULLIF(TRIM(album_artist), ''), artist, ''))";

// One album: rows with the same album and album artist (trimmed, any case).
struct AlbumSummary
{
    juce::String name;
    juce::String artist;  // the album artist
    int trackCount = 0;
    int totalPlays = 0;
};

struct ArtistSummary
{
    juce::String name;
    int trackCount = 0;
    juce::StringArray albums;  // distinct, first-seen order
};

struct GenreSummary
{
    juce::String name;  // the written form shown
    int trackCount = 0;
};

struct LibraryCounts
{
    int totalTracks = 0;
    int audioTracks = 0;
    int videoTracks = 0;
    int playedTracks = 0;
    int playedAudioTracks = 0;
    int shortAudioTracks = 0;
};

struct LibraryStats
{
    int trackCount = 0;
    int albumCount = 0;
    int artistCount = 0;
    int genreCount = 0;
    double totalDuration = 0.0;
    int totalPlays = 0;
};

// Every stored track path with its modification time, as a scan compares them with the files it
// finds. The paths lie in large blocks and are found through one open-addressing table, so a
// large library costs no allocation per track. Filled by add() calls, then finish(); read-only
// afterwards.
class StoredTrackTimes
{
public:
    StoredTrackTimes() = default;
    StoredTrackTimes (const StoredTrackTimes&) = delete;
    StoredTrackTimes& operator= (const StoredTrackTimes&) = delete;

    void add (const char* utf8, size_t numBytes, juce::int64 modificationTime);
    void finish();

    int size() const noexcept { return (int) times.size(); }
    int find (const juce::String& path) const;  // index of the path, -1 when it is not stored
    juce::String getPath (int index) const;
    juce::int64 getTime (int index) const noexcept { return times[(size_t) index]; }

private:
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t blockUsed = 0, blockSize = 0;
    std::vector<std::string_view> paths;  // into blocks, which never move
    std::vector<juce::int64> times;
    std::vector<int> slots;               // indices into paths, -1 for empty; a power of two long
};

// The 48 track columns shared by the row reader and the track writer (no id, file_path_hash or
// last_played), in the order readMusicFile expects them.
const juce::StringArray& getTrackColumnNames();

// The column list and last_played, joined by ", "; with TrackAlias::t each name is written
// t.<name>, for statements that call the tracks table t.
enum class TrackAlias { none, t };
const juce::String& selectColumnList (TrackAlias alias);

// Fills a record (which starts as the default MusicFile) from a row selected with selectColumnList.
void readMusicFile (SqliteUtil::Statement& statement, MusicFile& record);

// The one connection to library.db. Every member operation takes `mutex` itself, except
// executeLocked and getGenreSummariesInternal, whose callers must already hold it. Code outside
// this class that uses `connection` directly takes `mutex` first and keeps it until its
// statements are destroyed. Reads report failure only as empty or zero results; the reason is in
// connection.lastError.
class LibraryDatabase
{
public:
    struct PlayEventAggregate
    {
        juce::String filePath;
        juce::String title;
        juce::String artist;
        juce::String album;
        int playCount = 0;
        double totalDuration = 0.0;   // seconds
        juce::int64 lastPlayedAt = 0; // ms since 1970
    };

    // Rows kept by trimPlayEvents.
    static constexpr int maxPlayEvents = 20000;

    LibraryDatabase();
    ~LibraryDatabase();

    LibraryDatabase (const LibraryDatabase&) = delete;
    LibraryDatabase& operator= (const LibraryDatabase&) = delete;

    // ---- connection and schema -------------------------------------------------------------
    // Creates the parent folder, opens (or creates) the file in WAL mode with foreign keys on
    // and a 5 s busy timeout, then builds the schema. False when any of that fails.
    bool open (const juce::File& databaseFile);
    // Opened, but only for reading (the file or its folder cannot be written): nothing is kept.
    bool isReadOnly() const;
    // The last open failed because the file is not a database or SQLite found it damaged.
    bool openFoundDamagedFile() const { return damagedOnOpen; }
    // SQLite's quick check of every page of the file, through a read-only connection of its own
    // (so it may run beside this one), with what it found first when it is damaged. It reads
    // the whole file (about 20 ms for 20,000 tracks with the file cached): not for the start.
    // Stops unchecked as soon as keepGoing turns false.
    enum class FileCheck { sound, damaged, notChecked };
    static FileCheck checkFile (const juce::File& databaseFile, const std::atomic<bool>& keepGoing, juce::String& found);
    bool initializeSchema();
    void initializeFTS5();  // caller holds the mutex
    // Writes every row's genre_keys when they were made by other key rules (or before the column).
    bool fillGenreKeysIfStale();

    void execute (const juce::String& sql);        // takes the mutex; outcome not reported
    bool executeLocked (const juce::String& sql);  // caller holds the mutex; logs failures
    SqliteUtil::Statement prepare (const juce::String& sql);  // uncached; caller binds and steps

    // Loading a large number of rows into an empty tracks table (the first scan): the full-text
    // triggers and the secondary track indexes are dropped while the rows go in, and rebuilt in
    // one pass by endBulkTrackLoad. A marker row in meta, written with the drop, makes the next
    // open() finish the rebuild if the process ends in between. begin returns false (and
    // changes nothing) when the table is not empty.
    bool beginBulkTrackLoad();
    bool endBulkTrackLoad();

    // Moves everything in the write-ahead log into the database file and empties the log, for
    // a process that ends without closing (the fast exit). The connection stays usable.
    bool checkpointForExit();

    // While a scan writes, the page cache may grow to 64 MB: it writes to many indexes at once.
    // Otherwise it is held at SQLite's default 2 MB, and what a scan left in it is given back:
    // other reads touch few pages or go once through a table (the system's file cache keeps the
    // file), so a large cache would only hold a second copy of the library for the whole run.
    // Scopes may overlap; the cache stays large until the last one ends.
    class ScanCacheScope
    {
    public:
        explicit ScanCacheScope (LibraryDatabase* db);
        ~ScanCacheScope();
        ScanCacheScope (const ScanCacheScope&) = delete;
        ScanCacheScope& operator= (const ScanCacheScope&) = delete;

    private:
        LibraryDatabase* database;
    };

    bool isFts5Available() const noexcept { return fts5Available.load(); }
    // True when LibrarySearchRanking's function is registered on the open connection.
    bool hasSearchRanking() const noexcept { return searchRanking != nullptr; }

    // ---- tracks: reads ---------------------------------------------------------------------
    // condition and order are SQL fragments built by the callers with every value quoted.
    // The columns a track listing shows (path, file name, title, artist, album, folder, duration)
    // of the audio tracks in id order, at most `limit`; each row goes to `row` under the lock.
    struct ListingRow
    {
        juce::String filePath, fileName, title, artist, album, folder;
        double duration = 0.0;
    };
    void queryAudioListing (int limit, const std::function<void (const ListingRow&)>& row);

    void queryTracks (const juce::String& condition, const juce::String& order, int offset, int limit,
                      juce::Array<MusicFile>& out);
    void getTracksByPaths (const juce::StringArray& paths, juce::Array<MusicFile>& out);
    bool findFilePathByHash (juce::int64 hash, juce::String& path);
    int getTrackCount (const juce::String& condition);
    void getViewAggregates (const juce::String& condition, int& count, double& totalDuration,
                            juce::int64& totalSize);
    LibraryCounts getLibraryCounts();
    // Tracks played at least once, all and audio only, each counted up to `cap` (the rows the
    // most played and rediscover lists hold). Each reads at most `cap` entries of a play-count
    // index, so it costs the same in any library and can run at every play.
    void getPlayedTrackCounts (int cap, int& played, int& playedAudio);
    void getTrackCountsByFolder (juce::HashMap<juce::String, int>& out);
    // The same for the tracks matching `condition` only.
    void getTrackCountsByFolder (juce::HashMap<juce::String, int>& out, const juce::String& condition);
    void getAllTrackPathsAndModTimes (juce::HashMap<juce::String, juce::int64>& out);
    void getStoredTrackTimes (StoredTrackTimes& out);  // the same rows, compactly
    void getAlbumSummaries (juce::Array<AlbumSummary>& out);
    void getArtistSummaries (juce::Array<ArtistSummary>& out);
    void getGenreSummaries (juce::Array<GenreSummary>& out);
    void getGenreSummariesInternal (juce::Array<GenreSummary>& out);  // caller holds the mutex
    LibraryStats getStats();

    // ---- stored overview of the tracks table -----------------------------------------------
    // The sidebar's counts (getLibraryCounts, getTrackCountsByFolder) and the album, artist and
    // genre summaries, exactly as those reads give them. Each is kept in library.db with the
    // tracks generation it was read at and taken from there while the generation is unchanged,
    // so a start with an unchanged library does not compute them again.
    void getCountsAndFolders (LibraryCounts& counts, juce::HashMap<juce::String, int>& folderCounts);
    void getSummaries (juce::Array<AlbumSummary>& albums, juce::Array<ArtistSummary>& artists,
                       juce::Array<GenreSummary>& genres);

    // Raised by every insert, update and delete of a track row; -1 when it cannot be read.
    juce::int64 getTracksGeneration();

    // Times the two reads above computed from the tracks table instead of using the stored copy.
    int getNumOverviewReads() const noexcept { return overviewReads.load(); }

    // ---- tracks: writes --------------------------------------------------------------------
    // Writes scanned records in one transaction (all or nothing): new paths are inserted, known
    // paths are updated in place. An update never touches play_count, date_added or last_played
    // (the playback engine owns those), and keeps the stored loudness unless the record carries a
    // measured value. file_path_hash is written from juce::String::hash of the path. False on
    // failure, with the reason in connection.lastError.
    bool upsertTracks (const juce::Array<MusicFile>& records);
    // Playback's own columns of one row: a play (count + 1 and its time) and a measured loudness.
    // False when the write failed. MusicLibrary's recordTrackPlayed and storeTrackLoudness call
    // these and keep its record cache true; a library's owner writes through those.
    bool countTrackPlay (const juce::String& path, juce::int64 playedAtMs);
    bool storeTrackLoudness (const juce::String& path, double integratedLufs, double truePeak);

    // ---- library folders -------------------------------------------------------------------
    void saveFolders (const juce::Array<juce::File>& folders);  // all or nothing
    juce::StringArray loadFolders();

    // ---- playlists and favourites ----------------------------------------------------------
    juce::Array<MusicFile> getPlaylistTracks (const juce::String& playlistId, const juce::String& order,
                                              int offset, int limit);
    // The tracks rows of the given paths (paths without a row are left out), ordered by `order`
    // or, when it is empty, in the order given; and how many of the paths have a row. For user
    // playlists whose newest edits are not written yet.
    juce::Array<MusicFile> getTracksByPaths (const juce::StringArray& paths, const juce::String& order, int offset, int limit);
    int countTracksByPaths (const juce::StringArray& paths);
    // Count, duration and size of the tracks among these paths (one row per listed path).
    void getAggregatesByPaths (const juce::StringArray& paths, int& count, double& totalDuration, juce::int64& totalSize);
    void queryFavoriteTracks (const juce::String& order, int offset, int limit, juce::Array<MusicFile>& out);
    void loadUserPlaylists (juce::Array<UserPlaylist>& out);
    void loadPlaylistCovers (juce::Array<UserPlaylist>& playlists);
    void loadFavorites (juce::StringArray& out);  // newest first

    // Favourite writes keep each favourite's own time: insertFavorite leaves an existing row (and
    // its added_at) alone; syncFavorites makes the table hold exactly `paths`, keeping added_at of
    // rows already there and giving `addedAtForNew` only to paths that had no row. Both false on
    // failure (syncFavorites then changes nothing).
    bool insertFavorite (const juce::String& path, juce::int64 addedAt);
    bool deleteFavorite (const juce::String& path);
    bool syncFavorites (const juce::StringArray& paths, juce::int64 addedAtForNew);

    // A file moved on disk: its track row (same id, so play count, date added and loudness stay),
    // its favourite (with its time), its places in playlists and its history go to the new path,
    // in one transaction. Where the new path already had a row of its own, that row stays and
    // the old path's is dropped. False on failure (nothing changed).
    bool relocatePath (const juce::String& from, const juce::String& to, const juce::String& fileName,
                       const juce::String& relativeFolder);

    // ---- listening events ------------------------------------------------------------------
    void loadListeningEvents (juce::Array<ListeningEvent>& out);  // oldest first
    bool insertListeningEvent (const ListeningEvent& event);
    void trimListeningEvents (int keepNewest);

    // ---- play events -----------------------------------------------------------------------
    void loadRecentPlayEvents (juce::Array<PlaybackHistoryEntry>& out, int count);
    void aggregatePlayEventsSince (juce::int64 since, juce::Array<PlayEventAggregate>& out);
    int removePlayEventsForPaths (const juce::StringArray& paths);
    int getTotalPlays();
    void trimPlayEvents();

    // ---- radio stations --------------------------------------------------------------------
    std::vector<NetworkStation> getAllNetworkStations();
    void addNetworkStation (const juce::String& name, const juce::String& url, const juce::String& category);
    void updateNetworkStation (int id, const juce::String& name, const juce::String& url,
                               const juce::String& category);
    void deleteNetworkStation (int id);
    std::vector<FavoriteRadioStation> getFavoriteRadioStations();
    void addFavoriteRadioStation (const juce::String& name, const juce::String& url, const juce::String& favicon,
                                  const juce::String& countryCode, const juce::String& tags,
                                  const juce::String& codec, int bitrate);
    void removeFavoriteRadioStation (const juce::String& url);
    bool isFavoriteRadioStation (const juce::String& url);

    // ---- shared state (see class comment) --------------------------------------------------
    SqliteUtil connection;
    juce::CriticalSection mutex;
    std::atomic<bool> fts5Available { false };

private:
    void setScanCache (bool large);  // caller holds the mutex

    int scanCacheScopes = 0;  // under the mutex
    bool damagedOnOpen = false;  // written by open, read by its caller
    std::unique_ptr<LibrarySearchRanking> searchRanking;  // lives exactly as long as the open connection
    std::atomic<int> overviewReads { 0 };

    bool loadOverviewPart (int part, juce::int64 generation, juce::MemoryBlock& out);  // caller holds the mutex
    void storeOverviewPart (int part, juce::int64 generation, const juce::MemoryBlock& data);

    void closeConnection();
    void runTrackQuery (const juce::String& sql, juce::Array<MusicFile>& out);
    void logLine (const juce::String& line);
};
