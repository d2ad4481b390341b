#include <benchmark/benchmark.h>
#include "Utils/Engine/AudioLoudnessAnalyzer.h"

#include <cstring>
#include <vector>

// The whole-file loudness measurement the library runs on every track, over a decoded track held
// in memory (so the figure is the measurement's, not a decoder's). "xRealTime" is seconds of
// audio measured per second of CPU on one core. Arguments: rate, channels.
namespace
{
class MemoryReader : public juce::AudioFormatReader
{
public:
    MemoryReader (const std::vector<std::vector<float>>& channelData, double rate)
        : juce::AudioFormatReader (nullptr, "Memory"), data (channelData)
    {
        sampleRate = rate;
        numChannels = (unsigned int) data.size();
        lengthInSamples = (juce::int64) data[0].size();
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                std::memcpy (reinterpret_cast<float*> (dest[c]) + offset, data[(size_t) c].data() + start, (size_t) num * sizeof (float));
        return true;
    }

private:
    const std::vector<std::vector<float>>& data;
};

void BM_LoudnessWholeFile (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int channels = (int) state.range (1);
    const int seconds = 30;
    std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> ((size_t) (rate * seconds)));
    juce::Random rnd (5);
    for (auto& ch : data)
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] = 0.3f * (float) std::sin (0.05 * (double) i) + 0.1f * (rnd.nextFloat() * 2 - 1);

    for (auto _ : state)
    {
        MemoryReader reader (data, rate);
        benchmark::DoNotOptimize (AudioLoudnessAnalyzer::analyzeReader (reader));
    }
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_LoudnessWholeFile)->Args ({ 44100, 2 })->Args ({ 96000, 1 })->Unit (benchmark::kMillisecond);
} // namespace
