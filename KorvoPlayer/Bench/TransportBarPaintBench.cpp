// One frame of the transport bar at the main window's width (1728 x 74) while a track plays:
// cover, title, artist, the badge row, the transport buttons, volume, seek row and loudness.
#include "KorvoPch.h"
#include "PlayingTransportBar.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>

namespace
{
void BM_PaintTransportBarFrame (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI init;
    static const bool ready = [] { AssetsManager::getInstance().load(); Theme::Fonts::fillFromAssets(); return true; }();
    juce::ignoreUnused (ready);

    BottomBarContainer bar;
    setUpPlayingTransportBar (bar, 245.0);

    juce::Image image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
    double position = 0.0;
    for (auto _ : state)
    {
        // The time labels and the seek bar change every frame, as while playing.
        position += 0.033;
        bar.onPlaybackProgress (position, 245.0);
        juce::Graphics g (image);
        bar.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_PaintTransportBarFrame)->Unit (benchmark::kMillisecond);
} // namespace
