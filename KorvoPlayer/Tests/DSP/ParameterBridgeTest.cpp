#include <gtest/gtest.h>
#include "DSP/TimeDomainProcessor.h"
#include "AmbienceFolders.h"
#include "EffectSet.h"
#include "Support/BinaryDataFolder.h"
#include "Support/KeptFiles.h"
#include "Utils/AppPaths.h"
#include <cmath>
#include <iostream>
#include <limits>

using dsptest::EffectSet;

namespace
{
// The registration table as the remote pages list it: id, display name, icon, presets offered.
struct ExpectedEffect
{
    const char* id;
    const char* name;
    const char* icon;
    bool presets;
};

const ExpectedEffect registrationTable[] = {
    { "reverb", "Reverb", "waves", true },           { "tube_sat", "Tube Sat", "lightbulb_outline", true },
    { "transient", "Transient", "compress", true },  { "muses02", "MUSES02", "memory", false },
    { "ms_phase", "M/S Phase", "swap_horiz", true }, { "speaker_sim", "Speaker Sim", "speaker", true },
    { "psycho_eq", "Psycho EQ", "psychology", true }, { "dsee", "DSEE", "auto_fix_high", true },
    { "time_domain", "Time Domain", "waves", true }, { "equalizer", "Equalizer", "graphic_eq", false },
    { "crossover", "Crossover", "call_split", false }, { "zaviv_dsp", "Zaviv DSP", "extension", false },
    { "dual_delay", "Dual Delay", "av_timer", true }, { "compressor", "Compressor", "volume_down", true },
    { "air", "Air", "cloud", true },                 { "monitoring", "Monitoring", "headphones", true },
    { "lofi", "Lo-Fi", "radio", true },              { "environment", "Environment", "park", true },
    { "ambi_spatial", "Ambisonic Spatial", "surround_sound", true },
};

// Schema and preset sizes of the effects whose processors are built.
struct Sizes
{
    const char* id;
    int descriptors, presets;
};
const Sizes builtSizes[] = {
    { "reverb", 2 + 5, 4 }, { "tube_sat", 20, 30 }, { "transient", 10, 10 }, { "psycho_eq", 4, 10 }, { "equalizer", 3, 0 }, { "compressor", 52, 20 },
};

double readBack (const juce::var& state, const juce::String& key, bool& present)
{
    present = state.hasProperty (key);
    double x = 0;
    if (present)
        DspJson::readNumber (state[juce::Identifier (key)], x);
    return x;
}

bool isScalar (const DspParamDescriptor& d)
{
    return d.type == "float" || d.type == "int" || d.type == "enum" || d.type == "bool";
}

// Float state fields hold single precision; the schema's numbers are doubles.
bool near (double a, double b)
{
    return std::abs (a - b) <= 1.0e-5 * juce::jmax (1.0, std::abs (b));
}
} // namespace

TEST (ParameterBridge, RegistersTheNineteenEffectsInTableOrderNotAlphabetically)
{
    EffectSet fx;
    ASSERT_EQ (fx.bridge.effectOrder.size(), 19);
    for (int i = 0; i < 19; ++i)
    {
        const auto& row = registrationTable[i];
        SCOPED_TRACE (row.id);
        EXPECT_EQ (fx.bridge.effectOrder[i], row.id);
        const auto* e = fx.bridge.find (row.id);
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (e->name, row.name);
        EXPECT_EQ (e->icon, row.icon);
        EXPECT_EQ (e->getPresetNames == nullptr, e->applyPreset == nullptr);
        if (! row.presets)
            EXPECT_TRUE (e->applyPreset == nullptr);
        EXPECT_TRUE (e->getState().isObject());
    }
    for (auto& s : builtSizes)
    {
        SCOPED_TRACE (s.id);
        const auto* e = fx.bridge.find (s.id);
        EXPECT_EQ ((int) e->describe().size(), s.descriptors);
        EXPECT_EQ (e->getPresetNames != nullptr ? e->getPresetNames().size() : 0, s.presets);
    }
}

// Every scalar descriptor of every entry is driven through setSingleParam with in-range,
// out-of-range and hostile values; the state must read back the clamped value (or keep the
// old one for values that are no number), and noise through the whole stage stays finite.
TEST (ParameterBridge, GeneratedTableClampsEveryDescriptorAndKeepsTheChainFinite)
{
    EffectSet fx;
    fx.prepare (48000.0);
    for (auto& id : fx.bridge.effectOrder)
        fx.bridge.find (id)->setEnabled (true);

    std::cout << "id | name | icon | descriptors | presets | state keys\n";
    int checkedDescriptors = 0;
    for (auto& id : fx.bridge.effectOrder)
    {
        const auto* e = fx.bridge.find (id);
        const auto schema = e->describe();
        juce::StringArray keys;
        const auto initial = e->getState();
        if (auto* o = initial.getDynamicObject())
            for (auto& p : o->getProperties())
                keys.add (p.name.toString());
        const int presetCount = e->getPresetNames != nullptr ? e->getPresetNames().size() : -1;
        std::cout << id << " | " << e->name << " | " << e->icon << " | " << schema.size() << " | "
                  << (presetCount < 0 ? juce::String ("none") : juce::String (presetCount)) << " | "
                  << keys.joinIntoString (",") << "\n";

        for (auto& d : schema)
        {
            if (! isScalar (d))
                continue;
            SCOPED_TRACE ((id + "." + d.id).toStdString());
            bool present = false;
            readBack (e->getState(), d.id, present);
            if (! present)
            {
                std::cout << "    " << d.id << ": not a state key\n";
                // Added to the state object; the reverb takes it for its current mode, others ignore it.
                EXPECT_TRUE (fx.bridge.setSingleParam (id, d.id, d.max));
                continue;
            }
            ++checkedDescriptors;
            const double span = juce::jmax (1.0, d.max - d.min);
            struct Case
            {
                const char* what;
                juce::var value;
                double expected; // NaN: the value before the call stays
            };
            const double keep = std::numeric_limits<double>::quiet_NaN();
            const Case cases[] = {
                { "min", d.min, d.min },
                { "max", d.max, d.max },
                { "default", d.defaultValue, d.defaultValue },
                { "below", d.min - span, d.min },
                { "above", d.max + span, d.max },
                { "string", "loud", keep },
                { "null", juce::var(), keep },
                { "1e300", 1.0e300, d.max },
                { "-1e300", -1.0e300, d.min },
                { "nan", std::numeric_limits<double>::quiet_NaN(), d.defaultValue },
                { "numeric text", juce::String (d.max), d.max },
            };
            juce::String line = "    " + d.id + ":";
            for (auto& c : cases)
            {
                bool had = false;
                auto read = [&] { return readBack (e->getState(), d.id, had); };
                const double before = read();
                EXPECT_TRUE (fx.bridge.setSingleParam (id, d.id, c.value)) << c.what;
                const double after = read();
                const double want = std::isnan (c.expected) ? before : c.expected;
                EXPECT_TRUE (near (after, want)) << c.what << ": read " << after << ", want " << want;
                line << " " << c.what << "->" << juce::String (after, 4);
                ASSERT_TRUE (fx.noiseStaysFinite (1)) << c.what;
            }
            std::cout << line << "\n";
        }
        // Presets: indices one beyond both ends must be harmless.
        if (presetCount >= 0)
            for (int i = -1; i <= presetCount + 1; ++i)
            {
                EXPECT_TRUE (fx.bridge.setEffectPreset (id, i));
                ASSERT_TRUE (fx.noiseStaysFinite (1)) << id << " preset " << i;
            }
        else
            EXPECT_FALSE (fx.bridge.setEffectPreset (id, 0));
        EXPECT_TRUE (fx.bridge.resetEffect (id));
        ASSERT_TRUE (fx.noiseStaysFinite (2)) << id << " reset";
    }
    EXPECT_GT (checkedDescriptors, 40);
}

TEST (ParameterBridge, UnknownIdsAndMissingStatesFailWithoutSideEffects)
{
    EffectSet fx;
    EXPECT_FALSE (fx.bridge.setSingleParam ("nope", "x", 1));
    EXPECT_FALSE (fx.bridge.setEffectPreset ("nope", 0));
    EXPECT_FALSE (fx.bridge.resetEffect ("nope"));
    EXPECT_FALSE (fx.bridge.setState ("nope", juce::var()));
    fx.bridge.setEffectIcon ("nope", "x");
    EXPECT_EQ (fx.bridge.effects.size(), 19u);

    // A second registration of an id keeps the first.
    int calls = 0;
    fx.bridge.registerEffect ("equalizer", "Other", [] { return juce::var(); }, [&] (const juce::var&) { ++calls; },
                              [] { return std::vector<DspParamDescriptor>(); }, [] { return true; }, [] (bool) {}, [] {});
    EXPECT_EQ (fx.bridge.find ("equalizer")->name, "Equalizer");
    EXPECT_EQ (fx.bridge.effectOrder.size(), 19);

    // getState that is no object: setSingleParam refuses and calls nothing else.
    fx.bridge.registerEffect ("odd", "Odd", [] { return juce::var (3); }, [&] (const juce::var&) { ++calls; },
                              [] { return std::vector<DspParamDescriptor>(); }, [] { return true; }, [] (bool) {}, [] {});
    EXPECT_FALSE (fx.bridge.setSingleParam ("odd", "x", 1));
    EXPECT_EQ (calls, 0);

    for (auto* id : { "equalizer", "muses02", "crossover", "zaviv_dsp" })
        EXPECT_FALSE (fx.bridge.setEffectPreset (id, 0)) << id;
}

TEST (ParameterBridge, EntriesOfTheBuiltEffectsFollowTheirOwnRules)
{
    EffectSet fx;
    auto state = [&] (const char* id) { return fx.bridge.find (id)->getState(); };

    // Enabled is the negated bypass flag.
    EXPECT_FALSE (fx.bridge.find ("transient")->isEnabled());
    fx.bridge.find ("transient")->setEnabled (true);
    EXPECT_FALSE (fx.transientShaper.bypassed.load());
    EXPECT_TRUE (fx.bridge.find ("transient")->isEnabled());

    // Compressor: both flags follow.
    fx.bridge.find ("compressor")->setEnabled (false);
    EXPECT_TRUE (fx.compressor.bypassed.load());
    EXPECT_TRUE (fx.compressor.multiband.bypassed.load());

    // Transient: out-of-range mix clamps, {} changes nothing but drops the preset index.
    fx.transientShaper.setPreset (3);
    const auto before = state ("transient");
    fx.bridge.setState ("transient", juce::var (new juce::DynamicObject()));
    EXPECT_EQ (juce::JSON::toString (state ("transient")), juce::JSON::toString (before));
    EXPECT_EQ (fx.transientShaper.getCurrentPresetIndex(), -1);
    fx.bridge.setSingleParam ("transient", "mix", 3);
    EXPECT_FLOAT_EQ (fx.transientShaper.getParameters().mix, 1.0f);
    // A value below the schema's 40 Hz lands on 40 Hz (the schema is the contract).
    fx.bridge.setSingleParam ("transient", "crossoverLow", 10);
    EXPECT_FLOAT_EQ (fx.transientShaper.getParameters().crossoverLow, 40.0f);
    fx.bridge.setEffectPreset ("transient", 10);
    EXPECT_EQ (fx.transientShaper.getCurrentPresetIndex(), -1);

    // Tube: preset 30 does nothing; reset gives the tube mode with 1 dB output.
    fx.bridge.setEffectPreset ("tube_sat", 14); // "Vinyl Default"
    const auto vinyl = juce::JSON::toString (state ("tube_sat"));
    fx.bridge.setEffectPreset ("tube_sat", 30);
    EXPECT_EQ (juce::JSON::toString (state ("tube_sat")), vinyl);
    fx.bridge.resetEffect ("tube_sat");
    EXPECT_EQ (fx.tubeSaturation.getSaturationMode(), 0);
    EXPECT_FLOAT_EQ (fx.tubeSaturation.getParameters().outputGain, 1.0f);

    // Psycho EQ: preset 1, then 10 changes nothing.
    fx.bridge.setEffectPreset ("psycho_eq", 1);
    auto p = fx.psychoacousticEQ.getParameters();
    EXPECT_EQ (p.targetCurve, 1);
    EXPECT_FLOAT_EQ (p.maxAdjustmentDB, 4.0f);
    EXPECT_FLOAT_EQ (p.adaptationSpeed, 0.05f);
    EXPECT_FLOAT_EQ (p.globalGain, -3.0f);
    fx.bridge.setEffectPreset ("psycho_eq", 10);
    EXPECT_EQ (fx.psychoacousticEQ.getParameters().targetCurve, 1);
    // A curve beyond the table is clamped before it can index it.
    fx.bridge.setSingleParam ("psycho_eq", "targetCurve", 1000000);
    EXPECT_EQ (fx.psychoacousticEQ.getParameters().targetCurve, 9);

    // Equaliser: three band objects change bands 0..2 only; a gain-only band keeps freq and Q;
    // hostile band values are clamped.
    for (int i = 0; i < 12; ++i)
        fx.equalizer.setBand (i, 100.0f * (float) (i + 1), 1.0f, 1.0f);
    auto* b0 = new juce::DynamicObject();
    b0->setProperty ("gain", 5.0);
    auto* b1 = new juce::DynamicObject();
    b1->setProperty ("frequency", 1.0e39);
    b1->setProperty ("qFactor", -4.0);
    auto* b2 = new juce::DynamicObject();
    b2->setProperty ("gain", std::numeric_limits<double>::quiet_NaN());
    juce::Array<juce::var> bands { juce::var (b0), juce::var (b1), juce::var (b2) };
    fx.bridge.setSingleParam ("equalizer", "bands", bands);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (0).gain, 5.0f);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (0).frequency, 100.0f);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (0).qFactor, 1.0f);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (1).frequency, 20000.0f);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (1).qFactor, 0.1f);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (2).gain, 0.0f);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (3).gain, 1.0f);
    // From outside, the master gain stays within its schema (-12 dB); 6 dB gives 10^0.3.
    fx.bridge.setSingleParam ("equalizer", "masterGain", -120);
    EXPECT_NEAR (fx.equalizer.getMasterGainLinear(), std::pow (10.0, -0.6), 1e-5);
    fx.bridge.setSingleParam ("equalizer", "masterGain", 6);
    EXPECT_NEAR (fx.equalizer.getMasterGainLinear(), std::pow (10.0, 0.3), 1e-5);
    // Reset keeps the phase mode and every frequency.
    fx.equalizer.setPhaseMode (4);
    fx.bridge.resetEffect ("equalizer");
    EXPECT_EQ (fx.equalizer.getPhaseMode(), 4);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (5).frequency, 600.0f);
    EXPECT_FLOAT_EQ (fx.equalizer.getBand (5).gain, 0.0f);
    EXPECT_FLOAT_EQ (fx.equalizer.getMasterGainLinear(), 1.0f);

    // Compressor: flat preset 10 is Multi Band "Drum Bus"; 20 is the defaults in Single Band.
    fx.bridge.setEffectPreset ("compressor", 10);
    EXPECT_EQ ((int) state ("compressor")["mode"], 1);
    EXPECT_EQ ((int) state ("compressor")["multiBandPresetIndex"], 2);
    fx.bridge.setEffectPreset ("compressor", 20);
    EXPECT_EQ ((int) state ("compressor")["mode"], 0);
    EXPECT_EQ ((int) state ("compressor")["multiBandPresetIndex"], 2);
}

TEST (ParameterBridge, ReverbEntryFollowsTheCurrentMode)
{
    EffectSet fx;
    const auto* e = fx.bridge.find ("reverb");
    ASSERT_NE (e, nullptr);
    const auto names = fx.reverb.getModeNames();

    // Per mode: "mode", one float per parameter with its default, "preset" over the mode's
    // presets; the list's length changes with the mode.
    for (int mode : { 0, 20, 24 })
    {
        ASSERT_TRUE (fx.bridge.setState ("reverb", juce::JSON::parse ("{\"currentMode\": " + juce::String (mode) + "}")));
        const auto* spec = reverbModeTable[mode].spec;
        const auto schema = e->describe();
        SCOPED_TRACE (names[mode]);
        ASSERT_EQ ((int) schema.size(), 2 + spec->numParams);
        EXPECT_EQ (schema.front().id, "mode");
        EXPECT_EQ (schema.front().type, "enum");
        EXPECT_EQ (schema.front().max, 25.0);
        EXPECT_EQ (schema.front().defaultValue, (double) mode);
        EXPECT_EQ (schema.front().options, names);
        for (int j = 0; j < spec->numParams; ++j)
        {
            const auto& d = schema[(size_t) (1 + j)];
            EXPECT_EQ (d.id, spec->params[j].id);
            EXPECT_EQ (d.label, spec->params[j].name);
            EXPECT_EQ (d.type, "float");
            EXPECT_EQ (d.group, "Parameters");
            EXPECT_FLOAT_EQ ((float) d.defaultValue, spec->params[j].defaultValue);
            EXPECT_EQ (d.min, 0.0);
            EXPECT_EQ (d.max, 1.0);
        }
        const auto& preset = schema.back();
        EXPECT_EQ (preset.id, "preset");
        EXPECT_EQ (preset.max, juce::jmax (0, spec->numPresets - 1));
        EXPECT_EQ (preset.defaultValue, 0.0); // the mode starts from its defaults
        EXPECT_EQ (e->getPresetNames().size(), spec->numPresets);
    }

    // Presets and reset act on the current mode; an index past the table does nothing.
    ASSERT_TRUE (fx.bridge.setState ("reverb", juce::JSON::parse (R"({"currentMode": 6})")));
    fx.bridge.setEffectPreset ("reverb", 3);
    EXPECT_EQ (fx.reverb.getCurrentPreset(), 3);
    fx.bridge.setEffectPreset ("reverb", 4);
    fx.bridge.setEffectPreset ("reverb", -1);
    EXPECT_EQ (fx.reverb.getCurrentPreset(), 3);
    EXPECT_EQ (e->describe().back().defaultValue, 3.0);
    fx.reverb.setParam (0, 0.123);
    EXPECT_EQ (e->describe().back().defaultValue, -1.0);
    fx.bridge.resetEffect ("reverb");
    EXPECT_EQ (fx.reverb.getCurrentPreset(), 0);
    EXPECT_EQ (fx.reverb.getCurrentMode(), 6);

    // The whole state through the bridge: hostile values are held in range.
    ASSERT_TRUE (fx.bridge.setState ("reverb", juce::JSON::parse (R"({"currentMode": 7, "modes": [{}, {}, {}, {}, {}, {}, {}, {"preset": -1, "params": [5, "x", -2, 0.5, 1e300]}]})")));
    EXPECT_EQ (fx.reverb.getCurrentMode(), 7);
    EXPECT_EQ (fx.reverb.getParam (0), 1.0);
    EXPECT_EQ (fx.reverb.getParam (2), 0.0);
    EXPECT_EQ (fx.reverb.getParam (4), 1.0);
    fx.prepare (96000.0);
    fx.bridge.find ("reverb")->setEnabled (true);
    EXPECT_TRUE (fx.noiseStaysFinite (2));
}

TEST (ParameterBridge, ReverbSingleValuesReachTheCurrentMode)
{
    EffectSet fx;
    fx.prepare (48000.0);
    fx.reverb.bypassed = false;

    // Every schema id of a mode, set by itself, changes that parameter of the current mode.
    struct Value { const char* name; juce::var value; double expected; }; // expected < 0: unchanged
    const Value values[] = {
        { "inside", 0.25, 0.25 }, { "max", 1.0, 1.0 },   { "above", 2.0, 1.0 },  { "below", -1.0, 0.0 },
        { "1e300", 1e300, 1.0 },  { "text number", "0.75", 0.75 }, { "text", "abc", -1.0 }, { "null", juce::var(), -1.0 },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), -2.0 }, // the parameter's default
    };
    for (int mode : { 0, 6, 20, 24 })
    {
        ASSERT_TRUE (fx.bridge.setSingleParam ("reverb", "mode", mode));
        ASSERT_EQ (fx.reverb.getCurrentMode(), mode);
        const auto schema = fx.bridge.find ("reverb")->describe();
        for (int j = 0; j < fx.reverb.getNumParams(); ++j)
        {
            const auto& d = schema[(size_t) (1 + j)];
            for (auto& v : values)
            {
                SCOPED_TRACE (d.id + " " + v.name + " in mode " + juce::String (mode));
                fx.reverb.setParam (j, 0.5);
                EXPECT_TRUE (fx.bridge.setSingleParam ("reverb", d.id, v.value));
                const double expected = v.expected == -1.0 ? 0.5 : v.expected == -2.0 ? d.defaultValue : v.expected;
                EXPECT_FLOAT_EQ ((float) fx.reverb.getParam (j), (float) expected);
                for (int k = 0; k < fx.reverb.getNumParams(); ++k)
                    if (k != j)
                        EXPECT_EQ (fx.reverb.getParam (k), fx.reverb.getParamInfo (k).defaultValue);
            }
        }
        EXPECT_TRUE (fx.noiseStaysFinite (2));
        fx.bridge.resetEffect ("reverb");
    }

    // "mode" and "preset" are held to their descriptors' ranges like every other value;
    // what is not a number changes nothing.
    struct Pick { const char* key; juce::var value; int mode, preset; };
    const int lastMode = ReverbProcessor::numModes - 1;
    const Pick picks[] = {
        { "mode", 6, 6, 0 },         { "preset", 2, 6, 2 },   { "preset", "x", 6, 2 },  { "preset", juce::var(), 6, 2 },
        { "preset", -1, 6, 0 },      { "preset", 99, 6, 3 },  { "preset", 1e300, 6, 3 }, { "mode", 26, lastMode, 0 },
        { "mode", -3, 0, 0 },        { "mode", "x", 0, 0 },   { "mode", 1e300, lastMode, 0 },
        { "noSuchKey", 0.3, lastMode, 0 },
    };
    for (auto& c : picks)
    {
        SCOPED_TRACE (juce::String (c.key) + " " + c.value.toString());
        EXPECT_TRUE (fx.bridge.setSingleParam ("reverb", c.key, c.value));
        EXPECT_EQ (fx.reverb.getCurrentMode(), c.mode);
        EXPECT_EQ (fx.reverb.getCurrentPreset(), c.preset);
    }
    EXPECT_TRUE (fx.noiseStaysFinite (2));
}

namespace
{
// `over` laid onto `base`: objects merge key by key, anything else replaces.
juce::var overlay (const juce::var& base, const juce::var& over)
{
    auto* o = over.getDynamicObject();
    auto* b = base.getDynamicObject();
    if (o == nullptr || b == nullptr)
        return over;
    auto* out = new juce::DynamicObject();
    juce::var result (out);
    for (auto& p : b->getProperties())
        out->setProperty (p.name, p.value);
    for (auto& p : o->getProperties())
        out->setProperty (p.name, overlay (b->getProperty (p.name), p.value));
    return result;
}

// Numbers as the effects hold them (single precision), so that a table can write 0.4.
juce::var asFloats (const juce::var& v)
{
    if (v.isDouble())
        return (double) (float) (double) v;
    if (auto* a = v.getArray())
    {
        juce::Array<juce::var> out;
        for (auto& x : *a)
            out.add (asFloats (x));
        return out;
    }
    if (auto* o = v.getDynamicObject())
    {
        auto* out = new juce::DynamicObject();
        juce::var result (out);
        for (auto& p : o->getProperties())
            out->setProperty (p.name, asFloats (p.value));
        return result;
    }
    return v;
}

// One built-in ambience and one the user imported; the built-in one is listed first.
struct TwoAmbiences : dsptest::AmbienceFolders
{
    TwoAmbiences()
    {
        korvotest::writeSilentWav (builtIn.getChildFile ("rain.wav"), 0.1);
        korvotest::writeSilentWav (user ("cafe.wav"), 0.1);
    }
};
} // namespace

// What POST /api/v1/dsp/<id>/reset does to each effect: the state is moved off its reset
// state through the bridge, as the params route does, and the bridge's reset must bring it
// back. The reset state is a fresh processor's, with `differs` laid over it where the
// effect's reset leaves something as it was or lands elsewhere than construction.
TEST (ParameterBridge, ResetReturnsEveryEffectToItsResetState)
{
    TwoAmbiences folders;
    EffectSet fx, fresh;

    struct Case
    {
        const char* id;
        const char* moved;   // a partial state, every value in its schema's range
        const char* differs; // "=": the moved state stays (the reset clears only audio state)
    };
    const Case cases[] = {
        { "reverb", R"({"currentMode": 0, "modes": [{"preset": -1, "params": [0.1, 0.2, 0.3, 0.4, 0.9]}]})", "{}" },
        // Tube becomes the mode with its reset record (wet 0.4, where a new processor has 0.65);
        // the other modes keep their settings.
        { "tube_sat", R"({"mode": 1, "tape": {"drive": 0.9, "tapeSlew": 0.1}})", R"({"tube": {"wetLevel": 0.4}, "tape": {"drive": 0.9, "tapeSlew": 0.1}})" },
        { "transient", R"({"attackDb": 6, "sustainDb": -6, "mix": 0.5, "multiband": true, "lookaheadMs": 2})", "{}" },
        { "muses02", R"({"mix": 0.2, "outputGain": 3.32, "drive": 0.9, "lowCrossover": 500, "highCrossover": 8000})", "{}" },
        { "ms_phase", R"({"width": 1.8, "rotation": 0.3, "crossoverFreq": 400, "mode": 2, "level": 0.4, "doublerDetune": 0.1})", "{}" },
        { "speaker_sim", R"({"crossfeedAmount": 0.9, "azimuth": -60, "cabType": 3, "cabOutput": 0.2})", "{}" },
        { "psycho_eq", R"({"targetCurve": 4, "globalGain": -9, "maxAdjustmentDB": 2, "adaptationSpeed": 0.9})", "{}" },
        { "dsee", R"({"mode": 3, "strength": 0.9, "restorationStartHz": 2000, "crossoverHz": 12000, "wetLevel": 1})", "{}" },
        { "time_domain", R"({"filterMode": 7, "filterLength": 0.9, "cutoffRatio": 0.6, "wetLevel": 0.3, "oversample": 4})", "{}" },
        // Bands keep type, frequency and Q; the phase mode stays.
        { "equalizer", R"({"masterGain": 6, "phaseMode": 4, "bands": [{"gain": 5}, {"gain": -7}, {"gain": 3}]})", R"({"phaseMode": 4})" },
        { "crossover", R"({"numChannels": 8, "channels": [{"enabled": true, "gain": -3, "revert": true, "lowPass": {"enabled": true, "frequency": 2000}}]})", "{}" },
        { "zaviv_dsp", R"({"nodes": [{"id": "in", "type": "inputNode"}, {"id": "out", "type": "outputNode"}],
                          "connections": [{"fromNode": "in", "fromPort": 0, "toNode": "out", "toPort": 0}]})", "=" },
        { "dual_delay", R"({"dryGainDb": -20, "wetGainLDb": -30, "delayTimeLMs": 120, "feedbackRDb": -2, "lfoRateL": 3, "mix": 0.4})", "{}" },
        { "compressor", R"({"mode": 2, "single_ratio": 10, "butter_mix": 0.3, "mb_high_solo": true, "mb_crossoverMidHz": 900})", "{}" },
        { "air", R"({"air22k": 0.1, "air15k": 0.2, "air11k": 0.3, "filterQ": 0.5, "output": 0.5, "wet": 0.5})", "{}" },
        { "monitoring", R"({"mode": 11})", "{}" },
        { "lofi", R"({"mode": 3, "derez": 0.2, "wear": 0.5, "decay": 0.85, "depth": 0.7, "wow": 0.1})", "{}" },
        // The first available sound, where a new processor has none.
        { "environment", R"({"fileName": "cafe.wav", "inputGain": 0.2, "gain": 0.9})", R"({"fileName": "rain.wav"})" },
        { "ambi_spatial", R"({"azimuth": 45, "width": 30, "pitch": 10, "reverbEnabled": true, "reverbDecay": 4, "mix": 0.5})", "{}" },
    };

    // A row for every registered effect, in the bridge's order.
    ASSERT_EQ ((int) std::size (cases), fx.bridge.effectOrder.size());
    for (int i = 0; i < fx.bridge.effectOrder.size(); ++i)
        EXPECT_EQ (fx.bridge.effectOrder[i], cases[i].id);

    const auto text = [] (const juce::var& v) { return juce::JSON::toString (asFloats (v), true); };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto* e = fx.bridge.find (c.id);
        ASSERT_NE (e, nullptr);
        // Switched on: the reset leaves the switch alone.
        e->setEnabled (true);
        fresh.bridge.find (c.id)->setEnabled (true);

        const auto moved = juce::JSON::parse (c.moved);
        ASSERT_TRUE (moved.isObject());
        ASSERT_TRUE (fx.bridge.setState (c.id, moved));
        const auto movedState = e->getState();
        const bool keeps = juce::String (c.differs) == "=";
        const auto expected = keeps ? movedState : overlay (fresh.bridge.find (c.id)->getState(), juce::JSON::parse (c.differs));
        if (! keeps)
            ASSERT_NE (text (movedState), text (expected)) << "the move left the reset state";

        ASSERT_TRUE (fx.bridge.resetEffect (c.id));
        EXPECT_EQ (text (e->getState()), text (expected));
        EXPECT_TRUE (e->isEnabled());
    }
    EXPECT_TRUE (fx.environment.waitForLoads (30000));
}
