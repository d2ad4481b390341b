// The all-music page at 1728 x 972 over a generated library of 20,000 tracks with album covers,
// genres and compilations, painted headless into an image: opening to the first frame, the
// snapshot landing with its cards painted, tab switches, detail opens, and frames while grids
// scroll and tabs slide (p50 and p95 reported as counters).
#include "KorvoPch.h"
#include "BenchLibrary.h"
#include "FrameSamples.h"
#include "../Tests/Support/GeneratedTrackLibrary.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>

namespace allmusicpagebench
{
struct Library20k : korvobench::GeneratedLibrary20k
{
    Library20k() : GeneratedLibrary20k ("korvo-bench-allmusic") { korvotest::extendGeneratedLibrary (library, 20000); }
};

Library20k& sharedLibrary()
{
    static Library20k lib;
    return lib;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

using Samples = korvobench::FrameSamples;
using korvobench::reportWallAndCpu;

juce::Image& frame()
{
    static juce::Image image (juce::Image::ARGB, 1728, 972, true);
    return image;
}

void paint (juce::Component& c)
{
    juce::Graphics g (frame());
    c.paintEntireComponent (g, true);
}

std::unique_ptr<AllMusicPageComponent> makePage()
{
    // The library's set-up loads the assets: the page takes its pictures (the genre banner's) when
    // made, so they must be there first, as in the player.
    sharedLibrary();
    auto page = std::make_unique<AllMusicPageComponent>();
    // Shown, as in the window: what works ahead between frames (cards drawn before they scroll
    // in) runs only for a shown page.
    page->setVisible (true);
    page->setSize (1728, 972);
    page->setServices (&sharedLibrary().library, nullptr, nullptr, nullptr);
    page->rebuildSharedData();
    return page;
}

void waitBuilt (AllMusicPageComponent& page)
{
    while (! (page.getSharedData().isBuilt && page.isTabFresh (page.getActiveTab())))
        pump (1);
}

// Off screen nothing steps the animations: they are run to their end here.
void finishAnimations()
{
    // Twice: an animation that the end of another starts (the genre cards' entrance after the
    // slide) ends too.
    for (double ahead : { 1.0e6, 2.0e6 })
    {
        korvo::anim::Clock::setSourceForTesting ([ahead] { return juce::Time::getMillisecondCounterHiRes() + ahead; });
        korvo::anim::AnimatorUpdater::updateAllForTesting();
    }
    korvo::anim::Clock::setSourceForTesting (nullptr);
}

// A built page switched to `tab`, its slide run out.
std::unique_ptr<AllMusicPageComponent> pageOn (AllMusicTabId tab)
{
    auto page = makePage();
    waitBuilt (*page);
    page->switchToTab (tab);
    finishAnimations();
    return page;
}

// A mouse move to `p` on `c`, no button held.
juce::MouseEvent hoverAt (juce::Component& c, juce::Point<float> p)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time(), p,
                             juce::Time(), 1, false);
}

// Lets every cover the page asked for arrive.
void settleCovers (AllMusicPageComponent& page)
{
    for (int i = 0; i < 6; ++i)
    {
        paint (page);
        pump (20);
    }
}

// Page made, snapshot asked for, first frame painted (the lists are not there yet).
void BM_AllMusicOpenToFirstFrame (benchmark::State& state)
{
    sharedLibrary();
    Samples ms;
    for (auto _ : state)
    {
        ms.start();
        auto page = makePage();
        paint (*page);
        ms.stop();
        state.PauseTiming();
        waitBuilt (*page);
        page.reset();
        state.ResumeTiming();
    }
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_AllMusicOpenToFirstFrame)->Unit (benchmark::kMillisecond)->Iterations (20);

// From the rebuild's start to the overview's cards painted.
void BM_AllMusicSnapshotToCards (benchmark::State& state)
{
    sharedLibrary();
    Samples ms;
    for (auto _ : state)
    {
        ms.start();
        auto page = makePage();
        waitBuilt (*page);
        paint (*page);
        ms.stop();
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_AllMusicSnapshotToCards)->Unit (benchmark::kMillisecond)->Iterations (20);

// A tab switch (with its data load the first time) to the next frame.
void BM_AllMusicTabSwitch (benchmark::State& state)
{
    auto page = makePage();
    waitBuilt (*page);
    const AllMusicTabId cycle[] = { AllMusicTabId::Albums, AllMusicTabId::Artists, AllMusicTabId::Genres, AllMusicTabId::Songs, AllMusicTabId::Overview };
    int i = 0;
    Samples ms;
    std::vector<double> intoGenres;
    for (auto _ : state)
    {
        const auto target = cycle[i++ % 5];
        ms.start();
        page->switchToTab (target);
        paint (*page);
        ms.stop();
        if (target == AllMusicTabId::Genres)
            intoGenres.push_back (ms.cpu.back());
        state.PauseTiming();
        finishAnimations();
        pump (5);
        state.ResumeTiming();
    }
    reportWallAndCpu (state, ms);
    state.counters["genres_cpu_p50_ms"] = korvobench::percentile (intoGenres, 0.50);
    state.counters["genres_cpu_p95_ms"] = korvobench::percentile (intoGenres, 0.95);
}
BENCHMARK (BM_AllMusicTabSwitch)->Unit (benchmark::kMillisecond)->Iterations (100);

// An album card's click to its detail list painted.
void BM_AllMusicAlbumDetailOpen (benchmark::State& state)
{
    auto page = pageOn (AllMusicTabId::Albums);
    const auto albums = page->getSharedData().albums;
    bool loaded = false;
    page->onDetailLoaded = [&] { loaded = true; };
    int i = 0;
    Samples ms;
    for (auto _ : state)
    {
        loaded = false;
        ms.start();
        page->tabContainer.albumsTab.grid.onItemClicked ((i++ * 37) % albums.size());
        while (! loaded)
            pump (1);
        paint (*page);
        ms.stop();
        state.PauseTiming();
        page->hideDetail();
        state.ResumeTiming();
    }
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_AllMusicAlbumDetailOpen)->Unit (benchmark::kMillisecond)->Iterations (50);

// Frames of a scrolling viewport: each frame repaints the area of `repainted` only, as the window
// does.
// Some frames go to korvobench::writeFrameIfAsked as <name>_<frame number>.
void scrollViewport (benchmark::State& state, AllMusicPageComponent& page, juce::Viewport& vp, juce::Component& repainted,
                     const juce::String& name)
{
    const int step = juce::jmax (1, vp.getViewHeight() / 3);
    const int maxY = juce::jmax (0, vp.getViewedComponent()->getHeight() - vp.getViewHeight());
    int y = 0, frameNumber = 0;
    Samples ms;
    for (auto _ : state)
    {
        y = y + step > maxY ? 0 : y + step;
        ms.start();
        vp.setViewPosition (0, y);
        {
            juce::Graphics g (frame());
            g.reduceClipRegion (page.getLocalArea (&repainted, repainted.getLocalBounds()));
            page.paintEntireComponent (g, true);
        }
        ms.stop();
        state.PauseTiming();
        if (++frameNumber % 50 == 10)
            korvobench::writeFrameIfAsked (name + "_" + juce::String (frameNumber), frame());
        pump (2);
        state.ResumeTiming();
    }
    reportWallAndCpu (state, ms);
}

// Frames while a grid scrolls by a third of its view, covers arriving as on screen. A scroll
// repaints the grid's area only, as the window does; so does each frame here.
void scrollFrames (benchmark::State& state, AllMusicTabId tab)
{
    auto page = pageOn (tab);
    settleCovers (*page);
    auto* shown = page->tabContainer.componentFor (tab);
    if (! shown->isVisible() || shown->getAlpha() < 1.0f || ! shown->getTransform().isIdentity())
        state.SkipWithError ("the tab is not in place");
    AllMusicCardGrid& grid = tab == AllMusicTabId::Albums    ? page->tabContainer.albumsTab.grid
                             : tab == AllMusicTabId::Artists ? page->tabContainer.artistsTab.grid
                                                             : page->tabContainer.genresTab.grid;
    scrollViewport (state, *page, grid.getViewport(), grid, "allmusic_scroll_" + juce::String ((int) tab));
}
void BM_AllMusicScrollAlbums (benchmark::State& state)  { scrollFrames (state, AllMusicTabId::Albums); }
void BM_AllMusicScrollArtists (benchmark::State& state) { scrollFrames (state, AllMusicTabId::Artists); }
void BM_AllMusicScrollGenres (benchmark::State& state)  { scrollFrames (state, AllMusicTabId::Genres); }
BENCHMARK (BM_AllMusicScrollAlbums)->Unit (benchmark::kMillisecond)->Iterations (300);
BENCHMARK (BM_AllMusicScrollArtists)->Unit (benchmark::kMillisecond)->Iterations (300);
BENCHMARK (BM_AllMusicScrollGenres)->Unit (benchmark::kMillisecond)->Iterations (100);

// The songs tab in grid view: the whole library as cards.
void BM_AllMusicScrollSongsGrid (benchmark::State& state)
{
    auto page = pageOn (AllMusicTabId::Songs);
    auto* list = page->tabContainer.songsTab.getPage();
    list->setViewMode (1);
    settleCovers (*page);
    if (list->getGrid() == nullptr || ! list->getGrid()->isVisible() || list->getGrid()->getNumItems() < 1000)
        state.SkipWithError ("the songs grid is not shown");
    scrollViewport (state, *page, list->getGrid()->getViewport(), list->getGrid()->getViewport(), "allmusic_songs_grid");
    list->setViewMode (0);
}
BENCHMARK (BM_AllMusicScrollSongsGrid)->Unit (benchmark::kMillisecond)->Iterations (300);

// A genre's detail list (thousands of rows) scrolling.
void BM_AllMusicScrollDetailList (benchmark::State& state)
{
    auto page = makePage();
    waitBuilt (*page);
    bool loaded = false;
    page->onDetailLoaded = [&] { loaded = true; };
    page->showGenreDetail (page->getSharedData().genres.getFirst());
    while (! loaded)
        pump (1);
    settleCovers (*page);
    auto& list = page->getDetailView()->getList();
    if (page->getDetailView()->getTracks().size() < 500)
        state.SkipWithError ("the detail list is short");
    scrollViewport (state, *page, *list.getViewport(), *list.getViewport(), "allmusic_detail_list");
}
BENCHMARK (BM_AllMusicScrollDetailList)->Unit (benchmark::kMillisecond)->Iterations (300);

// The pointer moving from card to card of the album grid: each frame repaints the two cards.
void BM_AllMusicHoverAlbumCards (benchmark::State& state)
{
    auto page = pageOn (AllMusicTabId::Albums);
    settleCovers (*page);
    auto& grid = page->tabContainer.albumsTab.grid;
    auto* content = grid.getViewport().getViewedComponent();
    const int visible = juce::jmin (grid.getNumItems(), grid.getNumColumns() * 3);
    int i = 0, last = -1;
    Samples ms;
    for (auto _ : state)
    {
        const int index = (i++ * 7) % visible;
        const auto p = grid.getCellBounds (index).getCentre().toFloat();
        ms.start();
        content->mouseMove (hoverAt (*content, p));
        {
            auto dirty = grid.getCellBounds (index).expanded (8);
            if (last >= 0)
                dirty = dirty.getUnion (grid.getCellBounds (last).expanded (8));
            juce::Graphics g (frame());
            g.reduceClipRegion (page->getLocalArea (content, dirty));
            page->paintEntireComponent (g, true);
        }
        ms.stop();
        last = index;
    }
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_AllMusicHoverAlbumCards)->Unit (benchmark::kMillisecond)->Iterations (200);

// The tab bar's pills zooming under the pointer, stepped on a fake clock: each frame repaints the bar.
void BM_AllMusicHoverTabBar (benchmark::State& state)
{
    auto page = makePage();
    waitBuilt (*page);
    double clock = 0.0;
    korvo::anim::Clock::setSourceForTesting ([&clock] { return clock; });
    auto& bar = page->tabBar;
    int i = 0, frameInHover = 0;
    Samples ms;
    for (auto _ : state)
    {
        if (frameInHover == 0)
        {
            const auto p = bar.getPillBounds (i++ % 5).getCentre().toFloat();
            bar.mouseMove (hoverAt (bar, p));
        }
        clock += 16.7;
        frameInHover = (frameInHover + 1) % 13;
        ms.start();
        korvo::anim::AnimatorUpdater::updateAllForTesting();
        {
            juce::Graphics g (frame());
            g.reduceClipRegion (bar.getBounds());
            page->paintEntireComponent (g, true);
        }
        ms.stop();
    }
    korvo::anim::Clock::setSourceForTesting (nullptr);
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_AllMusicHoverTabBar)->Unit (benchmark::kMillisecond)->Iterations (130);

// The songs tab's list/grid buttons: the switch to the next frame.
void BM_AllMusicListGridSwitch (benchmark::State& state)
{
    auto page = pageOn (AllMusicTabId::Songs);
    auto* list = page->tabContainer.songsTab.getPage();
    int mode = 0;
    Samples ms;
    for (auto _ : state)
    {
        mode = 1 - mode;
        ms.start();
        list->setViewMode (mode);
        paint (*page);
        ms.stop();
        state.PauseTiming();
        pump (2);
        state.ResumeTiming();
    }
    list->setViewMode (0);
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_AllMusicListGridSwitch)->Unit (benchmark::kMillisecond)->Iterations (40);

// Frames while the tab container slides from one tab to the next, stepped on a fake clock.
void BM_AllMusicTabSlideFrames (benchmark::State& state)
{
    auto page = makePage();
    waitBuilt (*page);
    for (auto id : { AllMusicTabId::Albums, AllMusicTabId::Artists, AllMusicTabId::Genres, AllMusicTabId::Overview })
    {
        page->switchToTab (id);
        finishAnimations();
        settleCovers (*page);
    }
    double clock = 0.0;
    korvo::anim::Clock::setSourceForTesting ([&clock] { return clock; });
    const AllMusicTabId cycle[] = { AllMusicTabId::Albums, AllMusicTabId::Artists, AllMusicTabId::Genres, AllMusicTabId::Overview };
    int i = 0, frameInSlide = 0, frameNumber = 0;
    Samples ms;
    // The slide into Genres on its own as well: its frames are the dearest.
    std::vector<double> intoGenres;
    AllMusicTabId target = AllMusicTabId::Overview;
    for (auto _ : state)
    {
        if (frameInSlide == 0)
            page->switchToTab (target = cycle[i++ % 4]);
        clock += 16.7;
        frameInSlide = (frameInSlide + 1) % 19;
        ms.start();
        korvo::anim::AnimatorUpdater::updateAllForTesting();
        paint (*page);
        ms.stop();
        if (target == AllMusicTabId::Genres)
            intoGenres.push_back (ms.cpu.back());
        // Every frame of the first four slides, to compare two builds.
        if (++frameNumber <= 76)
            korvobench::writeFrameIfAsked ("allmusic_slide_" + juce::String (frameNumber), frame());
    }
    korvo::anim::Clock::setSourceForTesting (nullptr);
    reportWallAndCpu (state, ms);
    state.counters["genres_cpu_p50_ms"] = korvobench::percentile (intoGenres, 0.50);
    state.counters["genres_cpu_p95_ms"] = korvobench::percentile (intoGenres, 0.95);
}
BENCHMARK (BM_AllMusicTabSlideFrames)->Unit (benchmark::kMillisecond)->Iterations (190);
} // namespace allmusicpagebench
