// Frames of the DSP window at 1728 x 972 painted headless with the compressor (each mode),
// MUSES02, dual delay, mid/side and reverb tabs, and while the MUSES02 tone graph is dragged
// (each frame follows one drag step). Counters p50_ms and p95_ms give the frame-time quantiles.
#include "KorvoPch.h"
#include "DspWindowBenchRig.h"
#include "UI/DspWindow/CompressorControl.h"
#include "UI/DspWindow/MidSidePhaseRotationControl.h"
#include "UI/DspWindow/Muses02Control.h"
#include "UI/DspWindow/ReverbControl.h"

namespace dsptabsbench
{
using korvobench::leftButtonAt;

korvobench::DspWindowRig& window()
{
    static korvobench::DspWindowRig w ("korvo-bench-dsptabs", [] (PlaybackEngine& engine)
    {
        for (auto* flag : { &engine.compressor.bypassed, &engine.muses02.bypassed, &engine.dualDelay.bypassed,
                            &engine.midSidePhaseRotation.bypassed, &engine.reverb.bypassed })
            flag->store (false);
    });
    return w;
}

void BM_PaintDspTab (benchmark::State& state)
{
    const int id = (int) state.range (0);
    auto& w = window();
    w.panel->selectTab (id);
    if (id == 6)
        w.engine.compressor.setPresetForMode ((int) state.range (1), 0);
    if (id == 7)
    {
        auto q = w.engine.midSidePhaseRotation.getParameters();
        q.mode = (int) state.range (1);
        w.engine.midSidePhaseRotation.setParameters (q);
    }
    w.panel->updateAllControlUI();
    korvobench::timedFrames (state, *w.panel, "tab_" + juce::String (id) + "_" + juce::String (state.range (1)));
}
// Tab id, mode (compressor: single band, multiband, Butter Comp; mid/side: its four modes).
BENCHMARK (BM_PaintDspTab)
    ->Args ({ 6, 0 })->Args ({ 6, 1 })->Args ({ 6, 2 })->Args ({ 4, 0 })->Args ({ 10, 0 })
    ->Args ({ 7, 0 })->Args ({ 7, 1 })->Args ({ 7, 2 })->Args ({ 7, 3 })->Args ({ 8, 0 })
    ->UseManualTime()->Unit (benchmark::kMillisecond);

// The multiband compressor while the low band's threshold fader is dragged: each frame follows
// one value step.
void BM_PaintDspWindowWhileDraggingACompressorFader (benchmark::State& state)
{
    auto& w = window();
    w.panel->selectTab (6);
    w.engine.compressor.setPresetForMode (1, 0);
    w.panel->updateAllControlUI();
    auto* compressor = dynamic_cast<CompressorControl*> (w.panel->getControl (6));
    auto& slider = compressor->bands[0]->threshold.slider;
    int step = 0;
    korvobench::timedFrames (state, *w.panel, "compressordrag", [&]
    {
        slider.setValue (-40.0 + (step++ % 400) * 0.1, juce::sendNotificationSync);
    });
}
BENCHMARK (BM_PaintDspWindowWhileDraggingACompressorFader)->UseManualTime()->Unit (benchmark::kMillisecond);

void BM_PaintDspWindowWhileDraggingTheToneGraph (benchmark::State& state)
{
    auto& w = window();
    w.panel->selectTab (4);
    auto* muses = dynamic_cast<Muses02Control*> (w.panel->getControl (4));
    auto& graph = *muses->toneGraph;
    graph.mouseDown (leftButtonAt (graph, { 20.0f, 100.0f }));
    int step = 0;
    korvobench::timedFrames (state, *w.panel, "tonegraphdrag", [&]
    {
        graph.mouseDrag (leftButtonAt (graph, { 20.0f, 20.0f + (float) (step++ % 150) }));
    });
    graph.mouseUp (leftButtonAt (graph, { 20.0f, 100.0f }));
}
BENCHMARK (BM_PaintDspWindowWhileDraggingTheToneGraph)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace dsptabsbench
