// One frame of the DSP window at 1728 x 972 with the equaliser tab, painted headless; and the
// same while a band is dragged on the graph (each frame follows one drag step, so the
// response is recomputed every frame).
#include "KorvoPch.h"
#include "DspWindowBenchRig.h"
#include "UI/DspWindow/EqualizerControl.h"

namespace
{
using korvobench::leftButtonAt;

struct DspWindow : korvobench::DspWindowRig
{
    DspWindow() : DspWindowRig ("korvo-bench-dsp", [] (PlaybackEngine& engine) { engine.equalizer.bypassed = false; })
    {
        panel->selectTab (0);
    }
};

DspWindow& window()
{
    static DspWindow w;
    return w;
}

void BM_PaintDspWindowEqualizer (benchmark::State& state)
{
    auto& c = *window().panel;
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    for (auto _ : state)
        korvobench::paintWholeFrame (c, image);
}
BENCHMARK (BM_PaintDspWindowEqualizer)->Unit (benchmark::kMillisecond);

void BM_PaintDspWindowWhileDraggingABand (benchmark::State& state)
{
    auto& c = *window().panel;
    auto& display = window().panel->getEqualizerControl()->display;
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    display.mouseDown (leftButtonAt (display, { 300.0f, 80.0f }));
    int step = 0;
    for (auto _ : state)
    {
        const float y = 40.0f + (float) (step++ % 60);
        display.mouseDrag (leftButtonAt (display, { 300.0f + (float) (step % 40), y }));
        korvobench::paintWholeFrame (c, image);
    }
    display.mouseUp (leftButtonAt (display, { 300.0f, 80.0f }));
}
BENCHMARK (BM_PaintDspWindowWhileDraggingABand)->Unit (benchmark::kMillisecond);
} // namespace
