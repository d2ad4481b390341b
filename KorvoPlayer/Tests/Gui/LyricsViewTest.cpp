#include <gtest/gtest.h>

#include "Audio/EngineRig.h"
#include "Gui/WindowTestKit.h"
#include "UI/LyricsView.h"
#include "UI/LyricsViewPanel.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"

using namespace korvotest;

namespace lyricsviewtest
{
void loadFonts()
{
    static const bool ready = [] { AssetsManager::getInstance().load(); Theme::Fonts::fillFromAssets(); return true; }();
    juce::ignoreUnused (ready);
}

const char* threeLines = "[00:05.00]First line\n[00:10.00]Second line\n[00:15.50]Third line\n";

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, p.toFloat(), now, 1, false);
}

void paintOnce (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
}

// Paints frames, letting the message loop run between them (the view's own timer included),
// until the lines have come to rest; false when they still move after the timeout.
bool paintUntilSettled (juce::Component& c, const LyricsComponent& view, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    do
    {
        paintOnce (c);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    } while (view.isAnimating() && juce::Time::getMillisecondCounter() < end);
    paintOnce (c);
    return ! view.isAnimating();
}

struct View
{
    View()
    {
        loadFonts();
        view.setSize (480, 600);
    }
    // Lyrics parsed into the data, attached, the view's clock at `time`, one frame painted.
    void showAt (const juce::String& lrc, double time)
    {
        data.parseLrcContent (lrc);
        view.setLyricsData (&data);
        view.setCurrentTime (time);
        paintOnce (view);
    }
    LyricsData data;
    LyricsComponent view;
};

// The lit line for a position, through the engine: a generated track with its .lrc beside it,
// the engine's clock at the position, the view reading that clock with its own lead.
TEST (LyricsView, PositionLightsTheRightLineThroughTheEngine)
{
    loadFonts();
    TempDir dir;
    const auto audio = dir.file ("song.wav");
    writePositionWav (audio, 48000 * 20, 48000.0);
    ASSERT_TRUE (audio.withFileExtension ("lrc").replaceWithText (threeLines));

    EngineRig rig;
    rig.engine.setCurrentPlaybackFiles ({ trackFor (audio) });
    ASSERT_TRUE (rig.engine.playMusicFile (trackFor (audio), 0, nullptr));
    rig.engine.pause();
    ASSERT_EQ (rig.engine.currentLyrics.entries.size(), 3);

    LyricsComponent view;
    view.setSize (800, 600);
    view.setLyricsData (&rig.engine.currentLyrics);
    view.playbackClock = [&rig] { return rig.engine.getAccuratePlaybackPosition(); };
    view.setVisible (true);

    struct Case
    {
        const char* what;
        double position, lead;
        int lit;
    };
    const Case cases[] = {
        { "before the first line", 1.0, 0.0, 0 },
        { "on a stamp", 10.0, 0.0, 1 },
        { "1 ms before a stamp", 9.999, 0.0, 0 },
        { "on the last stamp", 15.5, 0.0, 2 },
        { "after the last line", 19.5, 0.0, 2 },
        { "lead reaches the next line", 9.5, 0.5, 1 },
        { "lead 1 ms short of it", 9.499, 0.5, 0 },
        { "lead past the last stamp", 15.0, 0.5, 2 },
    };
    for (const auto& c : cases)
    {
        view.setLeadSeconds (c.lead);
        rig.engine.seekToPosition (c.position);
        view.timerCallback();
        EXPECT_EQ (view.getLitIndex(), c.lit) << c.what;
    }
}

// The engine's offset moves its own active entry; the view follows its lead and writes nothing.
TEST (LyricsView, OffsetIsTheEnginesAndLeadIsTheViews)
{
    View v;
    v.data.parseLrcContent (threeLines);
    int engineCalls = 0;
    v.data.addListener ([&] (int) { ++engineCalls; });
    v.data.setCurrentTime (9.0, 1.0); // the engine's clock with a 1 s offset: line 1
    ASSERT_EQ (v.data.activeIndex, 1);
    engineCalls = 0;

    v.view.setLyricsData (&v.data);
    v.view.setLeadSeconds (0.0);
    for (double t = 0.0; t < 20.0; t += 0.25)
        v.view.setCurrentTime (t);
    v.view.setCurrentTime (9.0);
    EXPECT_EQ (v.view.getLitIndex(), 0);
    EXPECT_EQ (v.data.activeIndex, 1);
    EXPECT_EQ (engineCalls, 0);
}

// One change per line over a sweep, whatever the step, with the default lead: never a line twice,
// never back, and every line passed at a fine step.
TEST (LyricsView, SweepChangesTheLitLineOncePerLine)
{
    View v;
    v.data.parseLrcContent ("[00:01.00]a\n[00:02.00]b\n[00:02.00]b2\n[00:03.50]c\n[00:07.00]d\n[00:07.01]e\n");
    ASSERT_EQ (v.data.entries.size(), 5);
    for (double step : { 0.001, 0.033, 0.25 })
    {
        v.view.setLyricsData (&v.data);
        v.view.setCurrentTime (0.0);
        ASSERT_EQ (v.view.getLitIndex(), 0);
        std::vector<int> changes;
        v.view.onLitEntryChanged = [&] (int i) { changes.push_back (i); };
        for (int k = 0; k * step < 10.0; ++k)
            v.view.setCurrentTime (k * step);
        v.view.onLitEntryChanged = nullptr;

        ASSERT_FALSE (changes.empty()) << step;
        EXPECT_TRUE (std::is_sorted (changes.begin(), changes.end()) && std::adjacent_find (changes.begin(), changes.end()) == changes.end())
            << step;
        EXPECT_EQ (changes.back(), 4) << step;
        if (step < 0.01)
            EXPECT_EQ (changes, std::vector<int> ({ 1, 2, 3, 4 }));
    }
}

// The view must leave its data's listeners alone: the engine's own callback lives there.
TEST (LyricsView, AttachingAndDroppingTheViewKeepsTheDataListeners)
{
    loadFonts();
    LyricsData data, other;
    data.parseLrcContent (threeLines);
    int calls = 0;
    data.addListener ([&] (int) { ++calls; });
    {
        LyricsComponent view;
        view.setLyricsData (&data);
        view.setLyricsData (&other);
        view.setLyricsData (&data);
    }
    data.setCurrentTime (12.0, 0.0);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (data.listeners.size(), 1u);
}

// Reloaded lyrics in the same object with as many lines show the new text, not a cached layout.
TEST (LyricsView, ReloadIntoTheSameDataShowsTheNewLines)
{
    View v;
    v.showAt (threeLines, 11.0);

    v.data.parseLrcContent ("[00:05.00]Uno\n[00:10.00]Dos\n[00:15.50]Tres\n");
    v.view.onLyricsLoaded ({}, true);
    std::vector<LyricsComponent::DisplayLine> lines;
    std::vector<float> centres;
    v.view.getSyncedLyricsLayout (v.view.getLocalBounds().toFloat(), 300.0f, lines, centres);
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_EQ (lines[1].text, "Dos");
    EXPECT_EQ (lines[1].distance, 0);
}

// A "cleared" message leaves the data alone: its owner has emptied it already and may have
// loaded the next track's lyrics before the message arrived.
TEST (LyricsView, ClearedMessageDoesNotWipeNewerLyrics)
{
    View v;
    v.data.parseLrcContent (threeLines);
    v.view.setLyricsData (&v.data);
    v.view.onLyricsCleared();
    EXPECT_EQ (v.data.entries.size(), 3);
}

// The first frame makes every line's spring at opacity 0; the frames must go on until they show.
TEST (LyricsView, FirstFrameKeepsAnimatingUntilLinesFadeIn)
{
    View v;
    v.showAt (threeLines, 6.0);
    EXPECT_TRUE (v.view.isAnimating());
}

TEST (LyricsView, PlainAndEmptyLyricsStates)
{
    View v;
    v.view.setLyricsData (&v.data);
    EXPECT_FALSE (v.view.isPlainListShown());

    v.data.parseLrcContent ("one\n\ntwo\nthree\n");
    v.view.onLyricsLoaded ({}, true);
    EXPECT_TRUE (v.view.isPlainListShown());
    EXPECT_EQ (v.view.getPlainModel().lines, juce::StringArray ({ "one", "two", "three" }));
    EXPECT_EQ (v.view.getLitIndex(), -1);

    v.data.parseLrcContent (threeLines);
    v.view.onLyricsLoaded ({}, true);
    EXPECT_FALSE (v.view.isPlainListShown());

    v.data.clear();
    v.view.onLyricsCleared();
    EXPECT_FALSE (v.view.isPlainListShown());
    EXPECT_EQ (v.view.getLitIndex(), -1);
}

// Width 480 at scale 1: base 20, slots 44 px and gaps 14 px; a line too wide lowers the base.
TEST (LyricsView, LayoutMetricsAndFitting)
{
    View v;
    v.data.parseLrcContent (threeLines);
    v.view.setLyricsData (&v.data);
    v.view.setCurrentTime (11.0);
    EXPECT_FLOAT_EQ (v.view.getFittedBaseFontSize (480.0f), 20.0f);

    std::vector<LyricsComponent::DisplayLine> lines;
    std::vector<float> centres;
    v.view.getSyncedLyricsLayout ({ 0.0f, 0.0f, 480.0f, 600.0f }, 300.0f, lines, centres);
    ASSERT_EQ (centres.size(), 3u);
    EXPECT_FLOAT_EQ (centres[1], 300.0f);
    EXPECT_FLOAT_EQ (centres[1] - centres[0], 58.0f);
    EXPECT_TRUE (lines[0].isPast);
    EXPECT_EQ (lines[2].distance, 1);

    LyricsData wide;
    wide.parseLrcContent ("[00:01.00]" + juce::String::repeatedString ("much too long for the column ", 6));
    v.view.setLyricsData (&wide);
    v.view.setCurrentTime (2.0);
    const float fitted = v.view.getFittedBaseFontSize (480.0f);
    EXPECT_LT (fitted, 13.0f);
    EXPECT_GE (fitted, 11.0f);
}

// Dragging moves the column; releasing seeks to the line dragged to the middle. A small move is
// a click; a right press only asks for the context menu.
TEST (LyricsView, DragSeeksClickAndRightPress)
{
    View v;
    v.showAt ("[00:05.00]a\n[00:10.00]b\n[00:15.00]c\n[00:20.00]d\n[00:25.00]e\n", 11.0); // entry 1 lit

    double seek = -1.0;
    int clicks = 0, menus = 0;
    v.view.onSeekRequested = [&] (double t) { seek = t; };
    v.view.onLyricsClicked = [&] { ++clicks; };
    v.view.onContextMenuRequested = [&] (const juce::MouseEvent&) { ++menus; };

    struct Case
    {
        int dy;
        double seek;
        int clicks;
    };
    const Case cases[] = {
        { -116, 20.0, 0 }, // two slots up: entry 3 comes to the middle
        { 58, 5.0, 0 },    // one slot down: entry 0
        { 2, -1.0, 1 },    // a wobble is a click
    };
    for (const auto& c : cases)
    {
        seek = -1.0;
        clicks = 0;
        v.view.mouseDown (mouseAt (v.view, { 240, 300 }));
        v.view.mouseDrag (mouseAt (v.view, { 240, 300 + c.dy }));
        paintOnce (v.view);
        v.view.mouseUp (mouseAt (v.view, { 240, 300 + c.dy }));
        EXPECT_DOUBLE_EQ (seek, c.seek) << c.dy;
        EXPECT_EQ (clicks, c.clicks) << c.dy;
        EXPECT_EQ (v.view.getDragOffset(), 0.0f);
    }

    clicks = 0;
    const auto right = juce::ModifierKeys::rightButtonModifier;
    v.view.mouseDown (mouseAt (v.view, { 240, 300 }, right));
    v.view.mouseUp (mouseAt (v.view, { 240, 300 }, right));
    EXPECT_EQ (menus, 1);
    EXPECT_EQ (clicks, 0);
}
// A seek while paused (the progress bar, a drag in the view) moves the lit line: the column
// glides there and comes to rest on its own frames in a window on screen, though no clock
// ticks. Then the frames stop. The same for a panel first opened while paused.
TEST (LyricsView, SeekWhilePausedGlidesTheLinesIntoPlace)
{
    loadFonts();
    TempDir dir;
    const auto audio = dir.file ("song.wav");
    writePositionWav (audio, 48000 * 20, 48000.0);
    ASSERT_TRUE (audio.withFileExtension ("lrc").replaceWithText (threeLines));

    EngineRig rig (1.0);
    rig.engine.setCurrentPlaybackFiles ({ trackFor (audio) });
    ASSERT_TRUE (rig.engine.playMusicFile (trackFor (audio), 0, nullptr));
    rig.pump (50);
    juce::Component window;
    window.setBounds (100, 100, 1000, 800);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    LyricsPanel panel (rig.engine);
    panel.open (window);
    auto& view = panel.getView();
    ASSERT_TRUE (view.isShowing());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return view.isAnimating(); }, 10000)); // first frames
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! view.isAnimating(); }, 10000));

    rig.engine.pause();
    rig.pump (50);
    rig.engine.seekToPosition (11.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return view.getLitIndex() == 1 && view.isAnimating(); }, 10000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! view.isAnimating(); }, 10000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! view.isTimerRunning(); }, 10000));
    panel.close();

    // Opened while paused, as after a restart: the lines fade in from nothing and settle.
    LyricsPanel reopened (rig.engine);
    reopened.open (window);
    auto& fresh = reopened.getView();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return fresh.isAnimating(); }, 10000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! fresh.isAnimating(); }, 10000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! fresh.isTimerRunning(); }, 10000));
    reopened.close();
    window.removeFromDesktop();
}

// A line too long for the column is cut with an ellipsis, and its glow stays behind what is
// drawn: both edges of the view stay clear beside it, the margin before the text does not.
TEST (LyricsView, GlowOfALongLineStaysInTheColumn)
{
    View v;
    v.view.setSize (1000, 600);
    v.data.parseLrcContent ("[00:01.00]" + juce::String::repeatedString ("a line that goes on and on ", 20));
    v.view.setLyricsData (&v.data);
    v.view.setCurrentTime (2.0);
    ASSERT_TRUE (paintUntilSettled (v.view, v.view));

    juce::Image image (juce::Image::ARGB, 1000, 600, true);
    {
        juce::Graphics g (image);
        v.view.paintEntireComponent (g, true);
    }
    const int row = 300, margin = 60; // the lit line's centre; 6 % of the width
    EXPECT_GT (image.getPixelAt (margin - 6, row).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (2, row).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (997, row).getAlpha(), 0);
}

// One of the player's faces, counting the characters it is given to measure or lay out.
struct CountingTypeface : juce::Typeface
{
    CountingTypeface (juce::Typeface::Ptr f, std::atomic<juce::int64>& n) : juce::Typeface (f->getName(), f->getStyle()), face (f), chars (n) {}
    float getAscent() const override { return face->getAscent(); }
    float getDescent() const override { return face->getDescent(); }
    float getHeightToPointsFactor() const override { return face->getHeightToPointsFactor(); }
    float getStringWidth (const juce::String& text) override
    {
        chars += text.length();
        return face->getStringWidth (text);
    }
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
    {
        chars += text.length();
        face->getGlyphPositions (text, glyphs, xOffsets);
    }
    bool getOutlineForGlyph (int glyph, juce::Path& path) override { return face->getOutlineForGlyph (glyph, path); }
    juce::EdgeTable* getEdgeTableForGlyph (int glyph, const juce::AffineTransform& t, float fontHeight) override
    {
        return face->getEdgeTableForGlyph (glyph, t, fontHeight);
    }
    bool isHinted() const override { return face->isHinted(); }
    juce::Typeface::Ptr face;
    std::atomic<juce::int64>& chars;
};

// A damaged file's endless lines, synced or not, show as a line that fits, cut with an ellipsis,
// and a frame of them lays out no more text than a frame of such fitting lines. Before, every
// frame laid each line out whole and held the message thread for as long as the lines were long.
TEST (LyricsView, EndlessLinesAreLaidOutAsLinesThatFit)
{
    loadFonts();
    std::atomic<juce::int64> chars { 0 };
    struct Restore
    {
        juce::Typeface::Ptr regular = Theme::Fonts::tRegular, bold = Theme::Fonts::tBold;
        ~Restore()
        {
            Theme::Fonts::tRegular = regular;
            Theme::Fonts::tBold = bold;
        }
    } restore;
    Theme::Fonts::tRegular = new CountingTypeface (restore.regular, chars);
    Theme::Fonts::tBold = new CountingTypeface (restore.bold, chars);

    const auto words = [] (int count)
    {
        juce::String s;
        for (int i = 0; i < count; ++i)
            s << "word" << i << ' ';
        return s;
    };
    struct Case
    {
        const char* name;
        std::function<juce::String (const juce::String&)> fileOf;
    };
    const Case cases[] = {
        { "synced", [] (const juce::String& line)
          {
              juce::String lrc;
              for (int i = 0; i < 17; ++i)
                  lrc << "[00:" << juce::String (i * 2).paddedLeft ('0', 2) << ".00]" << line << "\n";
              return lrc;
          } },
        { "plain", [] (const juce::String& line) { return line + "\n" + line + "\n" + line + "\n"; } },
    };
    for (const auto& c : cases)
    {
        // Lines wider than the column at any size, and the same lines twenty times as long.
        const auto fitting = words (400), endless = words (8000);
        juce::int64 laidOut[2] {};
        juce::Image shown[2];
        for (int i = 0; i < 2; ++i)
        {
            View v;
            v.view.setSize (1000, 600);
            v.data.parseLrcContent (c.fileOf (i == 0 ? fitting : endless));
            v.view.setLyricsData (&v.data);
            v.view.updatePlainLyricsVisibility();
            v.view.setCurrentTime (16.5);
            ASSERT_TRUE (paintUntilSettled (v.view, v.view, 60000)) << c.name;
            chars = 0;
            shown[i] = v.view.createComponentSnapshot (v.view.getLocalBounds(), true);
            laidOut[i] = chars;
        }
        EXPECT_TRUE (korvotest::samePixels (shown[0], shown[1])) << c.name;
        EXPECT_GT (laidOut[0], 0) << c.name;
        EXPECT_LE (laidOut[1], 2 * laidOut[0]) << c.name << ": " << laidOut[1] << " characters laid out for the endless lines, "
                                                << laidOut[0] << " for the fitting ones";
    }
}
} // namespace lyricsviewtest
