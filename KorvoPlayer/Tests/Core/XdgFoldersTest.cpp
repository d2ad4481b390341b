/*
 * Checks which folder each of the player's files belongs in, and that an install with everything
 * in one folder is spread over the config, data, cache and state folders without losing anything.
 * The first two tests ask for folders and kinds by name. The move tests build an OldInstall on
 * disk, run moveOldLayout on it and compare the result with the hashes taken beforehand, using
 * expectedPlaces and oldPathOf to pair new paths with old ones. One of them also goes through the
 * real start, which depends on the environment and on a process-wide folder override that has to
 * be put back.
 */
#include <gtest/gtest.h>
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"

#include <map>
#include <sqlite3.h>
#include <sys/stat.h>

namespace
{
using AppPaths::Kind;

// The variables come from a lookup function and the home folder is an argument, so nothing here
// depends on the environment or touches the disk.
TEST (AppPaths, EachKindHasItsFolderFromTheVariableOrTheHomeDefault)
{
    const juce::File home ("/home/u");
    struct Case
    {
        const char* variableValue; // for every kind's variable; nullptr: unset
        const char* config;
        const char* data;
        const char* cache;
        const char* state;
    };
    const Case cases[] = {
        { nullptr, "/home/u/.config/KorvoPlayer", "/home/u/.local/share/KorvoPlayer", "/home/u/.cache/KorvoPlayer",
          "/home/u/.local/state/KorvoPlayer" },
        // Empty and relative values are not valid base folders: the defaults apply.
        { "", "/home/u/.config/KorvoPlayer", "/home/u/.local/share/KorvoPlayer", "/home/u/.cache/KorvoPlayer",
          "/home/u/.local/state/KorvoPlayer" },
        { "rel/dir", "/home/u/.config/KorvoPlayer", "/home/u/.local/share/KorvoPlayer", "/home/u/.cache/KorvoPlayer",
          "/home/u/.local/state/KorvoPlayer" },
        { "/x", "/x/XDG_CONFIG_HOME/KorvoPlayer", "/x/XDG_DATA_HOME/KorvoPlayer", "/x/XDG_CACHE_HOME/KorvoPlayer",
          "/x/XDG_STATE_HOME/KorvoPlayer" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.variableValue == nullptr ? "unset" : c.variableValue);
        const auto folders = AppPaths::foldersFor ([&] (const char* name) -> juce::String
        {
            // An unset variable is handed over as an empty string, so the first two cases look the
            // same to foldersFor and must give the same defaults.
            if (c.variableValue == nullptr)
                return {};
            // For "/x" the lookup of XDG_DATA_HOME gives "/x/XDG_DATA_HOME", and the expected data
            // folder is that with "KorvoPlayer" added.
            const juce::String v (c.variableValue);
            // An absolute value names a base of its own per variable, so a mixed-up variable shows.
            return v.startsWith ("/") ? v + "/" + name : v;
        }, home);
        EXPECT_EQ (folders.config.getFullPathName(), c.config);
        EXPECT_EQ (folders.data.getFullPathName(), c.data);
        EXPECT_EQ (folders.cache.getFullPathName(), c.cache);
        EXPECT_EQ (folders.state.getFullPathName(), c.state);
        EXPECT_EQ (folders.of (Kind::cache), folders.cache);
    }

    // One variable set, the others not.
    const auto onlyData = AppPaths::foldersFor ([] (const char* name) -> juce::String
    {
        return juce::String (name) == "XDG_DATA_HOME" ? "/data" : "";
    }, home);
    EXPECT_EQ (onlyData.data.getFullPathName(), "/data/KorvoPlayer");
    EXPECT_EQ (onlyData.config.getFullPathName(), "/home/u/.config/KorvoPlayer");
}

// A companion is a known name followed by a separator and more text: "library.db-wal" and
// "error.log.old" go with "library.db" and "error.log". Names that match nothing count as data, so
// "Logsx" is data although "Logs" is state.
TEST (AppPaths, EveryNameAndItsCompanionsFindTheirKind)
{
    const std::pair<const char*, Kind> cases[] = {
        { "KorvoPlayer.settings", Kind::config },
        { "shared.json", Kind::config },
        { "output_device_profiles.xml", Kind::config },
        { "library.db", Kind::data },
        { "library.db-wal", Kind::data },
        { "library.db.closing", Kind::data },
        { "dsp_config.xml.damaged-20261230", Kind::data },
        { "playQueue.txt", Kind::data },
        { "CoverCache", Kind::cache },
        { "artcache", Kind::cache },
        { "torrent_trackers.txt", Kind::cache },
        { "error.log", Kind::state },
        { "error.log.old", Kind::state },
        { "Logs", Kind::state },
        // Not a companion (no separator), and names no row knows: kept as data.
        { "Logsx", Kind::data },
        { "something-new", Kind::data },
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ (AppPaths::kindOfName (name), kind) << name;

    // Every row is its own kind, and with the tests' override every kind is the one folder.
    for (const auto& place : AppPaths::places)
    {
        // Built from pointer and length, so the name need not end in a null character.
        const juce::String name (place.name.data(), place.name.size());
        EXPECT_EQ (AppPaths::kindOfName (name), place.kind) << name;
        EXPECT_EQ (AppPaths::locate (place.name), AppPaths::getDataFolderOverride().getChildFile (name)) << name;
    }
}

//==============================================================================
// An install of the old layout: everything in <config>/KorvoPlayer, shared.json in
// <config>/korvoplayer.
struct OldInstall
{
    // Writes the files, fills the library and only then takes the hashes, so sums describes the
    // finished install. The checks are EXPECTs because a fatal assertion returns from its
    // function, which a constructor does not allow.
    explicit OldInstall (const juce::File& configBase) : base (configBase)
    {
        const auto old = base.getChildFile ("KorvoPlayer");
        write ("KorvoPlayer/KorvoPlayer.settings", "<PROPERTIES><VALUE name=\"httpPort\" val=\"8080\"/></PROPERTIES>");
        write ("KorvoPlayer/output_device_profiles.xml", "<OutputDeviceProfiles/>");
        write ("KorvoPlayer/dsp_config.xml", "<DSPConfig eqEnabled=\"1\"><EQ gain0=\"3.5\"/></DSPConfig>");
        write ("KorvoPlayer/environment/Hall.json", "{\"decay\": 2.4}");
        write ("KorvoPlayer/playQueue.txt", "{\"v\":2,\"index\":0,\"items\":[]}");
        write ("KorvoPlayer/CoverCache/1234.jpg", juce::String::repeatedString ("\xff\xd8 cover ", 500));
        write ("KorvoPlayer/error.log", "2026-12-01 10:00:00 [WARN] [Audio] No output device\n");
        write ("KorvoPlayer/error.log.old", "older\n");
        write ("KorvoPlayer/Logs/KorvoPlayer_2026-12-01.txt", "KorvoPlayer started\n");
        write ("korvoplayer/shared.json", "{\"korvoHttpPort\": 8080}");

        // A library with tracks and playlists.
        sqlite3* db = nullptr;
        // SQLite creates the database file but not its folder, which the writes above have already
        // made.
        EXPECT_EQ (sqlite3_open (old.getChildFile ("library.db").getFullPathName().toRawUTF8(), &db), SQLITE_OK);
        // One transaction around all the inserts, so SQLite commits once and not for every row.
        juce::String sql = "BEGIN; CREATE TABLE tracks (id INTEGER PRIMARY KEY, path TEXT);"
                           "CREATE TABLE playlists (id INTEGER PRIMARY KEY, name TEXT);"
                           "CREATE TABLE playlist_tracks (playlist INTEGER, track INTEGER);";
        for (int i = 1; i <= 120; ++i)
            sql << "INSERT INTO tracks (path) VALUES ('/music/" << i << ".flac');";
        // List p holds tracks 1 to 10 * p, so the three lists have 10 + 20 + 30 = 60 rows, the
        // number the tests look for after a move.
        for (int p = 1; p <= 3; ++p)
        {
            sql << "INSERT INTO playlists (name) VALUES ('List " << p << "');";
            for (int t = 1; t <= 10 * p; ++t)
                sql << "INSERT INTO playlist_tracks VALUES (" << p << ", " << t << ");";
        }
        sql << "COMMIT;";
        EXPECT_EQ (sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close (db);

        // The library is closed by now, so its bytes no longer change. Keys are relative to the
        // base, such as "KorvoPlayer/CoverCache/1234.jpg", which lets a test look up a file's hash
        // by its old path.
        for (const auto& f : base.findChildFiles (juce::File::findFiles, true))
            sums[f.getRelativePathFrom (base)] = sha (f);
    }

    // The fatal assertions need a void function and leave only this one, so the caller carries on
    // after a failed write.
    void write (const juce::String& relative, const juce::String& text) const
    {
        const auto f = base.getChildFile (relative);
        ASSERT_TRUE (f.getParentDirectory().createDirectory());
        ASSERT_TRUE (f.replaceWithText (text));
    }

    // A file that cannot be read hashes like an empty one, so the first move test also checks that
    // each file exists.
    static juce::String sha (const juce::File& f)
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        return juce::SHA256 (bytes).toHexString();
    }

    // Gives -1 when the database cannot be opened or queried, which no expected count equals.
    // Opening read-only matters: a missing library is reported and not created by the check
    // itself. The table name is joined into the text because SQL parameters cannot stand for
    // names.
    static int rows (const juce::File& dbFile, const char* table)
    {
        sqlite3* db = nullptr;
        int n = -1;
        if (sqlite3_open_v2 (dbFile.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        {
            sqlite3_stmt* st = nullptr;
            const auto sql = juce::String ("SELECT COUNT(*) FROM ") + table;
            if (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step (st) == SQLITE_ROW)
                n = sqlite3_column_int (st, 0);
            // The statement has to go before the connection, since sqlite3_close refuses while one
            // is open. Both calls accept null, so the failed paths come through here too.
            sqlite3_finalize (st);
        }
        sqlite3_close (db);
        return n;
    }

    juce::File base;
    std::map<juce::String, juce::String> sums; // path under base -> SHA-256
};

// Where each file of the old install belongs (relative to the folder of its kind).
const std::pair<const char*, Kind> expectedPlaces[] = {
    { "KorvoPlayer.settings", Kind::config },
    { "output_device_profiles.xml", Kind::config },
    { "shared.json", Kind::config },
    { "library.db", Kind::data },
    { "dsp_config.xml", Kind::data },
    { "environment/Hall.json", Kind::data },
    { "playQueue.txt", Kind::data },
    { "CoverCache/1234.jpg", Kind::cache },
    { "error.log", Kind::state },
    { "error.log.old", Kind::state },
    { "Logs/KorvoPlayer_2026-12-01.txt", Kind::state },
};

// Turns a path from expectedPlaces into its old one below the config base: "library.db" becomes
// "KorvoPlayer/library.db", while shared.json came from the lower-case folder.
juce::String oldPathOf (const char* relative)
{
    return juce::String (relative) == "shared.json" ? juce::String ("korvoplayer/shared.json") : juce::String ("KorvoPlayer/") + relative;
}

// Compares the device numbers of two existing paths. If either cannot be read the answer is false,
// the same as for different file systems.
bool sameDevice (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST (AppPathsMove, AnOldInstallMovesOnceWithEveryByteAndRow)
{
    korvotest::TempDir temp;
    // Data, cache and state on another file system where there is one: copied, compared, removed.
    const juce::File shm ("/dev/shm");
    const bool otherFs = shm.isDirectory() && ! sameDevice (shm, temp.get());
    juce::File shmDir;
    if (otherFs)
        shmDir = shm.getNonexistentChildFile ("korvo-apppaths", "", false);
    // Removes the folder in /dev/shm however the test ends, including when an ASSERT returns
    // early; TempDir does not cover it.
    struct Removal
    {
        juce::File dir;
        ~Removal() { dir.deleteRecursively(); }
    } removal { shmDir };

    for (const bool acrossFileSystems : { false, true })
    {
        if (acrossFileSystems && ! otherFs)
            continue;
        SCOPED_TRACE (acrossFileSystems ? "across file systems" : "one file system");
        // Only data, cache and state change file system; the old install and the config folder
        // stay below temp in both rounds.
        const auto root = acrossFileSystems ? shmDir.getChildFile ("x") : temp.file ("one");
        const auto configBase = temp.file (acrossFileSystems ? "config-x" : "config-one");
        OldInstall old (configBase);
        // The new config folder is the old folder itself, so the settings and the device profiles
        // stay where they are. Of the 11 files the other 9 move, with environment, CoverCache and
        // Logs each counted as one item.
        const AppPaths::Folders to { configBase.getChildFile ("KorvoPlayer"), root.getChildFile ("share/KorvoPlayer"),
                                     root.getChildFile ("cache/KorvoPlayer"), root.getChildFile ("state/KorvoPlayer") };

        const auto report = AppPaths::moveOldLayout (configBase, to);
        EXPECT_TRUE (report.error.isEmpty()) << report.error;
        EXPECT_FALSE (report.keepsOldFolder);
        // library.db, dsp_config.xml, environment, playQueue.txt, CoverCache, error.log(.old), Logs, shared.json.
        EXPECT_EQ (report.moved.size(), 9) << report.moved.joinIntoString ("\n");

        for (const auto& [relative, kind] : expectedPlaces)
        {
            const auto now = to.of (kind).getChildFile (relative);
            EXPECT_TRUE (now.existsAsFile()) << now.getFullPathName();
            EXPECT_EQ (OldInstall::sha (now), old.sums[oldPathOf (relative)]) << relative;
            // Config files are left out because their old and new folder can be the same. The old
            // place of shared.json is covered by the check on the lower-case folder below.
            if (kind != Kind::config)
                EXPECT_FALSE (configBase.getChildFile (oldPathOf (relative)).exists()) << relative << " is still in the old folder";
        }
        const auto db = to.data.getChildFile ("library.db");
        EXPECT_EQ (OldInstall::rows (db, "tracks"), 120);
        EXPECT_EQ (OldInstall::rows (db, "playlists"), 3);
        EXPECT_EQ (OldInstall::rows (db, "playlist_tracks"), 60);
        EXPECT_FALSE (configBase.getChildFile ("korvoplayer").exists()) << "the folder that differs only in case goes";
        // Nothing half-made is left beside the moved items.
        for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true))
            EXPECT_FALSE (f.getFileName().endsWith (".moving") || f.getFileName().endsWith (".moved-away")) << f.getFullPathName();

        // A second start moves nothing and changes nothing.
        const auto before = root.findChildFiles (juce::File::findFilesAndDirectories, true).size();
        // This name sorts under data, so a start that looked at the old folder again could pick it
        // up and put it beside the library already moved. It has to stay where it is.
        old.write ("KorvoPlayer/library.db-wal", "a file an old version could have left after the move");
        const auto again = AppPaths::moveOldLayout (configBase, to);
        EXPECT_TRUE (again.moved.isEmpty()) << again.moved.joinIntoString ("\n");
        EXPECT_TRUE (again.error.isEmpty()) << again.error;
        EXPECT_EQ (root.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);
        EXPECT_TRUE (configBase.getChildFile ("KorvoPlayer/library.db-wal").existsAsFile());
    }
}

// Checks the way back twice: first on the disk after moveOldLayout fails, then through
// prepareAtStart, after which every lookup must lead to the old folder.
TEST (AppPathsMove, AFailedMovePutsEverythingBackAndTheOldFolderStaysInUse)
{
    korvotest::TempDir temp;
    const auto configBase = temp.file ("home/.config");
    OldInstall old (configBase);
    // The state folder cannot be made (its base is a file): the move fails after the cover
    // cache has gone.
    ASSERT_TRUE (temp.file ("home/.local/state").getParentDirectory().createDirectory());
    ASSERT_TRUE (temp.file ("home/.local/state").replaceWithText ("not a folder"));
    const auto home = temp.file ("home");

    // With every variable empty the defaults below this home apply, so home/.config/KorvoPlayer is
    // both the old folder and the new config folder.
    const auto to = AppPaths::foldersFor ([] (const char*) { return juce::String(); }, home);
    const auto report = AppPaths::moveOldLayout (configBase, to);
    EXPECT_TRUE (report.keepsOldFolder);
    EXPECT_TRUE (report.moved.isEmpty());
    EXPECT_TRUE (report.error.contains (temp.file ("home/.local/state").getFullPathName())) << report.error;

    // Every file where it was, byte for byte, and nothing in the new folders.
    std::map<juce::String, juce::String> now;
    for (const auto& f : configBase.findChildFiles (juce::File::findFiles, true))
        now[f.getRelativePathFrom (configBase)] = OldInstall::sha (f);
    // Comparing whole maps catches a missing file, a changed byte and a leftover extra file alike.
    EXPECT_EQ (now, old.sums);
    for (const auto kind : { Kind::data, Kind::cache })
        EXPECT_TRUE (to.of (kind).findChildFiles (juce::File::findFiles, true).isEmpty()) << to.of (kind).getFullPathName();
    EXPECT_FALSE (to.config.getChildFile (AppPaths::moveMarkerName).exists()) << "a later start tries again";

    // The player's start in that home: the old folder holds everything while the move cannot be made.
    AppPaths::setDataFolderOverride ({});
    {
        // prepareAtStart is given no folders, so the environment has to lead it to this home. The
        // empty variables keep the settings of whoever runs the tests out of it.
        korvotest::ScopedEnv homeEnv ("HOME", home.getFullPathName());
        korvotest::ScopedEnv configEnv ("XDG_CONFIG_HOME", "");
        korvotest::ScopedEnv dataEnv ("XDG_DATA_HOME", "");
        korvotest::ScopedEnv cacheEnv ("XDG_CACHE_HOME", "");
        korvotest::ScopedEnv stateEnv ("XDG_STATE_HOME", "");
        const auto atStart = AppPaths::prepareAtStart();
        EXPECT_TRUE (atStart.keepsOldFolder);
        EXPECT_EQ (AppPaths::startReport().error, atStart.error);
        const auto oldFolder = configBase.getChildFile ("KorvoPlayer");
        // All kinds share the one old folder here, and shared.json is still found in its separate
        // lower-case folder.
        for (const auto& k : AppPaths::kindFolders)
            EXPECT_EQ (AppPaths::folder (k.kind), oldFolder) << k.variable;
        EXPECT_EQ (AppPaths::locate ("library.db"), oldFolder.getChildFile ("library.db"));
        EXPECT_EQ (AppPaths::getLogsFolder(), oldFolder.getChildFile ("Logs"));
        EXPECT_EQ (AppPaths::getSharedFile(), configBase.getChildFile ("korvoplayer/shared.json"));
    }
    // Other tests read the override cleared above, such as the check over AppPaths::places. Only
    // EXPECTs stand in between, since an ASSERT would return and skip this line.
    korvotest::restoreBinaryDataFolder();
    EXPECT_EQ (OldInstall::rows (configBase.getChildFile ("KorvoPlayer/library.db"), "playlist_tracks"), 60);
}

// Two items are already in the new data folder: an identical play queue, which is no obstacle, and
// a different library, which stops the move. Both libraries must survive the refusal.
TEST (AppPathsMove, AnItemAlreadyAtItsNewPlaceStopsTheMoveUnlessItIsTheSameCopy)
{
    korvotest::TempDir temp;
    const auto configBase = temp.file ("config");
    OldInstall old (configBase);
    const AppPaths::Folders to { configBase.getChildFile ("KorvoPlayer"), temp.file ("share/KorvoPlayer"),
                                 temp.file ("cache/KorvoPlayer"), temp.file ("state/KorvoPlayer") };

    // A start cut off after its copy was in place: the same bytes there, so the old one just goes.
    ASSERT_TRUE (to.data.createDirectory());
    ASSERT_TRUE (configBase.getChildFile ("KorvoPlayer/playQueue.txt").copyFileTo (to.data.getChildFile ("playQueue.txt")));
    // A different library already there: nothing may overwrite it.
    ASSERT_TRUE (to.data.getChildFile ("library.db").replaceWithText ("another library"));

    const auto report = AppPaths::moveOldLayout (configBase, to);
    EXPECT_TRUE (report.keepsOldFolder);
    EXPECT_TRUE (report.error.contains ("library.db")) << report.error;
    EXPECT_EQ (to.data.getChildFile ("library.db").loadFileAsString(), "another library");
    EXPECT_EQ (OldInstall::rows (configBase.getChildFile ("KorvoPlayer/library.db"), "tracks"), 120);

    // With the obstacle gone the same call succeeds, so the refused attempt must not have marked
    // the move as done.
    to.data.getChildFile ("library.db").deleteFile();
    const auto retried = AppPaths::moveOldLayout (configBase, to);
    EXPECT_TRUE (retried.error.isEmpty()) << retried.error;
    EXPECT_EQ (OldInstall::sha (to.data.getChildFile ("playQueue.txt")), old.sums["KorvoPlayer/playQueue.txt"]);
    // The copy in the new folder was already complete, so the retry has to end with the old one
    // removed and the bytes unchanged.
    EXPECT_FALSE (configBase.getChildFile ("KorvoPlayer/playQueue.txt").exists());
    EXPECT_EQ (OldInstall::rows (to.data.getChildFile ("library.db"), "tracks"), 120);
}
} // namespace
