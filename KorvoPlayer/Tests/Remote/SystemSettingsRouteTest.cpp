/*
 * Sends HTTP requests to the system settings and outputs routes of a RemoteRig's server and checks
 * the answers against the engine behind it. The settings are looked at from both sides: a PUT must
 * show in the engine's gain, while a GET must show what the properties store holds. The outputs
 * test sets up an ALSA configuration of its own through environment variables. Stored settings,
 * environment and ALSA configuration belong to the whole process, so the tests that change them
 * directly clear them at their end.
 */
#include "RemoteRig.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "Utils/SharedSettings.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

using namespace remotetest;

// A remote settings change acts on the track that plays, as the settings window's switch does,
// and answers what it applied.
TEST (SystemSettingsRoute, LoudnessSwitchChangesThePlayingTracksGainAtOnce)
{
    RemoteRig rig;
    auto& engine = rig.rig.engine;
    const auto measured = rig.files[0].getFullPathName(), unmeasured = rig.files[1].getFullPathName();
    // Only the first file gets a measurement. The second has none and must stay at a gain of 1
    // even with the switch on.
    engine.storeMeasuredLoudness (measured, -30.0, -20.0); // far below any target: a gain above 1
    engine.loudnessNormalizationEnabled = false;

    struct Case { const char* what; juce::String playing; const char* body; int status; const char* data; bool raised; };
    // The rows share one engine and run in order. Row three leaves the switch on, so row four
    // checks that the gain follows the new path though the switch does not change. Row five turns
    // it off, which is why the two refused rows after it expect a gain of 1. A null data marks a
    // row that must be refused.
    const Case cases[] = {
        { "on, a measured track", measured, R"({"loudnessNormalizationEnabled":true})", 200, R"({"loudnessNormalizationEnabled":true})", true },
        { "off again", measured, R"({"loudnessNormalizationEnabled":false})", 200, R"({"loudnessNormalizationEnabled":false})", false },
        { "on, an unmeasured track", unmeasured, R"({"loudnessNormalizationEnabled":true})", 200, R"({"loudnessNormalizationEnabled":true})", false },
        { "both keys", measured, R"({"resumeLastPlayback":true,"loudnessNormalizationEnabled":true})", 200,
          R"({"loudnessNormalizationEnabled":true,"resumeLastPlayback":true})", true },
        { "a key that is no boolean is left out", measured, R"({"loudnessNormalizationEnabled":false,"resumeLastPlayback":"yes"})", 200,
          R"({"loudnessNormalizationEnabled":false})", false },
        { "no known key", measured, R"({"httpPort":9090,"loudnessNormalizationEnabled":1})", 400, nullptr, false },
        { "an empty object", measured, "{}", 400, nullptr, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine.currentFile.filePath = c.playing;
        const auto reply = send (rig.port(), "PUT", "/api/v1/system/settings", c.body);
        ASSERT_EQ (reply.status, c.status) << reply.body;
        // Printing both sides through the same writer removes differences in spacing but keeps the
        // key order: the "both keys" row sends resumeLastPlayback first and expects it second.
        if (c.data != nullptr)
            EXPECT_EQ (juce::JSON::toString (reply.data(), true), juce::JSON::toString (juce::JSON::parse (c.data), true));
        else
            EXPECT_EQ (reply.message(), "No known setting keys found") << reply.body;
        // A factor of 1.5 is about 3.5 dB, so a rise by rounding alone does not pass.
        if (c.raised)
            EXPECT_GT (engine.getLoudnessTarget(), 1.5f);
        else
            EXPECT_FLOAT_EQ (engine.getLoudnessTarget(), 1.0f);
    }
}

// The read answers what is stored, false for a key never stored, whatever the engine holds.
TEST (SystemSettingsRoute, TheReadAnswersTheStoredValues)
{
    RemoteRig rig;
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    struct Case { const char* what; const char* stored; bool expected; };
    const Case cases[] = { { "never stored", nullptr, false }, { "stored on", "1", true }, { "stored off", "0", false } };
    for (const char* key : { "loudnessNormalizationEnabled", "resumeLastPlayback" })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (key) + ", " + c.what);
            if (c.stored == nullptr)
                settings->removeValue (key);
            else
                settings->setValue (key, c.stored);
            // The engine's switch is set against the expected answer: with "1" stored it is off,
            // so a reply taken from the engine would fail.
            rig.rig.engine.loudnessNormalizationEnabled = ! c.expected;
            const auto reply = send (rig.port(), "GET", "/api/v1/system/settings", "");
            ASSERT_EQ (reply.status, 200) << reply.body;
            EXPECT_EQ ((bool) reply.data()[key], c.expected) << reply.body;
        }
    settings->removeValue ("loudnessNormalizationEnabled");
    settings->removeValue ("resumeLastPlayback");
}

// The exclusive type lists the shared ALSA type's devices again under the same names: the
// outputs route names each device once.
TEST (SystemSettingsRoute, OutputsNameADeviceSeenThroughTwoTypesOnce)
{
    korvotest::TempDir dir;
    const juce::String sinkName { "Korvo route sink" };
    const auto conf = dir.file ("asound.conf");
    // A PCM of type null discards what it is given, so no sound card is needed. The hint block is
    // what gets it listed under this description.
    ASSERT_TRUE (conf.replaceWithText ("pcm.korvoroute { type null\n  hint { show on description \"" + sinkName + "\" } }\n"));
    ::setenv ("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.getFullPathName()).toRawUTF8(), 1);
    ::setenv (ExclusiveOutput::extraPcmsVariable, "korvoroute", 1);
    {
        // The rig has a block of its own so that it is gone before the variables are unset and the
        // configuration is freed.
        RemoteRig rig;
        // The player's engine has both; the rig's recording device stays the current one.
        rig.rig.engine.deviceManager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));
        // A type knows its device names only after a scan, so this comes after the variables are
        // set and before the request.
        for (auto* type : rig.rig.engine.deviceManager.getAvailableDeviceTypes())
            type->scanForDevices();
        const auto reply = send (rig.port(), "GET", "/api/v1/system/outputs", "");
        ASSERT_EQ (reply.status, 200) << reply.body;
        const auto outputs = reply.data()["outputs"];
        ASSERT_TRUE (outputs.isArray()) << reply.body;
        juce::StringArray types;
        for (const auto& o : *outputs.getArray())
            if (o["name"].toString() == sinkName)
                types.add (o["typeName"].toString());
        EXPECT_EQ (types.size(), 1) << "listed: " << types.joinIntoString (", ").toStdString() << "\n" << reply.body;
    }
    ::unsetenv (ExclusiveOutput::extraPcmsVariable);
    ::unsetenv ("ALSA_CONFIG_PATH");
    snd_config_update_free_global(); // the next test reads its own configuration
}
