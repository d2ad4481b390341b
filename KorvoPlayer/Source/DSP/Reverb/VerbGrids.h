#pragma once

#include "DSP/Reverb/KSeriesBlocks.h"
#include "DSP/Reverb/ReverbMode.h"

// VerbTiny and VerbThic: four grids of sixteen lines (four passes of four joined by mix4) run
// under an undersampling set by "derez" and rebuilt by a second, averaging undersampler set by
// "filter". Grids 1 and 2 form one loop fed by both inputs, grids 3 and 4 each loop on
// themselves; "wider" blends the grid taps into the two outputs. VerbThic soft-clips the
// network output.
namespace reverbtables
{
struct VerbTiny
{
    // Bounds of lines A to P.
    static constexpr int bound[16] = { 136, 52, 53, 1261, 209, 473, 549, 29, 92, 1137, 1406, 994, 1314, 191, 1263, 103 };
    static constexpr bool softClip = false;
};

struct VerbThic
{
    static constexpr int bound[16] = { 1439, 3, 259, 578, 1562, 1152, 189, 3, 9, 101, 34, 638, 719, 1154, 38, 530 };
    static constexpr bool softClip = true;
};
} // namespace reverbtables

namespace verbgrids
{
// The odd polynomial VerbThic puts on the network output; it stays within about +-1.2211.
double softClip (double y) noexcept;
} // namespace verbgrids

template <typename Tables>
class VerbGridMode : public ReverbModeBase<VerbGridMode<Tables>>
{
public:
    static const ReverbModeSpec modeSpec;

    VerbGridMode() noexcept;
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;

private:
    static constexpr std::array<int, 16> capacities()
    {
        std::array<int, 16> c {};
        for (int i = 0; i < 16; ++i)
            c[(size_t) i] = Tables::bound[i];
        return c;
    }
    using Grids = reverbblocks::SharedIndexRings<16, reverbblocks::ringTotal (capacities())>;

    // Runs two grids side by side from their pass-1 inputs; leaves their last mixes in the
    // inputs' place and returns the taps (0.125 times the last pass's line sum).
    template <bool byColumns>
    static void runPair (Grids& g, double a[4], double b[4], double& tapA, double& tapB) noexcept;
    void coreStep (double r, double m) noexcept;

    Grids rows;    // grid 1 beside grid 3
    Grids columns; // grid 2 beside grid 4
    double out[4][4] {};
    double a = 1.0, acc[2] {}, H[2][3] {};
    double b = 1.0, facc[2] {}, G[2][3] {};
    reverbblocks::Dither dither[2];
};

using VerbTinyMode = VerbGridMode<reverbtables::VerbTiny>;
using VerbThicMode = VerbGridMode<reverbtables::VerbThic>;
