#include <gtest/gtest.h>
#include "DSP/Reverb/Galactic.h"
#include "DSP/Reverb/KSeriesBlocks.h"
#include "DSP/Reverb/KSpaces.h"
#include "DSP/Reverb/VerbGrids.h"
#include "DSP/Reverb/Verbity.h"
#include "ReverbRig.h"

#include <cstdlib>

using namespace reverbtest;

//==============================================================================
// Building blocks

TEST (ReverbBlocks, UndersamplingCycleFollowsTheRate)
{
    struct Case { double fs; int C; };
    for (auto c : { Case { 22050, 1 }, Case { 44100, 1 }, Case { 48000, 1 }, Case { 88200, 2 }, Case { 96000, 2 },
                    Case { 132300, 3 }, Case { 176400, 4 }, Case { 192000, 4 }, Case { 384000, 4 } })
        EXPECT_EQ (c.C, reverbblocks::cycleLength (reverbblocks::rateScale (c.fs))) << c.fs;

    // A counter left from a longer cycle makes the first sample of the next block a core step.
    reverbblocks::UndersampleCycle u;
    u.counter = 3;
    u.beginBlock (2);
    EXPECT_TRUE (u.advance (2));

    // C = 3 ramps from the previous core output P to the new one N.
    reverbblocks::UndersampleCycle c3;
    c3.fill (0, 3, 3.0); // P = 3 from here on
    c3.fill (0, 3, 6.0);
    EXPECT_DOUBLE_EQ (3.0, c3.slot[0][0]);
    EXPECT_DOUBLE_EQ (4.0, c3.slot[0][1]);
    EXPECT_DOUBLE_EQ (5.0, c3.slot[0][2]);
    EXPECT_DOUBLE_EQ (6.0, c3.slot[0][3]);
}

TEST (ReverbBlocks, DelayLinesAndAllpassDelayByTheirLength)
{
    double ring[8] {};
    int w = 0;
    for (int n = 0; n < 20; ++n)
    {
        const double out = reverbblocks::ringStep (ring, w, 5, n + 1.0);
        EXPECT_DOUBLE_EQ (n < 5 ? 0.0 : n + 1.0 - 5, out) << n;
    }

    // A bound shrunk below the index restarts the ring without leaving it.
    reverbblocks::ringStep (ring, w, 2, 1.0);
    EXPECT_LE (w, 5);

    reverbblocks::GoldenAllpass<12> ap;
    std::vector<double> out;
    for (int n = 0; n < 14; ++n)
        out.push_back (ap.run (n == 0 ? 1.0 : 0.0));
    EXPECT_DOUBLE_EQ (0.6180339887498949, out[0]);
    for (int n = 1; n < 11; ++n)
        EXPECT_EQ (0.0, out[(size_t) n]) << n;
    EXPECT_NE (0.0, out[11]);
}

TEST (ReverbBlocks, UndersamplingStepsAndWeights)
{
    using reverbblocks::TwoRegime;
    struct Case { double p, S; bool scaled; double d, w; };
    const Case cases[] = {
        { 0.5, 1, true, 1.0, 0.5 },                                   // first regime, every second sample
        { 0.8, 1, true, 0.2, 1 - std::pow (0.1, 10) },                // second regime
        { 0.6, 1, false, 0.8, 1 - std::pow (0.4, 2.5) },
        { 0.7, 1, false, 0.6, 1 - std::pow (0.3, 10.0 / 3) },
        { 0.5, 96000 / 44100.0, true, 0.5, 2.0 / 3 },
        { 0.0, 1, true, 0.0005, 1 - 0.0005 * 2000 / 2001 },
        { 1.0, 1, true, 0.00025, 1 - std::pow (0.000125, 2 / 0.00025) },
        { 0.24, 1, false, 0.5, 2.0 / 3 },
        { std::nan (""), 1, true, 1.0, 0.5 },                        // never a zero step
    };
    for (const auto& c : cases)
    {
        const auto r = TwoRegime::compute (c.p, c.S, c.scaled);
        EXPECT_NEAR (c.d, r.d, 1e-12) << c.p << " " << c.S;
        EXPECT_NEAR (c.w, r.w, 1e-9) << c.p << " " << c.S;
    }

    EXPECT_EQ (1.0, reverbblocks::derezStep (1.0));
    EXPECT_EQ (0.0005, reverbblocks::derezStep (0.0005));
    EXPECT_EQ (0.001, reverbblocks::derezStep (0.001));
}

TEST (ReverbBlocks, SmallBlocksBehaveAtTheirEdges)
{
    // Drift vibrato: the input passes while sin P < 0, the previous input at sin P = 1.
    reverbblocks::DriftVibrato v;
    v.P = 4.0;
    v.p = 7.0;
    EXPECT_EQ (2.0, v.run (2.0, 0));
    v.P = reverbblocks::kTwoPi / 4;
    v.p = 7.0;
    EXPECT_NEAR (7.0, v.run (2.0, 0), 1e-12);

    // Micro-delay: clipped to 0.222 / G, follower settles at 2|v'(v'/4 - 1/2)/2|.
    reverbblocks::MicroDelay md;
    double out = 0;
    for (int i = 0; i < 400; ++i)
        out = md.run (2.0, 5.0);
    EXPECT_NEAR (0.111, out, 1e-12);
    EXPECT_NEAR (2 * std::abs (0.222 * (0.222 / 4 - 0.5) / 2), md.f, 1e-12);

    // Dither: silence becomes tiny noise, never zeros or denormals; the seed repeats.
    reverbblocks::Dither a, b;
    for (int i = 0; i < 1000; ++i)
    {
        const float fa = a.output (a.guard (0.0));
        EXPECT_NE (0.0f, fa);
        EXPECT_TRUE (std::isnormal (fa));
        EXPECT_LT (std::abs (fa), 1e-6f);
        EXPECT_EQ (fa, b.output (b.guard (0.0)));
    }
}

// The dither's size follows the output's binary exponent (as the float it becomes), at both ends
// of the float range and across the subnormal border.
TEST (ReverbBlocks, DitherScaleFollowsTheOutputsExponent)
{
    struct Case { double y; int log2Scale; };
    const Case cases[] = {
        { 0.0, 62 }, { -0.0, 62 }, { 1e-45, -86 }, { 1e-40, -70 }, { 1.1754942e-38, -64 }, { 1.17549435e-38, -63 },
        { 0.5, 62 }, { 0.75, 62 }, { 1.0, 63 }, { -3.0, 64 },
        { 0.999999999, 63 }, // rounds up to 1.0f
        { 3.4028234e38, 190 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (std::ldexp (1.0, c.log2Scale), reverbblocks::Dither::ditherScale (c.y)) << c.y;

    // What the float conversion makes infinite or NaN gets the library's exponent.
    for (double y : { 1e300, -1e300, (double) INFINITY, (double) NAN })
    {
        int e = 0;
        (void) std::frexp ((float) y, &e);
        EXPECT_EQ (std::ldexp (1.0, e + 62), reverbblocks::Dither::ditherScale (y)) << y;
    }
}

// The level followers' sine and the general sine stay with the library's over their whole
// ranges, and the clamp keeps its NaN rule (the upper bound) with the comparisons it is written as.
TEST (ReverbBlocks, LevelSineAndClampMatchTheLibrary)
{
    double worstUlps = 0;
    for (int i = 0; i <= 1000000; ++i)
    {
        const double a = i / 1000000.0;
        const double expected = std::sin (a);
        const double ulp = std::nextafter (expected, 2.0) - expected;
        worstUlps = std::max (worstUlps, std::abs (reverbblocks::sineUpToOne (a) - expected) / (a == 0 ? 1e-300 : ulp));
    }
    EXPECT_LE (worstUlps, 1.0);

    // The general sine: within an ulp where |x| <= 1 (both signs, and the short polynomial below
    // 1/32), within two ulps of 1 out to the quarter-turn reduction's end, the library beyond.
    double worstNear = 0, worstFar = 0;
    for (int i = -1000000; i <= 1000000; ++i)
    {
        const double x = i / 1000000.0, expected = std::sin (x);
        const double ulp = std::nextafter (std::abs (expected), 2.0) - std::abs (expected);
        worstNear = std::max (worstNear, i == 0 ? 0.0 : std::abs (reverbblocks::sine (x) - expected) / ulp);
    }
    for (int i = -200000; i <= 200000; ++i)
    {
        const double far = i * 0.0204799 + 1e-7 * (i % 7);
        worstFar = std::max (worstFar, std::abs (reverbblocks::sine (far) - std::sin (far)));
    }
    EXPECT_LE (worstNear, 1.0);
    EXPECT_LE (worstFar, 4.5e-16);
    for (double x : { 4096.0, -5000.0, 1e10 })
        EXPECT_EQ (std::sin (x), reverbblocks::sine (x)) << x;
    EXPECT_TRUE (std::isnan (reverbblocks::sine ((double) NAN)));
    EXPECT_TRUE (std::isnan (reverbblocks::sine ((double) INFINITY)));

    struct Step { double y, expected; };
    const Step steps[] = {
        { 0.0, 0.0 },
        { 0.1, std::sin (0.4) * 1e-4 },
        { -0.1, std::sin (0.4) * 1e-4 },
        { 0.25, std::sin (1.0) * std::pow (0.25, 4) },
        { 0.2500001, -0.7568024953079283 * std::pow (0.2500001, 4) },
        { -3.0, -0.7568024953079283 * 81 },
    };
    for (const auto& c : steps)
        EXPECT_NEAR (c.expected, reverbblocks::levelStep (c.y), 1e-15 * std::max (1.0, std::abs (c.expected))) << c.y;

    struct Clamp { double v, lo, hi, expected; };
    const Clamp clamps[] = { { 0.5, 0, 1, 0.5 }, { -2, 0, 1, 0 }, { 7, 0, 1, 1 }, { (double) NAN, -1, 1, 1 },
                             { (double) INFINITY, -2.8, 2.8, 2.8 }, { -(double) INFINITY, -2.8, 2.8, -2.8 }, { 1, 0, 1, 1 } };
    for (const auto& c : clamps)
        EXPECT_EQ (c.expected, reverbblocks::clampd (c.v, c.lo, c.hi)) << c.v;
}

// The Galactic vibrato's sine and cosine, carried by rotation, stay with the library's sine of the
// phase through one long block and across the phase's restarts. What parts them between resyncs is
// the phase's own rounding (it is summed a step at a time): under an ulp of 2pi per step.
TEST (ReverbBlocks, VibratoRotationFollowsThePhase)
{
    struct Case { double depth; int steps; };
    for (auto c : { Case { 0.0, 2000 }, Case { 1.25e-4, 40000 }, Case { 1e-3, 40000 } })
    {
        auto core = std::make_unique<galactic::Core>();
        core->clear();
        const double x[2] = { 0.0, 0.0 };
        double pf[2];
        double worst = 0;
        int restarts = 0;
        core->beginBlock (c.depth);
        for (int i = 0; i < c.steps; ++i)
        {
            const double before = core->phase;
            core->front (x, 1.0, c.depth, 0.5, (uint32_t) (i * 2654435761u), pf);
            restarts += core->phase < before ? 1 : 0;
            worst = std::max ({ worst, std::abs (core->sinPhase - std::sin (core->phase)),
                                std::abs (core->cosPhase - std::sin (core->phase + 1.5707963267948966)) });
        }
        EXPECT_LT (worst, galactic::Core::kResyncSteps * 8.9e-16) << c.depth;
        if (c.depth >= 1e-3)
            EXPECT_GE (restarts, 2) << "the phase never restarted";
    }
}

//==============================================================================
// Every offered mode

namespace
{
double envSeconds (const char* name, double fallback)
{
    if (const char* v = std::getenv (name))
        return std::atof (v);
    return fallback;
}

// RT60 the loop gain per pass and the mean pass time imply, at the mode's Default preset.
struct ExpectedDecay
{
    const char* mode;
    double fs, rt60;
};

// Modes whose two channels run the same lengths and wiring: a mono impulse gives identical
// channels there, so their tails are not held to a low correlation.
bool symmetricPaths (const juce::String& mode) { return mode == "Verbity" || mode == "Verbity2"; }

// Loop gain 729 G (six gain-3 mixes per pass), mean pass of six mean core lines plus the
// feedback step, in core steps of 1/d samples (n + 1 in the first regime).
const ExpectedDecay expectedDecay[] = {
    { "kWoodRoom", 44100, 2.891 },       { "kWoodRoom", 96000, 2.028 },       { "kWoodRoom", 192000, 1.667 },
    { "kStation", 44100, 3.211 },        { "kStation", 96000, 2.252 },        { "kStation", 192000, 1.851 },
    { "kGuitarHall2", 44100, 8.833 },    { "kGuitarHall2", 96000, 6.196 },    { "kGuitarHall2", 192000, 5.093 },
    { "kCathedral5", 44100, 8.109 },     { "kCathedral5", 96000, 5.588 },     { "kCathedral5", 192000, 4.657 },
    { "kAlienSpaceship", 44100, 35.645 }, { "kAlienSpaceship", 96000, 25.003 }, { "kAlienSpaceship", 192000, 20.555 },
    // Plates: loop gain 3125 G (five gain-5 mixes), pass of five mean network lines plus the
    // feedback step, in core steps of C samples.
    { "kPlateA", 44100, 2.084 },         { "kPlateA", 96000, 1.915 },         { "kPlateA", 192000, 1.915 },
    { "kPlateB", 44100, 1.852 },         { "kPlateB", 96000, 1.701 },         { "kPlateB", 192000, 1.701 },
    { "kPlateC", 44100, 1.640 },         { "kPlateC", 96000, 1.507 },         { "kPlateC", 192000, 1.507 },
    { "kPlateD", 44100, 2.040 },         { "kPlateD", 96000, 1.875 },         { "kPlateD", 192000, 1.875 },
    // Galactic modes: loop gain 8 regen (three gain-2 mixes), pass of three mean lines plus
    // the feedback step, in core steps of C samples (Galactic) or trigger periods (Galactic3).
    { "Galactic", 44100, 8.001 },        { "Galactic", 96000, 7.351 },        { "Galactic", 192000, 7.351 },
    { "Galactic3", 44100, 16.003 },      { "Galactic3", 96000, 11.027 },      { "Galactic3", 192000, 9.189 },
    // Verbity: loop gain 8 regen; Verbity2: 3125 A (five gain-5 mixes); core steps of C samples.
    { "Verbity", 44100, 3.320 },         { "Verbity", 96000, 3.050 },         { "Verbity", 192000, 3.050 },
    { "Verbity2", 44100, 13.525 },       { "Verbity2", 96000, 12.426 },       { "Verbity2", 192000, 12.426 },
    // kPlate140/240: loop gain 3125 G, pass of five mean lines (the allpass tap about 11
    // steps) plus the feedback step, in trigger periods of 2, 3 and 5 samples.
    { "kPlate140", 44100, 3.841 },       { "kPlate140", 96000, 2.647 },       { "kPlate140", 192000, 2.205 },
    { "kPlate240", 44100, 2.945 },       { "kPlate240", 96000, 2.030 },       { "kPlate240", 192000, 1.691 },
    // kCathedral3 / kGuitarHall: loop gain 3125 t, the same pass rule and trigger periods.
    { "kCathedral3", 44100, 5.204 },     { "kCathedral3", 96000, 3.586 },     { "kCathedral3", 192000, 2.988 },
    { "kGuitarHall", 44100, 3.573 },     { "kGuitarHall", 96000, 2.462 },     { "kGuitarHall", 192000, 2.051 },
    // kCathedral2: loop gain 3125 x 0.000285, core steps of C samples.
    { "kCathedral2", 44100, 5.313 },     { "kCathedral2", 96000, 4.881 },     { "kCathedral2", 192000, 4.881 },
    // kCathedral: loop gain 3125 x 0.000293, core steps of C samples.
    { "kCathedral", 44100, 5.920 },      { "kCathedral", 96000, 5.439 },      { "kCathedral", 192000, 5.439 },
    // kBeyond and kCathedral4: loop gain 729 G, pass of six mean network lines plus the
    // feedback step, in trigger periods of 2, 3 and 6 samples.
    { "kBeyond", 44100, 2.968 },         { "kBeyond", 96000, 2.045 },         { "kBeyond", 192000, 2.045 },
    { "kCathedral4", 44100, 10.806 },    { "kCathedral4", 96000, 7.446 },     { "kCathedral4", 192000, 7.446 },
    // kCosmos: loop gain 3125 G0, pass of five mean bank lines plus the feedback step and the
    // half step of the averaged feedback, in mean trigger periods of 1 / d samples.
    { "kCosmos", 44100, 14.796 },        { "kCosmos", 96000, 10.378 },        { "kCosmos", 192000, 8.532 },
    // VerbTiny and VerbThic: loop gain 16 r per grid, pass of the grid's mean lines (a
    // quarter of its sixteen) plus the feedback step, in trigger periods of C + 1 samples.
    { "VerbTiny", 44100, 5.435 },        { "VerbTiny", 96000, 3.745 },        { "VerbTiny", 192000, 3.121 },
    { "VerbThic", 44100, 4.934 },        { "VerbThic", 96000, 3.400 },        { "VerbThic", 192000, 2.833 },
    // Galactic2: loop gain 16 J (four gain-2 mixes), pass of four mean lines plus the feedback
    // step, in core steps of C samples; the mean taken for line 1 shortens it a little.
    { "Galactic2", 44100, 61.970 },      { "Galactic2", 96000, 56.935 },      { "Galactic2", 192000, 56.935 },
};
} // namespace

// Settings whose loop gain and pass time give an RT60 beyond 30 s (kAlienSpaceship Default:
// about 36 s at 44.1 kHz, Galactic2 Default about 55 s; their Wet presets, kGuitarHall2's,
// Verbity2's and kCosmos's about 40 s and more). Their tails are held only to keep falling.
static bool longTail (const juce::String& mode, const juce::String& setting)
{
    return ((mode == "kAlienSpaceship" || mode == "Galactic2") && (setting == "Default" || setting == "Wet"))
        || ((mode == "kGuitarHall2" || mode == "Verbity2" || mode == "kCosmos") && setting == "Wet");
}

class ReverbModeTest : public ::testing::TestWithParam<int>
{
};

TEST_P (ReverbModeTest, ImpulseResponseDecaysLikeItsSpace)
{
    const int index = GetParam();
    const juce::String name = reverbModeTable[index].name;
    for (const auto& e : expectedDecay)
    {
        if (name != e.mode)
            continue;
        auto m = makeMode (index, e.fs);
        const int n = (int) (e.fs * std::max (1.0, 1.2 * e.rt60));
        const auto ir = impulseResponse (*m, n, 0.01f);

        ASSERT_LT (peak (ir.l.data(), ir.l.size()), 1.0f);
        ASSERT_LT (peak (ir.r.data(), ir.r.size()), 1.0f);

        const double t = rt60 (ir, e.fs);
        const double density = echoDensity (ir.l, e.fs, 0.05, 0.3);
        const double corr = correlation (ir, (size_t) (0.3 * e.fs), (size_t) n);
        std::printf ("[ RT60     ] %-16s %6.0f Hz  measured %7.3f s  expected %7.3f s  echo density %.3f  L/R %.3f\n",
                     e.mode, e.fs, t, e.rt60, density, corr);
        EXPECT_NEAR (e.rt60, t, 0.25 * e.rt60) << e.mode << " " << e.fs;
        if (! symmetricPaths (e.mode))
            EXPECT_LT (std::abs (corr), 0.8) << e.mode << " " << e.fs;
    }
}

TEST (ReverbVerbSixes, RebuildsTheInputWithoutATail)
{
    // No network: an impulse is gone within a few trigger periods. A constant c sums to
    // 2c (1 + d) per trigger (1/d + 1 samples of two inputs times d), so it comes out as
    // c (1 + d) / 2: itself at d = 1, 0.75 c at d = 0.5.
    struct Case { double fs, d; };
    for (auto c : { Case { 44100, 1.0 }, Case { 96000, 0.5 }, Case { 192000, 0.25 } })
    {
        VerbSixesMode m;
        m.prepare (c.fs);
        const auto ir = impulseResponse (m, (int) c.fs / 10, 0.5f);
        EXPECT_GT (peak (ir.l.data(), 32), 0.05f) << c.fs;
        EXPECT_LT (peak (ir.l.data() + 32, ir.l.size() - 32), 1e-6f) << c.fs;

        m.reset();
        Stereo dc { std::vector<float> (400, 0.25f), std::vector<float> (400, -0.25f) };
        run (m, dc);
        EXPECT_NEAR (0.25 * (1 + c.d) / 2, dc.l.back(), 1e-6) << c.fs;
        EXPECT_NEAR (-0.25 * (1 + c.d) / 2, dc.r.back(), 1e-6) << c.fs;
    }
}

TEST_P (ReverbModeTest, RunsFromAResetAreIdentical)
{
    const int index = GetParam();
    for (double fs : { 44100.0, 192000.0 })
    {
        auto m = makeMode (index, fs);
        Stereo noise { std::vector<float> (20000), std::vector<float> (20000) };
        juce::Random rnd (3);
        for (size_t i = 0; i < noise.l.size(); ++i)
            noise.l[i] = rnd.nextFloat() - 0.5f, noise.r[i] = i < 5000 ? rnd.nextFloat() - 0.5f : 0.0f;

        // Modes that ramp their step or gains across each block follow the block sizes, so
        // they are held to the same partition; the others to any partition.
        const juce::String name = reverbModeTable[index].name;
        const bool rampsAcrossBlocks = name == "Galactic2" || name == "kCosmos";
        auto first = noise;
        run (*m, first, 333);
        m->reset();
        auto second = noise;
        run (*m, second, rampsAcrossBlocks ? 333 : 64);
        EXPECT_EQ (first.l, second.l);
        EXPECT_EQ (first.r, second.r);
    }
}

INSTANTIATE_TEST_SUITE_P (Offered, ReverbModeTest, ::testing::ValuesIn (offeredModes()),
                          [] (const auto& info) { return std::string (reverbModeTable[info.param].name); });

//==============================================================================
// Stability: full-scale noise at every rate and at the corners of the parameter space.

TEST_P (ReverbModeTest, FullScaleNoiseStaysBoundedAndTheTailDies)
{
    const int index = GetParam();
    const auto& spec = *reverbModeTable[index].spec;
    // 20 s by default so that a loaded machine stays inside the test timeout; the full minute
    // by environment (KORVO_REVERB_NOISE_SECONDS=60).
    const double noiseSeconds = envSeconds ("KORVO_REVERB_NOISE_SECONDS", 20.0);

    struct Setting { const char* name; int preset; float all; };
    const Setting settings[] = { { "Default", 0, 0 }, { "Wet", 3, 0 }, { "all 0", -1, 0.0f }, { "all 1", -1, 1.0f } };

    for (double fs : { 44100.0, 96000.0, 192000.0, 384000.0 })
        for (const auto& s : settings)
        {
            auto m = makeMode (index, fs);
            if (s.preset >= 0)
                m->applyPreset (s.preset);
            else
                for (int j = 0; j < spec.numParams; ++j)
                    m->setParam (j, s.all);

            const int block = 1024;
            Stereo buf { std::vector<float> (block), std::vector<float> (block) };
            uint32_t rng = 99;
            float worst = 0;
            const auto blocks = (juce::int64) (noiseSeconds * fs / block);
            for (juce::int64 b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < block; ++i)
                    for (auto* ch : { &buf.l, &buf.r })
                    {
                        rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
                        (*ch)[(size_t) i] = (float) ((double) rng / 2147483648.0 - 1.0);
                    }
                run (*m, buf, block);
                worst = std::max ({ worst, peak (buf.l.data(), block), peak (buf.r.data(), block) });
            }
            std::printf ("[ NOISE    ] %-16s %6.0f Hz %-8s peak %+6.1f dBFS", spec.name, fs, s.name,
                         20 * std::log10 (worst));
            EXPECT_LT (worst, 7.943f) << spec.name << " " << fs << " " << s.name; // +18 dBFS

            if (s.preset >= 0)
            {
                // Level just after the noise stops against the level 30 s later.
                const auto level = [&] (int seconds100ms) {
                    double e = 0;
                    const int n = (int) (0.1 * fs);
                    Stereo t { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
                    for (int k = 0; k < seconds100ms; ++k)
                    {
                        std::fill (t.l.begin(), t.l.end(), 0.0f);
                        std::fill (t.r.begin(), t.r.end(), 0.0f);
                        run (*m, t, block);
                    }
                    for (int i = 0; i < n; ++i)
                        e += (double) t.l[(size_t) i] * t.l[(size_t) i] + (double) t.r[(size_t) i] * t.r[(size_t) i];
                    return 10 * std::log10 (e / n + 1e-300);
                };
                const double start = level (1);
                const double end = level (299);
                std::printf ("  tail falls %.1f dB in 30 s", start - end);
                EXPECT_GE (start - end, longTail (spec.name, s.name) ? 10.0 : 60.0) << spec.name << " " << fs << " " << s.name;
            }
            std::printf ("\n");
        }
}

TEST_P (ReverbModeTest, FullScaleSinesStayBounded)
{
    // A loud track held on one tone: a sine at full scale in both channels, at the defaults and
    // at the corners of the parameter space. A network that grows past its limiter takes
    // seconds to get there, so each tone runs for 8 s (longer by environment,
    // KORVO_REVERB_SINE_SECONDS=30).
    const int index = GetParam();
    const auto& spec = *reverbModeTable[index].spec;
    const double seconds = envSeconds ("KORVO_REVERB_SINE_SECONDS", 8.0);

    struct Setting { const char* name; float all; };
    const Setting settings[] = { { "Default", -1.0f }, { "all 0", 0.0f }, { "all 1", 1.0f } };

    for (double fs : { 44100.0, 48000.0 })
        for (double freq : { 20.0, 100.0, 1000.0, 10000.0 })
            for (const auto& s : settings)
            {
                auto m = makeMode (index, fs);
                for (int j = 0; s.all >= 0 && j < spec.numParams; ++j)
                    m->setParam (j, s.all);

                const int block = 1024;
                Stereo buf { std::vector<float> (block), std::vector<float> (block) };
                float worst = 0;
                const auto blocks = (juce::int64) (seconds * fs / block);
                for (juce::int64 b = 0; b < blocks && std::isfinite (worst); ++b)
                {
                    for (int i = 0; i < block; ++i)
                    {
                        const double t = (double) (b * block + i) / fs;
                        buf.l[(size_t) i] = buf.r[(size_t) i] = (float) std::sin (juce::MathConstants<double>::twoPi * freq * t);
                    }
                    run (*m, buf, block);
                    worst = std::max ({ worst, peak (buf.l.data(), block), peak (buf.r.data(), block) });
                }
                std::printf ("[ SINE     ] %-16s %6.0f Hz at %6.0f Hz %-8s peak %+6.1f dBFS\n", spec.name, freq, fs, s.name,
                             20 * std::log10 (worst));
                EXPECT_LT (worst, 7.943f) << spec.name << " " << freq << " Hz at " << fs << " " << s.name; // +18 dBFS, as for noise
            }
}

TEST (ReverbPlates, PredelayKeepsItsLengthAtEveryRate)
{
    // Half a second at predelay 1, also at rates whose core rate passes 48 kHz (64 kHz runs
    // every sample, 384 kHz every fourth).
    for (int index : offeredModes())
    {
        const juce::String name = reverbModeTable[index].name;
        if (! name.startsWith ("kPlate") || name.length() != 7)
            continue;
        for (double fs : { 44100.0, 64000.0, 192000.0, 352800.0, 384000.0 })
        {
            auto m = makeMode (index, fs);
            m->setParam (3, 1.0);
            m->setParam (4, 1.0);
            const auto ir = impulseResponse (*m, (int) (0.7 * fs), 0.5f);
            size_t onset = 0;
            while (onset < ir.l.size() && std::abs (ir.l[onset]) < 1e-5f)
                ++onset;
            EXPECT_GE (onset / fs, 0.5) << name << " " << fs;
            EXPECT_LT (onset / fs, 0.6) << name << " " << fs;
        }
    }
}

//==============================================================================
// Edges of the grid, space and Galactic2 modes

TEST (ReverbSpaces, StepsFollowDerezAndTheRate)
{
    struct Case { const char* mode; double derez, fs, d; };
    const Case cases[] = {
        { "kBeyond", 0.8, 44100, 1.0 },        { "kBeyond", 0.5, 44100, 0.5 },    { "kBeyond", 0.0, 44100, 0.0005 },
        { "kCathedral4", 0.8, 44100, 1.0 },    { "kCathedral4", 0.8, 96000, 0.5 }, { "kCathedral4", 0.0, 96000, 0.0005 },
        { "kCosmos", 0.8, 44100, 0.4 },        { "kCosmos", 1.0, 44100, 1.0 },    { "kCosmos", 0.8, 96000, 0.26196 },
        { "kCosmos", 0.0, 44100, 0.0005 },
    };
    for (const auto& c : cases)
    {
        const double S = reverbblocks::rateScale (c.fs);
        const juce::String m = c.mode;
        const double d = m == "kBeyond" ? kBeyondMode::stepFor (c.derez, S)
                       : m == "kCathedral4" ? kCathedral4Mode::stepFor (c.derez, S)
                                            : kCosmosMode::stepFor (c.derez, S);
        EXPECT_NEAR (c.d, d, 1e-5) << c.mode << " " << c.derez << " " << c.fs;
    }
}

TEST (ReverbSpaces, WetSoundWaitsForTheShortestEarlyPath)
{
    // An input enters the network only through its channel's early block, so until it has
    // crossed that block's shortest path (in core steps of two samples at 44.1 kHz) the
    // channel's output is half the dry input. Each channel has its own path.
    struct Case { const char* mode; int path[2]; };
    for (auto c : { Case { "kBeyond", { 250 + 1240 + 1448, 305 + 1174 + 250 } },
                    Case { "kCathedral4", { 2278 + 2009 + 1671, 2534 + 2006 + 1671 } } })
    {
        int index = -1;
        for (int i : offeredModes())
            if (juce::String (reverbModeTable[i].name) == c.mode)
                index = i;
        ASSERT_GE (index, 0) << c.mode;
        for (int ch = 0; ch < 2; ++ch)
        {
            auto m = makeMode (index, 44100);
            Stereo s { std::vector<float> (14000), std::vector<float> (14000) };
            auto& own = ch == 0 ? s.l : s.r;
            own[0] = own[1] = 0.5f;
            run (*m, s);
            int onset = -1;
            for (size_t i = 8; i < own.size() && onset < 0; ++i)
                if (std::abs (own[i]) > 1e-6f)
                    onset = (int) i;
            EXPECT_GE (onset, 2 * c.path[ch]) << c.mode << " channel " << ch;
            EXPECT_LE (onset, 2 * c.path[ch] + 8) << c.mode << " channel " << ch;
        }
    }
}

TEST (ReverbGrids, WidthRoutesTheGridsAndThicClipsSoftly)
{
    // wider 0.5 takes each output from the grid that loops on its own input only; wider 0 takes
    // the right output from the loop the left input also feeds.
    struct Case { float wider; bool rightHearsLeft; };
    for (const char* name : { "VerbTiny", "VerbThic" })
        for (auto c : { Case { 0.5f, false }, Case { 0.0f, true }, Case { 1.0f, true } })
        {
            int index = -1;
            for (int i : offeredModes())
                if (juce::String (reverbModeTable[i].name) == name)
                    index = i;
            ASSERT_GE (index, 0) << name;
            auto m = makeMode (index, 44100);
            m->setParam (3, c.wider);
            m->setParam (4, 1.0);
            Stereo s { std::vector<float> (20000), std::vector<float> (20000) };
            s.l[0] = s.l[1] = 0.5f;
            run (*m, s);
            EXPECT_GT (peak (s.l.data(), s.l.size()), 1e-3f) << name << " " << c.wider;
            EXPECT_EQ (c.rightHearsLeft, peak (s.r.data(), s.r.size()) > 1e-4f) << name << " " << c.wider;
        }

    // The soft clip is odd, flat beyond its knee and stays near 1.2211.
    EXPECT_EQ (0.0, verbgrids::softClip (0.0));
    EXPECT_EQ (verbgrids::softClip (2.032610446872596), verbgrids::softClip (3.0));
    EXPECT_NEAR (1.2211, verbgrids::softClip (3.0), 1e-4);
    EXPECT_EQ (-verbgrids::softClip (0.7), verbgrids::softClip (-0.7));
}

TEST (ReverbGalactic2, ShaperAndDryPathAtTheirEdges)
{
    struct Case { double q, y; };
    for (auto c : { Case { 0, 0 }, Case { 1, 0.43 }, Case { 2, 1.09 }, Case { 4, 4.83 }, Case { 100, 4.83 }, Case { -2, -1.09 } })
        EXPECT_NEAR (c.y, galactic2::shape (c.q), 0.01) << c.q;

    // Wetness 0 reaches the dry input after the first block; a loud input is held to +-2.
    Galactic2Mode m;
    m.prepare (44100);
    m.setParam (3, 0.0);
    Stereo s { std::vector<float> (1024), std::vector<float> (1024) };
    for (size_t i = 0; i < s.l.size(); ++i)
        s.l[i] = 0.3f * (float) std::sin (0.01 * (double) i), s.r[i] = i % 2 ? 3.0f : -3.0f;
    const auto in = s;
    run (m, s, 512);
    for (size_t i = 512; i < s.l.size(); ++i)
    {
        ASSERT_NEAR (in.l[i], s.l[i], 1e-6f) << i;
        ASSERT_NEAR (in.r[i] > 0 ? 2.0f : -2.0f, s.r[i], 1e-6f) << i;
    }
}
