/*
 * Times writeInterleaved alone: noise is prepared once, then the same period is converted again
 * and again into one reused buffer, once per registered format.
 */
#include <benchmark/benchmark.h>
#include "Platform/CoreAudioExclusiveDevice.h"

// Cost of the writer thread's per-period conversion: one 512-frame stereo period into each
// device format (a period lasts 11.6 ms at 44.1 kHz).
static void BM_ExclusiveConvertPeriod (benchmark::State& state)
{
    const auto format = (ExclusiveOutput::SampleFormat) state.range (0);
    const int frames = 512;
    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    juce::Random random (7);
    for (int i = 0; i < frames; ++i)
    {
        left[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
        right[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
    }
    // Room for four bytes per sample, 512 * 2 * 4 = 4096 bytes; 16-bit output fills only half.
    std::vector<char> out ((size_t) frames * 2 * 4);

    for (auto _ : state)
    {
        ExclusiveOutput::writeInterleaved (format, left.data(), right.data(), frames, 2, out.data());
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    // An item is a frame, not a sample, so 44.1 million items per second means 1000 times real
    // time at 44.1 kHz.
    state.SetItemsProcessed (state.iterations() * frames);
    state.SetLabel (ExclusiveOutput::formatName (format));
}
BENCHMARK (BM_ExclusiveConvertPeriod)
    ->Arg ((int) ExclusiveOutput::SampleFormat::s32)
    ->Arg ((int) ExclusiveOutput::SampleFormat::s24Packed)
    ->Arg ((int) ExclusiveOutput::SampleFormat::s24)
    ->Arg ((int) ExclusiveOutput::SampleFormat::s16)
    ->Arg ((int) ExclusiveOutput::SampleFormat::float32);
