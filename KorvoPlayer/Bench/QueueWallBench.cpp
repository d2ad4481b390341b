// The play-queue wall at the main window's size (1728 x 972): frames while the wall pans, with
// covers on every card, the playing card's caption, lyric line and seek bar. p50 and p95 are
// reported as counters.
#include "KorvoPch.h"
#include "FrameSamples.h"
#include "UI/Queue/QueueCoverFlowComponent.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>

namespace queuewallbench
{
juce::Image coverFor (int i)
{
    juce::Random r (i + 11);
    juce::Image image (juce::Image::RGB, 200, 200, false);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (r.nextInt()).withAlpha (1.0f), 0.0f, 0.0f,
                                             juce::Colour (r.nextInt()).withAlpha (1.0f), 200.0f, 200.0f, false));
    g.fillAll();
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    g.fillEllipse (40.0f, 40.0f, 120.0f, 120.0f);
    return image;
}

struct Wall
{
    juce::ScopedJuceInitialiser_GUI init;
    QueueCoverFlowComponent flow;

    Wall()
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        juce::Array<MusicFile> files;
        for (int i = 0; i < 300; ++i)
        {
            MusicFile f;
            f.title = (i % 3 == 0 ? "The Long Way Home from the Station " : "Song ") + juce::String (i);
            f.artist = "Artist " + juce::String (i % 20);
            f.filePath = "/bench/queue/" + juce::String (i) + ".flac";
            files.add (f);
        }
        flow.setSize (1728, 972);
        flow.setQueueItems (files, 40, {});
        for (int i = 0; i < files.size(); ++i)
        {
            flow.items.getReference (i).thumbnail = coverFor (i);
            flow.items.getReference (i).coverResolved = true;
        }
        flow.playingCover = coverFor (40).rescaled (600, 600);
        flow.playingCoverItem = 40;
        flow.currentBackdrop = coverFor (40).rescaled (864, 486);
        flow.popupAlpha = 1.0f;
        flow.durationSeconds = 214.0;
        flow.positionSeconds = 41.0;
        flow.getDuration = [] { return 214.0; };
        flow.getPosition = [] { return 41.0; };
        LyricsData::LyricEntry e;
        e.time = 40.0;
        e.lines.add ("Waiting for the harbor bells to ring");
        flow.lyrics.entries.add (e);
        flow.lyrics.activeIndex = 0;
    }
};

// Panning at 720 units a second at 60 frames a second, back and forth over the wall, as a drag
// or a coast moves it: new cards keep coming into view.
void BM_QueueWallPanPaint (benchmark::State& state)
{
    Wall wall;
    auto& flow = wall.flow;
    juce::Image image (juce::Image::RGB, 1728, 972, true);
    const auto start = flow.camera;
    korvobench::FrameSamples ms;
    int frame = 0;
    for (auto _ : state)
    {
        const float t = (float) (frame++ % 600);
        const float x = t < 300.0f ? t * 12.0f : (600.0f - t) * 12.0f;
        flow.camera = start + juce::Point<float> (x, x * 0.35f);
        ms.start();
        juce::Graphics g (image);
        flow.paint (g);
        ms.stop();
    }
    korvobench::reportWallAndCpu (state, ms);
}
BENCHMARK (BM_QueueWallPanPaint)->Unit (benchmark::kMillisecond)->Iterations (600);
} // namespace queuewallbench
