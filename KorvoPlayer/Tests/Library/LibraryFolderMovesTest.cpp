#include <gtest/gtest.h>

#include "LibraryScanFixture.h"

using namespace libscantest;

namespace folder_moves_test
{
int rowsBelow (MusicLibrary& lib, const juce::File& folder)
{
    const auto prefix = folder.getFullPathName() + "/";
    return lib.database->getTrackCount ("substr(file_path, 1, " + juce::String (prefix.length()) + ") = "
                                        + MusicLibraryDetail::sqlQuote (prefix));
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
        ASSERT_TRUE (c.from.moveFileTo (c.to)); // one rename

        const bool movedIn = c.to.isAChildOf (root);
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            return rowsBelow (*lib, c.from) == 0 && rowsBelow (*lib, c.to) == (movedIn ? before : 0);
        }, 20000)) << rowsBelow (*lib, c.from) << " rows left at the old place, " << rowsBelow (*lib, c.to) << " at the new";
        ASSERT_TRUE (waitForFolderJobs (*lib));
    }

    lib->clearFolderWatchers();
}

} // namespace folder_moves_test
