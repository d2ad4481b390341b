#pragma once

#include <juce_graphics/juce_graphics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace korvotest
{
// Where the X server has a window, in root coordinates (a window manager's frame around it
// counted out); empty when the window is gone.
inline juce::Rectangle<int> placeOnScreen (::Display* d, unsigned long w)
{
    XWindowAttributes a {};
    int x = 0, y = 0;
    ::Window child = 0;
    if (d == nullptr || XGetWindowAttributes (d, (::Window) w, &a) == 0
        || ! XTranslateCoordinates (d, (::Window) w, DefaultRootWindow (d), 0, 0, &x, &y, &child))
        return {};
    return { x, y, a.width, a.height };
}

// True once a window manager has taken the window in (it sets WM_STATE then), so any placing of
// its own is behind it.
inline bool isManagedWindow (::Display* d, unsigned long w)
{
    if (d == nullptr)
        return false;
    const auto atom = XInternAtom (d, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty (d, (::Window) w, atom, 0, 2, False, atom, &type, &format, &count, &after, &data) == Success
                     && type == atom && count > 0;
    if (data != nullptr)
        XFree (data);
    return has;
}

// What a window manager sends when it leaves a window as it is, or after it raised or focused
// it: a synthetic ConfigureNotify with the window's geometry.
inline void sendSyntheticConfigure (::Display* d, ::Window w, juce::Rectangle<int> r)
{
    XEvent e {};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.send_event = True;
    e.xconfigure.display = d;
    e.xconfigure.event = w;
    e.xconfigure.window = w;
    e.xconfigure.x = r.getX();
    e.xconfigure.y = r.getY();
    e.xconfigure.width = r.getWidth();
    e.xconfigure.height = r.getHeight();
    e.xconfigure.above = None;
    e.xconfigure.override_redirect = False;
    XSendEvent (d, w, False, StructureNotifyMask, &e);
    XSync (d, False);
}
} // namespace korvotest
