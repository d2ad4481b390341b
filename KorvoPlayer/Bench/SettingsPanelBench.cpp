// The settings window at 1000 x 750: from the request to the first painted frame (window made,
// page built from the store, painted), a reopen (page rebuilt and painted), and one frame of
// scrolling the page.
#include "KorvoPch.h"
#include "FrameSamples.h"
#include "UI/SettingsPanel.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"
#include <benchmark/benchmark.h>

namespace settingspanelbench
{
// One instance serves all three benchmarks, so start-up happens once. Member order matters: init
// is declared first, so JUCE is running before devices is constructed and stays up until devices
// is destroyed, because members are destroyed in reverse order.
struct SettingsRig
{
    SettingsRig()
    {
        // Assets are loaded before the fonts are filled from them, and the data folder is
        // redirected before any panel is built.
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        AppPaths::setDataFolderOverride (folder);
        SharedSettings::shutdown();
        devices.initialiseWithDefaultDevices (0, 2);
    }

    ~SettingsRig()
    {
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride ({});
        folder.deleteRecursively();
    }

    std::unique_ptr<SettingsPanel> open()
    {
        SettingsPanel::Callbacks cb;
        // The lambda captures this and hands out a pointer to the rig's own device manager. That
        // holds because the rig is static and the panels are locals of the benchmark functions.
        cb.getDeviceManager = [this] { return &devices; };
        auto panel = std::make_unique<SettingsPanel> (std::move (cb));
        panel->setSize (1000, 750);
        panel->resized();
        panel->buildContent();
        return panel;
    }

    juce::ScopedJuceInitialiser_GUI init;
    // createTempFile only picks an unused name in the temp directory; it creates nothing on disk.
    juce::File folder = juce::File::createTempFile ("korvo-bench-settings");
    juce::AudioDeviceManager devices;
};

SettingsRig& rig()
{
    // Built on the first call. Each benchmark calls rig() ahead of its loop, so this cost stays
    // out of the timings.
    static SettingsRig instance;
    return instance;
}

void BM_SettingsOpenToFirstFrame (benchmark::State& state)
{
    auto& r = rig();
    juce::Image image (juce::Image::ARGB, 1000, 750, true);
    korvobench::FrameSamples samples;
    for (auto _ : state)
    {
        samples.start();
        auto panel = r.open();
        juce::Graphics g (image);
        panel->paintEntireComponent (g, true);
        samples.stop();
        // Destroying the panel is kept out of both clocks: samples has already stopped, and the
        // benchmark timer is paused. The next pass then starts with no panel.
        state.PauseTiming();
        panel.reset();
        state.ResumeTiming();
    }
    korvobench::reportWallAndCpu (state, samples);
}
BENCHMARK (BM_SettingsOpenToFirstFrame)->Unit (benchmark::kMillisecond)->Iterations (30);

void BM_SettingsReopenToFirstFrame (benchmark::State& state)
{
    auto& r = rig();
    auto panel = r.open();
    juce::Image image (juce::Image::ARGB, 1000, 750, true);
    korvobench::FrameSamples samples;
    for (auto _ : state)
    {
        samples.start();
        // The panel made before the loop is kept, so a pass covers rebuilding the page and
        // painting it, not constructing the window.
        panel->buildContent();
        juce::Graphics g (image);
        panel->paintEntireComponent (g, true);
        samples.stop();
    }
    korvobench::reportWallAndCpu (state, samples);
}
BENCHMARK (BM_SettingsReopenToFirstFrame)->Unit (benchmark::kMillisecond)->Iterations (30);

void BM_SettingsScrollFrame (benchmark::State& state)
{
    auto& r = rig();
    auto panel = r.open();
    auto& view = panel->getViewport();
    const auto range = panel->getContent().getHeight() - view.getViewHeight();
    juce::Image image (juce::Image::ARGB, 1000, 750, true);
    korvobench::FrameSamples samples;
    int y = 0, step = 40, frameNumber = 0;
    for (auto _ : state)
    {
        // Turns round at either end instead of jumping back to the top. With a range of 100, y
        // runs 40, 80, 40, 0, 40. This relies on the page being at least one step taller than the
        // view.
        if (y + step > range || y + step < 0)
            step = -step;
        y += step;
        samples.start();
        view.setViewPosition (0, y);
        juce::Graphics g (image);
        panel->paintEntireComponent (g, true);
        samples.stop();
        // Picks frames 10, 55, 100, 145 and 190 of the 200, after samples has stopped.
        if (++frameNumber % 45 == 10)
            korvobench::writeFrameIfAsked ("settings_scroll_" + juce::String (frameNumber), image);
    }
    korvobench::reportWallAndCpu (state, samples);
    state.counters["page_height"] = (double) panel->getContent().getHeight();
}
BENCHMARK (BM_SettingsScrollFrame)->Unit (benchmark::kMillisecond)->Iterations (200);
} // namespace settingspanelbench
