#pragma once

#include <juce_core/juce_core.h>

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
        const auto logPath = log.getFullPathName().toStdString();
        pid = fork();
        if (pid == 0)
        {
            setpgid (0, 0);
            const int fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
            {
                dup2 (fd, 1);
                dup2 (fd, 2);
            }
            execvp (argv[0], argv.data());
            _exit (127);
        }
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
