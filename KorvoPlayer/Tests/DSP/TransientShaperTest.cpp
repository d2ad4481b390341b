/*
 * Feeds synthetic decaying bursts through the transient shaper and compares the energy near each
 * onset with the energy in the decay, before and after processing. The same bursts drive the
 * neutral-settings test, where the output has to be the input shifted by the lookahead. Both audio
 * tests set parameters, call prepare, clear the bypass flag and only then run the buffer. The last
 * test uses no audio and covers preset selection, the JSON round trip and range limits.
 */
#include <gtest/gtest.h>
#include "DSP/TransientShaperProcessor.h"
#include "DspTestUtil.h"

using namespace dsptest;

namespace
{
// Decaying tone bursts every 100 ms: a sharp onset then a 60 ms tail.
juce::AudioBuffer<float> impulseTrain (double fs, int n)
{
    juce::AudioBuffer<float> b (2, n);
    const int period = (int) (0.1 * fs);
    for (int i = 0; i < n; ++i)
    {
        const int k = i % period;
        // k restarts with each burst, so phase and envelope do too. At 48 kHz the 20 ms time
        // constant is 960 samples, and a burst has fallen to e^-5, under 1 %, when the next begins
        // at 4800.
        const float v = 0.5f * std::exp (-(float) k / (0.02f * (float) fs)) * (float) std::sin (2 * juce::MathConstants<double>::pi * 220 * k / fs);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// Energy in the first 3 ms of each burst and in its 30..90 ms tail, summed over bursts 2..end.
std::pair<double, double> onsetAndTail (const juce::AudioBuffer<float>& b, double fs, int delay)
{
    const int period = (int) (0.1 * fs);
    double on = 0, tail = 0;
    // With 48000 samples and a period of 4800, start runs from 4800 to 43200, nine bursts. The
    // bound leaves out delay, so delay may be at most 10 ms for the tail reads to stay inside the
    // buffer.
    for (int start = period; start + period <= b.getNumSamples(); start += period)
    {
        for (int i = 0; i < (int) (0.003 * fs); ++i)
            on += std::pow (b.getSample (0, start + delay + i), 2.0f);
        for (int i = (int) (0.03 * fs); i < (int) (0.09 * fs); ++i)
            tail += std::pow (b.getSample (0, start + delay + i), 2.0f);
    }
    return { on, tail };
}
} // namespace

TEST (TransientShaper, ShapesAttackAndSustainOfAnImpulseTrain)
{
    const double fs = 48000;
    const auto dry = impulseTrain (fs, (int) fs);
    const auto ref = onsetAndTail (dry, fs, 0);

    struct Case { float attack, sustain; bool multiband; int onsetSign, tailSign; };
    const Case cases[] = {
        { 15, 0, false, +1, 0 }, { -15, 0, false, -1, 0 }, { 0, 24, false, 0, +1 }, { 0, -24, false, 0, -1 },
        { 15, -24, true, 0, 0 }, // multiband: checked as onset-to-tail contrast below
    };
    for (auto& c : cases)
    {
        TransientShaperProcessor t;
        TransientShaperPreset p; p.attackDb = c.attack; p.sustainDb = c.sustain; p.multiband = c.multiband;
        p.lookaheadMs = 0; p.mix = 1;
        t.setParameters (p);
        t.prepare ({ fs, 256, 2 });
        t.bypassed = false;
        auto b = dry;
        runContext (t, b, 256);
        const auto got = onsetAndTail (b, fs, 0);
        // These are energy ratios, hence 10 * log10; the 1 dB limit below is a ratio of about
        // 1.26. Multiplying by the expected sign lets one check serve boosts and cuts: -3 dB with
        // sign -1 counts as 3.
        const double onDb = 10 * std::log10 (got.first / ref.first), tailDb = 10 * std::log10 (got.second / ref.second);
        if (c.multiband) { EXPECT_GT (onDb - tailDb, 1.0) << "multiband punch " << onDb << " / " << tailDb; }
        if (c.onsetSign != 0) { EXPECT_GT (c.onsetSign * onDb, 1.0) << c.attack << "/" << c.sustain << " onset " << onDb; }
        if (c.tailSign != 0) { EXPECT_GT (c.tailSign * tailDb, 1.0) << c.attack << "/" << c.sustain << " tail " << tailDb; }
    }
}

TEST (TransientShaper, NeutralSettingsDelayByLookaheadOnly)
{
    const double fs = 48000;
    TransientShaperProcessor t;
    TransientShaperPreset p; p.lookaheadMs = 5; p.attackDb = 0; p.sustainDb = 0;
    t.setParameters (p);
    t.prepare ({ fs, 512, 2 });
    t.bypassed = false;
    auto dry = impulseTrain (fs, 9600);
    auto b = dry;
    runContext (t, b);
    // 5 ms at 48 kHz is 240 samples; starting there keeps the dry index from going negative.
    for (int i = 240; i < 9600; ++i)
        ASSERT_NEAR (b.getSample (0, i), dry.getSample (0, i - 240), 1e-4) << i;
}

TEST (TransientShaper, PresetsJsonAndClamping)
{
    TransientShaperProcessor t;
    t.setPreset (3);
    EXPECT_EQ (t.getCurrentPresetIndex(), 3);
    EXPECT_FLOAT_EQ (t.getParameters().hypeWet, 0.3f);
    t.setPreset (42);
    EXPECT_EQ (t.getCurrentPresetIndex(), 3);

    TransientShaperProcessor u;
    u.fromJson (juce::JSON::parse (juce::JSON::toString (t.toJson())));
    EXPECT_EQ (juce::JSON::toString (u.toJson()), juce::JSON::toString (t.toJson()));
    // Loading JSON restores the values but not the link to a preset, so the index is -1 even
    // though the values came from preset 3.
    EXPECT_EQ (u.getCurrentPresetIndex(), -1);

    struct Case { const char* json; float mix, low, attack, look; };
    // Numbers outside the range go to the nearest limit (mix 2 to 1, lookahead -1 to 0), while
    // missing keys, text and arrays give the default.
    const Case cases[] = {
        { R"({"mix":2,"crossoverLow":10})", 1, 20, 0, 0.5f },
        { R"({"attackDb":1e30,"lookaheadMs":99})", 1, 250, 15, 5 },
        { R"({"attackDb":"loud","lookaheadMs":-1,"mix":[0]})", 1, 250, 0, 0 },
    };
    for (auto& c : cases)
    {
        TransientShaperProcessor x;
        x.fromJson (juce::JSON::parse (c.json));
        const auto p = x.getParameters();
        EXPECT_FLOAT_EQ (p.mix, c.mix) << c.json;
        EXPECT_FLOAT_EQ (p.crossoverLow, c.low) << c.json;
        EXPECT_FLOAT_EQ (p.attackDb, c.attack) << c.json;
        EXPECT_FLOAT_EQ (p.lookaheadMs, c.look) << c.json;
    }
    EXPECT_EQ (TransientShaperProcessor::describeParameters().size(), 10u);
    EXPECT_EQ (TransientShaperProcessor::getPresetNames()[9], "Electronic");
}
