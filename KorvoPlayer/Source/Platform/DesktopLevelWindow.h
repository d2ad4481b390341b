#pragma once

#include "KorvoPch.h"

// Makes a top-level X window a desktop-level one for the wallpaper: _NET_WM_WINDOW_TYPE_DESKTOP,
// below every other window, on every workspace, out of the task bar and pager, never given
// the input focus, and with an empty input region so that clicks go through it to whatever is
// below (the root window). Call it before the window is mapped: window managers read these on
// mapping. False without a display. Message thread.
namespace PlatformUtils
{
bool makeDesktopLevelWindow (unsigned long window);

// What the window carries of the above, read back (tests, diagnostics).
struct DesktopLevelState
{
    juce::StringArray types, states;
    bool onAllDesktops = false; // _NET_WM_DESKTOP 0xFFFFFFFF (how some managers keep "sticky")
    bool acceptsFocus = true;
    int inputRectangles = -1; // -1: unknown
};
DesktopLevelState readDesktopLevelState (unsigned long window);
// True while a window manager runs on the display (_NET_SUPPORTING_WM_CHECK on the root).
bool isWindowManagerRunning();
} // namespace PlatformUtils
