/*
 * Runs stereo reverbs whose feedback networks may step less often than once per sample, while the
 * dry path and the final output stage run on every sample. Inside a step, each channel's input
 * passes a delay and a filter chain, and the chain's scaled output is subtracted at once and added
 * back later through a second delay. The result enters five feedback lines, whose mixed outputs
 * become the next step's feedback, partly crossed between left and right. Both channels must
 * therefore finish their lines before any feedback is rewritten. A step leaves its result in
 * per-channel history or in the cycle object, from which the per-sample code reads the wet signal.
 */
#include "DSP/Reverb/KCathedrals.h"

using namespace reverbblocks;

namespace
{
// Row order is the index passed to param() in KCathedralMode::processStereo: 0 level, 1 regen, 2
// derez, 3 predelay, 4 wetness. Moving a row means changing those calls and every preset.
constexpr ReverbParamRow kCathedralParams[] = { { "top_db", "Top dB", 0.5f },
                                                { "regen", "Regen", 0.5f },
                                                { "derez", "DeRez", 1.0f },
                                                { "predlay", "Predlay", 0.0f },
                                                { "wetness", "Wetness", 0.55f } };

// Values stand in the order of the parameter rows, and the first preset repeats their defaults.
constexpr ReverbPresetRow kCathedralPresets[] = { { "Default", { 0.5f, 0.5f, 1.0f, 0.0f, 0.55f } },
                                                  { "Dry", { 0.35f, 0.375f, 0.7f, 0.0f, 0.315f } },
                                                  { "Subtle", { 0.45f, 0.475f, 0.85f, 0.0f, 0.425f } },
                                                  { "Wet", { 0.675f, 0.7f, 1.0f, 0.225f, 0.775f } } };
constexpr ReverbParamRow kCathedral2Params[] = { { "wetness", "Wetness", 0.7f } };
constexpr ReverbPresetRow kCathedral2Presets[] = { { "Default", { 0.7f } }, { "Dry", { 0.4f } }, { "Subtle", { 0.525f } }, { "Wet", { 0.85f } } };
} // namespace

// The 1 and the 4 count the parameter and preset rows, so they must change together with the
// tables.
const ReverbModeSpec kCathedralMode::modeSpec { "kCathedral", kCathedral2Params, 1, kCathedral2Presets, 4 };
const ReverbModeSpec kCathedral2Mode::modeSpec { "kCathedral2", kCathedral2Params, 1, kCathedral2Presets, 4 };

// The class is a template, so each instance needs its own specialised spec, defined ahead of the
// explicit instantiations below.
template <>
const ReverbModeSpec kCathedral3Mode::modeSpec { "kCathedral3", kCathedralParams, 5, kCathedralPresets, 4 };
template <>
const ReverbModeSpec kGuitarHallMode::modeSpec { "kGuitarHall", kCathedralParams, 5, kCathedralPresets, 4 };

template <typename Tables>
void KCathedralMode<Tables>::clearState()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = chan[ch];
        // Wipes everything in the channel, so the non-zero starting values have to be set after
        // it.
        zeroFill (c);
        c.predelayIndex = c.reinjectIndex = 1;
        std::fill (std::begin (c.index), std::end (c.index), 1);
        c.allpass.i = 1;
        for (auto& m : c.micro)
            m.j = 1;
        // The channels start from different values, so their vibrato states differ even straight
        // after a clear.
        c.vibrato.P = ch == 0 ? 0.0 : 0.7853981633974483;
    }
    // Starting at 1 lets the first sample with a positive step pass the a > 1 test, so the core
    // runs at once rather than after a whole interval.
    a = 1.0;
    dither[0] = dither[1] = {};
}

// One network step for both channels. It consumes the input gathered in A, reads the feedback
// written by the previous step and pushes one new value into each channel's output history.
template <typename Tables>
void KCathedralMode<Tables>::coreStep (double G, double t, double gIn, int P, int D) noexcept
{
    double e[2][5];
    // Each channel's lines with their lengths known at compile time.
    const auto channel = [&]<int ch>()
    {
        auto& c = chan[ch];
        const double u = ringStep (c.predelay, c.predelayIndex, P, c.A);
        // The factor is negative, so v below holds u plus 16 times the chain's output, and the
        // delayed copy mD comes back with the opposite sign at twice the size.
        const double m = -16 * c.inChain.run (Tables::kIn, u);
        const double mD = ringStep (c.reinject, c.reinjectIndex, D, m);
        const double v = u - m + 2 * mD;

        double first[5];
        for (int i = 0; i < 5; ++i)
            first[i] = v + t * c.fb[i];
        fiveByFive (c.lines, c.index, [] (int s, int i) { return length (ch, s, i); }, first, c.allpass, c.vibrato,
                    dither[ch].u, e[ch]);
    };
    channel.template operator()<0>();
    channel.template operator()<1>();

    // Mixing waits for both channels because each one's first feedback value comes from the
    // other's mix.
    double mixed[2][5];
    mix5 (e[0], mixed[0]);
    mix5 (e[1], mixed[1]);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = chan[ch];
        // The first line takes the other channel's mix, the rest their own.
        c.fb[0] = c.micro[0].run (G, c.smoother[0][0].run (gIn, mixed[1 - ch][0]));
        for (int i = 1; i < 5; ++i)
        {
            double s = c.smoother[i][0].run (gIn, mixed[ch][i]);
            // The choice is made at compile time, so tables without double smoothing leave the
            // second smoother of these lines unused.
            if constexpr (Tables::doubleSmoothing)
                s = c.smoother[i][1].run (gIn, s);
            c.fb[i] = c.micro[i].run (G, s);
        }

        double Y = (e[ch][0] + e[ch][1] + e[ch][2] + e[ch][3] + e[ch][4]) * 0.0008;
        if constexpr (Tables::outputChain)
            Y = Y - 32 * c.outChain.run (0.00186, Y);
        // Shift from the oldest end, or the newer values would be overwritten before they are
        // copied. H[0] is the newest.
        c.H[2] = c.H[1];
        c.H[1] = c.H[0];
        c.H[0] = Y;
        // The gathered input has been used; clearing it starts the sum for the next step.
        c.A = 0;
    }
}

template <typename Tables>
void KCathedralMode<Tables>::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (this->sampleRate);
    // The level runs from 70 dB at 0 to 140 dB at 1. At 0.5 it is 105 dB, a factor of about
    // 177828, which the constants bring down to about 3.33e-7 times S.
    const double G = std::pow (10.0, (70 * this->param (0) + 70) / 20) * 7.5e-8 * S * 2.5e-5;
    const double t = regenGain (this->param (1), 3, 0.00029);
    const double d = derezStep (this->param (2) / S);
    // A smaller d means fewer core steps, so the coefficient grows to make up for it, up to the
    // limit of 1.
    const double gIn = std::min (Tables::Kin / d, 1.0);
    const double gOut = Tables::Kout / S;
    // Counted in core steps, not samples, hence the scaling by d; the same holds for P.
    const int D = (int) (d * 11000);
    // The clamp bounds P by d * 15000. A predelay of 0.5 gives 7500, and with d = 0.5 P is 3750.
    const float pl = (float) clampd (this->param (3), 0, 1) * 15000.0f;
    const int P = (int) (d * pl);
    const double wet = this->param (4);
    // Wet rises as a square up to the middle and then stays at 1, while dry stays at 1 up to the
    // middle and then falls. Wetness 0.315 gives W of about 0.397 with dry 1; 0.55 gives W = 1
    // with dry 0.9.
    const double W = 2 * wet > 1 ? 1 : (2 * wet) * (2 * wet);
    const double dry = clampd (2 - 2 * wet, 0, 1);

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2];
        // Advanced once per sample pair, outside the channel loop, so both channels share one
        // clock.
        a = a + d;
        for (int ch = 0; ch < 2; ++ch)
        {
            x[ch] = dither[ch].guard ((double) io[ch][i]);
            // Gathers the input between core steps, weighted by d, so skipped samples still reach
            // the network. This must come before coreStep, which uses the sum and clears it.
            chan[ch].A = chan[ch].A + (x[ch] + chan[ch].xPrev) * d;
            chan[ch].xPrev = x[ch];
        }
        // The test is strict and a restarts at 0 without carrying the excess, so steps lie a whole
        // number of samples apart. With d = 0.5, a goes 0.5, 1.0, 1.5 and the core runs on every
        // third sample.
        if (a > 1)
        {
            a = 0;
            coreStep (G, t, gIn, P, D);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& c = chan[ch];
            // The position a moves the read point along the last three core outputs, which fills
            // in the samples between steps.
            const double y = c.outSmoother.run (gOut, clampd (curve (c.H[0], c.H[1], c.H[2], a) * 0.125, -1, 1));
            io[ch][i] = dither[ch].output (dry * x[ch] + W * y);
        }
    }
}

// The member templates are defined in this source file, so each table type has to be instantiated
// here. A further type needs a line here and its own modeSpec.
template class KCathedralMode<reverbtables::KCathedral3>;
template class KCathedralMode<reverbtables::KGuitarHall>;

//==============================================================================
void kCathedral2Mode::clearState()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = chan[ch];
        zeroFill (c);
        c.inputIndex = c.reinjectIndex = 1;
        // The diffuser's rings and the network's rings keep separate indices, and both sets
        // restart at 1 after the fill.
        std::fill (std::begin (c.diffIndex), std::end (c.diffIndex), 1);
        std::fill (std::begin (c.index), std::end (c.index), 1);
        c.allpass.i = 1;
        c.vibrato.P = ch == 0 ? 0.0 : 0.7853981633974483;
    }
    cycle = {};
    dither[0] = dither[1] = {};
}

void kCathedral2Mode::processStereo (float* left, float* right, int numSamples)
{
    const double S = rateScale (sampleRate);
    const int C = cycleLength (S);
    // Called before the early return, so the cycle is told of the current length even for an empty
    // block.
    cycle.beginBlock (C);
    if (numSamples < 1)
        return;
    const double w = param (0);
    const double wet = clampd (2 * w, 0, 1), dry = clampd (2 - 2 * w, 0, 1);
    // The output smoother runs on every sample, so its coefficient shrinks as the cycle grows: C =
    // 2 gives 0.075272.
    const double gOut = 0.150544 / C;

    float* io[2] = { left, right };
    for (int n = 0; n < numSamples; ++n)
    {
        double x[2];
        x[0] = dither[0].guard ((double) left[n]);
        x[1] = dither[1].guard ((double) right[n]);

        // Only the sample on which the cycle fires enters the network; the inputs in between are
        // heard through the dry path alone.
        if (cycle.advance (C))
        {
            double e[2][5], E[2];
            // Each channel's lines with their lengths known at compile time.
            const auto channel = [&]<int ch>()
            {
                auto& c = chan[ch];
                const double u = ringStep (c.input, c.inputIndex, 1014, x[ch]);
                const double m = -16 * c.inChain.run (0.00187, u);
                const double wv = u - m;

                double o[4], mm[4];
                // The sixteen allpass rings lie end to end in one array. off must advance by the
                // same slots() value that each ring was given, in the same order, or neighbouring
                // rings would overlap.
                int off = 0;
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i)
                {
                    o[i] = goldenAllpass (c.diff + off, c.diffIndex[i], slots (ch, 0, i), wv);
                    off += slots (ch, 0, i);
                }
#pragma GCC unroll 3
                for (int s = 1; s < 4; ++s)
                {
                    mix4 (o, mm);
#pragma GCC unroll 4
                    for (int i = 0; i < 4; ++i)
                    {
                        o[i] = goldenAllpass (c.diff + off, c.diffIndex[s * 4 + i], slots (ch, s, i), mm[i]);
                        off += slots (ch, s, i);
                    }
                }
                // The diffuser runs beside the feedback lines, not ahead of them: both take wv,
                // and E goes straight to the output sum.
                E[ch] = -(o[0] + o[1] + o[2] + o[3]) / 8;

                const double v = wv + 2 * ringStep (c.reinject, c.reinjectIndex, 11000, m);
                double first[5];
                for (int i = 0; i < 5; ++i)
                    first[i] = v + 0.000285 * c.fb[i];
                fiveByFive (c.lines, c.index, [] (int s, int i) { return length (ch, s, i); }, first, c.allpass,
                            c.vibrato, dither[ch].u, e[ch]);
            };
            channel.template operator()<0>();
            channel.template operator()<1>();

            double mixed[2][5];
            mix5 (e[0], mixed[0]);
            mix5 (e[1], mixed[1]);
            for (int ch = 0; ch < 2; ++ch)
            {
                auto& c = chan[ch];
                // The crossed line passes one smoother and the others two in series, so their
                // feedback is filtered more strongly.
                c.fb[0] = c.smoother[0][0].run (0.388, mixed[1 - ch][0]);
                for (int i = 1; i < 5; ++i)
                    c.fb[i] = c.smoother[i][1].run (0.388, c.smoother[i][0].run (0.388, mixed[ch][i]));
                const double Y = (e[ch][0] + e[ch][1] + e[ch][2] + e[ch][3] + e[ch][4]) * 0.0004;
                const double cOut = c.outChain.run (0.00186, Y);
                // Stores this channel's result for the cycle, from which the per-sample loop below
                // reads it through out().
                cycle.fill (ch, C, 0.25 * E[ch] + Y - 32 * cOut);
            }
            // Closes the step once both channels have been filled.
            cycle.endCoreStep();
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const double y = chan[ch].outSmoother.run (gOut, cycle.out (ch));
            io[ch][n] = dither[ch].output (dry * x[ch] + wet * y);
        }
    }
}

//==============================================================================
void kCathedralMode::clearState()
{
    for (auto& c : chan)
    {
        zeroFill (c);
        c.inputIndex = c.reinjectIndex = 1;
        std::fill (std::begin (c.earlyIndex), std::end (c.earlyIndex), 1);
        std::fill (std::begin (c.index), std::end (c.index), 1);
        // Full gain. Left at zero, it would be raised only to 1/128 by the clamp in processStereo,
        // and the reverb would start almost silent.
        c.gs = 1.0;
    }
    cycle = {};
    dither[0] = dither[1] = {};
}

void kCathedralMode::processStereo (float* left, float* right, int numSamples)
{
    static constexpr double smootherCoef[3] = { 0.304, 0.566, 0.416 };
    const double S = rateScale (sampleRate);
    const int C = cycleLength (S);
    cycle.beginBlock (C);
    if (numSamples < 1)
        return;
    const double w = param (0);
    const double wet = clampd (2 * w, 0, 1), dry = clampd (2 - 2 * w, 0, 1);

    float* io[2] = { left, right };
    for (int n = 0; n < numSamples; ++n)
    {
        double x[2];
        x[0] = dither[0].guard ((double) left[n]);
        x[1] = dither[1].guard ((double) right[n]);

        if (cycle.advance (C))
        {
            double e[2][5], ER[2];
            // Each channel's lines with their lengths known at compile time.
            const auto channel = [&]<int ch>()
            {
                auto& c = chan[ch];
                // Averages the inputs of this core step and the previous one; samples between
                // steps are not included.
                const double a = (x[ch] + c.xPrev) / 2;
                c.xPrev = x[ch];
                const double u = ringStep (c.input, c.inputIndex, 1014, a);
                const double m = -16 * c.chain.run (0.0026856, u);
                const double wv = u - m;
                const double v = wv + 2 * ringStep (c.reinject, c.reinjectIndex, 3275, m);

                double o3[3];
                int off = 0;
#pragma GCC unroll 3
                for (int i = 0; i < 3; ++i)
                {
                    o3[i] = ringStep (c.early + off, c.earlyIndex[i], earlyLength (ch, 0, i), wv);
                    // Each ring takes its length plus two values, so the offset has to step by the
                    // same amount.
                    off += earlyLength (ch, 0, i) + 2;
                }
#pragma GCC unroll 2
                for (int s = 1; s < 3; ++s)
                {
                    // Each line gets the sum of the other two minus its own: outputs 1, 2, 3
                    // become 4, 2, 0.
                    const double in[3] = { o3[1] + o3[2] - o3[0], o3[0] + o3[2] - o3[1], o3[0] + o3[1] - o3[2] };
#pragma GCC unroll 3
                    for (int i = 0; i < 3; ++i)
                    {
                        o3[i] = ringStep (c.early + off, c.earlyIndex[s * 3 + i], earlyLength (ch, s, i), in[i]);
                        off += earlyLength (ch, s, i) + 2;
                    }
                }
                // These early lines have no feedback; their sum is used only in the output value
                // Y.
                ER[ch] = o3[0] + o3[1] + o3[2];

                double t[5], m5[5];
                // Restarts the offset, since the network's rings lie in a different array from the
                // early ones.
                off = 0;
#pragma GCC unroll 5
                for (int i = 0; i < 5; ++i)
                {
                    t[i] = ringStep (c.lines + off, c.index[i], length (ch, 0, i), v + 0.000293 * c.fb[i]);
                    off += length (ch, 0, i) + 2;
                }
#pragma GCC unroll 5
                // Each pass filters the outputs of stage s + 1, then mixes them into the following
                // stage.
                for (int s = 0; s < 5; ++s)
                {
                    // After stages 1 to 3 line 1 is smoothed; after stages 2 to 5 line 2 averaged.
                    if (s < 3)
                        for (auto& sm : c.smoothers[s])
                            t[0] = sm.run (smootherCoef[s], t[0]);
                    if (s >= 1)
                    {
                        // The unaveraged value is what gets stored, so this stays a plain
                        // two-point average and does not become a recursive filter.
                        const double raw = t[1];
                        t[1] = (raw + c.prevLine2[s - 1]) / 2;
                        c.prevLine2[s - 1] = raw;
                    }
                    // The fifth stage has no successor, so its outputs leave unmixed and are mixed
                    // after both channels have run.
                    if (s == 4)
                        break;
                    mix5 (t, m5);
#pragma GCC unroll 5
                    for (int i = 0; i < 5; ++i)
                    {
                        t[i] = ringStep (c.lines + off, c.index[(s + 1) * 5 + i], length (ch, s + 1, i), m5[i]);
                        off += length (ch, s + 1, i) + 2;
                    }
                }
                for (int i = 0; i < 5; ++i)
                    e[ch][i] = t[i];
            };
            channel.template operator()<0>();
            channel.template operator()<1>();

            double mixed[2][5];
            mix5 (e[0], mixed[0]);
            mix5 (e[1], mixed[1]);
            for (int ch = 0; ch < 2; ++ch)
            {
                auto& c = chan[ch];
                // Here the first two lines take the other channel's mix, not just the first.
                for (int i = 0; i < 5; ++i)
                    c.fb[i] = i < 2 ? mixed[1 - ch][i] : mixed[ch][i];

                // The gain is limited when read, so gs may leave the range between steps. The
                // change worked out from this step's Y acts on the next step.
                const double G = clampd (c.gs, 1.0 / 128, 1);
                const double Y = (0.2 * ER[ch] + 0.0016 * (e[ch][0] + e[ch][1] + e[ch][2] + e[ch][3] + e[ch][4])) * 0.25 * G;
                c.gs = G + levelStep (Y);
                const double r = 4 * Y;
                // Averages two successive core outputs. rPrev keeps the value before averaging.
                cycle.fill (ch, C, (r + c.rPrev) / 2);
                c.rPrev = r;
            }
            cycle.endCoreStep();
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            auto& c = chan[ch];
            // The limit of 2.8 keeps the divisor below at 0.027 or more, so it can't reach zero or
            // change sign. An o of 1 gives about 1.094.
            const double o = clampd (0.25 * cycle.out (ch), -2.8, 2.8);
            const double q = 2 * o / (2.8274333882308 - std::fabs (o));
            double y = q;
            // The extra averaging applies only when the core is undersampled; with C = 1 the
            // shaped value passes unchanged and qPrev is not updated.
            if (C > 1)
            {
                y = (q + c.qPrev) / 2;
                c.qPrev = q;
            }
            io[ch][n] = dither[ch].output (dry * x[ch] + wet * y);
        }
    }
}
