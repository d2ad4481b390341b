/*
 * Processes stereo blocks in place, for four halls that share one template and for a wood room
 * with its own loop. Input accumulates on every sample; when the phase a1 passes 1, a core step
 * sends the accumulated value through the early block and the six-by-six core and puts a new value
 * at the front of the history H. Each output sample is then read from a curve through H, which
 * fills in the samples between core steps. Both channels finish their core pass before feedback is
 * written, because each writes into the other's slots.
 */
#include "DSP/Reverb/RoomsAndHalls.h"

using namespace reverbblocks;

namespace
{
// The five parameters of the room and hall modes, with defaults taken from preset row 0.
struct HallParams
{
    // The row order is the index order that processStereo passes to param(): 0 regen, 1 derez, 2
    // filter, 3 earlyrf, 4 positin.
    ReverbParamRow rows[5];
};

constexpr HallParams hallParams (const ReverbPresetRow& defaults)
{
    const auto& v = defaults.values;
    return { { { "regen", "Regen", v[0] },
               { "derez", "Derez", v[1] },
               { "filter", "Filter", v[2] },
               { "earlyrf", "EarlyRF", v[3] },
               { "positin", "Positin", v[4] } } };
}

// Row 0 of each preset array also supplies the parameter defaults, so "Default" has to stay first.
constexpr ReverbPresetRow alienPresets[] = { { "Default", { 0.6f, 0.7f, 0.7f, 0.6f, 0.6f } },
                                             { "Dry", { 0.425f, 0.5f, 0.5f, 0.375f, 0.4f } },
                                             { "Subtle", { 0.55f, 0.6f, 0.6f, 0.5f, 0.55f } },
                                             { "Wet", { 0.775f, 0.85f, 0.85f, 0.8f, 0.8f } } };

constexpr ReverbPresetRow cathedral5Presets[] = { { "Default", { 0.5f, 0.5f, 0.24f, 0.5f, 0.5f } },
                                                  { "Dry", { 0.5f, 0.5f, 0.24f, 0.5f, 0.3f } },
                                                  { "Subtle", { 0.5f, 0.5f, 0.24f, 0.5f, 0.375f } },
                                                  { "Wet", { 0.5f, 0.5f, 0.24f, 0.5f, 0.75f } } };

// Shared by kStation, kGuitarHall2 and kWoodRoom.
constexpr ReverbPresetRow roomPresets[] = { { "Default", { 0.5f, 0.8f, 0.6f, 0.6f, 0.6f } },
                                            { "Dry", { 0.35f, 0.575f, 0.45f, 0.375f, 0.375f } },
                                            { "Subtle", { 0.475f, 0.7f, 0.55f, 0.5f, 0.5f } },
                                            { "Wet", { 0.725f, 0.9f, 0.775f, 0.8f, 0.8f } } };

constexpr auto alienParams = hallParams (alienPresets[0]);
constexpr auto cathedral5Params = hallParams (cathedral5Presets[0]);
constexpr auto roomParams = hallParams (roomPresets[0]);

// All five modes pass this same factor to regenGain and differ in the exponent only: 2 for the
// station, 1.618 for the wood room, 3 for the others.
constexpr double kHallRegenScale = 0.001302083203125;
} // namespace

// These specializations must come before the explicit instantiations further down, whose
// constructors use modeSpec. The counts 5 and 4 have to match the lengths of the row and preset
// arrays.
template <>
const ReverbModeSpec kAlienSpaceshipMode::modeSpec { "kAlienSpaceship", alienParams.rows, 5, alienPresets, 4 };
template <>
const ReverbModeSpec kCathedral5Mode::modeSpec { "kCathedral5", cathedral5Params.rows, 5, cathedral5Presets, 4 };
template <>
const ReverbModeSpec kStationMode::modeSpec { "kStation", roomParams.rows, 5, roomPresets, 4 };
template <>
const ReverbModeSpec kGuitarHall2Mode::modeSpec { "kGuitarHall2", roomParams.rows, 5, roomPresets, 4 };
const ReverbModeSpec kWoodRoomMode::modeSpec { "kWoodRoom", roomParams.rows, 5, roomPresets, 4 };

//==============================================================================
template <typename Tables, HallVariant variant>
EarlyReflectionHallMode<Tables, variant>::EarlyReflectionHallMode() noexcept
    : ReverbModeBase<EarlyReflectionHallMode> (modeSpec)
{
    this->reset();
}

template <typename Tables, HallVariant variant>
void EarlyReflectionHallMode<Tables, variant>::clearState()
{
    net.clear();
    wetBalance = 0.5f;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int k = 0; k < 3; ++k)
            H[ch][k] = Gh[ch][k] = 0;
        xPrev[ch] = A[ch] = APrev[ch] = oPrev[ch] = 0;
        ePrev[ch] = B[ch] = BPrev[ch] = zPrev[ch] = 0;
        for (auto& s : smoother[ch])
            s = {};
        dither[ch] = {};
    }
    // Starting at 1 makes the first sample with a positive step trigger a core step at once,
    // instead of waiting for the phase to fill.
    a1 = 1.0;
    a2 = 1.0;
}

template <typename Tables, HallVariant variant>
void EarlyReflectionHallMode<Tables, variant>::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;

    // Parameters and the values derived from them are read once here and hold for the whole block.
    const double S = rateScale (this->sampleRate);
    const double derez = this->param (1), filter = this->param (2);
    const auto r1 = TwoRegime::compute (derez, S, true);
    const auto r2 = TwoRegime::compute (filter, S, false);
    // Used by guitarHall2 alone. From a filter setting of about 0.98 up, f reaches 1 and the
    // smoothers are bypassed.
    const double f = filter + 0.02;
    const double G = regenGain (this->param (0), variant == HallVariant::station ? 2.0 : 3.0, kHallRegenScale);
    const int start = net.windowStart (this->param (4));
    const double earlyrf = this->param (3);
    const double b = (double) wetBalance;

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2];
        for (int ch = 0; ch < 2; ++ch)
            x[ch] = dither[ch].guard ((double) io[ch][i]);

        a1 = a1 + r1.d;
        for (int ch = 0; ch < 2; ++ch)
        {
            // Trapezoid sum: each sample counts with its predecessor. A constant input of 1 with a
            // step of 0.25 adds 0.5 per sample, so 2 over four samples.
            A[ch] = A[ch] + (x[ch] + xPrev[ch]) * r1.d;
            xPrev[ch] = x[ch];
        }

        if (a1 > 1)
        {
            a1 = r1.wrap (a1);

            bool trig2 = false;
            if constexpr (variant != HallVariant::guitarHall2)
            {
                // The second phase advances once per core step, not per sample, so the filter's
                // rate is relative to the derez rate. It is decided once, outside the channel
                // lambda, so both channels shift their filter history on the same step.
                a2 = a2 + r2.d;
                trig2 = a2 > 1;
                if (trig2)
                    a2 = r2.wrap (a2);
            }

            double h[2][6];
            // Each channel's lines with their bounds known at compile time.
            const auto channel = [&]<int ch>()
            {
                const double c = (A[ch] + APrev[ch]) / 2;
                APrev[ch] = A[ch];

                double o3[3];
                net.template early<ch> (start, c, o3);
                const double e = (o3[0] + o3[1] + o3[2]) * 0.03125;

                double v = 0, E = 0;
                if constexpr (variant != HallVariant::guitarHall2)
                {
                    // Second undersampling stage, the same trapezoid scheme applied to the early
                    // sum e. The finished sum is averaged with the one before it as it enters the
                    // history.
                    B[ch] = B[ch] + (e + ePrev[ch]) * r2.d;
                    ePrev[ch] = e;
                    if (trig2)
                    {
                        Gh[ch][2] = Gh[ch][1];
                        Gh[ch][1] = Gh[ch][0];
                        Gh[ch][0] = (B[ch] + BPrev[ch]) / 2;
                        BPrev[ch] = B[ch];
                        B[ch] = 0;
                    }
                    // 0.0625 is half the curve's 0.125 factor, as E adds two successive results.
                    // With all three history values at 2 the curve gives 4, z is 0.25 and E
                    // settles at 0.5.
                    const double z = 0.0625 * curve (Gh[ch][0], Gh[ch][1], Gh[ch][2], r2.w * a2);
                    E = z + zPrev[ch];
                    zPrev[ch] = z;
                    v = E;
                }
                else
                {
                    v = e;
                    if (f < 1)
                    {
                        const double u1 = e;
                        // The signal modulates its own smoothing coefficient: with f = 0.5 and u1
                        // = 2 it is 0.5 * 1.25 = 0.625. The fabs and fmin keep it within 0 to 1,
                        // and fmin also turns a NaN into 1.
                        const double y1 = smoother[ch][0].run (std::fmin (std::fabs (f * (0.125 * u1 + 1)), 1.0), u1);
                        const double y2 = smoother[ch][1].run (std::fmin (std::fabs (f * (y1 + 1)), 1.0), y1);
                        v = smoother[ch][2].run (std::fmin (std::fabs (f * (y2 + 1)), 1.0), y2);
                    }
                }

                double p[6];
                net.template core<ch> (v, G, p);
                mix6 (p, h[ch]);
                // The output tap sums the six core lines before mix6 and divides by 512; the mixed
                // values in h serve only as feedback.
                const double T = (p[0] + p[1] + p[2] + p[3] + p[4] + p[5]) * 0.001953125;

                // Only alienSpaceship sends the filtered early signal to the output; the others
                // send the raw sum e.
                const double P = variant == HallVariant::alienSpaceship ? E : e;
                H[ch][2] = H[ch][1];
                H[ch][1] = H[ch][0];
                H[ch][0] = P * earlyrf + T;
                A[ch] = 0;
            };
            channel.template operator()<0>();
            channel.template operator()<1>();

            for (int ch = 0; ch < 2; ++ch)
            {
                // Feedback crosses to the other channel and moves down one line: h[1] to h[5] fill
                // slots 0 to 4 and h[0] goes to slot 5.
                double* s = net.slot[1 - ch];
                for (int l = 0; l < 5; ++l)
                    s[l] = h[ch][l + 1];
                // Slot 5 blends in the magnitude of its own last value: h[0] = 1 over an old -0.4
                // gives 0.75 + 0.1 = 0.85.
                s[5] = 0.75 * h[ch][0] + 0.25 * std::fabs (s[5]);
            }
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const double o = -0.0625 * curve (H[ch][0], H[ch][1], H[ch][2], r1.w * a1);
            // Adding the previous curve value averages neighbouring outputs, so oPrev may be
            // updated only after this line.
            const double out = (oPrev[ch] + o) * b + x[ch] * (1 - b);
            oPrev[ch] = o;
            io[ch][i] = dither[ch].output (out);
        }
    }
}

// The member bodies live in this file, so each alias in the header needs its instantiation here to
// link. A new variant also needs a modeSpec specialization.
template class EarlyReflectionHallMode<reverbtables::AlienSpaceship, HallVariant::alienSpaceship>;
template class EarlyReflectionHallMode<reverbtables::Cathedral5, HallVariant::cathedral5>;
template class EarlyReflectionHallMode<reverbtables::Station, HallVariant::station>;
template class EarlyReflectionHallMode<reverbtables::GuitarHall2, HallVariant::guitarHall2>;

//==============================================================================
kWoodRoomMode::kWoodRoomMode() noexcept : ReverbModeBase<kWoodRoomMode> (modeSpec) { reset(); }

// Restoring the dither to its initial seed as well makes a run after a clear repeat the same noise
// sequence.
void kWoodRoomMode::clearState()
{
    net.clear();
    wetBalance = 0.5f;
    a1 = a2 = 1.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        A[ch] = y[ch] = B[ch] = z[ch] = 0;
        for (int k = 0; k < 3; ++k)
            H[ch][k] = F[ch][k] = 0;
        dither[ch] = {};
    }
}

void kWoodRoomMode::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;

    const double S = rateScale (sampleRate);
    const double derez = param (1), filter = param (2);
    const auto r1 = TwoRegime::compute (derez, S, true);
    const auto r2 = TwoRegime::compute (filter, S, false);
    const double G = regenGain (param (0), 1.618033988749894, kHallRegenScale);
    const double earlyrf = param (3);
    // Squaring makes the early level rise slowly at first: the default 0.6 gives 0.36.
    const double R = earlyrf * earlyrf;
    const int start = net.windowStart (param (4));
    const double b = (double) wetBalance;

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2];
        a1 = a1 + r1.d;
        for (int ch = 0; ch < 2; ++ch)
        {
            x[ch] = dither[ch].guard ((double) io[ch][i]);
            // A plain weighted sum, without the previous-sample term the halls use.
            A[ch] = A[ch] + x[ch] * r1.d;
        }

        if (a1 > 1)
        {
            a1 = r1.wrap (a1);
            a2 = a2 + r2.d;
            const bool trig2 = a2 > 1;
            if (trig2)
                a2 = r2.wrap (a2);

            double h[2][6], E[2];
            // Each channel's lines with their bounds known at compile time.
            const auto channel = [&]<int ch>()
            {
                double o3[3];
                net.template early<ch> (start, A[ch], o3);
                // The first row of mix3, scaled and inverted: three outputs of 1 give 1 - 4 = -3,
                // so E is 0.1875. The core is then fed the input minus E.
                E[ch] = -0.0625 * (o3[0] - 2 * (o3[1] + o3[2]));
                const double c = A[ch] - E[ch];
                double p[6];
                net.template core<ch> (c, G, p);
                mix6 (p, h[ch]);
            };
            channel.template operator()<0>();
            channel.template operator()<1>();

            for (int ch = 0; ch < 2; ++ch)
            {
                double* s = net.slot[1 - ch];
                for (int l = 0; l < 5; ++l)
                    s[l] = h[ch][l + 1];
                s[5] = h[ch][0];

                // The output is taken from one mixed line, not from a sum over all six as in the
                // halls.
                const double coreOut = h[ch][0];
                B[ch] = B[ch] + (coreOut * 0.001953125) * r2.d;
                if (trig2)
                {
                    F[ch][2] = F[ch][1];
                    F[ch][1] = F[ch][0];
                    F[ch][0] = B[ch];
                    B[ch] = 0;
                }
                const double fo = curve (F[ch][0], F[ch][1], F[ch][2], r2.w * a2) * 0.125;
                // A one-pole smoother that runs once per core step, with the filter's own step as
                // its coefficient; at 1 it would pass fo through unchanged.
                z[ch] = z[ch] * (1 - r2.d) + fo * r2.d;

                H[ch][2] = H[ch][1];
                H[ch][1] = H[ch][0];
                // The early part joins after the filter stage, so the filter parameter does not
                // smooth it directly.
                H[ch][0] = z[ch] + R * E[ch];
                A[ch] = 0;
            }
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const double o = -0.25 * curve (H[ch][0], H[ch][1], H[ch][2], r1.w * a1);
            // Smoothing at the full sample rate with the derez step as coefficient, so a slower
            // core also gets a slower output filter.
            y[ch] = y[ch] * (1 - r1.d) + o * r1.d;
            const double out = b * y[ch] + (1 - b) * x[ch];
            io[ch][i] = dither[ch].output (out);
        }
    }
}
