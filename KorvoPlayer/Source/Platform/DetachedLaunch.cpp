/*
 * Starts a program in a new session, cut off from the caller's streams and descriptors, and leaves
 * a detached thread to collect its exit status.
 */
#include "Platform/DetachedLaunch.h"

#include "Platform/SpawnArgs.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvo::platform
{
int launchDetached (const juce::StringArray& args)
{
    if (args.isEmpty())
        return -1;
    SpawnArgs argv (args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    for (int fd : { 0, 1, 2 })
        posix_spawn_file_actions_addopen (&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The file actions run in the child, so the caller's own descriptors stay open.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    setChildSignalDefaults (attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawnp (&pid, argv.program(), &actions, &attributes, argv.argv(), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    // posix_spawnp returns its error number directly; there is no child to wait for in that case.
    if (rc != 0)
        return -1;
    // Without waitpid the ended child would stay a zombie. The thread holds only a copy of the
    // pid, so it can outlast this call, and it waits again when a signal interrupts it.
    std::thread ([pid]
    {
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
    return pid;
}
} // namespace korvo::platform
