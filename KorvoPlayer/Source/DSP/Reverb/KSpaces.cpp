/*
 * Implements three reverb modes that share one parameter set and one outer loop. hist gathers
 * input and signals when a core step is due; the step reads hist.A, runs predelay, early lines and
 * feedback lines, and pushes one value per channel, from which curveAt draws the output for every
 * sample. kBeyond and kCathedral4 run their lines through net and join its halves with crossFeed,
 * while kCosmos drives two ring banks itself and ramps its step size across each block. Filter
 * settings, gains and predelay bounds are worked out once per block, before the sample loop.
 */
#include "DSP/Reverb/KSpaces.h"

using namespace reverbblocks;

namespace
{
// The row order is the index given to param() in all three modes. There is no wetness row: the mix
// comes from wetBalance, which each clearState puts back to 0.5.
constexpr ReverbParamRow spaceParams[] = { { "regen", "Regen", 0.5f },
                                           { "derez", "Derez", 0.8f },
                                           { "filter", "Filter", 0.6f },
                                           { "earlyrf", "EarlyRF", 0.6f },
                                           { "predlay", "Predlay", 0.0f } };

// Shared by kBeyond, kCosmos and kCathedral4.
constexpr ReverbPresetRow spacePresets[] = { { "Default", { 0.5f, 0.8f, 0.6f, 0.6f, 0.0f } },
                                             { "Dry", { 0.35f, 0.575f, 0.45f, 0.375f, 0.0f } },
                                             { "Subtle", { 0.475f, 0.7f, 0.55f, 0.5f, 0.05f } },
                                             { "Wet", { 0.725f, 0.9f, 0.775f, 0.8f, 0.25f } } };

constexpr double kSpaceRegenScale = 0.001302083203125;
constexpr double kHalfPi = 1.5707963267948966;

// Hands stage 6's mixed values of each half to the other half's first stage: values 2 to 6 to
// lines 1 to 5, value 1 smoothed (s = (3 value 1 + s) / 4) to line 6.
template <typename Net>
void crossFeed (Net& net, const double h[2][6]) noexcept
{
    // Call this only after both halves have run their core for the step. Called between them, it
    // would hand the second half values from the current step while the first had used those of
    // the step before.
    for (int ch = 0; ch < 2; ++ch)
    {
        double* s = net.slot[1 - ch];
        for (int l = 0; l < 5; ++l)
            s[l] = h[ch][l + 1];
        // The weights add up to 1, so a steady value passes at full level and only fast changes
        // are softened.
        s[5] = (3 * h[ch][0] + s[5]) / 4;
    }
}
} // namespace

const ReverbModeSpec kBeyondMode::modeSpec { "kBeyond", spaceParams, 5, spacePresets, 4 };
const ReverbModeSpec kCosmosMode::modeSpec { "kCosmos", spaceParams, 5, spacePresets, 4 };
const ReverbModeSpec kCathedral4Mode::modeSpec { "kCathedral4", spaceParams, 5, spacePresets, 4 };

int kspaces::predelayBound (double d, double predlay) noexcept
{
    // The result counts core steps, not samples: predlay 0.25 at d = 0.5 gives 3750 * 0.5 = 1875.
    // With d at most 1 it cannot exceed 15000.
    const float p = (float) clampd (predlay, 0, 1) * 15000.0f;
    return (int) (d * p);
}

//==============================================================================
double kBeyondMode::stepFor (double derez, double S) noexcept { return wholeStep (1 / (derez / S)); }

void kBeyondMode::clearState()
{
    net.clear();
    predelay.clear (1);
    sinc = {};
    hist = {};
    wetBalance = 0.5f;
    a = 1.0;
    dither[0] = dither[1] = {};
}

void kBeyondMode::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (sampleRate);
    // The floor takes over below a filter of about 0.318. It also keeps k * m off zero in
    // design(), where a filter of 0 would otherwise divide 0 by 0.
    const double m = std::fmax (param (2) * kHalfPi, 0.5);
    taps.design (m);
    // The cubic rises quickly at first: regen 0.5 already gives 0.875 of the full scale.
    const double G = regenGain (param (0), 3, kSpaceRegenScale);
    const double d = stepFor (param (1), S);
    const int P = kspaces::predelayBound (d, param (4));
    // The taps are not normalised and their sum grows as m falls; the square root takes back part
    // of that rise.
    const double g = 0.25 * std::sqrt (m);
    const double earlyrf = param (3);
    const double w = (double) wetBalance;

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2];
        if (hist.take (io, i, dither, d, a, false, x))
        {
            double p[2], e[2], f[2];
            predelay.step (0, P, hist.A[0], hist.A[1], p[0], p[1]);
            // Each channel's lines with their bounds known at compile time.
            const auto early = [&]<int ch>()
            {
                double o3[3];
                net.template early<ch> (0, p[ch], o3, true);
                e[ch] = 0.125 * (o3[0] + o3[1] + o3[2]);
            };
            early.template operator()<0>();
            early.template operator()<1>();
            // Both early values must be ready here, because the filter moves one shared position
            // for the two channels. It leaves out the value stored in this step, so the core hears
            // e at least one step later than the output does.
            sinc.step (taps, e, f);

            double h[2][6], sum[2];
            const auto core = [&]<int ch>()
            {
                double o[6];
                net.template core<ch> (f[ch] * g, G, o);
                mix6 (o, h[ch]);
                sum[ch] = o[0] + o[1] + o[2] + o[3] + o[4] + o[5];
            };
            core.template operator()<0>();
            core.template operator()<1>();
            crossFeed (net, h);
            for (int ch = 0; ch < 2; ++ch)
                hist.push (ch, e[ch] * earlyrf + 0.001953125 * sum[ch]);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const double y = hist.curveAt (ch, a) * 0.125;
            io[ch][i] = dither[ch].output (y * w + x[ch] * (1 - w));
        }
    }
}

//==============================================================================
double kCathedral4Mode::stepFor (double derez, double S) noexcept { return wholeStep (S / derez); }

void kCathedral4Mode::clearState()
{
    net.clear();
    predelay.clear (1);
    for (auto& ch : smoother)
        ch[0] = ch[1] = {};
    hist = {};
    wetBalance = 0.5f;
    a = 1.0;
    dither[0] = dither[1] = {};
}

void kCathedral4Mode::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (sampleRate);
    const double d = stepFor (param (1), S);
    const int P = kspaces::predelayBound (d, param (4));
    const double G = regenGain (param (0), 3, kSpaceRegenScale);
    const double filter = param (2);
    // k reaches 1 at a filter of about 0.992; from there the smoothers are skipped and keep their
    // last state. The added 0.025 keeps some signal passing at filter 0.
    const double k = filter * filter * filter + 0.025;
    const double earlyrf = param (3);
    const double b = (double) wetBalance;

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2];
        if (hist.take (io, i, dither, d, a, false, x))
        {
            double p[2];
            predelay.step (0, P, hist.A[0], hist.A[1], p[0], p[1]);

            double h[2][6], Y[2];
            // Each channel's lines with their bounds known at compile time.
            const auto channel = [&]<int ch>()
            {
                double o3[3];
                net.template early<ch> (0, p[ch], o3);
                const double E = 0.03125 * (o3[0] + o3[1] + o3[2]);
                double c = E;
                if (k < 1)
                {
                    // Each smoother's coefficient follows its own input.
                    const double y1 = smoother[ch][0].run (std::fmin (std::fabs (k * (E + 1)), 1.0), E);
                    c = smoother[ch][1].run (std::fmin (std::fabs (k * (y1 + 1)), 1.0), y1);
                }
                double o[6];
                net.template core<ch> (c, G, o);
                mix6 (o, h[ch]);
                // The early part is taken before smoothing, so the filter setting darkens only
                // what enters the core.
                Y[ch] = E * earlyrf + (o[0] + o[1] + o[2] + o[3] + o[4] + o[5]) * 0.001953125;
            };
            channel.template operator()<0>();
            channel.template operator()<1>();
            crossFeed (net, h);
            hist.push (0, Y[0]);
            hist.push (1, Y[1]);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            // The wet signal is inverted here, unlike in the other two modes.
            const double o = -0.125 * hist.curveAt (ch, a);
            io[ch][i] = dither[ch].output (b * o + (1 - b) * x[ch]);
        }
    }
}

//==============================================================================
kCosmosMode::kCosmosMode() noexcept : ReverbModeBase<kCosmosMode> (modeSpec)
{
    // The offsets are set only here, as clear() leaves them alone; without them all rings of a
    // bank would lie on top of each other. Both banks use the same table positions, hence the same
    // capacities.
    rows.layout (kspaces::cosmosCapacities());
    columns.layout (kspaces::cosmosCapacities());
    reset();
}

double kCosmosMode::stepFor (double derez, double S) noexcept
{
    double d;
    // The step jumps at this threshold: at S = 1, derez 0.9999 gives about 0.5 and 1 gives 1. The
    // flag whole in processStereo tests the same limit and has to change with it.
    if (derez > 0.9999)
        d = wholeStep (1 / (derez / S));
    else
        d = (derez / S) / (2 / std::pow (S, 0.5 - 0.0375 * (S - 1)));
    return clampd (d, 0.0005, 1);
}

void kCosmosMode::clearState()
{
    rows.clear (1);
    columns.clear (1);
    for (int i = 0; i < 10; ++i)
        fb[i] = fbPrev[i] = 0;
    direct[0] = direct[1] = 0;
    predelay.clear (1);
    sinc = {};
    hist = {};
    wetBalance = 0.5f;
    a = 1.0;
    // With both at 0, the first block after a clear ramps its step size up from nothing.
    stepPrev = stepNow = 0;
    dither[0] = dither[1] = {};
}

void kCosmosMode::coreStep (double G0, double sincGain, bool averaged, double earlyrf, int P, double& V) noexcept
{
    using reverbtables::Cosmos;
    double p[2], f[2];
    predelay.step (0, P, hist.A[0], hist.A[1], p[0], p[1]);
    // direct still holds the early sums of the previous core step; this step's are written further
    // down.
    sinc.step (taps, direct, f);
    const double u[2] = { f[0] * sincGain, f[1] * sincGain };

    // Feedback drops as the level rises. At regen 0.5, G0 is about 0.00028, so input magnitudes
    // adding up to about 9.4 bring B to 0, where the floor stops it from turning negative.
    double B = std::fmax (G0 - 0.00003 * (0.00001 * V + std::fabs (u[0]) + std::fabs (u[1])), 0.0);
    // Halving B makes fb + fbPrev an average of two steps; otherwise fbPrev is cleared, so the
    // same formula yields fb alone.
    if (averaged)
        B = B * 0.5;
    else
        std::fill (std::begin (fbPrev), std::end (fbPrev), 0.0);

    // Stage inputs: [bank][line], banks 1 to 4 as 0 to 3.
    double in[4][5], o[4][5];
    for (int j = 0; j < 5; ++j)
    {
        in[0][j] = p[0];
        in[1][j] = p[1];
        in[2][j] = u[0] + B * (fb[j] + fbPrev[j]);
        in[3][j] = u[1] + B * (fb[5 + j] + fbPrev[5 + j]);
    }
    // This copy belongs between the use of fbPrev above and the new fb values below.
    std::copy (std::begin (fb), std::end (fb), std::begin (fbPrev));

    for (int s = 0; s < 5; ++s)
    {
        if (s > 0)
            for (int bank = 0; bank < 4; ++bank)
                mix5 (o[bank], in[bank]);
        for (int j = 0; j < 5; ++j)
        {
            rows.step (s * 5 + j, Cosmos::bank[s][j], in[0][j], in[2][j], o[0][j], o[2][j]);
            columns.step (j * 5 + 4 - s, Cosmos::bank[j][4 - s], in[1][j], in[3][j], o[1][j], o[3][j]);
        }
    }

    double sum[4];
    for (int bank = 0; bank < 4; ++bank)
        sum[bank] = o[bank][0] + o[bank][1] + o[bank][2] + o[bank][3] + o[bank][4];
    direct[0] = 0.0008 * sum[0];
    direct[1] = 0.0008 * sum[1];

    // The two feedback banks exchange only their first lines.
    double k3[5], k4[5];
    mix5 (o[2], k3);
    mix5 (o[3], k4);
    fb[0] = k4[0];
    fb[5] = k3[0];
    for (int j = 1; j < 5; ++j)
    {
        fb[j] = k3[j];
        fb[5 + j] = k4[j];
    }
    V = 0;
    for (double v : fb)
        V += std::fabs (v);

    // earlyrf scales only what is heard; the feedback banks get direct at full level, so a setting
    // of 0 does not silence the tail.
    hist.push (0, earlyrf * direct[0] + 0.0008 * sum[2]);
    hist.push (1, earlyrf * direct[1] + 0.0008 * sum[3]);
}

void kCosmosMode::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (sampleRate);
    const double derez = param (1), filter = param (2);
    // The old target becomes the start of this block's ramp. An empty block has returned before
    // this, so it does not disturb the pair.
    stepPrev = stepNow;
    stepNow = stepFor (derez, S);
    const double m = std::fmax (filter * kHalfPi, 0.5);
    taps.design (m);
    const double G0 = regenGain (param (0), 3, 0.000321);
    const int P = kspaces::predelayBound (stepNow, param (4));
    const double sincGain = 0.25 * std::sqrt (m);
    const bool averaged = filter < 1;
    const bool whole = derez > 0.9999;
    const double earlyrf = param (3);
    const double b = (double) wetBalance;
    double V = 0;

    float* io[2] = { left, right };
    const double n = numSamples;
    for (int i = 1; i <= numSamples; ++i)
    {
        // t runs down to 0 at the last sample: with four samples it is 0.75, 0.5, 0.25, 0, so the
        // block ends exactly on stepNow and the next one continues from there.
        const double t = (n - i) / n;
        const double s = stepPrev * t + stepNow * (1 - t);
        double x[2];
        if (hist.take (io, i - 1, dither, s, a, ! whole, x))
            coreStep (G0, sincGain, averaged, earlyrf, P, V);

        for (int ch = 0; ch < 2; ++ch)
        {
            const double y = hist.curveAt (ch, a) * 0.125;
            io[ch][i - 1] = dither[ch].output (y * b + x[ch] * (1 - b));
        }
    }
}
