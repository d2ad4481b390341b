// One frame of the main window at 1728 x 972 (90 % of a 1920 x 1080 display): backdrop,
// title and transport strips, the sidebar's navigation list and the sparkle overlay.
#include "KorvoPch.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>

namespace
{
struct Window
{
    Window()
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        AppPaths::setDataFolderOverride (folder.getChildFile ("data"));
        component = std::make_unique<MainComponent>();
        bool loaded = false;
        component->onLibraryLoaded = [&loaded] { loaded = true; };
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (! loaded && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        component->setSize (1728, 972);
    }

    ~Window()
    {
        component.reset();
        AppPaths::setDataFolderOverride ({});
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder = juce::File::createTempFile ("korvo-bench-window");
    std::unique_ptr<MainComponent> component;
};

void BM_PaintMainWindowFrame (benchmark::State& state)
{
    static Window window;
    auto& c = *window.component;
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_PaintMainWindowFrame)->Unit (benchmark::kMillisecond);

// The same frame through a clip of many rectangles, as a window's first paint or an expose after
// being covered hands it over: each shape filled against such a clip walks the whole list.
void BM_PaintMainWindowFrameThroughManyRectangles (benchmark::State& state)
{
    static Window window;
    auto& c = *window.component;
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::RectangleList<int> strips;
    for (int y = 0; y < c.getHeight(); y += 4)
        strips.addWithoutMerging ({ 0, y, c.getWidth() - (y % 8), 3 });
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (strips);
        c.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_PaintMainWindowFrameThroughManyRectangles)->Unit (benchmark::kMillisecond);
} // namespace
