/*
 * Runs the main window twice on one temporary data folder and an ALSA output that writes to a
 * file, so no sound card is needed. The profile file links the steps: the first window reads it,
 * the end of that window rewrites it, the test parses the result and the second window starts from
 * it. The folder override, the ALSA variables and the profile have to be in place before a window
 * is built.
 */
#include <gtest/gtest.h>
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/SystemShellManager.h"
#include "Utils/AppPaths.h"

#include <alsa/asoundlib.h>

using korvotest::TempDir;

// The main window's start-up applies the stored profile of the device it opened (exclusive
// type, rate limit, effect state) and its destruction stores the profile again; a second
// start comes back the same way.
TEST (ExclusiveStartup, WindowAppliesStoredProfileAndStoresItAtExit)
{
    TempDir tmp;
    const auto data = tmp.file ("data");
    ASSERT_TRUE (data.createDirectory());
    AppPaths::setDataFolderOverride (data);

    const juce::String sink = "Korvo exclusive sink";
    const auto conf = tmp.file ("asound.conf");
    // The file PCM passes its sound on to the null PCM, which stands where a card would. The hint
    // gives it the description that the profile below uses as the device name.
    ASSERT_TRUE (conf.replaceWithText ("pcm.korvoexcl { type file slave.pcm \"korvonull\" file \"" + tmp.file ("out.raw").getFullPathName()
                                       + "\" format \"raw\" hint { show on description \"" + sink + "\" } }\n"
                                         "pcm.korvonull { type null }\n"));
    ::setenv ("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.getFullPathName()).toRawUTF8(), 1);
    ::setenv (ExclusiveOutput::extraPcmsVariable, "korvoexcl", 1);

    const auto profiles = data.getChildFile ("output_device_profiles.xml");
    // The stored setup names the shared type and 96000 Hz, while the profile asks for exclusive
    // mode and at most 48000 Hz. A device found running exclusively at 48000 Hz has therefore had
    // its profile applied.
    ASSERT_TRUE (profiles.replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<OutputDeviceProfiles deviceBufferMigrated=\"2048\">"
        "<Device id=\"ALSA|" + sink + "\" sampleRateLimit=\"48000.0\" exclusiveMode=\"1\">"
        "<DSPState><Equalizer bypassed=\"0\"/><Reverb bypassed=\"0\"/></DSPState></Device>"
        "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"" + sink + "\" audioDeviceRate=\"96000.0\" audioDeviceBufferSize=\"2048\"/>"
        "</OutputDeviceProfiles>"));

    auto checkRunningExclusive = [&sink] (MainComponent& mc)
    {
        auto& engine = mc.getPlaybackEngine();
        // Once the device is open (the window sets it up then).
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        ASSERT_NE (nullptr, device) << engine.getDeviceOpenError();
        EXPECT_EQ (ExclusiveOutput::typeName, device->getTypeName());
        EXPECT_EQ (sink, device->getName());
        EXPECT_EQ (48000.0, device->getCurrentSampleRate());
        EXPECT_TRUE (engine.dspSource->passthrough.load());
        // The id keeps its "ALSA|" prefix although the open device is of the exclusive type, so it
        // still matches the stored profile.
        EXPECT_EQ ("ALSA|" + sink, mc.getShellManager()->outputDevices.currentOutputDeviceId);
    };

    {
        // The block ends the window's life before the profile file is parsed below.
        MainComponent mc;
        checkRunningExclusive (mc);
        EXPECT_FALSE (mc.getPlaybackEngine().equalizer.bypassed.load());
        EXPECT_FALSE (mc.getPlaybackEngine().reverb.bypassed.load());
        // The file was written with 0 here, so the 1 read back below comes from the store at exit.
        mc.getPlaybackEngine().reverb.bypassed = true; // the user's change on this device
    }

    auto stored = juce::parseXML (profiles);
    ASSERT_NE (nullptr, stored);
    auto* device = stored->getChildByName ("Device");
    ASSERT_NE (nullptr, device);
    EXPECT_EQ ("1", device->getStringAttribute ("exclusiveMode"));
    ASSERT_NE (nullptr, device->getChildByName ("DSPState"));
    ASSERT_NE (nullptr, device->getChildByName ("DSPState")->getChildByName ("Reverb"));
    EXPECT_EQ ("1", device->getChildByName ("DSPState")->getChildByName ("Reverb")->getStringAttribute ("bypassed"));
    ASSERT_NE (nullptr, stored->getChildByName ("DEVICESETUP"));
    EXPECT_EQ (ExclusiveOutput::typeName, stored->getChildByName ("DEVICESETUP")->getStringAttribute ("deviceType"));

    {
        MainComponent mc; // the stored exclusive setup opens shared first, the profile moves it
        checkRunningExclusive (mc);
        EXPECT_TRUE (mc.getPlaybackEngine().reverb.bypassed.load());
        EXPECT_FALSE (mc.getPlaybackEngine().equalizer.bypassed.load());
    }

    NotificationManager::getInstance().shutdown();
    korvotest::restoreBinaryDataFolder();
    ::unsetenv (ExclusiveOutput::extraPcmsVariable);
    ::unsetenv ("ALSA_CONFIG_PATH");
    // ALSA keeps its parsed configuration for the whole process. Freeing it after the variables
    // are unset makes the next use read the configuration without this test's PCMs.
    snd_config_update_free_global();
}
