/*
 * A track list page with 40 generated tracks sits in a window, and mouse moves are handed to the
 * window's peer, so they reach the table by the same path as real ones. Library view and page
 * index are set to the same item, and workers and the first sort are waited for, before a row is
 * touched. Each round lights a row first, so that leaving it for the header has something to put
 * out.
 */
#include <gtest/gtest.h>

#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "Gui/WindowTestKit.h"
#include "UI/TrackList/TrackListPageComponent.h"

namespace tracklist_header_hover
{
// Gives -1 when the library lists no such item; the test asserts on that before it uses the index.
int allMusicIndex (MusicLibrary& lib)
{
    for (auto& item : lib.getPlaylistItems())
        if (item.id == "all")
            return item.index;
    return -1;
}
} // namespace tracklist_header_hover

// The pointer on the column header lights no row: before, the row the header covers (the first
// one, or the one scrolled under the header) faded in as if the pointer rested on it.
TEST (TrackListHeaderHover, ThePointerOnTheColumnHeaderLightsNoRow)
{
    using namespace tracklist_header_hover;
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    korvotest::TempDir tmp;
    MusicLibrary lib;
    ASSERT_TRUE (lib.openDatabase (tmp.file ("library.db")));
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (lib, 40, false));
    const int all = allMusicIndex (lib);
    ASSERT_GE (all, 0);
    lib.updateViewPlaylist (all);

    TrackListPageComponent page (lib);
    korvotest::ComponentWindow shown (page, { 1200, 800 }, "Tracks");
    page.currentPlaylistIndex = all;
    page.refreshFromLibrary();
    ASSERT_TRUE (page.waitForWorkers (60000));
    ASSERT_TRUE (korvotest::runPostedMessages());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! page.isSortRunning(); }, 60000));

    auto& table = page.getTable();
    ASSERT_GT (table.getNumRows(), 10);
    auto* peer = shown.window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto moveTo = [&] (juce::Point<int> inTable)
    {
        // The peer takes positions relative to the window, while the callers think in table
        // coordinates.
        const auto p = shown.window.getLocalPoint (&table, inTable).toFloat();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    auto noRowLit = [&]
    {
        for (int r = 0; r < table.getNumRows(); ++r)
            if (page.getRowHoverLevel (r) > 0.0f)
                return false;
        return true;
    };

    const auto header = juce::Point<int> (table.getWidth() / 3, table.getHeaderHeight() / 2);
    for (int scrolledRows : { 0, 3 })
    {
        SCOPED_TRACE (scrolledRows);
        // The extra half row leaves a row cut by the header in both rounds: with 3, the view
        // starts in the middle of row 3, and row 5 lies wholly in sight below it.
        table.getViewport()->setViewPosition (0, scrolledRows * table.getRowHeight() + table.getRowHeight() / 2);
        const int rowBelow = scrolledRows + 2;
        moveTo (table.getRowPosition (rowBelow, true).getCentre());
        EXPECT_EQ (page.getHoveredRow(), rowBelow);

        moveTo (header);
        EXPECT_EQ (page.getHoveredRow(), -1);
        // The hovered row changes at once, but the light has a level that may take time to reach
        // zero, so it is polled.
        EXPECT_TRUE (korvotest::runMessageLoopUntil (noRowLit, 5000)) << "a row stays lit under the header";
    }
}
