#include <gtest/gtest.h>
#include "Support/BinaryDataFolder.h"
#include "DSP/ZavivDSPProcessor.h"
#include "PlayerProcess.h"
#include "Support/DspSettings.h"
#include "DSP/DSPConfigManager.h"
#include "Utils/AppPaths.h"
#include "Utils/Engine/PlaybackEngine.h"

using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace
{
// Children of two state documents, element by element and attribute by attribute.
void expectSameState (const juce::XmlElement& file, const juce::XmlElement& stored)
{
    ASSERT_EQ (file.getNumChildElements(), stored.getNumChildElements());
    for (int i = 0; i < file.getNumChildElements(); ++i)
    {
        const auto* a = file.getChildElement (i);
        const auto* b = stored.getChildElement (i);
        SCOPED_TRACE (a->getTagName().toStdString());
        ASSERT_EQ (a->getTagName(), b->getTagName());
        ASSERT_EQ (a->getNumAttributes(), b->getNumAttributes());
        for (int k = 0; k < a->getNumAttributes(); ++k)
        {
            EXPECT_EQ (a->getAttributeName (k), b->getAttributeName (k));
            EXPECT_EQ (a->getAttributeValue (k), b->getAttributeValue (k)) << a->getAttributeName (k);
        }
        EXPECT_TRUE (a->isEquivalentTo (b, false));
    }
}

std::unique_ptr<juce::XmlElement> storedDspState (const juce::File& profiles, const juce::String& deviceId)
{
    auto xml = juce::parseXML (profiles);
    if (xml == nullptr)
        return {};
    for (auto* d : xml->getChildWithTagNameIterator ("Device"))
        if (d->getStringAttribute ("id") == deviceId)
            if (auto* s = d->getChildByName ("DSPState"))
                return std::make_unique<juce::XmlElement> (*s);
    return {};
}
} // namespace

// Effect settings made through the bridge of an engine and saved to dsp_config.xml come back
// whole in the real player: it loads the file at start, and at SIGTERM stores the device's
// profile with the same state; a second start, which applies that profile, keeps it; the
// player never rewrites the file.
TEST (DspStateRoundTrip, ThePlayerKeepsTheSavedStateAcrossTwoRuns)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    const auto data = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (data.createDirectory() && PlayerProcess::dataFolderOf (tmp.get()).createDirectory());
    const auto configFile = PlayerProcess::dataFolderOf (tmp.get()).getChildFile ("dsp_config.xml");

    // An ALSA sink that swallows what it gets, opened by its description.
    const juce::String sink = "Korvo state sink";
    const auto conf = tmp.file ("asound.conf");
    ASSERT_TRUE (conf.replaceWithText ("pcm.korvostate { type file slave.pcm \"korvostatenull\" file \"/dev/null\" format \"raw\""
                                       " hint { show on description \"" + sink + "\" } }\npcm.korvostatenull { type null }\n"));
    ::setenv ("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.getFullPathName()).toRawUTF8(), 1);
    const auto profiles = data.getChildFile ("output_device_profiles.xml");
    ASSERT_TRUE (profiles.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<OutputDeviceProfiles deviceBufferMigrated=\"2048\">"
                                           "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"" + sink
                                           + "\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"2048\"/></OutputDeviceProfiles>"));

    {
        AppPaths::setDataFolderOverride (tmp.file ("engine-data")); // the engine's own files stay out of the way
        PlaybackEngine engine;
        engine.initialise();
        ASSERT_EQ (engine.parameterBridge.effectOrder.size(), 19);
        korvotest::setEffectsAwayFromDefaults (engine.parameterBridge, engine.chainOrder);
        engine.parameterBridge.setSingleParam ("equalizer", "masterGain", -4.5);
        // The environment tab picks the first listed sound when none is chosen: choose it here.
        auto ambience = engine.environment.getParameters();
        if (ambience.fileName.isEmpty())
        {
            ambience.fileName = EnvironmentProcessor::defaultParameters().fileName;
            engine.environment.setParameters (ambience);
            engine.environment.waitForLoads (5000);
        }
        // A graph the host has accepted: a host that never had one writes no groups, and the
        // player, which accepts the stored graph at start, would write them.
        ASSERT_TRUE (engine.effectBank->zavivDsp->setGraphFromJson (juce::String (
                         "{\"nodes\": [{\"id\": \"in\", \"type\": \"inputNode\"}], \"connections\": [], \"groups\": [{\"id\": \"g\"}]}")).wasOk());
        ASSERT_TRUE (DSPConfigManager (configFile).saveConfig (*engine.effectBank));
        engine.shutdown();
        korvotest::restoreBinaryDataFolder();
    }
    juce::MemoryBlock original;
    ASSERT_TRUE (configFile.loadFileAsData (original));
    auto fileState = juce::parseXML (configFile);
    ASSERT_NE (fileState, nullptr);
    EXPECT_TRUE (fileState->getChildByName ("Equalizer") != nullptr);

    PlayerProcess player (tmp.get());
    const juce::String deviceId = "ALSA|" + sink;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run + 1));
        const pid_t pid = player.startShown();
        ASSERT_GT (pid, 0) << player.runLog();
        ASSERT_EQ (::kill (pid, SIGTERM), 0);
        ASSERT_EQ (PlayerProcess::waitForExit (pid, 20000), 0) << player.runLog();

        auto stored = storedDspState (profiles, deviceId);
        ASSERT_NE (stored, nullptr) << profiles.loadFileAsString();
        expectSameState (*fileState, *stored);

        juce::MemoryBlock now;
        ASSERT_TRUE (configFile.loadFileAsData (now));
        EXPECT_TRUE (now == original) << "the player rewrote dsp_config.xml";
    }
    ::unsetenv ("ALSA_CONFIG_PATH");
}
