#include <gtest/gtest.h>
#include "EngineRig.h"
#include "SimulatedDevices.h"
#include "DSP/DSPConfigManager.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "UI/OutputDeviceChanges.h"

using namespace korvotest;

namespace
{
struct PassthroughListener : PlaybackStateListener
{
    void onPassthroughChanged (bool enabled) override { notices.push_back (enabled); }
    std::vector<bool> notices;
};

// An engine whose only devices are simulated ones, with the shell's device-change handling
// wired to its device manager as the main window wires it.
struct DeviceRig
{
    explicit DeviceRig (std::vector<std::unique_ptr<SimDeviceType>> types, const juce::String& startDevice = {})
    {
        engine.outputProfiles.profilesFile = dir.file ("output_device_profiles.xml");
        for (auto& t : types)
        {
            sim.push_back (t.get());
            engine.deviceManager.addAudioDeviceType (std::move (t));
        }
        engine.initialise();
        if (startDevice.isNotEmpty())
            select (sim.front()->getTypeName(), startDevice);
        // Notices of the start-up itself are not the handler's: the window adopts the first
        // device explicitly.
        EngineRig::pump();
        engine.deviceManager.addChangeListener (&forwarder);
        engine.addPlaybackListener (&listener);
    }

    ~DeviceRig()
    {
        engine.deviceManager.removeChangeListener (&forwarder);
        engine.removePlaybackListener (&listener);
        engine.shutdown();
    }

    void select (const juce::String& type, const juce::String& name)
    {
        engine.deviceManager.setCurrentAudioDeviceType (type, true);
        auto setup = engine.deviceManager.getAudioDeviceSetup();
        setup.outputDeviceName = name;
        ASSERT_EQ ("", engine.deviceManager.setAudioDeviceSetup (setup, true));
    }

    juce::String currentName() const
    {
        auto* d = engine.deviceManager.getCurrentAudioDevice();
        return d != nullptr ? d->getName() : juce::String ("<none>");
    }

    double currentRate() const { return engine.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(); }
    bool passthrough() const { return engine.dspSource->passthrough.load(); }

    // Starts with the device now open as the main window does at start-up.
    void adoptCurrentDevice()
    {
        handler.currentOutputDeviceId = engine.getCurrentOutputDeviceId();
        handler.applyOutputDeviceProfile (handler.currentOutputDeviceId);
        EngineRig::pump();
    }

    juce::String snapshotWithEqualizer (bool enabled, float bandGain)
    {
        const bool wasBypassed = engine.equalizer.bypassed.load();
        const float wasGain = engine.equalizer.getBand (0).gain;
        engine.equalizer.bypassed = ! enabled;
        engine.equalizer.setBandGain (0, bandGain);
        auto text = DSPConfigManager::serializeToString (*engine.effectBank);
        engine.equalizer.bypassed = wasBypassed;
        engine.equalizer.setBandGain (0, wasGain);
        return text;
    }

    TempDir dir;
    PlaybackEngine engine;
    std::vector<SimDeviceType*> sim;
    OutputDeviceChangeHandler handler { engine };
    ChangeForwarder forwarder { [this] { handler.handleAudioDeviceChange(); } };
    PassthroughListener listener;
};

std::vector<std::unique_ptr<SimDeviceType>> sharedTypeWith (juce::StringArray names, const juce::String& defaultName)
{
    std::vector<std::unique_ptr<SimDeviceType>> v;
    v.push_back (std::make_unique<SimDeviceType> (ExclusiveOutput::sharedTypeName, names, defaultName));
    return v;
}
} // namespace

// The first notice after start adopts the device and applies its stored profile: rate limit
// and effect state. Nothing is captured for the empty id.
TEST (OutputDeviceChanges, FirstNoticeAdoptsDeviceAndAppliesProfile)
{
    DeviceRig rig (sharedTypeWith ({ "Speakers", "DAC" }, "Speakers"));
    auto& p = rig.engine.outputProfiles.getOrCreateProfile ("ALSA|DAC");
    p.sampleRateLimit = 48000.0;
    p.dspState = rig.snapshotWithEqualizer (true, 4.0f);

    rig.select ("ALSA", "DAC");
    auto setup = rig.engine.deviceManager.getAudioDeviceSetup();
    setup.sampleRate = 96000.0;
    rig.engine.deviceManager.setAudioDeviceSetup (setup, true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.handler.currentOutputDeviceId == "ALSA|DAC"; }, 5000));

    EXPECT_EQ (48000.0, rig.currentRate());
    EXPECT_FALSE (rig.engine.equalizer.bypassed.load());
    EXPECT_FLOAT_EQ (4.0f, rig.engine.equalizer.getBand (0).gain);
    EXPECT_EQ (1u, rig.engine.outputProfiles.profiles.size());
    EXPECT_FALSE (rig.passthrough());

    // The profile file now holds the device setup the profile left.
    auto reread = OutputDeviceProfileManager();
    reread.profilesFile = rig.engine.outputProfiles.profilesFile;
    reread.load();
    ASSERT_NE (nullptr, reread.deviceSetup);
    EXPECT_EQ ("DAC", reread.deviceSetup->getStringAttribute ("audioOutputDeviceName"));
}

TEST (OutputDeviceChanges, SampleRateLimit)
{
    auto types = sharedTypeWith ({ "DAC" }, "DAC");
    types.front()->rates = { 44100.0, 48000.0, 96000.0 };
    DeviceRig rig (std::move (types), "DAC");

    struct Case
    {
        double limit, startRate, expected;
    };
    for (auto c : { Case { 48000.0, 96000.0, 48000.0 }, Case { 32000.0, 96000.0, 44100.0 }, Case { 0.0, 96000.0, 96000.0 },
                    Case { 100000.0, 44100.0, 96000.0 }, Case { 47000.0, 96000.0, 44100.0 } })
    {
        auto setup = rig.engine.deviceManager.getAudioDeviceSetup();
        setup.sampleRate = c.startRate;
        rig.engine.deviceManager.setAudioDeviceSetup (setup, true);
        applySampleRateLimitToManager (rig.engine.deviceManager, c.limit);
        EXPECT_EQ (c.expected, rig.currentRate()) << "limit " << c.limit;
    }
}

// Unplugging the device in use while the framework moves to the system default: the effect
// state is stored under the unplugged device, the default device is adopted with its own
// profile, and plugging the first device back in brings its effect state back.
TEST (OutputDeviceChanges, UnplugFallsBackToDefaultWithoutLosingEffectState)
{
    DeviceRig rig (sharedTypeWith ({ "Speakers", "DAC" }, "Speakers"), "DAC");
    rig.engine.outputProfiles.getOrCreateProfile ("ALSA|Speakers").dspState = rig.snapshotWithEqualizer (false, 0.0f);
    rig.adoptCurrentDevice();
    ASSERT_EQ ("ALSA|DAC", rig.handler.currentOutputDeviceId);

    // The user's settings while on the DAC.
    rig.engine.equalizer.bypassed = false;
    rig.engine.equalizer.setBandGain (0, 6.0f);
    rig.engine.compressor.bypassed = false;

    rig.sim.front()->unplug ("DAC");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.handler.currentOutputDeviceId == "ALSA|Speakers"; }, 5000));
    EXPECT_EQ ("Speakers", rig.currentName());
    EXPECT_TRUE (rig.engine.equalizer.bypassed.load()); // the speakers' own state

    const auto* dac = rig.engine.outputProfiles.getProfile ("ALSA|DAC");
    ASSERT_NE (nullptr, dac);
    EXPECT_TRUE (dac->dspState.contains ("Equalizer"));

    rig.sim.front()->plugIn ("DAC");
    EngineRig::pump();
    rig.select ("ALSA", "DAC");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.handler.currentOutputDeviceId == "ALSA|DAC"; }, 5000));
    EXPECT_FALSE (rig.engine.equalizer.bypassed.load());
    EXPECT_FLOAT_EQ (6.0f, rig.engine.equalizer.getBand (0).gain);
    EXPECT_FALSE (rig.engine.compressor.bypassed.load());

    // And the state survives a restart through the file.
    OutputDeviceProfileManager reread;
    reread.profilesFile = rig.engine.outputProfiles.profilesFile;
    reread.load();
    ASSERT_NE (nullptr, reread.getProfile ("ALSA|DAC"));
    EXPECT_EQ (dac->dspState, reread.getProfile ("ALSA|DAC")->dspState);
}

// When the framework moved to a device that is not the default, the output is switched to the
// default explicitly and that device is adopted on the following notice.
TEST (OutputDeviceChanges, DeviceGoneAndFrameworkPickedAnotherSwitchesToDefault)
{
    DeviceRig rig (sharedTypeWith ({ "Speakers", "DAC", "HDMI" }, "Speakers"), "DAC");
    rig.adoptCurrentDevice();
    rig.engine.reverb.bypassed = false;

    rig.sim.front()->unplug ("DAC", false);
    rig.select ("ALSA", "HDMI");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.handler.currentOutputDeviceId == "ALSA|Speakers"; }, 5000));
    EXPECT_EQ ("Speakers", rig.currentName());
    EXPECT_EQ (nullptr, rig.engine.outputProfiles.getProfile ("ALSA|HDMI"));
    ASSERT_NE (nullptr, rig.engine.outputProfiles.getProfile ("ALSA|DAC"));
    EXPECT_TRUE (rig.engine.outputProfiles.getProfile ("ALSA|DAC")->dspState.contains ("<Reverb bypassed=\"0\""));
}

// Switching one device between the shared and the exclusive type keeps its id and records
// the mode in its profile; the passthrough flag follows and the listeners hear about it.
TEST (OutputDeviceChanges, TypeSwitchOnSameDeviceRecordsExclusiveMode)
{
    std::vector<std::unique_ptr<SimDeviceType>> types;
    types.push_back (std::make_unique<SimDeviceType> (ExclusiveOutput::sharedTypeName, juce::StringArray { "DAC" }, "DAC"));
    types.push_back (std::make_unique<SimDeviceType> (ExclusiveOutput::typeName, juce::StringArray { "DAC" }, "DAC"));
    DeviceRig rig (std::move (types), "DAC");
    rig.adoptCurrentDevice();
    EXPECT_EQ (nullptr, rig.engine.outputProfiles.getProfile ("ALSA|DAC")); // shared without profile: nothing written
    rig.listener.notices.clear();

    rig.select (ExclusiveOutput::typeName, "DAC");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.listener.notices == std::vector<bool> { true }; }, 5000));
    EXPECT_EQ ("ALSA|DAC", rig.handler.currentOutputDeviceId);
    ASSERT_NE (nullptr, rig.engine.outputProfiles.getProfile ("ALSA|DAC"));
    EXPECT_TRUE (rig.engine.outputProfiles.getProfile ("ALSA|DAC")->exclusiveMode);
    EXPECT_TRUE (rig.passthrough());

    rig.select (ExclusiveOutput::sharedTypeName, "DAC");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.listener.notices.size() == 2; }, 5000));
    EXPECT_FALSE (rig.listener.notices.back());
    EXPECT_FALSE (rig.engine.outputProfiles.getProfile ("ALSA|DAC")->exclusiveMode);
    EXPECT_FALSE (rig.passthrough());

    // Applying the stored exclusive profile switches the type itself.
    rig.engine.outputProfiles.getOrCreateProfile ("ALSA|DAC").exclusiveMode = true;
    rig.handler.applyOutputDeviceProfile ("ALSA|DAC");
    EXPECT_EQ (ExclusiveOutput::typeName, rig.engine.deviceManager.getCurrentAudioDeviceType());
    EXPECT_TRUE (rig.passthrough());
}

// An exclusive profile on a device that does not end up on the exclusive type (another kind of
// device, or a device the exclusive type does not list) must not bypass the effect chain.
TEST (OutputDeviceChanges, ExclusiveProfileOnSharedDeviceKeepsEffectChain)
{
    std::vector<std::unique_ptr<SimDeviceType>> types;
    types.push_back (std::make_unique<SimDeviceType> ("JACK", juce::StringArray { "system" }, "system"));
    types.push_back (std::make_unique<SimDeviceType> (ExclusiveOutput::sharedTypeName, juce::StringArray { "Default" }, "Default"));
    types.push_back (std::make_unique<SimDeviceType> (ExclusiveOutput::typeName, juce::StringArray { "DAC" }, "DAC"));
    DeviceRig rig (std::move (types), "system");
    LogCapture log;

    for (const juce::String& id : { juce::String ("JACK|system"), juce::String ("ALSA|Default") })
    {
        SCOPED_TRACE (id);
        if (id == "ALSA|Default")
        {
            rig.select ("ALSA", "Default");
            rig.handler.currentOutputDeviceId = id;
            EngineRig::pump();
        }
        rig.engine.dspSource->passthrough = true;
        rig.engine.outputProfiles.getOrCreateProfile (id).exclusiveMode = true;
        rig.handler.currentOutputDeviceId = id;
        rig.listener.notices.clear();
        rig.handler.applyOutputDeviceProfile (id);

        EXPECT_EQ (id.upToFirstOccurrenceOf ("|", false, false), rig.engine.deviceManager.getCurrentAudioDeviceType());
        EXPECT_FALSE (rig.passthrough());
        EXPECT_TRUE (rig.engine.outputProfiles.getProfile (id)->exclusiveMode); // the user's choice stays stored
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.listener.notices.empty(); }, 5000));
        EXPECT_EQ (std::vector<bool> { false }, rig.listener.notices);
    }
    EXPECT_EQ (1, log.count ("[Output] exclusive switch to ALSA Exclusive failed"));
    EXPECT_EQ ("Default", rig.currentName()); // left where it was, still playing
}

// Rate following on the exclusive type: the device follows each track's rate; a rate the
// device lacks falls back to the profile's limit; the shared type never follows.
TEST (OutputDeviceChanges, ExclusiveDeviceFollowsSourceRate)
{
    std::vector<std::unique_ptr<SimDeviceType>> types;
    types.push_back (std::make_unique<SimDeviceType> (ExclusiveOutput::sharedTypeName, juce::StringArray { "DAC" }, "DAC"));
    types.push_back (std::make_unique<SimDeviceType> (ExclusiveOutput::typeName, juce::StringArray { "DAC" }, "DAC"));
    DeviceRig rig (std::move (types), "DAC");

    const auto wav = [&rig] (double rate)
    {
        auto f = rig.dir.file ("tone" + juce::String ((int) rate) + ".wav");
        if (! f.existsAsFile())
            writePositionWav (f, 4096, rate);
        return f.getFullPathName();
    };

    ASSERT_TRUE (rig.engine.loadAudioFile (wav (96000.0), nullptr));
    EXPECT_EQ (44100.0, rig.currentRate()) << "the shared type must not follow";

    rig.select (ExclusiveOutput::typeName, "DAC");
    LogCapture log;
    ASSERT_TRUE (rig.engine.loadAudioFile (wav (96000.0), nullptr));
    EXPECT_EQ (96000.0, rig.currentRate());
    EXPECT_EQ (1, log.count ("device rate follows source: 96000 Hz -> 96000 Hz"));
    ASSERT_TRUE (rig.engine.loadAudioFile (wav (96000.0), nullptr));
    EXPECT_EQ (1, log.count ("device rate follows source"));

    ASSERT_TRUE (rig.engine.loadAudioFile (wav (352800.0), nullptr));
    EXPECT_EQ (96000.0, rig.currentRate()) << "no profile limit: the rate stays";

    rig.engine.outputProfiles.getOrCreateProfile ("ALSA|DAC").sampleRateLimit = 192000.0;
    ASSERT_TRUE (rig.engine.loadAudioFile (wav (352800.0), nullptr));
    EXPECT_EQ (192000.0, rig.currentRate());
    EXPECT_EQ (1, log.count ("352800 Hz -> 192000 Hz"));

    rig.engine.matchExclusiveSampleRateToSource (0.0);
    EXPECT_EQ (192000.0, rig.currentRate());
    ASSERT_TRUE (rig.engine.loadAudioFile (wav (44100.0), nullptr));
    EXPECT_EQ (44100.0, rig.currentRate());
}
