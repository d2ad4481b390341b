/*
 * Checks the lyrics answers of the remote HTTP server by sending real loopback requests to a
 * RemoteRig and comparing the JSON with known lyrics. Helpers build numbered lyrics, so the window
 * a route returns can be read off its line indexes. One test sets the engine's lyrics state
 * directly, one writes the file beside a track, and one runs a download against a local service
 * and follows its outcome through the saved file, the notifications, the WebSocket push and both
 * HTTP routes.
 */
#include "RemoteRig.h"
#include "Audio/StreamServer.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/EngineRemote.h"
#include "Remote/OscManager.h"
#include "Online/LrcGet.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace
{
juce::String lrcOfLines (int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text << "[" << juce::String (i / 60).paddedLeft ('0', 2) << ":" << juce::String (i % 60).paddedLeft ('0', 2) << ".00]line " << i << "\n";
    return text;
}

// "first..last (count)" of a lyrics answer's lines, checking that every line is in order.
juce::String rangeOf (const juce::var& lines)
{
    // A var that is no array gives null here, so a missing "lines" and an empty one both read
    // "none".
    auto* a = lines.getArray();
    if (a == nullptr || a->isEmpty())
        return "none";
    // The summary below shows only the ends and the count, so a gap or a swap inside has to be
    // caught here.
    for (int i = 1; i < a->size(); ++i)
        if ((int) (*a)[i]["index"] != (int) (*a)[i - 1]["index"] + 1)
            return "out of order";
    return (*a)[0]["index"].toString() + ".." + a->getLast()["index"].toString() + " (" + juce::String (a->size()) + ")";
}

// The length is counted in UTF-8 bytes, not characters, so a body with non-ASCII text would not be
// cut short.
korvotest::StreamRoute jsonRoute (const juce::String& body, const juce::String& status)
{
    korvotest::StreamRoute r;
    r.body = juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8());
    r.statusLine = status;
    r.contentType = "application/json";
    r.sendContentLength = true;
    return r;
}
} // namespace

TEST (RemoteLyrics, CurrentLyricsShowTheLineBeforeTheActiveOneAndFortyAfter)
{
    RemoteRig rig;
    // This is the engine's own lyrics object, so what the test writes to it is what the route
    // answers from.
    auto& lyrics = rig.rig.engine.currentLyrics;

    auto none = get (rig.port(), "/api/v1/player/lyrics");
    ASSERT_EQ (none.status, 200) << none.body;
    EXPECT_EQ (juce::JSON::toString (none.data(), true), R"({"hasLyrics": false, "isSynced": false, "activeIndex": -1, "lines": []})");

    lyrics.parseLrcContent (lrcOfLines (100));
    ASSERT_EQ (lyrics.entries.size(), 100);
    struct Case { int active; const char* query; const char* range; };
    // The window starts one line before the active one and ends forty after it, both clamped to
    // the 100 lines: 50 gives 1 + 1 + 40 = 42 lines, 0 has no line before it and gives 41, and 95
    // stops at 99. With no active line (-1) it is the first forty. "full" counts by being there,
    // so "?full=0" still gives everything, while "fullish" is another name and changes nothing.
    const Case cases[] = {
        { 50, "", "49..90 (42)" },
        { 0, "", "0..40 (41)" },
        { 1, "", "0..41 (42)" },
        { -1, "", "0..39 (40)" },
        { 95, "", "94..99 (6)" },
        { 50, "?full", "0..99 (100)" },
        { 50, "?full=0", "0..99 (100)" },
        { 50, "?fullish=1", "49..90 (42)" },
    };
    for (auto& c : cases)
    {
        // Set directly, so no playback has to reach the line.
        lyrics.activeIndex = c.active;
        auto r = get (rig.port(), std::string ("/api/v1/player/lyrics") + c.query);
        ASSERT_EQ (r.status, 200) << r.body;
        EXPECT_EQ (rangeOf (r.data()["lines"]), c.range) << c.active << c.query;
        EXPECT_EQ ((int) r.data()["activeIndex"], c.active);
        EXPECT_TRUE ((bool) r.data()["hasLyrics"]);
        EXPECT_TRUE ((bool) r.data()["isSynced"]);
    }
    lyrics.activeIndex = 3;
    auto r = get (rig.port(), "/api/v1/player/lyrics");
    auto third = r.data()["lines"][1];
    EXPECT_EQ (juce::JSON::toString (third, true), R"({"index": 3, "time": 3.0, "text": "line 3"})");
}

TEST (RemoteLyrics, TrackLyricsAreTheFileBesideTheTrack)
{
    RemoteRig rig;
    // The path comes from the same function the downloader test uses, so no naming rule is
    // repeated here.
    auto lrcOf = [&] (int i) { return LrcGet::getLrcFileForAudio (rig.files[i]); };
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        bool has, synced;
        juce::String content;
    };
    // Leading blanks must neither hide the time tags from the check for synced lyrics nor be
    // trimmed from the content sent back. The cases write with "\n" line ends so that the text can
    // be compared exactly.
    const juce::String synced = "  \n[00:01.00]one\n[00:02.00]two";
    const std::vector<Case> cases {
        { "no file", [] (const juce::File&) {}, false, false, "" },
        { "time-tagged after blanks", [&] (const juce::File& f) { f.replaceWithText (synced, false, false, "\n"); }, true, true, synced },
        { "plain text", [] (const juce::File& f) { f.replaceWithText ("just words\nmore", false, false, "\n"); }, true, false, "just words\nmore" },
        { "a folder of that name", [] (const juce::File& f) { f.createDirectory(); }, false, false, "" },
        { "larger than any lyrics file", [] (const juce::File& f)
          {
              juce::FileOutputStream out (f);
              juce::MemoryBlock big ((size_t) LyricsData::maxFileBytes + 1, true);
              out.write (big.getData(), big.getSize());
          },
          false, false, "" },
    };
    for (auto& c : cases)
    {
        auto f = lrcOf (0);
        // The case before may have left a file or a folder of this name, and the recursive delete
        // removes either.
        f.deleteRecursively();
        c.make (f);
        auto r = get (rig.port(), "/api/v1/library/tracks/" + rig.idOf (0).toStdString() + "/lyrics");
        ASSERT_EQ (r.status, 200) << c.what << r.body;
        EXPECT_EQ (r.data()["trackId"].toString(), rig.idOf (0)) << c.what;
        EXPECT_EQ ((bool) r.data()["hasLyrics"], c.has) << c.what;
        EXPECT_EQ ((bool) r.data()["synced"], c.synced) << c.what;
        EXPECT_EQ (r.data()["content"].toString(), c.content) << c.what;
    }
    lrcOf (0).deleteRecursively();
    // An unknown track is a 404, unlike a known track without lyrics, which answered 200 with
    // hasLyrics false above.
    EXPECT_EQ (get (rig.port(), "/api/v1/library/tracks/abc123/lyrics").status, 404);
}

// "/player/lyrics/download" over OSC against a loopback lyrics service: the file is saved, the
// engine's lyrics and the HTTP routes show it, WebSocket clients get "lyricsReady", and the
// outcome is told as a notification; a failure tells it too and pushes nothing.
TEST (RemoteLyrics, DownloadOverOscSavesTellsAndPushesLyricsReady)
{
    // The rig's own server stays stopped, because this test starts the one that the engine owns.
    RemoteRig rig (false);
    auto& e = rig.rig.engine;
    korvotest::StreamServer service;
    ASSERT_TRUE (service.start());
    e.lyricsServiceUrl = service.url ("");

    e.remoteServices = remote::makeEngineRemoteServices();
    e.httpServer.reset (new remote::HttpServer());
    e.httpServer->library = rig.library.get();
    e.httpServer->engine = &e;
    e.httpServer->lanAccess = false;
    e.httpServer->port = 0;
    ASSERT_TRUE (e.httpServer->start (0));
    const int port = e.httpServer->getActualPort();
    // The client connects before any download, so that no event can be pushed before it listens.
    WsClient ws (port, "/api/v1/player/nowplaying/ws");
    ASSERT_TRUE (ws.connected());

    e.setCurrentPlaybackFiles ({ korvotest::trackFor (rig.files[0]) });
    e.playFileAtIndex (0);
    // The command carries no track, so the file must be the engine's current one before it is
    // sent.
    ASSERT_TRUE (rig.rig.runUntil ([&] { return e.currentFile.filePath == rig.files[0].getFullPathName(); }));
    e.pause();

    remote::OscManager osc;
    auto download = [&] { remote::runOscCommand (e, osc, { "/player/lyrics/download", {} }); };
    // Looks only at notifications from position `from` on, so an older one with the same title
    // cannot satisfy the wait. A timeout returns a text that no expected message equals, which
    // makes the comparison fail readably.
    auto notified = [] (const juce::String& title, size_t from)
    {
        juce::String message;
        const bool found = korvotest::runMessageLoopUntil ([&]
        {
            auto h = NotificationManager::getInstance().getRecentMessages();
            for (size_t i = from; i < h.size(); ++i)
                if (h[i].title == title)
                    return (message = h[i].message), true;
            return false;
        }, 30000);
        return found ? message : juce::String ("(no notification)");
    };
    auto isLyricsReady = [] (const juce::var& m) { return m["data"]["event"] == "lyricsReady"; };

    service.setRoute ("/api/get", jsonRoute (R"({"error":"NotFound","message":"Failed to find specified track"})", "HTTP/1.0 404 Not Found"));
    auto historyAt = NotificationManager::getInstance().getRecentMessages().size();
    auto wsAt = ws.messages().size();
    download();
    EXPECT_EQ (notified ("LyricsDownloadFailed", historyAt), "a - NotFound: Failed to find specified track");
    EXPECT_FALSE (LrcGet::getLrcFileForAudio (rig.files[0]).exists());

    service.setRoute ("/api/get", jsonRoute (R"({"syncedLyrics":"[00:01.00]hello\n[00:02.00]again","plainLyrics":"hello\nagain"})", "HTTP/1.0 200 OK"));
    // The notification position is taken again, but wsAt is not, so the wait below also covers
    // events from the failed attempt.
    historyAt = NotificationManager::getInstance().getRecentMessages().size();
    download();
    EXPECT_TRUE (notified ("Lyrics Downloaded", historyAt).startsWith ("LyricsSavedToa.wav")) ;
    ASSERT_TRUE (ws.waitFor ([&] (const juce::var& m) { return isLyricsReady (m) && m["data"]["value"] == rig.idOf (0); }, wsAt, 20000));
    // Counts over all messages since the connection opened, so a push from the failed download
    // would make this 2.
    int readyEvents = 0;
    for (auto& m : ws.messages())
        readyEvents += isLyricsReady (juce::JSON::parse (juce::String (m))) ? 1 : 0;
    EXPECT_EQ (readyEvents, 1) << "the failed download pushed an event too";

    auto current = get (port, "/api/v1/player/lyrics?full");
    EXPECT_EQ (rangeOf (current.data()["lines"]), "0..1 (2)");
    EXPECT_EQ (current.data()["lines"][0]["text"].toString(), "hello");
    auto track = get (port, "/api/v1/library/tracks/" + rig.idOf (0).toStdString() + "/lyrics");
    // The service offered synced and plain lyrics, and the synced text is what was saved.
    EXPECT_EQ (track.data()["content"].toString(), "[00:01.00]hello\n[00:02.00]again");
    EXPECT_TRUE ((bool) track.data()["synced"]);

    // Ends the engine's remote control while the rig's library, which its server points at, still
    // exists.
    e.shutdownRemoteControl();
}
