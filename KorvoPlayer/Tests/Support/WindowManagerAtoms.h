#pragma once

#include <X11/Xlib.h>
#include <cstdlib>

namespace korvotest
{
// JUCE reads the window-manager atoms once, looking them up without making them; on a fresh X
// server that no window manager or toolkit has touched yet they are missing, and the first
// window's property requests then fail (JUCE exits on the X error). Made here, before JUCE starts,
// a test's windows no longer depend on which process used the shared server first. The connection
// stays open: an X server that loses its last client resets and forgets its atoms. It is held for
// the process's life, so the leak checker does not count it as lost.
inline void makeWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;
    static Display* held = nullptr;
    if (held == nullptr)
        held = XOpenDisplay (nullptr);
    if (auto* d = held)
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS" })
            XInternAtom (d, name, False);
        XFlush (d);
    }
}
} // namespace korvotest
