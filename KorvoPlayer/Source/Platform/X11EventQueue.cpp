// The framework's X connection is only reachable through its X headers, which must be asked for
// before its first header: this file has no precompiled header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "Platform/X11EventQueue.h"

namespace PlatformUtils
{
void dispatchPendingXEvents()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (display, False);
    }
    // The framework's own handler for the connection: it takes queued events until none is left.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
}
} // namespace PlatformUtils
