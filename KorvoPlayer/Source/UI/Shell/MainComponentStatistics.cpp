// The listening-statistics page behind Home's statistics link: its clicks open the all-music
// browser, play, or answer the page's detail requests.
#include "UI/Shell/MainComponent.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/PageManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Statistics/WebViewStatsComponent.h"

// Sets up the statistics page in three parts that run at different times. The factory builds the
// page and connects its clicks to the all-music browser, the player and the library. The view hook
// has the page made ahead of time, shortly after Home appears. The preparer has the figures
// rebuilt when the page is shown.
void MainComponent::setupStatisticsPageFactory()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Opens an item of the page in the all-music browser, on the given tab.
    auto openInAllMusic = [safeThis] (AllMusicTabId tab, std::function<void (AllMusicPageComponent&)> open)
    {
        if (safeThis == nullptr)
            return;
        // The browser is shown first, so that there is a page for getPage to find. The tab is
        // chosen next, and the detail is opened on it last.
        safeThis->pageManager->showAllMusicPage();
        if (auto* allMusic = dynamic_cast<AllMusicPageComponent*> (safeThis->pageManager->getPage (PageManager::Slot::AllMusic)))
        {
            allMusic->switchToTab (tab);
            open (*allMusic);
        }
    };
    auto playList = [safeThis] (const juce::Array<MusicFile>& tracks)
    {
        // An empty list leaves the current playback and its source kind as they are. For a filled
        // list the source kind is set before playback starts with the first track.
        if (safeThis == nullptr || tracks.isEmpty())
            return;
        safeThis->playbackEngine.playbackSourceKind = SessionManager::adHocList;
        safeThis->playFileAtIndex (tracks, 0);
    };

    pageManager->setPageFactory (PageManager::Slot::Statistics, [safeThis, openInAllMusic, playList]() -> std::unique_ptr<juce::Component>
    {
        if (safeThis == nullptr)
            return nullptr;
        auto page = std::make_unique<WebViewStatsComponent>();
        // The plain pointer outlives the move out of this function, because returning the
        // unique_ptr does not move the page itself. The callbacks that capture it are stored in
        // that same page.
        auto* stats = page.get();
        auto& library = safeThis->musicLibrary;
        stats->library = &library;
        stats->playHistory = &safeThis->playbackHistory;
        stats->recommendationEngine = safeThis->recommendationEngine.get();

        stats->onNavigate = [safeThis] (const juce::String& route)
        {
            // Of the routes the page may send, "home" is the one answered here; others are
            // ignored.
            if (safeThis != nullptr && route == "home")
                safeThis->pageManager->showHomePage();
        };
        stats->onArtistClicked = [openInAllMusic] (const AllMusicArtistItem& item)
        {
            openInAllMusic (AllMusicTabId::Artists, [item] (AllMusicPageComponent& p) { p.showArtistDetail (item); });
        };
        stats->onAlbumClicked = [openInAllMusic] (const AllMusicAlbumItem& item)
        {
            openInAllMusic (AllMusicTabId::Albums, [item] (AllMusicPageComponent& p) { p.showAlbumDetail (item); });
        };
        stats->onGenreClicked = [openInAllMusic] (const AllMusicGenreItem& item)
        {
            openInAllMusic (AllMusicTabId::Genres, [item] (AllMusicPageComponent& p) { p.showGenreDetail (item); });
        };
        stats->onPlayTrackByPath = [safeThis] (const juce::String& path)
        {
            if (safeThis != nullptr)
                safeThis->openAndPlayFile (path);
        };
        // The library is captured by reference and not checked, so this callback must not run
        // after the library is gone. playList does its own check of the window.
        stats->onArtistPlay = [&library, playList] (const AllMusicArtistItem& item)
        {
            playList (library.getTracksByArtist (item.name, TrackSortMode::Default, 100000));
        };
        stats->onAlbumPlay = [&library, playList] (const AllMusicAlbumItem& item)
        {
            playList (library.getTracksByAlbum (item.name, item.artist, TrackSortMode::Default, 100000));
        };
        // Answered inside the page with a track list, without starting playback. The lookup takes
        // the artist along with the title, so that two albums of the same name can be told apart.
        stats->onAlbumTracksRequested = [stats, &library] (const AllMusicAlbumItem& item)
        {
            stats->showDetail (WebViewStatsComponent::buildDetailJson (
                item, library.getTracksByAlbum (item.name, item.artist, TrackSortMode::Default, 100000)));
        };
        stats->onArtistTracksRequested = [stats, &library] (const AllMusicArtistItem& item)
        {
            stats->showDetail (WebViewStatsComponent::buildDetailJson (
                item, library.getTracksByArtist (item.name, TrackSortMode::Default, 100000)));
        };
        // The chosen range is not passed on, so the page itself has to hold it before it calls
        // this.
        stats->onTimeRangeChanged = [stats] (int) { stats->rebuild(); };
        stats->onRefreshRequested = [stats] { stats->rebuild(); };
        return page;
    });
    // The page is one click from Home: made hidden a moment after Home shows, so that the click
    // finds its web page loaded (starting the helper and loading the page took over a second).
    pageManager->onViewShown = [safeThis] (MainView view)
    {
        // Once the page exists there is nothing to prepare, and later visits to Home schedule no
        // call.
        if (view != MainView::Home || safeThis == nullptr || safeThis->pageManager->getPage (PageManager::Slot::Statistics) != nullptr)
            return;
        safeThis->statisticsPrepareCall.callAfter (statisticsPrepareDelayMs, [safeThis]
        {
            // Checked again because the user may have left Home, or the window may have closed,
            // during the delay.
            if (safeThis == nullptr || safeThis->getCurrentView() != MainView::Home)
                return;
            // The layout is computed as if Statistics were already showing: the view is the one
            // field not taken from the window's present state. The hidden page so gets the bounds
            // it will have after the click.
            MainWindowLayout::Input in;
            in.width = safeThis->getWidth();
            in.height = safeThis->getHeight();
            in.bottomBarVisibility = safeThis->getBottomBarVisibility();
            in.view = MainView::Statistics;
            in.sidebarWidth = safeThis->getSidebarState().width;
            in.navListHeight = safeThis->navList.getContentHeight();
            safeThis->pageManager->prepareAhead (PageManager::Slot::Statistics, MainWindowLayout::compute (in).page);
        });
    };
    // Every showing builds the figures anew, on a worker.
    pageManager->setPagePreparer (PageManager::Slot::Statistics, [] (juce::Component& page)
    {
        if (auto* stats = dynamic_cast<WebViewStatsComponent*> (&page))
            stats->rebuild();
    });
}
