// Global search and the history page over a generated library of 20,000 tracks with album covers
// and 55,000 plays over a year (some of files that are gone): a full search from the debounce
// firing to its results painted (cold and warm covers), suggestions, frames of the results popup
// scrolling, the history page from a sidebar click to its first frame, its frames while scrolling,
// and a track change while the page is hidden. p50 and p95 are reported as counters.
#include "KorvoPch.h"
#include "BenchLibrary.h"
#include "FrameSamples.h"
#include "../Tests/Support/GeneratedTrackLibrary.h"
#include "Library/CoverManager.h"
#include "Library/PlaybackHistory.h"
#include "UI/History/HistoryPageComponent.h"
#include "UI/Search/SearchManager.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>

namespace searchhistorybench
{
struct Library20kWithPlays : korvobench::GeneratedLibrary20k
{
    Library20kWithPlays() : GeneratedLibrary20k ("korvo-bench-search")
    {
        library.rebuildSummaries();
        addPlays (55000);
        history.setDatabase (library.database.get());
    }

    void addPlays (int n)
    {
        juce::Random random (7);
        const auto now = juce::Time::currentTimeMillis();
        const juce::int64 year = 365LL * 24 * 3600 * 1000;
        const juce::ScopedLock sl (library.database->mutex);
        library.database->connection.beginTransaction();
        for (int i = 0; i < n; ++i)
        {
            const double r = random.nextDouble();
            const auto at = now - (juce::int64) ((double) year * r * r);
            const int index = (int) (20000.0 * std::pow (random.nextDouble(), 3.0));
            auto t = korvotest::generatedTrack (index);
            if (i % 50 == 0)
                t.filePath = "/library/Gone/old " + juce::String (i % 300) + ".flac";
            auto s = library.database->connection.prepareCached (
                "INSERT INTO play_events (played_at, file_path, title, artist, album, duration) VALUES (?, ?, ?, ?, ?, ?);");
            s.bindInt64 (1, at);
            s.bindText (2, t.filePath);
            s.bindText (3, t.title);
            s.bindText (4, t.artist);
            s.bindText (5, t.album);
            s.bindDouble (6, t.duration * 0.8);
            s.execute();
        }
        library.database->executeLocked ("INSERT INTO meta (key, value) VALUES ('total_plays', " + juce::String (n)
                                         + ") ON CONFLICT(key) DO UPDATE SET value = " + juce::String (n) + ";");
        library.database->connection.commit();
    }

    PlaybackHistory history;
};

Library20kWithPlays& shared()
{
    static Library20kWithPlays lib;
    return lib;
}

using korvobench::percentile;
using korvobench::threadCpuMs;

void report (benchmark::State& state, const std::vector<double>& ms)
{
    state.counters["p50_ms"] = percentile (ms, 0.50);
    state.counters["p95_ms"] = percentile (ms, 0.95);
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// A controller without a window on screen: its view is filled and painted as in the popup.
std::unique_ptr<SearchManager> makeManager()
{
    auto& lib = shared();
    SearchManager::Host host { lib.library };
    host.playbackHistory = &lib.history;
    auto m = std::make_unique<SearchManager> (std::move (host));
    m->setupSearchResults();
    m->getResultsWindow()->setSize (1000, 700);
    return m;
}

const char* const queries[] = { "amber", "Ensemble 12", "Sessions 40", "harbor", "Glass Opal", "zzq" };

// The worker part and the delivery, then one paint of the popup: what follows the debounce.
void fullSearch (benchmark::State& state, bool coldCovers)
{
    auto manager = makeManager();
    auto& view = manager->getResultsWindow()->results;
    juce::Image image (juce::Image::ARGB, 1000, 700, true);
    korvobench::FrameSamples frames;
    double perQuery[6] {};
    std::vector<double> workerCpu;
    int i = 0;
    if (! coldCovers)
    {
        // One pass over the queries first: covers, thumbnails and the database pages are warm.
        for (auto* q : queries)
        {
            auto r = SearchManager::runFullSearch (shared().library, q, [] { return false; },
                                                   [] (const MusicFile& f) { return CoverManager::getThumbnail (f, 1); });
            view.setResults (q, r.artists, r.albums, r.tracks);
            juce::Graphics g (image);
            manager->getResultsWindow()->paintEntireComponent (g, true);
            pump (20);
            juce::Graphics g2 (image);
            manager->getResultsWindow()->paintEntireComponent (g2, true);
        }
    }
    for (auto _ : state)
    {
        const juce::String q (queries[i++ % 6]);
        if (coldCovers)
        {
            state.PauseTiming();
            CoverManager::clearAllCaches();
            view.cardCoverLoader.reset();
            view.rowCoverLoader.reset();
            state.ResumeTiming();
        }
        frames.start();
        const double c0 = threadCpuMs();
        auto r = SearchManager::runFullSearch (shared().library, q, [] { return false; },
                                               [] (const MusicFile& f) { return CoverManager::getThumbnail (f, 1); });
        const double c1 = threadCpuMs();
        workerCpu.push_back (c1 - c0);
        if (r.isEmpty())
            view.setNoResults (q);
        else
            view.setResults (q, r.artists, r.albums, r.tracks);
        view.staggerProgress = 1.0f;
        view.content.setAlpha (1.0f);
        juce::Graphics g (image);
        manager->getResultsWindow()->paintEntireComponent (g, true);
        frames.stop();
        perQuery[(i - 1) % 6] = juce::jmax (perQuery[(i - 1) % 6], frames.cpu.back());
        state.PauseTiming();
        pump (5); // covers that were requested arrive
        state.ResumeTiming();
    }
    korvobench::reportWallAndCpu (state, frames);
    for (int q = 0; q < 6; ++q)
        state.counters["cpu_max_q" + std::to_string (q)] = perQuery[q];
    state.counters["worker_cpu_p95_ms"] = percentile (workerCpu, 0.95);
}

void BM_SearchFullWarmCovers (benchmark::State& state) { fullSearch (state, false); }
void BM_SearchFullColdCovers (benchmark::State& state) { fullSearch (state, true); }
BENCHMARK (BM_SearchFullWarmCovers)->Unit (benchmark::kMillisecond)->Iterations (60);
BENCHMARK (BM_SearchFullColdCovers)->Unit (benchmark::kMillisecond)->Iterations (30);

void BM_SearchSuggestions (benchmark::State& state)
{
    auto manager = makeManager();
    juce::Image image (juce::Image::ARGB, 900, 700, true);
    const char* shortQueries[] = { "am", "e", "zz", "Ha", "7" };
    korvobench::FrameSamples frames;
    int i = 0;
    for (auto _ : state)
    {
        frames.start();
        manager->performSearchSuggestions (shortQueries[i++ % 5]);
        manager->getResultsWindow()->results.staggerProgress = 1.0f;
        juce::Graphics g (image);
        manager->getResultsWindow()->paintEntireComponent (g, true);
        frames.stop();
    }
    korvobench::reportWallAndCpu (state, frames);
}
BENCHMARK (BM_SearchSuggestions)->Unit (benchmark::kMillisecond)->Iterations (100);

void BM_SearchResultsScrollPaint (benchmark::State& state)
{
    auto manager = makeManager();
    auto& view = manager->getResultsWindow()->results;
    auto r = SearchManager::runFullSearch (shared().library, "Ensemble", [] { return false; },
                                           [] (const MusicFile& f) { return CoverManager::getThumbnail (f, 1); });
    view.setResults ("Ensemble", r.artists, r.albums, r.tracks);
    view.staggerProgress = 1.0f;
    view.content.setAlpha (1.0f);
    juce::Image image (juce::Image::ARGB, 1000, 700, true);
    const int maxY = juce::jmax (0, view.content.getHeight() - view.viewport.getViewHeight());
    korvobench::FrameSamples frames;
    int y = 0;
    for (auto _ : state)
    {
        y = (y + 40) % (maxY + 1);
        frames.start();
        view.viewport.setViewPosition (0, y);
        juce::Graphics g (image);
        manager->getResultsWindow()->paintEntireComponent (g, true);
        frames.stop();
        state.PauseTiming();
        pump (1);
        state.ResumeTiming();
    }
    korvobench::reportWallAndCpu (state, frames);
}
BENCHMARK (BM_SearchResultsScrollPaint)->Unit (benchmark::kMillisecond)->Iterations (300);

// The page area of the main window at 1728 x 972.
constexpr int pageW = 1410, pageH = 880;

std::unique_ptr<HistoryPageComponent> makePage()
{
    auto page = std::make_unique<HistoryPageComponent>();
    page->playbackHistory = &shared().history;
    page->musicLibrary = &shared().library;
    page->setSize (pageW, pageH);
    return page;
}

// A click on the sidebar's History entry: the range marked since it was last shown is loaded on
// the page's worker while the first frame is painted (the previous rows); p50/p95 are click to
// first frame, rows_p50/p95 click to the loaded rows applied (figures and table rebuilt),
// landing_cpu_p50/p95 the message thread's CPU time from the first frame to the rows applied,
// landed_turn_cpu_p50/p95 that of the message-loop turn in which the rows were applied.
void BM_HistoryShowToFirstFrame (benchmark::State& state)
{
    auto page = makePage();
    page->refresh(); // shown before: the previous rows are on the page
    juce::Image image (juce::Image::ARGB, pageW, pageH, true);
    std::vector<double> ms, rows, landing, landed;
    for (auto _ : state)
    {
        page->rangeItemsDirty = true;
        const double t0 = nowMs();
        page->refreshInBackground();
        juce::Graphics g (image);
        page->paintEntireComponent (g, true);
        ms.push_back (nowMs() - t0);
        const double cpu0 = threadCpuMs();
        double turn = 0.0;
        while (page->isLoadingRange())
        {
            const double c = threadCpuMs();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            turn = threadCpuMs() - c;
        }
        landing.push_back (threadCpuMs() - cpu0);
        landed.push_back (turn);
        rows.push_back (nowMs() - t0);
    }
    report (state, ms);
    state.counters["rows_p50_ms"] = percentile (rows, 0.5);
    state.counters["rows_p95_ms"] = percentile (rows, 0.95);
    state.counters["landing_cpu_p50_ms"] = percentile (landing, 0.5);
    state.counters["landing_cpu_p95_ms"] = percentile (landing, 0.95);
    state.counters["landed_turn_cpu_p50_ms"] = percentile (landed, 0.5);
    state.counters["landed_turn_cpu_p95_ms"] = percentile (landed, 0.95);
    state.counters["items"] = page->allItems.size();
}
BENCHMARK (BM_HistoryShowToFirstFrame)->Unit (benchmark::kMillisecond)->Iterations (20);

// A synchronous reload (Refresh, Clear, a range tab) and a frame, timed by step.
void BM_HistoryReloadSteps (benchmark::State& state)
{
    auto page = makePage();
    juce::Image image (juce::Image::ARGB, pageW, pageH, true);
    std::vector<double> ms;
    std::vector<double> load, analytics, filter, paint;
    for (auto _ : state)
    {
        page->rangeItemsDirty = true;
        const double t0 = nowMs();
        // The refresh sequence, timed by step.
        page->ensureRangeItems();
        const double t1 = nowMs();
        page->rebuildAnalyticsPanels (page->allItems);
        const double t2 = nowMs();
        page->applyFilterAndSort();
        const double t3 = nowMs();
        juce::Graphics g (image);
        page->paintEntireComponent (g, true);
        const double t4 = nowMs();
        ms.push_back (t4 - t0);
        load.push_back (t1 - t0);
        analytics.push_back (t2 - t1);
        filter.push_back (t3 - t2);
        paint.push_back (t4 - t3);
    }
    report (state, ms);
    state.counters["load_p50_ms"] = percentile (load, 0.5);
    state.counters["analytics_p50_ms"] = percentile (analytics, 0.5);
    state.counters["filter_p50_ms"] = percentile (filter, 0.5);
    state.counters["paint_p50_ms"] = percentile (paint, 0.5);
    state.counters["items"] = page->allItems.size();
}
BENCHMARK (BM_HistoryReloadSteps)->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_HistoryScrollPaint (benchmark::State& state)
{
    auto page = makePage();
    page->refresh();
    juce::Image image (juce::Image::ARGB, pageW, pageH, true);
    const int maxY = juce::jmax (0, page->scrollContent.getHeight() - page->scrollViewport.getViewHeight());
    korvobench::FrameSamples frames;
    int y = 0;
    for (auto _ : state)
    {
        y = (y + 60) % (maxY + 1);
        frames.start();
        page->scrollViewport.setViewPosition (0, y);
        juce::Graphics g (image);
        page->paintEntireComponent (g, true);
        frames.stop();
        state.PauseTiming();
        pump (1);
        state.ResumeTiming();
    }
    korvobench::reportWallAndCpu (state, frames);
}
BENCHMARK (BM_HistoryScrollPaint)->Unit (benchmark::kMillisecond)->Iterations (200);

void BM_HistoryHiddenTrackChange (benchmark::State& state)
{
    auto page = makePage(); // never on screen
    page->refresh();
    const auto track = korvotest::generatedTrack (5);
    std::vector<double> ms;
    for (auto _ : state)
    {
        const double t0 = nowMs();
        page->onCurrentFileChanged (track, 0);
        ms.push_back (nowMs() - t0);
    }
    report (state, ms);
}
BENCHMARK (BM_HistoryHiddenTrackChange)->Unit (benchmark::kMillisecond)->Iterations (200);
} // namespace searchhistorybench

namespace searchhistorybench
{
// The parts of loading the All range: the aggregate query, the library lookups, the file checks.
void BM_HistoryLoadParts (benchmark::State& state)
{
    auto& lib = shared();
    std::vector<double> agg, lookups, exists;
    for (auto _ : state)
    {
        const double t0 = nowMs();
        const auto aggregates = lib.history.getAggregatesSince (juce::Time (0));
        const double t1 = nowMs();
        juce::StringArray paths;
        for (const auto& a : aggregates)
            paths.add (a.filePath);
        juce::Array<MusicFile> found;
        lib.library.database->getTracksByPaths (paths, found);
        const double t2 = nowMs();
        int n = 0;
        for (const auto& p : paths)
            n += juce::File (p).existsAsFile() ? 1 : 0;
        const double t3 = nowMs();
        benchmark::DoNotOptimize (n);
        agg.push_back (t1 - t0);
        lookups.push_back (t2 - t1);
        exists.push_back (t3 - t2);
    }
    state.counters["aggregate_p50_ms"] = percentile (agg, 0.5);
    state.counters["lookup_p50_ms"] = percentile (lookups, 0.5);
    state.counters["exists_p50_ms"] = percentile (exists, 0.5);
}
BENCHMARK (BM_HistoryLoadParts)->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace searchhistorybench
