/*
 * Lays the queue's items out as cards on an endless plane that is cut into tiles of 12 slots, each
 * 12 x 8 cells. A block of cols x rows tiles forms one period, and the plane repeats that period
 * in both directions, negative coordinates included. geometryForItemCount sizes the period, and
 * cardRect turns a tile and slot into a rectangle by way of the pattern and mirroring picked for
 * the tile. visibleInstances walks the tiles around the camera and calls locatePlayingInstance
 * first, because one tile, the one holding the nearest copy of the playing item, uses a layout
 * with an enlarged card. There is no mutable state here, so every result follows from the
 * arguments.
 */
#include "UI/Queue/QueueLattice.h"

namespace queuelattice
{
namespace
{
// Base layouts of the four tile patterns: slot -> cells x, y, w, h.
constexpr CellRect baseTemplates[4][12] = {
    { { 0, 0, 3, 2 }, { 3, 0, 6, 4 }, { 9, 0, 3, 2 }, { 0, 2, 3, 2 }, { 9, 2, 3, 4 }, { 0, 4, 4, 4 }, { 4, 4, 2, 2 }, { 6, 4, 3, 2 }, { 4, 6, 2, 2 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 }, { 10, 6, 2, 2 } },
    { { 0, 0, 2, 3 }, { 2, 0, 2, 3 }, { 4, 0, 2, 3 }, { 6, 0, 6, 4 }, { 0, 3, 6, 2 }, { 6, 4, 2, 4 }, { 8, 4, 2, 4 }, { 10, 4, 2, 2 }, { 0, 5, 2, 3 }, { 2, 5, 2, 3 }, { 4, 5, 2, 3 }, { 10, 6, 2, 2 } },
    { { 0, 0, 6, 4 }, { 6, 0, 6, 3 }, { 6, 3, 4, 3 }, { 10, 3, 2, 2 }, { 0, 4, 4, 2 }, { 4, 4, 2, 2 }, { 10, 5, 2, 3 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 } },
    { { 0, 0, 2, 2 }, { 2, 0, 2, 2 }, { 4, 0, 4, 3 }, { 8, 0, 2, 4 }, { 10, 0, 2, 4 }, { 0, 2, 2, 3 }, { 2, 2, 2, 2 }, { 4, 3, 4, 3 }, { 2, 4, 2, 2 }, { 8, 4, 4, 4 }, { 0, 5, 2, 3 }, { 2, 6, 6, 2 } },
};

// Layouts of a tile whose playing slot is enlarged to 6 x 6 cells: pattern, playing slot, slot.
constexpr CellRect baseReflows[4][12][12] = {
    {
        { { 0, 0, 6, 6 }, { 6, 0, 4, 4 }, { 10, 0, 2, 2 }, { 2, 6, 2, 2 }, { 10, 2, 2, 4 }, { 0, 6, 2, 2 }, { 4, 6, 2, 2 }, { 6, 4, 2, 2 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 }, { 8, 4, 2, 2 }, { 10, 6, 2, 2 } },
        { { 0, 0, 3, 2 }, { 3, 0, 6, 6 }, { 9, 0, 3, 2 }, { 0, 2, 3, 2 }, { 9, 2, 3, 2 }, { 0, 4, 3, 2 }, { 3, 6, 3, 2 }, { 6, 6, 2, 2 }, { 0, 6, 3, 2 }, { 8, 6, 2, 2 }, { 10, 6, 2, 2 }, { 9, 4, 3, 2 } },
        { { 0, 0, 3, 2 }, { 3, 0, 3, 4 }, { 6, 0, 6, 6 }, { 0, 2, 3, 2 }, { 10, 6, 2, 2 }, { 0, 4, 2, 4 }, { 4, 4, 2, 2 }, { 6, 6, 2, 2 }, { 4, 6, 2, 2 }, { 8, 6, 2, 2 }, { 2, 6, 2, 2 }, { 2, 4, 2, 2 } },
        { { 2, 0, 2, 2 }, { 4, 0, 6, 2 }, { 8, 2, 2, 2 }, { 0, 2, 6, 6 }, { 10, 0, 2, 6 }, { 0, 0, 2, 2 }, { 6, 2, 2, 2 }, { 6, 4, 2, 2 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 }, { 8, 4, 2, 2 }, { 10, 6, 2, 2 } },
        { { 0, 0, 3, 2 }, { 3, 0, 4, 2 }, { 10, 0, 2, 2 }, { 0, 2, 2, 3 }, { 6, 2, 6, 6 }, { 0, 5, 2, 3 }, { 2, 4, 2, 2 }, { 4, 4, 2, 2 }, { 4, 6, 2, 2 }, { 2, 6, 2, 2 }, { 7, 0, 3, 2 }, { 2, 2, 4, 2 } },
        { { 0, 0, 3, 2 }, { 5, 0, 4, 2 }, { 9, 0, 3, 2 }, { 3, 0, 2, 2 }, { 8, 2, 4, 2 }, { 0, 2, 6, 6 }, { 6, 2, 2, 2 }, { 6, 4, 2, 2 }, { 6, 6, 2, 2 }, { 8, 4, 2, 4 }, { 10, 6, 2, 2 }, { 10, 4, 2, 2 } },
        { { 0, 0, 4, 2 }, { 4, 0, 3, 2 }, { 9, 0, 3, 2 }, { 0, 2, 2, 3 }, { 10, 2, 2, 2 }, { 0, 5, 2, 3 }, { 4, 2, 6, 6 }, { 10, 4, 2, 2 }, { 2, 6, 2, 2 }, { 10, 6, 2, 2 }, { 7, 0, 2, 2 }, { 2, 2, 2, 4 } },
        { { 0, 0, 4, 2 }, { 4, 0, 4, 2 }, { 8, 0, 2, 2 }, { 0, 2, 2, 3 }, { 10, 0, 2, 2 }, { 0, 5, 2, 3 }, { 4, 4, 2, 2 }, { 6, 2, 6, 6 }, { 4, 6, 2, 2 }, { 2, 6, 2, 2 }, { 2, 4, 2, 2 }, { 2, 2, 4, 2 } },
        { { 0, 0, 4, 2 }, { 4, 0, 3, 2 }, { 9, 0, 3, 2 }, { 0, 2, 2, 3 }, { 10, 2, 2, 2 }, { 0, 5, 2, 3 }, { 2, 2, 2, 4 }, { 10, 4, 2, 2 }, { 4, 2, 6, 6 }, { 2, 6, 2, 2 }, { 10, 6, 2, 2 }, { 7, 0, 2, 2 } },
        { { 0, 0, 4, 2 }, { 4, 0, 4, 2 }, { 8, 0, 2, 2 }, { 0, 2, 2, 3 }, { 10, 0, 2, 2 }, { 0, 5, 2, 3 }, { 2, 4, 2, 2 }, { 4, 4, 2, 2 }, { 4, 6, 2, 2 }, { 6, 2, 6, 6 }, { 2, 6, 2, 2 }, { 2, 2, 4, 2 } },
        { { 0, 0, 4, 2 }, { 4, 0, 4, 2 }, { 8, 0, 2, 2 }, { 0, 2, 2, 3 }, { 10, 0, 2, 2 }, { 0, 5, 2, 3 }, { 2, 4, 2, 2 }, { 4, 4, 2, 2 }, { 4, 6, 2, 2 }, { 2, 6, 2, 2 }, { 6, 2, 6, 6 }, { 2, 2, 4, 2 } },
        { { 0, 0, 4, 2 }, { 4, 0, 4, 2 }, { 8, 0, 2, 2 }, { 0, 2, 2, 3 }, { 10, 0, 2, 2 }, { 0, 5, 2, 3 }, { 2, 4, 2, 2 }, { 4, 4, 2, 2 }, { 4, 6, 2, 2 }, { 2, 6, 2, 2 }, { 2, 2, 4, 2 }, { 6, 2, 6, 6 } },
    },
    {
        { { 0, 0, 6, 6 }, { 6, 0, 2, 2 }, { 6, 2, 2, 2 }, { 8, 0, 4, 4 }, { 2, 6, 2, 2 }, { 6, 4, 2, 4 }, { 8, 4, 2, 2 }, { 10, 4, 2, 2 }, { 0, 6, 2, 2 }, { 4, 6, 2, 2 }, { 8, 6, 2, 2 }, { 10, 6, 2, 2 } },
        { { 0, 0, 2, 3 }, { 2, 0, 6, 6 }, { 8, 2, 4, 2 }, { 8, 0, 4, 2 }, { 0, 3, 2, 2 }, { 6, 6, 2, 2 }, { 8, 4, 2, 4 }, { 10, 4, 2, 2 }, { 0, 5, 2, 3 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 }, { 10, 6, 2, 2 } },
        { { 0, 0, 2, 3 }, { 2, 0, 2, 3 }, { 4, 0, 6, 6 }, { 10, 0, 2, 4 }, { 0, 3, 4, 2 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 }, { 10, 4, 2, 2 }, { 0, 5, 2, 3 }, { 2, 5, 2, 3 }, { 4, 6, 2, 2 }, { 10, 6, 2, 2 } },
        { { 0, 0, 2, 3 }, { 2, 0, 2, 3 }, { 4, 0, 2, 4 }, { 6, 0, 6, 6 }, { 0, 3, 4, 2 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 }, { 10, 6, 2, 2 }, { 0, 5, 2, 3 }, { 2, 5, 2, 3 }, { 4, 6, 2, 2 }, { 4, 4, 2, 2 } },
        { { 0, 0, 2, 2 }, { 2, 0, 2, 2 }, { 4, 0, 4, 2 }, { 8, 0, 4, 4 }, { 0, 2, 6, 6 }, { 6, 4, 2, 2 }, { 8, 4, 2, 2 }, { 10, 4, 2, 2 }, { 6, 6, 2, 2 }, { 6, 2, 2, 2 }, { 8, 6, 2, 2 }, { 10, 6, 2, 2 } },
        { { 0, 0, 2, 4 }, { 2, 0, 2, 3 }, { 4, 0, 4, 2 }, { 8, 0, 2, 2 }, { 2, 3, 2, 2 }, { 6, 2, 6, 6 }, { 4, 4, 2, 2 }, { 10, 0, 2, 2 }, { 0, 4, 2, 4 }, { 2, 5, 2, 3 }, { 4, 6, 2, 2 }, { 4, 2, 2, 2 } },
        { { 0, 0, 2, 4 }, { 2, 0, 2, 3 }, { 4, 0, 4, 2 }, { 8, 0, 2, 2 }, { 2, 3, 2, 2 }, { 4, 4, 2, 2 }, { 6, 2, 6, 6 }, { 10, 0, 2, 2 }, { 0, 4, 2, 4 }, { 2, 5, 2, 3 }, { 4, 6, 2, 2 }, { 4, 2, 2, 2 } },
        { { 0, 0, 2, 4 }, { 2, 0, 2, 3 }, { 4, 0, 4, 2 }, { 8, 0, 2, 2 }, { 2, 3, 2, 2 }, { 4, 4, 2, 2 }, { 4, 6, 2, 2 }, { 6, 2, 6, 6 }, { 0, 4, 2, 4 }, { 2, 5, 2, 3 }, { 4, 2, 2, 2 }, { 10, 0, 2, 2 } },
        { { 0, 0, 2, 2 }, { 4, 0, 2, 2 }, { 6, 0, 2, 3 }, { 8, 0, 4, 4 }, { 2, 0, 2, 2 }, { 6, 6, 2, 2 }, { 8, 4, 2, 2 }, { 10, 4, 2, 2 }, { 0, 2, 6, 6 }, { 6, 3, 2, 3 }, { 8, 6, 2, 2 }, { 10, 6, 2, 2 } },
        { { 0, 0, 2, 2 }, { 2, 0, 2, 2 }, { 4, 0, 4, 2 }, { 8, 0, 4, 4 }, { 0, 2, 2, 2 }, { 8, 4, 2, 2 }, { 8, 6, 2, 2 }, { 10, 4, 2, 2 }, { 0, 6, 2, 2 }, { 2, 2, 6, 6 }, { 0, 4, 2, 2 }, { 10, 6, 2, 2 } },
        { { 0, 0, 2, 3 }, { 2, 0, 2, 4 }, { 4, 0, 4, 2 }, { 8, 0, 4, 2 }, { 0, 3, 2, 3 }, { 2, 4, 2, 2 }, { 10, 4, 2, 2 }, { 10, 2, 2, 2 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 4, 2, 6, 6 }, { 10, 6, 2, 2 } },
        { { 0, 0, 2, 4 }, { 2, 0, 2, 3 }, { 4, 0, 4, 2 }, { 8, 0, 2, 2 }, { 2, 3, 2, 2 }, { 4, 4, 2, 2 }, { 4, 6, 2, 2 }, { 10, 0, 2, 2 }, { 0, 4, 2, 4 }, { 2, 5, 2, 3 }, { 4, 2, 2, 2 }, { 6, 2, 6, 6 } },
    },
    {
        { { 0, 0, 6, 6 }, { 6, 0, 6, 2 }, { 8, 2, 2, 4 }, { 10, 2, 2, 3 }, { 0, 6, 2, 2 }, { 6, 4, 2, 2 }, { 10, 5, 2, 3 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 }, { 6, 2, 2, 2 } },
        { { 0, 0, 4, 4 }, { 6, 0, 6, 6 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 }, { 0, 4, 2, 2 }, { 4, 4, 2, 2 }, { 10, 6, 2, 2 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 }, { 2, 4, 2, 2 }, { 4, 0, 2, 4 } },
        { { 0, 0, 4, 4 }, { 8, 0, 2, 2 }, { 6, 2, 6, 6 }, { 6, 0, 2, 2 }, { 0, 4, 2, 2 }, { 4, 4, 2, 2 }, { 10, 0, 2, 2 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 }, { 2, 4, 2, 2 }, { 4, 0, 2, 4 } },
        { { 0, 0, 4, 4 }, { 8, 0, 2, 2 }, { 4, 4, 2, 2 }, { 6, 2, 6, 6 }, { 0, 4, 2, 2 }, { 4, 2, 2, 2 }, { 10, 0, 2, 2 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 }, { 2, 4, 2, 2 }, { 4, 0, 4, 2 } },
        { { 2, 0, 4, 2 }, { 6, 0, 6, 2 }, { 6, 4, 2, 2 }, { 10, 4, 2, 2 }, { 0, 2, 6, 6 }, { 6, 2, 2, 2 }, { 10, 6, 2, 2 }, { 0, 0, 2, 2 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 }, { 8, 4, 2, 2 }, { 8, 2, 4, 2 } },
        { { 0, 0, 4, 4 }, { 8, 0, 2, 2 }, { 10, 4, 2, 2 }, { 10, 2, 2, 2 }, { 0, 4, 2, 2 }, { 4, 2, 6, 6 }, { 10, 6, 2, 2 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 2, 4, 2, 2 }, { 4, 0, 4, 2 }, { 10, 0, 2, 2 } },
        { { 0, 0, 4, 4 }, { 8, 0, 2, 2 }, { 4, 4, 2, 2 }, { 10, 0, 2, 2 }, { 0, 4, 2, 2 }, { 4, 2, 2, 2 }, { 6, 2, 6, 6 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 }, { 2, 4, 2, 2 }, { 4, 0, 4, 2 } },
        { { 0, 0, 4, 2 }, { 6, 0, 6, 2 }, { 6, 4, 2, 2 }, { 10, 2, 2, 3 }, { 4, 0, 2, 2 }, { 6, 2, 2, 2 }, { 10, 5, 2, 3 }, { 0, 2, 6, 6 }, { 6, 6, 2, 2 }, { 8, 6, 2, 2 }, { 8, 4, 2, 2 }, { 8, 2, 2, 2 } },
        { { 0, 0, 6, 2 }, { 6, 0, 6, 2 }, { 8, 4, 2, 2 }, { 10, 2, 2, 2 }, { 0, 4, 2, 2 }, { 0, 2, 2, 2 }, { 10, 6, 2, 2 }, { 0, 6, 2, 2 }, { 2, 2, 6, 6 }, { 8, 6, 2, 2 }, { 8, 2, 2, 2 }, { 10, 4, 2, 2 } },
        { { 0, 0, 4, 4 }, { 8, 0, 2, 2 }, { 10, 4, 2, 2 }, { 10, 2, 2, 2 }, { 0, 4, 2, 2 }, { 2, 4, 2, 2 }, { 10, 6, 2, 2 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 4, 2, 6, 6 }, { 4, 0, 4, 2 }, { 10, 0, 2, 2 } },
        { { 0, 0, 4, 4 }, { 8, 0, 2, 2 }, { 4, 4, 2, 2 }, { 6, 0, 2, 2 }, { 0, 4, 2, 2 }, { 2, 4, 2, 2 }, { 10, 0, 2, 2 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 }, { 6, 2, 6, 6 }, { 4, 0, 2, 4 } },
        { { 0, 0, 4, 4 }, { 8, 0, 2, 2 }, { 4, 4, 2, 2 }, { 4, 0, 4, 2 }, { 0, 4, 2, 2 }, { 4, 2, 2, 2 }, { 10, 0, 2, 2 }, { 0, 6, 2, 2 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 }, { 2, 4, 2, 2 }, { 6, 2, 6, 6 } },
    },
    {
        { { 0, 0, 6, 6 }, { 6, 2, 2, 2 }, { 6, 0, 2, 2 }, { 8, 0, 2, 6 }, { 10, 0, 2, 2 }, { 0, 6, 2, 2 }, { 6, 6, 2, 2 }, { 6, 4, 2, 2 }, { 8, 6, 2, 2 }, { 10, 2, 2, 6 }, { 2, 6, 2, 2 }, { 4, 6, 2, 2 } },
        { { 0, 0, 2, 2 }, { 2, 0, 6, 6 }, { 8, 0, 2, 3 }, { 8, 3, 2, 3 }, { 10, 0, 2, 4 }, { 0, 2, 2, 2 }, { 6, 6, 2, 2 }, { 4, 6, 2, 2 }, { 8, 6, 2, 2 }, { 10, 4, 2, 4 }, { 0, 4, 2, 4 }, { 2, 6, 2, 2 } },
        { { 0, 0, 2, 2 }, { 2, 0, 2, 3 }, { 4, 0, 6, 6 }, { 10, 0, 2, 2 }, { 10, 2, 2, 3 }, { 0, 2, 2, 2 }, { 2, 3, 2, 2 }, { 4, 6, 6, 2 }, { 0, 4, 2, 2 }, { 10, 5, 2, 3 }, { 0, 6, 2, 2 }, { 2, 5, 2, 3 } },
        { { 0, 0, 2, 2 }, { 2, 0, 2, 2 }, { 4, 0, 2, 4 }, { 6, 0, 6, 6 }, { 7, 6, 2, 2 }, { 0, 2, 2, 4 }, { 2, 2, 2, 2 }, { 4, 4, 2, 2 }, { 2, 4, 2, 4 }, { 9, 6, 3, 2 }, { 0, 6, 2, 2 }, { 4, 6, 3, 2 } },
        { { 0, 0, 2, 2 }, { 2, 0, 2, 2 }, { 4, 0, 2, 4 }, { 7, 6, 2, 2 }, { 6, 0, 6, 6 }, { 0, 2, 2, 4 }, { 2, 2, 2, 2 }, { 4, 4, 2, 2 }, { 2, 4, 2, 4 }, { 9, 6, 3, 2 }, { 0, 6, 2, 2 }, { 4, 6, 3, 2 } },
        { { 3, 0, 2, 2 }, { 6, 2, 2, 2 }, { 5, 0, 2, 2 }, { 8, 2, 2, 3 }, { 9, 0, 3, 2 }, { 0, 2, 6, 6 }, { 7, 0, 2, 2 }, { 6, 4, 2, 2 }, { 8, 5, 2, 3 }, { 10, 2, 2, 6 }, { 0, 0, 3, 2 }, { 6, 6, 2, 2 } },
        { { 0, 0, 2, 2 }, { 2, 0, 2, 2 }, { 4, 0, 6, 2 }, { 8, 2, 2, 2 }, { 10, 0, 2, 3 }, { 0, 2, 2, 3 }, { 2, 2, 6, 6 }, { 8, 4, 2, 2 }, { 10, 3, 2, 2 }, { 10, 5, 2, 3 }, { 0, 5, 2, 3 }, { 8, 6, 2, 2 } },
        { { 0, 0, 2, 3 }, { 2, 0, 2, 2 }, { 4, 0, 3, 2 }, { 7, 0, 3, 2 }, { 10, 0, 2, 6 }, { 0, 3, 2, 2 }, { 2, 2, 2, 2 }, { 4, 2, 6, 6 }, { 2, 4, 2, 2 }, { 10, 6, 2, 2 }, { 0, 5, 2, 3 }, { 2, 6, 2, 2 } },
        { { 0, 0, 2, 2 }, { 2, 0, 2, 2 }, { 4, 0, 6, 2 }, { 8, 2, 2, 2 }, { 10, 0, 2, 3 }, { 0, 2, 2, 3 }, { 10, 3, 2, 2 }, { 8, 4, 2, 2 }, { 2, 2, 6, 6 }, { 10, 5, 2, 3 }, { 0, 5, 2, 3 }, { 8, 6, 2, 2 } },
        { { 0, 0, 2, 2 }, { 2, 0, 3, 2 }, { 5, 0, 3, 2 }, { 8, 0, 2, 2 }, { 10, 0, 2, 2 }, { 0, 2, 2, 3 }, { 2, 2, 2, 2 }, { 4, 2, 2, 6 }, { 2, 4, 2, 2 }, { 6, 2, 6, 6 }, { 0, 5, 2, 3 }, { 2, 6, 2, 2 } },
        { { 2, 0, 3, 2 }, { 6, 2, 2, 2 }, { 5, 0, 3, 2 }, { 8, 0, 4, 3 }, { 10, 3, 2, 2 }, { 0, 0, 2, 2 }, { 8, 3, 2, 3 }, { 6, 4, 2, 2 }, { 8, 6, 2, 2 }, { 10, 5, 2, 3 }, { 0, 2, 6, 6 }, { 6, 6, 2, 2 } },
        { { 0, 0, 2, 2 }, { 2, 0, 4, 2 }, { 6, 0, 2, 2 }, { 8, 0, 2, 4 }, { 10, 0, 2, 3 }, { 0, 2, 2, 2 }, { 0, 4, 2, 2 }, { 8, 4, 2, 2 }, { 10, 3, 2, 3 }, { 8, 6, 4, 2 }, { 0, 6, 2, 2 }, { 2, 2, 6, 6 } },
    },
};

// Rounds to the nearest integer with halves going away from zero, so 2.5 gives 3 and -2.5 gives
// -3. Negative values are flipped before the floor and back after it, which keeps the rounding
// symmetric around zero.
int nearestInt (double v)
{
    return (int) (v < 0.0 ? -std::floor (-v + 0.5) : std::floor (v + 0.5));
}
} // namespace

// Divides rounding toward negative infinity, where plain integer division rounds toward zero.
// Tiles left of or above the origin depend on this: with 4 columns, tile -1 must fall in period
// -1, not in period 0. b must not be zero.
int floorDiv (int a, int b)
{
    const int q = a / b;
    // Step down by one only when there is a remainder and the signs differ. -1 / 4 truncates to 0
    // and becomes -1, while -4 / 4 is exact and stays -1.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Chooses how many tiles make up one period. The period always has at least as many slots as there
// are items, so each item gets at least one slot; the slots left over are filled by repeating
// items from the start.
LatticeGeometry geometryForItemCount (int itemCount)
{
    LatticeGeometry g;
    // Negative counts are treated as zero, and t below is at least 1, so an empty queue still
    // yields a 1 x 1 period and later divisions by cols, rows or the period size stay defined.
    const double tiles = std::ceil ((double) juce::jmax (itemCount, 0) / 12.0);
    const double t = tiles >= 2.0 ? tiles : 1.0;
    if (tiles < 2.0)
        g.cols = 1;
    else
    {
        // Solves for the column count that makes the period about 2.2 times as wide as it is tall,
        // measured in cells of 12 x 8 tiles. For 100 items t is 9, so s is 19.8, s * 8 / 12 is
        // 13.2, its root is about 3.63, and cols becomes 4.
        const double s = (double) ((float) t * 2.2f);
        g.cols = juce::jmax (1, nearestInt (std::sqrt (s * 8.0 / 12.0)));
    }
    // Rounding up keeps cols * rows at or above t. With 9 tiles in 4 columns this gives 3 rows,
    // that is 144 slots for 100 items.
    g.rows = (int) std::ceil (t / (double) g.cols);
    g.periodWidth = (float) g.cols * tileWidth;
    g.periodHeight = (float) g.rows * tileHeight;
    return g;
}

// Derives a mirroring from the tile's position inside the period: bit 0 of the result flips
// horizontally, bit 1 vertically. It is a pure hash, so a tile keeps its look between calls and in
// every repeat of the period. The arithmetic is unsigned so that overflow wraps instead of being
// undefined.
int tileOrientation (int pc, int pr)
{
    auto h = ((juce::uint32) pc * 0x9E3779B1u) ^ ((juce::uint32) pr * 0x85EBCA6Bu);
    // Only the two lowest bits are returned, and after the multiplications alone they would depend
    // on just the two lowest bits of pc and pr. The shifts bring higher bits down, so the
    // mirroring does not simply repeat every four tiles.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return (int) (h & 3u);
}

// Picks one of the four patterns so that neighbours inside a period differ: a step right moves on
// by one pattern, a step down by two. For pc 3 and pr 1 the result is (3 + 2) % 4 = 1. pr may be
// negative, but pc must not be, since the result is used as an array index.
int tilePattern (int pc, int pr)
{
    return (pc + 2 * (((pr % 2) + 2) % 2)) % 4;
}

// Looks up a slot's cells and then mirrors them. A negative playingSlot selects the base layout;
// otherwise the whole tile is rearranged around that slot. In pattern 0, slot 0 grows from 3 x 2
// to 6 x 6 cells and slot 1 moves from x 3 to x 6. The indices are not range checked, so callers
// must pass pattern 0 to 3 and slots 0 to 11.
CellRect cellsFor (int pattern, int orientation, int slot, int playingSlot)
{
    auto c = playingSlot >= 0 ? baseReflows[pattern][playingSlot][slot] : baseTemplates[pattern][slot];
    // Mirroring has to subtract the width as well, because x names the left edge. A card at x 0
    // that is 3 wide lands at 12 - 0 - 3 = 9, so its right edge meets the tile's right edge.
    if ((orientation & 1) != 0)
        c.x = 12 - c.x - c.w;
    if ((orientation & 2) != 0)
        c.y = 8 - c.y - c.h;
    return c;
}

// Gives a card's rectangle in plane coordinates for any tile, negative ones included. Pattern and
// orientation are taken from the position inside the period, never from the absolute tile, and
// this is what makes every period look the same.
juce::Rectangle<float> cardRect (const LatticeGeometry& g, int tileX, int tileY, int slot, int playingSlot)
{
    const int periodX = floorDiv (tileX, g.cols), periodY = floorDiv (tileY, g.rows);
    // The remainder after floorDiv always lies in 0 to cols - 1 or 0 to rows - 1. With 4 columns,
    // tileX -1 gives periodX -1 and pc 3.
    const int pc = tileX - g.cols * periodX, pr = tileY - g.rows * periodY;
    const auto c = cellsFor (tilePattern (pc, pr), tileOrientation (pc, pr), slot, playingSlot);
    // The gap is taken off the width and height only, so cards keep their cell corner at the top
    // left and the free strip lies on the right and bottom.
    return { (float) periodX * g.periodWidth + (float) pc * tileWidth + cellSize * (float) c.x,
             (float) periodY * g.periodHeight + (float) pr * tileHeight + cellSize * (float) c.y,
             cellSize * (float) c.w - cardGap, cellSize * (float) c.h - cardGap };
}

// Fills in the identity of one card. instanceIndex numbers the slots of a period row by row, and
// itemIndex wraps that number around the item count. With 100 items in a 4 x 3 period, slot 10 of
// the tile at pc 2, pr 2 has instanceIndex 12 * (2 * 4 + 2) + 10 = 130 and shows item 30.
static LatticeInstance makeInstance (const LatticeGeometry& g, int itemCount, int tileX, int tileY, int slot, juce::Rectangle<float> rect)
{
    LatticeInstance i;
    i.periodX = floorDiv (tileX, g.cols);
    i.periodY = floorDiv (tileY, g.rows);
    const int pc = tileX - g.cols * i.periodX, pr = tileY - g.rows * i.periodY;
    i.instanceIndex = 12 * (pr * g.cols + pc) + slot;
    // At least 1, so that the modulo below never divides by zero.
    const int n = juce::jmax (itemCount, 1);
    i.itemIndex = ((i.instanceIndex % n) + n) % n;
    i.tileX = tileX;
    i.tileY = tileY;
    i.slot = slot;
    i.rect = rect;
    return i;
}

// Finds the copy of an item whose centre is nearest to the camera. An item can appear several
// times within a period, and each appearance repeats in every period, so the search goes through
// the appearances and jumps straight to the best period for each.
LatticeInstance locatePlayingInstance (const LatticeGeometry& g, int itemCount, int itemIndex, juce::Point<float> camera)
{
    LatticeInstance result;
    result.itemIndex = 0;
    const int T = 12 * g.cols * g.rows;
    // An index outside the period's slots returns a default instance with itemIndex 0, which
    // callers cannot tell from a real hit by that field.
    if (itemIndex >= T || itemIndex < 0)
        return result;
    double best = 1e18;
    const int step = juce::jmax (itemCount, 1);
    // Slots showing the same item are itemCount apart. With 100 items and 144 slots, item 30 sits
    // at 30 and 130, while item 50 sits only at 50.
    for (int v = itemIndex; v < T; v += step)
    {
        const int w = v / 12, slot = v % 12;
        int tileX = w % g.cols, tileY = w / g.cols;
        auto rect = cardRect (g, tileX, tileY, slot);
        // Number of whole periods to shift this appearance so that its centre comes closest to the
        // camera. The axes are independent, so rounding each one on its own gives the nearest
        // repeat: a distance of 2.6 periods shifts by 3.
        const int P = nearestInt ((camera.x - rect.getCentreX()) / g.periodWidth);
        const int Q = nearestInt ((camera.y - rect.getCentreY()) / g.periodHeight);
        // Shifting by whole periods leaves pattern, orientation and slot unchanged, so only the
        // position of the recomputed rectangle differs.
        tileX += g.cols * P;
        tileY += g.rows * Q;
        rect = cardRect (g, tileX, tileY, slot);
        const double dx = rect.getCentreX() - camera.x, dy = rect.getCentreY() - camera.y;
        const double d = dx * dx + dy * dy;
        // Squared distances are enough for comparing. The strict comparison lets the earliest
        // appearance win a tie, which keeps the choice repeatable.
        if (d < best)
        {
            best = d;
            result = makeInstance (g, itemCount, tileX, tileY, slot, rect);
        }
    }
    return result;
}

// Collects the cards that touch the view, widened by viewMargin on each side. The geometry should
// come from geometryForItemCount with the same itemCount; then a valid playingIndex is always
// below the slot count and locatePlayingInstance finds a real copy.
juce::Array<LatticeInstance> visibleInstances (const LatticeGeometry& g, int itemCount, juce::Point<float> camera,
                                               float viewWidth, float viewHeight, int playingIndex)
{
    juce::Array<LatticeInstance> out;
    if (itemCount <= 0)
        return out;
    const float left = camera.x - viewWidth / 2 - viewMargin, right = camera.x + viewWidth / 2 + viewMargin;
    const float top = camera.y - viewHeight / 2 - viewMargin, bottom = camera.y + viewHeight / 2 + viewMargin;
    const bool hasPlaying = playingIndex >= 0 && playingIndex < itemCount;
    const auto located = hasPlaying ? locatePlayingInstance (g, itemCount, playingIndex, camera) : LatticeInstance();
    // Floor rather than a plain cast, because a cast rounds toward zero and would skip the partly
    // visible tile at negative coordinates: -0.3 tiles must start at tile -1.
    for (int tileY = (int) std::floor (top / tileHeight); tileY <= (int) std::floor (bottom / tileHeight); ++tileY)
        for (int tileX = (int) std::floor (left / tileWidth); tileX <= (int) std::floor (right / tileWidth); ++tileX)
        {
            // Only the tile with the nearest copy is rearranged; other copies of the playing item
            // keep their normal size. As the camera moves, the nearest copy, and with it the
            // enlarged tile, can change.
            const bool reflowed = hasPlaying && tileX == located.tileX && tileY == located.tileY;
            for (int slot = 0; slot < 12; ++slot)
            {
                const auto rect = cardRect (g, tileX, tileY, slot, reflowed ? located.slot : -1);
                // Tiles in range can still hold cards beyond the widened view, so each card is
                // tested too. Cards that just touch the edge are kept.
                if (rect.getX() > right || rect.getY() > bottom || rect.getRight() < left || rect.getBottom() < top)
                    continue;
                out.add (makeInstance (g, itemCount, tileX, tileY, slot, rect));
                // Stops as soon as the limit is reached. Tiles are visited row by row from the
                // top, so the cards dropped are those toward the bottom right.
                if (out.size() >= maxVisibleInstances)
                    return out;
            }
        }
    return out;
}

// Builds a key that is distinct for each slot of each period, such as 130:-1:0. The item index
// would not do, since several visible cards can show the same item. The rectangle is left out, so
// a card keeps its key when its tile is rearranged.
juce::String instanceKey (const LatticeInstance& instance)
{
    return juce::String (instance.instanceIndex) + ":" + juce::String (instance.periodX) + ":" + juce::String (instance.periodY);
}
} // namespace queuelattice
