/*
 * Checks the equalizer in two layers: first the filter design functions of EqDesign, then
 * EqualizerProcessor, which applies such filters to audio. The design tests compare magnitudes
 * with analogue formulas, identities and the stability limits of a second-order filter. The
 * processor tests measure sines and an impulse and hold the result against the design, and also
 * cover solo, bypass, the JSON state and the linear-phase mode. The serialised form of the
 * parameter descriptors is checked in between.
 */
#include <gtest/gtest.h>
#include "DSP/EqualizerProcessor.h"
#include "DSP/DspParamDescriptor.h"
#include "DspTestUtil.h"

using namespace dsptest;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Textbook analogue prototypes, evaluated at the prewarped analogue frequency; the
// family's correction constant moves the result off them by a bounded amount.
double analogPeakDb (double f, double f0, double gainDb, double q, double fs)
{
    const double w = std::tan (pi * f / fs) / std::tan (pi * f0 / fs);
    // The division is by 40 and not 20 because the peak's gain is A squared: at w = 1 the fraction
    // below reduces to (A / q) / (1 / (A * q)). For 12 dB, A is 1.995 and A * A is 3.98, which is
    // 12 dB again.
    const double A = std::pow (10.0, gainDb / 40.0);
    const std::complex<double> s (0.0, w);
    const auto h = (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (EqualizerDesign, SectionIdentitiesAtDcAndNyquist)
{
    const double fs = 48000;
    struct Case { int type; double gain; double dcExpect; };
    // Expected magnitude at DC: a low shelf shows its full gain there (6 dB is 1.995), a high-pass
    // blocks it, and the other three types leave it at 1.
    const Case cases[] = {
        { EqDesign::Peak, 6.0, 1.0 }, { EqDesign::LowShelf, 6.0, std::pow (10.0, 6.0 / 20.0) },
        { EqDesign::HighShelf, -9.0, 1.0 }, { EqDesign::LPF, 0.0, 1.0 }, { EqDesign::HPF, 0.0, 0.0 },
    };
    for (auto& c : cases)
    {
        auto b = EqDesign::design (c.type, 1000, c.gain, 0.707, fs);
        // This overload of magnitude takes coefficients and an angle in radians per sample, where
        // 0 is DC and pi is Nyquist. The one that takes a type works in hertz.
        EXPECT_NEAR (EqDesign::magnitude (b, 0.0), c.dcExpect, 1e-6) << "type " << c.type;
    }
    EXPECT_NEAR (EqDesign::magnitude (EqDesign::bandPass (1000, 2.0, fs), 0.0), 0.0, 1e-6);
    // LPF zeros sit inside the unit circle, so Nyquist is attenuated but not zero.
    const double lpNyq = EqDesign::magnitude (EqDesign::design (EqDesign::LPF, 1000, 0, 0.707, fs), pi);
    EXPECT_GT (lpNyq, 0.0);
    EXPECT_LT (lpNyq, 0.01);
    // Unknown types: flat magnitude, allpass coefficients.
    EXPECT_EQ (EqDesign::magnitude (7, 1000, 6, 1, 500, fs), 1.0f);
    EXPECT_NEAR (EqDesign::magnitude (EqDesign::design (7, 300, 6, 1, fs), 0.3), 1.0, 1e-5);
}

TEST (EqualizerDesign, PeakFollowsAnalogPrototypeAndInverts)
{
    const double fs = 48000;
    // Table: frequency -> analogue peak response, tolerance 0.6 dB (the family's offset).
    for (double gain : { -12.0, -6.0, 6.0, 12.0 })
        for (double f : { 50.0, 250.0, 700.0, 1000.0, 1400.0, 4000.0, 12000.0 })
        {
            const double got = 20.0 * std::log10 (EqDesign::magnitude (2, 1000, gain, 1.0, f, fs));
            EXPECT_NEAR (got, analogPeakDb (f, 1000, gain, 1.0, fs), 0.6) << "gain " << gain << " f " << f;
        }
    // +g and -g in series are flat for shelves and peaks.
    for (int type : { 1, 2, 3 })
        for (double f : { 30.0, 900.0, 3000.0, 20000.0 })
        {
            // A cut must be the reciprocal of the boost: +9 dB is a factor of 2.818 and -9 dB one
            // of 0.355, with product 1.
            const double up = EqDesign::magnitude (type, 2000, 9, 0.9, f, fs);
            const double down = EqDesign::magnitude (type, 2000, -9, 0.9, f, fs);
            EXPECT_NEAR (up * down, 1.0, 1e-4) << type << " " << f;
        }
    EXPECT_NEAR (EqDesign::magnitude (2, 1000, 0, 3, 1234, fs), 1.0, 1e-6);
}

TEST (EqualizerDesign, ShelvesAndPassFiltersMatchAnalogueCorners)
{
    const double fs = 96000;
    // By the values expected here, type 0 is a high-pass, 1 a low shelf, 3 a high shelf and 4 a
    // low-pass. The pass filters fall by 40 dB per decade, and they sit at 0 dB in the pass band
    // although the loop hands them the gain of 12 as well.
    struct Row { int type; double f; double expectDb; double tol; };
    // Shelf gain 12 dB at 1 kHz corner: full gain far on the shelf side, half (6 dB) at the corner.
    const Row rows[] = {
        { 1, 20, 12, 0.3 }, { 1, 1000, 6, 1.0 }, { 1, 20000, 0, 0.3 },
        { 3, 20, 0, 0.3 },  { 3, 1000, 6, 1.0 }, { 3, 30000, 12, 0.5 },
        { 0, 100, -40, 1.0 }, { 0, 1000, -3.0, 1.0 }, { 0, 10000, 0, 0.3 },
        { 4, 100, 0, 0.3 }, { 4, 1000, -3.0, 1.0 }, { 4, 10000, -40, 1.5 },
    };
    for (auto& r : rows)
    {
        const double got = 20.0 * std::log10 (juce::jmax (1e-9f, EqDesign::magnitude (r.type, 1000, 12, 0.707, r.f, fs)));
        EXPECT_NEAR (got, r.expectDb, r.tol) << "type " << r.type << " at " << r.f;
    }
}

TEST (EqualizerDesign, HostileInputsStayStable)
{
    // Q <= 0, NaN, frequencies at or beyond Nyquist: the design must still give a stable, finite filter.
    const double inputs[][3] = { { 1000, 6, 0 }, { 1000, 6, -3 }, { 24000, 6, 1 }, { 90000, 6, 1 }, { NAN, NAN, NAN }, { 0, 200, 1 } };
    for (auto& in : inputs)
        for (int type = 0; type < 5; ++type)
        {
            auto b = EqDesign::design (type, in[0], in[1], in[2], 48000);
            for (double v : { b.b0, b.b1, b.b2, b.a1, b.a2 })
                ASSERT_TRUE (std::isfinite (v));
            // Stability triangle of a second-order denominator.
            EXPECT_LT (std::abs (b.a2), 1.0);
            // Together with the line above this keeps both poles inside the unit circle. With a1 =
            // -1.8, a2 = 0.85 passes (1.8 < 1.85), while a2 = 0.75 fails (1.8 > 1.75) and has a
            // pole at about 1.14.
            EXPECT_LT (std::abs (b.a1), 1.0 + b.a2);
        }
}

TEST (Equalizer, AudioPathMatchesDesignedMagnitude)
{
    const double fs = 48000;
    EqualizerProcessor eq;
    eq.prepare ({ fs, 512, 2 });
    eq.bypassed = false;
    // The call passes no type, so the band keeps the one it starts with; the complement call below
    // relies on that being type 2.
    eq.setBand (5, 1000, 9, 1.5);
    for (int mode : { 0, 1 })
    {
        eq.setPhaseMode (mode);
        for (double f : { 100.0, 700.0, 1000.0, 3000.0 })
        {
            // Clears the filter state left by the previous tone, so each measurement starts from
            // rest.
            eq.reset();
            auto buf = sine (f, fs, 9600, 0.25f);
            const double in = rms (buf, 4800);
            eq.processBlock (buf);
            double expect = 20.0 * std::log10 (EqualizerProcessor::getBandMagnitude (eq.getBand (5), (float) f, (float) fs));
            if (mode == 1)
            {
                // Parallel structure: x + (G - 1) * complement(x).
                const auto c = EqDesign::complement (2, 1000, 9, 1.5, fs);
                const float cf[5] = { (float) c.b0, (float) c.b1, (float) c.b2, (float) c.a1, (float) c.a2 };
                // G is 10^(9 / 20) = 2.818. Where the complement's response is 1 the sum is 1 +
                // 1.818 = 2.818, the full 9 dB; where it is 0 the signal passes unchanged.
                const auto h = 1.0f + (std::pow (10.0f, 9.0f / 20.0f) - 1.0f) * EqDesign::response (cf, (float) (2 * pi * f / fs));
                expect = 20.0 * std::log10 (std::abs (h));
            }
            EXPECT_NEAR (db (rms (buf, 4800) / in), expect, 0.1) << "mode " << mode << " f " << f;
        }
    }
}

TEST (Equalizer, FlatAtZeroGainBypassBitExactAndSolo)
{
    EqualizerProcessor eq;
    eq.prepare ({ 44100, 512, 2 });
    auto ref = sine (440, 44100, 2048, 0.7f);
    auto buf = ref;
    eq.processBlock (buf); // bypassed by default
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (buf.getSample (0, i), ref.getSample (0, i));

    eq.bypassed = false;
    eq.setMasterGain (-6.0f);
    buf = ref;
    eq.processBlock (buf);
    EXPECT_NEAR (db (rms (buf, 1024) / rms (ref, 1024)), -6.0, 0.05);

    // Soloing band 5 makes only band 5 act in the curve.
    eq.setMasterGain (0.0f);
    eq.setBandGain (1, 12);
    eq.setBandGain (5, 6);
    eq.setBandSolo (5, true);
    auto curve = eq.getFrequencyResponse (500);
    const auto peak = *std::max_element (curve.begin(), curve.end());
    // If band 1 still counted, the maximum would be about 12; the soloed band alone gives 6. The
    // tolerance allows for curve points that miss the exact centre.
    EXPECT_NEAR (peak, 6.0, 0.2);
    eq.setBandBypass (5, true); // soloed but off: nothing acts
    curve = eq.getFrequencyResponse (500);
    EXPECT_NEAR (*std::max_element (curve.begin(), curve.end()), 0.0, 1e-4);
}

TEST (Equalizer, JsonRoundTripAndHostileValuesAreClamped)
{
    EqualizerProcessor a;
    a.setBand (3, 321, 4.5f, 2.0f);
    a.setBandType (3, 4);
    a.setBandBypass (7, true);
    a.setPhaseMode (1);
    a.setMasterGain (-3.0f);
    EqualizerProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (a.toJson()), juce::JSON::toString (b.toJson()));

    struct Case { const char* json; int band; float freq, gain, q; int type; int phase; };
    // Numbers out of range are clamped (1e9 to 20000, -99 to -12, Q 0 to 0.1), while absent values
    // and ones that aren't numbers give the band's own default, such as 30 Hz for band 0 and 60 Hz
    // for band 1. The string 3 counts as a number, abc does not. The null entry still takes up
    // index 0, so the object after it applies to band 1.
    const Case cases[] = {
        { R"({"bands":[{"frequency":1e9,"gain":99,"qFactor":0}]})", 0, 20000, 12, 0.1f, 1, 0 },
        { R"({"bands":[{"frequency":-5,"gain":-99,"qFactor":-1,"type":42}]})", 0, 20, -12, 0.1f, 4, 0 },
        { R"({"phaseMode":9,"bands":[{"frequency":"abc","gain":[1],"qFactor":{"x":1},"type":-3}]})", 0, 30, 0, 0.707f, 0, 4 },
        { R"({"phaseMode":-2,"bands":[null, {"gain":"3"}]})", 1, 60, 3, 0.707f, 2, 0 },
    };
    for (auto& c : cases)
    {
        EqualizerProcessor eq;
        eq.fromJson (juce::JSON::parse (c.json));
        auto band = eq.getBand (c.band);
        EXPECT_FLOAT_EQ (band.frequency, c.freq) << c.json;
        EXPECT_FLOAT_EQ (band.gain, c.gain) << c.json;
        EXPECT_FLOAT_EQ (band.qFactor, c.q) << c.json;
        EXPECT_EQ (band.type, c.type) << c.json;
        EXPECT_EQ (eq.getPhaseMode(), c.phase) << c.json;
    }
    EqualizerProcessor eq;
    eq.fromJson (juce::var ("not an object"));
    eq.fromJson (juce::JSON::parse ("[1,2,3]"));
    eq.setMasterGain (-150.0f);
    EXPECT_EQ ((double) eq.toJson()["masterGain"], -100.0);
    eq.setBand (99, 1, 1, 1); // out of range index: ignored
}

TEST (DspParamDescriptor, SerialisesOnlyWhatIsSet)
{
    DspParamDescriptor d;
    auto json = juce::JSON::toString (serializeDescriptor (d), true);
    // The exact text also fixes the key order and the absence of options, visibleWhen and
    // itemSchema on a descriptor that doesn't set them.
    EXPECT_EQ (json, R"({"id": "", "label": "", "type": "", "min": 0.0, "max": 1.0, "step": 0.01, "default": 0.0})");

    auto e = DspParamDescriptor::makeEnum ("m", "Mode", { "A", "B" }, 1);
    e.visibleWhen.dependsOn = "x";
    auto v = serializeDescriptor (e);
    EXPECT_EQ (v["options"].size(), 2);
    EXPECT_EQ (juce::JSON::toString (v["visibleWhen"], true), R"({"dependsOn": "x"})");
    // The type string decides whether options are written: spelled Enum, it makes them vanish
    // although the list still holds two entries.
    e.type = "Enum";
    EXPECT_FALSE (serializeDescriptor (e).hasProperty ("options"));

    auto schema = EqualizerProcessor::describeParameters();
    ASSERT_EQ (schema.size(), 3u);
    // The copy has to own its itemSchema, so that a change in it doesn't reach the schema it came
    // from.
    auto copy = schema[2];
    copy.itemSchema[0].label = "changed";
    EXPECT_EQ (schema[2].itemSchema[0].label, "Type");
    auto bands = serializeDescriptor (schema[2]);
    EXPECT_EQ (bands["itemSchema"].size(), 5);
    EXPECT_TRUE ((bool) bands["itemSchema"][1]["logarithmic"]);
}

TEST (Equalizer, LinearPhaseModeDelaysByFftSizeAndMakesResponseSymmetric)
{
    struct Case { double fs; int delay; };
    // The delay doubles with the rate and so stays the same in time: 8192 / 48000 and 16384 /
    // 96000 are both about 171 ms.
    for (auto c : { Case { 48000, 8192 }, Case { 96000, 16384 } })
    {
        EqualizerProcessor eq;
        eq.prepare ({ c.fs, 512, 2 });
        eq.bypassed = false;
        eq.setPhaseMode (4);
        eq.setBand (5, 1000, 9, 1.0f);
        // Three delays are 48 or 96 whole blocks of 512, so the views taken in the loop never run
        // past the end.
        juce::AudioBuffer<float> b (2, 3 * c.delay);
        b.clear();
        b.setSample (0, 0, 1.0f);
        b.setSample (1, 0, 1.0f);
        for (int s = 0; s < b.getNumSamples(); s += 512)
        {
            // This constructor refers to b's memory from sample s on and copies nothing, so
            // processBlock writes its result straight into b.
            juce::AudioBuffer<float> v (b.getArrayOfWritePointers(), 2, s, 512);
            eq.processBlock (v);
        }
        EXPECT_EQ (eq.getLatencySamples(), c.delay);
        // A symmetric response also rings before its peak, so silence is required only up to 2048
        // samples ahead of the delay.
        for (int i = 0; i < c.delay - 2048; ++i)
            ASSERT_NEAR (b.getSample (0, i), 0.0f, 1e-6) << i;
        // The peak of the response sits at the delay, and the response is symmetric about it.
        int peakAt = 0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, peakAt)))
                peakAt = i;
        EXPECT_EQ (peakAt, c.delay);
        const float peak = b.getSample (0, peakAt);
        for (int k = 1; k < 400; ++k)
            EXPECT_NEAR (b.getSample (0, c.delay + k), b.getSample (0, c.delay - k), 0.01f * peak) << k;
        // Magnitude kept: the energy of the response equals that of the minimum-phase filter's.
        double e = 0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            e += b.getSample (0, i) * b.getSample (0, i);
        // By Parseval's theorem, filters of equal magnitude have impulse responses of equal energy
        // whatever their phase. ref has the same band as eq but keeps its initial phase mode, so
        // the energies can be compared directly.
        EqualizerProcessor ref;
        ref.prepare ({ c.fs, 512, 2 });
        ref.bypassed = false;
        ref.setBand (5, 1000, 9, 1.0f);
        juce::AudioBuffer<float> r (2, 3 * c.delay);
        r.clear();
        r.setSample (0, 0, 1.0f);
        ref.processBlock (r);
        double er = 0;
        for (int i = 0; i < r.getNumSamples(); ++i)
            er += r.getSample (0, i) * r.getSample (0, i);
        EXPECT_NEAR (10 * std::log10 (e / er), 0.0, 0.1);
    }
}
