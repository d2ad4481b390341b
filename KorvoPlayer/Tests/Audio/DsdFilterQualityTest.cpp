/*
 * Measures the decoder's passband ripple and its rejection at three DSD rates and holds each
 * figure to a bound of its own. Every rate runs as a separate test.
 */
#include "Audio/DsdQualityProbe.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace dsdquality;

namespace
{
// Ripple is an upper limit and both rejections are lower limits, all in decibels.
struct QualityCase
{
    int dsdRate;
    double maxRippleDb;
    double minAudioRejectionDb;
    double minNearRejectionDb;
};

class DsdFilterQuality : public ::testing::TestWithParam<QualityCase> {};
} // namespace

TEST_P (DsdFilterQuality, RippleAndRejectionHold)
{
    const auto c = GetParam();
    const auto measured = measure (makeSignal (c.dsdRate));
    // `measure` may return nothing, so this must stop the test before the value is dereferenced.
    ASSERT_TRUE (measured.has_value());
    const auto q = *measured;
    std::printf ("DSD%d: %s\n", c.dsdRate / 44100, describe (q).toRawUTF8());
    EXPECT_LE (q.rippleDb, c.maxRippleDb);
    EXPECT_GE (q.audioRejectionDb, c.minAudioRejectionDb);
    EXPECT_GE (q.nearRejectionDb, c.minNearRejectionDb);
}

INSTANTIATE_TEST_SUITE_P (Rates, DsdFilterQuality,
    // Bounds: the figures of the scalar decoder these filters first ran in (ripple 0.0245,
    // 0.0048 and 0.0013 dB; rejection 78.9/71.1, 96.8/83.2 and 98.6/100.0 dB), half a decibel worse.
    ::testing::Values (QualityCase { 2822400, 0.025, 78.4, 70.6 },
                       QualityCase { 5644800, 0.0055, 96.3, 82.7 },
                       QualityCase { 11289600, 0.0018, 98.1, 99.5 }),
    [] (const auto& info) { return "DSD" + std::to_string (info.param.dsdRate / 44100); });
