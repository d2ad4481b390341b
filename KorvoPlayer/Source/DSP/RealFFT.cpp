#include "DSP/RealFFT.h"

#include <cmath>
#include <utility>

namespace korvo
{
RealFFT::RealFFT (int order)
    : size (1 << order), half (size / 2), bitReversed ((size_t) half), stageCos ((size_t) half), stageSin ((size_t) half),
      splitCos ((size_t) half + 1), splitSin ((size_t) half + 1), re ((size_t) half), im ((size_t) half)
{
    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    for (int i = 0; i < half; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversed[(size_t) i] = r;
    }

    // Twiddles in double, rounded once.
    const double twoPi = 6.283185307179586476925286766559;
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
    float* r = re.data();
    float* m = im.data();
    for (int i = 0; i < half; ++i)
    {
        const int j = bitReversed[(size_t) i];
        if (i < j)
        {
            std::swap (r[i], r[j]);
            std::swap (m[i], m[j]);
        }
    }

    // Width 2: no twiddle.
    for (int i = 0; i < half; i += 2)
    {
        const float ar = r[i], ai = m[i], br = r[i + 1], bi = m[i + 1];
        r[i] = ar + br; m[i] = ai + bi;
        r[i + 1] = ar - br; m[i + 1] = ai - bi;
    }

    const float sign = inverseDirection ? -1.0f : 1.0f;
    for (int len = 4, offset = 1; len <= half; offset += len / 2, len <<= 1)
    {
        const int h = len / 2;
        const float* wc = stageCos.data() + offset;
        const float* ws = stageSin.data() + offset;
        for (int base = 0; base < half; base += len)
        {
            float* __restrict ar = r + base;
            float* __restrict ai = m + base;
            float* __restrict br = ar + h;
            float* __restrict bi = ai + h;
            for (int j = 0; j < h; ++j)
            {
                const float c = wc[j], s = sign * ws[j];
                const float tr = br[j] * c - bi[j] * s;
                const float ti = br[j] * s + bi[j] * c;
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }
    }
}

void RealFFT::forward (float* data) noexcept
{
    for (int n = 0; n < half; ++n)
    {
        re[(size_t) n] = data[2 * n];
        im[(size_t) n] = data[2 * n + 1];
    }
    complexTransform (false);

    // Even and odd halves apart, then joined with e^(-2 pi i k / N).
    const float r0 = re[0], i0 = im[0];
    data[0] = r0 + i0;
    data[1] = 0.0f;
    data[size] = r0 - i0;
    data[size + 1] = 0.0f;
    for (int k = 1; k < half; ++k)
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
    for (int k = 0; k < half; ++k)
    {
        const float ar = data[2 * k], ai = k == 0 ? 0.0f : data[2 * k + 1];
        const float br = data[2 * (half - k)], bi = k == 0 ? 0.0f : -data[2 * (half - k) + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
        const float c = splitCos[(size_t) k], s = splitSin[(size_t) k];
        const float oddR = dr * c - di * s, oddI = dr * s + di * c;
        re[(size_t) k] = er - oddI;
        im[(size_t) k] = ei + oddR;
    }
    complexTransform (true);

    const float scale = 1.0f / (float) half;
    for (int n = 0; n < half; ++n)
    {
        data[2 * n] = re[(size_t) n] * scale;
        data[2 * n + 1] = im[(size_t) n] * scale;
    }
}
} // namespace korvo
