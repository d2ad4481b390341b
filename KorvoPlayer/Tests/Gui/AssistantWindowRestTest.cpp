// The assistant opened from the sidebar on a 1920x1080 desktop with openbox: it opens at the size
// of the main window's content, which with the window manager's frame is past the largest size a
// user may drag it to. The window manager must be let give it that size; refused, the window asked
// for it again at every answer, and the player's message thread never got out of that exchange
// (nothing painted, no click or timer ran).
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "AI/AIChatWindow.h"
#include "Platform/X11ClientWindows.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/SidebarManager.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/WindowGeometry.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Web/StoreAuthManager.h"
#include "UI/Controls/NotificationManager.h"
// Xlib last: its macros (KeyPress, None) would break the headers after it.
#include "Gui/FakeInput.h"

#include <X11/Xlib.h>
#include <sys/wait.h>

using korvotest::runMessageLoopUntil;

namespace
{
constexpr const char* childFlag = "KORVO_ASSISTANT_REST_CHILD";
}

TEST (AssistantWindowRest, OpenedFromTheSidebarAtTheMainWindowsSizeItComesToRest)
{
    if (! korvotest::hasXvfbAndOpenbox())
        GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup.sh installs them)";
    korvotest::OwnXServer xvfb;
    if (! xvfb.start ("1920x1080x24"))
        GTEST_SKIP() << "Xvfb cannot be started here";
    korvotest::ChildProgram wm ({ "openbox", "--sm-disable" }, { { "DISPLAY", xvfb.display.toStdString() } });
    ASSERT_TRUE (korvotest::waitForWindowManager (xvfb.display));
    juce::StringPairArray variables;
    variables.set ("DISPLAY", xvfb.display);
    variables.set (childFlag, "1");
    const pid_t pid = korvotest::spawnChildTest ("AssistantWindowRestChild.DISABLED_OpenFromTheSidebar", variables);
    ASSERT_GT (pid, 0);
    // A child caught in the exchange never ends by itself: the wait ends it.
    int status = 0;
    ASSERT_TRUE (korvotest::waitForChildTest (pid, 60000, status)) << "the player's message thread never came back from the assistant's opening";
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the run on the private desktop failed (run it with " << childFlag << "=1 to see why)";
}

TEST (AssistantWindowRestChild, DISABLED_OpenFromTheSidebar)
{
    if (juce::SystemStats::getEnvironmentVariable (childFlag, {}).isEmpty())
        GTEST_SKIP() << "runs on the desktop its parent test makes";
    korvotest::TempDir tmp;
    // As the player makes its main window: its own title bar, the size it takes on this screen.
    const auto size = WindowGeometry::mainWindowSize (WindowGeometry::primaryDisplayUserArea());
    korvotest::PlainMainWindow shown (tmp.file ("data"), { size.x, size.y });
    ASSERT_TRUE (shown.ready());
    auto& mc = shown.mc;
    auto& main = shown.window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return main.isShowing() && mc->getScreenBounds().getWidth() > 0; }, 10000));

    // Nothing over the sidebar: the welcome panel of an empty library and the toast of a missing
    // sound card go as the user closes them.
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));
    auto& notifications = NotificationManager::getInstance();
    for (int i = notifications.getNumVisibleToasts(); --i >= 0;)
        notifications.getVisibleToast (i)->dismiss();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return notifications.getNumVisibleToasts() == 0; }, 10000));

    korvotest::FakeInput input;
    ASSERT_TRUE (input.ok());
    auto& tools = mc->getSidebarManager()->getToolsList();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return tools.isShowing() && tools.getNumRowsOnScreen() >= 2; }, 10000));
    // A click reaches the window once the window manager has mapped it.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return input.findWindow (main.getWidth(), main.getHeight()) == main.getScreenBounds(); }, 20000))
        << "openbox showed no main window at " << main.getScreenBounds().toString();
    const auto row = tools.localAreaToGlobal (tools.getRowPosition (1, true)).getCentre();
    input.click (row);

    AIChatWindow* chat = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        chat = mc->getToolsManager()->getAIChatWindow();
        return chat != nullptr && chat->isShowing();
    }, 20000)) << "the click at " << row.toString() << " opened no assistant";
    const auto framed = [&]
    {
        auto* peer = chat->getPeer();
        return peer != nullptr && PlatformUtils::frameExtents ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()).has_value();
    };
    ASSERT_TRUE (runMessageLoopUntil (framed, 20000)) << "openbox framed no assistant";

    // At the main window's content size, and the message thread answers what is posted to it.
    const auto frame = *PlatformUtils::frameExtents ((unsigned long) (juce::pointer_sized_uint) chat->getPeer()->getNativeHandle());
    const auto content = mc->getLocalBounds();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return chat->getWidth() == content.getWidth() && chat->getHeight() == content.getHeight(); }, 10000))
        << "the assistant is " << chat->getBounds().toString() << " for a main window content of " << content.toString() << " (frame "
        << frame.getLeft() << " " << frame.getTop() << " " << frame.getRight() << " " << frame.getBottom() << ")";
    bool answered = false;
    juce::MessageManager::callAsync ([&answered] { answered = true; });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return answered; }, 30000));
    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_TRUE (work.contains (frame.addedTo (chat->getScreenBounds()))) << chat->getScreenBounds().toString() << " in " << work.toString();

    // Closed by its close button, which only runs when the message thread answers.
    static_cast<juce::DocumentWindow*> (chat)->closeButtonPressed();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! chat->isVisible(); }, 10000));
}
