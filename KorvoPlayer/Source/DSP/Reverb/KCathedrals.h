#pragma once

#include "DSP/Reverb/KSeriesBlocks.h"
#include "DSP/Reverb/ReverbMode.h"

// kCathedral3 and kGuitarHall: predelay and low-band re-injection into five stages of five
// lines per channel (a golden allpass with a drift vibrato in the last), feedback smoothed and
// limited by level-following micro-delays, the first line fed from the other channel; run
// under the fractional undersampling set by "derez".
namespace reverbtables
{
struct KCathedral3
{
    static constexpr double Kin = 0.2, Kout = 0.15, kIn = 0.00187;
    static constexpr bool doubleSmoothing = true, outputChain = true;
    // Left lengths [stage][line]; 0 marks the allpass.
    static constexpr int grid[5][5] = { { 824, 982, 753, 402, 1206 }, { 1235, 1396, 1330, 248, 62 }, { 1407, 40, 245, 1088, 775 },
                                        { 13, 1299, 127, 1497, 386 }, { 0, 971, 1403, 81, 1480 } };
};

struct KGuitarHall
{
    static constexpr double Kin = 0.22, Kout = 0.19, kIn = 0.0019;
    static constexpr bool doubleSmoothing = false, outputChain = false;
    static constexpr int grid[5][5] = { { 543, 402, 793, 223, 849 }, { 886, 480, 658, 389, 90 }, { 745, 31, 62, 717, 874 },
                                        { 24, 846, 270, 911, 641 }, { 0, 800, 840, 267, 870 } };
};
} // namespace reverbtables

template <typename Tables>
class KCathedralMode : public ReverbModeBase<KCathedralMode<Tables>>
{
public:
    static const ReverbModeSpec modeSpec;

    KCathedralMode() noexcept : ReverbModeBase<KCathedralMode> (modeSpec) { this->reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    // derez moves the re-injection line, predlay the predelay.
    bool relaysLinesFor (const ReverbParamValues& next) const override
    {
        return next[2] != this->params[2] || next[3] != this->params[3];
    }

    // The right channel's stage s, line i has the left's stage i, line 4 - s.
    static constexpr int length (int ch, int s, int i) { return ch == 0 ? Tables::grid[s][i] : Tables::grid[i][4 - s]; }

private:
    static constexpr int lineCapacity()
    {
        int t = 0;
        for (const auto& s : Tables::grid)
            for (int b : s)
                t += b + 2;
        return t;
    }

    struct Channel
    {
        double predelay[15002];
        double reinject[11002];
        int predelayIndex, reinjectIndex;
        double lines[lineCapacity()];
        int index[25];
        reverbblocks::SineLowpass inChain, outChain;
        reverbblocks::GoldenAllpass<12> allpass;
        reverbblocks::DriftVibrato vibrato;
        reverbblocks::PairSmoother smoother[5][2];
        reverbblocks::MicroDelay micro[5];
        reverbblocks::PairSmoother outSmoother;
        double fb[5];
        double A, xPrev, H[3];
    };

    void coreStep (double G, double t, double gIn, int P, int D) noexcept;

    Channel chan[2];
    double a = 1.0;
    reverbblocks::Dither dither[2];
};

using kCathedral3Mode = KCathedralMode<reverbtables::KCathedral3>;
using kGuitarHallMode = KCathedralMode<reverbtables::KGuitarHall>;

namespace kcathedral2
{
constexpr int diffuser[4][4] = { { 79, 761, 983, 529 }, { 446, 1129, 131, 709 }, { 23, 2145, 355, 1170 }, { 12, 2783, 59, 1516 } };
constexpr int grid[5][5] = { { 871, 1037, 1205, 297, 467 }, { 884, 173, 1456, 799, 361 }, { 1432, 338, 186, 1408, 1014 },
                             { 23, 807, 501, 1468, 1102 }, { 0, 1119, 1315, 94, 1270 } };

template <size_t R, size_t C>
constexpr int total (const int (&v)[R][C], int extra)
{
    int t = 0;
    for (const auto& row : v)
        for (int x : row)
            t += x + extra;
    return t;
}
} // namespace kcathedral2

// kCathedral2: one parameter; a fixed input delay and the low-band re-injection feed a
// diffuser of four layers of four golden allpasses beside a five-by-five network, on the
// undersampling cycle.
class kCathedral2Mode : public ReverbModeBase<kCathedral2Mode>
{
public:
    static const ReverbModeSpec modeSpec;

    kCathedral2Mode() noexcept : ReverbModeBase<kCathedral2Mode> (modeSpec) { reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;

    // The right layer s, allpass i has the left layer i, allpass 3 - s; the network likewise.
    static constexpr int slots (int ch, int s, int i)
    {
        return ch == 0 ? kcathedral2::diffuser[s][i] : kcathedral2::diffuser[i][3 - s];
    }
    static constexpr int length (int ch, int s, int i) { return ch == 0 ? kcathedral2::grid[s][i] : kcathedral2::grid[i][4 - s]; }

private:
    struct Channel
    {
        double input[1016], reinject[11002];
        int inputIndex, reinjectIndex;
        double diff[kcathedral2::total (kcathedral2::diffuser, 0)];
        int diffIndex[16];
        double lines[kcathedral2::total (kcathedral2::grid, 2)];
        int index[25];
        reverbblocks::SineLowpass inChain, outChain;
        reverbblocks::GoldenAllpass<12> allpass;
        reverbblocks::DriftVibrato vibrato;
        reverbblocks::PairSmoother smoother[5][2];
        reverbblocks::PairSmoother outSmoother;
        double fb[5];
    };

    Channel chan[2];
    reverbblocks::UndersampleCycle cycle;
    reverbblocks::Dither dither[2];
};

namespace kcathedral
{
constexpr int early[3][3] = { { 437, 284, 754 }, { 1538, 59, 1829 }, { 37, 3304, 200 } };
constexpr int grid[5][5] = { { 253, 1395, 248, 284, 952 }, { 430, 1253, 889, 798, 397 }, { 1166, 250, 38, 1389, 1103 },
                             { 50, 1317, 40, 1393, 325 }, { 11, 265, 1339, 315, 753 } };
} // namespace kcathedral

// kCathedral: one parameter; an averaged, delayed input with low-band re-injection feeds an
// early-reflection block beside a five-by-five network with smoothed and averaged lines and
// an adaptive output gain, on the undersampling cycle, then a fixed shaping curve.
class kCathedralMode : public ReverbModeBase<kCathedralMode>
{
public:
    static const ReverbModeSpec modeSpec;

    kCathedralMode() noexcept : ReverbModeBase<kCathedralMode> (modeSpec) { reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;

    static constexpr int earlyLength (int ch, int s, int i) { return ch == 0 ? kcathedral::early[s][i] : kcathedral::early[i][2 - s]; }
    static constexpr int length (int ch, int s, int i) { return ch == 0 ? kcathedral::grid[s][i] : kcathedral::grid[i][4 - s]; }

private:
    struct Channel
    {
        double xPrev;
        double input[1016], reinject[3277];
        int inputIndex, reinjectIndex;
        reverbblocks::SineLowpass chain;
        double early[kcathedral2::total (kcathedral::early, 2)];
        int earlyIndex[9];
        double lines[kcathedral2::total (kcathedral::grid, 2)];
        int index[25];
        reverbblocks::PairSmoother smoothers[3][8];
        double prevLine2[4];
        double fb[5];
        double gs, rPrev, qPrev;
    };

    Channel chan[2];
    reverbblocks::UndersampleCycle cycle;
    reverbblocks::Dither dither[2];
};
