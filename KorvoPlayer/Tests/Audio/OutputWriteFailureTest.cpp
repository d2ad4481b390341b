#include <gtest/gtest.h>
#include "EngineRig.h"
#include "SimulatedDevices.h"
#include "Support/ExclusiveFileSink.h"
#include "Support/FileSizeLimit.h"
#include "Support/KeptFiles.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "UI/OutputDeviceChanges.h"

#include <alsa/asoundlib.h>
#include <cerrno>

using namespace korvotest;

// An output whose writes start failing for good, as a device that is unplugged or fails does
// (snd_pcm_writei answers -EIO, not an xrun): an ALSA file sink of the test's own, whose file
// stops growing at the process's file size limit.
namespace
{
const juce::String failingSinkName { "Korvo failing sink" };

class OutputWriteFailure : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        raw = dir.file ("capture.raw");
        ASSERT_TRUE (useOwnAlsaPcms (dir.get(), fileSinkPcm ("korvofailing", raw, failingSinkName) + nullPcm, "korvofailing"));
    }

    void TearDown() override
    {
        CoreAudioExclusiveIODevice::openResultForTesting = nullptr;
        forgetOwnAlsaPcms(); // the next test reads its own configuration
    }

    TempDir dir;
    juce::File raw;
};

struct CountingCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::fill (outputs[c], 0.25f, numSamples);
        blocks.fetch_add (1);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    std::atomic<int> blocks { 0 };
};
} // namespace

// The shared device and the exclusive one: once writing fails, the device no longer counts as
// playing, and says why. Before, its thread stopped writing (or wrote on into the failure) while
// the device still counted as playing, so nobody learnt that the sound had gone.
TEST_P (OutputWriteFailure, TheDeviceStopsCountingAsPlayingAndSaysWhy)
{
    const juce::String typeName (GetParam());
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));
    manager.addAudioDeviceType (std::make_unique<CoreAudioExclusiveDeviceType>());
    manager.setCurrentAudioDeviceType (typeName, true);
    CountingCallback callback;
    manager.addAudioCallback (&callback);

    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = failingSinkName;
    setup.sampleRate = 44100.0;
    setup.useDefaultOutputChannels = true;
    const auto error = manager.setAudioDeviceSetup (setup, true);
    auto* device = manager.getCurrentAudioDevice();
    if (typeName == ExclusiveOutput::sharedTypeName && (error.isNotEmpty() || device == nullptr))
        GTEST_SKIP() << "the shared ALSA type cannot open the test sink here: " << error;
    ASSERT_TRUE (error.isEmpty()) << error;
    ASSERT_NE (nullptr, device);
    ASSERT_EQ (typeName, device->getTypeName());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return callback.blocks.load() > 0; }, 10000));
    ASSERT_TRUE (device->isPlaying());
    const FileSizeLimit full (1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! device->isPlaying(); }, 20000))
        << "still playing with " << raw.getSize() << " bytes written";
    EXPECT_TRUE (device->getLastError().isNotEmpty());
    EXPECT_EQ (device, manager.getCurrentAudioDevice());
    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();
}

INSTANTIATE_TEST_SUITE_P (Types, OutputWriteFailure, ::testing::Values ("ALSA", "ALSA Exclusive"),
                          [] (const auto& info) { return juce::String (info.param).contains ("Exclusive") ? std::string ("Exclusive") : std::string ("Shared"); });

// Through the engine, on the exclusive device (it keeps to the rate by itself), unplugged while a
// track plays: the track pauses where it was heard and the user is told; once the device is back,
// the track goes on from there.
TEST_F (OutputWriteFailure, TheTrackPausesWhileTheDeviceIsUnpluggedAndGoesOnWhenItIsBack)
{
    const auto track = dir.file ("silence.wav");
    writeSilentWav (track, 60.0, 44100.0, 2);

    PlaybackEngine engine;
    engine.outputProfiles.profilesFile = dir.file ("profiles.xml");
    engine.initialise();
    engine.deviceManager.setCurrentAudioDeviceType (ExclusiveOutput::typeName, true);
    auto setup = engine.deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = failingSinkName;
    setup.sampleRate = 44100.0;
    ASSERT_TRUE (engine.deviceManager.setAudioDeviceSetup (setup, true).isEmpty());
    ASSERT_EQ (ExclusiveOutput::typeName, engine.deviceManager.getCurrentAudioDevice()->getTypeName());

    juce::StringArray told;
    engine.onOutputDeviceLost = [&] (bool lost, const juce::String& name) { told.add ((lost ? "lost " : "back ") + name); };
    engine.setCurrentPlaybackFiles ({ trackFor (track) });
    ASSERT_TRUE (engine.playMusicFile (engine.playbackFiles[0], 0, nullptr));
    const auto position = [&] { return engine.transportSource.getCurrentPosition(); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return position() > 1.5; }, 20000));

    // Unplugged: what was taken fails at the next write, and the device does not open again.
    double pausedAt = 0.0;
    {
        const FileSizeLimit full (1);
        CoreAudioExclusiveIODevice::openResultForTesting = [] (const char*) { return -ENODEV; };
        EXPECT_TRUE (runMessageLoopUntil ([&] { return told.contains ("lost " + failingSinkName); }, 20000)) << told.joinIntoString (", ");
        EXPECT_FALSE (engine.isPlaying.load());
        pausedAt = position();
        EngineRig::pump (1500);
        EXPECT_EQ (pausedAt, position());
        EXPECT_TRUE (told.size() == 1) << told.joinIntoString (", ");
        CoreAudioExclusiveIODevice::openResultForTesting = nullptr;
    }

    EXPECT_TRUE (runMessageLoopUntil ([&] { return told.contains ("back " + failingSinkName) && position() > pausedAt + 0.5; }, 20000))
        << told.joinIntoString (", ") << ", at " << position() << " s, paused at " << pausedAt;
    EXPECT_TRUE (engine.isPlaying.load());
    EXPECT_LT (position(), pausedAt + 10.0) << "it did not go on from where it paused";
    engine.shutdown();
}
