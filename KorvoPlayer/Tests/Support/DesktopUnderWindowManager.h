#pragma once

#include <gtest/gtest.h>

#include "Support/TestUtil.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace korvotest
{
// A program of the test's own, in its own process group, ended with the test.
struct ChildProgram
{
    pid_t pid = -1;
    ChildProgram (std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env = {}, int outFd = -1,
                  bool quiet = true)
    {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back (a.data());
        args.push_back (nullptr);
        pid = ::fork();
        if (pid == 0)
        {
            ::setpgid (0, 0);
            for (auto& [k, v] : env)
                ::setenv (k.c_str(), v.c_str(), 1);
            if (outFd >= 0)
                ::dup2 (outFd, 1);
            if (quiet)
            {
                const int null = ::open ("/dev/null", O_WRONLY);
                ::dup2 (null, 2);
            }
            ::execvp (args[0], args.data());
            ::_exit (127);
        }
        if (pid > 0)
            ::setpgid (pid, pid);
    }
    int wait()
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128;
    }
    ~ChildProgram()
    {
        if (pid > 0)
        {
            ::kill (-pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }
};

// Runs one test of this binary again in a child on an X server of its own (Xvfb, one screen)
// with openbox: a window manager on the shared test display would change what every other
// window test sees. The child sees `flag` set in its environment. The child's exit status, or
// -1 when Xvfb gave no display. `openboxConfig` names an rc.xml of the test's own (empty: the
// window manager's defaults).
inline int runOnOwnDesktop (const std::string& testName, const char* flag, const std::string& screen,
                            const std::string& openboxConfig = {})
{
    // Never the first free display (":0"): a program without DISPLAY connects there by default.
    OwnXServer xvfb;
    if (! xvfb.start (screen))
        return -1;
    const std::string display = xvfb.display.toStdString();
    std::vector<std::string> wmArgs { "openbox", "--sm-disable" };
    if (! openboxConfig.empty())
        wmArgs.insert (wmArgs.end(), { "--config-file", openboxConfig });
    ChildProgram wm (wmArgs, { { "DISPLAY", display } });
    char self[4096] = {};
    const auto n = ::readlink ("/proc/self/exe", self, sizeof (self) - 1);
    if (n <= 0)
        return -1;
    ChildProgram test ({ std::string (self, (size_t) n), "--gtest_filter=" + testName }, { { "DISPLAY", display }, { flag, "1" } }, -1,
                       false);
    return test.wait();
}

inline bool hasXvfbAndOpenbox()
{
    return ::access ("/usr/bin/Xvfb", X_OK) == 0 && ::access ("/usr/bin/openbox", X_OK) == 0;
}
} // namespace korvotest
