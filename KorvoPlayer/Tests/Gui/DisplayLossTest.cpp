#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "Platform/PlatformUtils.h"
#include "Platform/XConnections.h"

#include <X11/Xlib.h>

#include <sys/wait.h>

using korvotest::TempDir;
using korvotest::OwnXServer;

// Run only as the child of the test below: a window on the parent's X server, a second
// connection of the player's own kind, and the display-loss handler with a save that asks the
// server about the window (as the player's save asks whether its window is minimised). Either the
// parent ends the server, and the second connection finds it gone first (the save then meets the
// window's connection broken for the first time), or another client has the server end the
// window's connection alone (as a window manager may), and the window's next call finds that.
TEST (DisplayLossChild, DISABLED_SavesWithAnXCall)
{
    const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("KORVO_DISPLAY_LOSS_FOLDER", {}));
    ASSERT_TRUE (folder.isDirectory());

    juce::DocumentWindow window ("display loss", juce::Colours::black, 0);
    window.setSize (300, 200);
    window.setVisible (true);
    ASSERT_NE (window.getPeer(), nullptr);
    auto* second = PlatformUtils::openXConnection();
    ASSERT_NE (second, nullptr);

    PlatformUtils::installDisplayLossHandler ([&]
    {
        const bool minimised = window.getPeer() != nullptr && window.getPeer()->isMinimised();
        folder.getChildFile ("saved").replaceWithText (minimised ? "minimised" : "not minimised");
        folder.getChildFile ("cause").replaceWithText (PlatformUtils::lostDisplayCause());
    });
    folder.getChildFile ("window").replaceWithText (juce::String ((juce::pointer_sized_uint) window.getPeer()->getNativeHandle()));
    folder.getChildFile ("ready").create();
    // No message loop meanwhile: the window's connection must not read the end of the server first.
    while (! folder.getChildFile ("gone").exists())
        juce::Thread::sleep (5);
    if (juce::SystemStats::getEnvironmentVariable ("KORVO_DISPLAY_LOSS_BY", {}) == "kill")
        window.getPeer()->isMinimised();
    else
        XSync (second, False);
    folder.getChildFile ("returned").create(); // the handler never returns here
}

// A save that meets the broken connection again must see its X calls fail and go on: Xlib's
// default for a handler that returns is exit(1), before anything was saved. The log names the
// connection that broke first and why.
TEST (DisplayLoss, TheSaveRunsToItsEndThoughItsXCallsFail)
{
    struct Case { const char* by; const char* cause; };
    const Case cases[] = {
        { "server", "one of the player's own connections, socket or stream error" },
        { "kill", "the windows' connection, socket or stream error" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.by);
        OwnXServer x;
        if (! x.start())
            GTEST_SKIP() << "Xvfb cannot be started here";
        TempDir tmp;

        juce::StringPairArray variables;
        variables.set ("DISPLAY", x.display);
        variables.set ("KORVO_DISPLAY_LOSS_FOLDER", tmp.get().getFullPathName());
        variables.set ("KORVO_DISPLAY_LOSS_BY", c.by);
        const pid_t pid = korvotest::spawnChildTest ("DisplayLossChild.DISABLED_SavesWithAnXCall", variables);
        ASSERT_GT (pid, 0);
        const bool ready = korvotest::runMessageLoopUntil ([&] { return tmp.file ("ready").exists(); }, 30000);
        if (juce::String (c.by) == "server")
            x.stop();
        else if (auto* other = ready ? XOpenDisplay (x.display.toRawUTF8()) : nullptr)
        {
            XKillClient (other, (XID) tmp.file ("window").loadFileAsString().getLargeIntValue());
            XSync (other, False);
            XCloseDisplay (other);
        }
        tmp.file ("gone").create();

        int status = 0;
        const bool ended = korvotest::waitForChildTest (pid, 30000, status);
        ASSERT_TRUE (ready);
        ASSERT_TRUE (ended) << "the child never ended after its connection broke";
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << (WIFEXITED (status) ? "status " + std::to_string (WEXITSTATUS (status)) : "signal " + std::to_string (WTERMSIG (status)));
        EXPECT_EQ (tmp.file ("saved").loadFileAsString(), "not minimised");
        EXPECT_TRUE (tmp.file ("cause").loadFileAsString().startsWith (c.cause)) << tmp.file ("cause").loadFileAsString();
        EXPECT_FALSE (tmp.file ("returned").exists());
    }
}
