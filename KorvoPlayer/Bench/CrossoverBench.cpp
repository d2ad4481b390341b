#include <benchmark/benchmark.h>
#include "DSP/CrossoverProcessor.h"

// The output crossover spreading 96 kHz stereo over eight outputs (an eight-channel device),
// every output with a high-pass and a low-pass of the given order, gain, polarity and a delay.
// "xRealTime" is seconds of audio per second of CPU on one core.
namespace
{
void crossoverEightOutputs (benchmark::State& state)
{
    constexpr double fs = 96000.0;
    constexpr int block = 512;
    const int order = (int) state.range (0);

    CrossoverProcessor run;
    CrossoverProcessor::Record s;
    s.numChannels = 8;
    for (int o = 0; o < 8; ++o)
    {
        auto& out = s.channels[o];
        out.enabled = true;
        out.inputChannelMask = 1 + (o % 3);
        out.gain = -1.5f;
        out.revert = (o % 2) != 0;
        out.delay = 0.25f * (float) o;
        out.highPass = { 1, order, 60.0f * (float) (o + 1), true };
        out.lowPass = { 1, order, 1500.0f * (float) (o + 1), true };
    }
    run.setRecord (s);
    run.prepare ({ fs, (juce::uint32) block, 8 });
    run.bypassed = false;

    juce::AudioBuffer<float> input (2, (int) fs), io (8, block);
    juce::Random r (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, 0.5f * (r.nextFloat() * 2 - 1));

    for (auto _ : state)
        for (int start = 0; start + block <= input.getNumSamples(); start += block)
        {
            io.copyFrom (0, 0, input, 0, start, block);
            io.copyFrom (1, 0, input, 1, start, block);
            juce::dsp::AudioBlock<float> b (io);
            run.process (juce::dsp::ProcessContextReplacing<float> (b));
            benchmark::DoNotOptimize (io.getReadPointer (7));
        }
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (crossoverEightOutputs)->Arg (4)->Arg (24)->Unit (benchmark::kMillisecond);
