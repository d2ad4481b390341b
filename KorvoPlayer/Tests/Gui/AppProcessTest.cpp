#include <gtest/gtest.h>
#include "Support/TestUtil.h"

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using korvotest::TempDir;

namespace
{
// The built player beside this test binary, run in a home of its own.
class PlayerProcess
{
public:
    explicit PlayerProcess (const juce::File& home) : home (home)
    {
        runtime = home.getChildFile ("run");
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    }

    static juce::File binary()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("KorvoPlayer");
    }

    // Starts the player with these arguments; returns its pid (or -1).
    pid_t start (const juce::StringArray& args)
    {
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const juce::String kv (*e);
            if (! kv.startsWith ("HOME=") && ! kv.startsWith ("XDG_"))
                envStrings.push_back (kv.toStdString());
        }
        envStrings.push_back ("HOME=" + home.getFullPathName().toStdString());
        envStrings.push_back ("XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString());
        envStrings.push_back ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString());
        envStrings.push_back ("XDG_DATA_HOME=" + home.getChildFile (".local/share").getFullPathName().toStdString());

        std::vector<std::string> argStrings { binary().getFullPathName().toStdString() };
        for (const auto& a : args)
            argStrings.push_back (a.toStdString());

        std::vector<char*> argv, envp;
        for (auto& s : argStrings) argv.push_back (s.data());
        argv.push_back (nullptr);
        for (auto& s : envStrings) envp.push_back (s.data());
        envp.push_back (nullptr);

        pid_t pid = -1;
        if (posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        return pid;
    }

    // Waits for the process to end; its exit status, or -1 when it was killed or ran out of time.
    static int waitForExit (pid_t pid, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            int status = 0;
            const auto r = ::waitpid (pid, &status, WNOHANG);
            if (r == pid)
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            if (juce::Time::getMillisecondCounter() > end)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                return -1;
            }
            juce::Thread::sleep (20);
        }
    }

    juce::String runLog() const
    {
        juce::String text;
        for (const auto& f : logsFolder().findChildFiles (juce::File::findFiles, false, "KorvoPlayer_*.txt"))
            text << f.loadFileAsString();
        return text;
    }

    bool waitForLog (const juce::String& needle, int timeoutMs) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! runLog().contains (needle))
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep (50);
        }
        return true;
    }

    juce::File logsFolder() const { return home.getChildFile (".config/KorvoPlayer/Logs"); }
    juce::File settingsFile() const { return home.getChildFile (".config/KorvoPlayer/KorvoPlayer.settings"); }

private:
    juce::File home, runtime;
};
} // namespace

TEST (PlayerProcess, StartsHandsOverASecondStartAndEndsCleanlyOnSigterm)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto song = tmp.file ("My Music/a b.flac");
    song.getParentDirectory().createDirectory();
    song.replaceWithText ("not really audio");

    const pid_t pid = player.start ({});
    ASSERT_GT (pid, 0);
    const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 20000);
    if (! up)
        ::kill (pid, SIGKILL);
    ASSERT_TRUE (up) << player.runLog();
    EXPECT_TRUE (player.runLog().contains ("Log started: "));

    // A second start hands its file over and leaves with status 0; the first one acts on it.
    const pid_t second = player.start ({ song.getFullPathName() });
    ASSERT_GT (second, 0);
    EXPECT_EQ (PlayerProcess::waitForExit (second, 10000), 0);
    EXPECT_TRUE (player.waitForLog ("[Startup] another start handed over: \"" + song.getFullPathName() + "\"", 10000)) << player.runLog();

    // The default-player question was recorded as asked, at once.
    EXPECT_TRUE (player.settingsFile().loadFileAsString().contains ("askedSetDefaultPlayer")) << player.settingsFile().getFullPathName();

    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 10000), 0);
    EXPECT_TRUE (player.runLog().contains ("[Shutdown] state saved")) << player.runLog();
    EXPECT_FALSE (tmp.file ("run/korvoplayer.sock").exists()); // no stale hand-over socket left behind
}

// One player per user, not one per machine: two users (own homes and runtime folders) each
// get their own running player.
TEST (PlayerProcess, TwoUsersRunTheirOwnPlayersSideBySide)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir homeA, homeB;
    PlayerProcess a (homeA.get()), b (homeB.get());
    const pid_t pidA = a.start ({});
    ASSERT_GT (pidA, 0);
    const bool upA = a.waitForLog ("[Startup] main window visible, peer=OK", 20000);
    const pid_t pidB = upA ? b.start ({}) : -1;
    const bool upB = pidB > 0 && b.waitForLog ("[Startup] main window visible, peer=OK", 20000);

    for (auto pid : { pidA, pidB })
        if (pid > 0)
            ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pidA, 10000), 0);
    if (pidB > 0)
        EXPECT_EQ (PlayerProcess::waitForExit (pidB, 10000), 0);
    EXPECT_TRUE (upA) << a.runLog();
    EXPECT_TRUE (upB) << "the second user's player did not start: " << b.runLog();
}
