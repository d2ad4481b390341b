#pragma once

#include "KorvoPch.h"
#include <benchmark/benchmark.h>
#include <ctime>
#if __has_include(<valgrind/callgrind.h>)
    #include <valgrind/callgrind.h>
    #define KORVO_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
    #define KORVO_BENCH_TOGGLE_COLLECT()
#endif

// Under valgrind --tool=callgrind --collect-atstart=no only the measured frames are counted, so
// the instruction count divided by the frames is a load-independent figure per frame.
#if __has_include(<valgrind/callgrind.h>)
 #include <valgrind/callgrind.h>
 #define KORVO_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
 #define KORVO_BENCH_TOGGLE_COLLECT()
#endif

namespace korvobench
{
// The nearest-rank percentile p (0..1) of v; 0 when v is empty.
inline double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[(size_t) juce::jlimit (0, (int) v.size() - 1, (int) std::ceil (p * (double) v.size()) - 1)];
}

// CPU time of this thread: a frame measured by it is not lengthened by other processes of a loaded
// machine taking the core away (workers' time is not in it: the wall figures count for waits).
inline double threadCpuMs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
}

// Wall and thread CPU time of each measured frame, in ms. Under callgrind started with
// --collect-atstart=no, only the measured frames are counted (their number is wall.size()).
struct FrameSamples
{
    std::vector<double> wall, cpu;
    double t0 = 0.0, c0 = 0.0;
    void start()
    {
        t0 = juce::Time::getMillisecondCounterHiRes();
        c0 = threadCpuMs();
        KORVO_BENCH_TOGGLE_COLLECT();
    }
    void stop()
    {
        KORVO_BENCH_TOGGLE_COLLECT();
        wall.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
        cpu.push_back (threadCpuMs() - c0);
    }
};

// Counters p50_ms, p95_ms (wall) and cpu_p50_ms, cpu_p95_ms.
inline void reportWallAndCpu (benchmark::State& state, const FrameSamples& s)
{
    state.counters["p50_ms"] = percentile (s.wall, 0.50);
    state.counters["p95_ms"] = percentile (s.wall, 0.95);
    state.counters["cpu_p50_ms"] = percentile (s.cpu, 0.50);
    state.counters["cpu_p95_ms"] = percentile (s.cpu, 0.95);
    // With KORVO_BENCH_SERIES set, each frame's CPU ms in order, to find which frames are slow.
    if (juce::SystemStats::getEnvironmentVariable ("KORVO_BENCH_SERIES", {}).isNotEmpty())
    {
        juce::String line ("frames cpu ms:");
        for (auto c : s.cpu)
            line << " " << juce::String (c, 2);
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
    }
}

// With KORVO_BENCH_FRAMES set to a folder, a frame is written there as <name>.png, so the frames
// of two builds can be compared pixel by pixel (compare_frames.sh).
inline void writeFrameIfAsked (const juce::String& name, const juce::Image& image)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("KORVO_BENCH_FRAMES", {});
    if (dir.isEmpty() || name.isEmpty())
        return;
    juce::File file (juce::File (dir).getChildFile (name + ".png"));
    file.deleteFile();
    if (juce::FileOutputStream out (file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace korvobench
