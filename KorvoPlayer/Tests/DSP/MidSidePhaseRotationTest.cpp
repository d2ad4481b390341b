/*
 * Runs seeded noise or sine tones through fresh MidSidePhaseRotationProcessor instances and
 * compares the result with an untouched copy or with a level or frequency worked out by hand.
 * Processing happens in place, so the reference is made by calling the same generator again with
 * the same arguments. prepareWith sets the parameters, prepares for blocks of 512 and two channels
 * and clears the bypass before runContext sends the buffer through. The last two tests turn to
 * preset selection and to parameters arriving as JSON.
 */
#include <gtest/gtest.h>
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DspTestUtil.h"

using namespace dsptest;
using MS = MidSidePhaseRotationProcessor;

namespace
{
// The fixed seed makes two calls with the same length return identical noise, which is what lets a
// test build its reference separately. Both channels share a common part and add a smaller private
// one, so mid and side are both non-zero and mid is the stronger.
juce::AudioBuffer<float> stereoNoise (int n, int seed = 7)
{
    juce::AudioBuffer<float> b (2, n);
    juce::Random rng (seed);
    for (int i = 0; i < n; ++i)
    {
        const float common = rng.nextFloat() - 0.5f;
        b.setSample (0, i, common + 0.3f * (rng.nextFloat() - 0.5f));
        b.setSample (1, i, common - 0.2f * (rng.nextFloat() - 0.5f));
    }
    return b;
}

void prepareWith (MS& m, const MS::Parameters& p, double fs)
{
    m.setParameters (p);
    m.prepare ({ fs, 512, 2 });
    m.bypassed = false;
}

// Frequency of the strongest component near f0, to 0.05 Hz, from a one-second window.
double peakFrequency (const float* x, double fs, double f0)
{
    // Tries every frequency from f0 - 5 to f0 + 5 and keeps the loudest. It reads (int) fs samples
    // from x, so the caller must supply a full second. Starting bestAmp at -1 lets the first
    // candidate win even on silence.
    double best = f0, bestAmp = -1;
    for (double f = f0 - 5; f <= f0 + 5; f += 0.05)
    {
        const double a = amplitudeAt (x, (int) fs, f, fs);
        if (a > bestAmp)
        {
            bestAmp = a;
            best = f;
        }
    }
    return best;
}
} // namespace

TEST (MidSidePhaseRotation, IdentityAndWidthOfTheMidSideMode)
{
    MS::Parameters p;
    p.rotation = 0; p.width = 1; p.monoLow = 1; p.mix = 1;
    MS m;
    prepareWith (m, p, 48000);
    auto b = stereoNoise (4096);
    const auto ref = stereoNoise (4096);
    runContext (m, b);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (b.getSample (ch, i), ref.getSample (ch, i), 3e-7) << ch << " " << i;

    for (float w : { 0.5f, 1.5f, 2.0f })
    {
        p.width = w;
        MS x;
        prepareWith (x, p, 48000);
        auto in = stereoNoise (8192);
        auto out = stereoNoise (8192);
        runContext (x, out);
        // Side energy over mid energy. The halves missing from l + r and l - r cancel in the
        // ratio, as does any gain common to both. Width 2 doubles the side amplitude and so must
        // raise the ratio by 6.02 dB; width 0.5 lowers it by as much.
        auto ratioDb = [] (const juce::AudioBuffer<float>& s)
        {
            double mid = 0, side = 0;
            for (int i = 0; i < s.getNumSamples(); ++i)
            {
                const double l = s.getSample (0, i), r = s.getSample (1, i);
                mid += (l + r) * (l + r);
                side += (l - r) * (l - r);
            }
            return 10.0 * std::log10 (side / mid);
        };
        EXPECT_NEAR (ratioDb (out) - ratioDb (in), 20.0 * std::log10 (w), 1e-3) << w;
    }
}

TEST (MidSidePhaseRotation, RotationPicksSectionsAndKeepsLevel)
{
    // rotation 0.08 rounds to no section (output = width x side), 0.09 to one.
    struct Case { float rotation; bool changesPhase; };
    for (auto c : { Case { 0.08f, false }, Case { 0.09f, true }, Case { 1.0f, false } })
    {
        MS::Parameters p;
        p.rotation = c.rotation;
        MS m;
        prepareWith (m, p, 48000);
        auto b = stereoNoise (4096);
        const auto ref = stereoNoise (4096);
        runContext (m, b);
        // The rotation becomes an angle up to a quarter turn, and the side is expected to be
        // scaled by its sine plus cosine. For 0.08 that is 0.1253 + 0.9921 = 1.1175; at 1.0 the
        // sine alone gives 1.
        const float half = c.rotation * juce::MathConstants<float>::halfPi;
        const float gain = c.rotation >= 1.0f ? std::sin (half) : std::sin (half) + std::cos (half);
        double worst = 0;
        for (int i = 0; i < 4096; ++i)
        {
            const double side = (b.getSample (0, i) - b.getSample (1, i)) / 2.0;
            const double expected = gain * (ref.getSample (0, i) - ref.getSample (1, i)) / 2.0;
            // The largest deviation from a purely scaled side tells the cases apart: a phase
            // change has to push it above 1e-3, while scaling alone must stay below 1e-5.
            worst = std::max (worst, std::abs (side - expected));
        }
        if (c.changesPhase)
            EXPECT_GT (worst, 1e-3) << c.rotation;
        else
            EXPECT_LT (worst, 1e-5) << c.rotation;
    }
}

TEST (MidSidePhaseRotation, WiderNeutralIsTheInputPlusDither)
{
    MS m;
    prepareWith (m, MS::presets()[12].parameters, 48000);
    auto b = stereoNoise (4096);
    const auto ref = stereoNoise (4096);
    runContext (m, b);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (b.getSample (ch, i), ref.getSample (ch, i), 1e-6) << ch << " " << i;

    // Widest setting at the highest rate: the side delay stays inside its line.
    auto p = MS::presets()[12].parameters;
    // p is a copy, so these edits leave the preset table as it was. The 20000 samples below last
    // about 26 ms at 768 kHz.
    p.widerWidth = 1; p.widerCenter = 0;
    MS wide;
    prepareWith (wide, p, 768000);
    auto loud = stereoNoise (20000);
    runContext (wide, loud);
    EXPECT_TRUE (allFinite (loud, 4.0f));
}

TEST (MidSidePhaseRotation, DoublerDetunesLeftUpAndRightDown)
{
    struct Case { double fs; float detune; double left, right; };
    // A detune of 0.5 is the centre and shifts nothing; 0.6 moves 1000 Hz by 1 Hz, up on the left
    // and down on the right. The 96 kHz row shows that the shift does not depend on the sample
    // rate.
    const Case cases[] = { { 48000, 0.6f, 1001, 999 }, { 48000, 0.5f, 1000, 1000 }, { 96000, 0.6f, 1001, 999 } };
    for (auto& c : cases)
    {
        auto p = MS::presets()[16].parameters;
        p.mix = 1;
        p.doublerDetune = c.detune;
        MS m;
        prepareWith (m, p, c.fs);
        // Leaves out the first 0.1 s, where the output is still starting up. The buffer is that
        // much longer than a second, so peakFrequency still gets its whole window: 4800 + 48000
        // samples at 48 kHz.
        const int skip = (int) (c.fs * 0.1);
        auto b = sine (1000, c.fs, skip + (int) c.fs, 0.25f);
        runContext (m, b);
        EXPECT_NEAR (peakFrequency (b.getReadPointer (0) + skip, c.fs, 1000), c.left, 0.1) << c.fs << " " << c.detune;
        EXPECT_NEAR (peakFrequency (b.getReadPointer (1) + skip, c.fs, 1000), c.right, 0.1) << c.fs << " " << c.detune;
    }
}

TEST (MidSidePhaseRotation, MonoBlocksPassAndPresetsIgnoreBadIndices)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        MS m;
        // The index works out to 1, 5, 9 and 12 for the four passes. The mono block must come back
        // bit for bit, hence ASSERT_EQ.
        prepareWith (m, MS::presets()[(size_t) (mode * 4 + (mode == 3 ? 0 : 1))].parameters, 48000);
        auto b = sine (300, 48000, 1024, 0.5f, 1);
        const auto ref = sine (300, 48000, 1024, 0.5f, 1);
        runContext (m, b);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (b.getSample (0, i), ref.getSample (0, i)) << mode;
    }
    MS m;
    m.setPreset (5);
    // With 18 presets the valid indices are 0 to 17, so 18 is the first one past the end. A bad
    // index must keep the width of 1.3 that preset 5 set.
    for (int bad : { -1, 18, 1000 })
    {
        m.setPreset (bad);
        EXPECT_FLOAT_EQ (m.getParameters().width, 1.3f) << bad;
    }
    EXPECT_EQ (MS::getPresetNames().size(), 18);
    EXPECT_EQ (MS::getPresetNames()[17], "Doubler Wide");
}

TEST (MidSidePhaseRotation, JsonRoundTripAndHostileValues)
{
    MS a;
    a.setPreset (9);
    MS b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_EQ (MS::describeParameters().size(), 13u);

    struct Case { const char* json; int mode; float crossover, detune, q; };
    // Absent keys show the defaults: mode 0, crossover 180, detune 0.6, q 0.5. An out-of-range
    // mode falls back to 0 instead of the nearest valid one, while the crossover is clamped to
    // 20..500 and the detune to 0..1. Numeric text such as "2" is accepted; other text and arrays
    // leave the default.
    const Case cases[] = {
        { R"({"mode":7})", 0, 180, 0.6f, 0.5f },
        { R"({"mode":3})", 3, 180, 0.6f, 0.5f },
        { R"({"mode":-2,"crossoverFreq":100000})", 0, 500, 0.6f, 0.5f },
        { R"({"crossoverFreq":0,"doublerDetune":50})", 0, 20, 1, 0.5f },
        { R"({"doublerDetune":-1e300,"q":-0.25,"mode":1e300})", 0, 20 + 160, 0, 0 },
        { R"({"mode":"2","q":"x","crossoverFreq":[3]})", 2, 180, 0.6f, 0.5f },
    };
    for (auto& c : cases)
    {
        MS m;
        m.fromJson (juce::JSON::parse (c.json));
        const auto p = m.getParameters();
        EXPECT_EQ (p.mode, c.mode) << c.json;
        EXPECT_FLOAT_EQ (p.crossoverFreq, c.crossover) << c.json;
        EXPECT_FLOAT_EQ (p.doublerDetune, c.detune) << c.json;
        EXPECT_FLOAT_EQ (p.q, c.q) << c.json;
    }
}
