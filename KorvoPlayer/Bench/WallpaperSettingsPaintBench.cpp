// Frames of the wallpaper settings window at the size a 1728 x 972 main window gives it
// (1382 x 778): a web page with a schema of ten properties in the right column, eight preset
// cards with pictures, and a lyrics style with four sliders. "Idle" repaints the whole content
// (an exposure); "first" does so with every kept image out of date (an opening); "drag" moves a page property slider and a lyrics slider
// each frame (their callbacks run, as they do for the user) and repaints what the two sliders
// mark dirty, as the window's peer would.
#include "KorvoPch.h"
#include "FrameSamples.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Theme/Theme.h"
#include "UI/WallpaperStyleWindow.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"

namespace wpbench_detail
{
const char* benchSchema = R"({"groups":[{"title":"Look","items":[
    {"key":"tint","type":"color","label":"Background","def":"#204080"},
    {"key":"glow","type":"color","label":"Glow colour","def":""},
    {"key":"speed","type":"slider","label":"Drift speed","min":0,"max":5,"step":0.5,"def":1,"unit":"x"},
    {"key":"size","type":"slider","label":"Size","min":10,"max":200,"step":1,"def":40,"unit":"px"},
    {"key":"stars","type":"toggle","label":"Stars","def":true}]},
    {"title":"Behaviour","items":[
    {"key":"mood","type":"select","label":"Mood","def":"calm","options":[{"value":"calm","label":"Calm"},{"value":"storm","label":"Storm"}]},
    {"key":"blur","type":"slider","label":"Blur","min":0,"max":1,"def":0.2},
    {"key":"pulse","type":"toggle","label":"Pulse with the beat","def":false},
    {"key":"ver","type":"string","label":"Version","def":"1.2"},
    {"key":"author","type":"string","label":"Author","def":"Korvo"}]}]})";

struct Rig
{
    Rig()
    {
        static juce::ScopedJuceInitialiser_GUI init;
        static const bool ready = [] { AssetsManager::getInstance().load(); Theme::Fonts::fillFromAssets(); return true; }();
        juce::ignoreUnused (ready);
        // The player's own default look: the window's text is drawn in its faces, not the system's.
        static MainLookAndFeel look;
        juce::Desktop::getInstance().setDefaultLookAndFeel (&look);
        saved = AppPaths::getDataFolderOverride();
        root = juce::File::createTempFile ("wpbench");
        AppPaths::setDataFolderOverride (root);
        for (int i = 0; i < 8; ++i)
        {
            auto folder = root.getChildFile ("wallpapers").getChildFile ("Wall " + juce::String (i + 1));
            folder.getChildFile ("index.html").create();
            juce::Image preview (juce::Image::RGB, 256, 144, true);
            juce::Graphics (preview).fillAll (juce::Colour::fromHSV ((float) i / 8.0f, 0.6f, 0.8f, 1.0f));
            juce::PNGImageFormat png;
            juce::FileOutputStream out (folder.getChildFile ("preview.png"));
            png.writeImageToStream (preview, out);
        }
        window = std::make_unique<WallpaperStyleWindow> (1728, 972);
        auto& c = window->getContent();
        window->onPropertyChanged = [this] (const juce::String&, const juce::String& v) { sink += v.length(); };
        window->onPropertiesCommit = [this] { ++sink; };
        window->onLyricsStylePropsChanged = [this] (const juce::String& t) { sink += t.length(); };
        c.setSize (1382, 778);
        c.setLyricsState ("partita", "{}", 1.0, "#ff8800", "");
        c.updateVisibilityForType();
        c.rebuildPropertiesSection (benchSchema, "{}");
        // Let the previews arrive (two pool threads) before any frame is measured.
        const auto until = juce::Time::getMillisecondCounter() + 5000;
        while (juce::Time::getMillisecondCounter() < until && c.previewCache.size() < 8)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        image = juce::Image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    }
    ~Rig()
    {
        window.reset();
        AppPaths::setDataFolderOverride (saved);
        root.deleteRecursively();
    }
    // The whole content, or (as the window's peer does) only the areas that asked for a repaint.
    void paint (const juce::RectangleList<int>& dirty = {})
    {
        juce::Graphics g (image);
        if (! dirty.isEmpty())
            g.reduceClipRegion (dirty);
        window->getContent().paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    std::unique_ptr<WallpaperStyleWindow> window;
    juce::Image image;
    juce::File root, saved;
    long long sink = 0;
};

void report (benchmark::State& state, const korvobench::FrameSamples& s)
{
    state.counters["p50_ms"] = korvobench::percentile (s.wall, 0.5);
    state.counters["p95_ms"] = korvobench::percentile (s.wall, 0.95);
    state.counters["max_ms"] = korvobench::percentile (s.wall, 1.0);
    state.counters["cpu_p95_ms"] = korvobench::percentile (s.cpu, 0.95);
}

void BM_WallpaperSettingsIdleFrame (benchmark::State& state)
{
    Rig rig;
    korvobench::FrameSamples s;
    for (auto _ : state)
    {
        s.start();
        rig.paint();
        s.stop();
    }
    state.counters["cards"] = (double) rig.window->getContent().presetCards.size();
    report (state, s);
}

// A frame whose kept images are all out of date (the first frame, or after a change of type).
void BM_WallpaperSettingsFirstFrame (benchmark::State& state)
{
    Rig rig;
    auto& c = rig.window->getContent();
    korvobench::FrameSamples s;
    for (auto _ : state)
    {
        for (auto& card : c.presetCards)
            card->repaint();
        c.lyricsGroup.repaint();
        c.propertiesPanel.repaint();
        s.start();
        rig.paint();
        s.stop();
    }
    korvobench::writeFrameIfAsked ("settings-first-frame", rig.image);
    report (state, s);
}

void BM_WallpaperSettingsDraggingSliders (benchmark::State& state)
{
    Rig rig;
    auto& c = rig.window->getContent();
    auto* property = c.propSliders[0];
    auto* lyrics = c.stylePropSliders[0];
    korvobench::FrameSamples s;
    int step = 0;
    for (auto _ : state)
    {
        s.start();
        ++step;
        property->setValue (property->getMinimum() + (step % 10) * 0.5, juce::sendNotificationSync);
        lyrics->setValue (lyrics->getMinimum() + (step % 60), juce::sendNotificationSync);
        juce::RectangleList<int> dirty;
        dirty.add (c.getLocalArea (property, property->getLocalBounds()));
        dirty.add (c.getLocalArea (lyrics, lyrics->getLocalBounds()));
        rig.paint (dirty);
        s.stop();
    }
    report (state, s);
    benchmark::DoNotOptimize (rig.sink);
}
} // namespace wpbench_detail

using namespace wpbench_detail;

BENCHMARK (BM_WallpaperSettingsIdleFrame)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_WallpaperSettingsFirstFrame)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_WallpaperSettingsDraggingSliders)->Unit (benchmark::kMillisecond)->MinTime (2.0);

