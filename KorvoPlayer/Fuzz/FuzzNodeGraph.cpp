// The node-graph reader and loader on arbitrary text, then one block of the adopted graph:
// whatever the document, the load either succeeds or is refused, and the output that reaches
// the device is finite and within full scale.

#include "DSP/ZavivDSPProcessor.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static ZavivDSPProcessor* graph = [] {
        auto* g = new ZavivDSPProcessor();
        g->prepare ({ 48000.0, 256, 2 });
        g->bypassed = false;
        return g;
    }();

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto result = graph->setGraphFromJson (text);
    if (result.failed() && result.getErrorMessage().isEmpty())
        __builtin_trap();

    // Written back and read again, an accepted document loads again.
    if (result.wasOk() && graph->setGraphFromJson (juce::JSON::toString (graph->toJson())).failed())
        __builtin_trap();

    juce::AudioBuffer<float> b (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        b.setSample (0, i, std::sin ((float) i * 0.1f));
        b.setSample (1, i, (i & 16) ? 1.0f : -1.0f);
    }
    juce::dsp::AudioBlock<float> block (b);
    graph->process (juce::dsp::ProcessContextReplacing<float> (block));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            if (! (std::abs (b.getSample (ch, i)) <= 1.0f))
                __builtin_trap();
    return 0;
}
