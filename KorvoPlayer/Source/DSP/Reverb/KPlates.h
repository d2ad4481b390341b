#pragma once

#include "DSP/Reverb/KSeriesBlocks.h"
#include "DSP/Reverb/ReverbMode.h"

// kPlate140 and kPlate240: a predelay and a low-band re-injection feed two cross-coupled
// networks of five stages (the last holding a golden allpass with a drift vibrato), with
// saturated, blended feedback; run under the fractional undersampling set by "derez".
namespace reverbtables
{
struct KPlate140
{
    static constexpr double G0 = 0.000195, G1 = 0.0001;
    static constexpr int reinjection = 16000;
    static double blend (double regen) { return (1 - regen) * 0.5; }
    // Left bounds [stage][line]; 0 marks the allpass tap.
    static constexpr int network[5][5] = { { 466, 233, 747, 70, 776 }, { 719, 130, 511, 148, 84 }, { 787, 124, 72, 667, 773 },
                                           { 29, 710, 309, 773, 487 }, { 0, 73, 756, 627, 328 } };
};

struct KPlate240
{
    static constexpr double G0 = 0.00023, G1 = 5e-05;
    static constexpr int reinjection = 14000;
    static double blend (double regen) { return (1.618 - regen) * 0.25; }
    static constexpr int network[5][5] = { { 371, 416, 557, 28, 316 }, { 176, 432, 606, 313, 157 }, { 567, 54, 40, 467, 573 },
                                           { 31, 542, 147, 643, 59 }, { 0, 518, 466, 465, 464 } };
};
} // namespace reverbtables

constexpr int kPlatePredelayRoom = 16000;

template <typename Tables>
class KPlateMode : public ReverbModeBase<KPlateMode<Tables>>
{
public:
    static const ReverbModeSpec modeSpec;

    KPlateMode() noexcept : ReverbModeBase<KPlateMode> (modeSpec) { this->reset(); }
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    // derez moves the re-injection line, predlay the predelay.
    bool relaysLinesFor (const ReverbParamValues& next) const override
    {
        return next[2] != this->params[2] || next[3] != this->params[3];
    }

    // The right channel's stage s, line j has the left's stage j, line 4 - s.
    static constexpr int bound (int ch, int s, int j) { return ch == 0 ? Tables::network[s][j] : Tables::network[j][4 - s]; }

private:
    static constexpr int lineCapacity()
    {
        int t = 0;
        for (const auto& s : Tables::network)
            for (int b : s)
                t += b + 2;
        return t;
    }

    struct State
    {
        double predelay[2][kPlatePredelayRoom + 2];
        double reinject[2][Tables::reinjection + 2];
        double lines[2][lineCapacity()];
        int index[2][25];
        int predelayIndex, reinjectIndex;
        double prevP[2];
        reverbblocks::SineLowpass chain[2];
        reverbblocks::GoldenAllpass<12> allpass[2];
        reverbblocks::DriftVibrato vibrato[2];
        double slot[10], prevRaw[10], sat[10];
        double pos;
        double A[2], prevR[2], H[2][3];
    };

    void step (double G, double W, double Q, double a, int P, int D) noexcept;

    State st;
    reverbblocks::Dither dither[2];
};

using kPlate140Mode = KPlateMode<reverbtables::KPlate140>;
using kPlate240Mode = KPlateMode<reverbtables::KPlate240>;
