#pragma once

#include "KorvoPch.h"

// A top-level X window's _NET_WM_ICON (what task bars, docks and window switchers show), set
// from an image in one property write. The framework's own setter converts the picture pixel by
// pixel, makes two more pixmaps of it and waits for the server each time: fine once, too slow for
// an icon whose progress ring changes every second. The window keeps the pixmaps the framework
// gave it (older managers read only those). False without a display or window. Message thread.
namespace PlatformUtils
{
bool setWindowIconProperty (unsigned long window, const juce::Image& icon);

// The window's _NET_WM_ICON as the server holds it: width, height, then one 0xAARRGGBB value
// (not premultiplied) per pixel, row by row; empty when it has none.
std::vector<juce::uint32> readWindowIconProperty (unsigned long window);
} // namespace PlatformUtils
