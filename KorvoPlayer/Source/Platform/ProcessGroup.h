#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace korvo::platform
{
// A long-running program started in a session (and so a process group) of its own: builds,
// installs, development servers and the assistant's commands. Stopping it kills the whole
// group, so what the program started goes with it; when the program itself ends, whatever it
// left running in its group is killed too. Its status comes from waitpid: an end by a signal
// is reported as such, never as exit code 0. Every live group is listed process-wide so that
// killAllProcessGroups() ends them all when the player quits.
//
// Threads: read() belongs to one reader thread; the status calls and kill() may come from any
// thread (they are serialised inside).
class ProcessGroup
{
public:
    enum class Output
    {
        discard,   // stdout and stderr to /dev/null
        pipe       // stdout and stderr merged into one pipe, read through read()
    };

    // Starts args[0] (searched on PATH) with stdin from /dev/null, in workingDirectory when one
    // is given. Null with the reason in `error` when it cannot be started.
    // `passedFd`, when given, reaches the program as descriptor 3 (bubblewrap reads its
    // system call filter from it).
    static std::shared_ptr<ProcessGroup> spawn (const juce::StringArray& args, Output output, juce::String* error = nullptr,
                                                const juce::File& workingDirectory = {}, int passedFd = -1);
    // The same with several descriptors, reaching the program as 3, 4, 5... in this order.
    static std::shared_ptr<ProcessGroup> spawn (const juce::StringArray& args, Output output, juce::String* error,
                                                const juce::File& workingDirectory, const std::vector<int>& passedFds);

    ~ProcessGroup();

    pid_t getPid() const noexcept { return pid; }

    // A process outside the group that ends with it: every kill of the group kills it too, and
    // so does the leader's end. (A sandbox's namespace init runs in a session of its own, and
    // until it is fully set up nothing else ends it when the leader goes.) Held by a pidfd, so a
    // reused pid is never hit.
    void alsoEnds (pid_t other);

    // Waits at most waitMs for output; the bytes read (> 0), 0 when none came, -1 when the
    // output has ended (every writer closed it) or there is no pipe.
    int read (char* buffer, int size, int waitMs);

    // Non-blocking; once the program has ended its group's leftovers are killed and it is reaped.
    bool isRunning();
    // Waits until the program ends or timeoutMs pass; true when it has ended.
    bool waitForExit (int timeoutMs);
    // SIGKILL to the whole group (nothing when it has ended and was reaped).
    void kill();
    // kill(), then waits at most timeoutMs until the program is reaped and what ends with it has
    // ended too (a sandbox's namespace goes only once everything in it has); true when all has.
    bool end (int timeoutMs);
    // SIGTERM to the whole group, SIGKILL when it still runs after graceMs. Shells stopped in
    // the middle of the user's profile get to run their exit traps: a lock left by a killed
    // profile script (version managers take one) would stall every later shell.
    void terminate (int graceMs);

    struct Status
    {
        bool ended = false;
        bool signalled = false;
        int exitCode = -1;   // when it exited
        int signal = 0;      // when a signal ended it
        // Ended on its own with exit code 0.
        bool succeeded() const noexcept { return ended && ! signalled && exitCode == 0; }
    };
    Status status();

private:
    ProcessGroup() = default;
    bool pollExitLocked();

    void killLocked();
    static bool waitForCompanion (int fd, int timeoutMs);

    pid_t pid = -1;
    int outputFd = -1;
    int companionFd = -1;
    std::mutex lock;
    bool reaped = false;
    Status finalStatus;

    JUCE_DECLARE_NON_COPYABLE (ProcessGroup)
};

// SIGKILL to every group started through ProcessGroup that is still alive (the player's quit).
void killAllProcessGroups();
// How many of them are alive now.
int liveProcessGroupCount();
// Whether `pid` leads a group started through ProcessGroup that is not reaped yet (its status
// belongs to that group, not to a reaper of orphans).
bool isProcessGroupLeader (pid_t pid);
} // namespace korvo::platform
