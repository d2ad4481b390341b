/*
 * Drives CrossoverProcessor with test signals and compares the output with closed-form answers.
 * Each audio case starts from a record with its channels switched off, turns on what it measures,
 * loads it through prepareWith and processes a buffer in place. Filter cases skip a settling
 * stretch and compare a sine's level with the bilinear section formula. Delay and polarity come
 * from correlating noise with the output, routing and gain from constant levels. The last test
 * sends settings through JSON, both well-formed and malformed, and reads the record back.
 */
#include <gtest/gtest.h>
#include "DSP/CrossoverProcessor.h"
#include "DspTestUtil.h"

using namespace dsptest;
using Rec = CrossoverProcessor::Record;

namespace
{
Rec allOff (int numChannels)
{
    Rec r;
    r.numChannels = numChannels;
    for (auto& c : r.channels)
    {
        c.enabled = false;
        c.highPass.enabled = c.lowPass.enabled = false;
    }
    return r;
}

void prepareWith (CrossoverProcessor& x, const Rec& r, double fs)
{
    x.setRecord (r);
    x.prepare ({ fs, 512, 2 });
    x.bypassed = false;
}

// Magnitude in dB of one bilinear second-order section with quality q, as a low-pass
// (or high-pass) at fc, at frequency f.
double sectionDb (double f, double fc, double fs, double q, bool highPass)
{
    // Both frequencies are warped with tan, as the bilinear transform does, so w is exactly 1 at f
    // = fc. There the result is 20 log10 (q), for example -6.02 dB for q = 0.5.
    double w = std::tan (juce::MathConstants<double>::pi * f / fs) / std::tan (juce::MathConstants<double>::pi * fc / fs);
    // A high-pass mirrors the low-pass about fc, so inverting w lets one formula serve both.
    if (highPass)
        w = 1.0 / w;
    return -10.0 * std::log10 ((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
}

double gainDb (CrossoverProcessor& x, double f, double fs, int outCh = 0)
{
    // At 48 kHz this skips 9600 samples of filter transient and measures the next 12000.
    const int settle = (int) (fs * 0.2), n = (int) fs / 4;
    auto b = sine (f, fs, settle + n, 0.5f);
    runContext (x, b);
    return db (amplitudeAt (b.getReadPointer (outCh) + settle, n, f, fs) / 0.5);
}
} // namespace

TEST (Crossover, EveryFamilyAndOrderMatchesItsAnalyticMagnitude)
{
    const double fs = 48000, fc = 1000;
    for (int type = 0; type < 7; ++type)
        for (int order : { 2, 4, 5, 8, 24 })
            for (bool hp : { false, true })
                for (double f : { 250.0, 1000.0, 4000.0 })
                {
                    const int sections = CrossoverProcessor::sectionCount (order);
                    // The cascaded sections share one q, so their decibels add up: two at -6.02 dB
                    // give -12.04 dB.
                    const double expected = sections * sectionDb (f, fc, fs, CrossoverProcessor::sectionQ (type), hp);
                    if (expected < -60)
                        continue;   // below what a float cascade resolves
                    auto r = allOff (1);
                    r.channels[0].enabled = true;
                    auto& filter = hp ? r.channels[0].highPass : r.channels[0].lowPass;
                    filter = { type, order, (float) fc, true };
                    CrossoverProcessor x;
                    prepareWith (x, r, fs);
                    EXPECT_NEAR (gainDb (x, f, fs), expected, 0.05) << type << " order " << order << (hp ? " hp " : " lp ") << f;
                }
    EXPECT_EQ (CrossoverProcessor::sectionCount (1), 1);
    EXPECT_EQ (CrossoverProcessor::sectionCount (30), 12);
}

TEST (Crossover, RevertedSecondOrderLinkwitzRileyPairSumsFlat)
{
    auto r = allOff (2);
    // Second-order low-pass and high-pass outputs are 180 degrees apart, so a plain sum would
    // cancel at 1 kHz. Reverting channel 1 turns the sum into an all-pass with a flat level.
    r.channels[0] = { 1, 0, 0, false, true, {}, { 1, 2, 1000, true } };
    r.channels[1] = { 1, 0, 0, true, true, { 1, 2, 1000, true }, {} };
    const double fs = 48000;
    for (double f : { 50.0, 300.0, 1000.0, 3000.0, 15000.0 })
    {
        CrossoverProcessor x;
        prepareWith (x, r, fs);
        const int settle = 9600, n = 12000;
        auto b = sine (f, fs, settle + n, 0.5f);
        runContext (x, b);
        b.addFrom (0, 0, b, 1, 0, b.getNumSamples());
        EXPECT_NEAR (db (amplitudeAt (b.getReadPointer (0) + settle, n, f, fs) / 0.5), 0.0, 0.1) << f;
    }
}

TEST (Crossover, DelayAndPolarityShowInTheCrossCorrelation)
{
    struct Case { double fs; float ms; bool revert; };
    // 20 ms at 384 kHz is 7680 samples: longer than a 4096-sample line could hold.
    for (auto c : { Case { 48000, 5, true }, Case { 384000, 20, false }, Case { 192000, 20, true } })
    {
        auto r = allOff (2);
        r.channels[1] = { 1, 0, c.ms, c.revert, true, {}, {} };
        CrossoverProcessor x;
        prepareWith (x, r, c.fs);
        // 50 ms of signal. The lag search below covers half of it, 25 ms, so the 20 ms delay lies
        // inside.
        const int n = (int) (c.fs * 0.05);
        juce::AudioBuffer<float> b (2, n);
        juce::Random rng (9);
        // Noise has a single sharp correlation peak, where a sine would repeat with its period.
        // Input 1 stays silent, so the output of channel 1 comes from input 0 through mask 1.
        for (int i = 0; i < n; ++i)
            b.setSample (0, i, rng.nextFloat() * 2 - 1), b.setSample (1, i, 0.0f);
        const juce::AudioBuffer<float> in (b);
        runContext (x, b);
        const int expectedLag = (int) std::lround (c.ms * 0.001 * c.fs);
        int bestLag = -1;
        double best = 0, bestSigned = 0;
        for (int lag = 0; lag < n / 2; ++lag)
        {
            double s = 0;
            // Using one product in seven shortens the search. The peak is found by magnitude, and
            // its sign then tells the polarity.
            for (int i = lag; i < n; i += 7)
                s += (double) b.getSample (1, i) * in.getSample (0, i - lag);
            if (std::abs (s) > best)
                best = std::abs (s), bestLag = lag, bestSigned = s;
        }
        EXPECT_EQ (bestLag, expectedLag) << c.fs;
        EXPECT_EQ (bestSigned < 0, c.revert) << c.fs;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (b.getSample (0, i), 0.0f);   // channel 0 is disabled: silent
    }
}

TEST (Crossover, InputMasksGainsAndChannelCount)
{
    // Bit 0 of the mask picks left and bit 1 right. Both together are averaged, (0.5 + 0.25) / 2 =
    // 0.375, and mask 4 picks neither. A gain of 6.0206 dB doubles the level.
    struct Case { int mask; float gain; float expectL; };
    // Input: left 0.5, right 0.25 (DC); expected output of channel 0.
    const Case cases[] = { { 1, 0, 0.5f }, { 2, 0, 0.25f }, { 3, 0, 0.375f }, { 4, 0, 0 }, { 1, -100, 0 }, { 1, 6.0206f, 1.0f } };
    for (auto& c : cases)
    {
        auto r = allOff (4);
        r.channels[0] = { c.mask, c.gain, 0, false, true, {}, {} };
        // Channel 1 must stay at 0.375 whatever channel 0 does. If channel 0 overwrote the left
        // input before channel 1 read it, mask 4 would leave (0 + 0.25) / 2 = 0.125 here.
        r.channels[1] = { 3, 0, 0, false, true, {}, {} };
        CrossoverProcessor x;
        prepareWith (x, r, 48000);
        juce::AudioBuffer<float> b (2, 256);
        for (int i = 0; i < 256; ++i)
            b.setSample (0, i, 0.5f), b.setSample (1, i, 0.25f);
        runContext (x, b);
        EXPECT_NEAR (b.getSample (0, 100), c.expectL, 1e-5) << c.mask << " " << c.gain;
        EXPECT_NEAR (b.getSample (1, 100), 0.375f, 1e-6);
    }
}

TEST (Crossover, JsonRoundTripAndHostileValues)
{
    CrossoverProcessor a;
    auto r = a.getRecord();
    r.numChannels = 3;
    r.channels[2] = { 3, -3, 2.5f, true, true, { 2, 6, 80, true }, { 5, 8, 12000, true } };
    a.setRecord (r);
    CrossoverProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_EQ (CrossoverProcessor::describeParameters().size(), 2u);

    struct Case { const char* json; int channels; float gain, delay, hpFreq; int order; };
    // Numbers out of range land on the nearest limit, such as 12 channels on 8 or order -3 on 1.
    // Values of the wrong type, and a channel count of 1e300, leave the defaults: 2 channels, 0
    // dB, 100 Hz, order 4.
    const Case cases[] = {
        { R"({"numChannels":12})", 8, 0, 0, 100, 4 },
        { R"({"numChannels":0})", 1, 0, 0, 100, 4 },
        { R"({"numChannels":"x","channels":[{"gain":1e30,"delay":1e9,"highPass":{"frequency":-5,"order":1000}}]})", 2, 24, 20, 20, 24 },
        { R"({"channels":[{"gain":-1e30,"delay":-1,"highPass":{"frequency":1e9,"order":-3}}]})", 2, -100, 0, 20000, 1 },
        { R"({"channels":[7,{"gain":"loud"}],"numChannels":1e300})", 2, 0, 0, 100, 4 },
        { R"({"channels":{"gain":5}})", 2, 0, 0, 100, 4 },
    };
    for (auto& c : cases)
    {
        CrossoverProcessor x;
        x.fromJson (juce::JSON::parse (c.json));
        const auto q = x.getRecord();
        EXPECT_EQ (q.numChannels, c.channels) << c.json;
        EXPECT_FLOAT_EQ (q.channels[0].gain, c.gain) << c.json;
        EXPECT_FLOAT_EQ (q.channels[0].delay, c.delay) << c.json;
        EXPECT_FLOAT_EQ (q.channels[0].highPass.frequency, c.hpFreq) << c.json;
        EXPECT_EQ (q.channels[0].highPass.order, c.order) << c.json;
    }
}
