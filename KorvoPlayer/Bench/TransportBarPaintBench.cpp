// One frame of the transport bar at the main window's width (1728 x 74) while a track plays:
// cover, title, artist, the badge row, the transport buttons, volume, seek row and loudness.
#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "UI/BottomBarContainer.h"
#include "UI/Theme.h"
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
    bar.setSize (1728, BottomBarContainer::barHeight);
    MusicFile track;
    track.filePath = "/music/Midnight Harbour.flac";
    track.title = "Midnight Harbour";
    track.artist = "The Lantern Quartet";
    track.format = "flac";
    track.bitrate = "1411 kbps";
    track.sampleRate = 96000;
    track.audioQuality = 1;
    track.duration = 245.0;
    track.integratedLufs = -13.2;
    track.truePeak = -1.1;
    bar.onCurrentFileChanged (track, 0);
    bar.setLyricStatus ("LyricMatched", Theme::Colours::limeGreen);
    bar.infoButton.cover.setImage (AssetsManager::getInstance().musicNoteImage);
    bar.onPlaybackStarted (track);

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
