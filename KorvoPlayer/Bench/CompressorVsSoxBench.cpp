// The single-band compressor against sox's compand on the same file and the same curve (attack,
// release, threshold, ratio, knee, makeup; and the same lookahead as compand's delay), both
// taking turns. Arguments: detector (0 ballistic, 1 Bezier), lookahead (0 off, 1 on); compand
// has one detector, so both of ours meet the same compand. Counters: "ours_xrt" and "sox_xrt" are seconds of audio per CPU second (sox's
// own process: reading the file, the effect, the null output), "sox_effect_xrt" the same for
// compand alone (sox's time for a plain copy of the file taken off). "ratio" is
// ours_xrt / sox_effect_xrt and "ratio_whole_sox" ours_xrt / sox_xrt: above 1 we are faster.
#include <benchmark/benchmark.h>

#include "DSP/CompressorProcessor.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

namespace compressorvssox
{
constexpr double seconds = 60.0;
constexpr int block = 512;

struct Source
{
    juce::File dir, wav;
    juce::AudioBuffer<float> samples;
    double rate = 0;
    bool ok = false;

    Source()
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvo-bench-compand", "", false);
        dir.createDirectory();
        wav = dir.getChildFile ("src.wav");
        // A sweep under noise whose level swells and falls: the compressor works all the time.
        const auto cmd = "sox -n -r 44100 -c 2 -b 16 " + wav.getFullPathName().quoted() + " synth "
                         + juce::String (seconds) + " sine 100-8000 pinknoise tremolo 0.7 80 gain -3 2>/dev/null";
        ok = std::system (cmd.toRawUTF8()) == 0;
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (ok ? format.createReaderFor (new juce::FileInputStream (wav), true) : nullptr);
        ok = reader != nullptr;
        if (ok)
        {
            rate = reader->sampleRate;
            samples.setSize (2, (int) reader->lengthInSamples);
            reader->read (&samples, 0, (int) reader->lengthInSamples, 0, true, true);
        }
    }
    ~Source() { dir.deleteRecursively(); }

    static Source& get()
    {
        static Source s;
        return s;
    }
};

double childrenCpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_CHILDREN, &u);
    return (double) (u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of one sox run over the file (its own process, waited for).
double soxCpu (const juce::File& wav, const juce::StringArray& effect)
{
    juce::StringArray args { "sox", "-q", wav.getFullPathName(), "-t", "null", "/dev/null" };
    args.addArray (effect);
    std::vector<std::string> storage;
    for (auto& a : args)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const double before = childrenCpuSeconds();
    const pid_t pid = fork();
    if (pid == 0)
    {
        execvp ("sox", argv.data());
        _exit (127);
    }
    int status = 0;
    if (pid < 0 || waitpid (pid, &status, 0) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1;
    return childrenCpuSeconds() - before;
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1e-9;
}

double oursCpu (const Source& src, int detector, bool lookahead)
{
    CompressorProcessor comp;
    CompressorProcessor::Parameters p;
    p.thresholdDb = -18.0f;
    p.kneeDb = 2.0f;
    p.attackMs = 5.0f;
    p.releaseMs = 80.0f;
    p.ratio = 6.0f;
    p.makeupDb = -3.0f;
    p.lookahead = lookahead;
    p.detector = detector;
    comp.applyParameters (p);
    comp.setEnabled (true);
    comp.prepare ({ src.rate, (juce::uint32) block, 2 });

    juce::AudioBuffer<float> work (2, block);
    const double c0 = threadCpuSeconds();
    for (int s = 0; s < src.samples.getNumSamples(); s += block)
    {
        const int n = juce::jmin (block, src.samples.getNumSamples() - s);
        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, src.samples, ch, s, n);
        juce::dsp::AudioBlock<float> ab (work.getArrayOfWritePointers(), 2, (size_t) n);
        comp.process (juce::dsp::ProcessContextReplacing<float> (ab));
    }
    benchmark::DoNotOptimize (work.getReadPointer (0)[0]);
    return threadCpuSeconds() - c0;
}

void BM_SingleBandCompressorVsSoxCompand (benchmark::State& state)
{
    auto& src = Source::get();
    if (! src.ok)
    {
        state.SkipWithError ("the source file could not be made (sox)");
        return;
    }
    const int detector = (int) state.range (0);
    const bool lookahead = state.range (1) != 0;
    // compand attack,decay knee:threshold,threshold,0,out gain initial-volume delay. The delay is
    // our lookahead, (int) (0.005 * 44100) = 220 samples; compand sizes its buffer by truncating
    // delay x rate x channels, which must come out even.
    const juce::String delay (lookahead ? 220.2 / src.rate : 0.0, 7);
    const juce::StringArray compand { "compand", "0.005,0.08", "2:-18,-18,0,-15", "-3", "0", delay };

    // Turns taken, the best of each counts.
    double ours = 1e9, sox = 1e9, copy = 1e9;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (const auto t = soxCpu (src.wav, compand); t > 0)
            sox = std::min (sox, t);
        if (const auto t = soxCpu (src.wav, {}); t > 0)
            copy = std::min (copy, t);
        state.ResumeTiming();
        const auto t = oursCpu (src, detector, lookahead);
        ours = std::min (ours, t);
        state.SetIterationTime (t);
    }
    const double audio = src.samples.getNumSamples() / src.rate;
    state.counters["ours_xrt"] = audio / ours;
    state.counters["sox_xrt"] = audio / sox;
    state.counters["sox_effect_xrt"] = sox > copy ? audio / (sox - copy) : 0.0;
    state.counters["ratio"] = sox > copy ? (sox - copy) / ours : 0.0;
    state.counters["ratio_whole_sox"] = sox / ours;
}

BENCHMARK (BM_SingleBandCompressorVsSoxCompand)
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 } })
    ->ArgNames ({ "bezier", "lookahead" })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5);
} // namespace compressorvssox
