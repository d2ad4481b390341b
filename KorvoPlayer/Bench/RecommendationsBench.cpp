// The offline recommendation strategies and the listening-signal readers at the sizes users
// reach: 20,000 tracks in library.db with genres, moods, BPM, years, play counts, last plays
// over 400 days, favourites and dates added, and 8,000 listening signals over 60 days. The home
// page runs all five strategies at limit 8 on the message thread (goal: 100 ms together).
// Run on one core: taskset -c 2 korvo_bench --benchmark_filter=Recs
#include <benchmark/benchmark.h>

#include "../Tests/Support/GeneratedTrackLibrary.h"
#include "AI/AIRecommendationEngine.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Utils/AppPaths.h"

#include <algorithm>
#include <chrono>

namespace recsbench
{
// Held in 64 bits because the products below outgrow an int: 60 days come to 5,184,000,000 ms.
const juce::int64 dayMs = 86400000;

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvo-bench-recs", {}, false);
    MusicLibrary library;
    PlaybackHistory history;
    std::unique_ptr<AIRecommendationEngine> engine;
    // The data is dated back from this fixed moment and both of the engine's clocks return it, so
    // ages stay put however long the run takes. Months count from 0 here, so 11 is December.
    juce::int64 now = juce::Time (2026, 11, 18, 8, 0, 0, 0, true).toMilliseconds();

    Fixture()
    {
        folder.createDirectory();
        AppPaths::setDataFolderOverride (folder);
        library.openDatabase (folder.getChildFile ("library.db"));
        static const char* const genres[] = { "Rock", "Jazz", "Electronic", "Classical", "Hip-Hop", "Pop", "Folk", "Ambient", "Blues", "Metal", "Soul", "Reggae" };
        static const char* const moods[] = { "Calm", "Energetic", "Melancholic", "Happy", "Dark" };
        // The fixed seed repeats the same draws on each run. Adding or removing a draw shifts the
        // values after it, which makes new timings hard to compare with old ones.
        juce::Random random (44);
        juce::Array<MusicFile> rows;
        for (int i = 0; i < 20000; ++i)
        {
            auto t = korvotest::generatedTrack (i);
            // Genres come in runs of 13 tracks and wrap after 156, while the mood changes with
            // each track: track 30 gets genres[2], Electronic, and moods[0], Calm.
            t.genre = genres[(i / 13) % 12];
            t.mood = moods[i % 5];
            t.bpm = juce::String (70 + i % 90);
            t.year = juce::String (1960 + (i / 11) % 64);
            // A quarter of the tracks is unplayed by rule, and a few more draw 0 from the range 0
            // to 59. Both kinds need lastPlayed 0, hence the test on playCount below and not on i.
            t.playCount = i % 4 == 0 ? 0 : random.nextInt (60);
            t.lastPlayed = t.playCount > 0 ? now - (juce::int64) random.nextInt (400) * dayMs - random.nextInt ((int) dayMs) : 0;
            // In seconds, where lastPlayed is in milliseconds.
            t.dateAdded = now / 1000 - (juce::int64) random.nextInt (800) * 86400;
            rows.add (t);
        }
        library.setLibraryFolders ({ juce::File ("/library/Music") });
        library.database->upsertTracks (rows);
        for (int i = 0; i < 20000; i += 50)
            library.addFavorite (rows.getReference (i).filePath);
        library.rebuildSummaries();
        library.rebuildPlaylistItems();
        history.setDatabase (library.database.get());

        engine = std::make_unique<AIRecommendationEngine>();
        engine->attachLibrary (&library, &history);
        engine->localEngine->clock = [this] { return now; };
        engine->signalCollector->clock = [this] { return now; };
        for (int i = 0; i < 8000; ++i)
        {
            const auto& t = rows.getReference (random.nextInt (20000));
            auto s = TrackSignal::forTrack (t);
            s.setProgress (random.nextDouble() * t.duration, random.nextDouble() * t.duration, t.duration);
            s.volumeStart = 0.6;
            s.volumeEnd = 0.5 + random.nextDouble() * 0.3;
            // Steps of 648,000 ms, oldest first: signal 0 lies 60 days back, signal 4000 exactly
            // 30 days and the last one 10.8 minutes, so a 30-day window holds about half of them.
            s.timestamp = now - 60 * dayMs + (juce::int64) i * (60 * dayMs / 8000);
            s.sessionIndex = i % 12;
            engine->signalCollector->appendSignal (s);
        }
    }

    ~Fixture()
    {
        // The engine was given pointers to library and history, so it goes first. Those two are
        // still alive here, as members are destroyed after this body has run.
        engine.reset();
        AppPaths::setDataFolderOverride ({});
        folder.deleteRecursively();
    }

    static Fixture& get()
    {
        // Built on the first call and shared by the benchmarks of the process, so the 20,000 rows
        // are written once. timeEach calls get() ahead of its loop, which keeps this cost out of
        // the timings.
        static Fixture fixture;
        return fixture;
    }
};

// Sorts the caller's samples in place and picks ranks without interpolating: of 40 samples, p50 is
// index 20 and p95 index 37 (39 * 0.95 = 37.05, cut), the third slowest.
void report (benchmark::State& state, std::vector<double>& ms)
{
    // With no samples, size() - 1 would wrap round and the reads would go out of bounds.
    if (ms.empty())
        return;
    std::sort (ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[(size_t) ((double) (ms.size() - 1) * 0.95)];
}

// The benchmark library reports a mean, so each call is also timed here to get at the percentiles.
// The clock is read before push_back stores the sample, so growth of the vector is not in it.
template <typename Fn>
void timeEach (benchmark::State& state, Fn&& fn)
{
    auto& f = Fixture::get();
    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        fn (f);
        ms.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    report (state, ms);
}
} // namespace recsbench

using recsbench::Fixture;
using recsbench::timeEach;

static void BM_RecsHot (benchmark::State& s) { timeEach (s, [] (Fixture& f) { benchmark::DoNotOptimize (f.engine->localEngine->getHotTracks (8)); }); }
static void BM_RecsDiscovery (benchmark::State& s) { timeEach (s, [] (Fixture& f) { benchmark::DoNotOptimize (f.engine->localEngine->getDiscoveryTracks (8)); }); }
static void BM_RecsGems (benchmark::State& s) { timeEach (s, [] (Fixture& f) { benchmark::DoNotOptimize (f.engine->localEngine->getForgottenGems (8)); }); }
static void BM_RecsMood (benchmark::State& s) { timeEach (s, [] (Fixture& f) { benchmark::DoNotOptimize (f.engine->localEngine->getMoodTracks (8)); }); }
static void BM_RecsFresh (benchmark::State& s) { timeEach (s, [] (Fixture& f) { benchmark::DoNotOptimize (f.engine->localEngine->getFreshPicks (8)); }); }
static void BM_RecsAllFive (benchmark::State& s) { timeEach (s, [] (Fixture& f) { benchmark::DoNotOptimize (f.engine->localEngine->buildAllStrategiesJson (8)); }); }
static void BM_RecsProfile30Days (benchmark::State& s) { timeEach (s, [] (Fixture& f) { benchmark::DoNotOptimize (f.engine->signalCollector->computeProfileForDays (30)); }); }
static void BM_RecsTrends (benchmark::State& s) { timeEach (s, [] (Fixture& f) { benchmark::DoNotOptimize (f.engine->signalCollector->buildTrendAnalysisJson()); }); }
static void BM_RecsPlaylistPrompt (benchmark::State& s)
{
    timeEach (s, [] (Fixture& f)
    {
        benchmark::DoNotOptimize (RecommendationPromptBuilder::buildRecommendationPrompt (f.engine->dataBuilder, *f.engine->signalCollector, "T", "A"));
    });
}

// A fixed count gives a known number of samples to rank; otherwise the library would choose the
// count by run time.
BENCHMARK (BM_RecsHot)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_RecsDiscovery)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_RecsGems)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_RecsMood)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_RecsFresh)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_RecsAllFive)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_RecsProfile30Days)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_RecsTrends)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_RecsPlaylistPrompt)->Unit (benchmark::kMillisecond)->Iterations (20);
