#include <gtest/gtest.h>
#include "EngineRig.h"
#include "SimulatedDevices.h"

using namespace korvotest;

// The player starts where no output device exists; one is plugged in later, through a type that
// says nothing when its list changes (as ALSA's does not). The engine opens it by itself, as
// start-up would have, and a track asked for meanwhile plays on it.
TEST (OutputDeviceAppears, AfterAStartWithoutOneTheDevicePluggedInLaterIsOpened)
{
    TempDir dir;
    auto type = std::make_unique<SimDeviceType> ("Sim", juce::StringArray(), juce::String());
    auto* sim = type.get();
    PlaybackEngine engine;
    initialiseOn (engine, std::move (type), dir.file ("profiles.xml"));
    ASSERT_EQ (nullptr, engine.deviceManager.getCurrentAudioDevice());

    ASSERT_TRUE (playPositionTrack (engine, dir.file ("tone.wav"), 20));

    sim->names.add ("Headphones");
    sim->defaultName = "Headphones";
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        auto* device = engine.deviceManager.getCurrentAudioDevice();
        return device != nullptr && device->getName() == "Headphones" && device->isPlaying();
    }, 20000));
    EXPECT_EQ ("Sim", engine.deviceManager.getCurrentAudioDeviceType());
    EXPECT_TRUE (engine.isPlaying.load());
    engine.shutdown();
}
