// The statistics page in the main window: reached through the page manager, fed by worker
// builds, its clicks opening the all-music browser. With KORVO_SHOT_DIR set it runs on the
// generated 20,000-track library with a year of listening and keeps a picture per period.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Support/GeneratedTrackLibrary.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/LyricsViewPanel.h"
#include "UI/Shell/MainComponent.h"
#include "UI/PageManager.h"
#include "UI/Statistics/WebViewStatsComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"

#include <map>

using korvotest::runMessageLoopUntil;

namespace statisticspage_detail
{
juce::String statsEvaluate (WebViewStatsComponent& page, const juce::String& script)
{
    std::optional<korvo::WebBrowserComponent::EvaluationResult> result;
    page.getBrowser()->evaluateJavascript (script, [&] (korvo::WebBrowserComponent::EvaluationResult r) { result = r; });
    runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
    return result.has_value() && result->getResult() != nullptr ? result->getResult()->toString() : juce::String ("<no answer>");
}

bool statsWaitFor (WebViewStatsComponent& page, const juce::String& script, const juce::String& expected)
{
    juce::String last;
    if (runMessageLoopUntil ([&] { return (last = statsEvaluate (page, script)) == expected; }, 60000))
        return true;
    ADD_FAILURE() << script << " gave " << last;
    return false;
}
} // namespace statisticspage_detail


TEST (StatisticsPageWindow, ShownWithWorkerBuildsAndOpensItemsInAllMusic)
{
    using namespace statisticspage_detail;
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    const bool shots = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {}).isNotEmpty();
    const int count = shots ? 20000 : 300;

    AssetsManager::getInstance().load();  // as the application does at start: the page lives in the assets
    korvotest::TempDir tmp;
    const auto previousData = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    {
        auto mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        auto& library = mc->getMusicLibrary();
        ASSERT_TRUE (korvotest::fillGeneratedLibrary (library, count, shots));
        ASSERT_TRUE (korvotest::extendGeneratedLibrary (library, count));
        ASSERT_TRUE (korvotest::addGeneratedListening (library, mc->getPlaybackHistory(), count, juce::Time::currentTimeMillis()));
        library.markStatisticsStale();

        juce::DocumentWindow window ("KorvoPlayer", juce::Colours::black, 0, true);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (mc.get(), false);
        window.centreWithSize (1728, 972);
        window.setVisible (true);
        mc->setBounds (0, 0, 1728, 972);

        // The first-launch panel (an empty data folder) would cover the page.
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));

        // Home holds the page's link: a moment after Home shows, the page is made hidden and its
        // web page loads, so the click finds it ready.
        auto& pages = *mc->getPageManager();
        pages.showHomePage();
        EXPECT_EQ (pages.getPage (PageManager::Slot::Statistics), nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return pages.getPage (PageManager::Slot::Statistics) != nullptr; }, 30000));
        auto* ahead = dynamic_cast<WebViewStatsComponent*> (pages.getPage (PageManager::Slot::Statistics));
        ASSERT_NE (ahead, nullptr);
        EXPECT_FALSE (ahead->isVisible());
        EXPECT_EQ (pages.getCurrentView(), MainView::Home);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ahead->pageReady && ahead->data.isBuilt; }, 90000));
        pages.showStatisticsPage();
        EXPECT_EQ (pages.getCurrentView(), MainView::Statistics);
        auto* page = dynamic_cast<WebViewStatsComponent*> (pages.getPage (PageManager::Slot::Statistics));
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (page->timeRange, 2);  // this year at first
        ASSERT_TRUE (runMessageLoopUntil ([&] { return page->pageReady && page->data.isBuilt && page->getBrowser() != nullptr; }, 90000))
            << "ready " << page->pageReady << " built " << page->data.isBuilt << " browser " << (page->getBrowser() != nullptr)
            << " bounds " << page->getBounds().toString() << " showing " << page->isShowing() << " page: "
            << statsEvaluate (*page, "document.readyState + ' ' + typeof window.updateStats + ' ' + typeof window.korvo + ' ' + document.title + ' ' + location.href");
        ASSERT_TRUE (statsWaitFor (*page, "document.getElementById('page').dataset.state", "ready"));
        EXPECT_TRUE (statsWaitFor (*page, "String(document.querySelectorAll('#statCards .card').length)", "8"));
        EXPECT_TRUE (statsWaitFor (*page, "document.querySelector('#statCards .card .value').textContent", juce::String (count)));
        EXPECT_TRUE (statsWaitFor (*page, "String(document.querySelectorAll('#activityChart .bar').length)", "12"));

        // The page stands on the colour the window paints beside it, under the sidebar: the
        // colour most of the sidebar's pixels have is the page's own backdrop.
        {
            const auto beside = juce::Rectangle<int> (0, page->getY(), page->getX(), page->getHeight());
            ASSERT_FALSE (beside.isEmpty());
            const auto sidebar = mc->createComponentSnapshot (beside, true, 1.0f);
            std::map<juce::uint32, int> counts;
            for (int y = 0; y < sidebar.getHeight(); ++y)
                for (int x = 0; x < sidebar.getWidth(); ++x)
                    ++counts[sidebar.getPixelAt (x, y).withAlpha ((juce::uint8) 255).getARGB()];
            const auto most = std::max_element (counts.begin(), counts.end(), [] (auto& a, auto& b) { return a.second < b.second; });
            const auto underSidebar = juce::Colour (most->first);
            const auto css = statsEvaluate (*page, "getComputedStyle(document.body).backgroundColor");
            juce::StringArray parts;
            parts.addTokens (css.fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (")", false, false), ",", {});
            ASSERT_GE (parts.size(), 3) << css;
            const auto backdrop = juce::Colour ((juce::uint8) parts[0].getIntValue(), (juce::uint8) parts[1].getIntValue(),
                                                (juce::uint8) parts[2].getIntValue());
            const int off = juce::jmax (std::abs (backdrop.getRed() - underSidebar.getRed()), std::abs (backdrop.getGreen() - underSidebar.getGreen()),
                                        std::abs (backdrop.getBlue() - underSidebar.getBlue()));
            EXPECT_LE (off, 2) << "the page's backdrop is " << backdrop.toDisplayString (false) << ", the sidebar beside it "
                               << underSidebar.toDisplayString (false);
        }

        // Each period: the host builds it on a worker and the page draws it.
        const char* names[] = { "week", "month", "year", "alltime" };
        for (int range : { 0, 1, 3, 2 })
        {
            statsEvaluate (*page, "document.querySelector('#ranges button[data-range=\"" + juce::String (range) + "\"]').click(); 0");
            ASSERT_TRUE (runMessageLoopUntil ([&] { return page->timeRange == range; }, 30000));
            ASSERT_TRUE (statsWaitFor (*page, "document.querySelector('#ranges button.active').dataset.range + document.getElementById('page').dataset.state",
                                  juce::String (range) + "ready"));
            runMessageLoopUntil ([&] { return ! page->isBuilding(); }, 30000);
            korvotest::keepSnapshot (window, juce::String ("stats-") + names[range]);
        }

        // The lyrics panel, opened from the bottom bar, stands over the page: the page's own
        // window (drawn above everything of the main window) goes while it shows.
        auto* browser = page->getBrowser();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return browser->isPageViewOnScreen(); }, 30000));
        mc->toggleLyricsPanel();
        ASSERT_NE (mc->getLyricsPanel(), nullptr);
        ASSERT_TRUE (mc->getLyricsPanel()->isOpen());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! browser->isPageViewOnScreen(); }, 30000));
        mc->toggleLyricsPanel();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return browser->isPageViewOnScreen(); }, 30000));

        // An artist of the page opens in the all-music browser's artists tab.
        const auto firstArtist = page->data.artists[0].name;
        statsEvaluate (*page, "korvo.call('onArtistClicked', " + juce::JSON::toString (firstArtist) + "); 0");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return pages.getCurrentView() == MainView::AllMusic; }, 30000));
        auto* allMusic = dynamic_cast<AllMusicPageComponent*> (pages.getPage (PageManager::Slot::AllMusic));
        ASSERT_NE (allMusic, nullptr);
        EXPECT_EQ (allMusic->getActiveTab(), AllMusicTabId::Artists);

        // A page in the background is not refreshed by its timer.
        int refreshes = 0;
        page->onRefreshRequested = [&] { ++refreshes; };
        page->timerCallback();
        EXPECT_EQ (refreshes, 0);

        window.clearContentComponent();
        mc.reset();
        NotificationManager::getInstance().shutdown();
    }
    AppPaths::setDataFolderOverride (previousData);
}
