/*
 * Exercises the track list's table, banner, cover loader and hover fade by calling them directly
 * and comparing the state that results. The table tests send synthetic mouse and key events to a
 * TableRig and read back the selection, the anchor row, the callback counts or the scroll
 * position. The loader tests supply their own load function, which runs off the test thread, and
 * some hold it with events so that a request or a reset falls at a known moment. Loader results
 * and hover steps arrive through the message loop, so those tests pump it until a condition holds
 * or a timeout passes.
 */
#include <gtest/gtest.h>

#include "UI/TrackList/AsyncRowCoverLoader.h"
#include "Library/CoverManager.h"
#include "UI/TrackList/CustomPlaylistTable.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "UI/TrackList/TrackRowCells.h"
#include "Support/TestUtil.h"

namespace
{
// Supplies nothing but a row count, since the tests look at selection and scrolling and not at
// painting. After changing rows, call updateContent on the table so that it takes up the new
// count.
struct RowsModel : juce::TableListBoxModel
{
    int rows = 20;
    int getNumRows() override { return rows; }
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override {}
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
};

// A table of 20 pixel rows with space for about ten of them. The model is declared before the
// table and so is destroyed after it, which matters because the table holds a plain pointer to it.
struct TableRig
{
    RowsModel model;
    CustomPlaylistTable table;
    juce::Array<int> mouseDownRows;

    TableRig()
    {
        table.setModel (&model);
        table.getHeader().addColumn ("A", 1, 200);
        table.setRowHeight (20);
        table.setMultipleSelectionEnabled (true);
        table.customClickHandling = true;
        table.setSize (300, 28 + 20 * 10);
        table.updateContent();
        table.onRowMouseDown = [this] (int row, const juce::MouseEvent&) { mouseDownRows.add (row); };
    }

    // Sends one mouse-down straight to the table, with no hit testing and no mouse-up. The point
    // need not lie inside the component, so a row below the view or past the last one can be
    // pressed too.
    void press (int row, juce::ModifierKeys mods)
    {
        // Aims 5 pixels below the row's top edge, in table coordinates. In a view scrolled to 800,
        // row 40 gives 40 * 20 + 5 - 800 = 5 pixels under the viewport's top.
        const float y = (float) (table.getViewport()->getY() + row * 20 + 5 - table.getViewport()->getViewPositionY());
        const auto now = juce::Time::getCurrentTime();
        table.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, y }, mods, 1.0f, 0.0f, 0.0f,
                                           0.0f, 0.0f, &table, &table, now, { 10.0f, y }, now, 1, false));
    }

    // Flattens the sparse set into a plain array for comparison. The set is walked in ascending
    // order, so the expected lists are ascending even when the rows were picked upwards.
    juce::Array<int> selected() const
    {
        juce::Array<int> out;
        const auto set = table.getSelectedRows();
        for (int i = 0; i < set.size(); ++i)
            out.add (set[i]);
        return out;
    }
};

const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
const juce::ModifierKeys shift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
const juce::ModifierKeys command (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier);
const juce::ModifierKeys commandShift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier
                                       | juce::ModifierKeys::shiftModifier);
} // namespace

TEST (TrackTable, PressesSelectByPositionWithShiftAndCommandRules)
{
    struct Press
    {
        int row;
        juce::ModifierKeys mods;
    };
    struct Case
    {
        const char* what;
        std::vector<Press> presses;
        juce::Array<int> selected;
        // -1 stands for no anchor, as after a press that cleared the selection.
        int anchor;
    };
    // Plain and command presses on a row move the anchor, while shift leaves an existing one
    // alone. In "command toggles", command adds row 5 and then removes row 2, yet the anchor ends
    // on 2. In "command shift keeps the selection", 1 and then 7 are picked, so the anchor is 7
    // and the press on 9 adds 7 to 9 while 1 stays.
    const std::vector<Case> cases = {
        { "plain press", { { 3, left } }, { 3 }, 3 },
        { "shift without anchor acts plain", { { 4, shift } }, { 4 }, 4 },
        { "shift extends from the anchor", { { 2, left }, { 5, shift } }, { 2, 3, 4, 5 }, 2 },
        { "shift upwards", { { 6, left }, { 4, shift } }, { 4, 5, 6 }, 6 },
        { "command toggles", { { 2, left }, { 5, command }, { 2, command } }, { 5 }, 2 },
        { "command shift keeps the selection", { { 1, left }, { 7, command }, { 9, commandShift } }, { 1, 7, 8, 9 }, 7 },
        { "below the last row clears", { { 2, left }, { 15, left } }, {}, -1 },
        { "right press keeps a multiple selection", { { 2, left }, { 4, shift }, { 3, right } }, { 2, 3, 4 }, 2 },
        { "right press elsewhere selects that row", { { 2, left }, { 6, right } }, { 6 }, 6 },
        { "right press below the rows changes nothing", { { 2, left }, { 15, right } }, { 2 }, 2 },
    };
    for (auto& c : cases)
    {
        TableRig rig;
        // Twelve rows end at 240 pixels, so a press aimed at row 15 falls on the empty space below
        // them.
        rig.model.rows = 12;
        rig.table.updateContent();
        for (auto& p : c.presses)
            rig.press (p.row, p.mods);
        EXPECT_EQ (rig.selected(), c.selected) << c.what;
        EXPECT_EQ (rig.table.anchorRow, c.anchor) << c.what;
    }
}

TEST (TrackTable, ReturnAndDeleteReachTheirCallbacksOnlyWithoutModifiers)
{
    // On platforms other than macOS and iOS, JUCE defines commandModifier as ctrlModifier, so two
    // of the entries are the same there.
    const juce::ModifierKeys modifiers[] = { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                                             juce::ModifierKeys::altModifier, juce::ModifierKeys::commandModifier };
    TableRig rig;
    int returns = 0, deletes = 0;
    rig.table.onReturnKey = [&] { ++returns; };
    rig.table.onDeleteKey = [&] { ++deletes; };

    EXPECT_TRUE (rig.table.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (rig.table.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (returns, 1);
    EXPECT_EQ (deletes, 1);
    for (auto m : modifiers)
    {
        // Only the counters are checked for these presses, not the return value, so the table may
        // consume a modified key or pass it on.
        rig.table.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, m, 0));
        rig.table.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey, m, 0));
    }
    EXPECT_EQ (returns, 1);
    EXPECT_EQ (deletes, 1);

    // Without callbacks the keys are still consumed.
    rig.table.onReturnKey = nullptr;
    EXPECT_TRUE (rig.table.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
}

TEST (TrackTable, PressingARowBelowTheViewScrollsItIntoView)
{
    TableRig rig;
    rig.model.rows = 100;
    rig.table.updateContent();
    auto* vp = rig.table.getViewport();
    const int visible = vp->getViewHeight();
    // The last partly visible row is brought fully into view, its bottom at the viewport's bottom.
    const int row = visible / 20;
    // With a view 200 pixels high, row is 10 and its bottom edge lies at 220, so the expected
    // position is 20.
    rig.press (row, left);
    EXPECT_EQ (vp->getViewPositionY(), (row + 1) * 20 - visible);
    vp->setViewPosition (0, 40 * 20);
    // Row 40 now starts exactly at the top of the view and is fully visible, so pressing it must
    // not scroll.
    rig.press (40, left);
    EXPECT_EQ (vp->getViewPositionY(), 40 * 20);
}

//==================================================================================================
TEST (TrackListBanner, EllipsizedTextsAndBreadcrumbs)
{
    const juce::Font font (13.0f);
    using Banner = TrackListPageComponent::TrackListBanner;
    EXPECT_EQ (Banner::ellipsized (font, "Short", 500.0f), "Short");
    // A width of zero leaves the text uncut, unlike 2.0 further down, where even the dots are too
    // wide and are returned alone.
    EXPECT_EQ (Banner::ellipsized (font, "Anything", 0.0f), "Anything");
    const auto cut = Banner::ellipsized (font, "A title far too long for its column", 80.0f);
    EXPECT_TRUE (cut.endsWith ("..."));
    EXPECT_LE (font.getStringWidthFloat (cut), 80.0f);
    EXPECT_EQ (Banner::ellipsized (font, "Wide title", 2.0f), "...");

    struct Case
    {
        bool folder;
        juce::String path;
        juce::StringArray crumbs;
    };
    // Folder paths are split at both kinds of slash, the drive letter is dropped, and the empty
    // parts from a double or trailing slash leave no crumb. A playlist gives one translated word
    // whatever its subtitle says.
    const Case cases[] = {
        { true, "/home/u/Music/Jazz/Live", { "home", "u", "Music", "Jazz", "Live" } },
        { true, "D:\\Music\\Rock", { "Music", "Rock" } },
        { true, "/Music//Jazz/", { "Music", "Jazz" } },
        { false, "anything", { TRANS ("Playlist") } },
    };
    for (auto& c : cases)
    {
        Banner b;
        b.isFolder = c.folder;
        b.subtitle = c.path;
        b.rebuildBreadcrumb();
        EXPECT_EQ (b.crumbs, c.crumbs) << c.path;
    }
}

// The statistics row in the shipped English and Russian texts: one song or subfolder reads in the
// singular, and the labels are headings like "Duration" beside them, not the count words.
TEST (TrackListBanner, StatisticsLabelsTakeTheSingularForOne)
{
    struct Case
    {
        const char* file;
        bool folder;
        int tracks, subfolders;
        juce::StringArray labels;
    };
    // A count of zero takes the plural. The fourth label belongs to folders, so the first two rows
    // expect three labels.
    const Case cases[] = {
        { "en.txt", false, 1, 0, { "Song", "Duration", "Size" } },
        { "en.txt", false, 0, 0, { "Songs", "Duration", "Size" } },
        { "en.txt", true, 12, 1, { "Songs", "Duration", "Size", "Subfolder" } },
        { "en.txt", true, 1, 3, { "Song", "Duration", "Size", "Subfolders" } },
        { "ru.txt", true, 1, 2, { juce::String::fromUTF8 ("\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f"), juce::String::fromUTF8 ("\xd0\x94\xd0\xbb\xd0\xb8\xd1\x82\xd0\xb5\xd0\xbb\xd1\x8c\xd0\xbd\xd0\xbe\xd1\x81\xd1\x82\xd1\x8c"),
                                  juce::String::fromUTF8 ("\xd0\xa0\xd0\xb0\xd0\xb7\xd0\xbc\xd0\xb5\xd1\x80"), juce::String::fromUTF8 ("\xd0\x9f\xd0\xbe\xd0\xb4\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb8") } },
        // Russian counts take one, few or many: 5 and 11 songs, 22 songs, 21 songs and 5 subfolders.
        { "ru.txt", true, 5, 11, { juce::String::fromUTF8 ("Песен"), juce::String::fromUTF8 ("Длительность"),
                                   juce::String::fromUTF8 ("Размер"), juce::String::fromUTF8 ("Подпапок") } },
        { "ru.txt", true, 22, 21, { juce::String::fromUTF8 ("Песни"), juce::String::fromUTF8 ("Длительность"),
                                    juce::String::fromUTF8 ("Размер"), juce::String::fromUTF8 ("Подпапка") } },
    };
    const auto lang = korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.file) + " " + juce::String (c.tracks) + "/" + juce::String (c.subfolders));
        // The mappings must be in place before statItems builds its labels. JUCE takes ownership
        // of the new object and deletes the one installed before, so each pass of the loop needs
        // its own.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (lang.getChildFile (c.file).loadFileAsString(), true));
        TrackListPageComponent::TrackListBanner b;
        b.isFolder = c.folder;
        b.trackCount = c.tracks;
        b.subfolderCount = c.subfolders;
        juce::StringArray labels;
        for (const auto& item : b.statItems())
            labels.add (item.label);
        EXPECT_EQ (labels, c.labels);
        EXPECT_EQ (b.statItems().front().value, juce::String (c.tracks));
    }
    // The mappings are global to the process, so without this later tests would run with the
    // Russian texts.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

//==================================================================================================
TEST (AsyncRowCoverLoader, OneLoadPerKeyAndEveryWaitingRowHearsOfIt)
{
    std::atomic<int> loads { 0 };
    // Manual reset: one signal stays on and lets both loads through. An auto-reset event would
    // free a single waiter and leave the other to its 20 second timeout.
    juce::WaitableEvent release (true);
    AsyncRowCoverLoader loader (2, [&] (const juce::String&, const juce::String& key)
                                {
                                    ++loads;
                                    release.wait (20000);
                                    if (key == "none")
                                        return juce::Image();
                                    return juce::Image (juce::Image::RGB, 8, 8, true);
                                });
    juce::Array<std::pair<int, juce::String>> calls;
    loader.onLoaded = [&] (int row, const juce::String&, const juce::String& key, const juce::Image&) { calls.add ({ row, key }); };

    // Three rows of one key: one load, three calls in the order the rows asked.
    loader.request (3, "/a", "k1");
    // The path differs but the key does not, so this row joins the load that is still held back
    // instead of starting another.
    loader.request (1, "/b", "k1");
    loader.request (2, "/c", "k1");
    loader.request (4, "/d", "none");
    // This request must lead to neither a load nor a call: the counts at the end stay at two loads
    // and four calls, which "k1" and "none" account for.
    loader.request (5, "/e", "");
    release.signal();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return calls.size() == 4; }, 20000));
    EXPECT_EQ (calls[0], std::make_pair (3, juce::String ("k1")));
    EXPECT_EQ (calls[1], std::make_pair (1, juce::String ("k1")));
    EXPECT_EQ (calls[2], std::make_pair (2, juce::String ("k1")));
    // The missing cover is answered once (with the placeholder) and remembered.
    EXPECT_EQ (calls[3], std::make_pair (4, juce::String ("none")));
    EXPECT_EQ (loads.load(), 2);
    EXPECT_TRUE (loader.getLoaded ("k1").isValid());
    EXPECT_FALSE (loader.getLoaded ("none").isValid());
    EXPECT_TRUE (loader.isKnownMissing ("none"));

    // Answered keys are not loaded again, the missing one neither.
    loader.request (6, "/a", "k1");
    loader.request (7, "/d", "none");
    // A call that should not come cannot be waited for, so the loop runs for a short while to let
    // a stray one arrive before the counts are checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (loads.load(), 2);
    EXPECT_EQ (calls.size(), 4);
}

TEST (AsyncRowCoverLoader, KeepsAtMost48MiBOfPixelsLeastRecentlyUsedFirst)
{
    // 1024 x 1024 images: 4 MiB each, twelve fit.
    AsyncRowCoverLoader loader (1, [] (const juce::String&, const juce::String&) { return juce::Image (juce::Image::ARGB, 1024, 1024, false); });
    int delivered = 0;
    loader.onLoaded = [&] (int, const juce::String&, const juce::String&, const juce::Image&) { ++delivered; };
    // Requests a range of keys and waits until all are delivered. The wait is relative to before,
    // so load (0, 11) waits for 12 calls and load (12, 12) for one more. A failed ASSERT_TRUE
    // leaves only this lambda, not the test around it.
    auto load = [&] (int first, int last)
    {
        const int before = delivered;
        for (int i = first; i <= last; ++i)
            loader.request (i, "/p", "k" + juce::String (i));
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return delivered == before + last - first + 1; }, 20000));
    };
    load (0, 11);
    // Twelve times 4 MiB is exactly the limit and nothing has been evicted, so a cache filled to
    // the limit is still allowed.
    EXPECT_EQ (loader.getCacheBytes(), (size_t) 48 * 1024 * 1024);
    EXPECT_EQ (loader.getNumLoaded(), 12);
    // Using k0 makes k1 the least recently used: the next image evicts it.
    EXPECT_TRUE (loader.getLoaded ("k0").isValid());
    load (12, 12);
    EXPECT_LE (loader.getCacheBytes(), AsyncRowCoverLoader::cacheByteLimit);
    EXPECT_TRUE (loader.getLoaded ("k0").isValid());
    EXPECT_FALSE (loader.getLoaded ("k1").isValid());
    EXPECT_TRUE (loader.getLoaded ("k12").isValid());
}

TEST (AsyncRowCoverLoader, AReplacedCoverIsLoadedAgain)
{
    std::atomic<int> loads { 0 };
    AsyncRowCoverLoader loader (2, [&] (const juce::String&, const juce::String&)
                                {
                                    ++loads;
                                    return juce::Image (juce::Image::RGB, 8, 8, true);
                                });
    loader.request (0, "/a", "k");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return loader.getLoaded ("k").isValid(); }, 20000));
    // The cover store changes (a cover replaced, or every cache cleared): the cached one goes.
    CoverManager::clearAllCaches();
    // No message loop runs between the clear and this check, so the drop has to take effect at
    // once.
    EXPECT_FALSE (loader.getLoaded ("k").isValid());
    loader.request (0, "/a", "k");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return loader.getLoaded ("k").isValid(); }, 20000));
    EXPECT_EQ (loads.load(), 2);
}

TEST (AsyncRowCoverLoader, ResetDropsResultsStillInFlight)
{
    // started resets itself after the wait, while release stays signalled so that the load of
    // "new" passes too. Both are declared before the loader and so outlive the load function that
    // refers to them.
    juce::WaitableEvent started, release (true);
    AsyncRowCoverLoader loader (2, [&] (const juce::String&, const juce::String&)
                                {
                                    started.signal();
                                    release.wait (20000);
                                    return juce::Image (juce::Image::RGB, 8, 8, true);
                                });
    int delivered = 0;
    loader.onLoaded = [&] (int, const juce::String&, const juce::String&, const juce::Image&) { ++delivered; };
    loader.request (1, "/a", "old");
    // Makes sure "old" is already inside the load function; otherwise the reset could catch it
    // still queued, which is a different case.
    ASSERT_TRUE (started.wait (20000));
    loader.reset();
    release.signal();
    loader.request (2, "/b", "new");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return loader.getLoaded ("new").isValid(); }, 20000));
    // Gives a late result for "old" time to arrive; it would raise delivered to 2.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (delivered, 1);
    EXPECT_FALSE (loader.getLoaded ("old").isValid());
}

TEST (TrackTable, HoverFadesTheNewRowInAndTheOldRowOut)
{
    TableRig rig;
    TrackRowCells::HoverTracker hover (rig.table, 16);
    hover.setHoveredRow (1);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return hover.level (1) == 1.0f; }, 20000));
    hover.setHoveredRow (2);
    // Both fade at once: the old row is on its way out while the new one comes in.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return hover.level (2) > 0.0f; }, 20000));
    // Row 1 stood at 1 before the change, so a lower value shows that its fade-out did not wait
    // for row 2 to finish.
    EXPECT_LT (hover.level (1), 1.0f);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return hover.level (2) == 1.0f && hover.level (1) == 0.0f; }, 20000));
    hover.setHoveredRow (-1);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return hover.level (2) == 0.0f; }, 20000));
    EXPECT_EQ (hover.getHoveredRow(), -1);
}
