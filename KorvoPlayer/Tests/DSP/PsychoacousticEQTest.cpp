#include <gtest/gtest.h>
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/EqualizerFilterDesign.h"
#include "DspTestUtil.h"

#include <cmath>

using namespace dsptest;
using PEQ = PsychoacousticTargetEQProcessor;

namespace
{
void runSilence (PEQ& p, int samples, int block = 512)
{
    juce::AudioBuffer<float> b (2, block);
    for (int done = 0; done < samples; done += block)
    {
        b.clear();
        dsptest::runContext (p, b, block);
    }
}

// Gain in dB of a sine at f through the processor in its current state (filters frozen
// between hops, so a block shorter than a hop is measured on fixed coefficients).
double measuredGainDb (PEQ& p, double f, double fs)
{
    const int n = (int) fs; // one second
    auto b = dsptest::sine (f, fs, n, 0.1f);
    dsptest::runContext (p, b, 512);
    const int from = n / 2;
    // Measure over a whole number of periods of f.
    const int periods = (int) std::floor ((n - from) * f / fs);
    const int len = (int) std::round (periods * fs / f);
    return db (amplitudeAt (b.getReadPointer (0) + from, len, f, fs) / 0.1);
}

double designGainDb (const PEQ& p, double f, double fs)
{
    double g = 0;
    for (int k = 0; k < PEQ::numBands; ++k)
        g += db (EqDesign::magnitude (EqDesign::design (EqDesign::Peak, PEQ::bandFrequency (k), p.getSmoothedGain (0, k), PEQ::bandQ (k), fs),
                                      2.0 * juce::MathConstants<double>::pi * f / fs));
    return g;
}
} // namespace

TEST (PsychoacousticEQ, BassBoostSettlesOnTheClampedCurveAndTheAudioFollowsIt)
{
    const double fs = 44100.0;
    PEQ p;
    p.setPreset (1); // "Bass Boost": limit 4 dB, speed 0.05
    p.prepare ({ fs, 512, 2 });
    p.bypassed = false;
    runSilence (p, 400 * 512);

    const float expected[PEQ::numBands] = { 4, 4, 4, 4, 4, 1.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    for (int k = 0; k < PEQ::numBands; ++k)
        EXPECT_NEAR (p.getSmoothedGain (0, k), expected[k], 0.01) << "band " << k << " at " << PEQ::bandFrequency (k) << " Hz";

    // The audio response: the product of the sixteen peak sections at the settled gains,
    // then the global gain of -3 dB. Far above the boosted region the path is flat at -3 dB.
    for (double f : { 40.0, 88.92, 197.67, 294.72, 1000.0, 5000.0 })
        EXPECT_NEAR (measuredGainDb (p, f, fs), designGainDb (p, f, fs) - 3.0, 0.1) << f << " Hz";
    EXPECT_NEAR (measuredGainDb (p, 3000.0, fs), -3.0, 0.15);
    EXPECT_GT (measuredGainDb (p, 60.0, fs), 4.0 - 3.0);
}

TEST (PsychoacousticEQ, GainsMoveAFractionOfTheWayEachHop)
{
    PEQ p;
    p.setPreset (1);
    p.prepare ({ 44100.0, 512, 2 });
    p.bypassed = false;
    // Band 5 (294.72 Hz) aims at 1.5 dB, inside the 4 dB limit; speed 0.05, then 0.7/0.3 smoothing.
    double current = 0, smoothed = 0;
    for (int hop = 1; hop <= 5; ++hop)
    {
        runSilence (p, 512);
        current += 0.05 * (1.5 - current);
        smoothed = 0.7 * smoothed + 0.3 * current;
        EXPECT_NEAR (p.getSmoothedGain (0, 5), smoothed, 1e-5) << "hop " << hop;
        EXPECT_NEAR (p.getSmoothedGain (1, 5), smoothed, 1e-5) << "hop " << hop;
    }
    // Two hops' worth of samples in one block count as two hops.
    runSilence (p, 1024, 1024);
    for (int hop = 0; hop < 2; ++hop)
    {
        current += 0.05 * (1.5 - current);
        smoothed = 0.7 * smoothed + 0.3 * current;
    }
    EXPECT_NEAR (p.getSmoothedGain (0, 5), smoothed, 1e-5);

    // A parameter change starts the adaptation again from flat.
    p.setPreset (8);
    runSilence (p, 256, 256);
    for (int k = 0; k < PEQ::numBands; ++k)
        EXPECT_EQ (p.getSmoothedGain (0, k), 0.0f);
}

TEST (PsychoacousticEQ, NeutralIsAPureGainInEveryStructure)
{
    const double fs = 96000.0;
    for (int mode : { 0, 1, 4 })
    {
        PEQ p;
        p.setParameters ({ 0, -6.0f, 6.0f, 0.15f });
        p.setPhaseMode (mode);
        p.prepare ({ fs, 512, 2 });
        p.bypassed = false;
        const int n = 65536;
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        b.setSample (0, 100, 1.0f);
        b.setSample (1, 100, 1.0f);
        dsptest::runContext (p, b);
        const int delay = p.getLatencySamples();
        EXPECT_EQ (delay, mode == 4 ? 16384 : 0);
        // The impulse comes out as one sample of -6 dB at the stage's delay, nothing else.
        double rest = 0;
        for (int i = 0; i < n; ++i)
            if (i != 100 + delay)
                rest = std::max (rest, (double) std::abs (b.getSample (0, i)));
        EXPECT_NEAR (b.getSample (0, 100 + delay), std::pow (10.0, -6.0 / 20.0), 2e-3) << "mode " << mode;
        EXPECT_LT (rest, 1e-4) << "mode " << mode;
    }
}

TEST (PsychoacousticEQ, OneChannelPreparedLeavesTheSecondAlone)
{
    PEQ p;
    p.setParameters ({ 8, -6.0f, 12.0f, 1.0f });
    p.prepare ({ 44100.0, 512, 1 });
    p.bypassed = false;
    const auto in = dsptest::sine (60, 44100.0, 8192, 0.25f);
    auto out = in;
    dsptest::runContext (p, out);
    for (int i = 0; i < in.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (1, i), in.getSample (1, i));
    EXPECT_GT (std::abs (rms (out, 4096, 0) - rms (in, 4096, 0)), 0.01);
}

TEST (PsychoacousticEQ, JsonRoundTripAndClampedValues)
{
    PEQ a;
    a.setPreset (5);
    const auto json = a.toJson();
    EXPECT_EQ ((int) json["targetCurve"], 5);
    EXPECT_DOUBLE_EQ ((double) json["globalGain"], -3.0);
    EXPECT_DOUBLE_EQ ((double) json["maxAdjustmentDB"], 4.0);
    EXPECT_NEAR ((double) json["adaptationSpeed"], 0.05, 1e-7);
    PEQ b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (json)));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (json));

    struct Case { const char* json; int curve; float global, maxAdj, speed; };
    const Case cases[] = {
        { R"({"maxAdjustmentDB":1000})", 0, -3, 12, 0.15f },
        { R"({"maxAdjustmentDB":-5})", 0, -3, 1, 0.15f },
        { R"({"maxAdjustmentDB":0})", 0, -3, 1, 0.15f },
        { R"({"maxAdjustmentDB":"lots","globalGain":null,"adaptationSpeed":[2]})", 0, -3, 6, 0.15f },
        { R"({"targetCurve":42,"globalGain":50,"adaptationSpeed":0})", 9, 0, 6, 0.01f },
        { R"({"targetCurve":-1,"globalGain":-1e9,"adaptationSpeed":7})", 0, -12, 6, 1.0f },
        { R"({"targetCurve":"3","globalGain":"-1.5"})", 3, -1.5f, 6, 0.15f },
        { R"([1,2,3])", 0, -3, 6, 0.15f },
    };
    for (auto& c : cases)
    {
        PEQ p;
        p.fromJson (juce::JSON::parse (c.json));
        const auto r = p.getParameters();
        EXPECT_EQ (r.targetCurve, c.curve) << c.json;
        EXPECT_FLOAT_EQ (r.globalGain, c.global) << c.json;
        EXPECT_FLOAT_EQ (r.maxAdjustmentDB, c.maxAdj) << c.json;
        EXPECT_FLOAT_EQ (r.adaptationSpeed, c.speed) << c.json;
    }

    // The limit holds in the audio: "Dance" aims at +12 dB at 40 Hz, a hostile limit of -5
    // becomes 1 dB and the band never passes it.
    PEQ d;
    d.fromJson (juce::JSON::parse (R"({"targetCurve":8,"maxAdjustmentDB":-5,"adaptationSpeed":1})"));
    d.prepare ({ 44100.0, 512, 2 });
    d.bypassed = false;
    runSilence (d, 100 * 512);
    EXPECT_NEAR (d.getSmoothedGain (0, 0), 1.0f, 1e-3);
    for (int k = 0; k < PEQ::numBands; ++k)
    {
        EXPECT_LE (d.getSmoothedGain (0, k), 1.0f + 1e-6f);
        EXPECT_GE (d.getSmoothedGain (0, k), -1.0f - 1e-6f);
    }

    // NaN through a var takes the schema default; the state-file element clamps the phase mode.
    PEQ n;
    auto* o = new juce::DynamicObject();
    o->setProperty ("maxAdjustmentDB", std::nan (""));
    n.fromJson (juce::var (o));
    EXPECT_FLOAT_EQ (n.getParameters().maxAdjustmentDB, 6.0f);
    auto xml = juce::parseXML (R"(<PsychoacousticTargetEQ bypassed="0" phaseMode="17" maxAdjustmentDB="99" targetCurve="x"/>)");
    n.loadStateXml (*xml);
    EXPECT_EQ (n.getPhaseMode(), 4);
    EXPECT_FLOAT_EQ (n.getParameters().maxAdjustmentDB, 12.0f);
    EXPECT_EQ (n.getParameters().targetCurve, 0);
    EXPECT_FALSE (n.bypassed.load());
}
