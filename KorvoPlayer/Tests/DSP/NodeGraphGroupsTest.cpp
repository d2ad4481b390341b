#include <gtest/gtest.h>

#include "DSP/ZavivDSPProcessor.h"

#include <cfloat>
#include <cmath>
#include <limits>

// An editor frame whose place or size is not a finite number (a document written by hand, a
// preset, a value the parameter bridge hands over) keeps its id and title, and what the graph
// saves of it reads back the same after a restart: JSON has no infinity, the writer put null.
TEST (NodeGraphGroups, NonFinitePlaceAndSizeReadBackAsLoadedAfterASave)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        juce::var value;
        double expected;
    };
    const Case cases[] = {
        { "infinity", inf, DBL_MAX },
        { "minus infinity", -inf, -DBL_MAX },
        { "NaN reads as an absent value", nan, 0.0 },
        { "infinity as text", "1e999", DBL_MAX },
        { "a finite number stays", -12.5, -12.5 },
    };
    for (const auto& c : cases)
        for (auto* key : { "x", "y", "w", "h" })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + key);
            auto* group = new juce::DynamicObject();
            group->setProperty ("id", "g1");
            group->setProperty ("title", "Drums");
            group->setProperty ("x", 40.0);
            group->setProperty ("y", 30.0);
            group->setProperty ("w", 300.0);
            group->setProperty ("h", 200.0);
            group->setProperty (key, c.value);
            auto* doc = new juce::DynamicObject();
            doc->setProperty ("groups", juce::Array<juce::var> { juce::var (group) });

            ZavivDSPProcessor loaded, restarted;
            ASSERT_TRUE (loaded.setGraphFromJson (juce::var (doc)).wasOk());
            const auto read = loaded.toJson()["groups"][0];
            EXPECT_EQ (read["title"].toString(), "Drums");
            EXPECT_EQ ((double) read[key], c.expected);

            // As dsp_config.xml keeps it: the writer's document as JSON text.
            const auto saved = juce::JSON::toString (loaded.toJson());
            EXPECT_FALSE (saved.contains ("null")) << saved;
            ASSERT_TRUE (restarted.setGraphFromJson (saved).wasOk());
            const auto back = restarted.toJson()["groups"][0];
            EXPECT_EQ (back["id"].toString(), "g1");
            EXPECT_EQ ((double) back[key], c.expected);
            EXPECT_EQ (saved, juce::JSON::toString (restarted.toJson()));
        }
}

// The same from the text the page or the settings file gives: a number too large for a double
// parses as infinity.
TEST (NodeGraphGroups, AnOverflowingNumberInTheTextIsKeptFinite)
{
    ZavivDSPProcessor loaded;
    ASSERT_TRUE (loaded.setGraphFromJson (juce::String (R"({"groups": [{"id": "g", "x": 1e400, "w": -1e400}]})")).wasOk());
    const auto saved = juce::JSON::toString (loaded.toJson()["groups"], true);
    EXPECT_FALSE (saved.contains ("null")) << saved;
    const auto group = loaded.toJson()["groups"][0];
    EXPECT_TRUE (std::isfinite ((double) group["x"]) && (double) group["x"] > 1e300) << saved;
    EXPECT_TRUE (std::isfinite ((double) group["w"]) && (double) group["w"] < -1e300) << saved;
}
