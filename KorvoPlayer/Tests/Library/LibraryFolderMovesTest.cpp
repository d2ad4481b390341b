#include <gtest/gtest.h>

#include "LibraryScanFixture.h"
#include "Platform/FolderWatcher.h"

#include <mutex>

using namespace libscantest;

namespace folder_moves_test
{
int rowsBelow (MusicLibrary& lib, const juce::File& folder)
{
    const auto prefix = folder.getFullPathName() + "/";
    return lib.database->getTrackCount ("substr(file_path, 1, " + juce::String (prefix.length()) + ") = "
                                        + MusicLibraryDetail::sqlQuote (prefix));
}

bool movePath (const juce::File& from, const juce::File& to)
{
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

// Whole folders moved with one rename are picked up as quickly as single files: the files in
// them get no events of their own.
TEST (LibraryFolderMoves, FoldersMovedOutInAndRenamedAreTakenUpByTheWatcher)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    const auto outside = tmp.file ("Elsewhere");
    ASSERT_TRUE (outside.createDirectory());

    const auto incoming = outside.getChildFile ("Incoming");
    ASSERT_TRUE (writeGeneratedFile (1, incoming.getChildFile ("one.mp3")));
    ASSERT_TRUE (writeGeneratedFile (2, incoming.getChildFile ("Inner/two.ogg")));

    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->setFormatManager (&fm);
    lib->scanAllFolders (fm, false);
    lib->setWatcherLatencyMs (150);
    lib->addFolderWatcher (root);

    struct Case
    {
        const char* name;
        juce::File from, to;
    };

    const Case cases[] = {
        { "album moved out of the library", root.getChildFile ("Artist 1/Album 0"), outside.getChildFile ("Album 0") },
        { "folder moved in from outside", incoming, root.getChildFile ("Artist 3/Incoming") },
        { "artist renamed inside the library", root.getChildFile ("Artist 2"), root.getChildFile ("Artist Two") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int before = c.from.isAChildOf (root) ? rowsBelow (*lib, c.from) : c.from.findChildFiles (juce::File::findFiles, true).size();
        ASSERT_GT (before, 0);
        ASSERT_TRUE (movePath (c.from, c.to));

        const bool movedIn = c.to.isAChildOf (root);
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            return rowsBelow (*lib, c.from) == 0 && rowsBelow (*lib, c.to) == (movedIn ? before : 0);
        }, 20000)) << rowsBelow (*lib, c.from) << " rows left at the old place, " << rowsBelow (*lib, c.to) << " at the new";
        ASSERT_TRUE (waitForFolderJobs (*lib));
    }

    lib->clearFolderWatchers();
}

struct Seen
{
    std::mutex lock;
    juce::StringArray paths;

    void add (const korvo::platform::FolderWatcher::Event& e)
    {
        std::lock_guard<std::mutex> l (lock);
        paths.add (e.path + (e.exists ? "+" : "-"));
    }

    bool has (const juce::String& entry)
    {
        std::lock_guard<std::mutex> l (lock);
        return paths.contains (entry);
    }

    bool anyBelow (const juce::String& folder)
    {
        std::lock_guard<std::mutex> l (lock);
        for (auto& p : paths)
            if (p.startsWith (folder + "/"))
                return true;
        return false;
    }
};

// A folder moved away is no longer watched: what is later done in it, outside the tree, is not
// told as a change under its old path.
TEST (LibraryFolderMoves, FolderMovedAwayIsNoLongerWatched)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Root");
    const auto away = tmp.file ("Away");
    ASSERT_TRUE (root.getChildFile ("Album/Disc 1").createDirectory());
    ASSERT_TRUE (away.createDirectory());

    Seen seen;
    korvo::platform::FolderWatcher watcher (50);
    ASSERT_TRUE (watcher.start (root, [&] (const auto& e) { seen.add (e); }));
    ASSERT_EQ (watcher.getNumWatchedFolders(), 3);

    ASSERT_TRUE (movePath (root.getChildFile ("Album"), away.getChildFile ("Album")));
    const auto oldPath = root.getChildFile ("Album").getFullPathName();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return seen.has (oldPath + "-"); }, 20000));
    EXPECT_EQ (watcher.getNumWatchedFolders(), 1);

    // Written in the moved folder first, then a marker in the tree: once the marker is told,
    // a report for the first file would have come before it.
    ASSERT_TRUE (away.getChildFile ("Album/Disc 1/late.flac").replaceWithText ("x"));
    ASSERT_TRUE (root.getChildFile ("marker.flac").replaceWithText ("x"));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return seen.has (root.getChildFile ("marker.flac").getFullPathName() + "+"); }, 20000));
    EXPECT_FALSE (seen.anyBelow (oldPath));

    watcher.stop();
}
} // namespace folder_moves_test
