/*
 * Measures Muses02Processor from outside with sines and noise, and checks it against formulas,
 * fixed limits and a second implementation. Stage wraps a processor with chosen stages switched on
 * and turns a sine into a gain in dB; toneDb computes the same gain on paper, so the tone stack
 * can be compared with its design. The last test feeds identical input to the block processor and
 * to two Muses02Channel models and demands equal samples. Filters and ramps carry state, so tests
 * build a new processor for an independent measurement.
 */
#include <gtest/gtest.h>
#include "DSP/Muses02Processor.h"
#include "DspTestUtil.h"

#include <complex>

using namespace dsptest;

namespace
{
// Owns one processor with a fixed choice of stages. The constructor flags mean "active" and are
// inverted into bypass flags. With all four false the signal still passes the processing that has
// no switch, which is how the DC blocker gets measured alone.
struct Stage
{
    Muses02Processor p;

    explicit Stage (double fs, bool character, bool dynamics, bool output, bool tone, Muses02ProcessorParameters params = {})
    {
        p.setStageBypassed (Muses02Processor::Character, ! character);
        p.setStageBypassed (Muses02Processor::Dynamics, ! dynamics);
        p.setStageBypassed (Muses02Processor::OutputStage, ! output);
        p.setStageBypassed (Muses02Processor::Tone, ! tone);
        p.setParameters (params);
        p.prepare ({ fs, 512, 2 });
        p.bypassed = false;
    }

    // Gain in dB of a sine at f through the stage, measured over whole periods after the
    // filters settled.
    double gainDb (double f, double fs, float amp = 0.25f)
    {
        // One second to settle, then two seconds measured. Two seconds hold a whole number of
        // periods for any frequency that is a multiple of 0.5 Hz, such as 30 periods at 15 Hz, so
        // no partial period skews the amplitude.
        const int settle = (int) fs, n = (int) (fs * 2.0);
        auto b = sine (f, fs, settle + n, amp);
        runContext (p, b);
        return db (amplitudeAt (b.getReadPointer (0) + settle, n, f, fs) / amp);
    }
};

// The default mix is 0.75, which would blend dry input into a measured response. Full mix and
// unity output gain leave just the processing itself.
Muses02ProcessorParameters wetOnly()
{
    Muses02ProcessorParameters q;
    q.mix = 1;
    q.outputGain = 1;
    return q;
}
} // namespace

TEST (Muses02, DcBlockerIsA15HzButterworthHighPass)
{
    for (double fs : { 44100.0, 96000.0 })
    {
        // A Butterworth filter is down by 1/sqrt(2), or 3.01 dB, at its cutoff whatever the sample
        // rate. Testing at two rates shows that the coefficients follow the rate; the 1 kHz check
        // shows that the passband is flat.
        Stage at15 (fs, false, false, false, false, wetOnly());
        EXPECT_NEAR (at15.gainDb (15, fs), -3.01, 0.05) << fs;
        Stage at1k (fs, false, false, false, false, wetOnly());
        EXPECT_NEAR (at1k.gainDb (1000, fs), 0.0, 0.01) << fs;
    }
}

// The tone stack's response from its two analytic three-band stages (bilinear second-order
// low-passes with Q = 1, then one-pole low-passes, both at the two crossovers).
double toneDb (double f, double fs, float bass, float mid, float treble, double lo = 200, double hi = 4000)
{
    using C = std::complex<double>;
    // One sample of delay at frequency f, as a point on the unit circle. Putting it into a
    // filter's transfer function gives the complex gain at f, so magnitude and phase both count
    // when bands are summed.
    const C z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / fs);
    auto lp2 = [&] (double fc)
    {
        // K is the prewarped cutoff, which keeps the corner at fc after the bilinear transform. At
        // DC, where z1 is 1, numerator and denominator both come to 4 * K * K / D, so the gain
        // there is exactly 1.
        const double K = std::tan (juce::MathConstants<double>::pi * fc / fs), D = K * K + K + 1;
        const double b0 = K * K / D, a1 = 2 * (K * K - 1) / D, a2 = (K * K - K + 1) / D;
        return (b0 + 2 * b0 * z1 + b0 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
    };
    auto lp1 = [&] (double fc)
    {
        // k is the pole that puts the half-power point exactly at fc: it solves k * k - 2 * c * k
        // + 1 = 0 and takes the root inside the unit circle. The factor 1 - k gives unity gain at
        // DC.
        const double c = 2 - std::cos (2 * juce::MathConstants<double>::pi * fc / fs), k = c - std::sqrt (c * c - 1);
        return (1.0 - k) / (1.0 - k * z1);
    };
    // A control of 0, 0.5 or 1 becomes a gain of 0.5, 1 or 2 per stage. Two stages in series
    // square that, giving about -12, 0 or +12 dB.
    const double gB = std::exp2 (2 * (bass - 0.5)), gM = std::exp2 (2 * (mid - 0.5)), gT = std::exp2 (2 * (treble - 0.5));
    // j is the signal below the high crossover and l the part of it below the low one. Treble 1 -
    // j, mid j - l and bass l add up to 1, so equal gains give a flat response with no dip at the
    // crossovers.
    auto stage = [&] (C j, C l) { return gT * (1.0 - j) + gB * l + gM * (j - l); };
    const C j2 = lp2 (hi), j1 = lp1 (hi);
    return db (std::abs (stage (j2, j2 * lp2 (lo)) * stage (j1, j1 * lp1 (lo))));
}

TEST (Muses02, ToneStackMatchesItsAnalyticResponse)
{
    const double fs = 48000;
    struct Case { float bass, mid, treble; double freq; };
    const Case cases[] = {
        { 1, 0.5f, 0.5f, 40 }, { 0, 0.5f, 0.5f, 40 }, { 0.5f, 0.5f, 1, 18000 }, { 0.5f, 0.5f, 0, 18000 },
        { 0.5f, 1, 0.5f, 1000 }, { 0.8f, 0.2f, 0.6f, 300 }, { 0.5f, 0.5f, 0.5f, 5000 },
    };
    for (auto& c : cases)
    {
        auto q = wetOnly();
        q.bassGain = c.bass; q.midGain = c.mid; q.trebleGain = c.treble;
        // The two processors differ just in the Tone stage. Subtracting their gains removes the DC
        // blocker, which is not quite flat at 40 Hz, and anything else they share.
        Stage flat (fs, false, false, false, false, q), toned (fs, false, false, false, true, q);
        const double change = toned.gainDb (c.freq, fs) - flat.gainDb (c.freq, fs);
        std::printf ("tone bass %.1f mid %.1f treble %.1f at %5.0f Hz: %+.2f dB\n", c.bass, c.mid, c.treble, c.freq, change);
        EXPECT_NEAR (change, toneDb (c.freq, fs, c.bass, c.mid, c.treble), 0.05) << c.bass << " " << c.mid << " " << c.treble << " @ " << c.freq;
    }
    // The bass end reaches about +-12 dB (the top end leaks through the one-pole stage).
    EXPECT_NEAR (toneDb (40, fs, 1, 0.5f, 0.5f), 12.0, 1.0);
    EXPECT_NEAR (toneDb (40, fs, 0, 0.5f, 0.5f), -12.0, 1.0);
    // All three gains at the top make the stack a plain gain of 4 (+12.04 dB).
    auto q = wetOnly();
    q.bassGain = q.midGain = q.trebleGain = 1;
    Stage flat (fs, false, false, false, false, q), toned (fs, false, false, false, true, q);
    // The amplitude is lowered to 0.1 because a gain of 4 would take the usual 0.25 to 1.0, above
    // the 0.98 where softLimit starts to bend. At 0.1 the peak is 0.4 and the gain stays linear.
    EXPECT_NEAR (toned.gainDb (1000, fs, 0.1f) - flat.gainDb (1000, fs, 0.1f), 12.04, 0.01);
}

TEST (Muses02, MixZeroPassesTheInputAndTheSoftLimitHoldsFullScale)
{
    auto q = wetOnly();
    q.mix = 0;
    Stage s (48000, true, true, true, true, q);
    auto b = sine (440, 48000, 4096, 0.5f);
    const auto ref = sine (440, 48000, 4096, 0.5f);
    runContext (s.p, b);
    for (int i = 0; i < 4096; ++i)
        ASSERT_FLOAT_EQ (b.getSample (0, i), ref.getSample (0, i)) << i;

    // Above 0.98 the excess is divided by 0.02 and sent through tanh: (0.99 - 0.98) / 0.02 = 0.5,
    // which gives about 0.9892. For large inputs tanh rounds to 1 and the result can reach full
    // scale itself, so the next check allows equality.
    EXPECT_NEAR (Muses02Processor::softLimit (0.99), 0.98 + 0.02 * std::tanh (0.5), 1e-12);
    for (double v : { 1.5, 1e30, -7.0 })
        EXPECT_LE (std::abs (Muses02Processor::softLimit (v)), 1.0) << v;

    // Every stage at its hottest still keeps the output within full scale.
    Muses02ProcessorParameters hot;
    hot.drive = 5; hot.outputGain = 4; hot.mix = 1; hot.warmth = 1; hot.bassGain = hot.trebleGain = 1;
    Stage h (48000, true, true, true, true, hot);
    auto loud = sine (60, 48000, 48000, 1.0f);
    runContext (h.p, loud);
    EXPECT_TRUE (allFinite (loud, 1.0f));
}

TEST (Muses02, OnlyTheFirstTwoChannelsAreProcessed)
{
    Stage s (48000, true, true, true, true);
    juce::AudioBuffer<float> four (4, 1024), mono (1, 1024);
    juce::Random rng (3);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 1024; ++i)
            four.setSample (ch, i, rng.nextFloat() - 0.5f);
    const juce::AudioBuffer<float> before (four);
    runContext (s.p, four);
    // Without this, a processor that did nothing at all would satisfy the untouched-channel check
    // below.
    EXPECT_GT (std::abs (four.getSample (1, 500) - before.getSample (1, 500)), 1e-6f);
    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (four.getSample (ch, i), before.getSample (ch, i));
    // The mono input is taken from the copy, because four has been overwritten. A new Stage starts
    // from the same state as s did, so exact equality shows that the left result does not depend
    // on there being a right channel.
    mono.copyFrom (0, 0, before, 0, 0, 1024);
    Stage t (48000, true, true, true, true);
    runContext (t.p, mono);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (mono.getSample (0, i), four.getSample (0, i)) << i;
}

TEST (Muses02, JsonRoundTripAndHostileValues)
{
    Muses02Processor a;
    auto q = wetOnly();
    q.warmth = 0.9f; q.lowCrossover = 350; q.highCrossover = 9000; q.slewRate = 0.4f;
    a.setParameters (q);
    Muses02Processor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_EQ (Muses02Processor::describeParameters().size(), 14u);

    struct Case { const char* json; float drive, low, high, mix; };
    // Finite numbers are clamped: drive to at most 5, the low crossover to 50..2000, the high one
    // to 1000..12000 and mix to at least 0. Numeric text is parsed first, so "1e9" ends at 12000.
    // Other text, arrays and objects leave the default, and so does a document that is not an
    // object.
    const Case cases[] = {
        { R"({"drive":5})", 5, 200, 4000, 0.75f },                          // accepted beyond the slider
        { R"({"drive":500,"mix":-3})", 5, 200, 4000, 0 },
        { R"({"lowCrossover":0,"highCrossover":-10})", 0.6f, 50, 1000, 0.75f },
        { R"({"lowCrossover":1e300,"highCrossover":"1e9"})", 0.6f, 2000, 12000, 0.75f },
        { R"({"drive":"hot","mix":[1],"lowCrossover":{}})", 0.6f, 200, 4000, 0.75f },
        { R"([1,2,3])", 0.6f, 200, 4000, 0.75f },
    };
    for (auto& c : cases)
    {
        Muses02Processor m;
        m.fromJson (juce::JSON::parse (c.json));
        const auto p = m.getParameters();
        EXPECT_FLOAT_EQ (p.drive, c.drive) << c.json;
        EXPECT_FLOAT_EQ (p.lowCrossover, c.low) << c.json;
        EXPECT_FLOAT_EQ (p.highCrossover, c.high) << c.json;
        EXPECT_FLOAT_EQ (p.mix, c.mix) << c.json;
    }
    // NaN compares false with everything, so a plain range check can let it through. The warmth
    // must become 0.3, neither NaN nor the 0.9 that a held before.
    Muses02ProcessorParameters nan;
    nan.warmth = std::numeric_limits<float>::quiet_NaN();
    a.setParameters (nan);
    EXPECT_FLOAT_EQ (a.getParameters().warmth, 0.3f);
}

// Stereo blocks run both channel models at once; the result must be what each channel model
// gives sample by sample, through ramps that settle mid-block, stage flags switched between
// blocks of odd lengths, and non-finite input.
TEST (Muses02, StereoBlocksEqualTheChannelModelsSampleBySample)
{
    Muses02ProcessorParameters hot;
    hot.mix = 1; hot.outputGain = 2; hot.warmth = 1; hot.drive = 1; hot.saturation = 1; hot.slewRate = 0.9f;
    hot.transientSoften = 1; hot.railVoltage = 0; hot.outputImpedance = 0.8f; hot.bassGain = 1; hot.trebleGain = 0;
    hot.lowCrossover = 400; hot.highCrossover = 2500;
    Muses02ProcessorParameters dryish;
    dryish.mix = 0.2f; dryish.saturation = 0; dryish.slewRate = 0; dryish.transientSoften = 0.5f;

    // A change made just before the given block. A non-null params wins, and stage and bypass are
    // then ignored; otherwise the stage flag is set. The pointers refer to the local settings
    // above, which outlive the cases.
    struct Event
    {
        int block;
        const Muses02ProcessorParameters* params; // or a stage flag change
        int stage;
        bool bypass;
    };
    struct Case
    {
        const char* name;
        std::vector<Event> events;
        int badSample; // where the input is infinite, or -1
    };
    const Case cases[] = {
        { "defaults, then hot settings gliding in", { { 6, &hot, 0, false } }, -1 },
        { "stage flags on and off",
          { { 0, &hot, 0, false }, { 4, nullptr, Muses02Processor::Character, true }, { 9, nullptr, Muses02Processor::Dynamics, true },
            { 13, nullptr, Muses02Processor::OutputStage, true }, { 17, nullptr, Muses02Processor::Tone, true },
            { 21, nullptr, Muses02Processor::Character, false }, { 22, nullptr, Muses02Processor::Dynamics, false },
            { 25, &dryish, 0, false }, { 29, nullptr, Muses02Processor::OutputStage, false },
            { 33, nullptr, Muses02Processor::Tone, false } } },
        { "infinite sample", { { 0, &hot, 0, false } }, 5000 },
    };

    const double fs = 96000;
    // None exceeds the 1024 that was prepared for. One cycle is 2539 samples and 40 blocks run it
    // five times, 12695 samples in all. Sample 5000 falls inside block 14, which is 1023 long, so
    // its effects start mid-block.
    const int lengths[] = { 512, 1, 37, 700, 7, 256, 1023, 3 };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Muses02Processor p;
        Muses02Channel models[2];
        p.prepare ({ fs, 1024, 2 });
        p.bypassed = false;
        for (auto& m : models)
            m.prepare ({ fs, 1024, 2 });

        juce::Random rng (11);
        int at = 0;
        for (int block = 0; block < 40; ++block)
        {
            // Processor and models must receive the same change at the same sample position,
            // before the block is processed. If one of them were missed, their states would part
            // and later samples would differ.
            for (auto& e : c.events)
                if (e.block == block)
                {
                    if (e.params != nullptr)
                    {
                        p.setParameters (*e.params);
                        for (auto& m : models)
                            m.setParameters (*e.params);
                        continue;
                    }
                    p.setStageBypassed ((Muses02Processor::Stage) e.stage, e.bypass);
                    for (auto& m : models)
                    {
                        auto& flag = e.stage == Muses02Processor::Character ? m.bypassCharacter
                                   : e.stage == Muses02Processor::Dynamics  ? m.bypassDynamics
                                   : e.stage == Muses02Processor::OutputStage ? m.bypassOutputStage
                                                                              : m.bypassTone;
                        flag = e.bypass;
                    }
                }

            const int n = lengths[block % 8];
            juce::AudioBuffer<float> b (2, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // Every third stretch of 2000 samples is four times louder, starting with the
                    // first. The position counts across blocks, so the level changes land inside
                    // blocks as well as at their edges.
                    const float loud = ((at + i) / 2000) % 3 == 0 ? 2.0f : 0.5f;
                    b.setSample (ch, i, at + i == c.badSample ? std::numeric_limits<float>::infinity()
                                                              : loud * (rng.nextFloat() * 2 - 1));
                }
            // Copied before processing, because p overwrites b and the models need the same input.
            const juce::AudioBuffer<float> in (b);
            juce::dsp::AudioBlock<float> ab (b);
            p.process (juce::dsp::ProcessContextReplacing<float> (ab));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // The models keep state, so each sample goes through once and in time order.
                    // They work in double and are narrowed to float at the end, as the comparison
                    // is made on the float output.
                    const float expected = (float) models[ch].processSample ((double) in.getSample (ch, i));
                    const float got = b.getSample (ch, i);
                    // NaN never equals itself, so ASSERT_EQ would fail even where both sides
                    // agree. Infinities do compare equal and need no such branch.
                    if (std::isnan (expected))
                        ASSERT_TRUE (std::isnan (got)) << "block " << block << " channel " << ch << " sample " << i;
                    else
                        ASSERT_EQ (got, expected) << "block " << block << " channel " << ch << " sample " << i;
                }
            at += n;
        }
    }
}
