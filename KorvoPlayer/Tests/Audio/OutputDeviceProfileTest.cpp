/*
 * Checks how per-device output profiles survive being written to XML and read back, and what the
 * manager does with input it cannot use. Most tests point a fresh manager at a file in a temporary
 * folder, call load() or save(), and then read the public profile map and device setup directly.
 * Effect snapshots travel separately: a bank bound to an engine is captured into a profile as
 * text, and applying that text writes back into the same engine, where the results are read. A
 * restart is played by a second manager on the same file, so nothing can pass between the two
 * except through the disk.
 */
#include <gtest/gtest.h>
#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"
#include "DSP/DSPConfigManager.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "Utils/AppPaths.h"
#include "Utils/Engine/OutputDeviceProfileManager.h"
#include "Utils/Engine/PlaybackEngine.h"

using namespace korvotest;

namespace
{
// An engine's effect bank without a device: the effects, the chain order and the bank.
struct BankRig
{
    PlaybackEngine engine;
    // Must stay declared after the engine: members are initialised in declaration order, and the
    // bank is bound to an engine that has to be constructed already.
    DspEffectBank bank = bindEffectBank (engine);
};

OutputDeviceProfileManager managerAt (const juce::File& file)
{
    // The manager comes back without having read its file, so a test can put stale entries in it
    // first; call load() to see what is on disk.
    OutputDeviceProfileManager m;
    m.profilesFile = file;
    return m;
}
} // namespace

TEST (OutputDeviceProfiles, DeviceIdJoinsSharedAndExclusiveTypes)
{
    using M = OutputDeviceProfileManager;
    EXPECT_EQ ("ALSA|USB DAC", M::makeDeviceId ("ALSA", "USB DAC"));
    // The exclusive type's name is folded into "ALSA", so one card keeps one profile whichever of
    // the two types opens it. Other types, such as JACK below, keep their own prefix.
    EXPECT_EQ ("ALSA|USB DAC", M::makeDeviceId (ExclusiveOutput::typeName, "USB DAC"));
    EXPECT_EQ ("JACK|system", M::makeDeviceId ("JACK", "system"));
    EXPECT_EQ ("ALSA|", M::makeDeviceId ("ALSA", ""));
}

// What a restart must keep: per device the exclusive flag, the rate limit and the effect
// snapshot, plus the device setup; and the snapshot restores the effects it was taken from.
TEST (OutputDeviceProfiles, SurviveRestartAndRestoreEffects)
{
    TempDir dir;
    const auto file = dir.file ("data/output_device_profiles.xml");
    BankRig rig;

    rig.engine.equalizer.bypassed = false;
    rig.engine.equalizer.setBandGain (3, 6.5f);
    rig.engine.compressor.bypassed = false;
    rig.engine.reverb.bypassed = false;
    auto order = DSPChainOrder::defaultOrder();
    // Exchanging the first and last of the 17 slots gives an order that differs from the default
    // yet is still a permutation, which a snapshot needs for its order to be accepted.
    std::swap (order[0], order[16]);
    rig.engine.chainOrder.setOrder (order);

    {
        auto m = managerAt (file);
        m.captureDsp ("ALSA|USB DAC", rig.bank);
        auto& p = m.getOrCreateProfile ("ALSA|USB DAC");
        p.exclusiveMode = true;
        p.sampleRateLimit = 96000.0;
        // This profile gets no captureDsp(), so its snapshot stays empty; the checks for an absent
        // snapshot further down depend on that.
        m.getOrCreateProfile ("ALSA|Speakers").sampleRateLimit = 0.0;
        m.deviceSetup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        m.deviceSetup->setAttribute ("deviceType", "ALSA");
        m.deviceSetup->setAttribute ("audioDeviceBufferSize", 2048);
        m.save(); // creates the missing folder
    }

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_TRUE (text.contains ("sampleRateLimit=\"96000.0\""));
    EXPECT_LT (text.indexOf ("ALSA|Speakers"), text.indexOf ("ALSA|USB DAC")); // map order
    // The search is case-sensitive, so "<Device " does not match the setup's own tag. A missing
    // setup gives index -1 and fails here too.
    EXPECT_GT (text.indexOf ("<DEVICESETUP"), text.lastIndexOf ("<Device "));

    // Everything changes before the "restart".
    rig.engine.equalizer.bypassed = true;
    rig.engine.equalizer.setBandGain (3, 0.0f);
    rig.engine.compressor.bypassed = true;
    rig.engine.reverb.bypassed = true;
    rig.engine.chainOrder.setOrder (DSPChainOrder::defaultOrder());

    // The engine is the same one as before, now holding the opposite settings, so the values
    // expected below can come only from the stored snapshot.
    auto loaded = managerAt (file);
    loaded.load();
    ASSERT_EQ (2u, loaded.profiles.size());
    const auto* p = loaded.getProfile ("ALSA|USB DAC");
    ASSERT_NE (nullptr, p);
    EXPECT_TRUE (p->exclusiveMode);
    EXPECT_EQ (96000.0, p->sampleRateLimit);
    EXPECT_TRUE (p->dspState.contains ("<DSPState"));
    EXPECT_TRUE (loaded.getProfile ("ALSA|Speakers")->dspState.isEmpty());
    ASSERT_NE (nullptr, loaded.deviceSetup);
    EXPECT_EQ ("ALSA", loaded.deviceSetup->getStringAttribute ("deviceType"));

    EXPECT_TRUE (loaded.applyDsp ("ALSA|USB DAC", rig.bank));
    EXPECT_FALSE (rig.engine.equalizer.bypassed.load());
    EXPECT_FLOAT_EQ (6.5f, rig.engine.equalizer.getBand (3).gain);
    EXPECT_FALSE (rig.engine.compressor.bypassed.load());
    EXPECT_FALSE (rig.engine.reverb.bypassed.load());
    EXPECT_EQ (order, *rig.engine.chainOrder.getOrder());

    EXPECT_FALSE (loaded.applyDsp ("ALSA|Speakers", rig.bank)); // no snapshot: nothing changes
    // An unknown id must not create a profile as a side effect: the extra element would make the
    // text comparison after the second save fail.
    EXPECT_FALSE (loaded.applyDsp ("ALSA|Unknown", rig.bank));

    // A second save of what was loaded writes the same document.
    loaded.save();
    EXPECT_EQ (text, file.loadFileAsString());
}

// Reading is lenient the documented way: tags ignoring case, later duplicates win, empty ids
// are dropped, a broken snapshot is not written back, a foreign root leaves everything empty.
TEST (OutputDeviceProfiles, LoadingRules)
{
    TempDir dir;
    const auto file = dir.file ("p.xml");
    // Of the five device elements two profiles remain: the two for A collapse into one, the empty
    // id and the missing id are dropped, and B stays.
    file.replaceWithText ("<?xml version=\"1.0\"?>\n<OutputDeviceProfiles deviceBufferMigrated=\"2048\">"
                          "<device id=\"ALSA|A\" exclusiveMode=\"1\" sampleRateLimit=\"48000\"/>"
                          "<Device id=\"ALSA|A\" exclusiveMode=\"yes\"/>"
                          "<Device id=\"\" exclusiveMode=\"1\"/>"
                          "<Device exclusiveMode=\"1\"/>"
                          "<Device id=\"ALSA|B\" exclusiveMode=\"0\"><dspstate><Equalizer bypassed=\"0\"/></dspstate></Device>"
                          "<devicesetup deviceType=\"ALSA\" audioDeviceBufferSize=\"4096\"/>"
                          "</OutputDeviceProfiles>");
    auto m = managerAt (file);
    m.load();
    ASSERT_EQ (2u, m.profiles.size());
    // The value comes from the second element for A, so "yes" has to be read as true just like
    // "1".
    EXPECT_TRUE (m.getProfile ("ALSA|A")->exclusiveMode);
    // The second element has no rate attribute, and the 48000 of the first must not leak through:
    // entries are replaced whole, not merged.
    EXPECT_EQ (0.0, m.getProfile ("ALSA|A")->sampleRateLimit); // the later element replaced the first
    EXPECT_TRUE (m.getProfile ("ALSA|B")->dspState.contains ("Equalizer"));
    ASSERT_NE (nullptr, m.deviceSetup);
    EXPECT_EQ (2048, m.deviceBufferMigrated);

    m.getOrCreateProfile ("ALSA|C").dspState = "<DSPState><unclosed";
    m.save();
    auto again = managerAt (file);
    again.load();
    // Only the unparsable snapshot is lost; the profile for C is itself saved, making three with A
    // and B.
    EXPECT_EQ (3u, again.profiles.size());
    EXPECT_TRUE (again.getProfile ("ALSA|C")->dspState.isEmpty());

    for (const char* bad : { "<Other><Device id=\"ALSA|A\"/></Other>", "not xml at all", "" })
    {
        file.replaceWithText (bad);
        auto empty = managerAt (file);
        // Gives load() something to clear: without this entry, a load that returned early on bad
        // input would still look empty.
        empty.getOrCreateProfile ("stale");
        empty.load();
        EXPECT_TRUE (empty.profiles.empty()) << bad;
        EXPECT_EQ (nullptr, empty.deviceSetup);
    }

    auto none = managerAt (dir.file ("missing.xml"));
    none.save();
    // Saving with no profiles and no setup still writes a well-formed file, with a root element
    // and no children.
    EXPECT_EQ (nullptr, juce::parseXML (dir.file ("missing.xml"))->getFirstChildElement());
}

// The one-time raise of a small stored buffer size to 2048 frames.
TEST (OutputDeviceProfiles, BufferMigration)
{
    struct Case
    {
        const char* what;
        // The marker is the buffer size the file was last migrated to. At 2048 the stored size is
        // left alone, even a smaller one such as 256; with 0 or 1 a stored 512 or 1024 is raised
        // to 2048.
        int marker, stored;
        bool hasSetup;
        int expectedStored, expectedMarker;
        // Whether the file on disk must change. It does even without a setup, because the marker
        // has to be recorded.
        bool rewritten;
    };
    const Case cases[] = {
        { "old marker 1 with 1024", 1, 1024, true, 2048, 2048, true },
        { "never migrated, 512", 0, 512, true, 2048, 2048, true },
        { "migrated, user chose 4096", 2048, 4096, true, 4096, 2048, false },
        { "migrated, 2048", 2048, 2048, true, 2048, 2048, false },
        { "migrated, user chose 256 later", 2048, 256, true, 256, 2048, false },
        { "no setup, no marker", 0, 0, false, 0, 2048, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempDir dir;
        const auto file = dir.file ("p.xml");
        juce::String xml = "<OutputDeviceProfiles deviceBufferMigrated=\"" + juce::String (c.marker) + "\">";
        if (c.hasSetup)
            xml << "<DEVICESETUP audioDeviceBufferSize=\"" << c.stored << "\"/>";
        xml << "</OutputDeviceProfiles>";
        file.replaceWithText (xml);
        // A fixed time one day after the epoch makes any rewrite visible, however soon it follows
        // and however coarse the file system's clock is.
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (86400000)));

        auto m = managerAt (file);
        m.load();
        m.migrateDeviceBuffer();
        EXPECT_EQ (c.expectedMarker, m.deviceBufferMigrated);
        if (c.hasSetup)
            EXPECT_EQ (c.expectedStored, m.deviceSetup->getIntAttribute ("audioDeviceBufferSize"));
        EXPECT_EQ (c.rewritten, file.getLastModificationTime() != juce::Time (86400000));
        if (c.rewritten)
        {
            // The test never calls save() here, so this shows that the migration itself reached
            // the disk and not just memory.
            auto reread = managerAt (file);
            reread.load();
            EXPECT_EQ (2048, reread.deviceBufferMigrated);
            if (c.hasSetup)
                EXPECT_EQ (c.expectedStored, reread.deviceSetup->getIntAttribute ("audioDeviceBufferSize"));
        }
    }
}

// A snapshot whose chain order is not a permutation leaves the order alone; effects missing
// from a snapshot keep their state.
TEST (OutputDeviceProfiles, SnapshotOrderAndMissingEffects)
{
    BankRig rig;
    rig.engine.reverb.bypassed = false;
    const auto before = *rig.engine.chainOrder.getOrder();

    // Valid orders hold each of 0 to 16 once. In turn these have 16 entries, 15 twice with 16
    // missing, 17 out of range, and a non-number; even if "x" were read as 0, the last entry would
    // repeat it.
    for (const char* order : { "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,15",
                               "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,17", "x,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,0" })
    {
        DSPConfigManager::deserializeFromString (
            juce::String ("<DSPState><ChainOrder order=\"") + order + "\"/><Equalizer bypassed=\"0\"/></DSPState>", rig.bank);
        EXPECT_EQ (before, *rig.engine.chainOrder.getOrder()) << order;
    }
    // A rejected order does not discard the rest of its snapshot: the equalizer element beside it
    // still counts.
    EXPECT_FALSE (rig.engine.equalizer.bypassed.load());
    EXPECT_FALSE (rig.engine.reverb.bypassed.load());

    // The counterpart to the loop: a complete reversed order is taken, so slot 0 now holds 16.
    // Without it, code that ignored every order would pass.
    DSPConfigManager::deserializeFromString ("<DSPState><ChainOrder order=\"16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,0\"/></DSPState>",
                                             rig.bank);
    EXPECT_EQ (16, (*rig.engine.chainOrder.getOrder())[0]);
}

// A damaged profiles file (per-device exclusive mode and effect settings) is kept beside it and
// named in one log line; the manager starts empty, and its next save leaves the kept copy alone.
TEST (OutputDeviceProfiles, DamagedFileIsKeptAsideNotReplaced)
{
    TempDir dir;
    const auto previousData = AppPaths::getDataFolder();
    // The data folder is process-wide state. Redirecting it puts the error log in the temporary
    // folder, and the previous folder has to be restored at the end or later tests would use a
    // deleted one.
    AppPaths::setDataFolderOverride (dir.file ("data"));
    const auto file = dir.file ("data/output_device_profiles.xml");
    const auto log = dir.file ("data/error.log");
    BankRig rig;
    {
        auto m = managerAt (file);
        m.captureDsp ("ALSA|USB DAC", rig.bank);
        m.getOrCreateProfile ("ALSA|USB DAC").exclusiveMode = true;
        m.save();
    }
    const auto good = file.loadFileAsString();

    auto versions = damagedVersions (good, "<a>", "</a>", OutputDeviceProfileManager::maxFileBytes);
    // Well-formed XML with a foreign root counts as damaged as well, so it must be kept aside like
    // the unreadable versions.
    versions.push_back ({ "another program's file", [] (const juce::File& f) { f.replaceWithText ("<Other><Device id=\"x\"/></Other>"); } });
    // Declared outside the two lambdas because they share it: the first loads the damaged file,
    // and the second saves from that same manager.
    OutputDeviceProfileManager m;
    expectEachKeptAside (file, log, versions, [&]
    {
        // Starts over with a new manager, so the Speakers profile added for one version cannot
        // show up in the next.
        m = managerAt (file);
        m.load();
        EXPECT_TRUE (m.profiles.empty());
        EXPECT_EQ (m.deviceSetup, nullptr);
    }, [&]
    {
        m.getOrCreateProfile ("ALSA|Speakers").exclusiveMode = true;
        m.save();
        auto again = managerAt (file);
        again.load();
        EXPECT_NE (again.getProfile ("ALSA|Speakers"), nullptr);
    });
    AppPaths::setDataFolderOverride (previousData);
}
