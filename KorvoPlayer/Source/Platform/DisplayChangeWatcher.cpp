/*
 * Listens for XRandR events on a private X connection in a background thread and passes changes on
 * to the message thread. The constructor prepares the connection and the wake pipe before it
 * starts the thread; from then on the thread alone uses the connection, until the destructor has
 * joined it. The shared `alive` flag ends the loop and also silences callbacks still queued when
 * the watcher is gone.
 */
#include "Platform/DisplayChangeWatcher.h"
#include "Platform/XConnections.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>

namespace PlatformUtils
{
DisplayChangeWatcher::DisplayChangeWatcher (std::function<void()> callback) : onChange (std::move (callback))
{
    auto* d = openXConnection();
    if (d == nullptr)
        return;
    int errorBase = 0;
    if (! XRRQueryExtension (d, &eventBase, &errorBase) || ::pipe (wakePipe) != 0)
    {
        closeXConnection (d);
        return;
    }
    XRRSelectInput (d, DefaultRootWindow (d), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XFlush (d);
    display = d;
    thread = std::thread ([this] { run(); });
}

DisplayChangeWatcher::~DisplayChangeWatcher()
{
    *alive = false;
    if (thread.joinable())
    {
        // The poll in run() has no time limit and would not notice the cleared flag by itself; a
        // byte in the pipe wakes it.
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);
        thread.join();
    }
    // Closed only after the join, since run() uses the connection until it returns.
    if (display != nullptr)
        closeXConnection (static_cast<::Display*> (display));
    for (int fd : wakePipe)
        if (fd >= 0)
            ::close (fd);
}

void DisplayChangeWatcher::run()
{
    auto* d = static_cast<::Display*> (display);
    pollfd fds[2] = { { ConnectionNumber (d), POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
    while (*alive)
    {
        // XPending goes first because Xlib may already hold events in its own queue, where a poll
        // on the socket cannot see them.
        if (XPending (d) == 0 && ::poll (fds, 2, -1) < 0 && errno != EINTR)
            return;
        if ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0)
            return;
        bool changed = false;
        // The whole queue is emptied first, so several events waiting together lead to one
        // callback.
        while (XPending (d) > 0)
        {
            XEvent event;
            XNextEvent (d, &event);
            XRRUpdateConfiguration (&event);
            if (event.type == eventBase + RRScreenChangeNotify || event.type == eventBase + RRNotify)
                changed = true;
        }
        if (! changed)
            continue;
        // Copies are captured instead of `this`, because the queued lambda may run after the
        // watcher has been destroyed.
        auto flag = alive;
        auto callback = onChange;
        juce::MessageManager::callAsync ([flag, callback]
        {
            if (! *flag)
                return;
            // The framework reads the displays only at start: read them again first.
            const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).refresh();
            if (callback)
                callback();
        });
    }
}
} // namespace PlatformUtils
