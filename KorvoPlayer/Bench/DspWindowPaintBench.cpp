// One frame of the DSP window at 1728 x 972 with the equaliser tab, painted headless; and the
// same while a band is dragged on the graph (each frame follows one drag step, so the
// response is recomputed every frame).
#include "KorvoPch.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/EqualizerControl.h"
#include "UI/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/PlaybackEngine.h"
#include <benchmark/benchmark.h>

namespace
{
struct DspWindow
{
    DspWindow()
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        AppPaths::setDataFolderOverride (folder.getChildFile ("data"));
        engine.initialise();
        engine.equalizer.bypassed = false;
        panel = std::make_unique<DSPPanel> (engine);
        panel->setSize (1728, 972);
        panel->selectTab (0);
    }

    ~DspWindow()
    {
        panel.reset();
        engine.shutdown();
        AppPaths::setDataFolderOverride ({});
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder = juce::File::createTempFile ("korvo-bench-dsp");
    PlaybackEngine engine;
    std::unique_ptr<DSPPanel> panel;
};

DspWindow& window()
{
    static DspWindow w;
    return w;
}

juce::MouseEvent at (juce::Component& c, juce::Point<float> p)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

void BM_PaintDspWindowEqualizer (benchmark::State& state)
{
    auto& c = *window().panel;
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_PaintDspWindowEqualizer)->Unit (benchmark::kMillisecond);

void BM_PaintDspWindowWhileDraggingABand (benchmark::State& state)
{
    auto& c = *window().panel;
    auto& display = window().panel->getEqualizerControl()->display;
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    display.mouseDown (at (display, { 300.0f, 80.0f }));
    int step = 0;
    for (auto _ : state)
    {
        const float y = 40.0f + (float) (step++ % 60);
        display.mouseDrag (at (display, { 300.0f + (float) (step % 40), y }));
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    display.mouseUp (at (display, { 300.0f, 80.0f }));
}
BENCHMARK (BM_PaintDspWindowWhileDraggingABand)->Unit (benchmark::kMillisecond);
} // namespace
