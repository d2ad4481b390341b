/*
 * Turns stereo blocks into plate reverb with one body shared by four constant tables. On a core
 * step of the cycle, processStereo conditions both inputs under one shared gain, sends them
 * through allpass diffusers and the predelay, and runs two five-line networks that take their
 * feedback from the step before. Samples without a core step still get the cycle's output, the
 * output shaping and the dry signal. Coefficients and gains are worked out afresh per block, while
 * ring contents, indices and filter states carry over until clearState.
 */
#include "DSP/Reverb/Plates.h"
#include <cstring>

using namespace reverbblocks;

namespace
{
// processStereo reads these rows by position, so their order also fixes the meaning of each preset
// column.
constexpr ReverbParamRow plateParams[] = { { "inputpad", "InputPad", 1.0f },
                                           { "damping", "Damping", 0.5f },
                                           { "low_cut", "Low Cut", 1.0f },
                                           { "predelay", "Predelay", 0.0f },
                                           { "wetness", "Wetness", 0.55f } };

constexpr ReverbPresetRow platePresets[] = { { "Default", { 1.0f, 0.5f, 1.0f, 0.0f, 0.55f } },
                                             { "Dry", { 0.85f, 0.375f, 0.65f, 0.0f, 0.315f } },
                                             { "Subtle", { 0.925f, 0.475f, 0.8f, 0.0f, 0.425f } },
                                             { "Wet", { 1.0f, 0.675f, 1.0f, 0.225f, 0.775f } } };

// Start of each ring within one flat array, every ring taking two slots more than its bound. Plate
// A's left diffuser bounds 61, 499 and 107 start at 0, 63 and 564.
template <size_t N>
constexpr std::array<int, N> offsetsOf (const std::array<int, N>& capacities)
{
    std::array<int, N> o {};
    int at = 0;
    for (size_t i = 0; i < N; ++i)
        o[i] = at, at += capacities[i] + 2;
    return o;
}

double twoSampleAverage (double& p, double x) noexcept
{
    const double y = (x + p) * 0.5;
    p = x;
    return y;
}

// One-pole high-pass: s follows the low part of x with coefficient l and is then taken away from
// x.
double highPass (double& s, double l, double x) noexcept
{
    s = s * (1 - l) + l * x;
    return x - s;
}

// The clamp sits at the top of the parabola, where the slope is zero, so the curve flattens at
// about 0.9993 without a corner. Small values are raised by about 1.414.
double parabolicClip (double v) noexcept
{
    const double c = clampd (v, -1.4137166941154, 1.4137166941154);
    return c * 0.5 * (2.8274333882308 - std::fabs (c));
}

// Half allpass of bound L: the golden allpass with 0.5 for phi.
double halfAllpass (double* ring, int& w, int L, double x) noexcept
{
    // The slot after w is the oldest, written L calls ago, and must be read before w moves on.
    // Positions run from 0 to L: with L = 61 the index wraps from 61 to 0.
    const double r = ring[w >= L ? 0 : w + 1];
    const double v = x - 0.5 * r;
    ring[w] = v;
    w = (w >= L || w < -1) ? 0 : w + 1;
    return 0.5 * v + r;
}
} // namespace

// The counts must match the rows of the two tables, since the reverbspec functions use them as
// bounds.
template <>
const ReverbModeSpec kPlateAMode::modeSpec { "kPlateA", plateParams, 5, platePresets, 4 };
template <>
const ReverbModeSpec kPlateBMode::modeSpec { "kPlateB", plateParams, 5, platePresets, 4 };
template <>
const ReverbModeSpec kPlateCMode::modeSpec { "kPlateC", plateParams, 5, platePresets, 4 };
template <>
const ReverbModeSpec kPlateDMode::modeSpec { "kPlateD", plateParams, 5, platePresets, 4 };

template <typename Tables>
PlateMode<Tables>::PlateMode() noexcept : ReverbModeBase<PlateMode> (modeSpec)
{
    // reset reaches clearState, which is pure in ReverbMode, so the call has to wait for this
    // constructor.
    this->reset();
}

template <typename Tables>
void PlateMode<Tables>::clearState()
{
    for (auto& c : chan)
    {
        // Cleared in place: a channel is too large for a temporary on the audio thread's stack.
        zeroFill (c);
        // The zero fill wipes this gain too. Left at zero it would be held at 1/128, and the
        // output would start about 42 dB down.
        c.gainOut = 1.0;
        std::fill (std::begin (c.diffIndex), std::end (c.diffIndex), 1);
        std::fill (std::begin (c.netIndex), std::end (c.netIndex), 1);
    }
    predelayIndex = 1;
    gainIn = 1.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < 5; ++j)
            slot[ch][j] = 0;
    for (auto& b : biquad)
        b = Biquad {};
    cycle = {};
    dither[0] = dither[1] = {};
}

// Sets coefficients alone; the states s1 and s2 stay, so the filters ring on from block to block.
template <typename Tables>
void PlateMode<Tables>::computeBiquads (double R) noexcept
{
    const double f1 = Tables::F1 / R, f4 = Tables::F4 / R;
    // Four centres in even steps from F1 to F4: Plate A's 46 and 22 Hz give 46, 38, 30 and 22.
    const double f[4] = { f1, (f4 + 2 * f1) / 3, (2 * f4 + f1) / 3, f4 };
    for (int k = 0; k < 4; ++k)
    {
        auto& b = biquad[k];
        const double Q = Tables::Q[k];
        // The tangent makes up for the frequency warping of the bilinear transform. With a1 at
        // zero and a2 the negative of a0, each filter is a band-pass of unit gain at its centre.
        const double K = std::tan (3.141592653589793 * f[k]);
        const double norm = 1 / (1 + K / Q + K * K);
        b.a0 = (K / Q) * norm;
        b.a1 = 0;
        b.a2 = -b.a0;
        b.b1 = 2 * (K * K - 1) * norm;
        b.b2 = (1 - K / Q + K * K) * norm;
    }
}

template <typename Tables>
void PlateMode<Tables>::processStereo (float* left, float* right, int numSamples)
{
    static constexpr auto diffOffset0 = offsetsOf (Layout::diffuserCapacities (0));
    static constexpr auto diffOffset1 = offsetsOf (Layout::diffuserCapacities (1));
    static constexpr auto netOffset0 = offsetsOf (Layout::networkCapacities (0));
    static constexpr auto netOffset1 = offsetsOf (Layout::networkCapacities (1));
    static constexpr const std::array<int, 9>* diffOffset[2] = { &diffOffset0, &diffOffset1 };
    static constexpr const std::array<int, 25>* netOffset[2] = { &netOffset0, &netOffset1 };

    const double S = rateScale (this->sampleRate);
    const int C = cycleLength (S);
    cycle.beginBlock (C);
    // The core runs once per C steps of the cycle, so filter coefficients and predelay are
    // reckoned at this rate, not at the sample rate.
    const double R = this->sampleRate / C;
    const double wetness = this->param (4);
    // Both gains are 1 at wetness 0.5, and one side falls on either way: 0.55 gives wet 1 and dry
    // 0.9, 0.315 gives wet 0.63 and dry 1.
    const double wetGain = clampd (2 * wetness, 0, 1), dryGain = clampd (2 - 2 * wetness, 0, 1);
    computeBiquads (R);
    if (numSamples < 1)
        return;

    inputpad = this->param (0);
    // Gain of the fed-back slots, rising with the damping value. Plate A at 0.5 gives 0.3675 *
    // 0.0001 + 0.00024 = 0.00027675.
    G = (this->param (1) * Tables::fa + Tables::fb) * 0.0001 + 0.00024;
    hpCoef = (this->param (2) * 0.3 + 0.04) * 1000 / R;
    // The square spreads out the short times: 0.225 at a core rate of 48000 gives 48000 * 0.050625
    // * 0.5 = 1215 steps.
    const double predelay = this->param (3);
    // Held within the ring whatever the rate or value.
    P = (int) clampd (R * predelay * predelay * 0.5, 0, kPlateMaxPredelay);

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2];
        for (int ch = 0; ch < 2; ++ch)
            x[ch] = dither[ch].guard ((double) io[ch][i]);

        if (cycle.advance (C))
        {
            // Input conditioning and diffuser, per channel.
            double h[2], d[2];
            // Both channels use this same value, so a loud side lowers or raises the other with it
            // and the stereo balance holds.
            const double gin = clampd (gainIn, 0.0078125, 1);
            // Each channel's rings with their places and bounds known at compile time.
            const auto diffuse = [&]<int ch>()
            {
                auto& c = chan[ch];
                const double u = inputpad < 1 ? x[ch] * inputpad : x[ch];
                double a = twoSampleAverage (c.avgIn[0], u);
                if constexpr (Tables::inputAverages == 2)
                    a = twoSampleAverage (c.avgIn[1], a);
                double e;
                if constexpr (Tables::clip == reverbtables::PlateClip::sineBefore)
                {
                    // Held to a quarter turn each way, the range in which the sine still rises
                    // with its input.
                    const double as = sine (clampd (a, -1.57079633, 1.57079633));
                    h[ch] = highPass (c.hp1, hpCoef, as) * Tables::inputScale * gin;
                    e = highPass (c.hp2, hpCoef, h[ch]);
                }
                else
                {
                    h[ch] = highPass (c.hp1, hpCoef, a) * Tables::inputScale * gin;
                    // Doubling h with an input scale of 0.25 drives the clip as hard as a scale of
                    // 0.5 without it, while levelStep sees only half that level.
                    const double cl = parabolicClip (Tables::clip == reverbtables::PlateClip::parabolic ? h[ch] : 2 * h[ch]);
                    e = highPass (c.hp2, hpCoef, cl);
                }
                const double z = twoSampleAverage (c.avgE, e);

                const auto& off = *diffOffset[ch];
                double o[3];
#pragma GCC unroll 3
                for (int l = 0; l < 3; ++l)
                    o[l] = halfAllpass (c.diffuser + off[(size_t) l], c.diffIndex[l], Layout::diffuserBound (ch, 0, l), z);
#pragma GCC unroll 2
                for (int s = 1; s < 3; ++s)
                {
                    // Each line gets the other two minus itself, which keeps the sum of the three.
                    // All sums are taken before the loop overwrites o.
                    const double in[3] = { o[1] + o[2] - o[0], o[0] + o[2] - o[1], o[0] + o[1] - o[2] };
#pragma GCC unroll 3
                    for (int l = 0; l < 3; ++l)
                        o[l] = halfAllpass (c.diffuser + off[(size_t) (s * 3 + l)], c.diffIndex[s * 3 + l],
                                            Layout::diffuserBound (ch, s, l), in[l]);
                }
                d[ch] = (o[0] + o[1] + o[2]) * 0.25;
            };
            diffuse.template operator()<0>();
            diffuse.template operator()<1>();
            // Updated after both diffuser calls, so the new gain first counts on the next core
            // step.
            gainIn = gin + levelStep (h[0]) + levelStep (h[1]);

            // Predelay: one index for both rings.
            chan[0].predelay[predelayIndex] = d[0];
            chan[1].predelay[predelayIndex] = d[1];
            // Moving on after the write leaves the index on the oldest slot, P steps back, which
            // the networks read next. With P = 0 the index settles at 0 and the value just written
            // is read. If P shrinks below the index, the comparison sends it back to 0.
            predelayIndex = (predelayIndex >= P || predelayIndex < -1) ? 0 : predelayIndex + 1;

            double m[2][5], out[2];
            const auto network = [&]<int ch>()
            {
                auto& c = chan[ch];
                const double q = c.predelay[predelayIndex];
                const auto& off = *netOffset[ch];
                double t[5];
#pragma GCC unroll 5
                for (int j = 0; j < 5; ++j)
                    t[j] = ringStep (c.network + off[(size_t) j], c.netIndex[j], Layout::networkBound (ch, 0, j), q + G * slot[ch][j]);
#pragma GCC unroll 5
                for (int k = 1; k <= 5; ++k)
                {
                    // Filters and further rings belong to stages 1 to 4. The mix of stage 5 stays
                    // in m and becomes the feedback.
                    if (k <= 4)
                    {
                        auto& b = biquad[k - 1];
                        const double y = b.a0 * t[0] + b.s1[ch];
                        b.s1[ch] = b.s2[ch] + b.a1 * t[0] - b.b1 * y;
                        b.s2[ch] = b.a2 * t[0] - b.b2 * y;
                        t[0] = y;
                    }
                    if (Tables::averaged[k - 1])
                        t[1] = twoSampleAverage (c.lineAvg[k - 1], t[1]);
                    mix5 (t, m[ch]);
                    if (k <= 4)
#pragma GCC unroll 5
                        for (int j = 0; j < 5; ++j)
                            t[j] = ringStep (c.network + off[(size_t) (k * 5 + j)], c.netIndex[k * 5 + j],
                                             Layout::networkBound (ch, k, j), m[ch][j]);
                }
                // t still holds what went into the last mix, so the output is tapped before that
                // mix and the feedback after it.
                const double Y = t[0] + t[1] + t[2] + t[3] + t[4];

                const double gout = clampd (c.gainOut, 0.0078125, 1);
                // The level is measured at half the size of the signal passed on, which is 2 * y.
                const double y = Y * 0.0016 * 0.5 * gout;
                c.gainOut = gout + levelStep (y);

                double o = twoSampleAverage (c.outAvg[0], 2 * y);
                for (int k = 1; k < Tables::outputAverages; ++k)
                    o = twoSampleAverage (c.outAvg[k], o);
                out[ch] = o;
            };
            network.template operator()<0>();
            network.template operator()<1>();
            // Filled once both networks have run, so each side hears the other's feedback with the
            // same one-step delay.
            for (int j = 0; j < 5; ++j)
            {
                slot[0][j] = Tables::crossed[j] ? m[1][j] : m[0][j];
                slot[1][j] = Tables::crossed[j] ? m[0][j] : m[1][j];
            }
            for (int ch = 0; ch < 2; ++ch)
                cycle.fill (ch, C, out[ch]);
            cycle.endCoreStep();
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const double v = cycle.out (ch);
            double w;
            if constexpr (Tables::arcsine)
                w = std::asin (clampd (v, -1, 1));
            else
            {
                // The limit of 2.8 keeps the divisor at 0.027 or more; the asin branch needs its
                // own limit because asin gives NaN beyond 1.
                const double vc = clampd (v, -2.8, 2.8);
                w = 2 * vc / (2.8274333882308 - std::fabs (vc));
            }
            io[ch][i] = dither[ch].output (dryGain * x[ch] + wetGain * w);
        }
    }
}

// The member bodies live in this source file, so a further table needs its own modeSpec above and
// an instantiation here, or it will not link.
template class PlateMode<reverbtables::PlateA>;
template class PlateMode<reverbtables::PlateB>;
template class PlateMode<reverbtables::PlateC>;
template class PlateMode<reverbtables::PlateD>;
