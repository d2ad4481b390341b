/*
 * Listens on a thread of its own to the raw XInput2 motion, button and key events of the whole
 * screen and passes those that belong to a target window to a callback on the message thread.
 * run() reads the events, thins out moves and wheel steps through the throttle, and asks
 * targetUnderPointer() for the target before post() queues the event. The window stack, the
 * top-level list and the thread's copy of the targets are used by that thread alone; setTargets()
 * reaches it through a lock and a flag. start() sets up connection, pipe and state before the
 * thread exists, and stop() joins the thread before it closes them.
 */
#include "Platform/WallpaperInputForwarder.h"
#include "Platform/XConnections.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <cmath>
#include <poll.h>
#include <fcntl.h>
#include <unistd.h>

namespace WallpaperHelpers
{
//==================================================================================================
bool InputThrottle::move (double now)
{
    // With an interval of 10 ms and a move let through at 100, moves at 104 and 108 return false
    // and leave one pending move, which nextDue() reports for 110. No position is kept, because
    // the pointer is asked for when the move is sent.
    if (now - lastMove >= intervalMs)
    {
        lastMove = now;
        movePending = false;
        return true;
    }
    movePending = true;
    return false;
}

std::optional<std::pair<double, double>> InputThrottle::wheel (double now, double dx, double dy)
{
    // Added before the time check, so the sum handed back includes the current step. With an
    // interval of 10 ms and a wheel event sent at 100, steps of 1 at 103 and 106 are held; a third
    // at 111, if no flush came first, returns 3.
    pendingDx += dx;
    pendingDy += dy;
    if (now - lastWheel >= intervalMs)
    {
        lastWheel = now;
        wheelPending = false;
        const auto sum = std::make_pair (pendingDx, pendingDy);
        pendingDx = pendingDy = 0;
        return sum;
    }
    wheelPending = true;
    return std::nullopt;
}

InputThrottle::Due InputThrottle::flushDue (double now)
{
    // Moves and wheel steps have separate clocks, so either can be due without the other. Without
    // this flush the last move or wheel step of a burst would stay held until another one came.
    Due due;
    if (movePending && now - lastMove >= intervalMs)
    {
        due.move = true;
        movePending = false;
        lastMove = now;
    }
    if (wheelPending && now - lastWheel >= intervalMs)
    {
        due.wheel = std::make_pair (pendingDx, pendingDy);
        pendingDx = pendingDy = 0;
        wheelPending = false;
        lastWheel = now;
    }
    return due;
}

bool InputThrottle::takeMoveBeforeButton (double now)
{
    // Ignores the interval, so that the held move is delivered ahead of the button and not after
    // it. Setting lastMove makes the next move wait a full interval again.
    if (! movePending)
        return false;
    movePending = false;
    lastMove = now;
    return true;
}

std::optional<double> InputThrottle::nextDue() const
{
    // The earlier of the two held events: with an interval of 10 ms, a move last sent at 100 and a
    // wheel at 104, both pending, give 110. An empty result lets run() sleep without a timeout.
    std::optional<double> due;
    if (movePending)
        due = lastMove + intervalMs;
    if (wheelPending)
        due = due ? std::min (*due, lastWheel + intervalMs) : lastWheel + intervalMs;
    return due;
}

//==================================================================================================
unsigned long topmostTargetAt (const std::vector<StackedWindow>& stack, int x, int y, const std::vector<unsigned long>& targets,
                               const std::vector<unsigned long>& topLevels)
{
    // The stack is ordered bottom to top, as XQueryTree lists it, so the search runs backwards and
    // the first window that covers the point decides.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    {
        if (! it->viewable || it->inputOnly || ! it->area.contains (x, y))
            continue;
        // The stack holds the root's children, which may be window manager frames, so the match is
        // on the top-level window while the target itself is returned. The two lists run in
        // parallel; a top level of 0 marks a target that is gone.
        for (size_t i = 0; i < targets.size() && i < topLevels.size(); ++i)
            if (topLevels[i] != 0 && topLevels[i] == it->window)
                return targets[i];
        return 0; // another window is on top here
    }
    return 0;
}

//==================================================================================================
namespace
{
::Display* dpy (void* d) { return static_cast<::Display*> (d); }

unsigned long windowProperty (::Display* d, Window w, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    // Xlib hands over format 32 items as an array of unsigned long, even where that is 64 bits
    // wide. A missing property or one of another type leaves the value at 0.
    if (XGetWindowProperty (d, w, XInternAtom (d, name, False), 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
        && data != nullptr && count == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*> (data);
    if (data != nullptr)
        XFree (data);
    return value;
}

bool isDesktopWindow (::Display* d, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool desktop = false;
    const auto desktopType = XInternAtom (d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    // The property is a list, as a window may name several types; the desktop type counts at any
    // place in it.
    if (XGetWindowProperty (d, w, XInternAtom (d, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM, &type, &format, &count, &after,
                            &data) == Success
        && data != nullptr && format == 32)
        for (unsigned long i = 0; i < count; ++i)
            desktop = desktop || reinterpret_cast<Atom*> (data)[i] == desktopType;
    if (data != nullptr)
        XFree (data);
    return desktop;
}

bool isViewable (::Display* d, Window w)
{
    // IsViewable requires that the ancestors are mapped too, so a mapped window inside a hidden
    // frame does not count.
    XWindowAttributes a;
    return XGetWindowAttributes (d, w, &a) != 0 && a.map_state == IsViewable;
}

// The root window's child that holds `w` (the window manager's frame, or `w` itself); 0 when
// the window is gone.
unsigned long topLevelOf (::Display* d, Window w)
{
    // For a target inside a frame, the first step finds the frame as parent and the second finds
    // the root, so the frame is returned. The root itself has no parent and gives 0, and the depth
    // limit ends the climb in any case.
    const auto root = DefaultRootWindow (d);
    for (int depth = 0; depth < 32 && w != 0; ++depth)
    {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree (d, w, &r, &parent, &children, &n) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        if (parent == root)
            return w;
        w = parent;
    }
    return 0;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

WallpaperInputForwarder::WallpaperInputForwarder (std::function<void (const WallpaperInputEvent&)> callback)
    : onInput (std::move (callback))
{
}

// The flag is cleared first, so that callbacks already queued on the message thread find it false
// and do nothing.
WallpaperInputForwarder::~WallpaperInputForwarder()
{
    *alive = false;
    stop();
}

bool WallpaperInputForwarder::start()
{
    if (running)
        return true;
    auto* d = PlatformUtils::openXConnection();
    if (d == nullptr)
        return false;
    int event = 0, error = 0, major = 2, minor = 2;
    // xiOpcode is kept because run() recognises the XInput events by it. The pipe is made last, so
    // a failure here has no pipe ends to close.
    if (! XQueryExtension (d, "XInputExtension", &xiOpcode, &event, &error) || XIQueryVersion (d, &major, &minor) != Success
        || ::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        PlatformUtils::closeXConnection (d);
        return false;
    }
    const auto root = DefaultRootWindow (d);
    unsigned char mask[XIMaskLen (XI_LASTEVENT)] = {};
    // Raw events are reported on the root window whichever window the pointer is over, and
    // selecting them takes no input away from other programs.
    for (int type : { XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease, XI_RawKeyPress, XI_RawKeyRelease })
        XISetMask (mask, type);
    // Master devices only: selecting all devices would report an action for the physical device as
    // well as for its master.
    XIEventMask events { XIAllMasterDevices, (int) sizeof (mask), mask };
    XISelectEvents (d, root, &events, 1);
    // Windows coming, going, moving and restacking: the topmost-window test reads them again.
    XSelectInput (d, root, SubstructureNotifyMask);
    XFlush (d);
    display = d;
    // All this is set before the thread starts: the dirty flags make its first lookup read targets
    // and stack afresh, and with running still false its loop would end at once.
    stackDirty = true;
    lastMoveWindow = 0;
    targetsChanged = true;
    running = true;
    thread = std::thread ([this] { run(); });
    return true;
}

void WallpaperInputForwarder::stop()
{
    // The exchange lets only one call do the shutdown. running also stays true when run() returned
    // by itself, so the thread is still joined and the connection closed then.
    if (! running.exchange (false))
        return;
    // Wakes a poll that may be waiting without a timeout.
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);
    if (thread.joinable())
        thread.join();
    // Only after the join, since the thread uses the connection and the pipe up to its last step.
    PlatformUtils::closeXConnection (dpy (display));
    display = nullptr;
    for (int& fd : wakePipe)
    {
        ::close (fd);
        fd = -1;
    }
}

void WallpaperInputForwarder::setTargets (const std::vector<unsigned long>& windows)
{
    {
        const std::lock_guard<std::mutex> held (targetsLock);
        targets = windows;
    }
    // Raised after the list is stored; the other way round, the thread could clear the flag and
    // copy the old list. The thread is not woken: the new targets count from its next lookup.
    targetsChanged = true;
}

void WallpaperInputForwarder::run()
{
    auto* d = dpy (display);
    pollfd fds[2] = { { ConnectionNumber (d), POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
    while (running)
    {
        // Xlib may already have read events into its own queue, where poll on the socket would not
        // see them, so poll is used only when that queue is empty.
        if (XPending (d) == 0)
        {
            int timeout = -1;
            // Rounded up, so that the wait does not end before the event is due: 3.2 ms left
            // becomes 4, while 3 would wake too early and loop again. Something overdue gives 0.
            if (const auto due = throttle.nextDue())
                timeout = juce::jmax (0, (int) std::ceil (*due - nowMs()));
            fds[0].revents = fds[1].revents = 0;
            if (::poll (fds, 2, timeout) < 0 && errno != EINTR)
                return;
            if ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0)
                return;
        }
        while (running && XPending (d) > 0)
        {
            XEvent e;
            XNextEvent (d, &e);
            auto& cookie = e.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != xiOpcode)
            {
                // Create, destroy, map, unmap, configure, reparent, circulate, gravity.
                stackDirty = true;
                continue;
            }
            // Data fetched here must be freed below; the breaks in the cases leave only the
            // switch, so they all reach XFreeEventData.
            if (! XGetEventData (d, &cookie))
                continue;
            const auto* raw = static_cast<const XIRawEvent*> (cookie.data);
            const int detail = raw->detail;
            const double now = nowMs();
            switch (cookie.evtype)
            {
                case XI_RawMotion:
                    if (throttle.move (now))
                        emitPointer (WallpaperInputEvent::Kind::move, false, false, 0, 0);
                    break;
                case XI_RawButtonPress:
                case XI_RawButtonRelease:
                {
                    const bool down = cookie.evtype == XI_RawButtonPress;
                    if (detail >= 4 && detail <= 7)
                    {
                        // One wheel line per press (4 up, 5 down, 6 left, 7 right); releases carry nothing.
                        if (! down)
                            break;
                        const double dx = detail == 6 ? -1.0 : detail == 7 ? 1.0 : 0.0;
                        const double dy = detail == 4 ? -1.0 : detail == 5 ? 1.0 : 0.0;
                        if (const auto sum = throttle.wheel (now, dx, dy))
                            emitPointer (WallpaperInputEvent::Kind::wheel, false, false, sum->first, sum->second);
                        break;
                    }
                    // The held move goes out first, so the receiver knows the pointer's place
                    // before the button changes.
                    if (throttle.takeMoveBeforeButton (now))
                        emitPointer (WallpaperInputEvent::Kind::move, false, false, 0, 0);
                    emitPointer (WallpaperInputEvent::Kind::button, down, detail == 3, 0, 0);
                    break;
                }
                case XI_RawKeyPress:
                case XI_RawKeyRelease:
                    emitKey (detail, cookie.evtype == XI_RawKeyPress);
                    break;
                default:
                    break;
            }
            XFreeEventData (d, &cookie);
        }
        // Reached after a poll timeout as well as after a batch of events, which is how held input
        // goes out when nothing new arrives.
        const auto due = throttle.flushDue (nowMs());
        if (due.move)
            emitPointer (WallpaperInputEvent::Kind::move, false, false, 0, 0);
        if (due.wheel)
            emitPointer (WallpaperInputEvent::Kind::wheel, false, false, due.wheel->first, due.wheel->second);
    }
}

void WallpaperInputForwarder::readStack()
{
    auto* d = dpy (display);
    stack.clear();
    // Cleared before the reading: a change during it arrives as an event on this connection and
    // marks the stack again.
    stackDirty = false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &n) != 0)
    {
        for (unsigned int i = 0; i < n; ++i)
        {
            XWindowAttributes a;
            // A window that went in between is skipped (its destroy event marks the list again).
            if (XGetWindowAttributes (d, children[i], &a) == 0)
                continue;
            // X sizes leave out the border, so it is added for both sides: a width of 100 with a
            // border of 2 covers 104 pixels.
            stack.push_back ({ children[i], { a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width },
                               a.map_state == IsViewable, a.c_class == InputOnly });
        }
        if (children != nullptr)
            XFree (children);
    }
    topLevels.clear();
    // One entry per target, 0 for a vanished one, so that the indices keep matching threadTargets.
    for (auto w : threadTargets)
        topLevels.push_back (topLevelOf (d, w));
}

unsigned long WallpaperInputForwarder::targetUnderPointer (int& x, int& y)
{
    // The flag is cleared before the copy, so a setTargets() that comes in between raises it again
    // and is picked up next time.
    if (targetsChanged.exchange (false))
    {
        const std::lock_guard<std::mutex> held (targetsLock);
        threadTargets = targets;
        stackDirty = true;
    }
    if (threadTargets.empty())
        return 0;
    auto* d = dpy (display);
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    if (! XQueryPointer (d, DefaultRootWindow (d), &root, &child, &x, &y, &wx, &wy, &mask))
        return 0; // on another screen
    if (stackDirty)
        readStack();
    return topmostTargetAt (stack, x, y, threadTargets, topLevels);
}

void WallpaperInputForwarder::emitPointer (WallpaperInputEvent::Kind kind, bool down, bool right, double dx, double dy)
{
    WallpaperInputEvent e;
    e.kind = kind;
    e.window = targetUnderPointer (e.x, e.y);
    if (e.window == 0)
    {
        // Forgetting the last move lets the pointer be reported again when it returns to the very
        // same place.
        lastMoveWindow = 0;
        return;
    }
    // The place is read when the move goes, so a throttled burst's first move can already be at
    // its end; the move that waited then finds the pointer where it was and would say it again.
    if (kind == WallpaperInputEvent::Kind::move)
    {
        if (e.window == lastMoveWindow && e.x == lastMoveX && e.y == lastMoveY)
            return;
        lastMoveWindow = e.window;
        lastMoveX = e.x;
        lastMoveY = e.y;
    }
    e.down = down;
    e.right = right;
    e.deltaX = dx;
    e.deltaY = dy;
    post (e);
}

bool WallpaperInputForwarder::keyboardIsFree()
{
    auto* d = dpy (display);
    const auto root = DefaultRootWindow (d);
    const auto ours = [this, d] (unsigned long w)
    {
        if (w == 0)
            return false;
        const auto top = topLevelOf (d, w);
        // A window is ours if it is a target or shares a target's top-level window, which covers
        // child windows and frames.
        for (size_t i = 0; i < threadTargets.size(); ++i)
            if (w == threadTargets[i] || (top != 0 && i < topLevels.size() && top == topLevels[i]))
                return true;
        return false;
    };
    // A shown program the window manager calls active holds the keyboard, whatever the X focus
    // says (a window that was hidden may stay named there).
    if (const auto active = windowProperty (d, root, "_NET_ACTIVE_WINDOW");
        active != 0 && isViewable (d, active) && ! ours (active) && ! isDesktopWindow (d, active))
        return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus (d, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root || ours (focus))
        return true;
    // With nothing focused, window managers park the focus on their own check window.
    if (focus == windowProperty (d, root, "_NET_SUPPORTING_WM_CHECK"))
        return true;
    return isDesktopWindow (d, focus);
}

void WallpaperInputForwarder::emitKey (int keyCode, bool down)
{
    WallpaperInputEvent e;
    e.kind = WallpaperInputEvent::Kind::key;
    // Keys go to the target under the pointer, not to a focused one. This lookup comes before
    // keyboardIsFree(), which relies on the targets and top levels it brings up to date.
    e.window = targetUnderPointer (e.x, e.y);
    if (e.window == 0 || ! keyboardIsFree())
        return;
    e.down = down;
    e.keyCode = keyCode;
    post (e);
}

void WallpaperInputForwarder::post (const WallpaperInputEvent& e)
{
    // The lambda holds copies and not `this`, so it can run after the forwarder is gone; the flag
    // is tested on the message thread, just before the call.
    auto flag = alive;
    auto callback = onInput;
    juce::MessageManager::callAsync ([flag, callback, e]
    {
        if (*flag && callback)
            callback (e);
    });
}
} // namespace WallpaperHelpers
