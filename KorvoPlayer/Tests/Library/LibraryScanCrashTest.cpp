#include <gtest/gtest.h>

#include "LibraryScanFixture.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// Run only as the child of FirstScanKilledHalfwayContinuesFromCommittedRows: scans the library
// whose database the environment names until it is killed.
TEST (LibraryScanCrashChild, ScanFromEnvironment)
{
    const char* db = std::getenv ("KORVO_SCANCRASH_CHILD_DB");
    if (db == nullptr)
        GTEST_SKIP() << "helper process of LibraryScanCrash.FirstScanKilledHalfwayContinuesFromCommittedRows";
    // One parse thread: slow enough to be caught part-way on any machine.
    MusicLibrary lib;
    lib.openDatabase (juce::File (db));
    lib.setParseThreadCount (1);
    juce::AudioFormatManager fm;
    lib.scanAllFolders (fm, false);
    std::_Exit (0);
}

// A first scan killed part-way keeps the rows it has written; the next scan reads only the rest,
// and what was recorded for the earlier rows meanwhile stays. The scan runs in a fresh process
// (this binary again), not a fork of this one with its threads.
TEST (LibraryScanCrash, FirstScanKilledHalfwayContinuesFromCommittedRows)
{
    korvotest::TempDir tmp;
    const auto root = makeLinkedLibrary (tmp.get());
    ASSERT_NE (root, juce::File());
    const auto dbFile = tmp.file ("db/library.db");
    {
        auto lib = openLibrary (dbFile, { root });
    }

    std::vector<std::string> envStore { "KORVO_SCANCRASH_CHILD_DB=" + dbFile.getFullPathName().toStdString() };
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        envp.push_back (*e);
    envp.push_back (envStore[0].data());
    envp.push_back (nullptr);
    auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filter = "--gtest_filter=LibraryScanCrashChild.ScanFromEnvironment";
    char* argv[] = { exe.data(), filter.data(), nullptr };
    pid_t child = 0;
    ASSERT_EQ (::posix_spawn (&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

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
