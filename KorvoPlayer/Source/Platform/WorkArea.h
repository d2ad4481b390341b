#pragma once

#include "KorvoPch.h"

// Top-level windows and the work area of their display (the screen less the desktop's panels).
namespace WorkArea
{
// A window's content bounds moved (and, where it is larger, shrunk) so that the window with its
// frame lies inside the work area; never below minSize when the work area has room for it.
inline juce::Rectangle<int> fitInsideWorkArea (juce::Rectangle<int> content, juce::BorderSize<int> frame, juce::Rectangle<int> workArea,
                                               juce::Point<int> minSize = {})
{
    if (workArea.isEmpty())
        return content;
    const int roomW = workArea.getWidth() - frame.getLeftAndRight();
    const int roomH = workArea.getHeight() - frame.getTopAndBottom();
    const int w = juce::jmax (juce::jmin (content.getWidth(), roomW), juce::jmin (minSize.x, roomW), 1);
    const int h = juce::jmax (juce::jmin (content.getHeight(), roomH), juce::jmin (minSize.y, roomH), 1);
    return frame.subtractedFrom (frame.addedTo (content.withSize (w, h)).constrainedWithin (workArea));
}

// Keeps a top-level window with its frame inside the work area of its display: each time it is
// shown, and again when the window manager has framed it, until it sits inside (a later move by
// the user is left alone). A minimum size larger than the work area is lowered to fit. The
// keeper goes with the window.
void keepInWorkArea (juce::Component& window);

} // namespace WorkArea
