#pragma once

#include "KorvoPch.h"

// The window manager's view of the desktop's top-level windows, read from the root window's
// EWMH properties (_NET_CLIENT_LIST_STACKING, _NET_WM_STATE). Message thread only: it keeps one
// private X connection of its own, opened on first use.
namespace PlatformUtils
{
struct ClientWindow
{
    juce::Rectangle<int> bounds; // physical pixels, root-window coordinates
    bool fullscreen = false;     // _NET_WM_STATE_FULLSCREEN
    bool hidden = false;         // _NET_WM_STATE_HIDDEN (minimised)
};

// The managed windows from bottom to top; empty without a display or without a window manager
// that publishes the list. Windows that vanish while being read are left out.
std::vector<ClientWindow> clientWindowsInStackingOrder();

// Calls `onChange` on the message thread whenever the window manager minimises or restores the
// top-level X window `window` (its WM_STATE changes, or it is mapped or unmapped): the framework
// tells nothing of that on this system. One function per window, replaced by a later call; it
// is dropped with the window. Message thread only; does nothing without a display.
void watchWindowState (unsigned long window, std::function<void()> onChange);

// Calls `onChange` on the message thread whenever the X server finds the window `window` fully
// covered by other windows (true) or no longer so (false), its own child windows not counted.
// Under a compositing manager windows are drawn off screen and never count as covered. One
// function per window, replaced by a later call, removed by an empty one or with the window.
// Message thread only; does nothing without a display.
void watchWindowVisibility (unsigned long window, std::function<void (bool fullyObscured)> onChange);

// True while the window manager keeps the top-level X window minimised (WM_STATE is IconicState).
// The framework's own test misses it when no window manager had run before the program started.
bool isWindowMinimised (unsigned long window);

// True while a compositing manager owns the screen's _NET_WM_CM_S0 selection: only then does a
// translucent window show what lies behind it (without one its clear pixels come out black).
bool isCompositorRunning();

// Asks the window manager to move the top-level X window `window` with the pointer, as a drag
// on its title bar would (_NET_WM_MOVERESIZE from the pointer's root position). False, and
// nothing sent, without a display or without a window manager that offers it.
bool startWindowMoveDrag (unsigned long window);

// The frame the window manager draws around the top-level X window `window` (_NET_FRAME_EXTENTS,
// physical pixels), once it has framed it; none before that or without a display.
std::optional<juce::BorderSize<int>> frameExtents (unsigned long window);

// What the X window `window` shows now, its child windows included, in physical pixels (opaque).
// Invalid, with the reason in `error`, without a display or when the window is not viewable or
// cannot be read. Message thread only.
juce::Image capturedWindowPixels (unsigned long window, juce::String& error);
} // namespace PlatformUtils
