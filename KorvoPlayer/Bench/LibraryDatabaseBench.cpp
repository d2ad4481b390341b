/*
 * Times full-text searches, list pages, batch lookups and rewrites against one generated database
 * that all cases share. The first call to GeneratedLibrary::get builds it, and the benchmarks then
 * work on its db directly. The search cases go through runSearch, which picks the statement, runs
 * an optional untimed hook before each search and reports percentiles from its own clock. Some
 * cases write to the shared database, so they change play counts and modification times for those
 * that run later, but not the number of tracks.
 */
#include <benchmark/benchmark.h>

#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace
{
constexpr int generatedTracks = 100000;

// A library.db of 100,000 generated tracks, built once per run in a temporary folder.
class GeneratedLibrary
{
public:
    // The function-local static is built on the first call and removed at program exit. Benchmarks
    // call this before their timed loop, so the build never falls into a measurement.
    static GeneratedLibrary& get()
    {
        static GeneratedLibrary instance;
        return instance;
    }

    LibraryDatabase db;
    // Entry i is the path of generated track i, which lets the benchmarks pick known tracks
    // without a query.
    juce::StringArray paths;

    juce::File file() const { return folder.getChildFile ("library.db"); }

private:
    GeneratedLibrary()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("korvo-bench-library", {}, false);
        db.open (folder.getChildFile ("library.db"));

        static const char* const words[] = { "love", "night", "song", "blue", "river", "fire", "dream", "light",
                                             "heart", "rain", "city", "road", "summer", "shadow", "gold", "wild",
                                             "ocean", "star", "echo", "paper", "glass", "storm", "silver", "ghost" };
        static const char* const artists[] = { "AC/DC", "Jay-Z", "Guns N' Roses", "Sigur R\xc3\xb3s",
                                               "\xe5\xae\x87\xe5\xa4\x9a\xe7\x94\xb0\xe3\x83\x92\xe3\x82\xab\xe3\x83\xab",
                                               "\xd0\x9a\xd0\xb8\xd0\xbd\xd0\xbe", "The Band", "Orchestra" };
        // A fixed seed yields the same titles, artists and sizes in every run; changing the order
        // of the draws below changes the whole library.
        juce::Random random (42);
        juce::Array<MusicFile> batch;
        batch.ensureStorageAllocated (generatedTracks);
        for (int i = 0; i < generatedTracks; ++i)
        {
            MusicFile r;
            const auto artist = juce::String::fromUTF8 (artists[random.nextInt (juce::numElementsInArray (artists))]);
            juce::String title;
            // n is drawn once in the initialiser, giving titles of two to four words.
            for (int w = 0, n = 2 + random.nextInt (3); w < n; ++w)
                title << (w > 0 ? " " : "") << words[random.nextInt (juce::numElementsInArray (words))];
            // The index makes each title unique, and with it the file name and path. It also gives
            // the rare search its target: among 0 to 99999, only the last track's number starts
            // with 99999.
            title << " " << i;
            r.title = title.substring (0, 1).toUpperCase() + title.substring (1);
            r.artist = artist;
            r.album = juce::String (words[random.nextInt (juce::numElementsInArray (words))]) + " album " + juce::String (i % 5000);
            r.fileName = r.title + ".flac";
            // Paths are plain text in the database and no audio file is created for them, so the
            // slash in an artist name does no harm here.
            r.filePath = "/music/" + artist + "/" + r.album + "/" + r.fileName;
            r.folder = "music/" + artist;
            r.genre = i % 3 == 0 ? "Rock" : "Pop";
            r.duration = 120.0 + random.nextInt (300);
            r.fileSize = 5000000 + random.nextInt (20000000);
            // Consecutive values leave no ties, so sorting by date added is the same as sorting by
            // index.
            r.dateAdded = 1700000000000LL + i;
            // r is moved from here, which is why its path is read back from the batch on the next
            // line.
            batch.add (std::move (r));
            paths.add (batch.getReference (i).filePath);
        }
        db.upsertTracks (batch);
    }

    ~GeneratedLibrary() { folder.deleteRecursively(); }

    juce::File folder;
};

// The library search's own full-text statement (MusicLibrary::searchTracks): the best `limit`
// matches by rank, sorted by title. The "RankColumn" cases run the same search with the table's
// rank column instead of the search's ranking function, for comparison.
const juce::String& searchSql (bool rankColumn)
{
    // Both texts are built once and live until exit, so returning a reference is fine. When the
    // database has no ranking function the two are identical, and the RankColumn cases then
    // measure the same statement as the others.
    static const juce::String library = MusicLibraryDetail::fullTextSearchSql (GeneratedLibrary::get().db.hasSearchRanking());
    static const juce::String column = MusicLibraryDetail::fullTextSearchSql (false);
    return rankColumn ? column : library;
}

juce::Array<MusicFile> search (LibraryDatabase& db, const juce::String& sql, const juce::String& matchText)
{
    juce::Array<MusicFile> out;
    // The connection is used directly here, so the database's mutex is held for as long as the
    // statement is being stepped.
    const juce::ScopedLock sl (db.mutex);
    auto s = db.connection.prepareCached (sql);
    s.bindText (1, matchText);
    // Parameter 2 is the limit, so at most 200 rows come back. Each one is read into a full
    // MusicFile, and that cost is part of the measured time.
    s.bindInt64 (2, 200);
    while (s.step())
    {
        MusicFile r;
        readMusicFile (s, r);
        out.add (std::move (r));
    }
    return out;
}

// beforeEach runs untimed before every search; it may hand back another database to search.
void runSearch (benchmark::State& state, const juce::String& matchText, bool rankColumn = false,
                const std::function<LibraryDatabase*()>& beforeEach = {})
{
    auto& lib = GeneratedLibrary::get();
    const auto& sql = searchSql (rankColumn);
    std::vector<double> micros;
    size_t found = 0;

    for (auto _ : state)
    {
        auto* db = &lib.db;
        if (beforeEach)
        {
            state.PauseTiming();
            db = beforeEach();
            state.ResumeTiming();
        }
        // Started after the hook has returned, so the percentiles leave its cost out just as the
        // paused benchmark timer does.
        const auto start = std::chrono::steady_clock::now();
        found = (size_t) search (*db, sql, matchText).size();
        micros.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
    }

    // The percentiles are picked by position, so the samples must be in order: of 30 samples, p50
    // is index 15 and p95 is index 30 * 95 / 100 = 28.
    std::sort (micros.begin(), micros.end());
    if (! micros.empty())
    {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p95_us"] = micros[std::min (micros.size() - 1, micros.size() * 95 / 100)];
    }
    // The count from the last search only; 200 means that the limit was reached.
    state.counters["results"] = (double) found;
}

// Match texts as the search builds them: every word quoted (quotes doubled) and matched as a prefix.
const juce::String oneWord = "\"love\"*", twoWords = "\"love\"* \"song\"*", punctuated = "\"AC/DC\"*",
                   rare = "\"99999\"*", nonLatin = juce::String::fromUTF8 ("\"\xd0\xba\xd0\xb8\xd0\xbd\xd0\xbe\"*");

void BM_FtsSearch_OneWord (benchmark::State& state) { runSearch (state, oneWord); }
void BM_FtsSearch_TwoWords (benchmark::State& state) { runSearch (state, twoWords); }
void BM_FtsSearch_Punctuated (benchmark::State& state) { runSearch (state, punctuated); }
void BM_FtsSearch_Rare (benchmark::State& state) { runSearch (state, rare); }
void BM_FtsSearch_NonLatin (benchmark::State& state) { runSearch (state, nonLatin); }
BENCHMARK (BM_FtsSearch_OneWord)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FtsSearch_TwoWords)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FtsSearch_Punctuated)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FtsSearch_Rare)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FtsSearch_NonLatin)->Unit (benchmark::kMicrosecond);

// A track changes (a play count, say) before every search: its row and every phrase count must
// be looked up again.
LibraryDatabase* touchOneTrack()
{
    // Static, so the sequence of touched tracks runs on across iterations and benchmarks instead
    // of starting over.
    static juce::Random random (7);
    auto& db = GeneratedLibrary::get().db;
    // Draws an id from 1 to 100000. An UPDATE that matches no row would succeed without changing
    // anything, so this range has to follow the ids in the table.
    db.execute ("UPDATE tracks SET play_count = play_count + 1 WHERE id = " + juce::String (1 + random.nextInt (generatedTracks)) + ";");
    return &db;
}
void BM_FtsSearch_OneWord_AfterTrackChange (benchmark::State& state) { runSearch (state, oneWord, false, touchOneTrack); }
void BM_FtsSearch_TwoWords_AfterTrackChange (benchmark::State& state) { runSearch (state, twoWords, false, touchOneTrack); }
BENCHMARK (BM_FtsSearch_OneWord_AfterTrackChange)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FtsSearch_TwoWords_AfterTrackChange)->Unit (benchmark::kMicrosecond);

// The first search on a freshly opened library.db, when nothing is known yet.
LibraryDatabase* freshConnection()
{
    static std::unique_ptr<LibraryDatabase> fresh;
    // Assigning the new object destroys the previous one, which closes the last iteration's
    // connection. The pointer handed out is therefore valid only until the next call.
    fresh = std::make_unique<LibraryDatabase>();
    fresh->open (GeneratedLibrary::get().file());
    return fresh.get();
}
void BM_FtsSearch_OneWord_FirstAfterOpen (benchmark::State& state) { runSearch (state, oneWord, false, freshConnection); }
// The count is fixed because opening is untimed: left to itself, the benchmark would repeat until
// enough search time had added up, with a full open before each search.
BENCHMARK (BM_FtsSearch_OneWord_FirstAfterOpen)->Unit (benchmark::kMicrosecond)->Iterations (30);

void BM_FtsSearch_OneWord_RankColumn (benchmark::State& state) { runSearch (state, oneWord, true); }
void BM_FtsSearch_TwoWords_RankColumn (benchmark::State& state) { runSearch (state, twoWords, true); }
BENCHMARK (BM_FtsSearch_OneWord_RankColumn)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FtsSearch_TwoWords_RankColumn)->Unit (benchmark::kMicrosecond);

// One page of the track list and one batch lookup of 1000 favourites.
void BM_QueryTracksPage (benchmark::State& state)
{
    auto& lib = GeneratedLibrary::get();
    int offset = 0;
    for (auto _ : state)
    {
        juce::Array<MusicFile> out;
        lib.db.queryTracks ("is_video = 0", "date_added DESC", offset, 200, out);
        // Walks 450 pages, from offset 0 to 89800, and starts again. Staying below the 100,000
        // tracks keeps every page full.
        offset = (offset + 200) % 90000;
        benchmark::DoNotOptimize (out.size());
    }
}
BENCHMARK (BM_QueryTracksPage)->Unit (benchmark::kMicrosecond);

// A 200-row page of the all-music view at offsets through the whole library, in the view's order
// for a sort mode (ties by id), and the recently added list (no condition, 50 rows).
void BM_ViewPage (benchmark::State& state)
{
    auto& lib = GeneratedLibrary::get();
    const auto order = MusicLibraryDetail::viewOrderClause ((TrackSortMode) state.range (0));
    int offset = 0;
    for (auto _ : state)
    {
        juce::Array<MusicFile> out;
        lib.db.queryTracks ("is_video = 0", order, offset, 200, out);
        // Visits ten offsets spread over the library, 0, 9800 and so on up to 88200, then returns
        // to 0. Deep pages thus weigh as much as early ones.
        offset = (offset + 9800) % 98000;
        benchmark::DoNotOptimize (out.size());
    }
    state.SetLabel (order.toStdString());
}
BENCHMARK (BM_ViewPage)->Unit (benchmark::kMicrosecond)->Arg ((int) TrackSortMode::Default)
    ->Arg ((int) TrackSortMode::DateAddedDesc)->Arg ((int) TrackSortMode::TitleAsc)->Arg ((int) TrackSortMode::DurationDesc);

void BM_RecentlyAddedList (benchmark::State& state)
{
    auto& lib = GeneratedLibrary::get();
    for (auto _ : state)
    {
        juce::Array<MusicFile> out;
        lib.db.queryTracks ({}, "date_added DESC", 0, 50, out);
        benchmark::DoNotOptimize (out.size());
    }
}
BENCHMARK (BM_RecentlyAddedList)->Unit (benchmark::kMicrosecond);

void BM_GetTracksByPaths1000 (benchmark::State& state)
{
    auto& lib = GeneratedLibrary::get();
    juce::StringArray wanted;
    for (int i = 0; i < 1000; ++i)
        wanted.add (lib.paths[(i * 97) % lib.paths.size()]);
    const LibraryDatabase::ScanCacheScope scanCache (&lib.db);  // as a scan reads them
    for (auto _ : state)
    {
        juce::Array<MusicFile> out;
        lib.db.getTracksByPaths (wanted, out);
        benchmark::DoNotOptimize (out.size());
    }
}
BENCHMARK (BM_GetTracksByPaths1000)->Unit (benchmark::kMillisecond);

// Rewriting 1000 known tracks (a folder rescan) in one transaction.
void BM_UpsertTracks1000 (benchmark::State& state)
{
    auto& lib = GeneratedLibrary::get();
    juce::Array<MusicFile> records;
    // Starts from the stored rows of the first 1000 tracks, so the upserts below meet existing
    // paths and the library does not grow.
    lib.db.getTracksByPaths ([&lib] {
        juce::StringArray p;
        for (int i = 0; i < 1000; ++i)
            p.add (lib.paths[i]);
        return p;
    }(), records);
    const LibraryDatabase::ScanCacheScope scanCache (&lib.db);
    for (auto _ : state)
    {
        // Each round changes every record, so no iteration asks for values that are already
        // stored.
        for (auto& r : records)
            r.modificationTime++;
        benchmark::DoNotOptimize (lib.db.upsertTracks (records));
    }
}
BENCHMARK (BM_UpsertTracks1000)->Unit (benchmark::kMillisecond);
} // namespace
