#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace korvotest
{
// How clean a recorded sine is: its level against the one written, and what else is there.
struct ToneFigures
{
    double levelDb = 0.0;      // fitted tone amplitude against the expected one
    double largestSpurDb = 0.0; // the strongest other component, against the tone's power
    double restDb = 0.0;       // everything but the tone (and DC), against the tone's power
    double spurHz = 0.0;
};

namespace detail
{
inline void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double ang = -2.0 * M_PI / (double) len;
        const std::complex<double> wl (std::cos (ang), std::sin (ang));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}
} // namespace detail

// `x` holds a power-of-two number of samples of a sine of `hz` at `rate`. The sine (and DC) are
// fitted by least squares at exactly that frequency, so a wrong conversion ratio shows as a poor
// fit; the rest is what the fit leaves. The largest spur is the strongest main lobe of the
// residual's spectrum (4-term Blackman-Harris, summed over the lobe so no bin loss hides it).
inline ToneFigures analyseTone (const float* x, size_t n, double hz, double rate, double expectedAmplitude)
{
    const double w0 = 2.0 * M_PI * hz / rate;
    // Normal equations of a·cos + b·sin + c.
    double m[3][4] = {};
    for (size_t i = 0; i < n; ++i)
    {
        const double basis[3] = { std::cos (w0 * (double) i), std::sin (w0 * (double) i), 1.0 };
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * (double) x[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r)
            if (r != p)
            {
                const double f = m[r][p] / m[p][p];
                for (int c = 0; c < 4; ++c)
                    m[r][c] -= f * m[p][c];
            }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], dc = m[2][3] / m[2][2];
    const double amplitude = std::sqrt (a * a + b * b);
    const double tonePower = amplitude * amplitude / 2.0;

    std::vector<double> residual (n);
    double restPower = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        residual[i] = (double) x[i] - (a * std::cos (w0 * (double) i) + b * std::sin (w0 * (double) i) + dc);
        restPower += residual[i] * residual[i];
    }
    restPower /= (double) n;

    std::vector<std::complex<double>> spec (n);
    double windowSquares = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * M_PI * (double) i / (double) n;
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        windowSquares += w * w;
        spec[i] = residual[i] * w;
    }
    detail::fft (spec);
    size_t peak = 5;
    for (size_t k = 5; k < n / 2 - 4; ++k)
        if (std::norm (spec[k]) > std::norm (spec[peak]))
            peak = k;
    double lobe = 0.0;
    for (size_t k = peak - 4; k <= peak + 4; ++k)
        lobe += std::norm (spec[k]);
    const double spurPower = 2.0 * lobe / ((double) n * windowSquares);

    auto db = [] (double ratio) { return 10.0 * std::log10 (std::max (ratio, 1e-30)); };
    ToneFigures f;
    f.levelDb = 20.0 * std::log10 (std::max (amplitude, 1e-30) / expectedAmplitude);
    f.largestSpurDb = db (spurPower / tonePower);
    f.restDb = db (restPower / tonePower);
    f.spurHz = (double) peak * rate / (double) n;
    return f;
}
} // namespace korvotest
