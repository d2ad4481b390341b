#include <gtest/gtest.h>

#include "Audio/EngineRig.h"
#include "Audio/StreamServer.h"
#include "Support/TestUtil.h"
#include "UI/LyricsViewPanel.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"

using namespace korvotest;

// A track without lyrics, the panel open: it looks them up once, shows the search, then what
// the service answered; lyrics found are lit by the engine's clock.
TEST (LyricsPanel, OnlineLookupStates)
{
    AssetsManager::getInstance().load();
    StreamServer server;
    ASSERT_TRUE (server.start());
    TempDir dir;

    using S = LyricsPanel::State;
    struct Case
    {
        const char* name;
        StreamRoute route;
        S state;
        const char* status; // part of the text shown; empty: the lyrics themselves
    };
    const Case cases[] = {
        { "synced", jsonRoute (R"({"syncedLyrics":"[00:00.20]one\n[00:01.00]two"})"), S::synced, "" },
        { "plain", jsonRoute (R"({"plainLyrics":"first\nsecond"})"), S::plain, "" },
        { "instrumental", jsonRoute (R"({"instrumental":true})"), S::instrumental, "InstrumentalTrack" },
        { "not found", jsonRoute (R"({"error":"NotFound","message":"Failed to find specified track"})", "HTTP/1.0 404 Not Found"), S::failed,
          "NoLyricsForTrack" },
        { "nothing usable", jsonRoute (R"({"syncedLyrics":null})"), S::failed, "NoLyricsForTrack" },
        { "empty answer", jsonRoute (""), S::failed, "LyricsServiceUnreachable" },
    };

    juce::Component parent;
    parent.setSize (1200, 800);
    int n = 0;
    for (const auto& c : cases)
    {
        server.setRoute ("/api/get", c.route);
        EngineRig rig;
        rig.engine.lyricsServiceUrl = server.url ("");
        const auto audio = dir.file ("track" + juce::String (n++) + ".wav");
        writePositionWav (audio, 48000 * 3, 48000.0);
        ASSERT_TRUE (rig.engine.playMusicFile (trackFor (audio), 0, nullptr));
        rig.pump (50);

        LyricsPanel panel (rig.engine);
        EXPECT_EQ (panel.getState(), S::notFound) << c.name;
        const int before = server.requestCount ("/api/get");
        panel.open (parent);
        EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 1200, 800 - 74)) << c.name;
        EXPECT_EQ (panel.getState(), S::searching) << c.name;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getState() != S::searching; }, 20000)) << c.name;
        rig.pump (100); // the reload's own message
        EXPECT_EQ (panel.getState(), c.state) << c.name;
        EXPECT_TRUE (panel.getStatusText().contains (c.status)) << c.name << ": " << panel.getStatusText();
        EXPECT_FALSE (panel.getStatusText().contains (audio.getFileNameWithoutExtension())) << c.name << ": " << panel.getStatusText();
        EXPECT_EQ (panel.getView().isVisible(), c.state == S::synced || c.state == S::plain) << c.name;

        // Once per track: closing and opening again asks no more.
        panel.close();
        panel.open (parent);
        rig.pump (100);
        EXPECT_EQ (server.requestCount ("/api/get") - before, 1) << c.name;
        if (c.state == S::synced)
        {
            rig.engine.seekToPosition (1.2);
            panel.getView().timerCallback();
            EXPECT_EQ (panel.getView().getLitIndex(), 1);
        }
    }
}

// A failed search names the track by its title (the file's name only without one) and says why in
// the user's words, not in the lyrics client's.
TEST (LyricsPanel, FailureTextNamesTheTrackAndTheReason)
{
    const juce::String path ("/music/04 Vorbis Valley.ogg");
    struct Case
    {
        const char* title;
        juce::String message, expected;
    };
    const Case cases[] = {
        { "Vorbis Valley", "04 Vorbis Valley - Network error or no response from LRCLIB", "Vorbis Valley: " + TRANS ("LyricsServiceUnreachable") },
        { "", "04 Vorbis Valley - Network error or no response from LRCLIB", "04 Vorbis Valley: " + TRANS ("LyricsServiceUnreachable") },
        { "Vorbis Valley", "04 Vorbis Valley - Invalid JSON response", "Vorbis Valley: " + TRANS ("LyricsServiceBadAnswer") },
        { "Vorbis Valley", "04 Vorbis Valley - No lyrics found for this track", "Vorbis Valley: " + TRANS ("NoLyricsForTrack") },
        { "Vorbis Valley", "04 Vorbis Valley - NotFound: Failed to find specified track", "Vorbis Valley: " + TRANS ("NoLyricsForTrack") },
        { "Vorbis Valley", "04 Vorbis Valley - Failed to save lyrics to file", "Vorbis Valley: " + TRANS ("LyricsNotSaved") },
        { "Vorbis Valley", "04 Vorbis Valley - Lyrics too large to save", "Vorbis Valley: " + TRANS ("LyricsNotSaved") },
        { "Vorbis Valley", "File not found", "Vorbis Valley: " + TRANS ("LyricsTrackFileMissing") },
        // An error the player has no words for is shown as the service gave it.
        { "Vorbis Valley", "04 Vorbis Valley - RateLimited: slow down", "Vorbis Valley: RateLimited: slow down" },
    };
    for (const auto& c : cases)
    {
        MusicFile track;
        track.title = c.title;
        track.filePath = path;
        EXPECT_EQ (LyricsPanel::failureText (track, c.message), c.expected) << c.message;
    }
    // In the shipped English texts the reason reads as a sentence, without the service's name.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (
        korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang").getChildFile ("en.txt").loadFileAsString(), true));
    const auto shown = LyricsPanel::failureReason ("04 Vorbis Valley - Network error or no response from LRCLIB", path);
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    EXPECT_FALSE (shown.contains ("LRCLIB")) << shown;
    EXPECT_FALSE (shown.contains ("Vorbis")) << shown;
    EXPECT_TRUE (shown.endsWithChar ('.')) << shown;
}
