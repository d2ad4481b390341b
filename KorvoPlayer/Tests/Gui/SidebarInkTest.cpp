#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/SidebarManager.h"
#include "Utils/AppPaths.h"
#include "Gui/XWindowTree.h"
#include <X11/Xlib.h>

// A hosted page may ask for the other sidebar ink while nothing else in the sidebar changes: the
// change must reach all three of its lists on screen, the tools at its foot (Audio Effects, AI
// Assistant) as much as the pages above.
TEST (SidebarInk, AChangeReachesEveryListOnScreen)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir tmp;
    const auto previousData = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    auto* d = XOpenDisplay (nullptr);
    ASSERT_NE (d, nullptr);
    {
        auto mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        korvotest::closeOfferedWelcomePanel (*mc);
        mc->setBounds (0, 0, 1280, 800);
        mc->addToDesktop (0);
        mc->setVisible (true);
        auto& tools = mc->getSidebarManager()->getToolsList();
        // The light ink's letters are near white; the dark ink's are near black on the dark backdrop.
        const auto lettersInLightInk = [&]
        {
            if (auto* peer = mc->getPeer())
                peer->performAnyPendingRepaintsNow();
            const auto shot = korvotest::xtree::Capture::of (d, tools.getScreenBounds());
            int n = 0;
            for (const auto p : shot.pixels)
                n += ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) > 200 ? 1 : 0;
            return n;
        };
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return lettersInLightInk() > 100; }, 10000)) << "the tools never showed";
        const int light = lettersInLightInk();

        // The screen takes the window's picture a moment after its paint.
        auto hooks = mc->makeSidebarInkHooks();
        ASSERT_TRUE (hooks.setInk (true));
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return lettersInLightInk() < light / 10; }, 20000))
            << "the tools kept the light ink (" << light << " pixels before, " << lettersInLightInk() << " after)";
        ASSERT_TRUE (hooks.setInk (false));
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return lettersInLightInk() > light / 2; }, 20000));
        mc.reset();
    }
    XCloseDisplay (d);
    NotificationManager::getInstance().shutdown();
    AppPaths::setDataFolderOverride (previousData);
}
