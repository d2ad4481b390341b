/*
 * Starts programs as leaders of their own sessions and ends them together with what remains in
 * their process group. spawn prepares the child's descriptors and signal state, starts it and
 * enters the new object in a registry, which the free functions at the end walk. Waiting and
 * status queries go through pollExitLocked, which reaps the leader once and keeps its final
 * status. A companion process given to alsoEnds is held by a pidfd and killed along with the
 * group. The object's lock guards the reaped state and the companion; methods ending in Locked
 * expect the caller to hold it.
 */
#include "Platform/ProcessGroup.h"
#include "Platform/SpawnArgs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace korvo::platform
{
namespace
{
// Holds weak references, so being listed does not keep a group alive; spawn drops the expired ones
// whenever it adds a new one.
struct Registry
{
    std::mutex lock;
    std::vector<std::weak_ptr<ProcessGroup>> groups;
};

Registry& registry()
{
    static Registry r;
    return r;
}
} // namespace

std::shared_ptr<ProcessGroup> ProcessGroup::spawn (const juce::StringArray& args, Output output, juce::String* error,
                                                   const juce::File& workingDirectory, int passedFd)
{
    return spawn (args, output, error, workingDirectory, passedFd >= 0 ? std::vector<int> { passedFd } : std::vector<int>{});
}

std::shared_ptr<ProcessGroup> ProcessGroup::spawn (const juce::StringArray& args, Output output, juce::String* error,
                                                   const juce::File& workingDirectory, const std::vector<int>& passedFds)
{
    const auto fail = [error] (const juce::String& why) -> std::shared_ptr<ProcessGroup>
    {
        if (error != nullptr)
            *error = why;
        return nullptr;
    };
    if (args.isEmpty() || args[0].isEmpty())
        return fail ("nothing to start");

    int ends[2] = { -1, -1 };
    // Close-on-exec applies to the original pipe ends; the copies dup2 puts on the child's output
    // and error stay open in the started program.
    if (output == Output::pipe && ::pipe2 (ends, O_CLOEXEC) != 0)
        return fail ("no pipe: " + juce::String (std::strerror (errno)));

    SpawnArgs argv (args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output == Output::pipe)
    {
        posix_spawn_file_actions_adddup2 (&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], STDERR_FILENO);
    }
    else
    {
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Copies above the targets' range: a source inside it would be overwritten by an earlier dup2.
    std::vector<int> sources;
    // With descriptors 4 and 3 passed, the targets are 3 and 4. Copying 4 onto 3 directly would
    // destroy the second source, so both are first copied to 5 or above.
    const int firstFree = 3 + (int) passedFds.size();
    bool sourcesValid = true;
    for (int fd : passedFds)
    {
        // The caller's own descriptors stay open and remain the caller's; only these copies are
        // closed here.
        const int moved = ::fcntl (fd, F_DUPFD_CLOEXEC, firstFree);
        sourcesValid = sourcesValid && moved >= 0;
        sources.push_back (moved);
    }
    const auto closeSources = [&sources]
    {
        for (int fd : sources)
            if (fd >= 0)
                ::close (fd);
    };
    if (! sourcesValid)
    {
        closeSources();
        posix_spawn_file_actions_destroy (&actions);
        if (ends[0] >= 0)
            ::close (ends[0]);
        if (ends[1] >= 0)
            ::close (ends[1]);
        return fail ("cannot pass a descriptor: " + juce::String (std::strerror (errno)));
    }
    // File actions run in the order they were added: the copies must reach their targets before
    // the closing step below, which starts at firstFree and so closes the copies in the child as
    // well.
    for (size_t i = 0; i < sources.size(); ++i)
        posix_spawn_file_actions_adddup2 (&actions, sources[i], 3 + (int) i);
    // Descriptors the framework opened without close-on-exec stay with the player.
    posix_spawn_file_actions_addclosefrom_np (&actions, firstFree);
    // An empty directory leaves the child in the player's current one.
    const auto directory = workingDirectory.getFullPathName().toStdString();
    if (! directory.empty())
        posix_spawn_file_actions_addchdir_np (&actions, directory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    setChildSignalDefaults (attributes);
    // A session of its own: the program's group id is its pid, and no terminal signal of the
    // player's reaches it.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const int spawned = ::posix_spawnp (&child, argv.program(), &actions, &attributes, argv.argv(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    closeSources();
    // The parent must give up its write end, or reading would never see the end of the output
    // after the child's side has closed.
    if (ends[1] >= 0)
        ::close (ends[1]);
    // posix_spawnp returns the error number itself, so the message uses that and not errno.
    if (spawned != 0)
    {
        if (ends[0] >= 0)
            ::close (ends[0]);
        return fail ("cannot start " + args[0] + ": " + juce::String (std::strerror (spawned)));
    }

    std::shared_ptr<ProcessGroup> group (new ProcessGroup());
    group->pid = child;
    // Without a pipe this is -1, which makes read answer -1 at once.
    group->outputFd = ends[0];

    auto& r = registry();
    const std::lock_guard<std::mutex> g (r.lock);
    r.groups.erase (std::remove_if (r.groups.begin(), r.groups.end(), [] (const auto& w) { return w.expired(); }), r.groups.end());
    r.groups.push_back (group);
    return group;
}

// Blocks until the killed leader is reaped, so no zombie stays behind, and then gives the
// companion up to 2000 ms to end. The companion is signalled even when the leader was reaped
// earlier.
ProcessGroup::~ProcessGroup()
{
    {
        const std::lock_guard<std::mutex> g (lock);
        if (! reaped && pid > 0)
        {
            killLocked();
            int st = 0;
            while (::waitpid (pid, &st, 0) < 0 && errno == EINTR) {}
            reaped = true;
        }
        if (companionFd >= 0)
        {
            ::syscall (SYS_pidfd_send_signal, companionFd, SIGKILL, nullptr, 0);
            waitForCompanion (companionFd, 2000);
            ::close (companionFd);
        }
    }
    if (outputFd >= 0)
        ::close (outputFd);
}

// Replaces an earlier companion, which is then no longer tracked; if the pidfd cannot be opened,
// none is held. Because reaping happens under the same lock, a companion arriving after the
// group's end is seen here as late and killed at once.
void ProcessGroup::alsoEnds (pid_t other)
{
    const int fd = (int) ::syscall (SYS_pidfd_open, other, 0);
    const std::lock_guard<std::mutex> g (lock);
    if (companionFd >= 0)
        ::close (companionFd);
    companionFd = fd;
    if (reaped && fd >= 0)
        ::syscall (SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
}

// A negative pid addresses the whole group, whose id equals the leader's pid. Once the leader is
// reaped that number may belong to others, so the group is no longer signalled; the pidfd has no
// such problem.
void ProcessGroup::killLocked()
{
    if (companionFd >= 0)
        ::syscall (SYS_pidfd_send_signal, companionFd, SIGKILL, nullptr, 0);
    if (! reaped && pid > 0)
        ::kill (-pid, SIGKILL);
}

// Returns the number of bytes read, 0 when nothing came within waitMs, and -1 at the end of the
// output, on a read error or without a pipe. It takes no lock, so another thread can kill the
// group while this one waits.
int ProcessGroup::read (char* buffer, int size, int waitMs)
{
    if (outputFd < 0)
        return -1;
    pollfd p { outputFd, POLLIN, 0 };
    int ready = 0;
    do
        ready = ::poll (&p, 1, juce::jmax (0, waitMs));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return 0;
    ssize_t n = 0;
    do
        n = ::read (outputFd, buffer, (size_t) size);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        return (int) n;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return -1;
}

// The leader's end is seen without reaping it first: while it is an unreaped zombie its pid
// cannot be handed to another process, so the group kill below reaches only our group.
bool ProcessGroup::pollExitLocked()
{
    if (reaped)
        return true;
    // waitid also returns 0 when the child is still running; si_pid then stays 0, which the
    // comparison with pid below relies on.
    siginfo_t info {};
    if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    {
        if (errno == ECHILD)
        {
            // Reaped by someone else: the status is lost; never report it as success. (Its pid
            // may be another's by now: only the companion, held by its pidfd, is killed.)
            if (companionFd >= 0)
                ::syscall (SYS_pidfd_send_signal, companionFd, SIGKILL, nullptr, 0);
            reaped = true;
            finalStatus.ended = true;
            finalStatus.signalled = true;
            finalStatus.signal = 0;
            return true;
        }
        return false;
    }
    if (info.si_pid != pid)
        return false;

    killLocked(); // what it left behind in its group
    // The kill just sent cannot change this status: the leader had already ended.
    int st = 0;
    while (::waitpid (pid, &st, 0) < 0 && errno == EINTR) {}
    reaped = true;
    finalStatus.ended = true;
    if (WIFSIGNALED (st))
    {
        finalStatus.signalled = true;
        finalStatus.signal = WTERMSIG (st);
    }
    else if (WIFEXITED (st))
    {
        finalStatus.exitCode = WEXITSTATUS (st);
    }
    return true;
}

bool ProcessGroup::isRunning()
{
    const std::lock_guard<std::mutex> g (lock);
    return ! pollExitLocked();
}

// Polls about every 5 ms and releases the lock between checks, so other threads can kill or query
// meanwhile. A timeout of 0 still checks once; one of 12 ms sleeps at most 5, 5 and 2.
bool ProcessGroup::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> g (lock);
            if (pollExitLocked())
                return true;
        }
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return false;
        juce::Thread::sleep ((int) juce::jmin<juce::uint32> (5, deadline - now));
    }
}

void ProcessGroup::kill()
{
    const std::lock_guard<std::mutex> g (lock);
    killLocked();
}

// A pidfd reads as ready once its process has ended; a namespace init ends only after every
// process of its namespace has.
bool ProcessGroup::waitForCompanion (int fd, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        pollfd p { fd, POLLIN, 0 };
        const auto now = juce::Time::getMillisecondCounter();
        // The remaining time is worked out anew after each interruption, so signals do not
        // lengthen the wait.
        const int ready = ::poll (&p, 1, (int) (deadline > now ? deadline - now : 0));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Kills the group and its companion, then waits for both within one shared timeout: if the leader
// took 300 of 1000 ms, the companion gets 700.
bool ProcessGroup::end (int timeoutMs)
{
    const auto started = juce::Time::getMillisecondCounter();
    int companion = -1;
    {
        const std::lock_guard<std::mutex> g (lock);
        killLocked();
        // A duplicate lets the wait run without the lock, even if alsoEnds closes the stored
        // descriptor meanwhile.
        if (companionFd >= 0)
            companion = ::fcntl (companionFd, F_DUPFD_CLOEXEC, 0);
    }
    bool ended = waitForExit (timeoutMs);
    if (companion >= 0)
    {
        const auto spent = (int) (juce::Time::getMillisecondCounter() - started);
        // The companion's wait stands first in the condition so that it runs even when the
        // leader's timed out.
        ended = waitForCompanion (companion, juce::jmax (0, timeoutMs - spent)) && ended;
        ::close (companion);
    }
    return ended;
}

// SIGTERM goes to the group alone, not to the companion. If the leader ends within the grace time,
// the poll that reaps it kills the rest; otherwise everything is killed without waiting further.
// The lock is released before waitForExit because that takes it again.
void ProcessGroup::terminate (int graceMs)
{
    {
        const std::lock_guard<std::mutex> g (lock);
        if (reaped || pid <= 0)
            return;
        ::kill (-pid, SIGTERM);
    }
    if (! waitForExit (graceMs))
        kill();
}

ProcessGroup::Status ProcessGroup::status()
{
    const std::lock_guard<std::mutex> g (lock);
    pollExitLocked();
    return finalStatus;
}

namespace
{
// Collects strong references under the registry's lock so that callers work on the groups after
// releasing it. If one of them turns out to be the last, the destructor's waiting does not hold up
// the registry.
std::vector<std::shared_ptr<ProcessGroup>> liveGroups()
{
    std::vector<std::shared_ptr<ProcessGroup>> live;
    auto& r = registry();
    const std::lock_guard<std::mutex> g (r.lock);
    for (auto& w : r.groups)
        if (auto p = w.lock())
            live.push_back (std::move (p));
    return live;
}
} // namespace

// Only sends the signals; it does not wait for the programs to end.
void killAllProcessGroups()
{
    for (auto& p : liveGroups())
        p->kill();
}

bool isProcessGroupLeader (pid_t pid)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> g (r.lock);
    for (auto& w : r.groups)
        if (auto p = w.lock(); p != nullptr && p->getPid() == pid)
            return true;
    return false;
}

// Asking isRunning also reaps the leaders that have ended and kills what they left in their
// groups.
int liveProcessGroupCount()
{
    int n = 0;
    for (auto& p : liveGroups())
        n += p->isRunning() ? 1 : 0;
    return n;
}
} // namespace korvo::platform
