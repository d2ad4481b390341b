// One frame of what the window paints while a lyric line changes: the lyrics view at 1728 x 972
// with its lines gliding to their new places (and, with word stamps, the words filling), plus the
// transport bar at 1728 x 74. The time steps 33 ms per frame and the lit line moves every fourth
// frame, so every frame has springs in flight and the glow follows a new line often.
#include "KorvoPch.h"
#include "PlayingTransportBar.h"
#include "UI/LyricsView.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>

namespace
{
juce::String makeLyrics (int lines, bool words)
{
    const char* text[] = { "The harbour lights are drifting out to sea", "And every wave remembers where we've been",
                           "Hold on to the rope, the tide is turning now", "Midnight sings a song we used to know" };
    juce::String out;
    for (int i = 0; i < lines; ++i)
    {
        const double t = 0.132 * i;
        auto stamp = [] (double s) { return juce::String::formatted ("%02d:%05.2f", (int) (s / 60), std::fmod (s, 60.0)); };
        out << "[" << stamp (t) << "]";
        const auto line = juce::String (text[i % 4]);
        if (words)
        {
            auto parts = juce::StringArray::fromTokens (line, " ", "");
            for (int w = 0; w < parts.size(); ++w)
                out << "<" << stamp (t + 0.015 * w) << ">" << parts[w] << (w + 1 < parts.size() ? " " : "");
        }
        else
            out << line;
        out << "\n";
    }
    return out;
}

void paintFrames (benchmark::State& state, bool words)
{
    static juce::ScopedJuceInitialiser_GUI init;
    static const bool ready = [] { AssetsManager::getInstance().load(); Theme::Fonts::fillFromAssets(); return true; }();
    juce::ignoreUnused (ready);

    LyricsData data;
    data.parseLrcContent (makeLyrics (2000, words));
    LyricsComponent view;
    view.setBounds (0, 0, 1728, 972);
    view.setLyricsData (&data);
    view.setLeadSeconds (0.0);

    BottomBarContainer bar;
    setUpPlayingTransportBar (bar, 300.0);

    juce::Image lyricsImage (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    juce::Image barImage (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
    double position = 0.0;
    int changes = 0;
    view.onLitEntryChanged = [&changes] (int) { ++changes; };
    for (auto _ : state)
    {
        position += 0.033;
        if (position > 250.0)
            position = 0.0;
        view.setCurrentTime (position);
        bar.onPlaybackProgress (position, 300.0);
        lyricsImage.clear (lyricsImage.getBounds());
        {
            juce::Graphics g (lyricsImage);
            view.paintEntireComponent (g, true);
        }
        {
            juce::Graphics g (barImage);
            bar.paintEntireComponent (g, true);
        }
        benchmark::DoNotOptimize (lyricsImage.getPixelData());
        benchmark::DoNotOptimize (barImage.getPixelData());
    }
    state.counters["lineChanges"] = changes;
}

void BM_LyricsAndBarFrameDuringLineChange (benchmark::State& state) { paintFrames (state, false); }
void BM_LyricsAndBarFrameDuringLineChangeWords (benchmark::State& state) { paintFrames (state, true); }
BENCHMARK (BM_LyricsAndBarFrameDuringLineChange)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LyricsAndBarFrameDuringLineChangeWords)->Unit (benchmark::kMillisecond);
} // namespace
