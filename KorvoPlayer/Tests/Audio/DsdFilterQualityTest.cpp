#include "Audio/DsdTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace dsdtest;

// Passband ripple and stopband rejection of the whole DSD decoder, measured from a DSF file of
// many sines: tones from 20 Hz to 20 kHz for the ripple, and tones above the output's Nyquist
// frequency for the rejection, each placed so that its alias lands on a bin of its own. All
// tones sit on bins of a 65,536-point FFT at 88.2 kHz, so a rectangular window shows each
// without leakage. Two rejection figures: tones from 68.2 kHz to 1.4 MHz, whose aliases land
// in the audio band, and tones from 48 kHz (where the last stage's stopband starts), whose
// aliases land at 20-40 kHz. At DSD64 the test modulator's own noise there is about as loud
// as the aliases, so that figure is a floor of what the filters do.
namespace
{
constexpr int fftOrder = 16;
constexpr int fftSize = 1 << fftOrder;
constexpr double outRate = 88200.0;
constexpr double passAmplitude = 0.015;
constexpr double stopAmplitude = 0.025;

int binOf (double frequency) { return (int) std::lround (frequency * fftSize / outRate); }
double binFrequency (int bin) { return bin * outRate / fftSize; }

// Where a tone of `bin` (any multiple of the output rate away) lands in the output.
int aliasBin (int bin)
{
    const int folded = bin % fftSize;
    return folded <= fftSize / 2 ? folded : fftSize - folded;
}

struct StopTone
{
    int image;      // multiple of 88.2 kHz the tone sits beside
    int side;       // below (-1) or above (+1) it
    double alias;   // Hz, where it lands
    bool inAudioBand() const noexcept { return alias <= 20000.0; }
};

const double passFrequencies[] = { 20.0, 100.0, 1000.0, 2000.0, 10000.0, 14000.0, 16000.0, 20000.0 };
const StopTone stopTones[] = { { 1, -1, 38000.0 }, { 1, -1, 28000.0 }, { 1, -1, 18000.0 }, { 1, -1, 8000.0 },
                               { 1, 1, 4500.0 },   { 1, 1, 12000.0 },  { 2, -1, 6500.0 },  { 2, 1, 5500.0 },
                               { 3, -1, 4700.0 },  { 4, -1, 2900.0 },  { 4, 1, 3300.0 },   { 8, -1, 5300.0 },
                               { 8, 1, 6200.0 },   { 16, -1, 7300.0 } };

struct Quality
{
    double rippleDb = 0.0;             // largest minus smallest passband gain
    double audioRejectionDb = 1e9;     // the weakest stopband tone aliasing into 20 Hz-20 kHz,
    double audioWorstHz = 0.0;         // below its level in the passband
    double nearRejectionDb = 1e9;      // the same for tones aliasing to 20-40 kHz
    double nearWorstHz = 0.0;
};

Quality measure (int dsdRate)
{
    std::vector<dsdfixture::Tone> tones;
    std::vector<int> passBins, stopBins;
    int k = 0;

    for (double f : passFrequencies)
    {
        passBins.push_back (binOf (f));
        tones.push_back ({ binFrequency (passBins.back()), passAmplitude, 0.7 * ++k });
    }

    for (const auto& s : stopTones)
    {
        stopBins.push_back (s.image * fftSize + s.side * binOf (s.alias));
        tones.push_back ({ binFrequency (stopBins.back()), stopAmplitude, 0.7 * ++k });
    }

    // Skip the filters' start and a little more, then one FFT length.
    const int skip = 4096;
    const int64_t bits = (int64_t) (skip + fftSize + 2048) * (dsdRate / 88200);
    const auto channel = dsdfixture::modulateTones (tones, dsdRate, bits);
    const auto reader = openFromMemory (dsdfixture::makeDsf ({ channel }, (uint32_t) dsdRate, bits));
    EXPECT_NE (reader, nullptr);

    if (reader == nullptr)
        return {};

    const auto pcm = readRange (*reader, skip, fftSize);
    std::vector<float> data (2 * fftSize, 0.0f);
    std::copy (pcm.getReadPointer (0), pcm.getReadPointer (0) + fftSize, data.begin());
    juce::dsp::FFT (fftOrder).performFrequencyOnlyForwardTransform (data.data());

    // The PCM carries twice the tone's fraction of the one-bit swing.
    const auto gainDb = [&] (int bin, double amplitude) { return 20.0 * std::log10 (data[(size_t) bin] * 2.0 / fftSize / (2.0 * amplitude)); };

    Quality q;
    double lo = 1e9, hi = -1e9;

    for (int b : passBins)
    {
        lo = std::min (lo, gainDb (b, passAmplitude));
        hi = std::max (hi, gainDb (b, passAmplitude));
    }

    q.rippleDb = hi - lo;

    for (size_t i = 0; i < stopBins.size(); ++i)
    {
        const double rejection = -gainDb (aliasBin (stopBins[i]), stopAmplitude);
        auto& worst = stopTones[i].inAudioBand() ? q.audioRejectionDb : q.nearRejectionDb;
        auto& where = stopTones[i].inAudioBand() ? q.audioWorstHz : q.nearWorstHz;

        if (rejection < worst)
        {
            worst = rejection;
            where = binFrequency (stopBins[i]);
        }
    }

    return q;
}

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
    const auto q = measure (c.dsdRate);
    std::printf ("DSD%d: ripple 20 Hz-20 kHz %.4f dB; rejection into the audio band %.1f dB (weakest %.0f Hz), "
                 "into 20-40 kHz %.1f dB (weakest %.0f Hz)\n",
                 c.dsdRate / 44100, q.rippleDb, q.audioRejectionDb, q.audioWorstHz, q.nearRejectionDb, q.nearWorstHz);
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
