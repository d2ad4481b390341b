#include <gtest/gtest.h>
#include "Platform/Trash.h"
#include "Support/TestUtil.h"

#include <cstdlib>
#include <regex>

namespace Trash = korvo::platform::Trash;

namespace
{
juce::String infoOf (const juce::File& trashed)
{
    return trashed.getParentDirectory().getSiblingFile ("info").getChildFile (trashed.getFileName() + ".trashinfo").loadFileAsString();
}
} // namespace

TEST (Trash, ItemsLandUnderFreeNamesWithTheirOrigin)
{
    korvotest::TempDir temp;
    korvotest::ScopedEnv home ("XDG_DATA_HOME", temp.file ("data").getFullPathName());
    EXPECT_EQ (Trash::homeTrash(), temp.file ("data/Trash"));

    const struct
    {
        const char* path;  // made below temp/src; a trailing "/" makes a folder with a page inside
        const char* named; // its name in Trash/files
    } cases[] = {
        { "aurora/", "aurora" },
        { "again/aurora/", "aurora.2" },
        { "third/aurora/", "aurora.3" },
        { "notes.txt", "notes.txt" },
        { "b/notes.txt", "notes.2.txt" },
        { "Neon Lights \xc3\xbc/", "Neon Lights \xc3\xbc" },
        { ".hidden", ".hidden" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const juce::String rel = juce::CharPointer_UTF8 (c.path);
        auto item = temp.file ("src").getChildFile (rel.trimCharactersAtEnd ("/"));
        if (rel.endsWithChar ('/'))
            item.getChildFile ("index.html").create();
        else
            ASSERT_TRUE (item.create().wasOk());

        juce::File trashed;
        const auto result = Trash::moveToTrash (item, &trashed);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_FALSE (item.exists());
        EXPECT_EQ (trashed, temp.file ("data/Trash/files").getChildFile (juce::CharPointer_UTF8 (c.named)));
        EXPECT_EQ (trashed.isDirectory(), rel.endsWithChar ('/'));

        const auto lines = juce::StringArray::fromLines (infoOf (trashed).trim());
        ASSERT_EQ (lines.size(), 3);
        EXPECT_EQ (lines[0], "[Trash Info]");
        EXPECT_EQ (lines[1], "Path=" + Trash::encodePath (item.getFullPathName()));
        const auto date = lines[2].fromFirstOccurrenceOf ("DeletionDate=", false, false);
        EXPECT_TRUE (std::regex_match (date.toStdString(), std::regex (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << date;
    }

    EXPECT_EQ (Trash::encodePath (juce::CharPointer_UTF8 ("/tmp/Neon Lights \xc3\xbc/a%b#c")), "/tmp/Neon%20Lights%20%C3%BC/a%25b%23c");
}

// A rename across file systems fails: the item stays, and no info file is left that would name
// a file the trash does not hold. Callers then delete the item themselves.
TEST (Trash, RefusalsLeaveTheItemAndTheTrashAsTheyWere)
{
    korvotest::TempDir temp;
    const auto shm = juce::File ("/dev/shm");
    if (! shm.isDirectory())
        GTEST_SKIP() << "no second file system at /dev/shm";

    const auto otherFs = shm.getChildFile ("korvo-trash-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    korvotest::ScopedEnv home ("XDG_DATA_HOME", otherFs.getFullPathName());
    const auto item = temp.file ("skin");
    item.getChildFile ("index.html").create();

    const auto moved = Trash::moveToTrash (item);
    EXPECT_TRUE (moved.failed());
    EXPECT_TRUE (item.getChildFile ("index.html").existsAsFile());
    EXPECT_EQ (otherFs.getChildFile ("Trash/info").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (otherFs.getChildFile ("Trash/files").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    otherFs.deleteRecursively();

    korvotest::ScopedEnv local ("XDG_DATA_HOME", temp.file ("data").getFullPathName());
    EXPECT_TRUE (Trash::moveToTrash (temp.file ("missing")).failed());
    EXPECT_TRUE (Trash::moveToTrash (temp.file ("data/Trash")).failed());
}
