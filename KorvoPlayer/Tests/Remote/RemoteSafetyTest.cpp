/*
 * Drives a running remote-control server through real HTTP and WebSocket connections and compares
 * its replies with the state of the engine, library, settings and secret store behind it. Most
 * tests build a RemoteRig, which owns the server, the library files and the engine, and send
 * requests to the port that rig reports. Much of the server's work is carried out on the message
 * thread, which is also the thread the tests run on. Several tests therefore depend on when that
 * thread is blocked and when drainMessageThread lets posted work run. Tests that change server
 * fields such as lanAccess or webRemoteRoot do so while the server is stopped, then start it.
 */
#include "RemoteRig.h"
#include "Platform/SecretStore.h"
#include "Support/FileSizeLimit.h"
#include "Utils/SharedSettings.h"

#include <gtest/gtest.h>

using namespace remotetest;

// The socket is opened before the first request, so each change has to arrive as a push on a
// connection that is already open. The steps build on each other: pause, play and seek need the
// track started by playTrack.
TEST (RemoteSafety, NowPlayingSocketPushesPausePlayAndSeek)
{
    RemoteRig rig;
    WsClient ws (rig.port(), "/api/v1/player/nowplaying/ws");
    ASSERT_TRUE (ws.connected());
    auto play = send (rig.port(), "POST", "/api/v1/player/playTrack", "{\"trackId\":\"" + rig.idOf (0).toStdString() + "\"}");
    ASSERT_EQ (play.status, 200) << play.body;
    // Builds a predicate for one playing state. The track check matters for the false case: a
    // missing member reads as a void var, which converts to false, so without it a message with no
    // player state at all would count as paused.
    auto isPlaying = [] (bool playing) { return [playing] (const juce::var& m) { return (bool) m["data"]["isPlaying"] == playing && m["data"]["track"].isObject(); }; };
    ASSERT_TRUE (ws.waitFor (isPlaying (true)));

    // The message count is taken before the request goes out, and waitFor looks only from that
    // index on. Without it, the later wait for a playing state would be met at once by the message
    // that followed playTrack.
    auto from = ws.messages().size();
    ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/pause").status, 200);
    EXPECT_TRUE (ws.waitFor (isPlaying (false), from));

    from = ws.messages().size();
    ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/play").status, 200);
    EXPECT_TRUE (ws.waitFor (isPlaying (true), from));

    from = ws.messages().size();
    ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/seek", "{\"position\":3.0}").status, 200);
    // Only a lower bound is checked, slightly under the requested 3.0, because playback has been
    // resumed and the position may have moved on by the time the message is sent.
    EXPECT_TRUE (ws.waitFor ([] (const juce::var& m) { return (double) m["data"]["position"] >= 2.9; }, from));

    from = ws.messages().size();
    // Pushed straight from the server object, with no HTTP request behind it. The event name and
    // its value both arrive under "data", like the player state.
    rig.server.pushRemoteEvent ("lyricsReady", rig.idOf (0));
    EXPECT_TRUE (ws.waitFor ([&] (const juce::var& m) { return m["data"]["event"] == "lyricsReady" && m["data"]["value"] == rig.idOf (0); }, from));
}

TEST (RemoteSafety, ScanSocketSendsTheScanState)
{
    RemoteRig rig;
    WsClient ws (rig.port(), "/api/v1/system/scan/ws");
    ASSERT_TRUE (ws.connected());
    // Nothing is sent and no scan is started here, so the state has to come from connecting alone.
    // Only the presence of "scanning" is checked, not its value.
    EXPECT_TRUE (ws.waitFor ([] (const juce::var& m) { return m["status"] == "ok" && m["data"].hasProperty ("scanning"); }));
}

// Bad input of every kind: each gets a clear status with a JSON error, the server keeps
// serving and the library file is not touched.
TEST (RemoteSafety, BadInputIsRefusedAndChangesNothing)
{
    RemoteRig rig;
    auto webRoot = rig.dir.file ("web");
    webRoot.createDirectory();
    webRoot.getChildFile ("index.html").replaceWithText ("<html>remote</html>");
    // This file lies beside the web root, one level above what may be served, so a path that
    // climbs out of "web" would reach it. Its content is the word the loop below looks for in each
    // reply.
    rig.dir.file ("secret.txt").replaceWithText ("secret");
    rig.server.stop();
    rig.server.webRemoteRoot = webRoot;
    ASSERT_TRUE (rig.server.start (0));
    // Pending library changes are written out before the hash is taken, and the same call precedes
    // the second hash at the end. Both hashes thus describe a persisted state, and a difference
    // would come from the requests in between.
    rig.library->persistPlaylistsAndFavorites();
    const auto before = sha256Of (rig.dbFile());
    const auto t0 = rig.idOf (0).toStdString();

    struct Case { const char* what; std::string method, target, body; int status; };
    // The bodies reach different stages of checking. 1e999 is well-formed JSON but too large for a
    // double, so it tests the finite check rather than the parser. "%252e" becomes "%2e" after one
    // decoding and "." only after a second, so that row would climb out of the root only if the
    // path were decoded twice.
    const std::vector<Case> cases {
        { "malformed JSON", "POST", "/api/v1/player/seek", "{\"position\": 1", 400 },
        { "JSON that is no object", "POST", "/api/v1/player/volume", "[0.5]", 400 },
        { "wrong member type", "POST", "/api/v1/player/playTrack", "{\"trackId\": 5}", 400 },
        { "non-finite number", "POST", "/api/v1/player/seek", "{\"position\": 1e999}", 400 },
        { "bad track id", "GET", "/api/v1/library/tracks/%00%ff", "", 404 },
        { "id without hex digits", "POST", "/api/v1/player/playTrack", "{\"trackId\": \"zzz\"}", 404 },
        { "DSP value of the wrong type", "PUT", "/api/v1/dsp/compressor/param/single_ratio", "{\"value\": \"NaN\"}", 400 },
        { "DSP value not finite", "PUT", "/api/v1/dsp/compressor/param/single_ratio", "{\"value\": -1e999}", 400 },
        { "unknown DSP parameter", "PUT", "/api/v1/dsp/compressor/params", "{\"nope\": 1}", 400 },
        { "preset index past the end", "POST", "/api/v1/dsp/compressor/preset/4000", "", 404 },
        { "web remote traversal", "GET", "/../secret.txt", "", 404 },
        { "web remote encoded traversal", "GET", "/%2e%2e/secret.txt", "", 404 },
        { "web remote double-encoded traversal", "GET", "/%252e%252e/secret.txt", "", 404 },
    };
    for (auto& c : cases)
    {
        auto reply = send (rig.port(), c.method, c.target, c.body);
        EXPECT_EQ (reply.status, c.status) << c.what << ": " << reply.body;
        // The JSON body has to repeat the HTTP status. A reply without "code" reads as 0 and
        // fails.
        EXPECT_EQ ((int) reply.json().getProperty ("code", 0), c.status) << c.what;
        EXPECT_TRUE (reply.message().isNotEmpty()) << c.what;
        // The requested name also contains "secret", so an error text that quotes the path back
        // fails here just as leaked file content would.
        EXPECT_EQ (reply.body.find ("secret"), std::string::npos) << c.what;
    }

    // An out-of-range value is clamped into the parameter's range, not stored as sent.
    auto clamped = send (rig.port(), "PUT", "/api/v1/dsp/compressor/param/single_ratio", "{\"value\": 1000}");
    EXPECT_EQ (clamped.status, 200);
    // The reply reports the value after clamping: 1000 was sent and 16 comes back.
    EXPECT_EQ ((double) clamped.data()["value"], 16.0);

    // Limits the server enforces before any route: a huge body (only announced) and headers.
    auto huge = rawExchange ("127.0.0.1", rig.port(), "POST /api/v1/player/seek HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857601\r\n\r\n{");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with"; otherwise it is npos.
    EXPECT_EQ (huge.rfind ("HTTP/1.1 413", 0), 0u) << huge;
    EXPECT_NE (huge.find ("\"code\":413"), std::string::npos);
    auto bigHeaders = rawExchange ("127.0.0.1", rig.port(), "GET /api/v1/system/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string (64 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ (bigHeaders.rfind ("HTTP/1.1 431", 0), 0u) << bigHeaders.substr (0, 200);
    auto garbage = rawExchange ("127.0.0.1", rig.port(), "\x16\x03\x01 not http at all\r\n\r\n");
    EXPECT_EQ (garbage.rfind ("HTTP/1.1 400", 0), 0u) << garbage;
    // A request cut short is dropped when its time runs out, without an answer.
    auto cut = rawExchange ("127.0.0.1", rig.port(), "POST /api/v1/player/seek HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50\r\n\r\n{\"po", 20000);
    EXPECT_TRUE (cut.empty()) << cut;

    // Still serving, the web remote still works, and library.db is byte for byte the same.
    EXPECT_EQ (get (rig.port(), "/api/v1/system/ping").status, 200);
    auto index = get (rig.port(), "/");
    EXPECT_EQ (index.status, 200);
    EXPECT_EQ (index.body, "<html>remote</html>");
    rig.library->persistPlaylistsAndFavorites();
    EXPECT_EQ (sha256Of (rig.dbFile()), before);
}

// Tracks are added in the order 2, 0, 1 so that the stored order differs from the order of the
// rig's files. Position 1 is then file 0, and deleting it leaves 2, 1. A route that counted in
// file order would remove file 1 instead and fail.
TEST (RemoteSafety, PlaylistPositionsAreTheStoredOrder)
{
    RemoteRig rig;
    auto pl = rig.library->createPlaylist ("Order", {});
    rig.library->addTracksToPlaylist (pl, { rig.files[2].getFullPathName(), rig.files[0].getFullPathName(), rig.files[1].getFullPathName() });
    auto listed = get (rig.port(), "/api/v1/playlists/" + pl.toStdString());
    ASSERT_EQ (listed.status, 200);
    auto tracks = listed.data()["tracks"];
    ASSERT_EQ (tracks.size(), 3);
    // Delete what the list shows at position 1 and check that exactly that track left.
    auto shownAt1 = tracks[1]["id"].toString();
    EXPECT_EQ (send (rig.port(), "DELETE", "/api/v1/playlists/" + pl.toStdString() + "/tracks/1").status, 200);
    auto after = get (rig.port(), "/api/v1/playlists/" + pl.toStdString()).data()["tracks"];
    // The size is asserted before the entries are indexed. It also shows that one entry left, not
    // several.
    ASSERT_EQ (after.size(), 2);
    for (int i = 0; i < after.size(); ++i)
        EXPECT_NE (after[i]["id"].toString(), shownAt1);
    EXPECT_EQ (after[0]["id"].toString(), rig.idOf (2));
    EXPECT_EQ (after[1]["id"].toString(), rig.idOf (1));
}

// Track ids that match no track are left out of a playlist; the ones that match still go in.
TEST (RemoteSafety, PlaylistIdsThatMatchNoTrackAreSkipped)
{
    RemoteRig rig;
    const auto id = [&rig] (int i) { return rig.idOf (i).toStdString(); };
    const auto path = [&rig] (int i) { return rig.files[i].getFullPathName(); };
    const auto pl = rig.library->createPlaylist ("Edited", {});
    ASSERT_TRUE (pl.isNotEmpty());
    // Reads the tracks from the library itself, not from the reply. The marker text keeps a
    // playlist that was never created apart from an empty one; two cases expect an empty list and
    // would otherwise pass without any playlist.
    const auto tracksOf = [&rig] (const juce::String& playlist)
    {
        for (auto& p : rig.library->getUserPlaylists())
            if (p.id == playlist)
                return p.tracks;
        return juce::StringArray { "(no such playlist)" };
    };
    struct Case { const char* what; std::string target, body; juce::StringArray tracks; };
    // The order of the rows matters: the last three edit the same playlist. The first of them
    // leaves file 2 in it, and the next two must keep exactly that. In the first row the known ids
    // 1 and 0 keep the order of the request, with the two unmatched ones between them dropped.
    const std::vector<Case> cases {
        { "create with an unknown id among known ones", "/api/v1/playlists",
          "{\"name\":\"New\",\"trackIds\":[\"" + id (1) + "\",\"ffffffffffff\",\"nothex!\",\"" + id (0) + "\"]}", { path (1), path (0) } },
        { "create with only unknown ids", "/api/v1/playlists", "{\"name\":\"None\",\"trackIds\":[\"ffffffffffff\"]}", {} },
        { "create with ids that are no list", "/api/v1/playlists", "{\"name\":\"Other\",\"trackIds\":5}", {} },
        { "add an unknown id and a known one", "/api/v1/playlists/" + pl.toStdString() + "/tracks",
          "{\"trackIds\":[\"ffffffffffff\",\"" + id (2) + "\"]}", { path (2) } },
        { "add only unknown ids", "/api/v1/playlists/" + pl.toStdString() + "/tracks", "{\"trackIds\":[\"nothex!\"]}", { path (2) } },
        { "add without a list", "/api/v1/playlists/" + pl.toStdString() + "/tracks", "{\"trackIds\":\"x\"}", { path (2) } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reply = send (rig.port(), "POST", c.target, c.body);
        ASSERT_EQ (reply.status, 200) << reply.body;
        // Only the adding targets contain "/tracks"; creating goes to the bare playlists route.
        // This decides which playlist is read back and which reply shape is expected.
        const bool adding = c.target.find ("/tracks") != std::string::npos;
        const auto created = reply.data()["id"].toString();
        EXPECT_EQ (tracksOf (adding ? pl : created), c.tracks);
        // A new playlist answers itself; adding to one answers the empty acknowledgement.
        if (adding)
            EXPECT_EQ (reply.data().getDynamicObject()->getProperties().size(), 0) << reply.body;
        else
            EXPECT_EQ ((int) reply.data()["trackCount"], c.tracks.size());
    }
}

// library.db on a disk that takes no more bytes: each playlist edit answers an error, and the
// playlists read, and stay stored, as they were.
TEST (RemoteSafety, PlaylistEditsTheFullDiskCannotTakeAnswerAnErrorAndAreNotShown)
{
    RemoteRig rig;
    const auto path = [&rig] (int i) { return rig.files[i].getFullPathName(); };
    const auto pl = rig.library->createPlaylist ("Kept", {});
    ASSERT_TRUE (pl.isNotEmpty());
    const juce::StringArray kept { path (0), path (1) };
    rig.library->addTracksToPlaylist (pl, kept);
    // The starting state has to be on disk before any limit applies, because the end of the test
    // compares the stored rows with it.
    rig.library->persistPlaylistsAndFavorites();
    const auto target = "/api/v1/playlists/" + pl.toStdString();
    const auto t2 = rig.idOf (2).toStdString();
    // The complete replies are kept as text, so the comparison after each failed edit covers every
    // member of the playlist and of the list, not just the tracks.
    const auto shown = get (rig.port(), target);
    ASSERT_EQ (shown.status, 200) << shown.body;
    const auto listed = get (rig.port(), "/api/v1/playlists");
    ASSERT_EQ (listed.status, 200) << listed.body;

    struct Case { const char* what; std::string method, target, body; };
    const std::vector<Case> cases {
        { "create with tracks", "POST", "/api/v1/playlists", "{\"name\":\"New\",\"trackIds\":[\"" + t2 + "\"]}" },
        { "create empty", "POST", "/api/v1/playlists", "{\"name\":\"Empty\"}" },
        { "add tracks", "POST", target + "/tracks", "{\"trackIds\":[\"" + t2 + "\"]}" },
        { "remove a track", "DELETE", target + "/tracks/0", "" },
        { "delete the playlist", "DELETE", target, "" },
    };
    // SQLite names its write-ahead log after the database file with "-wal" appended.
    const auto wal = juce::File (rig.dbFile().getFullPathName() + "-wal");
    for (auto& c : cases)
    {
        Reply reply;
        {
            // Writes go to the end of the write-ahead log: none of them fits any more.
            ASSERT_TRUE (wal.existsAsFile());
            // Declared before the limit, so it is destroyed after it and covers the whole limited
            // stretch.
            korvotest::MemoryLog log;
            // The limit is the log's present size, measured again for each case, so appending to
            // it fails. It lasts only for this inner block; the reads and checks below run without
            // it.
            korvotest::FileSizeLimit full ((rlim_t) wal.getSize());
            reply = send (rig.port(), c.method, c.target, c.body);
        }
        EXPECT_EQ (reply.status, 500) << c.what << ": " << reply.body;
        EXPECT_EQ ((int) reply.json().getProperty ("code", 0), 500) << c.what;
        EXPECT_TRUE (reply.message().isNotEmpty()) << c.what;
        // Catches an edit that changed the playlists in memory and was not undone when the write
        // failed: the route would then show something the database does not hold.
        EXPECT_EQ (get (rig.port(), target).body, shown.body) << c.what;
        EXPECT_EQ (get (rig.port(), "/api/v1/playlists").body, listed.body) << c.what;
    }

    juce::Array<UserPlaylist> stored;
    // Loads from the database directly, past the playlists the library keeps in memory, so this
    // checks what would be there on the next load.
    rig.library->database->loadUserPlaylists (stored);
    ASSERT_EQ (stored.size(), 1);
    EXPECT_EQ (stored[0].id, pl);
    EXPECT_EQ (stored[0].tracks, kept);

    // With room again, the same edit is stored.
    EXPECT_EQ (send (rig.port(), "POST", target + "/tracks", "{\"trackIds\":[\"" + t2 + "\"]}").status, 200);
    // The same array is passed in again, so the size of 1 checked next holds only if loading
    // replaces its contents.
    rig.library->database->loadUserPlaylists (stored);
    ASSERT_EQ (stored.size(), 1);
    auto added = kept;
    added.add (path (2));
    EXPECT_EQ (stored[0].tracks, added);
}

// Looks at the listening socket from outside the process, through the Linux tool ss, so the check
// does not rely on what the server says about itself.
TEST (RemoteSafety, ListensOnLoopbackOnlyByDefaultAndRefusesASecondServer)
{
    RemoteRig rig;
    juce::ChildProcess child;
    // Lists listening TCP sockets with numeric addresses and no header line, filtered to the rig's
    // port.
    ASSERT_TRUE (child.start (juce::StringArray { "ss", "-ltnH", "sport = :" + juce::String (rig.port()) }));
    auto ss = child.readAllProcessOutput();
    EXPECT_TRUE (ss.contains ("127.0.0.1:" + juce::String (rig.port()))) << ss;
    // These are the ways a socket bound to all interfaces can be printed. Any of them would mean
    // that the server accepts connections from other machines by default.
    for (auto wide : { "0.0.0.0:", "*:", "[::]:" })
        EXPECT_FALSE (ss.contains (wide + juce::String (rig.port()))) << ss;

    remote::HttpServer second;
    second.port = rig.port();
    // The port is taken, so start has to report failure rather than share it, and the first server
    // must go on answering.
    EXPECT_FALSE (second.start());
    EXPECT_FALSE (second.isRunning());
    EXPECT_EQ (get (rig.port(), "/api/v1/system/ping").status, 200);
}

// A request that waited in vain for the message thread is answered 504 and leaves its work
// posted there. While its server runs, that work is still carried out; once the rig that made it
// has gone with its server, it never runs, not even under the next rig's server, whose start
// clears the stop's flag (it would run against the gone rig's engine and library).
TEST (RemoteServer, AWorkLeftPostedByAGoneRigNeverRunsUnderTheNextOne)
{
    // Lives outside both rigs and is captured by value, so work that ran after the first rig had
    // gone would still have a valid counter to raise.
    auto switches = std::make_shared<std::atomic<int>> (0);
    Call c;
    c.method = "POST";
    c.target = "/api/v1/system/output";
    c.body = R"({"deviceId":"Card"})";
    {
        // Created without starting its server, so that the output switch is replaced before any
        // request can arrive.
        RemoteRig first (false);
        first.server.outputSwitch = std::make_shared<std::function<bool (const juce::String&, double)>> (
            [switches] (const juce::String&, double) { return ++*switches > 0; });
        ASSERT_TRUE (first.server.start (0));
        // This (message) thread runs no loop meanwhile.
        ASSERT_EQ (requestHere (first.port(), c).status, 504);
        // The server still runs, so the late work is carried out and the count becomes 1.
        drainMessageThread();
        EXPECT_EQ (switches->load(), 1);
        // Posts a second piece of work that is deliberately not drained: the rig is destroyed at
        // the end of this block with that work still waiting.
        ASSERT_EQ (requestHere (first.port(), c).status, 504);
    }
    RemoteRig second;
    // Gives the leftover work its chance under the new server. If it ran, the count would be 2.
    drainMessageThread();
    EXPECT_EQ (switches->load(), 1);
    EXPECT_EQ (get (second.port(), "/api/v1/system/ping").status, 200);
}

// A settings change stops the server and starts it again. A "next" refused around that restart
// (its client was told it failed) never skips the track once the new server runs; one sent to
// the new server does.
TEST (RemoteServer, ARequestRefusedAcrossARestartNeverRunsAfterIt)
{
    struct Case { const char* what; bool waitsThroughTheStop; int status; };
    // Two ways to be refused: the request has already timed out when the server stops, or the stop
    // itself ends the wait. Both must discard the posted "next".
    const Case cases[] = {
        { "answered 504 before the stop", false, 504 },
        { "still waiting when the stop begins", true, 503 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RemoteRig rig;
        auto& engine = rig.rig.engine;
        juce::Array<MusicFile> queue;
        for (auto& f : rig.files)
            queue.add (korvotest::trackFor (f));
        engine.setCurrentPlaybackFiles (queue);
        engine.playFileAtIndex (0);
        drainMessageThread();
        // Copies the file indices the engine was asked to play, in order. A "next" that takes
        // effect adds 1 after the initial 0.
        auto played = [&rig] { return std::vector<int> (rig.rig.requests.begin(), rig.rig.requests.end()); };
        ASSERT_EQ (played(), std::vector<int> { 0 });

        Call next;
        next.method = "POST";
        next.target = "/api/v1/player/next";
        // From here until the restart this (message) thread runs no loop, as while it handles
        // the settings change.
        Reply refused;
        if (! c.waitsThroughTheStop)
            refused = requestHere (rig.port(), next);
        else
        {
            auto reached = std::make_shared<std::atomic<bool>> (false);
            // Wraps the route so that the flag is raised just before the real handler runs. The
            // original handler is copied into the lambda before the row is overwritten, and the
            // swap is done before the request is sent.
            for (auto& row : rig.server.routes.rows)
                if (row.method == "POST" && row.pattern == "/api/v1/player/next")
                    row.handler = [reached, route = row.handler] (remote::HttpRequest& rq, remote::HttpResponse& rs)
                    {
                        reached->store (true);
                        route (rq, rs);
                    };
            // Sent from another thread because this one has to call stop while the request is
            // still waiting.
            auto waiting = std::async (std::launch::async, [port = rig.port(), next] { return requestHere (port, next); });
            // Bounds the wait at 20 seconds, so a request that never reaches its route fails the
            // test instead of hanging it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! reached->load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ASSERT_TRUE (reached->load());
            rig.server.stop();
            refused = waiting.get();
        }
        ASSERT_EQ (refused.status, c.status) << refused.body;
        if (c.status == 503)
            EXPECT_EQ (refused.message(), "Server shutting down");
        // In the second case the server has already been stopped, so this call also has to be
        // harmless on a stopped server.
        rig.server.stop();
        ASSERT_TRUE (rig.server.start (0));

        // This thread runs its loop for the first time since the refusal, and only after the
        // restart. Draining earlier could run the leftover work before the new server exists and
        // would miss the case under test.
        drainMessageThread();
        EXPECT_EQ (played(), std::vector<int> { 0 }) << "the refused next ran after the restart";
        // The counterpart: a "next" accepted by the new server moves from 0 to 1. This shows that
        // the unchanged list above came from the discarded work and not from an engine unable to
        // advance.
        const auto answered = request (rig.port(), next);
        EXPECT_EQ (answered.status, 200) << answered.body;
        drainMessageThread();
        EXPECT_EQ (played(), (std::vector<int> { 0, 1 }));
    }
}

// With no client the accept thread sleeps until one connects, serves it, sleeps again once it has
// gone, and a stop wakes it.
TEST (RemoteServer, AnIdleServerSleepsUntilAClientConnects)
{
    RemoteRig rig;
    EXPECT_TRUE (korvotest::threadQuietOver ("HttpAccept", 1000, 2, false, 20000));
    // Serves a few clients between the two quiet checks, so an accept loop that starts to spin
    // after its first connection is caught by the second one.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (get (rig.port(), "/api/v1/system/ping").status, 200);
    EXPECT_TRUE (korvotest::threadQuietOver ("HttpAccept", 1000, 2, false, 20000));
    rig.server.stop();
    EXPECT_FALSE (rig.server.isRunning());
    EXPECT_EQ (korvotest::threadSleeps ("HttpAccept"), -1);
}

// Only the headers vary; the connection itself goes to the rig each time. An origin consists of
// scheme, host and port, so the right address with port 1 counts as foreign.
TEST (RemoteSafety, ForeignHostAndOriginAreRefused)
{
    RemoteRig rig;
    struct Case { const char* what; std::string host; std::vector<std::pair<std::string, std::string>> headers; bool sendHost; int status; };
    const std::vector<Case> cases {
        { "own origin", "127.0.0.1", { { "Origin", "http://127.0.0.1:" + std::to_string (rig.port()) } }, true, 200 },
        { "localhost name", "localhost", {}, true, 200 },
        { "foreign origin", "127.0.0.1", { { "Origin", "http://evil.example" } }, true, 403 },
        { "origin on another port", "127.0.0.1", { { "Origin", "http://127.0.0.1:1" } }, true, 403 },
        { "rebinding host name", "evil.example", {}, true, 403 },
        { "no host", "127.0.0.1", {}, false, 400 },
    };
    for (auto& c : cases)
    {
        Call call;
        call.target = "/api/v1/system/ping";
        call.headers = c.headers;
        call.sendHost = c.sendHost;
        // These two names are sent as an explicit Host header with the rig's port. The other rows
        // leave the header to the call's default, or suppress it through sendHost.
        if (c.host == "localhost" || c.host == "evil.example")
            call.headers.push_back ({ "Host", c.host + ":" + std::to_string (rig.port()) });
        auto reply = request (rig.port(), call);
        EXPECT_EQ (reply.status, c.status) << c.what << ": " << reply.body;
        // The allowed origin is echoed exactly. Origin is the only header in these rows, so it is
        // at index 0. The localhost row sends none and is passed over.
        if (c.status == 200 && ! c.headers.empty())
            EXPECT_EQ (reply.headers["access-control-allow-origin"], c.headers[0].second);
        // A refusal must not carry the header either, since a browser would let the foreign page
        // read the reply.
        if (c.status != 200)
            EXPECT_TRUE (reply.headers["access-control-allow-origin"].empty()) << c.what;
    }
    // Preflight from the own origin only.
    Call pre;
    pre.method = "OPTIONS";
    pre.target = "/api/v1/player/play";
    pre.headers = { { "Origin", "http://127.0.0.1:" + std::to_string (rig.port()) } };
    EXPECT_EQ (request (rig.port(), pre).status, 204);
    pre.headers = { { "Origin", "http://evil.example" } };
    EXPECT_EQ (request (rig.port(), pre).status, 403);
}

// The LAN token is a secret: kept in the secret store, and a token an older settings file held in
// the clear is moved there (peers keep working) and taken out of the file.
TEST (RemoteSafety, TheLanTokenLivesInTheSecretStoreNotTheSettings)
{
    auto& secrets = korvo::platform::SecretStore::getInstance();
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    const juce::String older ("0123456789abcdef0123456789abcdef");
    struct Case { const char* what; juce::String inSettings; bool stored; bool keepsOlder; };
    // A valid token in the store wins over a different one in the settings. A settings token is
    // taken over only when the store has none and it is well formed; "not-a-token" is not, so a
    // new token is made, as when there is none at all.
    for (const auto& c : { Case { "older token in the settings", older, false, true },
                           Case { "damaged token in the settings", "not-a-token", false, false },
                           Case { "nothing anywhere", {}, false, false },
                           Case { "stored, and a stale copy in the settings", "fedcba9876543210fedcba9876543210", true, true } })
    {
        SCOPED_TRACE (c.what);
        // Store and settings outlive each pass, so both are set explicitly for each case.
        // Otherwise the token left by one case would decide the next.
        secrets.remove (remote::keys::httpLanToken);
        if (c.stored)
            ASSERT_TRUE (secrets.store (remote::keys::httpLanToken, older));
        if (c.inSettings.isNotEmpty())
            settings->setValue (remote::keys::httpLanToken, c.inSettings);
        else
            settings->removeValue (remote::keys::httpLanToken);
        // Has to come after the setup above. A token still held in memory would be returned
        // without looking at the store or the settings.
        remote::HttpServer::forgetCachedLanToken();

        const auto token = remote::HttpServer::lanToken();
        EXPECT_GE (token.length(), 32);
        EXPECT_TRUE (token.containsOnly ("0123456789abcdef"));
        if (c.keepsOlder)
            EXPECT_EQ (token, older);
        else
            EXPECT_NE (token, older);
        // Holds for every case, including the damaged and the stale copy: whatever the settings
        // held is removed, whether it was used or not.
        EXPECT_FALSE (settings->containsKey (remote::keys::httpLanToken));
        // A missing entry becomes an empty string, which cannot equal the token of at least 32
        // characters checked above.
        EXPECT_EQ (secrets.lookup (remote::keys::httpLanToken).value_or (juce::String()), token);
        // The next run reads the same token from the store.
        remote::HttpServer::forgetCachedLanToken();
        EXPECT_EQ (remote::HttpServer::lanToken(), token);
    }
}

// Connects to this machine's own LAN address, so the server sees a client that does not come from
// loopback. Without such an address the test is skipped, because loopback requests need no token
// and would prove nothing.
TEST (RemoteSafety, LanModeWantsTheTokenFromOtherMachines)
{
    auto lan = remote::getLocalIpAddress();
    if (lan == "127.0.0.1")
        GTEST_SKIP() << "this machine has no non-loopback IPv4 address to come from";
    RemoteRig rig (false);
    rig.server.lanAccess = true;
    ASSERT_TRUE (rig.server.start (0));
    const auto token = remote::HttpServer::lanToken().toStdString();
    ASSERT_GE (token.size(), 32u);
    const auto download = "/api/v1/download/" + rig.idOf (0).toStdString();
    struct Case { const char* what; std::string target, auth; int status; };
    // The wrong tokens have the same length as the right one, so a check of length alone would not
    // refuse them. The query form counts only on the download route: the same right token gives
    // 401 on the player route and 200 on the download link.
    for (auto& c : std::vector<Case> {
             { "no token", "/api/v1/player/nowplaying", "", 401 },
             { "wrong token", "/api/v1/player/nowplaying", "Bearer " + std::string (token.size(), '0'), 401 },
             { "token as basic auth", "/api/v1/player/nowplaying", "Basic " + token, 401 },
             { "right token", "/api/v1/player/nowplaying", "Bearer " + token, 200 },
             { "token in the query of an API route", "/api/v1/player/nowplaying?token=" + token, "", 401 },
             // a scanned download link carries its token in the query: a phone cannot add a header
             { "download link with the token", download + "?token=" + token, "", 200 },
             { "download link with a wrong token", download + "?token=" + std::string (token.size(), '0'), "", 401 },
             { "download link without a token", download, "", 401 } })
    {
        Call call;
        call.host = lan.toStdString();
        call.target = c.target;
        if (! c.auth.empty())
            call.headers = { { "Authorization", c.auth } };
        auto reply = request (rig.port(), call);
        // The reply text is cut to 200 characters because a successful download carries the
        // content of a file.
        EXPECT_EQ (reply.status, c.status) << c.what << ": " << reply.body.substr (0, 200);
    }
    // Loopback clients need no token.
    EXPECT_EQ (get (rig.port(), "/api/v1/player/nowplaying").status, 200);
}
