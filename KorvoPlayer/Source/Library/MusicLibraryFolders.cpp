// Taking a folder out of the library.
#include "Library/MusicLibrary.h"
#include "Library/LibraryMetadataCache.h"

juce::StringArray MusicLibrary::removeLibraryFolder (const juce::File& folder)
{
    juce::StringArray removed;
    const auto path = folder.getFullPathName();
    juce::Array<juce::File> remaining;
    {
        const juce::ScopedLock sl (foldersLock);
        const int index = libraryFolders.indexOf (folder);
        if (index < 0)
            return removed;
        libraryFolders.remove (index);
        remaining = libraryFolders;
    }

    // Paths compare exactly: the file system is case-sensitive.
    for (int i = folderWatchers.size(); --i >= 0;)
        if (folderWatchers[i]->getFolder().getFullPathName() == path)
        {
            folderWatchers[i]->stopWatching();
            folderWatchers.remove (i);
        }

    if (database != nullptr && database->connection.db != nullptr)
    {
        // By absolute path, never by the relative folder name: two roots may share a last name,
        // and a LIKE pattern would read "%" and "_" in a folder name as wildcards.
        juce::String condition = makeFolderPathFilter (folder);
        juce::StringArray keep;
        for (const auto& other : remaining)
        {
            const auto otherPath = other.getFullPathName();
            if (MusicLibraryDetail::isPathInside (otherPath, path) || MusicLibraryDetail::isPathInside (path, otherPath))
                keep.add (makeFolderPathFilter (other));
        }
        if (! keep.isEmpty())
            condition << " AND NOT (" << keep.joinIntoString (" OR ") << ")";

        const juce::ScopedLock dl (database->mutex);
        if (database->executeLocked ("BEGIN IMMEDIATE;"))
        {
            {
                auto select = database->prepare ("SELECT file_path FROM tracks WHERE " + condition + ";");
                while (select.step())
                    removed.add (select.getString (0));
            }
            // Still under the mutex: no read finds these rows in the cache after the delete.
            forgetCachedTracks (removed);
            const bool deleted = database->executeLocked ("DELETE FROM tracks WHERE " + condition + ";");
            if (deleted && afterTrackRowsDeletedForTests)
                afterTrackRowsDeletedForTests();
            if (! deleted || ! database->executeLocked ("COMMIT;"))
            {
                database->executeLocked ("ROLLBACK;");
                removed.clear();
            }
        }
        database->saveFolders (remaining);
    }

    juce::Logger::writeToLog ("[MusicLibrary] removed folder " + path + " with " + juce::String (removed.size()) + " tracks");
    return removed;
}
