#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace korvo::platform
{
// Runs a short-lived program (no shell) and reads what it prints. The child gets /dev/null as
// stdin and stderr and only descriptors 0-2: nothing the player has open leaks into it. It runs
// in a process group of its own, which is killed when it outlives its time. The pipe is the
// caller's alone and closed once; the framework's ChildProcess closed its read end twice after
// reading, which closed whatever another thread had opened under that number in between.
struct ProcessResult
{
    bool started = false;
    bool finished = false;      // ended on its own within the time
    int exitCode = -1;          // when it exited (not killed by a signal)
    juce::String output;        // stdout as UTF-8, at most maxOutputBytes of it
    bool outputCut = false;
};

// Waits at most timeoutMs for the program to end (then kills its group); its output past
// maxOutputBytes is read and dropped, so a chatty child never blocks on a full pipe.
// When `stop` is given, setting it ends the wait early the same way (the group is killed).
ProcessResult runProcess (const juce::StringArray& args, int timeoutMs, size_t maxOutputBytes = 64 * 1024,
                          const std::atomic<bool>* stop = nullptr);

// The player is ending: the groups of the programs runProcess waits for are killed, and from now
// on it starts none (a thread still asking the desktop something leaves no program behind).
void endRunProcesses();
} // namespace korvo::platform
