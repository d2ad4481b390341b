/*
 * Checks equaliser presets from three sources: the built-in table, parametric text and XML files.
 * Built-in presets are loaded into an equaliser whose impulse response is rendered, trimmed and
 * transformed one frequency at a time, then compared in dB with the product of the band formulas.
 * Text imports are judged by reading the bands back and, for extreme values, by running a sine
 * through the result. The file test points HOME at a temporary folder before asking for the preset
 * folder, and puts it back at the end.
 */
#include <gtest/gtest.h>
#include "DSP/EQPresets.h"
#include "DSP/EqualizerProcessor.h"
#include "DspTestUtil.h"

#include <cmath>
#include <complex>
#include <iostream>

namespace
{
// Frequency, type and Q stay as the equaliser holds them, since a preset carries just twelve gains
// and a master gain. Clearing each bypass makes every gain count.
void applyPreset (EqualizerProcessor& eq, const EQPreset& p)
{
    for (int i = 0; i < 12; ++i)
    {
        eq.setBandBypass (i, false);
        eq.setBandGain (i, p.bandGains[i]);
    }
    eq.setMasterGain (p.masterGain);
}

// The equaliser's impulse response (minimum-phase structure), long enough for the lowest band
// to have died away.
std::vector<double> impulseResponse (EqualizerProcessor& eq, double fs, int length)
{
    eq.prepare ({ fs, 4096, 2 });
    eq.bypassed.store (false);
    juce::AudioBuffer<float> block (2, 4096);
    std::vector<double> h;
    h.reserve ((size_t) length);
    // Whole blocks are rendered, so the result is rounded up to a multiple of 4096. The caller's 1
    // << 19 is exactly 128 blocks.
    for (int start = 0; start < length; start += 4096)
    {
        // processBlock works in place, so without this the previous output would be fed back in as
        // input.
        block.clear();
        if (start == 0)
        {
            block.setSample (0, 0, 1.0f);
            block.setSample (1, 0, 1.0f);
        }
        eq.processBlock (block);
        for (int i = 0; i < 4096; ++i)
            h.push_back (block.getSample (0, i));
    }
    return h;
}

// Drops the end of the response whose magnitudes sum to at most 1e-9: no transform below can
// move by more than that, under 1e-7 dB at the presets' lowest gains. The long render stays (the
// slowest band's decay decides where the cut falls); the transforms no longer run over silence.
std::vector<double> withoutSilentTail (std::vector<double> h)
{
    double tail = 0;
    size_t length = h.size();
    // The sum is tested before a sample is dropped, so the discarded total never passes the limit.
    // With 4e-10, 5e-10 and 3e-10 read from the end, two go (9e-10) and the third stays, as it
    // would make 1.2e-9. A NaN compares false and stops the loop, so a response ending in NaN
    // keeps its full length and fails the caller's length check.
    while (length > 0 && tail + std::abs (h[length - 1]) <= 1e-9)
        tail += std::abs (h[--length]);
    h.resize (length);
    return h;
}

// Evaluates the Fourier sum at one frequency, which need not fall on an FFT bin. It is not divided
// by the length, because h is an impulse response: a lone 1 at the start gives 0 dB.
double transformDb (const std::vector<double>& h, double f, double fs)
{
    std::complex<double> sum {};
    const std::complex<double> step = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / fs);
    std::complex<double> w = 1.0;
    for (double x : h)
    {
        sum += x * w;
        w *= step;
        if (((&x - h.data()) & 1023) == 0)
            w /= std::abs (w); // keep the rotation on the unit circle
    }
    return 20.0 * std::log10 (std::abs (sum));
}

// Sections in series multiply, so linear gains are gathered first and turned into dB once. A
// master of -5 dB (0.562) and one band at +6 dB (1.995) give 1.122, or +1 dB.
double analyticDb (EqualizerProcessor& eq, double f, double fs)
{
    double m = eq.getMasterGainLinear();
    for (int i = 0; i < 12; ++i)
    {
        const auto b = eq.getBand (i);
        if (! b.bypass)
            m *= EqualizerProcessor::getBandMagnitude (b, (float) f, (float) fs);
    }
    return 20.0 * std::log10 (m);
}
} // namespace

TEST (EQPresets, BuiltInPresetsMeasureAsTheAnalyticResponse)
{
    const auto presets = EQPresets::getBuiltInPresets();
    ASSERT_EQ (presets.size(), 13);
    const char* names[] = { "Rock", "Pop", "Jazz", "Classical", "Bass Boost", "Treble Boost", "Vocal",
                            "Electronic", "Hip-Hop", "Acoustic", "Live", "Dance", "Soft" };
    for (int i = 0; i < 13; ++i)
    {
        EXPECT_EQ (presets[i].name, names[i]);
        EXPECT_FALSE (presets[i].isCustom);
        EXPECT_EQ (presets[i].bandGains[0], 0.0f);
        EXPECT_EQ (presets[i].bandGains[11], 0.0f);
    }
    EXPECT_EQ (presets[0].masterGain, -5.0f);
    EXPECT_EQ (presets[12].bandGains[10], -3.0f);

    for (double fs : { 48000.0, 96000.0 })
        for (auto& p : presets)
        {
            SCOPED_TRACE ((p.name + " @ " + juce::String (fs)).toStdString());
            EqualizerProcessor eq;
            applyPreset (eq, p);
            const auto full = impulseResponse (eq, fs, 1 << 19); // long enough for the 30 Hz shelf to die away at 96 kHz
            const auto h = withoutSilentTail (full);
            ASSERT_LT (h.size(), full.size()) << "the response has not died away";

            std::vector<double> freqs;
            // The band centres must come first: the report below uses k < 12 as an index into
            // bandGains.
            for (int i = 0; i < 12; ++i)
                freqs.push_back (eq.getBand (i).frequency);
            for (int i = 0; i < 200; ++i)
                freqs.push_back (20.0 * std::pow (1000.0, i / 199.0)); // 20 Hz .. 20 kHz

            double worst = 0;
            juce::String bandLine;
            for (size_t k = 0; k < freqs.size(); ++k)
            {
                const double measured = transformDb (h, freqs[k], fs);
                const double expected = analyticDb (eq, freqs[k], fs);
                worst = juce::jmax (worst, std::abs (measured - expected));
                // Printed for reading and not asserted, as neighbouring bands overlap and shift
                // the level at a centre away from its nominal gain.
                if (k < 12)
                    bandLine << juce::String (measured, 2) << "(" << juce::String (p.bandGains[k] + p.masterGain, 0) << ") ";
            }
            // Single-precision sections put up to ~0.06 dB of error into the 30-60 Hz bands at
            // 96 kHz (coefficients of poles that close to z = 1); 48 kHz holds 0.05 dB.
            EXPECT_LT (worst, fs < 50000 ? 0.05 : 0.06);
            std::cout << p.name << " @" << fs << " (" << h.size() << " samples): worst " << juce::String (worst, 4) << " dB; band dB (nominal gain+master): "
                      << bandLine << "\n";
        }
}

TEST (EQPresets, ParametricTextFillsBandsInLineOrder)
{
    EqualizerProcessor eq;
    eq.setBandType (5, 4);
    EQPresets::applyParametricEQString ("Preamp: -6 dB\n"
                                        "Filter 1: ON PK Fc 105 Hz Gain 3.2 dB Q 0.70\n"
                                        "Filter 2: ON HPQ Fc 30 Hz Q 0.7\n"
                                        "Filter 3: OFF LSC Fc 100 Hz Gain 4 dB Q 0.7\n",
                                        &eq);
    EXPECT_NEAR (eq.getMasterGainLinear(), 0.501, 0.001);
    auto b0 = eq.getBand (0);
    EXPECT_FALSE (b0.bypass);
    EXPECT_EQ (b0.type, 2);
    EXPECT_FLOAT_EQ (b0.frequency, 105.0f);
    EXPECT_FLOAT_EQ (b0.gain, 3.2f);
    EXPECT_FLOAT_EQ (b0.qFactor, 0.70f);
    // A line without a gain still takes its place, which is why Filter 3 is looked for in band 2
    // and not in band 1.
    auto b1 = eq.getBand (1); // eight tokens: uses the band up, which stays reset
    EXPECT_TRUE (b1.bypass);
    EXPECT_EQ (b1.gain, 0.0f);
    auto b2 = eq.getBand (2);
    EXPECT_TRUE (b2.bypass);
    EXPECT_EQ (b2.type, 1);
    EXPECT_FLOAT_EQ (b2.gain, 4.0f);
    for (int i = 3; i < 12; ++i)
    {
        EXPECT_TRUE (eq.getBand (i).bypass);
        EXPECT_FLOAT_EQ (eq.getBand (i).qFactor, 0.707f);
    }
    EXPECT_EQ (eq.getBand (5).type, 4); // type and frequency of untouched bands stay

    struct PreampCase
    {
        const char* text;
        double linear;
    };
    // A preamp without its unit gives unity, neither -6 dB (0.501) nor the earlier setting. In the
    // last text the closing 0 dB line decides, so the -3 dB (0.708) before it leaves no trace.
    const PreampCase preamps[] = { { "Preamp: -6", 1.0 }, { "Preamp: -120 dB", 0.0 }, { "preamp: -3 dB\nPreamp: 0 dB", 1.0 } };
    for (auto& c : preamps)
    {
        // -2 dB is 0.794, which matches none of the expected values, so a setting left over from
        // before the import would show.
        eq.setMasterGain (-2.0f);
        EQPresets::applyParametricEQString (c.text, &eq);
        EXPECT_NEAR (eq.getMasterGainLinear(), c.linear, 1e-4) << c.text;
    }

    juce::String many;
    // Fifteen lines meet twelve bands. The twelfth line carries 1200 Hz, so the last band shows
    // that the surplus lines neither wrapped round nor replaced it.
    for (int i = 0; i < 15; ++i)
        many << "Filter " << (i + 1) << ": ON PK Fc " << (100 * (i + 1)) << " Hz Gain 1 dB Q 1\n";
    EQPresets::applyParametricEQString (many, &eq);
    EXPECT_FLOAT_EQ (eq.getBand (11).frequency, 1200.0f);
}

// Imported values reach the audio thread only through the clamping setters: Q of 0 or less,
// a frequency at or above Nyquist and absurd gains give a stable, finite filter.
TEST (EQPresets, HostileParametricValuesStayFiniteAndStable)
{
    EqualizerProcessor eq;
    EQPresets::applyParametricEQString ("Preamp: nan dB\n"
                                        "Filter 1: ON PK Fc 30000 Hz Gain 3 dB Q 0\n"
                                        "Filter 2: ON LP Fc 16000 Hz Gain 0 dB Q -5\n"
                                        "Filter 3: ON HSC Fc 1e39 Hz Gain 1e39 dB Q 1e-30\n"
                                        "Filter 4: ON PK Fc nan Hz Gain inf dB Q inf\n",
                                        &eq);
    for (int i = 0; i < 4; ++i)
    {
        const auto b = eq.getBand (i);
        EXPECT_TRUE (std::isfinite (b.frequency) && std::isfinite (b.gain) && std::isfinite (b.qFactor)) << i;
        EXPECT_GE (b.qFactor, 0.1f) << i;
        EXPECT_LE (b.frequency, 20000.0f) << i;
        EXPECT_LE (std::abs (b.gain), 12.0f) << i;
    }
    EXPECT_TRUE (std::isfinite (eq.getMasterGainLinear()));

    // Nyquist is 16 kHz at the lower rate, exactly the frequency of Filter 2 and below the 20 kHz
    // ceiling checked above. At 44.1 kHz it is 22.05 kHz, so the same bands fit.
    for (double fs : { 32000.0, 44100.0 })
    {
        eq.prepare ({ fs, 512, 2 });
        eq.bypassed.store (false);
        auto buf = dsptest::sine (1000.0, fs, (int) fs);
        for (int start = 0; start < buf.getNumSamples(); start += 512)
        {
            // The view refers to the samples of buf without copying them, so the output lands
            // there for the final check. The last view is shorter: 256 samples at 32 kHz, 68 at
            // 44.1 kHz.
            juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), 2, start, juce::jmin (512, buf.getNumSamples() - start));
            eq.processBlock (view);
        }
        EXPECT_TRUE (dsptest::allFinite (buf, 100.0f)) << fs;
    }
}

TEST (EQPresets, CustomPresetFilesAreReadLeniently)
{
    // A private home, so the user's own presets stay out of it.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvo-eqhome", "", false);
    const juce::String oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    // This must precede the first folder lookup, or the test would list and write in the user's
    // real home.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto folder = EQPresets::getCustomPresetsFolder();
    EXPECT_TRUE (folder.isAChildOf (home));
    EXPECT_TRUE (EQPresets::getCustomPresets().isEmpty());

    ASSERT_TRUE (folder.createDirectory());
    // Gains are taken in document order, whatever the element name or index attribute says: index
    // 5 ends up in band 0.
    folder.getChildFile ("three.xml").replaceWithText (
        "<preset name=\"Three\" masterGain=\"-2.5\"><bands><band index=\"5\" gain=\"1\"/><x gain=\"2\"/><band gain=\"3\"/></bands></preset>");
    // 1e39 is beyond the largest float (about 3.4e38), so a plain conversion would give infinity.
    folder.getChildFile ("spelled.xml").replaceWithText (
        "<anything name=\"Spelled\"><Bands><band gain=\"nan\"/><band gain=\"1e39\"/></Bands></anything>");
    folder.getChildFile ("broken.xml").replaceWithText ("not xml at all");
    folder.getChildFile ("ignored.txt").replaceWithText ("<preset name=\"Txt\"/>");

    const auto presets = EQPresets::getCustomPresets();
    EXPECT_EQ (presets.size(), 2);
    // Presets are matched by name and counted, so the order in which the directory is listed does
    // not matter.
    int found = 0;
    for (auto& p : presets)
    {
        EXPECT_TRUE (p.isCustom);
        if (p.name == "Three")
        {
            ++found;
            EXPECT_EQ (p.masterGain, -2.5f);
            EXPECT_EQ (p.bandGains[0], 1.0f);
            EXPECT_EQ (p.bandGains[1], 2.0f);
            EXPECT_EQ (p.bandGains[2], 3.0f);
            for (int i = 3; i < 12; ++i)
                EXPECT_EQ (p.bandGains[i], 0.0f);
        }
        if (p.name == "Spelled")
        {
            ++found;
            EXPECT_EQ (p.bandGains[0], 0.0f);
            EXPECT_TRUE (std::isfinite (p.bandGains[1]));
        }
    }
    EXPECT_EQ (found, 2);
    setenv ("HOME", oldHome.toRawUTF8(), 1);
    home.deleteRecursively();
}
