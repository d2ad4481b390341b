/*
 * Runs noise, sines and silence through three effect processors and judges the buffers that come
 * back. Each test sets parameters, a preset or a mode, calls prepareOn, then feeds audio with
 * runContext, or runPattern where the block sizes matter. Neutral settings must return the input
 * bit for bit; other settings are checked for level, decay, finite samples or a grid of output
 * steps. The JSON tests need no audio: they load out-of-range or mistyped values and compare the
 * parameters that result.
 */
#include <gtest/gtest.h>
#include "DSP/AirProcessor.h"
#include "DSP/LoFiProcessor.h"
#include "DSP/MonitoringProcessor.h"
#include "DspTestUtil.h"

using namespace dsptest;

namespace
{
// The same arguments give the same samples in -0.5 to 0.5, so a second call can stand in for a
// saved copy of the input. Channels are filled one after the other from one generator, so a mono
// and a stereo buffer of equal length and seed share their left channel.
juce::AudioBuffer<float> noise (int n, int seed = 5, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, n);
    juce::Random rng (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, rng.nextFloat() - 0.5f);
    return b;
}

// Call it after the parameters are set. It can be called again on one processor, as the gain sweep
// below does before each frequency.
template <typename P>
void prepareOn (P& p, double fs = 48000)
{
    p.prepare ({ fs, 512, 2 });
    p.bypassed = false;
}

// Expects a processor that has been through prepareOn, since a bypassed one would tell nothing
// about its settings. A failed ASSERT leaves only this helper, so the caller's loop goes on to its
// next case, and the text in what tells the cases apart.
template <typename P>
void expectIdentity (P& p, const char* what)
{
    auto b = noise (8192);
    const auto in = noise (8192);
    runContext (p, b);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 8192; ++i)
            ASSERT_EQ (b.getSample (ch, i), in.getSample (ch, i)) << what << " " << ch << " " << i;
}
} // namespace

TEST (Air, NeutralAndDrySettingsAreBitExact)
{
    struct Case { AirProcessor::Parameters p; const char* what; };
    // The first case must be exact through its settings alone, with the last value, wet, at 1. The
    // second moves the settings off neutral and must be exact because wet is 0.
    const Case cases[] = { { { 0.5f, 0.5f, 0.5f, 0, 1, 1 }, "neutral" }, { { 1, 0, 1, 1, 0.3f, 0 }, "wet 0" } };
    for (auto& c : cases)
    {
        AirProcessor a;
        a.setParameters (c.p);
        prepareOn (a);
        expectIdentity (a, c.what);
    }
}

TEST (Air, MonoBlocksRunTheLeftChannelAsInStereo)
{
    // Without a right channel the right sections run on silence (the seed values): the left
    // output must be that of a stereo run whose right input is silent, bit for bit.
    AirProcessor mono, stereo;
    mono.setPreset (3);
    stereo.setPreset (3);
    prepareOn (mono);
    prepareOn (stereo);
    // Both buffers start from seed 5, so their left channels are equal before the right one of the
    // stereo buffer is cleared.
    auto one = noise (9000, 5, 1);
    auto two = noise (9000, 5, 2);
    two.clear (1, 0, 9000);
    // Blocks of 512, 3 and 77 samples make the filter state cross block edges at uneven places.
    // Both runs use the same pattern, so the channel count is the only difference.
    runPattern (mono, one, { 512, 3, 77 });
    runPattern (stereo, two, { 512, 3, 77 });
    for (int i = 0; i < 9000; ++i)
        ASSERT_EQ (one.getSample (0, i), two.getSample (0, i)) << i;
    EXPECT_GT (rms (two, 0, 1), 0.0);
}

TEST (Air, TopSectionLiftsNearNyquistOnly)
{
    AirProcessor a;
    a.setParameters ({ 0.0f, 0.5f, 0.5f, 0, 1, 1 });   // two-sample section at +2
    const double fs = 44100;
    // Returns the gain in dB at one frequency, 0 dB meaning unchanged. One second is rendered and
    // only the second half measured, which leaves out the onset. Half a second holds whole cycles
    // at both frequencies used: 100 at 200 Hz and 10500 at 21 kHz.
    auto gain = [&] (double f)
    {
        prepareOn (a, fs);
        auto b = sine (f, fs, 44100, 0.1f);
        runContext (a, b);
        return db (amplitudeAt (b.getReadPointer (0) + 22050, 22050, f, fs) / 0.1);
    };
    EXPECT_NEAR (gain (200), 0.0, 0.1);
    EXPECT_GT (gain (21000), 6.0);
}

TEST (Air, JsonClampsDampingSoTheSectionsDecay)
{
    AirProcessor a;
    a.setPreset (3);
    AirProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    // Comparing the JSON text covers each field that toJson writes, without a list of them here.
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_EQ (AirProcessor::getPresetNames()[2], "Subtle Sheen");

    struct Case { const char* json; float q, air22k, wet; };
    // Numbers are clamped to 0..1: 5 gives 1, -2 gives 0, and 1e400, too large for a double, gives
    // 1. The string "x" reads as 0, while an array or object leaves the value a missing key has,
    // 0.75 for air22k and 1 for wet.
    const Case cases[] = {
        { R"({"filterQ":5})", 1, 0.75f, 1 }, { R"({"filterQ":-2,"air22k":9,"wet":-1})", 0, 1, 0 },
        { R"({"filterQ":"x","air22k":[0],"wet":{}})", 0, 0.75f, 1 }, { R"({"filterQ":1e400})", 1, 0.75f, 1 },
    };
    for (auto& c : cases)
    {
        AirProcessor x;
        x.fromJson (juce::JSON::parse (c.json));
        EXPECT_FLOAT_EQ (x.getParameters().filterQ, c.q) << c.json;
        EXPECT_FLOAT_EQ (x.getParameters().air22k, c.air22k) << c.json;
        EXPECT_FLOAT_EQ (x.getParameters().wet, c.wet) << c.json;
    }

    // At the highest damping the accumulators still die away after a burst.
    AirProcessor x;
    // 99 is clamped to the top damping of 1. The burst lasts 4800 samples (0.1 s) and the level is
    // read from sample 40000, so the sections get 35200 samples, about 0.73 s, to die away.
    x.fromJson (juce::JSON::parse (R"({"filterQ":99,"air22k":1,"air15k":1,"air11k":1})"));
    prepareOn (x);
    auto burst = noise (48000);
    burst.clear (0, 4800, 48000 - 4800);
    burst.clear (1, 4800, 48000 - 4800);
    runContext (x, burst);
    EXPECT_LT (rms (burst, 40000), 1e-6);
}

TEST (LoFi, NeutralModesAreBitExact)
{
    struct Case { int preset; float gvMix, depth; const char* what; };
    // Each preset keeps its other values, so the identity must come from the zeroed mix or depth.
    for (auto c : { Case { 2, 0, 0, "groove wear, mix 0" }, Case { 4, 0, 0, "flutter, depth 0" } })
    {
        LoFiProcessor l;
        auto p = LoFiProcessor::presets()[(size_t) c.preset].parameters;
        p.gvMix = c.gvMix;
        p.depth = c.depth;
        l.setParameters (p);
        prepareOn (l);
        expectIdentity (l, c.what);
    }
}

TEST (LoFi, CrushSnapsToTheQuantumAndNeverLoops)
{
    struct Snap { double v, q, expected; };
    // Values between two steps go to the one farther from zero: 0.25 with a quantum of 0.1 becomes
    // 0.3 and -0.25 becomes -0.3. A value already on a step, such as 0.2 or 0, stays put.
    for (auto s : { Snap { 0.25, 0.1, 0.3 }, Snap { -0.25, 0.1, -0.3 }, Snap { 0.0, 0.1, 0.0 }, Snap { 0.2, 0.1, 0.2 } })
        EXPECT_NEAR (LoFiProcessor::snapAwayFromZero (s.v, s.q), s.expected, 1e-12) << s.v;
    EXPECT_TRUE (std::isinf (LoFiProcessor::snapAwayFromZero (INFINITY, 0.1)));
    EXPECT_TRUE (std::isfinite (LoFiProcessor::snapAwayFromZero (1e30, 0.0006)));

    LoFiProcessor l;
    l.setPreset (1);   // 8-Bit Crush
    prepareOn (l);
    auto b = noise (60000);
    b.setSample (0, 100, INFINITY);   // would spin a subtract-until-zero loop for ever
    runContext (l, b);
    // The output is expected on multiples of q scaled by 1 - q. Here q = 0.512 / 3 = 0.1707, so
    // neighbouring steps lie 0.1415 apart and the division below must give whole numbers. The
    // right channel, which got no infinity, is the one checked.
    const double q = 0.8 * 0.8 * 0.8 / 3.0;
    for (int i = 50000; i < 60000; ++i)
    {
        const double steps = b.getSample (1, i) / ((1.0 - q) * q);
        ASSERT_NEAR (steps, std::round (steps), 1e-3) << i;
    }
}

TEST (LoFi, FlutterAtHighRatesAndDustOnSilence)
{
    for (double fs : { 384000.0, 768000.0 })
    {
        LoFiProcessor l;
        auto p = LoFiProcessor::presets()[4].parameters;
        // Full depth, wow and flutter make the modulation as wide as these settings allow, at
        // rates far above the usual ones; one second is rendered at each.
        p.depth = 1; p.wow = 1; p.flutter = 1;
        l.setParameters (p);
        prepareOn (l, fs);
        auto b = noise ((int) fs);
        runContext (l, b);
        EXPECT_TRUE (allFinite (b, 1.0f)) << fs;
    }
    LoFiProcessor d;
    d.setPreset (3);
    prepareOn (d);
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    // The preset must add nothing of its own when the input is silent; 1e-6 is -120 dB.
    runContext (d, silence);
    EXPECT_LT (rms (silence), 1e-6);
}

TEST (LoFi, JsonRoundTripAndHostileValues)
{
    LoFiProcessor a;
    a.setPreset (4);   // keeps its anti-alias 0 and decay 0.7
    LoFiProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_FLOAT_EQ (b.getParameters().decay, 0.7f);
    EXPECT_EQ (LoFiProcessor::describeParameters().size(), 12u);

    struct Case { const char* json; int mode; float decay, depth, wow; };
    // Decay stops at 0.99, below 1, and mode is held to 0..3. A decay of "x" gives 0.9159656, the
    // same as the third case, where the key is missing; a depth given as an array likewise falls
    // back to 0.
    const Case cases[] = {
        { R"({"decay":1.5,"depth":7,"wow":-3})", 0, 0.99f, 1, 0 },
        { R"({"mode":9,"decay":"x"})", 3, 0.9159656f, 0, 1 },
        { R"({"mode":-2,"depth":[1],"wow":1e400})", 0, 0.9159656f, 0, 1 },
    };
    for (auto& c : cases)
    {
        LoFiProcessor x;
        x.fromJson (juce::JSON::parse (c.json));
        const auto p = x.getParameters();
        EXPECT_EQ (p.mode, c.mode) << c.json;
        EXPECT_FLOAT_EQ (p.decay, c.decay) << c.json;
        EXPECT_FLOAT_EQ (p.depth, c.depth) << c.json;
        EXPECT_FLOAT_EQ (p.wow, c.wow) << c.json;
    }
}

TEST (Monitoring, SixteenBitOutputSitsOnItsSteps)
{
    MonitoringProcessor m;
    m.setMode (MonitoringProcessor::Out16Bit);
    prepareOn (m);
    auto b = noise (20000);
    runContext (m, b);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 20000; ++i)
        {
            // Scaling a float by 2^15 in double is exact, so a sample on a 16-bit step gives a
            // whole number and the comparison needs no tolerance.
            const double steps = b.getSample (ch, i) * 32768.0;
            ASSERT_EQ (steps, std::floor (steps)) << ch << " " << i;
        }
}

TEST (Monitoring, WordLengthLoopMatchesTheRequantiserOfTheOtherModes)
{
    // Side of (x, -x) is (x, -x) again, so Side runs the same requantisation on the same
    // values as Out24Bit, but through the per-sample path of the other modes: the bits must
    // agree. Values near and past 2^51 steps hand samples from one path to the other.
    struct Case { const char* name; float amplitude; std::vector<int> blocks; };
    // One step is 2^-23. An amplitude of 1.0e-5 spans only about 84 steps, while 4.0e8 is about
    // 3.4e15 steps, beyond 2^51 = 2.25e15, so that case has samples on both sides of the limit.
    const Case cases[] = {
        { "music levels, odd blocks", 0.9f, { 512, 1, 7, 333 } },
        { "quiet", 1.0e-5f, { 64, 5 } },
        { "beyond the vector floor now and then", 4.0e8f, { 512, 31 } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto in = uniformNoise (2, 30000, 8, c.amplitude);
        for (int i = 0; i < in.getNumSamples(); ++i)
            in.setSample (1, i, -in.getSample (0, i));
        auto vector = in, perSample = in;
        MonitoringProcessor a, b;
        a.setMode (MonitoringProcessor::Out24Bit);
        b.setMode (MonitoringProcessor::Side);
        prepareOn (a);
        prepareOn (b);
        runPattern (a, vector, c.blocks);
        runPattern (b, perSample, c.blocks);
        EXPECT_EQ (firstDifference (vector, perSample), -1);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.getNumSamples(); ++i)
            {
                // Equal outputs alone would also be met by two modes that did nothing, so the
                // result must lie on the 24-bit grid as well.
                const double steps = vector.getSample (ch, i) * 8388608.0;
                ASSERT_EQ (steps, std::floor (steps)) << ch << " " << i;
            }
    }
}

TEST (Monitoring, ANonFiniteSampleDoesNotOutliveItsBlock)
{
    // Every mode: a NaN and an infinity in one block, then noise; the filters, delay lines
    // and the carried error must have forgotten them.
    for (int mode = 0; mode < MonitoringProcessor::numModes; ++mode)
    {
        MonitoringProcessor m;
        m.setMode (mode);
        prepareOn (m);
        auto bad = noise (512, 3);
        // The NaN goes to the left and the infinity to the right, so both channels are hit. The
        // processor is neither reset nor prepared again before the next run, which must start from
        // whatever state this block left.
        bad.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        bad.setSample (1, 200, std::numeric_limits<float>::infinity());
        runContext (m, bad);
        auto after = noise (48000, 4);
        runContext (m, after);
        EXPECT_TRUE (allFinite (after, 2.0f)) << "mode " << mode;
    }
}

TEST (Monitoring, DepthAndDelayLinesFollowTheRate)
{
    struct Case { double fs; int depth; };
    // The depth follows the rate from 17 at 44.1 kHz and is cut to a whole number: 17 x 192000 /
    // 44100 = 74.01 gives 74, and half the rate gives 8.5, so 8.
    for (auto c : { Case { 44100, 17 }, Case { 192000, 74 }, Case { 22050, 8 }, Case { 8000, 3 } })
        EXPECT_EQ (MonitoringProcessor::depthFor (c.fs), c.depth) << c.fs;
    for (double fs : { 352800.0, 384000.0, 768000.0 })
    {
        MonitoringProcessor m;
        prepareOn (m, fs);
        // At 352.8 kHz, eight times 44.1 kHz, this asks for 223 x 8 + 2 = 1786 samples.
        EXPECT_GE (m.getDelayCapacity(), (int) (223 * fs / 44100) + 2) << fs;
        for (int mode : { (int) MonitoringProcessor::Peaks, (int) MonitoringProcessor::CansD })
        {
            // The mode changes after prepare and without another one, so the lines allocated there
            // must be long enough for modes chosen later.
            m.setMode (mode);
            auto b = noise ((int) (fs / 4));
            runContext (m, b);
            EXPECT_TRUE (allFinite (b, 2.0f)) << fs << " mode " << mode;
        }
    }
}

TEST (Monitoring, MonoBlocksAndSumModes)
{
    struct Case { int mode; bool silent; };
    // A one-channel block has no right side, so MonoRat must give exact zeros, with no residue
    // from requantising, while MonoLat stays audible.
    for (auto c : { Case { MonitoringProcessor::MonoLat, false }, Case { MonitoringProcessor::MonoRat, true } })
    {
        MonitoringProcessor m;
        m.setMode (c.mode);
        prepareOn (m);
        auto b = sine (1500, 48000, 9600, 0.5f, 1);
        runContext (m, b);
        if (c.silent)
            EXPECT_EQ (rms (b), 0.0) << c.mode;
        else
            EXPECT_GT (rms (b, 4800), 0.01) << c.mode;
    }
    MonitoringProcessor mono;
    mono.setMode (MonitoringProcessor::Mono);
    prepareOn (mono);
    auto b = noise (4096);
    runContext (mono, b);
    // Both sides carry the same sum but may be rounded apart, so three 24-bit steps are allowed
    // between them.
    for (int i = 0; i < 4096; ++i)
        ASSERT_NEAR (b.getSample (0, i), b.getSample (1, i), 3.0 / 8388608);
}

TEST (Monitoring, JsonModeTable)
{
    struct Case { const char* json; int mode; };
    // The mode is set to 7 before loading, so 7 in this table means the JSON left it alone: a
    // missing key, an array, or a document that is not an object. The string "5" is read as a
    // number, and 40 and 1e400 stop at 16, the last of the 17 modes.
    const Case cases[] = { { R"({"mode":40})", 16 }, { R"({"mode":-3})", 0 }, { R"({})", 7 }, { R"({"mode":"5"})", 5 },
                           { R"({"mode":[1]})", 7 }, { R"("mode")", 7 }, { R"({"mode":1e400})", 16 } };
    for (auto& c : cases)
    {
        MonitoringProcessor m;
        m.setMode (7);
        m.fromJson (juce::JSON::parse (c.json));
        EXPECT_EQ (m.mode.load(), c.mode) << c.json;
    }
    MonitoringProcessor m;
    m.setPreset (12);
    EXPECT_EQ (juce::JSON::toString (m.toJson(), true), R"({"mode": 12})");
    EXPECT_EQ (MonitoringProcessor::getModeNames().size(), 17);
}
