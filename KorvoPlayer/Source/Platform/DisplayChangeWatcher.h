#pragma once

#include "KorvoPch.h"

#include <thread>

// Follows the X server's screen configuration (XRandR screen, output and CRTC changes) on a
// connection and thread of its own, and calls `onChange` on the message thread after each
// change, once the framework's display list has been read again. Without RandR (an Xinerama
// server, no display) it never calls: isAvailable() says so.
namespace PlatformUtils
{
class DisplayChangeWatcher
{
public:
    explicit DisplayChangeWatcher (std::function<void()> onChange);
    ~DisplayChangeWatcher();

    bool isAvailable() const noexcept { return display != nullptr; }

private:
    void run();

    std::function<void()> onChange;
    void* display = nullptr;
    int eventBase = 0;
    int wakePipe[2] { -1, -1 };
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (DisplayChangeWatcher)
};
} // namespace PlatformUtils
