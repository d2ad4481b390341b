#pragma once

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace korvotest
{
// For a helper program a test starts (a bus, a keyring, a window manager, a seeder): called in
// the child between fork and exec (nothing here allocates). The child is killed when the test
// process dies, even by an abort, so no daemon outlives it; `stderrFd` (opened by the parent,
// -1 to keep the inherited one) becomes its stderr, so a daemon never holds the test's own
// output open and ctest never waits for it.
inline void becomeHelperChild (pid_t parent, int stderrFd)
{
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above.
    if (::getppid() != parent)
        ::_exit (1);
    if (stderrFd >= 0)
        ::dup2 (stderrFd, 2);
}

// Opens (creating or emptying) a file for a helper's output; close-on-exec, so only the
// child's dup2'ed copy stays open in it.
inline int openHelperLog (const char* path)
{
    return ::open (path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
} // namespace korvotest
