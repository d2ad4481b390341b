// The web DSP page's host without a web view: the snapshot, the checked setter, the live events,
// the preset files and export, and the natives' argument rules. Scripts and events meant for the
// page go to the component's sinks.
#include "WebTestSupport.h"
#include "Support/FileSizeLimit.h"
#include "UI/WebViewDSPComponent.h"
#include "UI/Theme/Theme.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/FFTAnalyzer.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/ReverbProcessor.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include "DSP/ZavivDSPProcessor.h"

namespace dsppagehosttest
{
// Changing the rate or the block size reaches the expected numbers too: the spectrum test derives
// its 187.5 Hz bins from this rate, and the noise and tone buffers use the block length every
// processor was prepared for.
constexpr double rate = 48000.0;
constexpr int block = 512;

// The ten effects of the page, the node graph and the analyser, prepared for stereo blocks.
struct Effects
{
    EqualizerProcessor equalizer;
    ReverbProcessor reverb;
    SpeakerSimulationProcessor speaker;
    TubeSaturationProcessor tube;
    TransientShaperProcessor transient;
    Muses02Processor muses;
    MidSidePhaseRotationProcessor midSide;
    PsychoacousticTargetEQProcessor psycho;
    CrossoverProcessor crossover;
    DSEEProcessor dsee;
    ZavivDSPProcessor graph;
    FFTAnalyzer analyser;

    // Everything is prepared with one spec, so a Host can run audio or read a snapshot straight
    // after construction. The bypass flags are left at each processor's own default.
    Effects()
    {
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) block, 2 };
        equalizer.prepare (spec);
        reverb.prepare (spec);
        speaker.prepare (spec);
        tube.prepare (spec);
        transient.prepare (spec);
        muses.prepare (spec);
        midSide.prepare (spec);
        psycho.prepare (spec);
        crossover.prepare (spec);
        dsee.prepare (spec);
        graph.prepare (spec);
        analyser.prepare (spec);
    }

    // The bank holds raw pointers into this object, so the Effects must outlive every page built
    // on it and must not be moved meanwhile.
    DspEffectBank bank()
    {
        DspEffectBank b;
        b.equalizer = &equalizer;
        b.reverb = &reverb;
        b.speakerSimulation = &speaker;
        b.tubeSaturation = &tube;
        b.transientShaper = &transient;
        b.muses02 = &muses;
        b.midSidePhaseRotation = &midSide;
        b.psychoacousticEQ = &psycho;
        b.crossover = &crossover;
        b.dsee = &dsee;
        b.zavivDsp = &graph;
        b.fftAnalyzer = &analyser;
        return b;
    }

    // Runs a few blocks of noise through every effect (all switched on); true when every
    // output sample stays finite.
    bool allBlocksFinite()
    {
        // The flags stay cleared after the call, so later checks on the same Effects see every
        // listed effect switched on. The node graph and the analyser are neither in this list nor
        // in the chain below.
        for (auto* flag : { &equalizer.bypassed, &reverb.bypassed, &speaker.bypassed, &tube.bypassed, &transient.bypassed,
                            &muses.bypassed, &midSide.bypassed, &psycho.bypassed, &crossover.bypassed, &dsee.bypassed })
            flag->store (false);
        // A fixed seed gives the same noise on every run, so a failure can be repeated.
        juce::Random random (7);
        juce::AudioBuffer<float> buffer (2, block);
        // Nothing is reset between the passes: 12 blocks of 512 are 6144 samples, or 128 ms, in
        // which a bad value held in a filter or delay state has time to come out.
        for (int pass = 0; pass < 12; ++pass)
        {
            // nextFloat gives 0 up to but not including 1, so the samples lie from -0.25 to just
            // under 0.25 and leave headroom for boosts.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
            // The block and the context refer to the buffer's own memory, so each effect works in
            // place on the output of the one before it, the equalizer included, which takes the
            // buffer directly.
            juce::dsp::AudioBlock<float> audio (buffer);
            juce::dsp::ProcessContextReplacing<float> context (audio);
            equalizer.processBlock (buffer);
            reverb.process (context);
            speaker.process (context);
            tube.process (context);
            transient.process (context);
            muses.process (context);
            midSide.process (context);
            psycho.process (context);
            crossover.process (context);
            dsee.process (context);
            // The check sits at the end of the chain, so a failure tells that some effect went
            // wrong but not which one.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        return false;
        }
        return true;
    }
};

// A host on the effects whose page calls are collected.
struct Host
{
    // Must stay declared before the page: members are built in this order and destroyed in
    // reverse, so the pointers given to the page are valid for its whole life.
    Effects fx;
    WebViewDSPComponent page { nullptr, fx.bank() };
    juce::StringArray scripts;
    std::vector<std::pair<juce::String, juce::var>> events;

    Host()
    {
        // Both sinks capture this, so a Host has to stay where it was built.
        page.pageScriptSink = [this] (const juce::String& s) { scripts.add (s); };
        // The event is written to JSON text and parsed again, so the tests see what a reader of
        // the text would see, and a kept event cannot change when the page later alters its own
        // object.
        page.pageEventSink = [this] (const juce::String& n, const juce::var& v) { events.emplace_back (n, juce::JSON::parse (juce::JSON::toString (v))); };
    }

    // The argument of the last page call that starts with the prefix.
    juce::var lastCall (const juce::String& prefix) const
    {
        // Searches from the newest script backwards, so a test that expects a fresh answer must
        // first wait for it or it reads an older one.
        for (int i = scripts.size(); --i >= 0;)
            if (scripts[i].startsWith (prefix))
                return juce::JSON::fromString (scripts[i].substring (prefix.length()).dropLastCharacters (1));
        // No such call yet gives a void var, which is neither an object nor an array; the waits on
        // isObject rely on that.
        return {};
    }
};

juce::var snapshotOf (const WebViewDSPComponent& page)
{
    return juce::JSON::parse (page.buildDataJson());
}

//==============================================================================
TEST (DspPageHost, SnapshotListsTheTenEffectsAndTheLabelledEqResponse)
{
    Host h;
    // Switched on so that the two bypass checks below differ: the reverb must report false while
    // the untouched equalizer reports true.
    h.fx.reverb.bypassed.store (false);
    const auto text = h.page.buildDataJson();
    EXPECT_FALSE (text.containsChar ('\n'));
    const auto data = juce::JSON::parse (text);
    // getArray gives null for anything but an array, so the assertion has to stop the test before
    // the pointer is used.
    const auto* effects = data["effects"].getArray();
    ASSERT_NE (nullptr, effects);
    ASSERT_EQ (10, effects->size());
    // The order matters beyond the display: these positions are the effect numbers that
    // setParameter takes, from 0 for the equalizer to 9 for DSEE.
    const char* names[] = { "Equalizer", "Reverb", "Speaker Sim", "Tube Sat", "Transient", "MUSES02", "M/S Phase", "Psycho EQ", "Crossover", "DSEE" };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (juce::String (names[i]), (*effects)[i]["name"].toString()) << i;
    EXPECT_FALSE ((bool) (*effects)[1]["bypassed"]);
    EXPECT_TRUE ((bool) (*effects)[0]["bypassed"]);
    EXPECT_EQ (12, (*effects)[0]["parameters"]["bands"].size());
    EXPECT_EQ (26, (*effects)[1]["parameters"]["modes"].size());

    ASSERT_EQ (100, data["eqResponse"].size());
    const auto& labels = data["eqResponseLabels"];
    ASSERT_EQ (100, labels.size());
    // The points are spaced logarithmically, 20 * 1000^(i/99) Hz. Index 56 gives about 995 Hz, 57
    // about 1067 and 58 about 1144, so the last two share "1.1 kHz" after rounding to one decimal.
    // Indices 56 and 57 also straddle the change from Hz to kHz.
    const std::pair<int, const char*> golden[] = { { 0, "20 Hz" }, { 56, "995 Hz" }, { 57, "1.1 kHz" }, { 58, "1.1 kHz" }, { 99, "20.0 kHz" } };
    for (auto [i, label] : golden)
        EXPECT_EQ (juce::String (label), labels[i].toString()) << i;

    // A boosted band shows in the response near its frequency.
    h.fx.equalizer.setBand (4, 1000.0f, 9.0f, 1.0f);
    // A new snapshot is needed because the parsed data above is a copy from before the boost.
    // Index 56 lies at 995 Hz, close enough to the band's 1000 Hz to read nearly the full 9 dB.
    const auto boosted = snapshotOf (h.page)["eqResponse"];
    EXPECT_NEAR (9.0, (double) boosted[56], 0.5);
}

TEST (DspPageHost, SnapshotSkipsMissingEffects)
{
    Effects fx;
    // Two pointers are filled and the rest keep their defaults, which the page has to take as
    // absent.
    DspEffectBank bank;
    bank.reverb = &fx.reverb;
    bank.dsee = &fx.dsee;
    WebViewDSPComponent page (nullptr, bank);
    const auto data = snapshotOf (page);
    ASSERT_EQ (2, data["effects"].size());
    // The list closes up over absent effects, so DSEE stands at position 1 here although its
    // number for the setter remains 9.
    EXPECT_EQ ("DSEE", data["effects"][1]["name"].toString());
    // The response curve comes from the equalizer, so without one the property is left out
    // altogether.
    EXPECT_FALSE (data.hasProperty ("eqResponse"));
    // The setter skips them too and still answers with a snapshot once the page is ready.
    juce::StringArray scripts;
    page.pageScriptSink = [&] (const juce::String& s) { scripts.add (s); };
    // Has to come before the setters: a snapshot is sent in answer to them once the page has
    // reported itself ready.
    page.handlePageReady();
    page.setParameter (0, "masterGain", 3.0);
    page.setParameter (42, "anything", 1);
    // One snapshot for the page becoming ready and one for each setter call, the absent equalizer
    // and the unknown effect 42 included.
    EXPECT_EQ (3, scripts.size());
    for (auto& s : scripts)
        EXPECT_TRUE (s.startsWith ("updateDspData({"));
}

// Hostile values from the page are held to the effect's schema and the processors stay finite.
TEST (DspPageHost, HostileSetterValuesAreHeldAndBlocksStayFinite)
{
    Host h;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    auto crossoverRecord = h.fx.crossover.getRecord();
    // Two channels make the channel1 key below a valid one, and channel 0 is enabled before the
    // audio run at the end. The record is read first and written back whole so that its other
    // fields survive.
    crossoverRecord.numChannels = 2;
    crossoverRecord.channels[0].enabled = true;
    h.fx.crossover.setRecord (crossoverRecord);

    struct Case
    {
        int effect;
        const char* key;
        juce::var value;
        // Looks at the processor itself after the call rather than at the snapshot. The master
        // gain, for example, is held at 12 dB, which is a linear 10^(12/20), about 3.98.
        std::function<bool (Effects&)> holds;
    };
    // The rows share one Host, so their order counts. Azimuth 1000 is held at 90, and presets 10
    // and -1 must then leave that 90 alone. Phase mode 2 is set before -3 so that the resulting 0
    // is a real change. DSEE mode 7 is held at 3, preset 1 brings it to 1, and the refused preset
    // 4 keeps it there.
    const Case cases[] = {
        { 0, "masterGain", 1.0e9, [] (Effects& f) { return std::abs (f.equalizer.getMasterGainLinear() - std::pow (10.0f, 12.0f / 20.0f)) < 1.0e-3f; } },
        { 0, "phaseMode", 17, [] (Effects& f) { return f.equalizer.getPhaseMode() == 4; } },
        { 2, "azimuth", 1000.0, [] (Effects& f) { return f.speaker.getParameters().azimuth == 90.0f; } },
        { 2, "crossfeedCutoff", nan, [] (Effects& f) { return std::isfinite (f.speaker.getParameters().crossfeedCutoff); } },
        { 2, "preset", 10, [] (Effects& f) { return f.speaker.getParameters().azimuth == 90.0f; } },
        { 2, "preset", -1, [] (Effects& f) { return f.speaker.getParameters().azimuth == 90.0f; } },
        { 3, "mode", 7, [] (Effects& f) { return f.tube.getSaturationMode() == 5; } },
        { 3, "drive", inf, [] (Effects& f) { return std::isfinite (f.tube.getParameters().drive) && f.tube.getParameters().drive <= 1.0f; } },
        { 4, "sustainDb", -1.0e6, [] (Effects& f) { return f.transient.getParameters().sustainDb == -24.0f; } },
        { 5, "lowCrossover", 0.0, [] (Effects& f) { return f.muses.getParameters().lowCrossover > 0.0f; } },
        { 5, "drive", nan, [] (Effects& f) { return std::isfinite (f.muses.getParameters().drive); } },
        { 6, "crossoverFreq", -5.0, [] (Effects& f) { return f.midSide.getParameters().crossoverFreq > 0.0f; } },
        { 7, "targetCurve", 99, [] (Effects& f) { return f.psycho.getParameters().targetCurve == PsychoacousticTargetEQProcessor::numCurves - 1; } },
        { 7, "phaseMode", 2, [] (Effects& f) { return f.psycho.getPhaseMode() == 2; } },
        { 7, "phaseMode", -3, [] (Effects& f) { return f.psycho.getPhaseMode() == 0; } },
        { 7, "globalGain", inf, [] (Effects& f) { return f.psycho.getParameters().globalGain <= 0.0f; } },
        { 8, "channel0_hpFreq", 0.0, [] (Effects& f) { return f.crossover.getRecord().channels[0].highPass.frequency >= 20.0f; } },
        { 8, "channel0_hpEnabled", true, [] (Effects& f) { return f.crossover.getRecord().channels[0].highPass.enabled; } },
        { 8, "channel0_lpFreq", nan, [] (Effects& f) { return std::isfinite (f.crossover.getRecord().channels[0].lowPass.frequency); } },
        { 8, "channel1_delay", 1.0e9, [] (Effects& f) { return f.crossover.getRecord().channels[1].delay <= 20.0f; } },
        { 9, "mode", 7, [] (Effects& f) { return f.dsee.getParameters().mode == 3; } },
        { 9, "crossoverHz", 0.0, [] (Effects& f) { return f.dsee.getParameters().crossoverHz >= 1000.0f; } },
        { 9, "preset", 1, [] (Effects& f) { return f.dsee.getParameters().mode == 1; } },
        { 9, "preset", 4, [] (Effects& f) { return f.dsee.getParameters().mode == 1; } },
    };
    for (auto& c : cases)
    {
        // The setter is called directly and not through its posted native, so the result can be
        // checked at once without running the message loop.
        h.page.setParameter (c.effect, c.key, c.value);
        EXPECT_TRUE (c.holds (h.fx)) << c.effect << " " << c.key;
    }
    // Text and objects are no numbers: nothing changes.
    const auto before = h.fx.speaker.getParameters();
    h.page.setParameter (2, "headSize", "lots");
    h.page.setParameter (2, "headSize", juce::var (new juce::DynamicObject()));
    EXPECT_TRUE (before == h.fx.speaker.getParameters());
    // The audio runs with all the held extremes still in place, which shows that the limits are
    // tight enough for the processors together and not just for each stored value.
    EXPECT_TRUE (h.fx.allBlocksFinite());
}

TEST (DspPageHost, SetterReachesEachEffectAndKeepsTheOtherFields)
{
    Host h;
    h.page.setParameter (2, "roomSize", 0.75);
    EXPECT_FLOAT_EQ (0.75f, h.fx.speaker.getParameters().roomSize);
    // Azimuth must still equal the value of a freshly built Parameters, which shows that setting
    // one field does not overwrite the others.
    EXPECT_FLOAT_EQ (SpeakerSimulationProcessor::Parameters {}.azimuth, h.fx.speaker.getParameters().azimuth);
    // A preset replaces the complete set, so the 0.75 room size from above must be gone as well.
    h.page.setParameter (2, "preset", 9);
    EXPECT_TRUE (h.fx.speaker.getParameters() == SpeakerSimulationProcessor::presets[9].parameters);

    h.page.setParameter (5, "warmth", 0.8);
    EXPECT_FLOAT_EQ (0.8f, h.fx.muses.getParameters().warmth);

    h.page.setParameter (4, "multiband", true);
    EXPECT_TRUE (h.fx.transient.getParameters().multiband);

    // Reverb parameters are found by their id in the current mode.
    h.fx.reverb.setMode (3);
    ASSERT_GT (h.fx.reverb.getNumParams(), 0);
    const auto info = h.fx.reverb.getParamInfo (0);
    // A quarter of the way up the range is inside the limits, so the value must arrive without
    // being clamped: for a range of 0 to 2 it would be 0.5.
    const double target = info.minValue + 0.25 * (info.maxValue - info.minValue);
    h.page.setParameter (1, info.id, target);
    EXPECT_NEAR (target, h.fx.reverb.getParam (0), 1.0e-6);
    // A preset outside the mode's list and a non-finite value: the first changes nothing, the
    // second takes the parameter's default.
    h.page.setParameter (1, "preset", h.fx.reverb.getNumPresets());
    EXPECT_NEAR (target, h.fx.reverb.getParam (0), 1.0e-6);
    h.page.setParameter (1, info.id, std::numeric_limits<double>::quiet_NaN());
    EXPECT_NEAR (info.defaultValue, h.fx.reverb.getParam (0), 1.0e-6);
    h.page.setParameter (1, "mode", 5);
    EXPECT_EQ (5, h.fx.reverb.getCurrentMode());

    // The psychoacoustic EQ resets only when its switch really changes.
    h.page.setParameter (7, "bypassed", false);
    EXPECT_FALSE (h.fx.psycho.bypassed.load());
    h.page.setParameter (9, "bypassed", false);
    EXPECT_FALSE (h.fx.dsee.bypassed.load());
}

TEST (DspPageHost, CrossoverChannelKeys)
{
    Host h;
    auto record = h.fx.crossover.getRecord();
    // Four channels make 0 to 3 the valid indices, so channel 3 is the last that can be set and
    // channel 9 lies outside.
    record.numChannels = 4;
    h.fx.crossover.setRecord (record);

    struct Case
    {
        const char* key;
        double value;
        int channel;
        // A pointer to member, so each row names the filter field that is read before and after
        // the call.
        float CrossoverProcessor::Filter::* field;
        bool changes;
    };
    // A dot and an underscore both separate the channel from the field. The refused rows send 7000
    // while 6000 is already stored, so a key taken by mistake would show as a change.
    const Case cases[] = {
        { "channel2.lpFreq", 5000.0, 2, &CrossoverProcessor::Filter::frequency, true },
        { "channel2_lpFreq", 6000.0, 2, &CrossoverProcessor::Filter::frequency, true },
        { "channel02_lpFreq", 7000.0, 2, &CrossoverProcessor::Filter::frequency, false }, // the zero shifts the field name
        { "channel+2_lpFreq", 7000.0, 2, &CrossoverProcessor::Filter::frequency, false },
        { "channel9_lpFreq", 7000.0, 2, &CrossoverProcessor::Filter::frequency, false },
        { "chanel2_lpFreq", 7000.0, 2, &CrossoverProcessor::Filter::frequency, false },
    };
    for (auto& c : cases)
    {
        // The member pointer is applied to the whole lowPass expression, and auto copies the
        // float, so the value stays usable after the record returned here is gone.
        const auto before = h.fx.crossover.getRecord().channels[c.channel].lowPass.*c.field;
        h.page.setParameter (8, c.key, c.value);
        const auto after = h.fx.crossover.getRecord().channels[c.channel].lowPass.*c.field;
        if (c.changes)
            EXPECT_FLOAT_EQ ((float) c.value, after) << c.key;
        else
            EXPECT_FLOAT_EQ (before, after) << c.key;
    }
    h.page.setParameter (8, "channel3_gain", -6.0);
    EXPECT_FLOAT_EQ (-6.0f, h.fx.crossover.getRecord().channels[3].gain);
    h.page.setParameter (8, "channel9_gain", -6.0);
    // A key for a channel beyond the record must not enlarge it.
    EXPECT_EQ (4, h.fx.crossover.getRecord().numChannels);
}

//==============================================================================
// Builds a graph of n nodes straight into the processor, as the audio side would see it.
void installGraph (ZavivDSPProcessor& p, int nodes, int levelCount)
{
    auto graph = std::make_shared<ZavivGraph>();
    for (int i = 0; i < nodes; ++i)
    {
        ZavivGraphNode n;
        n.id = "n" + juce::String (i);
        n.type = "linearGain";
        graph->nodes.push_back (n);
    }
    // Storing the graph directly passes by the checks of the updateZavivGraph native. That is how
    // a graph of 600 nodes can be installed here although the native refuses one of that size.
    p.graph.store (graph);
    p.nodeLevelCount.store (levelCount);
    // Every slot gets its own value, 0.001 for the first and 0.512 for index 511, whatever the
    // level count, so a shifted or surplus level can be recognised.
    for (int i = 0; i < ZavivDSPProcessor::maxMeteredNodes; ++i)
        p.nodeLevels[(size_t) i].store (0.001f * (float) (i + 1));
}

TEST (DspPageHost, LiveEventsCarryBinsLevelsAndScopes)
{
    Host h;
    // No graph has been installed yet, and all three events still go out. Their order is fixed,
    // and the tests below find them by index.
    h.page.pushFftData();
    ASSERT_EQ (3u, h.events.size());
    EXPECT_EQ ("fftData", h.events[0].first);
    EXPECT_EQ ("nodeLevels", h.events[1].first);
    EXPECT_EQ ("nodeScope", h.events[2].first);
    EXPECT_EQ (128, h.events[0].second["bins"].size());
    EXPECT_EQ (128, (int) h.events[0].second["numBins"]);
    EXPECT_DOUBLE_EQ (rate, (double) h.events[0].second["sampleRate"]);

    struct Case { int nodes, levelCount, members; };
    // The number of members is the smaller of nodes and levels: 600 nodes with 512 levels give
    // 512, and 3 nodes with 10 levels give 3.
    for (auto c : { Case { 600, 512, 512 }, Case { 3, 10, 3 }, Case { 0, 0, 0 } })
    {
        installGraph (h.fx.graph, c.nodes, c.levelCount);
        // Cleared on each round so that index 1 is the levels event of this push and not of the
        // one before.
        h.events.clear();
        h.page.pushFftData();
        ASSERT_EQ (3u, h.events.size());
        auto* levels = h.events[1].second["levels"].getDynamicObject();
        ASSERT_NE (nullptr, levels);
        EXPECT_EQ (c.members, levels->getProperties().size()) << c.nodes;
        // Checks the last member: with 512 of them that is n511, whose stored level is 0.001 * 512
        // = 0.512. An empty graph has no last member, so it is left out.
        if (c.members > 0)
            EXPECT_NEAR (0.001 * c.members, (double) levels->getProperty ("n" + juce::String (c.members - 1)), 1.0e-6);
    }

    // Scopes: only active slots whose node lies in the graph.
    installGraph (h.fx.graph, 3, 3);
    auto& slots = h.fx.graph.scopeSlots;
    // The one slot that meets every condition: it is ready and its node index 1 lies in the graph,
    // so it is sent under the id n1.
    slots[0].nodeIndex = 1; slots[0].sampleCount = 5; slots[0].ready = true;
    slots[1].nodeIndex = 7; slots[1].sampleCount = 5; slots[1].ready = true;  // beyond the graph
    slots[2].nodeIndex = -1; slots[2].sampleCount = 5; slots[2].ready = true;
    // Node 2 exists, so the cleared ready flag is the only reason for leaving this slot out.
    slots[3].nodeIndex = 2; slots[3].sampleCount = 5; slots[3].ready = false;
    for (int i = 0; i < 5; ++i)
        slots[0].samples[(size_t) i] = 0.1f * (float) i;
    h.events.clear();
    h.page.pushFftData();
    const auto& scopes = h.events[2].second;
    ASSERT_EQ (1, scopes.size());
    EXPECT_EQ ("n1", scopes[0]["id"].toString());
    ASSERT_EQ (5, scopes[0]["samples"].size());
    EXPECT_NEAR (0.4, (double) scopes[0]["samples"][4], 1.0e-6);
}

// The page reads every number of every tick: each goes as the shortest text that still reads
// back as the very float the audio side wrote, not as its widened double's seventeen digits.
TEST (DspPageHost, LiveNumbersTravelAsTheirShortestExactText)
{
    Host h;
    installGraph (h.fx.graph, 2, 2);
    h.fx.graph.nodeLevels[0].store (0.1f);
    h.fx.graph.nodeLevels[1].store (1.0f / 3.0f);
    // 0.1 and a third have no exact float. Widened to a double, 0.1f would print as
    // 0.10000000149011612, while 0.1 is enough to read back the same float. The quarter and the
    // zero are exact and must stay short as well.
    const std::array<float, 4> samples { 0.1f, -0.25f, 1.0f / 3.0f, 0.0f };
    auto& slot = h.fx.graph.scopeSlots[0];
    slot.nodeIndex = 1; slot.sampleCount = (int) samples.size(); slot.ready = true;
    for (size_t i = 0; i < samples.size(); ++i)
        slot.samples[i] = samples[i];
    h.page.pushFftData();
    ASSERT_EQ (3u, h.events.size());
    // The text is compared and not the number, because a tolerance would hide surplus digits. The
    // flag true keeps the output on one line.
    EXPECT_EQ ("{\"n0\": 0.1, \"n1\": 0.33333334}", juce::JSON::toString (h.events[1].second["levels"], true));
    EXPECT_EQ ("[0.1, -0.25, 0.33333334, 0.0]", juce::JSON::toString (h.events[2].second[0]["samples"], true));
}

TEST (DspPageHost, SpectrumBinsAverageFourAnalyserValues)
{
    Host h;
    // A full-scale tone at 3 kHz through the analyser: the bin that spans it carries the peak.
    juce::AudioBuffer<float> buffer (2, block);
    // The sample counter t runs on across the passes, so the tone has no jump in phase at the
    // block edges that would spread its energy over other bins. The 20 blocks hold 10240 samples.
    for (int pass = 0, t = 0; pass < 20; ++pass)
    {
        for (int i = 0; i < block; ++i, ++t)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 3000.0f * (float) t / (float) rate));
        juce::dsp::AudioBlock<float> audio (buffer);
        h.fx.analyser.process (juce::dsp::ProcessContextReplacing<float> (audio));
    }
    h.page.pushFftData();
    const auto& bins = h.page.getDisplayBins();
    // 48000 / 256 is 187.5 Hz, and 3000 / 187.5 is 16. Bin 16 is the mean of analyser values 64 to
    // 67.
    const int expected = (int) (3000.0 / (rate / 256.0)); // 187.5 Hz per bin
    const auto peak = (int) (std::max_element (bins.begin(), bins.end()) - bins.begin());
    EXPECT_EQ (expected, peak);
    for (int k = 0; k < 128; ++k)
    {
        // The 128 bins take four values each without overlap, from 0 to 3 for the first up to 508
        // to 511 for the last, so 512 analyser values are read.
        const float mean = 0.25f * (h.fx.analyser.getDisplay (4 * k) + h.fx.analyser.getDisplay (4 * k + 1)
                                    + h.fx.analyser.getDisplay (4 * k + 2) + h.fx.analyser.getDisplay (4 * k + 3));
        EXPECT_FLOAT_EQ (mean, bins[(size_t) k]) << k;
        // The event's number reads back as the same float.
        EXPECT_EQ (bins[(size_t) k], (float) (double) h.events[0].second["bins"][k]) << k;
    }
}

//==============================================================================
TEST (DspPageHost, PresetNamesFilesAndOrder)
{
    Host h;
    korvotest::TempDir temp;
    const auto folder = temp.file ("dsp_presets");
    // Set before any native is called, so that the presets go to the temporary folder.
    h.page.presetsFolderOverride = folder;
    const auto options = h.page.makeOptions();
    const auto call = [&] (const char* name, juce::Array<juce::var> args) { return korvotest::callNative (options, name, args).value; };

    struct Case { const char* name; const char* file; };
    const juce::String sixty = juce::String::repeatedString ("a", 60);
    // Letters become lower case, a space becomes a hyphen, and the dots, slash and exclamation
    // mark are dropped. An empty name and one of blanks end up on the same file, so the second of
    // these saves replaces the first.
    const Case cases[] = { { "../x", "x.json" }, { "My Preset!", "my-preset.json" }, { "", "skin-9dc5.json" }, { "   ", "skin-9dc5.json" } };
    for (auto& c : cases)
    {
        EXPECT_TRUE ((bool) call ("dspSavePreset", { c.name, "{\"nodes\":[]}" })) << c.name;
        EXPECT_TRUE (folder.getChildFile (c.file).existsAsFile()) << c.name;
    }
    EXPECT_TRUE ((bool) call ("dspSavePreset", { sixty, "{}" }));
    // Of the 60 letters 48 are kept; the extension is added after the cut.
    EXPECT_TRUE (folder.getChildFile (sixty.substring (0, 48) + ".json").existsAsFile());
    // This is where "../x" would have landed if the name had been used as a path: one level above
    // the preset folder.
    EXPECT_FALSE (temp.get().getChildFile ("x.json").exists());
    EXPECT_FALSE ((bool) call ("dspSavePreset", { "only a name" }));

    // Natural order, capitals first; files placed by hand are listed as they are named.
    for (auto* n : { "preset10", "preset2", "Preset1" })
        folder.getChildFile (juce::String (n) + ".json").replaceWithText ("{}");
    folder.getChildFile ("notes.txt").replaceWithText ("x");
    call ("dspListPresets", {});
    juce::StringArray listed;
    const auto list = h.lastCall ("window.__dspPresetsList && __dspPresetsList(");
    ASSERT_TRUE (list["presets"].isArray());
    for (auto& e : *list["presets"].getArray())
    {
        listed.add (e["name"].toString());
        EXPECT_GT ((juce::int64) e["mtime"], 0);
    }
    // Preset1 leads because of its capital, and preset2 comes before preset10 because the digits
    // are compared as a number. The text file must be missing, and each name stands without its
    // extension.
    juce::StringArray expected { "Preset1" };
    expected.addArray (juce::StringArray { sixty.substring (0, 48), "my-preset", "preset2", "preset10", "skin-9dc5", "x" });
    EXPECT_EQ (expected, listed);

    // Line feeds are stored as CR LF and come back as stored, as a JSON string.
    EXPECT_TRUE ((bool) call ("dspSavePreset", { "lines", "{\n\"a\": 1\r\n}" }));
    EXPECT_EQ (juce::String ("{\r\n\"a\": 1\r\n}"), folder.getChildFile ("lines.json").loadFileAsString());
    // Loading passes the name through the same rule as saving, so "Lines" finds lines.json.
    call ("dspLoadPreset", { "Lines" });
    // Looks at the raw script because lastCall would hide the quoting: the opening quote shows
    // that the preset travels as a string and not as an object.
    EXPECT_TRUE (h.scripts[h.scripts.size() - 1].startsWith ("window.__dspPresetLoaded && __dspPresetLoaded(\""));
    EXPECT_EQ (juce::String ("{\r\n\"a\": 1\r\n}"), h.lastCall ("window.__dspPresetLoaded && __dspPresetLoaded(").toString());
    call ("dspLoadPreset", { "missing" });
    // A missing preset still has to be answered. Without a new call, the text of the preset loaded
    // before would be found here.
    EXPECT_EQ (juce::String(), h.lastCall ("window.__dspPresetLoaded && __dspPresetLoaded(").toString());

    EXPECT_TRUE ((bool) call ("dspDeletePreset", { "My Preset!" }));
    EXPECT_FALSE (folder.getChildFile ("my-preset.json").exists());
    // Deleting a preset that does not exist counts as success, since it is gone either way; a call
    // without a name is answered with false.
    EXPECT_TRUE ((bool) call ("dspDeletePreset", { "never-saved" }));
    EXPECT_FALSE ((bool) call ("dspDeletePreset", {}));
}

// A preset saved again while the disk is full is answered as not saved, and the one saved
// before stays as it was.
TEST (DspPageHost, PresetSavedOnAFullDiskKeepsTheOldOne)
{
    Host h;
    korvotest::TempDir temp;
    const auto folder = temp.file ("dsp_presets");
    h.page.presetsFolderOverride = folder;
    const auto options = h.page.makeOptions();
    const auto call = [&] (const char* name, juce::Array<juce::var> args) { return korvotest::callNative (options, name, args).value; };

    // An assertion, because the rest of the test compares with this first version and means
    // nothing without it.
    ASSERT_TRUE ((bool) call ("dspSavePreset", { "warm", "{\"nodes\":[]}" }));
    const auto file = folder.getChildFile ("warm.json");
    const auto before = file.loadFileAsString();
    ASSERT_EQ (before, "{\"nodes\":[]}");

    // 200 entries of 14 characters and 14 around them make 2814, far beyond the limit of 32, so
    // the write cannot complete.
    const auto bigger = "{\"nodes\":[" + juce::String::repeatedString ("{\"type\":\"eq\"},", 200) + "{}]}";
    juce::var saved;
    {
        // The limit lives in this scope alone and is destroyed before the log, so the checks after
        // the brace read the folder with the limit lifted.
        korvotest::MemoryLog log;
        korvotest::FileSizeLimit full (32);
        saved = call ("dspSavePreset", { juce::var ("warm"), juce::var (bigger) });
    }
    EXPECT_FALSE ((bool) saved);
    EXPECT_EQ (file.loadFileAsString(), before);
    // One file means that the failed save left no partial or temporary file beside the old preset.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST (DspPageHost, ExportGoesThroughTheChooserSeam)
{
    Host h;
    korvotest::TempDir temp;
    juce::File answer;
    juce::File suggested;
    h.page.chooseExportFile = [&] (const juce::File& s, std::function<void (const juce::File&)> done)
    {
        suggested = s;
        // The answer comes later from the message loop, after the native has returned, as with a
        // real dialog. Both done and answer are captured by value, so the call does not depend on
        // variables that change or end in between.
        juce::MessageManager::callAsync ([done, answer] { done (answer); });
    };
    const auto options = h.page.makeOptions();
    const auto exportAs = [&] (const juce::File& chosen, juce::Array<juce::var> args)
    {
        answer = chosen;
        // The count is taken before the call so that the wait ends on a new script. If it timed
        // out, lastCall would return the result of the previous export.
        const auto before = h.scripts.size();
        korvotest::callNative (options, "dspExportGraph", args);
        korvotest::runMessageLoopUntil ([&] { return h.scripts.size() > before; }, 5000);
        return h.lastCall ("window.__dspExportDone && __dspExportDone(");
    };

    // The slash is removed from the suggested name, and a chosen file without an extension gets
    // .json. The path sent to the page is the one really written.
    auto r = exportAs (temp.file ("graph"), { "my/graph.json", "{\"nodes\":[]}" });
    EXPECT_EQ ("mygraph.json", suggested.getFileName());
    EXPECT_TRUE ((bool) r["ok"]);
    EXPECT_EQ (temp.file ("graph.json").getFullPathName(), r["path"].toString());
    EXPECT_EQ ("{\"nodes\":[]}", temp.file ("graph.json").loadFileAsString());

    // An empty name is suggested as untitled.json. The extension is recognised in any case, so
    // graph.JSON is kept and does not become graph.JSON.json.
    r = exportAs (temp.file ("graph.JSON"), { "", "x" });
    EXPECT_EQ ("untitled.json", suggested.getFileName());
    EXPECT_TRUE (temp.file ("graph.JSON").existsAsFile());

    // An empty File stands for a closed dialog. The page is told "cancelled" and gets no "ok" at
    // all, so it can tell this from a failed write.
    r = exportAs (juce::File(), { "a.json", "x" });
    EXPECT_TRUE ((bool) r["cancelled"]);
    EXPECT_FALSE (r.hasProperty ("ok"));

    r = exportAs (temp.file ("no-such-folder/deeper/g.json"), { "a.json", "x" });
    EXPECT_FALSE ((bool) r["ok"]);

    // A chosen name of 250 bytes, in a script of two bytes a letter: the framework's temporary
    // file took a longer name, past what the file system holds, and nothing was written.
    const auto longName = juce::String::repeatedString (juce::String::fromUTF8 ("\xd0\xb6"), 122) + "a.json";
    ASSERT_EQ (longName.getNumBytesAsUTF8(), 250u);
    r = exportAs (temp.file (longName), { "a.json", "{\"nodes\":[1]}\n" });
    EXPECT_TRUE ((bool) r["ok"]);
    EXPECT_EQ (temp.file (longName).loadFileAsString(), "{\"nodes\":[1]}\r\n");
    // The three files are graph.json, graph.JSON and the long name, so this count needs a file
    // system that tells upper from lower case.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 3);
    // Looks for names that start with a dot, which the count above skips as hidden, so a leftover
    // temporary file cannot go unseen.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST (DspPageHost, NativesKeepTheirArgumentRules)
{
    Host h;
    int toggles = 0, lastToggle = -1;
    h.page.onToggleEffect = [&] (int n) { ++toggles; lastToggle = n; };
    const auto options = h.page.makeOptions();

    auto answer = korvotest::callNative (options, "logDebug", { 1, "two", juce::var() });
    EXPECT_TRUE (answer.answered);
    EXPECT_TRUE (answer.value.isVoid());

    // Posted natives answer before their body runs.
    h.page.handlePageReady();
    h.scripts.clear();
    // One argument short: it is answered like any other call, but nothing is set and no snapshot
    // follows, which the count of one script below confirms.
    answer = korvotest::callNative (options, "onSetParameter", { 5, "warmth" });
    EXPECT_TRUE (answer.value.isVoid());
    answer = korvotest::callNative (options, "onSetParameter", { 5, "warmth", 0.9 });
    // The value is still the old one because the body waits in the message queue, which does not
    // run until the next line.
    EXPECT_NE (0.9f, h.fx.muses.getParameters().warmth);
    korvotest::runMessageLoopUntil ([&] { return h.scripts.size() > 0; }, 5000);
    EXPECT_FLOAT_EQ (0.9f, h.fx.muses.getParameters().warmth);
    EXPECT_EQ (1, h.scripts.size());

    korvotest::callNative (options, "onToggleEffect", {});
    korvotest::callNative (options, "onToggleEffect", { 3 });
    korvotest::runMessageLoopUntil ([&] { return toggles > 0; }, 5000);
    // The call without an argument was posted or dropped before the one with 3, so a count of 1
    // shows that it toggled nothing.
    EXPECT_EQ (1, toggles);
    EXPECT_EQ (3, lastToggle);

    // Graph bypass and state.
    h.fx.graph.bypassed.store (true);
    korvotest::callNative (options, "setZavivBypassed", {});
    EXPECT_TRUE (h.fx.graph.bypassed.load());
    // Checked without running the message loop: this native and getZavivState do their work before
    // they return, unlike the setter and the toggle.
    korvotest::callNative (options, "setZavivBypassed", { false });
    EXPECT_FALSE (h.fx.graph.bypassed.load());
    korvotest::callNative (options, "getZavivState", {});
    const auto state = h.lastCall ("window.__zavivOnState && __zavivOnState(");
    EXPECT_FALSE ((bool) state["bypassed"]);
    EXPECT_TRUE (state["graph"].hasProperty ("nodes"));
}

TEST (DspPageHost, RefusedGraphLeavesTheRunningOne)
{
    Host h;
    const auto options = h.page.makeOptions();
    // A complete chain from input through a gain of 0.5 to output, so the graph is accepted and
    // its three nodes can be told from the 600 refused later.
    const auto graph = juce::JSON::parse (R"({"nodes":[{"id":"in","type":"inputNode"},{"id":"g","type":"linearGain","parameters":{"gain":0.5}},
        {"id":"out","type":"outputNode"}],"connections":[{"fromNode":"in","fromPort":0,"toNode":"g","toPort":0},
        {"fromNode":"g","fromPort":0,"toNode":"out","toPort":0}]})");
    korvotest::callNative (options, "updateZavivGraph", { graph });
    korvotest::runMessageLoopUntil ([&] { return h.fx.graph.toJson()["nodes"].size() == 3; }, 5000);
    // Repeats the condition of the wait, since the wait can also end by running out of time.
    ASSERT_EQ (3, h.fx.graph.toJson()["nodes"].size());

    // Too many nodes: refused, reported to the page, the graph stays.
    juce::Array<juce::var> many;
    for (int i = 0; i < 600; ++i)
    {
        auto* n = new juce::DynamicObject();
        n->setProperty ("id", "n" + juce::String (i));
        n->setProperty ("type", "linearGain");
        // The var shares ownership of the counted object, so the raw pointer from new needs no
        // delete.
        many.add (juce::var (n));
    }
    auto* doc = new juce::DynamicObject();
    doc->setProperty ("nodes", many);
    korvotest::callNative (options, "updateZavivGraph", { juce::var (doc) });
    // The refusal arrives by the message loop. No such call has been made before, so lastCall
    // gives a void var until it comes.
    korvotest::runMessageLoopUntil ([&] { return h.lastCall ("window.__zavivOnGraphRefused && __zavivOnGraphRefused(").isObject(); }, 5000);
    EXPECT_TRUE (h.lastCall ("window.__zavivOnGraphRefused && __zavivOnGraphRefused(")["error"].toString().contains ("too many nodes"));
    // Counted after the refusal has been reported, when a replacement of the running graph would
    // already be visible.
    EXPECT_EQ (3, h.fx.graph.toJson()["nodes"].size());
}

TEST (DspPageHost, TimerRunsOnlyWhileShownAndWebViewWaitsForASize)
{
    Host h;
    // With no area to fill, the web view must not have been created yet.
    h.page.setSize (0, 0);
    EXPECT_EQ (nullptr, h.page.getWebView());
    juce::Image image (juce::Image::RGB, 4, 4, true);
    juce::Graphics g (image);
    // Painted straight into the image, whose own 4 by 4 area is the clip, so the colour can be
    // read although the component has no size. Until a web view exists, the component shows the
    // theme's background.
    h.page.paint (g);
    EXPECT_EQ (Theme::Colours::dspBackground.getARGB(), image.getPixelAt (1, 1).getARGB());

    h.page.setVisible (true);
    // The timer follows visibility alone: it runs here although the size is still zero and there
    // is no web view.
    EXPECT_TRUE (h.page.isTicking());
    h.page.setVisible (false);
    EXPECT_FALSE (h.page.isTicking());
    // Shown a second time to prove that hiding stops the timer without preventing a restart.
    h.page.setVisible (true);
    EXPECT_TRUE (h.page.isTicking());
}
} // namespace dsppagehosttest
