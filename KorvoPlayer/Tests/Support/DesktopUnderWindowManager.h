#pragma once

#include <gtest/gtest.h>

#include "Support/HelperChild.h"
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
        // The environment is built before the fork: the child of a threaded process may only exec.
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string kv (*e);
            bool replaced = false;
            for (auto& [k, v] : env)
                replaced = replaced || kv.compare (0, k.size() + 1, k + "=") == 0;
            if (! replaced)
                envStrings.push_back (kv);
        }
        for (auto& [k, v] : env)
            envStrings.push_back (k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : envStrings)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        const auto parent = ::getpid();
        const int null = quiet ? ::open ("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
        pid = ::fork();
        if (pid == 0)
        {
            becomeHelperChild (parent, null);
            ::setpgid (0, 0);
            if (outFd >= 0)
                ::dup2 (outFd, 1);
            ::execvpe (args[0], args.data(), envp.data());
            ::_exit (127);
        }
        if (null >= 0)
            ::close (null);
        if (pid > 0)
            ::setpgid (pid, pid);
    }
    int wait()
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
        // As a shell reports it: 128 and the number of the signal that ended it.
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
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

// Waits until a window manager has taken the display (what minimising, focus and stacking ask of).
inline bool waitForWindowManager (const juce::String& display, int timeoutMs = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (runCommand ("DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window") != 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

// Runs one test of this binary again in a child on `server`'s display, with `flag` set in its
// environment; the child's exit status, or -1 when it could not be started.
inline int runTestInChild (OwnXServer& server, const std::string& testName, const char* flag)
{
    char self[4096] = {};
    const auto n = ::readlink ("/proc/self/exe", self, sizeof (self) - 1);
    if (n <= 0)
        return -1;
    ChildProgram test ({ std::string (self, (size_t) n), "--gtest_filter=" + testName },
                       { { "DISPLAY", server.display.toStdString() }, { flag, "1" } }, -1, false);
    return test.wait();
}

// Runs one test of this binary again in a child on an X server of its own (Xvfb, one screen)
// with openbox: a window manager on the shared test display would change what every other
// window test sees. The child sees `flag` set in its environment. The child's exit status, or
// -1 when Xvfb gave no display. `openboxConfig` names an rc.xml of the test's own (empty: the
// window manager's defaults).
inline int runOnDesktopOf (OwnXServer& server, const std::string& testName, const char* flag, const std::string& openboxConfig)
{
    const std::string display = server.display.toStdString();
    std::vector<std::string> wmArgs { "openbox", "--sm-disable" };
    if (! openboxConfig.empty())
        wmArgs.insert (wmArgs.end(), { "--config-file", openboxConfig });
    ChildProgram wm (wmArgs, { { "DISPLAY", display } });
    if (! waitForWindowManager (server.display))
        return -1;
    return runTestInChild (server, testName, flag);
}

inline int runOnOwnDesktop (const std::string& testName, const char* flag, const std::string& screen,
                            const std::string& openboxConfig = {})
{
    // Never the first free display (":0"): a program without DISPLAY connects there by default.
    OwnXServer xvfb;
    if (! xvfb.start (screen))
        return -1;
    return runOnDesktopOf (xvfb, testName, flag, openboxConfig);
}

// The dummy driver of Xorg: unlike Xvfb's heads (all at 0,0) its outputs are RandR heads that
// xrandr places, resizes and switches off like real displays.
inline bool hasXorgDummyAndXrandr()
{
    return ::access ("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) == 0 && ::access ("/usr/bin/Xorg", X_OK) == 0
           && ::access ("/usr/bin/xrandr", X_OK) == 0;
}

// Like runOnOwnDesktop, on an Xorg server of the dummy driver whose first head is `firstMode`;
// `setUp` (xrandr commands) runs with its DISPLAY before the window manager and the child.
// -1 when the server did not start.
inline int runOnOwnHeads (const std::string& testName, const char* flag, const std::string& firstMode, const juce::String& setUp)
{
    TempDir dir;
    const auto config = dir.file ("xorg.conf");
    config.replaceWithText ("Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"AutoAddGPU\" \"false\"\n"
                            "  Option \"DontVTSwitch\" \"true\"\nEndSection\n"
                            "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 65536\nEndSection\n"
                            "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\nEndSection\n"
                            "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n  DefaultDepth 24\n"
                            "  SubSection \"Display\"\n    Depth 24\n    Virtual 3200 1200\n    Modes \"" + juce::String (firstMode)
                            + "\"\n  EndSubSection\nEndSection\n");
    OwnXServer xorg;
    if (! xorg.startDummyHeads (config, dir.file ("Xorg.log")))
        return -1;
    if (setUp.isNotEmpty() && runCommand ("DISPLAY=" + xorg.display + " sh -c '" + setUp + "'") != 0)
        return -1;
    return runOnDesktopOf (xorg, testName, flag, {});
}

inline bool hasXvfbAndOpenbox()
{
    return ::access ("/usr/bin/Xvfb", X_OK) == 0 && ::access ("/usr/bin/openbox", X_OK) == 0;
}

// The parent's part of a test that runs itself in a child on a display of its own: it skips
// without Xvfb and openbox, fails without the named programs, else runs the calling test again
// under `flag` on a `screen` desktop. True in the parent (the test ends there), false in the child.
inline bool runsItselfOnOwnDesktop (const char* flag, const std::string& screen, std::initializer_list<const char*> programs = {})
{
    if (juce::SystemStats::getEnvironmentVariable (flag, {}).isNotEmpty())
        return false;
    [&]
    {
        if (! hasXvfbAndOpenbox())
            GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup.sh installs them)";
        for (const auto* program : programs)
            ASSERT_EQ (runCommand (juce::String ("command -v ") + program + " > /dev/null"), 0) << program << " missing (scripts/setup.sh)";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        EXPECT_EQ (runOnOwnDesktop (std::string (test->test_suite_name()) + "." + test->name(), flag, screen), 0)
            << "the run on the private display failed (run it with " << flag << "=1 to see why)";
    }();
    return true;
}

// The same for a test that runs itself on a server of Xorg's dummy driver (runOnOwnHeads): it
// skips without openbox, the driver or xrandr. True in the parent, false in the child.
inline bool runsItselfOnOwnHeads (const char* flag, const std::string& firstMode, const juce::String& setUp)
{
    if (juce::SystemStats::getEnvironmentVariable (flag, {}).isNotEmpty())
        return false;
    [&]
    {
        if (! hasXvfbAndOpenbox() || ! hasXorgDummyAndXrandr())
            GTEST_SKIP() << "needs openbox, Xorg's dummy driver and xrandr (scripts/setup.sh installs them)";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        EXPECT_EQ (runOnOwnHeads (std::string (test->test_suite_name()) + "." + test->name(), flag, firstMode, setUp), 0)
            << "the run on the private two-head server failed (see its output above)";
    }();
    return true;
}

// The X id of the component's window as xdotool writes it; empty while it has none.
inline juce::String xWindowIdOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer == nullptr ? juce::String() : juce::String ((juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle());
}

// The X window that has the keyboard focus on this display, as xdotool writes it.
inline juce::String focusedXWindowId()
{
    return runShell ("xdotool getwindowfocus 2>/dev/null").trim();
}

// A shell command on the given display; its output, trimmed.
inline juce::String onDisplay (const juce::String& display, const juce::String& command)
{
    return runShell ("DISPLAY=" + display + " " + command).trim();
}

// The X id of the largest window the process shows (its main window once there is one); empty
// when it shows none wider than 300 pixels.
inline juce::String mainWindowOf (const juce::String& display, pid_t pid)
{
    return onDisplay (display, "sh -c 'for w in $(xdotool search --onlyvisible --pid " + juce::String (pid)
                                   + "); do xdotool getwindowgeometry --shell $w | tr \"\\n\" \" \"; echo; done'"
                                     " | sed -n 's/^WINDOW=\\([0-9]*\\).*WIDTH=\\([0-9]*\\).*HEIGHT=\\([0-9]*\\).*/\\2 \\3 \\1/p'"
                                     " | sort -n -r | awk 'NR == 1 && $1 > 300 { print $3 }'");
}
} // namespace korvotest
