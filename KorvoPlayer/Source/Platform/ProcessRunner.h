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

// A long-running program (a tool's backend) started with an argument list, no shell, in a
// session and process group of its own, with stdout and stderr on one pipe the owner reads
// without blocking. Destroying it kills the whole group. Any thread, one owner at a time.
class BackgroundProcess
{
public:
    BackgroundProcess() = default;
    ~BackgroundProcess();

    bool start (const juce::StringArray& args, const juce::File& workingFolder = {});
    // One byte of output: 1 read, 0 nothing there now, -1 the pipe ended (every writer gone).
    int readByte (char& byte);
    bool isRunning();
    // SIGKILL to the group, then reaps the child.
    void kill();
    int getPid() const noexcept { return pid; }

private:
    int pid = -1;
    int outFd = -1;
    bool reaped = false;

    JUCE_DECLARE_NON_COPYABLE (BackgroundProcess)
};
} // namespace korvo::platform
