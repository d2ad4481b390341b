// A pause whose last block already carries the start of the next track (the fade-out of a
// gapless join): the player stays paused, on the track that was reached, and the next play goes
// on from there.
#include <gtest/gtest.h>
#include "Audio/EngineRig.h"

using namespace korvotest;

namespace pauseattrackjoin
{
constexpr int blockFrames = 2048;
constexpr double rate = 44100.0;
// Two whole blocks and part of a third: the third block crosses into the next track.
constexpr int firstTrackFrames = 2 * blockFrames + 1000;

struct StateLog : PlaybackStateListener
{
    void onPlaybackStarted (const MusicFile& f) override { events.add ("started " + f.title); }
    void onPlaybackPaused() override { events.add ("paused"); }
    void onPlaybackResumed() override { events.add ("resumed"); }
    void onPlaybackStopped() override { events.add ("stopped"); }
    juce::StringArray events;
};

struct Case
{
    const char* name;
    bool pauseRoute;      // pause() rather than the play/pause toggle
    bool tickWhilePaused; // the window's playback tick runs before the next toggle
};
} // namespace pauseattrackjoin

TEST (PauseAtTrackJoin, StaysPausedOnTheTrackReachedAndPlayGoesOnFromThere)
{
    using namespace pauseattrackjoin;
    const Case cases[] = {
        { "toggle, then the playback tick", false, true },
        { "toggle, then the next toggle at once", false, false },
        { "pause, then the playback tick", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir dir;
        writePositionWav (dir.file ("a.wav"), firstTrackFrames, rate);
        const juce::Array<MusicFile> files { trackFor (dir.file ("a.wav")), positionTrack (dir.file ("b.wav"), 1.0, rate) };

        // Slower than real time: blocks come 230 ms apart, so the test can stop the device
        // between any two of them.
        EngineRig rig (0.2);
        auto& e = rig.engine;
        auto setup = e.deviceManager.getAudioDeviceSetup();
        setup.sampleRate = rate;
        setup.bufferSize = blockFrames;
        ASSERT_EQ (e.deviceManager.setAudioDeviceSetup (setup, true), "");
        auto* device = rig.deviceType->lastDevice;
        ASSERT_EQ (device->getCurrentBufferSizeSamples(), blockFrames);
        StateLog log;
        e.addPlaybackListener (&log);

        // Held from the start: the first track plays only the blocks let through below.
        device->holdCallbacks = true;
        e.setCurrentPlaybackFiles (files);
        ASSERT_TRUE (e.playMusicFile (files[0], 0, nullptr));
        ASSERT_TRUE (rig.runUntil ([&]
        {
            return e.fileSource != nullptr && e.fileSource->getFramesReady() >= firstTrackFrames && e.nextFileSource != nullptr
                   && e.nextFileSource->getFramesReady() >= blockFrames;
        })) << "the next track was not made ready to follow";

        const int before = rig.recording->blocks.load();
        device->holdCallbacks = false;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.recording->blocks.load() >= before + 2; }, 5000));
        device->holdCallbacks = true;
        ASSERT_EQ (juce::roundToInt (e.getAccuratePlaybackPosition() * rate), 2 * blockFrames);

        // The pause lands now; the block that fades it out crosses into the next track.
        if (c.pauseRoute)
            e.pause();
        else
            e.playPauseToggle();
        ASSERT_FALSE (e.isPlaying.load());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return log.events.contains ("paused"); }, 5000));
        log.events.clear();
        device->holdCallbacks = false;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return e.resampledSource->getHeardInput() == e.nextFileSource.get(); }, 5000))
            << "the fade-out block did not reach the next track";
        const double reached = (double) (blockFrames - (firstTrackFrames - 2 * blockFrames)) / rate;

        if (c.tickWhilePaused)
        {
            e.checkTrackEnd();
            EXPECT_FALSE (e.transportSource.isPlaying());
            EXPECT_FALSE (e.isPlaying.load());
            EXPECT_EQ (e.currentIndex.load(), 1);
            EXPECT_EQ (e.currentFile.filePath, files[1].filePath);
        }

        e.playPauseToggle();
        EXPECT_TRUE (e.transportSource.isPlaying());
        EXPECT_TRUE (e.isPlaying.load());
        EXPECT_EQ (e.currentIndex.load(), 1);
        EXPECT_NEAR (e.getAccuratePlaybackPosition(), reached, 2.0 / rate);
        runMessageLoopUntil ([&] { return log.events.size() >= 3; }, 5000);
        EXPECT_EQ (log.events.joinIntoString (", "), "started b, paused, resumed");

        e.removePlaybackListener (&log);
        device->holdCallbacks = false;
    }
}
