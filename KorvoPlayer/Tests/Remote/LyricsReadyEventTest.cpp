/*
 * Runs two local servers, one in place of the lyrics service and one the player's own remote
 * server, then requests lyrics for two tracks while the first of them is current. A WebSocket
 * client collects what the remote server pushes, and the lyricsReady events among it are counted.
 * The lyrics route gives both searches the same answer, so what differs between them is the track.
 */
#include "RemoteRig.h"
#include "Audio/StreamServer.h"

#include <gtest/gtest.h>

using namespace remotetest;

// A download for the playing track tells the now-playing socket its lyrics are ready; one for
// another track does not.
TEST (LyricsReadyEvent, PushedOnlyForTheCurrentTrack)
{
    RemoteRig rig (false);
    korvotest::StreamServer lyrics;
    ASSERT_TRUE (lyrics.start());
    lyrics.setRoute ("/api/get", korvotest::jsonRoute (R"({"syncedLyrics":"[00:01.00]ready"})"));

    auto& engine = rig.rig.engine;
    engine.lyricsServiceUrl = lyrics.url ("");
    engine.httpServer.reset (new remote::HttpServer());
    auto& server = *engine.httpServer;
    server.library = rig.library.get();
    server.engine = &engine;
    server.history = &rig.history;
    server.formatManager = &engine.formatManager;
    server.pluginManager = &engine.pluginManager;
    server.lanAccess = false;
    server.port = 0; // a free loopback port
    ASSERT_TRUE (server.start (0));

    {
        WsClient ws (server.getActualPort(), "/api/v1/player/nowplaying/ws");
        ASSERT_TRUE (ws.connected());
        ASSERT_TRUE (engine.playMusicFile (korvotest::trackFor (rig.files[0]), 0, nullptr));

        auto isLyricsEvent = [] (const juce::var& m) { return m["data"]["event"] == "lyricsReady"; };
        std::vector<bool> done;
        // Marks the end of the inbox, so messages pushed by the start of playback are neither
        // searched nor counted.
        const auto from = ws.messages().size();
        // The track that is not current is asked for first, and both callbacks must have reported
        // before the count below begins.
        engine.searchAndDownloadLyrics (korvotest::trackFor (rig.files[1]), [&] (bool ok, const juce::String&) { done.push_back (ok); });
        engine.searchAndDownloadLyrics (korvotest::trackFor (rig.files[0]), [&] (bool ok, const juce::String&) { done.push_back (ok); });
        ASSERT_TRUE (ws.waitFor (isLyricsEvent, from, 20000));
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done.size() == 2; }, 20000));
        EXPECT_EQ (done, std::vector<bool> ({ true, true }));

        int events = 0;
        juce::String value;
        for (size_t i = from; i < ws.messages().size(); ++i)
        {
            const auto m = juce::JSON::parse (juce::String (ws.messages()[i]));
            if (isLyricsEvent (m))
            {
                ++events;
                value = m["data"]["value"].toString();
            }
        }
        EXPECT_EQ (events, 1);
        // The event carries the track's id, here that of files[0], not its path.
        EXPECT_EQ (value, rig.idOf (0));
    }
    // The socket has closed; the server goes before the engine it reads.
    server.stop();
    engine.httpServer.reset();
}
