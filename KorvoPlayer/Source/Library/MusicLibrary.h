#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Library/AudioMetadataWriter.h"
#include "Library/FileWatcherComponent.h"
#include "Library/LibraryDatabase.h"
#include "Library/LibraryFiles.h"
#include "Library/ListeningStats.h"
#include "Library/MusicFile.h"
#include "Library/MusicLibraryTypes.h"

class FolderListingAhead;
class LibraryMetadataCache;
class SearchHistory;

namespace MusicLibraryDetail
{
// ORDER BY text of the view for a sort mode: the mode's order, then rows with equal values by id
// in the same direction (the order an index on the sort column yields, so pages read the index
// instead of sorting the library). findFileIndexInCurrentPlaylist counts rows by the same rule.
juce::String viewOrderClause (TrackSortMode mode);

// Full-text query for user text: every word a quoted prefix term, so no text is read as syntax.
juce::String buildFtsMatchText (const juce::String& query);

// The full-text search statement: the best ?2 matches of the match text ?1 by full-text rank,
// sorted by title. With `rankedByFunction` the rank comes from LibrarySearchRanking's function
// (same rows, without ranking every match from scratch); otherwise from the table's rank column.
juce::String fullTextSearchSql (bool rankedByFunction);
} // namespace MusicLibraryDetail

// The one object through which the program reaches the music library: folders, sidebar items,
// the view playlist, summaries, user playlists, favourites, the database and the metadata cache.
// The object is also the "PlaylistSave" thread; playlist edits are written to library.db as they
// are made, on the caller's thread.
//
// Lock order: playlistEditMutex, viewLock, then playlistItemsLock, then at most one of
// favoritesLock, playlistsLock or the database mutex; the database mutex is always innermost. summariesLock,
// listeningEventsLock and foldersLock are held only to copy or exchange a list.
class MusicLibrary : public juce::Thread
{
public:
    MusicLibrary();
    ~MusicLibrary() override;

    //==============================================================================================
    // Callbacks. All but onScanComplete (scanning thread) run on the message thread; empty ones are skipped.
    std::function<void (const juce::File&)> onFolderUpdateStarted;
    std::function<void()> onFolderUpdateFinished;
    std::function<void (const juce::String&, bool)> onFileChangeDetected;
    std::function<void()> onScanComplete;
    std::function<void (int, int)> onScanProgress;
    std::function<void()> onPlaylistsChanged;
    // A recorded play changed the count of a smart list (most played, rediscover); the items
    // hold the new counts already. Posted to the message thread.
    std::function<void()> onSmartListCountsChanged;
    // A recorded play was written: the lists ordered by plays (most played, rediscover, quick
    // hits) may hold other rows or another order. Posted to the message thread after each one.
    std::function<void()> onPlayRecorded;

    //==============================================================================================
    // Start-up: creates the database object, opens the file and loads folders, user playlists
    // with covers, listening events and favourites. Returns whether the file opened. When it did
    // not, the library runs with empty lists and never writes playlists or favourites. A file
    // that is not a database or that SQLite finds damaged (at open, in the start's reads, or in
    // the check of an earlier session) is set aside (with its -wal and -shm) as
    // "<name>.damaged-<time>" and a fresh library is started in its place: left there, it would
    // keep every later start from saving anything, or lose what it held piece by piece.
    bool openDatabase (const juce::File& databaseFile);
    // Where the damaged library file went at this start (no file when none was set aside).
    juce::File damagedDatabaseKeptAs() const { return damagedDatabaseAside; }
    // Damage the start's reads did not meet is found by a check of the whole file, run on the
    // start-up scan's thread once that scan has ended: the file is noted to be set aside at the
    // next start, and this is called on the message thread. databaseCheckDone tells whether that
    // check has reported (message thread).
    std::function<void()> onDamagedDatabaseFound;
    bool databaseCheckDone() const noexcept { return databaseChecked; }

    // Format manager remembered for rescans the library starts itself (watchers, tag edits).
    void setFormatManager (juce::AudioFormatManager* manager) noexcept { formatManager = manager; }

    // Runs the start-up scan (incremental; full when folders exist but no track was found) on a
    // worker thread, then calls `onDone` on the message thread unless the library is gone.
    void startStartupScan (std::function<void()> onDone);
    // A later scan of every folder on a worker thread (full re-read when `full`), then `onDone`
    // on the message thread unless the library is gone. `perTrack` as for scanAllFolders.
    void startRescan (bool full, std::function<void()> onDone, std::function<void (const MusicFile&)> perTrack = {});

    //==============================================================================================
    // Supported files and folders
    static bool isSupportedAudioFile (const juce::String& fileNameOrPath);
    juce::String getRelativeFolderPathForFolder (const juce::File& folder) const;
    int getTrackCountForFolder (const juce::File& folder) const;
    void reorderFolder (int fromIndex, int toIndex);
    juce::Array<juce::File> getLibraryFolders() const;
    void setLibraryFolders (const juce::Array<juce::File>& folders);  // does not save

    // Takes a folder out of the library: its watcher stops, its tracks go (chosen by absolute
    // path, exactly; tracks that another library folder also holds stay) with their cached
    // records, and the folder list is saved. Returns the paths of the tracks removed; nothing
    // happens for a folder the library does not list. Message thread (it owns the watchers).
    juce::StringArray removeLibraryFolder (const juce::File& folder);

    //==============================================================================================
    // Scans
    // `perTrack` is called on the scanning thread for each track the scan writes, just before
    // its row goes to the database.
    void scanAllFolders (juce::AudioFormatManager& formatManager, bool full,
                         const std::function<void (const MusicFile&)>& perTrack = {});
    // Reads the entries on the parse threads into `results` (an empty record for a file that
    // could not be read). `takeReady (from, to)` is called on this thread, in order, for each run
    // of entries whose records have become ready and may be moved out.
    void parseFilesParallel (const std::vector<ScannableFile>& entries,
                             const std::unordered_map<juce::String, MusicFile>& stored,
                             const juce::Array<juce::File>& roots,
                             std::vector<MusicFile>& results,
                             const std::function<void (int, int)>& takeReady = {});
    void commitTrackWrites (const juce::String& tag, const juce::Array<MusicFile>& inserts,
                            const juce::Array<MusicFile>& updates);

    void addFolder (const juce::File& folder, juce::AudioFormatManager& formatManager, std::function<void()> onComplete);
    void rescanFolderAsync (const juce::File& folder, juce::AudioFormatManager& formatManager,
                            std::function<void()> onComplete, bool forceReparse = false,
                            std::function<void (const MusicFile&)> perTrack = {},
                            std::function<void (const juce::String&)> progress = {});
    void scanFolderInBackground (const juce::File& folder, juce::AudioFormatManager& formatManager, bool forceReparse,
                                 bool fillMetadataCache, bool keepView, std::function<void (const juce::String&)> progress,
                                 std::function<void (const MusicFile&)> perTrack, std::function<void()> onComplete);
    void refreshAfterTagEdit (const juce::File& editedFile);

    // Reads one file as a scan reads it (tags, format, bit rate, rate, channels, length, video),
    // without caching its cover. False, with `out` empty, when it cannot be read. Any thread.
    static bool readTrackFile (const juce::File& file, MusicFile& out);

    // Writes a track's tags on a thread of its own with the folder watchers paused, so that the
    // writer's rename is not taken for an outside change. `done` runs on the message thread with
    // the writer's error (empty on success), the new cover decoded and the file as read after the
    // write (empty when it failed); then the edited folder is read again. The watchers resume
    // whatever the outcome, once no other tag write is running.
    using TagWriteDone = std::function<void (const juce::String& error, const juce::Image& writtenCover, const MusicFile& reread)>;
    void writeTagsAsync (const juce::File& file, std::shared_ptr<const AudioMetadataWriter::EditableTags> tags,
                         TagWriteDone done);
    // Waits up to `timeoutMs` for the tag writes under way to finish their files (a quit that
    // runs no destructor ends their threads with the process); false when one still runs.
    bool waitForTagWrites (int timeoutMs) const;

    bool isScanningNow() const noexcept { return isScanning.load() != 0; }
    bool isLibraryReady() const noexcept { return libraryReady.load() != 0; }
    int getScanCompleted() const noexcept { return scanCompleted.load(); }
    int getScanTotal() const noexcept { return scanTotal.load(); }

    // Counters for tests and benchmarks: files handed to the tag reader since construction.
    int getNumFilesParsed() const noexcept { return filesParsed.load(); }

    // Threads reading tags in a scan of all folders; 0 (the default) is one per CPU.
    void setParseThreadCount (int n) noexcept { parseThreadCount = n; }

    //==============================================================================================
    // Folder watching
    void addFolderWatcher (const juce::File& folder);
    void onFileChanged (const juce::File& folder, const juce::String& itemName, bool exists);
    void pauseFolderWatchers();
    void resumeFolderWatchers();
    void clearFolderWatchers();
    // Turns change reports of every folder watcher on or off, also for watchers added later.
    void setFolderWatchersEnabled (bool enabled);
    bool areFolderWatchersEnabled() const noexcept { return watchersEnabled.load(); }

    // Empties the library for good: waits (at most `waitMs`) until scans and other threads have
    // left the database, closes it cleanly, deletes the file with its -wal and -shm companions,
    // empties every list and opens a fresh empty database there. False (nothing changed) when the
    // library stayed busy; the error then says why.
    bool clearAllAndRecreate (const juce::File& databaseFile, int waitMs, juce::String& error);
    int getNumFolderWatchers() const noexcept { return folderWatchers.size(); }
    int getNumWatchingFolderWatchers() const noexcept;
    void setWatcherLatencyMs (int ms) noexcept { watcherLatencyMs = ms; }

    //==============================================================================================
    // Sidebar items and summaries
    void rebuildPlaylistItems();
    void rebuildSmartPlaylists();  // caller holds playlistItemsLock
    void favoritesChanged();       // rebuilds the smart lists and tells the owner
    // The counts of the lists a play changes (most played, rediscover) read again and set in
    // place: nothing else of the items changes, and the daily mix keeps its shuffle. True when a
    // count changed. Each recorded play runs it.
    bool refreshPlayedListCounts();
    // Drops the view's cached rows and count when the view is a list ordered by plays, so that
    // its next read holds the plays recorded since. The daily mix keeps its shuffle. True when
    // the view is such a list.
    bool forgetPlayOrderedView();
    juce::Array<PlaylistItem> getPlaylistItems() const;
    // A list of the user's own (not one of the smart lists, which share the item type).
    static bool isUserPlaylistItem (const PlaylistItem& item);
    void rebuildSummaries();
    juce::Array<AlbumSummary> getAlbums() const;
    int findAlbumIndexByKey (const juce::String& key) const;
    int findArtistIndexByKey (const juce::String& key) const;
    static juce::String albumKey (const juce::String& artist, const juce::String& album);
    static juce::String artistKey (const juce::String& artist);

    //==============================================================================================
    // Queries and smart lists
    juce::Array<MusicFile> getAllMusicTracks (int offset, int limit) const;
    juce::Array<MusicFile> getVideoTracks (int offset, int limit) const;
    juce::Array<MusicFile> getTracksByFolder (const juce::String& folderPath, int offset, int limit) const;
    // A sidebar folder's tracks as its page lists them in that order.
    juce::Array<MusicFile> getFolderItemTracks (const juce::String& folderPath, TrackSortMode mode) const;
    juce::Array<MusicFile> getMostPlayedTracks (int limit, int offset) const;
    juce::Array<MusicFile> getRecentlyAddedTracks (int limit, int offset) const;
    juce::Array<MusicFile> getRediscoverTracks (int limit) const;
    juce::Array<MusicFile> getQuickHitsTracks (int limit) const;
    juce::Array<MusicFile> getTracksByArtist (const juce::String& artist, TrackSortMode mode, int limit) const;
    // Tracks of one album as the album summaries key it: the artist given is the album artist.
    juce::Array<MusicFile> getTracksByAlbum (const juce::String& album, const juce::String& artist, TrackSortMode mode,
                                             int limit) const;
    juce::Array<MusicFile> getTracksByGenre (const juce::String& genreDisplayName, TrackSortMode mode) const;
    void searchTracks (const juce::String& query, int limit, juce::Array<MusicFile>& out) const;
    juce::Array<MusicFile> getDailyMixTracks (int count) const;
    void rebuildDailyMixCache() const;  // caller holds playlistItemsLock
    LibraryStats getStats() const;
    juce::Array<ArtistSummary> getArtists() const;
    juce::Array<GenreSummary> getGenres() const;
    void markStatsDirty() noexcept { statsDirty = true; }

    //==============================================================================================
    // View playlist and track lookup
    int resolveViewQuery (const PlaylistItem& item, juce::String& condition, juce::String& fixedOrder, int& limit) const;
    int getViewPlaylistTotalCount() const;
    void loadViewPlaylistRange (int start, int count, juce::Array<MusicFile>& out) const;

    // The whole view as an immutable snapshot: it stays valid and unchanged for as long as the
    // caller holds it, whatever view changes or scans happen meanwhile.
    std::shared_ptr<const juce::Array<MusicFile>> getViewPlaylistFiles();

    void updateViewPlaylist (int index);
    void setViewPlaylistSortMode (TrackSortMode mode);
    TrackSortMode getViewPlaylistSortMode() const;
    int getCurrentViewIndex() const;
    bool findFileByPath (const juce::String& path, MusicFile& out) const;
    int findFileIndexInCurrentPlaylist (const juce::String& path) const;

    //==============================================================================================
    // User playlists and favourites
    // Playlist edits are written to library.db before they show: each returns false when the
    // database refused the write (a full disk, a read-only file), and then nothing changed in
    // memory either. An edit that changes nothing, or names no playlist, returns true. A library
    // whose playlists did not load edits in memory only. createPlaylist returns the new id, or
    // an empty text when it could not be stored.
    juce::String createPlaylist (const juce::String& name, const juce::String& description,
                                 const juce::StringArray& tracks = {});
    bool mutatePlaylist (const juce::String& id, std::function<bool (UserPlaylist&)> edit);
    bool renamePlaylist (const juce::String& id, const juce::String& newName);
    bool setPlaylistDescription (const juce::String& id, const juce::String& description);
    bool addTrackToPlaylist (const juce::String& id, const juce::String& path);
    bool addTracksToPlaylist (const juce::String& id, const juce::StringArray& paths);
    bool removeTrackFromPlaylist (const juce::String& id, int index);
    bool removeTrackFromPlaylistByPath (const juce::String& id, const juce::String& path);
    bool setPlaylistCover (const juce::String& id, const juce::String& coverKey);
    bool deletePlaylist (const juce::String& id);
    juce::Array<UserPlaylist> getUserPlaylists() const;
    // At most `limit` tracks of the playlist; a negative limit reads them all.
    juce::Array<MusicFile> getPlaylistTracks (const juce::String& id, TrackSortMode mode, int limit = 10000) const;

    // A favourite is written to library.db before it shows: false when the database refused the
    // write (a full disk, a read-only file); the favourites then stay as they were and
    // onFavoriteNotStored runs, on the caller's thread. A library whose favourites did not load
    // keeps them in memory only.
    bool isFavorite (const juce::String& path) const;
    bool addFavorite (const juce::String& path);
    bool removeFavorite (const juce::String& path);
    bool toggleFavorite (const juce::String& path);
    std::function<void()> onFavoriteNotStored;
    // Tracks a scan or a folder update read but library.db refused (a full disk): runs on the
    // scan's thread, once until tracks are stored again. Set before the library is opened.
    std::function<void()> onTracksNotStored;
    juce::Array<MusicFile> getFavoriteTracks (int limit, int offset) const;
    juce::Array<MusicFile> getFavoriteMusicFiles() const;
    juce::StringArray getFavorites() const;

    // A track's file was moved or renamed on disk (the library organiser does so): its record,
    // favourite, places in playlists and history follow it to the new path, so a rescan finds it
    // known instead of new. Message thread. False when library.db refused (nothing changed).
    bool relocateTrack (const juce::String& from, const juce::String& to);
    // Runs `move` (which moves the file on disk) and, when it succeeds, moves the file's record in
    // library.db with it, with no scan in between: a scan that saw the file moved but its row not
    // took it for a new track and its old path for a vanished one, and the play count was lost.
    // Off the message thread (it waits for a running scan); relocateTrack then lets the lists in
    // memory follow. False when the move failed; a record library.db refused stays behind.
    bool moveTrackFile (const juce::String& from, const juce::String& to, const std::function<bool()>& move);

    //==============================================================================================
    // Listening events and statistics
    // Records one listening of a track (every call; no threshold here). Genre, artist and album
    // come from the library's record of the path, when there is one.
    void recordListeningEvent (const juce::String& path, double listenedSeconds, double trackSeconds);
    ListeningStatistics getListeningStatistics() const;
    juce::Array<DailyStats> getDailyStats (int days) const;  // today first
    juce::Array<ListeningEvent> getListeningEvents() const;
    // A play changed play counts or events: every statistics cache recomputes on its next query.
    void markStatisticsStale() noexcept;
    // Playback's writes to a track's row: a play (its count and time, and the statistics go
    // stale) and a measured loudness. False when library.db refused the write.
    bool recordTrackPlayed (const juce::String& path, juce::int64 playedAtMs);
    bool storeTrackLoudness (const juce::String& path, double integratedLufs, double truePeak);
    // Quit without destructors: the listening_events table is rewritten from memory.
    bool saveListeningEvents();

    // Writes playlists (with tracks and covers) and favourites that were loaded and have changed
    // since the last successful save. Called by the save thread and by a system-requested quit.
    void persistPlaylistsAndFavorites();
    void saveFavorites();

    //==============================================================================================
    // Shared state that other parts of the program use directly.
    std::unique_ptr<LibraryDatabase> database;
    std::unique_ptr<LibraryMetadataCache> metadataCache;
    std::unique_ptr<SearchHistory> searchHistory;

    // Test seams: run between a look-up's read of library.db and its cache fill, and right after
    // a removal deleted its rows (still inside its transaction). Set before the library is used.
    // optional: only a test sets them, to run a removal or a read at that moment.
    std::function<void()> afterTrackRowReadForTests, afterTrackRowsDeletedForTests;
    // Test seam: runs as a read of the view's rows starts (the whole view, or a range of it).
    // optional: only a test sets it, to hold the read there.
    std::function<void()> atViewRowsReadForTests;

    // The listening events (newest 5000, oldest first) and their statistics caches; its clock
    // is replaceable for tests.
    mutable ListeningStatsTracker listeningStats;

    juce::CriticalSection summariesLock;
    juce::CriticalSection playlistsLock;
    juce::CriticalSection playlistItemsLock;
    juce::CriticalSection viewLock;
    juce::CriticalSection favoritesLock;

    // Shared with posted callbacks and job threads so that they can test it after the library is gone.
    std::atomic<bool> tracksNotStoredTold { false };
    std::shared_ptr<std::atomic<bool>> aliveToken;
    bool isAlive() const noexcept { return aliveToken->load(); }

    // The track paths of user playlist `id` as edited in memory (empty when there is none);
    // false when the playlists did not load, so library.db is all there is.
    bool copyUserPlaylistPaths (const juce::String& id, juce::StringArray& out) const;
    // The favourites as edited in memory; false when they did not load.
    bool copyFavoritePaths (juce::StringArray& out) const;

private:
    void run() override;
    juce::File damagedDatabaseAside;  // message thread
    juce::File databaseFileInUse;     // written before the start-up scan starts
    bool databaseChecked = false;     // message thread
    static juce::File keepDatabaseAside (const juce::File& databaseFile, const juce::String& reason);
    static juce::File damageNoteFor (const juce::File& databaseFile);
    void checkDatabaseFile (const std::shared_ptr<std::atomic<bool>>& token);  // a worker thread
    void markPlaylistsDirty();
    // Tells the views and listeners that the playlists changed.
    void playlistsEdited();
    // Writes one playlist (null: its removal) to library.db in one transaction.
    bool storePlaylist (const juce::String& id, const UserPlaylist* playlist);
    bool playlistsStored() const noexcept { return database != nullptr && playlistsLoaded; }
    // Tells the owner that library.db refused a favourite; returns false.
    bool favoriteNotStored();
    // Brings the sidebar items' user playlists in line with the edited lists.
    void refreshUserPlaylistItems();
    // Drops the view's cached rows and count when the view shows a user playlist.
    void forgetUserPlaylistView();
    bool savePlaylistsNow();
    bool syncFavoritesNow();

    void launchScan (bool full, bool fullWhenEmpty, std::function<void()> onDone,
                     std::function<void (const MusicFile&)> perTrack = {});
    // The start's listing of the folders, begun before this library existed; the next scan takes it.
    std::shared_ptr<FolderListingAhead> listingAhead;
    struct FolderJob;
    void runFolderJob (std::shared_ptr<FolderJob> job);
    void updateSingleFolder (const juce::File& folder, const juce::Array<juce::File>& roots,
                             std::unordered_map<juce::String, MusicFile>& stored,
                             std::vector<MusicFile>& results, bool forceReparse,
                             const std::function<void (const MusicFile&)>& perTrack,
                             const std::function<void (const juce::String&)>& progress);
    void finishFolderScanAsync (bool keepView, std::vector<std::function<void()>> completions);
    bool removeTrackPaths (const juce::StringArray& paths);
    // Cache writes from the writers of library.db. Each one makes a look-up that read the
    // database before it drop its fill, so a fill never brings back a row that is gone or old.
    // Every writer of track rows calls forgetCachedTracks while it holds the database mutex,
    // before its write: no read can then find the old record in the cache after the row changed.
    // Nothing puts a record it did not just read from the rows: a scan's record lacks the plays
    // and loudness written while it ran (its upsert keeps them in the row).
    void forgetCachedTracks (const juce::StringArray& paths);
    void forgetAllCachedTracks();
    // Caches the rows of `paths` as library.db holds them now, unless a writer came in between.
    void cacheStoredTracks (const juce::StringArray& paths);
    juce::uint64 cacheGenerationNow() const;
    void fillCacheUnlessChanged (const MusicFile& record, juce::uint64 readAt) const;
    mutable std::mutex cacheWriteMutex;
    juce::uint64 cacheGeneration = 0;  // under cacheWriteMutex
    bool removeVanishedTracks (const juce::StringArray& foundPaths, const juce::StringArray& protectedRoots);
    void handleWatcherChange (const juce::File& root, const juce::String& itemName, bool exists, bool isFolder = false);
    void fetchViewPlaylistBlock (int start, int count, juce::Array<MusicFile>& out) const;
    void refreshSmartPlaylists (const LibraryCounts& counts);  // caller holds playlistItemsLock

    // Counts long operations that use the database from other threads; the destructor waits for 0.
    struct ActiveOperation
    {
        explicit ActiveOperation (MusicLibrary& l);
        ~ActiveOperation();
        MusicLibrary& lib;
    };

    mutable juce::CriticalSection foldersLock;
    juce::Array<juce::File> libraryFolders;

    juce::Array<PlaylistItem> playlistItems;
    int currentViewIndex = 0;
    TrackSortMode viewSortMode = TrackSortMode::Default;
    mutable std::shared_ptr<const juce::Array<MusicFile>> viewBlock;
    mutable int viewBlockItem = -1;
    mutable int viewTotalCount = -1;
    mutable int viewTotalCountItem = -1;
    // Drops the view's cached rows and row count; the caller holds viewLock and playlistItemsLock.
    void forgetViewRows();
    mutable juce::Array<MusicFile> dailyMixCache;
    mutable int dailyMixCacheItem = -1;

    juce::Array<AlbumSummary> albumSummaries;
    juce::Array<ArtistSummary> artistSummaries;
    juce::Array<GenreSummary> genreSummaries;
    std::unordered_map<juce::String, int> albumIndexByKey;
    std::unordered_map<juce::String, int> artistIndexByKey;

    // Workers (statistics, home) and the message thread ask at once: one computes, the others
    // wait for its figures instead of reading them half made.
    mutable std::mutex statsLock;
    mutable LibraryStats cachedStats; // guarded by statsLock
    mutable std::atomic<bool> statsDirty { true };

    juce::OwnedArray<FileWatcherComponent> folderWatchers;
    std::atomic<bool> watchersEnabled { true };
    int watcherLatencyMs = 1000;
    int tagWritesRunning = 0; // message thread only
    // The writers' threads still at work on a file, shared with them.
    struct FilesBeingWritten
    {
        std::mutex lock;
        std::condition_variable finished;
        int count = 0;
    };
    std::shared_ptr<FilesBeingWritten> filesBeingWritten = std::make_shared<FilesBeingWritten>();

    // Changes the watchers reported while paused (seen just before the pause): replayed on resume
    // unless a re-read of their root started after them.
    struct HeldWatcherChange
    {
        juce::File root;
        juce::String name;
        bool exists = true;
        bool isFolder = false;
    };
    bool watchersPaused = false; // message thread only
    std::mutex heldChangesMutex;
    std::vector<HeldWatcherChange> heldWatcherChanges; // guarded by heldChangesMutex

    std::atomic<int> isScanning { 0 };
    std::atomic<int> libraryReady { 0 };
    std::atomic<int> scanCompleted { 0 };
    std::atomic<int> scanTotal { 0 };
    std::atomic<int> filesParsed { 0 };
    std::atomic<int> parseThreadCount { 0 };
    juce::AudioFormatManager* formatManager = nullptr;

    juce::Array<UserPlaylist> userPlaylists;
    juce::StringArray favorites;
    // One playlist edit at a time, from its read to its write; taken before any other lock.
    std::mutex playlistEditMutex;

    // Save state: what was loaded from library.db may be written back; only changes are written.
    std::atomic<bool> playlistsDirty { false };
    std::atomic<bool> playlistsUnsaved { false };
    std::atomic<bool> favoritesUnsaved { false };
    std::atomic<bool> playlistsLoaded { false };
    std::atomic<bool> favoritesLoaded { false };

    // One job per folder: a request for a folder whose job runs marks it for one more run.
    std::mutex jobsMutex;
    std::map<juce::String, std::shared_ptr<FolderJob>> jobsByFolder;

    // Scans and folder jobs write one at a time, so their inserts never collide.
    std::mutex scanWriteMutex;

    std::mutex activeMutex;
    std::condition_variable activeCondition;
    int activeOperations = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MusicLibrary)
};
