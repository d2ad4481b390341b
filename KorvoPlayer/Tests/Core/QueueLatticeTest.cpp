/*
 * Checks the card layout from the single tile up to the endless plane. A tile is 12 by 8 cells
 * shared by 12 slots, a geometry groups tiles into a period, and periods repeat in both directions
 * around the camera. The tests first prove that tiles are filled exactly, then that item counts
 * map to periods, and finally that visible instances, the located playing copy and the instance
 * keys agree with one another.
 */
#include <gtest/gtest.h>

#include "UI/Queue/QueueLattice.h"

using namespace queuelattice;

TEST (QueueLattice, EveryTemplateAndReflowCoversTheTileOnce)
{
    // Runs 4 x 4 x 13 = 208 layouts; playing -1 matches no slot, so it covers the plain template.
    for (int pattern = 0; pattern < 4; ++pattern)
        for (int orientation = 0; orientation < 4; ++orientation)
            for (int playing = -1; playing < 12; ++playing)
            {
                SCOPED_TRACE (juce::String (pattern) + "/" + juce::String (orientation) + "/" + juce::String (playing));
                int cover[8][12] {};
                for (int slot = 0; slot < 12; ++slot)
                {
                    const auto c = cellsFor (pattern, orientation, slot, playing);
                    // These bounds must stay fatal and come before the counting loop, which would
                    // otherwise write outside cover.
                    ASSERT_GE (c.x, 0);
                    ASSERT_GE (c.y, 0);
                    ASSERT_LE (c.x + c.w, 12);
                    ASSERT_LE (c.y + c.h, 8);
                    for (int y = c.y; y < c.y + c.h; ++y)
                        for (int x = c.x; x < c.x + c.w; ++x)
                            ++cover[y][x];
                    // The enlarged card takes 36 of the 96 cells, leaving 60 for the other eleven
                    // slots.
                    if (slot == playing)
                    {
                        EXPECT_EQ (c.w, 6);
                        EXPECT_EQ (c.h, 6);
                    }
                }
                // A count of 0 would be a gap and 2 an overlap.
                for (auto& row : cover)
                    for (int n : row)
                        ASSERT_EQ (n, 1);
            }
    const auto mirrored = cellsFor (0, 3, 0);
    EXPECT_EQ (mirrored.x, 9);
    EXPECT_EQ (mirrored.y, 6);
    EXPECT_EQ (mirrored.w, 3);
    EXPECT_EQ (mirrored.h, 2);
}

TEST (QueueLattice, GeometryByItemCount)
{
    struct Case { int items, cols, rows; };
    // Many counts sit just past a full set of tiles: 12 items fill one, 13 need a second. For 1000
    // items, 84 tiles are needed, and 11 columns by 8 rows give 88.
    const Case cases[] = { { 0, 1, 1 },  { 12, 1, 1 }, { 13, 2, 1 }, { 25, 2, 2 }, { 49, 3, 2 },  { 73, 3, 3 },
                           { 97, 4, 3 }, { 145, 4, 4 }, { 157, 5, 3 }, { 500, 8, 6 }, { 1000, 11, 8 } };
    for (const auto& c : cases)
    {
        const auto g = geometryForItemCount (c.items);
        EXPECT_EQ (g.cols, c.cols) << c.items;
        EXPECT_EQ (g.rows, c.rows) << c.items;
        EXPECT_GE (12 * g.cols * g.rows, c.items);
    }
    struct TileCase { int pc, pr, orientation, pattern; };
    // Column 2 of row 0 differs from column 0 in both values, so the choice doesn't simply
    // alternate between two columns.
    for (auto t : { TileCase { 0, 0, 0, 0 }, { 1, 0, 3, 1 }, { 0, 1, 0, 2 }, { 1, 1, 2, 3 }, { 2, 0, 3, 2 } })
    {
        EXPECT_EQ (tileOrientation (t.pc, t.pr), t.orientation) << t.pc << "," << t.pr;
        EXPECT_EQ (tilePattern (t.pc, t.pr), t.pattern) << t.pc << "," << t.pr;
    }
}

TEST (QueueLattice, InstancesWrapPeriodsAndTheNearestPlayingCopyIsEnlarged)
{
    // 13 items: two tiles per period. Tile -1 is column 1 of period -1 and shows what tile 1 shows.
    const auto g = geometryForItemCount (13);
    const auto all = visibleInstances (g, 13, { 0.0f, 480.0f }, 7000.0f, 900.0f, -1);
    ASSERT_FALSE (all.isEmpty());
    juce::Array<int> tileMinus1, tile1;
    for (const auto& i : all)
    {
        if (i.tileX == -1 && i.tileY == 0)
            tileMinus1.add (i.itemIndex);
        if (i.tileX == 1 && i.tileY == 0)
            tile1.add (i.itemIndex);
        // Two tiles hold 24 slots for 13 items, so the items start again within the period:
        // instance 13 shows item 0.
        EXPECT_EQ (i.itemIndex, i.instanceIndex % 13);
    }
    // A full 12 shows that the view is wide enough to hold the whole tile; otherwise the
    // comparison below could pass on partial lists.
    EXPECT_EQ (tileMinus1.size(), 12);
    EXPECT_EQ (tileMinus1, tile1);

    // Order: tile rows from the top, tiles from the left, slots in order.
    for (int k = 1; k < all.size(); ++k)
    {
        const auto& a = all.getReference (k - 1);
        const auto& b = all.getReference (k);
        // Strict comparison also rules out listing the same tile and slot twice.
        EXPECT_TRUE (a.tileY < b.tileY || (a.tileY == b.tileY && (a.tileX < b.tileX || (a.tileX == b.tileX && a.slot < b.slot))));
    }

    // One item: every card shows it.
    for (const auto& i : visibleInstances (geometryForItemCount (1), 1, {}, 1000.0f, 800.0f, 0))
        EXPECT_EQ (i.itemIndex, 0);

    // The playing item's nearest copy: its card is 6 x 6 cells, other copies keep the template.
    const auto g40 = geometryForItemCount (40);
    const juce::Point<float> camera (700.0f, 500.0f);
    const auto located = locatePlayingInstance (g40, 40, 5, camera);
    EXPECT_EQ (located.itemIndex, 5);
    // With 40 items, instances 5 and 45 both show item 5, and other periods repeat them, yet just
    // one copy may grow.
    int enlarged = 0;
    // The size match is exact, so a change to the cell size or spacing has to update 712 too, or
    // the count drops to 0.
    for (const auto& i : visibleInstances (g40, 40, camera, 1728.0f, 972.0f, 5))
        if (i.rect.getWidth() == 712.0f && i.rect.getHeight() == 712.0f)
        {
            ++enlarged;
            EXPECT_EQ (i.tileX, located.tileX);
            EXPECT_EQ (i.slot, located.slot);
        }
    EXPECT_EQ (enlarged, 1);

    // Moving the camera a whole period away moves the reflow with it.
    const auto farAway = locatePlayingInstance (g40, 40, 5, camera + juce::Point<float> (g40.periodWidth * 3, 0.0f));
    // tileX runs on across periods while instanceIndex restarts in each, so the key needs the
    // period numbers to tell copies apart.
    EXPECT_EQ (farAway.tileX, located.tileX + 3 * g40.cols);
    EXPECT_EQ (farAway.instanceIndex, located.instanceIndex);
    EXPECT_EQ (instanceKey (farAway), juce::String (located.instanceIndex) + ":" + juce::String (located.periodX + 3) + ":"
                                          + juce::String (located.periodY));

    // Beyond the period's instances: the all-zero record; never more than 400 instances.
    EXPECT_EQ (locatePlayingInstance (g40, 40, 10000, camera).rect, juce::Rectangle<float>());
    EXPECT_EQ (visibleInstances (g40, 40, camera, 20000.0f, 20000.0f, -1).size(), 400);
    EXPECT_TRUE (visibleInstances (g40, 0, camera, 1000.0f, 1000.0f, 0).isEmpty());
    // Rounds down where C++ division truncates: -1 / 2 gives 0, which would put tile -1 in period
    // 0 instead of period -1, column 1.
    EXPECT_EQ (floorDiv (-1, 2), -1);
    EXPECT_EQ (floorDiv (-2, 2), -1);
    EXPECT_EQ (floorDiv (3, 2), 1);
}
