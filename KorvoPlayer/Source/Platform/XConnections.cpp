// The framework's X connection is only reachable through its X headers, which must be asked for
// before its first header: this file has no precompiled header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Platform/XConnections.h"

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

void letFailedXCallsReturn()
{
    const std::lock_guard<std::mutex> guard (connections.lock);
    connections.returning = true;
    for (auto* display : connections.open)
        letReturn (display);
    if (auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowing->getDisplay())
            letReturn (display);
}
} // namespace PlatformUtils
