#include <benchmark/benchmark.h>

#include "Core/AppleMusicScriptablePlayer.h"
#include "Online/AppleMusicJson.h"

#include <algorithm>

// The engine polls the now-playing report while it mirrors Apple Music: one report over a
// queue of 200 known entries (cache hits) with the current entry among them.
namespace
{
void BM_AppleMusicNowPlaying200 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    using namespace korvo::applemusic;
    korvotest::ScriptablePlayer player;
    std::vector<AMCachedTrack> records;
    for (int i = 0; i < 200; ++i)
    {
        const auto id = "entry-" + juce::String (i);
        player.queue.push_back (korvotest::ScriptablePlayer::entry (id, "Song number " + juce::String (i), "Some Artist", {}, 0.0, 180.0 + i));
        records.push_back (AMCachedTrack { id, juce::String (1440000 + i), "Song number " + juce::String (i), "Some Artist", "An Album",
                                           180.0 + i, "https://is1-ssl.example.com/image/thumb/" + juce::String (i) + "/300x300bb.jpg" });
    }
    player.current = player.queue[123];
    player.setStatus (AMStatus::playing);
    player.time = 42.0;
    AMQueueInfoCache::shared().resetForTests();
    AMQueueInfoCache::shared().remember (records);

    double now = 1000.0;
    std::vector<double> build, text, both;
    for (auto _ : state)
    {
        const auto t0 = juce::Time::getHighResolutionTicks();
        auto report = nowPlayingReport (player, now += 250.0);
        const auto t1 = juce::Time::getHighResolutionTicks();
        benchmark::DoNotOptimize (jsonString (report).length());
        const auto t2 = juce::Time::getHighResolutionTicks();
        build.push_back (juce::Time::highResolutionTicksToSeconds (t1 - t0) * 1e6);
        text.push_back (juce::Time::highResolutionTicksToSeconds (t2 - t1) * 1e6);
        both.push_back (juce::Time::highResolutionTicksToSeconds (t2 - t0) * 1e6);
    }
    // Each report on its own: the slowest 1 % is what a poll may meet.
    auto p = [] (std::vector<double> v, double q)
    {
        std::sort (v.begin(), v.end());
        return v[std::min (v.size() - 1, (size_t) ((double) v.size() * q))];
    };
    state.counters["build_p50_us"] = p (build, 0.5);
    state.counters["build_p99_us"] = p (build, 0.99);
    state.counters["json_p50_us"] = p (text, 0.5);
    state.counters["json_p99_us"] = p (text, 0.99);
    // What one poll costs: built and serialised.
    state.counters["report_p99_us"] = p (both, 0.99);
    AMQueueInfoCache::shared().resetForTests();
}
BENCHMARK (BM_AppleMusicNowPlaying200)->Unit (benchmark::kMicrosecond);
} // namespace
