#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "PlayerProcess.h"

using korvotest::TempDir;
using korvotest::PlayerProcess;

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
