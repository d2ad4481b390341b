#include "DSP/Reverb/Galactic.h"
#include <cstring>

using namespace reverbblocks;

namespace
{
constexpr ReverbParamRow galacticParams[] = { { "replace", "Replace", 0.5f },
                                              { "brightness", "Brightness", 0.7f },
                                              { "detune", "Detune", 0.5f },
                                              { "bigness", "Bigness", 1.0f },
                                              { "dry_wet", "Dry/Wet", 0.55f } };

constexpr ReverbPresetRow galacticPresets[] = { { "Default", { 0.5f, 0.7f, 0.5f, 1.0f, 0.55f } },
                                                { "Dry", { 0.4f, 0.475f, 0.3f, 0.65f, 0.315f } },
                                                { "Subtle", { 0.5f, 0.6f, 0.4f, 0.8f, 0.425f } },
                                                { "Wet", { 0.65f, 0.85f, 0.65f, 1.0f, 0.775f } } };

constexpr ReverbParamRow galactic3Params[] = { { "replace", "Replace", 0.5f },
                                               { "brightns", "Brightns", 0.7f },
                                               { "detune", "Detune", 0.5f },
                                               { "derez", "Derez", 1.0f },
                                               { "bigness", "Bigness", 1.0f } };

constexpr ReverbPresetRow galactic3Presets[] = { { "Default", { 0.5f, 0.7f, 0.5f, 1.0f, 1.0f } },
                                                 { "Dry", { 0.4f, 0.475f, 0.3f, 0.7f, 0.575f } },
                                                 { "Subtle", { 0.5f, 0.6f, 0.4f, 0.85f, 0.75f } },
                                                 { "Wet", { 0.65f, 0.85f, 0.65f, 1.0f, 1.0f } } };

struct Derived
{
    double regen, g, k, depth;
};

Derived derive (double replace, double brightness, double detune, double S)
{
    Derived d;
    d.regen = 0.0625 + 0.0625 * (1 - replace);
    d.g = (1 - 8 * d.regen) * 1.333;
    const double kb = brightness - 1 + 1.00001;
    d.k = kb * kb / std::sqrt (S);
    // The vibrato tap index follows the phase: a detune beyond the range must not throw it off.
    const double dt = clampd (detune, 0, 1);
    d.depth = dt * dt * dt * 0.001;
    return d;
}
} // namespace

const ReverbModeSpec GalacticMode::modeSpec { "Galactic", galacticParams, 5, galacticPresets, 4 };
const ReverbModeSpec Galactic3Mode::modeSpec { "Galactic3", galactic3Params, 5, galactic3Presets, 4 };

namespace galactic
{
void Core::clear() noexcept
{
    zeroFill (*this);
    phase = 3.0;
    drift = 429496.7295;
    v = 1;
    for (auto& ch : index)
        std::fill (std::begin (ch), std::end (ch), 1);
}

void Core::lengths (double bigness, int out[12]) noexcept
{
    const double b = clampd (bigness, 0, 1) * 1.77 + 0.1;
    for (int s = 0; s < 3; ++s)
        for (int j = 0; j < 4; ++j)
            out[s * 4 + j] = (int) (b * primes[s][j]);
}

void Core::front (const double x[2], double g, double depth, double k, uint32_t leftDither, double pf[2]) noexcept
{
    phase = phase + drift * depth;
    if (phase > 6.283185307179586)
    {
        phase = 0;
        drift = (double) leftDither * 6.18e-11 + 0.4294967295;
    }

    vib[0][v] = g * x[0];
    vib[1][v] = g * x[1];
    v = v + 1;
    if (v > 256)
        v = 0;

    const double offsets[2] = { (std::sin (phase) + 1) * 127, (std::sin (phase + 1.5707963267948966) + 1) * 127 };
    for (int ch = 0; ch < 2; ++ch)
    {
        const double p = offsets[ch];
        const int i = (int) (p + v);
        const double t = p - std::floor (p);
        const int i1 = i > 256 ? i - 257 : i;
        const int i2 = i > 255 ? i + 1 - 257 : i + 1;
        const double value = vib[ch][i1] * (1 - t) + vib[ch][i2] * t;
        f[ch] = f[ch] * (1 - k) + k * value;
        pf[ch] = f[ch];
    }
}

void Core::network (const double in[2], double regen, const int len[12], double N[2]) noexcept
{
    double next[2][4];
    for (int ch = 0; ch < 2; ++ch)
    {
        double* ring = lines[ch];
        int r = 0;
        double t[4], m[4];
        for (int j = 0; j < 4; ++j)
            t[j] = ringStep (ring + r, index[ch][j], len[j], in[ch] + regen * fb[1 - ch][j]), r += capacity (primes[0][j]);
        for (int s = 1; s < 3; ++s)
        {
            mix4 (t, m);
            for (int j = 0; j < 4; ++j)
                t[j] = ringStep (ring + r, index[ch][s * 4 + j], len[s * 4 + j], m[j]), r += capacity (primes[s][j]);
        }
        mix4 (t, next[ch]);
        N[ch] = (t[0] + t[1] + t[2] + t[3]) * 0.125;
    }
    std::memcpy (fb, next, sizeof (fb));
}
} // namespace galactic

//==============================================================================
void GalacticMode::clearState()
{
    core.clear();
    cycle = {};
    dither[0] = dither[1] = {};
}

void GalacticMode::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (sampleRate);
    const int C = cycleLength (S);
    cycle.beginBlock (C);
    const auto d = derive (param (0), param (1), param (2), S);
    int len[12];
    galactic::Core::lengths (param (3), len);
    const double dw = 1 - param (4);
    const double m = 1 - dw * dw * dw;

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        const uint32_t uL = dither[0].u;
        double x[2], pf[2];
        x[0] = dither[0].guard ((double) left[i]);
        x[1] = dither[1].guard ((double) right[i]);
        core.front (x, d.g, d.depth, d.k, uL, pf);

        if (cycle.advance (C))
        {
            double N[2];
            core.network (pf, d.regen, len, N);
            cycle.fill (0, C, N[0]);
            cycle.fill (1, C, N[1]);
            cycle.endCoreStep();
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            core.o[ch] = core.o[ch] * (1 - d.k) + d.k * cycle.out (ch);
            io[ch][i] = dither[ch].output (linearWetMix (m, x[ch], core.o[ch]));
        }
    }
}

//==============================================================================
void Galactic3Mode::clearState()
{
    core.clear();
    a = 1.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        A[ch] = Aprev[ch] = fPrev[ch] = 0;
        H[ch][0] = H[ch][1] = H[ch][2] = 0;
        dither[ch] = {};
    }
}

void Galactic3Mode::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (sampleRate);
    const auto dv = derive (param (0), param (1), param (2), S);
    const double step = derezStep (param (3) / S);
    int len[12];
    galactic::Core::lengths (param (4), len);

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        const uint32_t uL = dither[0].u;
        double x[2], pf[2];
        x[0] = dither[0].guard ((double) left[i]);
        x[1] = dither[1].guard ((double) right[i]);
        core.front (x, dv.g, dv.depth, dv.k, uL, pf);

        a = a + step;
        for (int ch = 0; ch < 2; ++ch)
        {
            A[ch] = A[ch] + (pf[ch] + fPrev[ch]) * step;
            fPrev[ch] = pf[ch];
        }
        if (a > 1)
        {
            const double in[2] = { A[0] + Aprev[0], A[1] + Aprev[1] };
            Aprev[0] = A[0];
            Aprev[1] = A[1];
            double N[2];
            core.network (in, dv.regen, len, N);
            for (int ch = 0; ch < 2; ++ch)
            {
                H[ch][2] = H[ch][1];
                H[ch][1] = H[ch][0];
                H[ch][0] = N[ch];
                A[ch] = 0;
            }
            a = 0;
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const double c = curve (H[ch][0], H[ch][1], H[ch][2], a) * 0.125;
            core.o[ch] = core.o[ch] * (1 - dv.k) + dv.k * c;
            io[ch][i] = dither[ch].output (core.o[ch]);
        }
    }
}
