/*
 * Checks the sidebar's folder tree by calling the handlers of ExpandedListbox, its list box and
 * its row model directly, then reading what the callbacks reported. Most tests build a TreeRig and
 * call expand, which decides the visible rows and so what each row number means. Three numberings
 * are in play: positions in allItems, visible row numbers, and the playlistIndex that identifies a
 * folder. The animation test replaces the shared animation clock and has to put it back at its
 * end.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Support/TestUtil.h"
#include "UI/SidebarFolderTree.h"

namespace
{
using Item = SidebarListBoxModel::Item;

// The parent is named by its playlistIndex, not by its position in the list, and -1 marks a
// top-level folder. Depth and hasChildren are set by hand, so a new entry must agree with its
// parent's.
Item folder (const char* name, int playlistIndex, int parentIndex, int depth, bool hasChildren)
{
    Item item;
    item.name = name;
    item.path = juce::String ("/music/") + name;
    item.trackCount = 3;
    item.depth = depth;
    item.playlistIndex = playlistIndex;
    item.parentIndex = parentIndex;
    item.hasChildren = hasChildren;
    return item;
}

// Library order deliberately not tree order: a child may come before its parent's sibling.
//   A(2) ─ A1(4) ─ A1x(6)
//        └ A2(7)
//   B(3) ─ B1(5)
//   Orphan(8), whose parent 99 does not exist
struct TreeRig
{
    TreeRig()
    {
        section.setupFolderList();
        // Other tests rely on this width: the plus button is pressed at 280 - 20, and a drop at x
        // = 400 counts as outside.
        section.setBounds (0, 0, 280, 400);
        // Positions run from 0 (A) to 6 (Orphan), and here each playlistIndex is the position plus
        // 2. So expand ({ 2 }) opens A1, whose playlistIndex is 4.
        section.allItems = { folder ("A", 2, -1, 0, true), folder ("B", 3, -1, 0, true), folder ("A1", 4, 2, 1, true),
                             folder ("B1", 5, 3, 1, false), folder ("A1x", 6, 4, 2, false), folder ("A2", 7, 2, 1, false),
                             folder ("Orphan", 8, 99, 1, false) };
        // The rows reported are visible row numbers: with A and B open, A2 has playlistIndex 7 but
        // is recorded as 2.
        section.onItemSelected = [this] (int row) { selected.push_back (row); };
        section.onItemMoved = [this] (int from, int to) { moves.push_back ({ from, to }); };
        section.onFolderDropped = [this] (const juce::String& path) { dropped.add (path); };
        section.onDeleteRequested = [this] (int row) { deletes.push_back (row); };
    }

    // Positions in allItems of the expanded folders.
    void expand (std::initializer_list<int> positions)
    {
        // Replaces the set of open folders rather than adding to it.
        section.expandedItems.clearQuick();
        for (int p : positions)
            section.expandedItems.add (p);
        // The model's rows are a separate list, so they have to be rebuilt before a test reads
        // them.
        section.rebuildVisibleRows();
    }

    // Gives the rows top to bottom in one string, with + after an open folder, so that one
    // comparison covers order, visibility and open state. The const_cast is there only to reach
    // the model, which is read and not changed.
    juce::String rowNames() const
    {
        juce::StringArray names;
        for (const auto& row : const_cast<ExpandedListbox&> (section).getModel().rows)
            names.add (row.name + (row.expanded ? "+" : ""));
        return names.joinIntoString (" ");
    }

    // The position is relative to the list box. The row clicked is not worked out from it: tests
    // pass the row number to the model separately.
    juce::MouseEvent click (int x, int y, bool right = false)
    {
        auto& lb = section.getListBox();
        const auto mods = right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
        const juce::Point<float> p ((float) x, (float) y);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys (mods), 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &lb, &lb, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
    }

    ExpandedListbox section;
    std::vector<int> selected, deletes;
    std::vector<std::pair<int, int>> moves;
    juce::StringArray dropped;
};
} // namespace

TEST (SidebarFolderTree, VisibleRowsFollowTheExpandedFolders)
{
    struct Case
    {
        std::initializer_list<int> expanded;  // positions in allItems
        const char* rows;
    };
    // Orphan appears in none of these, since its parent cannot be found. A2 has to come out before
    // B although it stands after B1 in allItems.
    const Case cases[] = {
        { {}, "A B" },
        { { 0, 1 }, "A+ A1 A2 B+ B1" },  // what a library rebuild leaves: top level open
        { { 0, 1, 2 }, "A+ A1+ A1x A2 B+ B1" },
        { { 2 }, "A B" },                // a sub-folder open below a closed parent stays hidden
        { { 1 }, "A B+ B1" },
    };
    for (const auto& c : cases)
    {
        TreeRig rig;
        rig.expand (c.expanded);
        EXPECT_EQ (rig.rowNames(), c.rows);
    }

    // An empty library gives no rows, and looking up row 0 answers -1.
    TreeRig empty;
    empty.section.allItems.clear();
    empty.expand ({});
    EXPECT_EQ (empty.section.getModel().getNumRows(), 0);
    EXPECT_EQ (empty.section.getTopLevelFolderIndex (0), -1);
}

TEST (SidebarFolderTree, TopLevelFolderOfARow)
{
    TreeRig rig;
    rig.expand ({ 0, 1, 2 }); // A+ A1+ A1x A2 B+ B1
    // Each pair is a row and the row of its top-level folder. A1x in row 2 climbs two levels to A
    // in row 0, and B1 in row 5 leads to B in row 4. Rows 6 and -1 lie just outside the list.
    const std::pair<int, int> cases[] = { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 4 }, { 5, 4 }, { 6, -1 }, { -1, -1 } };
    for (auto [row, top] : cases)
        EXPECT_EQ (rig.section.getTopLevelFolderIndex (row), top) << "row " << row;
}

TEST (SidebarFolderTree, ExpandAndCollapseKeepTheSelectionByIdentity)
{
    TreeRig rig;
    rig.expand ({ 0, 1, 2 }); // A+ A1+ A1x A2 B+ B1
    ASSERT_TRUE (rig.section.selectPlaylistIndex (5)); // B1, row 5
    // Selecting from code must not call onItemSelected; only user gestures are reported.
    EXPECT_TRUE (rig.selected.empty());

    // Collapsing A moves B1 up; it stays selected.
    rig.section.toggleFolder (0);
    // Closing A takes away A1, A1x and A2, so B1 goes from row 5 to row 2.
    EXPECT_EQ (rig.rowNames(), "A B+ B1");
    // The model keeps its own selected row next to the list box's, and the two have to agree after
    // the rows shift.
    EXPECT_EQ (rig.section.getModel().selectedRow, 2);
    EXPECT_EQ (rig.section.getListBox().getSelectedRow(), 2);

    // Collapsing B hides the selected folder: nothing is selected, and reopening does not bring it back.
    rig.section.toggleFolder (1);
    EXPECT_EQ (rig.section.getListBox().getNumSelectedRows(), 0);
    rig.section.toggleFolder (1);
    EXPECT_EQ (rig.rowNames(), "A B+ B1");
    EXPECT_EQ (rig.section.getListBox().getNumSelectedRows(), 0);
    EXPECT_TRUE (rig.selected.empty());

    // A folder without children does not toggle.
    rig.section.toggleFolder (2);
    // Row 2 is B1, which has no children.
    EXPECT_EQ (rig.rowNames(), "A B+ B1");
}

TEST (SidebarFolderTree, RowClicksReportTheRightGesture)
{
    TreeRig rig;
    rig.expand ({ 0, 1 }); // A+ A1 A2 B+ B1
    int toggles = 0, rightClicks = 0;
    rig.section.onItemRightClicked = [&] (int, const juce::MouseEvent&) { ++rightClicks; };
    // This replaces the model's handler, so no click really opens or closes a folder and the row
    // numbers stay valid through the test.
    rig.section.getModel().onToggleExpand = [&] (int) { ++toggles; };
    auto& model = rig.section.getModel();

    model.listBoxItemClicked (1, rig.click (30, 5, true));          // right button on A1
    // The zone moves right by 16 points per level. This click is at x = 39 in a depth-1 row and
    // toggles; the next is at x = 45 in a depth-0 row, already past its zone.
    model.listBoxItemClicked (1, rig.click (16 + 21 + 2, 5));       // the chevron zone of a depth-1 row...
    model.listBoxItemClicked (0, rig.click (16 * 0 + 21 + 24, 5));  // ...and the first point after row 0's zone
    model.listBoxItemClicked (2, rig.click (40, 5));                // A2 has no children: no toggle, not selected
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (toggles, 1);
    // No row is selected yet, and the model reports a click only on the selected row. That is why
    // the same kind of click on A2 is reported once it has been selected below.
    EXPECT_TRUE (rig.selected.empty());

    rig.section.selectPlaylistIndex (7); // A2
    model.listBoxItemClicked (2, rig.click (120, 5));
    EXPECT_EQ (rig.selected, std::vector<int> { 2 });
}

TEST (SidebarFolderTree, DragReorderReportsOnlyRealMoves)
{
    TreeRig rig;
    rig.expand ({ 0, 1 }); // five rows of 26 points
    auto& lb = rig.section.getListBox();
    const auto drop = [&] (const juce::var& description, int x, int y)
    {
        juce::DragAndDropTarget::SourceDetails details (description, nullptr, { x, y });
        lb.itemDropped (details);
    };
    struct Case
    {
        juce::var description;
        int x, y;
        std::vector<std::pair<int, int>> moves;
    };
    // Rows are 26 points high, so y = 3 * 26 + 2 = 80 falls in row 3. y = 520 lies below all five
    // rows and counts as the last one, row 4. The number in the description is the visible row
    // dragged, so 9 matches nothing.
    const Case cases[] = {
        { "sidebar_folder_0", 50, 3 * 26 + 2, { { 0, 3 } } },
        { "sidebar_folder_3", 50, 3 * 26 + 2, {} },        // onto its own place
        { "sidebar_folder_4", 50, 20 * 26, {} },           // below the last row, which is the one dragged
        { "sidebar_folder_1", 50, 20 * 26, { { 1, 4 } } }, // below the last row
        { "sidebar_folder_1", 400, 10, {} },               // outside the list's width
        { "sidebar_folder_9", 50, 10, {} },                // not a row
        { "track_3", 50, 10, {} },                         // another kind of drag
    };
    for (const auto& c : cases)
    {
        rig.moves.clear();
        drop (c.description, c.x, c.y);
        EXPECT_EQ (rig.moves, c.moves) << c.description.toString() << " at " << c.y;
    }
    EXPECT_FALSE (lb.isInterestedInDragSource ({ "track_3", nullptr, {} }));
    // No insertion line may be left on screen after the drops, whether they were accepted or
    // refused.
    EXPECT_FALSE (lb.isDragLineShown());
}

TEST (SidebarFolderTree, FileDropsReportTheFolderAndDeleteNeedsThePlainKey)
{
    korvotest::TempDir tmp;
    const auto dir = tmp.file ("Albums");
    // The folder and the song must exist on disk: a file is reported as the folder it lies in, and
    // a missing path is not reported at all.
    dir.createDirectory();
    const auto song = dir.getChildFile ("song.flac");
    song.replaceWithText ("x");

    TreeRig rig;
    rig.expand ({ 0, 1 });
    auto& lb = rig.section.getListBox();
    // In the third case two paths are dropped, yet only the folder of the first is reported.
    const std::pair<juce::StringArray, juce::String> drops[] = {
        { { song.getFullPathName() }, dir.getFullPathName() },
        { { dir.getFullPathName() }, dir.getFullPathName() },
        { { song.getFullPathName(), tmp.get().getFullPathName() }, dir.getFullPathName() },
        { { tmp.file ("gone").getFullPathName() }, {} },
    };
    for (const auto& [files, expected] : drops)
    {
        rig.dropped.clear();
        lb.filesDropped (files, 10, 10);
        // Comparing the whole array also catches a folder reported twice.
        EXPECT_EQ (rig.dropped, expected.isEmpty() ? juce::StringArray() : juce::StringArray (expected)) << files[0];
    }

    rig.section.selectPlaylistIndex (4); // A1, row 1
    const std::pair<juce::KeyPress, bool> keys[] = {
        { juce::KeyPress (juce::KeyPress::deleteKey), true },
        { juce::KeyPress (juce::KeyPress::backspaceKey), false },
        { juce::KeyPress (juce::KeyPress::deleteKey, juce::ModifierKeys::commandModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0), false },
    };
    for (const auto& [key, reported] : keys)
    {
        rig.deletes.clear();
        lb.keyPressed (key);
        // The value reported is the visible row 1, not the playlistIndex 4 used to select the
        // folder.
        EXPECT_EQ (rig.deletes, reported ? std::vector<int> { 1 } : std::vector<int> {}) << key.getTextDescription();
    }
}

TEST (SidebarFolderTree, HeaderPressTogglesTheSectionButNotOnThePlusButton)
{
    TreeRig rig;
    int changes = 0, adds = 0;
    rig.section.onExpandedChanged = [&] { ++changes; };
    rig.section.onAddClicked = [&] { ++adds; };
    const auto press = [&] (int x, int y)
    {
        const juce::Point<float> p ((float) x, (float) y);
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f,
                                  0.0f, 0.0f, 0.0f, &rig.section, &rig.section, juce::Time::getCurrentTime(), p,
                                  juce::Time::getCurrentTime(), 1, false);
        // Calling the section's handler directly skips the usual routing of a press to the child
        // under the mouse, so the section itself has to recognise the plus button's place.
        rig.section.mouseDown (e);
    };

    press (280 - 20, 18); // on the plus button, inside the header
    EXPECT_TRUE (rig.section.isExpanded());
    press (100, 200);     // below the header
    EXPECT_TRUE (rig.section.isExpanded());
    press (100, 18);
    EXPECT_FALSE (rig.section.isExpanded());
    EXPECT_FALSE (rig.section.getListBox().isVisible());
    // Only the last of the three presses may change the state.
    EXPECT_EQ (changes, 1);

    rig.section.getAddButton().mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                            &rig.section.getAddButton(), &rig.section.getAddButton(),
                                                            juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    // A count of 1 also shows that the first press, sent to the section at the button's place, did
    // not add anything.
    EXPECT_EQ (adds, 1);
}

TEST (SidebarFolderTree, HoverAndChevronAnimationsRunFromWhereTheyStand)
{
    double now = 5000.0;
    // The source is shared and holds a reference to the local now, so it must be reset before this
    // function returns. For that reason the checks here are EXPECTs, which carry on after a
    // failure, where an ASSERT would leave early.
    korvo::anim::Clock::setSourceForTesting ([&now] { return now; });
    // Moving the clock does nothing by itself; the animators take the new time when they are
    // updated.
    const auto advance = [&now] (double ms)
    {
        now += ms;
        korvo::anim::AnimatorUpdater::updateAllForTesting();
    };

    PlaylistAddButton button;
    button.startHoverAnimation (1.0f);
    advance (60.0);
    // Only a value strictly between the ends is asked for, so the test does not depend on the
    // easing curve.
    const float halfway = button.getHoverProgress();
    EXPECT_GT (halfway, 0.0f);
    EXPECT_LT (halfway, 1.0f);

    // Leaving before the 120 ms are over turns back from the value reached, not from 1.
    button.startHoverAnimation (0.0f);
    // An update with no time passed shows the value the reversed animation starts from.
    advance (0.0);
    EXPECT_NEAR (button.getHoverProgress(), halfway, 1e-4);
    advance (60.0);
    EXPECT_LT (button.getHoverProgress(), halfway);
    advance (200.0);
    EXPECT_FLOAT_EQ (button.getHoverProgress(), 0.0f);

    // The section chevron turns 180 -> 0 when collapsed and 0 -> 180 when opened again.
    ExpandedListbox section;
    section.setupFolderList();
    section.setSize (280, 300);
    // The section starts open with its chevron at 180, so the first toggle closes it.
    section.toggleSection();
    advance (250.0);
    EXPECT_FLOAT_EQ (section.getChevronRotation(), 0.0f);
    section.toggleSection();
    advance (100.0);
    EXPECT_GT (section.getChevronRotation(), 0.0f);
    EXPECT_LT (section.getChevronRotation(), 180.0f);
    // Together with the 100 ms before, this makes the same 250 ms the closing was given.
    advance (150.0);
    EXPECT_FLOAT_EQ (section.getChevronRotation(), 180.0f);

    korvo::anim::Clock::setSourceForTesting (nullptr);
}

// A folder's track count is shown whole however many digits it has: 3,000 tracks never read as
// 300, nor 30,000 as 3,000.
TEST (SidebarFolderTree, ATrackCountOfAnyLengthIsDrawnWhole)
{
    // Paints a single unselected row onto a transparent image of fixed size. Everything but the
    // count is the same in each call, so any difference between two images comes from the number.
    const auto paintedCount = [] (int count)
    {
        SidebarListBoxModel model;
        auto item = folder ("Music", 2, -1, 0, false);
        item.trackCount = count;
        model.rows = { item };
        juce::Image image (juce::Image::ARGB, 280, 30, true);
        juce::Graphics g (image);
        model.paintListBoxItem (0, g, 280, 30, false);
        return image;
    };
    for (const int shorter : { 3, 30, 300, 3000, 30000 })
    {
        SCOPED_TRACE (shorter);
        // If digits were cut off, a count and ten times that count could paint the same pixels.
        // The last pair compares 30,000 with 300,000, so six digits are covered.
        EXPECT_FALSE (korvotest::samePixels (paintedCount (shorter), paintedCount (shorter * 10)));
    }
}
