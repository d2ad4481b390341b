#pragma once

#include "DSP/Reverb/HallNetwork.h"
#include "DSP/Reverb/ReverbMode.h"

// The wide k spaces, all under the fractional undersampling set by "derez", with a predelay
// and a fixed half-and-half wet balance:
// - kBeyond: fixed early reflections, their sinc-filtered output driving a six-by-six network
//   whose halves feed each other;
// - kCathedral4: fixed early reflections smoothed by level into a six-by-six core of the
//   same wiring;
// - kCosmos: two direct banks of five-by-five lines, sinc-filtered into two feedback banks
//   whose gain falls with the level.
namespace reverbtables
{
struct Beyond
{
    static constexpr int fixedEarly[3][3] = { { 250, 1174, 305 }, { 1267, 1240, 1387 }, { 1461, 1448, 1564 } };
    static constexpr int core[6][6] = { { 2, 3, 536, 190, 504, 609 },     { 8, 574, 558, 516, 12, 13 },
                                        { 488, 560, 416, 585, 18, 19 },   { 495, 21, 30, 578, 104, 487 },
                                        { 157, 27, 280, 360, 452, 31 },   { 537, 291, 34, 483, 28, 542 } };
};

struct Cathedral4
{
    static constexpr int fixedEarly[3][3] = { { 2278, 2955, 3113 }, { 2009, 2374, 2671 }, { 1671, 2006, 2534 } };
    static constexpr int core[6][6] = { { 102, 444, 1196, 273, 655, 99 },       { 1419, 952, 10, 314, 545, 1387 },
                                        { 2955, 3113, 2534, 2671, 34, 670 },    { 341, 237, 63, 2009, 2006, 363 },
                                        { 1107, 1500, 1491, 11, 1070, 29 },     { 2374, 592, 1671, 270, 1632, 2278 } };
};

struct Cosmos
{
    // Banks 1 and 3 run by rows, banks 2 and 4 by columns from the right.
    static constexpr int bank[5][5] = { { 857, 1433, 1597, 1789, 1987 }, { 373, 883, 1471, 1601, 1973 },
                                        { 191, 397, 941, 1483, 1663 },   { 149, 227, 593, 1061, 1549 },
                                        { 137, 167, 313, 641, 1153 } };
};
} // namespace reverbtables

namespace kspaces
{
// The ring of the predelay: bound up to 15000 steps, both channels on one index.
using PredelayRings = reverbblocks::SharedIndexRings<1, 15000 + 2>;

// Ring capacities of a kCosmos bank, cell (row, column) at row * 5 + column.
constexpr std::array<int, 25> cosmosCapacities()
{
    std::array<int, 25> c {};
    for (int r = 0; r < 5; ++r)
        for (int j = 0; j < 5; ++j)
            c[(size_t) (r * 5 + j)] = reverbtables::Cosmos::bank[r][j];
    return c;
}

// Predelay bound for a step d and a predlay value held within [0, 1].
int predelayBound (double d, double predlay) noexcept;

// Fractional undersampling with curve interpolation of one history per channel.
struct History
{
    double A[2] {}, xPrev[2] {}, H[2][3] {};

    void accumulate (int ch, double x, double step) noexcept
    {
        A[ch] = A[ch] + (x + xPrev[ch]) * step;
        xPrev[ch] = x;
    }

    void push (int ch, double v) noexcept
    {
        H[ch][2] = H[ch][1];
        H[ch][1] = H[ch][0];
        H[ch][0] = v;
        A[ch] = 0;
    }

    double curveAt (int ch, double a) const noexcept { return reverbblocks::curve (H[ch][0], H[ch][1], H[ch][2], a); }

    // Guards and accumulates sample i of both channels with step s and advances the shared
    // position a; true on a trigger, a then back to 0 (or down by 1 where `keepFraction`).
    bool take (float* const io[2], int i, reverbblocks::Dither (&dither)[2], double s, double& a, bool keepFraction,
               double x[2]) noexcept
    {
        a = a + s;
        for (int ch = 0; ch < 2; ++ch)
        {
            x[ch] = dither[ch].guard ((double) io[ch][i]);
            accumulate (ch, x[ch], s);
        }
        if (! (a > 1))
            return false;
        a = keepFraction ? a - 1 : 0.0;
        return true;
    }
};

// predlay (and derez, which scales it) re-lays the predelay.
inline bool movesPredelay (const ReverbParamValues& now, const ReverbParamValues& next) noexcept
{
    return next[4] != now[4] || (now[4] != 0 && next[1] != now[1]);
}
} // namespace kspaces

class kBeyondMode : public ReverbModeBase<kBeyondMode>
{
public:
    static const ReverbModeSpec modeSpec;

    kBeyondMode() noexcept : ReverbModeBase<kBeyondMode> (modeSpec) { reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    bool relaysLinesFor (const ReverbParamValues& next) const override { return kspaces::movesPredelay (params, next); }

    // Step of the core for a derez value at rate scale S.
    static double stepFor (double derez, double S) noexcept;

private:
    reverbblocks::HallNetwork<reverbtables::Beyond> net;
    kspaces::PredelayRings predelay;
    reverbblocks::SincHistory sinc;
    reverbblocks::SincTaps<23> taps;
    kspaces::History hist;
    float wetBalance = 0.5f;
    double a = 1.0;
    reverbblocks::Dither dither[2];
};

class kCathedral4Mode : public ReverbModeBase<kCathedral4Mode>
{
public:
    static const ReverbModeSpec modeSpec;

    kCathedral4Mode() noexcept : ReverbModeBase<kCathedral4Mode> (modeSpec) { reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    bool relaysLinesFor (const ReverbParamValues& next) const override { return kspaces::movesPredelay (params, next); }

    static double stepFor (double derez, double S) noexcept;

private:
    reverbblocks::HallNetwork<reverbtables::Cathedral4> net;
    kspaces::PredelayRings predelay;
    reverbblocks::PairSmoother smoother[2][2];
    kspaces::History hist;
    float wetBalance = 0.5f;
    double a = 1.0;
    reverbblocks::Dither dither[2];
};

class kCosmosMode : public ReverbModeBase<kCosmosMode>
{
public:
    static const ReverbModeSpec modeSpec;

    kCosmosMode() noexcept;
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    bool relaysLinesFor (const ReverbParamValues& next) const override { return kspaces::movesPredelay (params, next); }

    static double stepFor (double derez, double S) noexcept;

private:
    using Banks = reverbblocks::SharedIndexRings<25, reverbblocks::ringTotal (kspaces::cosmosCapacities())>;

    void coreStep (double G0, double sincGain, bool averaged, double earlyrf, int P, double& V) noexcept;

    Banks rows;    // bank 1 (left direct) beside bank 3 (left feedback)
    Banks columns; // bank 2 (right direct) beside bank 4 (right feedback)
    double fb[10] {}, fbPrev[10] {};
    double direct[2] {};
    kspaces::PredelayRings predelay;
    reverbblocks::SincHistory sinc;
    reverbblocks::SincTaps<35> taps;
    kspaces::History hist;
    float wetBalance = 0.5f;
    double a = 1.0, stepPrev = 0, stepNow = 0;
    reverbblocks::Dither dither[2];
};
