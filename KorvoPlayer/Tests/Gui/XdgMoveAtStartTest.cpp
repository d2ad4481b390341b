/*
 * Runs the real player against a home folder laid out the old way and checks where its files end
 * up. Each test seeds that home, starts the player, waits until its log reports the main window,
 * ends it with SIGTERM and reads the database and files once the process is gone. The first test
 * expects the files divided among the new folders and a second start that logs nothing about
 * moving; the second blocks one target and expects the old folder to stay in use. Both need a
 * display and a built player.
 */
#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "Library/LibraryDatabase.h"
#include "Utils/AppPaths.h"

#include <sqlite3.h>

using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace
{
// Gives the first column of the first row, or -1 when the file does not open, the SQL does not
// prepare or no row comes back, so a missing table is told apart from an empty one (0).
int sqlCount (const juce::File& dbFile, const char* sql)
{
    sqlite3* db = nullptr;
    int n = -1;
    // Read-only, without the create flag: a plain open would make an empty file where the library
    // is missing.
    if (sqlite3_open_v2 (dbFile.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2 (db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step (st) == SQLITE_ROW)
            n = sqlite3_column_int (st, 0);
        sqlite3_finalize (st);
    }
    // sqlite normally hands back a handle even when the open fails, so the close stands outside
    // the if.
    sqlite3_close (db);
    return n;
}

// A file that cannot be read hashes as no bytes at all, which does not match the sum of a seeded
// file.
juce::String sha (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    return juce::SHA256 (bytes).toHexString();
}

// What an earlier version left in ~/.config/KorvoPlayer: settings, a library with a folder and
// two playlists, effect state, a cover, an old run log, and ~/.config/korvoplayer/shared.json.
void seedOldInstall (const juce::File& home, const juce::File& music)
{
    const auto old = home.getChildFile (".config/KorvoPlayer");
    // A failed ASSERT leaves this function only; the callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to end the test too.
    ASSERT_TRUE (old.getChildFile ("Logs").createDirectory() && old.getChildFile ("CoverCache").createDirectory()
                 && home.getChildFile (".config/korvoplayer").createDirectory());
    ASSERT_TRUE (old.getChildFile ("KorvoPlayer.settings")
                     .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n</PROPERTIES>\n"));
    ASSERT_TRUE (old.getChildFile ("CoverCache/42.jpg").replaceWithText (juce::String::repeatedString ("cover", 300)));
    ASSERT_TRUE (old.getChildFile ("Logs/KorvoPlayer_2026-11-30.txt").replaceWithText ("an earlier run\n"));
    ASSERT_TRUE (old.getChildFile ("dsp_config.xml").replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DSPConfig/>\n"));
    ASSERT_TRUE (home.getChildFile (".config/korvoplayer/shared.json").replaceWithText ("{\"korvoHttpPort\": 8080}"));
    {
        // LibraryDatabase creates the tables that the INSERT below relies on; the scope destroys
        // it before plain sqlite opens the same file.
        LibraryDatabase db;
        ASSERT_TRUE (db.open (old.getChildFile ("library.db")));
        db.saveFolders ({ music });
    }
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (old.getChildFile ("library.db").getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    const char* sql = "INSERT INTO playlists (id, name, created_at, updated_at) VALUES ('p1', 'Morning', 1, 1), ('p2', 'Night', 1, 1);";
    EXPECT_EQ (sqlite3_exec (db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close (db);
}

// Starts the player in this home, waits for its window with the library, and quits it.
juce::String startAndQuit (PlayerProcess& player, const juce::File& logs, const juce::StringPairArray& env = {})
{
    const auto logText = [&logs]
    {
        juce::String text;
        for (const auto& f : logs.findChildFiles (juce::File::findFiles, false, "KorvoPlayer_*.txt"))
            text << f.loadFileAsString();
        return text;
    };
    // Taken before the start and cut off the front later: otherwise the first run's window line
    // would end the second run's wait at once, and its [AppPaths] lines would count against the
    // second run.
    const auto before = logText();
    const pid_t pid = player.start ({}, env);
    EXPECT_GT (pid, 0);
    // EXPECT does not stop the function, and kill with 0 or -1 would signal the whole process
    // group or every process it may reach.
    if (pid <= 0)
        return {};
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    juce::String run;
    // run keeps the text of the last poll, so lines written while quitting are not in what is
    // returned.
    while (! (run = logText().substring (before.length())).contains ("[Startup] main window shown") && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (50);
    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 30000), 0);
    EXPECT_TRUE (run.contains ("[Startup] main window shown")) << run;
    return run;
}
} // namespace

TEST (PlayerFolders, AnOldInstallMovesAtTheFirstStartAndNotAgain)
{
    // Checked before the binary, so a machine without a display reports a skip even where the
    // player is not built.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    TempDir tmp;
    const auto home = tmp.file ("home");
    const auto music = tmp.file ("Music");
    ASSERT_TRUE (music.createDirectory());
    ASSERT_NO_FATAL_FAILURE (seedOldInstall (home, music));
    // Hashed before the start, because the move takes the files away from these paths.
    const auto coverSum = sha (home.getChildFile (".config/KorvoPlayer/CoverCache/42.jpg"));
    const auto logSum = sha (home.getChildFile (".config/KorvoPlayer/Logs/KorvoPlayer_2026-11-30.txt"));

    PlayerProcess player (home);
    const auto first = startAndQuit (player, player.logsFolder());
    EXPECT_TRUE (first.contains ("[AppPaths] moved library.db -> " + player.dataFolder().getFullPathName())) << first;

    const auto db = player.dataFolder().getChildFile ("library.db");
    EXPECT_EQ (sqlCount (db, "SELECT COUNT(*) FROM playlists"), 2);
    EXPECT_EQ (sqlCount (db, "SELECT COUNT(*) FROM library_folders"), 1);
    EXPECT_TRUE (player.dataFolder().getChildFile ("dsp_config.xml").existsAsFile());
    EXPECT_EQ (sha (PlayerProcess::cacheFolderOf (home).getChildFile ("CoverCache/42.jpg")), coverSum);
    EXPECT_EQ (sha (player.logsFolder().getChildFile ("KorvoPlayer_2026-11-30.txt")), logSum);
    EXPECT_TRUE (player.configFolder().getChildFile ("shared.json").existsAsFile());
    EXPECT_FALSE (home.getChildFile (".config/korvoplayer").exists());

    // The configuration folder keeps only configuration.
    juce::StringArray left;
    // Collects the names that do not belong, apart from the move's own marker, so that a failure
    // lists them.
    for (const auto& f : player.configFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
        if (AppPaths::kindOfName (f.getFileName()) != AppPaths::Kind::config && f.getFileName() != AppPaths::moveMarkerName)
            left.add (f.getFileName());
    EXPECT_TRUE (left.isEmpty()) << left.joinIntoString (", ");

    const auto second = startAndQuit (player, player.logsFolder());
    EXPECT_FALSE (second.contains ("[AppPaths]")) << second;
    EXPECT_EQ (sqlCount (db, "SELECT COUNT(*) FROM playlists"), 2);
}

TEST (PlayerFolders, AMoveThatCannotBeMadeKeepsTheOldFolderInUseAndSaysWhy)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    TempDir tmp;
    const auto home = tmp.file ("home");
    const auto music = tmp.file ("Music");
    ASSERT_TRUE (music.createDirectory());
    ASSERT_NO_FATAL_FAILURE (seedOldInstall (home, music));
    // The state folder's base is a file: nothing can go there.
    const auto blocked = tmp.file ("state-is-a-file");
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    juce::StringPairArray env;
    env.set ("XDG_STATE_HOME", blocked.getFullPathName());

    PlayerProcess player (home);
    const auto old = home.getChildFile (".config/KorvoPlayer");
    // The wait reads the old Logs folder, so a player that logged anywhere else would time out and
    // fail here.
    startAndQuit (player, old.getChildFile ("Logs"), env);

    EXPECT_TRUE (old.getChildFile ("error.log").loadFileAsString().contains ("[WARN] [AppPaths] the old folder stays in use: cannot create "
                                                                              + blocked.getFullPathName()))
        << old.getChildFile ("error.log").loadFileAsString();
    EXPECT_EQ (sqlCount (old.getChildFile ("library.db"), "SELECT COUNT(*) FROM playlists"), 2);
    EXPECT_TRUE (old.getChildFile ("CoverCache/42.jpg").existsAsFile());
    EXPECT_TRUE (home.getChildFile (".config/korvoplayer/shared.json").existsAsFile());
    // The data and cache folders are not blocked themselves, yet nothing may have gone there: one
    // target that fails holds back the whole move.
    EXPECT_FALSE (player.dataFolder().getChildFile ("library.db").exists());
    EXPECT_FALSE (PlayerProcess::cacheFolderOf (home).getChildFile ("CoverCache").exists());
}
