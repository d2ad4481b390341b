#include "Audio/DsdFixtures.h"
#include "Utils/AudioIO/DsdPcmConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>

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
double toneAmplitude (const std::vector<double>& pcm, size_t start, size_t count, double cyclesPerSample)
{
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < count; ++n)
        sum += pcm[start + n] * std::polar (1.0, -2.0 * M_PI * cyclesPerSample * (double) n);
    return 2.0 * std::abs (sum) / (double) count;
}

std::vector<double> convertAll (DSDPCMConverter& converter, const dsdfixture::Bytes& dsd, int frameBytes)
{
    std::vector<double> pcm, out ((size_t) frameBytes);
    for (size_t at = 0; at + (size_t) frameBytes <= dsd.size(); at += (size_t) frameBytes)
    {
        const int n = converter.convert (dsd.data() + at, out.data(), frameBytes);
        pcm.insert (pcm.end(), out.begin(), out.begin() + n);
    }
    return pcm;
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
        std::vector<double> out ((size_t) frameBytes);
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
    std::vector<double> one (2 * 9408);
    ASSERT_EQ (whole->convert (dsd.data(), one.data(), 2 * 9408), 2352);

    auto split = makeDsdPcmConverter (64);
    split->init (setup, 9408);
    std::vector<double> two (2 * 9408);
    ASSERT_EQ (split->convert (dsd.data(), two.data(), 9408), 1176);
    ASSERT_EQ (split->convert (dsd.data() + 9408, two.data() + 1176, 9408), 1176);

    for (int i = 0; i < 2352; ++i)
        ASSERT_EQ (one[(size_t) i], two[(size_t) i]) << i;

    auto odd = makeDsdPcmConverter (64);
    odd->init (setup, 9408);
    std::vector<double> out (9408);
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
        EXPECT_LT (std::abs (*std::max_element (out.begin(), out.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); })), 1.0e-4)
            << "x" << decimation;
    }
}
