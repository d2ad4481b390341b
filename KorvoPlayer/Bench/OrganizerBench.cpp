// The assistant's library organiser on 20,000 tracks, on the calling (message) thread: one page
// of 500 tracks, a search page, and the duplicate search over the whole library, with 400
// tracks turned into duplicates of others so that the groups are built too.
#include "KorvoPch.h"
#include "BenchLibrary.h"
#include "Library/LibraryDatabase.h"
#include "Web/AgentToolNatives.h"
#include <benchmark/benchmark.h>

namespace organizerbench
{
namespace O = WebViewPageSetup::organize;

struct Library20kWithDupes : korvobench::GeneratedLibrary20k
{
    Library20kWithDupes() : GeneratedLibrary20k ("korvo-bench-organizer")
    {
        juce::Array<MusicFile> copies;
        for (int i = 0; i < 400; ++i)
        {
            const auto original = korvotest::generatedTrack (i * 50);
            // Track i * 50 + 25 becomes a copy of track i * 50 (the search reads 20,000 tracks).
            auto copy = korvotest::generatedTrack (i * 50 + 25);
            copy.title = original.title.toUpperCase();
            copy.artist = " " + original.artist;
            copy.duration = original.duration + 1.5;
            copies.add (copy);
        }
        library.database->upsertTracks (copies);
    }
};

Library20kWithDupes& shared()
{
    static Library20kWithDupes library;
    return library;
}

juce::var params (const char* mode, int offset, const char* query = "")
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("mode", mode);
    o->setProperty ("offset", offset);
    o->setProperty ("limit", 500);
    o->setProperty ("query", query);
    return juce::var (o);
}

void BM_OrganizerPageOf500 (benchmark::State& state)
{
    auto& lib = shared().library;
    int offset = 0;
    for (auto _ : state)
    {
        const auto r = O::queryLibrary (lib, params ("all", offset));
        if ((int) r["count"] != 500)
            state.SkipWithError ("short page");
        offset = (offset + 500) % 19500;
    }
}
BENCHMARK (BM_OrganizerPageOf500)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_OrganizerSearchPage (benchmark::State& state)
{
    auto& lib = shared().library;
    for (auto _ : state)
    {
        const auto r = O::queryLibrary (lib, params ("search", 500, "Amber"));
        benchmark::DoNotOptimize (r);
    }
}
BENCHMARK (BM_OrganizerSearchPage)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_OrganizerDupes (benchmark::State& state)
{
    auto& lib = shared().library;
    for (auto _ : state)
    {
        const auto r = O::queryLibrary (lib, params ("dupes", 0));
        if ((int) r["total"] != 200)
            state.SkipWithError ("expected 200 groups (the cap)");
    }
}
BENCHMARK (BM_OrganizerDupes)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace organizerbench
