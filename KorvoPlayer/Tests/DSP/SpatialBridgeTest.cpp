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
// the state's key (the ambisonic reverb's "revEnable" is stored as "reverbEnabled").
TEST (SpatialBridge, EverySchemaIdSetAloneReachesTheEffect)
{
    for (const char* id : { "speaker_sim", "ambi_spatial" })
    {
        EffectSet fx;
        const auto* e = fx.bridge.find (id);
        ASSERT_NE (e, nullptr) << id;
        for (const auto& d : e->describe())
        {
            const auto before = juce::JSON::toString (e->getState());
            // The end of the range that the default is not at: a change whatever the default.
            const double value = std::abs (d.defaultValue - d.max) > 1.0e-6 ? d.max : d.min;
            ASSERT_TRUE (fx.bridge.setSingleParam (id, d.id, value)) << id << " " << d.id;
            EXPECT_NE (before, juce::JSON::toString (e->getState())) << id << " " << d.id << " set to " << value << " changed nothing";
            ASSERT_TRUE (fx.bridge.resetEffect (id));
        }
    }
}
