#pragma once

#include "KorvoPch.h"

// The play-queue wall as an endless plane of cover cards: tiles of 12 x 8 cells of 120 units, each
// holding twelve cards in one of four hand-made patterns (mirrored per tile by a hash), repeated
// in periods of cols x rows tiles so that every queue item shows at least once per period. The
// tile of the playing card's nearest copy is laid out with that card enlarged. Pure computation
// over the item count, the playing index and a camera point; nothing is stored.
struct LatticeGeometry
{
    int cols = 1, rows = 1;
    float periodWidth = 1440.0f, periodHeight = 960.0f;
};

struct LatticeInstance
{
    int itemIndex = 0;
    int instanceIndex = 0;
    int periodX = 0, periodY = 0;
    int tileX = 0, tileY = 0;
    int slot = 0;
    juce::Rectangle<float> rect;
};

namespace queuelattice
{
constexpr float cellSize = 120.0f, cardGap = 8.0f, tileWidth = 1440.0f, tileHeight = 960.0f;
constexpr float viewMargin = 500.0f;
constexpr int maxVisibleInstances = 400;

struct CellRect
{
    int x, y, w, h;
};

LatticeGeometry geometryForItemCount (int itemCount);
// The low two bits of a 32-bit hash of the tile's place in its period.
int tileOrientation (int pc, int pr);
int tilePattern (int pc, int pr);
// The cells of a slot in a tile of that pattern and orientation; with playingSlot >= 0 from the
// layout that enlarges that slot.
CellRect cellsFor (int pattern, int orientation, int slot, int playingSlot = -1);
// The world rectangle of a slot of a tile (template, or the reflow around playingSlot).
juce::Rectangle<float> cardRect (const LatticeGeometry& g, int tileX, int tileY, int slot, int playingSlot = -1);

juce::Array<LatticeInstance> visibleInstances (const LatticeGeometry& g, int itemCount, juce::Point<float> camera,
                                               float viewWidth, float viewHeight, int playingIndex);
LatticeInstance locatePlayingInstance (const LatticeGeometry& g, int itemCount, int itemIndex, juce::Point<float> camera);
juce::String instanceKey (const LatticeInstance& instance);

int floorDiv (int a, int b);
} // namespace queuelattice
