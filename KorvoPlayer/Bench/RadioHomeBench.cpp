// The radio page's station list, the home dashboard text and the similar-tracks route at the
// sizes users reach: 1,000 own stations, a 20,000-track snapshot, a one-genre 20,000-track library.
#include <benchmark/benchmark.h>

#include "AI/AIRecommendationEngine.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"
#include "Library/TrackTraits.h"
#include "Remote/HttpApiContext.h"
#include "UI/WebViewHomeComponent.h"
#include "UI/WebViewRadioComponent.h"
#include "Utils/AppPaths.h"

#include <algorithm>
#include <chrono>

namespace radiohomebench
{
juce::File tempFolder (const char* name)
{
    // Picks a name not yet taken, so a folder left by an earlier run is not reused. The caller
    // deletes it.
    auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {}, false);
    f.createDirectory();
    return f;
}

// Track i of a generated library in `folder`: 500 artists, 2,000 albums, all FLAC.
MusicFile libraryTrack (const juce::File& folder, int i)
{
    MusicFile f;
    f.filePath = folder.getChildFile ("t" + juce::String (i) + ".flac").getFullPathName();
    f.fileName = "t" + juce::String (i) + ".flac";
    f.folder = folder.getFullPathName();
    f.title = "Track " + juce::String (i);
    // 500 divides 2,000, so an album has just one artist: track 2501 is by Artist 1 on Album 501,
    // and so are the album's other tracks. Over 20,000 tracks that gives four albums an artist and
    // ten tracks an album.
    f.artist = "Artist " + juce::String (i % 500);
    f.album = "Album " + juce::String (i % 2000);
    f.format = "FLAC";
    return f;
}

// Per-call times in milliseconds; the 99th percentile goes out as a counter.
void reportP99 (benchmark::State& state, std::vector<double>& ms)
{
    // With no samples, size() - 1 below would wrap round and the indexing would run off the
    // vector.
    if (ms.empty())
        return;
    std::sort (ms.begin(), ms.end());
    // The index is rounded down: 300 samples give 299 * 0.99 = 296.01, so entry 296. With 20
    // samples it is entry 18, the second slowest. Both figures need the sort above, which reorders
    // the caller's vector.
    state.counters["p99_ms"] = ms[(size_t) ((double) (ms.size() - 1) * 0.99)];
    state.counters["median_ms"] = ms[ms.size() / 2];
}

template <typename Fn>
double timeMs (Fn&& fn)
{
    // Only the call itself is timed. Callers that assign the result to a variable outside the
    // lambda keep its destruction out of the figure.
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace radiohomebench

using namespace radiohomebench;

static void BM_RadioLocalStations1000 (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI init;
    const auto folder = tempFolder ("korvo-bench-radio");
    LibraryDatabase db;
    db.open (folder.getChildFile ("library.db"));
    // One transaction around the 1,000 inserts, so the setup pays for one commit and not for one
    // per station.
    db.connection.execute ("BEGIN;");
    for (int i = 0; i < 1000; ++i)
        db.addNetworkStation ("Station " + juce::String (i), "http://radio.example/" + juce::String (i), i % 2 ? "news" : "music");
    db.connection.execute ("COMMIT;");
    WebViewRadioComponent page;
    page.database = &db;
    std::vector<double> ms;
    for (auto _ : state)
    {
        juce::var list;
        ms.push_back (timeMs ([&] { list = page.buildLocalStationsVar(); }));
        benchmark::DoNotOptimize (list);
    }
    reportP99 (state, ms);
    page.database = nullptr;
    folder.deleteRecursively();
}
BENCHMARK (BM_RadioLocalStations1000)->Unit (benchmark::kMillisecond)->Iterations (300);

static void BM_HomeDashboardJson20000 (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI init;
    AllMusicSharedData data;
    for (int i = 0; i < 20000; ++i)
    {
        MusicFile f;
        f.filePath = "/music/artist " + juce::String (i % 300) + "/track " + juce::String (i) + ".flac";
        f.title = "Track " + juce::String (i);
        // 300 does not divide 2,000, so here, unlike in libraryTrack, an album name is shared by
        // several artists: tracks 0, 2000 and 4000 are all on Album 0, by Artists 0, 200 and 100.
        f.artist = "Artist " + juce::String (i % 300);
        f.album = "Album " + juce::String (i % 2000);
        f.format = "FLAC";
        f.playCount = 20000 - i;
        f.dateAdded = 1765000000000 + i;
        // A different key for each track. The largest product, 19,999 * 7,919 = 158,372,081, still
        // fits an int.
        f.coverArtCacheKey = juce::String (i * 7919);
        AllMusicTrackItem item (f, "3:30");
        data.mostPlayedTracks.add (item);
        data.recentlyAddedTracks.add (item);
        data.recentlyPlayedTracks.add (item);
    }
    for (int i = 0; i < 8; ++i)
        data.statCards.add ({ "Card " + juce::String (i), juce::String (i * 10), "#", {} });
    WebViewHomeComponent page;
    std::vector<double> ms;
    for (auto _ : state)
    {
        juce::String text;
        ms.push_back (timeMs ([&] { text = page.buildDataJson (data); }));
        benchmark::DoNotOptimize (text);
    }
    reportP99 (state, ms);
}
BENCHMARK (BM_HomeDashboardJson20000)->Unit (benchmark::kMillisecond)->Iterations (200);

static void BM_AiSimilarRouteOneGenre20000 (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI init;
    const auto folder = tempFolder ("korvo-bench-similar");
    MusicLibrary library;
    library.openDatabase (folder.getChildFile ("library.db"));
    juce::Array<MusicFile> tracks;
    for (int i = 0; i < 20000; ++i)
    {
        auto f = libraryTrack (folder, i);
        f.genre = "Rock";
        // One track in three is energetic, the tempo runs from 90 to 149 and the key alternates,
        // so tracks of the one genre still differ: track 6 is energetic, 96 and Am.
        f.mood = i % 3 ? "calm" : "energetic";
        f.bpm = juce::String (90 + i % 60);
        f.musicalKey = i % 2 ? "C" : "Am";
        tracks.add (f);
    }
    library.commitTrackWrites ("bench", tracks, {});
    library.rebuildSummaries();

    // The engine keeps its caches and signals in the data folder: the bench's own.
    AppPaths::setDataFolderOverride (folder);
    AIRecommendationEngine engine;
    engine.signalCollector->folderOverride = folder; // saved when the engine goes, after the override
    // A plain pointer to a local. The library is declared before the engine and so outlives it;
    // the pointer is cleared again after the loop.
    engine.localEngine->library = &library;
    remote::HttpApiContext context;
    context.library = &library;
    remote::RouteTable table;
    remote::registerAiRoutes (table, context, &engine);
    const auto seed = tracks.getReference (0).filePath;
    // The genre's full records against the light rows the route starts with, timed apart.
    std::vector<double> genreMs, traitsMs;
    // These runs come before the benchmark loop and stay out of its time. The two queries
    // alternate, and the median of five is entry 2 after sorting. The results are temporaries
    // inside the timed call, so freeing them counts here.
    for (int i = 0; i < 5; ++i)
    {
        genreMs.push_back (timeMs ([&] { benchmark::DoNotOptimize (library.getTracksByGenre ("Rock", TrackSortMode::Random)); }));
        traitsMs.push_back (timeMs ([&] { benchmark::DoNotOptimize (getTrackTraitsByGenre (library, "Rock")); }));
    }
    std::sort (genreMs.begin(), genreMs.end());
    std::sort (traitsMs.begin(), traitsMs.end());
    state.counters["genre_query_median_ms"] = genreMs[genreMs.size() / 2];
    state.counters["genre_traits_median_ms"] = traitsMs[traitsMs.size() / 2];
    std::vector<double> ms;
    for (auto _ : state)
    {
        remote::HttpRequest request;
        request.method = "GET";
        request.path = "/api/v1/ai/local/similar";
        // Escaped as a parameter value, so that a character such as & in the temporary folder's
        // path cannot end the value early.
        request.query = "filePath=" + juce::URL::addEscapeChars (seed, true) + "&limit=50";
        remote::HttpResponse response;
        ms.push_back (timeMs ([&] { table.dispatch (request, response); }));
        // Without this check a route that fails early would pass for a very fast one.
        if (response.status != 200)
            state.SkipWithError ("the route did not answer 200");
    }
    reportP99 (state, ms);
    engine.localEngine->library = nullptr;
    AppPaths::setDataFolderOverride ({});
    folder.deleteRecursively();
}
BENCHMARK (BM_AiSimilarRouteOneGenre20000)->Unit (benchmark::kMillisecond)->Iterations (20);

// One genre of twenty in a 20,000-track library, its tags spelled in the ways the normaliser
// folds together ("Rock", "ROCK", "rock; Pop"): what a genre page and the similar route ask.
static void BM_TracksByGenreOneOfTwenty (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI init;
    const auto folder = tempFolder ("korvo-bench-genre");
    MusicLibrary library;
    library.openDatabase (folder.getChildFile ("library.db"));
    const char* const spellings[] = { "Genre%d", "GENRE%d", "genre%d; Pop", "Genre%d / Jazz" };
    juce::Array<MusicFile> tracks;
    for (int i = 0; i < 20000; ++i)
    {
        auto f = libraryTrack (folder, i);
        // The genre number uses i / 4 so that every genre gets all four spellings: tracks 28 to 31
        // are Genre7, GENRE7, genre7; Pop and Genre7 / Jazz. With i % 20 each genre would have a
        // single spelling, because 4 divides 20.
        f.genre = juce::String (spellings[i % 4]).replace ("%d", juce::String ((i / 4) % 20));
        tracks.add (f);
    }
    library.commitTrackWrites ("bench", tracks, {});

    std::vector<double> ms;
    size_t found = 0;
    for (auto _ : state)
    {
        juce::Array<MusicFile> result;
        ms.push_back (timeMs ([&] { result = library.getTracksByGenre ("Genre7", TrackSortMode::TitleAsc); }));
        found = (size_t) result.size();
    }
    // The pattern repeats every 80 tracks with four of them in Genre7, so 250 rounds give 1,000.
    // If one spelling were not folded in, the count would be 750. The count compared is that of
    // the last pass.
    if (found != 1000)
        state.SkipWithError ("Genre7 should hold 1,000 tracks");
    reportP99 (state, ms);
    folder.deleteRecursively();
}
BENCHMARK (BM_TracksByGenreOneOfTwenty)->Unit (benchmark::kMillisecond)->Iterations (50);
