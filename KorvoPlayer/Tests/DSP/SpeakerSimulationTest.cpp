#include <gtest/gtest.h>
#include "DSP/SpeakerSimulationProcessor.h"
#include "DspTestUtil.h"

#include <complex>
#include <iostream>

using namespace dsptest;
using SP = SpeakerSimulationProcessor;

namespace
{
// A processor with only the named sections running, prepared at `fs` with `p`.
std::unique_ptr<SP> sectionsOnly (const SP::Parameters& p, double fs, bool cab, bool crossfeed, bool hrtf, bool room)
{
    auto s = std::make_unique<SP>();
    s->setParameters (p);
    s->bypassCab = ! cab;
    s->bypassCrossfeed = ! crossfeed;
    s->bypassHRTF = ! hrtf;
    s->bypassRoom = ! room;
    s->bypassed = false;
    s->prepare ({ fs, 512, 2 });
    return s;
}

// Magnitude of an Audio EQ Cookbook section at f (double precision, from the published formulas).
double cookbookMagnitude (const char* kind, double f0, double q, double gainDb, double f, double fs)
{
    const double A = std::pow (10.0, gainDb / 40.0), w0 = 2 * juce::MathConstants<double>::pi * f0 / fs;
    const double cs = std::cos (w0), alpha = std::sin (w0) / (2 * q), sq = 2 * std::sqrt (A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    if (juce::String (kind) == "lowshelf")
    {
        b0 = A * ((A + 1) - (A - 1) * cs + sq); b1 = 2 * A * ((A - 1) - (A + 1) * cs); b2 = A * ((A + 1) - (A - 1) * cs - sq);
        a0 = (A + 1) + (A - 1) * cs + sq; a1 = -2 * ((A - 1) + (A + 1) * cs); a2 = (A + 1) + (A - 1) * cs - sq;
    }
    else if (juce::String (kind) == "highshelf")
    {
        b0 = A * ((A + 1) + (A - 1) * cs + sq); b1 = -2 * A * ((A - 1) + (A + 1) * cs); b2 = A * ((A + 1) + (A - 1) * cs - sq);
        a0 = (A + 1) - (A - 1) * cs + sq; a1 = 2 * ((A - 1) - (A + 1) * cs); a2 = (A + 1) - (A - 1) * cs - sq;
    }
    else
    {
        b0 = 1 + alpha * A; b1 = -2 * cs; b2 = 1 - alpha * A;
        a0 = 1 + alpha / A; a1 = -2 * cs; a2 = 1 - alpha / A;
    }
    const std::complex<double> z1 = std::polar (1.0, -2 * juce::MathConstants<double>::pi * f / fs), z2 = z1 * z1;
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

// Reverberation time from a Schroeder backward integral, fitted between -5 and -35 dB.
double schroederT60 (const std::vector<double>& y, double fs)
{
    std::vector<double> edc (y.size());
    double acc = 0;
    for (size_t i = y.size(); i-- > 0;)
        edc[i] = (acc += y[i] * y[i]);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const double d = 10 * std::log10 (edc[i] / edc[0] + 1e-30);
        if (d > -5 || d < -35)
            continue;
        const double t = (double) i / fs;
        sx += t; sy += d; sxx += t * t; sxy += t * d; ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}
} // namespace

TEST (SpeakerSimulation, ParameterRulesAndState)
{
    struct Case { int field; float in, stored; };
    const Case clamps[] = { { 1, 50.0f, 200.0f }, { 5, 120.0f, 90.0f }, { 6, -200.0f, -90.0f }, { 13, 7.5f, 5.0f },
                            { 0, -1.0f, 0.0f }, { 17, std::nanf (""), 0.9f } };
    for (auto c : clamps)
    {
        SP s;
        auto p = s.getParameters();
        p.field (c.field) = c.in;
        s.setParameters (p);
        EXPECT_FLOAT_EQ (s.getParameters().field (c.field), c.stored) << "field " << c.field;
    }

    SP s;
    const auto json = s.toJson();
    const char* keys[] = { "crossfeedAmount", "crossfeedCutoff", "crossfeedDelay", "hrtfIntensity", "headSize", "azimuth",
                           "elevation", "pinnaDepth", "shoulderReflect", "roomSize", "earlyLevel", "lateLevel",
                           "roomDamping", "cabType", "cabIntensity", "cabSize", "cabOffAxis", "cabOutput" };
    const auto& props = json.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 18);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);
    EXPECT_EQ ((double) json["crossfeedAmount"], (double) 0.3f);
    EXPECT_EQ ((double) json["cabOutput"], (double) 0.9f);

    auto before = s.getParameters();
    s.fromJson (juce::JSON::parse (R"({"azimuth": -45, "unknown": 3, "headSize": "wide"})"));
    before.azimuth = -45;
    EXPECT_TRUE (s.getParameters() == before) << "only the azimuth changes";
    s.fromJson (juce::var (3));
    s.fromJson (juce::JSON::parse ("[1, 2]"));
    EXPECT_TRUE (s.getParameters() == before) << "a non-object changes nothing";

    const auto d = SP::describeParameters();
    ASSERT_EQ (d.size(), 18u);
    EXPECT_EQ (d[13].type, "enum");
    EXPECT_EQ (d[13].options, SP::getCabTypeNames());
    EXPECT_EQ (d[13].options.size(), 6);
    EXPECT_TRUE (d[1].logarithmic);
    EXPECT_EQ (d[17].control, "dial");
    for (int i = 0; i < 18; ++i)
        EXPECT_NEAR (d[(size_t) i].defaultValue, SP::Parameters {}.field (i), 1e-6) << d[(size_t) i].id;
}

TEST (SpeakerSimulation, PresetsApplyWholeRowsAndIgnoreBadIndices)
{
    ASSERT_EQ (SP::getPresetNames().size(), 10);
    EXPECT_EQ (SP::getPresetNames()[5], "Concert Hall");
    EXPECT_TRUE (SP::presets[0].parameters == SP::Parameters {});
    for (auto& row : SP::presets)
        EXPECT_TRUE (SP::clamped (row.parameters) == row.parameters) << row.name << " lies inside the ranges";

    SP s;
    s.bypassRoom = true;
    s.setPreset (4);
    EXPECT_EQ (s.currentPreset.load(), 4);
    EXPECT_FLOAT_EQ (s.getParameters().cabType, 3.0f);
    for (int bad : { 10, 11, -1 })
    {
        s.setPreset (bad);
        EXPECT_EQ (s.currentPreset.load(), 4);
        EXPECT_TRUE (s.getParameters() == SP::presets[4].parameters);
    }
    s.setPreset (0);
    EXPECT_TRUE (s.getParameters() == SP::presets[0].parameters);
    EXPECT_TRUE (s.bypassRoom.load()) << "a preset leaves the section flags alone";
}

TEST (SpeakerSimulation, DesignedDelaysAndTaps)
{
    SP::Parameters p;
    p.azimuth = 90; p.headSize = 0.5f; p.hrtfIntensity = 1;
    auto d = SP::design (p, 48000, 8104);
    EXPECT_EQ (d.interauralLeft, 29);
    EXPECT_EQ (d.interauralRight, 0);
    p.azimuth = -30;
    d = SP::design (p, 48000, 8104);
    EXPECT_EQ (d.interauralLeft, 0);
    EXPECT_GT (d.interauralRight, 0);
    p.azimuth = 0;
    d = SP::design (p, 48000, 8104);
    EXPECT_EQ (d.interauralLeft + d.interauralRight, 0);

    p.crossfeedDelay = 0;
    p.roomSize = 0;
    d = SP::design (p, 48000, 8104);
    EXPECT_EQ (d.crossfeedDelay, 0);
    const int taps[] = { 168, 264, 456, 648, 840, 1032, 1320, 1608 };
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (d.tapDelays[(size_t) k], taps[k]);
    EXPECT_FLOAT_EQ (d.room.size, 0.3f);
    p.roomSize = 1;
    d = SP::design (p, 48000, 8104);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR (d.tapDelays[(size_t) k], 5 * taps[k], 1);
    EXPECT_NEAR (ProFDNReverb::reverbTime (0.3f), 0.811, 1e-3);
    EXPECT_NEAR (ProFDNReverb::reverbTime (1.0f), 8.0, 1e-4);
    EXPECT_NEAR (ProFDNReverb::earlyWeight (0.3f), 0.5498, 1e-3);
    EXPECT_FLOAT_EQ (ProFDNReverb::earlyWeight (1.0f), 0.2f);
}

TEST (SpeakerSimulation, MeasuredInterauralDelayMatchesTheSphericalHead)
{
    SP::Parameters p;
    p.azimuth = 90; p.headSize = 0.5f; p.hrtfIntensity = 1;
    auto s = sectionsOnly (p, 48000, false, false, true, false);
    juce::AudioBuffer<float> b (2, 1024);
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    runContext (*s, b);
    // The head model's wet part is b = 0.6 of the output at full intensity.
    b.addSample (0, 0, -0.4f);
    b.addSample (1, 0, -0.4f);
    int best = 0;
    double bestValue = -1;
    for (int lag = -100; lag <= 100; ++lag)
    {
        double acc = 0;
        for (int i = 0; i < 1024; ++i)
            if (i - lag >= 0 && i - lag < 1024)
                acc += b.getSample (0, i) * b.getSample (1, i - lag);
        if (acc > bestValue)
            bestValue = acc, best = lag;
    }
    EXPECT_EQ (best, 29) << "left ear lags by int(48000 * 2 * 0.107 / 343)";
}

TEST (SpeakerSimulation, CrossfeedFollowsTheButterworthResponseAndItsDelay)
{
    const double fs = 48000;
    SP::Parameters p;
    p.crossfeedAmount = 1; p.crossfeedCutoff = 800; p.crossfeedDelay = 0;
    for (double f : { 100.0, 400.0, 800.0, 1600.0, 3200.0, 6400.0 })
    {
        auto s = sectionsOnly (p, fs, false, true, false, false);
        auto b = sine (f, fs, 48000, 0.5f);
        b.clear (1, 0, b.getNumSamples());
        runContext (*s, b);
        const double ratio = std::tan (juce::MathConstants<double>::pi * f / fs) / std::tan (juce::MathConstants<double>::pi * 800 / fs);
        const double expected = 0.5 * 0.5 / std::sqrt (1 + std::pow (ratio, 4));
        const double got = amplitudeAt (b.getReadPointer (1, 24000), 24000, f, fs);
        EXPECT_NEAR (db (got), db (expected), 0.05) << f << " Hz";
    }

    p.crossfeedDelay = 1;   // 48 samples
    auto s = sectionsOnly (p, fs, false, true, false, false);
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    b.setSample (0, 0, 1.0f);
    runContext (*s, b);
    int first = -1;
    for (int i = 0; i < 256 && first < 0; ++i)
        if (std::abs (b.getSample (1, i)) > 1e-9f)
            first = i;
    EXPECT_EQ (first, 48);
}

TEST (SpeakerSimulation, CabinetFollowsTheCookbookSections)
{
    const double fs = 48000;
    SP::Parameters p;
    p.cabType = 3; p.cabSize = 1; p.cabOffAxis = 1; p.cabIntensity = 1; p.cabOutput = 1;
    // CarAudio: +6 dB shelf at 120 Hz, +2 dB peak at 3 kHz (Q 1.2), -10 dB shelf at 6 kHz.
    for (double f : { 30.0, 120.0, 500.0, 3000.0, 6000.0, 16000.0 })
    {
        auto s = sectionsOnly (p, fs, true, false, false, false);
        auto b = sine (f, fs, 48000, 0.001f);
        runContext (*s, b);
        const double expected = cookbookMagnitude ("lowshelf", 120, 0.707, 6, f, fs) * cookbookMagnitude ("peak", 3000, 1.2, 2, f, fs)
                              * cookbookMagnitude ("highshelf", 6000, 0.707, -10, f, fs);
        const double got = amplitudeAt (b.getReadPointer (0, 24000), 24000, f, fs) / 0.001;
        EXPECT_NEAR (db (got), db (expected), 0.05) << f << " Hz";
        if (f == 30.0)
            EXPECT_NEAR (db (got), 6.0, 0.3);
        if (f == 16000.0)
            EXPECT_NEAR (db (got), -10.0, 0.6);
    }
}

TEST (SpeakerSimulation, RoomDecayTimeFollowsTheSize)
{
    const double fs = 48000;
    for (float size : { 0.3f, 0.5f, 0.8f, 1.0f })
    {
        ProFDNReverb r;
        ProFDNReverb::Settings s;
        s.size = size; s.damping = 0;
        r.setSettings (s);
        r.prepare (fs);
        const double t60 = 0.1 + 7.9 * size * size;
        const int n = (int) ((1.2 * t60 + 0.3) * fs);
        juce::dsp::IIR::Filter<double> band[2];
        for (auto& f : band)
            f.coefficients = juce::dsp::IIR::Coefficients<double>::makeBandPass (fs, 500.0, std::sqrt (2.0));
        std::vector<double> y ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            float yl, yr;
            r.process (i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f, yl, yr);
            y[(size_t) i] = band[1].processSample (band[0].processSample (yl));
        }
        const double measured = schroederT60 (y, fs);
        EXPECT_NEAR (measured, t60, 0.2 * t60) << "size " << size;
        std::cout << "[ figures ] room size " << size << ": RT60 " << measured << " s, target " << t60 << " s\n";
    }
}

TEST (SpeakerSimulation, RotationKeepsTurningAfterMinutes)
{
    // At 96 kHz an unwrapped float angle stops moving after about five and a half minutes.
    const double fs = 96000;
    ProFDNReverb r;
    r.prepare (fs);
    float yl, yr;
    for (int i = 0; i < (int) (fs * 60 * 7); ++i)
        r.process (0, 0, yl, yr);
    const float before = r.getRotationAngle();
    for (int i = 0; i < 9600; ++i)
        r.process (0, 0, yl, yr);
    float moved = r.getRotationAngle() - before;
    if (moved < 0)
        moved += juce::MathConstants<float>::twoPi;
    EXPECT_NEAR (moved, 0.1f * juce::MathConstants<float>::pi, 1e-3f);
    EXPECT_GE (r.getRotationAngle(), 0.0f);
    EXPECT_LT (r.getRotationAngle(), juce::MathConstants<float>::twoPi);
    EXPECT_EQ (yl, 0.0f) << "silence in gives exact silence out";
}

TEST (SpeakerSimulation, PassesAudioUnchangedWhenNothingIsActive)
{
    SP::Parameters quiet;
    quiet.crossfeedAmount = quiet.hrtfIntensity = quiet.cabIntensity = 0.0009f;
    quiet.earlyLevel = quiet.lateLevel = 0.001f;
    struct Case { const char* what; SP::Parameters p; int channels; };
    const Case cases[] = { { "levels below their thresholds", quiet, 2 }, { "mono block", SP::Parameters {}, 1 } };
    for (auto& c : cases)
    {
        auto s = sectionsOnly (c.p, 48000, true, true, true, true);
        auto b = sine (440, 48000, 4096, 0.5f, c.channels);
        const auto original = b;
        runContext (*s, b);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (b.getSample (ch, i), original.getSample (ch, i)) << c.what;
    }
}

TEST (SpeakerSimulation, ParameterChangesAndResetsFromAnotherThreadStayClean)
{
    // Presets, states and resets arrive from the message thread while blocks run; the audio
    // side takes them whole at block start and never resizes a line.
    SP s;
    s.bypassed = false;
    s.prepare ({ 96000, 512, 2 });
    EXPECT_TRUE (staysCleanWhileWritten (s, [&s] (int i)
    {
        s.setPreset (i % 10);
        auto p = s.getParameters();
        p.crossfeedDelay = (float) (i % 11) / 10.0f;
        p.headSize = (float) (i % 7) / 6.0f;
        p.azimuth = (float) (i % 181) - 90.0f;
        p.earlyLevel = p.lateLevel = 1;
        s.setParameters (p);
        if (i % 5 == 0)
            s.reset();
    }, 3000));
}
