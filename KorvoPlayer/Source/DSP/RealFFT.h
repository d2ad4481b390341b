#pragma once

#include <vector>

namespace korvo
{
// Transform of N real samples (N a power of two, 4..65536) through one complex transform of
// N/2 points, with every table built at construction: no allocation while transforming.
//
// Layout, as the framework's real-only transforms use it: the spectrum is bins 0..N/2 as
// interleaved (re, im) pairs, N + 2 floats. forward() reads N samples from `data` and writes
// the spectrum there (so `data` holds at least N + 2 floats); inverse() reads the spectrum
// and writes the N samples, scaled by 1/N so that inverse (forward (x)) is x.
class RealFFT
{
public:
    explicit RealFFT (int order);

    int getSize() const noexcept { return size; }

    void forward (float* data) noexcept;
    void inverse (float* data) noexcept;

private:
    // In place on re/im, which hold the input in bit-reversed order.
    void complexTransform (bool inverseDirection) noexcept;

    int size, half;
    std::vector<int> bitReversed;         // half entries
    std::vector<float> stageCos, stageSin; // per stage of width w: w/2 twiddles, stages packed
    std::vector<float> splitCos, splitSin; // e^(-2 pi i k / N), k = 0..N/4
    std::vector<float> re, im;             // half points, split format
    std::vector<float> scratchRe, scratchIm; // the inverse's input before its bit-reversed reordering
};
} // namespace korvo
