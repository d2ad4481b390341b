/*
 * Checks fast math functions, a real FFT and several audio effects against exact or recorded
 * results. The function tests hold the scalar forms to the standard library and the two-lane forms
 * to the scalar ones; the transform tests use a directly summed DFT and JUCE's own FFT. The
 * effects test sends a fixed signal through a new effect in blocks, thins the output and compares
 * it with a stored record. The signal, block size, stride and change points must stay as they were
 * when the records were written, or the samples no longer correspond.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "DSP/AirProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/DualDelayProcessor.h"
#include "DSP/LoFiProcessor.h"
#include "DSP/FastMath.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/MonitoringProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/RealFFT.h"
#include "DSP/TimeDomainProcessor.h"
#include "DspTestUtil.h"

#include <cmath>
#include <complex>

// The cheaper transforms and curves of the effects, held to the exact paths: the real FFT
// against a double-precision DFT, the effects' output against what they produced with the
// library's transform and functions (recorded under Reference/, rewritten only when
// KORVO_WRITE_REFERENCES is set).

namespace
{
juce::File referenceFile (const juce::String& name)
{
    return korvotest::testSourceDir().getChildFile ("DSP/Reference").getChildFile (name + ".f32");
}

// A second of music-like test signal at `rate`: three tones, noise and loud bursts.
juce::AudioBuffer<float> testSignal (double rate, int n)
{
    juce::AudioBuffer<float> b (2, n);
    // The fixed seed makes the noise repeat from run to run, which a sample-by-sample comparison
    // needs. Both channels draw from this one generator in turn, so swapping the two loops would
    // change the signal.
    juce::Random rng (1234);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // Integer division cuts the signal into stretches of 4800 samples, and the first of each
        // five is 2.5 times louder. The tones add up to at most 0.6, so a burst can reach 1.5 plus
        // 0.05 of noise, above full scale.
        const double burst = (i / 4800) % 5 == 0 ? 2.5 : 1.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            // The channels differ on purpose of content: 110 Hz on the left against 113 Hz on the
            // right, and the 7300 Hz tone is shifted by one radian on the right.
            const double tones = 0.3 * std::sin (2 * juce::MathConstants<double>::pi * (110.0 + 3 * ch) * t)
                                 + 0.2 * std::sin (2 * juce::MathConstants<double>::pi * 1000.0 * t)
                                 + 0.1 * std::sin (2 * juce::MathConstants<double>::pi * 7300.0 * t + ch);
            b.setSample (ch, i, (float) (burst * tones + 0.05 * (rng.nextFloat() * 2.0f - 1.0f)));
        }
    }
    return b;
}

constexpr int referenceStride = 16;

// Every `referenceStride`-th sample of both channels.
std::vector<float> decimated (const juce::AudioBuffer<float>& b)
{
    // The left channel's samples come first, then the right's. With 48000 samples per channel that
    // is 3000 + 3000 floats, a record of 24000 bytes.
    std::vector<float> out;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); i += referenceStride)
            out.push_back (b.getSample (ch, i));
    return out;
}

// Compares with the recorded output; the largest difference, or -1 when there is no record.
double compareWithReference (const juce::String& name, const std::vector<float>& now)
{
    const auto file = referenceFile (name);
    // Writing comes before reading, so a run that records then reads back what it has just written
    // and reports a difference of 0.
    if (juce::SystemStats::getEnvironmentVariable ("KORVO_WRITE_REFERENCES", {}).isNotEmpty())
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData (now.data(), now.size() * sizeof (float));
    }
    juce::MemoryBlock mb;
    // A record of another length counts as absent, so changing the signal length or the stride
    // calls for new records. A real difference cannot be negative, which keeps -1 distinct.
    if (! file.loadFileAsData (mb) || mb.getSize() != now.size() * sizeof (float))
        return -1.0;
    const auto* recorded = static_cast<const float*> (mb.getData());
    double worst = 0.0;
    // A NaN difference would leave worst as it is, because std::max keeps its first argument when
    // the comparison is false. The effects test therefore checks the output for finite values
    // before calling this.
    for (size_t i = 0; i < now.size(); ++i)
        worst = std::max (worst, (double) std::abs (now[i] - recorded[i]));
    return worst;
}

// Runs the signal through p in place, in blocks of 512. Settings made before the call are in place
// when prepare runs; later changes go through atBlock, which gets the block's index.
template <typename P>
juce::AudioBuffer<float> render (P& p, double rate, int n, const std::function<void (int)>& atBlock)
{
    p.prepare ({ rate, 512, 2 });
    p.bypassed = false;
    auto b = testSignal (rate, n);
    for (int start = 0, index = 0; start < n; start += 512, ++index)
    {
        // Called before the block is processed, so a change at index 40 comes just ahead of sample
        // 20480.
        atBlock (index);
        // The last block may be short: 48000 samples make 93 full blocks and one of 384.
        const int len = std::min (512, n - start);
        // The block only points into b, so processing it overwrites the test signal with the
        // output that is returned.
        juce::dsp::AudioBlock<float> ab (b.getArrayOfWritePointers(), 2, (size_t) start, (size_t) len);
        p.process (juce::dsp::ProcessContextReplacing<float> (ab));
    }
    return b;
}

// The output at the settings an effect starts with.
template <typename P>
juce::AudioBuffer<float> atStart (double rate, int n)
{
    P p;
    return render (p, rate, n, [] (int) {});
}

// One preset, then from block 40 on another.
template <typename P>
juce::AudioBuffer<float> presetThenPreset (double rate, int n, int first, int second)
{
    P p;
    p.setPreset (first);
    return render (p, rate, n, [&p, second] (int block) {
        if (block == 40)
            p.setPreset (second);
    });
}

// Largest difference the cheaper paths may make: -80 dB of full scale.
constexpr double outputTolerance = 1.0e-4;
} // namespace

TEST (FastPaths, FunctionsFollowTheLibrary)
{
    namespace fm = korvo::fastmath;
    struct Case
    {
        const char* name;
        // The pointer type selects the overload: fm::sin also exists for two lanes, and std::sin
        // for several types, hence the lambdas around the library functions.
        double (*fast) (double);
        double (*exact) (double);
        double lo, hi;
        // Relative error is for results that get close to zero or span many magnitudes, where one
        // absolute limit would be too loose or too strict.
        bool relative;
        double tolerance;
    };
    const Case cases[] = {
        { "sin", fm::sin, [] (double x) { return std::sin (x); }, -100.0, 100.0, false, 1e-11 },
        { "sin small", fm::sin, [] (double x) { return std::sin (x); }, -1e-3, 1e-3, true, 1e-12 },
        { "sin far", fm::sin, [] (double x) { return std::sin (x); }, -9.0e5, 9.0e5, false, 1e-9 },
        { "cos", fm::cos, [] (double x) { return std::cos (x); }, -100.0, 100.0, false, 1e-11 },
        { "exp", fm::exp, [] (double x) { return std::exp (x); }, -700.0, 700.0, true, 1e-13 },
        { "exp near 0", fm::exp, [] (double x) { return std::exp (x); }, -1.0, 1.0, true, 1e-14 },
        { "log", fm::log, [] (double x) { return std::log (x); }, 1e-30, 1e10, false, 1e-12 },
        { "log near 1", fm::log, [] (double x) { return std::log (x); }, 0.5, 2.0, false, 1e-14 },
        { "tanh", fm::tanh, [] (double x) { return std::tanh (x); }, -30.0, 30.0, false, 1e-14 },
        { "tanh small", fm::tanh, [] (double x) { return std::tanh (x); }, -0.2, 0.2, true, 1e-12 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double worst = 0.0;
        juce::Random rng (42);
        for (int i = 0; i <= 200000; ++i)
        {
            // Even steps walk a regular grid that includes both ends (i = 0 gives lo, i = 200000
            // gives hi); odd steps fill in random points.
            const double u = i % 2 == 0 ? (double) i / 200000.0 : rng.nextDouble();
            // The wide log range is spread evenly over exponents: u = 0.5 gives 1e-10, where a
            // linear spread would give 5e9 and hardly touch small inputs. The comparison is with
            // the full name, so "log near 1" stays linear.
            const double x = c.name == juce::String ("log") ? std::exp (std::log (c.lo) + u * (std::log (c.hi) - std::log (c.lo)))
                                                           : c.lo + u * (c.hi - c.lo);
            const double e = c.exact (x);
            const double d = std::abs (c.fast (x) - e);
            // The floor avoids 0 / 0 where the exact value is zero. "sin small" meets x = 0 at i =
            // 100000: an exact 0 passes, while any sizeable result becomes a huge relative error.
            worst = std::max (worst, c.relative ? d / std::max (std::abs (e), 1e-300) : d);
        }
        EXPECT_LE (worst, c.tolerance);
    }

    // atan2 over every quadrant, the axes and signed zeros.
    double worst = 0.0;
    juce::Random rng (3);
    for (int i = 0; i < 200000; ++i)
    {
        // The scales are drawn separately from 1e-4 to 1e4, so the ratio y / x ranges from tiny to
        // huge, and the random signs reach the four quadrants.
        const double y = (rng.nextDouble() * 2 - 1) * std::pow (10.0, rng.nextInt (9) - 4);
        const double x = (rng.nextDouble() * 2 - 1) * std::pow (10.0, rng.nextInt (9) - 4);
        worst = std::max (worst, std::abs (fm::atan2 (y, x) - std::atan2 (y, x)));
    }
    EXPECT_LE (worst, 1e-13);
    for (double y : { 0.0, -0.0, 1.0, -1.0 })
        for (double x : { 0.0, -0.0, 1.0, -1.0 })
        {
            // On the axes the result must be equal, not just close. The sign of a zero matters
            // there: atan2 (0.0, -1.0) is pi and atan2 (-0.0, -1.0) is -pi.
            if (x == 0.0 || y == 0.0)
                EXPECT_EQ (fm::atan2 (y, x), std::atan2 (y, x)) << y << " " << x;
            else
                EXPECT_NEAR (fm::atan2 (y, x), std::atan2 (y, x), 1e-13) << y << " " << x;
        }

    // Non-finite input behaves as the library's.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares unequal even to itself, so these results are tested with isnan instead of
    // EXPECT_EQ.
    EXPECT_TRUE (std::isnan (fm::sin (inf)) && std::isnan (fm::sin (nan)) && std::isnan (fm::cos (nan)));
    EXPECT_EQ (fm::exp (-inf), 0.0);
    EXPECT_EQ (fm::exp (inf), inf);
    EXPECT_EQ (fm::tanh (inf), 1.0);
    EXPECT_EQ (fm::tanh (-inf), -1.0);
    EXPECT_TRUE (std::isnan (fm::tanh (nan)) && std::isnan (fm::log (-1.0)));
    EXPECT_EQ (fm::log (0.0), -inf);
}

// The two-lane forms compute each lane as the scalar functions do, whatever the other lane
// holds: lanes are paired across ranges so that one may take a short cut or a fallback while
// the other does not.
TEST (FastPaths, TwoLaneFunctionsEqualTheScalarOnes)
{
    namespace fm = korvo::fastmath;
    using V = fm::Double2;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        V (*lanes) (V);
        double (*scalar) (double);
        double lo, hi;
        // Must not be empty: the pairing below takes an index modulo its size.
        std::vector<double> special;
    };
    const double halfPi = 1.5707963267948966;
    // The ranges and special values go past those of the scalar test. For exp, 710 overflows to
    // infinity and -745 gives a subnormal result.
    const Case cases[] = {
        { "sin", fm::sin, fm::sin, -100.0, 100.0,
          { 0.0, -0.0, halfPi, -halfPi, std::nextafter (halfPi, 4.0), 3 * halfPi, 9.99999e5, 1.0e6, -1.0e6, 1e300, inf, -inf, nan } },
        { "sin far", fm::sin, fm::sin, -1.2e6, 1.2e6, { 5e-324, -1e-310 } },
        { "exp", fm::exp, fm::exp, -720.0, 720.0, { 0.0, 700.0, -700.0, 700.5, -745.0, 710.0, inf, -inf, nan } },
        { "tanh", fm::tanh, fm::tanh, -25.0, 25.0,
          { 0.0, -0.0, 0.125, -0.125, std::nextafter (0.125, 0.0), 20.0, -20.0, std::nextafter (20.0, 21.0), 1e300, inf, -inf, nan } },
        { "tanh small", fm::tanh, fm::tanh, -0.3, 0.3, { 1e-300, -1e-18 } },
    };
    // Lanes must be equal without tolerance. Two NaNs count as the same, which == alone would
    // deny; 0.0 and -0.0 also count as the same.
    const auto same = [] (double a, double b) { return (std::isnan (a) && std::isnan (b)) || a == b; };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<double> xs (c.special);
        juce::Random rng (5);
        for (int i = 0; i < 20000; ++i)
            xs.push_back (c.lo + rng.nextDouble() * (c.hi - c.lo));
        // The special values stand first in xs, so the mirrored index pairs them with random
        // values from the end, and the last random values with special ones.
        for (size_t i = 0; i < xs.size(); ++i)
        {
            // Each value beside a special one and beside a random one, in both lanes.
            const double other[] = { c.special[i % c.special.size()], xs[xs.size() - 1 - i] };
            for (double o : other)
            {
                // _mm_store_pd requires a 16-byte aligned address.
                alignas (16) double out[2];
                // _mm_set_pd takes the high lane first, so xs[i] ends up in out[0] and o in
                // out[1].
                _mm_store_pd (out, c.lanes (_mm_set_pd (o, xs[i])));
                ASSERT_TRUE (same (out[0], c.scalar (xs[i]))) << xs[i] << " beside " << o << ": " << out[0];
                ASSERT_TRUE (same (out[1], c.scalar (o))) << o << " beside " << xs[i] << ": " << out[1];
            }
        }
    }
}

TEST (FastPaths, RealTransformMatchesTheExactDft)
{
    for (int order = 2; order <= 13; ++order)
    {
        SCOPED_TRACE (order);
        const int n = 1 << order;
        korvo::RealFFT fft (order);
        juce::Random rng (order);
        // n real samples give n / 2 + 1 complex bins, stored as pairs in n + 2 floats: n = 8 gives
        // 5 bins in 10 floats. The transform works in place, so x keeps the input for the round
        // trip.
        std::vector<float> x ((size_t) n + 2), data ((size_t) n + 2);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = rng.nextFloat() * 2.0f - 1.0f;
        data = x;
        fft.forward (data.data());

        double worst = 0.0, peak = 0.0;
        for (int k = 0; k <= n / 2; ++k)
        {
            std::complex<double> sum;
            // The plain sum costs about n * n / 2 terms, some 33 million at order 13, so raising
            // the top order quickly makes the test slow.
            for (int i = 0; i < n; ++i)
                sum += (double) x[(size_t) i] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * (double) k * i / n);
            peak = std::max (peak, std::abs (sum));
            worst = std::max (worst, std::abs (sum - std::complex<double> (data[(size_t) (2 * k)], data[(size_t) (2 * k + 1)])));
        }
        // The error is measured against the largest bin, since a bin that happens to be near zero
        // would make its own relative error meaningless.
        EXPECT_LT (worst / peak, 2.0e-6);

        fft.inverse (data.data());
        double back = 0.0;
        for (int i = 0; i < n; ++i)
            back = std::max (back, (double) std::abs (data[(size_t) i] - x[(size_t) i]));
        // The result is compared with x directly, so inverse has to include the 1 / n scaling
        // itself.
        EXPECT_LT (back, 1.0e-5);
    }
}

TEST (FastPaths, RealTransformUsesTheFrameworkLayout)
{
    // Same packing and scaling as the framework's real-only transforms.
    juce::dsp::FFT reference (11);
    korvo::RealFFT fft (11);
    // JUCE's real-only transforms need room for 2 * N floats, while RealFFT gets N + 2.
    std::vector<float> a (4096), b (2050);
    juce::Random rng (5);
    for (int i = 0; i < 2048; ++i)
        a[(size_t) i] = b[(size_t) i] = rng.nextFloat() - 0.5f;
    // With true, JUCE need not compute the negative frequencies, so only the first 1025 bins (2050
    // floats) are compared.
    reference.performRealOnlyForwardTransform (a.data(), true);
    fft.forward (b.data());
    for (int i = 0; i < 2050; ++i)
        ASSERT_NEAR (a[(size_t) i], b[(size_t) i], 2e-4f) << i;

    // Inverse: only bins 0..N/2 are read; the imaginary parts at 0 and N/2 do not count.
    for (int k = 1; k < 1024; ++k)
    {
        // Fills the upper half for JUCE's inverse with the conjugates a real signal has: k = 1
        // sets bin 2047, at indices 4094 and 4095. Bins 0 and 1024 are their own mirror and are
        // left out.
        a[(size_t) (2 * (2048 - k))] = a[(size_t) (2 * k)];
        a[(size_t) (2 * (2048 - k) + 1)] = -a[(size_t) (2 * k + 1)];
    }
    // Only b gets these values, in the imaginary parts of bins 0 and 1024. If inverse used them,
    // its output would part from JUCE's.
    b[1] = 7.0f;
    b[2049] = -3.0f;
    reference.performRealOnlyInverseTransform (a.data());
    fft.inverse (b.data());
    for (int i = 0; i < 2048; ++i)
        ASSERT_NEAR (a[(size_t) i], b[(size_t) i], 1e-6f) << i;
}

TEST (FastPaths, EffectsStayWithinMinus80DbOfTheirExactOutput)
{
    struct Case
    {
        // Also names the record: "dsee-start" is compared with dsee-start.f32, so a renamed case
        // needs its file renamed too.
        const char* name;
        std::function<juce::AudioBuffer<float>()> render;
    };
    const double rate = 96000.0;
    // Half a second at this rate, in blocks 0 to 93. The block numbers at which the cases change
    // settings must stay below 94 to have an effect.
    const int n = 48000;
    const Case cases[] = {
        { "dsee-start", [&] {
             DSEEProcessor p;
             return render (p, rate, n, [] (int) {});
         } },
        { "dsee-strong", [&] {
             DSEEProcessor p;
             return render (p, rate, n, [&p] (int block) {
                 // The change comes before sample 5120, about 53 ms in, so the record covers the
                 // starting settings, the switch and the strong settings.
                 if (block != 10)
                     return;
                 DSEEProcessor::Parameters q;
                 q.strength = 1.0f; q.artifactRemoval = 1.0f; q.envelopeSmoothing = 1.0f; q.restorationStartHz = 2000.0f;
                 q.crossoverHz = 3000.0f; q.wetLevel = 1.0f; q.transientBoost = 1.0f; q.exciterAmount = 1.0f;
                 p.setParameters (q);
             });
         } },
        { "muses02-start", [&] {
             Muses02Processor p;
             return render (p, rate, n, [] (int) {});
         } },
        { "muses02-hot", [&] {
             Muses02Processor p;
             return render (p, rate, n, [&p] (int block) {
                 if (block != 10)
                     return;
                 Muses02ProcessorParameters q;
                 q.mix = 1.0f; q.outputGain = 2.0f; q.warmth = 1.0f; q.drive = 1.0f; q.saturation = 1.0f; q.slewRate = 0.9f;
                 q.transientSoften = 1.0f; q.railVoltage = 0.0f; q.outputImpedance = 0.8f; q.bassGain = 1.0f; q.trebleGain = 0.0f;
                 p.setParameters (q);
             });
         } },
        { "timedomain-start", [&] { return atStart<TimeDomainProcessor> (rate, n); } },
        // Direct FIR, then the polyphase branch, then the overlap-save engine at half wet.
        { "timedomain-engines", [&] {
             TimeDomainProcessor p;
             p.setPreset (4);
             // Read back after setPreset, so that only the filter length departs from the preset.
             auto q = p.getParameters();
             q.filterLength = 0.0f;
             p.setParameters (q);
             return render (p, rate, n, [&p] (int block) {
                 auto r = p.getParameters();
                 if (block == 20)
                     r.oversample = 2;
                 else if (block == 50)
                 {
                     // Starts again from default parameters, which also drops the oversampling set
                     // at block 20 and the earlier preset's values; only the wet level then
                     // differs.
                     r = {};
                     r.wetLevel = 0.5f;
                 }
                 else
                     return;
                 p.setParameters (r);
             });
         } },
        { "dualdelay-start", [&] { return atStart<DualDelayProcessor> (rate, n); } },
        // Modulated lines, then new times and no modulation while the ramps run.
        { "dualdelay-moving", [&] { return presetThenPreset<DualDelayProcessor> (rate, n, 5, 2); } },
        { "monitoring-start", [&] { return atStart<MonitoringProcessor> (rate, n); } },
        { "monitoring-modes", [&] {
             // Three modes share the run: the first from the start, the second from sample 15360
             // and the third from sample 30720.
             MonitoringProcessor p;
             p.setMode (MonitoringProcessor::Out16Bit);
             return render (p, rate, n, [&p] (int block) {
                 if (block == 30)
                     p.setMode (MonitoringProcessor::CansB);
                 if (block == 60)
                     p.setMode (MonitoringProcessor::Out24Bit);
             });
         } },
        { "air-start", [&] { return atStart<AirProcessor> (rate, n); } },
        { "air-presets", [&] { return presetThenPreset<AirProcessor> (rate, n, 3, 2); } },
        // The rate glides from 0 to its target, then holds it; a new target mid-way.
        { "lofi-start", [&] {
             LoFiProcessor p;
             return render (p, rate, n, [&p] (int block) {
                 if (block != 60)
                     return;
                 auto q = p.getParameters();
                 q.derez = 0.5f;
                 q.bitDepth = 0.3f;
                 p.setParameters (q);
             });
         } },
        { "midside-start", [&] { return atStart<MidSidePhaseRotationProcessor> (rate, n); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = c.render();
        // A failed ASSERT ends the whole test, so the cases after it do not run; a case over the
        // tolerance below only marks a failure and the loop goes on.
        ASSERT_TRUE (dsptest::allFinite (out, 16.0f));
        const double worst = compareWithReference (c.name, decimated (out));
        // Has to precede the tolerance check, which the -1 for an absent record would pass.
        ASSERT_GE (worst, 0.0) << "no recorded output for " << c.name;
        EXPECT_LE (worst, outputTolerance);
        std::cout << c.name << ": largest difference " << worst << " (" << dsptest::db (worst) << " dB)\n";
    }
}
