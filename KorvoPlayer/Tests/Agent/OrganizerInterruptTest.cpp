// Library batches on disk and in the library: a batch that the player did not live to finish stays
// undoable, an undo takes away the folders that its moves made, and moved tracks stay the same
// tracks of the library (favourite, playlist place, play count) through the batch and its undo.
#include "Support/DataFolderOverride.h"
#include "Support/FileSizeLimit.h"
#include "Support/HelperChild.h"
#include "Support/TestUtil.h"
#include "Support/ScopedLogger.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"
#include "Web/AgentToolNatives.h"

#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace organizer_interrupt
{
namespace O = WebViewPageSetup::organize;

juce::var op (const juce::String& action, const juce::String& path, const char* key, const juce::String& value)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    o->setProperty ("path", path);
    o->setProperty (key, value);
    return juce::var (o);
}

dev_t deviceOf (const juce::File& f)
{
    struct stat st {};
    return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_dev : 0;
}

// A library folder on the test's disk and one in /dev/shm, another file system: moves between
// them copy.
struct TwoFileSystems
{
    korvotest::TempDir dir;
    korvotest::DataFolderOverride data { dir.file ("data") };
    juce::File root = dir.file ("Music");
    juce::File far = juce::File ("/dev/shm").getChildFile ("korvo-organizer-" + juce::String (::getpid()));

    TwoFileSystems()
    {
        root.createDirectory();
        far.deleteRecursively();
        far.createDirectory();
    }
    ~TwoFileSystems() { far.deleteRecursively(); }
    bool apart() const { return far.isDirectory() && deviceOf (root) != deviceOf (far); }
};

// A batch killed in the middle of a slow step (a move to another file system, which copies; here
// the copy waits on a named pipe, so the test knows the batch stands there) is in the journal
// after the restart with the steps it had done, and undo puts their files back.
TEST (OrganizerInterrupt, KilledBatchIsJournaledAndUndone)
{
    TwoFileSystems fs;
    const auto& root = fs.root;
    const auto& far = fs.far;
    if (! fs.apart())
        GTEST_SKIP() << "needs two file systems; " << root.getFullPathName() << " and /dev/shm are one";

    const auto first = root.getChildFile ("first.flac");
    ASSERT_TRUE (first.replaceWithText ("first"));
    const auto pipe = root.getChildFile ("slow.flac");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    const auto last = root.getChildFile ("last.flac");
    ASSERT_TRUE (last.replaceWithText ("last"));

    const juce::Array<juce::File> folders { root, far };
    const auto ops = juce::var (juce::Array<juce::var> {
        op ("rename", first.getFullPathName(), "name", "renamed.flac"),
        op ("move", pipe.getFullPathName(), "to", far.getChildFile ("New/slow.flac").getFullPathName()),
        op ("rename", last.getFullPathName(), "name", "never.flac"),
    });
    ASSERT_TRUE ((bool) O::planBatch (folders, ops)["ok"]);
    const auto id = O::makeBatchId (1234);

    const auto parent = ::getpid();
    const auto child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        korvotest::becomeHelperChild (parent, -1);
        O::executeBatch (nullptr, nullptr, folders, ops, id, 1234);
        ::_exit (0);
    }
    // The pipe opens for writing once the batch's copy has opened it for reading.
    int writer = -1;
    const auto until = juce::Time::getMillisecondCounter() + 30000;
    while (writer < 0 && juce::Time::getMillisecondCounter() < until)
        if ((writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK)) < 0)
            juce::Thread::sleep (5);
    ::kill (child, SIGKILL);
    int status = 0;
    ::waitpid (child, &status, 0);
    if (writer >= 0)
        ::close (writer);
    ASSERT_GE (writer, 0) << "the batch never reached its second step";
    ASSERT_TRUE (root.getChildFile ("renamed.flac").existsAsFile());

    // The next start: the journal lists the batch with the one step it did.
    const auto listing = O::journalListing();
    ASSERT_EQ (listing["batches"].size(), 1) << juce::JSON::toString (listing, false);
    EXPECT_EQ (listing["batches"][0]["id"].toString(), id);
    EXPECT_EQ (listing["batches"][0]["status"].toString(), "done");
    EXPECT_EQ ((int) listing["batches"][0]["opCount"], 1);
    EXPECT_EQ (far.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "the cut copy and its new folder are gone";

    const auto undo = O::undoBatch (nullptr, nullptr, folders, "");
    EXPECT_TRUE ((bool) undo["ok"]) << juce::JSON::toString (undo, false);
    EXPECT_EQ (undo["batchId"].toString(), id);
    EXPECT_EQ ((int) undo["undone"], 1);
    EXPECT_EQ (first.loadFileAsString(), "first");
    EXPECT_FALSE (root.getChildFile ("renamed.flac").exists());
    EXPECT_TRUE (last.existsAsFile());
    EXPECT_EQ (O::journalListing()["batches"][0]["status"].toString(), "undone");
    EXPECT_EQ (O::journalListing()["batches"].size(), 1) << "recovered once";
}

// A move to a file system that is full keeps its source whole and leaves no copy, and so does
// the undo of a move that went there.
TEST (OrganizerInterrupt, MoveToAFullDiskKeepsTheSource)
{
    TwoFileSystems fs;
    if (! fs.apart())
        GTEST_SKIP() << "needs two file systems; " << fs.root.getFullPathName() << " and /dev/shm are one";
    const auto big = fs.root.getChildFile ("big.flac"), small = fs.root.getChildFile ("small.flac");
    juce::MemoryBlock bytes (300000);
    juce::Random (7).fillBitsRandomly (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (big.replaceWithData (bytes.getData(), bytes.getSize()) && small.replaceWithData (bytes.getData(), 1000));
    const auto sum = juce::MD5 (big).toHexString();
    const juce::Array<juce::File> folders { fs.root, fs.far };
    const auto smallThere = fs.far.getChildFile ("small.flac");
    juce::var result;
    {
        korvotest::MemoryLog log;
        korvotest::FileSizeLimit full (100000);
        result = O::executeBatch (nullptr, nullptr, folders, juce::Array<juce::var> {
            op ("move", big.getFullPathName(), "to", fs.far.getChildFile ("big.flac").getFullPathName()),
            op ("move", small.getFullPathName(), "to", smallThere.getFullPathName()),
        }, "bfull-1", 1);
    }
    EXPECT_EQ ((int) result["failed"], 1) << juce::JSON::toString (result, false);
    EXPECT_EQ ((int) result["moved"], 1);
    EXPECT_EQ (juce::MD5 (big).toHexString(), sum);
    EXPECT_EQ (fs.far.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "only the small file, no part of the big one";

    // The way back fills up too: the moved file stays where it is.
    juce::var undo;
    {
        korvotest::MemoryLog log;
        korvotest::FileSizeLimit full (500);
        undo = O::undoBatch (nullptr, nullptr, folders, "bfull-1");
    }
    EXPECT_EQ ((int) undo["failed"], 1) << juce::JSON::toString (undo, false);
    EXPECT_EQ (smallThere.getSize(), 1000);
    EXPECT_FALSE (small.exists());
}

// An undo that was stopped after it had put some files back (the player quit): the next undo
// goes on with the rest instead of failing on those; a file that really went is still reported.
TEST (OrganizerInterrupt, UndoCutShortGoesOnWhereItStopped)
{
    korvotest::TempDir dir;
    korvotest::DataFolderOverride data (dir.file ("data"));
    const auto root = dir.file ("Music");
    const auto a = root.getChildFile ("a.flac"), b = root.getChildFile ("b.flac"), c = root.getChildFile ("c.flac");
    ASSERT_TRUE (root.createDirectory() && a.replaceWithText ("a") && b.replaceWithText ("bb") && c.replaceWithText ("ccc"));
    const juce::Array<juce::File> folders { root };
    const auto applied = O::executeBatch (nullptr, nullptr, folders, juce::Array<juce::var> {
        op ("rename", c.getFullPathName(), "name", "c2.flac"),
        op ("rename", a.getFullPathName(), "name", "a2.flac"),
        op ("rename", b.getFullPathName(), "name", "b2.flac"),
    }, "bundo-1", 1);
    ASSERT_EQ ((int) applied["renamed"], 3);
    // The stopped undo had moved b back (it goes last to first); c2 was deleted by the user.
    ASSERT_TRUE (root.getChildFile ("b2.flac").moveFileTo (b));
    ASSERT_TRUE (root.getChildFile ("c2.flac").deleteFile());

    const auto undo = O::undoBatch (nullptr, nullptr, folders, "bundo-1");
    EXPECT_EQ ((int) undo["undone"], 1) << juce::JSON::toString (undo, false);
    EXPECT_EQ ((int) undo["skipped"], 1);
    EXPECT_EQ ((int) undo["failed"], 1);
    EXPECT_EQ (undo["results"][2]["error"].toString(), "moved file no longer exists: " + root.getChildFile ("c2.flac").getFullPathName());
    EXPECT_EQ (a.loadFileAsString() + b.loadFileAsString(), "abb");
    EXPECT_EQ (O::journalListing()["batches"][0]["status"].toString(), "undone");
}

// Moves into new folders make them; the undo removes those that are empty again, and keeps one
// that the user has put a file into since.
TEST (OrganizerInterrupt, UndoRemovesTheFoldersItsMovesMade)
{
    korvotest::TempDir dir;
    korvotest::DataFolderOverride data (dir.file ("data"));
    const auto root = dir.file ("Music");
    const auto one = root.getChildFile ("one.flac"), two = root.getChildFile ("two.flac");
    ASSERT_TRUE (root.createDirectory() && one.replaceWithText ("1") && two.replaceWithText ("2"));
    const juce::Array<juce::File> folders { root };
    const auto deep = root.getChildFile ("Artist/Album/CD 1");
    const auto ops = juce::var (juce::Array<juce::var> {
        op ("move", one.getFullPathName(), "to", deep.getChildFile ("one.flac").getFullPathName()),
        op ("move", two.getFullPathName(), "to", root.getChildFile ("Artist/Album/two.flac").getFullPathName()),
    });
    const auto applied = O::executeBatch (nullptr, nullptr, folders, ops, "bfolders-1", 1);
    ASSERT_EQ ((int) applied["moved"], 2) << juce::JSON::toString (applied, false);
    ASSERT_TRUE (root.getChildFile ("Artist").getChildFile ("keep.txt").replaceWithText ("mine"));

    const auto undo = O::undoBatch (nullptr, nullptr, folders, "bfolders-1");
    EXPECT_EQ ((int) undo["undone"], 2) << juce::JSON::toString (undo, false);
    EXPECT_EQ (one.loadFileAsString() + two.loadFileAsString(), "12");
    EXPECT_FALSE (deep.exists());
    EXPECT_FALSE (root.getChildFile ("Artist/Album").exists());
    EXPECT_TRUE (root.getChildFile ("Artist/keep.txt").existsAsFile());
}

void writeTone (const juce::File& f)
{
    juce::AudioBuffer<float> tone (1, 4410);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.25f * std::sin ((float) i * 0.06f));
    auto out = f.createOutputStream();
    ASSERT_NE (out, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (out.release(), 44100.0, 1, 16, {}, 0));
    ASSERT_NE (w, nullptr);
    w->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
}

// A library over one folder of short tones, with its scan and a track's play count.
struct ToneLibrary
{
    korvotest::TempDir dir;
    korvotest::DataFolderOverride data { dir.file ("data") };
    juce::File root = dir.file ("Music");
    MusicLibrary lib;
    juce::AudioFormatManager formats;

    explicit ToneLibrary (std::initializer_list<const char*> names)
    {
        root.createDirectory();
        for (const auto* name : names)
            writeTone (root.getChildFile (name));
        EXPECT_TRUE (lib.openDatabase (dir.file ("library.db")));
        lib.setLibraryFolders ({ root });
        formats.registerBasicFormats();
    }

    // Whatever was posted runs first, then one more scan of the folder to its end.
    bool rescan()
    {
        korvotest::runPostedMessages();
        bool done = false;
        lib.rescanFolderAsync (root, formats, [&done] { done = true; });
        return korvotest::runMessageLoopUntil ([&] { return done; }, 30000);
    }

    int playCount (const juce::File& f)
    {
        MusicFile t;
        return lib.findFileByPath (f.getFullPathName(), t) ? t.playCount : -1;
    }
};

// Apply and undo through the natives the pages get, on a scanned library.
TEST (OrganizerInterrupt, MovedTracksKeepFavouritePlaylistAndPlayCount)
{
    ToneLibrary t ({ "a.wav", "b.wav", "c.wav" });
    auto& lib = t.lib;
    auto& formats = t.formats;
    const auto root = t.root;
    const auto a = root.getChildFile ("a.wav"), b = root.getChildFile ("b.wav"), c = root.getChildFile ("c.wav");
    ASSERT_TRUE (t.rescan());
    ASSERT_TRUE (lib.addFavorite (a.getFullPathName()));
    const auto list = lib.createPlaylist ("Mix", {}, { c.getFullPathName(), a.getFullPathName(), b.getFullPathName() });
    ASSERT_TRUE (list.isNotEmpty());
    ASSERT_TRUE (lib.database->connection.execute ("UPDATE tracks SET play_count = 7 WHERE file_path = '" + a.getFullPathName() + "';"));

    WebViewPageSetup::OrganizeNativeContext ctx;
    ctx.library = &lib;
    ctx.getFormatManager = [&formats] { return &formats; };
    const auto natives = WebViewPageSetup::withOrganizeNatives ({}, ctx).getNativeFunctions();
    const auto run = [&] (const char* name, const juce::var& arg)
    {
        juce::var answer;
        natives.at (name) ({ arg }, [&answer] (juce::var v) { answer = v; });
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! answer.isVoid(); }, 30000)) << name;
        // The rescan of the library folder, started before the answer came, has ended too.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! lib.isScanningNow(); }, 30000));
        return answer;
    };
    const auto playlist = [&]
    {
        for (const auto& p : lib.getUserPlaylists())
            if (p.id == list)
                return p.tracks.joinIntoString ("|");
        return juce::String();
    };
    const auto playCount = [&t] (const juce::File& f) { return t.playCount (f); };

    const auto a2 = root.getChildFile ("Sorted/Artist/a.wav"), b2 = root.getChildFile ("bee.wav");
    const auto applied = run ("llmOrganizeApply", juce::Array<juce::var> {
        op ("move", a.getFullPathName(), "to", a2.getFullPathName()),
        op ("rename", b.getFullPathName(), "name", "bee.wav"),
    });
    ASSERT_TRUE ((bool) applied["ok"]) << juce::JSON::toString (applied, false);
    EXPECT_TRUE (lib.isFavorite (a2.getFullPathName()));
    EXPECT_FALSE (lib.isFavorite (a.getFullPathName()));
    EXPECT_EQ (lib.getFavorites().size(), 1);
    EXPECT_EQ (playlist(), c.getFullPathName() + "|" + a2.getFullPathName() + "|" + b2.getFullPathName());
    EXPECT_EQ (playCount (a2), 7);
    EXPECT_EQ (playCount (a), -1);

    const auto undone = run ("llmOrganizeUndo", applied["batchId"]);
    EXPECT_EQ ((int) undone["undone"], 2) << juce::JSON::toString (undone, false);
    EXPECT_TRUE (lib.isFavorite (a.getFullPathName()));
    EXPECT_EQ (lib.getFavorites().size(), 1);
    EXPECT_EQ (playlist(), c.getFullPathName() + "|" + a.getFullPathName() + "|" + b.getFullPathName());
    EXPECT_EQ (playCount (a), 7);
    EXPECT_EQ (playCount (a2), -1);
}
// Tells when a scan ended without the message loop (its completion is posted there).
struct ScanEndWatch : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (! message.contains ("folder scan: finished"))
            return;
        const std::lock_guard<std::mutex> l (lock);
        ++ended;
        changed.notify_all();
    }
    bool waitForAnEnd()
    {
        std::unique_lock<std::mutex> l (lock);
        return changed.wait_for (l, std::chrono::seconds (30), [this] { return ended > 0; });
    }
    std::mutex lock;
    std::condition_variable changed;
    int ended = 0;
    korvotest::ScopedLogger installed { *this };
};

// The rescan an apply asks for can still be on its way (a busy machine) when the undo moves the
// files back. Here it stands just before reading library.db's rows while the undo runs.
TEST (OrganizerInterrupt, AnUndoDuringARescanKeepsThePlayCount)
{
    ToneLibrary t ({ "a.wav" });
    auto& lib = t.lib;
    auto& formats = t.formats;
    const auto root = t.root;
    const auto a = root.getChildFile ("a.wav"), a2 = root.getChildFile ("Sorted/a.wav");
    const auto rescan = [&t] { return t.rescan(); };
    const auto playCount = [&t] (const juce::File& f) { return t.playCount (f); };
    ASSERT_TRUE (rescan());
    ASSERT_TRUE (lib.addFavorite (a.getFullPathName()));
    ASSERT_TRUE (lib.database->connection.execute ("UPDATE tracks SET play_count = 7;"));

    const juce::Array<juce::File> folders { root };
    const auto ops = juce::var (juce::Array<juce::var> { op ("move", a.getFullPathName(), "to", a2.getFullPathName()) });
    ASSERT_EQ ((int) O::executeBatch (&lib, &formats, folders, ops, "race-1", 1)["moved"], 1);
    ASSERT_TRUE (rescan());
    ASSERT_EQ (playCount (a2), 7);

    ScanEndWatch scanEnd;
    std::optional<juce::ScopedLock> holdRows;
    holdRows.emplace (lib.database->mutex);
    bool rescanned = false;
    lib.rescanFolderAsync (root, formats, [&rescanned] { rescanned = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return lib.isScanningNow(); }, 30000));

    juce::var undone;
    std::promise<void> finished;
    auto undoEnded = finished.get_future();
    std::thread worker ([&]
    {
        undone = O::undoBatch (&lib, &formats, folders, "race-1");
        finished.set_value();
    });
    // An undo that does not wait for the scan is done long before this; one that waits is not.
    undoEnded.wait_for (std::chrono::seconds (3));
    holdRows.reset();
    // Nothing posted meanwhile runs before the scan is through.
    ASSERT_TRUE (scanEnd.waitForAnEnd());
    worker.join();
    EXPECT_EQ ((int) undone["undone"], 1) << juce::JSON::toString (undone, false);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rescanned; }, 30000));
    ASSERT_TRUE (rescan());

    EXPECT_EQ (playCount (a), 7);
    EXPECT_EQ (playCount (a2), -1);
    EXPECT_TRUE (lib.isFavorite (a.getFullPathName()));
}
} // namespace organizer_interrupt
