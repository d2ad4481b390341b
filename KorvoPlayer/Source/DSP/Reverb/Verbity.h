/*
 * Declares three modes of one shape: the constructor hands the static modeSpec to the base and
 * then calls reset, and processStereo works in place on state that the object holds by value. The
 * two network modes keep one Channel per side with its rings, ring indices and feedback, while a
 * single cycle object serves both sides.
 */
#pragma once

#include "DSP/Reverb/Galactic.h"

// Delay-network reverbs on the undersampling cycle with one-poles in and out: Verbity (three
// stages of four lines, a tilt in its feedback), Verbity2 (five stages of five, odd lines
// crossing between the channels), and VerbSixes, which only undersamples and rebuilds.
namespace verbity2
{
constexpr int primes[5][5] = { { 5003, 4349, 3323, 2141, 677 }, { 4951, 4157, 2791, 1811, 643 },
                               { 4919, 3929, 2767, 1733, 439 }, { 4799, 3529, 2389, 1171, 349 },
                               { 4751, 3329, 2347, 787, 281 } };

// Adds up ring capacities of p + 2. Verbity2Mode::processStereo steps through lines by the same
// amount, so the two must change together.
constexpr int total()
{
    int t = 0;
    for (const auto& s : primes)
        for (int p : s)
            t += p + 2;
    return t;
}
} // namespace verbity2

class VerbityMode : public ReverbModeBase<VerbityMode>
{
public:
    static const ReverbModeSpec modeSpec;

    VerbityMode() noexcept : ReverbModeBase<VerbityMode> (modeSpec) { reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    // Parameter 0 alone sets the ring lengths. When it changes, the processor clears the mode,
    // since the rings were filled at the old lengths.
    bool relaysLinesFor (const ReverbParamValues& next) const override { return next[0] != params[0]; }

private:
    struct Channel
    {
        double in = 0, out = 0, z = 0;
        double fb[4] {}, s[4] {};
        double lines[galactic::total()] {};
        int index[12] {};
    };
    Channel chan[2];
    reverbblocks::UndersampleCycle cycle;
    reverbblocks::Dither dither[2];
};

class Verbity2Mode : public ReverbModeBase<Verbity2Mode>
{
public:
    static const ReverbModeSpec modeSpec;

    Verbity2Mode() noexcept : ReverbModeBase<Verbity2Mode> (modeSpec) { reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    bool relaysLinesFor (const ReverbParamValues& next) const override { return next[0] != params[0]; }

private:
    struct Channel
    {
        double in = 0, out = 0;
        double fb[5] {}, s[5] {};
        // 67415 doubles, about 539 KB per channel, which makes the object too large for an
        // ordinary stack frame.
        double lines[verbity2::total()] {};
        int index[25] {};
    };
    Channel chan[2];
    reverbblocks::UndersampleCycle cycle;
    reverbblocks::Dither dither[2];
};

class VerbSixesMode : public ReverbModeBase<VerbSixesMode>
{
public:
    static const ReverbModeSpec modeSpec;

    VerbSixesMode() noexcept : ReverbModeBase<VerbSixesMode> (modeSpec) { reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;

private:
    double a = 1.0;
    double A[2] {}, X[2] {}, H[2][3] {};
    reverbblocks::Dither dither[2];
};
