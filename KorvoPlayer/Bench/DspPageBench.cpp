/*
 * Every benchmark here builds its own Rig before the loop, so the set-up is never timed. The Rig
 * owns the processors, hands pointers to them to the page through a DspEffectBank, and puts sinks
 * where the page's scripts and events would leave. It then announces the page as ready and
 * publishes the graph that the event tick reports on. In the loop, a FrameSamples brackets one
 * page call per iteration, and reportWallAndCpu turns the samples into counters afterwards.
 */
#include <benchmark/benchmark.h>
#include "FrameSamples.h"
#include "UI/WebViewDSPComponent.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/FFTAnalyzer.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/ReverbProcessor.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include "DSP/ZavivDSPProcessor.h"

// The web DSP page host's message-thread work, without a web view (scripts and events go to
// no-op sinks): the state snapshot, one setter call with its snapshot, and one live-event tick
// over a 64-node graph with a scope. Goals: snapshot 2 ms; a tick well inside 33 ms. Each call
// is timed alone (p50_ms/p95_ms wall, cpu_* of this thread), since a stall matters more than the mean.
namespace dsppagebench_detail
{
// The page is declared after the processors, so it is destroyed before the objects its bank points
// to. The sinks capture `this`, so a rig has to stay where it was built.
struct Rig
{
    EqualizerProcessor equalizer;
    ReverbProcessor reverb;
    SpeakerSimulationProcessor speaker;
    TubeSaturationProcessor tube;
    TransientShaperProcessor transient;
    Muses02Processor muses;
    MidSidePhaseRotationProcessor midSide;
    PsychoacousticTargetEQProcessor psycho;
    CrossoverProcessor crossover;
    DSEEProcessor dsee;
    ZavivDSPProcessor graph;
    FFTAnalyzer analyser;
    std::unique_ptr<WebViewDSPComponent> page;
    size_t bytes = 0;

    Rig()
    {
        // Static, so JUCE starts with the first rig and stays up until the program ends. The
        // benchmark library can call a benchmark function several times while it looks for an
        // iteration count, and each call builds a new rig.
        static juce::ScopedJuceInitialiser_GUI init;
        const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
        equalizer.prepare (spec);
        analyser.prepare (spec);
        graph.prepare (spec);
        DspEffectBank b;
        b.equalizer = &equalizer; b.reverb = &reverb; b.speakerSimulation = &speaker; b.tubeSaturation = &tube;
        b.transientShaper = &transient; b.muses02 = &muses; b.midSidePhaseRotation = &midSide; b.psychoacousticEQ = &psycho;
        b.crossover = &crossover; b.dsee = &dsee; b.zavivDsp = &graph; b.fftAnalyzer = &analyser;
        page = std::make_unique<WebViewDSPComponent> (nullptr, b);
        page->pageScriptSink = [this] (const juce::String& s) { bytes += (size_t) s.getNumBytesAsUTF8(); };
        // An object payload adds one, not its length as text, so this sink puts no JSON formatting
        // into the measured tick.
        page->pageEventSink = [this] (const juce::String&, const juce::var& v) { bytes += v.isObject() ? 1u : 0u; };
        // Comes after both sinks are set, so anything the page sends on becoming ready already has
        // somewhere to go.
        page->handlePageReady();

        auto g = std::make_shared<ZavivGraph>();
        for (int i = 0; i < 64; ++i)
        {
            ZavivGraphNode n;
            n.id = "node" + juce::String (i);
            n.type = i == 10 ? "oscilloscope" : "linearGain";
            g->nodes.push_back (n);
        }
        graph.graph.store (g);
        graph.nodeLevelCount = 64;
        // Has to name the node that was given the "oscilloscope" type in the loop above, index 10
        // of 0 to 63. No audio runs through the graph in this rig, so the level count and the
        // scope slot are filled in by hand.
        graph.scopeSlots[0].nodeIndex = 10;
        graph.scopeSlots[0].sampleCount = 128;
        graph.scopeSlots[0].ready = true;
    }
};
} // namespace dsppagebench_detail

static void BM_DspPageSnapshot (benchmark::State& state)
{
    dsppagebench_detail::Rig rig;
    korvobench::FrameSamples samples;
    for (auto _ : state)
    {
        samples.start();
        benchmark::DoNotOptimize (rig.page->buildDataJson());
        samples.stop();
    }
    korvobench::reportWallAndCpu (state, samples);
}
BENCHMARK (BM_DspPageSnapshot)->Unit (benchmark::kMicrosecond);

static void BM_DspPageSetterWithSnapshot (benchmark::State& state)
{
    dsppagebench_detail::Rig rig;
    double v = 0.0;
    korvobench::FrameSamples samples;
    for (auto _ : state)
    {
        samples.start();
        rig.page->setParameter (5, "warmth", v);
        samples.stop();
        // Steps outside the timed span. The value climbs from 0 by 0.01 and returns to 0 once it
        // is past 0.9, so no call repeats the value of the one before.
        v = v > 0.9 ? 0.0 : v + 0.01;
    }
    korvobench::reportWallAndCpu (state, samples);
}
BENCHMARK (BM_DspPageSetterWithSnapshot)->Unit (benchmark::kMicrosecond);

static void BM_DspPageEventTick64Nodes (benchmark::State& state)
{
    dsppagebench_detail::Rig rig;
    korvobench::FrameSamples samples;
    for (auto _ : state)
    {
        samples.start();
        rig.page->pushFftData();
        samples.stop();
    }
    korvobench::reportWallAndCpu (state, samples);
}
BENCHMARK (BM_DspPageEventTick64Nodes)->Unit (benchmark::kMicrosecond);
