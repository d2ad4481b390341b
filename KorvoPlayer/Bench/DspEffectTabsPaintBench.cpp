// One frame of the DSP window at 1728 x 972 showing the psychoacoustic EQ, DSEE, tube
// saturation and transient shaper tabs, painted headless, with the effects switched on so the
// curves are drawn in full. Counters p50_ms and p95_ms give the per-frame spread.
#include "KorvoPch.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/PlaybackEngine.h"
#include <benchmark/benchmark.h>

namespace effecttabsbench
{
struct TabsWindow
{
    TabsWindow()
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        AppPaths::setDataFolderOverride (folder.getChildFile ("data"));
        engine.initialise();
        engine.psychoacousticEQ.bypassed = false;
        engine.psychoacousticEQ.setPreset (1);
        engine.dsee.bypassed = false;
        auto p = engine.dsee.getParameters();
        p.restorationStartHz = 3000.0f;
        p.crossoverHz = 8000.0f;
        engine.dsee.setParameters (p);
        engine.tubeSaturation.bypassed = false;
        engine.transientShaper.bypassed = false;
        panel = std::make_unique<DSPPanel> (engine);
        panel->setSize (1728, 972);
    }

    ~TabsWindow()
    {
        panel.reset();
        engine.shutdown();
        AppPaths::setDataFolderOverride ({});
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder = juce::File::createTempFile ("korvo-bench-dsp-tabs");
    PlaybackEngine engine;
    std::unique_ptr<DSPPanel> panel;
};

TabsWindow& tabsWindow()
{
    static TabsWindow w;
    return w;
}

void paintTab (benchmark::State& state)
{
    auto& c = *tabsWindow().panel;
    c.selectTab ((int) state.range (0));
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        {
            juce::Graphics g (image);
            c.paintEntireComponent (g, true);
        }
        benchmark::DoNotOptimize (image.getPixelData());
        ms.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);
    }
    std::sort (ms.begin(), ms.end());
    if (! ms.empty())
    {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[juce::jmin (ms.size() - 1, ms.size() * 95 / 100)];
    }
}

// Arguments are tab ids: 1 psychoacoustic EQ, 2 DSEE, 3 tube saturation, 5 transient shaper.
BENCHMARK (paintTab)->Name ("BM_PaintDspEffectTab")->Arg (1)->Arg (2)->Arg (3)->Arg (5)->Unit (benchmark::kMillisecond)->MinTime (1.0);
} // namespace effecttabsbench
