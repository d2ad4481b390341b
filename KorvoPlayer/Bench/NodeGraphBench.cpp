/*
 * Builds a graph description out of dynamic objects, hands it to a ZavivDSPProcessor and times how
 * fast that graph processes audio in place. The helpers make single nodes and connections,
 * twentyNodeGraph strings them into one chain with a side branch from the input, and the benchmark
 * loads the result once, before any timing. The processor has to be prepared and has to accept the
 * graph before the loop starts. A refusal ends the run with an error instead of a figure.
 */
#include <benchmark/benchmark.h>
#include "DSP/ZavivDSPProcessor.h"

// One second of 96 kHz stereo noise through a 20-node graph with a custom node, in 512-sample
// blocks on one core. "xRealTime" is seconds of audio per second of CPU.
namespace nodegraphbench
{
constexpr double fs = 96000.0;
constexpr int block = 512;

juce::var node (const juce::String& id, const juce::String& type, juce::var parameters = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("type", type);
    // A void var, which the chain gives for nodes without settings, becomes an empty object, so
    // the property always holds a value.
    o->setProperty ("parameters", parameters.isVoid() ? juce::var (new juce::DynamicObject()) : parameters);
    return juce::var (o);
}

juce::var wire (const juce::String& from, const juce::String& to, int toPort = 0)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("fromNode", from);
    o->setProperty ("toNode", to);
    o->setProperty ("toPort", toPort);
    return juce::var (o);
}

juce::var twentyNodeGraph()
{
    auto params = [] (std::initializer_list<std::pair<const char*, juce::var>> p)
    {
        auto* o = new juce::DynamicObject();
        for (auto& [k, v] : p)
            o->setProperty (k, v);
        return juce::var (o);
    };
    juce::Array<juce::var> nodes, wires;
    nodes.add (node ("in", "inputNode"));
    // These 18 entries plus "in" and "out" make the 20 nodes the benchmark checks for, so a change
    // of length must be matched there.
    const std::pair<const char*, juce::var> chain[] = {
        { "generalFilter", params ({ { "frequency", 8000 }, { "filterType", "LP" } }) },
        { "peakingEQ", params ({ { "gain", 3 }, { "frequency", 1000 } }) },
        { "customNode", params ({ { "code", "let g = 0.8; s0 = s0 * 0.99 + inputL * 0.01; outL = inputL * g + s0; outR = inputR * g - s0" } }) },
        { "compressor", params ({ { "threshold", -20 }, { "ratio", 4 } }) },
        { "shelvingEQ", params ({ { "gain", -2 }, { "frequency", 200 } }) },
        { "softClip", params ({ { "gain", 2 }, { "threshold", 0.9 } }) },
        { "delay", params ({ { "delayTime", 12 } }) },
        { "linearGain", params ({ { "gain", 0.7 } }) },
        { "butterworthFilter", params ({ { "frequency", 60 }, { "filterType", "HP" }, { "order", 4 } }) },
        { "stateVariableFilter", params ({ { "frequency", 3000 } }) },
        { "tremolo", params ({ { "lfoRate", 4 } }) },
        { "volumeSlew", params ({ { "gain", 0.9 } }) },
        { "saturation", params ({ { "offset", 0.3 } }) },
        { "limiter", params ({ { "threshold", 0.9 } }) },
        { "dcBlockFilter", {} },
        { "crossfade", params ({ { "gain", 0.3 } }) },
        { "msEncode", {} },
        { "msDecode", {} },
    };
    juce::String previous = "in";
    int k = 0;
    for (auto& [type, p] : chain)
    {
        const auto id = "n" + juce::String (k++);
        nodes.add (node (id, type, p));
        wires.add (wire (previous, id));
        // The crossfade is the sixteenth entry, so n15 gets n14 on port 0 and the unprocessed
        // input on port 1.
        if (juce::String (type) == "crossfade")
            wires.add (wire ("in", id, 1));
        previous = id;
    }
    nodes.add (node ("out", "outputNode"));
    wires.add (wire (previous, "out"));
    auto* doc = new juce::DynamicObject();
    doc->setProperty ("nodes", nodes);
    doc->setProperty ("connections", wires);
    return juce::var (doc);
}

static void BM_NodeGraph20WithCustomNode96k (benchmark::State& state)
{
    ZavivDSPProcessor graph;
    graph.prepare ({ fs, block, 2 });
    graph.bypassed = false;
    const auto doc = twentyNodeGraph();
    if (graph.setGraphFromJson (doc).failed() || doc["nodes"].size() != 20)
    {
        state.SkipWithError ("graph refused");
        return;
    }
    juce::AudioBuffer<float> source (2, (int) fs), work (2, (int) fs);
    juce::Random r (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, 0.5f * (r.nextFloat() * 2 - 1));

    for (auto _ : state)
    {
        // Processing overwrites work, so without this copy each pass would be fed the output of
        // the one before. The copy is part of the measured time.
        work.makeCopyOf (source, true);
        for (int s = 0; s < work.getNumSamples(); s += block)
        {
            // 96,000 is not a multiple of 512: 187 full blocks cover 95,744 samples and the last
            // block holds 256.
            const int len = std::min (block, work.getNumSamples() - s);
            juce::dsp::AudioBlock<float> ab (work.getArrayOfWritePointers(), 2, (size_t) s, (size_t) len);
            graph.process (juce::dsp::ProcessContextReplacing<float> (ab));
        }
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    // One iteration is one second of audio, so the iteration count already is the seconds: 50
    // iterations in 0.5 s of CPU give 100.
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_NodeGraph20WithCustomNode96k)->Unit (benchmark::kMillisecond);
} // namespace nodegraphbench
