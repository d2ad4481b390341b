#include <gtest/gtest.h>
#include "Platform/Trash.h"
#include "Support/ProcessTrash.h"
#include "Support/TestUtil.h"

#include <cstdlib>
#include <unistd.h>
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
    korvotest::ScopedTrash trash;
    ASSERT_EQ (Trash::homeTrash(), korvotest::ScopedTrash::dataHome().getChildFile ("Trash"));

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
        { "c/.hidden", ".2.hidden" },
        { "album.tar.gz", "album.tar.gz" },
        { "d/album.tar.gz", "album.2.tar.gz" },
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
        EXPECT_EQ (trashed, trash.file ("files").getChildFile (juce::CharPointer_UTF8 (c.named)));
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

// Where no trash can take the item it stays where it is, whole, and nothing names it in a trash;
// the error says why. Nothing is ever deleted instead.
TEST (Trash, RefusalsLeaveTheItemAndTheTrashAsTheyWere)
{
    korvotest::TempDir temp;
    const korvotest::ScopedTrash processTrash;
    const auto trash = Trash::homeTrash();
    ASSERT_EQ (trash, korvotest::ScopedTrash::dataHome().getChildFile ("Trash"));

    // Other file systems get their own trash, except mounts of the system such as /dev/shm.
    juce::File shm;
    if (juce::File ("/dev/shm").isDirectory())
        shm = juce::File ("/dev/shm").getChildFile ("korvo-trash-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

    const struct
    {
        const char* name;
        juce::File item;     // made as a folder with a page inside
        bool blockTrash;     // a file stands where the trash keeps its info files
        const char* because; // in the error
    } cases[] = {
        { "trash cannot be written", temp.file ("skin"), true, "Cannot move" },
        { "system mount without a trash", shm == juce::File() ? juce::File() : shm.getChildFile ("skin"), false, "No trash can be used" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.item == juce::File())
            continue;
        ASSERT_TRUE (c.item.createDirectory());
        ASSERT_TRUE (c.item.getChildFile ("index.html").replaceWithText ("<p>kept</p>"));
        const auto info = trash.getChildFile ("info");
        if (c.blockTrash)
        {
            trash.createDirectory();
            ASSERT_TRUE (info.replaceWithText ("not a folder"));
        }

        const auto moved = Trash::moveToTrash (c.item);
        ASSERT_TRUE (moved.failed());
        EXPECT_TRUE (moved.getErrorMessage().contains (c.because)) << moved.getErrorMessage();
        EXPECT_TRUE (moved.getErrorMessage().contains (c.item.getFullPathName())) << moved.getErrorMessage();
        EXPECT_EQ (c.item.getChildFile ("index.html").loadFileAsString(), "<p>kept</p>");
        EXPECT_EQ (trash.getChildFile ("files").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        if (info.isDirectory())
            EXPECT_EQ (info.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        info.deleteRecursively();
    }
    shm.deleteRecursively();

    EXPECT_TRUE (Trash::moveToTrash (temp.file ("missing")).failed());
    trash.getChildFile ("files").createDirectory();
    EXPECT_TRUE (Trash::moveToTrash (trash).failed());
    EXPECT_TRUE (Trash::moveToTrash (trash.getChildFile ("files")).failed());
    EXPECT_TRUE (trash.getChildFile ("files").isDirectory());
}

// An item on another file system goes to that file system's own trash, $topdir/.Trash-$uid, with
// its path there relative to the mount. Needs a writable mount other than the home's, named by
// KORVO_TEST_OTHER_FS (a mount of the system such as /dev/shm has no trash: see above).
TEST (Trash, AnotherFileSystemUsesItsOwnTrash)
{
    const auto mount = juce::SystemStats::getEnvironmentVariable ("KORVO_TEST_OTHER_FS", {});
    if (! juce::File::isAbsolutePath (mount) || ! juce::File (mount).isDirectory())
        GTEST_SKIP() << "KORVO_TEST_OTHER_FS names no mounted folder";
    const korvotest::ScopedTrash homeTrash;
    ASSERT_TRUE (homeTrash.owned()) << homeTrash.folder.getFullPathName();

    const juce::File top (mount);
    const auto folder = top.getChildFile ("korvo-trash-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto item = folder.getChildFile ("Album");
    ASSERT_TRUE (item.createDirectory());
    ASSERT_TRUE (item.getChildFile ("b.flac").replaceWithText ("fLaC"));

    juce::File trashed;
    const auto result = Trash::moveToTrash (item, &trashed);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    const auto ownTrash = top.getChildFile (".Trash-" + juce::String ((int) ::getuid()));
    EXPECT_FALSE (item.exists());
    EXPECT_EQ (trashed, ownTrash.getChildFile ("files/Album"));
    EXPECT_EQ (trashed.getChildFile ("b.flac").loadFileAsString(), "fLaC");
    EXPECT_TRUE (infoOf (trashed).contains ("\nPath=" + Trash::encodePath (item.getRelativePathFrom (top)) + "\n")) << infoOf (trashed);
    EXPECT_FALSE (homeTrash.file ("files/Album").exists());

    trashed.deleteRecursively();
    ownTrash.getChildFile ("info/Album.trashinfo").deleteFile();
    folder.deleteRecursively();
}
