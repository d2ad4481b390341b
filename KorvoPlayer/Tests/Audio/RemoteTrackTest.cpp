// A remote track (an http address in the queue) is read as it arrives, within the HTTP client's
// bounds.
#include <gtest/gtest.h>
#include "Audio/EngineRig.h"
#include "Audio/StreamServer.h"

using namespace korvotest;

namespace remotetracktest
{
MusicFile remoteTrack (const juce::String& url)
{
    MusicFile m;
    m.filePath = url;
    m.fileName = "remote.wav";
    m.title = "Remote";
    return m;
}
} // namespace remotetracktest

// A remote track that comes whole plays; one whose server trickles a few hundred bytes a second
// opens within the pace limit and does not hold the next track's start. On the framework's
// stream, which cannot go back, a format that looked at the start first left the others nothing
// (the whole track did not open), and the trickle's open held the message thread for minutes:
// only a pace below 100 B/s ended that stream.
TEST (RemoteTrack, PlaysAsItArrivesAndATrickleDoesNotHoldTheNextTrack)
{
    using namespace remotetracktest;
    TempDir dir;
    const auto local = positionTrack (dir.file ("local.wav"), 10.0, 44100.0);
    juce::MemoryBlock wav;
    ASSERT_TRUE (juce::File (local.filePath).loadFileAsData (wav));

    StreamServer server;
    ASSERT_TRUE (server.start());
    StreamRoute whole;
    whole.body = wav;
    whole.contentType = "audio/wav";
    whole.sendContentLength = true;
    server.setRoute ("/whole.wav", whole);
    auto trickle = whole; // its first 4 KB at once, then 300 B/s
    trickle.bytesPerSecond = 300;
    server.setRoute ("/trickle.wav", trickle);

    EngineRig rig (1.0); // real time
    auto& engine = rig.engine;
    ASSERT_TRUE (engine.playMusicFile (remoteTrack (server.url ("/whole.wav")), 0, nullptr));
    EXPECT_NEAR (engine.getTransportLengthSeconds(), 10.0, 0.01);
    ASSERT_TRUE (rig.runUntil ([&] { return engine.getAccuratePlaybackPosition() > 0.5; }, 30000));
    EXPECT_TRUE (engine.isPlaying.load());

    ASSERT_TRUE (engine.playMusicFile (remoteTrack (server.url ("/trickle.wav")), 0, nullptr));
    // The read-ahead runs into the bytes that have not come.
    ASSERT_TRUE (rig.runUntil ([&] { return engine.getAccuratePlaybackPosition() > 0.01; }, 30000));
    rig.runUntil ([] { return false; }, 500);

    const auto starting = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (engine.playMusicFile (local, 1, nullptr));
    // The pace is judged over 10 s; ending the transfer at once is far inside that.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - starting, 5000.0) << "the next track waited for the trickle";
    EXPECT_EQ (engine.currentFile.filePath, local.filePath);
}
