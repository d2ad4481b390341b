// The all-music page at 1728 x 972 over a generated library of 20,000 tracks with album covers,
// genres and compilations, painted headless into an image: opening to the first frame, the
// snapshot landing with its cards painted, tab switches, detail opens, and frames while grids
// scroll and tabs slide (p50 and p95 reported as counters).
#include "KorvoPch.h"
#include "BenchLibrary.h"
#include "../Tests/Support/GeneratedTrackLibrary.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/Theme.h"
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

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[(size_t) juce::jlimit (0, (int) v.size() - 1, (int) std::ceil (p * (double) v.size()) - 1)];
}

void report (benchmark::State& state, const std::vector<double>& ms)
{
    state.counters["p50_ms"] = percentile (ms, 0.50);
    state.counters["p95_ms"] = percentile (ms, 0.95);
}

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
    auto page = std::make_unique<AllMusicPageComponent>();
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
    korvo::anim::Clock::setSourceForTesting ([] { return juce::Time::getMillisecondCounterHiRes() + 1.0e6; });
    korvo::anim::AnimatorUpdater::updateAllForTesting();
    korvo::anim::Clock::setSourceForTesting (nullptr);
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
    std::vector<double> ms;
    for (auto _ : state)
    {
        const double t0 = nowMs();
        auto page = makePage();
        paint (*page);
        ms.push_back (nowMs() - t0);
        state.PauseTiming();
        waitBuilt (*page);
        page.reset();
        state.ResumeTiming();
    }
    report (state, ms);
}
BENCHMARK (BM_AllMusicOpenToFirstFrame)->Unit (benchmark::kMillisecond)->Iterations (20);

// From the rebuild's start to the overview's cards painted.
void BM_AllMusicSnapshotToCards (benchmark::State& state)
{
    sharedLibrary();
    std::vector<double> ms;
    for (auto _ : state)
    {
        const double t0 = nowMs();
        auto page = makePage();
        waitBuilt (*page);
        paint (*page);
        ms.push_back (nowMs() - t0);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    report (state, ms);
}
BENCHMARK (BM_AllMusicSnapshotToCards)->Unit (benchmark::kMillisecond)->Iterations (20);

// A tab switch (with its data load the first time) to the next frame.
void BM_AllMusicTabSwitch (benchmark::State& state)
{
    auto page = makePage();
    waitBuilt (*page);
    const AllMusicTabId cycle[] = { AllMusicTabId::Albums, AllMusicTabId::Artists, AllMusicTabId::Genres, AllMusicTabId::Songs, AllMusicTabId::Overview };
    int i = 0;
    std::vector<double> ms;
    for (auto _ : state)
    {
        const double t0 = nowMs();
        page->switchToTab (cycle[i++ % 5]);
        paint (*page);
        ms.push_back (nowMs() - t0);
        state.PauseTiming();
        finishAnimations();
        pump (5);
        state.ResumeTiming();
    }
    report (state, ms);
}
BENCHMARK (BM_AllMusicTabSwitch)->Unit (benchmark::kMillisecond)->Iterations (100);

// An album card's click to its detail list painted.
void BM_AllMusicAlbumDetailOpen (benchmark::State& state)
{
    auto page = makePage();
    waitBuilt (*page);
    page->switchToTab (AllMusicTabId::Albums);
    finishAnimations();
    const auto albums = page->getSharedData().albums;
    bool loaded = false;
    page->onDetailLoaded = [&] { loaded = true; };
    int i = 0;
    std::vector<double> ms;
    for (auto _ : state)
    {
        loaded = false;
        const double t0 = nowMs();
        page->tabContainer.albumsTab.grid.onItemClicked ((i++ * 37) % albums.size());
        while (! loaded)
            pump (1);
        paint (*page);
        ms.push_back (nowMs() - t0);
        state.PauseTiming();
        page->hideDetail();
        state.ResumeTiming();
    }
    report (state, ms);
}
BENCHMARK (BM_AllMusicAlbumDetailOpen)->Unit (benchmark::kMillisecond)->Iterations (50);

// Frames while a grid scrolls by a third of its view, covers arriving as on screen. A scroll
// repaints the grid's area only, as the window does; so does each frame here.
void scrollFrames (benchmark::State& state, AllMusicTabId tab)
{
    auto page = makePage();
    waitBuilt (*page);
    page->switchToTab (tab);
    finishAnimations();
    settleCovers (*page);
    auto* shown = page->tabContainer.componentFor (tab);
    if (! shown->isVisible() || shown->getAlpha() < 1.0f || ! shown->getTransform().isIdentity())
        state.SkipWithError ("the tab is not in place");
    AllMusicCardGrid& grid = tab == AllMusicTabId::Albums    ? page->tabContainer.albumsTab.grid
                             : tab == AllMusicTabId::Artists ? page->tabContainer.artistsTab.grid
                                                             : page->tabContainer.genresTab.grid;
    auto& vp = grid.getViewport();
    const int step = juce::jmax (1, vp.getViewHeight() / 3);
    const int maxY = juce::jmax (0, vp.getViewedComponent()->getHeight() - vp.getViewHeight());
    int y = 0;
    std::vector<double> ms;
    for (auto _ : state)
    {
        y = y + step > maxY ? 0 : y + step;
        const double t0 = nowMs();
        vp.setViewPosition (0, y);
        {
            juce::Graphics g (frame());
            g.reduceClipRegion (page->getLocalArea (&grid, grid.getLocalBounds()));
            page->paintEntireComponent (g, true);
        }
        ms.push_back (nowMs() - t0);
        state.PauseTiming();
        pump (2);
        state.ResumeTiming();
    }
    report (state, ms);
}
void BM_AllMusicScrollAlbums (benchmark::State& state)  { scrollFrames (state, AllMusicTabId::Albums); }
void BM_AllMusicScrollArtists (benchmark::State& state) { scrollFrames (state, AllMusicTabId::Artists); }
void BM_AllMusicScrollGenres (benchmark::State& state)  { scrollFrames (state, AllMusicTabId::Genres); }
BENCHMARK (BM_AllMusicScrollAlbums)->Unit (benchmark::kMillisecond)->Iterations (300);
BENCHMARK (BM_AllMusicScrollArtists)->Unit (benchmark::kMillisecond)->Iterations (300);
BENCHMARK (BM_AllMusicScrollGenres)->Unit (benchmark::kMillisecond)->Iterations (100);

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
    int i = 0, frameInSlide = 0;
    std::vector<double> ms;
    for (auto _ : state)
    {
        if (frameInSlide == 0)
            page->switchToTab (cycle[i++ % 4]);
        clock += 16.7;
        frameInSlide = (frameInSlide + 1) % 19;
        const double t0 = nowMs();
        korvo::anim::AnimatorUpdater::updateAllForTesting();
        paint (*page);
        ms.push_back (nowMs() - t0);
    }
    korvo::anim::Clock::setSourceForTesting (nullptr);
    report (state, ms);
}
BENCHMARK (BM_AllMusicTabSlideFrames)->Unit (benchmark::kMillisecond)->Iterations (190);
} // namespace allmusicpagebench
