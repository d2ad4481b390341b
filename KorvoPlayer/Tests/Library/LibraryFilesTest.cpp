#include <gtest/gtest.h>

#include "Library/LibraryFiles.h"
#include "Support/TestUtil.h"

#include <dirent.h>
#include <functional>
#include <sqlite3.h>

using namespace MusicLibraryDetail;

namespace
{
void touch (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText ("x");
}

juce::StringArray namesOf (const std::vector<ScannableFile>& entries)
{
    juce::StringArray names;
    for (auto& e : entries)
        names.add (e.file.getFileName());
    names.sort (false);
    return names;
}

// Runs `condition` against a tracks table holding (folder, file_path) rows; returns the matched paths.
juce::StringArray selectWhere (const std::vector<std::pair<const char*, const char*>>& rows, const juce::String& condition)
{
    sqlite3* db = nullptr;
    sqlite3_open (":memory:", &db);
    sqlite3_exec (db, "CREATE TABLE tracks (folder TEXT, file_path TEXT UNIQUE);", nullptr, nullptr, nullptr);
    for (auto& [folder, path] : rows)
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2 (db, "INSERT INTO tracks VALUES (?, ?);", -1, &st, nullptr);
        sqlite3_bind_text (st, 1, folder, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text (st, 2, path, -1, SQLITE_TRANSIENT);
        sqlite3_step (st);
        sqlite3_finalize (st);
    }

    juce::StringArray result;
    sqlite3_stmt* st = nullptr;
    const auto sql = "SELECT file_path FROM tracks WHERE " + condition + " ORDER BY file_path;";
    EXPECT_EQ (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st != nullptr && sqlite3_step (st) == SQLITE_ROW)
        result.add (juce::String::fromUTF8 ((const char*) sqlite3_column_text (st, 0)));
    sqlite3_finalize (st);
    sqlite3_close (db);
    return result;
}
} // namespace

TEST (LibraryFiles, ExtensionTestAndCompanions)
{
    struct Case { const char* name; bool supported; };
    const Case cases[] = { { "SONG.MP3", true }, { "song.Mp3", true }, { "x.WAVE", true }, { "/a/b/Track.flac", true },
                           { "clip.3gp", true }, { "song.mp3.part", false }, { "song.mkv", false },
                           { "cover.png", false }, { "flac", true }, { "noext", false } };
    for (auto& c : cases)
        EXPECT_EQ (hasSupportedExtension (c.name), c.supported) << c.name;

    EXPECT_EQ (allSupportedExtensions().size(), 25);
    EXPECT_TRUE (isCompanionFileName ("Track_Vocals.flac"));
    EXPECT_TRUE (isCompanionFileName ("track_novocals.wav"));
    EXPECT_FALSE (isCompanionFileName ("vocals.flac"));
    EXPECT_FALSE (isCompanionFileName ("track-vocals.flac"));
}

TEST (LibraryFiles, WalkFindsNestedHiddenAndLinkedFilesOnce)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Music");
    touch (root.getChildFile ("a.mp3"));
    touch (root.getChildFile ("Live/1999/b.FLAC"));
    touch (root.getChildFile (".hidden.mp3"));
    touch (root.getChildFile (".hiddenDir/c.ogg"));
    touch (root.getChildFile ("cover.png"));
    touch (root.getChildFile ("Track_Vocals.flac"));
    touch (root.getChildFile ("Live/notes.lrc"));

    // A link back up the tree must not loop; a link to an outside folder is entered.
    const auto outside = tmp.file ("Elsewhere");
    touch (outside.getChildFile ("d.wav"));
    ASSERT_EQ (::symlink (root.getFullPathName().toRawUTF8(), root.getChildFile ("Live/loop").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), root.getChildFile ("ext").getFullPathName().toRawUTF8()), 0);

    const auto entries = enumerateScannableFiles (root);
    EXPECT_EQ (namesOf (entries), juce::StringArray ({ ".hidden.mp3", "a.mp3", "b.FLAC", "c.ogg", "d.wav" }));

    for (auto& e : entries)
    {
        EXPECT_TRUE (e.file.getFullPathName().startsWithChar ('/'));
        // Milliseconds from the file status, not seconds.
        EXPECT_EQ (e.modificationTime, readModificationTimeMs (e.file.getFullPathName()));
        EXPECT_NEAR ((double) e.modificationTime, (double) e.file.getLastModificationTime().toMilliseconds(), 1000.0);
    }

    EXPECT_TRUE (enumerateScannableFiles (tmp.file ("missing")).empty());
    EXPECT_TRUE (enumerateScannableFiles (juce::File()).empty());
    EXPECT_EQ (readModificationTimeMs ({}), 0);
    EXPECT_EQ (readModificationTimeMs ("/no/such/file"), 0);
}

// Folders are listed on several threads; the files still come in the order of one depth-first
// walk that takes each folder's entries in the order the folder lists them.
TEST (LibraryFiles, ParallelWalkKeepsDepthFirstListingOrder)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Music");
    touch (root.getChildFile ("top.flac"));
    for (int a = 0; a < 12; ++a)
    {
        const auto artist = root.getChildFile ("Artist " + juce::String (a));
        touch (artist.getChildFile ("single.ogg"));
        for (int b = 0; b < 5; ++b)
            for (int t = 0; t < 4; ++t)
                touch (artist.getChildFile ("Album " + juce::String (b) + "/Disc/" + juce::String (t) + ".mp3"));
    }

    juce::StringArray expected;
    std::function<void (const juce::String&)> walk = [&] (const juce::String& folder)
    {
        DIR* dir = ::opendir (folder.toRawUTF8());
        ASSERT_NE (dir, nullptr);
        while (auto* e = ::readdir (dir))
        {
            const juce::String name (e->d_name);
            if (name == "." || name == "..")
                continue;
            if (e->d_type == DT_DIR)
                walk (folder + "/" + name);
            else if (hasSupportedExtension (name))
                expected.add (folder + "/" + name);
        }
        ::closedir (dir);
    };
    walk (root.getFullPathName());
    ASSERT_EQ (expected.size(), 1 + 12 * (1 + 5 * 4));

    for (int run = 0; run < 10; ++run)
    {
        juce::StringArray listed;
        for (auto& e : enumerateScannableFiles (root))
            listed.add (e.file.getFullPathName());
        ASSERT_EQ (listed, expected) << "run " << run;
    }
}

TEST (LibraryFiles, RelativeFolderPaths)
{
    const juce::Array<juce::File> roots { juce::File ("/Users/a/Music"), juce::File ("/Users/a/Music/Live"),
                                          juce::File ("/data/Music") };
    struct Case { const char* folder; const char* expected; };
    const Case cases[] = { { "/Users/a/Music/Live/1999", "Live/1999" },
                           { "/Users/a/Music/Other", "Music/Other" },
                           { "/Users/a/Music", "Music" },
                           { "/data/Music2/x", "Music/2/x" },  // plain text prefix, as stored paths rely on
                           { "/tmp/Outside", "Outside" } };
    for (auto& c : cases)
        EXPECT_EQ (relativeFolderPath (roots, juce::File (c.folder)), juce::String (c.expected)) << c.folder;

    EXPECT_EQ (relativeFolderPath ({}, juce::File ("/x/y")), "y");
}

TEST (LibraryFiles, QuotingAndExactFolderFilters)
{
    EXPECT_EQ (sqlQuote ("it's"), "'it''s'");
    EXPECT_EQ (makeFolderFilter ("Rock 'n' Roll"),
               "(folder = 'Rock ''n'' Roll' OR substr(folder, 1, 14) = 'Rock ''n'' Roll/')");

    const std::vector<std::pair<const char*, const char*>> rows {
        { "A_B", "/r1/A_B/1.mp3" },        { "A_B/Live", "/r1/A_B/Live/2.mp3" }, { "AxB/Live", "/r1/AxB/Live/3.mp3" },
        { "a_b/Live", "/r1/a_b/Live/4.mp3" }, { "50%", "/r2/50%/5.mp3" },      { "50%off/x", "/r2/50%off/x/6.mp3" },
        { "A_B2", "/r1/A_B2/7.mp3" },
    };

    // The old LIKE filter took AxB (through "_") and a_b (through case folding); this one does not.
    EXPECT_EQ (selectWhere (rows, makeFolderFilter ("A_B")), juce::StringArray ({ "/r1/A_B/1.mp3", "/r1/A_B/Live/2.mp3" }));
    EXPECT_EQ (selectWhere (rows, makeFolderFilter ("50%")), juce::StringArray ({ "/r2/50%/5.mp3" }));
}

TEST (LibraryFiles, PathFilterSeparatesRootsWithTheSameName)
{
    // Two roots named Music share relative folder paths; the path filter tells them apart.
    const std::vector<std::pair<const char*, const char*>> rows {
        { "Music", "/disk1/Music/a.mp3" }, { "Music/Live", "/disk1/Music/Live/b.mp3" },
        { "Music", "/disk2/Music/c.mp3" }, { "Music2", "/disk1/Music2/d.mp3" },
        { "Music", "/disk1/Music0/e.mp3" }, { "x", "/disk1/Musi/f.mp3" },
    };

    EXPECT_EQ (selectWhere (rows, makeFolderPathFilter (juce::File ("/disk1/Music"))),
               juce::StringArray ({ "/disk1/Music/Live/b.mp3", "/disk1/Music/a.mp3" }));
    EXPECT_EQ (selectWhere (rows, makeFolderPathFilter (juce::File ("/disk2/Music"))),
               juce::StringArray ({ "/disk2/Music/c.mp3" }));
    EXPECT_EQ (selectWhere (rows, makeFolderPathFilter (juce::File ("/disk1/Music/Live"))),
               juce::StringArray ({ "/disk1/Music/Live/b.mp3" }));

    EXPECT_TRUE (isPathInside ("/disk1/Music/a.mp3", "/disk1/Music"));
    EXPECT_FALSE (isPathInside ("/disk1/Music2/a.mp3", "/disk1/Music"));
    EXPECT_FALSE (isPathInside ("/disk1/music/a.mp3", "/disk1/Music"));
}
