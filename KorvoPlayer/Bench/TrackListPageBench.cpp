// The track list page at 1440 x 900 over a generated library of 20,000 tracks with album covers,
// painted headless into an image: page build to first frame, frames while scrolling a page at a
// time and by random jumps (p50 and p95 reported as counters), and search and sort latency.
#include "KorvoPch.h"
#include "BenchLibrary.h"
#include "../Tests/Support/GeneratedTrackLibrary.h"
#include "UI/Theme/Theme.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>
#include <ctime>

namespace tracklistpagebench
{
struct Library20k : korvobench::GeneratedLibrary20k
{
    Library20k() : GeneratedLibrary20k ("korvo-bench-tracklist") { library.updateViewPlaylist (0); }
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

std::unique_ptr<TrackListPageComponent> makePage (MusicLibrary& lib)
{
    auto page = std::make_unique<TrackListPageComponent> (lib);
    page->getBackButton().setVisible (false);
    page->setSize (1440, 900);
    page->currentPlaylistIndex = 0;
    page->setTitle ("All music");
    page->refreshFromLibrary();
    return page;
}

void waitIdle (TrackListPageComponent& page)
{
    for (int i = 0; i < 4; ++i)
    {
        page.waitForWorkers (60000);
        pump (5);
    }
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

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// CPU time of this thread: frames measured by it are not lengthened by other processes of a
// loaded machine taking the core away.
double threadCpuMs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
}

void BM_TrackListBuildToFirstFrame (benchmark::State& state)
{
    auto& lib = sharedLibrary();
    juce::Image image (juce::Image::ARGB, 1440, 900, true);
    std::vector<double> ms;
    for (auto _ : state)
    {
        const double t0 = nowMs();
        auto page = makePage (lib.library);
        juce::Graphics g (image);
        page->paintEntireComponent (g, true);
        ms.push_back (nowMs() - t0);
        state.PauseTiming();
        waitIdle (*page);
        page.reset();
        state.ResumeTiming();
    }
    report (state, ms);
}
BENCHMARK (BM_TrackListBuildToFirstFrame)->Unit (benchmark::kMillisecond)->Iterations (30);

// Frames at successive view positions; covers that arrived between frames are painted, as on screen.
void paintFrames (benchmark::State& state, bool randomJumps)
{
    auto& lib = sharedLibrary();
    auto page = makePage (lib.library);
    waitIdle (*page);
    auto& table = page->getTable();
    auto* vp = table.getViewport();
    const int pageHeight = vp->getViewHeight();
    const int maxY = juce::jmax (0, table.getNumRows() * table.getRowHeight() - pageHeight);
    juce::Random random (42);
    juce::Image image (juce::Image::ARGB, 1440, 900, true);
    std::vector<double> ms, cpu;
    int y = 0;
    for (auto _ : state)
    {
        y = randomJumps ? random.nextInt (maxY + 1) : (y + pageHeight > maxY ? 0 : y + pageHeight);
        const double t0 = nowMs(), c0 = threadCpuMs();
        vp->setViewPosition (0, y);
        juce::Graphics g (image);
        page->paintEntireComponent (g, true);
        ms.push_back (nowMs() - t0);
        cpu.push_back (threadCpuMs() - c0);
        state.PauseTiming();
        pump (2);
        state.ResumeTiming();
    }
    report (state, ms);
    state.counters["cpu_p50_ms"] = percentile (cpu, 0.50);
    state.counters["cpu_p95_ms"] = percentile (cpu, 0.95);
    waitIdle (*page);
}

void BM_TrackListScrollByPage (benchmark::State& state) { paintFrames (state, false); }
void BM_TrackListRandomJump (benchmark::State& state) { paintFrames (state, true); }
BENCHMARK (BM_TrackListScrollByPage)->Unit (benchmark::kMillisecond)->Iterations (400);
BENCHMARK (BM_TrackListRandomJump)->Unit (benchmark::kMillisecond)->Iterations (400);

// From starting a search (after the typing pause) to its rows being applied.
void BM_TrackListSearchLatency (benchmark::State& state)
{
    auto& lib = sharedLibrary();
    auto page = makePage (lib.library);
    waitIdle (*page);
    const char* queries[] = { "Harbor", "Ensemble 77", "zzz no hit", "Sessions 1500", "mp3" };
    int i = 0;
    std::vector<double> ms;
    for (auto _ : state)
    {
        const juce::String q (queries[i++ % 5]);
        page->getSearchField().setText (q, false);
        const double t0 = nowMs();
        page->runSearchFilterAsync (q);
        while (! page->isFilterActive())
            pump (1);
        ms.push_back (nowMs() - t0);
        state.PauseTiming();
        page->setSearchText ({});
        state.ResumeTiming();
    }
    report (state, ms);
    waitIdle (*page);
}
BENCHMARK (BM_TrackListSearchLatency)->Unit (benchmark::kMillisecond)->Iterations (20);

// From a header click's sort request to the page showing the new order.
void BM_TrackListSortLatency (benchmark::State& state)
{
    auto& lib = sharedLibrary();
    auto page = makePage (lib.library);
    waitIdle (*page);
    const TrackSortMode modes[] = { TrackSortMode::TitleAsc, TrackSortMode::DurationDesc, TrackSortMode::AlbumAsc,
                                    TrackSortMode::FileSizeDesc, TrackSortMode::Default };
    int i = 0;
    bool done = false;
    page->onSortFinished = [&done] { done = true; };
    juce::Image image (juce::Image::ARGB, 1440, 900, true);
    std::vector<double> ms;
    for (auto _ : state)
    {
        done = false;
        const double t0 = nowMs();
        page->performSort (modes[i++ % 5]);
        while (! done)
            pump (1);
        juce::Graphics g (image);
        page->paintEntireComponent (g, true);
        ms.push_back (nowMs() - t0);
    }
    report (state, ms);
    waitIdle (*page);
}
BENCHMARK (BM_TrackListSortLatency)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace tracklistpagebench
