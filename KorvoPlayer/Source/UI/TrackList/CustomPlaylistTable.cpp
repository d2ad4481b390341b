#include "CustomPlaylistTable.h"

CustomPlaylistTable::CustomPlaylistTable() : juce::TableListBox ({}, nullptr)
{
    setWantsKeyboardFocus (true);
    if (auto* vp = getViewport())
        vp->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
}

bool CustomPlaylistTable::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());

    if (plain && key.getKeyCode() == juce::KeyPress::returnKey)
    {
        if (onReturnKey)
            onReturnKey();
        return true;
    }
    if (plain && key.getKeyCode() == juce::KeyPress::deleteKey)
    {
        if (onDeleteKey)
            onDeleteKey();
        return true;
    }
    return juce::TableListBox::keyPressed (key);
}

void CustomPlaylistTable::mouseDown (const juce::MouseEvent& event)
{
    if (! customClickHandling)
        return;

    const auto e = event.getEventRelativeTo (this);
    auto* vp = getViewport();
    int row = -1;
    if (e.x < getWidth() && vp != nullptr && getRowHeight() > 0)
        row = (e.y + vp->getViewPositionY() - vp->getY()) / getRowHeight();

    if (e.x >= getWidth() || (unsigned) row >= (unsigned) getNumRows())
    {
        if (! e.mods.isRightButtonDown())
        {
            deselectAllRows();
            anchorRow = -1;
        }
        return;
    }

    if (e.mods.isRightButtonDown())
    {
        if (! isRowSelected (row))
        {
            selectRow (row);
            anchorRow = row;
        }
        if (onRowMouseDown)
            onRowMouseDown (row, e);
        return;
    }

    if (e.mods.isShiftDown() && anchorRow >= 0)
    {
        if (! e.mods.isCommandDown())
            deselectAllRows();
        selectRangeOfRows (juce::jmin (row, anchorRow), juce::jmax (row, anchorRow), true);
    }
    else
    {
        if (e.mods.isCommandDown())
        {
            if (isRowSelected (row))
                deselectRow (row);
            else
                selectRow (row, true, false);
        }
        else
        {
            selectRow (row, true, true);
        }
        anchorRow = row;
    }

    if (onRowMouseDown)
        onRowMouseDown (row, e);

    // Bring the row fully into view.
    if (vp == nullptr)
        return;
    const int rh = getRowHeight();
    const int top = vp->getViewPositionY();
    const int visibleH = vp->getViewHeight();
    if (row * rh < top)
        vp->setViewPosition (vp->getViewPositionX(), row * rh);
    else if ((row + 1) * rh > top + visibleH)
        vp->setViewPosition (vp->getViewPositionX(), juce::jmax (0, (row + 1) * rh - visibleH));
}
