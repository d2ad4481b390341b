/*
 * Paints the navigation rows and turns mouse and key input into one callback carrying a row
 * number. The box owns the layout and the selection, while the model holds the items, the row
 * heights and the row painting. Both keep a selected row: the box's copy decides which row is
 * tall, the model's how it is painted, so code that changes one must change the other. A changed
 * selection lays the rows out again before it is announced, and the silent setter skips the
 * announcement. The keyboard row is separate: arrows move it without opening a page.
 */
#include "UI/SidebarNavigationList.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace
{
// Icons are created at this size, then scaled into the smaller iconBox square. The 9.0f offsets in
// the painting are half of iconBox and must change with it.
constexpr int iconSize = 24;
constexpr int iconBox = 18;
// Gap above and below an ordinary row's highlight. Painting and hit testing share it, so the strip
// that shows no highlight doesn't react to the pointer either.
constexpr int ordinaryRowInset = 3;
} // namespace

//==================================================================================================
std::unique_ptr<juce::Drawable> NavListBoxModel::createIcon (SvgType type, juce::Colour colour)
{
    using Factory = std::unique_ptr<juce::Drawable> (*) (float, juce::Colour, juce::uint8);
    // Indexed by the enum's value, so the order here must match SvgType. Slot 0 is a placeholder
    // that is never called, because the check below rejects indices under 1.
    static const Factory factories[] = {
        nullptr, SvgIcons::createHomeIcon, SvgIcons::createMusicNoteIcon, SvgIcons::createVideoIcon,
        SvgIcons::createPlaylistIcon, SvgIcons::createHistoryIcon, SvgIcons::createFireIcon,
        SvgIcons::createAddFolderIcon, SvgIcons::createAudioEffectsIcon, SvgIcons::createLyricsIcon,
        SvgIcons::createSettingsIcon, SvgIcons::createHeartIcon, SvgIcons::createNetworkIcon,
        SvgIcons::createChartIcon, SvgIcons::createDspIcon, SvgIcons::createAiIcon,
    };
    const int index = (int) type;
    if (index < 1 || index >= (int) std::size (factories))
        return nullptr;
    // The effects icon is drawn solid; the others a little translucent.
    const juce::uint8 alpha = type == SvgType::AudioEffects ? 255 : 212;
    return factories[index] ((float) iconSize, colour, alpha);
}

// The colour follows the row's position, not its item, so reordering the entries changes their
// colours. Rows past the ninth share the last one: row 12 is clamped to 8.
juce::Colour NavListBoxModel::selectedIconColour (int row)
{
    static const juce::Colour colours[] = {
        Theme::Colours::navIconHome,      Theme::Colours::navIconNowPlaying, Theme::Colours::navIconNetwork,
        Theme::Colours::navIconAllMusic,  Theme::Colours::navIconAllVideos,  Theme::Colours::navIconFavorites,
        Theme::Colours::navIconPlaylists, Theme::Colours::navIconHistory,    Theme::Colours::navIconDSP,
    };
    return colours[juce::jlimit (0, 8, row)];
}

void NavListBoxModel::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    if (onItemClicked)
        onItemClicked (row);
}

// The unnamed flag is ignored: the selected look comes from the model's own selectedRow.
// Coordinates are relative to the row, whose top is at 0.
void NavListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (row < 0 || row >= items.size())
        return;
    const auto& item = items.getReference (row);

    // With expandSelected off, even the selected row is painted as an ordinary one. When selected,
    // the inset drops to 0 and the highlight fills the row; otherwise a 40 px row gets a 34 px
    // highlight. The centre cy is half the height in both cases.
    const bool selected = expandSelected && row == selectedRow;
    const bool hovered = row == hoveredRow;
    const int inset = selected ? 0 : ordinaryRowInset;
    const int h = height - 2 * inset;
    const float cy = (float) inset + (float) h / 2.0f;
    const auto iconColour = selected ? selectedIconColour (row) : Theme::Colours::sidebarText;

    juce::Rectangle<float> iconArea;
    if (compact)
    {
        const auto circle = highlightArea (row, width, height);
        if (selected)
        {
            g.setColour (Theme::Colours::navItemHoverBg.withAlpha ((juce::uint8) 0x8C));
            g.fillRoundedRectangle (circle, (float) h / 2.0f);
        }
        else if (hovered)
        {
            g.setColour (Theme::Colours::sidebarHoverBg);
            g.fillRoundedRectangle (circle, (float) h / 2.0f);
        }
        iconArea = { (float) width / 2.0f - 9.0f, cy - 9.0f, (float) iconBox, (float) iconBox };
    }
    else
    {
        const auto pill = highlightArea (row, width, height);
        const float w = pill.getWidth();
        if (selected)
        {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFB8DDFBu), 12.0f, cy,
                                                     juce::Colour (0xFFEAF4FEu), 12.0f + w, cy, false));
            g.fillRoundedRectangle (pill, (float) h / 2.0f);

            // The 2 px stroke is centred on its path, so the path lies 1 px inside the pill and
            // the stroke's outer edge meets the pill's edge. The jmax calls keep a very narrow row
            // from giving a negative size.
            const juce::Rectangle<float> border (13.0f, (float) inset + 1.0f, juce::jmax (w - 2.0f, 0.0f),
                                                 juce::jmax ((float) h - 2.0f, 0.0f));
            juce::ColourGradient borderFill (Theme::Colours::navItemSelectedBorderStart, border.getX(), border.getCentreY(),
                                             Theme::Colours::navItemSelectedBorderEnd, border.getRight(), border.getCentreY(), false);
            borderFill.addColour (0.5, Theme::Colours::navItemSelectedBorderMid);
            g.setGradientFill (borderFill);
            g.drawRoundedRectangle (border, (float) h / 2.0f - 1.0f, 2.0f);
        }
        else if (hovered)
        {
            g.setColour (Theme::Colours::sidebarHoverBg);
            g.fillRoundedRectangle (pill, (float) h / 2.0f);
        }
        iconArea = { 24.0f, cy - 9.0f, (float) iconBox, (float) iconBox };
    }

    // A type without a factory gives null and leaves the icon's place empty; the name still starts
    // at 60.
    if (auto icon = createIcon (item.svgType, iconColour))
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred, 1.0f);

    if (compact)
        return;

    // Right edge of the pill, from which the text box and the chevron are measured. At width 240
    // it is 228, so the text box is 160 wide and ends at 220.
    const float pillRight = 12.0f + (float) (width - 24);
    const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, selected ? 18.0f : 16.0f);
    g.setFont (font);
    const juce::Rectangle<int> textBox (60, inset, juce::roundToInt (pillRight - 60.0f - 8.0f), h);
    if (selected)
    {
        // The gradient spans the measured name rather than the box, so a short name also runs
        // through all three colours.
        const float textWidth = font.getStringWidthFloat (item.name);
        juce::ColourGradient textFill (juce::Colour (0xFFFF9D2Eu), 60.0f, cy, juce::Colour (0xFF9B4DFFu), 60.0f + textWidth, cy, false);
        textFill.addColour (0.5, juce::Colour (0xFFC8508Fu));
        g.setGradientFill (textFill);
    }
    else
    {
        g.setColour (Theme::Colours::sidebarText);
    }
    g.drawText (item.name, textBox, juce::Justification::centredLeft, true);

    if (selected)
    {
        const float x0 = pillRight - 28.0f, cx = x0 + 6.0f;
        juce::Path chevron;
        chevron.startNewSubPath (cx - 2.52f, cy - 4.2f);
        chevron.lineTo (cx + 2.1f, cy);
        chevron.lineTo (cx - 2.52f, cy + 4.2f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFFF8C00u), x0, cy, juce::Colour (0xFFB366CCu), x0 + 12.0f, cy, false));
        g.strokePath (chevron, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

// Shared by the painting and getKeyboardRowArea, so both use the same shape. In compact mode it is
// a centred square that the painter rounds into a circle: an ordinary row 60 wide and 40 high
// gives a side of 34 at x = 13.
juce::Rectangle<float> NavListBoxModel::highlightArea (int row, int width, int height) const
{
    const int inset = expandSelected && row == selectedRow ? 0 : ordinaryRowInset;
    const int h = height - 2 * inset;
    if (compact)
        return { (float) (width - h) / 2.0f, (float) inset, (float) h, (float) h };
    return { 12.0f, (float) inset, (float) (width - 24), (float) h };
}

//==================================================================================================
NavListBox::NavListBox()
{
    // The list can take the keys, but a click doesn't give them to it; mouseDown passes the focus
    // to the parent instead.
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

// Returns -1 without a model, with expansion off or with nothing selected, so comparing a row
// index with it simply never matches.
int NavListBox::getExpandedRow() const
{
    return model != nullptr && model->expandSelected ? selectedRow : -1;
}

// Caches each row's top for hit testing and painting. With ordinary rows of 40, a selected height
// of 50 and row 1 expanded, the tops are 0, 40 and 90.
void NavListBox::computeRowTops()
{
    rowTops.clear();
    if (model == nullptr)
        return;
    const int n = model->getNumRows(), e = getExpandedRow();
    int y = 0;
    for (int i = 0; i < n; ++i)
    {
        rowTops.push_back (y);
        y += i == e ? model->selectedRowHeight : model->rowHeight;
    }
}

int NavListBox::getContentHeight() const
{
    if (model == nullptr || model->getNumRows() <= 0)
        return 0;
    const int n = model->getNumRows();
    const bool tall = model->expandSelected && selectedRow >= 0;
    // At most one row is tall: three rows of 40 with one expanded to 50 give 2 * 40 + 50 = 130.
    return (n - 1) * model->rowHeight + (tall ? model->selectedRowHeight : model->rowHeight);
}

void NavListBox::updateLayout()
{
    computeRowTops();
    setSize (getWidth(), getContentHeight());
    repaint();
}

// A callback may itself call setSelectedRow. The flag lets that inner change take effect without a
// second callback, which could otherwise recurse. The box must outlive the callback, because the
// flag is written on the way out.
void NavListBox::announce (int row)
{
    if (announcing || model == nullptr || ! model->onItemClicked)
        return;
    announcing = true;
    // The flag comes down however the callback leaves.
    struct Reset { bool& flag; ~Reset() { flag = false; } } reset { announcing };
    model->onItemClicked (row);
}

void NavListBox::setSelectedRow (int row)
{
    // Read before the silent setter overwrites it; otherwise no change would ever be seen or
    // announced.
    const int previous = selectedRow;
    setSelectedRowSilently (row);
    if (row != previous)
        announce (row);
}

void NavListBox::setSelectedRowSilently (int row)
{
    const int previous = selectedRow;
    selectedRow = row;
    // Copied even when the row is unchanged, which brings a model whose value differs back in
    // step.
    if (model != nullptr)
        model->selectedRow = row;
    if (row != previous)
        updateLayout();
}

// Tests y alone, so callers check x themselves. For an ordinary 40 px row at top 40, y from 43 to
// 76 hits and the 3 px strips around it give -1; the expanded row reacts over its full height.
int NavListBox::getRowAt (juce::Point<int> p) const
{
    if (model == nullptr)
        return -1;
    // The cached tops may lag behind the model's row count, so the smaller of the two bounds the
    // loop.
    const int n = juce::jmin (model->getNumRows(), (int) rowTops.size()), e = getExpandedRow();
    for (int i = 0; i < n; ++i)
    {
        const int top = rowTops[(size_t) i];
        if (i == e)
        {
            if (p.y >= top && p.y < top + model->selectedRowHeight)
                return i;
        }
        else if (p.y >= top + ordinaryRowInset && p.y < top + model->rowHeight - ordinaryRowInset)
        {
            return i;
        }
    }
    return -1;
}

void NavListBox::paint (juce::Graphics& g)
{
    computeRowTops();
    if (model == nullptr)
        return;
    const int n = model->getNumRows(), e = getExpandedRow(), width = getWidth();
    for (int i = 0; i < n; ++i)
    {
        if (i == e)
            continue;
        // Restores clip and origin after each row; without it the offsets would add up. The clip
        // is set before the origin moves, because it is given in the list's coordinates.
        juce::Graphics::ScopedSaveState state (g);
        const int top = rowTops[(size_t) i];
        g.reduceClipRegion (0, top, width, model->rowHeight);
        g.setOrigin (0, top);
        model->paintListBoxItem (i, g, width, model->rowHeight, false);
    }
    if (e >= 0 && e < n)
    {
        // Painted last: its highlight may reach 4 px into its neighbours.
        juce::Graphics::ScopedSaveState state (g);
        const int top = rowTops[(size_t) e];
        g.reduceClipRegion (0, top - 4, width, model->selectedRowHeight + 8);
        g.setOrigin (0, top);
        model->paintListBoxItem (e, g, width, model->selectedRowHeight, true);
    }
}

void NavListBox::mouseMove (const juce::MouseEvent& e)
{
    if (model == nullptr)
        return;
    const auto p = e.getPosition();
    const bool inside = p.x >= 0 && p.x < getWidth() && p.y >= 0 && p.y < getHeight();
    const int row = inside ? getRowAt (p) : -1;
    // Repaints when the hovered row changes, not on each pointer movement.
    if (row != model->hoveredRow)
    {
        model->hoveredRow = row;
        repaint();
    }
}

void NavListBox::mouseExit (const juce::MouseEvent&)
{
    if (model == nullptr)
        return;
    model->hoveredRow = -1;
    repaint();
}

void NavListBox::mouseDown (const juce::MouseEvent& e)
{
    // The keys go where a click on a part that takes no focus sends them.
    if (auto* parent = getParentComponent())
        parent->grabKeyboardFocus();
    if (e.mods.isRightButtonDown() || model == nullptr || e.x < 0 || e.x >= getWidth())
        return;
    const int row = getRowAt (e.getPosition());
    if (row < 0)
        return;
    // Arrow keys pressed later continue from the clicked row.
    keyboardRow = row;
    open (row);
}

// Shared by clicks and the Return and Space keys. Both callers have already made sure that there
// is a model and that the row exists.
void NavListBox::open (int row)
{
    if (row != selectedRow)
    {
        selectedRow = row;
        model->selectedRow = row;
        updateLayout();
        announce (row);
        return;
    }
    // The selected row was chosen again: it is announced once more if the handler is set and
    // returns true.
    if (onSelectedRowClicked && onSelectedRowClicked())
        announce (row);
}

bool NavListBox::keyPressed (const juce::KeyPress& key)
{
    const int n = model != nullptr ? model->getNumRows() : 0;
    if (n <= 0 || key.getModifiers().isAnyModifierKeyDown())
        return false;
    const int code = key.getKeyCode();
    // The row count may have shrunk since the keyboard row was set, so it is clamped first.
    const int row = juce::jlimit (0, n - 1, keyboardRow);
    int next = row;
    if (code == juce::KeyPress::upKey)
        next = juce::jmax (0, row - 1);
    else if (code == juce::KeyPress::downKey)
        next = juce::jmin (n - 1, row + 1);
    else if (code == juce::KeyPress::homeKey)
        next = 0;
    else if (code == juce::KeyPress::endKey)
        next = n - 1;
    else if (code == juce::KeyPress::returnKey || code == juce::KeyPress::spaceKey)
    {
        keyboardRow = row;
        open (row);
        return true;
    }
    else
        return false;
    // Movement stops at the ends without wrapping, and the key still counts as handled there. Keys
    // not listed above return false.
    keyboardRow = next;
    return true;
}

void NavListBox::focusGained (FocusChangeType)
{
    // The keys start on the entry of the page that shows.
    const int n = model != nullptr ? model->getNumRows() : 0;
    keyboardRow = juce::isPositiveAndBelow (selectedRow, n) ? selectedRow : 0;
}

int NavListBox::getKeyboardRow() const
{
    const int n = model != nullptr ? model->getNumRows() : 0;
    return juce::isPositiveAndBelow (keyboardRow, n) ? keyboardRow : -1;
}

juce::Rectangle<int> NavListBox::getKeyboardRowArea() const
{
    const int row = getKeyboardRow();
    if (row < 0 || row >= (int) rowTops.size())
        return {};
    // A valid keyboard row implies a model, so no further null check is needed. The highlight is
    // in row coordinates; adding the row's top moves it into the list's, so y = 3 in a row at 90
    // becomes 93.
    const int height = row == getExpandedRow() ? model->selectedRowHeight : model->rowHeight;
    return model->highlightArea (row, getWidth(), height).toNearestInt().translated (0, rowTops[(size_t) row]);
}
