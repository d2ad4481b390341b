/*
 * Runs the lyrics download against a local StreamServer that answers /api/get with prepared
 * replies, first through LrcGet alone and then through the engine of an EngineRig. A reply travels
 * from the route through the client's parsing into an .lrc file next to the audio file, and the
 * result comes back through a callback that arrives while the test runs the message loop. The
 * tests therefore start a request, pump the loop until a captured local changes, and only then
 * look at the result and the file on disk. Engine tests set lyricsServiceUrl before the first
 * request, so that it goes to the local server.
 */
#include <gtest/gtest.h>

#include "EngineRig.h"
#include "StreamServer.h"
#include "Online/LrcGet.h"

using namespace korvotest;

namespace
{
struct Done
{
    std::vector<std::pair<bool, juce::String>> calls;
};
} // namespace

// Runs one reply after another through a fresh client and compares the result, the error text and
// the .lrc file left on disk. The request itself is checked once at the end, from what the server
// recorded.
TEST (OnlineLyrics, AnswersSavedAsTheTracksLrc)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    TempDir dir;

    struct Case
    {
        const char* name;
        StreamRoute route;
        bool ok;
        const char* error;
        const char* saved; // file content afterwards; nullptr: the earlier file is kept
        int entries;
    };
    // The rows pin which field wins: lyricsfile over syncedLyrics, instrumental over syncedLyrics,
    // and plainLyrics when syncedLyrics is null. They also pin how an error reads: "error:
    // message" when both are there, the error alone when the message is empty, and a general text
    // when only a message came. The oversized row is valid JSON of about 6 MB (three bytes, 2 *
    // 1024 * 1024 times), so its "Invalid JSON response" comes from the length and not from the
    // syntax.
    const Case cases[] = {
        { "synced", jsonRoute (R"({"syncedLyrics":"[00:01.00]one\n[00:02.00]two","plainLyrics":"one\ntwo","instrumental":false})"),
          true, "", "[00:01.00]one\n[00:02.00]two", 2 },
        { "plain", jsonRoute (R"({"syncedLyrics":null,"plainLyrics":"first\nsecond\nthird"})"), true, "", "first\nsecond\nthird", 3 },
        { "lyrics file first", jsonRoute (R"({"lyricsfile":"lines:\n  - text: hi\n    start_ms: 10","syncedLyrics":"[00:01.00]x"})"),
          true, "", "lines:\n  - text: hi\n    start_ms: 10", 1 },
        { "instrumental", jsonRoute (R"({"instrumental":true,"syncedLyrics":"[00:01.00]x"})"), true, "", "[au: instrumental]", 0 },
        { "service error", jsonRoute (R"({"error":"NotFound","message":"Failed to find specified track"})", "HTTP/1.0 404 Not Found"),
          false, "NotFound: Failed to find specified track", nullptr, 0 },
        { "error, empty message", jsonRoute (R"({"error":"Bad","message":""})"), false, "Bad", nullptr, 0 },
        { "message only", jsonRoute (R"({"message":"nothing"})", "HTTP/1.0 404 Not Found"), false, "No lyrics found for this track", nullptr, 0 },
        { "array", jsonRoute ("[1,2]"), false, "Invalid JSON response", nullptr, 0 },
        { "not json", jsonRoute ("<html>"), false, "Invalid JSON response", nullptr, 0 },
        { "past what the client reads", jsonRoute ("{\"plainLyrics\":\"" + juce::String::repeatedString ("la ", 2 * 1024 * 1024) + "\"}"), false,
          "Invalid JSON response", nullptr, 0 },
        { "empty", jsonRoute (""), false, "Network error or no response from LRCLIB", nullptr, 0 },
    };
    int n = 0;
    for (auto& c : cases)
    {
        server.setRoute ("/api/get", c.route);
        LrcGet client (server.url (""));
        // A new name for each case keeps one case's saved lyrics from being taken for the next
        // one's.
        const auto audio = dir.file ("track" + juce::String (n++) + ".flac");
        const auto lrc = LrcGet::getLrcFileForAudio (audio);
        // Text that no reply contains is put there first, so a failed download that touched the
        // file would show, and a successful one has to replace it.
        ASSERT_TRUE (lrc.replaceWithText ("[00:09.00]earlier"));

        bool called = false;
        LrcGet::DownloadResult got;
        client.downloadLyricsAsync ({ "Song", "Band", "", 245.5, audio.getFullPathName() }, lrc,
                                    [&] (const TrackInfo& info, const LrcGet::DownloadResult& r)
                                    {
                                        // Delivery on the message thread is also what lets the
                                        // plain locals `got` and `called` be written here and read
                                        // by the waiting loop without a lock.
                                        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                                        EXPECT_EQ (info.filePath, audio.getFullPathName());
                                        got = r;
                                        called = true;
                                    });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return called; }, 20000)) << c.name;
        EXPECT_EQ (got.success, c.ok) << c.name;
        EXPECT_EQ (got.error, c.error) << c.name;
        EXPECT_EQ (lrc.loadFileAsString(), c.saved != nullptr ? juce::String (c.saved) : juce::String ("[00:09.00]earlier")) << c.name;
        // Neither success nor failure may leave a temporary file beside the lyrics.
        EXPECT_TRUE (lrc.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp*").isEmpty()) << c.name;
        // Entries are counted only where a reply was saved. The instrumental case gives 0, since
        // its file holds a tag and no line of lyrics.
        if (c.saved != nullptr)
        {
            LyricsData d;
            d.loadLrcFile (lrc);
            EXPECT_EQ (d.entries.size(), c.entries) << c.name;
        }
    }

    // The request: fixed path, placeholders for empty fields, rounded duration, the two headers.
    const auto requests = server.requests();
    ASSERT_FALSE (requests.empty());
    // This is the "synced" case's request: its empty album became "Unknown%20Album", and 245.5
    // seconds went out as 246.
    const auto& first = requests.front();
    EXPECT_EQ (first.path, "/api/get");
    EXPECT_EQ (first.target, "/api/get?artist_name=Band&track_name=Song&album_name=Unknown%20Album&duration=246");
    EXPECT_EQ (first.headers["user-agent"], "KorvoPlayer/1.0");
    EXPECT_EQ (first.headers["accept"], "application/json");
    // The base address ends in a slash here, yet the result must have just one before "api". With
    // 245.4 giving 245 and 245.5 giving 246 above, neither cutting off nor always rounding up
    // would pass.
    LrcGet naming ("http://h/");
    EXPECT_EQ (naming.requestUrl ("", "", "", 245.4), "http://h/api/get?artist_name=Unknown%20Artist&track_name=Unknown%20Title&album_name=Unknown%20Album&duration=245");
    // Only the last extension is replaced, so "a.b.flac" keeps its inner dot.
    EXPECT_EQ (LrcGet::getLrcFileForAudio (juce::File ("/m/a.b.flac")).getFullPathName(), "/m/a.b.lrc");
}

// Destroys the client while its request hangs: the destructor must return quickly, and neither the
// callback nor the file may appear afterwards.
TEST (OnlineLyrics, TeardownDuringAStalledRequestIsPromptAndSilent)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto stalled = jsonRoute (R"({"syncedLyrics":"[00:01.00]never"})");
    stalled.stallAfterBytes = 0; // headers, then nothing, connection held open
    server.setRoute ("/api/get", stalled);
    TempDir dir;
    const auto lrc = dir.file ("song.lrc");

    bool called = false;
    auto client = std::make_unique<LrcGet> (server.url (""));
    client->downloadLyricsAsync ({ "Song", "Band", "Album", 100.0, dir.file ("song.flac").getFullPathName() }, lrc,
                                 [&] (const TrackInfo&, const LrcGet::DownloadResult&) { called = true; });
    // Waiting until the server has seen the request makes sure the teardown meets one in progress,
    // not one that has yet to start.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.requestCount ("/api/get") > 0; }, 20000));
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    client.reset();
    const double ms = juce::Time::getMillisecondCounterHiRes() - t0;
    // A callback already posted to the message thread would be delivered in these 100 ms and set
    // `called`; without them it could go unnoticed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    std::printf ("[ figures ] lyrics client teardown mid-request: %.1f ms\n", ms);
    EXPECT_LT (ms, 100.0);
    EXPECT_FALSE (called);
    EXPECT_FALSE (lrc.exists());
}

// Three searches are started together, for another track, the playing one and a missing file; only
// the playing one may change the lyrics the engine holds.
TEST (OnlineLyrics, EngineReloadsTheCurrentTracksLyrics)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/api/get", jsonRoute (R"({"syncedLyrics":"[00:00.50]hello\n[00:01.50]world"})"));
    TempDir dir;
    EngineRig rig;
    rig.engine.lyricsServiceUrl = server.url ("");

    struct Events : PlaybackStateListener
    {
        void onLyricsLoaded (const juce::File&, bool ok) override { loaded.push_back (ok); }
        void onLyricsDownloadFinished (const juce::File& f, bool ok) override { finished.add ({ f.getFileName(), ok }); }
        std::vector<bool> loaded;
        juce::Array<std::pair<juce::String, bool>> finished;
    } events;
    // Registered before playback starts, so that the load attempt made for the new track is
    // counted as loaded[0].
    rig.engine.addPlaybackListener (&events);

    const auto current = dir.file ("current.wav"), other = dir.file ("other.wav");
    writePositionWav (current, 48000 * 3, 48000.0);
    writePositionWav (other, 48000 * 3, 48000.0);
    ASSERT_TRUE (rig.engine.playMusicFile (trackFor (current), 0, nullptr));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return events.loaded.size() == 1; }, 10000));
    EXPECT_FALSE (events.loaded[0]); // no lyrics yet

    std::vector<std::pair<bool, juce::String>> done;
    rig.engine.searchAndDownloadLyrics (trackFor (other), [&] (bool ok, const juce::String& m) { done.push_back ({ ok, m }); });
    rig.engine.searchAndDownloadLyrics (trackFor (current), [&] (bool ok, const juce::String& m) { done.push_back ({ ok, m }); });
    rig.engine.searchAndDownloadLyrics (trackFor (dir.file ("gone.wav")), [&] (bool ok, const juce::String& m) { done.push_back ({ ok, m }); });
    // Three callbacks but two finished events: the missing file answers its caller and is expected
    // to raise no event.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return done.size() == 3 && events.finished.size() == 2; }, 20000));

    // The missing file was asked for last but answers first, as it needs no request; the other two
    // follow in the order they were started.
    EXPECT_EQ (done[0], std::make_pair (false, juce::String ("File not found"))); // posted at once
    EXPECT_EQ (done[1], std::make_pair (true, juce::String ("LyricsSavedToother.wav")));
    EXPECT_EQ (done[2], std::make_pair (true, juce::String ("LyricsSavedTocurrent.wav - NowDisplayingForTrack")));
    EXPECT_EQ (events.finished[1], std::make_pair (juce::String ("current.wav"), true));
    // Only the current track's lyrics were reloaded.
    ASSERT_EQ (rig.engine.currentLyrics.entries.size(), 2);
    EXPECT_EQ (rig.engine.currentLyrics.entries[1].lines[0], "world");
    EXPECT_EQ (events.loaded.back(), true);
    EXPECT_TRUE (dir.file ("other.lrc").existsAsFile());
    // `events` is declared after `rig` and so is destroyed before it; the engine must let go of
    // the pointer first.
    rig.engine.removePlaybackListener (&events);
}

// Progress and totals count only tracks whose file exists: of three tracks with one missing, the
// total is 2 and progress runs 1 of 2, 2 of 2. A batch with nothing to do must still report
// completion, with 0 of 0.
TEST (OnlineLyrics, BatchCountsTheFilesThatExist)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/api/get", jsonRoute (R"({"syncedLyrics":"[00:01.00]la"})"));
    TempDir dir;
    EngineRig rig;
    rig.engine.lyricsServiceUrl = server.url ("");

    const auto a = dir.file ("a.wav"), b = dir.file ("b.wav");
    writePositionWav (a, 4800, 48000.0);
    writePositionWav (b, 4800, 48000.0);

    struct Case
    {
        const char* name;
        juce::Array<MusicFile> tracks;
        std::vector<std::pair<int, int>> progress;
        std::pair<int, int> complete;
    };
    const Case cases[] = {
        { "one of three missing", { trackFor (a), trackFor (dir.file ("gone.wav")), trackFor (b) }, { { 1, 2 }, { 2, 2 } }, { 2, 2 } },
        { "all missing", { trackFor (dir.file ("x.wav")), trackFor (dir.file ("y.wav")) }, {}, { 0, 0 } },
        { "empty", {}, {}, { 0, 0 } },
    };
    for (const auto& c : cases)
    {
        std::vector<std::pair<int, int>> progress;
        std::vector<std::pair<int, int>> completes;
        rig.engine.searchAndDownloadLyricsBatch (c.tracks, [&] (int done, int total) { progress.push_back ({ done, total }); },
                                                 [&] (int ok, int total)
                                                 {
                                                     // Checked inside the callback to pin the order:
                                                     // every progress report must have come before the
                                                     // completion.
                                                     EXPECT_EQ (progress.size(), c.progress.size()) << c.name;
                                                     completes.push_back ({ ok, total });
                                                 });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! completes.empty(); }, 20000)) << c.name;
        // Leaves time for a stray second completion or late progress report, which the exact
        // comparisons below would then catch.
        rig.pump (50);
        EXPECT_EQ (progress, c.progress) << c.name;
        ASSERT_EQ (completes.size(), 1u) << c.name;
        EXPECT_EQ (completes[0], c.complete) << c.name;
    }
    EXPECT_EQ (a.withFileExtension ("lrc").loadFileAsString(), "[00:01.00]la");
    EXPECT_EQ (b.withFileExtension ("lrc").loadFileAsString(), "[00:01.00]la");
}

TEST (OnlineLyrics, AnAnswerTooLargeToShowIsNotSavedNorReportedSaved)
{
    // Bytes that are not UTF-8 read as single-byte text, so "é" (0xe9) takes two bytes in the
    // saved file: an answer inside the download's limit can make a file past the reader's.
    struct Case
    {
        const char* name;
        size_t letters;
        bool shown;
    };
    // Each letter is saved as two bytes, so 64 letters either side of half the limit put the file
    // about 128 bytes below or above it, while the download is only about half that size.
    const Case cases[] = {
        { "just inside what the reader takes", (size_t) LyricsData::maxFileBytes / 2 - 64, true },
        { "past it", (size_t) LyricsData::maxFileBytes / 2 + 64, false },
    };
    StreamServer server;
    ASSERT_TRUE (server.start());
    TempDir dir;
    EngineRig rig;
    rig.engine.lyricsServiceUrl = server.url ("");
    const auto current = dir.file ("current.wav");
    writePositionWav (current, 48000 * 3, 48000.0);
    // The track has to be the current one, since currentLyrics is what shows whether the saved
    // file could be read back.
    ASSERT_TRUE (rig.engine.playMusicFile (trackFor (current), 0, nullptr));
    const auto lrc = LrcGet::getLrcFileForAudio (current);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Written anew for each case, because the first case replaces it with its own large file.
        ASSERT_TRUE (lrc.replaceWithText ("[00:09.00]earlier"));
        juce::MemoryOutputStream body;
        body << "{\"plainLyrics\":\"";
        for (size_t i = 0; i < c.letters; ++i)
            body.writeByte ((char) 0xe9);
        body << "\"}";
        auto route = jsonRoute ("");
        // The body is set as raw bytes, since passing the letters through a juce::String would
        // turn each into two bytes before sending.
        route.body = body.getMemoryBlock();
        server.setRoute ("/api/get", route);

        std::vector<std::pair<bool, juce::String>> done;
        rig.engine.searchAndDownloadLyrics (trackFor (current), [&] (bool ok, const juce::String& m) { done.push_back ({ ok, m }); });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return done.size() == 1; }, 30000));
        EXPECT_EQ (done[0].first, c.shown) << done[0].second;
        EXPECT_EQ (done[0].second.startsWith ("LyricsSavedTo"), c.shown) << done[0].second;
        if (c.shown)
        {
            // The text has no line break, so it must come back as one entry with one line holding
            // all the letters, none lost or doubled.
            ASSERT_EQ (rig.engine.currentLyrics.entries.size(), 1);
            EXPECT_EQ (rig.engine.currentLyrics.entries[0].lines[0].length(), (int) c.letters);
        }
        else
        {
            // Compared inside EXPECT_TRUE so that a failure prints the file's size and not its
            // whole text.
            EXPECT_TRUE (lrc.loadFileAsString() == "[00:09.00]earlier") << lrc.getSize() << " bytes"; // kept, as with any failure
            EXPECT_TRUE (done[0].second.contains ("current"));
        }
    }
}
