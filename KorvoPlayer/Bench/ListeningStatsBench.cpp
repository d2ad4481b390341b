// The listening snapshot over a generated library of 20,000 tracks with a year of listening:
// the build itself (on the worker), and what the statistics page costs its message thread:
// opening to the first frame, the request of a build (history window copied), and the install
// of a finished build (page data written). Wall and thread CPU p50/p95 as counters.
#include "KorvoPch.h"
#include "BenchLibrary.h"
#include "FrameSamples.h"
#include "UI/AllMusic/AllMusicSharedDataBuilder.h"
#include "UI/Statistics/WebViewStatsComponent.h"
#include <benchmark/benchmark.h>

namespace listeningstatsbench
{
struct Library20k : korvobench::GeneratedLibrary20k
{
    PlaybackHistory history;

    Library20k() : GeneratedLibrary20k ("korvo-bench-stats")
    {
        korvotest::extendGeneratedLibrary (library, 20000);
        history.setDatabase (library.database.get());
        korvotest::addGeneratedListening (library, history, 20000, juce::Time::currentTimeMillis());
    }
};

Library20k& sharedLibrary()
{
    static Library20k lib;
    return lib;
}

using Samples = korvobench::FrameSamples;
using korvobench::reportWallAndCpu;

// One whole build for the range given as the argument (0 week .. 3 all time), as the worker runs it.
void BM_StatsSnapshotBuild (benchmark::State& state)
{
    auto& lib = sharedLibrary();
    const auto window = lib.history.getRecent();
    Samples ms;
    for (auto _ : state)
    {
        ms.start();
        AllMusicSharedDataBuilder builder;
        builder.library = &lib.library;
        builder.playHistory = &window;
        auto data = builder.build ((StatisticsTimeRange) state.range (0));
        ms.stop();
        benchmark::DoNotOptimize (data.isBuilt);
    }
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_StatsSnapshotBuild)->Unit (benchmark::kMillisecond)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Iterations (5);

// The message thread's share of a page show, a period change or a refresh: the history window
// copied and the worker started.
void BM_StatsRebuildRequest (benchmark::State& state)
{
    auto& lib = sharedLibrary();
    WebViewStatsComponent page;
    page.library = &lib.library;
    page.playHistory = &lib.history;
    Samples ms;
    for (auto _ : state)
    {
        ms.start();
        page.rebuild();
        ms.stop();
        state.PauseTiming();
        while (page.isBuilding())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        state.ResumeTiming();
    }
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_StatsRebuildRequest)->Unit (benchmark::kMillisecond)->Iterations (10);

// The message thread's share when a build lands: the snapshot moved in and the page data
// written for the page (the helper's own evaluation is asynchronous).
void BM_StatsInstallBuiltData (benchmark::State& state)
{
    auto& lib = sharedLibrary();
    AllMusicSharedDataBuilder builder;
    builder.library = &lib.library;
    const auto built = builder.build (StatisticsTimeRange::Year);
    WebViewStatsComponent page;
    Samples ms;
    for (auto _ : state)
    {
        auto copy = built;
        ms.start();
        page.data = std::move (copy);
        auto text = page.buildDataJson (page.data);
        ms.stop();
        benchmark::DoNotOptimize (text.length());
    }
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_StatsInstallBuiltData)->Unit (benchmark::kMillisecond)->Iterations (50);

// A click on the page's entry to its first frame: the host made, sized, its build requested and
// painted (the web view itself is the helper's, and draws in its own process).
void BM_StatsOpenToFirstFrame (benchmark::State& state)
{
    auto& lib = sharedLibrary();
    juce::Image frame (juce::Image::ARGB, 1728, 972, true);
    Samples ms;
    for (auto _ : state)
    {
        ms.start();
        auto page = std::make_unique<WebViewStatsComponent>();
        page->library = &lib.library;
        page->playHistory = &lib.history;
        page->rebuild();
        {
            juce::Graphics g (frame);
            page->paintEntireComponent (g, true);
        }
        ms.stop();
        state.PauseTiming();
        while (page->isBuilding())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        page.reset();
        state.ResumeTiming();
    }
    reportWallAndCpu (state, ms);
}
BENCHMARK (BM_StatsOpenToFirstFrame)->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace listeningstatsbench

namespace listeningstatsbench
{
// The message thread at 60 Hz while a build runs beside it on the same cores: a show, a period
// change or a refresh asks for a build, and the thread keeps waking at each 16.7 ms frame time.
// A tick's lateness is how long after its frame time the thread got back from the message loop
// (the build's landing runs there, and the worker can hold the core); the worst lateness of any
// tick is the longest stall a frame would see. Also the build's wall time from the request to
// its landing.
void BM_StatsMessageThreadWhileBuilding (benchmark::State& state)
{
    auto& lib = sharedLibrary();
    WebViewStatsComponent page;
    page.library = &lib.library;
    page.playHistory = &lib.history;
    bool landed = false;
    double landedAt = 0.0;
    page.onDataInstalled = [&] { landed = true, landedAt = juce::Time::getMillisecondCounterHiRes(); };
    std::vector<double> late, builds;
    const double frameMs = 1000.0 / 60.0;
    for (auto _ : state)
        for (int range = 0; range < 4; ++range)
        {
            page.timeRange = range;
            landed = false;
            const auto asked = juce::Time::getMillisecondCounterHiRes();
            page.rebuild();
            auto next = asked;
            while (! landed || page.isBuilding())
            {
                next += frameMs;
                const int wait = (int) (next - juce::Time::getMillisecondCounterHiRes());
                juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmax (0, wait));
                const auto now = juce::Time::getMillisecondCounterHiRes();
                late.push_back (juce::jmax (0.0, now - next));
                if (now > next + frameMs)
                    next = now;  // a missed frame is not caught up
            }
            builds.push_back (landedAt - asked);
        }
    state.counters["ticks"] = (double) late.size();
    state.counters["late_p50_ms"] = korvobench::percentile (late, 0.5);
    state.counters["late_p99_ms"] = korvobench::percentile (late, 0.99);
    state.counters["late_max_ms"] = korvobench::percentile (late, 1.0);
    state.counters["build_p50_ms"] = korvobench::percentile (builds, 0.5);
    state.counters["build_max_ms"] = korvobench::percentile (builds, 1.0);
}
BENCHMARK (BM_StatsMessageThreadWhileBuilding)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace listeningstatsbench
