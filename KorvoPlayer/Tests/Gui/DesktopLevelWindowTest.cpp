#include "Platform/DesktopLevelWindow.h"
#include "Platform/X11ClientWindows.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A program of the test's own, in its own process group, ended with the test.
struct Child
{
    pid_t pid = -1;
    Child (std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env = {}, int outFd = -1)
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
            const int null = ::open ("/dev/null", O_WRONLY);
            ::dup2 (null, 2);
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
    ~Child()
    {
        if (pid > 0)
        {
            ::kill (-pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }
};

bool commandExists (const char* name)
{
    return juce::File ("/usr/bin").getChildFile (name).existsAsFile();
}
} // namespace

// Runs in a child on a display of its own with openbox: a window manager on the shared test
// display would change what every other window test sees.
TEST (DesktopLevelWindow, DesktopTypeStatesNoFocusNoInputAndLowestInStacking)
{
    if (std::getenv ("KORVO_DESKTOP_LEVEL_CHILD") != nullptr)
    {
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return PlatformUtils::isWindowManagerRunning(); }, 20000));
        juce::Component desktop;
        desktop.setBounds (0, 0, 400, 300);
        desktop.addToDesktop (0);
        ASSERT_NE (desktop.getPeer(), nullptr);
        const auto handle = (unsigned long) (juce::pointer_sized_uint) desktop.getPeer()->getNativeHandle();
        ASSERT_TRUE (PlatformUtils::makeDesktopLevelWindow (handle));
        desktop.setVisible (true);

        juce::DocumentWindow normal ("Player", juce::Colours::grey, 0, true);
        normal.setUsingNativeTitleBar (true);
        normal.setBounds (100, 100, 300, 200);
        normal.setVisible (true);
        normal.toFront (true);

        // openbox publishes both once it manages them.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return PlatformUtils::clientWindowsInStackingOrder().size() >= 2; }, 20000));
        const auto s = PlatformUtils::readDesktopLevelState (handle);
        EXPECT_TRUE (s.types.contains ("_NET_WM_WINDOW_TYPE_DESKTOP")) << s.types.joinIntoString (" ").toStdString();
        for (const char* st : { "_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" })
            EXPECT_TRUE (s.states.contains (st)) << st << " in " << s.states.joinIntoString (" ").toStdString();
        // openbox keeps "sticky" as the all-desktops number rather than as a state.
        EXPECT_TRUE (s.states.contains ("_NET_WM_STATE_STICKY") || s.onAllDesktops);
        EXPECT_FALSE (s.acceptsFocus);
        EXPECT_EQ (s.inputRectangles, 0);
        const auto stack = PlatformUtils::clientWindowsInStackingOrder();
        EXPECT_EQ (stack.front().bounds, juce::Rectangle<int> (0, 0, 400, 300)) << "the desktop window is lowest";
        return;
    }

    if (! commandExists ("Xvfb") || ! commandExists ("openbox"))
        GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup.sh installs them)";

    int fds[2];
    ASSERT_EQ (::pipe (fds), 0);
    Child xvfb ({ "Xvfb", "-displayfd", std::to_string (fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp" });
    ::close (fds[1]);
    std::string number;
    char c = 0;
    while (::read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close (fds[0]);
    ASSERT_FALSE (number.empty()) << "Xvfb gave no display";
    const std::string display = ":" + number;

    Child wm ({ "openbox", "--sm-disable" }, { { "DISPLAY", display } });
    Child test ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString(),
                  "--gtest_filter=DesktopLevelWindow.DesktopTypeStatesNoFocusNoInputAndLowestInStacking" },
                { { "DISPLAY", display }, { "KORVO_DESKTOP_LEVEL_CHILD", "1" } });
    EXPECT_EQ (test.wait(), 0) << "the run on the private display failed (run it with KORVO_DESKTOP_LEVEL_CHILD=1 to see why)";
}
