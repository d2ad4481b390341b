#include "Platform/X11ClientWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{
// A window can disappear between reading the list and asking about it: that BadWindow must not
// reach the framework's handler (or Xlib's, which ends the process).
int ignoreXError (::Display*, XErrorEvent*) { return 0; }

struct XConnection
{
    ::Display* display = nullptr;
    XConnection() { display = XOpenDisplay (nullptr); }
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

::Display* connection()
{
    static XConnection c;
    return c.display;
}

// The whole value of a 32-bit list property (atoms or windows); empty when absent.
std::vector<unsigned long> readList (::Display* d, ::Window w, Atom property, Atom type)
{
    std::vector<unsigned long> out;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // 4096 longs: far more windows than any desktop has.
    if (XGetWindowProperty (d, w, property, 0, 4096, False, type, &actualType, &format, &count, &after, &data) == Success
        && data != nullptr)
    {
        if (actualType == type && format == 32)
        {
            auto* values = reinterpret_cast<unsigned long*> (data);
            out.assign (values, values + count);
        }
        XFree (data);
    }
    return out;
}
} // namespace

namespace PlatformUtils
{
std::vector<ClientWindow> clientWindowsInStackingOrder()
{
    std::vector<ClientWindow> out;
    auto* d = connection();
    if (d == nullptr)
        return out;

    const auto root = DefaultRootWindow (d);
    const auto stacking = XInternAtom (d, "_NET_CLIENT_LIST_STACKING", False);
    const auto wmState = XInternAtom (d, "_NET_WM_STATE", False);
    const auto fullscreenAtom = XInternAtom (d, "_NET_WM_STATE_FULLSCREEN", False);
    const auto hiddenAtom = XInternAtom (d, "_NET_WM_STATE_HIDDEN", False);

    XSync (d, False);
    auto* previous = XSetErrorHandler (ignoreXError);
    for (auto w : readList (d, root, stacking, XA_WINDOW))
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, (::Window) w, &attributes) == 0)
            continue;
        int x = 0, y = 0;
        ::Window child = 0;
        if (! XTranslateCoordinates (d, (::Window) w, root, 0, 0, &x, &y, &child))
            continue;
        ClientWindow c;
        c.bounds = { x, y, attributes.width, attributes.height };
        for (auto a : readList (d, (::Window) w, wmState, XA_ATOM))
        {
            c.fullscreen = c.fullscreen || a == fullscreenAtom;
            c.hidden = c.hidden || a == hiddenAtom;
        }
        out.push_back (c);
    }
    XSync (d, False);
    XSetErrorHandler (previous);
    return out;
}
} // namespace PlatformUtils
