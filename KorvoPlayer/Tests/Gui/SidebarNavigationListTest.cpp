#include <gtest/gtest.h>
#include "UI/SidebarNavigationList.h"
#include "UI/Theme/Theme.h"

namespace
{
using T = NavListBoxModel::SvgType;

// The sidebar's nine entries in a list 280 wide, row 0 selected.
struct NavRig
{
    NavRig (int rows = 9)
    {
        const T kinds[] = { T::Home, T::Fire, T::Network, T::MusicNote, T::Video, T::Heart, T::Playlist, T::History, T::Dsp, T::Ai };
        for (int i = 0; i < rows; ++i)
            model.addItem (i, "Entry " + juce::String (i), kinds[i % 10]);
        model.onItemClicked = [this] (int row) { announced.push_back (row); };
        list.setModel (&model);
        list.setBounds (0, 0, 280, 10);
        list.setSelectedRow (0);
        announced.clear();
    }

    juce::MouseEvent mouse (int x, int y, bool right = false)
    {
        const auto mods = right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
        const juce::Point<float> p ((float) x, (float) y);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys (mods), 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &list, &list, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
    }

    NavListBoxModel model;
    NavListBox list;
    std::vector<int> announced;
};

juce::Image paintRow (NavListBoxModel& model, int row, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    model.paintListBoxItem (row, g, width, height, false);
    return image;
}

bool anyPainted (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;
    return false;
}
} // namespace

TEST (NavListBox, RowHeightsAndListHeight)
{
    struct Case
    {
        int rows, selected;
        bool expand;
        int height;
        std::vector<int> firstTops;
    };
    const Case cases[] = {
        { 9, 0, true, 8 * 30 + 36, { 0, 36, 66, 96 } },  // rows below the selected one start 6 px lower
        { 9, 4, true, 276, { 0, 30, 60, 90, 120, 156 } },
        { 9, -1, true, 270, { 0, 30, 60 } },
        { 9, 0, false, 270, { 0, 30, 60 } },            // no taller row without expandSelected
        { 1, 0, true, 36, { 0 } },
        { 0, -1, true, 0, {} },
    };
    for (const auto& c : cases)
    {
        NavRig rig (c.rows);
        rig.model.expandSelected = c.expand;
        rig.list.setSelectedRow (c.selected);
        rig.list.updateLayout();
        SCOPED_TRACE (juce::String (c.rows) + " rows, selected " + juce::String (c.selected) + (c.expand ? "" : ", flat"));
        EXPECT_EQ (rig.list.getHeight(), c.height);
        EXPECT_EQ (rig.list.getWidth(), 280);
        ASSERT_GE (rig.list.getRowTops().size(), c.firstTops.size());
        for (size_t i = 0; i < c.firstTops.size(); ++i)
            EXPECT_EQ (rig.list.getRowTops()[i], c.firstTops[i]) << "row " << i;
    }
}

TEST (NavListBox, HitTestLeavesThreePixelGapsOnlyAroundOrdinaryRows)
{
    NavRig rig;
    rig.list.setSelectedRow (2); // tops: 0, 30, 60 (36 tall), 96, 126 ...
    const struct { int y, row; } cases[] = {
        { 0, -1 }, { 2, -1 }, { 3, 0 }, { 26, 0 }, { 27, -1 }, { 32, -1 }, { 33, 1 },
        { 60, 2 }, { 62, 2 }, { 95, 2 }, { 96, -1 }, { 98, -1 }, { 99, 3 }, { 275, -1 }, { 276, -1 }, { 500, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rig.list.getRowAt ({ 100, c.y }), c.row) << "y " << c.y;
}

TEST (NavListBox, ClicksSelectAnnounceAndIgnoreTheRightButton)
{
    NavRig rig;

    rig.list.mouseDown (rig.mouse (100, 40)); // row 1 (tops 0, 36, 66 ...)
    EXPECT_EQ (rig.list.getSelectedRow(), 1);
    EXPECT_EQ (rig.model.selectedRow, 1);
    EXPECT_EQ (rig.announced, std::vector<int> { 1 });
    EXPECT_EQ (rig.list.getRowTops()[2], 66); // laid out again around the new selection

    rig.list.mouseDown (rig.mouse (100, 45)); // the selected row again, no callback: nothing
    EXPECT_EQ (rig.announced.size(), 1u);

    int asked = 0;
    rig.list.onSelectedRowClicked = [&asked] { return ++asked == 1; };
    rig.list.mouseDown (rig.mouse (100, 45));
    rig.list.mouseDown (rig.mouse (100, 45));
    EXPECT_EQ (asked, 2);
    EXPECT_EQ (rig.announced, (std::vector<int> { 1, 1 })); // only the call answering true

    rig.list.mouseDown (rig.mouse (100, 100, true)); // right button: neither selects nor announces
    rig.list.mouseDown (rig.mouse (-1, 100));        // left of the list
    rig.list.mouseDown (rig.mouse (100, 2));         // in the gap above row 0
    EXPECT_EQ (rig.list.getSelectedRow(), 1);
    EXPECT_EQ (rig.announced.size(), 2u);

    rig.list.setSelectedRow (1); // unchanged: no announcement
    rig.list.setSelectedRow (5);
    EXPECT_EQ (rig.announced, (std::vector<int> { 1, 1, 5 }));
}

TEST (NavListBox, AnnouncementFromInsideTheCallbackIsNotRepeated)
{
    NavRig rig;
    int calls = 0;
    rig.model.onItemClicked = [&] (int row)
    {
        ++calls;
        rig.list.setSelectedRow (row + 1); // re-entrant: selects but does not announce
    };
    rig.list.mouseDown (rig.mouse (100, 40));
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (rig.list.getSelectedRow(), 2);
    rig.list.mouseDown (rig.mouse (100, 12)); // the guard came down: row 0 is announced
    EXPECT_EQ (calls, 2);
}

TEST (NavListBox, HoverFollowsTheMouseInsideTheList)
{
    NavRig rig;
    rig.list.mouseMove (rig.mouse (100, 40));
    EXPECT_EQ (rig.model.hoveredRow, 1);
    rig.list.mouseMove (rig.mouse (100, 64)); // gap between rows 1 and 2
    EXPECT_EQ (rig.model.hoveredRow, -1);
    rig.list.mouseMove (rig.mouse (100, 70));
    EXPECT_EQ (rig.model.hoveredRow, 2);
    rig.list.mouseMove (rig.mouse (300, 70)); // right of the list
    EXPECT_EQ (rig.model.hoveredRow, -1);
    rig.list.mouseMove (rig.mouse (100, 70));
    rig.list.mouseExit (rig.mouse (100, 70));
    EXPECT_EQ (rig.model.hoveredRow, -1);
}

TEST (NavListBoxModel, RightClickOnAPlainListDoesNotAnnounce)
{
    NavRig rig;
    rig.model.listBoxItemClicked (3, rig.mouse (10, 10, true));
    rig.model.listBoxItemClicked (4, rig.mouse (10, 10));
    EXPECT_EQ (rig.announced, std::vector<int> { 4 });
}

TEST (NavListBoxModel, SelectedIconColourFollowsThePosition)
{
    EXPECT_EQ (NavListBoxModel::selectedIconColour (0), Theme::Colours::navIconHome);
    EXPECT_EQ (NavListBoxModel::selectedIconColour (-3), Theme::Colours::navIconHome);
    EXPECT_EQ (NavListBoxModel::selectedIconColour (5), Theme::Colours::navIconFavorites);
    EXPECT_EQ (NavListBoxModel::selectedIconColour (8), Theme::Colours::navIconDSP);
    EXPECT_EQ (NavListBoxModel::selectedIconColour (9), Theme::Colours::navIconDSP); // a tenth row
    EXPECT_EQ (NavListBoxModel::createIcon (T::None, juce::Colours::red), nullptr);
    EXPECT_EQ (NavListBoxModel::createIcon ((T) 16, juce::Colours::red), nullptr);
    EXPECT_NE (NavListBoxModel::createIcon (T::Ai, juce::Colours::red), nullptr);
}

// What a row paints: the pill, its chevron and text in the full form; only a circle and the icon
// in the compact form; nothing highlighted without expandSelected.
TEST (NavListBoxModel, RowPaintingInEachForm)
{
    NavRig rig;
    const int w = 280;
    rig.model.selectedRow = 0;

    auto selected = paintRow (rig.model, 0, w, 36);
    // The pill's gradient starts light blue at its left end and turns whiter to the right.
    const auto left = selected.getPixelAt (16, 18), right = selected.getPixelAt (w - 40, 18);
    EXPECT_EQ (left.getAlpha(), 255);
    EXPECT_NEAR (left.getBlue(), 0xFB, 6);
    EXPECT_GT (right.getRed(), left.getRed());
    EXPECT_TRUE (anyPainted (selected, { w - 12 - 28 + 2, 12, 8, 12 })); // chevron
    EXPECT_FALSE (anyPainted (selected, { 0, 0, 10, 36 }));                 // left of the pill

    auto plain = paintRow (rig.model, 3, w, 30);
    EXPECT_FALSE (anyPainted (plain, { 0, 0, w, 3 }));          // 3 px gap above an ordinary row
    EXPECT_FALSE (anyPainted (plain, { 12, 10, 10, 10 }));      // no pill when not hovered
    EXPECT_TRUE (anyPainted (plain, { 24, 6, 18, 18 }));        // icon
    EXPECT_TRUE (anyPainted (plain, { 60, 3, 80, 24 }));        // text
    rig.model.hoveredRow = 3;
    EXPECT_TRUE (anyPainted (paintRow (rig.model, 3, w, 30), { 12, 10, 10, 10 }));

    rig.model.compact = true;
    auto compactSelected = paintRow (rig.model, 0, 68, 36);
    EXPECT_TRUE (anyPainted (compactSelected, { 16, 16, 4, 4 }));  // the circle, left of the icon box
    EXPECT_FALSE (anyPainted (compactSelected, { 0, 0, 14, 36 })); // outside the circle
    auto compactWide = paintRow (rig.model, 0, w, 36);
    EXPECT_FALSE (anyPainted (compactWide, { 180, 0, 100, 36 }));  // no text, no chevron

    rig.model.compact = false;
    rig.model.expandSelected = false;
    rig.model.hoveredRow = -1;
    auto flat = paintRow (rig.model, 0, w, 36);
    EXPECT_FALSE (anyPainted (flat, { 12, 3, 10, 30 }));            // no selected pill at all
}
