// The play-queue wall at the main window's size (1728 x 972): frames while the wall pans, with
// covers on every card, the playing card's caption, lyric line and seek bar. p50 and p95 are
// reported as counters.
#include "KorvoPch.h"
#include "UI/Queue/QueueCoverFlowComponent.h"
#include "UI/Theme.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>
#include <ctime>

namespace queuewallbench
{
double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[(size_t) juce::jlimit (0, (int) v.size() - 1, (int) std::ceil (p * (double) v.size()) - 1)];
}

// CPU time of this thread: not lengthened by other processes taking the core away.
double threadCpuMs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
}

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
    std::vector<double> ms, cpu;
    int frame = 0;
    for (auto _ : state)
    {
        const float t = (float) (frame++ % 600);
        const float x = t < 300.0f ? t * 12.0f : (600.0f - t) * 12.0f;
        flow.camera = start + juce::Point<float> (x, x * 0.35f);
        const double t0 = juce::Time::getMillisecondCounterHiRes(), c0 = threadCpuMs();
        juce::Graphics g (image);
        flow.paint (g);
        ms.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
        cpu.push_back (threadCpuMs() - c0);
    }
    state.counters["p50_ms"] = percentile (ms, 0.50);
    state.counters["p95_ms"] = percentile (ms, 0.95);
    state.counters["cpu_p50_ms"] = percentile (cpu, 0.50);
    state.counters["cpu_p95_ms"] = percentile (cpu, 0.95);
}
BENCHMARK (BM_QueueWallPanPaint)->Unit (benchmark::kMillisecond)->Iterations (600);
} // namespace queuewallbench
