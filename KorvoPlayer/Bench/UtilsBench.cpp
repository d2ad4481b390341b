/*
 * Times small utilities in isolation: SQLite inserts, text matching and formatting, error log
 * appends, and saving and reading the play queue. The insert pair shares one statement and an
 * in-memory database, so the two differ only in how the statement is obtained. The log and queue
 * benchmarks touch the disk, each in a temporary folder that is set up before its loop and deleted
 * after it. The queue benchmarks run at three sizes to show how their time grows.
 */
#include <benchmark/benchmark.h>
#include "Utils/AppPaths.h"
#include "Utils/ErrorLogger.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SqliteUtil.h"
#include "Utils/StringUtil.h"

namespace
{
// A private database that starts with an empty events table. Being in memory, it keeps disk access
// out of the insert timings.
struct MemoryDb
{
    MemoryDb()
    {
        sqlite3_open_v2 (":memory:", &sql.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        sql.execute ("CREATE TABLE events (path TEXT, at INTEGER, seconds REAL);");
    }

    SqliteUtil sql;
};

// Parameters are numbered from 1, matching the bind calls in both insert benchmarks.
const char* const insertSql = "INSERT INTO events (path, at, seconds) VALUES (?1, ?2, ?3);";

// One recorded play: prepare (or fetch from the cache), bind, step.
void BM_SqliteInsertPrepared (benchmark::State& state)
{
    MemoryDb db;
    // One transaction spans the whole loop; without it every insert would be a transaction of its
    // own and that cost would be measured too.
    db.sql.beginTransaction();
    juce::int64 i = 0;

    for (auto _ : state)
    {
        auto s = db.sql.prepare (insertSql);
        s.bindText (1, "/music/artist/album/01 track.flac");
        s.bindInt64 (2, ++i);
        s.bindDouble (3, 12.5);
        benchmark::DoNotOptimize (s.execute());
    }

    db.sql.commit();
}
BENCHMARK (BM_SqliteInsertPrepared);

void BM_SqliteInsertCached (benchmark::State& state)
{
    MemoryDb db;
    db.sql.beginTransaction();
    juce::int64 i = 0;

    for (auto _ : state)
    {
        // The only step that differs from BM_SqliteInsertPrepared. s goes out of scope at the end
        // of each pass, before the same SQL is asked for again.
        auto s = db.sql.prepareCached (insertSql);
        s.bindText (1, "/music/artist/album/01 track.flac");
        s.bindInt64 (2, ++i);
        s.bindDouble (3, 12.5);
        benchmark::DoNotOptimize (s.execute());
    }

    db.sql.commit();
}
BENCHMARK (BM_SqliteInsertCached);

void BM_FuzzyMatchGenre (benchmark::State& state)
{
    // The texts are two single-letter edits apart, one s dropped and one a added, which equals the
    // 2 passed to the match.
    const juce::String a ("Progressive Electronic"), b ("Progresive Electronica");
    for (auto _ : state)
        benchmark::DoNotOptimize (StringUtil::isFuzzyMatch (a, b, 2));
}
BENCHMARK (BM_FuzzyMatchGenre);

void BM_SplitArtists (benchmark::State& state)
{
    // Mixes four separators (feat., &, comma and slash) and names Artist One twice.
    const juce::String text ("Artist One feat. Artist Two & Artist Three, Artist Four / Artist One");
    for (auto _ : state)
        benchmark::DoNotOptimize (StringUtil::splitArtists (text));
}
BENCHMARK (BM_SplitArtists);

void BM_TrackMatchesSearch (benchmark::State& state)
{
    // "zebra" occurs in none of the four texts, so no early hit can shorten the search.
    for (auto _ : state)
        benchmark::DoNotOptimize (StringUtil::trackMatchesSearch ("zebra", "Some Long Track Title", "An Artist Name",
                                                                  "The Album Title", "/music/a/b/01 file.flac"));
}
BENCHMARK (BM_TrackMatchesSearch);

void BM_FormatDuration (benchmark::State& state)
{
    double t = 0;
    // The value grows before each call, 1.5 then 3.0 and so on, so no two calls format the same
    // number.
    for (auto _ : state)
        benchmark::DoNotOptimize (StringUtil::formatDuration (t += 1.5));
}
BENCHMARK (BM_FormatDuration);

// The error log opens, appends and closes its file for every line.
void BM_ErrorLogAppend (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("korvo-bench-errorlog", "", false);
    // Must come before the first append, so that the lines go to the temporary folder and not the
    // user's data folder.
    AppPaths::setDataFolderOverride (folder);

    for (auto _ : state)
        ErrorLogger::appendLine ("[INFO] bench line with some typical length of text in it");

    // The override is lifted before its folder is deleted, so nothing later is pointed at a folder
    // that is gone.
    AppPaths::setDataFolderOverride ({});
    folder.deleteRecursively();
}
BENCHMARK (BM_ErrorLogAppend);
} // namespace

namespace
{
// The play queue written on the way out and read at start, at library sizes: both passes must
// grow with the queue, not with its square (a text rewrite per line once took minutes at 20,000).
juce::Array<MusicFile> benchQueue (int n)
{
    juce::Array<MusicFile> files;
    files.ensureStorageAllocated (n);
    for (int i = 0; i < n; ++i)
    {
        MusicFile f;
        // For i = 83 this gives Artist 3, file 00083 and cover key gen7. Five digits are enough
        // for the largest queue, whose last index is 99999.
        f.filePath = "/library/Music/Artist " + juce::String (i % 40) + "/" + juce::String::formatted ("%05d", i) + " Track.flac";
        f.coverArtCacheKey = "gen" + juce::String (i / 11);
        files.add (f);
    }
    return files;
}

void BM_PlayQueueSave (benchmark::State& state)
{
    // createTempFile only picks an unused name, so the directory has to be created next.
    const auto folder = juce::File::createTempFile ("queue-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("playQueue.txt");
    PlaybackEngine engine;
    engine.setCurrentPlaybackFiles (benchQueue ((int) state.range (0)));
    for (auto _ : state)
        engine.savePlayQueue (file);
    state.counters["bytes"] = (double) file.getSize();
    folder.deleteRecursively();
}
// From 2,000 to 20,000 to 100,000 items, linear work takes about 10 and then 5 times as long;
// quadratic work would take 100 and then 25 times.
BENCHMARK (BM_PlayQueueSave)->Arg (2000)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond);

void BM_PlayQueueRead (benchmark::State& state)
{
    const auto folder = juce::File::createTempFile ("queue-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("playQueue.txt");
    {
        // The writer lives only in this block, so it is gone before reading is timed.
        PlaybackEngine writer;
        writer.setCurrentPlaybackFiles (benchQueue ((int) state.range (0)));
        writer.savePlayQueue (file);
    }
    for (auto _ : state)
    {
        // A fresh result and engine per pass keep one read from adding to the last; making and
        // destroying them is timed too.
        PlaybackEngine::SavedQueue saved;
        PlaybackEngine reader;
        reader.readPlayQueueFile (file, saved);
        benchmark::DoNotOptimize (saved.items.size());
    }
    folder.deleteRecursively();
}
BENCHMARK (BM_PlayQueueRead)->Arg (2000)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond);
} // namespace
