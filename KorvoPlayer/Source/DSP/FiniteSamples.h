#pragma once

// True when none of the n samples is NaN or infinite; cheap enough for every block.
inline bool allFiniteSamples (const float* x, int n) noexcept
{
    // inf × 0 and NaN × 0 are NaN; every finite sample adds an exact 0.
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += x[i] * 0.0f;
    return sum == 0.0f;
}
