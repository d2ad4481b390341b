/*
 * Sums the input down to one value per core step, sends it through four grids of delay lines and
 * rebuilds full-rate audio from the results. processStereo gathers samples in acc until the phase
 * a passes 1, then calls coreStep, which runs the row grids and after them the column grids
 * through runPair and pushes two results into the history H. A second phase b does the same to the
 * interpolated signal, through facc and G, before the blend with the dry sample. Phases, histories
 * and grid outputs carry over between blocks until clearState.
 */
#include "DSP/Reverb/VerbGrids.h"

using namespace reverbblocks;

namespace
{
// Row order is the index given to param() in processStereo, and the preset values follow the same
// order.
constexpr ReverbParamRow gridParams[] = { { "replace", "Replace", 0.5f },
                                          { "derez", "Derez", 1.0f },
                                          { "filter", "Filter", 1.0f },
                                          { "wider", "Wider", 0.4f },
                                          { "dry_wet", "Dry/Wet", 0.55f } };

// Shared by both modes.
constexpr ReverbPresetRow gridPresets[] = { { "Default", { 0.5f, 1.0f, 1.0f, 0.4f, 0.55f } },
                                            { "Dry", { 0.4f, 0.65f, 0.65f, 0.2f, 0.315f } },
                                            { "Subtle", { 0.5f, 0.8f, 0.8f, 0.3f, 0.425f } },
                                            { "Wet", { 0.65f, 1.0f, 1.0f, 0.7f, 0.775f } } };

// Whole samples per step of a derez or filter value: int(1 / clamp(v^2 / S, 0.0001, 1)).
int cycleOf (double v, double S) noexcept { return (int) (1 / clampd (v * v / S, 0.0001, 1)); }

// The curve interpolation at a weighted position, without its factor.
double weightedCurve (const double* h, double t) noexcept
{
    // The weights add up to 2, so a factor of 0.5 gives unity gain. At t = 0 this is h[1] + h[2]
    // and at t = 1 it is h[0] + h[1], so the curve joins up when the history shifts.
    return h[1] + (1 - t) * (h[2] * (1 - t) + h[1] * t) + t * (h[1] * (1 - t) + h[0] * t);
}
} // namespace

// The specializations must come before the constructor, which uses modeSpec, and their counts must
// match the tables above.
template <>
const ReverbModeSpec VerbTinyMode::modeSpec { "VerbTiny", gridParams, 5, gridPresets, 4 };
template <>
const ReverbModeSpec VerbThicMode::modeSpec { "VerbThic", gridParams, 5, gridPresets, 4 };

double verbgrids::softClip (double y) noexcept
{
    // Beyond this range the highest power would take over and drive the result far off; clamped,
    // the output holds its end value. An input of 1 gives about 0.8826.
    const double z = clampd (y, -2.032610446872596, 2.032610446872596);
    const double z2 = z * z;
    const double z3 = z2 * z, z5 = z3 * z2, z7 = z5 * z2, z9 = z7 * z2, z11 = z9 * z2;
    return z - z3 * 0.125 + z5 * 0.0078125 - z7 * 0.000244140625 + z9 * 3.814697265625e-06 - z11 * 2.9802322387695312e-08;
}

template <typename Tables>
VerbGridMode<Tables>::VerbGridMode() noexcept : ReverbModeBase<VerbGridMode> (modeSpec)
{
    rows.layout (capacities());
    columns.layout (capacities());
    this->reset();
}

template <typename Tables>
void VerbGridMode<Tables>::clearState()
{
    rows.clear (1);
    columns.clear (1);
    for (auto& g : out)
        for (auto& v : g)
            v = 0;
    // Phases of 1 make the first sample trigger both cycles, whatever their step.
    a = b = 1.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        acc[ch] = facc[ch] = 0;
        for (int k = 0; k < 3; ++k)
            H[ch][k] = G[ch][k] = 0;
        dither[ch] = {};
    }
}

template <typename Tables>
template <bool byColumns>
void VerbGridMode<Tables>::runPair (Grids& g, double sa[4], double sb[4], double& tapA, double& tapB) noexcept
{
    double oa[4], ob[4];
    // Unrolled, so that every ring's place and bound is a constant.
#pragma GCC unroll 4
    for (int pass = 0; pass < 4; ++pass)
    {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
        {
            // Rows: pass p takes letters 4p to 4p + 3; columns: pass p takes 3 - p, 7 - p, ...
            const int letter = byColumns ? (3 - pass) + 4 * j : 4 * pass + j;
            g.step (letter, Tables::bound[letter], sa[j], sb[j], oa[j], ob[j]);
        }
        mix4 (oa, sa);
        mix4 (ob, sb);
    }
    tapA = 0.125 * (oa[0] + oa[1] + oa[2] + oa[3]);
    tapB = 0.125 * (ob[0] + ob[1] + ob[2] + ob[3]);
}

template <typename Tables>
void VerbGridMode<Tables>::coreStep (double r, double m) noexcept
{
    double s1[4], s2[4], s3[4], s4[4], T1, T2, T3, T4;
    for (int j = 0; j < 4; ++j)
    {
        s1[j] = acc[0] + r * out[1][j];
        s3[j] = acc[1] + r * out[2][j];
    }
    // Rows go first: grid 2 is fed grid 1's mix from this same step, while grid 1 gets grid 2's
    // mix from the step before.
    runPair<false> (rows, s1, s3, T1, T3);
    for (int j = 0; j < 4; ++j)
    {
        out[0][j] = s1[j];
        out[2][j] = s3[j];
        s2[j] = acc[1] + r * out[0][j];
        s4[j] = acc[0] + r * out[3][j];
    }
    runPair<true> (columns, s2, s4, T2, T4);
    for (int j = 0; j < 4; ++j)
    {
        out[1][j] = s2[j];
        out[3][j] = s4[j];
    }

    double y[2];
    // Both branches meet at m = 1, where the outputs are T4 and T3. At m = 0 they are T1 and T2,
    // at m = 2 they are T1 and -T2.
    if (m < 1)
    {
        y[0] = m * T4 + (1 - m) * T1;
        y[1] = m * T3 + (1 - m) * T2;
    }
    else
    {
        y[0] = (2 - m) * T4 + (m - 1) * T1;
        y[1] = (2 - m) * T3 - (m - 1) * T2;
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        if constexpr (Tables::softClip)
            y[ch] = verbgrids::softClip (y[ch]);
        H[ch][2] = H[ch][1];
        H[ch][1] = H[ch][0];
        H[ch][0] = y[ch];
        acc[ch] = 0;
    }
}

template <typename Tables>
void VerbGridMode<Tables>::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (this->sampleRate);
    const double replace = this->param (0);
    const double keep = 1 - replace;
    // Trades input against feedback: replace = 0.5 gives gIn = 0.25 and r = 0.0546875; at 1 no
    // input enters and r is 0.0625.
    const double gIn = keep * keep;
    const double r = 0.03125 + 0.03125 * (1 - keep * keep);
    // With derez 0.5 and S = 1, C is 4 and d is 0.25: a runs 0, 0.25, 0.5, 0.75, 1 and the next
    // step passes 1, so a cycle lasts C + 1 samples. wC scales these to 0, 0.2 and so on up to
    // 0.8, an even step away from the next cycle's start.
    const int C = cycleOf (this->param (1), S);
    const double d = 1.0 / C, wC = (double) C / (C + 1);
    const int F = cycleOf (this->param (2), S);
    const double e = 1.0 / F, wF = (double) F / (F + 1);
    const double m = 2 * this->param (3);
    const double w = this->param (4);

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            x[ch] = dither[ch].guard ((double) io[ch][i]);
            acc[ch] = acc[ch] + x[ch] * gIn * d;
        }
        a = a + d;
        if (a > 1)
        {
            a = 0;
            coreStep (r, m);
        }

        const double t = a * wC;
        b = b + e;
        double c[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            c[ch] = weightedCurve (H[ch], t);
            // The unscaled curve has a gain of 2, so -0.25 leaves half the level with its sign
            // turned.
            facc[ch] = facc[ch] + c[ch] * (-0.25) * e;
        }
        if (b > 1)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                G[ch][2] = G[ch][1];
                G[ch][1] = G[ch][0];
                G[ch][0] = facc[ch];
                facc[ch] = 0;
            }
            b = 0;
        }

        const double u = b * wF;
        for (int ch = 0; ch < 2; ++ch)
        {
            const double y = 0.5 * weightedCurve (G[ch], u);
            io[ch][i] = dither[ch].output (y * w + x[ch] * (1 - w));
        }
    }
}

// The member bodies live in this source, so each set of tables needs its own instantiation here to
// link.
template class VerbGridMode<reverbtables::VerbTiny>;
template class VerbGridMode<reverbtables::VerbThic>;
