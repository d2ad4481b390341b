#include <gtest/gtest.h>
#include "DSP/DSEEProcessor.h"
#include "DspTestUtil.h"

using namespace dsptest;

namespace
{
void prepareWith (DSEEProcessor& d, const DSEEProcessor::Parameters& p, double fs = 48000)
{
    d.setParameters (p);
    d.prepare ({ fs, 512, 2 });
    d.bypassed = false;
}

juce::AudioBuffer<float> noise (int n, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, n);
    juce::Random rng (21);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, rng.nextFloat() - 0.5f);
    return b;
}

// Energy of channel 0 between two frequencies, from a plain DFT over `n` samples at `from`.
double bandEnergy (const juce::AudioBuffer<float>& b, int from, int n, double lo, double hi, double fs)
{
    double e = 0;
    for (double f = lo; f < hi; f += fs / n)
    {
        const double a = amplitudeAt (b.getReadPointer (0) + from, n, f, fs);
        e += a * a;
    }
    return e;
}
} // namespace

TEST (DSEE, DryPathIsTheInputExactly2048SamplesLate)
{
    DSEEProcessor::Parameters p;
    p.wetLevel = 0;
    DSEEProcessor d;
    prepareWith (d, p);
    auto b = noise (9000);
    const auto in = noise (9000);
    runContext (d, b, 300);   // blocks that are no multiple of the hop
    for (int i = 0; i < 9000; ++i)
        ASSERT_EQ (b.getSample (1, i), i < 2048 ? 0.0f : in.getSample (1, i - 2048)) << i;
}

TEST (DSEE, UnchangedSpectrumComesBackWithTheOverlapGain)
{
    DSEEProcessor::Parameters p;
    p.wetLevel = 1;
    DSEEProcessor d;
    d.bypassRestoration = true;
    d.bypassEnhancement = true;
    prepareWith (d, p);
    auto b = noise (16384);
    const auto in = noise (16384);
    runContext (d, b);
    // Hann analysis and synthesis at a quarter-frame hop add up to 1.5.
    double worst = 0;
    for (int i = 4096; i < 16384; ++i)
        worst = std::max (worst, std::abs (b.getSample (0, i) - 1.5 * in.getSample (0, i - 2048)));
    EXPECT_LT (worst, 2e-3);
}

TEST (DSEE, RebuildsTheBandAboveTheCrossover)
{
    // A band-limited programme (partials from 300 Hz to 7 kHz) with nothing above 10 kHz.
    const double fs = 48000;
    const int n = (int) fs * 3;
    juce::AudioBuffer<float> b (2, n);
    juce::Random rng (8);
    b.clear();
    for (int k = 0; k < 40; ++k)
    {
        const double f = 300 + k * 170.0, phase = rng.nextDouble() * 6.28;
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.getWritePointer (ch)[i] += (float) (0.02 * std::sin (2 * juce::MathConstants<double>::pi * f * i / fs + phase));
    }
    const juce::AudioBuffer<float> in (b);
    DSEEProcessor d;
    d.applyModeRow (1);   // Music: restoration from 5 kHz, crossover 10 kHz
    d.setParameters ([&] { auto p = d.getParameters(); p.wetLevel = 1; return p; }());
    d.prepare ({ fs, 512, 2 });
    d.bypassed = false;
    runContext (d, b);
    const int from = n - 48000, len = 24000;
    const double inHigh = bandEnergy (in, from, len, 11000, 20000, fs), inMid = bandEnergy (in, from, len, 1000, 7000, fs);
    const double outHigh = bandEnergy (b, from, len, 11000, 20000, fs), outMid = bandEnergy (b, from, len, 1000, 7000, fs);
    const double before = 10 * std::log10 (inHigh / inMid + 1e-30), after = 10 * std::log10 (outHigh / outMid + 1e-30);
    std::printf ("energy above 11 kHz relative to 1-7 kHz: input %.1f dB, output %.1f dB (added %.1f dB)\n", before, after, after - before);
    EXPECT_GT (after - before, 40.0);
    EXPECT_TRUE (allFinite (b, 4.0f));
}

TEST (DSEE, ChannelsBeyondTheSecondAndMonoBlocks)
{
    DSEEProcessor d;
    prepareWith (d, {});
    auto three = noise (4096, 3);
    const auto in = noise (4096, 3);
    runContext (d, three);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (three.getSample (2, i), in.getSample (2, i));
    EXPECT_EQ (three.getSample (0, 100), 0.0f);   // still inside the 2048-sample delay
}

TEST (DSEE, JsonRoundTripBinsAndHostileValues)
{
    DSEEProcessor a;
    EXPECT_FLOAT_EQ (a.getParameters().crossoverHz, 5000);   // below its slider, kept
    DSEEProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_FLOAT_EQ (b.getParameters().crossoverHz, 5000);
    EXPECT_EQ (DSEEProcessor::describeParameters().size(), 9u);

    EXPECT_EQ (DSEEProcessor::binOf (5000, 44100), 232);
    EXPECT_EQ (DSEEProcessor::binOf (30000, 48000), 1024);
    EXPECT_EQ (DSEEProcessor::binOf (1, 48000), 1);

    struct Case { const char* json; int mode; float crossover, strength, wet; };
    const Case cases[] = {
        { R"({"wetLevel":0.2})", 1, 5000, 0.4f, 0.2f },
        { R"({"crossoverHz":1e9,"strength":7,"mode":9})", 3, 16000, 1, 0.5f },
        { R"({"crossoverHz":-5,"strength":-1,"mode":-9})", 0, 1000, 0, 0.5f },
        { R"({"crossoverHz":"x","strength":[1],"mode":{}})", 1, 5000, 0.4f, 0.5f },
        { R"({"crossoverHz":1e400,"wetLevel":"0.75"})", 1, 16000, 0.4f, 0.75f },
    };
    for (auto& c : cases)
    {
        DSEEProcessor x;
        x.fromJson (juce::JSON::parse (c.json));
        const auto p = x.getParameters();
        EXPECT_EQ (p.mode, c.mode) << c.json;
        EXPECT_FLOAT_EQ (p.crossoverHz, c.crossover) << c.json;
        EXPECT_FLOAT_EQ (p.strength, c.strength) << c.json;
        EXPECT_FLOAT_EQ (p.wetLevel, c.wet) << c.json;
    }
    DSEEProcessor x;
    x.setPreset (2);
    EXPECT_EQ (x.getParameters().mode, 2);
    EXPECT_FLOAT_EQ (x.getParameters().strength, 0.4f);
    x.setPreset (7);
    EXPECT_EQ (x.getParameters().mode, 2);
}
