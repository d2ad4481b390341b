#pragma once

// Four second-order sections side by side in one SSE register: one lane per channel, or
// per band of a crossover tree. Each lane does exactly the arithmetic of the framework's
// transposed direct form II biquad (y = b0 x + s0; s0 = b1 x - a1 y + s1; s1 = b2 x - a2 y),
// so a lane's output matches the scalar filter sample for sample.
struct BiquadLanes
{
    using V = float __attribute__ ((vector_size (16)));

    V b0 {}, b1 {}, b2 {}, a1 {}, a2 {};
    V s0 {}, s1 {};

    static V splat (float x) noexcept { return V { x, x, x, x }; }

    // c holds b0, b1, b2, a1, a2 (the framework's normalised biquad layout).
    void setLane (int lane, const float* c) noexcept
    {
        b0[lane] = c[0];
        b1[lane] = c[1];
        b2[lane] = c[2];
        a1[lane] = c[3];
        a2[lane] = c[4];
    }

    void setAll (const float* c) noexcept
    {
        for (int lane = 0; lane < 4; ++lane)
            setLane (lane, c);
    }

    void resetLane (int lane) noexcept
    {
        s0[lane] = 0.0f;
        s1[lane] = 0.0f;
    }

    void reset() noexcept
    {
        s0 = V {};
        s1 = V {};
    }

    V process (V x) noexcept
    {
        const V y = (b0 * x) + s0;
        s0 = (b1 * x) - (a1 * y) + s1;
        s1 = (b2 * x) - (a2 * y);
        return y;
    }
};
