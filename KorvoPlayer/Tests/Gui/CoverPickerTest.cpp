/*
 * Checks the cover picker by feeding it generated tracks and reading back its cells, bounds and
 * callbacks. A shared rig opens a library in a temporary folder, fills it with tracks whose covers
 * lie on disk, and hands the picker a cover manager. Most tests then call the picker directly, so
 * the answers to a cell click can be checked at once, while button clicks and closings through the
 * page need the message loop to run. The last test reaches the picker through the playlists page
 * and reads the outcome from the library.
 */
#include <gtest/gtest.h>

#include "Library/CoverManager.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "UI/TrackList/CoverPickerDialog.h"
#include "UI/TrackList/PlaylistsPageComponent.h"

using korvotest::runMessageLoopUntil;

namespace
{
// Generated tracks carry the cover key of their album (11 tracks each).
MusicFile trackWithCover (int i)
{
    auto t = korvotest::generatedTrack (i);
    // Index 0 to 10 gives gen0, 11 gives gen1, 22 gives gen2 and so on, so a test picks its cover
    // by the index alone.
    t.coverArtCacheKey = korvotest::generatedCoverKey (i);
    return t;
}

// Member order matters: members are destroyed in reverse, so the picker goes before the cover
// manager it points to, and the library before the folder holding its database.
struct PickerRig
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    CoverManager covers;
    CoverPickerDialog picker;

    PickerRig()
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (lib, 66, true)); // covers gen0 .. gen5 on disk
        picker.coverManager = &covers;
        // 596 less 24 px on each side leaves a 548 px grid area, exactly five 100 px cells with
        // four 12 px gaps.
        picker.setSize (596, 480);
    }

    juce::StringArray keys() const
    {
        juce::StringArray k;
        for (auto& item : picker.getItems())
            k.add (item.key);
        return k;
    }
};
} // namespace

TEST (CoverPicker, OffersEachDistinctCoverOnceInFirstSeenOrder)
{
    PickerRig rig;
    // A track whose key has no cover yet: skipped, not marked, so a later track of the key is tried.
    auto noCoverYet = trackWithCover (44);
    noCoverYet.coverArtCacheKey = "gen-missing";
    noCoverYet.filePath = "/elsewhere/no-cover.flac"; // thumbnails are cached by path
    auto noKey = trackWithCover (5);
    noKey.coverArtCacheKey = {};

    struct Case { const char* name; juce::Array<MusicFile> tracks; juce::StringArray expected; };
    juce::Array<MusicFile> oneAlbum;
    for (int i = 0; i < 10; ++i)
        oneAlbum.add (trackWithCover (i));
    const Case cases[] = {
        { "ten tracks of one album", oneAlbum, { "gen0" } },
        { "A, B, A", { trackWithCover (0), trackWithCover (11), trackWithCover (1) }, { "gen0", "gen1" } },
        { "no key and unknown key", { noKey, noCoverYet, trackWithCover (22) }, { "gen2" } },
        { "empty", {}, {} },
    };
    for (auto& c : cases)
    {
        // One picker serves all the cases, so each call must replace the items of the case before
        // it; the last one has to drop gen2 and bring the message back.
        rig.picker.setItemsFromTracks (c.tracks);
        EXPECT_EQ (rig.keys(), c.expected) << c.name;
        EXPECT_EQ (rig.picker.getNumCells(), c.expected.size()) << c.name;
        EXPECT_EQ (rig.picker.getEmptyLabel().isVisible(), c.expected.isEmpty()) << c.name;
    }

    // The empty message sits in the middle of the grid area, at most 360 wide.
    const auto area = rig.picker.getGridArea();
    const auto empty = rig.picker.getEmptyLabel().getBounds();
    // The area is 548 px wide here, so the 360 limit is what sets the width.
    EXPECT_EQ (empty.getWidth(), 360);
    EXPECT_EQ (empty.getCentre().x, area.getCentre().x);

    // Without a cover manager nothing is offered.
    rig.picker.coverManager = nullptr;
    // The same tracks gave one cell above, so the zero can only come from the missing manager.
    rig.picker.setItemsFromTracks (oneAlbum);
    EXPECT_EQ (rig.picker.getNumCells(), 0);
    EXPECT_TRUE (rig.picker.getEmptyLabel().isVisible());
}

TEST (CoverPicker, KeyOfAFailedThumbnailIsTriedAgainByALaterTrack)
{
    PickerRig rig;
    // The first track of gen3 lives elsewhere and its key's file is briefly missing.
    const auto file = CoverProvider::getCachedCoverFile ("gen3");
    ASSERT_TRUE (file.existsAsFile());
    const auto aside = file.getSiblingFile ("gen3-aside.jpg");
    ASSERT_TRUE (file.moveFileTo (aside));
    // Cleared after the move, so that an image already in memory cannot stand in for the missing
    // file.
    CoverManager::clearAllCaches();
    auto first = trackWithCover (33);
    first.filePath = "/elsewhere/first.flac";
    rig.picker.setItemsFromTracks ({ first });
    // Not an ASSERT: leaving the test here would skip the move that puts the file back.
    EXPECT_EQ (rig.picker.getNumCells(), 0);
    ASSERT_TRUE (aside.moveFileTo (file));
    rig.picker.setItemsFromTracks ({ first, trackWithCover (34) });
    EXPECT_EQ (rig.keys(), juce::StringArray ("gen3"));
}

TEST (CoverPicker, GridColumnsFollowTheAreaWidth)
{
    PickerRig rig;
    juce::Array<MusicFile> five;
    for (int a = 0; a < 5; ++a)
        five.add (trackWithCover (a * 11));
    rig.picker.setItemsFromTracks (five);
    ASSERT_EQ (rig.picker.getNumCells(), 5);
    struct Case { int areaWidth; int columns; };
    // n columns need 112 * n - 12 px: two need 212, so 211 still gives one, and five need 548.
    for (auto c : { Case { 100, 1 }, Case { 211, 1 }, Case { 212, 2 }, Case { 548, 5 } })
    {
        // The grid area is the dialog less 24 px on each side.
        rig.picker.setSize (c.areaWidth + 48, 480);
        ASSERT_EQ (rig.picker.getGridArea().getWidth(), c.areaWidth);
        const auto second = rig.picker.getCell (1)->getBounds();
        EXPECT_EQ (second.getTopLeft(), c.columns == 1 ? juce::Point<int> (0, 112) : juce::Point<int> (112, 0)) << c.areaWidth;
        // Rounded up: five cells in two columns take (5 + 1) / 2 = 3 rows, 112 * 3 - 12 = 324 px
        // high, with no gap after the last row.
        const int rows = (5 + c.columns - 1) / c.columns;
        EXPECT_EQ (rig.picker.getGridContent().getHeight(), 112 * rows - 12) << c.areaWidth;
    }
}

TEST (CoverPicker, ClickAnswersTheKeyThenClosesAndOnlyPlainEscapeCloses)
{
    PickerRig rig;
    rig.picker.setItemsFromTracks ({ trackWithCover (0), trackWithCover (11) });
    juce::StringArray answers;
    // Both callbacks write to one list, so the comparison checks their order as well as their
    // number.
    rig.picker.onCoverSelected = [&] (const juce::String& key) { answers.add ("select " + key); };
    rig.picker.onClose = [&] { answers.add ("close"); };

    rig.picker.getCell (1)->onClick();
    EXPECT_EQ (answers, juce::StringArray ({ "select gen1", "close" }));

    answers.clear();
    EXPECT_FALSE (rig.picker.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE (rig.picker.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (answers.isEmpty());
    EXPECT_TRUE (rig.picker.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    rig.picker.getCancelButton().triggerClick();
    // Escape has already added its close; the button's click is posted, so the second arrives only
    // once the loop runs. A timeout shows up in the comparison below.
    runMessageLoopUntil ([&] { return answers.size() >= 2; }, 10000);
    EXPECT_EQ (answers, juce::StringArray ({ "close", "close" }));

    // Without a selection callback a click still closes.
    answers.clear();
    rig.picker.onCoverSelected = nullptr;
    rig.picker.getCell (0)->onClick();
    EXPECT_EQ (answers, juce::StringArray ("close"));
}

// The page's change-cover action: a click in the picker stores the cover and the picker goes away
// after its callbacks; cancelling stores nothing.
TEST (CoverPicker, PlaylistsPageChangesACoverThroughThePicker)
{
    PickerRig rig;
    // Declared after the rig, so the page is destroyed while the library and the cover manager it
    // points to still exist.
    PlaylistsPageComponent page;
    page.musicLibrary = &rig.lib;
    page.coverManager = &rig.covers;
    page.setSize (1200, 800);
    const auto id = rig.lib.createPlaylist ("Mix", {});
    // Two albums, so the picker offers gen0 and then gen2; the click on cell 1 below therefore
    // stores gen2.
    rig.lib.addTracksToPlaylist (id, { korvotest::generatedTrack (0).filePath, korvotest::generatedTrack (22).filePath });
    const auto empty = rig.lib.createPlaylist ("Empty", {});
    rig.lib.persistPlaylistsAndFavorites();
    page.rebuildPlaylistInfoAsync();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page.isLoadingCovers(); }, 60000));

    // A playlist without tracks has no cover to offer, and no picker is made at all.
    page.showChangeCoverDialog (empty);
    EXPECT_EQ (page.getCoverPicker(), nullptr);

    page.showChangeCoverDialog (id);
    ASSERT_NE (page.getCoverPicker(), nullptr);
    ASSERT_EQ (page.getCoverPicker()->getNumCells(), 2);
    page.getCoverPicker()->getCancelButton().triggerClick();
    // The picker goes on a later message; waiting for that lets the next call open a new one.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getCoverPicker() == nullptr; }, 10000));
    EXPECT_TRUE (rig.lib.getUserPlaylists()[0].coverArtCacheKey.isEmpty());

    page.showChangeCoverDialog (id);
    ASSERT_NE (page.getCoverPicker(), nullptr);
    page.getCoverPicker()->getCell (1)->onClick();
    EXPECT_EQ (rig.lib.getUserPlaylists()[0].coverArtCacheKey, "gen2");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getCoverPicker() == nullptr; }, 10000));
    // Cover jobs still running must end before the page and the rig go out of scope.
    page.waitForCoverJobs (60000);
}
