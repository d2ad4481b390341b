#include <gtest/gtest.h>

#include "Audio/EngineRig.h"
#include "WindowTestKit.h"
#include "UI/MiniPlayerWindow.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SharedSettings.h"

using namespace korvotest;

namespace
{
// A mini player on an engine with a recording device, wired the way the shell wires it.
struct MiniRig
{
    MiniRig()
    {
        mini.engine = &rig.engine;
        mini.setLyricsData (&rig.engine.currentLyrics);
        rig.engine.addPlaybackListener (&mini);
        rig.engine.currentLyrics.addListener ([this] (int) { ++activeChanges; });
    }
    ~MiniRig() { rig.engine.removePlaybackListener (&mini); }

    juce::Array<MusicFile> queue (int n, double seconds)
    {
        juce::Array<MusicFile> files;
        for (int i = 0; i < n; ++i)
        {
            auto m = positionTrack (dir.file ("t" + juce::String (i) + ".wav"), seconds, 48000.0);
            m.artist = "Artist " + juce::String (i);
            files.add (m);
        }
        rig.engine.setCurrentPlaybackFiles (files);
        return files;
    }

    TempDir dir;
    EngineRig rig;
    MiniPlayerWindow mini;
    int activeChanges = 0;
};

using Screens = std::vector<MiniPlayerPlacement::Screen>;
} // namespace

TEST (MiniPlayer, PlayNextAndSliderReachTheEngine)
{
    MiniRig r;
    const auto files = r.queue (3, 20.0);
    ASSERT_TRUE (r.rig.engine.playMusicFile (files[0], 0, nullptr));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.mini.isPlaying && r.mini.getTitle() == files[0].title; }, 5000));

    r.mini.playButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! r.rig.engine.isPlaying.load() && ! r.mini.playButton.isPlaying(); }, 5000));

    r.mini.nextButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.rig.engine.currentIndex.load() == 1; }, 5000));
    EXPECT_EQ (r.rig.engine.currentFile.filePath, files[1].filePath);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.mini.getTitle() == files[1].title && r.mini.getArtist() == "Artist 1"; }, 5000));

    r.mini.prevButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.rig.engine.currentIndex.load() == 0; }, 5000));

    // A press and a drag on the bar seek the engine to that share of the track.
    r.rig.engine.pause();
    auto& bar = r.mini.progressSlider;
    ASSERT_EQ (bar.getWidth(), 320 - 24);
    const double length = r.rig.engine.getTransportLengthSeconds();
    for (double share : { 0.25, 0.75, 0.5 })
    {
        const int x = juce::roundToInt (share * bar.getWidth());
        bar.mouseDown (mouseAt (bar, { x - 20, 4 }));
        bar.mouseDrag (mouseAt (bar, { x, 4 }));
        bar.mouseUp (mouseAt (bar, { x, 4 }));
        runMessageLoopUntil ([&] { return std::abs (r.rig.engine.getAccuratePlaybackPosition() - bar.getValue() * length) < 0.01; }, 2000);
        EXPECT_NEAR (r.rig.engine.getAccuratePlaybackPosition(), bar.getValue() * length, 0.01) << share;
        EXPECT_NEAR (bar.getValue(), share, 0.02) << share;
    }

    // Progress from playback moves the bar and never seeks.
    const double before = r.rig.engine.getAccuratePlaybackPosition();
    r.mini.onPlaybackProgress (2.0, length);
    EXPECT_NEAR (bar.getValue(), 2.0 / length, 0.001);
    EXPECT_NEAR (r.rig.engine.getAccuratePlaybackPosition(), before, 1e-6);
    EXPECT_EQ (r.mini.currentTimeLabel.getText(), "0:02");
    EXPECT_EQ (r.mini.totalTimeLabel.getText(), "0:20");

    // A length of 0 resets the bar and both times; a tiny change does not move it.
    r.mini.onPlaybackProgress (2.0, 0.0);
    EXPECT_EQ (bar.getValue(), 0.0);
    EXPECT_EQ (r.mini.currentTimeLabel.getText(), "0:00");
    r.mini.onPlaybackProgress (0.01, length);
    EXPECT_EQ (bar.getValue(), 0.0);
}

namespace
{
juce::Image pictureOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), false, 1.0f);
}
} // namespace

// Both buttons step the play order, and the Repeat button then shows the order's icon.
TEST (MiniPlayer, RepeatAndShuffleBothCycleTheOrder)
{
    MiniRig r;
    r.mini.expandButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.mini.expanded && r.mini.repeatButton.isVisible(); }, 5000));
    const auto repeatIcon = pictureOf (r.mini.repeatButton);
    const auto shuffleIcon = pictureOf (r.mini.shuffleButton);
    ASSERT_FALSE (korvotest::samePixels (repeatIcon, shuffleIcon));

    struct Step { juce::Button* click; int mode; bool showsShuffle, showsRepeat; };
    const Step steps[] = {
        { &r.mini.shuffleButton, PlaybackEngine::Random, true, false },
        { &r.mini.repeatButton, PlaybackEngine::RepeatOne, false, false },
        { &r.mini.shuffleButton, PlaybackEngine::Sequential, false, true },
        { &r.mini.repeatButton, PlaybackEngine::Random, true, false },
    };
    for (const auto& s : steps)
    {
        s.click->triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return r.rig.engine.playbackMode == s.mode; }, 5000)) << s.mode;
        const auto now = pictureOf (r.mini.repeatButton);
        EXPECT_EQ (korvotest::samePixels (now, shuffleIcon), s.showsShuffle) << s.mode;
        EXPECT_EQ (korvotest::samePixels (now, repeatIcon), s.showsRepeat) << s.mode;
        EXPECT_TRUE (korvotest::samePixels (pictureOf (r.mini.shuffleButton), shuffleIcon)) << "the Shuffle button keeps its icon";
    }
}

// The line shown is the entry at the player's time plus its 0.5 s lead, read without moving the
// engine's active entry (which only the engine's clock moves, at its own offset).
TEST (MiniPlayer, LyricLineLeadsWithoutMovingTheSharedEntry)
{
    MiniRig r;
    const auto files = r.queue (1, 40.0);
    juce::File (files[0].filePath).withFileExtension ("lrc").replaceWithText ("[00:12.00]one\n[00:20.00]two\n[00:30.00]three\n");
    ASSERT_TRUE (r.rig.engine.playMusicFile (files[0], 0, nullptr));
    r.rig.engine.pause();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.rig.engine.currentLyrics.entries.size() == 3 && r.mini.lyricAreaShown; }, 5000));
    EXPECT_EQ (r.mini.getHeight(), 155);

    r.rig.engine.lyricsTimeOffset = 0.0f;
    r.rig.engine.advanceLyricsClock (15.0);
    const int engineIndex = r.rig.engine.currentLyrics.activeIndex;
    ASSERT_EQ (engineIndex, 0);
    const int changesBefore = r.activeChanges;

    struct Case { double position; const char* line; int shown; };
    const Case cases[] = {
        { 1.0, "one", 0 },      // before the first stamp
        { 12.0, "one", 0 },     // on a stamp
        { 19.4, "one", 0 },     // 0.6 s before: not yet
        { 19.5, "two", 1 },     // the lead reaches the stamp
        { 19.999, "two", 1 },
        { 29.6, "three", 2 },
        { 39.0, "three", 2 },   // after the last
        { 11.0, "one", 0 },     // back again
    };
    for (const auto& c : cases)
    {
        r.mini.onPlaybackProgress (c.position, 40.0);
        EXPECT_EQ (r.mini.getLyricLine(), c.line) << c.position;
        EXPECT_EQ (r.mini.lyricsDisplay.getShownIndex(), c.shown) << c.position;
        EXPECT_EQ (r.rig.engine.currentLyrics.activeIndex, engineIndex) << c.position;
    }
    EngineRig::pump (50);
    EXPECT_EQ (r.activeChanges, changesBefore) << "the player moved the engine's lyrics";

    // The engine's own change does not pull the line back to the engine's entry.
    r.rig.engine.seekToPosition (19.7);
    r.rig.engine.advanceLyricsClock (19.7); // engine at offset 0: still entry 0
    ASSERT_EQ (r.rig.engine.currentLyrics.activeIndex, 0);
    r.mini.onLyricsActiveEntryChanged (0);
    EXPECT_EQ (r.mini.getLyricLine(), "two");
}

TEST (MiniPlayer, LayoutSizes)
{
    struct Case { bool expanded, area, expandedLyrics, entries; int w, h; };
    const Case cases[] = {
        { false, false, false, false, 320, 120 },
        { false, true, false, false, 320, 120 }, // the area is open but there is nothing to show
        { false, true, false, true, 320, 155 },
        { false, false, true, true, 320, 120 },
        { true, false, false, true, 360, 520 },
        { true, false, true, false, 360, 520 },
        { true, false, true, true, 360, 670 },
    };
    for (const auto& c : cases)
    {
        LyricsData lyrics;
        if (c.entries)
            lyrics.parseLrcContent ("[00:01.00]a\n");
        MiniPlayerWindow mini;
        mini.setLyricsData (&lyrics);
        mini.expanded = c.expanded;
        mini.lyricAreaShown = c.area;
        mini.expandedLyrics = c.expandedLyrics;
        EXPECT_EQ (mini.layoutSize(), juce::Point<int> (c.w, c.h)) << c.expanded << c.area << c.expandedLyrics << c.entries;
    }

    // Expanding with lyrics opens the panel and turns the Lyrics button on; back to compact the
    // area keeps its state.
    LyricsData lyrics;
    lyrics.parseLrcContent ("[00:01.00]a\n[00:02.00]b\n");
    MiniPlayerWindow mini;
    mini.setLyricsData (&lyrics);
    mini.openLyricArea();
    EXPECT_EQ (mini.getHeight(), 155);
    mini.expandButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mini.expanded; }, 5000));
    EXPECT_EQ (mini.getBounds().getWidth(), 360);
    EXPECT_EQ (mini.getHeight(), 670);
    EXPECT_TRUE (mini.lyricsButton.getToggleState());
    EXPECT_TRUE (mini.lyricsDisplay.isVisible());
    EXPECT_EQ (mini.lyricsDisplay.getBounds(), juce::Rectangle<int> (16, 360 + 130, 360 - 32, 670 - 360 - 134));
    EXPECT_FALSE (mini.lyricsDisplay.compact);
    // Lyrics button off: the panel closes.
    mini.lyricsButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mini.getHeight() == 520; }, 5000));
    EXPECT_FALSE (mini.expandedLyrics);
    mini.expandButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mini.expanded; }, 5000));
    EXPECT_EQ (mini.getHeight(), 155);
    EXPECT_TRUE (mini.lyricsDisplay.isVisible());
    // The button stands for the compact area again: one click closes it.
    EXPECT_TRUE (mini.lyricsButton.getToggleState());
    mini.lyricsButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mini.getHeight() == 120; }, 5000));
    EXPECT_FALSE (mini.lyricAreaShown);
}

TEST (MiniPlayer, LyricsSearchRunsOnceUntilAnswered)
{
    MiniRig r;
    const auto files = r.queue (1, 5.0);
    ASSERT_TRUE (r.rig.engine.playMusicFile (files[0], 0, nullptr));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.rig.engine.currentLyrics.entries.isEmpty() && r.mini.isPlaying; }, 5000));
    EngineRig::pump (100); // the load's own lyrics answer comes first
    juce::StringArray searched;
    r.mini.onLyricsSearch = [&] (const MusicFile& f) { searched.add (f.filePath); };

    r.mini.lyricsButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return searched.size() == 1; }, 5000));
    EXPECT_EQ (searched[0], files[0].filePath);
    EXPECT_FALSE (r.mini.lyricsButton.isEnabled());
    EXPECT_FALSE (r.mini.lyricsButton.getToggleState());
    r.mini.lyricsButton.triggerClick(); // disabled: nothing
    EngineRig::pump (50);
    r.mini.onLyricsDownloadFinished ({}, false);
    EXPECT_TRUE (r.mini.lyricsButton.isEnabled());
    r.mini.lyricsButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return searched.size() == 2; }, 5000));

}

// Where the window opens: the saved place while it lies on a display, else moved into the user
// area it overlaps most or lies nearest to. Displays are made up: a layout after the change.
TEST (MiniPlayer, PlacementAfterDisplayChanges)
{
    const juce::Rectangle<int> laptop (0, 0, 1920, 1050);          // panel at the bottom
    const juce::Rectangle<int> right (1920, 0, 2560, 1440);
    const juce::Rectangle<int> left (-1280, 200, 1280, 1024);
    const Screens one { { laptop, true } };
    const Screens two { { laptop, true }, { right, false } };
    const Screens leftOfMain { { left, false }, { laptop, true } };
    const juce::Point<int> compact (320, 120), tall (360, 670);

    struct Case { const char* what; juce::Point<int> saved, size; Screens screens; juce::Point<int> expected; };
    const Case cases[] = {
        { "nothing saved", { 0, 0 }, compact, one, { 1920 - 320 - 20, 1050 - 120 - 80 } },
        { "nothing saved, tall", { 0, 0 }, tall, one, { 1920 - 360 - 20, 1050 - 670 - 80 } },
        { "kept on the main display", { 100, 200 }, compact, one, { 100, 200 } },
        { "kept on the second display", { 3000, 900 }, compact, two, { 3000, 900 } },
        { "second display gone", { 3000, 900 }, compact, one, { 1920 - 320, 900 } },
        { "far beyond every display", { 9000, 9000 }, compact, one, { 1600, 1050 - 120 } },
        { "left display gone", { -900, 400 }, compact, one, { 0, 400 } },
        { "kept on a display left of the main one", { -900, 400 }, compact, leftOfMain, { -900, 400 } },
        { "above the top edge", { 500, -300 }, compact, one, { 500, 0 } },
        { "half under the panel", { 500, 1000 }, compact, one, { 500, 1050 - 120 } },
        { "across two displays, more on the right", { 1800, 100 }, compact, two, { 1920, 100 } },
        { "across two displays, more on the left", { 1700, 100 }, compact, two, { 1600, 100 } },
        { "smaller display than the window", { 50, 50 }, tall, Screens { { { 0, 0, 800, 600 }, true } }, { 50, 0 } },
        { "no display known", { 300, 300 }, compact, Screens {}, { 300, 300 } },
    };
    for (const auto& c : cases)
    {
        const auto got = MiniPlayerPlacement::topLeftFor (c.saved, c.size, c.screens);
        EXPECT_EQ (got, c.expected) << c.what;
        bool onSomeDisplay = c.screens.empty();
        for (const auto& s : c.screens)
            onSomeDisplay = onSomeDisplay || s.userArea.intersects (juce::Rectangle<int> (got.x, got.y, c.size.x, c.size.y));
        EXPECT_TRUE (onSomeDisplay) << c.what;
    }
    // Kept in place by the on-screen check alone: the top-left corner is a place like any other.
    EXPECT_EQ (MiniPlayerPlacement::keepOnScreen ({ 0, 0, 320, 120 }, one), juce::Point<int> (0, 0));
    EXPECT_EQ (MiniPlayerPlacement::keepOnScreen ({ 1700, 900, 360, 670 }, one), juce::Point<int> (1920 - 360, 1050 - 670));
}

// The real window: hide stores its place and layout, show brings them back, and a place saved
// on a display that is gone opens on the screen there is.
TEST (MiniPlayer, ShowRestoresAndClampsTheSavedPlace)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    TempDir dir;
    juce::PropertiesFile::Options o;
    o.applicationName = "mini";
    o.filenameSuffix = ".settings";
    juce::PropertiesFile settings (dir.file ("mini.settings"), o);

    {
        MiniPlayerWindow mini;
        mini.show (&settings);
        EXPECT_EQ (mini.getPosition(), juce::Point<int> (area.getRight() - 320 - 20, area.getBottom() - 120 - 80));
        EXPECT_TRUE (mini.isOnDesktop());
        EXPECT_TRUE (mini.isAlwaysOnTop());
        EXPECT_FALSE (mini.lyricsButton.getToggleState());
        // Growing to the expanded size at the bottom right keeps the whole window on screen.
        mini.expandButton.triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mini.expanded; }, 5000));
        EXPECT_EQ (mini.getHeight(), 520);
        EXPECT_TRUE (area.contains (mini.getBounds())) << mini.getBounds().toString();
        mini.setTopLeftPosition (area.getX() + 40, area.getY() + 30);
        mini.hide (&settings);
        EXPECT_FALSE (mini.isOnDesktop());
    }
    EXPECT_EQ (settings.getIntValue (SettingsKeys::miniPlayerX), area.getX() + 40);
    EXPECT_TRUE (settings.getBoolValue (SettingsKeys::miniPlayerExpanded));
    {
        MiniPlayerWindow mini;
        mini.show (&settings);
        EXPECT_EQ (mini.getPosition(), juce::Point<int> (area.getX() + 40, area.getY() + 30));
        EXPECT_TRUE (mini.expanded);
        EXPECT_EQ (mini.getWidth(), 360);
        mini.hide (nullptr);
    }
    {
        // The shell opens the compact lyric area before showing: the stored expanded-panel
        // state must not turn the button off while that area is open.
        settings.setValue (SettingsKeys::miniPlayerExpanded, false);
        LyricsData lyrics;
        lyrics.parseLrcContent ("[00:01.00]a\n");
        MiniPlayerWindow mini;
        mini.setLyricsData (&lyrics);
        mini.openLyricArea();
        mini.show (&settings);
        EXPECT_EQ (mini.getHeight(), 155);
        EXPECT_TRUE (mini.lyricsButton.getToggleState());
        mini.lyricsButton.triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mini.getHeight() == 120; }, 5000));
        mini.hide (nullptr);
    }

    struct Stored { const char* x; const char* y; };
    for (auto s : { Stored { "8000", "40" }, Stored { "-5000", "-5000" }, Stored { "40", "99999" } })
    {
        settings.setValue (SettingsKeys::miniPlayerX, s.x);
        settings.setValue (SettingsKeys::miniPlayerY, s.y);
        MiniPlayerWindow mini;
        mini.show (&settings);
        EXPECT_TRUE (area.contains (mini.getBounds())) << s.x << "," << s.y << " opened at " << mini.getBounds().toString();
        mini.hide (nullptr);
    }
}

// The shown entry is drawn whole inside the panel, at the first, middle and last entries, in the
// one-line compact area as in the expanded panel; its neighbours follow in order.
TEST (MiniPlayer, LyricPanelKeepsTheShownLineInside)
{
    LyricsData lyrics;
    lyrics.parseLrcContent ("[00:01.00]zero\n[00:02.00]one\n[00:03.00]two\n[00:04.00]three\n[00:05.00]four\n");
    ASSERT_TRUE (lyrics.synced);
    struct Case { bool compact; int width, height; };
    for (auto c : { Case { true, 320 - 28, 155 - 136 }, Case { false, 360 - 32, 670 - 360 - 134 } })
    {
        MiniLyricsDisplay panel;
        panel.setLyricsData (&lyrics);
        panel.compact = c.compact;
        panel.setSize (c.width, c.height);
        for (int shown = 0; shown < 5; ++shown)
        {
            panel.setShownIndex (shown);
            const auto rows = panel.layoutRows();
            ASSERT_EQ ((int) rows.size(), juce::jmin (shown, 2) + 1 + juce::jmin (4 - shown, 2)) << shown;
            int current = -1;
            for (int i = 0; i < (int) rows.size(); ++i)
                if (rows[(size_t) i].level == 0)
                    current = i;
            ASSERT_GE (current, 0);
            const auto& r = rows[(size_t) current];
            EXPECT_EQ (r.text, lyrics.entries[shown].lines[0]);
            EXPECT_GE (r.bounds.getY(), 0.0f) << c.compact << " entry " << shown;
            EXPECT_LE (r.bounds.getBottom(), (float) c.height) << c.compact << " entry " << shown;
            EXPECT_NEAR (r.bounds.getCentreY(), c.height / 2.0f, 0.5f) << c.compact << " entry " << shown;
            for (size_t i = 1; i < rows.size(); ++i)
                EXPECT_GT (rows[i].bounds.getY(), rows[i - 1].bounds.getY());
        }
        panel.setShownIndex (-1);
        EXPECT_TRUE (panel.layoutRows().empty());
    }
}

// A long title ends, in either layout, short of the window's own buttons: the buttons' place
// looks the same with it as with no title at all.
TEST (MiniPlayer, ALongTitleStaysClearOfTheButtons)
{
    for (const bool expanded : { false, true })
    {
        SCOPED_TRACE (expanded ? "expanded" : "compact");
        MiniPlayerWindow mini;
        if (expanded)
            mini.expandButton.triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mini.expanded == expanded; }, 5000));
        const auto buttons = mini.expandButton.getBounds().getUnion (mini.closeButton.getBounds());
        const auto untitled = pictureOf (mini);
        mini.setTitle (juce::String::repeatedString ("Wide Title ", 12));
        mini.setArtist (juce::String::repeatedString ("Artist ", 12));
        const auto titled = pictureOf (mini);
        const auto crop = [] (const juce::Image& image, juce::Rectangle<int> area) { return image.getClippedImage (area).createCopy(); };
        EXPECT_TRUE (samePixels (crop (titled, buttons), crop (untitled, buttons))) << "the title runs under the buttons";
        EXPECT_FALSE (samePixels (crop (titled, mini.titleBounds), crop (untitled, mini.titleBounds))) << "the title is drawn";
    }
}

// The cover fills its rounded box at full strength whatever colour was set before it; without
// one the box is the grey placeholder.
TEST (MiniPlayer, CoverFillsItsBoxAtFullStrength)
{
    MiniPlayerWindow mini;
    const auto at = [&] (int x, int y) { return pictureOf (mini).getPixelAt (x, y); };
    EXPECT_EQ (at (54, 54), juce::Colour (0xFF3C3C3Cu));

    juce::Image wide (juce::Image::ARGB, 100, 50, true);
    wide.clear (wide.getBounds(), juce::Colour (0xFFE02020u));
    mini.setCoverImage (wide);
    for (auto p : { juce::Point<int> (54, 54), juce::Point<int> (20, 54), juce::Point<int> (88, 54), juce::Point<int> (54, 20) })
        EXPECT_EQ (at (p.x, p.y), juce::Colour (0xFFE02020u)) << p.toString();
    EXPECT_NE (at (100, 54), juce::Colour (0xFFE02020u)) << "the overflow is cut at the box";
}
