// Decode speed of the FFmpeg-based system-decoder format against the ffmpeg command line
// decoding the same file to the null muxer. The "ratio" counter is cli_seconds / our_seconds
// (open, length and full decode for us; the command line's decode loop, one thread, for it):
// above 1 we are faster. "ratio_cpu" compares CPU seconds the same way.
#include <benchmark/benchmark.h>

#include "Utils/AudioIO/CoreAudioAudioFormat.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace coreaudiodecodebench
{
struct BenchFiles
{
    juce::File dir;
    bool ok = false;

    BenchFiles()
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvo-bench-decode", "", false);
        dir.createDirectory();
        const auto src = dir.getChildFile ("src.wav").getFullPathName().quoted();
        ok = run ("sox -n -r 44100 -c 2 -b 16 " + src + " synth 120 sine 100-8000 pinknoise gain -8 2>/dev/null");
        const char* encodes[][2] = { { "b.mp3", "-c:a libmp3lame -b:a 256k" }, { "b.m4a", "-c:a aac -b:a 192k" },
                                     { "b.opus", "-c:a libopus -b:a 160k" },  { "b.ogg", "-c:a libvorbis -q:a 6" },
                                     { "b.flac", "-c:a flac" },               { "alac.m4a", "-c:a alac" } };
        for (auto& e : encodes)
            ok = ok && run ("ffmpeg -v error -y -i " + src + " " + e[1] + " " + dir.getChildFile (e[0]).getFullPathName().quoted());
    }
    ~BenchFiles() { dir.deleteRecursively(); }

    static bool run (const juce::String& cmd) { return std::system (cmd.toRawUTF8()) == 0; }

    static BenchFiles& get()
    {
        static BenchFiles files;
        return files;
    }
};

struct Times
{
    double wall = 0, cpu = 0;
};

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1e-9;
}

Times decodeWithReader (const juce::File& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    CoreAudioAudioFormat::CoreAudioReader reader (f);
    juce::AudioBuffer<float> buffer ((int) juce::jmax (1u, reader.numChannels), 8192);
    for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += 8192)
        reader.read (&buffer, 0, 8192, pos, true, true);
    return { std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count(), threadCpuSeconds() - c0 };
}

// The command line's own decode times ("-benchmark": rtime, and utime + stime), without its
// process start-up.
Times decodeWithCli (const juce::File& f)
{
    juce::ChildProcess p;
    if (! p.start (juce::StringArray { "ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-benchmark", "-threads", "1", "-i",
                                       f.getFullPathName(), "-f", "null", "-" }))
        return {};
    const auto out = p.readAllProcessOutput();
    auto value = [&] (const char* key)
    { return out.fromLastOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("s", false, false).getDoubleValue(); };
    return { value ("rtime="), value ("utime=") + value ("stime=") };
}

void BM_SystemDecoderVsFfmpegCli (benchmark::State& state, const char* name)
{
    auto& files = BenchFiles::get();
    if (! files.ok)
    {
        state.SkipWithError ("fixtures could not be made");
        return;
    }
    const auto f = files.dir.getChildFile (name);

    // The two decoders take turns, so a change in the machine's load hits both alike; the best
    // run of each counts.
    Times cliBest { 1e9, 1e9 }, oursBest { 1e9, 1e9 };
    for (auto _ : state)
    {
        state.PauseTiming();
        if (const auto t = decodeWithCli (f); t.wall > 0)
            cliBest = { std::min (cliBest.wall, t.wall), std::min (cliBest.cpu, t.cpu) };
        state.ResumeTiming();

        const auto t = decodeWithReader (f);
        oursBest = { std::min (oursBest.wall, t.wall), std::min (oursBest.cpu, t.cpu) };
        state.SetIterationTime (t.wall);
    }
    state.counters["ours_ms"] = oursBest.wall * 1000.0;
    state.counters["cli_ms"] = cliBest.wall * 1000.0;
    state.counters["ratio"] = cliBest.wall / oursBest.wall;
    // CPU time is steadier than wall time on a busy machine.
    state.counters["ratio_cpu"] = cliBest.cpu / oursBest.cpu;
}

BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, mp3, "b.mp3")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, aac_m4a, "b.m4a")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, opus, "b.opus")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, vorbis, "b.ogg")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, flac, "b.flac")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, alac, "alac.m4a")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace coreaudiodecodebench
