// Frames of the DSP window at 1728 x 972 painted headless with the compressor (each mode),
// MUSES02, dual delay, mid/side and reverb tabs, and while the MUSES02 tone graph is dragged
// (each frame follows one drag step). Counters p50_ms and p95_ms give the frame-time quantiles.
#include "KorvoPch.h"
#include "UI/DspWindow/CompressorControl.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/MidSidePhaseRotationControl.h"
#include "UI/DspWindow/Muses02Control.h"
#include "UI/DspWindow/ReverbControl.h"
#include "UI/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/PlaybackEngine.h"
#include <benchmark/benchmark.h>

namespace dsptabsbench
{
struct Window
{
    Window()
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        AppPaths::setDataFolderOverride (folder.getChildFile ("data"));
        engine.initialise();
        for (auto* flag : { &engine.compressor.bypassed, &engine.muses02.bypassed, &engine.dualDelay.bypassed,
                            &engine.midSidePhaseRotation.bypassed, &engine.reverb.bypassed })
            flag->store (false);
        panel = std::make_unique<DSPPanel> (engine);
        panel->setSize (1728, 972);
    }

    ~Window()
    {
        panel.reset();
        engine.shutdown();
        AppPaths::setDataFolderOverride ({});
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder = juce::File::createTempFile ("korvo-bench-dsptabs");
    PlaybackEngine engine;
    std::unique_ptr<DSPPanel> panel;
};

Window& window()
{
    static Window w;
    return w;
}

juce::MouseEvent at (juce::Component& c, juce::Point<float> p)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

// Paints whole frames, timing each; `beforeFrame` runs inside the timed frame, as a drag step
// runs before the repaint it causes.
void paintFrames (benchmark::State& state, const std::function<void()>& beforeFrame = {})
{
    auto& c = *window().panel;
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        if (beforeFrame)
            beforeFrame();
        {
            juce::Graphics g (image);
            c.paintEntireComponent (g, true);
        }
        benchmark::DoNotOptimize (image.getPixelData());
        const double seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        state.SetIterationTime (seconds);
        ms.push_back (seconds * 1000.0);
    }
    std::sort (ms.begin(), ms.end());
    if (! ms.empty())
    {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[juce::jmin (ms.size() - 1, ms.size() * 95 / 100)];
    }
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
    paintFrames (state);
}
// Tab id, mode (compressor: single band, multiband, Butter Comp; mid/side: its four modes).
BENCHMARK (BM_PaintDspTab)
    ->Args ({ 6, 0 })->Args ({ 6, 1 })->Args ({ 6, 2 })->Args ({ 4, 0 })->Args ({ 10, 0 })
    ->Args ({ 7, 0 })->Args ({ 7, 1 })->Args ({ 7, 2 })->Args ({ 7, 3 })->Args ({ 8, 0 })
    ->UseManualTime()->Unit (benchmark::kMillisecond);

void BM_PaintDspWindowWhileDraggingTheToneGraph (benchmark::State& state)
{
    auto& w = window();
    w.panel->selectTab (4);
    auto* muses = dynamic_cast<Muses02Control*> (w.panel->getControl (4));
    auto& graph = *muses->toneGraph;
    graph.mouseDown (at (graph, { 20.0f, 100.0f }));
    int step = 0;
    paintFrames (state, [&]
    {
        graph.mouseDrag (at (graph, { 20.0f, 20.0f + (float) (step++ % 150) }));
    });
    graph.mouseUp (at (graph, { 20.0f, 100.0f }));
}
BENCHMARK (BM_PaintDspWindowWhileDraggingTheToneGraph)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace dsptabsbench
