/*
 * Draws and runs a collapsible sidebar section that holds a folder tree with an add button in its
 * header. The section keeps the whole tree in allItems and the open folders in expandedItems, and
 * flattens them into the model's rows, which the list paints and reports clicks on. Row numbers
 * are therefore valid only until the next rebuild, while a playlistIndex identifies an item across
 * rebuilds. Clicks, drags, drops and the delete key travel from the list or its model through
 * callbacks to the section, which passes them to its owner. Code that changes rows or selection
 * itself raises suppressSelectionCallback, so that the owner hears of the user's choices only.
 */
#include "UI/SidebarFolderTree.h"
#include "UI/Controls/KeyboardFocusRing.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/DroppedPaths.h"

#include <unordered_map>
#include <unordered_set>

namespace
{
const juce::Font& folderNameFont()
{
    // Made once: the row painter runs for every visible row on every paint.
    static const juce::Font font = Theme::Fonts::getSidebarFont();
    return font;
}

// Positions and expansion of the tree's source, looked up in constant time during one rebuild.
struct TreeIndex
{
    std::unordered_map<int, int> firstPositionOf;  // playlistIndex -> position in allItems
    std::unordered_set<int> expanded;              // positions

    TreeIndex (const juce::Array<SidebarListBoxModel::Item>& items, const juce::Array<int>& expandedItems)
    {
        for (int i = 0; i < items.size(); ++i)
            firstPositionOf.emplace (items.getReference (i).playlistIndex, i);
        for (auto p : expandedItems)
            expanded.insert (p);
    }

    // True when this item and all its ancestors are expanded, which is the condition for its
    // children to show. For a child of folder 7, itself inside top-level folder 3, the call with 7
    // needs both 7 and 3 expanded. An index that is not found gives false.
    bool isVisible (const juce::Array<SidebarListBoxModel::Item>& items, int playlistIndex) const
    {
        // Walks up at most once per item, so a damaged parent chain cannot loop.
        for (int steps = 0; steps <= items.size(); ++steps)
        {
            const auto it = firstPositionOf.find (playlistIndex);
            if (it == firstPositionOf.end() || expanded.count (it->second) == 0)
                return false;
            const auto& item = items.getReference (it->second);
            if (item.depth < 1)
                return true;
            playlistIndex = item.parentIndex;
        }
        return false;
    }
};
} // namespace

//==================================================================================================
// SidebarListBoxModel
void SidebarListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // A list box may ask for rows past the end of the data, so the number is checked before it is
    // used.
    if (row < 0 || row >= (int) rows.size())
        return;
    const auto& item = rows[(size_t) row];
    // The highlight follows the model's own selectedRow, not the list's flag, so code that
    // suppresses the selection callback must set selectedRow itself.
    const bool selected = row == selectedRow;
    const auto ink = Theme::Colours::sidebarText;

    if (selected)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (16.0f, 2.0f, (float) juce::jmax (width - 16, 0), (float) juce::jmax (height - 4, 0), 8.0f);
    }

    // Columns are cut from the left out of `avail`. For width 200 and depth 2: avail 164 less
    // indent 32 is 132, x is 58, the text starts at 58 + 14 + 22 + 4 = 98 and has 92 px, ending at
    // 190. Each step is clamped at zero for a very narrow sidebar.
    int avail = juce::jmax (width - 36, 0);
    int x = 26;
    if (item.depth >= 1)
    {
        const int indent = juce::jmin (16 * item.depth, avail);
        x += indent;
        avail -= indent;
    }
    // Rows without children keep this column empty, so the icons of siblings line up.
    const int chevronW = juce::jmin (avail, 14);

    if (item.hasChildren)
    {
        const float s = (float) juce::jmax (chevronW - 4, 0), t = (float) juce::jmax (height - 4, 0);
        const float cx = (float) x + 2.0f + s / 2.0f, cy = t / 2.0f + 2.0f, r = juce::jmin (s, t) / 2.0f;
        juce::Path tri;
        // For a 26 px row the half size r is 5 and the centre lies at y = 13. An open folder's
        // triangle points down, from y = 11 to 17; a closed one points right.
        if (item.expanded)
            tri.addTriangle (cx - r, cy - 0.4f * r, cx + r, cy - 0.4f * r, cx, cy + 0.8f * r);
        else
            tri.addTriangle (cx - 0.4f * r, cy - r, cx + 0.8f * r, cy, cx - 0.4f * r, cy + r);
        g.setColour (ink.withAlpha ((juce::uint8) 0xB2));
        g.fillPath (tri);
    }

    const int iconW = juce::jmin (avail - chevronW, 22);
    if (auto icon = SvgIcons::createFolderIcon (20.0f, juce::Colour (0xFFFFC1A7)))
        icon->drawWithin (g, juce::Rectangle<float> ((float) (x + chevronW + 3), 3.0f, (float) juce::jmax (iconW - 6, 0),
                                                     (float) juce::jmax (height - 6, 0)),
                          juce::RectanglePlacement::centred, 1.0f);

    const int textX = x + chevronW + iconW + 4;
    int textW = juce::jmax (avail - chevronW - iconW - 4, 0);
    if (item.trackCount > 0)
    {
        const juce::String count (item.trackCount);
        const juce::Font countFont (Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 16.0f));
        // 30 px holds three digits; a longer count takes the room it needs, as cut it read as
        // another number (3000 as 300).
        const int countW = juce::jmin (textW, juce::jmax (30, (int) std::ceil (countFont.getStringWidthFloat (count)) + 4));
        g.setColour (ink.withAlpha ((juce::uint8) (selected ? 0xB2 : 0x80)));
        g.setFont (countFont);
        // The count takes the right end of the text column: of 92 px with a 30 px count, the
        // number starts 62 px in and the name keeps those 62 px.
        g.drawText (count, textX + textW - countW, 0, countW, height, juce::Justification::centred, false);
        textW -= countW;
    }

    g.setColour (selected ? ink : ink.withAlpha ((juce::uint8) 0xCC));
    g.setFont (folderNameFont());
    g.drawText (item.name, textX, 0, textW, height, juce::Justification::centredLeft, true);
}

void SidebarListBoxModel::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (row < 0 || row >= (int) rows.size())
        return;
    const auto& item = rows[(size_t) row];
    if (e.mods.isRightButtonDown())
    {
        if (onRowRightClicked)
            onRowRightClicked (row, e);
        return;
    }
    // Must follow the indent used in painting. At depth 1 the triangle's column is 42 to 56, and
    // the clickable zone reaches from 37 up to but not including 61, so it is easier to hit.
    const int chevronLeft = 16 * item.depth + 21;
    if (item.hasChildren && e.x >= chevronLeft && e.x < chevronLeft + 24)
    {
        // The section's handler rebuilds `rows`, which leaves `item` dangling; nothing may read it
        // after this call.
        if (onToggleExpand)
            onToggleExpand (row);
        return;
    }
    // A click on the row already selected changes no selection, so selectedRowsChanged stays
    // silent and the click is reported here. The owner's handler can thus run repeatedly for the
    // same row.
    if (row == selectedRow && onRowSelected)
        onRowSelected (row);
}

// Also runs with -1 when the selection is cleared, so onRowSelected must accept that value. While
// suppressed it leaves selectedRow alone, and the suppressing code is responsible for it.
void SidebarListBoxModel::selectedRowsChanged (int lastRowSelected)
{
    if (suppressSelectionCallback)
        return;
    selectedRow = lastRowSelected;
    if (onRowSelected)
        onRowSelected (lastRowSelected);
}

// Carries the visible row number behind the prefix that itemDropped looks for. An empty value
// means that no drag starts.
juce::var SidebarListBoxModel::getDragSourceDescription (const juce::SparseSet<int>& selected)
{
    if (selected.size() != 1)
        return {};
    const int row = selected[0];
    if (row < 0 || row >= (int) rows.size())
        return {};
    return juce::String (SidebarListBox::dragPrefix) + juce::String (row);
}

//==================================================================================================
// SidebarListBox
void SidebarListBox::focusLost (FocusChangeType)
{
    // Clearing the rows reaches the model's selectedRowsChanged, so the owner is told of row -1 if
    // something was selected.
    deselectAllRows();
}

void SidebarListBox::paintOverChildren (juce::Graphics& g)
{
    juce::ListBox::paintOverChildren (g);
    if (! isDragLineShown() || dragPosition.x < 0 || dragPosition.x >= getWidth())
        return;
    const int i = getInsertionIndexForPosition (dragPosition.x, dragPosition.y);
    // An index equal to the row count is valid: it is the boundary below the last row.
    if (i < 0 || i > getModel()->getNumRows())
        return;
    // At the row boundary as the list shows it: a scrolled list moves its rows up.
    const auto* view = getViewport();
    const int top = view != nullptr ? view->getY() - view->getViewPositionY() : 0;
    g.setColour (Theme::Colours::accent);
    // With the view at y = 0 scrolled by 40 px and rows of 26 px, boundary 3 gives -40 + 78 - 1 =
    // 37; the 2 px line straddles the boundary.
    g.fillRect (8, top + i * getRowHeight() - 1, getWidth() - 16, 2);
}

bool SidebarListBox::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    // Only an unmodified Delete with exactly one selected row is taken here; other keys keep the
    // list box's own handling.
    if (key.getKeyCode() == juce::KeyPress::deleteKey && plain && getNumSelectedRows() == 1 && onDeleteKey)
    {
        onDeleteKey (getSelectedRow());
        return true;
    }
    return juce::ListBox::keyPressed (key);
}

static bool hasFolderPrefix (const juce::var& description)
{
    return description.toString().startsWith (SidebarListBox::dragPrefix);
}

bool SidebarListBox::isInterestedInDragSource (const SourceDetails& details)
{
    return hasFolderPrefix (details.description);
}

void SidebarListBox::itemDragEnter (const SourceDetails& details)
{
    itemDragActive = true;
    dragPosition = details.localPosition;
}

void SidebarListBox::itemDragMove (const SourceDetails& details)
{
    if (! hasFolderPrefix (details.description))
        return;
    dragPosition = details.localPosition;
    repaint();
}

void SidebarListBox::itemDragExit (const SourceDetails&)
{
    itemDragActive = false;
    repaint();
}

void SidebarListBox::itemDropped (const SourceDetails& details)
{
    itemDragActive = false;
    repaint();
    if (! hasFolderPrefix (details.description))
        return;
    const int from = details.description.toString().fromFirstOccurrenceOf (dragPrefix, false, false).getIntValue();
    // The position gives a boundary between rows, from 0 to the row count, or -1 when the pointer
    // is outside the list's width.
    const int to = getInsertionIndexForPosition (details.localPosition.x, details.localPosition.y);
    const int rowCount = getModel() != nullptr ? getModel()->getNumRows() : 0;
    if (to == -1 || from < 0 || from >= rowCount)
        return;
    // A drop below the last row becomes the last row: with 5 rows, boundary 5 turns into target 4.
    // A target equal to the source row is no move and is not reported.
    const int target = juce::jmin (to, rowCount - 1);
    if (target != from && onReorder)
        onReorder (from, target);
}

bool SidebarListBox::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Accepts any non-empty drag, since the content is examined only at the drop; a drop that
    // yields no folder then ends without a callback.
    return ! files.isEmpty();
}

void SidebarListBox::fileDragEnter (const juce::StringArray&, int x, int y)
{
    fileDragActive = true;
    dragPosition = { x, y };
    repaint();
}

void SidebarListBox::fileDragMove (const juce::StringArray&, int x, int y)
{
    dragPosition = { x, y };
    repaint();
}

void SidebarListBox::fileDragExit (const juce::StringArray&)
{
    fileDragActive = false;
    repaint();
}

void SidebarListBox::filesDropped (const juce::StringArray& files, int, int)
{
    fileDragActive = false;
    repaint();
    const auto folder = korvo::droppedFolder (files);
    if (folder == juce::File())
        return;
    if (onFolderDropped)
        onFolderDropped (folder.getFullPathName());
}

//==================================================================================================
// PlaylistAddButton
PlaylistAddButton::PlaylistAddButton()
{
    // Hover is painted from hoverProgress by the animation, which asks for its own repaints.
    setRepaintsOnMouseActivity (false);
    setWantsKeyboardFocus (true);
    // If a click took the focus from the folder list, the list's focusLost would clear its
    // selection.
    setMouseClickGrabsKeyboardFocus (false);
}

void PlaylistAddButton::mouseDown (const juce::MouseEvent&)
{
    // Acts on the press, not on the release.
    if (onClick)
        onClick();
}

bool PlaylistAddButton::keyPressed (const juce::KeyPress& key)
{
    if (! pressesFocusedControl (key))
        return false;
    if (onClick)
        onClick();
    return true;
}

void PlaylistAddButton::mouseEnter (const juce::MouseEvent&) { startHoverAnimation (1.0f); }
void PlaylistAddButton::mouseExit (const juce::MouseEvent&) { startHoverAnimation (0.0f); }

// Starts from the current progress, so a pointer that leaves halfway does not make the colour
// jump: from 0.6 towards 0, the middle of the run gives 0.3. A difference below 0.01 is applied at
// once without an animation.
void PlaylistAddButton::startHoverAnimation (float target)
{
    animator.reset();
    if (std::abs (hoverProgress - target) < 0.01f)
    {
        hoverProgress = target;
        repaint();
        return;
    }
    const float start = hoverProgress;
    juce::Component::SafePointer<PlaylistAddButton> safeThis (this);
    animator = korvo::anim::ValueAnimatorBuilder()
                   .withDurationMs (120.0)
                   .withEasing (korvo::anim::Easings::createEaseOut())
                   .withValueChangedCallback ([safeThis, start, target] (float p)
                   {
                       // The safe pointer turns null when the button is deleted, so a late
                       // animation step does nothing.
                       if (safeThis == nullptr)
                           return;
                       safeThis->hoverProgress = start + p * (target - start);
                       safeThis->repaint();
                   })
                   .build();
    updater.addAnimator (*animator);
    animator->start();
}

void PlaylistAddButton::paint (juce::Graphics& g)
{
    const auto inner = juce::Rectangle<int> (4, 4, juce::jmax (getWidth() - 8, 0), juce::jmax (getHeight() - 8, 0));
    const auto accent = Theme::Colours::accent;
    if (hoverProgress > 0.01f)
    {
        g.setColour (accent.withAlpha (hoverProgress * 0.15f));
        g.fillRoundedRectangle (inner.toFloat(), (float) getHeight() / 2.0f);
    }
    // The same progress drives the icon's tint: the sidebar ink at 0, the accent laid over it at
    // 1.
    const auto colour = Theme::Colours::sidebarText.overlaidWith (accent.withMultipliedAlpha (hoverProgress));
    auto icon = iconFactory ? iconFactory (18.0f, colour) : SvgIcons::createAddPlaylistIcon (18.0f, colour);
    if (icon != nullptr)
        icon->drawWithin (g, juce::Rectangle<float> ((float) ((inner.getWidth() - 20) / 2 + 4), (float) ((inner.getHeight() - 20) / 2 + 4), 20.0f, 20.0f),
                          juce::RectanglePlacement::centred, 1.0f);
}

//==================================================================================================
// ExpandedListbox
ExpandedListbox::ExpandedListbox()
{
    listBox.setRowHeight (26);
    makeChevron();
    addAndMakeVisible (addButton);
    addButton.onClick = [this]
    {
        if (onAddClicked)
            onAddClicked();
    };
}

// The list is separated from the model before either is destroyed, so it cannot call a model that
// no longer exists.
ExpandedListbox::~ExpandedListbox()
{
    chevronAnimator.reset();
    listBox.setModel (nullptr);
}

void ExpandedListbox::makeChevron()
{
    // Remembered so that paint can notice a theme change and make the icon again.
    chevronColour = Theme::Colours::sidebarText;
    chevronIcon = expanded ? SvgIcons::createChevronUpIcon (14.0f, chevronColour)
                           : SvgIcons::createChevronDownIcon (14.0f, chevronColour);
}

// Turns the section into one with a folder list. The lambdas look up the section's own callbacks
// when they run, so the owner may set those before or after this call.
void ExpandedListbox::setupFolderList()
{
    model.onRowSelected = [this] (int row)
    {
        if (onItemSelected)
            onItemSelected (row);
    };
    model.onRowRightClicked = [this] (int row, const juce::MouseEvent& e)
    {
        if (onItemRightClicked)
            onItemRightClicked (row, e);
    };
    model.onToggleExpand = [this] (int row) { toggleFolder (row); };

    listBox.setModel (&model);
    listBox.setOutlineThickness (0);
    listBox.setColour (juce::ListBox::backgroundColourId, Theme::Colours::transparent);
    listBox.setMultipleSelectionEnabled (false);
    listBox.onReorder = [this] (int from, int to)
    {
        if (onItemMoved)
            onItemMoved (from, to);
    };
    listBox.onFolderDropped = [this] (const juce::String& path)
    {
        if (onFolderDropped)
            onFolderDropped (path);
    };
    listBox.onDeleteKey = [this] (int row)
    {
        if (onDeleteRequested)
            onDeleteRequested (row);
    };
    addAndMakeVisible (listBox);
    // resized places the list only when this flag is set, so it must be set before the call below.
    hasFolderList = true;
    resized();
}

// Run this after allItems or expandedItems changed. It leaves the model's selectedRow untouched
// although rows may have shifted, so the caller restores or clears the selection afterwards, as
// toggleFolder does.
void ExpandedListbox::rebuildVisibleRows()
{
    // updateContent can drop a selection that lies beyond the new end of the list; that is not a
    // choice of the user.
    model.suppressSelectionCallback = true;
    model.rows.clear();

    if (! allItems.isEmpty())
    {
        const TreeIndex index (allItems, expandedItems);

        // Children by parent, siblings in library order; a pre-order walk from the top level.
        std::unordered_map<int, std::vector<int>> children;
        // Example as (playlistIndex, parentIndex): (10, -1), (11, 10), (12, -1), (13, 10) at
        // positions 0 to 3 are walked in the order 0, 1, 3, 2, so both children follow their
        // parent.
        for (int i = 0; i < allItems.size(); ++i)
            children[allItems.getReference (i).parentIndex].push_back (i);

        std::vector<int> order;
        order.reserve ((size_t) allItems.size());
        std::unordered_set<int> visited;
        std::vector<std::pair<int, size_t>> stack; // (parent value, next child)
        // The walk starts at parent value -1, so an item is listed only if its chain of parents
        // leads there. The explicit stack keeps deep trees off the call stack.
        stack.emplace_back (-1, 0);
        while (! stack.empty())
        {
            auto& [parent, next] = stack.back();
            const auto it = children.find (parent);
            if (it == children.end() || next >= it->second.size())
            {
                stack.pop_back();
                continue;
            }
            // `parent` and `next` refer into the stack's last element, and the emplace_back below
            // may move the storage. The counter is therefore advanced first, and neither name is
            // used after the push.
            const int pos = it->second[next++];
            // Each position is taken once, which ends the walk even when parent links form a
            // circle or a playlistIndex repeats.
            if (! visited.insert (pos).second)
                continue;
            order.push_back (pos);
            stack.emplace_back (allItems.getReference (pos).playlistIndex, 0);
        }

        model.rows.reserve (order.size());
        for (const int pos : order)
        {
            const auto& item = allItems.getReference (pos);
            // Top-level items always show. A deeper one needs its parent and every folder above
            // that open.
            if (item.depth > 0 && ! index.isVisible (allItems, item.parentIndex))
                continue;
            auto row = item;
            // The flag is set on the copy, from expandedItems; the source item stays unchanged.
            row.expanded = index.expanded.count (pos) != 0;
            model.rows.push_back (std::move (row));
        }
    }

    listBox.updateContent();
    model.suppressSelectionCallback = false;
}

bool ExpandedListbox::isTreeItemVisible (int playlistIndex) const
{
    return TreeIndex (allItems, expandedItems).isVisible (allItems, playlistIndex);
}

// Searches the visible rows only: an item under a closed folder gives false and the present
// selection stays. The owner is not notified, whatever the notification argument says.
bool ExpandedListbox::selectPlaylistIndex (int playlistIndex, juce::NotificationType)
{
    for (size_t r = 0; r < model.rows.size(); ++r)
    {
        if (model.rows[r].playlistIndex != playlistIndex)
            continue;
        model.suppressSelectionCallback = true;
        // Set by hand, because the suppressed callback does not update it.
        model.selectedRow = (int) r;
        listBox.selectRow ((int) r);
        model.suppressSelectionCallback = false;
        return true;
    }
    return false;
}

// Clears the list's selection and the model's record of it together, without telling the owner.
void ExpandedListbox::clearSelection()
{
    model.suppressSelectionCallback = true;
    listBox.deselectAllRows();
    model.selectedRow = -1;
    model.suppressSelectionCallback = false;
}

// Climbs from a visible row to its top-level ancestor's row: a row at depth 2 goes to its parent
// at depth 1, then to depth 0. An invalid row gives -1; if no parent stands above, the row reached
// so far is returned.
int ExpandedListbox::getTopLevelFolderIndex (int row) const
{
    const auto& rows = model.rows;
    if (row < 0 || row >= (int) rows.size())
        return -1;
    for (;;)
    {
        const auto& item = rows[(size_t) row];
        if (item.depth <= 0)
            return row;
        int parentRow = -1;
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].playlistIndex == item.parentIndex)
            {
                parentRow = (int) r;
                break;
            }
        // Only a parent above the row counts, so the walk always moves up and ends.
        if (parentRow < 0 || parentRow >= row)
            return row;
        row = parentRow;
    }
}

void ExpandedListbox::toggleFolder (int row)
{
    if (row < 0 || row >= (int) model.rows.size())
        return;
    // The expansion list holds positions in allItems, not visible rows, so the row is translated
    // through its playlistIndex.
    const int playlistIndex = model.rows[(size_t) row].playlistIndex;
    int c = -1;
    for (int i = 0; i < allItems.size(); ++i)
        if (allItems.getReference (i).playlistIndex == playlistIndex)
        {
            c = i;
            break;
        }
    if (c < 0 || ! allItems.getReference (c).hasChildren)
        return;

    if (expandedItems.contains (c))
        expandedItems.removeAllInstancesOf (c);
    else
        expandedItems.add (c);

    // Row numbers shift in the rebuild, so the selection is carried over by playlistIndex. If row
    // 4 is selected and a folder above it closes over two rows, the same item is selected again at
    // row 2. An item hidden by the closing folder loses its selection.
    const int sel = model.selectedRow;
    if (sel < 0 || sel >= (int) model.rows.size())
    {
        rebuildVisibleRows();
        clearSelection();
        return;
    }
    const int selectedIndex = model.rows[(size_t) sel].playlistIndex;
    rebuildVisibleRows();
    if (selectedIndex < 0 || ! selectPlaylistIndex (selectedIndex))
        clearSelection();
}

void ExpandedListbox::startChevronAnimation (float from, float to)
{
    juce::Component::SafePointer<ExpandedListbox> safeThis (this);
    chevronAnimator = korvo::anim::ValueAnimatorBuilder()
                          .withDurationMs (200.0)
                          .withEasing (korvo::anim::Easings::createEaseOut())
                          .withValueChangedCallback ([safeThis, from, to] (float p)
                          {
                              if (safeThis == nullptr)
                                  return;
                              // Degrees between the two ends: from 0 to 180, a progress of 0.25
                              // gives 45.
                              safeThis->chevronRotation = from + p * (to - from);
                              safeThis->repaint();
                          })
                          .build();
    updater.addAnimator (*chevronAnimator);
    chevronAnimator->start();
}

// The flag changes first because the icon, the list's visibility and resized all read it.
void ExpandedListbox::toggleSection()
{
    expanded = ! expanded;
    makeChevron();
    chevronAnimator.reset();
    if (expanded)
        startChevronAnimation (0.0f, 180.0f);
    else
        startChevronAnimation (180.0f, 0.0f);

    if (hasFolderList)
        listBox.setVisible (expanded);
    resized();
    repaint();
    if (auto* parent = getParentComponent())
        parent->resized();
    if (onExpandedChanged)
        onExpandedChanged();
}

void ExpandedListbox::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // Only the header toggles the section, and the add button's area is left out of it.
    if (addButton.getBounds().contains (p) || ! headerArea.contains (p))
        return;
    toggleSection();
}

void ExpandedListbox::resized()
{
    const int w = getWidth(), h = getHeight();
    headerArea = { 0, 0, w, juce::jmin (h, headerHeight) };
    addButton.setBounds (w - 32, 6, 24, 24);
    // A closed section gives the list empty bounds, so it takes no room.
    if (hasFolderList)
        listBox.setBounds (expanded ? juce::Rectangle<int> (0, headerArea.getHeight(), w, juce::jmax (0, h - headerArea.getHeight()))
                                    : juce::Rectangle<int>());
}

void ExpandedListbox::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (Theme::Colours::sidebarSeparator);
    g.fillRect (12, 0, w - 12, 1);
    g.fillRect (12, h - 1, w - 12, 1);

    const int x = headerArea.getX(), y = headerArea.getY(), hw = headerArea.getWidth(), hh = headerArea.getHeight();
    // For width 200: 176 after the margins, 144 for the text, lead 24. The title then starts at 40
    // and is 116 wide, ending at 156, before the add button at 168.
    const int a = juce::jmax (hw - 24, 0);
    const int textSpace = a >= 32 ? a - 32 : 0;
    const int lead = juce::jmin (textSpace, 24);

    // The theme may have switched the sidebar ink since the chevron was made.
    if (chevronColour != Theme::Colours::sidebarText)
        makeChevron();

    if (chevronIcon != nullptr)
    {
        const juce::Rectangle<float> box ((float) (x + (lead - 14) / 2 + 12), (float) (y + (juce::jmax (hh, 0) - 14) / 2), 14.0f, 14.0f);
        // Limits the rotation to the chevron; without restoring the state the title would be drawn
        // rotated too.
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::rotation (juce::degreesToRadians (chevronRotation), box.getCentreX(), box.getCentreY()));
        chevronIcon->drawWithin (g, box, juce::RectanglePlacement::centred, 1.0f);
    }

    g.setColour (Theme::Colours::sidebarText);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f));
    g.drawText (title, x + lead + 16, y, juce::jmax (textSpace - lead - 4, 0), juce::jmax (hh, 0),
                juce::Justification::centredLeft, true);
}
