/*
 * Writes the properties that turn an existing X window into a desktop-level one, and reads them
 * back. All of it goes through one shared Xlib connection, opened on first use; without it the
 * functions give false or a default state. The writer ends with a round trip to the server, so
 * that its changes are in place before another connection maps the window. The window manager
 * check needs no window: it reads two properties of the root.
 */
#include "Platform/DesktopLevelWindow.h"
#include "Platform/X11PropertyConnection.h"
#include "Platform/XConnections.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace PlatformUtils
{
// The connection is kept for all later calls, so callers must not close it.
_XDisplay* propertyConnection()
{
    // A connection refused once (a busy or resetting server) is tried again at the next use.
    static ::Display* display = nullptr;
    if (display == nullptr)
        display = openXConnection();
    return display;
}

namespace
{

// Reads at most 64 atoms and turns them into names. A property that is missing or not of type ATOM
// comes back with a count of 0 and gives an empty list.
juce::StringArray atomList (::Display* d, ::Window w, const char* property)
{
    juce::StringArray names;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (d, w, XInternAtom (d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success
        && data != nullptr)
    {
        // Xlib hands format 32 data back as an array of longs, which is why the cast to Atom, an
        // unsigned long, also fits on 64-bit systems.
        if (format == 32)
            for (unsigned long i = 0; i < count; ++i)
                if (char* n = XGetAtomName (d, reinterpret_cast<Atom*> (data)[i]))
                {
                    names.add (n);
                    XFree (n);
                }
        XFree (data);
    }
    return names;
}
} // namespace

bool makeDesktopLevelWindow (unsigned long window)
{
    auto* d = propertyConnection();
    if (d == nullptr || window == 0)
        return false;
    const auto w = (::Window) window;

    Atom type = XInternAtom (d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty (d, w, XInternAtom (d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (&type), 1);

    Atom states[] = { XInternAtom (d, "_NET_WM_STATE_BELOW", False), XInternAtom (d, "_NET_WM_STATE_STICKY", False),
                      XInternAtom (d, "_NET_WM_STATE_SKIP_TASKBAR", False), XInternAtom (d, "_NET_WM_STATE_SKIP_PAGER", False) };
    XChangeProperty (d, w, XInternAtom (d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (states), 4);

    // This has to be a long: Xlib reads format 32 data as longs, so a 32-bit variable would be
    // read past its end on 64-bit systems.
    long allDesktops = 0xFFFFFFFF;
    XChangeProperty (d, w, XInternAtom (d, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (&allDesktops), 1);

    // Hints already on the window are read first, so that the other fields survive and only the
    // input hint changes.
    XWMHints* hints = XGetWMHints (d, w);
    if (hints == nullptr)
        hints = XAllocWMHints();
    if (hints != nullptr)
    {
        hints->flags |= InputHint;
        hints->input = False;
        XSetWMHints (d, w, hints);
        XFree (hints);
    }

    int eventBase = 0, errorBase = 0;
    // No rectangles with ShapeSet makes the region empty. Only ShapeInput is set, so the visible
    // shape stays as it is.
    if (XShapeQueryExtension (d, &eventBase, &errorBase))
        XShapeCombineRectangles (d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);

    // Done when this returns: the window is mapped next, through another connection.
    XSync (d, False);
    return true;
}

DesktopLevelState readDesktopLevelState (unsigned long window)
{
    DesktopLevelState s;
    auto* d = propertyConnection();
    if (d == nullptr || window == 0)
        return s;
    const auto w = (::Window) window;
    XSync (d, False);
    s.types = atomList (d, w, "_NET_WM_WINDOW_TYPE");
    s.states = atomList (d, w, "_NET_WM_STATE");
    if (XWMHints* hints = XGetWMHints (d, w))
    {
        // Only an explicit False refuses the focus; a window with no hints, or without the flag,
        // counts as accepting it.
        s.acceptsFocus = ! ((hints->flags & InputHint) != 0 && hints->input == False);
        XFree (hints);
    }
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (d, w, XInternAtom (d, "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success
        && data != nullptr)
    {
        // The mask is needed because Xlib may sign-extend the 32-bit value to 0xFFFFFFFFFFFFFFFF
        // in a 64-bit long, which would not equal 0xFFFFFFFF.
        s.onAllDesktops = n == 1 && (reinterpret_cast<unsigned long*> (data)[0] & 0xFFFFFFFFul) == 0xFFFFFFFFul;
        XFree (data);
    }
    int count = 0, ordering = 0;
    if (XRectangle* rects = XShapeGetRectangles (d, w, ShapeInput, &count, &ordering))
    {
        s.inputRectangles = count;
        XFree (rects);
    }
    else
    {
        // An empty region comes back as a null pointer with a count of 0, so null is the normal
        // result for a window made click-through above.
        s.inputRectangles = count;
    }
    return s;
}
} // namespace PlatformUtils

bool PlatformUtils::isWindowManagerRunning()
{
    auto* d = propertyConnection();
    if (d == nullptr)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool running = false;
    if (XGetWindowProperty (d, DefaultRootWindow (d), XInternAtom (d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                            &type, &format, &n, &after, &data) == Success && data != nullptr)
    {
        // With the property absent or of another type, n is 0.
        running = n == 1;
        XFree (data);
    }
    if (! running)
        return false;
    // A manager that is still starting has not published its client list yet.
    data = nullptr;
    type = None;
    // Only the type is compared, not the count: a manager with no client windows publishes an
    // empty list, and that still counts as running.
    const bool listed = XGetWindowProperty (d, DefaultRootWindow (d), XInternAtom (d, "_NET_CLIENT_LIST_STACKING", False), 0, 1,
                                            False, XA_WINDOW, &type, &format, &n, &after, &data) == Success && type == XA_WINDOW;
    if (data != nullptr)
        XFree (data);
    return listed;
}
