#include "Library/MusicLibrary.h"
#include "Library/LibraryMetadataCache.h"

void MusicLibrary::setFolderWatchersEnabled (bool enabled)
{
    watchersEnabled.store (enabled);
    for (auto* w : folderWatchers)
        w->setEnabled (enabled);
}

bool MusicLibrary::clearAllAndRecreate (const juce::File& databaseFile, int waitMs, juce::String& error)
{
    clearFolderWatchers();

    // A scan or folder job still inside the old database would write into a file about to go, or
    // into the fresh one through a dangling pointer.
    {
        std::unique_lock<std::mutex> lock (activeMutex);
        if (! activeCondition.wait_for (lock, std::chrono::milliseconds (waitMs), [this] { return activeOperations == 0; }))
        {
            error = "the library is still scanning";
            return false;
        }
    }
    std::lock_guard<std::mutex> writes (scanWriteMutex);

    playlistsDirty = false;
    playlistsUnsaved = false;
    favoritesUnsaved = false;
    listeningStats.setDatabase (nullptr);

    // Closing under its lock checkpoints the log into the file and removes it.
    database.reset();

    // In WAL mode a leftover log would be replayed into the new file: all three go.
    // A note that the old file was damaged would set the new one aside.
    for (auto* suffix : { "", "-wal", "-shm", "-journal", ".check-failed" })
    {
        const auto f = databaseFile.getSiblingFile (databaseFile.getFileName() + suffix);
        if (f.exists() && ! f.deleteFile())
            juce::Logger::writeToLog ("[MusicLibrary] Could not delete " + f.getFullPathName());
    }

    {
        const juce::ScopedLock sl (foldersLock);
        libraryFolders.clear();
    }
    {
        // The selection, the row count and the daily mix belong to the sidebar's lock as well:
        // a count read on another thread takes only that one.
        const juce::ScopedLock vl (viewLock);
        const juce::ScopedLock il (playlistItemsLock);
        playlistItems.clear();
        currentViewIndex = 0;
        forgetViewRows();
        dailyMixCache.clear();
        dailyMixCacheItem = -1;
    }
    forgetAllCachedTracks();
    {
        const juce::ScopedLock sl (summariesLock);
        albumSummaries.clear();
        artistSummaries.clear();
        genreSummaries.clear();
        albumIndexByKey.clear();
        artistIndexByKey.clear();
    }
    {
        const juce::ScopedLock sl (playlistsLock);
        userPlaylists.clear();
    }
    {
        const juce::ScopedLock sl (favoritesLock);
        favorites.clear();
    }

    database = std::make_unique<LibraryDatabase>();
    if (database->open (databaseFile))
    {
        database->initializeSchema();
        juce::Logger::writeToLog ("[MusicLibrary] Fresh empty database created after clear");
    }
    listeningStats.setDatabase (database.get());
    listeningStats.loadFromDatabase();

    rebuildPlaylistItems();
    statsDirty = true;
    markStatisticsStale();
    juce::Logger::writeToLog ("[MusicLibrary] Database cleared");
    return true;
}
