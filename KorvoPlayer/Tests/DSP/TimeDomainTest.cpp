#include <gtest/gtest.h>
#include "DSP/TimeDomainProcessor.h"
#include "DspTestUtil.h"

#include <complex>
#include <thread>

using namespace dsptest;
using TD = TimeDomainProcessor;

namespace
{
void prepareWith (TD& t, const TD::Parameters& p, double fs = 48000)
{
    t.setParameters (p);
    t.prepare ({ fs, 512, 2 });
    t.bypassed = false;
}

// |H(f)| in dB of an FIR at f cycles per sample.
double responseDb (const std::vector<float>& h, double f)
{
    std::complex<double> s;
    for (size_t i = 0; i < h.size(); ++i)
        s += (double) h[i] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f * (double) i);
    return db (std::abs (s));
}

// The filter that runs at the base rate: the kernel, or the polyphase branch through the
// kernel's peak, normalised to unit sum.
std::vector<float> runningFilter (const TD::Parameters& p)
{
    auto set = TD::buildKernelSet (p);
    if (set->engine != TD::Polyphase)
        return set->kernel;
    return std::vector<float> (set->row.rbegin(), set->row.rend());
}

juce::AudioBuffer<float> timeNoise (int n, int seed = 11)
{
    juce::AudioBuffer<float> b (2, n);
    juce::Random rng (seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, rng.nextFloat() - 0.5f);
    return b;
}
} // namespace

TEST (TimeDomain, DefaultsGiveTheConvolutionEngineAndA1759SampleLatency)
{
    const TD::Parameters defaults;
    auto set = TD::buildKernelSet (defaults);
    EXPECT_EQ (set->length, 577);
    EXPECT_EQ (set->engine, TD::Convolution);
    EXPECT_EQ (set->fftSize, 2048);
    EXPECT_EQ (set->hop, 1472);
    EXPECT_EQ (set->latency, 1759);

    // Wet and dry both peak 1759 samples after an impulse.
    auto p = defaults;
    p.wetLevel = 0.5f;
    TD t;
    prepareWith (t, p);
    EXPECT_EQ (t.getLatency(), 1759);
    juce::AudioBuffer<float> b (2, 4096);
    b.clear();
    b.setSample (0, 0, 1.0f);
    runContext (t, b);
    int peak = 0;
    for (int i = 0; i < 4096; ++i)
        if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, peak)))
            peak = i;
    EXPECT_EQ (peak, 1759);
    EXPECT_NEAR (b.getSample (0, 1759), 0.5f + 0.5f * set->kernel[288], 1e-5);
}

TEST (TimeDomain, EveryEngineMatchesDirectConvolution)
{
    struct Case { int family; float length; int oversample; bool minimumPhase; };
    const Case cases[] = { { 1, 0.5f, 1, false }, { 4, 0.0f, 1, false }, { 2, 1.0f, 1, false }, { 10, 0.5f, 1, true }, { 3, 0.6f, 4, false } };
    for (auto& c : cases)
    {
        TD::Parameters p;
        p.filterMode = c.family; p.filterLength = c.length; p.oversample = c.oversample; p.minimumPhase = c.minimumPhase;
        auto set = TD::buildKernelSet (p);
        const auto h = runningFilter (p);
        const int wetDelay = set->engine == TD::Convolution ? set->hop - 1 : 0;
        TD t;
        prepareWith (t, p);
        const int n = 3 * juce::jmax (4096, set->fftSize);
        auto b = timeNoise (n);
        const auto in = timeNoise (n);
        runContext (t, b);
        double worst = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = wetDelay; i < n; i += 3)
            {
                double ref = 0;
                for (size_t m = 0; m < h.size() && (int) m <= i - wetDelay; ++m)
                    ref += (double) h[m] * in.getSample (ch, i - wetDelay - (int) m);
                worst = std::max (worst, std::abs (ref - b.getSample (ch, i)));
            }
        EXPECT_LT (worst, 1e-5) << "family " << c.family << " engine " << set->engine << " length " << set->length;
    }
}

TEST (TimeDomain, DesignFiguresPerFamilyAndBranch)
{
    // DC gain, pass-band ripple (up to 40 % of the cut-off) and rejection at the stop
    // band, at the rate the filter runs at.
    for (int family = 0; family < TD::numFamilies; ++family)
        for (int factor : { 1, 2, 4, 8 })
        {
            TD::Parameters p;
            p.filterMode = family;
            p.filterLength = TD::families[family].length;
            p.gaussWidth = TD::families[family].gauss;
            p.cutoffRatio = TD::families[family].cutoff;
            p.minimumPhase = TD::families[family].minimumPhase;
            p.oversample = factor;
            const auto h = runningFilter (p);
            const double edge = 0.5 * p.cutoffRatio;   // cycles per sample at the base rate
            const double dc = responseDb (h, 0);
            double lo = 1e9, hi = -1e9;
            for (double f = 0; f <= 0.4 * edge; f += edge / 100)
            {
                const double r = responseDb (h, f);
                lo = std::min (lo, r);
                hi = std::max (hi, r);
            }
            // At the base rate the branch's stop band is only what lies past the cut-off:
            // the kernel's (D = 1) from 1.3 x the edge, the branch's at Nyquist.
            double stop = -1e9;
            if (factor == 1)
                for (double f = juce::jmin (0.5, 1.3 * edge); f <= 0.5; f += 0.002)
                    stop = std::max (stop, responseDb (h, f));
            else
                stop = responseDb (h, 0.5);
            std::printf ("family %2d x%d taps %5zu: DC %+.5f dB, ripple %.4f dB, stop %.1f dB\n", family, factor, h.size(), dc, hi - lo, stop);
            EXPECT_NEAR (dc, 0.0, 1e-3) << family << " x" << factor;
            EXPECT_LT (hi - lo, 0.5) << family << " x" << factor;
            EXPECT_LT (stop, factor == 1 ? -20.0 : -3.0) << family << " x" << factor;
        }
}

TEST (TimeDomain, LengthsEnginesAndOversampleMapping)
{
    struct Case { int family; float length; int oversample; int taps; TD::Engine engine; };
    const Case cases[] = {
        { 4, 0.0f, 1, 33, TD::Direct }, { 4, 1.0f, 1, 257, TD::Convolution }, { 0, 0.0f, 1, 65, TD::Direct },
        { 2, 1.0f, 8, 16384, TD::Polyphase }, { 4, 0.0f, 2, 65, TD::Polyphase }, { 13, 0.0f, 1, 129, TD::Convolution },
    };
    for (auto& c : cases)
    {
        TD::Parameters p;
        p.filterMode = c.family; p.filterLength = c.length; p.oversample = c.oversample;
        auto set = TD::buildKernelSet (p);
        EXPECT_EQ (set->length, c.taps) << c.family << " " << c.length << " x" << c.oversample;
        EXPECT_EQ (set->engine, c.engine) << c.family << " " << c.length << " x" << c.oversample;
    }

    struct Map { double value; int factor; };
    for (auto m : { Map { 0, 1 }, Map { 1, 1 }, Map { 2, 2 }, Map { 3, 8 }, Map { 4, 4 }, Map { 5, 4 }, Map { 8, 8 },
                    Map { 16, 8 }, Map { 1e300, 8 }, Map { -3, 1 }, Map { std::nan (""), 1 } })
        EXPECT_EQ (TD::oversampleFactor (m.value), m.factor) << m.value;
    // Option indices of the schema: 0 is 1x and 3 is 8x; the factors give the indices back.
    struct Index { int factor, index; };
    for (auto x : { Index { 1, 0 }, Index { 2, 1 }, Index { 4, 2 }, Index { 8, 3 } })
        EXPECT_EQ (TD::oversampleIndex (x.factor), x.index) << x.factor;
}

TEST (TimeDomain, JsonRoundTripHostileValuesAndWetOnlyChanges)
{
    TD a;
    a.setPreset (11);
    auto q = a.getParameters();
    q.oversample = 4;
    a.setParameters (q);
    TD b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_EQ (TD::describeParameters().size(), 6u);
    EXPECT_EQ (TD::getPresetNames()[12], "Poly-Sinc Apodized MP");

    struct Case { const char* json; int mode, oversample; float length, cutoff, wet; };
    const Case cases[] = {
        { R"({"oversample":3})", 1, 8, 0.5f, 0.95f, 1 },
        { R"({"oversample":-7,"filterLength":5,"cutoffRatio":0})", 1, 1, 1, 0.5f, 1 },
        { R"({"oversample":64,"filterMode":99,"wetLevel":-1})", 13, 8, 0.5f, 0.95f, 0 },
        { R"({"filterMode":-4,"filterLength":"long","cutoffRatio":[1]})", 0, 1, 0.5f, 0.95f, 1 },
        { R"({"filterMode":1e300,"oversample":"2"})", 13, 2, 0.5f, 0.95f, 1 },
    };
    for (auto& c : cases)
    {
        TD x;
        x.fromJson (juce::JSON::parse (c.json));
        const auto p = x.getParameters();
        EXPECT_EQ (p.filterMode, c.mode) << c.json;
        EXPECT_EQ (p.oversample, c.oversample) << c.json;
        EXPECT_FLOAT_EQ (p.filterLength, c.length) << c.json;
        EXPECT_FLOAT_EQ (p.cutoffRatio, c.cutoff) << c.json;
        EXPECT_FLOAT_EQ (p.wetLevel, c.wet) << c.json;
    }

    // The wet level alone never asks for a new kernel; 0.001 or less leaves blocks alone.
    TD t;
    prepareWith (t, {});
    auto buf = timeNoise (1024);
    runContext (t, buf);
    EXPECT_FALSE (t.kernelDirty.load());
    auto p = t.getParameters();
    p.wetLevel = 0.001f;
    t.setParameters (p);
    EXPECT_FALSE (t.kernelDirty.load());
    auto untouched = timeNoise (1024, 3);
    const auto ref = timeNoise (1024, 3);
    runContext (t, untouched);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (untouched.getSample (1, i), ref.getSample (1, i));
}

TEST (TimeDomain, KernelsSwapWhileBlocksRun)
{
    TD t;
    prepareWith (t, {});
    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        juce::Random rng (4);
        for (int i = 0; i < 60; ++i)
        {
            TD::Parameters p;
            p.filterMode = rng.nextInt (14);
            p.filterLength = rng.nextFloat();
            p.oversample = 1 << rng.nextInt (4);
            p.minimumPhase = rng.nextBool();
            t.setParameters (p);
        }
        done = true;
    });
    // Fresh noise into every block: output fed back in would be filtered thousands of times
    // over while the kernels build, and the passband's ripple alone would grow it.
    const auto source = timeNoise (512);
    auto b = source;
    int blocks = 0;
    while (! done.load() || blocks < 50)
    {
        b.makeCopyOf (source, true);
        runContext (t, b);
        ASSERT_TRUE (allFinite (b, 4.0f));
        ++blocks;
    }
    writer.join();
}
