/*
 * Checks what the window manager and the X server report about a window turned into a
 * desktop-level one. The test runs in two roles under one name: the outer run starts the same test
 * on a private desktop, and an environment variable sends the inner run into the real checks.
 * There the desktop-level window is prepared first, an ordinary player window is opened over it,
 * and then type, states, focus, input region and stacking order are read back.
 */
#include "Platform/DesktopLevelWindow.h"
#include "Platform/X11ClientWindows.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>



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
        // The type is set between addToDesktop() and setVisible(), while the window is not yet
        // mapped, because window managers read it when a window is mapped.
        ASSERT_TRUE (PlatformUtils::makeDesktopLevelWindow (handle));
        desktop.setVisible (true);

        // With this window alone in the order, front() would be the lowest whatever its type.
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
        // The order runs from bottom to top, and the bounds identify the window: the player's 300
        // by 200 cannot match.
        EXPECT_EQ (stack.front().bounds, juce::Rectangle<int> (0, 0, 400, 300)) << "the desktop window is lowest";
        return;
    }

    if (! korvotest::hasXvfbAndOpenbox())
        GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup.sh installs them)";
    EXPECT_EQ (korvotest::runOnOwnDesktop ("DesktopLevelWindow.DesktopTypeStatesNoFocusNoInputAndLowestInStacking", "KORVO_DESKTOP_LEVEL_CHILD",
                                           "1280x800x24"),
               0)
        << "the run on the private display failed (run it with KORVO_DESKTOP_LEVEL_CHILD=1 to see why)";
}
