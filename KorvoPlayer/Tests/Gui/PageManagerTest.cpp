#include <gtest/gtest.h>
#include "UI/PageManager.h"
#include "UI/SidebarNavigationList.h"

namespace
{
using Slot = PageManager::Slot;

// A window-sized owner, the sidebar's nine navigation entries whose actions switch pages the
// way the sidebar does, and a fake clock for the entrance animation.
struct PageRig
{
    PageRig()
    {
        owner.setSize (1728, 972);
        for (int i = 0; i < 9; ++i)
            navModel.addItem (i, "Entry " + juce::String (i), NavListBoxModel::SvgType::Home);
        navList.setModel (&navModel);
        navList.setSelectedRow (0);
        korvo::anim::Clock::setSourceForTesting ([this] { return nowMs; });

        pages = std::make_unique<PageManager> (PageManager::Host {
            owner, navList, updater,
            [this] (float target) { bottomBarTargets.push_back (target); },
            [this] { ++timerRequests; },
            {} });
        navModel.onItemClicked = [this] (int row)
        {
            announced.push_back (row);
            const MainView views[] = { MainView::Home, MainView::NowPlaying, MainView::Radio, MainView::AllMusic, MainView::PlaylistPanel,
                                       MainView::Favorites, MainView::Playlists, MainView::History, MainView::Dsp };
            if (row >= 0 && row < 9)
                pages->showPageForView (views[row]);
        };
        pages->createStartupPages();
    }

    ~PageRig()
    {
        pages.reset();
        korvo::anim::Clock::setSourceForTesting (nullptr);
    }

    void advance (double ms)
    {
        nowMs += ms;
        updater.update();
    }

    std::vector<juce::Component*> visiblePages() const
    {
        std::vector<juce::Component*> shown;
        for (auto* child : owner.getChildren())
            if (child->isVisible() && child != &navList)
                shown.push_back (child);
        return shown;
    }

    juce::Component owner;
    NavListBoxModel navModel;
    NavListBox navList;
    korvo::anim::AnimatorUpdater updater;
    std::unique_ptr<PageManager> pages;
    std::vector<float> bottomBarTargets;
    std::vector<int> announced;
    int timerRequests = 0;
    double nowMs = 1000.0;
};

juce::String placeholderName (juce::Component* page)
{
    auto* placeholder = dynamic_cast<PlaceholderPage*> (page);
    return placeholder != nullptr ? placeholder->getPageName() : juce::String ("(not a placeholder)");
}
} // namespace

// Every MainView value, shown from a fresh window: the page that comes up, the navigation
// highlight, whether the entry was announced, the bottom bar and the entrance animation.
TEST (PageManager, ShowPageForViewDispatchesEveryValue)
{
    struct Case
    {
        int value;
        MainView shown;
        const char* page;
        int navRow;        // row highlighted afterwards (the rig starts on row 0)
        float bottomBar;
        bool animated;
    };
    const Case cases[] = {
        { 0, MainView::NowPlaying, "Now Playing", 1, 0.0f, false },
        { 1, MainView::Home, "Home", 0, 0.0f, false },
        { 2, MainView::NowPlaying, "Now Playing", 1, 0.0f, false },
        { 3, MainView::AllMusic, "All Music", 3, 1.0f, true },
        { 4, MainView::History, "History", 7, 1.0f, true },
        { 5, MainView::Statistics, "Statistics", -1, 1.0f, false },
        { 6, MainView::Dsp, "DSP Playground", 8, 1.0f, false },
        { 7, MainView::Radio, "Radio", 2, 0.0f, false },
        { 9, MainView::Favorites, "Favorites", 0, 1.0f, true },
        { 10, MainView::Playlists, "Playlists", 6, 1.0f, true },
        { 11, MainView::NowPlaying, "Now Playing", 1, 0.0f, false },
        { -1, MainView::NowPlaying, "Now Playing", 1, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("MainView " + juce::String (c.value).toStdString());
        PageRig rig;
        rig.pages->showPageForView ((MainView) c.value);

        EXPECT_EQ (rig.pages->getCurrentView(), c.shown);
        auto* page = rig.pages->getCurrentPage();
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (placeholderName (page), c.page);
        EXPECT_EQ (rig.visiblePages(), std::vector<juce::Component*> { page });
        EXPECT_EQ (rig.navList.getSelectedRow(), c.navRow);
        // Rows that change are announced once; the statistics page clears the row silently.
        const bool announces = c.navRow >= 0 && c.navRow != 0;
        EXPECT_EQ (rig.announced, announces ? std::vector<int> { c.navRow } : std::vector<int> {});
        ASSERT_FALSE (rig.bottomBarTargets.empty());
        EXPECT_EQ (rig.bottomBarTargets.back(), c.bottomBar);
        EXPECT_EQ (page->getAlpha() < 0.01f, c.animated);

        rig.advance (PageManager::entranceMs + 1.0);
        EXPECT_FLOAT_EQ (page->getAlpha(), 1.0f);
        EXPECT_TRUE (page->getTransform().isIdentity());
    }
}

TEST (PageManager, PlaylistPanelWithoutCurrentPanelChangesNothing)
{
    PageRig rig;
    rig.pages->showHistoryPage();
    const auto targets = rig.bottomBarTargets.size();

    rig.pages->showPageForView (MainView::PlaylistPanel);
    EXPECT_EQ (rig.pages->getCurrentView(), MainView::History);
    EXPECT_EQ (rig.bottomBarTargets.size(), targets);

    // Once a panel was shown, the value brings that panel back.
    rig.pages->showPlaylistPanel (5);
    auto* panel = rig.pages->getCurrentPage();
    ASSERT_NE (panel, nullptr);
    rig.pages->showHomePage();
    EXPECT_FALSE (panel->isVisible());
    rig.pages->showPageForView (MainView::PlaylistPanel);
    EXPECT_EQ (rig.pages->getCurrentView(), MainView::PlaylistPanel);
    EXPECT_TRUE (panel->isVisible());
}

TEST (PageManager, AnimationsInterruptedOrRepeated)
{
    PageRig rig;
    rig.pages->showAllMusicPage();
    auto* allMusic = rig.pages->getCurrentPage();
    rig.advance (100.0);
    const float midAlpha = allMusic->getAlpha();
    ASSERT_GT (midAlpha, 0.0f);
    ASSERT_LT (midAlpha, 1.0f);

    // The same page again: no hide, no new entrance.
    const auto targets = rig.bottomBarTargets.size();
    rig.pages->showAllMusicPage();
    EXPECT_FLOAT_EQ (allMusic->getAlpha(), midAlpha);
    EXPECT_EQ (rig.bottomBarTargets.size(), targets);

    // A second animated change within 250 ms: the first page is reset as it hides.
    rig.pages->showHistoryPage();
    EXPECT_FALSE (allMusic->isVisible());
    EXPECT_FLOAT_EQ (allMusic->getAlpha(), 1.0f);
    EXPECT_TRUE (allMusic->getTransform().isIdentity());
    rig.advance (100.0);
    EXPECT_FLOAT_EQ (allMusic->getAlpha(), 1.0f); // its animator no longer moves it

    // A plain presentation after an interrupted one is fully opaque at once.
    auto* history = rig.pages->getCurrentPage();
    rig.pages->showDSPPage();
    rig.pages->showHistoryPage();
    rig.advance (20.0);
    rig.pages->showHomePage();
    EXPECT_FALSE (history->isVisible());
    EXPECT_FLOAT_EQ (rig.pages->getCurrentPage()->getAlpha(), 1.0f);
}

TEST (PageManager, PluggedPagesAreBuiltOnceAndPreparedOnEveryShowing)
{
    PageRig rig;
    int built = 0, prepared = 0;
    juce::Component* made = nullptr;
    rig.pages->setPageFactory (Slot::Playlists, [&]
    {
        ++built;
        auto page = std::make_unique<juce::Component>();
        made = page.get();
        return page;
    });
    rig.pages->setPagePreparer (Slot::Playlists, [&] (juce::Component& page)
    {
        EXPECT_EQ (&page, made);
        ++prepared;
    });

    for (int round = 0; round < 3; ++round)
    {
        rig.pages->showPlaylistsPage();
        rig.pages->showHomePage();
    }
    EXPECT_EQ (built, 1);
    // The navigation entry's action finds its page current and does not prepare it twice.
    EXPECT_EQ (prepared, 3);
    EXPECT_EQ (made->getParentComponent(), &rig.owner);
}

// A page made ahead joins the window hidden at its bounds, prepared once; a later showing finds
// it made. Each switch announces the view it presented.
TEST (PageManager, PageMadeAheadStaysHiddenUntilShown)
{
    PageRig rig;
    std::vector<MainView> shown;
    rig.pages->onViewShown = [&] (MainView v) { shown.push_back (v); };
    int built = 0, prepared = 0;
    rig.pages->setPageFactory (Slot::Statistics, [&]
    {
        ++built;
        return std::make_unique<juce::Component>();
    });
    rig.pages->setPagePreparer (Slot::Statistics, [&] (juce::Component&) { ++prepared; });

    const juce::Rectangle<int> area (240, 48, 1488, 804);
    rig.pages->prepareAhead (Slot::Statistics, area);
    auto* page = rig.pages->getPage (Slot::Statistics);
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (page->getBounds(), area);
    EXPECT_FALSE (page->isVisible());
    EXPECT_EQ (rig.pages->getCurrentView(), MainView::None);
    EXPECT_TRUE (shown.empty());
    rig.pages->prepareAhead (Slot::Statistics, area.withWidth (10));  // made: left as it is
    EXPECT_EQ (page->getBounds(), area);

    rig.pages->showStatisticsPage();
    rig.pages->showHomePage();
    EXPECT_EQ (built, 1);
    EXPECT_EQ (prepared, 2);  // ahead, then the showing
    EXPECT_EQ (shown, (std::vector<MainView> { MainView::Statistics, MainView::Home }));
}

TEST (PageManager, FavoritesKeepsTheHighlightAndClearsThePersonalList)
{
    PageRig rig;
    rig.pages->showHistoryPage();
    rig.pages->setPersonalListPath ("/lists/mine.m3u");
    std::vector<bool> backButtons;
    rig.pages->onFavoritesBackButton = [&] (juce::Component&, bool shown) { backButtons.push_back (shown); };

    rig.pages->showFavoritesPage (false, false);
    EXPECT_EQ (rig.pages->getCurrentView(), MainView::Favorites);
    EXPECT_EQ (rig.navList.getSelectedRow(), 7);
    EXPECT_TRUE (rig.pages->getPersonalListPath().isEmpty());
    EXPECT_FLOAT_EQ (rig.pages->getCurrentPage()->getAlpha(), 1.0f);

    // Already current: the arguments are ignored.
    rig.pages->showFavoritesPage (true, true);
    EXPECT_EQ (backButtons, std::vector<bool> { false });
}
