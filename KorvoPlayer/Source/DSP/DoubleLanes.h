#pragma once

#include <emmintrin.h>
#include <cmath>

// Two doubles at a time (SSE2, on every x86-64): selects instead of branches, and ln / exp
// for per-bin loops. Each function states the inputs it is valid for; a caller with other
// values checks with the matching predicate and takes the library's function for them.
namespace korvo::lanes
{
using V = __m128d;

inline V splat (double x) noexcept { return _mm_set1_pd (x); }
inline V pick (V mask, V a, V b) noexcept { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }
inline V load (const double* p) noexcept { return _mm_loadu_pd (p); }
inline void store (double* p, V v) noexcept { _mm_storeu_pd (p, v); }
inline V clamp (V x, double lo, double hi) noexcept { return _mm_min_pd (_mm_max_pd (x, splat (lo)), splat (hi)); }
inline bool allLanes (V mask) noexcept { return _mm_movemask_pd (mask) == 3; }
inline V allSet() noexcept { return _mm_castsi128_pd (_mm_set1_epi64x (-1)); }

namespace detail
{
struct Tables
{
    // ln: 1 / c and ln c at the centres c = 1 + (i + 0.5) / 128 of the mantissa's 128 slices.
    double reciprocal[128], logCentre[128];
    // exp: 2^(j / 128).
    double power[128];

    Tables() noexcept
    {
        for (int i = 0; i < 128; ++i)
        {
            reciprocal[i] = 1.0 / (1.0 + (i + 0.5) / 128.0);
            logCentre[i] = -std::log (reciprocal[i]);   // exact partner of the rounded reciprocal
            power[i] = std::exp2 (i / 128.0);
        }
    }
};

inline const Tables tables;

inline V gather (const double* table, __m128i index) noexcept
{
    const int i0 = _mm_cvtsi128_si32 (index), i1 = _mm_cvtsi128_si32 (_mm_unpackhi_epi64 (index, index));
    return _mm_loadh_pd (_mm_load_sd (table + i0), table + i1);
}
} // namespace detail

// Natural logarithm, for positive normal x below 1e300 (logInRange); within a few units in
// the last place of the result.
inline V log (V x) noexcept
{
    const auto& t = detail::tables;
    const __m128i bits = _mm_castpd_si128 (x);
    // The biased exponent placed in the mantissa of 2^52, then 2^52 + 1023 taken off.
    const V biased = _mm_castsi128_pd (_mm_or_si128 (_mm_srli_epi64 (bits, 52), _mm_set1_epi64x (0x4330000000000000ll)));
    const V e = _mm_sub_pd (biased, splat (4503599627370496.0 + 1023.0));
    const V m = _mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi64x (0x000fffffffffffffll)),
                                                _mm_set1_epi64x (0x3ff0000000000000ll)));
    const __m128i slice = _mm_and_si128 (_mm_srli_epi64 (bits, 45), _mm_set1_epi64x (127));
    // ln m = ln c + ln (1 + r), r = m / c - 1, |r| <= 1/256: series to r^7.
    const V r = _mm_sub_pd (_mm_mul_pd (m, detail::gather (t.reciprocal, slice)), splat (1.0));
    const V r2 = _mm_mul_pd (r, r);
    const V a = _mm_add_pd (splat (-0.5), _mm_mul_pd (r, splat (1.0 / 3.0)));
    const V b = _mm_add_pd (splat (-0.25), _mm_mul_pd (r, splat (0.2)));
    const V c = _mm_add_pd (splat (-1.0 / 6.0), _mm_mul_pd (r, splat (1.0 / 7.0)));
    const V p = _mm_add_pd (a, _mm_mul_pd (r2, _mm_add_pd (b, _mm_mul_pd (r2, c))));
    const V log1p = _mm_add_pd (r, _mm_mul_pd (r2, p));
    return _mm_add_pd (_mm_mul_pd (e, splat (0.69314718055994530942)), _mm_add_pd (detail::gather (t.logCentre, slice), log1p));
}

inline V logInRange (V x) noexcept
{
    return _mm_and_pd (_mm_cmpge_pd (x, splat (2.2250738585072014e-308)), _mm_cmplt_pd (x, splat (1.0e300)));
}

// e^x, for |x| <= 700 (expInRange); within a few units in the last place.
inline V exp (V x) noexcept
{
    const auto& t = detail::tables;
    // x = (128 m + j) ln2 / 128 + f, |f| <= ln2 / 256.
    constexpr double stepHi = 6.93147180369123816490e-01 / 128.0, stepLo = 1.90821492927058770002e-10 / 128.0;
    const V scaled = _mm_mul_pd (x, splat (184.66496523378731));   // 128 / ln2
    const V half = _mm_or_pd (_mm_and_pd (scaled, splat (-0.0)), splat (0.5));   // halves away from 0
    const __m128i n32 = _mm_cvttpd_epi32 (_mm_add_pd (scaled, half));
    const V n = _mm_cvtepi32_pd (n32);
    const V f = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (n, splat (stepHi))), _mm_mul_pd (n, splat (stepLo)));
    // e^f, series to f^6.
    const V f2 = _mm_mul_pd (f, f);
    const V lo = _mm_add_pd (splat (1.0), f);
    const V mid = _mm_add_pd (splat (0.5), _mm_mul_pd (f, splat (1.0 / 6.0)));
    const V hi = _mm_add_pd (_mm_add_pd (splat (1.0 / 24.0), _mm_mul_pd (f, splat (1.0 / 120.0))), _mm_mul_pd (f2, splat (1.0 / 720.0)));
    const V p = _mm_add_pd (lo, _mm_mul_pd (f2, _mm_add_pd (mid, _mm_mul_pd (f2, hi))));
    const __m128i slice = _mm_unpacklo_epi32 (_mm_and_si128 (n32, _mm_set1_epi32 (127)), _mm_setzero_si128());
    // 2^m from its exponent bits: only the low 11 bits of m + 1023 survive the shift.
    const __m128i m64 = _mm_unpacklo_epi32 (_mm_srai_epi32 (n32, 7), _mm_setzero_si128());
    const __m128i scale = _mm_slli_epi64 (_mm_add_epi64 (m64, _mm_set1_epi64x (1023)), 52);
    return _mm_mul_pd (_mm_mul_pd (detail::gather (t.power, slice), p), _mm_castsi128_pd (scale));
}

inline V expInRange (V x) noexcept
{
    return _mm_cmple_pd (_mm_andnot_pd (splat (-0.0), x), splat (700.0));
}
} // namespace korvo::lanes
