#pragma once

#include "DSP/Reverb/ReverbModeBlocks.h"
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
    int v = 1;
    double vib[2][257] {};
    double f[2] {}, o[2] {};
    double lines[2][total()] {};
    int index[2][12] {};
    double fb[2][4] {};

    void clear() noexcept;
    // Lengths for a bigness value (held within [0, 1] so the lines stay in their rings).
    static void lengths (double bigness, int out[12]) noexcept;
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
