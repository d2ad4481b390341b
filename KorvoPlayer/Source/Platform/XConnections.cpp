// The framework's X connection is only reachable through its X headers, which must be asked for
// before its first header: this file has no precompiled header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Platform/XConnections.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <set>

namespace PlatformUtils
{
namespace
{
// Never destroyed: a connection may still be closed as the process's statics go.
struct Connections
{
    std::mutex lock;
    std::set<::Display*> open;
    bool returning = false;
};
Connections& connections = *new Connections();

// xcb keeps why it gave a connection up (the server ended it, or a request of ours broke it).
// Looked up when failures start being handled, never in the I/O error handler itself.
using GetXcbConnection = void* (*) (::Display*);
using XcbConnectionHasError = int (*) (void*);
std::atomic<GetXcbConnection> getXcbConnection { nullptr };
std::atomic<XcbConnectionHasError> xcbConnectionHasError { nullptr };

void resolveXcbErrorReader()
{
    // The libraries stay loaded for the handler.
    auto* bridge = ::dlopen ("libX11-xcb.so.1", RTLD_LAZY);
    auto* xcb = ::dlopen ("libxcb.so.1", RTLD_LAZY);
    if (bridge == nullptr || xcb == nullptr)
        return;
    xcbConnectionHasError = reinterpret_cast<XcbConnectionHasError> (::dlsym (xcb, "xcb_connection_has_error"));
    getXcbConnection = reinterpret_cast<GetXcbConnection> (::dlsym (bridge, "XGetXCBConnection"));
}

// Xlib calls it after the I/O error handler returns; it returning leaves the connection marked
// broken, and the call that found it so fails.
void returnToCaller (::Display*, void*) {}

void letReturn (::Display* display)
{
    XSetIOErrorExitHandler (display, returnToCaller, nullptr);
}
} // namespace

_XDisplay* openXConnection()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> guard (connections.lock);
    connections.open.insert (display);
    if (connections.returning)
        letReturn (display);
    return display;
}

void closeXConnection (_XDisplay* display)
{
    if (display == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> guard (connections.lock);
        connections.open.erase (display);
    }
    XCloseDisplay (display);
}

juce::String describeXConnection (_XDisplay* display)
{
    juce::String which = "another connection";
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowing != nullptr && windowing->getDisplay() == display)
        which = "the windows' connection";
    else
    {
        const std::lock_guard<std::mutex> guard (connections.lock);
        if (connections.open.count (display) != 0)
            which = "one of the player's own connections";
    }

    const auto get = getXcbConnection.load();
    const auto hasError = xcbConnectionHasError.load();
    if (get == nullptr || hasError == nullptr || display == nullptr)
        return which;
    static const char* const reasons[] = { "no error recorded", "socket or stream error", "extension not supported",
                                           "out of memory", "request longer than the server takes", "unparsable reply",
                                           "invalid screen", "file descriptor passing failed" };
    const int code = hasError (get (display));
    return which + ", " + (code >= 0 && code < (int) std::size (reasons) ? juce::String (reasons[code]) : "error " + juce::String (code));
}

void letFailedXCallsReturn()
{
    resolveXcbErrorReader();
    const std::lock_guard<std::mutex> guard (connections.lock);
    connections.returning = true;
    for (auto* display : connections.open)
        letReturn (display);
    if (auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowing->getDisplay())
            letReturn (display);
}
} // namespace PlatformUtils
