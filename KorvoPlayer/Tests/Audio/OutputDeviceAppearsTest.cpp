#include <gtest/gtest.h>
#include "EngineRig.h"
#include "SimulatedDevices.h"

namespace outputdeviceappearstest
{
using namespace korvotest;

// The player started where no output device exists, on a type that says nothing when its list
// changes (as ALSA's does not): `sim` plugs devices in.
class OutputDeviceAppears : public ::testing::Test
{
protected:
    OutputDeviceAppears()
    {
        auto type = std::make_unique<SimDeviceType> ("Sim", juce::StringArray(), juce::String());
        sim = type.get();
        initialiseOn (engine, std::move (type), dir.file ("profiles.xml"));
    }
    ~OutputDeviceAppears() override { engine.shutdown(); }

    TempDir dir;
    SimDeviceType* sim = nullptr;
    PlaybackEngine engine;
};

// A device plugged in later is opened by the engine by itself, as start-up would have, and a
// track asked for meanwhile plays on it.
TEST_F (OutputDeviceAppears, AfterAStartWithoutOneTheDevicePluggedInLaterIsOpened)
{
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
}

// A device that appeared after start and was opened counts as the one in use, whether or not a
// check saw it play: nothing was loaded (it rested at once), a track is played and the device
// goes before the next check. That is a loss, told and kept for its return (before, the setup
// the engine chose for it was taken for a choice in the settings: no notice, and the track that
// was playing stayed paused once the device was back).
TEST_F (OutputDeviceAppears, TheAppearedDeviceGoingBeforeAnyCheckIsALoss)
{
    juce::StringArray told;
    engine.onOutputDeviceLost = [&told] (bool lost, const juce::String& name) { told.add ((lost ? "lost " : "back ") + name); };

    sim->names.add ("Card");
    sim->defaultName = "Card";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.deviceManager.getCurrentAudioDevice() != nullptr && engine.isOutputDeviceResting(); }, 20000));

    ASSERT_TRUE (playPositionTrack (engine, dir.file ("tone.wav"), 60));
    sim->unplug ("Card");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return told.size() == 1; }, 20000)) << "nothing told";
    EXPECT_EQ ("lost Card", told[0].toStdString());
    expectPlaysOnOncePluggedIn (engine, *sim, "Card", told);
}
} // namespace outputdeviceappearstest
