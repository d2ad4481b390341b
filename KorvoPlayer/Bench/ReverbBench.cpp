#include <benchmark/benchmark.h>
#include "DSP/Reverb/ReverbModeTable.h"
#include "DSP/ReverbProcessor.h"

#include <vector>

// Each reverb mode at its Default preset on one second of stereo noise; "xRealTime" is
// seconds of audio processed per second of CPU on one core, "perSample" the time one stereo
// sample costs. Arguments: mode index, rate.
namespace
{
void BM_ReverbMode (benchmark::State& state)
{
    const int index = (int) state.range (0);
    const double fs = (double) state.range (1);
    const auto& row = reverbModeTable[index];
    state.SetLabel (row.name);

    auto mode = row.create();
    mode->prepare (fs);
    const int n = (int) fs, block = 512;
    std::vector<float> source ((size_t) n * 2), l (block), r (block);
    juce::Random rnd (7);
    for (auto& v : source)
        v = 0.5f * (rnd.nextFloat() * 2 - 1);

    for (auto _ : state)
    {
        for (int s = 0; s < n; s += block)
        {
            const int len = std::min (block, n - s);
            std::copy_n (source.data() + s, len, l.data());
            std::copy_n (source.data() + n + s, len, r.data());
            mode->processStereo (l.data(), r.data(), len);
        }
        benchmark::ClobberMemory();
    }
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
    state.counters["perSample"] = benchmark::Counter ((double) n, benchmark::Counter::kIsIterationInvariantRate
                                                                      | benchmark::Counter::kInvert);
}

// What the engine's constructor and the first device start pay for the reverb: the processor
// built and prepared at 48 kHz, with the default mode selected.
void BM_ReverbProcessorStartUp (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto reverb = std::make_unique<ReverbProcessor>();
        reverb->prepare ({ 48000.0, 512, 2 });
        benchmark::DoNotOptimize (reverb.get());
    }
}

void allModes (benchmark::internal::Benchmark* b)
{
    // The common device rate first: the cost per stereo sample the player pays.
    for (int i = 0; i < kNumReverbModes; ++i)
        b->Args ({ i, 48000 });
    for (int i = 0; i < kNumReverbModes; ++i)
        b->Args ({ i, 96000 });
    // Every mode again at 384 kHz, where the modes whose core runs on most samples are heaviest.
    for (int i = 0; i < kNumReverbModes; ++i)
        b->Args ({ i, 384000 });
}
} // namespace

BENCHMARK (BM_ReverbMode)->Apply (allModes)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReverbProcessorStartUp)->Unit (benchmark::kMillisecond);
