/*
 * Holds the delay tables and class declarations of five reverb modes. A table struct is a template
 * argument of HallNetwork, so its bounds are compile-time constants there. Four modes are one
 * class template combining a table with a HallVariant, while the wood room has a class of its own.
 * In both classes clearState and processStereo share the network, phases and histories, which
 * carry over from block to block.
 */
#pragma once

#include "DSP/Reverb/HallNetwork.h"
#include "DSP/Reverb/ReverbMode.h"

// Room and hall modes: an early-reflection block sliding with "positin" feeds a six-by-six
// core whose channels feed each other, run undersampled by "derez".
namespace reverbtables
{
// Each table struct supplies two views of the same 36 numbers: core as a six-by-six grid and early
// as a flat list.
struct AlienSpaceship
{
    // Bounds count core steps, not samples, so a lower core rate lengthens the delays in time. The
    // largest bound here is 4370, the longest of the five tables.
    static constexpr int core[6][6] = { { 1498, 82, 631, 762, 1241, 79 },   { 821, 1315, 2261, 2029, 108, 2712 },
                                        { 305, 671, 13, 913, 1999, 600 },   { 826, 3376, 969, 2639, 915, 1173 },
                                        { 1345, 4370, 4367, 2549, 227, 696 }, { 1332, 1503, 627, 322, 451, 2706 } };
    // The core entries again in ascending order. Changing a core value means changing it here too
    // if the two are to stay matched.
    static constexpr std::array<int, 36> early { 13,   79,   82,   108,  227,  305,  322,  451,  600,  627,  631,  671,
                                                 696,  762,  821,  826,  913,  915,  969,  1173, 1241, 1315, 1332, 1345,
                                                 1498, 1503, 1999, 2029, 2261, 2549, 2639, 2706, 2712, 3376, 4367, 4370 };
};

struct Cathedral5
{
    static constexpr int core[6][6] = { { 2392, 710, 35, 396, 2395, 81 }, { 20, 2432, 1031, 529, 921, 116 },
                                        { 1961, 747, 160, 231, 820, 493 }, { 188, 412, 1364, 43, 206, 855 },
                                        { 216, 1735, 53, 1468, 1272, 1683 }, { 1287, 8, 14, 1552, 88, 914 } };
    static constexpr std::array<int, 36> early { 8,   14,  20,  35,  43,  53,  81,   88,   116,  160,  188,  206,
                                                 216, 231, 396, 412, 493, 529, 710,  747,  820,  855,  914,  921,
                                                 1031, 1272, 1287, 1364, 1468, 1552, 1683, 1735, 1961, 2392, 2395, 2432 };
};

struct Station
{
    static constexpr int core[6][6] = { { 118, 27, 38, 139, 750, 32 }, { 285, 36, 206, 517, 72, 650 },
                                        { 43, 59, 816, 787, 73, 91 },  { 34, 9, 656, 445, 6, 47 },
                                        { 91, 48, 91, 8, 636, 41 },    { 432, 30, 293, 7, 115, 624 } };
    // Repeated bounds are kept, so the list still has 36 entries: 91 stands three times because
    // the core uses it three times.
    static constexpr std::array<int, 36> early { 6,  7,   8,   9,   27,  30,  32,  34,  36,  38,  41,  43,
                                                 47, 48,  59,  72,  73,  91,  91,  91,  115, 118, 139, 206,
                                                 285, 293, 432, 445, 517, 624, 636, 650, 656, 750, 787, 816 };
};

struct GuitarHall2
{
    static constexpr int core[6][6] = { { 1315, 32, 459, 97, 358, 65 }, { 47, 67, 1146, 312, 296, 17 },
                                        { 35, 1162, 1060, 355, 56, 250 }, { 161, 8, 45, 545, 543, 203 },
                                        { 590, 24, 121, 35, 52, 874 },  { 15, 574, 343, 24, 102, 1168 } };
    static constexpr std::array<int, 36> early { 8,   15,  17,  24,  24,  32,  35,  35,  45,  47,   52,   56,
                                                 65,  67,  97,  102, 121, 161, 203, 250, 296, 312,  343,  355,
                                                 358, 459, 543, 545, 574, 590, 874, 1060, 1146, 1162, 1168, 1315 };
};

struct WoodRoom
{
    // The 0 is a valid bound: ringStep with L = 0 returns the value it has just written, without
    // delay.
    static constexpr int core[6][6] = { { 154, 832, 109, 685, 33, 12 }, { 27, 30, 339, 499, 296, 169 },
                                        { 169, 831, 15, 411, 238, 68 }, { 0, 8, 655, 581, 465, 173 },
                                        { 3, 96, 573, 243, 30, 188 },   { 291, 11, 372, 574, 100, 598 } };
    static constexpr std::array<int, 36> early { 0,   3,   8,   11,  12,  15,  27,  30,  30,  33,  68,  96,
                                                 100, 109, 154, 169, 169, 173, 188, 238, 243, 291, 296, 339,
                                                 372, 411, 465, 499, 573, 574, 581, 598, 655, 685, 831, 832 };
};
} // namespace reverbtables

// The four early-reflection halls. Variant picks the member's differences: the regen curve's
// exponent, what the filter parameter drives and which early term reaches the output.
enum class HallVariant
{
    // The filtered early signal feeds both the core and the output.
    alienSpaceship,
    // The filtered signal feeds the core, while the output takes the unfiltered early sum.
    cathedral5,
    // Routed like cathedral5, but with a regen exponent of 2 instead of 3.
    station,
    // Has no second undersampling stage; filter sets three chained smoothers ahead of the core.
    guitarHall2
};

// The variant is a template parameter so that if constexpr removes the unused filter path from
// each mode's sample loop.
template <typename Tables, HallVariant variant>
class EarlyReflectionHallMode : public ReverbModeBase<EarlyReflectionHallMode<Tables, variant>>
{
public:
    static const ReverbModeSpec modeSpec;

    EarlyReflectionHallMode() noexcept;
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    // Index 4 is positin, the same parameter processStereo turns into the window start. The call
    // needs this-> because the base class depends on the template parameters.
    bool relaysLinesFor (const ReverbParamValues& next) const override { return net.movesWindow (this->params[4], next[4]); }

private:
    reverbblocks::HallNetwork<Tables> net;
    // Nothing but clearState assigns it, and always 0.5, so dry and wet get equal weight.
    float wetBalance = 0.5f;
    // Last three core outputs per channel, newest first, the order curve() expects.
    double H[2][3] {};
    double xPrev[2] {}, A[2] {}, APrev[2] {}, oPrev[2] {};
    // One phase for both channels, so they run their core steps on the same sample, as the crossed
    // feedback requires.
    double a1 = 1.0;
    // The filter stage's history, sums and phase; guitarHall2 only clears them.
    double Gh[2][3] {};
    double ePrev[2] {}, B[2] {}, BPrev[2] {}, zPrev[2] {};
    double a2 = 1.0;
    // Run by guitarHall2 alone, three in series per channel.
    reverbblocks::PairSmoother smoother[2][3];
    reverbblocks::Dither dither[2];
};

using kAlienSpaceshipMode = EarlyReflectionHallMode<reverbtables::AlienSpaceship, HallVariant::alienSpaceship>;
using kCathedral5Mode = EarlyReflectionHallMode<reverbtables::Cathedral5, HallVariant::cathedral5>;
using kStationMode = EarlyReflectionHallMode<reverbtables::Station, HallVariant::station>;
using kGuitarHall2Mode = EarlyReflectionHallMode<reverbtables::GuitarHall2, HallVariant::guitarHall2>;

// Differs from the halls in its plain input sum, its early signal subtracted from the core input,
// and one-pole smoothing after each curve.
class kWoodRoomMode : public ReverbModeBase<kWoodRoomMode>
{
public:
    static const ReverbModeSpec modeSpec;

    kWoodRoomMode() noexcept;
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;
    bool relaysLinesFor (const ReverbParamValues& next) const override { return net.movesWindow (params[4], next[4]); }

private:
    reverbblocks::HallNetwork<reverbtables::WoodRoom> net;
    float wetBalance = 0.5f;
    // a1 advances per sample and a2 per core step; both are shared by the two channels.
    double a1 = 1.0, a2 = 1.0;
    // Derez stage: input sum, output history and the smoothed wet signal.
    double A[2] {}, H[2][3] {}, y[2] {};
    // Filter stage: sum of the core output, its history and the smoothed result that enters H.
    double B[2] {}, F[2][3] {}, z[2] {};
    reverbblocks::Dither dither[2];
};
