/*
 * Asks the X server about top-level windows and reports changes to them, over two private
 * connections. One, opened by connection(), serves the one-off questions: the stacking list, the
 * compositor, the frame, the pixels and the request for a move drag. The other belongs to
 * StateWatch, which selects events on watched windows, has the message loop call drain() when its
 * socket turns readable, and also answers isWindowMinimised(). Xlib's error handler is shared by
 * the whole process, so requests that may meet a vanished window swap in ignoreXError and put the
 * previous handler back once the replies are in.
 */
#include "Platform/X11ClientWindows.h"
#include "Platform/XConnections.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// A window can disappear between reading the list and asking about it: that BadWindow must not
// reach the framework's handler (or Xlib's, which ends the process).
int ignoreXError (::Display*, XErrorEvent*) { return 0; }

struct XConnection
{
    ::Display* display = nullptr;
    XConnection() { display = PlatformUtils::openXConnection(); }
    ~XConnection()
    {
        if (display != nullptr)
            PlatformUtils::closeXConnection (display);
    }
};

::Display* connection()
{
    // Opened by the first caller and closed with the process's statics. A refused open is
    // remembered too: later calls get the same null display.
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
        // A property of another type is reported with its actual type, and one that is absent with
        // type None; both leave the list empty.
        if (actualType == type && format == 32)
        {
            // Xlib hands over format 32 items as an array of longs, even where a long has 64 bits,
            // so reading them as 32-bit integers would split each value in two.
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

    // Flushes what was sent earlier, so that its errors still reach the previous handler and are
    // not swallowed by ours.
    XSync (d, False);
    auto* previous = XSetErrorHandler (ignoreXError);
    for (auto w : readList (d, root, stacking, XA_WINDOW))
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, (::Window) w, &attributes) == 0)
            continue;
        // The attributes give a position relative to the parent, which is the manager's frame once
        // the window is framed. Translating the window's own origin gives root coordinates: at (4,
        // 30) in a borderless frame at (100, 50) it becomes (104, 80).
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

namespace
{
// A connection of its own that only hears the watched windows' events; its socket is read by
// the message loop. Never closed: the loop may still hold its descriptor at exit.
struct StateWatch
{
    ::Display* display = nullptr;
    Atom wmState = 0;
    std::map<::Window, std::function<void()>> watched;
    std::map<::Window, std::function<void (bool)>> visibility;

    // This connection's event mask on a window covers both kinds of watch.
    void select (::Window w)
    {
        // XSelectInput replaces this connection's whole mask for the window, so the mask is built
        // from both maps each time. Callers must update the maps first; a window in neither gets
        // 0, which stops its events.
        long mask = 0;
        if (watched.count (w) != 0)
            mask |= PropertyChangeMask | StructureNotifyMask;
        if (visibility.count (w) != 0)
            mask |= VisibilityChangeMask | StructureNotifyMask;
        auto* previous = XSetErrorHandler (ignoreXError);
        XSelectInput (display, w, mask);
        // Waits for the server, so that a BadWindow from the line above arrives while ignoreXError
        // is still in place.
        XSync (display, False);
        XSetErrorHandler (previous);
        drain(); // the sync may have queued events the socket will not announce again
    }

    static StateWatch& get()
    {
        // Allocated and never deleted, which keeps the `this` captured by the socket callback
        // valid for as long as the loop can call it.
        static auto* watch = new StateWatch();
        return *watch;
    }

    StateWatch()
    {
        display = PlatformUtils::openXConnection();
        if (display == nullptr)
            return;
        wmState = XInternAtom (display, "WM_STATE", False);
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { drain(); });
    }

    void drain()
    {
        // XPending reads what has arrived without blocking, while XNextEvent would wait on an
        // empty queue. The count is asked again on each round because a callback can add watches
        // and so run a nested drain() through select().
        while (XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
            if (e.type == DestroyNotify)
            {
                // The server may give a destroyed window's number to a new window, which must not
                // inherit these functions.
                watched.erase (e.xany.window);
                visibility.erase (e.xany.window);
                continue;
            }
            if (e.type == VisibilityNotify)
            {
                if (const auto v = visibility.find (e.xany.window); v != visibility.end() && v->second)
                {
                    const auto onChange = v->second; // the call may change the watches
                    // Partly covered and uncovered both give false, so a window going from one to
                    // the other reports false twice in a row.
                    onChange (e.xvisibility.state == VisibilityFullyObscured);
                }
                continue;
            }
            const auto it = watched.find (e.xany.window);
            if (it == watched.end())
                continue;
            // PropertyNotify comes for every property of the window, its title for instance, so
            // the atom is compared. One minimise can bring both an unmap and a WM_STATE change:
            // onChange may run more than once for it and is not told the state.
            const bool stateChanged = (e.type == PropertyNotify && e.xproperty.atom == wmState) || e.type == MapNotify || e.type == UnmapNotify;
            if (stateChanged && it->second)
                it->second(); // may watch or stop watching windows: `it` is not used after this
        }
    }
};
} // namespace

bool isWindowMinimised (unsigned long window)
{
    auto& watch = StateWatch::get();
    if (watch.display == nullptr || window == 0)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    auto* previous = XSetErrorHandler (ignoreXError);
    // WM_STATE is the property's type as well as its name. It holds two longs, the state and the
    // icon window; only the first is used.
    const bool read = XGetWindowProperty (watch.display, (::Window) window, watch.wmState, 0, 2, False, watch.wmState, &type, &format,
                                          &count, &after, &data) == Success;
    XSetErrorHandler (previous);
    bool iconic = false;
    if (read && data != nullptr && type == watch.wmState && format == 32 && count > 0)
        iconic = reinterpret_cast<unsigned long*> (data)[0] == IconicState;
    if (data != nullptr)
        XFree (data);
    return iconic;
}

void watchWindowState (unsigned long window, std::function<void()> onChange)
{
    auto& watch = StateWatch::get();
    if (watch.display == nullptr || window == 0)
        return;
    const auto w = (::Window) window;
    if (! onChange)
    {
        watch.watched.erase (w);
        return;
    }
    const bool isNew = watch.watched.find (w) == watch.watched.end();
    // Stored before select(), which derives the mask from the map. A replaced function needs no
    // new mask, which saves the round trip.
    watch.watched[w] = std::move (onChange);
    if (isNew)
        watch.select (w);
}

void watchWindowVisibility (unsigned long window, std::function<void (bool fullyObscured)> onChange)
{
    auto& watch = StateWatch::get();
    if (watch.display == nullptr || window == 0)
        return;
    const auto w = (::Window) window;
    if (! onChange)
    {
        // The mask is selected anew only if something was removed; select() keeps the bits that a
        // state watch on the same window still needs.
        if (watch.visibility.erase (w) != 0)
            watch.select (w);
        return;
    }
    const bool isNew = watch.visibility.find (w) == watch.visibility.end();
    watch.visibility[w] = std::move (onChange);
    // select() drains the queue before it returns, so callbacks of watched windows may run inside
    // this call.
    if (isNew)
        watch.select (w);
}
} // namespace PlatformUtils

bool PlatformUtils::isCompositorRunning()
{
    auto* d = connection();
    if (d == nullptr)
        return false;
    // The selection is named after the screen number: screen 0 gives _NET_WM_CM_S0. An owner of 0
    // (None) means that nobody holds it.
    const auto name = "_NET_WM_CM_S" + juce::String (DefaultScreen (d));
    const Atom selection = XInternAtom (d, name.toRawUTF8(), False);
    return selection != 0 && XGetSelectionOwner (d, selection) != 0;
}

bool PlatformUtils::startWindowMoveDrag (unsigned long window)
{
    auto* d = connection();
    if (d == nullptr || window == 0)
        return false;
    const auto root = DefaultRootWindow (d);
    // Without a manager that publishes the property the list is empty, and the search below ends
    // in false.
    const auto supported = readList (d, root, XInternAtom (d, "_NET_SUPPORTED", False), XA_ATOM);
    const auto moveResize = XInternAtom (d, "_NET_WM_MOVERESIZE", False);
    if (std::find (supported.begin(), supported.end(), (unsigned long) moveResize) == supported.end())
        return false;

    ::Window rootReturn = 0, childReturn = 0;
    // Only the root position is used; the other variables are there because XQueryPointer fills
    // them all. It returns false when the pointer is on another screen than this root.
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (! XQueryPointer (d, root, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask))
        return false;

    // The manager takes the pointer for the move; a grab of ours would keep it from doing so.
    XUngrabPointer (d, CurrentTime);
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = (::Window) window;
    e.xclient.message_type = moveResize;
    e.xclient.format = 32;
    e.xclient.data.l[0] = rootX;
    e.xclient.data.l[1] = rootY;
    e.xclient.data.l[2] = 8; // _NET_WM_MOVERESIZE_MOVE
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = 1; // a normal application
    // Sent to the root with the substructure masks, since the window manager is the client that
    // selects those there. True therefore means that the request went out, not that the manager
    // acted on it.
    XSendEvent (d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    // No reply is awaited here, so without the flush the request could stay in Xlib's output
    // buffer.
    XFlush (d);
    return true;
}

std::optional<juce::BorderSize<int>> PlatformUtils::frameExtents (unsigned long window)
{
    auto* d = connection();
    if (d == nullptr || window == 0)
        return std::nullopt;
    XSync (d, False);
    auto* previous = XSetErrorHandler (ignoreXError);
    const auto values = readList (d, (::Window) window, XInternAtom (d, "_NET_FRAME_EXTENTS", False), XA_CARDINAL);
    XSync (d, False);
    XSetErrorHandler (previous);
    // An absent property gives an empty list and ends here. BorderSize takes top, left, bottom,
    // right, hence the reordering: {1, 2, 30, 4} becomes top 30, left 1, bottom 4, right 2.
    if (values.size() != 4)
        return std::nullopt;
    // left, right, top, bottom
    return juce::BorderSize<int> ((int) values[2], (int) values[0], (int) values[3], (int) values[1]);
}

juce::Image PlatformUtils::capturedWindowPixels (unsigned long window, juce::String& error)
{
    auto* d = connection();
    if (d == nullptr || window == 0)
    {
        error = "no X display";
        return {};
    }
    XSync (d, False);
    auto* previous = XSetErrorHandler (ignoreXError);
    XWindowAttributes attributes {};
    XImage* image = nullptr;
    // The checks run from cheapest to dearest and the first that fails sets `error`. XGetImage
    // raises BadMatch for an unmapped window, and can do so for one reaching past the screen's
    // edge; the latter ends in the last message.
    if (XGetWindowAttributes (d, (::Window) window, &attributes) == 0)
        error = "the window is gone";
    else if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0)
        error = "the window is not viewable";
    else if ((image = XGetImage (d, (::Window) window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap))
             == nullptr)
        error = "the server refused to read the window";
    XSync (d, False);
    XSetErrorHandler (previous);
    if (image == nullptr)
        return {};

    // Each channel's mask gives its place and width; 8 bits per channel is the usual case.
    const auto channel = [] (unsigned long pixel, unsigned long mask) -> juce::uint8
    {
        // An empty mask has no lowest set bit for the loop below to find.
        if (mask == 0)
            return 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        const auto top = mask >> shift;
        // Scales the field to 0..255 by its own maximum. With a green mask of 0x7e0 the shift is 5
        // and top is 63, so a field of 32 gives 32 * 255 / 63 = 129.
        return (juce::uint8) (((pixel & mask) >> shift) * 255u / top);
    };
    // Left uncleared, because the loops below write every pixel.
    juce::Image out (juce::Image::ARGB, image->width, image->height, false);
    {
        const juce::Image::BitmapData pixels (out, juce::Image::BitmapData::writeOnly);
        // The common layout is read directly, without a call to XGetPixel per pixel: 0x00336699 is
        // red 0x33, green 0x66, blue 0x99. The top byte is ignored and alpha set to 255.
        const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000
                           && image->green_mask == 0xff00 && image->blue_mask == 0xff;
        for (int y = 0; y < image->height; ++y)
        {
            auto* row = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));
            if (plain)
            {
                // Rows are stepped by bytes_per_line, as they may be padded beyond width * 4.
                const auto* source = reinterpret_cast<const juce::uint32*> (image->data + (size_t) y * (size_t) image->bytes_per_line);
                for (int x = 0; x < image->width; ++x)
                    row[x].setARGB (255, (juce::uint8) (source[x] >> 16), (juce::uint8) (source[x] >> 8), (juce::uint8) source[x]);
                continue;
            }
            for (int x = 0; x < image->width; ++x)
            {
                const auto pixel = XGetPixel (image, x, y);
                row[x].setARGB (255, channel (pixel, image->red_mask), channel (pixel, image->green_mask), channel (pixel, image->blue_mask));
            }
        }
    }
    // Frees the pixel data along with the structure; `out` holds its own copy by now.
    XDestroyImage (image);
    return out;
}
