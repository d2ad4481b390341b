/*
 * Runs a track list page, without a window, over a library database filled with generated tracks,
 * and checks its rows, search, sorting, banner, grid and play commands. TrackListRig owns both and
 * turns background work into something a test can wait for: workers finish, the results they
 * posted are run, and only then are rows read. Expected values often come straight from the
 * library, past the page's row cache. RecordingEngine takes the place of playback and keeps the
 * play requests it gets. The page's index and the library's view must name the same item, which
 * showItem takes care of.
 */
#include <gtest/gtest.h>

#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "UI/AllMusic/AllMusicCardGrid.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"

using korvotest::runMessageLoopUntil;

namespace
{
struct TrackListRig
{
    // Fields are destroyed from last to first: the page goes before the library it was built on,
    // and the library before the folder that holds its database.
    korvotest::TempDir tmp;
    MusicLibrary lib;
    std::unique_ptr<TrackListPageComponent> page;

    explicit TrackListRig (int tracks, bool covers = false)
    {
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and does not
        // compile in a constructor. A failure is reported and the setup goes on.
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (lib, tracks, covers));
        // There is no page yet, so this only switches the library's view. The page built next
        // keeps its own initial currentPlaylistIndex, which is why tests that depend on the index
        // set it themselves.
        showItem ("all");
        page = std::make_unique<TrackListPageComponent> (lib);
        page->setSize (1440, 900);
        settle(); // the page's own first Default sort
    }

    ~TrackListRig()
    {
        // A worker still running could reach into the page, so the workers are waited for before
        // it is destroyed.
        if (page != nullptr)
            page->waitForWorkers (60000);
        page.reset();
    }

    int itemIndex (const juce::String& id)
    {
        // Searched afresh on every call, because an index found before rebuildPlaylistItems may
        // belong to another item afterwards. -1 means that no item has this id.
        for (auto& item : lib.getPlaylistItems())
            if (item.id == id)
                return item.index;
        return -1;
    }

    void showItem (const juce::String& id)
    {
        const int index = itemIndex (id);
        // The library switches first, so that the refresh below already reads the new item's
        // tracks.
        lib.updateViewPlaylist (index);
        if (page != nullptr)
        {
            page->currentPlaylistIndex = index;
            page->refreshFromLibrary();
        }
    }

    // Lets workers finish and their posted results apply.
    void settle()
    {
        // Applying a posted result can start more work, as when a sort request was kept while
        // another ran, so one round of waiting and delivering is not enough. A failed ASSERT in
        // here leaves only settle(), and the calling test runs on.
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE (page->waitForWorkers (60000));
            ASSERT_TRUE (korvotest::runPostedMessages()); // the results the workers posted
        }
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! page->isSortRunning(); }, 60000));
    }

    // Types a search and waits until its result is applied.
    void search (const juce::String& text)
    {
        page->setSearchText (text);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return page->isFilterActive(); }, 60000));
    }

    juce::String viewTitle (int viewRow)
    {
        // Reads a single row from the library itself, so that a stale block in the page's cache
        // cannot agree with itself. A row outside the view gives an empty title.
        juce::Array<MusicFile> one;
        lib.loadViewPlaylistRange (viewRow, 1, one);
        return one.isEmpty() ? juce::String() : one[0].title;
    }
};

// An engine that is never started: the page only fills its play list and calls its play request.
struct RecordingEngine
{
    PlaybackEngine engine;
    juce::Array<std::pair<juce::String, int>> requests;

    explicit RecordingEngine (MusicLibrary& lib)
    {
        engine.musicLibrary = &lib;
        // The lambda holds a pointer to this object, so a RecordingEngine must stay where it was
        // made. The int is the requested track's index in the play list.
        engine.playRequestCallback = [this] (const MusicFile& f, int i) { requests.add ({ f.filePath, i }); };
    }
};
} // namespace

TEST (TrackListPage, RowBlocksFollowTheRequestedRowTheSortAndTheShownItem)
{
    TrackListRig rig (400);
    auto& page = *rig.page;
    // Drops whatever block the first layout and sort left behind, so that the first step has to
    // read. Reads are counted from here on, whatever the setup needed.
    page.invalidateRowCache();
    const int before = page.getNumBlockReads();

    struct Step
    {
        int row, expectedBlockStart, expectedNewReads;
    };
    // A block holds 64 rows and starts 8 before the row that was asked for, but not below 0. Row 5
    // gives 5 - 8, so the start is 0; row 100 gives 92 and covers 92 to 155. Rows 120 and 155 are
    // therefore served without a read, and 156 is the first one outside, giving a block from 148.
    const Step steps[] = { { 5, 0, 1 }, { 100, 92, 1 }, { 120, 92, 0 }, { 155, 92, 0 }, { 156, 148, 1 } };
    int reads = before;
    for (auto& s : steps)
    {
        const auto* file = page.getCachedRowData (s.row);
        ASSERT_NE (file, nullptr) << s.row;
        EXPECT_EQ (file->title, rig.viewTitle (s.row)) << s.row;
        EXPECT_EQ (page.getRowBlockStart(), s.expectedBlockStart) << s.row;
        reads += s.expectedNewReads;
        EXPECT_EQ (page.getNumBlockReads(), reads) << s.row;
    }

    // A new order reloads the block although the row lies inside it, and rows follow the order.
    rig.lib.setViewPlaylistSortMode (TrackSortMode::TitleDesc);
    // The last block covers rows 148 to 211, so row 157 would be a hit if the cache looked at the
    // row number alone.
    const auto* file = page.getCachedRowData (157);
    ASSERT_NE (file, nullptr);
    EXPECT_EQ (page.getNumBlockReads(), reads + 1);
    EXPECT_EQ (file->title, rig.viewTitle (157));

    // So does showing another sidebar item.
    page.currentPlaylistIndex = rig.itemIndex ("recently_added");
    // No refreshFromLibrary here: the next row request has to notice by itself that the shown item
    // is another one.
    rig.lib.updateViewPlaylist (page.currentPlaylistIndex);
    file = page.getCachedRowData (10);
    EXPECT_EQ (page.getNumBlockReads(), reads + 2);
    ASSERT_NE (file, nullptr);
    EXPECT_EQ (file->title, rig.viewTitle (10));

    // Rows past the end of the view deliver nothing.
    EXPECT_EQ (page.getCachedRowData (5000), nullptr);
    // Callers have to expect null on both sides of the range, below 0 as well as past the last
    // row.
    EXPECT_EQ (page.getCachedRowData (-1), nullptr);
}

TEST (TrackListPage, SearchFiltersRowsAndANoHitSearchShowsTheEmptyState)
{
    TrackListRig rig (600);
    auto& page = *rig.page;
    const int total = rig.lib.getViewPlaylistTotalCount();
    ASSERT_EQ (page.getNumRows(), total);

    // Track 123's title is unique; every row shown must match, in view order.
    const auto needle = korvotest::generatedTrack (123).title;
    rig.search (needle);
    // Under a search the table's rows are places in the matched list, and each entry there is a
    // row of the unfiltered view.
    ASSERT_EQ (page.getNumRows(), page.getMatchedRows().size());
    ASSERT_GE (page.getNumRows(), 1);
    for (int row = 0; row < page.getNumRows(); ++row)
    {
        const auto* f = page.getCachedRowData (row);
        ASSERT_NE (f, nullptr);
        // A hit in one of the four fields is enough, so a row may be listed although its title
        // lacks the text.
        EXPECT_TRUE (f->title.containsIgnoreCase (needle) || f->artist.containsIgnoreCase (needle)
                     || f->album.containsIgnoreCase (needle) || f->fileName.containsIgnoreCase (needle));
    }

    // Nothing matches: no rows, the table hides and the empty state says why.
    rig.search ("no track is called this");
    EXPECT_EQ (page.getNumRows(), 0);
    EXPECT_FALSE (page.getTable().isVisible());
    EXPECT_TRUE (page.getEmptyState().isVisible());
    EXPECT_EQ (page.getEmptyState().titleLabel.getText(), TRANS ("NoSearchResults"));
    // With nothing matched even table row 0 stands for no view row, and -1 says so.
    EXPECT_EQ (page.getActualRow (0), -1);

    // Clearing the field brings back every row at once.
    page.setSearchText ({});
    // Checked without settle(): clearing needs no worker, so the filter must be gone when
    // setSearchText returns.
    EXPECT_FALSE (page.isFilterActive());
    EXPECT_EQ (page.getNumRows(), total);
    EXPECT_TRUE (page.getTable().isVisible());
    EXPECT_FALSE (page.getEmptyState().isVisible());
}

TEST (TrackListPage, ASearchResultArrivingAfterTheFieldWasClearedIsDropped)
{
    TrackListRig rig (300);
    auto& page = *rig.page;
    const int total = rig.lib.getViewPlaylistTotalCount();

    // Starts the search directly, past the pause after typing, so that its worker is already on
    // its way when the next line clears the text.
    page.runSearchFilterAsync ("Amber");   // as the debounce timer would
    page.setSearchText ({});               // cleared before the result comes back
    rig.settle();
    EXPECT_FALSE (page.isFilterActive());
    EXPECT_EQ (page.getNumRows(), total);

    // Of two searches in flight only the newer applies.
    page.getSearchField().setText ("Blue", false);
    // The field was set to "Blue" without a change message, so typing starts no third search, and
    // the text agrees with the newer of the two. "Amber" may finish first or last; its rows must
    // not remain either way.
    page.runSearchFilterAsync ("Amber");
    page.runSearchFilterAsync ("Blue");
    rig.settle();
    ASSERT_TRUE (page.isFilterActive());
    for (int row = 0; row < page.getNumRows(); ++row)
    {
        const auto* f = page.getCachedRowData (row);
        ASSERT_NE (f, nullptr);
        EXPECT_TRUE ((f->title + f->artist + f->album + f->fileName).containsIgnoreCase ("Blue"));
    }
}

TEST (TrackListPage, SelectRowMapsAViewRowToItsRowUnderASearch)
{
    TrackListRig rig (500);
    auto& page = *rig.page;
    rig.search ("Jade");
    const auto& matched = page.getMatchedRows();
    ASSERT_GE (matched.size(), 3);

    // The third match, so it sits at table row 2 whatever its row in the full view is.
    const int viewRow = matched[2];
    page.selectRow (viewRow, true);
    const int selected = page.getTable().getSelectedRow (0);
    EXPECT_EQ (selected, 2);
    EXPECT_EQ (page.getActualRow (selected), viewRow);

    // A row the search hides selects nothing rather than a wrong row.
    int hidden = 0;
    // Finds the lowest view row that the search left out: with matches 0, 1 and 4 it stops at 2.
    while (matched.contains (hidden))
        ++hidden;
    page.selectRow (hidden, true);
    // Table row 2 was selected a moment ago, so zero also shows that the earlier selection was
    // given up.
    EXPECT_EQ (page.getTable().getNumSelectedRows(), 0);
}

TEST (TrackListPage, FolderViewsListSubfoldersFirstUntilASearchHidesThem)
{
    TrackListRig rig (600);
    auto& page = *rig.page;
    rig.showItem ("/library/Music");
    const auto& subfolders = page.getSubfolderRows();
    ASSERT_EQ (subfolders.size(), 40);
    const int tracks = rig.lib.getViewPlaylistTotalCount();
    // Subfolders take table rows 0 to 39 and the tracks follow, so a track's table row is its view
    // row plus 40. Rows in the first part have no view row and no track data.
    EXPECT_EQ (page.getNumRows(), subfolders.size() + tracks);
    EXPECT_EQ (page.getActualRow (0), -1);
    EXPECT_EQ (page.getCachedRowData (0), nullptr);

    int clicked = -1;
    page.onSubfolderClicked = [&] (int index) { clicked = index; };
    // Calls the table model's click handler directly with a made-up event for row 3, column 1.
    page.cellClicked (3, 1, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f,
                                              0.0f, 0.0f, &page, &page, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(),
                                              1, false));
    // The callback gets the subfolder's index among the sidebar items, not the table row that was
    // clicked.
    EXPECT_EQ (clicked, subfolders[3].itemIndex);

    // The root folder holds no tracks of its own: a search leaves no subfolder rows and no track.
    rig.search ("Amber");
    EXPECT_EQ (page.getNumRows(), 0);
    EXPECT_EQ (page.getActualRow (0), -1);
    page.setSearchText ({});
    EXPECT_EQ (page.getNumRows(), subfolders.size() + tracks);

    // An artist folder: its tracks, no subfolders.
    rig.showItem (subfolders[3].path);
    EXPECT_TRUE (page.getSubfolderRows().isEmpty());
    EXPECT_GT (page.getNumRows(), 0);
    for (int row = 0; row < page.getNumRows(); ++row)
        EXPECT_TRUE (page.getCachedRowData (row)->filePath.startsWith (subfolders[3].path + "/"));
}

// Two library folders with the same name (the generated "/library/Music" and a home "Music"
// with a "Batch" subfolder): each folder's page shows its own path, subfolders and tracks.
TEST (TrackListPage, SameNamedLibraryFoldersEachShowTheirOwnPathSubfoldersAndTracks)
{
    TrackListRig rig (120);
    auto& page = *rig.page;
    auto& banner = *page.getBanner();
    const juce::String home = "/home/listener/Music";
    juce::Array<MusicFile> rows;
    // Three in home's Batch, one directly in home, one directly in /library/Music.
    for (int i = 0; i < 5; ++i)
    {
        // Tracks 0 to 2 go to home's Batch, 3 to home itself and 4 to /library/Music. Numbers from
        // 1000 up keep clear of the 120 tracks the rig has already made.
        const auto root = i < 4 ? home : juce::String ("/library/Music");
        auto t = korvotest::generatedTrack (1000 + i, root);
        const auto sub = i < 3 ? juce::String ("/Batch") : juce::String();
        // The folder text reads "Music" or "Music/Batch" under either root, so it cannot tell the
        // two libraries apart; only the full path can.
        t.folder = "Music" + sub;
        t.filePath = root + sub + "/" + t.fileName;
        rows.add (t);
    }
    ASSERT_TRUE (rig.lib.database->upsertTracks (rows));
    rig.lib.setLibraryFolders ({ juce::File ("/library/Music"), juce::File (home) });
    // The rows were written straight to the database, so the sidebar items and their counts are
    // built again before an index is looked up.
    rig.lib.rebuildPlaylistItems();

    struct Case
    {
        juce::String path;
        juce::StringArray crumbs;
        int count;                    // the sidebar's number: tracks directly in the folder
        juce::StringArray subfolders; // names, in the page's order
    };
    juce::StringArray artists;
    for (int a = 0; a < 10; ++a) // 120 generated tracks: artists 0..9
        artists.add ("Artist " + juce::String (a));
    // The counts leave out what lies deeper: home shows 1 although its Batch holds 3 more, and
    // /library/Music shows 1 although its artist folders hold 120.
    const Case cases[] = {
        { "/library/Music", { "library", "Music" }, 1, artists },
        { home, { "home", "listener", "Music" }, 1, { "Batch" } },
        { home + "/Batch", { "home", "listener", "Music", "Batch" }, 3, {} },
    };
    for (auto& c : cases)
    {
        const int index = rig.itemIndex (c.path);
        ASSERT_GE (index, 0) << c.path;
        EXPECT_EQ (rig.lib.getPlaylistItems()[index].count, c.count) << c.path;
        rig.showItem (c.path);
        // Two of the three items have the name "Music", so the title alone does not say which
        // folder the banner describes; path and crumbs have to come from the item shown.
        page.setTitle (rig.lib.getPlaylistItems()[index].name);
        EXPECT_TRUE (banner.isFolder) << c.path;
        EXPECT_EQ (banner.subtitle, c.path);
        EXPECT_EQ (banner.crumbs, c.crumbs) << c.path;
        EXPECT_EQ (banner.subfolderCount, c.subfolders.size()) << c.path;

        juce::StringArray names;
        for (auto& row : page.getSubfolderRows())
        {
            names.add (row.name);
            EXPECT_TRUE (row.path.startsWith (c.path + "/")) << row.path << " listed under " << c.path;
        }
        // Both sides are sorted without regard to case, so this compares which subfolders are
        // listed, not their order.
        names.sort (true);
        auto expected = c.subfolders;
        expected.sort (true);
        EXPECT_EQ (names, expected) << c.path;

        // Track rows begin right after the subfolder rows, so this is the table row of the first
        // track.
        const int first = page.getSubfolderRows().size();
        EXPECT_EQ (page.getNumRows() - first, c.count) << c.path;
        // Cutting at the last slash leaves the track's own folder, and it must equal the path. A
        // mere prefix test would let a Batch track pass on home's page.
        for (int row = first; row < page.getNumRows(); ++row)
            EXPECT_EQ (page.getCachedRowData (row)->filePath.upToLastOccurrenceOf ("/", false, false), c.path);
    }
}

TEST (TrackListPage, SortRequestsWhileOneRunsAreKeptAndTheNewestRunsNext)
{
    TrackListRig rig (300);
    auto& page = *rig.page;
    int finished = 0;
    page.onSortFinished = [&] { ++finished; };

    page.performSort (TrackSortMode::TitleAsc);
    page.performSort (TrackSortMode::ArtistDesc); // while the first runs
    // Two requests arrive while the first sort is busy. Only the last has to win in the end; how
    // many sorts run on the way is left open, hence the "at least one" below.
    page.performSort (TrackSortMode::DurationDesc);
    rig.settle();
    EXPECT_EQ (rig.lib.getViewPlaylistSortMode(), TrackSortMode::DurationDesc);
    EXPECT_GE (finished, 1);
    // Rows follow the applied order.
    double previous = 1.0e9;
    // The start value lies above any real duration, so row 0 passes, and equal neighbours are
    // allowed.
    for (int row = 0; row < 40; ++row)
    {
        const auto* f = page.getCachedRowData (row);
        ASSERT_NE (f, nullptr);
        EXPECT_LE (f->duration, previous);
        previous = f->duration;
    }
}

TEST (TrackListPage, HeaderClicksChooseTheBoxEntryAndOrder)
{
    TrackListRig rig (50);
    auto& page = *rig.page;
    struct Case
    {
        int column;
        bool forwards;
        int boxId;
        TrackSortMode mode;
    };
    // Columns 1, 2, 3, 5 and 7 have sorts of their own, one box entry for each direction: column 1
    // gives 4 forwards and 5 backwards. Columns 4 and 6 have none and fall back to entry 1,
    // Default, in either direction.
    const Case cases[] = {
        { 1, true, 4, TrackSortMode::TitleAsc },       { 1, false, 5, TrackSortMode::TitleDesc },
        { 2, true, 8, TrackSortMode::AlbumAsc },       { 3, false, 11, TrackSortMode::FileNameDesc },
        { 5, true, 12, TrackSortMode::DurationAsc },   { 5, false, 13, TrackSortMode::DurationDesc },
        { 7, true, 14, TrackSortMode::FileSizeAsc },   { 4, true, 1, TrackSortMode::Default },
        { 6, false, 1, TrackSortMode::Default },
    };
    for (auto& c : cases)
    {
        page.sortOrderChanged (c.column, c.forwards);
        // The box changes within the call, while the order itself is known only after the sort has
        // settled.
        EXPECT_EQ (page.getSortBox().getSelectedId(), c.boxId) << c.column;
        rig.settle();
        EXPECT_EQ (rig.lib.getViewPlaylistSortMode(), c.mode) << c.column;
    }
    EXPECT_EQ (TrackListPageComponent::sortModeForBoxId (3), TrackSortMode::MostPlayed);
    // A combo box reports id 0 when nothing is chosen, so 0 has to map to a usable order; 16 falls
    // back the same way.
    EXPECT_EQ (TrackListPageComponent::sortModeForBoxId (0), TrackSortMode::Default);
    EXPECT_EQ (TrackListPageComponent::sortModeForBoxId (16), TrackSortMode::Default);
}

TEST (TrackListPage, PlayingARowHandsTheViewToTheEngine)
{
    TrackListRig rig (120);
    auto& page = *rig.page;
    RecordingEngine rec (rig.lib);
    page.engine = &rec.engine;
    page.currentPlaylistIndex = rig.itemIndex ("all");

    rig.search ("Opal");
    // Table row 1 is the second match. Its view row is taken before the click, to be compared with
    // the index the engine is given.
    const int viewRow = page.getActualRow (1);
    ASSERT_GE (viewRow, 0);
    page.cellDoubleClicked (1, 1, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                                    0.0f, &page, &page, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 2,
                                                    false));
    ASSERT_EQ (rec.requests.size(), 1);
    // The engine gets the whole view, not just the matches, so the index must be the view row.
    // Passing table row 1 would start another track whenever the two differ.
    EXPECT_EQ (rec.requests[0].second, viewRow);
    EXPECT_EQ (rec.requests[0].first, page.getCachedRowData (1)->filePath);
    EXPECT_EQ (rec.engine.playbackFiles.size(), rig.lib.getViewPlaylistTotalCount());
    EXPECT_EQ (rec.engine.currentPlaylistIndex, page.currentPlaylistIndex);

    // Return plays the lowest selected row; out-of-range rows play nothing.
    page.getTable().selectRow (0);
    // Key handling is entered at the table, so this also covers the way from the list box to the
    // page.
    page.getTable().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_EQ (rec.requests.size(), 2);
    EXPECT_EQ (rec.requests[1].second, page.getActualRow (0));
    // Both rows lie outside the filtered list, so the number of requests stays at 2.
    page.playSelectedFile (100000);
    page.playSelectedFile (-1);
    EXPECT_EQ (rec.requests.size(), 2);
}

// The list or grid choice is one for every track list, kept in the settings; a grid card plays
// its own track within the shown view.
TEST (TrackListPage, GridViewIsSharedByEveryPageAndKeptAndACardPlaysItsTrack)
{
    TrackListRig rig (60);
    auto& first = *rig.page;
    RecordingEngine rec (rig.lib);
    first.engine = &rec.engine;
    first.currentPlaylistIndex = rig.itemIndex ("all");
    first.setGridViewSupported (true);
    ASSERT_NE (first.getGridViewButton(), nullptr);
    // The choice is shared by pages and stored, so an earlier run may have left it on grid.
    // Clicking the list button gives a known start.
    first.getListViewButton()->onClick();
    ASSERT_EQ (first.getViewMode(), 0);

    TrackListPageComponent second (rig.lib);
    second.setSize (1440, 900);
    second.setGridViewSupported (true);
    EXPECT_EQ (second.getViewMode(), 0);

    first.getGridViewButton()->onClick();
    EXPECT_EQ (first.getViewMode(), 1);
    EXPECT_FALSE (first.getTable().isVisible());
    ASSERT_NE (first.getGrid(), nullptr);
    EXPECT_TRUE (first.getGrid()->isVisible());
    EXPECT_EQ (first.getGrid()->getNumItems(), rig.lib.getViewPlaylistTotalCount());
    EXPECT_EQ (SharedSettings::getAppProperties().getUserSettings()->getValue ("sharedTrackViewMode"), "grid");

    // Another page takes the choice at its next layout, a page made after a restart from the settings.
    second.resized();
    EXPECT_EQ (second.getViewMode(), 1);
    // Sets the shared value back to list while the settings still say "grid", as if the program
    // had just started. The 1 expected of the third page can then only come from the settings.
    TrackListPageComponent::sharedViewMode = 0;
    TrackListPageComponent third (rig.lib);
    third.setSize (1440, 900);
    third.setGridViewSupported (true);
    EXPECT_EQ (third.getViewMode(), 1);

    // No search is active, so card 7 is also view row 7, and the request has to carry that index.
    first.getGrid()->onItemClicked (7);
    ASSERT_EQ (rec.requests.size(), 1);
    EXPECT_EQ (rec.requests[0].first, first.getGrid()->getTrackFile (7)->filePath);
    EXPECT_EQ (rec.requests[0].second, 7);
    EXPECT_EQ (rec.engine.playbackFiles.size(), rig.lib.getViewPlaylistTotalCount());

    first.getListViewButton()->onClick();
    EXPECT_EQ (SharedSettings::getAppProperties().getUserSettings()->getValue ("sharedTrackViewMode"), "list");
    EXPECT_TRUE (first.getTable().isVisible());
    // The rig's destructor waits only for its own page. These two are destroyed before the rig, so
    // their workers must be done by now.
    EXPECT_TRUE (second.waitForWorkers (60000) && third.waitForWorkers (60000));
}

TEST (TrackListPage, ShufflePlayNeverRepeatsTheCurrentTrackAndPlayNextQueuesInOrder)
{
    TrackListRig rig (12);
    auto& page = *rig.page;
    RecordingEngine rec (rig.lib);
    page.engine = &rec.engine;
    auto* banner = page.getBanner();
    ASSERT_NE (banner, nullptr);

    // The recording callback leaves currentIndex alone, so 4 counts as the current track for all
    // 40 calls. A plain draw from 12 tracks would miss index 4 forty times running in only about 3
    // of 100 runs.
    rec.engine.currentIndex = 4;
    for (int i = 0; i < 40; ++i)
        banner->onShufflePlay();
    ASSERT_EQ (rec.requests.size(), 40);
    for (auto& r : rec.requests)
        EXPECT_NE (r.second, 4);
    EXPECT_EQ (rec.engine.playbackMode, (int) PlaybackEngine::Random);

    rec.requests.clear();
    banner->onPlayAll();
    ASSERT_EQ (rec.requests.size(), 1);
    EXPECT_EQ (rec.requests[0].second, 0);

    // Play next inserts the view right after the current track, in view order.
    const auto before = rec.engine.playbackFiles;
    rec.engine.currentIndex = 2;
    banner->onPlayNext();
    // Twelve tracks were queued and twelve more go in behind index 2: 24 entries, with the view at
    // 3 to 14 and the old entries 3 to 11 moved behind it.
    ASSERT_EQ (rec.engine.playbackFiles.size(), before.size() * 2);
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ (rec.engine.playbackFiles[3 + i].filePath, before[i].filePath);

    // A one-track view always plays index 0.
    TrackListRig single (1);
    RecordingEngine one (single.lib);
    single.page->engine = &one.engine;
    // The only track is also the current one. Leaving it out of the draw would leave nothing to
    // choose from, so the rule against repeats has to give way here.
    one.engine.currentIndex = 0;
    single.page->getBanner()->onShufflePlay();
    ASSERT_EQ (one.requests.size(), 1);
    EXPECT_EQ (one.requests[0].second, 0);
}

TEST (TrackListPage, WithoutAnEngineTheHeartColumnTogglesTheFavourite)
{
    TrackListRig rig (20);
    auto& page = *rig.page;
    // A copy of the path, so it stays valid when the page reads its rows again after a click.
    const auto path = page.getCachedRowData (3)->filePath;
    ASSERT_FALSE (rig.lib.isFavorite (path));
    const juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &page,
                                  &page, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
    // The page has no engine here, so the toggle has to go directly to the library. Column 4 is
    // the heart, and the same event serves all three clicks because row and column are passed
    // separately.
    page.cellClicked (3, 4, click);
    EXPECT_TRUE (rig.lib.isFavorite (path));
    page.cellClicked (3, 2, click); // other columns leave it alone
    EXPECT_TRUE (rig.lib.isFavorite (path));
    page.cellClicked (3, 4, click);
    EXPECT_FALSE (rig.lib.isFavorite (path));
}

TEST (TrackListPage, BannerCountsPlaylistAndFavouriteEditsTheSaveThreadHasNotWrittenYet)
{
    TrackListRig rig (240, true);
    auto& page = *rig.page;
    auto& banner = *page.getBanner();
    // With the save thread held, the edits below are in memory only, as they are for a moment
    // after every edit: the banner must count what the lists hold, not what library.db holds.
    rig.lib.stopThread (-1);
    const auto playlistId = rig.lib.createPlaylist ("Held", {});
    const juce::StringArray paths { korvotest::generatedTrack (5).filePath, korvotest::generatedTrack (77).filePath,
                                    korvotest::generatedTrack (120).filePath };
    rig.lib.addTracksToPlaylist (playlistId, paths);
    rig.lib.addFavorite (korvotest::generatedTrack (9).filePath);
    rig.lib.addFavorite (korvotest::generatedTrack (10).filePath);
    // The new playlist can be found by its id only after the sidebar items are built again.
    rig.lib.rebuildPlaylistItems();

    struct Case { juce::String id; juce::Array<MusicFile> tracks; };
    // The expected tracks come from the library's lists, which already hold the edits, so both
    // sides can be compared while nothing is being saved.
    const Case cases[] = { { playlistId, rig.lib.getPlaylistTracks (playlistId, TrackSortMode::Default) },
                           { "favorites", rig.lib.getFavoriteTracks (100, 0) } };
    for (auto& c : cases)
    {
        // Stops the test if a list came back empty, since zero tracks and zero bytes could agree
        // with a banner that counted nothing.
        ASSERT_GT (c.tracks.size(), 1) << c.id;
        rig.showItem (c.id);
        double seconds = 0.0;
        juce::int64 bytes = 0;
        for (auto& t : c.tracks)
        {
            seconds += t.duration;
            bytes += t.fileSize;
        }
        EXPECT_EQ (banner.trackCount, c.tracks.size()) << c.id;
        EXPECT_EQ (banner.durationText, StringUtil::formatDurationAbbreviated (seconds)) << c.id;
        EXPECT_EQ (banner.sizeText, StringUtil::formatFileSize (bytes)) << c.id;
    }
    // Hands the held edits back to the running save thread before the rig takes the library down.
    rig.lib.startThread (juce::Thread::Priority::normal);
}

TEST (TrackListPage, BannerStatisticsComeFromTheShownView)
{
    TrackListRig rig (240, true);
    auto& page = *rig.page;
    auto& banner = *page.getBanner();

    struct Case
    {
        juce::String id;
        // A function and not a finished list, because the daily mix is read from the library's
        // current view and can be asked for only after showItem has switched to it.
        std::function<juce::Array<MusicFile>()> expected;
    };
    const auto playlistId = rig.lib.createPlaylist ("Mix", "Evening tracks");
    rig.lib.addTracksToPlaylist (playlistId, { korvotest::generatedTrack (5).filePath, korvotest::generatedTrack (77).filePath });
    rig.lib.addFavorite (korvotest::generatedTrack (9).filePath);
    rig.lib.rebuildPlaylistItems();

    // The playlist has to stay last: the subtitle check after the loop reads the banner as the
    // final case left it.
    const Case cases[] = {
        { "all", [&] { return rig.lib.getAllMusicTracks (0, 100000); } },
        { "recently_added", [&] { return rig.lib.getRecentlyAddedTracks (50, 0); } },
        { "favorites", [&] { return rig.lib.getFavoriteTracks (100, 0); } },
        // 50 of about 90 candidates (the newest and the most played): the rows the list shows.
        { "daily_mix",
          [&]
          {
              juce::Array<MusicFile> rows;
              rig.lib.loadViewPlaylistRange (0, rig.lib.getViewPlaylistTotalCount(), rows);
              return rows;
          } },
        { playlistId, [&] { return rig.lib.getPlaylistTracks (playlistId, TrackSortMode::Default); } },
    };
    for (auto& c : cases)
    {
        rig.showItem (c.id);
        page.setTitle (c.id);
        const auto tracks = c.expected();
        double seconds = 0.0;
        juce::int64 bytes = 0;
        for (auto& t : tracks)
        {
            seconds += t.duration;
            bytes += t.fileSize;
        }
        // Count, duration and size are added up from the same tracks, so a banner that counted
        // rows beyond the shown ones would differ in at least the first.
        EXPECT_EQ (banner.trackCount, tracks.size()) << c.id;
        EXPECT_EQ (banner.durationText, StringUtil::formatDurationAbbreviated (seconds)) << c.id;
        EXPECT_EQ (banner.sizeText, StringUtil::formatFileSize (bytes)) << c.id;
    }
    EXPECT_EQ (banner.subtitle, "Evening tracks");
    EXPECT_LE (rig.lib.getRecentlyAddedTracks (50, 0).size(), 50);

    // The cover worker brings up to three distinct album covers.
    rig.showItem ("all");
    // Covers arrive from a worker after the numbers are already in place, so they are polled for.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return banner.coverStack.getCovers().size() == 3; }, 60000));
}

// The list read again under a typed search (after a tag save or a rescan) keeps showing what
// was found until the search over the new list comes back, without the typing pause.
TEST (TrackListPage, ARefreshUnderASearchKeepsTheFoundRowsUntilTheNewOnesCome)
{
    TrackListRig rig (300);
    auto& page = *rig.page;
    rig.search ("Amber");
    const int found = page.getNumRows();
    // With fewer hits than tracks and more than none, both a lost filter and an emptied list would
    // change the row count below.
    ASSERT_GT (found, 0);
    ASSERT_LT (found, rig.lib.getViewPlaylistTotalCount());

    page.refreshFromLibrary();
    // No message has run since the refresh, so these two checks see the page before any new result
    // can have been applied.
    EXPECT_TRUE (page.isFilterActive());
    EXPECT_EQ (page.getNumRows(), found);

    // Only the workers' time: the field's pause before a search does not apply.
    ASSERT_TRUE (page.waitForWorkers (60000));
    // Delivers what the workers posted. The library has not changed, so the new search has to find
    // the same number of rows.
    ASSERT_TRUE (korvotest::runPostedMessages());
    EXPECT_TRUE (page.isFilterActive());
    EXPECT_EQ (page.getNumRows(), found);
    for (int row = 0; row < page.getNumRows(); ++row)
    {
        const auto* f = page.getCachedRowData (row);
        ASSERT_NE (f, nullptr);
        EXPECT_TRUE ((f->title + f->artist + f->album + f->fileName).containsIgnoreCase ("Amber"));
    }
}
