#pragma once

#include "KorvoPch.h"
#include "FrameSamples.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include <benchmark/benchmark.h>

namespace korvobench
{
// The DSP window at 1728 x 972 on a started engine, with the assets and fonts it paints with, its
// data in a temporary folder that goes with it. `setUp` readies the effects before the window is
// built, as the player's saved state would be.
struct DspWindowRig
{
    DspWindowRig (const char* tempName, const std::function<void (PlaybackEngine&)>& setUp)
        : folder (juce::File::createTempFile (tempName))
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        AppPaths::setDataFolderOverride (folder.getChildFile ("data"));
        engine.initialise();
        setUp (engine);
        panel = std::make_unique<DSPPanel> (engine);
        panel->setSize (1728, 972);
    }

    ~DspWindowRig()
    {
        panel.reset();
        engine.shutdown();
        AppPaths::setDataFolderOverride ({});
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder;
    PlaybackEngine engine;
    std::unique_ptr<DSPPanel> panel;
};

// A left-button mouse event at `p` on `c`, for drag steps.
inline juce::MouseEvent leftButtonAt (juce::Component& c, juce::Point<float> p)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

// One whole frame of `c` into `image`.
inline void paintWholeFrame (juce::Component& c, juce::Image& image, bool ignoreAlphaLevel = true)
{
    {
        juce::Graphics g (image);
        c.paintEntireComponent (g, ignoreAlphaLevel);
    }
    benchmark::DoNotOptimize (image.getPixelData());
}

// Counters p50_ms and p95_ms: the samples at n / 2 and n * 95 / 100 of the sorted frame times.
inline void reportFrameQuantiles (benchmark::State& state, std::vector<double> ms)
{
    std::sort (ms.begin(), ms.end());
    if (! ms.empty())
    {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[juce::jmin (ms.size() - 1, ms.size() * 95 / 100)];
    }
}

// One timed frame: `beforeFrame`, then the whole frame. Not inlined, so a profiler can collect
// the steady frames alone (valgrind --toggle-collect='korvobench::timedFrame*').
[[gnu::noinline]] inline double timedFrame (juce::Component& c, juce::Image& image, const std::function<void()>& beforeFrame)
{
    const auto start = juce::Time::getHighResolutionTicks();
    if (beforeFrame)
        beforeFrame();
    paintWholeFrame (c, image);
    return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
}

// Paints whole frames of `c`, timing each; `beforeFrame` runs inside the timed frame, as a drag
// step runs before the repaint it causes. Each frame's time is also the iteration's manual time,
// for benchmarks that use it. One untimed frame first builds the tab's picture and loads its
// glyphs, which happens once per tab and not per frame. The tenth timed frame (the last when
// there are fewer) goes to writeFrameIfAsked: two builds run their drag steps in the same order.
inline void timedFrames (benchmark::State& state, juce::Component& c, const juce::String& frameName,
                         const std::function<void()>& beforeFrame = {})
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    paintWholeFrame (c, image);
    std::vector<double> ms;
    bool written = false;
    for (auto _ : state)
    {
        const double seconds = timedFrame (c, image, beforeFrame);
        state.SetIterationTime (seconds);
        ms.push_back (seconds * 1000.0);
        if (ms.size() == 10)
        {
            writeFrameIfAsked (frameName, image);
            written = true;
        }
    }
    if (! written)
        writeFrameIfAsked (frameName, image);
    reportFrameQuantiles (state, std::move (ms));
}
} // namespace korvobench
