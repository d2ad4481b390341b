#include <gtest/gtest.h>
#include "EffectSet.h"

using namespace dsptest;

// The parameter bridge reaches both spatial effects with their schema, presets and reset.
TEST (SpatialBridge, EntriesOfferSchemaPresetsAndReset)
{
    EffectSet fx;
    struct Case { const char* id; size_t params; int presets; };
    for (auto c : { Case { "speaker_sim", 18, 10 }, Case { "ambi_spatial", 14, 8 } })
    {
        const auto* e = fx.bridge.find (c.id);
        ASSERT_NE (e, nullptr) << c.id;
        EXPECT_EQ (e->describe().size(), c.params) << c.id;
        ASSERT_TRUE (e->getPresetNames != nullptr) << c.id;
        EXPECT_EQ (e->getPresetNames().size(), c.presets) << c.id;
    }

    ASSERT_TRUE (fx.bridge.setEffectPreset ("speaker_sim", 5));
    EXPECT_TRUE (fx.speakerSimulation.getParameters() == SpeakerSimulationProcessor::presets[5].parameters);
    EXPECT_EQ (fx.speakerSimulation.currentPreset.load(), 5);
    ASSERT_TRUE (fx.bridge.setState ("speaker_sim", juce::JSON::parse (R"({"azimuth": 500, "roomSize": 0.75})")));
    EXPECT_FLOAT_EQ (fx.speakerSimulation.getParameters().azimuth, 90.0f);
    EXPECT_FLOAT_EQ (fx.speakerSimulation.getParameters().roomSize, 0.75f);
    ASSERT_TRUE (fx.bridge.resetEffect ("speaker_sim"));
    EXPECT_TRUE (fx.speakerSimulation.getParameters() == SpeakerSimulationProcessor::Parameters {});

    ASSERT_TRUE (fx.bridge.setEffectPreset ("ambi_spatial", 2));
    EXPECT_EQ (fx.ambisonicSpatial.getParameters().width, 155.0f);
    ASSERT_TRUE (fx.bridge.setState ("ambi_spatial", juce::JSON::parse (R"({"mix": 7, "yaw": 45})")));
    EXPECT_LE (fx.ambisonicSpatial.getParameters().mix, 1.0f);
    EXPECT_EQ (fx.ambisonicSpatial.getParameters().yaw, 45.0f);
    ASSERT_TRUE (fx.bridge.resetEffect ("ambi_spatial"));
    EXPECT_EQ (fx.ambisonicSpatial.getParameters().yaw, 0.0f);
    EXPECT_EQ (fx.ambisonicSpatial.getParameters().width, 90.0f);
}

// A remote client sets one value by the id the schema gives it (an HTTP param route, an OSC
// /param/ address): every such id must reach the effect, also where the schema's id is not
// the state's key (the ambisonic reverb's "revEnable" is stored as "reverbEnabled", the tube
// saturation keeps one record per mode, the reverb one list of values per mode).
TEST (SpatialBridge, EverySchemaIdSetAloneReachesTheEffect)
{
    // The reverb's schema follows its mode: each mode's ids are checked with that mode chosen.
    struct Setup { juce::String id; int reverbMode; };
    std::vector<Setup> setups;
    {
        EffectSet fx;
        for (const auto& id : fx.bridge.effectOrder)
            if (id != "reverb")
                setups.push_back ({ id, -1 });
        for (int m = 0; m < ReverbProcessor::numModes; ++m)
            if (ReverbProcessor::isModeAvailable (m))
                setups.push_back ({ "reverb", m });
    }

    juce::StringArray faults;
    int probed = 0;
    for (const auto& setup : setups)
    {
        const auto rows = [&setup]
        {
            EffectSet fx;
            if (setup.reverbMode >= 0)
                fx.reverb.setMode (setup.reverbMode);
            return fx.bridge.find (setup.id)->describe();
        }();
        for (const auto& d : rows)
        {
            if ((d.type != "float" && d.type != "int" && d.type != "enum" && d.type != "bool") || d.min == d.max)
                continue; // a row of one value (the preset of a mode without presets) has none to set
            EffectSet fx; // each id on a fresh effect: a value set before cannot hide this one's
            if (setup.reverbMode >= 0)
                fx.reverb.setMode (setup.reverbMode);
            const auto* e = fx.bridge.find (setup.id);
            const auto before = juce::JSON::toString (e->getState());
            // The end of the range that the default is not at: a change whatever the default.
            const double value = std::abs (d.defaultValue - d.max) > 1.0e-6 ? d.max : d.min;
            const auto where = setup.id + (setup.reverbMode >= 0 ? "[" + juce::String (setup.reverbMode) + "]" : juce::String()) + "." + d.id;
            ++probed;
            if (! fx.bridge.setSingleParam (setup.id, d.id, value))
                faults.add (where + ": refused");
            else if (before == juce::JSON::toString (e->getState()))
                faults.add (where + " set to " + juce::String (value) + " changed nothing");
        }
    }
    EXPECT_GT (probed, 0);
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
}

// A tube saturation value set alone lands in the mode that is playing and leaves the mode as
// it is: in tape mode the tape record takes it, the tube record keeps its own.
TEST (TubeSatBridge, ValueSetAloneGoesToTheCurrentMode)
{
    EffectSet fx;
    fx.tubeSaturation.setSaturationMode (Tape);
    const auto tubeBefore = fx.tubeSaturation.getModeParameters (Tube);
    struct Case { const char* id; double value; float TubeSaturationPreset::* field; float held; };
    for (auto c : { Case { "tapeSlew", 0.75, &TubeSaturationPreset::tapeSlew, 0.75f },
                    Case { "drive", 0.9, &TubeSaturationPreset::drive, 0.9f },
                    Case { "outputGain", 40.0, &TubeSaturationPreset::outputGain, 12.0f } }) // held to its range
    {
        ASSERT_TRUE (fx.bridge.setSingleParam ("tube_sat", c.id, c.value)) << c.id;
        EXPECT_EQ (fx.tubeSaturation.getSaturationMode(), Tape) << c.id;
        EXPECT_FLOAT_EQ (fx.tubeSaturation.getParameters().*c.field, c.held) << c.id;
        EXPECT_FLOAT_EQ (fx.tubeSaturation.getModeParameters (Tape).*c.field, c.held) << c.id;
        EXPECT_FLOAT_EQ (fx.tubeSaturation.getModeParameters (Tube).*c.field, tubeBefore.*c.field) << c.id;
    }
    // The state a client reads back shows the value under the current mode.
    EXPECT_FLOAT_EQ ((float) (double) fx.bridge.find ("tube_sat")->getState()["tape"]["tapeSlew"], 0.75f);
}
