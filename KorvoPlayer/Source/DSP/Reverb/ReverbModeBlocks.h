#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Per-sample blocks shared by the reverb modes. All arithmetic is double and kept in the
// written order (the build uses no fast-math), so two runs from a reset give identical output.
namespace reverbblocks
{
inline double rateScale (double sampleRate) noexcept { return sampleRate * (1.0 / 44100.0); }

// Core steps per sample cycle: 1 up to 88.2 kHz, then 2, 3 and 4 from 176.4 kHz.
inline int cycleLength (double S) noexcept
{
    const double f = std::floor (S);
    return f < 1.0 ? 1 : (f > 4.0 ? 4 : (int) f);
}

// Zeroes a block of plain state in place (mode state is too large for a temporary on the audio
// thread's stack).
template <typename T>
void zeroFill (T& state) noexcept
{
    static_assert (std::is_trivially_copyable_v<T>);
    std::memset (static_cast<void*> (&state), 0, sizeof (T));
}

// NaN-safe clamp: a NaN value gives the upper bound.
// Written as comparisons (minsd / maxsd) rather than fmin / fmax, which the build calls out of
// libm on every sample; same results, NaN included.
inline double clampd (double v, double lo, double hi) noexcept
{
    const double belowHi = v < hi ? v : hi;
    return belowHi > lo ? belowHi : lo;
}

// sin (a) for |a| <= 1 as its Taylor polynomial to a^17 (the rest is below 1e-17): within an
// ulp of the library's sine, and several times cheaper, which counts where the level followers
// below ask for one per core step and channel.
inline double sineUpToOne (double a) noexcept
{
    const double q = a * a;
    return a * (1 + q * (-1.0 / 6 + q * (1.0 / 120 + q * (-1.0 / 5040 + q * (1.0 / 362880 + q * (-1.0 / 39916800
           + q * (1.0 / 6227020800.0 + q * (-1.0 / 1307674368000.0 + q * (1.0 / 355687428096000.0)))))))));
}

// sin (x) for any x, inlined into the loops: a library call costs more than its sine here, as
// every value the loop keeps in a register is saved around it. Up to |x| = 1 (nearly every
// argument of the sine filters) an odd polynomial within an ulp of the library's; up to 4096
// (the fed-back values the plate shapers see, and phases) reduced by quarter turns to within
// pi / 4 and a Taylor sine or cosine, within a few 1e-16 of it; the library beyond.
inline double sine (double x) noexcept
{
    const double a = std::fabs (x);
    if (a < 0.03125)
    {
        // The terms from x^11 on lie below 1e-22 of x.
        const double q = x * x;
        return x * (1 + q * (-1.0 / 6 + q * (1.0 / 120 + q * (-1.0 / 5040 + q * (1.0 / 362880)))));
    }
    if (a <= 1)
        return sineUpToOne (x);
    if (! (a < 4096))
        return std::sin (x);
    // k quarter turns; pi / 2 in two parts, the first of 33 bits, so that k times it is exact.
    const double k = (double) (int) (x * 0.6366197723675814 + (x < 0 ? -0.5 : 0.5));
    const double r = (x - k * 1.57079632673412561417) - k * 6.07710050650619224932e-11;
    const double q = r * r;
    const int quadrant = (int) k & 3;
    double v;
    if (quadrant & 1) // the terms from r^18 on lie below 1e-17
        v = 1 + q * (-1.0 / 2 + q * (1.0 / 24 + q * (-1.0 / 720 + q * (1.0 / 40320 + q * (-1.0 / 3628800
            + q * (1.0 / 479001600.0 + q * (-1.0 / 87178291200.0 + q * (1.0 / 20922789888000.0))))))));
    else // the terms from r^17 on lie below 1e-16
        v = r * (1 + q * (-1.0 / 6 + q * (1.0 / 120 + q * (-1.0 / 5040 + q * (1.0 / 362880 + q * (-1.0 / 39916800
            + q * (1.0 / 6227020800.0 + q * (-1.0 / 1307674368000.0))))))));
    return quadrant >= 2 ? -v : v;
}

// The level follower's step: sin |4y| times y^4, with sin 4 standing for every |4y| past 1.
inline double levelStep (double y) noexcept
{
    const double a = std::fabs (4 * y);
    return (a <= 1 ? sineUpToOne (a) : -0.7568024953079283) * (y * y * y * y);
}

// The output dither and the seed of the denormal guard, one per channel.
struct Dither
{
    uint32_t u = 12345;

    // Silence enters the mode as tiny positive noise instead of zeros or denormals.
    double guard (double x) const noexcept
    {
        return std::fabs (x) < 1.18e-23 ? (double) u * 1.18e-17 : x;
    }

    float output (double y) noexcept
    {
        const double scale = ditherScale (y);
        u ^= u << 13;
        u ^= u >> 17;
        u ^= u << 5;
        return (float) (y + ((double) u - 2147483647.0) * 5.5e-36 * scale);
    }

    // 2^(e + 62) for the exponent e that frexp gives for (float) y, read from the float's bits:
    // the libm frexp and ldexp calls were a tenth of every mode's time. Zero, subnormal, infinite
    // and NaN values keep the library call.
    static double ditherScale (double y) noexcept
    {
        const float f = (float) y;
        uint32_t bits = 0;
        std::memcpy (&bits, &f, sizeof (bits));
        const int biased = (int) ((bits >> 23) & 0xffu);
        int e = 0;
        if (biased == 0 || biased == 0xff)
            (void) std::frexp (f, &e);
        else
            e = biased - 126;
        // e + 62 lies in [-86, 190] for every float: a normal double, built exactly.
        const uint64_t scaleBits = (uint64_t) (e + 62 + 1023) << 52;
        double scale = 0;
        std::memcpy (&scale, &scaleBits, sizeof (scale));
        return scale;
    }
};

// The undersampling cycle: the core runs every C samples, the samples between ramp linearly
// from the previous core output to the new one (one cycle late for C > 1).
struct UndersampleCycle
{
    int counter = 0;
    double slot[2][5] {};

    void beginBlock (int C) noexcept
    {
        if (counter >= C)
            counter = C - 1;
    }

    // True when this sample is a core step; the caller runs its core and calls fill().
    bool advance (int C) noexcept
    {
        ++counter;
        return counter == C;
    }

    void fill (int ch, int C, double N) noexcept
    {
        double* s = slot[ch];
        const double P = s[C];
        switch (C)
        {
            case 1: s[0] = N; break;
            case 2: s[0] = P; s[1] = (N + P) / 2; s[2] = N; break;
            case 3: s[0] = P; s[1] = (N + 2 * P) / 3; s[2] = (2 * N + P) / 3; s[3] = N; break;
            default:
            {
                s[0] = P;
                const double M = (N + P) / 2;
                s[1] = (P + M) / 2;
                s[2] = M;
                s[3] = (N + M) / 2;
                s[4] = N;
                break;
            }
        }
    }

    void endCoreStep() noexcept { counter = 0; }
    double out (int ch) const noexcept { return slot[ch][counter]; }
};

// The curve interpolation over three history values (P0 newest), without its 0.125 factor.
inline double curve (double P0, double P1, double P2, double t) noexcept
{
    return (P1 * (1 - t) + t * P0) * t + (P2 * (1 - t) + t * P1) * (1 - t) + P1;
}

// Step of the fractional undersampling: a whole number of samples per trigger.
inline double derezStep (double q, double qmin = 0.0005) noexcept
{
    return 1.0 / (double) (int) (1.0 / clampd (q, qmin, 1.0));
}

inline double flushedOnePole (double& s, double k, double x) noexcept
{
    s = (std::fabs (s) < 1.18e-37 ? 0.0 : s) * (1 - k) + k * x;
    return s;
}

// One step of a ring of bound L (the output is the input of L steps earlier). The ring must
// hold the largest bound ever used plus two values; an index left above a shrunken bound
// wraps to 0 on the next step.
inline double ringStep (double* ring, int& w, int L, double v) noexcept
{
    ring[w] = v;
    w = (w >= L || w < -1) ? 0 : w + 1;
    return ring[w];
}

// Feedback mixes (N or N/2 times a Householder reflection).
inline void mix3 (const double* o, double* out) noexcept
{
    out[0] = o[0] - 2 * (o[1] + o[2]);
    out[1] = o[1] - 2 * (o[0] + o[2]);
    out[2] = o[2] - 2 * (o[0] + o[1]);
}

inline void mix4 (const double* o, double* out) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        double others = 0;
        for (int j = 0; j < 4; ++j)
            if (j != i)
                others += o[j];
        out[i] = o[i] - others;
    }
}

inline void mix5 (const double* o, double* out) noexcept
{
    for (int i = 0; i < 5; ++i)
    {
        double others = 0;
        for (int j = 0; j < 5; ++j)
            if (j != i)
                others += o[j];
        out[i] = 3 * o[i] - 2 * others;
    }
}

inline void mix6 (const double* o, double* out) noexcept
{
    for (int i = 0; i < 6; ++i)
    {
        double others = 0;
        for (int j = 0; j < 6; ++j)
            if (j != i)
                others += o[j];
        out[i] = 2 * o[i] - others;
    }
}

inline double wetDryCrossfade (double w, double x, double y) noexcept
{
    return clampd (2 - 2 * w, 0, 1) * x + clampd (2 * w, 0, 1) * y;
}

inline double linearWetMix (double m, double x, double y) noexcept
{
    return m >= 1 ? y : y * m + x * (1 - m);
}
} // namespace reverbblocks
