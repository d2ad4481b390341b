/*
 * Pushes a fixed noise signal through two in-place stereo processors and reports their speed
 * relative to real time. Each benchmark configures and prepares its processor, then passes
 * runSecond a lambda that calls process. runSecond owns the signal, the block loop and the
 * counter, so both processors get identical input. The processor lives across iterations and is
 * not prepared again between them.
 */
#include <benchmark/benchmark.h>
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/AmbisonicSpatialProcessor.h"

#include <functional>

// One second of 96 kHz stereo noise in 512-sample blocks through the speaker simulation
// (every section on) and the ambisonic spatialiser with its reverb and binaural decode.
// "xRealTime" is seconds of audio per second of CPU on one core.
namespace
{
constexpr double fs = 96000.0;
constexpr int block = 512;

void runSecond (benchmark::State& state, const std::function<void (juce::dsp::ProcessContextReplacing<float>&)>& fn)
{
    juce::AudioBuffer<float> source (2, (int) fs), work (2, block);
    juce::Random r (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, 0.5f * (r.nextFloat() * 2 - 1));
    for (auto _ : state)
    {
        for (int s = 0; s < source.getNumSamples(); s += block)
        {
            // 96,000 is not a multiple of 512: 187 full blocks are followed by one of 256 samples.
            const int n = juce::jmin (block, source.getNumSamples() - s);
            for (int ch = 0; ch < 2; ++ch)
                work.copyFrom (ch, 0, source, ch, s, n);
            juce::dsp::AudioBlock<float> ab (work.getArrayOfWritePointers(), 2, (size_t) n);
            juce::dsp::ProcessContextReplacing<float> ctx (ab);
            fn (ctx);
        }
        benchmark::ClobberMemory();
    }
    // One iteration is one second of audio, and kIsRate divides by the elapsed CPU time: 200
    // iterations in 4 seconds give 50.
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SpeakerSimulation (benchmark::State& state)
{
    SpeakerSimulationProcessor s;
    auto p = s.getParameters();
    p.earlyLevel = p.lateLevel = 0.3f;
    s.setParameters (p);
    s.bypassed = false;
    s.prepare ({ fs, block, 2 });
    runSecond (state, [&] (auto& ctx) { s.process (ctx); });
}

void BM_AmbisonicWithReverb (benchmark::State& state)
{
    AmbisonicSpatialProcessor a;
    a.setHrtfFile (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("assets").getChildFile ("hrtf/irsOrd3.wav"));
    a.setPreset (4);   // ConcertHall: reverb on
    a.bypassed = false;
    a.prepare ({ fs, block, 2 });
    // After SkipWithError the timing loop in runSecond runs no iterations.
    if (! a.isHrtfLoaded())
        state.SkipWithError ("no decoding set");
    runSecond (state, [&] (auto& ctx) { a.process (ctx); });
}
} // namespace

BENCHMARK (BM_SpeakerSimulation)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AmbisonicWithReverb)->Unit (benchmark::kMillisecond);
