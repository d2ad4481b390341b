/*
 * Sends test signals through a stereo delay in blocks and judges the echoes by arrival sample,
 * level, decay and bit equality, then checks how its settings survive JSON. The audio tests share
 * one path: prepareWith loads the parameters, prepares the processor and lifts the bypass, and a
 * helper then overwrites the buffer with the output. Separate processors are built for separate
 * measurements, so no delay-line content leaks from one into the next.
 */
#include <gtest/gtest.h>
#include "DSP/DualDelayProcessor.h"
#include "DspTestUtil.h"

using namespace dsptest;

namespace
{
// Later blocks must stay within the 512 samples announced here. The bypass is cleared explicitly,
// so results do not depend on its initial state.
void prepareWith (DualDelayProcessor& d, const DualDelayProcessor::Parameters& p, double fs = 48000)
{
    d.setParameters (p);
    d.prepare ({ fs, 512, 2 });
    d.bypassed = false;
}

// The comparison with zero is exact, so even a faint leak ahead of the echo counts as its arrival.
// Starting at 1 steps over the dry impulse.
int firstNonZeroAfter (const juce::AudioBuffer<float>& b, int ch, int from)
{
    for (int i = from; i < b.getNumSamples(); ++i)
        if (b.getSample (ch, i) != 0.0f)
            return i;
    return -1;
}
} // namespace

TEST (DualDelay, FirstEchoesArriveOnTheSampleAtTheWetLevel)
{
    DualDelayProcessor d;
    prepareWith (d, {});
    juce::AudioBuffer<float> impulse (2, 48000);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    runContext (d, impulse);
    EXPECT_EQ (impulse.getSample (0, 0), 1.0f);   // dry at 0 dB beside the echoes
    // At 48 samples per ms, 500 ms on the left gives 24000 and 375 ms on the right gives 18000.
    EXPECT_EQ (firstNonZeroAfter (impulse, 0, 1), 24000);
    EXPECT_EQ (firstNonZeroAfter (impulse, 1, 1), 18000);

    // A 1 kHz burst comes back at -6 dB (the line filters are flat there).
    DualDelayProcessor t;
    DualDelayProcessor::Parameters p;
    p.dryGainDb = -60;
    prepareWith (t, p);
    const int burst = 15840, window = 13440;   // whole periods of 1 kHz at 48 kHz
    auto b = sine (1000, 48000, 48000, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        b.clear (ch, burst, 48000 - burst);
    runContext (t, b);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Skipping 2400 samples (50 ms) leaves out the onset of the line filters, and 2400 + 13440
        // = 15840 ends the window together with the echo. On the right that is sample 33840, ahead
        // of the second repeat at 36000.
        const int start = (ch == 0 ? 24000 : 18000) + 2400;
        EXPECT_NEAR (db (amplitudeAt (b.getReadPointer (ch) + start, window, 1000, 48000) / 0.5), -6.0, 0.05) << ch;
    }
}

TEST (DualDelay, FullFeedbackAndCrossFeedbackStillDecay)
{
    // Presets keep their gains; 0 dB own plus 0 dB cross is scaled below unity.
    for (auto& preset : DualDelayProcessor::presets())
    {
        const auto& q = preset.parameters;
        const auto g = DualDelayProcessor::boundedLoop (q);
        EXPECT_EQ (g.feedbackL, DualDelayProcessor::dbToGain (q.feedbackLDb)) << preset.name;
        EXPECT_EQ (g.crossR, DualDelayProcessor::dbToGain (q.xfeedbackRDb)) << preset.name;
    }

    DualDelayProcessor::Parameters p;
    // Four unscaled gains of 1 would feed each line the sum of both, doubling equal signals on
    // every pass. The 10 ms line is 480 samples long, so four seconds allow 400 passes for growth
    // to show.
    p.feedbackLDb = p.feedbackRDb = p.xfeedbackLDb = p.xfeedbackRDb = 0;
    p.wetGainLDb = p.wetGainRDb = 0;
    p.delayTimeLMs = 10; p.delayTimeRMs = 13;
    p.hpCutoffL = p.hpCutoffR = 20;
    DualDelayProcessor d;
    prepareWith (d, p);
    juce::AudioBuffer<float> b (2, 48000 * 4);
    b.clear();
    juce::Random rng (5);
    for (int i = 0; i < 4800; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, rng.nextFloat() * 2 - 1);
    runContext (d, b);
    EXPECT_TRUE (allFinite (b, 10.0f));
    EXPECT_LT (rms (b, 48000 * 3), 0.01 * rms (b, 0));
}

TEST (DualDelay, WholeBlockEchoesMatchThePerSampleLoop)
{
    // A modulation depth far below one float step of the delay moves no read, but sends every
    // block through the modulated per-sample loop: both must give the same bits, across line
    // wrap-around, odd block lengths, lines shorter than a block and mono blocks. Times that
    // fall between samples make every read interpolate.
    struct Case { const char* name; float delayL, delayR; int channels; std::vector<int> blocks; };
    const Case cases[] = {
        { "long lines, wrapping, odd blocks", 499.99f, 374.97f, 2, { 512, 1, 7, 333, 64 } },
        { "lines shorter than some blocks", 10.01f, 11.03f, 2, { 512, 100, 481, 3, 512 } },
        { "mono", 90.02f, 70.01f, 1, { 256, 17, 512 } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DualDelayProcessor::Parameters p;
        p.delayTimeLMs = c.delayL; p.delayTimeRMs = c.delayR;
        p.feedbackLDb = -3; p.feedbackRDb = -4; p.xfeedbackLDb = -10; p.xfeedbackRDb = -12;
        p.lpCutoffL = 5000; p.hpCutoffR = 300; p.dryGainDb = -3; p.mix = 0.8f;
        p.lfoRateL = 2.0f; p.lfoRateR = 0.5f;
        auto modulated = p;
        // 1e-7 ms is 4.8e-6 samples at 48 kHz. The shortest delay here, about 480 samples, has a
        // float step near 3.1e-5, so adding the depth rounds back to the same delay.
        modulated.lfoDepthLMs = modulated.lfoDepthRMs = 1.0e-7f;

        const int n = 120000;   // 2.5 s: both lines wrap
        auto steady = uniformNoise (c.channels, n, 9);
        auto perSample = steady;
        DualDelayProcessor a, b;
        prepareWith (a, p);
        prepareWith (b, modulated);
        runPattern (a, steady, c.blocks);
        runPattern (b, perSample, c.blocks);
        EXPECT_EQ (firstDifference (steady, perSample), -1);
        // Two silent outputs would also match bit for bit, so the second half must still carry
        // signal.
        EXPECT_GT (rms (steady, n / 2), 0.1);
    }
}

TEST (DualDelay, JsonRoundTripHostileValuesAndPresets)
{
    DualDelayProcessor a;
    a.setPreset (4);
    DualDelayProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_EQ (DualDelayProcessor::describeParameters().size(), 18u);
    EXPECT_EQ (DualDelayProcessor::getPresetNames()[3], "Ping-Pong");

    struct Case { const char* json; float delayL, lpL, hpR, mix, feedbackL; };
    // Out-of-range numbers land on a limit (a delay of -5 becomes 10, a feedback of 40 becomes 0),
    // while a value of the wrong kind, such as "soon" or an array, gives the default. A numeric
    // string still counts: "0.25" reads as 0.25.
    const Case cases[] = {
        { R"({"delayTimeLMs":2000,"lpCutoffL":0,"hpCutoffR":30000})", 500, 20, 20000, 1, -8 },
        { R"({"delayTimeLMs":-5,"mix":7,"feedbackLDb":40})", 10, 20000, 100, 1, 0 },
        { R"({"delayTimeLMs":"soon","mix":[0.5],"feedbackLDb":{}})", 500, 20000, 100, 1, -8 },
        { R"({"lpCutoffL":1e300,"mix":"0.25"})", 500, 20000, 100, 0.25f, -8 },
    };
    for (auto& c : cases)
    {
        DualDelayProcessor x;
        x.setPreset (5);   // absent keys fall back to the defaults, not to the preset
        x.fromJson (juce::JSON::parse (c.json));
        const auto p = x.getParameters();
        EXPECT_FLOAT_EQ (p.delayTimeLMs, c.delayL) << c.json;
        EXPECT_FLOAT_EQ (p.lpCutoffL, c.lpL) << c.json;
        EXPECT_FLOAT_EQ (p.hpCutoffR, c.hpR) << c.json;
        EXPECT_FLOAT_EQ (p.mix, c.mix) << c.json;
        EXPECT_FLOAT_EQ (p.feedbackLDb, c.feedbackL) << c.json;
    }
    DualDelayProcessor y;
    y.setPreset (3);
    y.fromJson (juce::var ("not an object"));
    EXPECT_FLOAT_EQ (y.getParameters().xfeedbackLDb, -10);
}
