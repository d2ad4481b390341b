#include "KorvoPch.h"
#include "Library/LibraryScanFixture.h"

#include <gtest/gtest.h>

// A file the organiser moved is found at its new path only, from the moment its record moved in
// library.db: the record cached at the old path goes with that move, not later.
namespace movedtrackcachetest
{
using namespace libscantest;

TEST (MovedTrackCache, ALookUpAfterTheMoveFindsTheTrackAtItsNewPathOnly)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Music");
    const auto from = root.getChildFile ("a.wav"), to = root.getChildFile ("Sorted/a.wav");
    ASSERT_TRUE (writeGeneratedFile (3, from));
    auto lib = openLibrary (tmp.file ("db/library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    exec (*lib, "UPDATE tracks SET play_count = 4;");

    MusicFile r;
    ASSERT_TRUE (lib->findFileByPath (from.getFullPathName(), r));  // cached now
    ASSERT_EQ (r.playCount, 4);

    ASSERT_TRUE (lib->moveTrackFile (from.getFullPathName(), to.getFullPathName(), [&]
    {
        return to.getParentDirectory().createDirectory() && from.moveFileTo (to);
    }));

    EXPECT_FALSE (lib->findFileByPath (from.getFullPathName(), r));
    ASSERT_TRUE (lib->findFileByPath (to.getFullPathName(), r));
    EXPECT_EQ (r.filePath, to.getFullPathName());
    EXPECT_EQ (r.playCount, 4);
}
} // namespace movedtrackcachetest
