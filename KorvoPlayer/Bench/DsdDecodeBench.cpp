#include "KorvoPch.h"

#include "Audio/DsdFixtures.h"
#include "Audio/DsdQualityProbe.h"
#include "Utils/AudioIO/DsdAudioFormat.h"
#include "Utils/AudioIO/DsdPcmConverter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <ctime>

namespace
{
// Decodes a whole file through the reader, 4,096 samples a read; returns the samples read.
juce::int64 decodeWholeFile (DsdAudioFormat& format, const juce::File& file, juce::AudioBuffer<float>& buffer)
{
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));

    if (reader == nullptr)
        return 0;

    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 4096)
        reader->read (&buffer, 0, 4096, pos, true, true);

    benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    return reader->lengthInSamples;
}

// A stereo DSF of `seconds` with a 1 kHz sine left and 3 kHz right, a quarter of full swing
// (the phasor modulator: long files at high rates are made in seconds).
juce::File writeStereoDsf (int rate, double seconds)
{
    const auto bits = (int64_t) (rate * seconds);
    const auto bytes = dsdfixture::makeDsf ({ dsdfixture::modulateTones ({ { 1000.0, 0.25 } }, rate, bits),
                                              dsdfixture::modulateTones ({ { 3000.0, 0.25 } }, rate, bits) },
                                            (uint32_t) rate, bits);
    const auto file = juce::File::createTempFile (".dsf");
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

// Decoding speed of DSF to 88.2 kHz PCM, in multiples of real time.
void BM_DsdDecodeDsf (benchmark::State& state)
{
    const int rate = (int) state.range (0);
    const int64_t bits = rate * 2; // two seconds
    const auto bytes = dsdfixture::makeDsf ({ dsdfixture::modulateSine (1000.0, 0.25, rate, bits),
                                              dsdfixture::modulateSine (3000.0, 0.25, rate, bits) },
                                            (uint32_t) rate, bits);
    const auto file = juce::File::createTempFile (".dsf");
    file.replaceWithData (bytes.data(), bytes.size());
    DsdAudioFormat format;
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::int64 samples = 0;

    for (auto _ : state)
        samples += decodeWholeFile (format, file, buffer);

    file.deleteFile();
    state.SetItemsProcessed (samples);
    state.counters["realtime_x"] = benchmark::Counter ((double) samples / 88200.0, benchmark::Counter::kIsRate);
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct CliTimes
{
    double decode = 0, cpu = 0, process = 0;
};

// The command line's own decode times ("-benchmark": rtime, and utime + stime), and the whole
// process from start to exit. With `outputRate` it also resamples to that rate, as it must to
// give what our reader gives.
CliTimes decodeWithCli (const juce::File& f, int outputRate = 0)
{
    const auto t0 = std::chrono::steady_clock::now();
    juce::StringArray args { "ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-benchmark", "-threads", "1", "-i", f.getFullPathName() };

    if (outputRate > 0)
        args.addArray ({ "-ar", juce::String (outputRate) });

    args.addArray ({ "-f", "null", "-" });
    juce::ChildProcess p;

    if (! p.start (args))
        return {};

    const auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish (60000);
    const double process = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    auto value = [&] (const char* key)
    { return out.fromLastOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("s", false, false).getDoubleValue(); };
    return { value ("rtime="), value ("utime=") + value ("stime="), process };
}

void keepBest (CliTimes& best, const CliTimes& t)
{
    if (t.decode > 0)
        best = { std::min (best.decode, t.decode), std::min (best.cpu, t.cpu), std::min (best.process, t.process) };
}

// Our ÷8 converter at the command line's output rate (an eighth of the DSD rate), straight
// over the file's blocks as read from disk: the converter alone, without the reader.
void convertDsfAtAnEighth (const juce::File& file, int channels)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    constexpr int block = 4096;
    DSDPCMFilterSetup setup;
    std::vector<std::unique_ptr<DSDPCMConverterMultistage>> converters;

    for (int c = 0; c < channels; ++c)
    {
        converters.push_back (makeDsdPcmConverter (8));
        converters.back()->init (setup, block, true);
    }

    std::vector<float> out (block);
    const auto* bytes = static_cast<const uint8_t*> (data.getData());

    for (size_t at = dsdfixture::dsfSampleDataOffset; at + (size_t) (block * channels) <= data.getSize(); at += (size_t) (block * channels))
        for (int c = 0; c < channels; ++c)
        {
            converters[(size_t) c]->convert (bytes + at + (size_t) (c * block), out.data(), block);
            benchmark::DoNotOptimize (out[0]);
        }
}

double secondsOf (const std::function<void()>& work, double& cpu)
{
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    work();
    cpu = threadCpuSeconds() - c0;
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

// The reader against `ffmpeg -threads 1 -i f.dsf -f null -` on the same 30 s file, taking turns
// so a change in the machine's load hits both alike; the best run of each counts. FFmpeg's
// decoder gives PCM at an eighth of the DSD rate, our reader 88.2 kHz, so two pairs are timed at
// one output rate each: the reader beside the command line resampling to 88.2 kHz ("-ar 88200",
// ratio_88k), and our ÷8 converter beside the plain command line (ratio_eighth). "ratio" is the
// plain command line over the reader. Each ratio is the command line's decode time over ours
// (above 1 we are faster); the _cpu ones count CPU time, steadier on a busy machine.
void BM_DsdDecodeVsFfmpegCli (benchmark::State& state)
{
    const int rate = (int) state.range (0);
    const double seconds = 30.0;
    const auto file = writeStereoDsf (rate, seconds);
    DsdAudioFormat format;
    juce::AudioBuffer<float> buffer (2, 4096);
    CliTimes cliBest { 1e9, 1e9, 1e9 }, cli88Best { 1e9, 1e9, 1e9 };
    double oursBest = 1e9, oursCpuBest = 1e9, eighthBest = 1e9, eighthCpuBest = 1e9;

    for (auto _ : state)
    {
        state.PauseTiming();
        keepBest (cliBest, decodeWithCli (file));
        keepBest (cli88Best, decodeWithCli (file, 88200));
        double cpu = 0.0;
        eighthBest = std::min (eighthBest, secondsOf ([&] { convertDsfAtAnEighth (file, 2); }, cpu));
        eighthCpuBest = std::min (eighthCpuBest, cpu);
        state.ResumeTiming();

        const double wall = secondsOf ([&] { decodeWholeFile (format, file, buffer); }, cpu);
        oursBest = std::min (oursBest, wall);
        oursCpuBest = std::min (oursCpuBest, cpu);
        state.SetIterationTime (wall);
    }

    file.deleteFile();

    if (cliBest.decode >= 1e9 || cli88Best.decode >= 1e9)
    {
        state.SkipWithError ("ffmpeg did not run");
        return;
    }

    state.counters["ours_ms"] = oursBest * 1000.0;
    state.counters["ours_eighth_ms"] = eighthBest * 1000.0;
    state.counters["cli_ms"] = cliBest.decode * 1000.0;
    state.counters["cli_88k_ms"] = cli88Best.decode * 1000.0;
    state.counters["cli_process_ms"] = cliBest.process * 1000.0;
    state.counters["ours_realtime_x"] = seconds / oursBest;
    state.counters["cli_realtime_x"] = seconds / cliBest.decode;
    state.counters["ratio"] = cliBest.decode / oursBest;
    state.counters["ratio_cpu"] = cliBest.cpu / oursCpuBest;
    state.counters["ratio_88k"] = cli88Best.decode / oursBest;
    state.counters["ratio_88k_cpu"] = cli88Best.cpu / oursCpuBest;
    state.counters["ratio_eighth"] = cliBest.decode / eighthBest;
    state.counters["ratio_eighth_cpu"] = cliBest.cpu / eighthCpuBest;
    state.counters["ratio_process"] = cliBest.process / oursBest;
}

// Filter quality of our reader beside `ffmpeg -i f.dsf -ar 88200`, FFmpeg's DSD decoder
// resampled to our output rate, on the same multi-tone file (figures in dB).
void BM_DsdQualityBesideFfmpegCli (benchmark::State& state)
{
    const auto signal = dsdquality::makeSignal ((int) state.range (0));
    std::optional<dsdquality::Quality> ours, theirs;

    for (auto _ : state)
    {
        ours = dsdquality::measure (signal);
        const juce::TemporaryFile dsf (".dsf"), raw (".raw");
        dsf.getFile().replaceWithData (signal.dsf.data(), signal.dsf.size());
        juce::ChildProcess p;

        if (! p.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dsf.getFile().getFullPathName(), "-ar", "88200",
                                           "-f", "f32le", raw.getFile().getFullPathName() }))
            break;

        p.readAllProcessOutput();
        juce::MemoryBlock pcm;

        if (p.getExitCode() == 0 && raw.getFile().loadFileAsData (pcm)
            && pcm.getSize() >= (size_t) (dsdquality::skip + dsdquality::fftSize) * sizeof (float))
            theirs = dsdquality::analyse (signal, static_cast<const float*> (pcm.getData()) + dsdquality::skip);
    }

    if (! ours || ! theirs)
    {
        state.SkipWithError ("a decoder gave nothing");
        return;
    }

    for (const auto& [who, q] : { std::pair { "ours", *ours }, std::pair { "cli", *theirs } })
    {
        state.counters[std::string (who) + "_gain_db"] = q.passGainDb;
        state.counters[std::string (who) + "_ripple_db"] = q.rippleDb;
        state.counters[std::string (who) + "_audio_rejection_db"] = q.audioRejectionDb;
        state.counters[std::string (who) + "_near_rejection_db"] = q.nearRejectionDb;
    }
}
} // namespace

BENCHMARK (BM_DsdDecodeDsf)->Arg (2822400)->Arg (5644800)->Arg (11289600)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DsdDecodeVsFfmpegCli)->Arg (2822400)->Arg (5644800)->Arg (11289600)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DsdQualityBesideFfmpegCli)->Arg (2822400)->Arg (5644800)->Arg (11289600)->Iterations (1)->Unit (benchmark::kMillisecond);
