/*
 * Checks the compressor against figures worked out by hand, from the bare static curve to audio
 * run through the whole processor. The audio tests build a CompressorRig, change settings on the
 * already prepared processor, run a buffer in place with runContext and compare the result with
 * the input or a known value. The JSON test needs no audio and looks only at stored parameters and
 * preset indices.
 */
#include <gtest/gtest.h>
#include "DSP/CompressorProcessor.h"
#include "DspTestUtil.h"

using namespace dsptest;

namespace
{
struct CompressorRig
{
    CompressorProcessor c;
    explicit CompressorRig (double fs = 48000, int block = 512)
    {
        c.prepare ({ fs, (juce::uint32) block, 2 });
        c.setEnabled (true);
    }
};

// Returns the gain on the last sample of a one-second run, when time constants of some
// milliseconds have long settled. The result includes makeup as well as the curve.
double steadyGainDb (CompressorProcessor& c, float inDb, double fs)
{
    const float amp = std::pow (10.0f, inDb / 20.0f);
    // A constant-magnitude square of the level keeps the peak detector steady.
    juce::AudioBuffer<float> b (2, (int) fs);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, ((i / 50) % 2) ? amp : -amp), b.setSample (1, i, b.getSample (0, i));
    runContext (c, b);
    return db (std::abs (b.getSample (0, b.getNumSamples() - 1)) / amp);
}
} // namespace

TEST (Compressor, StaticCurveTable)
{
    // Input level -> gain (dB), hard and soft knee, compress and expand.
    struct Row { float th, knee, ratio; int dyn; float in, gain; };
    // Ratio 4 keeps a quarter of what is over the threshold: 10 dB over gives -7.5. The 10 dB knee
    // spans -15 to -5, so at -10 the gain is -0.75 * 5^2 / 20 = -0.9375, and at -5 it meets the
    // straight line at -3.75. The expander multiplies the shortfall by ratio - 1: 10 dB under
    // gives -30, and 90 dB under stops at -72 instead of -270.
    const Row rows[] = {
        { -10, 0, 4, 0, -30, 0 }, { -10, 0, 4, 0, -10, 0 }, { -10, 0, 4, 0, 0, -7.5f }, { -10, 0, 4, 0, 10, -15 },
        { -10, 10, 4, 0, -15, 0 }, { -10, 10, 4, 0, -10, -0.9375f }, { -10, 10, 4, 0, -5, -3.75f },
        { -10, 0, 16, 0, 0, -10 },                  // ratio 16 is a hard limit at the threshold
        { -10, 0, 4, 1, -20, -30 }, { -10, 0, 4, 1, -100, -72 }, { -10, 0, 16, 1, -11, -72 }, { -10, 0, 4, 1, -5, 0 },
    };
    for (auto& r : rows)
    {
        CompressorProcessor::Parameters p;
        p.thresholdDb = r.th; p.kneeDb = r.knee; p.ratio = r.ratio; p.dynamicMode = r.dyn;
        EXPECT_NEAR (CompressorProcessor::gainComputer (p, r.in), r.gain, 1e-4) << r.in << " dB, ratio " << r.ratio;
    }
}

TEST (Compressor, AudioFollowsStaticCurveAtSteadyState)
{
    const double fs = 48000;
    for (float in : { -30.0f, -10.0f, -4.0f, 0.0f })
    {
        CompressorRig rig (fs);
        CompressorProcessor::Parameters p;
        p.attackMs = 1; p.releaseMs = 20;
        rig.c.applyParameters (p);
        // The expected value is the curve alone, so this holds only while the default makeup is 0
        // dB and the default mix fully wet.
        EXPECT_NEAR (steadyGainDb (rig.c, in, fs), CompressorProcessor::gainComputer (p, in), 0.05) << in;
    }
}

TEST (Compressor, AttackAndReleaseTimingOnAStep)
{
    // Step from -40 dB to 0 dB: gain reduction reaches 63 % of its final value after one
    // attack time constant, and recovers 63 % one release time constant after the step down.
    const double fs = 48000;
    CompressorRig rig (fs, 64);
    CompressorProcessor::Parameters p;
    p.attackMs = 10; p.releaseMs = 100; p.ratio = 4; p.thresholdDb = -20;
    rig.c.applyParameters (p);
    const int n = (int) (fs * 1.0);
    juce::AudioBuffer<float> b (2, 2 * n);
    for (int i = 0; i < 2 * n; ++i)
    {
        // The low level is 0.01 and not silence, so that gainDbAt can still divide by the input.
        const float v = i < n ? 1.0f : 0.01f; // 0 dB, then -40 dB (below threshold: target 0 dB)
        b.setSample (0, i, v); b.setSample (1, i, v);
    }
    auto in = b;
    runContext (rig.c, b, 64);
    auto gainDbAt = [&] (int i) { return db (b.getSample (0, i) / in.getSample (0, i)); };
    const double finalDb = -15.0; // 20 dB over, ratio 4
    EXPECT_NEAR (gainDbAt (n - 1), finalDb, 0.01);
    // After 10 ms the gain is near -9.48 dB, 0.632 of -15; 100 ms after the step down it is back
    // near -5.52 dB. The shares are of dB, not of linear gain.
    EXPECT_NEAR (gainDbAt ((int) (0.010 * fs)) / finalDb, 1.0 - std::exp (-1.0), 0.02);
    EXPECT_NEAR (gainDbAt (n + (int) (0.100 * fs)) / finalDb, std::exp (-1.0), 0.02);
}

TEST (Compressor, ModesBypassLimiterAndButterDefaults)
{
    auto ref = sine (1000, 48000, 4096, 0.9f);
    {
        CompressorRig rig;
        // A disabled processor must leave every sample as it was, hence exact equality; the
        // enabled identity below is allowed 1e-6 for rounding.
        rig.c.setEnabled (false);
        auto b = ref;
        runContext (rig.c, b);
        for (int i = 0; i < b.getNumSamples(); ++i)
            ASSERT_EQ (b.getSample (0, i), ref.getSample (0, i));
    }
    {
        CompressorRig rig; // Butter Comp defaults are an identity.
        rig.c.setPresetForMode (CompressorProcessor::ButterComp, 0);
        auto b = ref;
        runContext (rig.c, b);
        for (int i = 0; i < b.getNumSamples(); ++i)
            ASSERT_NEAR (b.getSample (0, i), ref.getSample (0, i), 1e-6);
    }
    {
        CompressorRig rig; // safety limiter: 2.0 in -> about 1.0543
        CompressorProcessor::Parameters p;
        // An input of 0.2 is about -14 dB, far under the 10 dB threshold, so only the 20 dB makeup
        // acts and makes 2.0. The limiter clamps that to pi/2 before its sine-like curve, whose
        // value there is 1.0543.
        p.thresholdDb = 10; p.makeupDb = 20; p.safetyLimit = true; p.attackMs = 0; p.releaseMs = 0;
        rig.c.applyParameters (p);
        juce::AudioBuffer<float> b (2, 256);
        b.clear();
        for (int i = 0; i < 256; ++i) b.setSample (0, i, 0.2f), b.setSample (1, i, 0.2f);
        runContext (rig.c, b);
        EXPECT_NEAR (b.getSample (0, 255), 1.0543, 0.001);
    }
    {
        CompressorRig rig; // multiband at -40 dBFS: bands sum to an allpass, magnitude kept
        rig.c.setPresetForMode (CompressorProcessor::MultiBand, 0);
        for (double f : { 60.0, 440.0, 2200.0, 9000.0 })
        {
            auto b = sine (f, 48000, 24000, 0.01f);
            const double in = rms (b, 12000);
            runContext (rig.c, b);
            EXPECT_NEAR (db (rms (b, 12000) / in), 0.0, 0.05) << f;
        }
    }
}

TEST (Compressor, JsonRoundTripPresetsAndHostileValues)
{
    CompressorProcessor a;
    a.setPresetForMode (CompressorProcessor::MultiBand, 3);
    auto p = a.getParameters();
    EXPECT_EQ (p.mb.crossoverLowHz, 200.0f);
    EXPECT_TRUE (p.mb.bands[0].bypass && p.mb.bands[2].bypass && ! p.mb.bands[3].bypass);
    EXPECT_EQ (p.mb.bands[3].threshold, -22.0f);
    // -17.3 has no exact binary form, so equality after the trip through text needs enough digits
    // in the JSON.
    p.thresholdDb = -17.3f; p.detector = 1; p.lookahead = true;
    a.applyParameters (p);
    a.singleBandPresetIndex = 5;

    CompressorProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_TRUE (a.getParameters() == b.getParameters());
    EXPECT_EQ (b.singleBandPresetIndex, 5);
    EXPECT_EQ (b.multiBandPresetIndex, 3);
    EXPECT_EQ (a.toJson().getDynamicObject()->getProperties().size(), 55);

    CompressorProcessor c;
    c.applyBridgePreset (19);
    EXPECT_EQ (c.getParameters().butterMix, 0.8f);
    EXPECT_EQ (c.butterCompPresetIndex, 3);
    // 20 is one past the last of the twenty presets: the parameters go back to their defaults, but
    // the Butter Comp index stays at 3.
    c.applyBridgePreset (20);
    EXPECT_TRUE (c.getParameters() == CompressorProcessor::Parameters {});
    EXPECT_EQ (c.butterCompPresetIndex, 3);
    EXPECT_EQ (CompressorProcessor::getAllPresetNames().size(), 20);

    struct Case { const char* json; int mode; float ratio, attack, crossover; int detector; };
    // Numbers out of range go to the nearest limit, such as ratio 1000 to 16 and crossover -1 to
    // 20. Absent values and those of the wrong type fall back to defaults, such as ratio "x" to 4,
    // yet the numeric string "1" is accepted as mode 1.
    const Case cases[] = {
        { R"({"mode":7,"single_ratio":1000,"single_attackMs":-5,"mb_crossoverLowHz":1e9})", 2, 16, 0, 2000, 0 },
        { R"({"mode":-3,"single_ratio":"x","single_attackMs":[1],"single_detector":5})", 0, 4, 30, 80, 1 },
        { R"({"mode":"1","single_ratio":0,"mb_crossoverLowHz":-1,"single_detector":-9})", 1, 1, 30, 20, 0 },
        { R"({"single_ratio":{"a":1},"single_attackMs":null})", 0, 4, 30, 80, 0 },
    };
    for (auto& t : cases)
    {
        CompressorProcessor x;
        x.fromJson (juce::JSON::parse (t.json));
        auto q = x.getParameters();
        EXPECT_EQ (q.mode, t.mode) << t.json;
        EXPECT_EQ (q.ratio, t.ratio) << t.json;
        EXPECT_EQ (q.attackMs, t.attack) << t.json;
        EXPECT_EQ (q.mb.crossoverLowHz, t.crossover) << t.json;
        EXPECT_EQ (q.detector, t.detector) << t.json;
    }
    CompressorProcessor y;
    // A value that is no JSON object leaves the defaults in place.
    y.fromJson (juce::var (3.0));
    EXPECT_TRUE (y.getParameters() == CompressorProcessor::Parameters {});
    EXPECT_EQ (CompressorProcessor::describeParameters().size(), 52u);
}
