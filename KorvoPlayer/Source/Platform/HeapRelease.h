#pragma once

#include "KorvoPch.h"

#include <functional>

// Memory that the program freed stays with the process until the allocator gives it back: large
// builds on worker threads (library snapshots, track queries) leave their pages behind in the
// allocator's arenas. This hands the free pages back once the program has gone quiet.
namespace HeapRelease
{
// Gives the allocator's free pages back to the system; true when it returned any. Any thread
// but the audio thread (it takes the allocator's locks).
bool releaseFreedMemory();
} // namespace HeapRelease

// Runs a release once activity has stopped for a while: each note restarts the wait, so a run of
// page switches releases once, after the last. Message thread only.
class SettledHeapRelease : private juce::Timer
{
public:
    explicit SettledHeapRelease (int quietMs, std::function<bool()> release = HeapRelease::releaseFreedMemory);
    ~SettledHeapRelease() override;

    void noteActivity();
    bool isPending() const noexcept { return isTimerRunning(); }
    int getReleaseCount() const noexcept { return releases; }

private:
    void timerCallback() override;

    const int quietMs;
    std::function<bool()> release;
    int releases = 0;

    JUCE_DECLARE_NON_COPYABLE (SettledHeapRelease)
};
