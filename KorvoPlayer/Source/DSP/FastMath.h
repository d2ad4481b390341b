#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

// Double-precision sin, cos, exp, log, tanh and atan2 for per-sample and per-bin audio work:
// range reduction plus short series, within about 1e-11 of the library's functions over the
// ranges audio code meets (outside them, and for non-finite input, the library is called).
// Several times cheaper than the library's, which must be exact to the last bit everywhere.
// sin, exp and tanh also come for two doubles at once (Double2, one SSE2 register): each lane
// is computed by the same operations as the scalar function, with selects in place of its
// branches (sin and exp still branch, rarely, to the scalar form for a lane out of range).
namespace korvo::fastmath
{
namespace detail
{
// Round to nearest (halves away from zero) for |x| < 2^62.
inline std::int64_t nearest (double x) noexcept { return (std::int64_t) (x + (x >= 0.0 ? 0.5 : -0.5)); }

// Adding this to |x| < 2^51 rounds x to an integer (halves to even, in the default rounding
// mode) that then sits in the low bits of the sum; subtracting it again gives that integer as a double. Cheaper than a
// conversion, and the same in one lane as in two.
constexpr double roundingShift = 6755399441055744.0;

inline std::uint64_t bitsOf (double x) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// sin r for |r| <= pi/2 (Taylor to r^15: error below 7e-12). The polynomial is evaluated in
// pairs (Estrin) rather than one long chain, so its latency is about half. T is double or a
// vector of two; both evaluate the same operations, so a lane equals the scalar result.
template <typename T>
inline T sinKernel (T r) noexcept
{
    const T z = r * r, z2 = z * z, z4 = z2 * z2;
    const T a = -1.6666666666666666667e-1 + 8.3333333333333333333e-3 * z;
    const T b = -1.9841269841269841270e-4 + 2.7557319223985890653e-6 * z;
    const T c = -2.5052108385441718775e-8 + 1.6059043836821614599e-10 * z;
    const T p = (a + b * z2) + z4 * (c - 7.6471637318198164759e-13 * z2);
    return r + (r * z) * p;
}

constexpr double piHi = 3.141592653589793116, piLo = 1.2246467991473532e-16, inversePi = 0.318309886183790671538;
constexpr double ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10, log2e = 1.4426950408889634074;

// e^f for |f| <= ln2 / 2: Taylor to f^12 (error below 1e-15 relative), evaluated in pairs (Estrin).
template <typename T>
inline T expKernel (T f) noexcept
{
    const T f2 = f * f, f4 = f2 * f2, f8 = f4 * f4;
    const T q0 = 1.0 + f, q1 = 0.5 + 1.6666666666666666667e-1 * f;
    const T q2 = 4.1666666666666666667e-2 + 8.3333333333333333333e-3 * f;
    const T q3 = 1.3888888888888888889e-3 + 1.9841269841269841270e-4 * f;
    const T q4 = 2.4801587301587301587e-5 + 2.7557319223985890653e-6 * f;
    const T q5 = 2.7557319223985890653e-7 + 2.5052108385441718775e-8 * f;
    const T lo = (q0 + q1 * f2) + f4 * (q2 + q3 * f2);
    const T hi = (q4 + q5 * f2) + f4 * 2.0876756987868098979e-9;
    return lo + f8 * hi;
}

// tanh x for |x| < 0.125, where the quotient form loses digits: Taylor to x^11 (error below
// 1e-13), evaluated in pairs (Estrin): it sits in feedback loops, where its latency counts.
template <typename T>
inline T tanhSmall (T x) noexcept
{
    const T x2 = x * x, x4 = x2 * x2;
    const T a = x2 * (2.0 / 15.0) - 1.0 / 3.0, b = x2 * (62.0 / 2835.0) - 17.0 / 315.0;
    const T p = (a + x4 * b) + (x4 * x4) * (-1382.0 / 155925.0);
    return x + x * x2 * p;
}
} // namespace detail

inline double sin (double x) noexcept
{
    if (std::abs (x) <= 1.5707963267948966)
        return detail::sinKernel (x);
    if (! (std::abs (x) < 1.0e6))
        return std::sin (x);
    const double shifted = x * detail::inversePi + detail::roundingShift, k = shifted - detail::roundingShift;
    const double r = (x - k * detail::piHi) - k * detail::piLo;
    const double s = detail::sinKernel (r);
    return (detail::bitsOf (shifted) & 1) != 0 ? -s : s;
}

inline double cos (double x) noexcept
{
    if (! (std::abs (x) < 1.0e6))
        return std::cos (x);
    // cos x = sin (x + pi/2) = (-1)^k sin (x - (k - 1/2) pi).
    const auto k = detail::nearest (x * detail::inversePi + 0.5);
    const double m = (double) k - 0.5;
    const double r = (x - m * detail::piHi) - m * detail::piLo;
    const double s = detail::sinKernel (r);
    return (k & 1) != 0 ? -s : s;
}

// e^x for |x| <= 700.
inline double exp (double x) noexcept
{
    if (! (std::abs (x) <= 700.0))
        return std::exp (x);
    const double shifted = x * detail::log2e + detail::roundingShift, n = shifted - detail::roundingShift;
    const double f = (x - n * detail::ln2Hi) - n * detail::ln2Lo; // |f| <= ln2 / 2
    const double p = detail::expKernel (f);
    // 2^n by its exponent bits, from the low bits of the shifted sum; n stays within the normal
    // range for |x| <= 700.
    const std::uint64_t bits = (detail::bitsOf (shifted) + 1023) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return p * scale;
}

// Natural logarithm of a positive normal number.
inline double log (double x) noexcept
{
    if (! (x >= 2.2250738585072014e-308 && x < 1.0e300))
        return std::log (x);
    std::uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    int e = (int) ((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull; // mantissa in [1, 2)
    double m;
    std::memcpy (&m, &bits, sizeof m);
    if (m > 1.4142135623730950488)
    {
        m *= 0.5;
        ++e;
    }
    // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| <= 0.1716: series to s^17.
    const double s = (m - 1.0) / (m + 1.0), s2 = s * s, s4 = s2 * s2, s8 = s4 * s4;
    const double a = 1.0 + s2 / 3.0, b = 1.0 / 5.0 + s2 / 7.0, c = 1.0 / 9.0 + s2 / 11.0, d = 1.0 / 13.0 + s2 / 15.0;
    const double p = (a + s4 * b) + s8 * ((c + s4 * d) + s8 * (1.0 / 17.0));
    return 2.0 * s * p + (double) e * 0.69314718055994530942;
}

// tanh, exactly ±1 beyond ±20.
inline double tanh (double x) noexcept
{
    if (x > 20.0)
        return 1.0;
    if (x < -20.0)
        return -1.0;
    if (std::abs (x) < 0.125)
        return detail::tanhSmall (x);
    if (! std::isfinite (x))
        return std::tanh (x);
    const double e = fastmath::exp (2.0 * x);
    return (e - 1.0) / (e + 1.0);
}

// atan2 (y, x), with the library's quadrant and zero rules.
inline double atan2 (double y, double x) noexcept
{
    const double ax = std::abs (x), ay = std::abs (y);
    if (! (ax < 1.0e300 && ay < 1.0e300) || (ax == 0.0 && ay == 0.0))
        return std::atan2 (y, x);
    constexpr double pi = 3.14159265358979323846, halfPi = 1.57079632679489661923, sixthPi = 0.52359877559829887308;
    constexpr double tan15 = 0.26794919243112270647, sqrt3 = 1.73205080756887729353;
    // atan of t = min/max in [0, 1], then reduced below tan 15 degrees.
    const bool swapped = ay > ax;
    double t = swapped ? ax / ay : ay / ax;
    double base = 0.0;
    if (t > tan15)
    {
        t = (t * sqrt3 - 1.0) / (t + sqrt3);
        base = sixthPi;
    }
    // atan t, |t| <= tan 15 degrees: series to t^21 (error below 1e-13).
    const double t2 = t * t;
    double p = -1.0 / 21.0;
    p = p * t2 + 1.0 / 19.0;
    p = p * t2 - 1.0 / 17.0;
    p = p * t2 + 1.0 / 15.0;
    p = p * t2 - 1.0 / 13.0;
    p = p * t2 + 1.0 / 11.0;
    p = p * t2 - 1.0 / 9.0;
    p = p * t2 + 1.0 / 7.0;
    p = p * t2 - 1.0 / 5.0;
    p = p * t2 + 1.0 / 3.0;
    double a = base + (t - t * t2 * p);
    if (swapped)
        a = halfPi - a;
    if (x < 0.0)
        a = pi - a;
    return std::signbit (y) ? -a : a;
}

//==============================================================================
using Double2 = __m128d;

namespace detail
{
inline Double2 select (Double2 mask, Double2 a, Double2 b) noexcept { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }
inline Double2 abs (Double2 x) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), x); }

// The bits of each lane shifted left by `shift`.
template <int shift>
inline Double2 shiftedBits (Double2 x) noexcept
{
    return _mm_castsi128_pd (_mm_slli_epi64 (_mm_castpd_si128 (x), shift));
}

template <typename Fn>
inline Double2 perLane (Double2 x, Fn fn) noexcept
{
    alignas (16) double v[2];
    _mm_store_pd (v, x);
    return _mm_set_pd (fn (v[1]), fn (v[0]));
}

// sin x for |x| < 1e6 in both lanes.
inline Double2 sinInRange (Double2 x) noexcept
{
    const Double2 shifted = x * inversePi + roundingShift, k = shifted - roundingShift;
    // Lanes within pi/2 take x itself and keep their sign, as the scalar function does.
    const Double2 near = _mm_cmple_pd (abs (x), _mm_set1_pd (1.5707963267948966));
    const Double2 r = select (near, x, (x - k * piHi) - k * piLo);
    return _mm_xor_pd (sinKernel (r), _mm_andnot_pd (near, shiftedBits<63> (shifted)));
}

// e^x for |x| <= 700 in both lanes.
inline Double2 expInRange (Double2 x) noexcept
{
    const Double2 shifted = x * log2e + roundingShift, n = shifted - roundingShift;
    const Double2 p = expKernel ((x - n * ln2Hi) - n * ln2Lo);
    return p * shiftedBits<52> (_mm_castsi128_pd (_mm_add_epi64 (_mm_castpd_si128 (shifted), _mm_set1_epi64x (1023))));
}
} // namespace detail

inline Double2 sin (Double2 x) noexcept
{
    if (_mm_movemask_pd (_mm_cmplt_pd (detail::abs (x), _mm_set1_pd (1.0e6))) != 3)
        return detail::perLane (x, [] (double v) { return fastmath::sin (v); });
    return detail::sinInRange (x);
}

inline Double2 exp (Double2 x) noexcept
{
    if (_mm_movemask_pd (_mm_cmple_pd (detail::abs (x), _mm_set1_pd (700.0))) != 3)
        return detail::perLane (x, [] (double v) { return fastmath::exp (v); });
    return detail::expInRange (x);
}

inline Double2 tanh (Double2 x) noexcept
{
    // The argument of e^2x is held within +-20, where the quotient is exactly +-1 as the
    // scalar function's result beyond; NaN passes the clamp (max and min return their second
    // operand when one is NaN).
    const Double2 limited = _mm_min_pd (_mm_set1_pd (20.0), _mm_max_pd (_mm_set1_pd (-20.0), x));
    const Double2 e = detail::expInRange (limited + limited);
    return detail::select (_mm_cmplt_pd (detail::abs (x), _mm_set1_pd (0.125)), detail::tanhSmall (x), (e - 1.0) / (e + 1.0));
}
} // namespace korvo::fastmath
