// A track's length and place are its own, whatever rate the output runs at: across a device
// that goes away, a track opened while there is none, a device that comes back at another rate,
// and a rate the user picks while the track plays.
#include <gtest/gtest.h>
#include "Audio/EngineRig.h"
#include "Audio/SimulatedDevices.h"

using namespace korvotest;

namespace lengthacrossdevices
{
// Tells how a step's `value` is read: as Hz, as an index into the case's tracks, or as seconds.
// For `lose` the value is ignored, so the tables put 0 there.
enum class Op
{
    open,   // the device (plugged in again if it went) at `value` Hz
    lose,   // the device goes away
    play,   // track `value` of the case
    seek    // to `value` seconds
};

// One thing done to the engine or the device. The length and place are checked after it once a
// track has been played, so a wrong value is reported at the step that caused it.
struct Step
{
    Op op;
    double value;
};

// The rate here is the file's own. It is chosen apart from the device rates in the steps, so that
// the two mostly differ.
struct TrackSpec
{
    double seconds, rate;
};

// The steps run in order on one engine, so each starts from what the steps before it left behind.
struct LengthCase
{
    const char* name;
    std::vector<TrackSpec> tracks;
    std::vector<Step> steps;
};
} // namespace lengthacrossdevices

TEST (TrackLength, StaysTheSourcesAcrossLostDevicesAndRateChanges)
{
    using namespace lengthacrossdevices;
    const LengthCase cases[] = {
        { "lost while playing, a track opened meanwhile, back at another rate and then the first",
          { { 20.0, 44100.0 }, { 30.0, 44100.0 } },
          { { Op::open, 48000.0 }, { Op::play, 0 }, { Op::seek, 5.0 }, { Op::lose, 0 }, { Op::play, 1 },
            { Op::seek, 10.0 }, { Op::open, 44100.0 }, { Op::seek, 12.0 }, { Op::open, 48000.0 } } },
        { "a seek while lost, back at another rate",
          { { 20.0, 48000.0 } },
          { { Op::open, 44100.0 }, { Op::play, 0 }, { Op::lose, 0 }, { Op::seek, 7.0 }, { Op::open, 48000.0 },
            { Op::lose, 0 }, { Op::open, 44100.0 } } },
        { "the user changes the rate while the track plays",
          { { 20.0, 44100.0 } },
          { { Op::open, 48000.0 }, { Op::play, 0 }, { Op::seek, 5.0 }, { Op::open, 44100.0 }, { Op::seek, 8.0 },
            { Op::open, 48000.0 } } },
        { "no device from the start, one that appears later",
          { { 20.0, 48000.0 }, { 25.0, 96000.0 } },
          { { Op::play, 0 }, { Op::seek, 4.0 }, { Op::play, 1 }, { Op::seek, 6.0 }, { Op::open, 44100.0 },
            { Op::play, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Declared before the engine and so destroyed after it: the track files last as long as
        // the engine that plays them.
        TempDir dir;
        juce::Array<MusicFile> files;
        for (size_t i = 0; i < c.tracks.size(); ++i)
            files.add (positionTrack (dir.file ("t" + juce::String ((int) i) + ".wav"), c.tracks[i].seconds, c.tracks[i].rate));

        PlaybackEngine engine;
        // The type starts with an empty list of devices. A case that begins with `play` therefore
        // runs with no simulated output until its first `open`.
        auto type = std::make_unique<SimDeviceType> ("Sim", juce::StringArray(), "Out");
        // The device manager takes ownership on the next line. This plain pointer is kept to plug
        // and unplug devices, and may be used only while the engine lives.
        auto* sim = type.get();
        engine.deviceManager.addAudioDeviceType (std::move (type));
        engine.initialise();
        engine.playRequestCallback = [&engine] (const MusicFile& f, int i) { engine.playMusicFile (f, i, nullptr); };
        engine.setCurrentPlaybackFiles (files);

        // -1 means that nothing has been played yet; `place` is the position expected, in seconds.
        int track = -1;
        double place = 0.0;
        int stepNumber = 0;
        for (const auto& step : c.steps)
        {
            SCOPED_TRACE ("step " + juce::String (++stepNumber));
            switch (step.op)
            {
                case Op::open:
                {
                    // `open` also serves as a plain rate change. If the device is still there it
                    // is not plugged in again, and only the setup below differs.
                    if (! sim->names.contains ("Out"))
                        sim->plugIn ("Out");
                    engine.deviceManager.setCurrentAudioDeviceType ("Sim", true);
                    // Starting from the current setup leaves its other settings as they are; just
                    // the device name and the rate are replaced.
                    auto setup = engine.deviceManager.getAudioDeviceSetup();
                    setup.outputDeviceName = "Out";
                    setup.sampleRate = step.value;
                    ASSERT_EQ ("", engine.deviceManager.setAudioDeviceSetup (setup, true));
                    auto* device = engine.deviceManager.getCurrentAudioDevice();
                    ASSERT_NE (device, nullptr);
                    // Without this a device that kept its old rate would let the case pass without
                    // testing a rate change.
                    ASSERT_EQ (device->getCurrentSampleRate(), step.value);
                    break;
                }
                case Op::lose:
                    sim->unplug ("Out");
                    ASSERT_EQ (engine.deviceManager.getCurrentAudioDevice(), nullptr);
                    break;
                case Op::play:
                    track = (int) step.value;
                    // A new track is expected to begin at 0, whatever place the one before it had
                    // reached.
                    place = 0.0;
                    ASSERT_TRUE (engine.playMusicFile (files[track], track, nullptr));
                    break;
                case Op::seek:
                    place = step.value;
                    engine.seekToPosition (place);
                    break;
            }
            EngineRig::pump(); // the engine's own handling of the change

            // Before the first `play` there is no track to measure, as after the opening `open` of
            // the first case.
            if (track < 0)
                continue;
            // The expected length comes from the file's description and never from the device. A
            // 20 s file at 44100 Hz has 882000 frames; counted at 48000 Hz they would make 18.375
            // s, far outside the 0.01 s allowed.
            const double length = c.tracks[(size_t) track].seconds;
            // What the transport bar and the remote controls show.
            EXPECT_NEAR (engine.getTransportLengthSeconds(), length, 0.01);
            EXPECT_NEAR (engine.transportSource.getLengthInSeconds(), length, 0.01);
            // `lose` and `open` leave `place` alone, so after them the position must still be
            // within 20 ms of the last seek or track start.
            EXPECT_NEAR (engine.getAccuratePlaybackPosition(), place, 0.02);
            EXPECT_NEAR (engine.transportSource.getCurrentPosition(), place, 0.02);
        }
        engine.shutdown();
    }
}
