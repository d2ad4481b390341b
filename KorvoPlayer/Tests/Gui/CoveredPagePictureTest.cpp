// A popup over a web page: the page's own window goes off the screen while the popup shows, and
// what the page showed stays in its place around the popup, at the desktop's scale too.
#include "Compat/WebBrowserComponent.h"
#include "Gui/WindowTestKit.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/DialogManager.h"
#include "UI/PageManager.h"
#include "UI/RemoteControlPopup.h"
#include "UI/Shell/MainComponent.h"
#include "UI/WebViewHomeComponent.h"
#include "UI/WindowGeometry.h"
#include "Utils/AssetsManager.h"

#include <gtest/gtest.h>
#include "Gui/XWindowTree.h" // last: Xlib's macros
#include <X11/Xlib.h>

namespace coveredpagepicture
{
using korvotest::runMessageLoopUntil;
using korvotest::xtree::Capture;

juce::Rectangle<int> physical (juce::Rectangle<int> logical, float scale)
{
    return (logical.toFloat() * scale).getSmallestIntegerContainer();
}

// The share of pixels of `now` outside `hole` (both in screen pixels) that differ from `before`
// by more than a small step in a channel; 1 when they cannot be compared.
double changedOutside (const Capture& before, const Capture& now, juce::Rectangle<int> hole)
{
    if (before.pixels.empty() || now.pixels.size() != before.pixels.size())
        return 1.0;
    int changed = 0, compared = 0;
    for (int y = 0; y < before.area.getHeight(); ++y)
        for (int x = 0; x < before.area.getWidth(); ++x)
        {
            if (hole.contains (before.area.getX() + x, before.area.getY() + y))
                continue;
            ++compared;
            const auto a = before.at (x, y), b = now.at (x, y);
            for (int shift = 0; shift <= 16; shift += 8)
                if (std::abs ((int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff)) > 8)
                {
                    ++changed;
                    break;
                }
        }
    return compared == 0 ? 1.0 : (double) changed / (double) compared;
}

// The window's own painting goes over a page it paints itself: the backdrop's stars twinkle
// there, and the controls beside the page reach over its edge. A page left unpainted is a
// different picture in half its pixels.
constexpr double paintedOverShare = 0.05;

// Pixels of the capture unlike its first one: a drawn page has many, a bare background none.
int unlikeFirst (const Capture& c)
{
    int n = 0;
    if (c.pixels.empty())
        return 0;
    for (auto p : c.pixels)
        n += p != c.pixels.front() ? 1 : 0;
    return n;
}

TEST (CoveredPagePicture, APopupOverHomeLeavesThePageAroundItAndTheLivePageComesBack)
{
    constexpr const char* childFlag = "KORVO_COVERED_PAGE_PICTURE_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "2400x1600x24", { "xdotool" }))
        return;

    auto* x = XOpenDisplay (nullptr);
    ASSERT_NE (x, nullptr);

    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE ("desktop scale " + juce::String (scale));
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);
        korvotest::TempDir tmp;
        korvotest::PlainMainWindow shown (tmp.file ("data"), { WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight });
        ASSERT_TRUE (shown.ready());
        auto& mc = *shown.mc;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.window.isShowing(); }, 10000));
        korvotest::closeOfferedWelcomePanel (mc);
        auto* button = mc.getTitleBar()->findButton ("RemoteControl");
        ASSERT_NE (button, nullptr);
        const auto clickOn = [&] (juce::Component& c) { return korvotest::xdotoolClickAt (physical (c.getScreenBounds(), scale).getCentre()); };

        AssetsManager::getInstance().load(); // the pages themselves
        auto& pages = *mc.getPageManager();
        pages.showHomePage();
        korvo::WebBrowserComponent* page = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            auto* home = dynamic_cast<WebViewHomeComponent*> (pages.getPage (PageManager::Slot::Home));
            page = home != nullptr ? korvotest::firstInTree<korvo::WebBrowserComponent> (*home) : nullptr;
            return page != nullptr && page->isPageViewOnScreen() && home->isPageReady();
        }, 90000));
        const auto area = physical (page->getScreenBounds(), scale);

        // The page drawn and settled: the same for longer than its messages show (4 s).
        Capture before;
        auto since = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            auto now = Capture::of (x, area);
            const auto ms = juce::Time::getMillisecondCounter();
            if (unlikeFirst (now) <= area.getWidth() * 4 || changedOutside (before, now, {}) != 0.0)
            {
                before = std::move (now);
                since = ms;
                return false;
            }
            return ms - since >= 5000;
        }, 90000)) << "the home page was not drawn: " << unlikeFirst (before) << " drawn pixels";

        ASSERT_TRUE (clickOn (*button));
        RemoteControlPopup* popup = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            popup = mc.getDialogManager()->getRemoteControlPopup();
            return popup != nullptr && popup->isShowing() && ! page->isPageViewOnScreen();
        }, 10000));
        // The popup's own edge (rounded corners, its line) is left out.
        const auto hole = physical (popup->getScreenBounds(), scale).expanded (4);
        ASSERT_TRUE (area.intersects (hole));
        // The popup drawn on the screen: the page's window went off it before (one connection
        // keeps their order). Its place shows stale pixels until the window paints it, so the
        // window paints everything before each look.
        Capture covered;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            covered = Capture::of (x, area);
            return changedOutside (before, covered, {}) > 0.01;
        }, 10000)) << "the popup was not drawn";
        auto* peer = shown.window.getPeer();
        ASSERT_NE (peer, nullptr);
        const bool kept = runMessageLoopUntil ([&]
        {
            shown.window.repaint();
            peer->performAnyPendingRepaintsNow();
            covered = Capture::of (x, area);
            return changedOutside (before, covered, hole) <= paintedOverShare;
        }, 10000);
        const auto name = "scale-" + juce::String (scale);
        before.keep (name + "-before");
        covered.keep (name + "-covered");
        EXPECT_TRUE (kept) << changedOutside (before, covered, hole) << " of the page around the popup changed";
        EXPECT_FALSE (page->isPageViewOnScreen());

        ASSERT_TRUE (clickOn (*button));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! popup->isShowing() && page->isPageViewOnScreen(); }, 10000));
        Capture after;
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            after = Capture::of (x, area);
            return changedOutside (before, after, {}) == 0.0;
        }, 20000)) << changedOutside (before, after, {}) << " of the live page differs";
        after.keep (name + "-after");
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
    XCloseDisplay (x);
}
} // namespace coveredpagepicture
