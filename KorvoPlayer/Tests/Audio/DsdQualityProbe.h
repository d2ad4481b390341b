#pragma once

#include "Audio/DsdTestHelpers.h"

#include <optional>

// Passband ripple and stopband rejection of the whole DSD decoder, measured from a DSF file of
// many sines: tones from 20 Hz to 20 kHz for the ripple, and tones above the output's Nyquist
// frequency for the rejection, each placed so that its alias lands on a bin of its own. All
// tones sit on bins of a 65,536-point FFT at 88.2 kHz, so a rectangular window shows each
// without leakage. Two rejection figures: tones from 68.2 kHz to 1.4 MHz, whose aliases land
// in the audio band, and tones from 48 kHz (where the last stage's stopband starts), whose
// aliases land at 20-40 kHz. Rejection counts from the passband's own level, so decoders of
// other gains compare. The test modulator's own noise folded to those bins is about as loud as
// what is left of the tones (the figures hardly move with the tones taken out): they measure
// what the whole decoder leaves there, a floor of what the filters alone do.
namespace dsdquality
{
constexpr int fftOrder = 16;
constexpr int fftSize = 1 << fftOrder;
constexpr double outRate = 88200.0;
constexpr double passAmplitude = 0.015;
constexpr double stopAmplitude = 0.025;

inline int binOf (double frequency) { return (int) std::lround (frequency * fftSize / outRate); }
inline double binFrequency (int bin) { return bin * outRate / fftSize; }

// Where a tone of `bin` (any multiple of the output rate away) lands in the output.
inline int aliasBin (int bin)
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

inline const double passFrequencies[] = { 20.0, 100.0, 1000.0, 2000.0, 10000.0, 14000.0, 16000.0, 20000.0 };
inline const StopTone stopTones[] = { { 1, -1, 38000.0 }, { 1, -1, 28000.0 }, { 1, -1, 18000.0 }, { 1, -1, 8000.0 },
                               { 1, 1, 4500.0 },   { 1, 1, 12000.0 },  { 2, -1, 6500.0 },  { 2, 1, 5500.0 },
                               { 3, -1, 4700.0 },  { 4, -1, 2900.0 },  { 4, 1, 3300.0 },   { 8, -1, 5300.0 },
                               { 8, 1, 6200.0 },   { 16, -1, 7300.0 } };

struct Quality
{
    double rippleDb = 0.0;             // largest minus smallest passband gain
    double passGainDb = 0.0;           // their mean
    double audioRejectionDb = 1e9;     // the weakest stopband tone aliasing into 20 Hz-20 kHz,
    double audioWorstHz = 0.0;         // below its level in the passband
    double nearRejectionDb = 1e9;      // the same for tones aliasing to 20-40 kHz
    double nearWorstHz = 0.0;
};

// The multi-tone DSF at `dsdRate`, with the bins its tones land on in the 88.2 kHz output.
struct TestSignal
{
    dsdfixture::Bytes dsf;
    std::vector<int> passBins, stopBins;
};

constexpr int skip = 4096; // the filters' start and a little more

inline TestSignal makeSignal (int dsdRate)
{
    TestSignal signal;
    std::vector<dsdfixture::Tone> tones;
    int k = 0;

    for (double f : passFrequencies)
    {
        signal.passBins.push_back (binOf (f));
        tones.push_back ({ binFrequency (signal.passBins.back()), passAmplitude, 0.7 * ++k });
    }

    for (const auto& s : stopTones)
    {
        signal.stopBins.push_back (s.image * fftSize + s.side * binOf (s.alias));
        tones.push_back ({ binFrequency (signal.stopBins.back()), stopAmplitude, 0.7 * ++k });
    }

    const int64_t bits = (int64_t) (skip + fftSize + 2048) * (dsdRate / 88200);
    signal.dsf = dsdfixture::makeDsf ({ dsdfixture::modulateTones (tones, dsdRate, bits) }, (uint32_t) dsdRate, bits);
    return signal;
}

// Ripple and rejection from one FFT length of 88.2 kHz PCM.
inline Quality analyse (const TestSignal& signal, const float* pcm)
{
    std::vector<float> data (2 * fftSize, 0.0f);
    std::copy (pcm, pcm + fftSize, data.begin());
    juce::dsp::FFT (fftOrder).performFrequencyOnlyForwardTransform (data.data());

    // The PCM carries twice the tone's fraction of the one-bit swing.
    const auto gainDb = [&] (int bin, double amplitude) { return 20.0 * std::log10 (data[(size_t) bin] * 2.0 / fftSize / (2.0 * amplitude)); };

    Quality q;
    double lo = 1e9, hi = -1e9, sum = 0.0;

    for (int b : signal.passBins)
    {
        lo = std::min (lo, gainDb (b, passAmplitude));
        hi = std::max (hi, gainDb (b, passAmplitude));
        sum += gainDb (b, passAmplitude);
    }

    q.rippleDb = hi - lo;
    q.passGainDb = sum / (double) signal.passBins.size();

    for (size_t i = 0; i < signal.stopBins.size(); ++i)
    {
        const double rejection = q.passGainDb - gainDb (aliasBin (signal.stopBins[i]), stopAmplitude);
        auto& worst = stopTones[i].inAudioBand() ? q.audioRejectionDb : q.nearRejectionDb;
        auto& where = stopTones[i].inAudioBand() ? q.audioWorstHz : q.nearWorstHz;

        if (rejection < worst)
        {
            worst = rejection;
            where = binFrequency (signal.stopBins[i]);
        }
    }

    return q;
}

// Our reader's figures; nothing when the file does not open.
inline std::optional<Quality> measure (const TestSignal& signal)
{
    const auto reader = dsdtest::openFromMemory (signal.dsf);

    if (reader == nullptr)
        return std::nullopt;

    const auto pcm = dsdtest::readRange (*reader, skip, fftSize);
    return analyse (signal, pcm.getReadPointer (0));
}

inline juce::String describe (const Quality& q)
{
    return juce::String::formatted ("gain %.2f dB, ripple 20 Hz-20 kHz %.4f dB; rejection into the audio band %.1f dB (weakest %.0f Hz), "
                                    "into 20-40 kHz %.1f dB (weakest %.0f Hz)",
                                    q.passGainDb, q.rippleDb, q.audioRejectionDb, q.audioWorstHz, q.nearRejectionDb, q.nearWorstHz);
}
} // namespace dsdquality

