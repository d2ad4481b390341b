#include "Audio/DsdFixtures.h"
#include "Utils/AudioIO/DsdPcmConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdio>

namespace
{
struct ConverterCase
{
    int decimation;
    int factor;
    double delay;
    int startupSkip;
};

// Amplitude of a bin-centred sine, by correlation over whole periods.
double toneAmplitude (const std::vector<float>& pcm, size_t start, size_t count, double cyclesPerSample)
{
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < count; ++n)
        sum += (double) pcm[start + n] * std::polar (1.0, -2.0 * M_PI * cyclesPerSample * (double) n);
    return 2.0 * std::abs (sum) / (double) count;
}

std::vector<float> convertAll (DSDPCMConverter& converter, const dsdfixture::Bytes& dsd, int frameBytes)
{
    std::vector<float> pcm, out ((size_t) frameBytes);
    for (size_t at = 0; at + (size_t) frameBytes <= dsd.size(); at += (size_t) frameBytes)
    {
        const int n = converter.convert (dsd.data() + at, out.data(), frameBytes);
        pcm.insert (pcm.end(), out.begin(), out.begin() + n);
    }
    return pcm;
}

// The converter's filters as plain double-precision convolutions, one bit at a time: the first
// stage's taps over the +1/-1 bits (idle pattern before the stream), then each half-band stage
// in full, every second output kept. Output n of a stage with step D bytes ends its window at
// byte (n + 1) D; a half-band output n is the sum of h[k] x[2n + 1 - k].
std::vector<double> referenceConvert (const dsdfixture::Bytes& dsd, int factor)
{
    const bool longFirst = factor >= 64;
    const int step = longFirst ? 2 : 1;
    const auto taps = DSDPCMFilterSetup::getFirstStageTaps (longFirst);
    const int windowBytes = (int) taps.size() / 8;

    dsdfixture::Bytes stream ((size_t) windowBytes, 0x69);
    stream.insert (stream.end(), dsd.begin(), dsd.end());
    const auto bit = [&] (size_t t) { return ((stream[t / 8] >> (7 - t % 8)) & 1) ? 1.0 : -1.0; };

    std::vector<double> x;

    for (size_t n = 0; (n + 1) * (size_t) step <= dsd.size(); ++n)
    {
        const size_t first = 8 * ((n + 1) * (size_t) step);
        double sum = 0.0;

        for (size_t t = 0; t < taps.size(); ++t)
            sum += taps[t] * bit (first + t);

        x.push_back (sum);
    }

    DSDPCMFilterSetup setup;
    std::vector<std::pair<const double*, int>> stages;

    for (int f = (longFirst ? 16 : 8) * 2; f < factor; f *= 2)
        stages.push_back ({ setup.getHalfBand27(), 27 });

    if (factor > 8)
        stages.push_back ({ setup.getLowPass151(), 151 });

    for (const auto& [h, count] : stages)
    {
        std::vector<double> y (x.size() / 2, 0.0);

        for (size_t n = 0; n < y.size(); ++n)
            for (int k = 0; k < count; ++k)
                if (const auto at = (int64_t) (2 * n + 1) - k; at >= 0)
                    y[n] += h[k] * x[(size_t) at];

        x = std::move (y);
    }

    return x;
}
} // namespace

class DsdConverters : public ::testing::TestWithParam<ConverterCase> {};

// Each class decimates by its factor with unity gain in the audio band; its group delay
// counts every stage, and the reader's start-up skip is that delay less half a sample.
TEST_P (DsdConverters, FactorDelayAndUnityGain)
{
    const auto c = GetParam();
    auto converter = makeDsdPcmConverter (c.decimation);
    ASSERT_EQ (converter->getFactor(), c.factor);

    const int dsdRate = c.factor * 88200;
    const int frameBytes = dsdRate / 8 / 75;
    DSDPCMFilterSetup setup;
    converter->init (setup, frameBytes);
    EXPECT_DOUBLE_EQ (converter->getDelay(), c.delay);
    EXPECT_EQ ((int) (converter->getDelay() - 0.5), c.startupSkip);

    // 0.2 s of a 1,002.27 Hz sine (a whole number of periods in 8,820 samples) at a quarter swing.
    const double frequency = 100.0 * 88200.0 / 8820.0;
    const auto dsd = dsdfixture::modulateSine (frequency, 0.25, dsdRate, (int64_t) dsdRate / 5);
    const auto pcm = convertAll (*converter, dsd, frameBytes);
    ASSERT_EQ (pcm.size(), 17640u);

    // Low factors leave more of the modulator's noise in band; the tone's level still holds.
    EXPECT_NEAR (toneAmplitude (pcm, 4410, 8820, frequency / 88200.0), 0.25, 0.25 * 0.02);
}

INSTANTIATE_TEST_SUITE_P (AllFactors, DsdConverters,
    ::testing::Values (ConverterCase { 8, 8, 4.9375, 4 },
                       ConverterCase { 16, 16, 39.96875, 39 },
                       ConverterCase { 32, 32, 41.984375, 41 },
                       ConverterCase { 34, 32, 41.984375, 41 }, // not a class of its own
                       ConverterCase { 64, 64, 41.9921875, 41 },
                       ConverterCase { 128, 128, 42.99609375, 42 },
                       ConverterCase { 256, 256, 43.498046875, 42 },
                       ConverterCase { 512, 512, 43.7490234375, 43 }),
    [] (const auto& info)
    {
        std::string name (1, 'x');
        name += std::to_string (info.param.decimation);
        return name;
    });

TEST (DsdConverter, IdlePatternIsSilentFromTheFirstOutput)
{
    for (int decimation : { 8, 32, 64, 512 })
    {
        auto converter = makeDsdPcmConverter (decimation);
        DSDPCMFilterSetup setup;
        const int frameBytes = decimation * 88200 / 8 / 75;
        converter->init (setup, frameBytes);

        const dsdfixture::Bytes idle ((size_t) frameBytes, 0x69);
        std::vector<float> out ((size_t) frameBytes);
        const int n = converter->convert (idle.data(), out.data(), frameBytes);
        ASSERT_EQ (n, 1176);

        for (int i = 0; i < n; ++i)
            ASSERT_LT (std::abs (out[(size_t) i]), 1.0e-4) << "x" << decimation << " sample " << i;
    }
}

// Histories carry across calls: two frames in a row equal one double-length frame, and byte
// counts that do not divide evenly are truncated at every stage.
TEST (DsdConverter, ConsecutiveFramesAreOneStreamAndOddCountsTruncate)
{
    const auto dsd = dsdfixture::modulateSine (1000.0, 0.3, 5644800, 2 * 9408 * 8);
    DSDPCMFilterSetup setup;

    auto whole = makeDsdPcmConverter (64);
    whole->init (setup, 2 * 9408);
    std::vector<float> one (2 * 9408);
    ASSERT_EQ (whole->convert (dsd.data(), one.data(), 2 * 9408), 2352);

    auto split = makeDsdPcmConverter (64);
    split->init (setup, 9408);
    std::vector<float> two (2 * 9408);
    ASSERT_EQ (split->convert (dsd.data(), two.data(), 9408), 1176);
    ASSERT_EQ (split->convert (dsd.data() + 9408, two.data() + 1176, 9408), 1176);

    for (int i = 0; i < 2352; ++i)
        ASSERT_EQ (one[(size_t) i], two[(size_t) i]) << i;

    auto odd = makeDsdPcmConverter (64);
    odd->init (setup, 9408);
    std::vector<float> out (9408);
    EXPECT_EQ (odd->convert (dsd.data(), out.data(), 4705), 588); // 2,352 -> 1,176 -> 588
    EXPECT_EQ (odd->convert (dsd.data(), out.data(), 15), 1);     // 7 -> 3 -> 1
    EXPECT_EQ (odd->convert (dsd.data(), out.data(), 7), 0);      // 3 -> 1 -> 0
    EXPECT_EQ (odd->convert (dsd.data(), out.data(), 20000), 1176); // never past the prepared size
}

// DSF stores the earliest bit lowest; a converter set up for that order gives exactly what the
// usual one gives for the same bits, from the first output on (its idle pattern is reversed too).
TEST (DsdConverter, LeastSignificantBitFirstMatchesTheReversedStream)
{
    for (int decimation : { 8, 32, 64 })
    {
        const int frameBytes = decimation * 88200 / 8 / 75;
        const auto dsd = dsdfixture::modulateSine (1000.0, 0.3, decimation * 88200, (int64_t) frameBytes * 8 * 2);
        dsdfixture::Bytes reversed (dsd.size());
        std::transform (dsd.begin(), dsd.end(), reversed.begin(), dsdfixture::reverseBits);

        DSDPCMFilterSetup setup;
        auto msb = makeDsdPcmConverter (decimation);
        auto lsb = makeDsdPcmConverter (decimation);
        msb->init (setup, frameBytes);
        lsb->init (setup, frameBytes, true);
        EXPECT_EQ (convertAll (*msb, dsd, frameBytes), convertAll (*lsb, reversed, frameBytes)) << "x" << decimation;

        // An idle stream from the first byte: the history behind it must be idle too.
        lsb->reset();
        const dsdfixture::Bytes idle ((size_t) frameBytes, dsdfixture::reverseBits (0x69));
        const auto out = convertAll (*lsb, idle, frameBytes);
        ASSERT_FALSE (out.empty());
        EXPECT_LT (std::abs (*std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })), 1.0e-4)
            << "x" << decimation;
    }
}

// The table-driven float path gives what the filters give in double precision, fed in calls of
// uneven lengths (whole outputs each, so nothing is dropped) that end anywhere within the first
// stage's blocks of four. The bound, 2^-20 of the converter's +-0.5 swing (about -114 dB), is
// the float sums' error with a wide margin and far under what the filters reject.
TEST (DsdConverter, FastPathEqualsDoublePrecisionConvolution)
{
    const std::vector<dsdfixture::Tone> tones { { 997.0, 0.2 }, { 15300.0, 0.15, 1.0 }, { 61000.0, 0.05, 2.0 }, { 270000.0, 0.05, 3.0 } };
    const int chunks[] = { 37, 1, 200, 3, 91, 6, 414, 2, 55 };
    constexpr double bound = 1.0 / (1 << 20);

    for (int factor : { 8, 16, 32, 64, 128, 256, 512 })
    {
        const int rate = factor * 88200;
        const int bytesPerOutput = factor / 8;
        const auto dsd = dsdfixture::modulateTones (tones, rate, (int64_t) rate / 25);

        auto converter = makeDsdPcmConverter (factor);
        DSDPCMFilterSetup setup;
        const int largest = 414 * bytesPerOutput;
        converter->init (setup, largest);

        std::vector<float> fast, out ((size_t) largest);

        for (size_t at = 0, i = 0; at < dsd.size(); ++i)
        {
            const int bytes = (int) std::min<size_t> ((size_t) (chunks[i % std::size (chunks)] * bytesPerOutput), dsd.size() - at);
            const int n = converter->convert (dsd.data() + at, out.data(), bytes);
            fast.insert (fast.end(), out.begin(), out.begin() + n);
            at += (size_t) bytes;
        }

        const auto reference = referenceConvert (dsd, factor);
        ASSERT_EQ (fast.size(), reference.size()) << "x" << factor;
        ASSERT_GT (fast.size(), 3000u);

        double worst = 0.0, peak = 0.0;

        for (size_t i = 0; i < fast.size(); ++i)
        {
            worst = std::max (worst, std::abs ((double) fast[i] - reference[i]));
            peak = std::max (peak, std::abs (reference[i]));
        }

        std::printf ("x%d: largest difference %.3g (%.1f dB below 0.5), peak %.3f\n", factor, worst, 20.0 * std::log10 (0.5 / worst), peak);
        EXPECT_LE (worst, bound) << "x" << factor;
        EXPECT_GT (peak, 0.2) << "x" << factor; // the tones came through
    }
}
