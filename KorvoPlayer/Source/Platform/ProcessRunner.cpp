#include "Platform/ProcessRunner.h"

#include "Platform/SpawnArgs.h"
#include "Platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace korvo::platform
{
namespace
{
juce::uint32 nowMs() { return juce::Time::getMillisecondCounter(); }

int remainingMs (juce::uint32 deadline)
{
    const auto now = nowMs();
    return now >= deadline ? 0 : (int) (deadline - now);
}

// The children being waited for, by group, until reaped: a group's id is not reused before.
// Never destroyed: a thread may still be waiting for a program as the process's statics go.
struct Running
{
    std::mutex lock;
    std::set<pid_t> groups;
    bool ending = false;
};
Running& running = *new Running();

void forget (pid_t pid)
{
    const std::lock_guard<std::mutex> g (running.lock);
    running.groups.erase (pid);
}

// Reaps the child if it ended by the deadline; false (child still there) otherwise. `known`
// tells whether its status could be read.
bool reapBy (pid_t pid, juce::uint32 deadline, int& status, bool& known)
{
    for (;;)
    {
        pid_t r = 0;
        {
            const std::lock_guard<std::mutex> g (running.lock);
            r = ::waitpid (pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR))
                running.groups.erase (pid);
        }
        known = r == pid;
        if (r == pid || (r < 0 && errno != EINTR))
            return true;
        if (remainingMs (deadline) == 0)
            return false;
        juce::Thread::sleep (juce::jmin (5, remainingMs (deadline)));
    }
}
} // namespace

ProcessResult runProcess (const juce::StringArray& args, int timeoutMs, size_t maxOutputBytes, const std::atomic<bool>* stop)
{
    ProcessResult result;
    if (args.isEmpty() || args[0].isEmpty())
        return result;

    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return result;
    UniqueFd readEnd (ends[0]), writeEnd (ends[1]);

    SpawnArgs argv (args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors the framework opened without close-on-exec stay with the player.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    setChildSignalDefaults (attributes);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int spawned = -1;
    {
        const std::lock_guard<std::mutex> g (running.lock);
        if (! running.ending)
        {
            spawned = ::posix_spawnp (&pid, argv.program(), &actions, &attributes, argv.argv(), environ);
            if (spawned == 0)
                running.groups.insert (pid);
        }
    }
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    writeEnd.reset();
    if (spawned != 0)
        return result;

    result.started = true;
    const auto deadline = nowMs() + (juce::uint32) juce::jmax (0, timeoutMs);
    std::string output;
    char buffer[4096];
    bool sawEnd = false;

    for (;;)
    {
        if (stop != nullptr && stop->load())
            break;
        pollfd p { readEnd.get(), POLLIN, 0 };
        // A caller that may stop the wait is looked at a few times a second.
        const int slice = stop != nullptr ? juce::jmin (50, remainingMs (deadline)) : remainingMs (deadline);
        const int ready = ::poll (&p, 1, slice);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && stop != nullptr && remainingMs (deadline) > 0)
            continue;
        if (ready <= 0)
            break; // out of time (or poll failed)

        const auto n = ::read (readEnd.get(), buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            sawEnd = n == 0;
            break;
        }

        const auto room = maxOutputBytes - juce::jmin (maxOutputBytes, output.size());
        output.append (buffer, juce::jmin ((size_t) n, room));
        result.outputCut = result.outputCut || (size_t) n > room;
    }
    readEnd.reset();

    int status = 0;
    bool known = false;
    bool ended = false;

    // Output that never ended by the deadline: the child may be done while something it left
    // behind still holds the pipe. Either way the whole group goes now; the group's id stays
    // reserved while any member of it lives.
    if (! sawEnd)
    {
        ended = reapBy (pid, nowMs(), status, known);
        ::kill (-pid, SIGKILL);
    }
    else
    {
        ended = reapBy (pid, deadline, status, known);
        if (! ended)
            ::kill (-pid, SIGKILL);
    }

    if (! ended)
    {
        forget (pid); // killed above
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    }

    result.finished = ended;
    if (ended && known && WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);

    result.output = juce::String::fromUTF8 (output.data(), (int) output.size());
    return result;
}

void endRunProcesses()
{
    const std::lock_guard<std::mutex> g (running.lock);
    running.ending = true;
    for (const auto group : running.groups)
        ::kill (-group, SIGKILL);
}
} // namespace korvo::platform
