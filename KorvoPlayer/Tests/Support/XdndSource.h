#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace korvotest
{
// A file manager's side of an X drag and drop, on an X connection of its own: it offers
// text/uri-list, moves over a window that takes drops and drops there, serving the list when
// the window asks for it. `pump` runs between looks at the connection, so a window of the same
// process gets its events handled meanwhile (a no-op for a window of another process).
class XdndSource
{
public:
    explicit XdndSource (const char* displayName = nullptr)
    {
        display = XOpenDisplay (displayName);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), -10, -10, 1, 1, 0, 0, 0);
        for (auto* name : { "XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
                            "XdndFinished", "XdndSelection", "XdndActionCopy", "XdndTypeList" })
            atom (name);
        uriList = atom ("text/uri-list");
    }

    ~XdndSource()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    XdndSource (const XdndSource&) = delete;
    XdndSource& operator= (const XdndSource&) = delete;

    bool isOpen() const { return display != nullptr; }

    // Enters `target` (a top-level window with XdndAware) at the root position and waits for its
    // first status; true when the window answered that it would take the drop.
    bool enter (unsigned long target, int rootX, int rootY, std::string uriListText, const std::function<void()>& pump,
                std::chrono::milliseconds timeout = std::chrono::seconds (20))
    {
        if (display == nullptr)
            return false;
        targetWindow = (::Window) target;
        payload = std::move (uriListText);
        XSetSelectionOwner (display, atom ("XdndSelection"), window, CurrentTime);
        XChangeProperty (display, window, atom ("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&uriList), 1);
        send ("XdndEnter", (long) (awareVersion() << 24), (long) uriList, 0, 0);
        return moveTo (rootX, rootY, pump, timeout);
    }

    // A further position of the same drag; true when the window still takes it.
    bool moveTo (int rootX, int rootY, const std::function<void()>& pump,
                 std::chrono::milliseconds timeout = std::chrono::seconds (20))
    {
        statusSeen = false;
        send ("XdndPosition", 0, ((long) rootX << 16) | (rootY & 0xffff), CurrentTime, (long) atom ("XdndActionCopy"));
        return waitFor ([this] { return statusSeen; }, pump, timeout) && accepted;
    }

    void leave()
    {
        send ("XdndLeave", 0, 0, 0, 0);
        XFlush (display);
    }

    // Drops where the last position was and serves the list; true once the window said it finished.
    bool drop (const std::function<void()>& pump, std::chrono::milliseconds timeout = std::chrono::seconds (20))
    {
        finished = false;
        send ("XdndDrop", 0, CurrentTime, 0, 0);
        return waitFor ([this] { return finished; }, pump, timeout);
    }

    bool accepted = false;

private:
    Atom atom (const char* name) { return XInternAtom (display, name, False); }

    // The protocol version both sides speak: the target's XdndAware, at most 5.
    unsigned long awareVersion()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0, version = 5;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (display, targetWindow, atom ("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) == Success
            && data != nullptr && count == 1 && format == 32)
            version = std::min (version, (unsigned long) *reinterpret_cast<unsigned long*> (data));
        if (data != nullptr)
            XFree (data);
        return version;
    }

    void send (const char* type, long l1, long l2, long l3, long l4)
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.display = display;
        e.xclient.window = targetWindow;
        e.xclient.message_type = atom (type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) window;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent (display, targetWindow, False, NoEventMask, &e);
        XFlush (display);
    }

    void handle (XEvent& e)
    {
        if (e.type == ClientMessage && e.xclient.message_type == atom ("XdndStatus"))
        {
            statusSeen = true;
            accepted = (e.xclient.data.l[1] & 1) != 0;
        }
        else if (e.type == ClientMessage && e.xclient.message_type == atom ("XdndFinished"))
        {
            finished = true;
        }
        else if (e.type == SelectionRequest)
        {
            const auto& r = e.xselectionrequest;
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.target == uriList && r.property != None)
            {
                XChangeProperty (display, r.requestor, r.property, uriList, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (payload.data()), (int) payload.size());
                reply.xselection.property = r.property;
            }
            XSendEvent (display, r.requestor, False, NoEventMask, &reply);
            XFlush (display);
        }
    }

    bool waitFor (const std::function<bool()>& done, const std::function<void()>& pump, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (! done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            while (XPending (display) > 0)
            {
                XEvent e {};
                XNextEvent (display, &e);
                handle (e);
            }
            if (done())
                break;
            if (pump)
                pump();
        }
        return true;
    }

    ::Display* display = nullptr;
    ::Window window = 0, targetWindow = 0;
    Atom uriList = 0;
    std::string payload;
    bool statusSeen = false, finished = false;
};
} // namespace korvotest
