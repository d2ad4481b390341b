#include <gtest/gtest.h>
#include "EngineRig.h"
#include "SimulatedDevices.h"

// While a track plays, the user chooses in the settings an output that opens no device: another
// type that lists none (ALSA without cards, JACK without a server) or no output at all. Nothing
// was lost: the user is told of no loss, and the device left is not opened again behind the
// user's back (before, the watch took the choice for a lost device, told "lost", switched back
// to the device left and told "back"). What the chosen type lists later opens there.
namespace outputchoicetest
{
using namespace korvotest;

struct Choice
{
    const char* what;
    // Makes the choice, as the settings' selector does.
    std::function<void (juce::AudioDeviceManager&)> choose;
    // The type a device is plugged into afterwards, with that device's name.
    juce::String pluggedType, pluggedName;
};

void PrintTo (const Choice& choice, std::ostream* out) { *out << choice.what; }

class OutputChoiceWithoutDevice : public ::testing::TestWithParam<Choice> {};

TEST_P (OutputChoiceWithoutDevice, IsNeitherToldAsLostNorUndone)
{
    const auto& choice = GetParam();
    TempDir dir;
    LogCapture log;
    auto first = std::make_unique<SimDeviceType> ("SimA", juce::StringArray { "Card" }, "Card");
    auto second = std::make_unique<SimDeviceType> ("SimB", juce::StringArray(), juce::String());
    std::map<juce::String, SimDeviceType*> types { { "SimA", first.get() }, { "SimB", second.get() } };
    PlaybackEngine engine;
    engine.outputProfiles.profilesFile = dir.file ("profiles.xml");
    engine.deviceManager.addAudioDeviceType (std::move (first));
    engine.deviceManager.addAudioDeviceType (std::move (second));
    engine.initialise();
    ASSERT_NE (nullptr, engine.deviceManager.getCurrentAudioDevice());

    juce::StringArray told, opened;
    engine.onOutputDeviceLost = [&] (bool lost, const juce::String& name) { told.add ((lost ? "lost " : "back ") + name); };
    const auto current = [&]
    {
        auto* device = engine.deviceManager.getCurrentAudioDevice();
        return device != nullptr ? device->getTypeName() + "|" + device->getName() : juce::String ("none");
    };
    ChangeForwarder follow ([&]
    {
        if (opened.isEmpty() || opened[opened.size() - 1] != current())
            opened.add (current());
    });
    opened.add (current());
    engine.deviceManager.addChangeListener (&follow);

    const auto track = dir.file ("tone.wav");
    writePositionWav (track, 44100 * 60, 44100.0);
    engine.setCurrentPlaybackFiles ({ trackFor (track) });
    ASSERT_TRUE (engine.playMusicFile (engine.playbackFiles[0], 0, nullptr));
    EngineRig::pump (2500); // the once-a-second watch has seen it play

    choice.choose (engine.deviceManager);
    ASSERT_EQ ("none", current());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return log.count ("[Audio] No output device in use") > 0; }, 20000))
        << "the choice was not taken as one; told: " << told.joinIntoString (", ") << "; opened: " << opened.joinIntoString (", ");

    auto* plugged = types[choice.pluggedType];
    plugged->defaultName = choice.pluggedName;
    plugged->plugIn (choice.pluggedName);
    const auto expected = choice.pluggedType + "|" + choice.pluggedName;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return current() == expected; }, 20000)) << "opened: " << opened.joinIntoString (", ");

    EXPECT_EQ ("SimA|Card, none, " + expected, opened.joinIntoString (", "));
    EXPECT_TRUE (told.isEmpty()) << told.joinIntoString (", ");
    EXPECT_TRUE (engine.isPlaying.load());
    engine.deviceManager.removeChangeListener (&follow);
    engine.shutdown();
}

INSTANTIATE_TEST_SUITE_P (Choices, OutputChoiceWithoutDevice,
    ::testing::Values (
        Choice { "AnotherTypeWithNone", [] (juce::AudioDeviceManager& m) { m.setCurrentAudioDeviceType ("SimB", true); }, "SimB", "Headphones" },
        Choice { "NoOutput",
                 [] (juce::AudioDeviceManager& m)
                 {
                     auto setup = m.getAudioDeviceSetup();
                     setup.outputDeviceName = {};
                     m.setAudioDeviceSetup (setup, true);
                 },
                 "SimA", "Second" }),
    [] (const ::testing::TestParamInfo<Choice>& info) { return std::string (info.param.what); });
} // namespace outputchoicetest
