/*
 * Exercises the favourites page over a generated library and a playback engine whose play requests
 * are recorded. Each test builds its own rig, calls the page's click, key and search handlers
 * directly, then reads the rows, labels and callbacks. Two numberings meet here: the row on
 * screen, which a search changes, and the position in the whole list, which play requests and
 * removals carry. A favourite changed in the library reaches the page through the engine's
 * notification, which needs the message loop to run, or through a direct refreshContent().
 */
#include <gtest/gtest.h>

#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/StringUtil.h"

using korvotest::runMessageLoopUntil;

namespace
{
// Members are destroyed in reverse order, so the page goes before the engine and library it was
// given, and the temporary folder outlives the database in it.
struct FavoritesPageRig
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    PlaybackEngine engine;
    juce::Array<std::pair<juce::String, int>> requests;
    std::unique_ptr<FavoritesComponent> page;

    FavoritesPageRig()
    {
        // EXPECT, because gtest's ASSERT macros cannot be used in a constructor: after a failure
        // here the test body still runs.
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (lib, 60, false));
        // Favourites added oldest first: 10, 20, 30, 40, 50.
        for (int i = 10; i <= 50; i += 10)
            lib.addFavorite (korvotest::generatedTrack (i).filePath);
        engine.musicLibrary = &lib;
        engine.playRequestCallback = [this] (const MusicFile& f, int i) { requests.add ({ f.filePath, i }); };
        page = std::make_unique<FavoritesComponent> (lib);
        page->setSize (1440, 900);
        page->engine = &engine;
        // Without this registration notifyFavoriteStateChanged() would not reach the page.
        engine.addPlaybackListener (page.get());
    }

    // The position stays at the origin because the cell handlers get row and column as arguments;
    // only the click count varies.
    juce::MouseEvent click (int clicks = 1)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, page.get(), page.get(), juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(),
                                 clicks, false);
    }
};
} // namespace

TEST (FavoritesPage, ListsNewestFirstAndSearchesWithAnEmptyStateForNoHits)
{
    FavoritesPageRig rig;
    auto& page = *rig.page;
    ASSERT_EQ (page.getTracks().size(), 5);
    const auto expected = rig.lib.getFavoriteTracks (10000, 0); // the library's order: newest favourite first
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (page.getTracks()[i].filePath, expected[i].filePath);
    EXPECT_EQ (page.getCountLabel().getText(), StringUtil::formatTrackCount (5));

    struct Case
    {
        const char* query;
        int rows;
        bool emptyState;
    };
    // Kept in a named variable because the table below stores a raw pointer into its text.
    const auto title30 = korvotest::generatedTrack (30).title;
    const Case cases[] = { { "", 5, false }, { title30.toRawUTF8(), 1, false }, { "no favourite is called this", 0, true } };
    for (auto& c : cases)
    {
        page.setSearchText (c.query);
        EXPECT_EQ (page.getNumRows(), c.rows) << c.query;
        EXPECT_EQ (page.getEmptyState().isVisible(), c.emptyState) << c.query;
        EXPECT_EQ (page.getViewport().isVisible(), ! c.emptyState) << c.query;
    }
}

TEST (FavoritesPage, PlayingAFilteredRowUsesTheWholeList)
{
    FavoritesPageRig rig;
    auto& page = *rig.page;
    page.setSearchText (korvotest::generatedTrack (20).title);
    ASSERT_EQ (page.getNumRows(), 1);
    page.cellDoubleClicked (0, 1, rig.click (2));
    ASSERT_EQ (rig.requests.size(), 1);
    EXPECT_EQ (rig.requests[0].first, korvotest::generatedTrack (20).filePath);
    // With the list newest first (50, 40, 30, 20, 10), track 20 is in row 0 of the search but at
    // index 3 of the list.
    int fullIndex = -1;
    for (int i = 0; i < page.getTracks().size(); ++i)
        if (page.getTracks()[i].filePath == rig.requests[0].first)
            fullIndex = i;
    EXPECT_EQ (rig.requests[0].second, fullIndex); // the position in the whole list
    EXPECT_EQ (rig.engine.playbackFiles.size(), 5);

    // Starts at -2, so a callback that never ran cannot equal the -1 of a failed lookup above.
    int removeIndex = -2;
    page.onRemoveFavoriteRequested = [&] (int i) { removeIndex = i; };
    page.getTable().selectRow (0);
    page.getTable().keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (removeIndex, fullIndex);
}

TEST (FavoritesPage, HeartRemovalAsksFirstAndFavouritesAddedElsewhereAppear)
{
    FavoritesPageRig rig;
    auto& page = *rig.page;
    // The stub only stores the callback, so the test decides when and how the question is
    // answered.
    std::function<void (bool)> answer;
    juce::String askedFor;
    page.confirmRemoval = [&] (const juce::String& title, std::function<void (bool)> a)
    {
        askedFor = title;
        answer = std::move (a);
    };
    // A copy, since the removal below takes this entry out of the page's list.
    const auto victim = page.getTracks()[1];

    page.cellClicked (1, 4, rig.click());
    ASSERT_TRUE (answer != nullptr);
    EXPECT_EQ (askedFor, victim.title);
    answer (false);
    EXPECT_EQ (page.getTracks().size(), 5);
    EXPECT_TRUE (rig.lib.isFavorite (victim.filePath));

    page.cellClicked (1, 4, rig.click());
    answer (true);
    // The library has changed by the time the answer returns; the page's own list follows only
    // once messages are dispatched.
    EXPECT_FALSE (rig.lib.isFavorite (victim.filePath));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getTracks().size() == 4; }, 20000)); // through the engine's notification
    EXPECT_EQ (page.getCountLabel().getText(), StringUtil::formatTrackCount (4));

    // Added elsewhere: listed without reopening the page, in the library's order.
    const auto added = korvotest::generatedTrack (7).filePath;
    rig.lib.addFavorite (added);
    rig.engine.notifyFavoriteStateChanged (added, true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getTracks().size() == 5; }, 20000));
    const auto expected = rig.lib.getFavoriteTracks (10000, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (page.getTracks()[i].filePath, expected[i].filePath);

    // Removing the last ones leaves the empty state.
    for (auto& t : page.getTracks())
        rig.lib.removeFavorite (t.filePath);
    // No notification was sent for these removals, so the page is told to read the library again.
    page.refreshContent();
    EXPECT_TRUE (page.getEmptyState().isVisible());
    EXPECT_EQ (page.getEmptyState().titleLabel.getText(), TRANS ("NothingHere"));
}
