#pragma once

#include "KorvoPch.h"

#include <vector>

// Where the floating mini player goes on screen. Kept free of any window so that display layouts
// can be checked with made-up screens.
namespace MiniPlayerPlacement
{
struct Screen
{
    juce::Rectangle<int> userArea;
    bool isMain = false;
};

// The screens the desktop reports now, main display first when there is one.
std::vector<Screen> currentScreens();

// A saved top-left of (0, 0) means none: the window then goes 20 px left of the main user area's
// right edge and 80 px above its bottom edge. A saved place is kept where the window lies wholly
// inside one user area; otherwise the window is moved into the user area it overlaps most (else
// the one nearest to it), so a window left on a display that is gone comes back in reach.
juce::Point<int> topLeftFor (juce::Point<int> saved, juce::Point<int> size, const std::vector<Screen>& screens);
// The window's place, moved the least into a user area unless it lies wholly inside one already.
juce::Point<int> keepOnScreen (juce::Rectangle<int> window, const std::vector<Screen>& screens);
} // namespace MiniPlayerPlacement
