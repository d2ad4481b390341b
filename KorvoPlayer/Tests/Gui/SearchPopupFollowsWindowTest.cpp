// The search popup hangs under the title bar's field of the application's own window: moved or
// made smaller, the window takes the popup along.
#include <gtest/gtest.h>

#include "Gui/ApplicationWindowKit.h"
#include "UI/CustomTitleBar.h"
#include "UI/Search/SearchManager.h"

namespace searchfollow_detail
{
using korvotest::runMessageLoopUntil;

// Where the popup belongs for the window as it is now.
juce::Rectangle<int> placeUnderField (MainComponent& mc, const SearchManager& search)
{
    // The target is worked out from the live bounds of window and field on each call, so it moves
    // with them. The popup's own height goes in, so the comparison asks where a popup of that
    // height belongs.
    return SearchManager::placePopup (mc.getScreenBounds(), mc.getTitleBar()->searchEditor.getScreenBounds(),
                                      SearchManager::resultsWidthCap, search.getResultsScreenBounds().getHeight());
}
} // namespace searchfollow_detail

TEST (SearchPopupWindow, FollowsTheMainWindowWhenItIsMovedOrResized)
{
    using namespace searchfollow_detail;
    korvotest::ApplicationWindowOver app;
    ASSERT_TRUE (app.open());
    juce::Array<MusicFile> tracks;
    for (int i = 1; i <= 12; ++i)
    {
        MusicFile m;
        m.filePath = app.tmp.file ("music/song" + juce::String (i) + ".wav").getFullPathName();
        m.fileName = "song" + juce::String (i) + ".wav";
        m.title = "Lantern Song " + juce::String (i);
        m.artist = "Paper Boats";
        m.album = "Harbour";
        m.duration = 60.0;
        tracks.add (m);
    }
    auto& lib = app.mc->getMusicLibrary();
    // The tracks are stored and the library's lists rebuilt before the window is shown, so that
    // the query typed below has twelve titles to match.
    ASSERT_TRUE (lib.database->upsertTracks (tracks));
    lib.rebuildPlaylistItems();
    lib.rebuildSummaries();
    ASSERT_TRUE (app.show());

    auto& search = *app.mc->getSearchManager();
    app.mc->getTitleBar()->searchEditor.setText ("Lantern", true);
    // Visibility alone would not tell which query the rows belong to, so the wait asks for both.
    // It ends once both hold; 10000 is just the limit.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return search.isResultsVisible() && search.getLastQuery() == "Lantern"; }, 10000));
    ASSERT_EQ (search.getResultsScreenBounds(), placeUnderField (*app.mc, search));

    struct Step
    {
        const char* what;
        juce::Rectangle<int> window;
    };
    // The first two steps are built from this rectangle, not from the window's latest place: the
    // second goes to (20, 10) with the starting size.
    const auto start = app.window.getBounds();
    const Step steps[] = {
        { "moved right and down", start.translated (140, 90) },
        { "moved back up and left", start.withPosition (20, 10) },
        { "made narrower and shorter", juce::Rectangle<int> (60, 40, 1100, 760) },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        app.window.setBounds (step.window);
        // The window must report its new rectangle before the popup is judged. Until then the
        // target still describes the old place, where the popup already sits, and the check could
        // pass without a move.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return app.window.getBounds() == step.window; }, 5000));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return search.getResultsScreenBounds() == placeUnderField (*app.mc, search); }, 5000))
            << "popup at " << search.getResultsScreenBounds().toString() << ", under the field at "
            << placeUnderField (*app.mc, search).toString();
        EXPECT_TRUE (search.isResultsVisible());
    }

    // Hidden, it stays hidden when the window moves (the move is told at once).
    search.hideResults();
    app.window.setTopLeftPosition (80, 60);
    EXPECT_FALSE (search.isResultsVisible());
}
