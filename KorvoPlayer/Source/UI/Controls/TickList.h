#pragma once

#include "KorvoPch.h"
#include "UI/Theme/Theme.h"

// The check-box rows of the batch windows: how a click ticks and how the box is drawn.
namespace ticklist
{
// Shift with an anchor: every row from the anchor to the clicked one gets the opposite of the
// clicked row's tick (the anchor stays); otherwise the clicked row flips and, unless Ctrl or
// Command is held, becomes the anchor. Rows `locked` says no to take no part, and a click on one
// changes nothing. False when nothing changed.
template <typename Items, typename Locked>
bool click (Items& items, int row, bool shift, bool commandOrCtrl, int& anchor, Locked locked)
{
    if (row < 0 || row >= items.size() || locked (items.getReference (row)))
        return false;
    if (shift && anchor >= 0)
    {
        const bool value = ! items.getReference (row).selected;
        for (int i = juce::jmin (row, anchor); i <= juce::jmax (row, anchor) && i < items.size(); ++i)
            if (! locked (items.getReference (i)))
                items.getReference (i).selected = value;
    }
    else
    {
        items.getReference (row).selected = ! items.getReference (row).selected;
        if (! commandOrCtrl)
            anchor = row;
    }
    return true;
}

// A 14 px rounded box at x 10, centred in the row, with a tick when selected.
inline void paintTick (juce::Graphics& g, int rowHeight, bool selected, juce::Colour offColour)
{
    const auto top = (float) (rowHeight - 14) / 2.0f;
    g.setColour (selected ? Theme::Colours::accentPink : offColour);
    g.drawRoundedRectangle (10.0f, top, 14.0f, 14.0f, 2.0f, 1.0f);
    if (selected)
    {
        juce::Path tick;
        tick.startNewSubPath (13.0f, top + 7.0f);
        tick.lineTo (16.0f, top + 10.0f);
        tick.lineTo (21.0f, top + 4.0f);
        g.strokePath (tick, juce::PathStrokeType (1.5f));
    }
}
} // namespace ticklist
