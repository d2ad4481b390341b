#pragma once

#include "DSP/Reverb/KSeriesBlocks.h"

// The network shared by the room and hall modes: per channel an early-reflection block of nine
// lines, and a core of six stages of six lines joined by six-way mixes. Tables is a type with
// `core` (left bounds, [stage][line]) and either `early` (36 non-decreasing entries along which
// the nine bounds slide) or `fixedEarly` (left bounds, [stage][line]); the right channel's
// tables are the left ones turned.
namespace reverbblocks
{
template <typename Tables>
struct HallNetwork
{
    static constexpr int numRings = 90;
    static constexpr bool fixedEarly = requires { Tables::fixedEarly[0][0]; };

    // Window slot fed by each early line, [channel][stage][line].
    static constexpr int earlySlot[2][3][3] = { { { 3, 7, 8 }, { 2, 4, 6 }, { 0, 1, 5 } },
                                                { { 8, 6, 5 }, { 7, 4, 1 }, { 3, 2, 0 } } };

    static constexpr int coreBound (int ch, int stage, int line)
    {
        return ch == 0 ? Tables::core[stage][line] : Tables::core[line][5 - stage];
    }

    static constexpr int fixedEarlyBound (int ch, int stage, int line)
    {
        if constexpr (fixedEarly)
            return ch == 0 ? Tables::fixedEarly[stage][line] : Tables::fixedEarly[line][2 - stage];
        else
            return 0;
    }

    static constexpr std::array<int, numRings> capacities()
    {
        std::array<int, numRings> c {};
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 9; ++k)
            {
                if constexpr (fixedEarly)
                    c[(size_t) (ch * 9 + k)] = fixedEarlyBound (ch, k / 3, k % 3);
                else
                    c[(size_t) (ch * 9 + k)] = Tables::early[(size_t) (27 + k)];
            }
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 6; ++s)
                for (int l = 0; l < 6; ++l)
                    c[(size_t) (18 + ch * 36 + s * 6 + l)] = coreBound (ch, s, l);
        return c;
    }

    RingBank<numRings, ringTotal (capacities())> rings;
    double slot[2][6] {};

    HallNetwork() noexcept { rings.layout (capacities()); }

    void clear() noexcept
    {
        rings.clear (1);
        for (auto& s : slot)
            for (auto& v : s)
                v = 0;
    }

    // Window start for a positin value; held within the table so that no bound passes its ring.
    static int windowStart (double positin) noexcept { return (int) clampd (positin * 27, 0, 27); }
    static bool movesWindow (float from, float to) noexcept { return windowStart (from) != windowStart (to); }

    // Runs the nine early lines of one channel on `in` and leaves stage 3's outputs in out.
    // The stages are joined by mix3, or by its negation where `reversed`. start is ignored
    // with fixed bounds. The channel is a template argument, so that the bounds are constants.
    template <int ch>
    void early (int start, double in, double out[3], bool reversed = false) noexcept
    {
        double o[3], m[3];
        for (int l = 0; l < 3; ++l)
            o[l] = line (ch, 0, l, start, in);
        for (int s = 1; s < 3; ++s)
        {
            if (reversed)
            {
                m[0] = (o[1] + o[2]) - o[0];
                m[1] = (o[0] + o[2]) - o[1];
                m[2] = (o[0] + o[1]) - o[2];
            }
            else
            {
                mix3 (o, m);
            }
            for (int l = 0; l < 3; ++l)
                o[l] = line (ch, s, l, start, m[l]);
        }
        out[0] = o[0];
        out[1] = o[1];
        out[2] = o[2];
    }

    // Runs the 36 core lines of one channel: stage 1 takes v plus G times the channel's slots.
    // p gets stage 6's line outputs.
    template <int ch>
    void core (double v, double G, double p[6]) noexcept
    {
        double o[6], m[6];
        for (int l = 0; l < 6; ++l)
            o[l] = rings.step (18 + ch * 36 + l, coreBound (ch, 0, l), v + G * slot[ch][l]);
        for (int s = 1; s < 6; ++s)
        {
            mix6 (o, m);
            for (int l = 0; l < 6; ++l)
                o[l] = rings.step (18 + ch * 36 + s * 6 + l, coreBound (ch, s, l), m[l]);
        }
        for (int l = 0; l < 6; ++l)
            p[l] = o[l];
    }

private:
    double line (int ch, int stage, int l, int start, double v) noexcept
    {
        if constexpr (fixedEarly)
        {
            return rings.step (ch * 9 + stage * 3 + l, fixedEarlyBound (ch, stage, l), v);
        }
        else
        {
            const int k = earlySlot[ch][stage][l];
            return rings.step (ch * 9 + k, Tables::early[(size_t) (start + k)], v);
        }
    }
};
} // namespace reverbblocks
