#include <gtest/gtest.h>
#include "PlayerProcess.h"

using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace sessionrestarttest
{
// Width and height of the player's largest visible window ("0 0" when it shows none).
juce::Point<int> mainWindowSizeOf (pid_t pid)
{
    const auto line = korvotest::runShell ("for w in $(xdotool search --onlyvisible --pid " + juce::String (pid)
                                           + "); do xdotool getwindowgeometry --shell $w | tr '\\n' ' '; echo; done"
                                             " | sed -n 's/^.*WIDTH=\\([0-9]*\\).*HEIGHT=\\([0-9]*\\).*/\\1 \\2/p' | sort -n -r | head -1").trim();
    return { line.upToFirstOccurrenceOf (" ", false, false).getIntValue(), line.fromFirstOccurrenceOf (" ", false, false).getIntValue() };
}

juce::String settingOf (const PlayerProcess& player, const juce::String& name)
{
    if (auto xml = juce::parseXML (player.settingsFile()))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == name)
                return value->getStringAttribute ("val");
    return {};
}
} // namespace sessionrestarttest

namespace sr = sessionrestarttest;

// The window comes back at the size and maximised state the last run ended with, exactly, and
// the system's quit (SIGTERM) writes them back unchanged for the next start.
TEST (SessionRestart, WindowSizeAndMaximisedStateComeBackExactly)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (korvotest::runCommand ("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "xdotool missing";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    struct Case
    {
        const char* what;
        const char* state;
        bool maximised;
    };
    for (const auto& c : { Case { "normal", "120 80 1400 820", false }, Case { "maximised", "fs 120 80 1400 820", true } })
    {
        SCOPED_TRACE (c.what);
        TempDir tmp;
        PlayerProcess player (tmp.get());
        player.settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                            "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n"
                                                            "  <VALUE name=\"mainWindowState\" val=\"" + juce::String (c.state) + "\"/>\n"
                                                            "</PROPERTIES>\n"));
        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE ("start " + juce::String (run + 1));
            juce::StringPairArray env;
            env.set ("KORVO_ONLINE_SERVICES", "off");
            const pid_t pid = player.start ({}, env);
            ASSERT_GT (pid, 0);
            juce::Point<int> size;
            const bool up = player.waitForLog ("[Startup] main window visible", 60000) && korvotest::runMessageLoopUntil ([&]
            {
                size = sr::mainWindowSizeOf (pid);
                return size.x > 0;
            }, 20000);
            if (! up)
                ::kill (pid, SIGKILL);
            ASSERT_TRUE (up) << player.runLog();
            if (c.maximised)
                EXPECT_TRUE (size.x > 1400 && size.y > 820) << size.toString();
            else
                EXPECT_EQ (size, juce::Point<int> (1400, 820));

            ASSERT_EQ (::kill (pid, SIGTERM), 0);
            ASSERT_EQ (PlayerProcess::waitForExit (pid, 20000), 0) << player.runLog();
            // The place may move by a window manager's frame (JUCE appends "frame l t r b"); the
            // size and the state may not.
            auto saved = juce::StringArray::fromTokens (sr::settingOf (player, "mainWindowState"), " ", {});
            if (const int frame = saved.indexOf ("frame"); frame >= 0)
                saved.removeRange (frame, saved.size() - frame);
            const auto given = juce::StringArray::fromTokens (c.state, " ", {});
            ASSERT_EQ (saved.size(), given.size()) << sr::settingOf (player, "mainWindowState");
            EXPECT_EQ (saved[0], given[0]);
            EXPECT_EQ (saved[saved.size() - 2] + "x" + saved[saved.size() - 1], given[given.size() - 2] + "x" + given[given.size() - 1]);
        }
    }
}
