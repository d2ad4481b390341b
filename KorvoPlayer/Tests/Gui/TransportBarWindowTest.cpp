// The transport bar in the real main window, used as a user uses it: the wheel over the seek bar
// moves the playing track, and Tab walks the bar's controls in one order at any window size.
#include "Gui/WindowTestKit.h"
#include "UI/BottomBarContainer.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Visualization/VisualizationOverlay.h"

using korvotest::runMessageLoopUntil;

namespace transportbarwindow
{
// A wheel turn over a point of a component in `window`, through the window's peer as from the
// desktop.
void wheelOnPeer (juce::ComponentPeer& peer, juce::Component& window, juce::Component& c, juce::Point<int> at, float dx, float dy)
{
    juce::MouseWheelDetails wheel;
    wheel.deltaX = dx;
    wheel.deltaY = dy;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    peer.handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, window.getLocalPoint (&c, at).toFloat(),
                           juce::Time::currentTimeMillis(), wheel);
}

class TransportBarWindow : public korvotest::PlainMainWindowTest
{
protected:
    // Silent 20 s tracks of the library by these names, the first playing (alone in its list when
    // `alone`, else in a list of them all); empty when that did not come about.
    juce::Array<MusicFile> playFirstOf (const juce::StringArray& names, bool alone)
    {
        auto& mc = *main->mc;
        if (! korvotest::closeOfferedWelcomePanel (mc))
            return {};
        const auto tracks = korvotest::addSilentTracks (mc.getMusicLibrary(), tmp.file ("lib"), names, 20.0);
        mc.playFileAtIndex (alone ? juce::Array<MusicFile> { tracks[0] } : tracks, 0);
        const bool playing = korvotest::runMessageLoopUntil ([&]
        {
            return mc.getPlaybackEngine().currentFile.filePath == tracks[0].filePath && mc.getBottomBar().playButton.isPlaying();
        }, 10000);
        return playing ? tracks : juce::Array<MusicFile>();
    }
};
} // namespace transportbarwindow

namespace tbw = transportbarwindow;
using tbw::TransportBarWindow;

// A turn of the wheel over the seek bar moves the track 5 s on (up) or back (down or sideways),
// within the track, and leaves it paused or playing as it was.
TEST_F (TransportBarWindow, TheWheelOverTheSeekBarMovesTheTrackFiveSeconds)
{
    auto& mc = *main->mc;
    auto& engine = mc.getPlaybackEngine();
    auto& bar = mc.getBottomBar();
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto tracks = korvotest::addSilentTracks (mc.getMusicLibrary(), tmp.file ("long"), { "long", "other" }, 60.0);
    mc.playFileAtIndex (tracks, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == tracks[0].filePath && bar.playButton.isPlaying(); }, 10000));
    engine.pause();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! bar.playButton.isPlaying(); }, 10000));
    ASSERT_TRUE (bar.seekBar.isShowing());
    const double length = engine.getTransportLengthSeconds();
    ASSERT_NEAR (length, 60.0, 0.01);

    struct Case
    {
        const char* what;
        double from;
        float dx, dy;
        double to;
        const char* shows;
    };
    const Case cases[] = {
        { "up", 30.0, 0.0f, 0.25f, 35.0, "0:35" },
        { "down", 30.0, 0.0f, -0.25f, 25.0, "0:25" },
        { "sideways", 30.0, 0.25f, 0.0f, 25.0, "0:25" },
        { "down near the start", 2.0, 0.0f, -0.25f, 0.0, "0:00" },
        { "up near the end", 58.0, 0.0f, 0.25f, length, "1:00" },
    };
    auto& peer = *main->window.getPeer();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine.seekToPosition (c.from);
        ASSERT_NEAR (engine.transportSource.getCurrentPosition(), c.from, 0.01);
        tbw::wheelOnPeer (peer, main->window, bar.seekBar, bar.seekBar.getLocalBounds().getCentre(), c.dx, c.dy);
        ASSERT_TRUE (korvotest::runPostedMessages());
        EXPECT_NEAR (engine.transportSource.getCurrentPosition(), c.to, 0.01);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.currentTimeLabel.getText() == juce::String (c.shows); }, 5000))
            << bar.currentTimeLabel.getText();
        EXPECT_EQ (engine.currentFile.filePath, tracks[0].filePath) << "the wheel changed the track";
        EXPECT_FALSE (engine.isPlaying.load()) << "the wheel started the track";
    }

    // Playing, it plays on from the new place.
    engine.seekToPosition (10.0);
    engine.play();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.playButton.isPlaying(); }, 10000));
    tbw::wheelOnPeer (peer, main->window, bar.seekBar, bar.seekBar.getLocalBounds().getCentre(), 0.0f, 0.25f);
    ASSERT_TRUE (korvotest::runPostedMessages());
    EXPECT_GE (engine.transportSource.getCurrentPosition(), 15.0);
    EXPECT_LT (engine.transportSource.getCurrentPosition(), 40.0);
    EXPECT_TRUE (engine.isPlaying.load());
    engine.stop();
}

// A drag along the seek bar with nothing to seek in (no track yet) leaves the bar empty at 0:00,
// not filled to where it was let go.
TEST_F (TransportBarWindow, ADragWithNothingToSeekInLeavesTheBarEmpty)
{
    auto& mc = *main->mc;
    auto& bar = mc.getBottomBar();
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    ASSERT_LE (mc.getPlaybackEngine().getTransportLengthSeconds(), 0.0);
    ASSERT_TRUE (bar.seekBar.isShowing());
    auto& peer = *main->window.getPeer();
    const auto b = bar.seekBar.getLocalBounds();
    const auto from = main->window.getLocalPoint (&bar.seekBar, juce::Point<int> (b.getX() + b.getWidth() / 4, b.getCentreY())).toFloat();
    const auto to = main->window.getLocalPoint (&bar.seekBar, juce::Point<int> (b.getX() + b.getWidth() * 4 / 5, b.getCentreY())).toFloat();
    const auto t = juce::Time::currentTimeMillis();
    using Src = juce::MouseInputSource;
    peer.handleMouseEvent (Src::InputSourceType::mouse, from, juce::ModifierKeys::leftButtonModifier, Src::defaultPressure, Src::defaultOrientation, t);
    peer.handleMouseEvent (Src::InputSourceType::mouse, to, juce::ModifierKeys::leftButtonModifier, Src::defaultPressure, Src::defaultOrientation, t + 30);
    peer.handleMouseEvent (Src::InputSourceType::mouse, to, juce::ModifierKeys(), Src::defaultPressure, Src::defaultOrientation, t + 60);
    ASSERT_TRUE (korvotest::runPostedMessages());
    EXPECT_EQ (bar.seekBar.getProgress(), 0.0);
    EXPECT_EQ (bar.currentTimeLabel.getText(), "0:00");
}

// When the engine's list is emptied under a playing track, the bar shows nothing loaded, as before
// the first track: no "Unknown" codec, "0 Hz" or loudness still being measured.
TEST_F (TransportBarWindow, AnEmptiedListLeavesNoBadgesOfANonexistentTrack)
{
    auto& mc = *main->mc;
    auto& engine = mc.getPlaybackEngine();
    auto& bar = mc.getBottomBar();
    ASSERT_FALSE (playFirstOf ({ "one", "two" }, false).isEmpty());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.codecBadge.isVisible(); }, 10000));

    engine.stopAndClearPlayback();
    ASSERT_TRUE (korvotest::runPostedMessages());
    for (auto* badge : { &bar.codecBadge, &bar.bitrateBadge, &bar.qualityBadge, &bar.sampleRateBadge, &bar.loudnessBadge })
        EXPECT_FALSE (badge->isVisible() && badge->getText().isNotEmpty()) << badge->getText();
    EXPECT_TRUE (bar.infoButton.titleLabel.getText().isEmpty()) << bar.infoButton.titleLabel.getText();
    EXPECT_EQ (bar.totalTimeLabel.getText(), "0:00");
}

// A file that cannot be played, chosen while the full-window visualisation shows a track half
// played, leaves the overlay's seek bar empty at 0:00 as it leaves the transport bar, not
// filled to where the track before had got.
TEST_F (TransportBarWindow, AFileThatCannotStartEmptiesTheOverlaysSeekBarToo)
{
    auto& mc = *main->mc;
    auto& engine = mc.getPlaybackEngine();
    auto& bar = mc.getBottomBar();
    const auto tracks = playFirstOf ({ "one", "bad" }, true);
    ASSERT_FALSE (tracks.isEmpty());
    auto* vis = mc.getVisualizationManager();
    vis->enterVisualizationMode (false);
    auto* overlay = vis->getOverlay();
    ASSERT_NE (overlay, nullptr);
    engine.seekToPosition (10.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return std::abs (overlay->seekBar.getProgress() - 0.5f) < 0.05f; }, 10000))
        << overlay->seekBar.getProgress();

    // Its bytes are no audio any more.
    juce::MemoryOutputStream noise;
    juce::Random random (11);
    for (int i = 0; i < 100000; ++i)
        noise.writeByte ((char) random.nextInt (256));
    ASSERT_TRUE (juce::File (tracks[1].filePath).replaceWithData (noise.getData(), noise.getDataSize()));
    mc.playFileAtIndex ({ tracks[1] }, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! engine.isPlaying.load() && bar.seekBar.getProgress() == 0.0f; }, 10000));
    ASSERT_TRUE (korvotest::runPostedMessages());
    EXPECT_EQ (overlay->seekBar.getProgress(), 0.0f);
    engine.stop();
    vis->exitVisualizationMode();
}

// Tab walks the transport bar the same way in a small and a large window, and wherever the seek
// row lands a pixel up or down: the cover, the title, the transport row from the left, the volume
// where it shows, the action group, then the seek bar, and on to the first control of the window.
TEST (MainWindowTabOrderAtTwoSizes, TheTransportBarIsWalkedInOneOrder)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    for (const auto size : { juce::Point<int> (1000, 620), juce::Point<int> (1600, 1000) })
    {
        SCOPED_TRACE (size.toString());
        korvotest::TempDir tmp;
        auto main = std::make_unique<korvotest::PlainMainWindow> (tmp.file ("data"), size);
        ASSERT_TRUE (main->ready());
        auto& mc = *main->mc;
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
        // The window's frame takes a few pixels of it.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mc.getWidth() > size.x - 20 && mc.getHeight() > size.y - 20; }, 10000))
            << mc.getBounds().toString();
        ASSERT_TRUE (korvotest::bringToFrontFocused (main->window));
        auto& peer = *main->window.getPeer();
        auto& bar = mc.getBottomBar();
        std::vector<korvotest::FocusStop> stops = {
            { "now-playing cover", &bar.infoButton.cover },
            { "now-playing title", &bar.infoButton.titleStop },
            { "rewind", &bar.rewindButton },
            { "previous", &bar.prevButton },
            { "play", &bar.playButton },
            { "next", &bar.nextButton },
            { "forward", &bar.forwardButton },
            { "order", &bar.modeButton },
            { "favourite", &bar.heartButton.getButton() },
            { "queue", &bar.queueButton },
            { "volume", &bar.volumeSlider },
            { "effects", &bar.dspButton },
            { "lyrics", &bar.lyricsButton },
            { "share", &bar.shareButton },
            { "seek bar", &bar.seekBar },
        };
        // A small window has no room for the volume.
        stops.erase (std::remove_if (stops.begin(), stops.end(), [] (const korvotest::FocusStop& s) { return ! s.c->isShowing(); }), stops.end());
        ASSERT_GE (stops.size(), 14u);

        juce::StringArray expected;
        for (const auto& s : stops)
            expected.add (s.name);
        expected.add ("search field");
        stops.push_back ({ "search field", &mc.getTitleBar()->searchEditor });

        const auto seekAt = bar.seekBar.getPosition();
        for (const int dy : { 0, -1, 1 })
        {
            SCOPED_TRACE ("seek row moved by " + juce::String (dy));
            bar.seekBar.setTopLeftPosition (seekAt.translated (0, dy));
            mc.grabKeyboardFocus();
            ASSERT_TRUE (korvotest::tabUntilFocused (peer, bar.infoButton.cover));
            juce::StringArray seen { korvotest::focusedName (juce::Component::getCurrentlyFocusedComponent(), stops, mc) };
            for (size_t i = 1; i < stops.size(); ++i)
            {
                korvotest::pressOnPeer (peer, juce::KeyPress::tabKey);
                seen.add (korvotest::focusedName (juce::Component::getCurrentlyFocusedComponent(), stops, mc));
            }
            EXPECT_EQ (seen.joinIntoString (", "), expected.joinIntoString (", "));
        }
        bar.seekBar.setTopLeftPosition (seekAt);
        main.reset();
    }
}
