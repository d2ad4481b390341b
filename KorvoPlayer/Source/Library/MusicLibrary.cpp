/*
 * Keeps folders, playlists and favourites in memory beside library.db and runs the scans and track
 * updates that write to it. openDatabase loads the lists; after that a playlist or favourite edit
 * goes to the database first and reaches memory once it is stored, while playlists that cannot be
 * stored at once are marked dirty for the save thread in run(). Track updates advance
 * cacheGeneration before they write, so a record read earlier is not cached afterwards. Scan jobs
 * hold an ActiveOperation, which the destructor waits for before it closes the database, and
 * queued callbacks test aliveToken before they touch the library.
 */
#include "Library/MusicLibrary.h"
#include "Library/FolderListingAhead.h"

#include "Library/LibraryFiles.h"
#include "Library/LibraryMetadataCache.h"
#include "Library/SearchHistory.h"
#include "Utils/ErrorLogger.h"
#include "Utils/SafeFileIO.h"

#include <limits>
#include <unordered_set>

namespace
{
juce::int64 nowMs()
{
    return juce::Time::currentTimeMillis();
}

// Appends the paths the list does not hold yet, each once and in their order; true when any was
// added. Looked up in a set: a selection can be the whole library, and a look through the list
// for each path took minutes there.
bool appendNewPaths (juce::StringArray& list, const juce::StringArray& paths)
{
    std::unordered_set<juce::String> held (list.begin(), list.end());
    bool added = false;
    // insert reports false for a path already held, which covers both the old entries and repeats
    // within paths: list [a] with paths [b, a, b] becomes [a, b] and returns true.
    for (const auto& path : paths)
        if (held.insert (path).second)
        {
            list.add (path);
            added = true;
        }
    return added;
}

void logLibrary (const juce::String& message)
{
    juce::Logger::writeToLog ("[MusicLibrary] " + message);
}
} // namespace

//==================================================================================================
MusicLibrary::ActiveOperation::ActiveOperation (MusicLibrary& l) : lib (l)
{
    // Counted under activeMutex, so the destructor's wait sees either the job or its end. The job
    // keeps a plain reference, so it must be counted in before the library starts to go.
    std::lock_guard<std::mutex> lock (lib.activeMutex);
    ++lib.activeOperations;
}

MusicLibrary::ActiveOperation::~ActiveOperation()
{
    std::lock_guard<std::mutex> lock (lib.activeMutex);
    --lib.activeOperations;
    // Notified with the mutex still held: the waiting destructor cannot see the zero, go on and
    // destroy activeCondition while notify_all is still running.
    lib.activeCondition.notify_all();
}

//==================================================================================================
MusicLibrary::MusicLibrary()
    : juce::Thread ("PlaylistSave"),
      aliveToken (std::make_shared<std::atomic<bool>> (true))
{
    metadataCache = std::make_unique<LibraryMetadataCache> (4000);
    searchHistory = std::make_unique<SearchHistory>();
    // The save thread may run before openDatabase has been called; with no database,
    // persistPlaylistsAndFavorites returns at once.
    startThread (juce::Thread::Priority::normal);
}

MusicLibrary::~MusicLibrary()
{
    // Callbacks already queued for the message thread find false here and return. They hold their
    // own share of the token, so the flag can still be read when the library is gone.
    aliveToken->store (false);

    onFolderUpdateStarted = nullptr;
    onFolderUpdateFinished = nullptr;
    onFileChangeDetected = nullptr;
    onScanComplete = nullptr;
    onPlaylistsChanged = nullptr;
    onSmartListCountsChanged = nullptr;
    onPlayRecorded = nullptr;

    clearFolderWatchers();

    // Folder jobs and scans on other threads stop reading at their next file; wait until they have
    // left the database, which is about to close.
    {
        std::unique_lock<std::mutex> lock (activeMutex);
        activeCondition.wait (lock, [this] { return activeOperations == 0; });
    }

    // The exit flag comes before the wake, or run() would find nothing to do and sleep again. A
    // timeout of -1 waits without limit, so the last save in run() finishes while the database is
    // still open.
    signalThreadShouldExit();
    notify();
    stopThread (-1);

    metadataCache.reset();
    // The statistics hold a raw pointer to the database, so they let go of it before it is
    // destroyed.
    listeningStats.setDatabase (nullptr);
    database.reset();
    searchHistory.reset();
}

//==================================================================================================
// Save thread

void MusicLibrary::run()
{
    while (! threadShouldExit())
    {
        // The flag is cleared before the save. An edit made during the save sets it again and gets
        // another pass; clearing it afterwards would lose that edit.
        if (playlistsDirty.exchange (false))
        {
            persistPlaylistsAndFavorites();
            continue;
        }

        // A notify sent between the test above and this wait is not lost: the thread's event stays
        // signalled until a wait takes it.
        wait (-1);
    }

    // Runs once more on the way out, for edits marked just before the exit and for saves that
    // failed and stayed pending.
    persistPlaylistsAndFavorites();
}

void MusicLibrary::markPlaylistsDirty()
{
    // playlistsDirty wakes the thread for one pass; playlistsUnsaved stays set until the rows are
    // written, so a failed save is remembered without making run() spin. It is set first because
    // the thread may start saving as soon as playlistsDirty is true.
    playlistsUnsaved = true;
    playlistsDirty = true;
    notify();
    playlistsEdited();
}

// Common end of a playlist change, stored or still pending. createPlaylist, mutatePlaylist and
// deletePlaylist get here with playlistEditMutex released, so a listener of onPlaylistsChanged may
// edit a playlist again without blocking itself.
void MusicLibrary::playlistsEdited()
{
    // Names, counts and track lists shown from the items follow the edit at once.
    refreshUserPlaylistItems();
    forgetUserPlaylistView();

    if (onPlaylistsChanged)
        onPlaylistsChanged();
}

void MusicLibrary::persistPlaylistsAndFavorites()
{
    // The save thread and a system-requested quit may both get here; each save is whole.
    static std::mutex saveMutex;
    std::lock_guard<std::mutex> lock (saveMutex);

    if (database == nullptr)
        return;

    // Only what was loaded may be written back (a failed load must not wipe the tables), and only
    // when it changed. A failed save stays pending and is retried by the next save.
    if (playlistsLoaded && playlistsUnsaved.exchange (false))
        if (! savePlaylistsNow())
            playlistsUnsaved = true;

    // Reached even when the playlist save failed: favourites have their own flags and their own
    // retry.
    saveFavorites();
}

// Rewrites the playlist tables whole, in two transactions: playlists with their tracks, then
// covers. If just the second fails, the first stays committed and the result is false, so the next
// save writes everything again.
bool MusicLibrary::savePlaylistsNow()
{
    // The copy lets playlistsLock go before any SQL runs, so readers of the lists do not wait for
    // the disk.
    juce::Array<UserPlaylist> copy;
    {
        const juce::ScopedLock sl (playlistsLock);
        copy = userPlaylists;
    }

    auto& db = *database;
    bool ok = true;

    {
        const juce::ScopedLock sl (db.mutex);
        auto& c = db.connection;

        if (! c.beginTransaction())
            return false;

        {
            // Emptying and refilling share one transaction: a failure at any row rolls back to the
            // tables as they were.
            ok = c.execute ("DELETE FROM playlist_tracks;") && c.execute ("DELETE FROM playlists;");

            auto insertPlaylist = c.prepareCached (
                "INSERT INTO playlists (id, name, description, created_at, updated_at) VALUES (?, ?, ?, ?, ?);");
            auto insertTrack = c.prepareCached (
                "INSERT INTO playlist_tracks (playlist_id, track_path, sort_order) VALUES (?, ?, ?);");
            ok = ok && insertPlaylist.isValid() && insertTrack.isValid();

            for (const auto& p : copy)
            {
                if (! ok)
                    break;

                // One prepared statement serves all rows; SQLite needs the reset before it takes
                // new values and runs again.
                insertPlaylist.reset();
                insertPlaylist.bindText (1, p.id);
                insertPlaylist.bindText (2, p.name);
                insertPlaylist.bindText (3, p.description);
                insertPlaylist.bindInt64 (4, p.createdAt);
                insertPlaylist.bindInt64 (5, p.updatedAt);
                ok = insertPlaylist.execute();

                for (int i = 0; ok && i < p.tracks.size(); ++i)
                {
                    insertTrack.reset();
                    insertTrack.bindText (1, p.id);
                    insertTrack.bindText (2, p.tracks[i]);
                    // The position in the list, counted from 0, becomes sort_order and so
                    // preserves the user's order.
                    insertTrack.bindInt64 (3, i);
                    ok = insertTrack.execute();
                }
            }
        }

        if (ok)
            ok = c.commit();
        if (! ok)
            c.rollback();
    }

    if (! ok)
        return false;

    {
        const juce::ScopedLock sl (db.mutex);
        auto& c = db.connection;

        if (! c.beginTransaction())
            return false;

        {
            ok = c.execute ("DELETE FROM playlist_covers;");
            auto insertCover = c.prepareCached ("INSERT INTO playlist_covers (playlist_id, cover_art_cache_key) VALUES (?, ?);");
            ok = ok && insertCover.isValid();

            for (const auto& p : copy)
            {
                if (! ok)
                    break;
                // A playlist without a cover has no row here, rather than a row with an empty key.
                if (p.coverArtCacheKey.isEmpty())
                    continue;

                insertCover.reset();
                insertCover.bindText (1, p.id);
                insertCover.bindText (2, p.coverArtCacheKey);
                ok = insertCover.execute();
            }
        }

        if (ok)
            ok = c.commit();
        if (! ok)
            c.rollback();
    }

    return ok;
}

void MusicLibrary::saveFavorites()
{
    // After a failed load the list in memory is empty; syncing it would wipe the stored
    // favourites.
    if (database == nullptr || ! favoritesLoaded)
        return;

    // Cleared before syncFavoritesNow copies the list, so a change flagged during the sync is left
    // for the next save.
    if (favoritesUnsaved.exchange (false))
        if (! syncFavoritesNow())
            favoritesUnsaved = true;
}

bool MusicLibrary::syncFavoritesNow()
{
    juce::StringArray copy;
    {
        const juce::ScopedLock sl (favoritesLock);
        copy = favorites;
    }

    // Rows already there keep their own added_at; only missing ones get the time of this save.
    return database->syncFavorites (copy, nowMs());
}

//==================================================================================================
// Start-up

juce::File MusicLibrary::keepDatabaseAside (const juce::File& databaseFile, const juce::String& reason)
{
    // An empty File means that the database could not be set aside; its journal then stays beside
    // it too, since the two belong together.
    const auto aside = korvo::safeio::keepDamagedFileAside (databaseFile, reason);
    if (aside != juce::File())
    {
        // The journal belongs to the damaged file: a fresh one must not replay it.
        for (auto* suffix : { "-wal", "-shm" })
        {
            // SQLite finds these files by name, so they take the new name as well: if library.db
            // is kept as X, library.db-wal becomes X-wal.
            const auto companion = databaseFile.getSiblingFile (databaseFile.getFileName() + suffix);
            if (companion.exists())
                companion.moveFileTo (aside.getSiblingFile (aside.getFileName() + suffix));
        }
    }
    return aside;
}

// The note lies beside the database, library.db.check-failed for library.db. checkDatabaseFile
// writes it and openDatabase acts on it at the next start.
juce::File MusicLibrary::damageNoteFor (const juce::File& databaseFile)
{
    return databaseFile.getSiblingFile (databaseFile.getFileName() + ".check-failed");
}

// Opens the database and loads the lists, with one retry on damage. When opening fails, the lists
// are still replaced, by empty ones, but playlistsLoaded and favoritesLoaded are false, so
// persistPlaylistsAndFavorites does not write the empty lists back.
bool MusicLibrary::openDatabase (const juce::File& databaseFile)
{
    damagedDatabaseAside = juce::File();
    databaseFileInUse = databaseFile;
    databaseChecked = false;

    // A check in an earlier session found damage the reads of its start did not meet.
    const auto note = damageNoteFor (databaseFile);
    if (note.existsAsFile())
    {
        juce::String found, error;
        korvo::safeio::readText (note, found, error, 4096);
        if (databaseFile.existsAsFile())
            damagedDatabaseAside = keepDatabaseAside (databaseFile, "a check found it damaged: " + found.trim());
        // The note is removed once the damaged file has been moved or no longer exists. If the
        // move failed, the note stays and the next start tries again.
        if (damagedDatabaseAside != juce::File() || ! databaseFile.exists())
            note.deleteFile();
    }

    std::unique_ptr<LibraryDatabase> db;
    bool opened = false;
    juce::Array<juce::File> folders;
    juce::Array<UserPlaylist> playlists;
    juce::StringArray favs;
    // The first attempt takes the file as it is; the second is accepted whatever it finds, so a
    // file that cannot be moved does not keep the loop going.
    for (int attempt = 0;; ++attempt)
    {
        db = std::make_unique<LibraryDatabase>();
        opened = db->open (databaseFile);
        logLibrary (opened ? "SQLite library.db opened OK" : "Failed to open library.db");
        // Rows read from a damaged file in the first attempt must not mix with those of the
        // second.
        folders.clear();
        playlists.clear();
        favs.clear();
        if (opened)
        {
            // A missing root (an unmounted drive) stays listed: its tracks are kept until it comes back.
            for (auto& path : db->loadFolders())
                if (juce::File::isAbsolutePath (path))
                    folders.add (juce::File (path));
            db->loadUserPlaylists (playlists);
            db->loadPlaylistCovers (playlists);
            db->loadFavorites (favs);
        }
        // A file with a sound header opens, and its damaged pages only make reads come back short:
        // the user would see part of the library and go on adding to a file that loses it.
        const bool damaged = opened ? db->connection.sawDamagedFile() : db->openFoundDamagedFile();
        if (! damaged || attempt > 0)
            break;
        // Closes the connection first, so that the file and its journal are not moved from under
        // it.
        db.reset();
        const auto aside = keepDatabaseAside (databaseFile, opened ? "SQLite found damaged pages in it"
                                                                   : "SQLite cannot read it as a library");
        if (aside != juce::File())
            damagedDatabaseAside = aside;
    }
    {
        const juce::ScopedLock sl (foldersLock);
        libraryFolders = folders;
    }
    {
        const juce::ScopedLock sl (playlistsLock);
        userPlaylists = playlists;
    }
    {
        const juce::ScopedLock sl (favoritesLock);
        favorites = favs;
    }

    database = std::move (db);
    listeningStats.setDatabase (database.get());
    listeningStats.loadFromDatabase();
    // Set after the lists are in place: copyUserPlaylistPaths and copyFavoritePaths trust memory
    // once these are true.
    playlistsLoaded = opened;
    favoritesLoaded = opened;
    playlistsUnsaved = false;
    favoritesUnsaved = false;
    return opened;
}

void MusicLibrary::startStartupScan (std::function<void()> onDone)
{
    // Taken before the launch, because the scan thread starts at once.
    listingAhead = FolderListingAhead::takeStartupListing();
    launchScan (false, true, std::move (onDone));
}

// Passes false for fullWhenEmpty, so a requested scan makes one pass and is not followed by the
// file check.
void MusicLibrary::startRescan (bool full, std::function<void()> onDone, std::function<void (const MusicFile&)> perTrack)
{
    launchScan (full, false, std::move (onDone), std::move (perTrack));
}

// Scans on a thread of its own and reports onDone on the message thread, or not at all if the
// library is going away. fullWhenEmpty marks the start's scan: it allows a second, full pass and
// asks for the check of the database file.
void MusicLibrary::launchScan (bool full, bool fullWhenEmpty, std::function<void()> onDone,
                               std::function<void (const MusicFile&)> perTrack)
{
    auto token = aliveToken;
    // Counted in before the thread exists, so a destructor that runs between the launch and the
    // first line of the job still waits for it.
    auto op = std::make_shared<ActiveOperation> (*this);

    juce::Thread::launch ([this, token, op, full, fullWhenEmpty, onDone = std::move (onDone), perTrack = std::move (perTrack)]() mutable
    {
        if (token->load())
        {
            // Without a formatManager the scan gets this empty one, which has no formats
            // registered.
            juce::AudioFormatManager unused;
            scanAllFolders (formatManager != nullptr ? *formatManager : unused, full, perTrack);

            // The full pass follows when folders are listed and the table still holds no track.
            // With no folders listed, an empty table is the right result.
            if (fullWhenEmpty && ! full && token->load() && ! getLibraryFolders().isEmpty() && database != nullptr
                && database->getTrackCount ({}) == 0)
                scanAllFolders (formatManager != nullptr ? *formatManager : unused, true, perTrack);
        }

        // The start's check of the whole file runs after its load is reported, so it costs the start nothing.
        std::unique_ptr<ActiveOperation> check;
        // Taken before op is released, so the count does not touch 0 between scan and check; at 0
        // the destructor could close the database in that gap.
        if (fullWhenEmpty && token->load())
            check = std::make_unique<ActiveOperation> (*this);
        op.reset();

        // This lambda holds the token and onDone but not the library, so it needs no
        // ActiveOperation while it waits in the queue.
        juce::MessageManager::callAsync ([token, onDone = std::move (onDone)]
        {
            if (token->load() && onDone)
                onDone();
        });
        if (check != nullptr)
            checkDatabaseFile (token);
    });
}

// Runs on the scan thread while launchScan holds an ActiveOperation, which keeps the database open
// meanwhile. If the connection has already met damaged pages, the outcome is settled without
// reading the file again.
void MusicLibrary::checkDatabaseFile (const std::shared_ptr<std::atomic<bool>>& token)
{
    juce::String found;
    auto outcome = LibraryDatabase::FileCheck::sound;
    if (database == nullptr || databaseFileInUse == juce::File() || ! databaseFileInUse.existsAsFile())
        outcome = LibraryDatabase::FileCheck::notChecked;
    else if (database->connection.sawDamagedFile())
    {
        outcome = LibraryDatabase::FileCheck::damaged;
        found = "SQLite met damaged pages in it";
    }
    else
        outcome = LibraryDatabase::checkFile (databaseFileInUse, *token, found);

    const bool damaged = outcome == LibraryDatabase::FileCheck::damaged;
    if (damaged)
    {
        // Set aside at the next start, never under the open connection: what is read and
        // written until then stays in it.
        juce::String error;
        if (! korvo::safeio::writeFileAtomically (damageNoteFor (databaseFileInUse), found + "\n", error))
            ErrorLogger::logTagged ("MusicLibrary", "Cannot note that the library is damaged: " + error);
        ErrorLogger::logTagged ("MusicLibrary", databaseFileInUse.getFullPathName() + " is damaged (" + found
                                                    + "); it is kept aside at the next start");
    }
    juce::MessageManager::callAsync ([this, token, damaged]
    {
        if (! token->load())
            return;
        // Set for any outcome, notChecked included: it says that this step is over, not that the
        // file is sound.
        databaseChecked = true;
        if (damaged && onDamagedDatabaseFound)
            onDamagedDatabaseFound();
    });
}

//==================================================================================================
// Supported files and folders

bool MusicLibrary::isSupportedAudioFile (const juce::String& fileNameOrPath)
{
    return MusicLibraryDetail::hasSupportedExtension (fileNameOrPath);
}

// Returns a copy, so a caller can walk the folders without holding foldersLock.
juce::Array<juce::File> MusicLibrary::getLibraryFolders() const
{
    const juce::ScopedLock sl (foldersLock);
    return libraryFolders;
}

// Changes memory only; reorderFolder is the one that also saves the folders.
void MusicLibrary::setLibraryFolders (const juce::Array<juce::File>& folders)
{
    const juce::ScopedLock sl (foldersLock);
    libraryFolders = folders;
}

juce::String MusicLibrary::getRelativeFolderPathForFolder (const juce::File& folder) const
{
    return MusicLibraryDetail::relativeFolderPath (getLibraryFolders(), folder);
}

int MusicLibrary::getTrackCountForFolder (const juce::File& folder) const
{
    if (database == nullptr)
        return 0;

    // The condition is passed on as SQL text, so the path is quoted: an apostrophe in a folder
    // name would otherwise end the literal early.
    return database->getTrackCount ("folder = " + MusicLibraryDetail::sqlQuote (getRelativeFolderPathForFolder (folder)));
}

void MusicLibrary::reorderFolder (int fromIndex, int toIndex)
{
    juce::Array<juce::File> folders;
    {
        const juce::ScopedLock sl (foldersLock);
        const int n = libraryFolders.size();
        if (fromIndex < 0 || fromIndex >= n || toIndex < 0 || toIndex >= n || fromIndex == toIndex)
            return;

        // toIndex is the final position, counted after the removal: moving 0 to 2 in [A, B, C]
        // leaves [B, C], and the insert at 2 gives [B, C, A].
        auto moved = libraryFolders.removeAndReturn (fromIndex);
        libraryFolders.insert (toIndex, moved);
        folders = libraryFolders;
    }

    // Written from the copy with foldersLock already released, so readers of the folder list do
    // not wait for the database.
    if (database != nullptr)
        database->saveFolders (folders);
}

//==================================================================================================
// User playlists

bool MusicLibrary::storePlaylist (const juce::String& id, const UserPlaylist* playlist)
{
    // Replaces one playlist's rows in a single transaction, or deletes them when playlist is null.
    // The database is used unchecked here, so callers ask playlistsStored() first.
    auto& db = *database;
    const juce::ScopedLock sl (db.mutex);
    auto& c = db.connection;

    auto refused = [&c, &id]
    {
        logLibrary ("playlist " + id + " not saved: " + juce::String::fromUTF8 (sqlite3_errmsg (c.db)));
        return false;
    };

    if (! c.beginTransaction())
        return refused();

    auto run = [&c, &id] (const char* sql)
    {
        auto statement = c.prepareCached (sql);
        if (! statement.isValid())
            return false;
        statement.bindText (1, id);
        return statement.execute();
    };

    // Tracks and cover are cleared in both cases. When a playlist is given they are written anew,
    // which spares working out what the edit moved, added or removed.
    bool ok = run ("DELETE FROM playlist_tracks WHERE playlist_id = ?;")
              && run ("DELETE FROM playlist_covers WHERE playlist_id = ?;");

    if (ok && playlist == nullptr)
        ok = run ("DELETE FROM playlists WHERE id = ?;");

    if (ok && playlist != nullptr)
    {
        // The upsert lets a new id and a known one take the same path, so createPlaylist and
        // mutatePlaylist can share this method.
        auto upsert = c.prepareCached (
            "INSERT INTO playlists (id, name, description, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT (id) DO UPDATE SET name = excluded.name, description = excluded.description, "
            "created_at = excluded.created_at, updated_at = excluded.updated_at;");
        ok = upsert.isValid();
        if (ok)
        {
            upsert.bindText (1, id);
            upsert.bindText (2, playlist->name);
            upsert.bindText (3, playlist->description);
            upsert.bindInt64 (4, playlist->createdAt);
            upsert.bindInt64 (5, playlist->updatedAt);
            ok = upsert.execute();
        }

        auto insertTrack = c.prepareCached (
            "INSERT INTO playlist_tracks (playlist_id, track_path, sort_order) VALUES (?, ?, ?);");
        ok = ok && insertTrack.isValid();
        for (int i = 0; ok && i < playlist->tracks.size(); ++i)
        {
            insertTrack.reset();
            insertTrack.bindText (1, id);
            insertTrack.bindText (2, playlist->tracks[i]);
            insertTrack.bindInt64 (3, i);
            ok = insertTrack.execute();
        }

        if (ok && playlist->coverArtCacheKey.isNotEmpty())
        {
            auto insertCover = c.prepareCached ("INSERT INTO playlist_covers (playlist_id, cover_art_cache_key) VALUES (?, ?);");
            ok = insertCover.isValid();
            if (ok)
            {
                insertCover.bindText (1, id);
                insertCover.bindText (2, playlist->coverArtCacheKey);
                ok = insertCover.execute();
            }
        }
    }

    if (ok)
        ok = c.commit();
    if (! ok)
    {
        // Logged before the rollback: sqlite3_errmsg describes the latest call on the connection,
        // and the rollback would replace the reason.
        refused();
        c.rollback();
    }
    return ok;
}

juce::String MusicLibrary::createPlaylist (const juce::String& name, const juce::String& description,
                                           const juce::StringArray& tracks)
{
    UserPlaylist p;
    // Clock and random part together, such as 1000_4821 at clock value 1000. The second part, 0 to
    // 99999, tells apart playlists made within the same millisecond.
    p.id = juce::String (nowMs()) + "_" + juce::String (juce::Random::getSystemRandom().nextInt (100000));
    p.name = name;
    p.description = description;
    p.createdAt = p.updatedAt = nowMs();
    // Goes through appendNewPaths so that a path given twice is listed once, at its first place.
    appendNewPaths (p.tracks, tracks);

    // Asked once, so the way the playlist is kept and the step that follows agree: stored now and
    // announced, or marked dirty for the save thread.
    const bool stored = playlistsStored();
    {
        std::lock_guard<std::mutex> edit (playlistEditMutex);
        // An empty id tells the caller that library.db refused the playlist; memory has not been
        // touched by then.
        if (stored && ! storePlaylist (p.id, &p))
            return {};

        const juce::ScopedLock sl (playlistsLock);
        userPlaylists.add (p);
    }

    stored ? playlistsEdited() : markPlaylistsDirty();
    return p.id;
}

bool MusicLibrary::mutatePlaylist (const juce::String& id, std::function<bool (UserPlaylist&)> edit)
{
    bool stored = true;
    {
        // Held from the copy to the write-back. Otherwise two edits could start from the same
        // tracks, and the later one would undo the earlier. The mutex is not recursive, so edit
        // must not call another method that changes playlists.
        std::lock_guard<std::mutex> editing (playlistEditMutex);
        // The edit works on a copy: memory takes it only once library.db has it.
        UserPlaylist edited;
        bool found = false;
        {
            const juce::ScopedLock sl (playlistsLock);
            for (auto& p : userPlaylists)
                if (p.id == id)
                {
                    edited = p;
                    found = true;
                    break;
                }
        }

        if (! found || edit == nullptr || ! edit (edited))
            return true;

        if (playlistsStored() && ! storePlaylist (id, &edited))
            return false;

        stored = playlistsStored();
        const juce::ScopedLock sl (playlistsLock);
        // Searched for again by id: playlistsLock was free during the edit and the store, so a
        // position or reference from the first loop could not be relied on.
        for (auto& p : userPlaylists)
            if (p.id == id)
            {
                p = edited;
                break;
            }
    }

    stored ? playlistsEdited() : markPlaylistsDirty();
    return true;
}

bool MusicLibrary::renamePlaylist (const juce::String& id, const juce::String& newName)
{
    return mutatePlaylist (id, [&] (UserPlaylist& p)
    {
        // Setting the same name again still counts as a change and moves updatedAt, unlike
        // setPlaylistDescription.
        p.name = newName;
        p.updatedAt = nowMs();
        return true;
    });
}

bool MusicLibrary::setPlaylistDescription (const juce::String& id, const juce::String& description)
{
    return mutatePlaylist (id, [&] (UserPlaylist& p)
    {
        // With the same text nothing is stored or announced, and updatedAt keeps its value.
        if (p.description == description)
            return false;
        p.description = description;
        p.updatedAt = nowMs();
        return true;
    });
}

bool MusicLibrary::addTrackToPlaylist (const juce::String& id, const juce::String& path)
{
    return mutatePlaylist (id, [&] (UserPlaylist& p)
    {
        // A path is added once; for one already listed the caller still gets true, as the track is
        // in the playlist.
        if (p.tracks.contains (path))
            return false;
        p.tracks.add (path);
        p.updatedAt = nowMs();
        return true;
    });
}

bool MusicLibrary::addTracksToPlaylist (const juce::String& id, const juce::StringArray& paths)
{
    const juce::StringArray copy (paths);
    return mutatePlaylist (id, [&copy] (UserPlaylist& p)
    {
        const bool added = appendNewPaths (p.tracks, copy);
        // updatedAt moves only if at least one path was new. The same value tells mutatePlaylist
        // whether to store.
        if (added)
            p.updatedAt = nowMs();
        return added;
    });
}

bool MusicLibrary::removeTrackFromPlaylist (const juce::String& id, int index)
{
    return mutatePlaylist (id, [index] (UserPlaylist& p)
    {
        // The index is tested against the list as it is when the edit runs. One out of range
        // changes nothing and still returns true.
        if (index < 0 || index >= p.tracks.size())
            return false;
        p.tracks.remove (index);
        p.updatedAt = nowMs();
        return true;
    });
}

bool MusicLibrary::removeTrackFromPlaylistByPath (const juce::String& id, const juce::String& path)
{
    return mutatePlaylist (id, [&] (UserPlaylist& p)
    {
        // Takes out the first match; a path that is not listed leaves the playlist as it is.
        const int index = p.tracks.indexOf (path);
        if (index < 0)
            return false;
        p.tracks.remove (index);
        p.updatedAt = nowMs();
        return true;
    });
}

bool MusicLibrary::setPlaylistCover (const juce::String& id, const juce::String& coverKey)
{
    return mutatePlaylist (id, [&] (UserPlaylist& p)
    {
        // An empty key removes the cover, because storePlaylist deletes the old row and then
        // writes none.
        p.coverArtCacheKey = coverKey;
        p.updatedAt = nowMs();
        return true;
    });
}

// Keeps mutatePlaylist's order, rows first and memory second, so a refused delete leaves the
// playlist visible. An unknown id returns true: there is nothing left to delete.
bool MusicLibrary::deletePlaylist (const juce::String& id)
{
    bool stored = true;
    {
        std::lock_guard<std::mutex> editing (playlistEditMutex);
        bool found = false;
        {
            const juce::ScopedLock sl (playlistsLock);
            for (auto& p : userPlaylists)
                found = found || p.id == id;
        }

        if (! found)
            return true;

        if (playlistsStored() && ! storePlaylist (id, nullptr))
            return false;

        stored = playlistsStored();
        const juce::ScopedLock sl (playlistsLock);
        for (int i = 0; i < userPlaylists.size(); ++i)
            if (userPlaylists.getReference (i).id == id)
            {
                userPlaylists.remove (i);
                // The removal shifts the later items down by one, so the loop ends here instead of
                // going on with old positions.
                break;
            }
    }

    stored ? playlistsEdited() : markPlaylistsDirty();
    return true;
}

juce::Array<UserPlaylist> MusicLibrary::getUserPlaylists() const
{
    const juce::ScopedLock sl (playlistsLock);
    return userPlaylists;
}

bool MusicLibrary::copyUserPlaylistPaths (const juce::String& id, juce::StringArray& out) const
{
    // Once loaded, the lists in memory are the truth: they take an edit only once library.db has
    // it, and a page rebuilt right after an edit must not show the old tracks.
    if (! playlistsLoaded)
        return false;
    // From here the result is true, also for an unknown id, which gives an empty list. False is
    // kept for "not loaded", where the caller must ask the database.
    out.clear();
    const juce::ScopedLock sl (playlistsLock);
    for (const auto& p : userPlaylists)
        if (p.id == id)
        {
            out = p.tracks;
            break;
        }
    return true;
}

juce::Array<MusicFile> MusicLibrary::getPlaylistTracks (const juce::String& id, TrackSortMode mode, int limit) const
{
    if (database == nullptr)
        return {};

    const int m = (int) mode;
    // Without a sort the tracks come in the order the user gave the playlist.
    const auto order = (m >= 1 && m <= 16) ? orderClauseForSortMode (mode) : juce::String();
    // A negative limit means all tracks: the number of paths where it is known, else the largest
    // int. A limit of 0 is passed on as it is.
    juce::StringArray paths;
    if (copyUserPlaylistPaths (id, paths))
        return database->getTracksByPaths (paths, order, 0, limit < 0 ? paths.size() : limit);
    return database->getPlaylistTracks (id, order, 0, limit < 0 ? std::numeric_limits<int>::max() : limit);
}

//==================================================================================================
// Favourites

bool MusicLibrary::isFavorite (const juce::String& path) const
{
    const juce::ScopedLock sl (favoritesLock);
    return favorites.contains (path);
}

juce::StringArray MusicLibrary::getFavorites() const
{
    const juce::ScopedLock sl (favoritesLock);
    return favorites;
}

// While the favourites are not loaded, out is left untouched and the result is false, so an empty
// list with true really means that there are none.
bool MusicLibrary::copyFavoritePaths (juce::StringArray& out) const
{
    if (! favoritesLoaded)
        return false;
    out = getFavorites();
    return true;
}

bool MusicLibrary::addFavorite (const juce::String& path)
{
    {
        const juce::ScopedLock sl (favoritesLock);
        if (favorites.contains (path))
            return true;
    }

    // Stored first: a heart that shows but was not kept would be gone at the next start.
    if (database != nullptr && favoritesLoaded && ! database->insertFavorite (path, nowMs()))
        return favoriteNotStored();

    {
        const juce::ScopedLock sl (favoritesLock);
        // favoritesLock was free during the database write, so another call may have added the
        // same path since the first test; this keeps it from being listed twice.
        favorites.addIfNotAlreadyThere (path);
    }
    favoritesChanged();
    return true;
}

// Tells the listener and returns false, so addFavorite and removeFavorite can end with it before
// they change the list in memory.
bool MusicLibrary::favoriteNotStored()
{
    if (onFavoriteNotStored)
        onFavoriteNotStored();
    return false;
}

void MusicLibrary::favoritesChanged()
{
    {
        const juce::ScopedLock sl (playlistItemsLock);
        rebuildSmartPlaylists();
    }

    // Called with playlistItemsLock released, so a slow listener does not hold up other threads
    // that need the items.
    if (onPlaylistsChanged)
        onPlaylistsChanged();
}

bool MusicLibrary::removeFavorite (const juce::String& path)
{
    {
        const juce::ScopedLock sl (favoritesLock);
        if (! favorites.contains (path))
            return true;
    }

    // The row goes first, as in addFavorite: after a refused delete the heart still shows what is
    // stored.
    if (database != nullptr && favoritesLoaded && ! database->deleteFavorite (path))
        return favoriteNotStored();

    {
        const juce::ScopedLock sl (favoritesLock);
        favorites.removeString (path);
    }
    favoritesChanged();
    return true;
}

void MusicLibrary::forgetCachedTracks (const juce::StringArray& paths)
{
    const std::lock_guard<std::mutex> lock (cacheWriteMutex);
    // Advanced under the same mutex that fills are checked under. If a reader noted 7 before its
    // query and a writer moves the count to 8 here, the reader's record is dropped instead of
    // bringing the old values back.
    ++cacheGeneration;
    if (metadataCache != nullptr)
        metadataCache->removeAll (paths);
}

void MusicLibrary::forgetAllCachedTracks()
{
    const std::lock_guard<std::mutex> lock (cacheWriteMutex);
    ++cacheGeneration;
    if (metadataCache != nullptr)
        metadataCache->clear();
}

void MusicLibrary::cacheStoredTracks (const juce::StringArray& paths)
{
    if (database == nullptr || metadataCache == nullptr)
        return;
    // Noted before the query. Taken after it, the number would already include a write made during
    // the read, and old records would pass as current.
    const auto readAt = cacheGenerationNow();
    juce::Array<MusicFile> records;
    database->getTracksByPaths (paths, records);
    const std::lock_guard<std::mutex> lock (cacheWriteMutex);
    // The count covers the whole cache, not single paths, so any change in between discards the
    // whole batch.
    if (cacheGeneration == readAt)
        for (auto& r : records)
            metadataCache->put (r);
}

bool MusicLibrary::recordTrackPlayed (const juce::String& path, juce::int64 playedAtMs)
{
    if (database == nullptr)
        return false;
    bool written = false;
    {
        // Held over both steps: a query that takes this mutex cannot slip in after the forgetting,
        // read the old play count and cache it under the new generation.
        const juce::ScopedLock sl (database->mutex);
        forgetCachedTracks ({ path });
        written = database->countTrackPlay (path, playedAtMs);
    }
    markStatisticsStale();
    if (written)
    {
        const bool countsMoved = refreshPlayedListCounts();
        // The caller may be on any thread, so the listeners are told on the message thread. The
        // token is captured by value and tested before the library is touched.
        juce::MessageManager::callAsync ([this, token = aliveToken, countsMoved]
        {
            if (! token->load())
                return;
            if (countsMoved && onSmartListCountsChanged)
                onSmartListCountsChanged();
            if (onPlayRecorded)
                onPlayRecorded();
        });
    }
    return written;
}

bool MusicLibrary::storeTrackLoudness (const juce::String& path, double integratedLufs, double truePeak)
{
    if (database == nullptr)
        return false;
    // Same order as in recordTrackPlayed: one hold of the mutex covers forgetting the record and
    // writing the new values.
    const juce::ScopedLock sl (database->mutex);
    forgetCachedTracks ({ path });
    return database->storeTrackLoudness (path, integratedLufs, truePeak);
}

// First half of a cache fill: a reader takes this number before its query and hands it to
// fillCacheUnlessChanged with the record.
juce::uint64 MusicLibrary::cacheGenerationNow() const
{
    const std::lock_guard<std::mutex> lock (cacheWriteMutex);
    return cacheGeneration;
}

void MusicLibrary::fillCacheUnlessChanged (const MusicFile& record, juce::uint64 readAt) const
{
    const std::lock_guard<std::mutex> lock (cacheWriteMutex);
    if (cacheGeneration == readAt && metadataCache != nullptr)
        metadataCache->put (record);
}

bool MusicLibrary::relocateTrack (const juce::String& from, const juce::String& to)
{
    // Nothing to relocate counts as false, the same result as a refusal by the database.
    if (database == nullptr || from == to)
        return false;
    const juce::File target (to);
    // The folder column holds a path relative to the library folders, so it has to be worked out
    // again from the new parent directory.
    const auto folder = MusicLibraryDetail::relativeFolderPath (getLibraryFolders(), target.getParentDirectory());
    {
        const juce::ScopedLock sl (database->mutex);
        // Both are dropped: from is about to lose its record, and to may still be cached from an
        // earlier file at that place.
        forgetCachedTracks ({ from, to });
        if (! database->relocatePath (from, to, target.getFileName(), folder))
            return false;
    }

    // The lists in memory follow as library.db did: in place, or dropped where the new path is listed.
    const auto follow = [&from, &to] (juce::StringArray& paths)
    {
        bool changed = false;
        // Walks backwards so that a removal does not shift items still to be visited. Moving a to
        // b turns [a, c] into [b, c], but [a, b] into [b].
        for (int i = paths.size(); --i >= 0;)
            if (paths[i] == from)
            {
                if (paths.contains (to))
                    paths.remove (i);
                else
                    paths.set (i, to);
                changed = true;
            }
        return changed;
    };
    bool changed = false;
    {
        const juce::ScopedLock sl (favoritesLock);
        changed = follow (favorites);
    }
    {
        const juce::ScopedLock sl (playlistsLock);
        // follow stands on the left of ||, so it runs for each playlist; on the right it would be
        // skipped once changed is true.
        for (auto& p : userPlaylists)
            changed = follow (p.tracks) || changed;
    }
    if (changed)
        favoritesChanged();
    return true;
}

bool MusicLibrary::moveTrackFile (const juce::String& from, const juce::String& to, const std::function<bool()>& move)
{
    // Held over the file move and the record's change, so a scan that takes this mutex does not
    // find the file at its new place while the record still names the old one.
    const std::lock_guard<std::mutex> noScanMeanwhile (scanWriteMutex);
    if (! move())
        return false;
    if (database == nullptr)
        return true;
    const juce::File target (to);
    const auto folder = MusicLibraryDetail::relativeFolderPath (getLibraryFolders(), target.getParentDirectory());
    const juce::ScopedLock sl (database->mutex);
    forgetCachedTracks ({ from, to });
    // The file has already moved, so a record that cannot follow is logged and the result stays
    // true: it speaks for the file, and false means that move() itself failed.
    if (! database->relocatePath (from, to, target.getFileName(), folder))
        korvo::logLine ("[MusicLibrary] the record of a moved file stayed at its old path: " + from);
    return true;
}

// The result says whether the change was kept, not whether the track is now a favourite.
bool MusicLibrary::toggleFavorite (const juce::String& path)
{
    return isFavorite (path) ? removeFavorite (path) : addFavorite (path);
}

juce::Array<MusicFile> MusicLibrary::getFavoriteTracks (int limit, int offset) const
{
    juce::Array<MusicFile> out;
    if (database != nullptr)
        database->queryFavoriteTracks ("f.added_at DESC", offset, limit, out);
    return out;
}

// Gives one entry for each favourite in the order of the list in memory, while getFavoriteTracks
// pages through the table by time added, newest first.
juce::Array<MusicFile> MusicLibrary::getFavoriteMusicFiles() const
{
    const auto paths = getFavorites();

    // Looked up by path, so the output follows the favourites whatever order the records come back
    // in, and a path without a record is noticed.
    std::unordered_map<juce::String, MusicFile> byPath;
    if (database != nullptr && ! paths.isEmpty())
    {
        juce::Array<MusicFile> records;
        database->getTracksByPaths (paths, records);
        for (auto& r : records)
            byPath[r.filePath] = r;
    }

    juce::Array<MusicFile> out;
    out.ensureStorageAllocated (paths.size());
    for (auto& path : paths)
    {
        auto it = byPath.find (path);
        if (it != byPath.end())
        {
            out.add (it->second);
        }
        else
        {
            // A favourite without a stored track keeps its place with path and file name only:
            // "/music/a.mp3" gives "a.mp3". Without a database all entries are like this.
            MusicFile placeholder;
            placeholder.filePath = path;
            placeholder.fileName = path.fromLastOccurrenceOf ("/", false, false);
            out.add (placeholder);
        }
    }
    return out;
}

//==================================================================================================
// Listening events and statistics

void MusicLibrary::recordListeningEvent (const juce::String& path, double listenedSeconds, double trackSeconds)
{
    MusicFile record;
    const bool known = findFileByPath (path, record);
    // An unknown path is still recorded. It is passed with a null record, since the local one
    // holds nothing but defaults.
    listeningStats.recordListeningEvent (path, listenedSeconds, trackSeconds, known ? &record : nullptr);
    statsDirty = true;
}

ListeningStatistics MusicLibrary::getListeningStatistics() const
{
    return listeningStats.getListeningStatistics();
}

juce::Array<DailyStats> MusicLibrary::getDailyStats (int days) const
{
    return listeningStats.getDailyStats (days);
}

juce::Array<ListeningEvent> MusicLibrary::getListeningEvents() const
{
    return listeningStats.getEvents();
}

// For changes that do not come through recordListeningEvent, such as a counted play: it marks both
// this class's flag and the figures kept by listeningStats.
void MusicLibrary::markStatisticsStale() noexcept
{
    statsDirty = true;
    listeningStats.markStale();
}

bool MusicLibrary::saveListeningEvents()
{
    return listeningStats.rewriteTable();
}
