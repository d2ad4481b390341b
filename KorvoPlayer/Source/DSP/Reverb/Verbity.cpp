/*
 * Runs three stereo modes at a reduced rate: a phase picks the samples on which the core runs, and
 * interpolation fills in those between. In the two network modes the input passes a one-pole, a
 * core step sends it with the feedback through stages of delay rings joined by mixes, and a second
 * one-pole smooths the rebuilt output before the wet/dry blend. The last mix stays in fb for the
 * next core step, so state carries over from block to block until clearState. The third mode has
 * no rings and only sums and interpolates the input.
 */
#include "DSP/Reverb/Verbity.h"
#include <cstring>

using namespace reverbblocks;

namespace
{
// The row order fixes the param() index used in processStereo, and the preset values follow it.
constexpr ReverbParamRow verbityParams[] = { { "bigness", "Bigness", 0.6f },
                                             { "longness", "Longness", 0.6f },
                                             { "darkness", "Darkness", 0.25f },
                                             { "wetness", "Wetness", 0.55f } };

constexpr ReverbPresetRow verbityPresets[] = { { "Default", { 0.6f, 0.6f, 0.25f, 0.55f } },
                                               { "Dry", { 0.4f, 0.35f, 0.475f, 0.315f } },
                                               { "Subtle", { 0.5f, 0.5f, 0.325f, 0.425f } },
                                               { "Wet", { 0.8f, 0.8f, 0.175f, 0.775f } } };

constexpr ReverbParamRow verbity2Params[] = { { "rmsize", "RmSize", 0.6f },
                                              { "sustain", "Sustain", 0.6f },
                                              { "mulch", "Mulch", 0.5f },
                                              { "wetness", "Wetness", 0.55f } };

constexpr ReverbPresetRow verbity2Presets[] = { { "Default", { 0.6f, 0.6f, 0.5f, 0.55f } },
                                                { "Dry", { 0.4f, 0.35f, 0.4f, 0.315f } },
                                                { "Subtle", { 0.55f, 0.5f, 0.5f, 0.425f } },
                                                { "Wet", { 0.8f, 0.8f, 0.65f, 0.775f } } };
} // namespace

const ReverbModeSpec VerbityMode::modeSpec { "Verbity", verbityParams, 4, verbityPresets, 4 };
const ReverbModeSpec Verbity2Mode::modeSpec { "Verbity2", verbity2Params, 4, verbity2Presets, 4 };
// No parameters and no presets: the null tables go with zero counts, so a loop bounded by the
// counts never reads them.
const ReverbModeSpec VerbSixesMode::modeSpec { "VerbSixes", nullptr, 0, nullptr, 0 };

//==============================================================================
void VerbityMode::clearState()
{
    for (auto& c : chan)
    {
        zeroFill (c);
        // Ring indices start at 1, not 0, so they are set after the channel has been zeroed.
        std::fill (std::begin (c.index), std::end (c.index), 1);
    }
    cycle = {};
    dither[0] = dither[1] = {};
}

void VerbityMode::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (sampleRate);
    const int C = cycleLength (S);
    cycle.beginBlock (C);
    int len[12];
    galactic::Core::lengths (param (0), len);
    const double longness = param (1), darkness = param (2), w = param (3);
    // At the defaults regen is 0.08125, g about 0.0386, tilt -0.0042 and e 0.9375 / sqrt (S). More
    // longness raises the feedback and weakens the tilt; darkness 0 turns off both g and tilt.
    const double regen = 0.0625 + 0.03125 * longness;
    const double g = darkness * darkness * 0.6180339887498949;
    const double tilt = (0.3 - 0.22 * longness) * darkness * (-0.1);
    const double e = (1 - darkness * darkness) / std::sqrt (S);

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2], in[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            x[ch] = dither[ch].guard ((double) io[ch][i]);
            in[ch] = flushedOnePole (chan[ch].in, e, x[ch]);
        }

        if (cycle.advance (C))
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                auto& c = chan[ch];
                for (int j = 0; j < 4; ++j)
                {
                    // A one-pole over successive core steps: s holds the last filtered feedback
                    // and g is its share in the new value. With g = 0 the feedback stays as the
                    // mix left it.
                    c.fb[j] = c.fb[j] * (1 - g) + c.s[j] * g;
                    c.s[j] = c.fb[j];
                }
                c.z = c.z * 0.99 + tilt * c.fb[0];

                int r = 0;
                double t[4], m[4];
                // Unrolled, so that every ring's place is a constant.
#pragma GCC unroll 4
                for (int j = 0; j < 4; ++j)
                {
                    const double feed = j == 0 ? c.fb[0] + c.z : c.fb[j];
                    t[j] = ringStep (c.lines + r, c.index[j], len[j], in[ch] + regen * feed);
                    // Moves on by the ring's capacity, not its current length, so each ring keeps
                    // its place when bigness changes.
                    r += galactic::capacity (galactic::primes[0][j]);
                }
#pragma GCC unroll 2
                for (int s = 1; s < 3; ++s)
                {
                    mix4 (t, m);
#pragma GCC unroll 4
                    for (int j = 0; j < 4; ++j)
                    {
                        t[j] = ringStep (c.lines + r, c.index[s * 4 + j], len[s * 4 + j], m[j]);
                        r += galactic::capacity (galactic::primes[s][j]);
                    }
                }
                mix4 (t, c.fb);
                // The tap is the last stage's sum from ahead of the mix; the mix itself waits in
                // fb for the next core step.
                cycle.fill (ch, C, (t[0] + t[1] + t[2] + t[3]) * 0.125);
            }
            cycle.endCoreStep();
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const double y = flushedOnePole (chan[ch].out, e, cycle.out (ch));
            io[ch][i] = dither[ch].output (wetDryCrossfade (w, x[ch], y));
        }
    }
}

//==============================================================================
void Verbity2Mode::clearState()
{
    for (auto& c : chan)
    {
        zeroFill (c);
        std::fill (std::begin (c.index), std::end (c.index), 1);
    }
    cycle = {};
    dither[0] = dither[1] = {};
}

void Verbity2Mode::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (sampleRate);
    const int C = cycleLength (S);
    cycle.beginBlock (C);
    // The clamp keeps dsize between 0.1 and 1, so no length exceeds its prime and each ring, two
    // places larger, can hold it. rm = 0.6 gives 0.424 and a first length of 2121.
    const double rm = clampd (param (0), 0, 1);
    const double dsize = rm * rm * 0.9 + 0.1;
    int len[25];
    for (int s = 0; s < 5; ++s)
        for (int j = 0; j < 5; ++j)
            len[s * 5 + j] = (int) (dsize * verbity2::primes[s][j]);
    const double sus = 1 - param (1);
    // Sustain 0.6 gives 1 - 0.064 = 0.936 and an A of about 0.0002995. At sustain 0, A is 0 and
    // nothing is fed back.
    const double A = (1 - sus * sus * sus) * 0.00032;
    const double mulch = param (2);
    const double t = 0.07 + 0.4 * mulch;
    const double ki = (0.007 + 0.022 * mulch) / std::sqrt (S);
    const double ko = (1 - 0.75 * mulch) / std::sqrt (S);
    const double w = param (3);

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2], in[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            x[ch] = dither[ch].guard ((double) io[ch][i]);
            // Subtracting the one-pole's output leaves the input without its slow part.
            in[ch] = x[ch] - flushedOnePole (chan[ch].in, ki, x[ch]);
        }

        if (cycle.advance (C))
        {
            double m[2][5];
            for (int ch = 0; ch < 2; ++ch)
            {
                auto& c = chan[ch];
                // With u between 0 and 4294967295, r lies between t and 2t: 0.27 to 0.54 at mulch
                // 0.5, and at most 0.94 at mulch 1, so the blend below stays a weighted average.
                // All five lines of a channel share one r per core step.
                const double r = t + t * (double) dither[ch].u / 4294967295.0;
                for (int j = 0; j < 5; ++j)
                {
                    c.fb[j] = c.fb[j] * (1 - r) + c.s[j] * r;
                    c.s[j] = c.fb[j];
                }
                int off = 0;
                double o[5];
                // Unrolled, so that every ring's place is a constant.
#pragma GCC unroll 5
                for (int j = 0; j < 5; ++j)
                {
                    // v (1 - |v|) folds the feedback back to 0 at |v| = 1; past that it turns
                    // and grows as -v², and a loud input drives the network to infinity. Held
                    // at |v| = 1 it stays 0 there, bounded, and is unchanged within.
                    const double v = clampd (c.fb[j] * A, -1.0, 1.0);
                    // The fold returns most at v = 0.5, namely 0.25; v = 0.8 returns only 0.16.
                    o[j] = ringStep (c.lines + off, c.index[j], len[j], in[ch] + v * (1 - std::fabs (v)));
                    off += verbity2::primes[0][j] + 2;
                }
#pragma GCC unroll 4
                for (int s = 1; s < 5; ++s)
                {
                    double mm[5];
                    mix5 (o, mm);
#pragma GCC unroll 5
                    for (int j = 0; j < 5; ++j)
                    {
                        o[j] = ringStep (c.lines + off, c.index[s * 5 + j], len[s * 5 + j], mm[j]);
                        off += verbity2::primes[s][j] + 2;
                    }
                }
                mix5 (o, m[ch]);
                cycle.fill (ch, C, (o[0] + o[1] + o[2] + o[3] + o[4]) * 0.0016);
            }
            // Runs after both channels are done. Written inside the loop above, channel 0's new
            // mix would reach channel 1 within the same core step.
            for (int j = 0; j < 5; ++j)
            {
                const bool crosses = (j % 2) == 0; // lines 1, 3 and 5
                chan[0].fb[j] = crosses ? m[1][j] : m[0][j];
                chan[1].fb[j] = crosses ? m[0][j] : m[1][j];
            }
            cycle.endCoreStep();
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const double y = flushedOnePole (chan[ch].out, ko, cycle.out (ch));
            io[ch][i] = dither[ch].output (wetDryCrossfade (w, x[ch], y));
        }
    }
}

//==============================================================================
void VerbSixesMode::clearState()
{
    a = 1.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        A[ch] = X[ch] = 0;
        H[ch][0] = H[ch][1] = H[ch][2] = 0;
        dither[ch] = {};
    }
}

void VerbSixesMode::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (sampleRate);
    // S below 1 gives n = 0, which the next line catches before it divides.
    const int n = (int) (1 / (1 / S));
    const double d = n == 0 ? 1.0 : clampd (1.0 / n, 0.0005, 1);

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        // At S = 1 the step d is 1, so a goes 0, 1 and then past 1: every second sample triggers.
        a = a + d;
        const bool trigger = a > 1;
        for (int ch = 0; ch < 2; ++ch)
        {
            const double x = dither[ch].guard ((double) io[ch][i]);
            // Each sample is added together with the one before it. At d = 1 a constant x
            // therefore leaves 4x in A over a two-sample cycle.
            A[ch] = A[ch] + (x + X[ch]) * d;
            X[ch] = x;
            if (trigger)
            {
                H[ch][2] = H[ch][1];
                H[ch][1] = H[ch][0];
                H[ch][0] = A[ch];
                A[ch] = 0;
            }
        }
        // The phase restarts before the output loop, so the freshly shifted history is read from
        // position 0.
        if (trigger)
            a = 0;
        for (int ch = 0; ch < 2; ++ch)
            io[ch][i] = dither[ch].output (curve (H[ch][0], H[ch][1], H[ch][2], a) * 0.125);
    }
}
