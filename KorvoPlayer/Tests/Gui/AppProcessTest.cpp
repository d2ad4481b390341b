#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "PlayerProcess.h"

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using korvotest::TempDir;
using korvotest::PlayerProcess;
using korvotest::OwnXServer;

namespace
{
// System V shared memory segments a process created, still present (the window images the X
// server shares with it).
int sharedMemorySegmentsOf (pid_t creator)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/sysvipc/shm").loadFileAsString());
    int n = 0;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], " ", {});
        if (fields.size() > 4 && fields[4].getIntValue() == (int) creator)
            ++n;
    }
    return n;
}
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

    // The default-player question is recorded as asked as soon as it shows (after the desktop
    // has said the player is not its default: xdg-mime runs once per audio type first).
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return player.settingsFile().loadFileAsString().contains ("askedSetDefaultPlayer"); },
                                                 30000))
        << player.settingsFile().getFullPathName();

    const int segmentsBefore = sharedMemorySegmentsOf (pid);
    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 10000), 0);
    EXPECT_TRUE (player.runLog().contains ("[Shutdown] state saved")) << player.runLog();
    EXPECT_FALSE (tmp.file ("run/korvoplayer.sock").exists()); // no stale hand-over socket left behind
    // The fast exit runs no destructors: the window images' segments must not outlive it.
    EXPECT_EQ (sharedMemorySegmentsOf (pid), 0) << segmentsBefore << " before the quit";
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

// The queue of the last run is there after a restart, and the next quit keeps it.
TEST (PlayerProcess, PlayQueueSurvivesARestart)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const juce::StringArray queued { tmp.file ("one.flac").getFullPathName(), tmp.file ("two.flac").getFullPathName() };
    player.writeQueue (queued);

    for (int run = 0; run < 2; ++run)
    {
        player.logsFolder().deleteRecursively(); // both runs would write one file of the day
        const pid_t pid = player.start ({});
        ASSERT_GT (pid, 0);
        const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 30000);
        ::kill (pid, SIGTERM);
        EXPECT_EQ (PlayerProcess::waitForExit (pid, 20000), 0);
        ASSERT_TRUE (up) << player.runLog();
        EXPECT_EQ (player.queuedPaths(), queued) << "after run " << run << ": " << player.queueFile().loadFileAsString();
        EXPECT_EQ ((int) juce::JSON::parse (player.queueFile().loadFileAsString())["index"], 1);
    }
}

// The X server goes away under the player (logout, a killed Xvfb): it saves what the fast exit
// saves and ends with status 0 instead of aborting.
TEST (PlayerProcess, LosingTheDisplaySavesAndEndsWithStatusZero)
{
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    OwnXServer x;
    if (! x.start())
        GTEST_SKIP() << "Xvfb cannot be started here";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const juce::StringArray queued { tmp.file ("one.flac").getFullPathName(), tmp.file ("two.flac").getFullPathName() };
    player.writeQueue (queued);

    juce::StringPairArray env;
    env.set ("DISPLAY", x.display);
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    const bool up = player.waitForLog ("[Startup] main window visible, peer=OK", 30000);
    x.stop();
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 30000), 0) << player.runLog();
    ASSERT_TRUE (up) << player.runLog();

    const auto log = player.runLog();
    EXPECT_TRUE (log.contains ("[Shutdown] display connection lost")) << log;
    EXPECT_TRUE (log.contains ("[Shutdown] state saved")) << log;
    EXPECT_TRUE (player.settingsFile().loadFileAsString().contains ("lastVolumeLinear"));
    EXPECT_EQ (player.queuedPaths(), queued);
    EXPECT_FALSE (tmp.file ("run/korvoplayer.sock").exists());
    EXPECT_EQ (sharedMemorySegmentsOf (pid), 0);
}

// A FIFO given on the command line is not opened (that would block until a writer comes): the
// player says so and still quits at once when asked.
TEST (PlayerProcess, AFifoOnTheCommandLineIsRefusedAndQuitStaysPrompt)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto fifo = tmp.file ("stuck.flac");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const pid_t pid = player.start ({ fifo.getFullPathName() });
    ASSERT_GT (pid, 0);
    const bool refused = player.waitForLog ("Not opening " + fifo.getFullPathName() + ": not a regular file", 30000);
    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 20000), 0);
    EXPECT_TRUE (refused) << player.runLog();
}
