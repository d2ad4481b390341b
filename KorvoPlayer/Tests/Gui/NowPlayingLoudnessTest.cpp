// The now-playing page of the real main window and a track whose loudness is measured while it
// plays: the page shows the figure the transport bar shows once it is known.
#include "Gui/WindowTestKit.h"
#include "UI/BottomBarContainer.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PageManager.h"
#include "UI/Shell/MainComponent.h"

#include <gtest/gtest.h>

namespace nowplaying_loudness
{
using korvotest::runMessageLoopUntil;

class NowPlayingLoudness : public korvotest::PlainMainWindowTest
{
};

// A mono 440 Hz tone at half scale, so that the measurement has something to measure.
void writeTone (const juce::File& file, double seconds)
{
    // A juce::FileOutputStream opens an existing file at its end, so without this the new WAV
    // would be appended to the old bytes.
    file.deleteFile();
    const double rate = 8000.0;
    juce::AudioBuffer<float> buffer (1, (int) (seconds * rate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));
    juce::WavAudioFormat wav;
    // The writer owns the stream, and both go when this function returns, which leaves the file
    // complete on disk for the player.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

TEST_F (NowPlayingLoudness, AFigureMeasuredWhileThePageShowsReachesIt)
{
    auto& mc = *main->mc;
    auto& engine = mc.getPlaybackEngine();
    auto& bar = mc.getBottomBar();
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    auto tracks = korvotest::addSilentTracks (mc.getMusicLibrary(), tmp.file ("music"), { "tone" }, 20.0);
    // Overwrites the track in place before it is played, so the library entry keeps its path and
    // its 20 seconds.
    writeTone (juce::File (tracks[0].filePath), 20.0);

    mc.getPageManager()->showNowPlayingPage();
    auto* page = dynamic_cast<NowPlayingPageComponent*> (mc.getPageManager()->getPage (PageManager::Slot::NowPlaying));
    ASSERT_NE (page, nullptr);
    juce::var lastState;
    // Set before the wait for the page, so that states sent early are caught too.
    page->scriptSink = [&lastState] (const juce::String& script)
    {
        const juce::String call ("updateNowPlaying(");
        if (! script.startsWith (call))
            return;
        // Cutting at the last ")" keeps brackets inside a title: updateNowPlaying({"title":"a
        // (b)"}) yields {"title":"a (b)"}.
        const auto state = juce::JSON::parse (script.fromFirstOccurrenceOf (call, false, false).upToLastOccurrenceOf (")", false, false));
        if (state.hasProperty ("title"))
            lastState = state;
    };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->isPageReady(); }, 20000));

    mc.playFileAtIndex (tracks, 0);
    // The path is checked as well, so a valid result left from another track can't end the wait.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.currentFilePath == tracks[0].filePath && bar.loudnessResult.valid; }, 30000));
    ASSERT_GT (engine.currentFile.integratedLufs, -100.0);
    // One decimal place, so -9.04 becomes "-9.0" before the unit.
    const auto shown = juce::String (engine.currentFile.integratedLufs, 1) + " " + juce::translate ("LUFS");
    // Polled, since the page may get the figure after the bar; until a state arrives, lastState is
    // void and compares as empty text.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return lastState["lufs"].toString() == shown; }, 10000))
        << "page shows \"" << lastState["lufs"].toString() << "\", the bar " << bar.loudnessBadge.getText();
    // The sink refers to the local lastState, while the page belongs to the fixture's window and
    // outlives this body.
    page->scriptSink = nullptr;
}
} // namespace nowplaying_loudness
