// The bell's list in the main window at its smallest, opened and closed by real clicks on a desktop
// of its own: how the empty list looks, and that a click beside it closes it over a web page too.
#include "Compat/WebBrowserComponent.h"
#include "Gui/WindowTestKit.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/NotificationPanel.h"
#include "UI/PageManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/ToolsPopup.h"
#include "UI/WindowGeometry.h"

#include <gtest/gtest.h>

namespace
{
using korvotest::runMessageLoopUntil;

korvo::WebBrowserComponent* browserUnder (juce::Component& c)
{
    if (auto* b = dynamic_cast<korvo::WebBrowserComponent*> (&c))
        return b;
    for (auto* child : c.getChildren())
        if (auto* b = browserUnder (*child))
            return b;
    return nullptr;
}

float luma (juce::Colour c) { return 0.299f * c.getFloatRed() + 0.587f * c.getFloatGreen() + 0.114f * c.getFloatBlue(); }
} // namespace

TEST (NotificationPanelWindow, TheEmptyListIsTheRoundedPopupFaceWithItsTextAndABesideClickClosesItOverAWebPage)
{
    constexpr const char* childFlag = "KORVO_NOTIFICATION_PANEL_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1280x800x24", { "xdotool" }))
        return;

    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight });
    ASSERT_TRUE (shown.ready());
    auto& mc = *shown.mc;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.window.isShowing(); }, 10000));
    korvotest::closeOfferedWelcomePanel (mc);
    ASSERT_TRUE (NotificationManager::getInstance().getHistory().empty());
    auto* bar = mc.getTitleBar();
    ASSERT_NE (bar, nullptr);
    auto* bell = bar->findButton ("Notifications");
    ASSERT_NE (bell, nullptr);
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    const auto clickAt = [&] (juce::Point<int> p)
    {
        return korvotest::runCommand ("DISPLAY=" + display + " xdotool mousemove " + juce::String (p.x) + " " + juce::String (p.y)
                                      + " click 1") == 0;
    };
    const auto panel = [&] { return bar->getNotificationPanel(); };
    const auto openedStill = [&] { return panel() != nullptr && panel()->isShowing() && ! panel()->isHiding() && panel()->getFade() >= 1.0f; };

    // The tools popup's face, read where nothing lies on it: the list wears the same.
    ASSERT_TRUE (clickAt (bar->findButton ("Tools")->getScreenBounds().getCentre()));
    auto* tools = mc.getToolsManager()->getToolsPopup();
    ASSERT_TRUE (runMessageLoopUntil ([&] { tools = mc.getToolsManager()->getToolsPopup(); return tools != nullptr && tools->isShowing(); }, 10000));
    const auto toolsShot = tools->createComponentSnapshot (tools->getLocalBounds(), true, 1.0f);
    const auto face = toolsShot.getPixelAt (toolsShot.getWidth() / 2, 4);
    ASSERT_TRUE (clickAt (bar->findButton ("Tools")->getScreenBounds().getCentre()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! tools->isShowing(); }, 10000));

    ASSERT_TRUE (clickAt (bell->getScreenBounds().getCentre()));
    ASSERT_TRUE (runMessageLoopUntil (openedStill, 10000));
    ASSERT_EQ (panel()->getNumCards(), 0);
    const auto shot = panel()->createComponentSnapshot (panel()->getLocalBounds(), true, 1.0f);
    const int w = shot.getWidth(), h = shot.getHeight();
    const auto text = panel()->getEmptyLabel().getBounds();
    ASSERT_FALSE (text.isEmpty());

    // Rounded: the window's corners are left unpainted; the edges carry a line darker than the face.
    for (const auto corner : { juce::Point<int> (0, 0), { w - 1, 0 }, { 0, h - 1 }, { w - 1, h - 1 } })
        EXPECT_EQ (shot.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();
    for (const auto edge : { juce::Point<int> (0, h / 4), { w - 1, h / 4 }, { w / 2, 0 }, { w / 2, h - 1 } })
    {
        const auto c = shot.getPixelAt (edge.x, edge.y);
        EXPECT_EQ (c.getAlpha(), 255) << edge.toString();
        EXPECT_LT (luma (c), luma (face)) << edge.toString() << " " << c.toDisplayString (true);
    }

    // The face everywhere but the text and the rounded corners, which is drawn (dark on it) and only inside its line.
    int inked = 0, strayInk = 0, offFace = 0;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
        {
            if ((x < 10 || x >= w - 10) && (y < 10 || y >= h - 10))
                continue; // the rounded corners
            const auto c = shot.getPixelAt (x, y);
            const bool ink = luma (c) < luma (face) - 0.25f;
            if (text.contains (x, y))
                inked += ink ? 1 : 0;
            else if (ink)
                ++strayInk;
            else if (std::abs (c.getRed() - face.getRed()) > 2 || std::abs (c.getGreen() - face.getGreen()) > 2
                     || std::abs (c.getBlue() - face.getBlue()) > 2 || c.getAlpha() != 255)
                ++offFace;
        }
    EXPECT_GT (inked, 0) << "the empty text is not drawn";
    EXPECT_EQ (strayInk, 0);
    EXPECT_EQ (offFace, 0) << "face " << face.toDisplayString (true);
    ASSERT_TRUE (clickAt (bell->getScreenBounds().getCentre()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! panel()->isVisible(); }, 10000));

    // Over the home page (a web page in a window of its own) a click beside the list closes it.
    auto& pages = *mc.getPageManager();
    pages.showHomePage();
    korvo::WebBrowserComponent* page = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        auto* home = pages.getPage (PageManager::Slot::Home);
        page = home != nullptr ? browserUnder (*home) : nullptr;
        return page != nullptr && page->isPageViewOnScreen();
    }, 60000));
    ASSERT_TRUE (clickAt (bell->getScreenBounds().getCentre()));
    ASSERT_TRUE (runMessageLoopUntil (openedStill, 10000));
    const auto onPage = page->getScreenBounds();
    const juce::Point<int> beside { onPage.getX() + 40, onPage.getCentreY() };
    ASSERT_FALSE (panel()->getScreenBounds().contains (beside));
    ASSERT_TRUE (clickAt (beside));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! panel()->isVisible(); }, 10000)) << "the click went to the page";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return page->isPageViewOnScreen(); }, 30000));
    EXPECT_EQ (pages.getCurrentView(), MainView::Home);
}
