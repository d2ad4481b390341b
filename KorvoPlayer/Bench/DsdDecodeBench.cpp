#include "KorvoPch.h"

#include "../Tests/Audio/DsdFixtures.h"
#include "Utils/AudioIO/DsdAudioFormat.h"

#include <benchmark/benchmark.h>

namespace
{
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
    {
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));

        for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 4096)
            reader->read (&buffer, 0, 4096, pos, true, true);

        samples += reader->lengthInSamples;
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }

    file.deleteFile();
    state.SetItemsProcessed (samples);
    state.counters["realtime_x"] = benchmark::Counter ((double) samples / 88200.0, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_DsdDecodeDsf)->Arg (2822400)->Arg (5644800)->Arg (11289600)->Unit (benchmark::kMillisecond);
