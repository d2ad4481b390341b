#include <gtest/gtest.h>

#include "LibraryScanFixture.h"

#include <csignal>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace libscantest;

namespace
{
constexpr int numLinkedFiles = 5000;

// Many distinct paths over the five kinds of the generated set (hard links: quick to make).
juce::File makeLinkedLibrary (const juce::File& parent)
{
    const auto root = parent.getChildFile ("Big");
    for (int i = 0; i < numLinkedFiles; ++i)
    {
        const auto source = generatedLibrary().getChildFile (expectedTrack (i % 5).relativePath);
        const auto dir = root.getChildFile ("Artist " + juce::String (i % 25)).getChildFile ("Album " + juce::String ((i / 25) % 8));
        if (i < 200)
            dir.createDirectory();
        const auto target = dir.getChildFile ("b" + juce::String (i) + source.getFileExtension());
        if (::link (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return {};
    }
    return root;
}

// Reads one number through a connection of its own, as another process would.
juce::int64 queryNumber (const juce::File& db, const char* sql)
{
    sqlite3* handle = nullptr;
    juce::int64 value = -1;
    if (sqlite3_open_v2 (db.getFullPathName().toRawUTF8(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_busy_timeout (handle, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2 (handle, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step (st) == SQLITE_ROW)
            value = sqlite3_column_int64 (st, 0);
        sqlite3_finalize (st);
    }
    sqlite3_close (handle);
    return value;
}
} // namespace

// A first scan killed part-way keeps the rows it has written; the next scan reads only the rest,
// and what was recorded for the earlier rows meanwhile stays.
TEST (LibraryScanCrash, FirstScanKilledHalfwayContinuesFromCommittedRows)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the forked child scans on threads, which ThreadSanitizer does not allow after fork";
#endif
    korvotest::TempDir tmp;
    const auto root = makeLinkedLibrary (tmp.get());
    ASSERT_NE (root, juce::File());
    const auto dbFile = tmp.file ("db/library.db");
    {
        auto lib = openLibrary (dbFile, { root });
    }

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // One parse thread: slow enough to be caught part-way on any machine.
        MusicLibrary lib;
        lib.openDatabase (dbFile);
        lib.setParseThreadCount (1);
        juce::AudioFormatManager fm;
        lib.scanAllFolders (fm, false);
        ::_exit (0);
    }

    juce::int64 committed = 0;
    bool childEnded = false;
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        committed = queryNumber (dbFile, "SELECT COUNT(*) FROM tracks;");
        if (committed >= 1000)
            break;
        int status = 0;
        if (::waitpid (child, &status, WNOHANG) == child)
        {
            childEnded = true;
            break;
        }
        juce::Thread::sleep (5);
    }

    ::kill (child, SIGKILL);
    int status = 0;
    if (! childEnded)
        ::waitpid (child, &status, 0);
    ASSERT_FALSE (childEnded) << "the scan ended before it could be killed";
    ASSERT_TRUE (WIFSIGNALED (status));
    ASSERT_GE (committed, 1000);

    auto lib = openLibrary (dbFile, {});
    EXPECT_EQ (readText (*lib, "PRAGMA integrity_check;"), "ok");
    const auto kept = readInt (*lib, "SELECT COUNT(*) FROM tracks;");
    EXPECT_GE (kept, committed);
    EXPECT_LT (kept, numLinkedFiles);

    // Playback counts the earlier rows while the restarted scan reads the rest.
    exec (*lib, "UPDATE tracks SET play_count = 3, last_played = 4444;");
    const int parsedBefore = lib->getNumFilesParsed();
    bool done = false;
    lib->startStartupScan ([&] { done = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done; }, 120000));

    EXPECT_EQ (lib->getNumFilesParsed() - parsedBefore, numLinkedFiles - (int) kept);
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM tracks;"), numLinkedFiles);
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM tracks WHERE play_count = 3 AND last_played = 4444;"), kept);

    // Every row, from before the kill and after, is found by the full-text search.
    for (int kind = 0; kind < 5; ++kind)
    {
        const auto e = expectedTrack (kind);
        juce::Array<MusicFile> found;
        lib->searchTracks (e.title, numLinkedFiles, found);
        EXPECT_EQ (found.size(), numLinkedFiles / 5) << e.title;
    }
    EXPECT_EQ (readText (*lib, "PRAGMA integrity_check;"), "ok");
}

// A quit leaves the write-ahead log merged into library.db: after a clean close no log is left
// beyond SQLite's checkpoint size, and the fast exit (which closes nothing) empties it first.
TEST (LibraryScanCrash, QuitLeavesTheLogMergedIntoTheDatabase)
{
    korvotest::TempDir tmp;
    const auto root = makeLinkedLibrary (tmp.get());
    ASSERT_NE (root, juce::File());
    const auto dbFile = tmp.file ("db/library.db");
    const auto wal = dbFile.getSiblingFile ("library.db-wal");
    constexpr juce::int64 defaultCheckpointBytes = 1000 * 4096;

    auto lib = openLibrary (dbFile, { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    ASSERT_EQ (readInt (*lib, "SELECT COUNT(*) FROM tracks;"), numLinkedFiles);

    // The fast exit: the file alone, copied while the connection is still open, holds every row.
    ASSERT_TRUE (lib->database->checkpointForExit());
    EXPECT_EQ (wal.getSize(), 0);
    const auto copy = tmp.file ("copy/library.db");
    copy.getParentDirectory().createDirectory();
    ASSERT_TRUE (dbFile.copyFileTo (copy));
    EXPECT_EQ (queryNumber (copy, "SELECT COUNT(*) FROM tracks;"), numLinkedFiles);

    // More writes, then the clean quit.
    lib->scanAllFolders (fm, true);
    exec (*lib, "UPDATE tracks SET play_count = 2;");
    lib.reset();
    EXPECT_TRUE (! wal.exists() || wal.getSize() <= defaultCheckpointBytes) << wal.getSize();
    EXPECT_EQ (queryNumber (dbFile, "SELECT COUNT(*) FROM tracks WHERE play_count = 2;"), numLinkedFiles);
}
