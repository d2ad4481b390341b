/*
 * Renders three related stereo reverbs in place. Two share galactic::Core, whose front() runs on
 * every sample as a vibrato tap and low-pass, while its network() of feedback delay lines runs at
 * a lower rate, either on a cycle of C samples or when an accumulator passes 1. The third has its
 * own coreStep(), with four delay stages and level-controlled feedback. Each processStereo()
 * derives its settings once per block and fills in the output between core steps; clearState()
 * sets the values the next block starts from.
 */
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

// Row order is the index that param() takes, and preset values follow it too. Here derez holds
// index 3 and bigness 4, whereas the first table has bigness at 3.
constexpr ReverbParamRow galactic3Params[] = { { "replace", "Replace", 0.5f },
                                               { "brightns", "Brightns", 0.7f },
                                               { "detune", "Detune", 0.5f },
                                               { "derez", "Derez", 1.0f },
                                               { "bigness", "Bigness", 1.0f } };

constexpr ReverbPresetRow galactic3Presets[] = { { "Default", { 0.5f, 0.7f, 0.5f, 1.0f, 1.0f } },
                                                 { "Dry", { 0.4f, 0.475f, 0.3f, 0.7f, 0.575f } },
                                                 { "Subtle", { 0.5f, 0.6f, 0.4f, 0.85f, 0.75f } },
                                                 { "Wet", { 0.65f, 0.85f, 0.65f, 1.0f, 1.0f } } };

constexpr ReverbParamRow galactic2Params[] = { { "drive", "Drive", 0.5f },
                                               { "sustain", "Sustain", 0.6f },
                                               { "dark", "Dark", 0.25f },
                                               { "wetness", "Wetness", 0.55f } };

constexpr ReverbPresetRow galactic2Presets[] = { { "Default", { 0.5f, 0.6f, 0.25f, 0.55f } },
                                                 { "Dry", { 0.4f, 0.425f, 0.475f, 0.315f } },
                                                 { "Subtle", { 0.5f, 0.55f, 0.325f, 0.425f } },
                                                 { "Wet", { 0.6f, 0.75f, 0.175f, 0.775f } } };

constexpr double kMaxLoopGain = 0.985;

// Thresholds of the averagers on the input and on the core and sample outputs.
constexpr double inputThresholds[5] = { 0.858, 0.66, 0.462, 0.264, 0.066 };
constexpr double outputThresholds[5] = { 0.924, 0.726, 0.528, 0.33, 0.132 };

struct Derived
{
    double regen, g, k, depth;
};

Derived derive (double replace, double brightness, double detune, double S)
{
    Derived d;
    // Feedback and input level are traded against each other: replace 1 gives regen 0.0625 and g
    // 0.6665, replace 0.5 gives 0.09375 and 0.33325, and replace 0 gives 0.125 and 0, so no new
    // input enters.
    d.regen = 0.0625 + 0.0625 * (1 - replace);
    d.g = (1 - 8 * d.regen) * 1.333;
    // The added 0.00001 keeps k above zero at brightness 0, where the low-passes would otherwise
    // stop moving. At brightness 0.7 and S = 1, k is about 0.49; S = 4 halves it.
    const double kb = brightness - 1 + 1.00001;
    d.k = kb * kb / std::sqrt (S);
    // The vibrato tap index follows the phase: a detune beyond the range must not throw it off.
    const double dt = clampd (detune, 0, 1);
    d.depth = dt * dt * dt * 0.001;
    return d;
}
} // namespace

const ReverbModeSpec GalacticMode::modeSpec { "Galactic", galacticParams, 5, galacticPresets, 4 };
const ReverbModeSpec Galactic2Mode::modeSpec { "Galactic2", galactic2Params, 4, galactic2Presets, 4 };
const ReverbModeSpec Galactic3Mode::modeSpec { "Galactic3", galactic3Params, 5, galactic3Presets, 4 };

namespace galactic
{
void Core::clear() noexcept
{
    // This wipes the whole object, so it has to come before the non-zero start values.
    zeroFill (*this);
    phase = 3.0;
    // With depth 0.000125 (detune 0.5) this start value makes a step of about 53.7, which passes 2
    // pi on the first sample, and front() then sets a far smaller drift. With depth 0 the phase
    // stays at 3.
    drift = 429496.7295;
    sinPhase = std::sin (phase);
    cosPhase = std::cos (phase);
    stepDepth = -1; // the first block sets the step
    v = 1;
    for (auto& ch : index)
        std::fill (std::begin (ch), std::end (ch), 1);
}

void Core::lengths (double bigness, int out[12]) noexcept
{
    // The factor runs from 0.1 to 1.87, so at full bigness a line is longer than its table value.
    const double b = clampd (bigness, 0, 1) * 1.77 + 0.1;
    for (int s = 0; s < 3; ++s)
        for (int j = 0; j < 4; ++j)
            out[s * 4 + j] = (int) (b * primes[s][j]);
}

// Has to be called with the depth that front() then gets: front() advances the phase by depth
// itself but turns sinPhase and cosPhase by the step cached here.
void Core::beginBlock (double depth) noexcept
{
    if (depth == stepDepth)
        return;
    stepDepth = depth;
    sinStep = std::sin (drift * depth);
    cosStep = std::cos (drift * depth);
}

void Core::front (const double x[2], double g, double depth, double k, uint32_t leftDither, double pf[2]) noexcept
{
    phase = phase + drift * depth;
    if (phase > 6.283185307179586)
    {
        // The phase restarts at exactly 0 and drops the remainder. The new drift lies between
        // about 0.4295 and 0.6949, depending on leftDither, and the cached step has to be renewed
        // with it.
        phase = 0;
        drift = (double) leftDither * 6.18e-11 + 0.4294967295;
        sinPhase = 0;
        cosPhase = 1;
        sinStep = std::sin (drift * depth);
        cosStep = std::cos (drift * depth);
        sinceResync = 0;
    }
    else if (++sinceResync >= kResyncSteps)
    {
        sinPhase = std::sin (phase);
        cosPhase = std::cos (phase);
        sinceResync = 0;
    }
    else
    {
        // Two library sines per sample were a fifth of these modes' time. Between resyncs the
        // rotation stays within about 1e-12 of them (the phase's own rounding): the vibrato's
        // tap moves by about 1e-10 of a sample.
        const double s = sinPhase * cosStep + cosPhase * sinStep;
        // Needs the old sinPhase, so the new sine waits in s.
        cosPhase = cosPhase * cosStep - sinPhase * sinStep;
        sinPhase = s;
    }

    vib[0][v] = g * x[0];
    vib[1][v] = g * x[1];
    v = v + 1;
    if (v > 256)
        v = 0;

    // v now marks the oldest of the 257 entries and the offsets count forward from it, so 0 means
    // a delay of 256 samples and 254 a delay of 2. Sine and cosine keep the channels' taps a
    // quarter turn apart.
    const double offsets[2] = { (sinPhase + 1) * 127, (cosPhase + 1) * 127 };
    for (int ch = 0; ch < 2; ++ch)
    {
        const double p = offsets[ch];
        const int i = (int) (p + v);
        const double t = p - std::floor (p);
        // The two neighbours wrap separately. With v = 200 and p = 100.25, i is 300 and the value
        // is 0.75 of entry 43 plus 0.25 of entry 44; with i = 256 the pair is 256 and 0.
        const int i1 = i > 256 ? i - 257 : i;
        const int i2 = i > 255 ? i + 1 - 257 : i + 1;
        const double value = vib[ch][i1] * (1 - t) + vib[ch][i2] * t;
        f[ch] = f[ch] * (1 - k) + k * value;
        pf[ch] = f[ch];
    }
}

void Core::network (const double in[2], double regen, const int len[12], double N[2]) noexcept
{
    // Each channel reads the other's fb, so new feedback waits here until both are finished.
    // Writing fb inside the loop would give channel 1 values from the current step.
    double next[2][4];
    for (int ch = 0; ch < 2; ++ch)
    {
        double* ring = lines[ch];
        // The channel's twelve rings lie back to back, so r only fits if stages and lines are
        // visited in table order.
        int r = 0;
        double t[4], m[4];
        // Unrolled, so that every ring's place is a constant.
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            t[j] = ringStep (ring + r, index[ch][j], len[j], in[ch] + regen * fb[1 - ch][j]), r += capacity (primes[0][j]);
#pragma GCC unroll 2
        for (int s = 1; s < 3; ++s)
        {
            mix4 (t, m);
#pragma GCC unroll 4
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
    // A dry_wet of 0.55 gives 1 - 0.45^3, about 0.909, so the mix is mostly wet by the middle of
    // the range.
    const double m = 1 - dw * dw * dw;
    core.beginBlock (d.depth);

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        const uint32_t uL = dither[0].u;
        double x[2], pf[2];
        x[0] = dither[0].guard ((double) left[i]);
        x[1] = dither[1].guard ((double) right[i]);
        core.front (x, d.g, d.depth, d.k, uL, pf);

        // Only the pf of the sample at which a step falls due enters the network; the vibrato and
        // low-pass before it have run on every sample.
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
    // Starting at 1 lets the first positive step pass the limit, so the network runs on the first
    // sample.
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
    core.beginBlock (dv.depth);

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
            // Weighting by step keeps the total in the same range however long a cycle lasts. With
            // step 0.25 and a constant 1, a cycle's five samples add up to 2.5, and the network
            // input, which spans two cycles, is 5.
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
            // The remainder above 1 is dropped, and curve() below already sees the new outputs at
            // a = 0.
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

//==============================================================================
Galactic2Mode::Galactic2Mode() noexcept : ReverbModeBase<Galactic2Mode> (modeSpec)
{
    // clearState() works on the rings, so they have to be laid out before the reset.
    rings.layout (galactic2::capacities());
    reset();
}

void Galactic2Mode::clearState()
{
    rings.clear (1);
    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto& v : fb[ch])
            v = 0;
        inAvg[ch] = coreAvg[ch] = outAvg[ch] = {};
        for (auto& a : netAvg[ch])
            a = {};
        dither[ch] = {};
    }
    for (auto& l : level)
        l = 1.0;
    for (auto& h : hp)
        h = 0;
    // processStereo() glides from the previous block's values, so the first block after a clear
    // moves from drive gain 1 and wet share 0.25 to the parameters' values.
    drivePrev = driveNow = 1.0;
    wetPrev = wetNow = 0.25;
    cycle = {};
}

void Galactic2Mode::coreStep (const double x[2], double G, double J, double dark, double N[2]) noexcept
{
    double in[2] = { x[0], x[1] };
    if (G < 1)
        in[0] = in[0] * G, in[1] = in[1] * G;
    for (int ch = 0; ch < 2; ++ch)
        in[ch] = inAvg[ch].run (in[ch], dark, inputThresholds);

    // Level states A to D watch left fb3, right fb3, left fb4 and right fb4.
    double* watched[4] = { &fb[0][2], &fb[1][2], &fb[0][3], &fb[1][3] };
    double scaled[4], c[4];
    for (int i = 0; i < 4; ++i)
    {
        // The 0.0625 and the later 16 cancel, so the feedback is scaled by m, from 1/128 to 1,
        // while levelStep() gets a sixteenth of that. The high-pass coefficient grows as the level
        // falls: 1e-5 at level 1, 4.5e-5 at 0.5.
        const double m = clampd (level[i], 0.0078125, 1);
        const double v = *watched[i] * 0.0625 * m;
        level[i] = m + levelStep (v);
        c[i] = 1e-5 - 7e-5 * (level[i] - 1);
        scaled[i] = 16 * v;
    }

    // Slow high-passes of the fed-back values: {value, input, level state}, in this order.
    struct Pass { double* target; double input; int state; };
    // The inputs are copied here, before the loop overwrites fb. A row's position also picks its
    // hp memory, so the order has to stay the same from step to step.
    const Pass passes[8] = { { &fb[0][2], scaled[0], 0 }, { &fb[1][2], scaled[1], 1 }, { &fb[1][0], fb[1][0], 1 },
                             { &fb[0][0], fb[0][0], 0 },  { &fb[0][3], scaled[2], 2 }, { &fb[0][1], fb[0][1], 2 },
                             { &fb[1][3], scaled[3], 3 }, { &fb[1][1], fb[1][1], 3 } };
    for (int i = 0; i < 8; ++i)
    {
        const double k = c[passes[i].state];
        hp[i] = hp[i] * (1 - k) + k * passes[i].input;
        *passes[i].target = passes[i].input - hp[i];
    }

    // Averagers inside the network: after stage 1 on lines 2 and 3, after stages 2 to 4 on line 2.
    constexpr double netThresholds[5] = { 0.792, 0.99, 0.594, 0.396, 0.198 };
    double d[2][4];
    const auto channel = [&]<int ch>()
    {
        double t[4], m[4];
        // Unrolled, so that every ring's place and length is a constant.
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            t[j] = rings.step (ch * 16 + j, galactic2::length (ch, 0, j), in[ch] + J * fb[ch][j]);
        // At dark 0.25 only the last threshold, 0.198, is exceeded, so just the averager after
        // stage 4 is told to act; above 0.99 all five are.
        t[1] = netAvg[ch][0].run (t[1], dark > netThresholds[0]);
        t[2] = netAvg[ch][1].run (t[2], dark > netThresholds[1]);
#pragma GCC unroll 3
        for (int s = 1; s < 4; ++s)
        {
            mix4 (t, m);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                t[j] = rings.step (ch * 16 + s * 4 + j, galactic2::length (ch, s, j), m[j]);
            t[1] = netAvg[ch][s + 1].run (t[1], dark > netThresholds[s + 1]);
        }
        for (int j = 0; j < 4; ++j)
            d[ch][j] = t[j];
    };
    channel.template operator()<0>();
    channel.template operator()<1>();

    // Line 1's feedback is the two channels' mean.
    const double first = ((d[0][0] - (d[0][1] + d[0][2] + d[0][3])) + (d[1][0] - (d[1][1] + d[1][2] + d[1][3]))) * 0.5;
    for (int ch = 0; ch < 2; ++ch)
    {
        const double* v = d[ch];
        fb[ch][0] = first;
        fb[ch][1] = v[1] - (v[0] + v[2] + v[3]);
        fb[ch][2] = v[2] - (v[0] + v[1] + v[3]);
        fb[ch][3] = v[3] - (v[0] + v[1] + v[2]);
        N[ch] = coreAvg[ch].run ((v[0] + v[1] + v[2] + v[3]) * 0.125, dark, outputThresholds);
    }
}

void Galactic2Mode::processStereo (float* left, float* right, int numSamples)
{
    const double drive = param (0), sustain = param (1), dark = param (2), wetness = param (3);
    drivePrev = driveNow;
    driveNow = drive * drive * drive * drive;
    wetPrev = wetNow;
    const double dryPart = 1 - wetness;
    wetNow = 1 - dryPart * dryPart * dryPart * dryPart;
    // At sustain 0.6, sus is 0.4 and J about 0.0614, under the limit of 0.985 / 16 = 0.06156. From
    // about 0.61 upwards the limit decides and J no longer changes.
    const double sus = 1 - sustain;
    // Sixteen times J is the loop gain; above about 0.72 sustain it would pass 1 and the level
    // states would hold the tail forever, so it is kept just below the Default's.
    const double J = std::fmin ((1 - sus * sus * sus * sus) * 0.063, kMaxLoopGain / 16);
    const int C = cycleLength (rateScale (sampleRate));
    if (numSamples < 1)
        return;
    cycle.beginBlock (C);

    float* io[2] = { left, right };
    const double n = numSamples;
    for (int j = 0; j < numSamples; ++j)
    {
        // In a block of 4, w is 0.75, 0.5, 0.25 and 0, so the last sample lands on the new values,
        // where the next block's glide begins.
        const double w = (n - 1 - j) / n;
        double x[2];
        x[0] = dither[0].guard ((double) left[j]);
        x[1] = dither[1].guard ((double) right[j]);

        if (cycle.advance (C))
        {
            double N[2];
            coreStep (x, drivePrev * w + driveNow * (1 - w), J, dark, N);
            cycle.fill (0, C, N[0]);
            cycle.fill (1, C, N[1]);
            cycle.endCoreStep();
        }

        const double W = wetPrev * w + wetNow * (1 - w);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Shaping and this averager work on the filled-in signal at every sample, after the
            // core's own averager has run at the core's rate.
            const double y = outAvg[ch].run (galactic2::shape (cycle.out (ch)), dark, outputThresholds);
            io[ch][j] = dither[ch].output (clampd (y * W + x[ch] * (1 - W), -2, 2));
        }
    }
}
