/*
 * Measures effects one by one, then ten of them in series, on the same repeatable noise. Each
 * benchmark sets its parameters first, then calls prepare and lifts the bypass, and passes a small
 * lambda to runSeconds, which cuts the noise into blocks and has the effect process each in place.
 * The kernel rebuild benchmark is the exception: it times a static builder and handles no audio.
 * In some benchmarks the argument picks a mode or preset instead of a light or heavy setting.
 */
#include <benchmark/benchmark.h>
#include "DSP/Muses02Processor.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/DualDelayProcessor.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/TimeDomainProcessor.h"
#include "DSP/AirProcessor.h"
#include "DSP/LoFiProcessor.h"
#include "DSP/MonitoringProcessor.h"
#include "DSP/EnvironmentProcessor.h"

#include <functional>

// One second of 96 kHz stereo noise through the image, colour, delay, restoration,
// reconstruction, air, lo-fi, monitoring, ambience and output-crossover effects; the
// "xRealTime" counter is seconds of audio per second of CPU on one core. Arg 0 is the
// setting an effect starts with when switched on, arg 1 its heaviest.
namespace
{
constexpr double fs = 96000.0;
constexpr int block = 512;

// The fixed seed gives the same noise on every run, so results can be compared. Samples lie
// between -0.5 and 0.5, and each channel gets its own stretch of the random sequence.
juce::AudioBuffer<float> noiseSecond (int channels)
{
    juce::AudioBuffer<float> b (channels, (int) fs);
    juce::Random r (7);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.5f * (r.nextFloat() * 2 - 1));
    return b;
}

// One iteration is one second of audio. The work buffer is refilled from the source before every
// block because `fn` overwrites it; otherwise an effect would be fed its own output. Effect state
// such as delay lines and filters carries on from one iteration to the next. The copying and the
// std::function call are timed too, equally for each effect with the same channel count.
void runSeconds (benchmark::State& state, const std::function<void (juce::dsp::AudioBlock<float>&)>& fn, int channels = 2)
{
    const auto source = noiseSecond (channels);
    juce::AudioBuffer<float> work (channels, block);
    for (auto _ : state)
    {
        for (int s = 0; s < source.getNumSamples(); s += block)
        {
            // 96000 is not a multiple of 512: there are 187 full blocks and a last one of 256. The
            // AudioBlock is built with `n`, so no stale samples from the previous block are
            // processed.
            const int n = juce::jmin (block, source.getNumSamples() - s);
            for (int ch = 0; ch < channels; ++ch)
                work.copyFrom (ch, 0, source, ch, s, n);
            juce::dsp::AudioBlock<float> ab (work.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
            fn (ab);
        }
        benchmark::ClobberMemory();
    }
    // The library divides a rate counter by CPU time. As an iteration is one second of audio, 200
    // iterations in 4 s of CPU show as 50.
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

// Input and output are the same block, so calling this for several effects in turn chains them.
template <typename P>
void run (P& p, juce::dsp::AudioBlock<float>& b)
{
    p.process (juce::dsp::ProcessContextReplacing<float> (b));
}

// Settings made before this call are in place when prepare runs, so anything it sizes or computes
// from them is done ahead of the timed loop.
template <typename P>
void prepareOn (P& p)
{
    p.prepare ({ fs, block, 2 });
    p.bypassed = false;
}

// A two-second synthesised ambience loop at 48 kHz in a private built-in folder.
struct AmbienceFolder
{
    juce::TemporaryFile dir;
    AmbienceFolder()
    {
        dir.getFile().createDirectory();
        juce::AudioBuffer<float> b (2, 96000);
        juce::Random r (3);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, 0.1f * (r.nextFloat() - 0.5f));
        std::unique_ptr<juce::OutputStream> out (dir.getFile().getChildFile ("bench.wav").createOutputStream().release());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (out.get(), 48000, 2, 16, {}, 0));
        if (w != nullptr)
        {
            // On success the writer owns the stream and deletes it, so `out` has to let go or it
            // would be deleted twice. If no writer was made, `out` still owns the stream and
            // closes it.
            out.release();
            w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        }
        // The writer is still open at this point. It completes the WAV header when it is destroyed
        // at the end of this constructor, which is before the caller creates a processor.
        EnvironmentProcessor::setBuiltInDirOverride (dir.getFile());
    }
    ~AmbienceFolder()
    {
        EnvironmentProcessor::setBuiltInDirOverride ({});
        // The folder holds the WAV file, so it is removed with its contents before the
        // TemporaryFile member's own clean-up runs.
        dir.getFile().deleteRecursively();
    }
};

void BM_Muses02 (benchmark::State& state)
{
    Muses02Processor m;
    if (state.range (0) == 1)
    {
        Muses02ProcessorParameters p;
        p.transientSoften = 1; p.slewRate = 1; p.saturation = 1; p.drive = 1; p.bassGain = 1;
        m.setParameters (p);
    }
    prepareOn (m);
    runSeconds (state, [&] (auto& b) { run (m, b); });
}

void BM_MidSidePhase (benchmark::State& state)
{
    // 0: construction record (mode 0), then one preset per mode: Zedor, Wider, Doubler.
    MidSidePhaseRotationProcessor m;
    // Indexed by the benchmark argument: 2 selects preset 13, and -1 means that no preset is
    // applied. The registered range 0 to 3 has to match the length of this array.
    const int presets[] = { -1, 8, 13, 17 };
    if (presets[state.range (0)] >= 0)
        m.setPreset (presets[state.range (0)]);
    prepareOn (m);
    runSeconds (state, [&] (auto& b) { run (m, b); });
}

void BM_DualDelay (benchmark::State& state)
{
    DualDelayProcessor d;
    if (state.range (0) == 1)
        d.setPreset (4);   // modulated, filtered, cross-fed
    prepareOn (d);
    runSeconds (state, [&] (auto& b) { run (d, b); });
}

void BM_Crossover (benchmark::State& state)
{
    CrossoverProcessor x;
    const int channels = state.range (0) == 1 ? 8 : 2;
    if (state.range (0) == 1)
    {
        CrossoverProcessor::Record r;
        r.numChannels = 8;
        // The frequencies rise with the channel, so each output has different filters: 80 and 1000
        // for the first, 640 and 8000 for the last. The sixth-to-last choice, c % 2 == 1, is true
        // for every second output.
        for (int c = 0; c < 8; ++c)
            r.channels[c] = { 3, -3, 20, c % 2 == 1, true, { 1, 24, 80.0f * (c + 1), true }, { 1, 24, 1000.0f * (c + 1), true } };
        x.setRecord (r);
    }
    else
        x.setRecord ({});
    x.prepare ({ fs, block, 2 });
    x.bypassed = false;
    // The channel count has to follow the record: with eight outputs the block needs eight
    // channels, so noise is made for all eight.
    runSeconds (state, [&] (auto& b) { run (x, b); }, channels);
}

void BM_DSEE (benchmark::State& state)
{
    DSEEProcessor d;
    if (state.range (0) == 1)
        d.applyModeRow (0);
    prepareOn (d);
    runSeconds (state, [&] (auto& b) { run (d, b); });
}

void BM_TimeDomain (benchmark::State& state)
{
    // 0: defaults (overlap-save), 1: the longest kernel at 8x (polyphase), 2: longest at 1x.
    TimeDomainProcessor t;
    TimeDomainProcessor::Parameters p;
    if (state.range (0) >= 1)
    {
        p.filterMode = 2;
        p.filterLength = 1;
        p.oversample = state.range (0) == 1 ? 8 : 1;
    }
    t.setParameters (p);
    prepareOn (t);
    runSeconds (state, [&] (auto& b) { run (t, b); });
}

// Argument 2 does not mean the same as in BM_TimeDomain: here it keeps the factor of 8 and turns
// minimum phase on, so 1 and 2 differ in that alone. One iteration is one complete kernel set, so
// the time reads directly as the cost of a parameter change that needs new kernels.
void BM_TimeDomainKernelRebuild (benchmark::State& state)
{
    TimeDomainProcessor::Parameters p;
    if (state.range (0) >= 1)
    {
        p.filterMode = 2;
        p.filterLength = 1;
        p.oversample = 8;
    }
    p.minimumPhase = state.range (0) == 2;
    for (auto _ : state)
        benchmark::DoNotOptimize (TimeDomainProcessor::buildKernelSet (p));
}

void BM_Air (benchmark::State& state)
{
    AirProcessor a;
    prepareOn (a);
    runSeconds (state, [&] (auto& b) { run (a, b); });
}

void BM_LoFi (benchmark::State& state)
{
    LoFiProcessor l;
    l.setPreset ((int) state.range (0));   // 0 DeRez default, then one preset per mode
    if (state.range (0) == 2)
    {
        // Reads the preset's parameters back and changes just one, so the rest of preset 2 stays
        // as it was.
        auto p = l.getParameters();
        p.wear = 1;
        l.setParameters (p);
    }
    prepareOn (l);
    runSeconds (state, [&] (auto& b) { run (l, b); });
}

void BM_Monitoring (benchmark::State& state)
{
    MonitoringProcessor m;
    m.setMode ((int) state.range (0));
    prepareOn (m);
    runSeconds (state, [&] (auto& b) { run (m, b); });
}

void BM_Environment (benchmark::State& state)
{
    AmbienceFolder folder;
    EnvironmentProcessor e;
    EnvironmentParameters p;
    p.fileName = state.range (0) == 1 ? "bench.wav" : "";
    e.setParameters (p);
    prepareOn (e);
    // Waits before timing starts; a load finishing during the loop would mix iterations with and
    // without the ambience.
    e.waitForLoads (60000);
    runSeconds (state, [&] (auto& b) { run (e, b); });
}

// Every one of these chain effects switched on at its starting settings, in chain order
// (the crossover after the chain, as the audio source runs it).
void BM_ChainEffectsTogetherAtStart (benchmark::State& state)
{
    // First in the function and therefore destroyed last, after the environment processor that
    // uses the folder.
    AmbienceFolder folder;
    Muses02Processor muses;
    MidSidePhaseRotationProcessor ms;
    DualDelayProcessor delay;
    DSEEProcessor dsee;
    TimeDomainProcessor td;
    AirProcessor air;
    LoFiProcessor lofi;
    MonitoringProcessor monitoring;
    EnvironmentProcessor env;
    CrossoverProcessor crossover;
    env.setParameters (EnvironmentProcessor::defaultParameters());
    prepareOn (muses); prepareOn (ms); prepareOn (delay); prepareOn (dsee); prepareOn (td); prepareOn (air);
    prepareOn (lofi); prepareOn (monitoring); prepareOn (env); prepareOn (crossover);
    env.waitForLoads (60000);
    runSeconds (state, [&] (auto& b) {
        // The order of these calls is the signal path, as each effect works on what the one before
        // left in the block. The order of the prepare calls above has no such meaning.
        run (dsee, b); run (muses, b); run (ms, b); run (td, b); run (delay, b); run (air, b);
        run (monitoring, b); run (lofi, b); run (env, b); run (crossover, b);
    });
}
} // namespace

BENCHMARK (BM_Muses02)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MidSidePhase)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DualDelay)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Crossover)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DSEE)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TimeDomain)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TimeDomainKernelRebuild)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Air)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoFi)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
// These arguments are monitoring mode numbers passed straight to setMode, a selection and not a
// scale from light to heavy.
BENCHMARK (BM_Monitoring)->Arg (0)->Arg (2)->Arg (4)->Arg (11)->Arg (15)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Environment)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ChainEffectsTogetherAtStart)->Unit (benchmark::kMillisecond);
