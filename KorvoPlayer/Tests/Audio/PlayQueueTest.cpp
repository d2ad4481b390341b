#include <gtest/gtest.h>
#include "Support/FileSizeLimit.h"
#include "Support/KeptFiles.h"
#include "EngineRig.h"
#include "EventLog.h"
#include "Utils/AppPaths.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace korvotest;

namespace
{
juce::Array<MusicFile> makeList (int n)
{
    juce::Array<MusicFile> list;
    for (int i = 0; i < n; ++i)
    {
        MusicFile m;
        m.filePath = "/music/" + juce::String (i) + ".flac";
        m.title = juce::String (i);
        m.coverArtCacheKey = i % 2 == 0 ? "cover" + juce::String (i) : juce::String();
        list.add (m);
    }
    return list;
}

juce::String titles (const juce::Array<MusicFile>& list)
{
    juce::StringArray t;
    for (auto& m : list)
        t.add (m.title);
    return t.joinIntoString ("");
}

struct EditCase
{
    const char* what;
    const char* op; // "move", "remove", "insert"
    int a, b;       // move: from, to; remove: index; insert: index
    int currentBefore;
    const char* expectedOrder;
    int expectedCurrent;
    bool expectNotification;
};
} // namespace

TEST (PlayQueue, EditsFixTheCurrentIndex)
{
    const std::vector<EditCase> cases {
        { "move current 1 to 4", "move", 1, 4, 1, "02314", 3, true },
        { "move 0 to 2 with 2 current", "move", 0, 2, 2, "10234", 2, true },
        { "move 4 to 1 with 2 current", "move", 4, 1, 2, "04123", 3, true },
        { "move to the end", "move", 0, 5, 2, "12340", 1, true },
        { "move past the end is ignored", "move", 0, 6, 2, "01234", 2, false },
        { "move onto itself is ignored", "move", 3, 3, 2, "01234", 2, false },
        { "move negative is ignored", "move", -1, 2, 2, "01234", 2, false },
        { "remove before current", "remove", 0, 0, 2, "1234", 1, true },
        { "remove after current", "remove", 4, 0, 2, "0123", 2, true },
        { "remove current (paused) keeps the slot", "remove", 2, 0, 2, "0134", 2, true },
        { "remove current last entry", "remove", 4, 0, 4, "0123", 3, true },
        { "remove out of range", "remove", 5, 0, 2, "01234", 2, false },
        { "insert before current", "insert", 1, 0, 2, "0X1234", 3, true },
        { "insert at current", "insert", 2, 0, 2, "01X234", 3, true },
        { "insert after current", "insert", 4, 0, 2, "0123X4", 2, true },
        { "insert at -1 appends", "insert", -1, 0, 2, "01234X", 2, true },
        { "insert beyond the end appends", "insert", 99, 0, 2, "01234X", 2, true },
        { "insert with nothing current", "insert", 0, 0, -1, "X01234", -1, true },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        auto& e = rig.engine;
        EventLog log;
        e.addPlaybackListener (&log);
        e.setCurrentPlaybackFiles (makeList (5));
        e.currentIndex = c.currentBefore;
        e.playbackContext = "view:playlist:3";
        int requests = 0;
        e.playRequestCallback = [&] (const MusicFile&, int) { ++requests; };

        const juce::String op (c.op);
        if (op == "move")
            e.moveQueueItem (c.a, c.b);
        else if (op == "remove")
            e.removeQueueItem (c.a);
        else
        {
            MusicFile x;
            x.filePath = "/music/x.flac";
            x.title = "X";
            e.addQueueItem (x, c.a);
        }
        EngineRig::pump (20);

        EXPECT_EQ (juce::String (c.expectedOrder), titles (e.playbackFiles)) << c.what;
        EXPECT_EQ (c.expectedCurrent, e.currentIndex.load()) << c.what;
        EXPECT_EQ (c.expectNotification, log.events.contains ("queue")) << c.what;
        // an edit means the list no longer is the view's list: the context must not survive it
        EXPECT_EQ (c.expectNotification, e.playbackContext.isEmpty()) << c.what;
        EXPECT_EQ (0, requests) << c.what; // nothing was playing
        e.removePlaybackListener (&log);
    }
}

TEST (PlayQueue, RemovingThePlayingEntryPlaysItsSuccessor)
{
    TempDir dir;
    juce::Array<MusicFile> list;
    for (int i = 0; i < 5; ++i)
    {
        auto f = dir.file (juce::String (i) + ".wav");
        writePositionWav (f, 44100, 44100.0);
        list.add (trackFor (f));
    }

    EngineRig rig;
    auto& e = rig.engine;
    e.setCurrentPlaybackFiles (list);
    ASSERT_TRUE (e.playMusicFile (list[2], 2, nullptr));
    rig.requests.clear();

    e.removeQueueItem (2);
    EXPECT_EQ (juce::Array<int> ({ 2 }), rig.requests);
    EXPECT_EQ (list[3].filePath, e.currentFile.filePath);

    // the playing last entry: the new last one plays
    const int last = e.playbackFiles.size() - 1;
    ASSERT_TRUE (e.playMusicFile (e.playbackFiles[last], last, nullptr));
    rig.requests.clear();
    e.removeQueueItem (last);
    EXPECT_EQ (juce::Array<int> ({ last - 1 }), rig.requests);

    // the only entry while it plays: playback stops
    e.setCurrentPlaybackFiles (juce::Array<MusicFile> { list[0] });
    ASSERT_TRUE (e.playMusicFile (list[0], 0, nullptr));
    e.removeQueueItem (0);
    EXPECT_EQ (-1, e.currentIndex.load());
    EXPECT_FALSE (e.isPlaying.load());
    EXPECT_FALSE (e.transportSource.isPlaying());
}

TEST (PlayQueue, SavedFileLayoutAndTemporaryFile)
{
    TempDir dir;
    const auto file = dir.file ("KorvoPlayer/playQueue.txt");
    file.getParentDirectory().createDirectory();

    EngineRig rig;
    auto& e = rig.engine;
    e.setCurrentPlaybackFiles (makeList (3));
    e.currentIndex = 1;

    e.savePlayQueue (file);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_FALSE (file.getSiblingFile ("playQueue.txt.tmp").exists());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    auto parsed = juce::JSON::parse (text);
    EXPECT_EQ (2, (int) parsed["v"]);
    EXPECT_EQ (1, (int) parsed["index"]);
    EXPECT_FALSE (parsed.hasProperty ("ctx"));
    ASSERT_EQ (3, parsed["items"].size());
    EXPECT_EQ ("/music/1.flac", parsed["items"][1]["path"].toString());
    EXPECT_EQ ("cover2", parsed["items"][2]["cover"].toString());
    EXPECT_EQ ("", parsed["items"][1]["cover"].toString());

    // with a context only v, ctx and index are written
    e.playbackContext = "view:history";
    e.savePlayQueue (file);
    parsed = juce::JSON::parse (file.loadFileAsString());
    EXPECT_EQ ("view:history", parsed["ctx"].toString());
    EXPECT_FALSE (parsed.hasProperty ("items"));
    EXPECT_EQ (3, parsed.getDynamicObject()->getProperties().size());

    // round trip into a fresh engine
    e.playbackContext = {};
    e.savePlayQueue (file);
    {
        PlaybackEngine other;
        EXPECT_TRUE (other.restorePlayQueue (file));
        EXPECT_EQ ("012", titles (other.playbackFiles));
        EXPECT_EQ (1, other.currentIndex.load());
        EXPECT_EQ ("cover0", other.playbackFiles[0].coverArtCacheKey);
    }

    // nothing to save removes the file
    e.setCurrentPlaybackFiles ({});
    e.savePlayQueue (file);
    EXPECT_FALSE (file.exists());
}

// A whole library in the queue: the save runs on the way out, so it must not stall the quit.
// The text was once rewritten a line ending at a time, which grew with the square of the queue:
// 2 s at 2,000 tracks, over 3 min at 20,000; at this length it would run for over an hour, far
// past the test's timeout.
TEST (PlayQueue, ALibrarySizedQueueIsSavedWholeAndReadBack)
{
    TempDir dir;
    const auto file = dir.file ("playQueue.txt");
    EngineRig rig;
    auto& e = rig.engine;
    constexpr int length = 100000;
    e.setCurrentPlaybackFiles (makeList (length));
    e.currentIndex = length - 1;
    e.savePlayQueue (file);
    // Every line ends with CR LF (checked in one pass: replacing in a text this long is slow).
    const auto text = file.loadFileAsString().toStdString();
    int lines = 0, loose = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            (i > 0 && text[i - 1] == '\r' ? lines : loose)++;
        else if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            ++loose;
    EXPECT_GT (lines, length);
    EXPECT_EQ (loose, 0);
    PlaybackEngine other;
    ASSERT_TRUE (other.restorePlayQueue (file));
    ASSERT_EQ (length, other.playbackFiles.size());
    EXPECT_EQ ("/music/99999.flac", other.playbackFiles[length - 1].filePath);
    EXPECT_EQ (length - 1, other.currentIndex.load());
}

// A save that cannot complete keeps the previous queue whole and leaves nothing beside it. The
// failures are brought on by process limits, which hold for root too: no descriptor left for the
// temporary file, and a disk that fills up in the middle of the write or at its very last block
// (a short write, which the file stream does not report as an error).
TEST (PlayQueue, FailedWriteKeepsThePreviousFile)
{
    struct Case
    {
        const char* what;
        int resource;
        int queueLength;
        rlim_t fileSizeLimit;
    };
    const Case cases[] = {
        { "no descriptor", RLIMIT_NOFILE, 2, 0 },
        { "disk full midway", RLIMIT_FSIZE, 2000, 100000 },
        { "disk full at the last block", RLIMIT_FSIZE, 2, 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempDir dir;
        const auto file = dir.file ("playQueue.txt");
        ASSERT_TRUE (file.replaceWithText ("previous"));

        EngineRig rig;
        rig.engine.setCurrentPlaybackFiles (makeList (c.queueLength));

        rlimit saved {};
        ASSERT_EQ (0, ::getrlimit (c.resource, &saved));
        rlimit limited = saved;
        if (c.resource == RLIMIT_NOFILE)
        {
            // The lowest free descriptor becomes the limit: the next open fails.
            const int lowest = ::dup (0);
            ASSERT_GE (lowest, 0);
            ::close (lowest);
            limited.rlim_cur = (rlim_t) lowest;
        }
        else
            limited.rlim_cur = c.fileSizeLimit;
        MemoryLog log;
        const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ASSERT_EQ (0, ::setrlimit (c.resource, &limited));
        rig.engine.savePlayQueue (file);
        ::setrlimit (c.resource, &saved);
        std::signal (SIGXFSZ, previousHandler);

        // The error log sits on the same full disk: the run log has the one line that tells.
        const auto said = log.take();
        EXPECT_TRUE (said.startsWith ("[Save] Could not save " + file.getFullPathName() + ": ")) << said;
        EXPECT_EQ (1, juce::StringArray::fromLines (said.trimEnd()).size()) << said;
        EXPECT_EQ ("previous", file.loadFileAsString());
        EXPECT_EQ (1, dir.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories));
    }
}

TEST (PlayQueue, DamagedFilesAreIgnored)
{
    TempDir dir;
    const auto file = dir.file ("playQueue.txt");

    EngineRig rig;
    auto& e = rig.engine;
    e.setCurrentPlaybackFiles (makeList (3));
    e.savePlayQueue (file);
    const auto good = file.loadFileAsString();

    const std::vector<std::pair<const char*, juce::String>> damaged {
        { "truncated", good.substring (0, good.length() / 2) },
        { "empty", "" },
        { "not json", "\x01\x02garbage{{{" },
        { "array", "[1, 2, 3]" },
        { "binary", juce::String::createStringFromData ("\xff\xfe\x00\x41", 4) },
    };
    for (const auto& [what, content] : damaged)
    {
        ASSERT_TRUE (file.replaceWithText (content));
        PlaybackEngine fresh;
        fresh.currentIndex = 7;
        EXPECT_FALSE (fresh.restorePlayQueue (file)) << what;
        EXPECT_TRUE (fresh.playbackFiles.isEmpty()) << what;
        EXPECT_EQ (7, fresh.currentIndex.load()) << what;
    }

    // odd but valid values: wrong types are treated as absent, empty paths skipped
    ASSERT_TRUE (file.replaceWithText (R"({"v":2,"index":"x","items":[{"path":""},{"path":"/a.flac"},{"cover":"c"},5]})"));
    PlaybackEngine fresh;
    EXPECT_TRUE (fresh.restorePlayQueue (file));
    EXPECT_EQ (1, fresh.playbackFiles.size());
    EXPECT_EQ (-1, fresh.currentIndex.load());

    // an interrupted save: only the temporary sibling is there
    file.deleteFile();
    ASSERT_TRUE (dir.file ("playQueue.txt.tmp").replaceWithText (good));
    PlaybackEngine fromTmp;
    EXPECT_TRUE (fromTmp.restorePlayQueue (file));
    EXPECT_EQ (3, fromTmp.playbackFiles.size());
}

TEST (PlayQueue, ClearStopsAndNotifiesOnce)
{
    EngineRig rig;
    auto& e = rig.engine;
    EventLog log;
    e.addPlaybackListener (&log);
    e.clearQueue(); // empty: nothing
    e.setCurrentPlaybackFiles (makeList (2));
    e.currentIndex = 0;
    e.clearQueue();
    EngineRig::pump();
    EXPECT_EQ ("queue", log.joined());
    EXPECT_EQ (-1, e.currentIndex.load());
    e.removePlaybackListener (&log);
}

// A damaged queue file is kept beside it with one log line, read as no queue, and the save of an
// empty queue (which deletes the file) cannot take it with it.
TEST (PlayQueue, DamagedFileIsKeptAsideNotDeleted)
{
    TempDir dir;
    const auto previousData = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (dir.get());
    const auto file = dir.file ("playQueue.txt");
    const auto log = dir.file ("error.log");
    EngineRig rig;
    rig.engine.setCurrentPlaybackFiles (makeList (3));
    rig.engine.savePlayQueue (file);
    const auto good = file.loadFileAsString();

    auto versions = damagedVersions (good, "[", "]", PlaybackEngine::maxQueueFileBytes);
    versions.push_back ({ "not an object", [] (const juce::File& f) { f.replaceWithText ("[1, 2, 3]"); } });
    expectEachKeptAside (file, log, versions, [&]
    {
        PlaybackEngine fresh;
        PlaybackEngine::SavedQueue saved;
        EXPECT_EQ (fresh.readPlayQueueFile (file, saved), PlaybackEngine::QueueFileRead::damaged);
        EXPECT_TRUE (saved.items.isEmpty());
    }, [&]
    {
        PlaybackEngine fresh;
        fresh.savePlayQueue (file); // nothing to keep: the file is deleted, the copy stays
    });
    AppPaths::setDataFolderOverride (previousData);
}
