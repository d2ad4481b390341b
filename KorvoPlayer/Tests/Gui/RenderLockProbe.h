#pragma once

#include "KorvoPch.h"
#include "UI/Visualization/ShaderVisualizationGL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace korvotest
{
// Runs `change` on another thread that holds the renderer's lock, once the render thread's next
// tick has queued up behind it (as a video frame would). A change that waited for the render
// thread there would never return: the test fails with `failure` and aborts, since that
// deadlock cannot be undone.
inline void changeWhileTheRenderThreadWaits (ShaderVisualizationGL& r, const std::function<void()>& change, const char* failure)
{
    juce::WaitableEvent finished;
    std::thread caller ([&]
    {
        const ShaderVisualizationGL::ScopedRenderLock hold (r.renderLock);
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (r.renderLock.getWaitingThreads() == 0 && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::yield();
        change();
        finished.signal();
    });
    if (! finished.wait (10000))
    {
        ADD_FAILURE() << failure;
        std::abort();
    }
    caller.join();
}
} // namespace korvotest
