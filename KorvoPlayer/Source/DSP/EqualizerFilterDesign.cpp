/*
 * Computes second-order filter coefficients, scaled so that a0 is 1, and evaluates their response.
 * design and bandPass pass their inputs through sanitise, then common turns frequency and Q into
 * the values that section expands into a numerator or denominator. The functions share no mutable
 * state, so the order of calls does not matter.
 */
#include "DSP/EqualizerFilterDesign.h"

#include <cmath>
#include <algorithm>

namespace EqDesign
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double pi2 = pi * pi;

struct Section { double s0, s1, s2; };

// The three terms add up to 4 * pi2 for any X and lambda, because D and P cancel. One section
// divided by another therefore has a gain of exactly 1 at DC, while s0 - s1 + s2 = 4 * D sets the
// gain at Nyquist.
Section section (double X, double lambda) noexcept
{
    const double D = std::sqrt (std::abs (X * X + 2.0 * c0 * lambda * X + c0 * c0));
    const double P = pi * std::sqrt (std::abs (2.0 * (c0 + lambda * X + D)));
    return { D + P + pi2, 2.0 * pi2 - 2.0 * D, D + pi2 - P };
}

struct Common { double A, h, l; };

Common common (double f, double q, double fs) noexcept
{
    double t = std::tan (f / fs * pi);
    // Keeps the division below finite for angles near zero. At f = fs / 4, t is 1 and A is 9.870 +
    // 4.006 = 13.875.
    if (std::abs (t) < 1e-12)
        t = t >= 0 ? 1e-12 : -1e-12;
    const double A = pi2 / (t * t) + c0;
    const double h = 1.0 / (4.0 * q * q);
    return { A, h, 2.0 * h - 1.0 };
}

Biquad fromSections (const Section& num, const Section& den, double numScale = 1.0) noexcept
{
    Biquad b;
    b.b0 = numScale * num.s0 / den.s0;
    b.b1 = numScale * num.s1 / den.s0;
    b.b2 = numScale * num.s2 / den.s0;
    b.a1 = den.s1 / den.s0;
    b.a2 = den.s2 / den.s0;
    return b;
}

Biquad lowPass (const Common& c) noexcept
{
    const auto den = section (c.A, c.l);
    Biquad b;
    b.a1 = den.s1 / den.s0;
    b.a2 = den.s2 / den.s0;
    // The numerator K * (1 + r z^-1)^2 equals K * (1 + r)^2 at DC, so this K makes the DC gain 1.
    const double K = (1.0 + b.a1 + b.a2) / ((1.0 + r) * (1.0 + r));
    b.b0 = K;
    b.b1 = K * 2.0 * r;
    b.b2 = K * r * r;
    return b;
}

Biquad highPass (const Common& c) noexcept
{
    const auto den = section (c.A, c.l);
    return fromSections ({ c.A, -2.0 * c.A, c.A }, den);
}

Biquad bandPassFrom (const Common& c, double q) noexcept
{
    const auto den = section (c.A, c.l);
    const double g = std::sqrt (c.A) * 4.0 * pi / (2.0 * q * (1.0 + r) * den.s0);
    Biquad b;
    b.b0 = g;
    // With b0 and b2 this is g * (1 - z^-1) * (1 + r z^-1) multiplied out.
    b.b1 = -g * (1.0 - r);
    b.b2 = -g * r;
    b.a1 = den.s1 / den.s0;
    b.a2 = den.s2 / den.s0;
    return b;
}
} // namespace

void sanitise (double& f, double& q, double& gainDb, double fs) noexcept
{
    if (! (fs > 0.0) || ! std::isfinite (fs))
        fs = 44100.0;
    const double nyquistLimit = 0.49 * fs;
    // Each finite check comes before its clamp because std::clamp lets NaN through.
    if (! std::isfinite (f))
        f = 1000.0;
    f = std::clamp (f, 1.0, nyquistLimit);
    if (! std::isfinite (q))
        q = 0.707;
    q = std::clamp (q, 0.01, 100.0);
    if (! std::isfinite (gainDb))
        gainDb = 0.0;
    gainDb = std::clamp (gainDb, -100.0, 100.0);
}

Biquad allpass (double frequency, double sampleRate) noexcept
{
    const float n = 1.0f / std::tan ((float) (pi * frequency / sampleRate));
    const float c = 1.0f / (1.0f + n + n * n);
    Biquad b;
    // The numerator is the denominator in reverse (b0 = a2, b1 = a1, b2 = 1), which holds the gain
    // at 1 for all frequencies.
    b.b0 = b.a2 = (double) ((1.0f - n + n * n) * c);
    b.b1 = b.a1 = (double) (2.0f * (1.0f - n * n) * c);
    b.b2 = 1.0;
    return b;
}

Biquad design (int type, double f, double gainDb, double q, double fs) noexcept
{
    if (type < 0 || type > 4)
        return allpass (1000.0, fs);

    sanitise (f, q, gainDb, fs);
    const auto c = common (f, q, fs);
    const double G = std::pow (10.0, gainDb / 20.0);
    const double M = std::pow (10.0, gainDb / 40.0);

    switch (type)
    {
        case HPF:       return highPass (c);
        // M is the square root of G, so each section of a shelf carries half of the dB change. For
        // a low shelf at 12 dB, M * M = 3.98 is the DC gain. In the shelf and peak designs a
        // negated gain swaps numerator and denominator, so a cut undoes the equal boost, and 0 dB
        // gives two identical sections.
        case LowShelf:  return fromSections (section (c.A / M, c.l), section (M * c.A, c.l), M * M);
        case Peak:      return fromSections (section (c.A, 2.0 * c.h * G - 1.0), section (c.A, 2.0 * c.h / G - 1.0));
        case HighShelf: return fromSections (section (M * c.A, c.l), section (c.A / M, c.l));
        default:        return lowPass (c);
    }
}

Biquad complement (int type, double f, double gainDb, double q, double fs) noexcept
{
    if (type < 0 || type > 4)
        return allpass (1000.0, fs);
    // The dry signal plus (G - 1) times this low-pass has a gain of 1 + (G - 1) = G at DC, the
    // same as the low shelf itself.
    if (type == LowShelf) return design (LPF, f, gainDb, q, fs);
    if (type == HighShelf) return design (HPF, f, gainDb, q, fs);
    if (type == Peak) return bandPass (f, q, fs);
    return design (type, f, gainDb, q, fs);
}

Biquad bandPass (double f, double q, double fs) noexcept
{
    double g = 0.0;
    sanitise (f, q, g, fs);
    return bandPassFrom (common (f, q, fs), q);
}

double magnitude (const Biquad& c, double w) noexcept
{
    const double cw = std::cos (w), c2w = std::cos (2.0 * w), sw = std::sin (w), s2w = std::sin (2.0 * w);
    const double dr = 1.0 + c.a1 * cw + c.a2 * c2w, di = c.a1 * sw + c.a2 * s2w;
    const double den = dr * dr + di * di;
    if (den < 1e-30)
        return 1.0;
    const double nr = c.b0 + c.b1 * cw + c.b2 * c2w, ni = c.b1 * sw + c.b2 * s2w;
    return std::sqrt ((nr * nr + ni * ni) / den);
}

float magnitude (int type, double f, double gainDb, double q, double frequencyHz, double fs) noexcept
{
    if (type < 0 || type > 4)
        return 1.0f;
    const auto c = design (type, f, gainDb, q, fs);
    return (float) magnitude (c, 2.0 * pi * frequencyHz / fs);
}

std::complex<float> response (const float* c, float w) noexcept
{
    const float cw = std::cos (w), c2w = std::cos (2.0f * w), sw = std::sin (w), s2w = std::sin (2.0f * w);
    const float nr = c[0] + c[1] * cw + c[2] * c2w, ni = c[1] * sw + c[2] * s2w;
    const float dr = 1.0f + c[3] * cw + c[4] * c2w, di = c[3] * sw + c[4] * s2w;
    float d = dr * dr + di * di;
    if (d < 1e-16f)
        d = 1e-16f;
    return { (nr * dr + ni * di) / d, (nr * di - ni * dr) / d };
}
} // namespace EqDesign
