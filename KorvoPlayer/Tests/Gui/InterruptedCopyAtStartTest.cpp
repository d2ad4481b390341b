// What an install of a skin or wallpaper that was killed midway left goes at the next start.
#include "PlayerProcess.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

namespace interruptedcopyatstart
{
using korvotest::PlayerProcess;

// The hidden copy stayed beside the libraries for ever; only it goes, the user's folders and a
// link of the same name pattern stay.
TEST (PlayerProcess, AStartRemovesTheCopyAnInterruptedInstallLeft)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    korvotest::TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto data = player.dataFolder();
    const auto left = data.getChildFile (".korvo-incoming-9f3e21c0");
    ASSERT_TRUE (left.getChildFile ("dist").createDirectory());
    ASSERT_TRUE (left.getChildFile ("dist/index.html").replaceWithText ("<p>half</p>"));
    const auto mine = tmp.file ("Music/mine");
    ASSERT_TRUE (mine.createDirectory() && mine.getChildFile ("keep.txt").replaceWithText ("keep"));
    const auto link = data.getChildFile (".korvo-incoming-0abc");
    ASSERT_TRUE (mine.createSymbolicLink (link, true));
    const auto skin = data.getChildFile ("now_playing_skins/aurora");
    ASSERT_TRUE (skin.createDirectory() && skin.getChildFile ("index.html").replaceWithText ("<p>skin</p>"));

    const pid_t pid = player.startShown();
    ASSERT_GT (pid, 0) << player.runLog();
    EXPECT_FALSE (left.exists()) << player.runLog();
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (mine.getChildFile ("keep.txt").loadFileAsString(), "keep");
    EXPECT_TRUE (skin.getChildFile ("index.html").existsAsFile());

    ::kill (pid, SIGTERM);
    EXPECT_EQ (PlayerProcess::waitForExit (pid, 15000), 0);
}
} // namespace interruptedcopyatstart
