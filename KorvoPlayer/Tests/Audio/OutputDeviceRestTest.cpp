#include <gtest/gtest.h>
#include "EngineRig.h"

using namespace korvotest;

namespace
{
bool deviceRuns (EngineRig& rig)
{
    auto* device = rig.deviceType->lastDevice;
    return device != nullptr && device->isOpen() && device->isPlaying();
}

// Blocks the device pulls while the message loop runs for `ms` (over a dozen at twice real time
// when its thread runs).
int blocksPulledDuring (EngineRig& rig, int ms)
{
    const int before = rig.recording->blocks.load();
    EngineRig::pump (ms);
    return rig.recording->blocks.load() - before;
}

// The source frames recorded from the first sound on: every frame in order from frame 0, and
// nothing but exact zeros before it (a block of the track lost at the start, or anything but
// silence while the device starts, fails).
void expectTrackFromItsFirstFrame (EngineRig& rig, int frames)
{
    ASSERT_TRUE (rig.runUntil ([&]
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        return rig.recording->left.size() > (size_t) (frames * 2);
    }));
    std::lock_guard<std::mutex> l (rig.recording->lock);
    const auto& L = rig.recording->left;
    const auto& R = rig.recording->right;
    size_t first = 0;
    while (first < L.size() && L[first] == 0.0f && R[first] == 0.0f)
        ++first;
    ASSERT_LT (first + (size_t) frames, L.size()) << "the track was not heard";
    int breaks = 0;
    for (int i = 0; i < frames; ++i)
        if (positionOf (L[first + (size_t) i], R[first + (size_t) i]) != i && breaks++ < 3)
            ADD_FAILURE() << "recorded frame " << first + (size_t) i << " plays source frame "
                          << positionOf (L[first + (size_t) i], R[first + (size_t) i]) << ", expected " << i;
    EXPECT_EQ (0, breaks);
}
} // namespace

// With nothing loaded the device's thread stops; a track played then starts it again and is
// heard from its first frame; clearing the queue stops it again, and the next track is whole too.
TEST (OutputDeviceRest, StopsWithNothingLoadedAndStartsForATrackFromItsFirstFrame)
{
    TempDir dir;
    const double rate = 44100.0;
    juce::Array<MusicFile> list { positionTrack (dir.file ("a.wav"), 2.0, rate) };

    // Twice real time: the read-ahead keeps up on a loaded machine, so a gap can only be the wake's.
    EngineRig rig (2.0);
    ASSERT_TRUE (rig.engine.hasOutputDevice());
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.isOutputDeviceResting(); }));
    EXPECT_FALSE (deviceRuns (rig));
    EXPECT_EQ (0, blocksPulledDuring (rig, 200));
    // The device stays the manager's current one, with its rate, for every page that shows it.
    ASSERT_EQ (rig.engine.deviceManager.getCurrentAudioDevice(), rig.deviceType->lastDevice);
    EXPECT_EQ (rate, rig.engine.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate());

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        rig.recording->clear();
        rig.engine.setCurrentPlaybackFiles (list);
        ASSERT_TRUE (rig.engine.playMusicFile (list[0], 0, nullptr));
        EXPECT_FALSE (rig.engine.isOutputDeviceResting());
        EXPECT_TRUE (deviceRuns (rig));
        expectTrackFromItsFirstFrame (rig, 8192);

        rig.engine.stopAndClearPlayback();
        ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.isOutputDeviceResting(); }));
        EXPECT_FALSE (deviceRuns (rig));
        EXPECT_EQ (0, blocksPulledDuring (rig, 200));
    }
}

// The device keeps running whenever something could be heard or resumed at once.
TEST (OutputDeviceRest, RunsWhileAnythingCanPlay)
{
    TempDir dir;
    const auto track = positionTrack (dir.file ("a.wav"), 2.0, 44100.0);

    struct Case
    {
        const char* name;
        std::function<void (EngineRig&)> arrange;
    };
    const Case cases[] = {
        { "a track playing", [&] (EngineRig& r) { r.engine.playMusicFile (track, 0, nullptr); } },
        { "a track loaded and paused", [&] (EngineRig& r)
          {
              r.engine.playMusicFile (track, 0, nullptr);
              r.engine.pause();
          } },
        { "a track stopped at its start", [&] (EngineRig& r)
          {
              r.engine.playMusicFile (track, 0, nullptr);
              r.engine.stop();
          } },
        { "the node graph switched on with nothing loaded", [&] (EngineRig& r)
          {
              r.engine.zavivDsp.bypassed.store (false);
              r.engine.notifyDspStateChanged();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig;
        rig.engine.setCurrentPlaybackFiles ({ track });
        ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.isOutputDeviceResting(); }));
        c.arrange (rig);
        EngineRig::pump (100);
        EXPECT_FALSE (rig.engine.isOutputDeviceResting());
        EXPECT_TRUE (deviceRuns (rig));
        EXPECT_GT (blocksPulledDuring (rig, 200), 0);
    }
}

// A device setup changed while the device rests (a choice on the settings page) opens it through
// the manager; with still nothing to play it rests again, with the new setup kept for the wake.
TEST (OutputDeviceRest, ASetupChangedWhileRestingIsKeptAndRestsAgain)
{
    TempDir dir;
    const auto track = positionTrack (dir.file ("a.wav"), 2.0, 44100.0);

    EngineRig rig (2.0);
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.isOutputDeviceResting(); }));
    auto setup = rig.engine.deviceManager.getAudioDeviceSetup();
    setup.bufferSize = 1024;
    ASSERT_TRUE (rig.engine.deviceManager.setAudioDeviceSetup (setup, true).isEmpty());
    ASSERT_TRUE (rig.runUntil ([&] { return rig.engine.isOutputDeviceResting() && ! deviceRuns (rig); }));

    rig.recording->clear();
    rig.engine.setCurrentPlaybackFiles ({ track });
    ASSERT_TRUE (rig.engine.playMusicFile (track, 0, nullptr));
    EXPECT_TRUE (deviceRuns (rig));
    EXPECT_EQ (1024, rig.deviceType->lastDevice->getCurrentBufferSizeSamples());
    expectTrackFromItsFirstFrame (rig, 8192);
}
