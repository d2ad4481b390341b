#pragma once

#include "DSP/Reverb/ReverbModeBlocks.h"
#include <array>

// Blocks used only by the k modes. Each instance is one channel's.
namespace reverbblocks
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPhi = 0.6180339887498949;

// Three bent one-pole stages in series; the result is held within +-0.25.
struct SineLowpass
{
    double s1 = 0, s2 = 0, s3 = 0;

    static double stage (double& s, double u) noexcept
    {
        const double g = std::fabs (u * 0.5) + 0.5;
        const double y = s + g * sine (s - u);
        s = g * y;
        return y;
    }

    double run (double k, double x) noexcept
    {
        const double y1 = stage (s1, k * x);
        const double y2 = stage (s2, y1);
        const double y3 = stage (s3, y2);
        return clampd (y3, -0.25, 0.25);
    }
};

// Golden allpass over N slots of buf with index i (0 <= i < N). The next index by a compare, not
// a remainder: N is known only at run time for most allpasses, which made each remainder an
// integer division, two per allpass step.
inline double goldenAllpass (double* buf, int& i, int N, double x) noexcept
{
    const int next = i + 1 == N ? 0 : i + 1;
    const double r = buf[next];
    const double w = x - kPhi * r;
    buf[i] = w;
    i = next;
    return kPhi * w + r;
}

template <int N>
struct GoldenAllpass
{
    double buf[N] {};
    int i = 0;

    double run (double x) noexcept { return goldenAllpass (buf, i, N, x); }
};

// A fractional delay of max(0, sin P) steps whose phase drifts with the dither state.
struct DriftVibrato
{
    double P = 0, p = 0;

    double run (double x, uint32_t u) noexcept
    {
        P = P + (double) u * 5e-14;
        if (P > kTwoPi)
            P = P - kTwoPi;
        const double s = sine (P);
        const double y = s < 0 ? x : x * (1 - s) + p * s;
        p = x;
        return y;
    }
};

struct PairSmoother
{
    double s1 = 0, s2 = 0;

    double run (double g, double x) noexcept
    {
        const double y = g * x + (1 - g) * (s1 + s2);
        s2 = g * (x - s1 + s2) * 0.5;
        s1 = y;
        return y;
    }
};

// Five stages of five lines joined by mix5, as the k plates and cathedrals run them. length
// (stage, line) gives each line's bound; a bound of 0 marks the golden allpass followed by the
// drift vibrato (u: the channel's dither state). first holds the stage-1 inputs; out gets
// stage 5's values. Rings lie one after another in ring, each with its bound plus two values.
template <typename Length>
void fiveByFive (double* ring, int* index, Length length, const double first[5], GoldenAllpass<12>& allpass,
                 DriftVibrato& vibrato, uint32_t u, double out[5]) noexcept
{
    double o[5], m[5];
    int off = 0;
#pragma GCC unroll 5
    for (int s = 0; s < 5; ++s)
    {
        if (s > 0)
            mix5 (o, m);
#pragma GCC unroll 5
        for (int i = 0; i < 5; ++i)
        {
            const double in = s == 0 ? first[i] : m[i];
            const int L = length (s, i);
            o[i] = L == 0 ? vibrato.run (allpass.run (in), u) : ringStep (ring + off, index[s * 5 + i], L, in);
            off += L + 2;
        }
    }
    for (int i = 0; i < 5; ++i)
        out[i] = o[i];
}

inline double regenGain (double r, double e, double c) noexcept { return (1 - std::pow (1 - r, e)) * c; }

// Limits each fed-back value to 0.222 / G and adds a level-dependent delay of up to eleven steps.
struct MicroDelay
{
    double ring[90] {};
    int j = 1;
    double f = 0;

    double run (double G, double v) noexcept
    {
        const double vc = clampd (G * v, -0.222, 0.222);
        ring[j] = vc;
        f = f * 0.5 + std::fabs (vc * (vc * 0.25 - 0.5) * 0.5);
        const double pos = 90 * f;
        const double d = std::floor (pos);
        const double t = pos - d;
        int a = j - (int) d;
        int b = a - 1;
        if (a < 0)
            a += 90;
        if (b < 0)
            b += 90;
        const double out = (ring[a] * (1 - t) + ring[b] * t) / G;
        j = j + 1;
        if (j > 89)
            j = 0;
        return out;
    }
};

// Step and curve weight of the two-regime undersampling for a parameter value p.
struct TwoRegime
{
    double d = 1, w = 0.5;
    bool fractionalCarry = false; // true in the second regime: the accumulator keeps its excess

    static TwoRegime compute (double p, double S, bool rateScaled) noexcept
    {
        TwoRegime r;
        const double q = 2 * p;
        const double raw = q <= 1 ? q : 2 - q;
        const double x = clampd (rateScaled ? raw / S : raw, 0.0005, 1);
        if (! (q > 1))
        {
            const int n = (int) (1 / x);
            r.d = 1.0 / n;
            r.w = 1 - r.d * n / (n + 1);
        }
        else
        {
            r.d = rateScaled ? x * std::pow (S, 0.5 - 0.0375 * (S - 1)) / 2 : x;
            r.w = 1 - std::pow (r.d / 2, 2 / r.d);
            r.fractionalCarry = true;
        }
        return r;
    }

    double wrap (double a) const noexcept { return fractionalCarry ? a - 1 : 0.0; }
};

// A set of rings laid out in one fixed array; sizes come from constant tables, so the whole
// delay memory of a mode lives inside the mode object. With two sides, each ring exists twice
// on one index: a step writes both sides at the shared index, advances it once and reads both
// at the new one.
template <int NumRings, int TotalValues, int Sides = 1>
struct RingBank
{
    std::array<double, TotalValues> data[Sides] {};
    std::array<int, NumRings> offset {};
    std::array<int, NumRings> index {};

    // capacities: each ring's largest bound (it holds that plus two values).
    constexpr void layout (const std::array<int, NumRings>& largestBound) noexcept
    {
        int at = 0;
        for (int r = 0; r < NumRings; ++r)
        {
            offset[(size_t) r] = at;
            at += largestBound[(size_t) r] + 2;
        }
    }

    void clear (int startIndex) noexcept
    {
        for (auto& side : data)
            side.fill (0.0);
        index.fill (startIndex);
    }

    double step (int r, int L, double v) noexcept
    {
        static_assert (Sides == 1);
        return ringStep (data[0].data() + offset[(size_t) r], index[(size_t) r], L, v);
    }

    void step (int r, int L, double a, double b, double& outA, double& outB) noexcept
    {
        static_assert (Sides == 2);
        const auto at = (size_t) offset[(size_t) r];
        double* ra = data[0].data() + at;
        double* rb = data[1].data() + at;
        int& w = index[(size_t) r];
        ra[w] = a;
        rb[w] = b;
        w = (w >= L || w < -1) ? 0 : w + 1;
        outA = ra[w];
        outB = rb[w];
    }
};

template <int NumRings, int TotalValues>
using SharedIndexRings = RingBank<NumRings, TotalValues, 2>;

// 1 / n for n = int(samplesPerStep), held within [0.0005, 1]: an n of 0 (or a NaN) gives 1,
// one too large to represent gives 0.0005.
inline double wholeStep (double samplesPerStep) noexcept
{
    if (! (samplesPerStep >= 1))
        return 1.0;
    if (samplesPerStep >= 2147483647.0)
        return 0.0005;
    return clampd (1.0 / (int) samplesPerStep, 0.0005, 1);
}

// The sinc low-pass of the wide k modes: 2 Half + 1 taps c_k = sin(k m) / (k m) over the values
// stored 1 to 2 Half + 1 core steps before (the value stored at this step is not summed).
template <int Half>
struct SincTaps
{
    static constexpr int count = 2 * Half + 1;
    double c[count] {};

    void design (double m) noexcept
    {
        for (int k = -Half; k <= Half; ++k)
            c[k + Half] = k == 0 ? 1.0 : std::sin (k * m) / (k * m);
    }
};

// The history both channels' sinc filters read; the position moves down one value per step.
// Only the last 2 Half + 1 values are read, so a ring of 128 holds all that matters.
struct SincHistory
{
    static constexpr int size = 128;
    double ring[2][size] {};
    int pos = 0;

    template <int Half>
    void step (const SincTaps<Half>& taps, const double in[2], double out[2]) noexcept
    {
        static_assert (SincTaps<Half>::count < size);
        for (int ch = 0; ch < 2; ++ch)
        {
            ring[ch][pos] = in[ch];
            double f = 0;
            for (int i = 1; i <= SincTaps<Half>::count; ++i)
                f += taps.c[i - 1] * ring[ch][(pos + i) & (size - 1)];
            out[ch] = f;
        }
        pos = pos - 1;
        if (pos < 0)
            pos = size - 1;
    }
};

template <size_t N>
constexpr int ringTotal (const std::array<int, N>& largestBound)
{
    int t = 0;
    for (auto b : largestBound)
        t += b + 2;
    return t;
}
} // namespace reverbblocks
