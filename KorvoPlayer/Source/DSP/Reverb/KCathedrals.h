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
