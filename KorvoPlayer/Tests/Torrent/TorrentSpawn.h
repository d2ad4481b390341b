#pragma once

#include <juce_core/juce_core.h>
#include "Support/HelperChild.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Real programs the torrent tests run beside the engine: the packaged seeders and trackers, and
// the download runner that a test kills.
namespace torrenttest
{
// A program in a process group of its own, output to a log file, killed with its group at the end.
class Spawned
{
public:
    Spawned (std::vector<std::string> args, const juce::File& log)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        const auto parent = ::getpid();
        const int fd = korvotest::openHelperLog (log.getFullPathName().toRawUTF8());
        pid = fork();
        if (pid == 0)
        {
            korvotest::becomeHelperChild (parent, fd);
            setpgid (0, 0);
            if (fd >= 0)
                dup2 (fd, 1);
            execvp (argv[0], argv.data());
            _exit (127);
        }
        if (fd >= 0)
            ::close (fd);
        if (pid > 0)
            setpgid (pid, pid);
    }
    ~Spawned()
    {
        if (pid > 0)
        {
            kill (-pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

inline int freePort()
{
    juce::StreamingSocket s;
    s.createListener (0, "127.0.0.1");
    return s.getBoundPort();
}

inline bool havePrograms (std::initializer_list<const char*> programs)
{
    for (auto* p : programs)
        if (access (p, X_OK) != 0)
            return false;
    return true;
}
} // namespace torrenttest
