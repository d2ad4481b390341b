#include <gtest/gtest.h>

#include "LibraryScanFixture.h"
#include "Support/HostileAudioFiles.h"
#include "Utils/AppPaths.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

using namespace libscantest;

namespace
{
juce::String pathOf (const juce::File& root, int i)
{
    return root.getChildFile (expectedTrack (i).relativePath).getFullPathName();
}

struct TrackStats
{
    juce::int64 playCount, lastPlayed, dateAdded;
    double lufs, peak;
};

TrackStats statsOf (MusicLibrary& lib, const juce::String& path)
{
    TrackStats s {};
    const juce::ScopedLock sl (lib.database->mutex);
    lib.database->connection.query ("SELECT play_count, last_played, date_added, integrated_lufs, true_peak FROM tracks WHERE file_path = "
                                        + MusicLibraryDetail::sqlQuote (path) + ";",
                                    [&] (SqliteUtil::Statement& st)
                                    {
                                        s = { st.getInt64 (0), st.getInt64 (1), st.getInt64 (2), st.getDouble (3), st.getDouble (4) };
                                    });
    return s;
}

void setStats (MusicLibrary& lib, const juce::String& path)
{
    exec (lib, "UPDATE tracks SET play_count = 7, last_played = 1111, date_added = 2222, integrated_lufs = -9.5, true_peak = -1.25 "
               "WHERE file_path = " + MusicLibraryDetail::sqlQuote (path) + ";");
}

void expectStatsKept (MusicLibrary& lib, const juce::String& path, const char* when)
{
    const auto s = statsOf (lib, path);
    EXPECT_EQ (s.playCount, 7) << when;
    EXPECT_EQ (s.lastPlayed, 1111) << when;
    EXPECT_EQ (s.dateAdded, 2222) << when;
    EXPECT_DOUBLE_EQ (s.lufs, -9.5) << when;
    EXPECT_DOUBLE_EQ (s.peak, -1.25) << when;
}

void bumpModificationTime (const juce::File& f, int seconds)
{
    f.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (seconds));
}

int countRows (MusicLibrary& lib, const juce::String& condition = {})
{
    return lib.database->getTrackCount (condition);
}
} // namespace

TEST (LibraryScan, ReadsEveryTrackWithTagsThenRescanReadsNothing)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    auto lib = openLibrary (tmp.file ("db/library.db"), { root });
    juce::AudioFormatManager fm;

    lib->scanAllFolders (fm, false);
    ASSERT_EQ (countRows (*lib), numGeneratedFiles);
    EXPECT_EQ (lib->getScanTotal(), numGeneratedFiles);
    EXPECT_EQ (lib->getScanCompleted(), numGeneratedFiles);
    EXPECT_TRUE (lib->isLibraryReady());

    for (int i = 0; i < numGeneratedFiles; ++i)
    {
        const auto e = expectedTrack (i);
        MusicFile r;
        ASSERT_TRUE (lib->findFileByPath (pathOf (root, i), r)) << e.relativePath;
        EXPECT_EQ (r.title, e.title) << e.relativePath;
        EXPECT_EQ (r.artist, e.artist) << e.relativePath;
        EXPECT_EQ (r.album, e.album) << e.relativePath;
        EXPECT_EQ (r.format, e.format) << e.relativePath;
        EXPECT_NEAR (r.duration, 0.5, 0.06) << e.relativePath;
        EXPECT_EQ (r.sampleRate, i % 10 == 0 ? 96000 : 44100) << e.relativePath;
        EXPECT_EQ (r.numChannels, 2);
        EXPECT_NE (r.audioQuality, 0) << e.relativePath;
        if (e.lossless)
            EXPECT_TRUE (r.audioQuality == MusicFile::qualityHighRes || r.audioQuality == MusicFile::qualityLossless) << e.relativePath;
        EXPECT_EQ (r.folder, "Music/" + e.relativePath.upToLastOccurrenceOf ("/", false, false));
        EXPECT_GT (r.fileSize, 0);
        EXPECT_EQ (r.modificationTime, readModificationTimeMs (r.filePath));
        EXPECT_FALSE (r.isVideo);
    }

    // The sidebar: all music, all videos, six smart lists, the root, then its subfolders.
    const auto items = lib->getPlaylistItems();
    ASSERT_GE (items.size(), 9);
    EXPECT_EQ (items[0].id, "all");
    EXPECT_EQ (items[0].count, numGeneratedFiles);
    EXPECT_EQ (items[8].id, root.getFullPathName());
    EXPECT_EQ (items[8].count, 0);
    int folderTotal = 0;
    for (auto& item : items)
        if (item.type == PlaylistItemType::Folder)
        {
            folderTotal += item.count;
            if (item.depth > 0)
                EXPECT_EQ (items[item.parentIndex].depth, item.depth - 1);
        }
    EXPECT_EQ (folderTotal, numGeneratedFiles);

    // Unchanged library: nothing is read again, nothing is written or removed.
    const int parsedBefore = lib->getNumFilesParsed();
    const auto maxId = readInt (*lib, "SELECT MAX(id) FROM tracks;");
    lib->scanAllFolders (fm, false);
    EXPECT_EQ (lib->getNumFilesParsed(), parsedBefore);
    EXPECT_EQ (lib->getScanTotal(), 0);
    EXPECT_EQ (countRows (*lib), numGeneratedFiles);
    EXPECT_EQ (readInt (*lib, "SELECT MAX(id) FROM tracks;"), maxId);

    // A file one millisecond newer is read again and updated in place.
    const auto touched = juce::File (pathOf (root, 3));
    const auto t = readModificationTimeMs (touched.getFullPathName());
    ASSERT_EQ (korvotest::runCommand ("touch -d @" + juce::String ((t + 1) / 1000) + "." + juce::String ((t + 1) % 1000).paddedLeft ('0', 3)
                                      + " " + touched.getFullPathName().quoted()), 0);
    lib->scanAllFolders (fm, false);
    EXPECT_EQ (lib->getNumFilesParsed(), parsedBefore + 1);
    EXPECT_EQ (readInt (*lib, "SELECT modification_time FROM tracks WHERE file_path = " + MusicLibraryDetail::sqlQuote (touched.getFullPathName())), t + 1);
}

TEST (LibraryScan, PlayStatisticsSurviveFullRescanRetagAndMissingRoot)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.file ("disk1"));
    const auto other = tmp.file ("disk2/Other");
    ASSERT_TRUE (writeGeneratedFile (2, other.getChildFile ("o.ogg")));

    auto lib = openLibrary (tmp.file ("library.db"), { root, other });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    ASSERT_EQ (countRows (*lib), numGeneratedFiles + 1);

    const auto flac = pathOf (root, 0), mp3 = pathOf (root, 1);
    setStats (*lib, flac);
    setStats (*lib, mp3);

    // "Rescan all" reads every file again but keeps what playback recorded.
    const int parsed = lib->getNumFilesParsed();
    lib->scanAllFolders (fm, true);
    EXPECT_EQ (lib->getNumFilesParsed(), parsed + numGeneratedFiles + 1);
    EXPECT_EQ (countRows (*lib), numGeneratedFiles + 1);
    expectStatsKept (*lib, flac, "after a full rescan");
    expectStatsKept (*lib, mp3, "after a full rescan");

    // Retagging changes the tags and keeps the statistics.
    ASSERT_EQ (korvotest::runCommand ("metaflac --remove-tag=TITLE --set-tag=TITLE=Retagged " + flac.quoted()), 0);
    bumpModificationTime (juce::File (flac), 5);
    lib->scanAllFolders (fm, false);
    MusicFile r;
    ASSERT_TRUE (lib->findFileByPath (flac, r));
    EXPECT_EQ (r.title, "Retagged");
    expectStatsKept (*lib, flac, "after a retag");

    // The drive goes away: its tracks stay (the other root still yields files), and come back intact.
    const auto away = tmp.file ("disk1-unmounted");
    ASSERT_TRUE (tmp.file ("disk1").moveFileTo (away));
    lib->scanAllFolders (fm, false);
    EXPECT_EQ (countRows (*lib), numGeneratedFiles + 1);
    EXPECT_EQ (lib->getLibraryFolders().size(), 2);

    // A folder job on the missing root removes nothing either.
    lib->rescanFolderAsync (root, fm, nullptr);
    ASSERT_TRUE (waitForFolderJobs (*lib));
    EXPECT_EQ (countRows (*lib), numGeneratedFiles + 1);

    ASSERT_TRUE (away.moveFileTo (tmp.file ("disk1")));
    lib->scanAllFolders (fm, false);
    EXPECT_EQ (countRows (*lib), numGeneratedFiles + 1);
    expectStatsKept (*lib, flac, "after the root came back");
    expectStatsKept (*lib, mp3, "after the root came back");

    // A file really deleted from a reachable root goes.
    ASSERT_TRUE (juce::File (mp3).deleteFile());
    lib->scanAllFolders (fm, false);
    EXPECT_EQ (countRows (*lib), numGeneratedFiles);
    EXPECT_FALSE (lib->findFileByPath (mp3, r));
}

TEST (LibraryScan, StatisticsSurviveReopenAndStartupRestoreKeepsMissingRootListed)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    const auto dbFile = tmp.file ("library.db");
    const auto flac = pathOf (root, 5);
    {
        auto lib = openLibrary (dbFile, { root, tmp.file ("NotMountedNow") });
        juce::AudioFormatManager fm;
        lib->scanAllFolders (fm, false);
        setStats (*lib, flac);
    }

    // The start-up scan runs on a worker thread and reports back on the message thread.
    auto lib = std::make_unique<MusicLibrary>();
    ASSERT_TRUE (lib->openDatabase (dbFile));
    EXPECT_EQ (lib->getLibraryFolders().size(), 2);
    bool loaded = false;
    lib->startStartupScan ([&] { loaded = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return loaded; }, 20000));
    EXPECT_EQ (countRows (*lib), numGeneratedFiles);
    expectStatsKept (*lib, flac, "after a restart");
}

TEST (LibraryScan, FolderJobOnlyTouchesItsOwnRootAmongSameNamedRoots)
{
    korvotest::TempDir tmp;
    const auto rootA = copyLibraryInto (tmp.file ("A"));
    const auto rootB = copyLibraryInto (tmp.file ("B"));
    auto lib = openLibrary (tmp.file ("library.db"), { rootA, rootB });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    ASSERT_EQ (countRows (*lib), 2 * numGeneratedFiles);

    // Both roots store the same relative folders ("Music/..."); a job for A must not take B's rows
    // for its own and delete them as vanished.
    ASSERT_TRUE (juce::File (pathOf (rootA, 4)).deleteFile());
    int completions = 0;
    lib->rescanFolderAsync (rootA, fm, [&] { ++completions; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return completions == 1; }, 20000));

    EXPECT_EQ (countRows (*lib, makeFolderPathFilter (rootA)), numGeneratedFiles - 1);
    EXPECT_EQ (countRows (*lib, makeFolderPathFilter (rootB)), numGeneratedFiles);
    MusicFile r;
    EXPECT_FALSE (lib->findFileByPath (pathOf (rootA, 4), r));
    EXPECT_TRUE (lib->findFileByPath (pathOf (rootB, 4), r));
}

TEST (LibraryScan, FolderJobsRunOneAtATimeAndCoalesceRequests)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    setStats (*lib, pathOf (root, 0));

    // Four forced re-reads asked at once: one runs, the other three become a single re-run.
    const int before = lib->getNumFilesParsed();
    int completions = 0;
    for (int k = 0; k < 4; ++k)
        lib->rescanFolderAsync (root, fm, [&] { ++completions; }, true);

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return completions == 4; }, 30000));
    EXPECT_EQ (lib->getNumFilesParsed() - before, 2 * numGeneratedFiles);
    EXPECT_EQ (countRows (*lib), numGeneratedFiles);
    expectStatsKept (*lib, pathOf (root, 0), "after forced re-reads");
}

TEST (LibraryScan, WatcherPicksUpAddedDeletedAndRetaggedFiles)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->setFormatManager (&fm);
    lib->scanAllFolders (fm, false);
    setStats (*lib, pathOf (root, 10));

    juce::StringArray notices;
    int finished = 0;
    lib->onFileChangeDetected = [&] (const juce::String& name, bool exists) { notices.add (name + (exists ? "+" : "-")); };
    lib->onFolderUpdateFinished = [&] { ++finished; };
    lib->setWatcherLatencyMs (150);
    lib->addFolderWatcher (root);
    lib->addFolderWatcher (root);
    EXPECT_EQ (lib->getNumFolderWatchers(), 1);

    auto rowExists = [&] (const juce::String& path) { return countRows (*lib, "file_path = " + MusicLibraryDetail::sqlQuote (path)) == 1; };

    // Covers, lyrics and vocal companions start no update. Checked first, while no other change
    // is on its way: an update from a change before them could start late on a loaded machine.
    // The vocal file is written last; once its notice is in, an update it had asked for would
    // already be queued.
    int started = 0;
    lib->onFolderUpdateStarted = [&] (const juce::File&) { ++started; };
    // Written in place: replaceWithText would go through a temporary *.wav file of its own.
    for (auto* name : { "cover.png", "lyrics.lrc", "song_vocals.wav" })
        juce::FileOutputStream (root.getChildFile (name)).writeText ("x", false, false, nullptr);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return notices.contains ("song_vocals.wav+"); }, 15000));
    korvotest::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (started, 0);
    EXPECT_EQ (finished, 0);

    // Deleted.
    const auto gone = pathOf (root, 7);
    ASSERT_TRUE (juce::File (gone).deleteFile());
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rowExists (gone); }, 15000));
    EXPECT_TRUE (notices.contains ("t7.ogg-"));

    // Added in a new subfolder.
    const auto added = root.getChildFile ("New Artist/Fresh/new.flac");
    ASSERT_TRUE (writeGeneratedFile (0, added));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return rowExists (added.getFullPathName()); }, 15000));
    MusicFile r;
    ASSERT_TRUE (waitForFolderJobs (*lib));
    ASSERT_TRUE (lib->findFileByPath (added.getFullPathName(), r));
    EXPECT_EQ (r.title, expectedTrack (0).title);
    EXPECT_EQ (r.folder, "Music/New Artist/Fresh");

    // Retagged in place.
    const auto retagged = pathOf (root, 10);
    ASSERT_EQ (korvotest::runCommand ("metaflac --remove-tag=ARTIST --set-tag=ARTIST=Renamed " + retagged.quoted()), 0);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        return readText (*lib, "SELECT artist FROM tracks WHERE file_path = " + MusicLibraryDetail::sqlQuote (retagged)) == "Renamed";
    }, 15000));
    expectStatsKept (*lib, retagged, "after a retag seen by the watcher");

    EXPECT_FALSE (rowExists (root.getChildFile ("song_vocals.wav").getFullPathName()));

    lib->clearFolderWatchers();
    EXPECT_EQ (lib->getNumFolderWatchers(), 0);
}

TEST (LibraryScan, AddFolderScansItOnceAndIgnoresDuplicates)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    const auto empty = tmp.file ("Empty");
    empty.createDirectory();
    auto lib = openLibrary (tmp.file ("library.db"), {});
    juce::AudioFormatManager fm;

    int done = 0, finished = 0;
    lib->onFolderUpdateFinished = [&] { ++finished; };
    lib->addFolder (root, fm, [&] { ++done; });
    lib->addFolder (root, fm, [&] { ++done; });
    lib->addFolder (empty, fm, [&] { ++done; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done == 2; }, 20000));
    korvotest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (done, 2);
    EXPECT_EQ (finished, 2);
    EXPECT_EQ (countRows (*lib), numGeneratedFiles);
    EXPECT_EQ (lib->getLibraryFolders().size(), 2);
    juce::StringArray expectedFolders;
    expectedFolders.add (root.getFullPathName());
    expectedFolders.add (empty.getFullPathName());
    EXPECT_EQ (lib->database->loadFolders(), expectedFolders);
    EXPECT_EQ (lib->getNumFolderWatchers(), 2);
    EXPECT_EQ (lib->getTrackCountForFolder (root), 0);  // every track lies in a subfolder
}

namespace
{
// Root may open any folder, so a folder that cannot be listed is made by failing its opening.
std::string unlistableFolder;

DIR* openUnlessUnlistable (const char* path)
{
    if (unlistableFolder == path)
    {
        errno = EACCES;
        return nullptr;
    }
    return ::opendir (path);
}

struct UnlistableFolder
{
    explicit UnlistableFolder (const juce::File& folder)
    {
        unlistableFolder = folder.getFullPathName().toStdString();
        MusicLibraryDetail::setFolderOpenerForTesting (openUnlessUnlistable);
    }

    ~UnlistableFolder()
    {
        MusicLibraryDetail::setFolderOpenerForTesting (nullptr);
        unlistableFolder.clear();
    }
};
} // namespace

TEST (LibraryScan, RowsBelowAFolderThatCannotBeListedAreKept)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    ASSERT_EQ (countRows (*lib), numGeneratedFiles);

    // Track 5 lies in "Artist 1/Album 1"; track 2, deleted meanwhile, in "Artist 2".
    const auto kept = pathOf (root, 5);
    setStats (*lib, kept);
    ASSERT_TRUE (juce::File (pathOf (root, 2)).deleteFile());

    for (const auto& folder : { root.getChildFile ("Artist 1"), root.getChildFile ("Artist 1/Album 1"), root })
    {
        const UnlistableFolder unlistable (folder);
        int below = 0;
        for (int i = 0; i < numGeneratedFiles; ++i)
            if (i != 2 && pathOf (root, i).startsWith (folder.getFullPathName() + "/"))
                ++below;
        ASSERT_GT (below, 0);

        juce::StringArray unlisted;
        const auto listed = enumerateScannableFiles (root, &unlisted);
        EXPECT_EQ (unlisted, juce::StringArray (folder.getFullPathName()));
        EXPECT_EQ ((int) listed.size(), numGeneratedFiles - 1 - below);

        for (bool fullScan : { false, true })
        {
            lib->scanAllFolders (fm, fullScan);
            MusicFile r;
            EXPECT_TRUE (lib->findFileByPath (kept, r)) << folder.getFullPathName();
            EXPECT_EQ (countRows (*lib), numGeneratedFiles - 1) << folder.getFullPathName();
            expectStatsKept (*lib, kept, "after a scan that could not list its folder");
        }

        bool done = false;
        lib->rescanFolderAsync (root, fm, [&] { done = true; });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done; }, 30000));
        EXPECT_EQ (countRows (*lib), numGeneratedFiles - 1) << folder.getFullPathName();
        expectStatsKept (*lib, kept, "after a folder job that could not list its folder");
    }

    // Readable again: everything is there, statistics intact, and the deleted file is gone.
    lib->scanAllFolders (fm, false);
    EXPECT_EQ (countRows (*lib), numGeneratedFiles - 1);
    expectStatsKept (*lib, kept, "once the folder could be listed again");
}

namespace
{
// A folder whose first opening goes wrong the way it does when another thread closes the walk's
// descriptor: the opening fails with EBADF, or the descriptor is one of another folder (its
// number closed and opened again elsewhere).
enum class Mishap { badDescriptor, otherFoldersDescriptor };

std::string mishapFolder, mishapOtherFolder;
Mishap mishapKind = Mishap::badDescriptor;
std::atomic<int> mishapsLeft { 0 };

DIR* openWithMishap (const char* path)
{
    if (mishapFolder == path && mishapsLeft.fetch_sub (1) > 0)
    {
        if (mishapKind == Mishap::badDescriptor)
        {
            errno = EBADF;
            return nullptr;
        }
        return ::opendir (mishapOtherFolder.c_str());
    }
    return ::opendir (path);
}

struct OneMishap
{
    OneMishap (Mishap kind, const juce::File& folder, const juce::File& other)
    {
        mishapKind = kind;
        mishapFolder = folder.getFullPathName().toStdString();
        mishapOtherFolder = other.getFullPathName().toStdString();
        mishapsLeft = 1;
        MusicLibraryDetail::setFolderOpenerForTesting (openWithMishap);
    }

    ~OneMishap()
    {
        MusicLibraryDetail::setFolderOpenerForTesting (nullptr);
        mishapFolder.clear();
    }
};
} // namespace

// A listing that goes wrong once for a reason that is not the folder's own is done again: the
// first scan gets every row, and an unchanged rescan deletes none and keeps their statistics.
TEST (LibraryScan, AListingThatGoesWrongOnceLosesNoRows)
{
    for (const auto kind : { Mishap::badDescriptor, Mishap::otherFoldersDescriptor })
    {
        const auto name = kind == Mishap::badDescriptor ? "EBADF" : "another folder's descriptor";
        korvotest::TempDir tmp;
        const auto root = copyLibraryInto (tmp.get());
        const auto folder = root.getChildFile ("Artist 1/Album 1");
        const auto other = root.getChildFile ("Artist 2/Album 2");
        int inFolder = 0;
        for (int i = 0; i < numGeneratedFiles; ++i)
            inFolder += pathOf (root, i).startsWith (folder.getFullPathName() + "/") ? 1 : 0;
        ASSERT_GT (inFolder, 0);

        {
            const OneMishap mishap (kind, folder, other);
            juce::StringArray unlisted;
            const auto listed = enumerateScannableFiles (root, &unlisted);
            EXPECT_EQ ((int) listed.size(), numGeneratedFiles) << name;
            EXPECT_TRUE (unlisted.isEmpty()) << name << ": " << unlisted.joinIntoString (", ");
            for (const auto& f : listed)
                EXPECT_TRUE (f.file.existsAsFile()) << name << ": listed a file that is not there: " << f.file.getFullPathName();
        }

        auto lib = openLibrary (tmp.file ("library.db"), { root });
        juce::AudioFormatManager fm;
        {
            const OneMishap mishap (kind, folder, other);
            lib->scanAllFolders (fm, false);
        }
        EXPECT_EQ (countRows (*lib), numGeneratedFiles) << name << ", first scan";

        juce::String kept;
        for (int i = 0; i < numGeneratedFiles && kept.isEmpty(); ++i)
            if (pathOf (root, i).startsWith (folder.getFullPathName() + "/"))
                kept = pathOf (root, i);
        setStats (*lib, kept);

        for (bool fullScan : { false, true })
        {
            const OneMishap mishap (kind, folder, other);
            lib->scanAllFolders (fm, fullScan);
            EXPECT_EQ (countRows (*lib), numGeneratedFiles) << name << (fullScan ? ", full rescan" : ", rescan");
            expectStatsKept (*lib, kept, name);
        }

        {
            const OneMishap mishap (kind, folder, other);
            bool done = false;
            lib->rescanFolderAsync (root, fm, [&] { done = true; });
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done; }, 30000));
        }
        EXPECT_EQ (countRows (*lib), numGeneratedFiles) << name << ", folder job";
        expectStatsKept (*lib, kept, name);
    }
}

namespace
{
// A folder holding an intact WAV and AIFF beside the damaged copies a test makes of them.
bool holdsGoodPcmFiles (const juce::File& folder, const juce::File& wav, const juce::File& aiff)
{
    return folder.createDirectory() && wav.copyFileTo (folder.getChildFile ("good.wav")) && aiff.copyFileTo (folder.getChildFile ("good.aiff"));
}

// Overwrites `bytes` at `offset` after the first occurrence of `chunkId`.
bool patchAfterChunk (juce::MemoryBlock& data, const char* chunkId, int offset, const std::vector<juce::uint8>& bytes)
{
    const auto* d = static_cast<const char*> (data.getData());
    for (size_t i = 0; i + 4 <= data.getSize(); ++i)
        if (std::memcmp (d + i, chunkId, 4) == 0)
        {
            if (i + (size_t) offset + bytes.size() > data.getSize())
                return false;
            data.copyFrom (std::data (bytes), (int) (i + (size_t) offset), bytes.size());
            return true;
        }
    return false;
}
} // namespace

TEST (LibraryScan, FilesWithImpossibleStreamHeadersAreSkipped)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Hostile");
    const auto wav = generatedLibrary().getChildFile (expectedTrack (3).relativePath);
    const auto aiff = generatedLibrary().getChildFile (expectedTrack (4).relativePath);
    ASSERT_TRUE (holdsGoodPcmFiles (root, wav, aiff));

    struct Case
    {
        const char* name;
        juce::File source;
        const char* chunk;
        int offset;  // from the chunk id
        std::vector<juce::uint8> bytes;
    };
    const Case cases[] = {
        { "channels-65535.wav", wav, "fmt ", 10, { 0xff, 0xff } },
        { "channels-0.wav", wav, "fmt ", 10, { 0x00, 0x00 } },
        { "rate-1.wav", wav, "fmt ", 12, { 0x01, 0x00, 0x00, 0x00 } },
        { "channels-minus-1.aiff", aiff, "COMM", 8, { 0xff, 0xff } },
        { "channels-300.aiff", aiff, "COMM", 8, { 0x01, 0x2c } },
    };

    for (auto& c : cases)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (c.source.loadFileAsData (data));
        ASSERT_TRUE (patchAfterChunk (data, c.chunk, c.offset, c.bytes)) << c.name;
        ASSERT_TRUE (root.getChildFile (c.name).replaceWithData (data.getData(), data.getSize()));
    }

    // An RF64 size the framework's WAV reader would overflow on while parsing the header: the
    // scan must refuse it before any reader exists.
    const auto rf64 = root.getChildFile ("rf64-size-near-2-63.wav");
    const auto rf64Bytes = korvotest::wavFile (2, 44100, 16, true, 0x7fffffffffffff00ull);
    ASSERT_TRUE (rf64.replaceWithData (rf64Bytes.getData(), rf64Bytes.getSize()));

    const auto errorLog = AppPaths::getDataFolder().getChildFile ("error.log");
    const auto logBefore = errorLog.loadFileAsString();

    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);

    MusicFile r;
    EXPECT_TRUE (lib->findFileByPath (root.getChildFile ("good.wav").getFullPathName(), r));
    EXPECT_TRUE (lib->findFileByPath (root.getChildFile ("good.aiff").getFullPathName(), r));
    for (auto& c : cases)
        EXPECT_FALSE (lib->findFileByPath (root.getChildFile (c.name).getFullPathName(), r))
            << c.name << " stored with " << r.numChannels << " channels at " << r.sampleRate << " Hz";
    EXPECT_FALSE (lib->findFileByPath (rf64.getFullPathName(), r));
    EXPECT_EQ (countRows (*lib), 2);

    // Each skipped file is named with its reason.
    const auto logged = errorLog.loadFileAsString().substring (logBefore.length());
    EXPECT_TRUE (logged.contains ("skipped " + rf64.getFullPathName() + ": RF64 data size")) << logged;
    for (auto& c : cases)
        EXPECT_TRUE (logged.contains ("skipped " + root.getChildFile (c.name).getFullPathName() + ": ")) << c.name << "\n" << logged;
    EXPECT_EQ (countRows (*lib, "num_channels < 1 OR num_channels > 32 OR sample_rate < 8000"), 0);
}

namespace
{
// Every stored column but the time of adding, one text per row in path order.
juce::StringArray dumpRows (MusicLibrary& lib)
{
    juce::StringArray columns;
    for (auto& c : getTrackColumnNames())
        if (c != "date_added")
            columns.add ("quote(" + c + ")");

    juce::StringArray rows;
    const juce::ScopedLock sl (lib.database->mutex);
    lib.database->connection.query ("SELECT id || '|' || " + columns.joinIntoString (" || '|' || ") + " FROM tracks ORDER BY file_path;",
                                    [&] (SqliteUtil::Statement& st) { rows.add (st.getString (0)); });
    return rows;
}

juce::StringArray searchAnswers (MusicLibrary& lib)
{
    juce::StringArray answers;
    for (auto* q : { "Flac", "caf", "\xe6\x9d\xb1\xe4\xba\xac", "Artist 2", "album 1", "t1", "\xc3\x9cn", "Title 3", "Music", "zzz" })
    {
        juce::Array<MusicFile> found;
        lib.searchTracks (juce::String::fromUTF8 (q), 1000, found);
        juce::String line = juce::String::fromUTF8 (q) + ":";
        for (auto& f : found)
            line << " " << f.fileName;
        answers.add (line);
    }
    return answers;
}
} // namespace

// The first scan of an empty library loads its rows in bulk; a folder job adds them one by one
// through the full-text triggers. Both must store the same rows and answer searches alike.
TEST (LibraryScan, BulkFirstScanMatchesRowByRowScan)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    juce::AudioFormatManager fm;

    auto bulk = openLibrary (tmp.file ("bulk/library.db"), { root });
    bulk->scanAllFolders (fm, false);

    auto rowByRow = openLibrary (tmp.file ("rows/library.db"), { root });
    bool done = false;
    rowByRow->rescanFolderAsync (root, fm, [&] { done = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done; }, 30000));

    ASSERT_EQ (countRows (*bulk), numGeneratedFiles);
    EXPECT_EQ (dumpRows (*bulk), dumpRows (*rowByRow));
    EXPECT_EQ (searchAnswers (*bulk), searchAnswers (*rowByRow));
    EXPECT_GT (searchAnswers (*bulk)[0].length(), 10);

    for (auto* lib : { bulk.get(), rowByRow.get() })
    {
        exec (*lib, "INSERT INTO tracks_fts (tracks_fts) VALUES ('integrity-check');");
        EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_tracks_%';"), 20);
        EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'tracks_fts_%';"), 3);
        EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'tracks_gen_%';"), 3);
    }

    // Later changes go through the triggers again: a retag is found under its new title only.
    const auto flac = pathOf (root, 0);
    ASSERT_EQ (korvotest::runCommand ("metaflac --remove-tag=TITLE --set-tag=TITLE=Zanzibar " + flac.quoted()), 0);
    bumpModificationTime (juce::File (flac), 5);
    bulk->scanAllFolders (fm, false);
    juce::Array<MusicFile> found;
    bulk->searchTracks ("Zanzibar", 10, found);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0].filePath, flac);
}

namespace
{
// Everything the sidebar and the album, artist and genre pages show, one line per entry.
juce::StringArray describeOverview (MusicLibrary& lib)
{
    juce::StringArray out;
    for (auto& a : lib.getAlbums())
        out.add ("album " + a.name + "|" + a.artist + "|" + juce::String (a.trackCount) + "|" + juce::String (a.totalPlays));
    for (auto& a : lib.getArtists())
        out.add ("artist " + a.name + "|" + juce::String (a.trackCount) + "|" + a.albums.joinIntoString ("/"));
    for (auto& g : lib.getGenres())
        out.add ("genre " + g.name + "|" + juce::String (g.trackCount));
    for (auto& i : lib.getPlaylistItems())
        out.add ("item " + juce::String (i.index) + "|" + i.name + "|" + i.id + "|" + juce::String ((int) i.type) + "|"
                 + juce::String (i.count) + "|" + juce::String (i.parentIndex) + "|" + juce::String (i.depth));
    return out;
}

// The same, computed from the tracks table as it is now, with nothing stored to reuse.
juce::StringArray describeOverviewFromScratch (MusicLibrary& lib)
{
    exec (lib, "DELETE FROM library_overview;");
    lib.rebuildPlaylistItems();
    lib.rebuildSummaries();
    return describeOverview (lib);
}
} // namespace

// A scan that changes no row takes the sidebar counts and the summaries stored with library.db;
// any change to a track row (by the scan or by playback) makes them be computed again.
TEST (LibraryScan, UnchangedScanReusesTheOverviewAndAnyChangeRebuildsIt)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    const auto dbFile = tmp.file ("library.db");
    juce::AudioFormatManager fm;
    auto lib = openLibrary (dbFile, { root });
    lib->scanAllFolders (fm, false);
    ASSERT_EQ (countRows (*lib), numGeneratedFiles);

    const auto retagged = pathOf (root, 0);
    ASSERT_TRUE (retagged.endsWith (".flac"));

    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool rebuilt;
    };
    const Case cases[] = {
        { "nothing changed", [] {}, false },
        { "file added in a new folder",
          [&] { ASSERT_TRUE (writeGeneratedFile (7, root.getChildFile ("New Artist/New Album/added.ogg"))); }, true },
        { "file removed", [&] { ASSERT_TRUE (juce::File (pathOf (root, 4)).deleteFile()); }, true },
        { "file retagged",
          [&]
          {
              ASSERT_EQ (korvotest::runCommand ("metaflac --remove-tag=ALBUM --set-tag=ALBUM=Renamed " + retagged.quoted()), 0);
              bumpModificationTime (juce::File (retagged), 5);
          },
          true },
        { "play counted",
          [&] { exec (*lib, "UPDATE tracks SET play_count = play_count + 3 WHERE file_path = " + MusicLibraryDetail::sqlQuote (pathOf (root, 6)) + ";"); },
          true },
        { "restart with nothing changed", [&] { lib = openLibrary (dbFile, { root }); }, false },
    };

    auto previous = describeOverview (*lib);
    for (auto& c : cases)
    {
        c.change();
        const int readsBefore = lib->database->getNumOverviewReads();
        lib->scanAllFolders (fm, false);

        EXPECT_EQ (lib->database->getNumOverviewReads() - readsBefore, c.rebuilt ? 2 : 0) << c.name;
        const auto shown = describeOverview (*lib);
        EXPECT_EQ (shown != previous, c.rebuilt) << c.name;
        EXPECT_EQ (shown, describeOverviewFromScratch (*lib)) << c.name;
        previous = shown;
    }

    EXPECT_TRUE (describeOverview (*lib).contains ("album Renamed|" + expectedTrack (0).artist + "|1|0"));
}

// A stored overview that does not read back cleanly is computed again, never shown.
TEST (LibraryScan, DamagedStoredOverviewIsComputedAgain)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    juce::AudioFormatManager fm;
    auto lib = openLibrary (tmp.file ("library.db"), { root });
    lib->scanAllFolders (fm, false);
    const auto good = describeOverview (*lib);
    ASSERT_EQ (readInt (*lib, "SELECT COUNT(*) FROM library_overview;"), 2);

    const char* const damages[] = {
        "UPDATE library_overview SET data = substr (data, 1, length (data) - 5);",
        "UPDATE library_overview SET data = substr (data, 1, 4);",
        "UPDATE library_overview SET data = x'00';",
        "UPDATE library_overview SET data = randomblob (length (data));",
        "UPDATE library_overview SET data = substr (data, 1, 4) || x'ffffff7f' || substr (data, 9);",
        "UPDATE library_overview SET data = data || x'00';",
    };

    for (auto* damage : damages)
    {
        exec (*lib, damage);
        const int readsBefore = lib->database->getNumOverviewReads();
        lib->rebuildPlaylistItems();
        lib->rebuildSummaries();
        EXPECT_EQ (lib->database->getNumOverviewReads() - readsBefore, 2) << damage;
        EXPECT_EQ (describeOverview (*lib), good) << damage;
    }
}

// A scan may fill the page cache with most of library.db. After it the cache is back at SQLite's
// default size, and a read of every track (as All Music makes) does not grow it again.
TEST (LibraryScan, ThePageCacheIsGivenBackAfterAScanAndStaysSmallForReads)
{
    korvotest::TempDir tmp;
    const auto root = copyLibraryInto (tmp.get());
    // An unmounted drive's rows stay through scans: the copies below are kept there.
    const auto unmounted = tmp.file ("unmounted");
    auto lib = openLibrary (tmp.file ("db/library.db"), { root, unmounted });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    ASSERT_EQ (countRows (*lib), numGeneratedFiles);

    juce::StringArray columns;
    {
        const juce::ScopedLock sl (lib->database->mutex);
        lib->database->connection.query ("PRAGMA table_info(tracks);", [&] (SqliteUtil::Statement& st)
                                         {
                                             if (st.getString (1) != "id")
                                                 columns.add (st.getString (1));
                                         });
    }
    auto copied = columns;
    copied.set (copied.indexOf ("file_path"),
                MusicLibraryDetail::sqlQuote (unmounted.getFullPathName() + "/") + " || n.i || '/' || printf('%.200c', 'x') || file_path");
    exec (*lib, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO tracks ("
                    + columns.joinIntoString (", ") + ") SELECT " + copied.joinIntoString (", ") + " FROM tracks, n;");
    constexpr int total = numGeneratedFiles * 41;
    ASSERT_EQ (countRows (*lib), total);
    const auto fileBytes = readInt (*lib, "PRAGMA page_count;") * readInt (*lib, "PRAGMA page_size;");

    constexpr juce::int64 bound = 3 * 1024 * 1024;  // the default 2 MB of pages, their headers, schema and statements
    ASSERT_GT (fileBytes, 3 * bound);

    lib->scanAllFolders (fm, false);  // unchanged: reads every stored row's time
    ASSERT_EQ (countRows (*lib), total);
    EXPECT_LT (sqlite3_memory_used(), bound) << "after the scan, of a " << fileBytes << "-byte file";

    const auto all = lib->getAllMusicTracks (0, -1);
    EXPECT_EQ (all.size(), total);
    EXPECT_LT (sqlite3_memory_used(), bound) << "after reading every track, of a " << fileBytes << "-byte file";
}

// A PCM file whose header claims far more samples than it holds (a cut-off copy, a crafted data
// size of 4 GB) is stored with the length its bytes give, not hours that the seek bar would show.
TEST (LibraryScan, ClaimedPcmLengthBeyondTheFileIsCutToIt)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Claims");
    const auto wav = generatedLibrary().getChildFile (expectedTrack (3).relativePath);
    const auto aiff = generatedLibrary().getChildFile (expectedTrack (4).relativePath);
    ASSERT_TRUE (holdsGoodPcmFiles (root, wav, aiff));

    struct Patch
    {
        const char* chunk;
        int offset;
        std::vector<juce::uint8> bytes; // owned: a braced list's array would not outlive the case table
    };
    struct Case
    {
        const char* name;
        const char* goodName;
        juce::File source;
        std::vector<Patch> patches;
    };
    const Case cases[] = {
        { "data-4gb.wav", "good.wav", wav, { { "data", 4, { 0xf0, 0xff, 0xff, 0xff } } } },
        { "data-and-riff-4gb.wav", "good.wav", wav,
          { { "RIFF", 4, { 0xf8, 0xff, 0xff, 0xff } }, { "data", 4, { 0xf0, 0xff, 0xff, 0xff } } } },
        { "frames-and-ssnd-2g.aiff", "good.aiff", aiff,
          { { "COMM", 10, { 0x7f, 0xff, 0xff, 0xf0 } }, { "SSND", 4, { 0x7f, 0xff, 0xff, 0xf0 } } } },
    };

    for (auto& c : cases)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (c.source.loadFileAsData (data));
        for (auto& p : c.patches)
            ASSERT_TRUE (patchAfterChunk (data, p.chunk, p.offset, p.bytes)) << c.name;
        ASSERT_TRUE (root.getChildFile (c.name).replaceWithData (data.getData(), data.getSize()));
    }

    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);

    for (auto& c : cases)
    {
        MusicFile good, claimed;
        ASSERT_TRUE (lib->findFileByPath (root.getChildFile (c.goodName).getFullPathName(), good)) << c.name;
        ASSERT_TRUE (lib->findFileByPath (root.getChildFile (c.name).getFullPathName(), claimed)) << c.name;
        ASSERT_GT (good.duration, 0.2) << c.name;
        EXPECT_NEAR (claimed.duration, good.duration, 0.05) << c.name;
    }
}

// A file or folder whose name is not UTF-8 is left out and named in the log, and it leaves no
// row behind whose path the player's strings cannot hold; the folder's other tracks are read.
TEST (LibraryScan, NamesThatAreNotUtf8AreSkippedWithTheirNameInTheLog)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Names");
    root.createDirectory();
    const auto wav = generatedLibrary().getChildFile (expectedTrack (3).relativePath);
    ASSERT_TRUE (wav.copyFileTo (root.getChildFile ("good.wav")));
    juce::MemoryBlock data;
    ASSERT_TRUE (wav.loadFileAsData (data));

    const std::string base = root.getFullPathName().toStdString() + "/";
    auto writeRaw = [&] (const std::string& path)
    {
        auto* f = std::fopen (path.c_str(), "wb");
        const bool ok = f != nullptr && std::fwrite (data.getData(), 1, data.getSize(), f) == data.getSize();
        return f != nullptr && std::fclose (f) == 0 && ok;
    };
    // A lead byte that claims more bytes than the name has left, and one that is never UTF-8.
    ASSERT_TRUE (writeRaw (base + "cut\xe3.wav"));
    ASSERT_TRUE (writeRaw (base + "bad\xff\xfename.wav"));
    ASSERT_EQ (0, ::mkdir ((base + "sub\xc3").c_str(), 0755));
    ASSERT_TRUE (writeRaw (base + "sub\xc3/inner.wav"));
    ASSERT_TRUE (writeRaw (base + "notes\xff.txt"));

    const auto errorLog = AppPaths::getDataFolder().getChildFile ("error.log");
    const auto logBefore = errorLog.loadFileAsString();

    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);

    MusicFile r;
    EXPECT_TRUE (lib->findFileByPath (root.getChildFile ("good.wav").getFullPathName(), r));
    EXPECT_EQ (countRows (*lib), 1);

    const auto logged = errorLog.loadFileAsString().substring (logBefore.length());
    const auto prefix = "skipped " + root.getFullPathName() + "/";
    for (auto* shown : { "cut\\xE3.wav", "bad\\xFF\\xFEname.wav", "sub\\xC3" })
        EXPECT_TRUE (logged.contains (prefix + shown + ": its name is not valid UTF-8")) << shown << "\n" << logged;
    EXPECT_FALSE (logged.contains ("notes")) << logged;
}

namespace
{
// Eight seconds of stereo noise as FLAC (noise keeps its frames large, so a cut lands in one).
bool writeNoiseFlac (const juce::File& dir, const juce::File& target)
{
    const auto wav = dir.getChildFile ("noise-source.wav");
    return korvotest::runCommand ("sox -n -r 44100 -c 2 -b 16 " + wav.getFullPathName().quoted() + " synth 8 pinknoise vol 0.5") == 0
           && korvotest::runCommand ("flac -s -f -o " + target.getFullPathName().quoted() + " " + wav.getFullPathName().quoted()) == 0
           && wav.deleteFile();
}
} // namespace

// A FLAC cut short (a copy broken off) or whose STREAMINFO claims far more samples than its
// frames hold is stored with the length its frames give, not the claim.
TEST (LibraryScan, ClaimedFlacLengthBeyondItsFramesIsCutToThem)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Flac");
    root.createDirectory();
    const auto good = root.getChildFile ("good.flac");
    ASSERT_TRUE (writeNoiseFlac (tmp.get(), good));
    juce::MemoryBlock whole;
    ASSERT_TRUE (good.loadFileAsData (whole));
    ASSERT_EQ (0, std::memcmp (whole.getData(), "fLaC", 4));

    struct Case
    {
        const char* name;
        double keptFraction;          // of the file's bytes
        bool claimAll36Bits = false;  // STREAMINFO's sample count set to 2^36 - 1
        double seconds;               // what it holds
    };
    const Case cases[] = {
        { "cut-to-half.flac", 0.5, false, 4.0 },
        { "cut-to-a-fifth.flac", 0.2, false, 1.6 },
        { "claims-18-days.flac", 1.0, true, 8.0 },
        { "cut-and-claims-18-days.flac", 0.5, true, 4.0 },
    };
    for (auto& c : cases)
    {
        juce::MemoryBlock data (whole.getData(), (size_t) ((double) whole.getSize() * c.keptFraction));
        if (c.claimAll36Bits)
        {
            // The count's top four bits share byte 21 with the bit depth.
            auto* b = static_cast<juce::uint8*> (data.getData());
            b[21] |= 0x0f;
            b[22] = b[23] = b[24] = b[25] = 0xff;
        }
        ASSERT_TRUE (root.getChildFile (c.name).replaceWithData (data.getData(), data.getSize()));
    }

    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);

    MusicFile r;
    ASSERT_TRUE (lib->findFileByPath (good.getFullPathName(), r));
    EXPECT_NEAR (r.duration, 8.0, 0.01);
    // Pink noise spreads its bytes evenly over time; a cut loses at most the frame it lands in.
    for (auto& c : cases)
    {
        ASSERT_TRUE (lib->findFileByPath (root.getChildFile (c.name).getFullPathName(), r)) << c.name;
        EXPECT_NEAR (r.duration, c.seconds, 0.3) << c.name;
    }
}

// An MP3 whose ID3v2 header claims 200 MB (more than the file) is added with the tags that can
// be read and the length of the audio after them.
TEST (LibraryScan, Mp3WhoseTagClaimsMoreThanTheFileIsStillAdded)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Mp3");
    root.createDirectory();
    const auto source = generatedLibrary().getChildFile (expectedTrack (1).relativePath);
    const auto good = root.getChildFile ("good.mp3");
    ASSERT_TRUE (source.copyFileTo (good));
    juce::MemoryBlock data;
    ASSERT_TRUE (source.loadFileAsData (data));
    ASSERT_EQ (0, std::memcmp (data.getData(), "ID3", 3));

    // 200 MB as a synchsafe size: 100 << 21.
    const juce::uint8 claim[] = { 0x64, 0x00, 0x00, 0x00 };
    data.copyFrom (claim, 6, 4);
    const auto claimed = root.getChildFile ("tag-claims-200mb.mp3");
    ASSERT_TRUE (claimed.replaceWithData (data.getData(), data.getSize()));

    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);

    MusicFile g, r;
    ASSERT_TRUE (lib->findFileByPath (good.getFullPathName(), g));
    ASSERT_TRUE (lib->findFileByPath (claimed.getFullPathName(), r));
    ASSERT_GT (g.duration, 0.2);
    EXPECT_NEAR (r.duration, g.duration, 0.05);
    // The tag's frames may be read or, taken as damaged, left for the file's name.
    EXPECT_TRUE (r.title == expectedTrack (1).title || r.title == "tag-claims-200mb") << r.title;
    EXPECT_EQ (r.format, g.format);
    EXPECT_EQ (r.sampleRate, g.sampleRate);
}

// Files and folders with names that are not UTF-8 appearing in a watched folder: the watcher
// names the music ones in the log, as the scan does, and reports nothing the library would take
// up (no notice, no update, nothing from below such a folder).
TEST (LibraryScan, WatcherLeavesOutNamesThatAreNotUtf8)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Watched");
    root.createDirectory();
    const auto wav = generatedLibrary().getChildFile (expectedTrack (3).relativePath);
    ASSERT_TRUE (wav.copyFileTo (root.getChildFile ("good.wav")));
    juce::MemoryBlock data;
    ASSERT_TRUE (wav.loadFileAsData (data));

    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->setFormatManager (&fm);
    lib->scanAllFolders (fm, false);
    ASSERT_EQ (countRows (*lib), 1);

    juce::StringArray notices;
    int started = 0;
    lib->onFileChangeDetected = [&] (const juce::String& name, bool exists) { notices.add (name + (exists ? "+" : "-")); };
    lib->onFolderUpdateStarted = [&] (const juce::File&) { ++started; };
    lib->setWatcherLatencyMs (150);
    lib->addFolderWatcher (root);

    const auto errorLog = AppPaths::getDataFolder().getChildFile ("error.log");
    const auto logBefore = errorLog.loadFileAsString();

    const std::string base = root.getFullPathName().toStdString() + "/";
    auto writeRaw = [&] (const std::string& path)
    {
        auto* f = std::fopen (path.c_str(), "wb");
        const bool ok = f != nullptr && std::fwrite (data.getData(), 1, data.getSize(), f) == data.getSize();
        return f != nullptr && std::fclose (f) == 0 && ok;
    };
    ASSERT_TRUE (writeRaw (base + "cut\xe3.wav"));
    ASSERT_TRUE (writeRaw (base + "bad\xff\xfename.wav"));
    ASSERT_EQ (0, ::mkdir ((base + "sub\xc3").c_str(), 0755));
    ASSERT_TRUE (writeRaw (base + "sub\xc3/inner.wav"));
    ASSERT_TRUE (writeRaw (base + "notes\xff.txt"));
    // Last, and last in name order: a companion whose notice starts no update. Once it is in,
    // whatever the watcher made of the files before it has reached the library.
    juce::FileOutputStream (root.getChildFile ("zz_vocals.wav")).writeText ("x", false, false, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return notices.contains ("zz_vocals.wav+"); }, 15000));
    korvotest::runMessageLoopUntil ([] { return false; }, 50);

    EXPECT_EQ (notices.joinIntoString (" "), "zz_vocals.wav+");
    EXPECT_EQ (started, 0);
    EXPECT_EQ (countRows (*lib), 1);

    const auto logged = errorLog.loadFileAsString().substring (logBefore.length());
    const auto prefix = "folder watcher: skipped " + root.getFullPathName() + "/";
    for (auto* shown : { "cut\\xE3.wav", "bad\\xFF\\xFEname.wav", "sub\\xC3" })
        EXPECT_TRUE (logged.contains (prefix + shown + ": its name is not valid UTF-8")) << shown << "\n" << logged;
    EXPECT_FALSE (logged.contains ("notes")) << logged;
    EXPECT_FALSE (logged.contains ("inner")) << logged;

    lib->clearFolderWatchers();
}
