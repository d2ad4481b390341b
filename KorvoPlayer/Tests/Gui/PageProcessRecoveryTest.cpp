#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/PageManager.h"
#include "UI/WebViewHomeComponent.h"
#include "UI/WebViewRadioComponent.h"
#include "Utils/AssetsManager.h"
#include "Web/PageProcesses.h"
#include "Gui/XWindowTree.h"
#include <X11/Xlib.h>
#include <optional>

namespace pageprocessrecovery
{
// The share of pixels within `tolerance` per channel of the other capture's.
double shareAlike (const korvotest::xtree::Capture& a, const korvotest::xtree::Capture& b, int tolerance)
{
    if (a.pixels.empty() || a.pixels.size() != b.pixels.size())
        return 0.0;
    size_t alike = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
    {
        int worst = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            worst = juce::jmax (worst, std::abs ((int) ((a.pixels[i] >> shift) & 0xff) - (int) ((b.pixels[i] >> shift) & 0xff)));
        alike += worst <= tolerance ? 1 : 0;
    }
    return (double) alike / (double) a.pixels.size();
}

class PageProcessRecovery : public korvotest::PlainMainWindowTest
{
};

// WebKit's page process ends under a page of the real window (the helper lives on) while another
// page shows: back on the page, it says so, and Try again shows the page again as it was.
TEST_F (PageProcessRecovery, TryAgainShowsThePageAgainInTheWindow)
{
    auto& mc = *main->mc;
    korvotest::closeOfferedWelcomePanel (mc);
    AssetsManager::getInstance().load(); // the pages themselves
    auto* d = XOpenDisplay (nullptr);
    ASSERT_NE (d, nullptr);

    // What the page shows once the player's data has reached it: the dashboard draws its cards
    // only then, and on a busy machine it stays still without them for a while first.
    struct Row
    {
        const char* what;
        MainView view;
        PageManager::Slot slot;
        const char* drawn;
    };
    const Row rows[] = {
        { "home", MainView::Home, PageManager::Slot::Home, "document.getElementById('statCards').childElementCount > 0" },
        { "radio", MainView::Radio, PageManager::Slot::Radio, "true" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto* page = korvotest::showPageOf (mc, row.view, row.slot);
        ASSERT_NE (page, nullptr);
        auto* home = dynamic_cast<WebViewHomeComponent*> (page);
        auto* radio = dynamic_cast<WebViewRadioComponent*> (page);
        const auto web = [&] { return home != nullptr ? home->getWebView() : radio->getWebView(); };
        const auto unavailable = [&] { return home != nullptr ? home->getUnavailableText() : radio->getUnavailableText(); };
        juce::Button& tryAgain = home != nullptr ? home->getTryAgainButton() : radio->getTryAgainButton();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
                                                     {
                                                         return web() != nullptr && web()->hasPageView()
                                                                && (home != nullptr ? home->isPageReady() : radio->isPageReady());
                                                     },
                                                     90000));
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
                                                     {
                                                         std::optional<korvo::WebBrowserComponent::EvaluationResult> result;
                                                         web()->evaluateJavascript (row.drawn, [&] (auto r) { result = r; });
                                                         korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 10000);
                                                         return result.has_value() && result->getResult() != nullptr
                                                                && (bool) *result->getResult();
                                                     },
                                                     60000));

        // The page as it shows, once it stays the same for a second: on a busy machine the page's
        // drawing reaches the screen well after its document changed, so two pictures a few
        // milliseconds apart can agree on an old one.
        const auto area = [&] { return page->getScreenBounds().reduced (8); };
        korvotest::xtree::Capture before;
        auto stillSince = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
                                                     {
                                                         auto now = korvotest::xtree::Capture::of (d, area());
                                                         const auto at = juce::Time::getMillisecondCounterHiRes();
                                                         if (shareAlike (now, before, 0) <= 0.999)
                                                             stillSince = at;
                                                         before = now;
                                                         return at - stillSince >= 1000.0 && korvotest::runPostedMessages (5);
                                                     },
                                                     60000));
        before.keep (juce::String (row.what) + "-before");

        // It ends while another page shows; the user comes back to the message.
        mc.getPageManager()->showPageForView (MainView::Favorites);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! page->isShowing(); }, 10000));
        const auto helper = web()->getHelperProcessId();
        ASSERT_GT (korvotest::killWebProcessOf (helper), 0);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return unavailable().isNotEmpty(); }, 30000));
        mc.getPageManager()->showPageForView (row.view);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return tryAgain.isShowing(); }, 10000));

        tryAgain.triggerClick();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return web()->hasPageView() && unavailable().isEmpty(); }, 90000));
        EXPECT_EQ (web()->getHelperProcessId(), helper) << "the helper itself lived on";
        double best = 0.0;
        korvotest::xtree::Capture after;
        korvotest::runMessageLoopUntil ([&]
                                        {
                                            after = korvotest::xtree::Capture::of (d, area());
                                            best = juce::jmax (best, shareAlike (after, before, 4));
                                            return best > 0.95;
                                        },
                                        30000);
        after.keep (juce::String (row.what) + "-after");
        EXPECT_GT (best, 0.95) << "the page did not show again where it was";
    }
    XCloseDisplay (d);
}
} // namespace pageprocessrecovery
