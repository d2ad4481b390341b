// The widget's faces painted as the program paints them: layout and drawing of one frame.
#include "WidgetViews.h"

#include <benchmark/benchmark.h>

using namespace glimpsel;

namespace
{
// Builds the one fixed track that every benchmark here paints; only the immersive flag differs
// between calls.
NowPlayingEntry playingEntry (bool immersive)
{
    NowPlayingEntry e;
    // The same 1000 as positionDate below and the starting clock in paintFrames, so the untimed
    // first paint happens at zero elapsed time. Change the three together.
    e.date = 1000;
    e.immersiveStyle = immersive;
    e.content.kind = NowPlayingEntry::Content::Kind::track;
    NowPlayingEntry::TrackInfo i;
    i.trackId = "b1";
    i.title = "Borealis Night Drive Across The Frozen Lake";
    i.artist = "The Testers";
    i.album = "Northern Songs";
    i.isPlaying = true;
    i.position = 42;
    i.duration = 240;
    i.positionDate = 1000;
    juce::Image cover (juce::Image::ARGB, 256, 256, true);
    {
        // The graphics context ends with this block, so drawing is finished before the artwork
        // shares the image's pixels.
        juce::Graphics g (cover);
        g.setGradientFill (juce::ColourGradient (juce::Colours::teal, 0, 0, juce::Colours::navy, 256, 256, false));
        g.fillAll();
    }
    i.artwork = cover;
    // Lines start 5 s apart, from 0 to 195 s, all inside the 240 s track.
    for (int k = 0; k < 40; ++k)
        i.lyrics.push_back ({ 5.0 * k, "The line number " + juce::String (k) + " of the song" });
    i.lyricCurrentIndex = 9;
    e.content.info = i;
    return e;
}

// Layout is computed anew inside the timed loop, so each sample covers layoutFace plus paintFace,
// while the image, palette and backdrop are reused.
void paintFrames (benchmark::State& state, WidgetFamily family, bool immersive)
{
    const auto entry = playingEntry (immersive);
    const auto size = familySize (family);
    juce::Image frame (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    ImmersiveBackdrop backdrop;
    const auto palette = Palette::light();
    double now = 1000;
    {
        // The blurred cover is made once per artwork, before the frames that reuse it.
        juce::Graphics g (frame);
        paintFace (g, layoutFace (entry, family, size.toFloat(), palette, now), entry, palette, backdrop);
    }
    for (auto _ : state)
    {
        // Moves before painting, so the first timed frame is at 1001 and none repeats the untimed
        // frame's time.
        now += 1.0; // one frame a second while playing
        juce::Graphics g (frame);
        paintFace (g, layoutFace (entry, family, size.toFloat(), palette, now), entry, palette, backdrop);
        benchmark::DoNotOptimize (frame.getPixelAt (10, 10));
    }
}

void BM_WidgetLargeImmersiveFrame (benchmark::State& s) { paintFrames (s, WidgetFamily::systemLarge, true); }
void BM_WidgetLargeStandardFrame (benchmark::State& s) { paintFrames (s, WidgetFamily::systemLarge, false); }
void BM_WidgetSmallImmersiveFrame (benchmark::State& s) { paintFrames (s, WidgetFamily::systemSmall, true); }

// The first frame of a new cover: the blur is made then.
void BM_WidgetImmersiveBackdropPerCover (benchmark::State& state)
{
    const auto entry = playingEntry (true);
    for (auto _ : state)
    {
        // Starts empty in each iteration; declared outside the loop, it could reuse the image made
        // for the same artwork. Its construction and destruction are timed too.
        ImmersiveBackdrop backdrop;
        benchmark::DoNotOptimize (backdrop.imageFor (entry.content.info->artwork, { 364, 382 }).getWidth());
    }
}
} // namespace

BENCHMARK (BM_WidgetLargeImmersiveFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WidgetLargeStandardFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WidgetSmallImmersiveFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WidgetImmersiveBackdropPerCover)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // Must precede the benchmarks, which draw text and images, and as a local of main it outlives
    // them all.
    juce::ScopedJuceInitialiser_GUI gui; // fonts
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
