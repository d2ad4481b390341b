#include <gtest/gtest.h>

#include "NodeGraphRig.h"

// A graph driven to non-finite or huge values recovers once the cause is taken back.

namespace graphrecovery
{
using graphtest::Doc;
using graphtest::Rig;

// in -> first (with the gain) -> second -> out
Doc gainThen (const char* first, double gain, const char* second)
{
    Doc d;
    d.node ("in", "inputNode").node ("x", first, { { "gain", gain } }).node ("y", second).node ("out", "outputNode");
    d.wire ("in", "x").wire ("x", "y").wire ("y", "out");
    return d;
}

// Block k of a continuous sine of amplitude 0.5 (about 380 Hz at 48 kHz), 512 samples.
juce::AudioBuffer<float> sineBlock (int k)
{
    juce::AudioBuffer<float> b (2, 512);
    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (k * 512 + i)));
    return b;
}

TEST (NodeGraphRecovery, AfterAHugeGainIsTakenBackTheGraphSoundsAsANewOne)
{
    struct Case { const char* first; const char* second; };
    const Case cases[] = {
        { "ladderFilter", "maxHold" },      // a held NaN
        { "formantFilter", "reverb" },      // NaN in a feedback network
        { "ladderFilter", "compressor" },   // NaN in an envelope
        { "linearGain", "runningAverage" }, // loud samples through a running sum of squares
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.first) + " -> " + c.second);
        Rig rig, fresh;
        ASSERT_TRUE (rig.load (gainThen (c.first, 30000, c.second).json()).wasOk());
        int k = 0;
        for (; k < 8; ++k)
        {
            auto b = sineBlock (k);
            rig.run (b);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (b.getSample (ch, i)));
        }

        // The gain set back, as the page sends it: the same nodes, kept states.
        ASSERT_TRUE (rig.load (gainThen (c.first, 1, c.second).json()).wasOk());
        ASSERT_TRUE (fresh.load (gainThen (c.first, 1, c.second).json()).wasOk());
        float worst = 0.0f, level = 0.0f;
        for (int j = 0; j < 40; ++j, ++k)
        {
            auto got = sineBlock (k), expected = sineBlock (k);
            rig.run (got);
            fresh.run (expected);
            if (j < 36)
                continue;
            level = std::max (level, expected.getRMSLevel (0, 0, 512));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    worst = std::max (worst, std::abs (got.getSample (ch, i) - expected.getSample (ch, i)));
        }
        ASSERT_GT (level, 0.001f);
        EXPECT_LT (worst, 0.01f * level);
    }
}
} // namespace graphrecovery
