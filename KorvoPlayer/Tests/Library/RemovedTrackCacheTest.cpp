#include "KorvoPch.h"
#include "Library/LibraryScanFixture.h"

#include <gtest/gtest.h>

// A removed track must not stay findable through the record cache: not to a read that runs
// while the removal holds the database, nor through a read whose cache fill lands after it.
namespace removedtrackcachetest
{
using namespace libscantest;

struct Removal
{
    const char* name;
    std::function<void (MusicLibrary&, juce::AudioFormatManager&, const juce::File& root)> run;
};

const std::vector<Removal>& removals()
{
    static const std::vector<Removal> all {
        { "full scan", [] (MusicLibrary& lib, juce::AudioFormatManager& fm, const juce::File&) { lib.scanAllFolders (fm, false); } },
        { "folder rescan",
          [] (MusicLibrary& lib, juce::AudioFormatManager& fm, const juce::File& root)
          {
              bool done = false;
              lib.rescanFolderAsync (root, fm, [&done] { done = true; });
              EXPECT_TRUE (korvotest::runMessageLoopUntil ([&done] { return done; }, 20000));
          } },
        { "folder removal", [] (MusicLibrary& lib, juce::AudioFormatManager&, const juce::File& root) { lib.removeLibraryFolder (root); } },
    };
    return all;
}

// Three tracks in one root, scanned into `dbFile`; returns the one the cases delete.
juce::File makeScannedLibrary (const juce::File& root, const juce::File& dbFile)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (writeGeneratedFile (3 + 5 * i, root.getChildFile ("t" + juce::String (i) + ".wav")));
    auto lib = openLibrary (dbFile, { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    EXPECT_EQ (lib->database->getTrackCount ({}), 3);
    return root.getChildFile ("t2.wav");
}

// The case once for each removal, over makeScannedLibrary's library opened afresh on its database
// (nothing cached yet); `gone` is the track the case deletes. A fatal failure ends the rounds.
void forEachRemoval (const std::function<void (const Removal&, MusicLibrary& lib, juce::AudioFormatManager& fm,
                                               const juce::File& root, const juce::String& gone)>& runCase)
{
    for (auto& removal : removals())
    {
        SCOPED_TRACE (removal.name);
        korvotest::TempDir tmp;
        const auto root = tmp.file ("Music");
        const auto gone = makeScannedLibrary (root, tmp.file ("db/library.db")).getFullPathName();
        auto lib = openLibrary (tmp.file ("db/library.db"), { root });
        juce::AudioFormatManager fm;
        runCase (removal, *lib, fm, root, gone);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST (RemovedTrackCache, AReadWhileTheRowsAreDeletedDoesNotFindTheTrack)
{
    forEachRemoval ([] (const Removal& removal, MusicLibrary& lib, juce::AudioFormatManager& fm, const juce::File& root, const juce::String& gone)
    {
        lib.scanAllFolders (fm, false);

        MusicFile r;
        ASSERT_TRUE (lib.findFileByPath (gone, r));  // cached now
        ASSERT_TRUE (juce::File (gone).deleteFile());

        int reads = 0;
        bool foundDuring = false;
        lib.afterTrackRowsDeletedForTests = [&]
        {
            ++reads;
            MusicFile during;
            foundDuring = lib.findFileByPath (gone, during) || foundDuring;
        };
        removal.run (lib, fm, root);
        lib.afterTrackRowsDeletedForTests = nullptr;

        EXPECT_EQ (reads, 1);
        EXPECT_FALSE (foundDuring);
        EXPECT_FALSE (lib.findFileByPath (gone, r));
    });
}

TEST (RemovedTrackCache, AReadThatOverlapsTheRemovalLeavesNoRecordBehind)
{
    // The library object is opened afresh: nothing is cached, so the read below goes to the rows.
    forEachRemoval ([] (const Removal& removal, MusicLibrary& lib, juce::AudioFormatManager& fm, const juce::File& root, const juce::String& gone)
    {
        ASSERT_TRUE (juce::File (gone).deleteFile());

        // The whole removal runs after the read found the row and before it fills the cache.
        int removalsRun = 0;
        lib.afterTrackRowReadForTests = [&]
        {
            if (removalsRun++ == 0)
                removal.run (lib, fm, root);
        };
        MusicFile r;
        EXPECT_TRUE (lib.findFileByPath (gone, r));  // it was there when it read
        lib.afterTrackRowReadForTests = nullptr;

        ASSERT_EQ (removalsRun, 1);
        EXPECT_EQ (lib.database->getTrackCount ({}), removal.name == juce::String ("folder removal") ? 0 : 2);
        EXPECT_FALSE (lib.findFileByPath (gone, r));
    });
}
} // namespace removedtrackcachetest
