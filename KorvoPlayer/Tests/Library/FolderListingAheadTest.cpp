#include <gtest/gtest.h>

#include "Library/FolderListingAhead.h"
#include "LibraryScanFixture.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace libscantest;

namespace folderlistingahead_detail
{
// Root may open any folder, so a folder that cannot be listed is made by failing its opening;
// the opening also tells when a listing reaches a folder.
std::string unlistableFolder;
std::function<void (const std::string&)> beforeOpening;

DIR* openWithHooks (const char* path)
{
    if (beforeOpening)
        beforeOpening (path);
    if (unlistableFolder == path)
    {
        errno = EACCES;
        return nullptr;
    }
    return ::opendir (path);
}

// Every listing must have ended before it goes; a start-up listing a failed test left is ended here.
struct ScopedOpener
{
    explicit ScopedOpener (const juce::File& unlistable, std::function<void (const std::string&)> before = {})
    {
        unlistableFolder = unlistable.getFullPathName().toStdString();
        beforeOpening = std::move (before);
        MusicLibraryDetail::setFolderOpenerForTesting (openWithHooks);
    }

    ~ScopedOpener()
    {
        FolderListingAhead::takeStartupListing();
        MusicLibraryDetail::setFolderOpenerForTesting (nullptr);
        unlistableFolder.clear();
        beforeOpening = nullptr;
    }
};

// The walk looks at names only: these files need no audio in them.
void writeFile (const juce::File& f, juce::int64 modifiedMs)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.replaceWithText ("x"));
    ASSERT_TRUE (f.setLastModificationTime (juce::Time (modifiedMs)));
}

// One line per entry, so that a failure shows the paths.
juce::String describe (const std::vector<ScannableFile>& files)
{
    juce::StringArray lines;
    for (const auto& f : files)
        lines.add (f.file.getFullPathName() + " @ " + juce::String (f.modificationTime));
    return lines.joinIntoString ("\n");
}

juce::String describe (const juce::Array<juce::File>& folders)
{
    juce::StringArray lines;
    for (const auto& f : folders)
        lines.add (f.getFullPathName());
    return lines.joinIntoString ("\n");
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data;
}

void runSql (const juce::File& dbFile, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (dbFile.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    EXPECT_EQ (sqlite3_exec (db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close (db);
}

// True once the thread sleeps: the taker does nothing else that can block before take waits.
bool isAsleep (pid_t tid)
{
    const auto stat = korvotest::readProcFile ("/proc/self/task/" + std::to_string (tid) + "/stat");
    const auto end = stat.rfind (')');
    return end != std::string::npos && stat.compare (end, 3, ") S") == 0;
}

template <typename Predicate>
bool spinUntil (Predicate predicate, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Every column a scan writes from the file or keeps from the stored row, one line per track.
juce::StringArray trackRows (MusicLibrary& lib)
{
    juce::StringArray rows;
    const juce::ScopedLock sl (lib.database->mutex);
    lib.database->connection.query ("SELECT file_path, title, artist, album, folder, format, modification_time, file_size, "
                                    "play_count, last_played FROM tracks ORDER BY file_path;",
                                    [&] (SqliteUtil::Statement& s)
                                    {
                                        juce::StringArray columns;
                                        for (int c = 0; c < 10; ++c)
                                            columns.add (s.getString (c));
                                        rows.add (columns.joinIntoString (" | "));
                                    });
    return rows;
}

bool holds (MusicLibrary& lib, const juce::File& f)
{
    return lib.database->getTrackCount ("file_path = " + MusicLibraryDetail::sqlQuote (f.getFullPathName())) == 1;
}

// The start-up scan as the window starts it: on a worker thread, its end reported on this one.
bool runStartupScan (MusicLibrary& lib)
{
    bool done = false;
    lib.startStartupScan ([&] { done = true; });
    return korvotest::runMessageLoopUntil ([&] { return done; }, 60000);
}
} // namespace folderlistingahead_detail

using namespace folderlistingahead_detail;

TEST (FolderListingAhead, TakeGivesEachRootAsTheWalkListsItOnceAndOnlyForTheSameRoots)
{
    korvotest::TempDir tmp;
    const auto a = tmp.file ("A"), b = tmp.file ("B"), gone = tmp.file ("NotMountedNow");
    const auto locked = a.getChildFile ("Artist/Locked");
    juce::int64 modified = 1500000000000;
    for (auto* name : { "1.flac", "Artist/Album/2.mp3", "Artist/Album/3.ogg", "Artist/Locked/4.wav", "Artist/Locked/Deeper/5.mp3",
                        ".hidden/6.opus", "cover.png" })
        writeFile (a.getChildFile (name), modified += 1001);
    for (auto* name : { "7.m4a", "Live/8.flac" })
        writeFile (b.getChildFile (name), modified += 1001);

    const juce::Array<juce::File> roots { a, gone, b };
    const ScopedOpener opener (locked);
    FolderListingAhead listing (roots);

    // Refused while the listing may still run, and without using it up.
    struct Refused { const char* what; juce::Array<juce::File> roots; };
    const Refused refused[] = {
        { "no folders", {} },
        { "the same folders in another order", { b, gone, a } },
        { "one folder fewer", { a, gone } },
        { "one folder more", { a, gone, b, tmp.file ("C") } },
        { "another folder in the place of one", { a, tmp.file ("C"), b } },
        { "a folder below one", { a.getChildFile ("Artist"), gone, b } },
    };
    for (const auto& c : refused)
        EXPECT_FALSE (listing.take (c.roots).has_value()) << c.what;

    const auto taken = listing.take (roots);
    ASSERT_TRUE (taken.has_value());
    ASSERT_EQ (taken->size(), (size_t) roots.size());
    for (int i = 0; i < roots.size(); ++i)
    {
        const auto& root = (*taken)[(size_t) i];
        juce::StringArray unlisted;
        const auto walked = enumerateScannableFiles (roots[i], &unlisted);
        EXPECT_EQ (root.folder, roots[i]);
        EXPECT_EQ (root.listed, roots[i].isDirectory()) << roots[i].getFullPathName();
        EXPECT_EQ (describe (root.files), describe (walked)) << roots[i].getFullPathName();
        EXPECT_EQ (root.unlisted.joinIntoString ("\n"), unlisted.joinIntoString ("\n")) << roots[i].getFullPathName();
    }

    // What the walk gave is the tree above: the comparison was not between two empty listings.
    EXPECT_EQ ((*taken)[0].files.size(), 4u);
    EXPECT_EQ ((*taken)[0].unlisted.joinIntoString ("\n"), locked.getFullPathName());
    EXPECT_FALSE ((*taken)[1].listed);
    EXPECT_EQ ((*taken)[2].files.size(), 2u);

    EXPECT_FALSE (listing.take (roots).has_value()) << "given a second time";
}

TEST (FolderListingAhead, TakeWaitsForAListingStillUnderWay)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Music");
    const auto slow = root.getChildFile ("Slow");
    juce::int64 modified = 1500000000000;
    for (auto* name : { "1.flac", "Slow/2.mp3", "Slow/Deeper/3.ogg", "Fast/4.wav" })
        writeFile (root.getChildFile (name), modified += 1001);

    // One folder's opening holds the listing until this test lets it go on.
    juce::WaitableEvent reached (true), release (true);
    const ScopedOpener opener ({}, [&] (const std::string& path)
    {
        if (path == slow.getFullPathName().toStdString())
        {
            reached.signal();
            release.wait (30000);
        }
    });

    const juce::Array<juce::File> roots { root };
    FolderListingAhead listing (roots);
    ASSERT_TRUE (reached.wait (30000));

    std::atomic<pid_t> taker { 0 };
    std::atomic<bool> returned { false };
    std::optional<std::vector<FolderListingAhead::Root>> taken;
    std::thread thread ([&]
    {
        taker = (pid_t) ::gettid();
        taken = listing.take (roots);
        returned = true;
    });

    const bool waiting = spinUntil ([&] { return returned || (taker != 0 && isAsleep (taker)); }, 30000);
    EXPECT_TRUE (waiting);
    EXPECT_FALSE (returned.load()) << "take returned while a folder was still being listed";
    release.signal();
    thread.join();

    ASSERT_TRUE (taken.has_value());
    ASSERT_EQ (taken->size(), 1u);
    EXPECT_EQ (describe ((*taken)[0].files), describe (enumerateScannableFiles (root)));
    EXPECT_EQ ((*taken)[0].files.size(), 4u);
}

TEST (FolderListingAhead, ReadsTheFoldersOfALibraryDatabaseInTheirOrderWithoutChangingIt)
{
    korvotest::TempDir tmp;
    const auto db = tmp.file ("db/library.db");
    // Their names sort otherwise than the library orders them.
    const auto zeta = tmp.file ("Zeta"), alpha = tmp.file ("Alpha"), mid = tmp.file ("Mid");
    {
        auto lib = openLibrary (db, { alpha, zeta, mid });
        lib->reorderFolder (0, 1);
        // Rows the library never loads as folders: an older version's relative path, an empty one.
        exec (*lib, "INSERT INTO library_folders (path, sort_order) VALUES ('Music/Relative', -1), ('', 9);");
    }
    const juce::Array<juce::File> expected { zeta, alpha, mid };

    const auto before = bytesOf (db);
    ASSERT_GT (before.getSize(), 0u);
    EXPECT_EQ (describe (FolderListingAhead::readLibraryFolders (db)), describe (expected));
    EXPECT_TRUE (bytesOf (db) == before) << "reading changed library.db";
    EXPECT_EQ (db.getSize(), (juce::int64) before.getSize());

    // The same folders, in the same order, as the library itself loads.
    {
        MusicLibrary lib;
        ASSERT_TRUE (lib.openDatabase (db));
        EXPECT_EQ (describe (lib.getLibraryFolders()), describe (expected));
    }

    // The scan then lists for itself.
    struct Unreadable { const char* what; std::function<void (const juce::File&)> make; };
    const Unreadable unreadable[] = {
        { "a missing file", [] (const juce::File&) {} },
        { "a folder", [] (const juce::File& f) { f.createDirectory(); } },
        { "a file that is not a database", [] (const juce::File& f) { f.replaceWithText (juce::String::repeatedString ("not a database\n", 400)); } },
        { "an empty file", [] (const juce::File& f) { f.create(); } },
        { "a database without the folders table", [] (const juce::File& f) { runSql (f, "CREATE TABLE tracks (file_path TEXT);"); } },
        { "a folders table without its order",
          [&] (const juce::File& f)
          {
              runSql (f, ("CREATE TABLE library_folders (path TEXT); INSERT INTO library_folders VALUES ("
                          + MusicLibraryDetail::sqlQuote (zeta.getFullPathName()) + ");").toRawUTF8());
          } },
    };
    for (const auto& c : unreadable)
    {
        const auto file = tmp.file (juce::String ("unreadable/") + c.what + "/library.db");
        file.getParentDirectory().createDirectory();
        c.make (file);
        const bool existed = file.exists();
        const auto bytes = bytesOf (file);

        EXPECT_EQ (describe (FolderListingAhead::readLibraryFolders (file)), juce::String()) << c.what;
        EXPECT_EQ (file.exists(), existed) << c.what;
        EXPECT_TRUE (bytesOf (file) == bytes) << c.what;
    }
}

// A library with stored rows meets a changed disk: a file deleted, one rewritten, one added, a
// root that is not there now and a folder that cannot be listed. The start-up scan that takes the
// listing stores the same tracks as one that lists for itself.
TEST (FolderListingAhead, TheStartupScanThatTakesTheListingStoresWhatItsOwnListingWould)
{
    korvotest::TempDir tmp;
    const auto a = tmp.file ("A"), b = tmp.file ("B");
    const auto locked = a.getChildFile ("Locked");
    const auto kept = a.getChildFile ("Album/t0.flac"), deleted = a.getChildFile ("Album/t1.mp3"),
               belowLocked = locked.getChildFile ("t2.ogg"), rewritten = a.getChildFile ("t3.wav"),
               onGoneRoot = b.getChildFile ("t4.aiff"), added = a.getChildFile ("New/t5.flac");
    const juce::File initial[] = { kept, deleted, belowLocked, rewritten, onGoneRoot };
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (writeGeneratedFile (i, initial[i]));

    const auto dbAhead = tmp.file ("ahead/library.db"), dbOwn = tmp.file ("own/library.db");
    {
        auto lib = openLibrary (dbAhead, { a, b });
        juce::AudioFormatManager fm;
        lib->scanAllFolders (fm, false);
        ASSERT_EQ (lib->database->getTrackCount ({}), 5);
        exec (*lib, "UPDATE tracks SET play_count = 3, last_played = 4444;");
        dbOwn.getParentDirectory().createDirectory();
        exec (*lib, "VACUUM INTO " + MusicLibraryDetail::sqlQuote (dbOwn.getFullPathName()) + ";");
    }

    ASSERT_TRUE (deleted.deleteFile());
    ASSERT_TRUE (writeGeneratedFile (8, rewritten));  // another WAV, titled otherwise
    ASSERT_TRUE (rewritten.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    ASSERT_TRUE (writeGeneratedFile (5, added));
    ASSERT_TRUE (b.moveFileTo (tmp.file ("B away")));

    const ScopedOpener opener (locked);
    FolderListingAhead::takeStartupListing();

    FolderListingAhead::beginForStartup (dbAhead);
    MusicLibrary withListing;
    ASSERT_TRUE (withListing.openDatabase (dbAhead));
    ASSERT_TRUE (runStartupScan (withListing));
    EXPECT_TRUE (FolderListingAhead::takeStartupListing() == nullptr) << "the scan left the listing";

    MusicLibrary listingItself;
    ASSERT_TRUE (listingItself.openDatabase (dbOwn));
    ASSERT_TRUE (runStartupScan (listingItself));

    const auto expected = trackRows (listingItself);
    EXPECT_EQ (trackRows (withListing).joinIntoString ("\n"), expected.joinIntoString ("\n"));

    // What both stored: the disk's changes, and the rows of what could not be seen kept.
    EXPECT_EQ (expected.size(), 5);
    struct Held { const char* what; juce::File file; bool held; };
    const Held cases[] = { { "kept", kept, true },          { "deleted", deleted, false }, { "below the unlisted folder", belowLocked, true },
                           { "rewritten", rewritten, true }, { "on the gone root", onGoneRoot, true }, { "added", added, true } };
    for (const auto& c : cases)
        EXPECT_EQ (holds (withListing, c.file), c.held) << c.what;
    EXPECT_EQ (readText (withListing, "SELECT title FROM tracks WHERE file_path = " + MusicLibraryDetail::sqlQuote (rewritten.getFullPathName())),
               expectedTrack (8).title);
}

// A file added after the listing was made is not in it: the start-up scan that took the listing
// does not hold it, one that lists for itself does, and the next scan holds it either way (the
// folder watchers start after the start-up scan, so until then only a scan sees such a file).
TEST (FolderListingAhead, AFileAddedAfterTheListingComesInWithTheNextScanWhenTheStartupScanTookIt)
{
    struct Case { const char* what; juce::StringArray libraryRoots; bool takesListing; };
    const Case cases[] = {
        { "the same folders in the same order", { "A", "B", "C" }, true },
        { "the same folders in another order", { "B", "A", "C" }, false },
        { "one folder fewer", { "A", "B" }, false },
    };

    for (const auto& c : cases)
    {
        korvotest::TempDir tmp;
        const auto a = tmp.file ("A"), b = tmp.file ("B"), cFolder = tmp.file ("C");
        ASSERT_TRUE (writeGeneratedFile (0, a.getChildFile ("t0.flac")));
        ASSERT_TRUE (writeGeneratedFile (1, b.getChildFile ("t1.mp3")));
        ASSERT_TRUE (writeGeneratedFile (2, cFolder.getChildFile ("t2.ogg")));
        const auto staged = tmp.file ("staging/late.wav"), late = a.getChildFile ("late.wav");
        ASSERT_TRUE (writeGeneratedFile (3, staged));

        const auto dbAhead = tmp.file ("ahead/library.db");
        openLibrary (dbAhead, { a, b, cFolder });
        juce::Array<juce::File> libraryRoots;
        for (const auto& name : c.libraryRoots)
            libraryRoots.add (tmp.file (name));
        const auto dbLibrary = tmp.file ("library/library.db");
        openLibrary (dbLibrary, libraryRoots);

        // The listing has ended with A when it opens C: the file arrives in A then, once.
        std::atomic<bool> armed { true };
        juce::WaitableEvent arrived (true);
        const ScopedOpener opener ({}, [&] (const std::string& path)
        {
            if (path == cFolder.getFullPathName().toStdString() && armed.exchange (false))
            {
                EXPECT_TRUE (staged.moveFileTo (late));
                arrived.signal();
            }
        });

        FolderListingAhead::takeStartupListing();
        FolderListingAhead::beginForStartup (dbAhead);
        ASSERT_TRUE (arrived.wait (30000)) << c.what;

        MusicLibrary lib;
        ASSERT_TRUE (lib.openDatabase (dbLibrary));
        ASSERT_TRUE (runStartupScan (lib)) << c.what;
        EXPECT_TRUE (FolderListingAhead::takeStartupListing() == nullptr) << c.what;
        EXPECT_TRUE (holds (lib, a.getChildFile ("t0.flac"))) << c.what;
        EXPECT_TRUE (holds (lib, b.getChildFile ("t1.mp3"))) << c.what;
        EXPECT_EQ (holds (lib, late), ! c.takesListing) << c.what;

        juce::AudioFormatManager fm;
        lib.scanAllFolders (fm, false);
        EXPECT_TRUE (holds (lib, late)) << c.what << ": the next scan";
    }
}
