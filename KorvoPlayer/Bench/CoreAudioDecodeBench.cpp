// Decode speed of the FFmpeg-based system-decoder format against the ffmpeg command line
// decoding the same file to the null muxer. The "ratio" counter is cli_seconds / our_seconds
// (open, length and full decode for us; the command line's decode loop for it): above 1 we
// are faster.
#include <benchmark/benchmark.h>

#include "Platform/CoreAudioAudioFormat.h"

#include <chrono>
#include <cstdlib>

namespace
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

double decodeWithReader (const juce::File& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    CoreAudioAudioFormat::CoreAudioReader reader (f);
    juce::AudioBuffer<float> buffer ((int) juce::jmax (1u, reader.numChannels), 8192);
    for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += 8192)
        reader.read (&buffer, 0, 8192, pos, true, true);
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

// The command line's own decode time ("-benchmark" rtime), without its process start-up.
double decodeWithCli (const juce::File& f)
{
    juce::ChildProcess p;
    if (! p.start (juce::StringArray { "ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-benchmark", "-i",
                                       f.getFullPathName(), "-f", "null", "-" }))
        return 0;
    const auto out = p.readAllProcessOutput();
    const auto rtime = out.fromLastOccurrenceOf ("rtime=", false, false).upToFirstOccurrenceOf ("s", false, false);
    return rtime.getDoubleValue();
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

    double cliBest = 1e9;
    for (int i = 0; i < 3; ++i)
        if (const double t = decodeWithCli (f); t > 0)
            cliBest = std::min (cliBest, t);

    double oursBest = 1e9;
    for (auto _ : state)
    {
        const double t = decodeWithReader (f);
        oursBest = std::min (oursBest, t);
        state.SetIterationTime (t);
    }
    state.counters["ours_ms"] = oursBest * 1000.0;
    state.counters["cli_ms"] = cliBest * 1000.0;
    state.counters["ratio"] = cliBest / oursBest;
}
} // namespace

BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, mp3, "b.mp3")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, aac_m4a, "b.m4a")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, opus, "b.opus")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, vorbis, "b.ogg")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, flac, "b.flac")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_SystemDecoderVsFfmpegCli, alac, "alac.m4a")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
