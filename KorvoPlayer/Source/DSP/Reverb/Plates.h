/*
 * Describes four plates as compile-time tables and runs them through one class template.
 * PlateLayout turns a table's left bounds into both channels' ring bounds and into the array sizes
 * inside Channel. PlateMode holds all rings, indices and filter states inline, so copying a mode
 * copies its running sound. Its per-block values are derived from the parameters at the start of
 * processStereo and used by the core steps of that block.
 */
#pragma once

#include "DSP/Reverb/KSeriesBlocks.h"
#include "DSP/Reverb/ReverbMode.h"

// Plate modes A to D: conditioned input, a three-stage diffuser, a predelay and a five-by-five
// network with band-pass filters, run on the undersampling cycle. Tables holds each member's
// constants; the right channel's bounds are the left ones turned.
namespace reverbtables
{
// Picks where the input is shaped; processStereo resolves it at compile time, so a table pays
// nothing for the other shapes.
enum class PlateClip
{
    parabolic,       // parabolic clip of h
    parabolicDouble, // parabolic clip of 2h
    sineBefore       // sine of the averaged input, before the first high-pass
};

// Ring capacities of a plate's diffuser (left then right) and network, from its left tables.
template <typename T>
struct PlateLayout
{
    static constexpr int diffuserBound (int ch, int stage, int line)
    {
        // The right side reads the table a quarter turn round: its first stage is the left's last
        // column from top to bottom. Plate A has 61, 499, 107 on the left and 107, 313, 409 on the
        // right.
        return ch == 0 ? T::diffuser[stage][line] : T::diffuser[line][2 - stage];
    }
    static constexpr int networkBound (int ch, int stage, int line)
    {
        // Same turn on five by five: Plate A's right network starts with 307, 701, 61, 587, 181.
        return ch == 0 ? T::network[stage][line] : T::network[line][4 - stage];
    }
    static constexpr std::array<int, 9> diffuserCapacities (int ch)
    {
        std::array<int, 9> c {};
        for (int i = 0; i < 9; ++i)
            c[(size_t) i] = diffuserBound (ch, i / 3, i % 3);
        return c;
    }
    static constexpr std::array<int, 25> networkCapacities (int ch)
    {
        std::array<int, 25> c {};
        for (int i = 0; i < 25; ++i)
            c[(size_t) i] = networkBound (ch, i / 5, i % 5);
        return c;
    }
    // Every bound occurs once per side, so both channels need the same room.
    static constexpr int diffuserTotal = reverbblocks::ringTotal (diffuserCapacities (0));
    // Has to cover every bound plus two slots, as the offsets in processStereo are laid out that
    // way.
    static constexpr int networkTotal = reverbblocks::ringTotal (networkCapacities (0));
};

struct PlateA
{
    // F1 and F4 are the first and last filter centres in Hz, and Q has one entry per filter. fa
    // and fb are the slope and offset that turn the damping value into the feedback gain.
    static constexpr double F1 = 46, F4 = 22, Q[4] = { 0.0061504, 0.0045802, 0.0030101, 0.00144 }, fa = 0.415, fb = 0.16;
    // An inputAverages of 2 adds a second averaging; any other value leaves one. outputAverages
    // may be at most 3, the size of outAvg.
    static constexpr int inputAverages = 1, outputAverages = 1;
    static constexpr double inputScale = 0.5;
    static constexpr PlateClip clip = PlateClip::parabolic;
    static constexpr bool averaged[5] = { true, true, true, true, true };
    static constexpr bool crossed[5] = { true, true, true, false, false };
    static constexpr bool arcsine = false;
    static constexpr int diffuser[3][3] = { { 61, 499, 107 }, { 127, 607, 313 }, { 563, 47, 409 } };
    static constexpr int network[5][5] = { { 631, 281, 97, 709, 307 }, { 149, 313, 37, 659, 701 }, { 13, 733, 773, 23, 61 },
                                           { 787, 83, 691, 5, 587 },   { 829, 449, 53, 503, 181 } };
};

struct PlateB
{
    // The centres rise here, in steps of 14 / 3 Hz from 12 to 26, where Plate A's fall.
    static constexpr double F1 = 12, F4 = 26, Q[4] = { 0.0015625, 0.0011425, 0.0007225, 0.0003025 }, fa = 0.415, fb = 0.1;
    static constexpr int inputAverages = 2, outputAverages = 3;
    static constexpr double inputScale = 0.25;
    static constexpr PlateClip clip = PlateClip::parabolicDouble;
    static constexpr bool averaged[5] = { false, true, true, true, true };
    static constexpr bool crossed[5] = { true, true, true, false, false };
    static constexpr bool arcsine = false;
    static constexpr int diffuser[3][3] = { { 97, 1123, 379 }, { 619, 1187, 757 }, { 1151, 13, 1093 } };
    static constexpr int network[5][5] = { { 631, 251, 137, 673, 293 }, { 163, 389, 37, 641, 661 }, { 17, 719, 787, 31, 83 },
                                           { 823, 127, 653, 3, 613 },   { 857, 431, 53, 607, 193 } };
};

struct PlateC
{
    static constexpr double F1 = 21, F4 = 25, Q[4] = { 0.0020736, 0.0019285, 0.0017834, 0.0016384 }, fa = 0.415, fb = 0.1;
    static constexpr int inputAverages = 1, outputAverages = 2;
    static constexpr double inputScale = 0.25;
    static constexpr PlateClip clip = PlateClip::parabolicDouble;
    static constexpr bool averaged[5] = { false, false, false, true, true };
    static constexpr bool crossed[5] = { true, true, false, false, false };
    static constexpr bool arcsine = false;
    static constexpr int diffuser[3][3] = { { 31, 661, 73 }, { 137, 811, 269 }, { 701, 7, 449 } };
    static constexpr int network[5][5] = { { 547, 149, 67, 619, 241 }, { 79, 359, 19, 557, 601 }, { 7, 769, 809, 17, 41 },
                                           { 829, 47, 569, 3, 509 },   { 857, 433, 29, 449, 137 } };
};

struct PlateD
{
    static constexpr double F1 = 20, F4 = 14, Q[4] = { 0.0018769, 0.0020834, 0.0022899, 0.0024964 }, fa = 0.425, fb = 0.16;
    static constexpr int inputAverages = 1, outputAverages = 2;
    static constexpr double inputScale = 0.5;
    static constexpr PlateClip clip = PlateClip::sineBefore;
    static constexpr bool averaged[5] = { false, true, true, true, true };
    // With every line crossed, the feedback of one channel goes wholly to the other, and a sound
    // changes sides on each pass.
    static constexpr bool crossed[5] = { true, true, true, true, true };
    // The arcsine at the output is the counterpart of the sine that sineBefore applies to the
    // input.
    static constexpr bool arcsine = true;
    static constexpr int diffuser[3][3] = { { 103, 709, 151 }, { 263, 1433, 593 }, { 1361, 31, 691 } };
    static constexpr int network[5][5] = { { 619, 181, 101, 677, 401 }, { 151, 409, 31, 641, 661 }, { 11, 691, 719, 17, 61 },
                                           { 743, 89, 659, 5, 547 },    { 769, 421, 47, 521, 163 } };
};
} // namespace reverbtables

// The longest predelay: half a second at the highest core rate (768 kHz on a cycle of 4).
constexpr int kPlateMaxPredelay = 96000;

template <typename Tables>
class PlateMode : public ReverbModeBase<PlateMode<Tables>>
{
public:
    // One object per table. Its address also identifies the class, as copyStateFrom asserts that
    // both modes share it.
    static const ReverbModeSpec modeSpec;

    PlateMode() noexcept;
    void processStereo (float* left, float* right, int numSamples) override;
    void clearState() override;

private:
    using Layout = reverbtables::PlateLayout<Tables>;

    struct Biquad
    {
        double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
        double s1[2] {}, s2[2] {};
    };

    // Plain data, cleared with memset.
    struct Channel
    {
        double avgIn[2] {}, hp1 = 0, hp2 = 0, avgE = 0;
        double diffuser[Layout::diffuserTotal] {};
        // Write position of each ring, numbered stage * 3 + line like the offsets; netIndex uses
        // stage * 5 + line.
        int diffIndex[9] {};
        double network[Layout::networkTotal] {};
        int netIndex[25] {};
        double lineAvg[5] {};
        double gainOut = 1.0;
        double outAvg[3] {};
        // The index runs from 0 to P, at most 96000. With 8-byte doubles the two channels take
        // over 1.5 MB for this ring, so a mode is too large for most stacks.
        double predelay[kPlateMaxPredelay + 2] {};
    };

    void computeBiquads (double R) noexcept;

    Channel chan[2];
    int predelayIndex = 1;
    double gainIn = 1.0;
    // Feedback for the next core step by channel and line, already swapped where the table
    // crosses.
    double slot[2][5] {};
    // Both channels share the coefficients of a filter and keep their own s1 and s2.
    Biquad biquad[4];
    reverbblocks::UndersampleCycle cycle;
    reverbblocks::Dither dither[2];

    // Per-block values.
    double inputpad = 1, G = 0, hpCoef = 0;
    int P = 0;
};

using kPlateAMode = PlateMode<reverbtables::PlateA>;
using kPlateBMode = PlateMode<reverbtables::PlateB>;
using kPlateCMode = PlateMode<reverbtables::PlateC>;
using kPlateDMode = PlateMode<reverbtables::PlateD>;
