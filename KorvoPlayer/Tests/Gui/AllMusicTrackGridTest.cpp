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
} // namespace trackgridtest


TEST (AllMusicTrackGrid, CardsFillTheWidthInColumnsAndAClickPlaysTheCardUnderIt)
{
    using namespace trackgridtest;
    juce::Array<MusicFile> tracks;
    for (int i = 0; i < 14; ++i)
    {
        auto t = korvotest::generatedTrack (i);
        t.title = "Song " + juce::String (i);
        t.coverArtCacheKey = {};
        tracks.add (t);
    }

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
