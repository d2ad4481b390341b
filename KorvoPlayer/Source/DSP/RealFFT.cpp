/*
 * Computes the spectrum of real samples, and the samples back from it, with SSE, by treating N
 * reals as N/2 complex points. The constructor fills the reordering and twiddle tables. forward()
 * packs the samples, runs complexTransform() and splits the result into bins; inverse() rebuilds
 * the packed points first, then transforms and scales. Both work in the object's own re and im
 * buffers, so one object can serve only one call at a time.
 */
#include "DSP/RealFFT.h"

#include <cmath>
#include <xmmintrin.h>
#include <utility>

namespace korvo
{
namespace
{
inline __m128 reversed (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)); }
} // namespace

RealFFT::RealFFT (int order)
    : size (1 << order), half (size / 2), bitReversed ((size_t) half), stageCos ((size_t) half), stageSin ((size_t) half),
      splitCos ((size_t) half + 1), splitSin ((size_t) half + 1), re ((size_t) half), im ((size_t) half),
      scratchRe ((size_t) half), scratchIm ((size_t) half)
{
    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    for (int i = 0; i < half; ++i)
    {
        // Bit b of i lands at bit bits - 1 - b of r. With half = 8, i = 3 (011) gives 6 (110).
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversed[(size_t) i] = r;
    }

    // Twiddles in double, rounded once.
    const double twoPi = 6.283185307179586476925286766559;
    // The stage of half width h starts at entry 1 + 2 + ... + h / 2 = h - 1, so width 8 occupies
    // entries 3 to 6. complexTransform() finds its twiddles by that rule and depends on this
    // packing. The sines are stored negated, as the forward direction needs them.
    for (int len = 2, offset = 0; len <= half; offset += len / 2, len <<= 1)
        for (int j = 0; j < len / 2; ++j)
        {
            stageCos[(size_t) (offset + j)] = (float) std::cos (twoPi * j / len);
            stageSin[(size_t) (offset + j)] = (float) -std::sin (twoPi * j / len);
        }
    for (int k = 0; k <= half; ++k)
    {
        splitCos[(size_t) k] = (float) std::cos (twoPi * k / size);
        splitSin[(size_t) k] = (float) std::sin (twoPi * k / size);
    }
}

void RealFFT::complexTransform (bool inverseDirection) noexcept
{
    // Input is in bit-reversed order (forward and inverse load it so).
    float* r = re.data();
    float* m = im.data();
    const float* cosTable = stageCos.data();
    const float* sinTable = stageSin.data();

    // The vector path's first pass consumes 16 points per step, so shorter transforms have to take
    // this scalar route.
    if (half < 16)
    {
        // Small sizes: plain radix-2 stages.
        const float sign = inverseDirection ? -1.0f : 1.0f;
        for (int len = 2; len <= half; len <<= 1)
        {
            const int h = len / 2;
            for (int base = 0; base < half; base += len)
                for (int j = 0; j < h; ++j)
                {
                    // h - 1 is where this stage's twiddles begin. Negating the sine conjugates the
                    // twiddle, which is the only difference between the two directions.
                    const float c = cosTable[h - 1 + j], s = sign * sinTable[h - 1 + j];
                    float& ar = r[base + j];
                    float& ai = m[base + j];
                    float& br = r[base + h + j];
                    float& bi = m[base + h + j];
                    const float tr = br * c - bi * s;
                    const float ti = br * s + bi * c;
                    br = ar - tr;
                    bi = ai - ti;
                    ar += tr;
                    ai += ti;
                }
        }
        return;
    }

    // Four lanes; the stages of width 2 and 4 run as one pass on transposed groups of four,
    // later stages in pairs (radix 4). Each butterfly is the radix-2 one with the same
    // twiddles, so the result does not depend on how stages are grouped.
    const __m128 flip = inverseDirection ? _mm_set1_ps (-0.0f) : _mm_setzero_ps();
    // XOR with -0.0 flips just the sign bit of the sines, so the inverse gets conjugate twiddles
    // from the same table.
    auto twiddle = [flip, cosTable, sinTable] (int index, __m128& c, __m128& s)
    {
        c = _mm_loadu_ps (cosTable + index);
        s = _mm_xor_ps (_mm_loadu_ps (sinTable + index), flip);
    };
    auto butterfly = [] (__m128& ar, __m128& ai, __m128& br, __m128& bi, __m128 c, __m128 s)
    {
        const __m128 tr = _mm_sub_ps (_mm_mul_ps (br, c), _mm_mul_ps (bi, s));
        const __m128 ti = _mm_add_ps (_mm_mul_ps (br, s), _mm_mul_ps (bi, c));
        br = _mm_sub_ps (ar, tr);
        bi = _mm_sub_ps (ai, ti);
        ar = _mm_add_ps (ar, tr);
        ai = _mm_add_ps (ai, ti);
    };

    {
        // Width 4 twiddles (j = 0, 1), the same in every lane.
        const __m128 c0 = _mm_set1_ps (cosTable[1]), c1 = _mm_set1_ps (cosTable[2]);
        const __m128 s0 = _mm_xor_ps (_mm_set1_ps (sinTable[1]), flip), s1 = _mm_xor_ps (_mm_set1_ps (sinTable[2]), flip);
        // The transposes put element j of four neighbouring groups into register j: r0 is loaded
        // with points 0, 1, 2, 3 and becomes 0, 4, 8, 12. Butterflies that would pair values
        // inside one register can then work on whole registers.
        for (int i = 0; i < half; i += 16)
        {
            __m128 r0 = _mm_loadu_ps (r + i), r1 = _mm_loadu_ps (r + i + 4), r2 = _mm_loadu_ps (r + i + 8), r3 = _mm_loadu_ps (r + i + 12);
            __m128 i0 = _mm_loadu_ps (m + i), i1 = _mm_loadu_ps (m + i + 4), i2 = _mm_loadu_ps (m + i + 8), i3 = _mm_loadu_ps (m + i + 12);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS (i0, i1, i2, i3);
            // Width 2: no twiddle.
            __m128 a0 = _mm_add_ps (r0, r1), b0 = _mm_sub_ps (r0, r1), a2 = _mm_add_ps (r2, r3), b2 = _mm_sub_ps (r2, r3);
            // Among the a and b names, even suffixes are real parts and odd ones imaginary parts;
            // a holds the sums and b the differences.
            __m128 a1 = _mm_add_ps (i0, i1), b1 = _mm_sub_ps (i0, i1), a3 = _mm_add_ps (i2, i3), b3 = _mm_sub_ps (i2, i3);
            // Width 4: (0, 2) with j = 0, (1, 3) with j = 1.
            butterfly (a0, a1, a2, a3, c0, s0);
            butterfly (b0, b1, b2, b3, c1, s1);
            r0 = a0; r1 = b0; r2 = a2; r3 = b2;
            i0 = a1; i1 = b1; i2 = a3; i3 = b3;
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS (i0, i1, i2, i3);
            _mm_storeu_ps (r + i, r0); _mm_storeu_ps (r + i + 4, r1); _mm_storeu_ps (r + i + 8, r2); _mm_storeu_ps (r + i + 12, r3);
            _mm_storeu_ps (m + i, i0); _mm_storeu_ps (m + i + 4, i1); _mm_storeu_ps (m + i + 8, i2); _mm_storeu_ps (m + i + 12, i3);
        }
    }

    int len = 8;
    int stagesLeft = 0;
    // Counts the widths 8 to half. For half = 16 there are two, which form a pair; for half = 32
    // there are three, so width 8 runs alone before 16 and 32.
    for (int l = len; l <= half; l <<= 1)
        ++stagesLeft;
    if (stagesLeft % 2 != 0)
    {
        // One radix-2 stage so that the rest pair up.
        const int h = len / 2;
        for (int base = 0; base < half; base += len)
            for (int j = 0; j < h; j += 4)
            {
                __m128 c, s;
                twiddle (h - 1 + j, c, s);
                float* a = r + base + j;
                float* b = m + base + j;
                __m128 ar = _mm_loadu_ps (a), ai = _mm_loadu_ps (b), br = _mm_loadu_ps (a + h), bi = _mm_loadu_ps (b + h);
                butterfly (ar, ai, br, bi, c, s);
                _mm_storeu_ps (a, ar); _mm_storeu_ps (b, ai); _mm_storeu_ps (a + h, br); _mm_storeu_ps (b + h, bi);
            }
        len <<= 1;
    }
    // An even number of stages is left, so whenever len fits, 2 len fits too and a block of 4q
    // stays inside the buffers.
    for (; len <= half; len <<= 2)
    {
        // Widths len (half width q) and 2 len together, over blocks of 4q.
        const int q = len / 2;
        for (int base = 0; base < half; base += 4 * q)
            for (int j = 0; j < q; j += 4)
            {
                float* a = r + base + j;
                float* b = m + base + j;
                __m128 r0 = _mm_loadu_ps (a), r1 = _mm_loadu_ps (a + q), r2 = _mm_loadu_ps (a + 2 * q), r3 = _mm_loadu_ps (a + 3 * q);
                __m128 i0 = _mm_loadu_ps (b), i1 = _mm_loadu_ps (b + q), i2 = _mm_loadu_ps (b + 2 * q), i3 = _mm_loadu_ps (b + 3 * q);
                __m128 c, s;
                twiddle (q - 1 + j, c, s);
                butterfly (r0, i0, r1, i1, c, s);
                butterfly (r2, i2, r3, i3, c, s);
                // The second stage has half width 2q, so its table begins at 2q - 1. Points j and
                // j + 2q use entry j; points j + q and j + 3q use entry j + q, loaded next.
                twiddle (2 * q - 1 + j, c, s);
                butterfly (r0, i0, r2, i2, c, s);
                twiddle (2 * q - 1 + q + j, c, s);
                butterfly (r1, i1, r3, i3, c, s);
                _mm_storeu_ps (a, r0); _mm_storeu_ps (a + q, r1); _mm_storeu_ps (a + 2 * q, r2); _mm_storeu_ps (a + 3 * q, r3);
                _mm_storeu_ps (b, i0); _mm_storeu_ps (b + q, i1); _mm_storeu_ps (b + 2 * q, i2); _mm_storeu_ps (b + 3 * q, i3);
            }
    }
}

void RealFFT::forward (float* data) noexcept
{
    const int* rev = bitReversed.data();
    for (int n = 0; n < half; ++n)
    {
        // Even samples become real parts and odd ones imaginary parts. All of them leave data
        // before a bin is written, which lets the spectrum go into the same array.
        re[(size_t) n] = data[2 * rev[n]];
        im[(size_t) n] = data[2 * rev[n] + 1];
    }
    complexTransform (false);

    // Even and odd halves apart, then joined with e^(-2 pi i k / N).
    const float r0 = re[0], i0 = im[0];
    // Point 0 holds the sum of the even samples in r0 and of the odd ones in i0. For the samples
    // 1, 2, 3, 4 these are 4 and 6, so bin 0 is 10 and bin N/2 is -2.
    data[0] = r0 + i0;
    data[1] = 0.0f;
    data[size] = r0 - i0;
    data[size + 1] = 0.0f;
    // Bins k..k+3 against their mirrors half-k-3..half-k, loaded reversed.
    const float* r = re.data();
    const float* m = im.data();
    const float* cs = splitCos.data();
    const float* sn = splitSin.data();
    const __m128 halfV = _mm_set1_ps (0.5f), minusHalf = _mm_set1_ps (-0.5f);
    int k = 1;
    // Bins 1 to half - 1 go in fours and at most three are left over: with half = 16 the steps
    // start at 1, 5 and 9, leaving 13 to 15 to the scalar loop.
    for (; k + 3 <= half - 1; k += 4)
    {
        const __m128 ar = _mm_loadu_ps (r + k), ai = _mm_loadu_ps (m + k);
        const __m128 br = reversed (_mm_loadu_ps (r + half - k - 3)), bi = reversed (_mm_loadu_ps (m + half - k - 3));
        // With Z the packed transform, er and ei are (Z[k] + conj Z[half - k]) / 2, the even
        // samples' spectrum; oddR and oddI are the matching half difference times -i, the odd
        // samples' spectrum.
        const __m128 er = _mm_mul_ps (halfV, _mm_add_ps (ar, br)), ei = _mm_mul_ps (halfV, _mm_sub_ps (ai, bi));
        const __m128 oddR = _mm_mul_ps (halfV, _mm_add_ps (ai, bi)), oddI = _mm_mul_ps (minusHalf, _mm_sub_ps (ar, br));
        const __m128 c = _mm_loadu_ps (cs + k), s = _mm_loadu_ps (sn + k);
        const __m128 outR = _mm_add_ps (_mm_add_ps (er, _mm_mul_ps (c, oddR)), _mm_mul_ps (s, oddI));
        const __m128 outI = _mm_sub_ps (_mm_add_ps (ei, _mm_mul_ps (c, oddI)), _mm_mul_ps (s, oddR));
        _mm_storeu_ps (data + 2 * k, _mm_unpacklo_ps (outR, outI));
        _mm_storeu_ps (data + 2 * k + 4, _mm_unpackhi_ps (outR, outI));
    }
    for (; k < half; ++k)
    {
        const float ar = re[(size_t) k], ai = im[(size_t) k];
        const float br = re[(size_t) (half - k)], bi = im[(size_t) (half - k)];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const float oddR = 0.5f * (ai + bi), oddI = -0.5f * (ar - br);
        const float c = splitCos[(size_t) k], s = splitSin[(size_t) k];
        data[2 * k] = er + c * oddR + s * oddI;
        data[2 * k + 1] = ei + c * oddI - s * oddR;
    }
}

void RealFFT::inverse (float* data) noexcept
{
    // The imaginary parts of bins 0 and N/2 do not belong to a real signal: read as 0.
    float* sr = scratchRe.data();
    float* si = scratchIm.data();
    // Undoes the split for one bin. Half the sum with the conjugated mirror is the even part; half
    // the difference, turned by e^(+2 pi i k / N), is the odd part; even + i odd is the packed
    // point. For k = 0 the mirror is bin N/2.
    auto bin = [&] (int k)
    {
        const float ar = data[2 * k], ai = k == 0 ? 0.0f : data[2 * k + 1];
        const float br = data[2 * (half - k)], bi = k == 0 ? 0.0f : -data[2 * (half - k) + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
        const float c = splitCos[(size_t) k], s = splitSin[(size_t) k];
        const float oddR = dr * c - di * s, oddI = dr * s + di * c;
        sr[k] = er - oddI;
        si[k] = ei + oddR;
    };
    bin (0);
    // Bins k..k+3 against their mirrors half-k-3..half-k, de-interleaved and reversed.
    const __m128 halfV = _mm_set1_ps (0.5f), sign = _mm_set1_ps (-0.0f);
    int k = 1;
    for (; k + 3 <= half - 1; k += 4)
    {
        const __m128 a0 = _mm_loadu_ps (data + 2 * k), a1 = _mm_loadu_ps (data + 2 * k + 4);
        const __m128 ar = _mm_shuffle_ps (a0, a1, _MM_SHUFFLE (2, 0, 2, 0)), ai = _mm_shuffle_ps (a0, a1, _MM_SHUFFLE (3, 1, 3, 1));
        // Bin half - k - 3 comes first in memory; reversing moves bin half - k into lane 0,
        // opposite bin k. The sign flip on bi conjugates the mirror.
        const float* mirror = data + 2 * (half - k - 3);
        const __m128 b0 = _mm_loadu_ps (mirror), b1 = _mm_loadu_ps (mirror + 4);
        const __m128 br = reversed (_mm_shuffle_ps (b0, b1, _MM_SHUFFLE (2, 0, 2, 0)));
        const __m128 bi = _mm_xor_ps (reversed (_mm_shuffle_ps (b0, b1, _MM_SHUFFLE (3, 1, 3, 1))), sign);
        const __m128 er = _mm_mul_ps (halfV, _mm_add_ps (ar, br)), ei = _mm_mul_ps (halfV, _mm_add_ps (ai, bi));
        const __m128 dr = _mm_mul_ps (halfV, _mm_sub_ps (ar, br)), di = _mm_mul_ps (halfV, _mm_sub_ps (ai, bi));
        const __m128 c = _mm_loadu_ps (splitCos.data() + k), s = _mm_loadu_ps (splitSin.data() + k);
        const __m128 oddR = _mm_sub_ps (_mm_mul_ps (dr, c), _mm_mul_ps (di, s));
        const __m128 oddI = _mm_add_ps (_mm_mul_ps (dr, s), _mm_mul_ps (di, c));
        _mm_storeu_ps (sr + k, _mm_sub_ps (er, oddI));
        _mm_storeu_ps (si + k, _mm_add_ps (ei, oddR));
    }
    for (; k < half; ++k)
        bin (k);
    const int* rev = bitReversed.data();
    for (int n = 0; n < half; ++n)
    {
        re[(size_t) n] = sr[rev[n]];
        im[(size_t) n] = si[rev[n]];
    }
    complexTransform (true);

    // The split has already restored the packed points at their true size, so only the gain of the
    // half-point transform is left to remove: for N = 8 the factor is 0.25.
    const float scale = 1.0f / (float) half;
    for (int n = 0; n < half; ++n)
    {
        data[2 * n] = re[(size_t) n] * scale;
        data[2 * n + 1] = im[(size_t) n] * scale;
    }
}
} // namespace korvo
