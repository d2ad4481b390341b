#include <gtest/gtest.h>

#include "LibraryScanFixture.h"
#include "Library/LibraryMetadataCache.h"

using namespace libscantest;

namespace
{
int tracksBelow (MusicLibrary& lib, const juce::File& folder)
{
    return lib.database->getTrackCount (makeFolderPathFilter (folder));
}
} // namespace

// Removing a folder takes exactly the tracks below that folder. Roots whose names share a last
// part, differ only where a LIKE pattern would see wildcards ("%", "_") or differ in letter case
// keep every track; so does a root nested inside the removed one, and one that holds it.
TEST (FolderRemoval, RemovesExactlyTheTracksOfThatFolder)
{
    struct Case
    {
        const char* what;
        juce::StringArray roots;   // below the test folder; the first is removed
        juce::StringArray others;  // roots whose tracks must all stay
    };
    const Case cases[] = {
        { "same last name", { "a/Music", "b/Music" }, { "b/Music" } },
        { "underscore is not a wildcard", { "x/Mu_ic", "x/Music" }, { "x/Music" } },
        { "percent is not a wildcard", { "x/M%", "x/Music" }, { "x/Music" } },
        { "letter case differs", { "x/music", "x/Music" }, { "x/Music" } },
        { "a prefix of a sibling", { "x/Mus", "x/Music" }, { "x/Music" } },
        { "root nested inside the removed one", { "x/Outer", "x/Outer/Inner" }, { "x/Outer/Inner" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        korvotest::TempDir tmp;
        juce::Array<juce::File> roots;
        for (const auto& rel : c.roots)
        {
            const auto target = tmp.file ("lib").getChildFile (rel);
            target.getParentDirectory().createDirectory();
            // Nested roots share the generated files: only the outer copy is made.
            if (! target.isDirectory())
                copyLibraryInto (target.getParentDirectory(), target.getFileName());
            roots.add (target);
        }
        auto lib = openLibrary (tmp.file ("db/library.db"), roots);
        juce::AudioFormatManager fm;
        lib->scanAllFolders (fm, false);

        std::map<juce::String, int> before;
        for (const auto& rel : c.others)
            before[rel] = tracksBelow (*lib, tmp.file ("lib").getChildFile (rel));
        for (auto& [rel, n] : before)
            ASSERT_GT (n, 0) << rel;

        // A cached record of a removed track must not answer lookups afterwards.
        juce::Array<MusicFile> rowsBelow;
        lib->database->queryTracks (makeFolderPathFilter (roots[0]), "id", 0, -1, rowsBelow);
        MusicFile goner;
        int keptBelow = 0;
        for (const auto& row : rowsBelow)
        {
            const bool kept = std::any_of (c.others.begin(), c.others.end(), [&] (const juce::String& rel)
                                           { return MusicLibraryDetail::isPathInside (row.filePath, tmp.file ("lib").getChildFile (rel).getFullPathName()); });
            keptBelow += kept ? 1 : 0;
            if (! kept && goner.filePath.isEmpty())
                goner = row;
        }
        ASSERT_TRUE (goner.filePath.isNotEmpty());
        lib->metadataCache->put (goner);

        const auto removed = lib->removeLibraryFolder (roots[0]);

        for (auto& [rel, n] : before)
            EXPECT_EQ (tracksBelow (*lib, tmp.file ("lib").getChildFile (rel)), n) << rel;
        const int stillThere = lib->database->getTrackCount ({}) - [&] { int sum = 0; for (auto& [r, n] : before) sum += n; return sum; }();
        EXPECT_EQ (stillThere, 0);
        EXPECT_FALSE (lib->getLibraryFolders().contains (roots[0]));
        MusicFile cached;
        EXPECT_FALSE (lib->metadataCache->lookup (goner.filePath, cached));
        EXPECT_TRUE (removed.contains (goner.filePath));
        EXPECT_EQ (removed.size(), rowsBelow.size() - keptBelow);

        // The saved folder list no longer names it.
        EXPECT_FALSE (lib->database->loadFolders().contains (roots[0].getFullPathName()));
    }
}

TEST (FolderRemoval, AFolderTheLibraryDoesNotListChangesNothing)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.file ("lib"));
    auto lib = openLibrary (tmp.file ("db/library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    const int total = lib->database->getTrackCount ({});
    ASSERT_GT (total, 0);

    // A folder below a root, and the root's path with a trailing difference, are not roots.
    const juce::File notListed[] = { root.getChildFile (expectedTrack (0).relativePath).getParentDirectory(),
                                     juce::File (root.getFullPathName() + "2"), tmp.file ("elsewhere") };
    for (const auto& folder : notListed)
    {
        EXPECT_TRUE (lib->removeLibraryFolder (folder).isEmpty()) << folder.getFullPathName();
        EXPECT_EQ (lib->database->getTrackCount ({}), total);
        EXPECT_EQ (lib->getLibraryFolders().size(), 1);
    }
}
