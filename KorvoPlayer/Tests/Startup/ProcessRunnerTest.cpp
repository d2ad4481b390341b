#include <gtest/gtest.h>
#include "Platform/ProcessRunner.h"
#include "ProcessState.h"

#include "Support/TestUtil.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using korvo::platform::runProcess;

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

// The programs the player asks things of at start-up: what they print comes back, and no
// program keeps the caller (or the player's descriptors) past its time.
TEST (ProcessRunner, ReadsOutputWithinItsTimeAndLeavesNothingBehind)
{
    struct Case
    {
        const char* what;
        juce::StringArray args;
        int timeoutMs;
        bool started, finished;
        int exitCode;
        const char* output;
    };
    const Case cases[] = {
        { "prints and exits", { "sh", "-c", "echo hello; exit 3" }, 10000, true, true, 3, "hello\n" },
        { "exits, its child keeps stdout", { "sh", "-c", "sleep 30 & echo one" }, 500, true, true, 0, "one\n" },
        { "never ends", { "sleep", "30" }, 300, true, false, -1, "" },
        { "is not there", { "korvo-no-such-program" }, 1000, false, false, -1, "" },
    };
    for (const auto& c : cases)
    {
        const auto start = nowMs();
        const auto r = runProcess (c.args, c.timeoutMs);
        const auto took = nowMs() - start;
        EXPECT_EQ (r.started, c.started) << c.what;
        EXPECT_EQ (r.finished, c.finished) << c.what;
        EXPECT_EQ (r.exitCode, c.exitCode) << c.what;
        EXPECT_EQ (r.output, juce::String (c.output)) << c.what;
        EXPECT_LT (took, c.timeoutMs + 5000.0) << c.what;
    }

    // What it left behind goes with it: the group is ended once its time is up.
    const auto r = runProcess ({ "sh", "-c", "sleep 30 & echo $!" }, 300);
    const int left = r.output.trim().getIntValue();
    ASSERT_GT (left, 1);
    for (int i = 0; i < 500 && ! korvotest::processIsGone (left); ++i)
        juce::Thread::sleep (10);
    EXPECT_TRUE (korvotest::processIsGone (left)) << "process " << left << " outlived the program that started it";
}

TEST (ProcessRunner, TheChildGetsNoDescriptorOfTheCallerAndBoundedOutput)
{
    // A descriptor opened without close-on-exec, as the framework opens files and sockets.
    const int fd = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::dup2 (fd, 200), 200);
    const auto r = runProcess ({ "sh", "-c", "if [ -e /proc/self/fd/200 ]; then echo leaked; else echo clean; fi" }, 10000);
    ::close (200);
    ::close (fd);
    EXPECT_EQ (r.output, "clean\n");

    const auto big = runProcess ({ "sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x" }, 10000, 1000);
    EXPECT_TRUE (big.finished);
    EXPECT_EQ (big.exitCode, 0);
    EXPECT_EQ (big.output.length(), 1000);
    EXPECT_TRUE (big.outputCut);
}

// Run only as the child of the test below: the player's end comes once per process.
TEST (ProcessRunnerEndChild, DISABLED_EndsWhatItWaitsForAndStartsNoMore)
{
    const juce::File folder (juce::SystemStats::getEnvironmentVariable ("KORVO_RUN_END_FOLDER", {}));
    ASSERT_TRUE (folder.isDirectory());
    const auto pidFile = folder.getChildFile ("sleeping");
    korvo::platform::ProcessResult waited;
    std::thread asker ([&]
    {
        waited = runProcess ({ "sh", "-c", "sleep 30 & echo $! > '" + pidFile.getFullPathName() + "'; wait" }, 60000);
    });
    for (int i = 0; i < 1000 && pidFile.loadFileAsString().trim().getIntValue() <= 1; ++i)
        juce::Thread::sleep (10);
    const int sleeping = pidFile.loadFileAsString().trim().getIntValue();

    const auto start = nowMs();
    korvo::platform::endRunProcesses();
    asker.join();
    EXPECT_LT (nowMs() - start, 5000.0) << "the wait did not end with the player";
    EXPECT_TRUE (waited.started);
    EXPECT_EQ (waited.exitCode, -1) << "killed, it gives no answer";
    ASSERT_GT (sleeping, 1);
    for (int i = 0; i < 500 && ! korvotest::processIsGone (sleeping); ++i)
        juce::Thread::sleep (10);
    EXPECT_TRUE (korvotest::processIsGone (sleeping)) << "what the program started outlived the end";
    EXPECT_FALSE (runProcess ({ "true" }, 5000).started) << "a program started after the end";
}

// A quit while a thread still asks the desktop something (xdg-mime, one program per file type)
// ends that program and starts no next one: none outlives the player.
TEST (ProcessRunner, TheEndStopsTheProgramsWaitedForAndStartsNoMore)
{
    korvotest::TempDir tmp;
    juce::StringPairArray variables;
    variables.set ("KORVO_RUN_END_FOLDER", tmp.get().getFullPathName());
    const pid_t pid = korvotest::spawnChildTest ("ProcessRunnerEndChild.DISABLED_EndsWhatItWaitsForAndStartsNoMore", variables);
    ASSERT_GT (pid, 0);
    int status = 0;
    const bool ended = korvotest::waitForChildTest (pid, 60000, status);
    ASSERT_TRUE (ended);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the child's checks failed (its output is above)";
    const int sleeping = tmp.file ("sleeping").loadFileAsString().trim().getIntValue();
    if (sleeping > 1)
        EXPECT_TRUE (korvotest::processIsGone (sleeping));
}
