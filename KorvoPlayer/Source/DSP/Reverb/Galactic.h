#pragma once

#include "DSP/Reverb/KSeriesBlocks.h"
#include "DSP/Reverb/ReverbMode.h"

// The large modulated reverbs: a vibrato and a one-pole into three stages of four lines whose
// lengths follow "bigness", fed back crosswise. Galactic runs the network on the undersampling
// cycle and mixes dry and wet; Galactic3 runs it under the fractional undersampling set by
// "derez" and outputs the reverb alone.
namespace galactic
{
constexpr int primes[3][4] = { { 3407, 1823, 859, 331 }, { 4801, 2909, 1153, 461 }, { 7607, 4217, 2269, 1597 } };

// Each ring holds the length that bigness 1 gives plus two values.
constexpr int capacity (int prime) { return (int) ((1.77 + 0.1) * prime) + 2; }

constexpr int total()
{
    int t = 0;
    for (const auto& s : primes)
        for (int p : s)
            t += capacity (p);
    return t;
}

// The shared part of both modes: vibrato, pre-filter and the network.
struct Core
{
    double phase = 3.0, drift = 429496.7295;
    // sin and cos of the phase, carried from step to step by a rotation through the phase's
    // step and taken afresh every 1024 steps and where the phase restarts: counted in steps,
    // not blocks, so that the output does not depend on how the input is cut into blocks.
    static constexpr int kResyncSteps = 1024;
    double sinPhase = 0, cosPhase = 1, sinStep = 0, cosStep = 1, stepDepth = -1;
    int sinceResync = 0;
    int v = 1;
    double vib[2][257] {};
    double f[2] {}, o[2] {};
    double lines[2][total()] {};
    int index[2][12] {};
    double fb[2][4] {};

    void clear() noexcept;
    // Lengths for a bigness value (held within [0, 1] so the lines stay in their rings).
    static void lengths (double bigness, int out[12]) noexcept;
    // Sets the rotation for a block run at this depth (anew only when the depth changed).
    void beginBlock (double depth) noexcept;
    // Phase, vibrato and pre-filter for one sample; returns the pre-filtered values in pf.
    void front (const double x[2], double g, double depth, double k, uint32_t leftDither, double pf[2]) noexcept;
    // One network step on both channels' inputs; N gets the core outputs.
    void network (const double in[2], double regen, const int len[12], double N[2]) noexcept;
};
} // namespace galactic

class GalacticMode : public ReverbModeBase<GalacticMode>
{
public:
    static const ReverbModeSpec modeSpec;

    GalacticMode() noexcept : ReverbModeBase<GalacticMode> (modeSpec) { reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    bool relaysLinesFor (const ReverbParamValues& next) const override { return next[3] != params[3]; }

private:
    galactic::Core core;
    reverbblocks::UndersampleCycle cycle;
    reverbblocks::Dither dither[2];
};

class Galactic3Mode : public ReverbModeBase<Galactic3Mode>
{
public:
    static const ReverbModeSpec modeSpec;

    Galactic3Mode() noexcept : ReverbModeBase<Galactic3Mode> (modeSpec) { reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    bool relaysLinesFor (const ReverbParamValues& next) const override { return next[4] != params[4]; }

private:
    galactic::Core core;
    double a = 1.0;
    double A[2] {}, Aprev[2] {}, fPrev[2] {}, H[2][3] {};
    reverbblocks::Dither dither[2];
};

namespace galactic2
{
// Left line lengths [stage][line]; the right channel's stage s has the left's column 3 - s.
constexpr int left[4][4] = { { 683, 2339, 2381, 887 }, { 743, 1823, 1151, 2833 }, { 521, 3331, 2851, 1747 }, { 3389, 83, 443, 3221 } };

constexpr int length (int ch, int stage, int line) { return ch == 0 ? left[stage][line] : left[line][3 - stage]; }

constexpr std::array<int, 32> capacities()
{
    std::array<int, 32> c {};
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < 4; ++s)
            for (int j = 0; j < 4; ++j)
                c[(size_t) (ch * 16 + s * 4 + j)] = length (ch, s, j);
    return c;
}

// A two-point average that the "dark" parameter switches on above its threshold; its state
// always takes the input.
struct Averager
{
    double p = 0;

    double run (double x, bool on) noexcept
    {
        const double y = on ? (x + p) * 0.5 : x;
        p = x;
        return y;
    }
};

// Five averagers in series with their thresholds.
struct AveragerChain
{
    Averager stage[5];

    double run (double x, double dark, const double (&thresholds)[5]) noexcept
    {
        for (int i = 0; i < 5; ++i)
            x = stage[i].run (x, dark > thresholds[i]);
        return x;
    }
};

// The soft shaper of the output: a = clamp(q / 2, -2, 2), then 2a / (2.8274333882308 - |a|).
inline double shape (double q) noexcept
{
    const double a = reverbblocks::clampd (q * 0.5, -2, 2);
    return 2 * a / (2.8274333882308 - std::fabs (a));
}
} // namespace galactic2

// Galactic2: four stages of four fixed lines per channel on the undersampling cycle, the
// fed-back values held down by four level states and very slow high-passes, "dark" switching
// on averagers across the path, drive and wetness ramped across each block.
class Galactic2Mode : public ReverbModeBase<Galactic2Mode>
{
public:
    static const ReverbModeSpec modeSpec;

    Galactic2Mode() noexcept;
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;

private:
    void coreStep (const double x[2], double G, double J, double dark, double N[2]) noexcept;

    reverbblocks::RingBank<32, reverbblocks::ringTotal (galactic2::capacities())> rings;
    double fb[2][4] {};
    galactic2::AveragerChain inAvg[2], coreAvg[2], outAvg[2];
    galactic2::Averager netAvg[2][5];
    double level[4] {}, hp[8] {};
    double drivePrev = 1, driveNow = 1, wetPrev = 0.25, wetNow = 0.25;
    reverbblocks::UndersampleCycle cycle;
    reverbblocks::Dither dither[2];
};
