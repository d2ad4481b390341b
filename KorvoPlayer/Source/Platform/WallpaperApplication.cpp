#include "Platform/WallpaperApplication.h"
#include "Platform/DesktopEntryExec.h"
#include "Platform/DesktopLevelWindow.h"
#include "Platform/ProcessGroup.h"
#include "Platform/XConnections.h"
#include "Utils/ErrorLogger.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

namespace WallpaperHelpers
{
ApplicationCommand applicationCommandFor (const juce::File& chosen, const juce::String& userArgs)
{
    ApplicationCommand c;
    juce::String error;
    const auto extra = korvo::platform::splitCommandLine (userArgs, &error);
    if (error.isNotEmpty())
    {
        c.error = "the arguments are malformed: " + error;
        return c;
    }
    if (chosen.getFileExtension().equalsIgnoreCase (".desktop"))
    {
        const auto entry = korvo::platform::readDesktopEntryCommand (chosen);
        if (entry.error.isNotEmpty())
        {
            c.error = entry.error;
            return c;
        }
        c.args = entry.args;
        c.workingDirectory = entry.workingDirectory != juce::File() ? entry.workingDirectory : chosen.getParentDirectory();
    }
    else
    {
        if (! chosen.existsAsFile() || ::access (chosen.getFullPathName().toRawUTF8(), X_OK) != 0)
        {
            c.error = "not an executable file or desktop entry";
            return c;
        }
        c.args.add (chosen.getFullPathName());
        c.workingDirectory = chosen.getParentDirectory();
    }
    c.args.addArray (extra);
    return c;
}

namespace applicationwindow_detail
{
int ignoreXError (::Display*, XErrorEvent*) { return 0; }

// A connection of its own, opened on first use and kept for the process.
::Display* connection()
{
    static ::Display* d = PlatformUtils::openXConnection();
    return d;
}

std::vector<unsigned long> readList (::Display* d, ::Window w, const char* name, Atom type)
{
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (d, w, XInternAtom (d, name, False), 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success
        && data != nullptr)
    {
        if (actual == type && format == 32)
            out.assign (reinterpret_cast<unsigned long*> (data), reinterpret_cast<unsigned long*> (data) + count);
        XFree (data);
    }
    return out;
}

// The window manager's managed windows; X errors of vanished windows are swallowed meanwhile.
struct Quiet
{
    XErrorHandler previous;
    ::Display* d;
    explicit Quiet (::Display* display) : previous (XSetErrorHandler (ignoreXError)), d (display) { XSync (d, False); }
    ~Quiet()
    {
        XSync (d, False);
        XSetErrorHandler (previous);
    }
};
} // namespace applicationwindow_detail

std::unique_ptr<WallpaperApplication> WallpaperApplication::start (const ApplicationCommand& command, juce::Rectangle<int> area,
                                                                   juce::String* error)
{
    if (command.error.isNotEmpty() || command.args.isEmpty())
    {
        if (error != nullptr)
            *error = command.error.isNotEmpty() ? command.error : juce::String ("nothing to start");
        return nullptr;
    }
    std::unique_ptr<WallpaperApplication> app (new WallpaperApplication());
    app->group = korvo::platform::ProcessGroup::spawn (command.args, korvo::platform::ProcessGroup::Output::discard, error,
                                                       command.workingDirectory);
    if (app->group == nullptr)
        return nullptr;
    app->watchForTheOwnersEnd();
    app->area = area;
    app->startedAt = juce::Time::getMillisecondCounter();
    app->startTimer (100);
    return app;
}

WallpaperApplication::~WallpaperApplication()
{
    stopTimer();
    if (group != nullptr)
        group->terminate (2000);
    // Only now: the pipe's end would kill the application before its SIGTERM's grace.
    endOwnerWatch();
}

void WallpaperApplication::endOwnerWatch()
{
    ownerWatch.reset(); // killed, and reaped here
    if (ownerPipe >= 0)
        ::close (ownerPipe);
    ownerPipe = -1;
}

// The application runs in a session of its own, so a player that crashed or was killed left it
// running: a desktop-level window over the display that takes no focus and no clicks, which
// nothing ended. The watcher waits on a pipe only this process holds open (close-on-exec); the
// pipe ends however this process ends, and the watcher then kills the application's group. It
// goes with the group otherwise.
void WallpaperApplication::watchForTheOwnersEnd()
{
    int ends[2] = { -1, -1 };
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return;
    const juce::StringArray args { "/bin/sh", "-c", "read _ <&3; kill -9 -$1", "korvo-wallpaper-watch", juce::String (group->getPid()) };
    ownerWatch = korvo::platform::ProcessGroup::spawn (args, korvo::platform::ProcessGroup::Output::discard, nullptr, {}, ends[0]);
    ::close (ends[0]);
    if (ownerWatch == nullptr)
    {
        ::close (ends[1]);
        return;
    }
    ownerPipe = ends[1];
    group->alsoEnds (ownerWatch->getPid());
}

int WallpaperApplication::getPid() const noexcept
{
    return group != nullptr ? (int) group->getPid() : -1;
}

bool WallpaperApplication::isRunning()
{
    return group != nullptr && group->isRunning();
}

void WallpaperApplication::setArea (juce::Rectangle<int> newArea)
{
    area = newArea;
    auto* d = applicationwindow_detail::connection();
    if (! placed || d == nullptr)
        return;
    const applicationwindow_detail::Quiet quiet (d);
    XMoveResizeWindow (d, (::Window) window, area.getX(), area.getY(), (unsigned) juce::jmax (1, area.getWidth()),
                       (unsigned) juce::jmax (1, area.getHeight()));
}

void WallpaperApplication::timerCallback()
{
    if (! isRunning())
    {
        stopTimer();
        endOwnerWatch();
        if (! reportedEnd)
            ErrorLogger::logTagged ("KorvoPlayer.Wallpaper", "the wallpaper application ended");
        reportedEnd = true;
        return;
    }
    if (placed)
        return;
    if (window == 0 ? findWindow() : placeWhenUnmanaged())
        return;
    if (juce::Time::getMillisecondCounter() - startedAt > (juce::uint32) windowWaitMs)
    {
        stopTimer();
        ErrorLogger::logTagged ("KorvoPlayer.Wallpaper", "the wallpaper application showed no window");
    }
}

// The first managed window whose owner (_NET_WM_PID) runs in our process group.
bool WallpaperApplication::findWindow()
{
    using namespace applicationwindow_detail;
    auto* d = connection();
    if (d == nullptr)
        return false;
    const Quiet quiet (d);
    for (auto w : readList (d, DefaultRootWindow (d), "_NET_CLIENT_LIST", XA_WINDOW))
    {
        const auto pids = readList (d, (::Window) w, "_NET_WM_PID", XA_CARDINAL);
        if (pids.empty() || ::getpgid ((pid_t) pids[0]) != group->getPid())
            continue;
        window = w;
        // The manager reads a window's type only when it takes the window on: it gives it back
        // first, and the window is shown again as a desktop one.
        XSelectInput (d, (::Window) w, StructureNotifyMask | PropertyChangeMask);
        XWithdrawWindow (d, (::Window) w, DefaultScreen (d));
        withdrawing = true;
        placeWhenUnmanaged();
        return true;
    }
    return false;
}

bool WallpaperApplication::placeWhenUnmanaged()
{
    using namespace applicationwindow_detail;
    auto* d = connection();
    if (d == nullptr)
        return false;
    const Quiet quiet (d);
    const auto root = DefaultRootWindow (d);
    const auto clients = readList (d, root, "_NET_CLIENT_LIST", XA_WINDOW);
    if (std::find (clients.begin(), clients.end(), window) != clients.end())
        return false;
    ::Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (! XQueryTree (d, (::Window) window, &rootReturn, &parent, &children, &count))
    {
        // Gone: wait for another window of the application.
        window = 0;
        withdrawing = false;
        return false;
    }
    if (children != nullptr)
        XFree (children);
    if (parent != root)
        return false; // still in the manager's frame

    const auto w = (::Window) window;
    PlatformUtils::makeDesktopLevelWindow (window);
    if (XSizeHints* hints = XAllocSizeHints())
    {
        long supplied = 0;
        XGetWMNormalHints (d, w, hints, &supplied);
        hints->flags |= USPosition | USSize;
        hints->flags &= ~(PMinSize | PMaxSize);
        hints->x = area.getX();
        hints->y = area.getY();
        hints->width = area.getWidth();
        hints->height = area.getHeight();
        XSetWMNormalHints (d, w, hints);
        XFree (hints);
    }
    XMoveResizeWindow (d, w, area.getX(), area.getY(), (unsigned) juce::jmax (1, area.getWidth()), (unsigned) juce::jmax (1, area.getHeight()));
    XMapWindow (d, w);
    withdrawing = false;
    placed = true;
    // From here on only the program's end is watched.
    startTimer (1000);
    return true;
}
} // namespace WallpaperHelpers
