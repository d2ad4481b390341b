/*
 * Exercises the saving and loading of an EffectSet's whole state through DSPConfigManager, from
 * the reading rules of single elements up to damaged files and interrupted saves. States are
 * mostly compared as serialised text through snapshot(), and files byte by byte through bytesOf(),
 * so a difference anywhere in either shows up. Tests that touch the disk work in a TempFolder that
 * lives as long as the test. Size limits, dropped capabilities and kills are confined to forked
 * children, which share only the files on disk with the test and report back through an exit
 * status or a pipe.
 */
#include <gtest/gtest.h>
#include "EffectSet.h"
#include "Support/TestUtil.h"
#include "Support/DspSettings.h"

#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using dsptest::EffectSet;

namespace
{
// Owns a folder under the system's temporary directory for the length of one test. It has to
// outlive each manager and child process that uses a path from file().
struct TempFolder
{
    // This only picks a free name; nothing exists on disk until the constructor body creates the
    // folder.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("korvo-dspstate", "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder()
    {
        // A failed ASSERT returns from a test early, possibly while the folder is still read-only.
        // Entries of a read-only folder cannot be removed, so write access is restored throughout
        // the tree before the delete.
        dir.setReadOnly (false, true);
        dir.deleteRecursively();
    }
    // Builds a path without creating anything. The name may include a subfolder, as in
    // "missing/dsp_config.xml", where the absent folder is the point of the test.
    juce::File file (const char* name = "dsp_config.xml") const { return dir.getChildFile (name); }
};

// Settings far from the constructed ones, reached through the bridge, plus equaliser values
// the bridge cannot address one by one.
void setEverythingAwayFromDefaults (EffectSet& fx)
{
    korvotest::setEffectsAwayFromDefaults (fx.bridge, fx.chainOrder);
    fx.equalizer.setBand (3, 2345.0f, -4.5f, 2.5f);
    fx.equalizer.setBandType (3, 3);
    fx.equalizer.autoEQBrand = "Brand";
    // Quotes and angle brackets must be escaped inside an XML attribute, so this name comes back
    // whole only if writing and reading agree on the escaping.
    fx.equalizer.autoEQModel = "Model \"X\" <1>";
    // Only one of the two DSEE switches is set, so a mix-up between them would show after loading.
    fx.dsee.bypassEnhancement = true;
    // Reading the parameters, changing one field and writing them back keeps the values the bridge
    // has just set.
    auto t = fx.transientShaper.getParameters();
    t.bezierDetect = true;
    fx.transientShaper.setParameters (t);
    fx.zavivDsp.setGraphFromJson (juce::String (
        "{\"nodes\": [{\"id\": \"in\", \"type\": \"inputNode\"}, {\"id\": \"g\", \"type\": \"linearGain\", \"parameters\": {\"gain\": 0.5}}],"
        " \"connections\": [{\"fromNode\": \"in\", \"toNode\": \"g\"}], \"groups\": [{\"id\": \"frame\", \"title\": \"T\"}]}"));
}

// A file that does not exist gives an empty block rather than an error, so tests that depend on a
// file being there check that separately.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb;
}

// Finds what the manager has kept aside for f: siblings whose name is the file's own plus
// ".damaged-" and any ending. Subfolders are not searched.
juce::Array<juce::File> damagedCopies (const juce::File& f)
{
    return f.getParentDirectory().findChildFiles (juce::File::findFiles, false, f.getFileName() + ".damaged-*");
}

// Prepares the set again at each rate before feeding it noise, and stops at the first rate that
// fails. It leaves the set prepared at the last rate tried.
bool finiteAtRates (EffectSet& fx)
{
    for (double rate : { 44100.0, 96000.0, 384000.0 })
    {
        fx.prepare (rate);
        if (! fx.noiseStaysFinite (4))
            return false;
    }
    return true;
}

// Two sets count as equal when this text is equal. Anything the serialiser does not write is
// invisible to it, which is why some tests also read fields directly.
juce::String snapshot (EffectSet& fx) { return DSPConfigManager::serializeToString (fx.bank); }

// Drops the capabilities that let root write into a read-only folder (child process only).
void dropFileCapabilities()
{
    // The pid of 0 means the calling thread. Version 3 of the interface carries 64-bit capability
    // sets split over two 32-bit records, hence the array of two below.
    __user_cap_header_struct h { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct d[2] {};
    syscall (SYS_capget, &h, d);
    // The three capabilities are numbered 1, 2 and 3, so their bits all sit in the first record.
    // For an ordinary user they are already clear and nothing changes.
    d[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    syscall (SYS_capset, &h, d);
}

// Runs `body` in a child process and returns its exit status (or 128 + signal).
template <typename Body>
int inChild (Body&& body)
{
    // The child gets a copy of the memory, so whatever the body does to effects or managers is
    // lost to the parent, while its changes to files stay. Failed EXPECTs there would be lost as
    // well, so bodies return distinct codes instead.
    const pid_t pid = fork();
    // _exit runs no exit handlers and does not flush output buffers copied from the parent. The
    // parent's locals are not destroyed in the child either, so TempFolder does not delete the
    // folder under the running test.
    if (pid == 0)
        _exit (body());
    int status = 0;
    waitpid (pid, &status, 0);
    // A child ended by a signal gives a value above 128, for example 128 + 9 = 137 for SIGKILL,
    // which cannot be confused with the small codes the bodies return.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
} // namespace

TEST (DspStateFile, SaveThenLoadRestoresEveryEffectExactly)
{
    TempFolder tmp;
    EffectSet a;
    setEverythingAwayFromDefaults (a);
    DSPConfigManager ma (tmp.file());
    ASSERT_TRUE (ma.saveConfig (a.bank));

    EffectSet b;
    // A new manager reads the file, so nothing held in memory by the first one can help the load.
    DSPConfigManager (tmp.file()).loadConfig (b.bank);
    EXPECT_EQ (snapshot (b), snapshot (a));
    // The snapshots would also agree if a value were missing from both texts. Reading these fields
    // from b directly shows that they really arrived.
    EXPECT_EQ (b.equalizer.autoEQModel, "Model \"X\" <1>");
    EXPECT_EQ ((*b.chainOrder.getOrder())[0], 16);
    EXPECT_TRUE (b.dsee.bypassEnhancement.load());
    EXPECT_FALSE (b.dsee.bypassRestoration.load());
    EXPECT_TRUE (b.transientShaper.getParameters().bezierDetect);

    // A second save of the same state writes the same bytes.
    const auto first = bytesOf (tmp.file());
    // This manager has loaded nothing and b came from the file, so equal bytes show that neither
    // the manager's history nor the round trip leaves a trace in the output.
    ASSERT_TRUE (DSPConfigManager (tmp.file()).saveConfig (b.bank));
    EXPECT_EQ (bytesOf (tmp.file()), first);
    const auto text = tmp.file().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_TRUE (text.contains ("<DSPConfig"));
}

TEST (DspStateFile, FirstRunSwitchesOnlyTheTimeDomainFilterOn)
{
    TempFolder tmp;
    EffectSet fx;
    const auto before = snapshot (fx);
    DSPConfigManager m (tmp.file ("missing/dsp_config.xml"));
    m.loadConfig (fx.bank);
    EXPECT_FALSE (fx.timeDomain.bypassed.load());
    // Putting back the one switch that the load changed must give the earlier snapshot, which
    // proves that nothing else in the stored state moved.
    fx.timeDomain.bypassed.store (true);
    EXPECT_EQ (snapshot (fx), before);

    // The next save creates the folder and a complete document.
    ASSERT_TRUE (m.saveConfig (fx.bank));
    auto xml = juce::parseXML (m.getConfigFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "DSPConfig");
    // A complete document has 20 child elements. Storing one more element means changing this
    // count here and in the foreign root test.
    EXPECT_EQ (xml->getNumChildElements(), 20);
}

TEST (DspStateFile, SaveKeepsAForeignRootAndItsAttributes)
{
    TempFolder tmp;
    tmp.file().replaceWithText ("<Other keep=\"yes\"><Junk/><Equalizer bypassed=\"0\"/></Other>");
    EffectSet fx;
    DSPConfigManager m (tmp.file());
    m.loadConfig (fx.bank);
    EXPECT_FALSE (fx.equalizer.bypassed.load());
    // An edit: the state loaded is saved only once it changed.
    fx.equalizer.setMasterGain (-2.0f);
    ASSERT_TRUE (m.saveConfig (fx.bank));
    auto xml = juce::parseXML (tmp.file());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Other");
    EXPECT_EQ (xml->getStringAttribute ("keep"), "yes");
    // The root's tag and attributes survive, but its children are replaced by the full set: Junk
    // is gone and the count is 20, with no second Equalizer beside the new one.
    EXPECT_EQ (xml->getChildByName ("Junk"), nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 20);
}

TEST (DspStateFile, ElementRulesOfTheDocument)
{
    // One set serves all the steps below and keeps its state between them, so a step that checks a
    // reset first moves the value away from the expected result.
    EffectSet fx;
    // Goes through the static parser without a file or a manager. The root is named DSPState here
    // and DSPConfig in the files, and both are read.
    auto apply = [&] (const juce::String& body) { DSPConfigManager::deserializeFromString ("<DSPState>" + body + "</DSPState>", fx.bank); };

    // Master gain: missing = 0 dB, -100 or less = silence, and silence writes -100.
    fx.equalizer.setMasterGain (6.0f);
    apply ("<Equalizer/>");
    EXPECT_FLOAT_EQ (fx.equalizer.getMasterGainLinear(), 1.0f);
    apply ("<Equalizer masterGain=\"-150\"/>");
    // Silence is compared exactly: -150 lies below the -100 limit and must give a true zero, not
    // the tiny gain that 10^(-150/20) would be.
    EXPECT_EQ (fx.equalizer.getMasterGainLinear(), 0.0f);
    // The closing quote is left out on purpose, so both "-100" and "-100.0" match.
    EXPECT_TRUE (snapshot (fx).contains ("masterGain=\"-100"));

    // Band 3 without gain: 0 dB, the rest stays; element names match ignoring case.
    fx.equalizer.setBand (3, 500.0f, 4.0f, 2.0f);
    apply ("<equalizer><band3 freq=\"700\"/></equalizer>");
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (3).gain, 0.0f);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (3).frequency, 700.0f);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (3).qFactor, 2.0f);

    // Phase mode clamps; attribute names match exactly.
    apply ("<Equalizer phaseMode=\"9\" Bypassed=\"0\"/>");
    // Phase modes run from 0 to 4, so 9 becomes 4 and, below, -2 becomes 0. The capitalised
    // Bypassed is not taken for bypassed, so its "0" does not switch the equaliser on.
    EXPECT_EQ (fx.equalizer.getPhaseMode(), 4);
    EXPECT_TRUE (fx.equalizer.bypassed.load());
    apply ("<Equalizer phaseMode=\"-2\"/>");
    EXPECT_EQ (fx.equalizer.getPhaseMode(), 0);

    // Switches kept beside the settings; texts written before they were kept turn them to their
    // defaults (smoothing off, both DSEE blocks on), the rest of the element still read.
    auto t = fx.transientShaper.getParameters();
    t.bezierDetect = true;
    fx.transientShaper.setParameters (t);
    apply ("<TransientShaper attackDb=\"3\"/>");
    EXPECT_FALSE (fx.transientShaper.getParameters().bezierDetect);
    EXPECT_FLOAT_EQ (fx.transientShaper.getParameters().attackDb, 3.0f);
    apply ("<TransientShaper attackDb=\"2\" bezierDetect=\"1\"/>");
    EXPECT_TRUE (fx.transientShaper.getParameters().bezierDetect);
    fx.dsee.bypassRestoration = true;
    fx.dsee.bypassEnhancement = true;
    // The JSON state is read even though both switches are absent from the element. Both flags
    // were set just before, so false here comes from the load.
    apply ("<DSEE bypassed=\"0\" state=\"{&quot;wetLevel&quot;: 0.25}\"/>");
    EXPECT_FALSE (fx.dsee.bypassRestoration.load() || fx.dsee.bypassEnhancement.load());
    EXPECT_FLOAT_EQ (fx.dsee.getParameters().wetLevel, 0.25f);
    apply ("<DSEE bypassed=\"0\" bypassEnhancement=\"1\"/>");
    EXPECT_FALSE (fx.dsee.bypassRestoration.load());
    EXPECT_TRUE (fx.dsee.bypassEnhancement.load());

    // Tube: a missing mode child resets that mode to its first preset row.
    fx.tubeSaturation.setPreset (16);
    apply ("<TubeSaturation activeMode=\"0\"/>");
    const auto vinyl = fx.tubeSaturation.getModeParameters (2);
    // Row 14 of the preset table is the first row of mode 2. The index checked next counts within
    // the mode, so that same row is 0 there, not 14.
    EXPECT_FLOAT_EQ (vinyl.drive, TubeSaturationProcessor::presets[14].drive);
    EXPECT_EQ (fx.tubeSaturation.getModePresetIndex (2), 0);

    // Two elements of a name: the first wins.
    apply ("<Compressor bypassed=\"0\"/><Compressor bypassed=\"1\"/>");
    EXPECT_FALSE (fx.compressor.bypassed.load());
    // The flag of the Compressor element is passed on to the multiband part too, so both must
    // follow the first element.
    EXPECT_FALSE (fx.compressor.multiband.bypassed.load());

    // Chain order: only a permutation of 0..16 is taken; atoi reading of each piece.
    struct OrderCase
    {
        const char* text;
        bool taken;
    };
    // The accepted second row shows the atoi reading: the leading space is skipped and "15x" gives
    // 15. In the refused "a,b" row both pieces read as 0, which makes a duplicate. The other
    // refused rows have 16 or 18 entries, a value outside 0 to 16, a repeated 0, or a number too
    // large for an int.
    const OrderCase orders[] = {
        { "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", true },
        { " 16,15x,14,13,12,11,10,9,8,7,6,5,4,3,2,1,0", true },
        { "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", false },
        { "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,16", false },
        { "17,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", false },
        { "-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", false },
        { "0,0,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", false },
        { "a,b,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", false },
        { "99999999999999999999,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", false },
    };
    for (auto& c : orders)
    {
        SCOPED_TRACE (c.text);
        // The marker is a rotation: position 0 holds 5, position 12 holds 0 and position 16 holds
        // 4. It is a valid permutation and differs from both orders that are accepted, so an
        // unchanged order after the load means the text was refused.
        DSPChainOrder::Order marker;
        for (int i = 0; i < 17; ++i)
            marker[(size_t) i] = (i + 5) % 17;
        fx.chainOrder.setOrder (marker);
        apply (juce::String ("<ChainOrder order=\"") + c.text + "\"/>");
        EXPECT_EQ (*fx.chainOrder.getOrder() != marker, c.taken);
    }
}

TEST (DspStateFile, SpeakerSimulationIsStoredAsAttributes)
{
    EffectSet fx;
    auto& sp = fx.speakerSimulation;
    SpeakerSimulationProcessor::Parameters p;
    for (int i = 0; i < SpeakerSimulationProcessor::Parameters::numFields; ++i)
        p.field (i) = SpeakerSimulationProcessor::presets[5].parameters.field (i);
    p.cabType = 2.7f; // held as a number, written truncated
    sp.setParameters (p);
    sp.bypassed = false;
    // Two of the four section switches are set and two left alone, so swapped or shared flags
    // would be noticed in the checks below.
    sp.bypassHRTF = true;
    sp.bypassCab = true;

    juce::XmlElement root ("DSPState");
    serializeProcessorStates (root, fx.bank);
    const auto* e = root.getChildByName ("SpeakerSimulation");
    ASSERT_NE (e, nullptr);
    const juce::StringArray names { "bypassed", "crossfeedAmount", "crossfeedCutoff", "crossfeedDelay", "hrtfIntensity",
                                    "headSize", "azimuth", "elevation", "pinnaDepth", "shoulderReflect", "roomSize",
                                    "earlyLevel", "lateLevel", "roomDamping", "bypassCrossfeed", "bypassHRTF", "bypassRoom",
                                    "bypassCab", "cabType", "cabIntensity", "cabSize", "cabOffAxis", "cabOutput" };
    // The names are compared position by position, so the order of the attributes is part of the
    // format. The count is asserted first because the loop indexes by it.
    ASSERT_EQ (e->getNumAttributes(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (e->getAttributeName (i), names[i]);
    EXPECT_EQ (e->getStringAttribute ("cabType"), "2");
    EXPECT_EQ (e->getStringAttribute ("bypassHRTF"), "1");
    EXPECT_EQ (e->getStringAttribute ("bypassRoom"), "0");

    EffectSet back;
    deserializeProcessorStates (root, back.bank);
    auto expected = sp.getParameters();
    // Only cabType may differ after the round trip, 2.7 having been written as "2". The other
    // fields must compare equal, so their text may not lose precision.
    expected.cabType = 2.0f;
    EXPECT_TRUE (back.speakerSimulation.getParameters() == expected);
    EXPECT_FALSE (back.speakerSimulation.bypassed.load());
    EXPECT_TRUE (back.speakerSimulation.bypassHRTF.load());
    EXPECT_TRUE (back.speakerSimulation.bypassCab.load());
    EXPECT_FALSE (back.speakerSimulation.bypassCrossfeed.load());
    EXPECT_FALSE (back.speakerSimulation.bypassRoom.load());
    juce::XmlElement again ("DSPState");
    serializeProcessorStates (again, back.bank);
    // The false makes the order of attributes count in the comparison. Saving the loaded state
    // must therefore give the same element again.
    EXPECT_TRUE (again.getChildByName ("SpeakerSimulation")->isEquivalentTo (e, false));

    // Values from the file: missing ones take the table's defaults; the rest are held to
    // their ranges, non-numbers and NaN to the default.
    struct Case { const char* attributes; const char* field; float expected; };
    // 1e39 is beyond the largest float, about 3.4e38, yet ends at the upper limit of 1 like any
    // value that is too large, whereas "nan" takes the default of 0.3. For cabType, 2.7 is cut to
    // 2 and 100 is held to 5.
    const Case cases[] = {
        { "", "crossfeedAmount", 0.3f },
        { "crossfeedAmount=\"0.7\"", "crossfeedAmount", 0.7f },
        { "crossfeedAmount=\"1e39\"", "crossfeedAmount", 1.0f },
        { "crossfeedAmount=\"-1\"", "crossfeedAmount", 0.0f },
        { "crossfeedAmount=\"nan\"", "crossfeedAmount", 0.3f },
        { "crossfeedCutoff=\"5\"", "crossfeedCutoff", 200.0f },
        { "azimuth=\"-400\"", "azimuth", -90.0f },
        { "", "cabIntensity", 0.4f },
        { "cabType=\"2.7\"", "cabType", 2.0f },
        { "cabType=\"100\"", "cabType", 5.0f },
        { "cabType=\"-3\"", "cabType", 0.0f },
        { "cabType=\"x\"", "cabType", 0.0f },
        { "cabOutput=\"0.25\"", "cabOutput", 0.25f },
    };
    const auto rows = SpeakerSimulationProcessor::describeParameters();
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        // Starting from a preset means that an absent attribute has to be replaced by the table's
        // default; a value merely left over from the preset would not do.
        sp.setPreset (4);
        DSPConfigManager::deserializeFromString (juce::String ("<DSPState><SpeakerSimulation ") + c.attributes
                                                     + "/></DSPState>", fx.bank);
        int index = 0;
        // The position of a row in the description table is also the index that field() takes. The
        // name in each case must be an id from that table, since the search has no other end.
        while (rows[(size_t) index].id != c.field)
            ++index;
        EXPECT_EQ (sp.getParameters().field (index), c.expected);
        EXPECT_TRUE (sp.bypassed.load());
        EXPECT_FALSE (sp.bypassHRTF.load());
    }
}

TEST (DspStateFile, SpeakerSimulationFromTheEarlierJsonForm)
{
    // Files written before the attribute form keep their settings.
    EffectSet fx;
    // Set before the load because the earlier form must leave section switches as they are, unlike
    // DSEE, where absent switches go back to their defaults.
    fx.speakerSimulation.bypassRoom = true;
    DSPConfigManager::deserializeFromString (
        "<DSPState><SpeakerSimulation bypassed=\"0\" state=\"{&quot;crossfeedAmount&quot;: 0.7, &quot;cabType&quot;: 3, "
        "&quot;azimuth&quot;: 1e39}\"/></DSPState>", fx.bank);
    const auto p = fx.speakerSimulation.getParameters();
    EXPECT_FLOAT_EQ (p.crossfeedAmount, 0.7f);
    EXPECT_FLOAT_EQ (p.cabType, 3.0f);
    // The older form is held to the same ranges: 1e39 ends at the upper azimuth limit of 90.
    EXPECT_FLOAT_EQ (p.azimuth, 90.0f);
    EXPECT_FLOAT_EQ (p.headSize, 0.5f);
    EXPECT_FALSE (fx.speakerSimulation.bypassed.load());
    EXPECT_TRUE (fx.speakerSimulation.bypassRoom.load()); // the earlier form had no section flags

    // Saved again, the element has the attribute form.
    const auto text = DSPConfigManager::serializeToString (fx.bank);
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    const auto* e = xml->getChildByName ("SpeakerSimulation");
    EXPECT_FALSE (e->hasAttribute ("state"));
    EXPECT_EQ (e->getStringAttribute ("crossfeedAmount").getFloatValue(), 0.7f);
    EXPECT_EQ (e->getStringAttribute ("cabType"), "3");
}

// Hostile files: each loads what is sound and clamps the rest; the stage stays finite at
// three rates; the file is never changed (a file that cannot be read is kept aside intact).
TEST (DspStateFile, HostileFilesLoadWhatIsSoundAndNeverHarmTheFile)
{
    TempFolder tmp;
    EffectSet source;
    setEverythingAwayFromDefaults (source);
    const auto soundText = DSPConfigManager::serializeToString (source.bank);

    struct Case
    {
        juce::String name;
        juce::String text;                            // written as the file
        std::function<void (EffectSet&)> check;       // value reached
        int keptAside = 0; // 1: cannot be read, kept aside; 2: either that or read and left as it is
    };
    std::vector<Case> cases;

    for (int k = 1; k <= 10; ++k)
    {
        // The cuts fall at elevenths of the text, so none gives an empty or a complete file. With
        // 11000 characters they would be at 1000, 2000 and so on up to 10000.
        const int cut = soundText.length() * k / 11;
        cases.push_back ({ "truncated at " + juce::String (cut), soundText.substring (0, cut), nullptr, 2 });
    }
    cases.push_back ({ "not XML", "this is { not xml", nullptr, 1 });
    cases.push_back ({ "wrong types", "<DSPConfig><Equalizer masterGain=\"loud\" phaseMode=\"many\" bypassed=\"maybe\"><Band0 freq=\"high\" type=\"x\"/></Equalizer></DSPConfig>",
                       [] (EffectSet& fx)
                       {
                           EXPECT_FLOAT_EQ (fx.equalizer.getMasterGainLinear(), 1.0f);
                           EXPECT_EQ (fx.equalizer.getPhaseMode(), 0);
                           EXPECT_FALSE (fx.equalizer.bypassed.load()); // "maybe" is not a true form
                           EXPECT_EQ (fx.equalizer.getBand (0).type, 0);
                           EXPECT_TRUE (std::isfinite (fx.equalizer.getBand (0).frequency));
                       } });
    cases.push_back ({ "nan", "<DSPConfig><Equalizer masterGain=\"nan\"><Band2 gain=\"nan\" q=\"NaN\"/></Equalizer><TransientShaper mix=\"nan\"/></DSPConfig>",
                       [] (EffectSet& fx)
                       {
                           EXPECT_FLOAT_EQ (fx.equalizer.getMasterGainLinear(), 1.0f);
                           EXPECT_FLOAT_EQ (fx.equalizer.getBand (2).gain, 0.0f);
                           EXPECT_TRUE (std::isfinite (fx.equalizer.getBand (2).qFactor));
                           EXPECT_TRUE (std::isfinite (fx.transientShaper.getParameters().mix));
                       } });
    cases.push_back ({ "1e39", "<DSPConfig><Equalizer masterGain=\"1e39\"><Band0 freq=\"1e39\" gain=\"-1e39\" q=\"1e39\"/></Equalizer><TransientShaper crossoverHigh=\"1e39\"/></DSPConfig>",
                       [] (EffectSet& fx)
                       {
                           // The gain is held to +12 dB, which is 10^(12/20), about 3.98 as a
                           // linear factor. The bands have limits of their own, checked next:
                           // 20000 Hz, -12 dB and a Q of 20.
                           EXPECT_NEAR (fx.equalizer.getMasterGainLinear(), std::pow (10.0f, 12.0f / 20.0f), 1e-4);
                           EXPECT_FLOAT_EQ (fx.equalizer.getBand (0).frequency, 20000.0f);
                           EXPECT_FLOAT_EQ (fx.equalizer.getBand (0).gain, -12.0f);
                           EXPECT_FLOAT_EQ (fx.equalizer.getBand (0).qFactor, 20.0f);
                           EXPECT_FLOAT_EQ (fx.transientShaper.getParameters().crossoverHigh, 10000.0f);
                       } });
    cases.push_back ({ "-1", "<DSPConfig><Equalizer><Band1 freq=\"-1\" q=\"-1\"/></Equalizer><TransientShaper mix=\"-1\" lookaheadMs=\"-1\"/></DSPConfig>",
                       [] (EffectSet& fx)
                       {
                           // The lower ends of the same ranges: a frequency of -1 becomes 20 Hz
                           // and a Q of -1 becomes 0.1.
                           EXPECT_FLOAT_EQ (fx.equalizer.getBand (1).frequency, 20.0f);
                           EXPECT_FLOAT_EQ (fx.equalizer.getBand (1).qFactor, 0.1f);
                           EXPECT_FLOAT_EQ (fx.transientShaper.getParameters().mix, 0.0f);
                           EXPECT_FLOAT_EQ (fx.transientShaper.getParameters().lookaheadMs, 0.0f);
                       } });
    cases.push_back ({ "out-of-range indices",
                       "<DSPConfig><Equalizer phaseMode=\"99\"><Band0 type=\"99\"/><Band1 type=\"-5\"/></Equalizer>"
                       "<TubeSaturation activeMode=\"77\"><Tape currentMode=\"99\"/></TubeSaturation>"
                       "<PsychoacousticTargetEQ targetCurve=\"100000\" phaseMode=\"-9\"/></DSPConfig>",
                       [] (EffectSet& fx)
                       {
                           EXPECT_EQ (fx.equalizer.getPhaseMode(), 4);
                           EXPECT_EQ (fx.equalizer.getBand (0).type, 4);
                           EXPECT_EQ (fx.equalizer.getBand (1).type, 0);
                           EXPECT_GE (fx.tubeSaturation.getSaturationMode(), 0);
                           EXPECT_LE (fx.tubeSaturation.getSaturationMode(), 5);
                           // An unknown tape preset is not moved to the nearest valid one but
                           // reads as -1. The active mode above is only required to land within 0
                           // to 5, whichever value that is.
                           EXPECT_EQ (fx.tubeSaturation.getModePresetIndex (1), -1);
                           EXPECT_EQ (fx.psychoacousticEQ.getParameters().targetCurve, 9);
                           EXPECT_EQ (fx.psychoacousticEQ.getPhaseMode(), 0);
                       } });
    cases.push_back ({ "repeated elements", "<DSPConfig><Equalizer bypassed=\"0\" phaseMode=\"2\"/><Equalizer bypassed=\"1\" phaseMode=\"3\"/></DSPConfig>",
                       [] (EffectSet& fx)
                       {
                           EXPECT_FALSE (fx.equalizer.bypassed.load());
                           EXPECT_EQ (fx.equalizer.getPhaseMode(), 2);
                       } });
    {
        // A stream, not a String: each append to a String measures the whole text first.
        juce::MemoryOutputStream many;
        many << "<DSPConfig><Equalizer>";
        for (int i = 0; i < 100000; ++i)
            many << "<Band" << i << " gain=\"3\"/>";
        many << "</Equalizer></DSPConfig>";
        cases.push_back ({ "100,000 bands", many.toString(),
                           [] (EffectSet& fx)
                           {
                               // Only the first 12 of the 100,000 elements are looked at. For the
                               // rest it is enough that the load gets through them and the file
                               // stays as it was.
                               for (int i = 0; i < 12; ++i)
                                   EXPECT_FLOAT_EQ (fx.equalizer.getBand (i).gain, 3.0f);
                           } });
    }
    {
        juce::String big;
        // Room for the whole text is reserved up front, so the appends need not move 50 MB to a
        // larger buffer.
        big.preallocateBytes (51 * 1024 * 1024);
        big << "<DSPConfig><Equalizer phaseMode=\"3\" pad=\"";
        big << juce::String::repeatedString ("x", 50 * 1024 * 1024);
        big << "\"/></DSPConfig>";
        cases.push_back ({ "50 MB", big, nullptr, 1 });
    }
    // The 200,000 nested elements are not closed either. The load has to give up on them without
    // running out of stack and keep the file aside.
    cases.push_back ({ "deep XML", "<DSPConfig>" + juce::String::repeatedString ("<a>", 200000) + "</DSPConfig>", nullptr, 1 });
    // Here the XML itself is sound and only the JSON inside the attribute is broken. The damage
    // must stay within the state text: the bypass flag is still read and the file is not kept
    // aside.
    cases.push_back ({ "deep JSON state", "<DSPConfig><Air bypassed=\"0\" state=\"" + juce::String::repeatedString ("[", 200000) + "\"/></DSPConfig>",
                       [] (EffectSet& fx) { EXPECT_FALSE (fx.air.bypassed.load()); } });
    cases.push_back ({ "../ environment names",
                       "<DSPConfig><Environment bypassed=\"0\" state=\"{&quot;fileName&quot;: &quot;../../../../etc/passwd&quot;, &quot;gain&quot;: 1e39}\"/></DSPConfig>",
                       [] (EffectSet& fx) { EXPECT_FALSE (fx.environment.bypassed.load()); } });
    cases.push_back ({ "cyclic graph",
                       "<DSPConfig><ZavivDSP bypassed=\"0\" state=\"{&quot;nodes&quot;: [{&quot;id&quot;: &quot;a&quot;, &quot;type&quot;: &quot;gain&quot;}, {&quot;id&quot;: &quot;b&quot;, &quot;type&quot;: &quot;gain&quot;}],"
                       " &quot;connections&quot;: [{&quot;from&quot;: &quot;a&quot;, &quot;to&quot;: &quot;b&quot;}, {&quot;from&quot;: &quot;b&quot;, &quot;to&quot;: &quot;a&quot;}]}\"/></DSPConfig>",
                       [] (EffectSet& fx) { EXPECT_FALSE (fx.zavivDsp.bypassed.load()); } });

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        const auto file = tmp.file();
        // Copies kept aside by the previous case are removed first, so that the count of exactly
        // one below belongs to this case.
        for (auto& f : damagedCopies (file))
            f.deleteFile();
        // The null line ending leaves line breaks as they are, so the file holds the case's text
        // unaltered.
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr));
        const auto original = bytesOf (file);

        EffectSet fx;
        const auto before = snapshot (fx);
        DSPConfigManager (file).loadConfig (fx.bank);

        // A truncated file may turn out either way. If it is still in place it was read, and its
        // bytes must be unchanged; if it has gone, it must pass the same checks as a file that
        // could not be read.
        if (c.keptAside == 2 && file.exists())
            EXPECT_TRUE (bytesOf (file) == original) << "a truncated file that still parses is read as it is";
        else if (c.keptAside != 0)
        {
            // Even the time domain filter, which the load switches on when there is no file at
            // all, must stay as it was here.
            EXPECT_EQ (snapshot (fx), before) << "a file that cannot be read changes nothing";
            EXPECT_FALSE (file.exists());
            const auto aside = damagedCopies (file);
            ASSERT_EQ (aside.size(), 1);
            EXPECT_TRUE (bytesOf (aside[0]) == original);
        }
        else
        {
            EXPECT_TRUE (bytesOf (file) == original);
            if (c.check)
                c.check (fx);
        }
        EXPECT_TRUE (finiteAtRates (fx));
        file.deleteFile();
    }
}

TEST (DspStateFile, FailedSavesLeaveThePreviousFileIntact)
{
    TempFolder tmp;
    EffectSet fx;
    DSPConfigManager m (tmp.file());
    ASSERT_TRUE (m.saveConfig (fx.bank));
    const auto previous = bytesOf (tmp.file());
    // The state has to differ from the one just saved, so that the saves below really have
    // something new to write.
    setEverythingAwayFromDefaults (fx);

    // The file size limit is hit halfway through the new text.
    const int limited = inChild ([&]
    {
        // By default this signal would end the child, which inChild would report as 128 + 25 =
        // 153. With it ignored, the write fails with an error instead, and saveConfig gets to
        // return false.
        std::signal (SIGXFSZ, SIG_IGN);
        // The limit is half of the earlier file, so for 8000 bytes writing would stop at 4000. It
        // is set in the child and ends with it, leaving the parent free to write.
        rlimit r { (rlim_t) previous.getSize() / 2, (rlim_t) previous.getSize() / 2 };
        setrlimit (RLIMIT_FSIZE, &r);
        return m.saveConfig (fx.bank) ? 0 : 3;
    });
    EXPECT_EQ (limited, 3);
    EXPECT_TRUE (bytesOf (tmp.file()) == previous);

    // A folder the user may not write into.
    tmp.dir.setReadOnly (true);
    const int readOnly = inChild ([&]
    {
        // Root ignores folder permissions, so without this step the save would succeed when the
        // tests run as root.
        dropFileCapabilities();
        return m.saveConfig (fx.bank) ? 0 : 3;
    });
    tmp.dir.setReadOnly (false);
    EXPECT_EQ (readOnly, 3);
    EXPECT_TRUE (bytesOf (tmp.file()) == previous);
    // Besides the saved file, no visible file may remain from the two failed saves. Hidden ones
    // are not counted.
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 1);
}

// A repaired file is saved only once the damaged one is kept aside whole: when the copy cannot
// be whole (the file size limit is hit partway through it), nothing is saved and the file stays.
TEST (DspStateFile, ARepairIsSavedOnlyOnceTheDamagedFileIsKeptWhole)
{
    TempFolder tmp;
    const auto file = tmp.file();
    // A value out of range (repaired on load) beside a long attribute that the repair drops.
    ASSERT_TRUE (file.replaceWithText ("<DSPConfig><Equalizer phaseMode=\"99\" note=\"" + juce::String::repeatedString ("x", 200000)
                                           + "\"/></DSPConfig>", false, false, nullptr));
    const auto original = bytesOf (file);
    EffectSet fx;
    DSPConfigManager m (file);
    // Loading holds the phase mode of 99 to 4 in memory only. The file keeps its bytes until a
    // save replaces it.
    m.loadConfig (fx.bank);

    const int limited = inChild ([&]
    {
        std::signal (SIGXFSZ, SIG_IGN);
        // The limit is about 100 KB. The repaired document fits well below it, as the size check
        // at the end confirms, so what fails here is the copy of the damaged file and not the new
        // text.
        rlimit r { (rlim_t) original.getSize() / 2, (rlim_t) original.getSize() / 2 };
        setrlimit (RLIMIT_FSIZE, &r);
        return m.saveConfig (fx.bank) ? 0 : 3;
    });
    EXPECT_EQ (limited, 3);
    EXPECT_TRUE (bytesOf (file) == original);
    EXPECT_EQ (damagedCopies (file).size(), 0) << "no cut-short copy";

    // The child's failed attempt did not touch this manager, so it still knows about the repair.
    // No edit is needed before this save: a value corrected on load is enough for the file to be
    // replaced.
    ASSERT_TRUE (m.saveConfig (fx.bank));
    const auto aside = damagedCopies (file);
    ASSERT_EQ (aside.size(), 1);
    EXPECT_TRUE (bytesOf (aside[0]) == original);
    EXPECT_LT (file.getSize(), original.getSize() / 2);
}

// A damaged file in a folder that could not be written at start stays where it is; once the
// folder can be written, the save that replaces it keeps it aside whole first.
TEST (DspStateFile, ADamagedFileThatCouldNotBeMovedIsKeptBeforeItIsReplaced)
{
    TempFolder tmp;
    const auto file = tmp.file();
    ASSERT_TRUE (file.replaceWithText ("<DSPConfig><Equalizer masterGain=\"3\"", false, false, nullptr));
    const auto original = bytesOf (file);

    tmp.dir.setReadOnly (true);
    const int status = inChild ([&]
    {
        dropFileCapabilities();
        EffectSet fx;
        DSPConfigManager m (file);
        m.loadConfig (fx.bank);
        // The test means something only if the load could not move the file away. Codes 4 and 5
        // mark a folder that could be written after all, and 3 means that the final save failed.
        if (! file.existsAsFile())
            return 4; // the folder was not read-only for this process
        if (m.saveConfig (fx.bank))
            return 5;
        // The child owns the folder, so it can change its mode without the dropped capabilities.
        // The same manager must then save, since it is the one that met the damaged file.
        tmp.dir.setReadOnly (false);
        return m.saveConfig (fx.bank) ? 0 : 3;
    });
    // Repeated in the parent in case the child ended before its own call, and done before the
    // assertion that may leave the test.
    tmp.dir.setReadOnly (false);
    ASSERT_EQ (status, 0);

    const auto aside = damagedCopies (file);
    ASSERT_EQ (aside.size(), 1);
    EXPECT_TRUE (bytesOf (aside[0]) == original);
    EXPECT_TRUE (juce::parseXML (file) != nullptr);
}

TEST (DspStateFile, AKilledSaveLeavesOneCompleteVersion)
{
    TempFolder tmp;
    EffectSet a, b;
    setEverythingAwayFromDefaults (b);
    DSPConfigManager m (tmp.file());
    ASSERT_TRUE (m.saveConfig (a.bank));
    const auto textA = bytesOf (tmp.file());
    ASSERT_TRUE (m.saveConfig (b.bank));
    const auto textB = bytesOf (tmp.file());
    // If both versions had the same bytes, the final check could not tell them apart and would
    // prove little.
    ASSERT_FALSE (textA == textB);

    // Round 0 kills the child after 1 reported save and round 11 after 12, so the kill follows a
    // different number of saves each time and may land inside the next one.
    for (int round = 0; round < 12; ++round)
    {
        int fds[2];
        ASSERT_EQ (pipe (fds), 0);
        const pid_t pid = fork();
        if (pid == 0)
        {
            // With its own read end closed, the child's write stops working once the parent is
            // gone, so the endless loop cannot outlive the test.
            close (fds[0]);
            for (int i = 0;; ++i)
            {
                // The child starts with b and then alternates, so from its second save on each
                // text differs from the one it replaces.
                m.saveConfig ((i & 1) ? a.bank : b.bank);
                const char c = 'x';
                if (write (fds[1], &c, 1) != 1)
                    _exit (0);
            }
        }
        // The parent must close its copy of the write end. Otherwise read would wait forever if
        // the child died early, instead of returning 0 and failing the assertion below.
        close (fds[1]);
        char buf[64];
        int seen = 0;
        while (seen < round + 1)
        {
            // Asks for no more bytes than are still missing, so seen ends at exactly round + 1
            // even when the child is ahead and more bytes are waiting.
            const auto n = read (fds[0], buf, (size_t) juce::jmin (64, round + 1 - seen));
            ASSERT_GT (n, 0);
            seen += (int) n;
        }
        kill (pid, SIGKILL);
        int status = 0;
        // Waiting for the child to be gone guarantees that it is no longer writing when the file
        // is read.
        waitpid (pid, &status, 0);
        close (fds[0]);

        const auto now = bytesOf (tmp.file());
        // Either version will do, as the kill may come before or after the switch to the new text.
        // A shortened file or a mixture of the two matches neither.
        EXPECT_TRUE (now == textA || now == textB) << "round " << round;
    }
}
