#pragma once

#include <complex>

// Second-order designs shared by both equalisers. Each numerator and denominator comes
// from a "section" formula with a fixed correction constant added to the prewarped
// analog value; low-pass and band-pass zeros sit at z = -r rather than at Nyquist.
namespace EqDesign
{
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

enum BandType { HPF = 0, LowShelf = 1, Peak = 2, HighShelf = 3, LPF = 4 };

constexpr double c0 = 4.005722044900001;
constexpr double r = 0.2216911591462596;

// Keeps a design's inputs where the formulas are stable: Q above zero, frequency above
// zero and below Nyquist. NaN inputs take harmless values.
void sanitise (double& frequency, double& q, double& gainDb, double sampleRate) noexcept;

// The band design; a type outside 0..4 gives the 1000 Hz allpass (single precision).
Biquad design (int type, double frequency, double gainDb, double q, double sampleRate) noexcept;

// The filter the parallel structure runs beside the dry signal for shelves and peaks.
Biquad complement (int type, double frequency, double gainDb, double q, double sampleRate) noexcept;

// Band-pass with explicit Q (zero at DC and at z = -r).
Biquad bandPass (double frequency, double q, double sampleRate) noexcept;

// Second-order allpass with Q 1, computed in single precision.
Biquad allpass (double frequency, double sampleRate) noexcept;

// Linear magnitude at frequencyHz; 1 for unknown types.
float magnitude (int type, double frequency, double gainDb, double q, double frequencyHz, double sampleRate) noexcept;
double magnitude (const Biquad& c, double w) noexcept;

// H(e^jw) of a stored float set (b0, b1, b2, a1, a2).
std::complex<float> response (const float* c, float w) noexcept;
} // namespace EqDesign
