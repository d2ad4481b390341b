// The track list of an album, artist or genre lays its tracks out as cards in as many columns
// as its width holds; a click on a card plays that card's track, a right click asks for its menu.
#include <gtest/gtest.h>

#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "Gui/DrawnTexts.h"
#include "Gui/WindowTestKit.h"
#include "UI/AllMusic/AllMusicTrackDetailView.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

namespace trackgridtest
{
// Presses and lets go of a button at a point of the view, on the list row under it.
void clickInView (AllMusicTrackDetailView& view, juce::Point<int> at, bool rightButton)
{
    // The list's own row component: the one a real click would reach.
    auto* content = view.getList().getViewport()->getViewedComponent();
    ASSERT_NE (content, nullptr);
    auto* row = content->getComponentAt (content->getLocalPoint (&view, at));
    ASSERT_TRUE (row != nullptr && row != content) << at.toString();
    const auto p = row->getLocalPoint (&view, at).toFloat();
    const juce::ModifierKeys mods (rightButton ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, row, row, now, p, now, 1, false);
    row->mouseDown (e);
    row->mouseUp (e.withNewPosition (p));
}

// Tracks titled "Song 0", "Song 1", ... without covers.
juce::Array<MusicFile> songs (int count)
{
    juce::Array<MusicFile> tracks;
    for (int i = 0; i < count; ++i)
    {
        auto t = korvotest::generatedTrack (i);
        t.title = "Song " + juce::String (i);
        t.coverArtCacheKey = {};
        tracks.add (t);
    }
    return tracks;
}
} // namespace trackgridtest


TEST (AllMusicTrackGrid, CardsFillTheWidthInColumnsAndAClickPlaysTheCardUnderIt)
{
    using namespace trackgridtest;
    const auto tracks = songs (14);

    AssetsManager::getInstance().load();
    Theme::Fonts::fillFromAssets();
    korvotest::PictureTexts pictures;  // the card texts are drawn from cached pictures
    // One column per 212 px of the grid (a 200 px card and its 12 px gap).
    const struct { int width, columns; } cases[] = { { 400, 1 }, { 600, 2 }, { 1400, 6 } };
    for (const auto& c : cases)
    {
        AllMusicTrackDetailView view;
        view.setSize (c.width, 700);
        view.setTracks (tracks);
        juce::Array<int> clicked, menus;
        view.onTrackClicked = [&] (const MusicFile& f, int row) { clicked.add (row); EXPECT_EQ (f.title, tracks[row].title); };
        view.onTrackContextMenu = [&] (const MusicFile&, int row, const juce::MouseEvent&) { menus.add (row); };

        std::vector<korvotest::DrawnRun> runs;
        korvotest::paintRecorded (view, runs);
        std::map<juce::String, juce::Rectangle<int>> titles;
        for (const auto& run : runs)
            if (run.text.startsWith ("Song "))
                titles[run.text] = run.box;
        ASSERT_TRUE (titles.count ("Song 0") == 1) << c.width;

        // The first row holds `columns` cards side by side, the next card starts the second row.
        const int top = titles["Song 0"].getCentreY();
        int onFirstRow = 0;
        for (const auto& [text, box] : titles)
            onFirstRow += std::abs (box.getCentreY() - top) <= 2 ? 1 : 0;
        EXPECT_EQ (onFirstRow, c.columns) << c.width;
        const auto next = "Song " + juce::String (c.columns);
        ASSERT_TRUE (titles.count (next) == 1) << c.width;
        EXPECT_GT (titles[next].getY(), titles["Song 0"].getBottom()) << c.width;
        EXPECT_LE (std::abs (titles[next].getX() - titles["Song 0"].getX()), 1) << c.width;

        // A click on each title drawn plays that title's track, once.
        juce::Array<int> expected;
        for (int i = 0; i < tracks.size(); ++i)
        {
            const auto found = titles.find ("Song " + juce::String (i));
            if (found == titles.end() || found->second.getBottom() > view.getList().getBottom())
                continue;
            clickInView (view, found->second.getCentre(), false);
            expected.add (i);
        }
        EXPECT_GE (expected.size(), c.columns * 2) << c.width;
        EXPECT_EQ (clicked, expected) << c.width;

        // A right click on the last card of the first row asks for that track's menu.
        clickInView (view, titles["Song " + juce::String (c.columns - 1)].getCentre(), true);
        EXPECT_EQ (menus, juce::Array<int> ({ c.columns - 1 })) << c.width;
        EXPECT_EQ (clicked.size(), expected.size()) << c.width;
    }
}

// The card under the pointer glows and lifts, the others stay as they were, and it settles when
// the pointer leaves it; the pointer moves through the window as the desktop moves it.
TEST (AllMusicTrackGrid, TheCardUnderThePointerStandsOutUntilThePointerLeaves)
{
    using namespace trackgridtest;
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    AssetsManager::getInstance().load();
    AllMusicTrackDetailView view;
    korvotest::ComponentWindow shown (view, { 800, 500 }, "Tracks");
    auto& window = shown.window;
    view.setTracks (songs (6));
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto moveTo = [&] (juce::Point<int> p)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, window.getLocalPoint (&view, p).toFloat(), juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    const auto first = view.getCardBounds (0), second = view.getCardBounds (1);
    ASSERT_FALSE (second.isEmpty());
    ASSERT_EQ (first.getY(), second.getY());  // side by side
    auto cardPixels = [&] (juce::Rectangle<int> card) { return view.createComponentSnapshot (card.expanded (4), false, 1.0f); };
    moveTo ({ 4, 4 });  // over the header
    const auto restFirst = cardPixels (first), restSecond = cardPixels (second);

    moveTo (second.getCentre());
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! korvotest::samePixels (cardPixels (second), restSecond); }, 5000));
    EXPECT_TRUE (korvotest::samePixels (cardPixels (first), restFirst));

    // Across the gap to the first card, then out of the list.
    moveTo (first.getCentre());
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return korvotest::samePixels (cardPixels (second), restSecond); }, 5000));
    EXPECT_FALSE (korvotest::samePixels (cardPixels (first), restFirst));
    moveTo ({ 4, 4 });
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return korvotest::samePixels (cardPixels (first), restFirst); }, 5000));
}

// The cover of the playing card and of the card under the pointer is drawn at full strength, not
// through the faint colour of the card's glow or bar.
TEST (AllMusicTrackGrid, CoversOfThePlayingAndTheHoveredCardStayWhole)
{
    using namespace trackgridtest;
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    AllMusicTrackDetailView view ([] (const juce::String&, const juce::String&)
    {
        juce::Image red (juce::Image::ARGB, 64, 64, true);
        red.clear (red.getBounds(), juce::Colours::red);
        return red;
    });
    auto tracks = songs (4);
    for (auto& t : tracks)
        t.coverArtCacheKey = "red";
    korvotest::ComponentWindow shown (view, { 800, 500 }, "Tracks");
    auto& window = shown.window;
    view.setTracks (tracks);
    view.setPlayingFilePath (tracks[0].filePath);
    auto coverCentre = [&] (int index)
    {
        // The middle of the 40 px cover at (10, 10), where a hovered card's lift keeps it too.
        const auto at = view.getCardBounds (index).getTopLeft() + juce::Point<int> (30, 28);
        return view.createComponentSnapshot ({ at.x, at.y, 1, 1 }, false, 1.0f).getPixelAt (0, 0);
    };
    auto isRed = [] (juce::Colour c) { return c.getRed() > 230 && c.getGreen() < 25 && c.getBlue() < 25; };
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return isRed (coverCentre (2)); }, 10000)) << coverCentre (2).toDisplayString (false);
    EXPECT_TRUE (isRed (coverCentre (0))) << "playing: " << coverCentre (0).toDisplayString (false);

    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto over = window.getLocalPoint (&view, view.getCardBounds (1).getCentre()).toFloat();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, over, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return view.getHoveredCard() == 1; }, 5000));
    EXPECT_TRUE (isRed (coverCentre (1))) << "hovered: " << coverCentre (1).toDisplayString (false);
}
