// Frames of the DSP window at 1728 x 972 with the air, monitoring, lo-fi, environment and
// crossover tabs, painted headless. Every frame redraws the tab's picture: the monitoring mode
// picture and the crossover response (eight outputs, filters on) are invalidated each time.
// Counters p50_ms and p95_ms give the frame-time quantiles.
#include "KorvoPch.h"
#include "DspWindowBenchRig.h"
#include "UI/DspWindow/FrequencyResponseComponent.h"
#include "UI/DspWindow/CrossoverControl.h"
#include "UI/DspWindow/MonitoringControl.h"

namespace outputtabsbench
{
korvobench::DspWindowRig& window()
{
    static korvobench::DspWindowRig w ("korvo-bench-dsp-tabs", [] (PlaybackEngine& engine)
    {
        for (auto* flag : { &engine.air.bypassed, &engine.monitoring.bypassed, &engine.loFi.bypassed, &engine.environment.bypassed,
                            &engine.crossover.bypassed })
            flag->store (false);
        // Eight outputs, each a band of its own.
        auto r = engine.crossover.getRecord();
        r.numChannels = 8;
        for (int i = 0; i < 8; ++i)
        {
            auto& c = r.channels[i];
            c.enabled = true;
            c.highPass = { i % 3, 2 + 2 * (i % 4), 40.0f * (float) std::pow (2.0, i), i > 0 };
            c.lowPass = { (i + 1) % 3, 8 - 2 * (i % 4), 80.0f * (float) std::pow (2.0, i), i < 7 };
        }
        engine.crossover.setRecord (r);
    });
    return w;
}

// state.range(0): tab id; state.range(1): the monitoring mode (tab 15) or the crossover's
// output count (tab 18).
void BM_PaintDspOutputTab (benchmark::State& state)
{
    auto& w = window();
    const int tab = (int) state.range (0);
    w.panel->selectTab (tab);
    if (tab == 15)
    {
        w.engine.monitoring.setMode ((int) state.range (1));
        w.panel->updateAllControlUI();
    }
    if (tab == 18)
    {
        auto r = w.engine.crossover.getRecord();
        r.numChannels = (int) state.range (1);
        w.engine.crossover.setRecord (r);
        w.panel->updateAllControlUI();
    }
    w.panel->setSize (1728, 972);
    auto* control = w.panel->getControl (tab);
    auto* xo = dynamic_cast<CrossoverControl*> (control);
    auto* mon = dynamic_cast<MonitoringControl*> (control);
    korvobench::timedFrames (state, *w.panel, "outputtab_" + juce::String (tab) + "_" + juce::String (state.range (1)), [xo, mon]
    {
        if (xo != nullptr)
            xo->responseView.repaint();
        if (mon != nullptr)
            mon->visual.repaint();
    });
}
BENCHMARK (BM_PaintDspOutputTab)
    ->Args ({ 14, 0 })
    ->Args ({ 15, 0 })
    ->Args ({ 15, 3 })
    ->Args ({ 15, 12 })
    ->Args ({ 15, 16 })
    ->Args ({ 16, 0 })
    ->Args ({ 17, 0 })
    ->Args ({ 18, 2 })
    ->Args ({ 18, 8 })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

// Eight outputs while the first output's high-pass cutoff is dragged: each frame follows one
// value step (the record changes, the response and that column are redrawn).
void BM_PaintDspWindowWhileDraggingACrossoverCutoff (benchmark::State& state)
{
    auto& w = window();
    w.panel->selectTab (18);
    auto r = w.engine.crossover.getRecord();
    r.numChannels = 8;
    w.engine.crossover.setRecord (r);
    w.panel->updateAllControlUI();
    w.panel->setSize (1728, 972);
    auto* xo = dynamic_cast<CrossoverControl*> (w.panel->getControl (18));
    auto& cutoff = xo->columns[0]->hpCutoff;
    int step = 0;
    korvobench::timedFrames (state, *w.panel, "crossoverdrag", [&]
    {
        cutoff.setValue (30.0 + (step++ % 200), juce::sendNotificationSync);
    });
}
BENCHMARK (BM_PaintDspWindowWhileDraggingACrossoverCutoff)->UseManualTime()->Unit (benchmark::kMillisecond);

// The response graph alone, eight outputs.
void BM_PaintCrossoverResponse (benchmark::State& state)
{
    auto& w = window();
    FrequencyResponseComponent view (&w.engine.crossover);
    view.setSize (1526, 260);
    juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    for (auto _ : state)
        korvobench::paintWholeFrame (view, image, false);
}
BENCHMARK (BM_PaintCrossoverResponse)->Unit (benchmark::kMillisecond);
} // namespace outputtabsbench

