// Frames of the tool windows the player paints itself: the tools popup with three section cards
// (a row under the pointer), the batch conversion window with 200 files mid-run and the batch
// favourites window with 200 tracks, each at the size it opens at; and the library snapshot of 20,000 tracks the tool pages list tracks from.
#include "KorvoPch.h"
#include "BenchLibrary.h"
#include "Library/MusicLibrary.h"
#include "UI/BatchConvertWindow.h"
#include "UI/BatchFavoriteWindow.h"
#include "UI/Theme/Theme.h"
#include "UI/ToolsPopup.h"
#include "Utils/AssetsManager.h"
#include "Web/ChunkedFileSaver.h"
#include <benchmark/benchmark.h>

namespace
{
// One-time set-up for the windows painted below: the statics start JUCE first, then load the
// assets and fill the fonts, and later calls do nothing.
void setUpFonts()
{
    static juce::ScopedJuceInitialiser_GUI init;
    static const bool ready = [] { AssetsManager::getInstance().load(); Theme::Fonts::fillFromAssets(); return true; }();
    juce::ignoreUnused (ready);
}

// Paints c once per pass after step has changed its state for that frame. The component must
// already have its final size, because the image is made from it before the loop.
void paintFrames (benchmark::State& state, juce::Component& c, std::function<void (int)> step)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    int frame = 0;
    for (auto _ : state)
    {
        // Runs inside the timed loop, so the cost of the state change counts as part of the frame.
        // Numbers start at 0 on each call of the benchmark.
        step (frame++);
        // Clears what the last frame left, so translucent areas do not build up; this is timed as
        // well.
        image.clear (image.getBounds());
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}

void BM_ToolsPopupFrame (benchmark::State& state)
{
    setUpFonts();
    ToolsPopup popup;
    juce::Array<ToolsPopup::ToolItem> tools;
    // The first entry spells out std::pair to fix the element type, and the other brace lists
    // convert to it. The numbers are sections: three tools in 0, one in 1 and two in 2.
    for (const auto& [name, section] : { std::pair { "Vocal separation", 0 }, { "Audiogram", 0 }, { "LAN sync", 0 },
                                         { "Tool marketplace", 1 }, { "my-visualiser", 2 }, { "lyrics-cards", 2 } })
        tools.add ({ name, "One line saying what it does, long enough to be cut", section, {} });
    popup.setTools (tools);
    paintFrames (state, popup, [&popup] (int frame)
    {
        // n numbers the rows across all cards, so with six rows exactly one is hovered per frame:
        // frame 8 picks row 2 and clears the others.
        int n = 0;
        for (auto* card : popup.cards)
            for (auto* row : card->rows)
                row->hovered = (frame % 6) == n++;
    });
}

void BM_BatchConvertWindowFrame (benchmark::State& state)
{
    setUpFonts();
    BatchConvertWindow window;
    juce::Array<juce::File> files;
    // These are only paths; nothing here creates the files. Twelve go to an album, so 200 files
    // give albums 0 to 16, the last with eight.
    for (int i = 0; i < 200; ++i)
        files.add (juce::File ("/music/Album " + juce::String (i / 12) + "/" + juce::String (i) + " A track with a long enough name.flac"));
    window.setFiles (files);
    window.setSize (560, 520); // its size when it opens
    paintFrames (state, window, [&window] (int frame)
    {
        // Writes straight into the list's items: the first ten are done, the eleventh advances and
        // the rest have not begun. At frame 150 the eleventh is at 0.5 and the overall progress at
        // 0.75.
        auto& items = window.listModel.items;
        for (int i = 0; i < items.size(); ++i)
            items.getReference (i).progress = i < 10 ? 1.0f : i == 10 ? (float) ((frame % 100) / 100.0) : 0.0f;
        window.overallProgress = (frame % 200) / 200.0;
    });
}

void BM_BatchFavoritesWindowFrame (benchmark::State& state)
{
    setUpFonts();
    // Static, so the library is generated once although the benchmark function may be called
    // several times. It also outlives the window, which is built on it.
    static korvobench::GeneratedLibrary20k lib ("korvo-bench-favourites");
    BatchFavoriteWindow window (lib.library);
    window.setTracks ("Album: Generated Sessions", lib.library.getAllMusicTracks (0, 200));
    window.setSize (520, 480); // its size when it opens
    // Each frame clicks the next of the first 20 rows, starting over at frame 20, so handling the
    // click is timed along with the paint.
    paintFrames (state, window, [&window] (int frame) { window.listModel.clickRow (frame % 20, false, false); });
}

void BM_ToolLibrarySnapshot (benchmark::State& state)
{
    static korvobench::GeneratedLibrary20k lib ("korvo-bench-snapshot");
    for (auto _ : state)
        benchmark::DoNotOptimize (MusicToolCommon::librarySnapshotVar (lib.library));
}

void BM_ToolLibrarySnapshotQueryOnly (benchmark::State& state)
{
    static korvobench::GeneratedLibrary20k lib ("korvo-bench-snapshot-query");
    // The limit of 100,000 is above the library's 20,000 tracks, so it cuts nothing off. No var is
    // made here, which gives a baseline for the snapshot above.
    for (auto _ : state)
        benchmark::DoNotOptimize (lib.library.getAllMusicTracks (0, 100000));
}

BENCHMARK (BM_ToolsPopupFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BatchConvertWindowFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BatchFavoritesWindowFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ToolLibrarySnapshot)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ToolLibrarySnapshotQueryOnly)->Unit (benchmark::kMillisecond);
} // namespace
