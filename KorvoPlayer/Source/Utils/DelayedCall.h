#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

// A one-shot call after a delay, held by its owner. juce::Timer::callAfterDelay allocates a timer
// that only frees itself when it fires, so a call still waiting when its component or the
// program goes is left behind; this one stops and goes with its owner, and the call is dropped.
// Message thread only.
class DelayedCall final : private juce::Timer
{
public:
    DelayedCall() = default;
    ~DelayedCall() override { stopTimer(); }

    // Replaces a call still waiting.
    void callAfter (int milliseconds, std::function<void()> callback)
    {
        pending = std::move (callback);
        startTimer (juce::jmax (1, milliseconds));
    }

    void cancel()
    {
        stopTimer();
        pending = nullptr;
    }

    bool isWaiting() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override
    {
        stopTimer();
        // Taken out first: the call may schedule the next one.
        if (auto callback = std::exchange (pending, nullptr))
            callback();
    }

    std::function<void()> pending;

    JUCE_DECLARE_NON_COPYABLE (DelayedCall)
};
