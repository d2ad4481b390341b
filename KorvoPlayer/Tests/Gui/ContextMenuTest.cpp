/*
 * Checks where the popups land, how they answer keys and the mouse, and which rows and actions
 * ContextMenuManager gives them. The menu tests flatten built items into Row values, so that a
 * whole menu compares with a written table, and pass row ids straight to the methods that handle a
 * choice. The callbacks from recordingCallbacks turn what reaches them into lines of text in
 * MenuState, which also holds the settings and playlists the manager reads back. Track and
 * selection menus are shown before their choices are handled, because the actions use the files
 * they were opened for.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/ContextMenuManager.h"
#include "UI/TrayMenuWindow.h"
#include "Utils/Engine/PlaybackEngine.h"

using korvotest::runMessageLoopUntil;
using Item = TrayMenuWindow::MenuItem;

namespace
{
using korvotest::hasDisplay;
using korvotest::keepSnapshot;
using korvotest::mouseAt;

// The part of a menu item that most tests compare; the tick is checked on the item itself. With
// operator== gtest can compare whole vectors, so a missing, extra or reordered row fails as surely
// as a wrong text.
struct Row
{
    // A separator gets -1 here, and the heading of the selection menu carries 0; neither stands
    // for an action.
    int id;
    juce::String text;
    bool enabled, danger;
    bool operator== (const Row& o) const { return id == o.id && text == o.text && enabled == o.enabled && danger == o.danger; }
};

// Separators become one fixed Row whatever their other fields hold, so the expected tables can
// spell them as { -1, "---", true, false }.
std::vector<Row> rowsOf (const juce::Array<Item>& items)
{
    std::vector<Row> out;
    for (const auto& i : items)
        out.push_back (i.type == Item::separator ? Row { -1, "---", true, false } : Row { i.id, i.text, i.enabled, i.danger });
    return out;
}

// The rows as the menu shows them: each key through the translation in force ("---" stays).
std::vector<Row> shown (std::vector<Row> rows)
{
    // The rows were taken by value, so translating in place leaves the caller's table of keys as
    // it was.
    for (auto& r : rows)
        if (r.text != "---")
            r.text = TRANS (r.text);
    return rows;
}

// Calls are kept in the order they arrive, so comparing the list also checks order and number: an
// action that fires twice, or one for an id that should do nothing, shows up as an extra line.
struct Recorder
{
    juce::StringArray calls;
    void add (const juce::String& s) { calls.add (s); }
};

// What the recording callbacks read and write.
struct MenuState
{
    Recorder r;
    // Written by onSetKeepScreenOn and read by isKeepScreenOn, so a choice made in one menu shows
    // as a tick in the next.
    bool awake = false;
    juce::Array<PlaylistItem> lists;
    // Index into lists. -1 means that no playlist is current, and a test may also set it past the
    // end.
    int current = -1;
};

// The callbacks hold references into state, so the MenuState must outlive them and the manager
// built from them; declaring it first ensures that. getRecentEntries, onPlayRecent and
// isWindowShown stay unset, and a test that needs them fills them in before it builds the manager.
ContextMenuManager::Callbacks recordingCallbacks (MenuState& state)
{
    // These names are themselves references, so a lambda that captures [&r] is bound to the member
    // of state and not to something that ends with this function.
    auto& r = state.r;
    auto& keepAwake = state.awake;
    auto& lists = state.lists;
    auto& current = state.current;
    ContextMenuManager::Callbacks cb;
    // This lambda is a local object, so the callbacks that use it capture it by value; a reference
    // would dangle once the function returns. It joins file names with commas, as in
    // "a.flac,b.flac".
    auto names = [] (const juce::Array<MusicFile>& t)
    {
        juce::StringArray s;
        for (const auto& f : t)
            s.add (f.fileName);
        return s.joinIntoString (",");
    };
    cb.onPlayTrack = [&r] (int row) { r.add ("play " + juce::String (row)); };
    cb.onAddToPlaylist = [&r, names] (const juce::Array<MusicFile>& t) { r.add ("addToPlaylist " + names (t)); };
    cb.onAddToQueue = [&r] (const MusicFile& f) { r.add ("queue " + f.fileName); };
    cb.onAddToQueueBatch = [&r, names] (const juce::Array<MusicFile>& t) { r.add ("queueBatch " + names (t)); };
    cb.onPlayNext = [&r] (const MusicFile& f) { r.add ("next " + f.fileName); };
    cb.onRemoveFromFavorites = [&r, names] (const juce::Array<MusicFile>& t) { r.add ("unfavourite " + names (t)); };
    cb.onDeleteTrack = [&r] (const MusicFile& f, int row) { r.add ("delete " + f.fileName + " " + juce::String (row)); };
    // The row numbers are dropped here and in onRemoveFromPlaylist, so the recorded text tells
    // which files were passed but not their rows.
    cb.onDeleteTracks = [&r, names] (const juce::Array<MusicFile>& t, const juce::Array<int>&) { r.add ("deleteAll " + names (t)); };
    cb.onRemoveFromPlaylist = [&r] (const MusicFile& f, int) { r.add ("removeFromPlaylist " + f.fileName); };
    cb.onRemoveFolder = [&r] (const juce::File& f) { r.add ("removeFolder " + f.getFullPathName()); };
    cb.onMoveFolderUp = [&r] (int i) { r.add ("up " + juce::String (i)); };
    cb.onMoveFolderDown = [&r] (int i) { r.add ("down " + juce::String (i)); };
    cb.onRescanFolder = [&r] (int i) { r.add ("rescanIndex " + juce::String (i)); };
    cb.onRescanFolderPath = [&r] (const juce::String& p) { r.add ("rescanPath " + p); };
    cb.onShowWindow = [&r] { r.add ("show"); };
    cb.onHideWindow = [&r] { r.add ("hide"); };
    cb.isKeepScreenOn = [&keepAwake] { return keepAwake; };
    cb.onSetKeepScreenOn = [&keepAwake, &r] (bool on)
    {
        keepAwake = on;
        r.add ("keepAwake " + juce::String (on ? 1 : 0));
    };
    cb.getPlaylistItems = [&lists] { return lists; };
    cb.getCurrentPlaylistIndex = [&current] { return current; };
    return cb;
}

// Makes a track from a name alone, with nothing written to disk. The title is the name up to its
// last dot: "song.flac" gets "song", which the tray test expects as the popup's title.
MusicFile track (const juce::String& name)
{
    MusicFile f;
    f.fileName = name;
    f.filePath = "/music/" + name;
    f.title = name.upToLastOccurrenceOf (".", false, false);
    f.artist = "Artist";
    return f;
}
} // namespace

// placeAt puts the bottom-left corner of a 240 by 200 popup on the point and then pulls the popup
// inside the user area. Displays are passed in as plain rectangles, so no screen is needed.
TEST (TrayMenuPlacement, KeepsThePopupInsideTheUserArea)
{
    using D = TrayMenuWindow::DisplayArea;
    // A display with a 25-point menu bar and a 70-point bottom dock; one without panels; one
    // with a left dock; a second screen to the right.
    const D panels { { 0, 0, 1920, 1080 }, { 0, 25, 1920, 985 } };
    // The first rectangle is the whole display, the second the part that panels leave free. Where
    // both are equal, a point in the outer 60 points is treated as if a panel were there: at the
    // bottom y becomes 900 - 200 - 64 = 636, at the right x becomes 1600 - 240 - 64 = 1296.
    const D bare { { 0, 0, 1600, 900 }, { 0, 0, 1600, 900 } };
    const D leftDock { { 0, 0, 1920, 1080 }, { 80, 0, 1840, 1080 } };
    const D second { { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 } };

    struct Case
    {
        const char* what;
        std::vector<D> displays;
        // Index into displays of the one to use when the point lies on none of them; -1 goes with
        // an empty list.
        int primary;
        juce::Point<int> at, expected;
    };
    // With panels the free part runs from y = 25 to 25 + 985 = 1010. A point at y = 500 gives 500
    // - 200 = 300. At 30 the top would be -170, so it is held at 25 + 4 = 29; at 1005 it is held
    // at 1010 - 200 - 4 = 806. At x = 1800 the right edge would reach 2040, so x becomes 1920 -
    // 240 - 4 = 1676.
    const Case cases[] = {
        { "middle: bottom edge and left edge on the point", { panels }, 0, { 960, 500 }, { 960, 300 } },
        { "would cross the right edge: ends 4 inside", { panels }, 0, { 1800, 500 }, { 1676, 300 } },
        { "next to the menu bar: hangs 4 below it", { panels }, 0, { 500, 30 }, { 500, 29 } },
        { "next to the dock: ends 4 above it", { panels }, 0, { 500, 1005 }, { 500, 806 } },
        { "no panels, top 60 points", { bare }, 0, { 400, 30 }, { 400, 4 } },
        { "no panels, bottom 60 points: ends 64 above the bottom", { bare }, 0, { 400, 870 }, { 400, 636 } },
        { "no panels, right 60 points", { bare }, 0, { 1580, 450 }, { 1296, 250 } },
        { "no panels, left 60 points", { bare }, 0, { 20, 450 }, { 4, 250 } },
        { "left dock", { leftDock }, 0, { 85, 500 }, { 84, 300 } },
        { "on the second screen", { panels, second }, 0, { 2000, 500 }, { 2000, 300 } },
        { "off every screen: the primary one", { panels, second }, 0, { -500, -500 }, { 4, 29 } },
        { "no display at all: the point itself", {}, -1, { 123, 456 }, { 123, 456 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TrayMenuWindow::placeAt (c.at.x, c.at.y, 240, 200, c.displays, c.primary), c.expected) << c.what;
}

// Unlike placeAt, placeAtPointer starts with the top-left corner on the point and leaves no
// 4-point gap at the edges.
TEST (ContextMenuPlacement, HangsFromThePointerAndFlipsWhereThereIsNoRoom)
{
    using D = TrayMenuWindow::DisplayArea;
    const D panels { { 0, 0, 1920, 1080 }, { 0, 25, 1920, 985 } };
    const D second { { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 } };
    struct Case
    {
        const char* what;
        std::vector<D> displays;
        juce::Point<int> at, expected;
        // Cases that leave this out get the height that the track menu test also expects from
        // computeHeight.
        int height = 552; // the track menu
    };
    // The free part ends at y = 1010. From 900 a height of 552 would reach 1452, so the menu ends
    // at the pointer instead: 900 - 552 = 348. With a height of 600 at y = 500 neither 1100 below
    // nor -100 above fits, so it rests on the bottom edge, 1010 - 600 = 410. At 2000 that sum
    // would be negative, and the top edge at 25 wins.
    const Case cases[] = {
        { "room below and right: top-left corner on the pointer", { panels }, { 300, 300 }, { 300, 300 } },
        { "near the top of the screen it still opens downwards", { panels }, { 300, 40 }, { 300, 40 } },
        { "no room below: opens upwards from the pointer", { panels }, { 300, 900 }, { 300, 348 } },
        { "no room right: opens leftwards from the pointer", { panels }, { 1800, 300 }, { 1560, 300 } },
        { "no room either way: the bottom of the user area", { panels }, { 300, 500 }, { 300, 410 }, 600 },
        { "taller than the screen: from the top of the user area", { panels }, { 300, 500 }, { 300, 25 }, 2000 },
        { "on the second screen", { panels, second }, { 2000, 100 }, { 2000, 100 } },
        { "no display at all: the point itself", {}, { 123, 456 }, { 123, 456 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TrayMenuWindow::placeAtPointer (c.at.x, c.at.y, 240, c.height, c.displays, c.displays.empty() ? -1 : 0), c.expected)
            << c.what;
}

TEST (TrayMenuWindowKeys, ArrowsSkipSeparatorsAndDisabledRowsAndWrap)
{
    // keyPressed is called on the object directly, so the menu need not be shown and the test runs
    // without a display.
    TrayMenuWindow menu;
    menu.items = { Item::row (0, {}, "Header", false), Item::row (1, {}, "One"), Item::separatorRow(), Item::row (2, {}, "Off", false),
                   Item::row (3, {}, "Three") };
    int chosen = -1;
    menu.onItemChosen = [&] (int id) { chosen = id; };

    // Return with nothing highlighted is left to others.
    EXPECT_FALSE (menu.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (chosen, -1);

    // From no highlight, Down passes the disabled header and lands on 1, then passes the separator
    // and the disabled 2 to reach 3, then wraps to 1. Up wraps from 1 to 3 and goes back to 1.
    const std::pair<int, int> steps[] = { { juce::KeyPress::downKey, 1 }, { juce::KeyPress::downKey, 3 }, { juce::KeyPress::downKey, 1 },
                                          { juce::KeyPress::upKey, 3 }, { juce::KeyPress::upKey, 1 } };
    for (const auto& [key, expected] : steps)
    {
        EXPECT_TRUE (menu.keyPressed (juce::KeyPress (key)));
        EXPECT_EQ (menu.hoveredId, expected);
    }
    // A hoveredId of 0 means that nothing is highlighted. Up then enters at the last row that can
    // be chosen, as Down entered at the first.
    menu.hoveredId = 0;
    EXPECT_TRUE (menu.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (menu.hoveredId, 3);

    EXPECT_TRUE (menu.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (chosen, 3);

    // With no row to land on, the search has to end instead of wrapping for ever. The key still
    // counts as used and nothing gets highlighted.
    TrayMenuWindow empty;
    EXPECT_TRUE (empty.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (empty.hoveredId, 0);
}

TEST (TrayMenuWindowMouse, RowsCloseAndKeepOpenButtonsDoNot)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the popup";

    TrayMenuWindow menu;
    menu.items = { Item::row (7, {}, "Row"), Item::separatorRow(), Item::row (8, {}, "Disabled", false) };
    MusicFile f;
    f.fileName = "song.flac";
    f.artist = "Band";
    menu.updateTrayContent (0, f, false, nullptr, nullptr, nullptr, nullptr);
    // A row takes 40, a separator 8 and the transport row 48; with 88 for the rest the height is
    // 224.
    EXPECT_EQ (menu.getHeight(), 88 + 40 + 8 + 40 + 48);
    // The track has no title of its own, so the file name takes its place.
    EXPECT_EQ (menu.title, "song.flac");
    EXPECT_EQ (menu.subtitle, "Band");

    juce::Array<int> chosen;
    menu.onItemChosen = [&] (int id) { chosen.add (id); };
    menu.showAt (400, 400);
    ASSERT_TRUE (menu.isShowing());
    EXPECT_TRUE (menu.isCurrentlyModal());

    // Header is 80, the transport row's buttons are 72 wide and centred.
    const int x0 = (240 - 3 * 72) / 2;
    // x0 is 12, so the middle button has its centre at x = 12 + 72 + 36 = 120, and y = 100 lies in
    // the transport row below the header. That button answers to id 4.
    menu.mouseMove (mouseAt (menu, { x0 + 72 + 36, 80 + 20 }));
    EXPECT_EQ (menu.hoveredId, 4);
    menu.mouseDown (mouseAt (menu, { x0 + 72 + 36, 80 + 20 }));
    EXPECT_EQ (chosen, juce::Array<int> ({ 4 }));
    EXPECT_TRUE (menu.isVisible());

    // A press on a disabled row closes without a choice.
    menu.mouseDown (mouseAt (menu, { 100, 80 + 48 + 40 + 8 + 18 }));
    EXPECT_FALSE (menu.isVisible());
    EXPECT_EQ (chosen.size(), 1);

    // The press before closed the popup, so it has to be shown again. Rows start at 80 + 48 = 128:
    // y = 146 falls in the first row, which ends at 168, and after the 8-point separator the
    // disabled row starts at 176, where the press at y = 194 landed.
    menu.showAt (400, 400);
    menu.mouseDown (mouseAt (menu, { 100, 80 + 48 + 18 }));
    EXPECT_EQ (chosen, juce::Array<int> ({ 4, 7 }));
    EXPECT_FALSE (menu.isVisible());
    EXPECT_FALSE (menu.isCurrentlyModal());

    // Escape and a click elsewhere close it too.
    menu.showAt (400, 400);
    EXPECT_TRUE (menu.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (menu.isVisible());
    menu.showAt (400, 400);
    // The framework calls this on a modal component when input goes to another one, so the direct
    // call takes the place of a click elsewhere.
    menu.inputAttemptWhenModal();
    EXPECT_FALSE (menu.isVisible());
}

// Closed while it holds the keyboard (Escape, a row whose action takes no focus), the menu gives
// the keyboard back to the list it was opened from, so the next arrow moves in the list; it went
// to the window's shortcuts and played the next track. A row whose action focused something of
// its own, or a list gone from the screen meanwhile, keeps what the action left.
TEST (TrayMenuWindowKeys, ClosingGivesTheKeyboardBackToWhereItWas)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the popup";
    // Two halves that can hold the keyboard: list is where the menu is opened from, other is what
    // a row's action may focus. It is declared before the window, which shows it without owning
    // it, so it is still there when the window is destroyed.
    struct Holder : juce::Component
    {
        Holder()
        {
            for (auto* c : { &list, &other })
            {
                c->setWantsKeyboardFocus (true);
                addAndMakeVisible (*c);
            }
        }
        void resized() override
        {
            list.setBounds (0, 0, getWidth() / 2, getHeight());
            other.setBounds (getWidth() / 2, 0, getWidth() / 2, getHeight());
        }
        juce::Component list, other;
    } holder;
    juce::DocumentWindow window ("list", juce::Colours::black, 0);
    window.setContentNonOwned (&holder, false);
    window.setBounds (100, 100, 600, 400);
    window.setVisible (true);

    TrayMenuWindow menu;
    menu.items = { Item::row (1, {}, "Quiet"), Item::row (2, {}, "Focuses the other") };
    menu.onItemChosen = [&holder] (int id)
    {
        if (id == 2)
            holder.other.grabKeyboardFocus();
    };
    // Posts a message and runs the loop until it has been handled, by which time messages posted
    // earlier, while the menu closed, have been handled too. Without it the focus could be read
    // too soon.
    const auto settled = []
    {
        bool done = false;
        juce::MessageManager::callAsync ([&done] { done = true; });
        return runMessageLoopUntil ([&done] { return done; }, 5000);
    };

    // A choose of 0 presses Escape; other values are the id of the row taken with Return. A null
    // expected asks only that the hidden list does not hold the keyboard.
    struct Case { const char* name; bool listShown; int choose; juce::Component* expected; };
    const Case cases[] = {
        { "Escape", true, 0, &holder.list },
        { "a quiet row", true, 1, &holder.list },
        { "a row that focuses", true, 2, &holder.other },
        { "the list went away", false, 0, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        holder.list.setVisible (true);
        // A window gets the input focus some time after it asks, so the request is repeated, and
        // the list takes the keyboard once the peer reports focus. The list must hold it before
        // the menu opens, since that is the place to be given back.
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            window.toFront (true);
            if (window.getPeer() != nullptr && window.getPeer()->isFocused() && ! holder.list.hasKeyboardFocus (false))
                holder.list.grabKeyboardFocus();
            return holder.list.hasKeyboardFocus (false);
        }, 10000));
        menu.showAt (300, 300);
        ASSERT_TRUE (runMessageLoopUntil ([&menu] { return menu.hasKeyboardFocus (false); }, 10000)) << "the menu did not take the keyboard";
        // Hidden only while the menu is open, so the place to go back to disappears between
        // opening and closing.
        holder.list.setVisible (c.listShown);
        if (c.choose == 0)
            EXPECT_TRUE (menu.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
        else
        {
            // Highlights the row as the pointer or arrows would. The key then goes in through the
            // peer, as a real one does, and so also depends on the menu holding the keyboard.
            menu.hoveredId = c.choose;
            EXPECT_TRUE (menu.getPeer() != nullptr && menu.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
        }
        ASSERT_TRUE (settled());
        EXPECT_FALSE (menu.isVisible());
        // What the window manager does once the menu is gone: the window has the input focus back.
        const bool arrived = runMessageLoopUntil ([&]
        {
            window.toFront (true);
            // With a null expected this stays false, so the loop runs for its full 300 and a focus
            // wrongly given back has time to show.
            return c.expected != nullptr && juce::Component::getCurrentlyFocusedComponent() == c.expected;
        }, c.expected != nullptr ? 10000 : 300);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (c.expected != nullptr)
            EXPECT_TRUE (arrived) << "the keyboard is with " << (focused == nullptr ? "nothing" : typeid (*focused).name());
        else
            EXPECT_NE (focused, &holder.list);
    }
    window.clearContentComponent();
}

TEST (ContextMenus, TrackMenuItemsAndRemoveFromPlaylistCondition)
{
    MenuState state;
    auto& r = state.r;
    auto& lists = state.lists;
    auto& current = state.current;
    PlaylistItem folder, playlist;
    folder.id = "/music";
    playlist.id = "pl-1";
    playlist.trackPaths = { "/music/a.flac" };
    lists.add (folder, playlist);
    current = 0;
    ContextMenuManager menus (recordingCallbacks (state), nullptr);

    const std::vector<Row> withoutRemove = {
        { 1, "Play", true, false },       { 2, "AddToPlaylist", true, false },  { 12, "Play Next", true, false },
        { 11, "AddToQueue", true, false }, { -1, "---", true, false },           { 4, "OpenFileLocation", true, false },
        { 3, "SearchLyrics", true, false }, { 5, "Properties", true, false },    { 7, "OpenWithDefaultApp", true, false },
        { 6, "CopyFilePath", true, false }, { 8, "CopySongNameArtist", true, false }, { 9, "SaveAlbumArt", true, false },
        { 13, "DownloadByQRCode", true, false }, { -1, "---", true, false },     { 10, "Delete", true, true },
    };
    EXPECT_EQ (rowsOf (menus.buildTrackMenu()), shown (withoutRemove));

    struct Case
    {
        int current;
        bool expectRemove;
    };
    // Index 0 is the entry with a folder path as its id, 1 the playlist with track paths, 2 lies
    // past the end and -1 is none. Only index 1 brings in the row with id 14.
    for (const auto& c : { Case { 0, false }, Case { 1, true }, Case { 2, false }, Case { -1, false } })
    {
        current = c.current;
        const auto items = menus.buildTrackMenu();
        TrayMenuWindow sizing;
        sizing.items = items;
        // Thirteen rows of 40 and two separators of 8 make 536, and 16 more give 552. The extra
        // row adds 40, which makes 592.
        EXPECT_EQ (sizing.computeHeight(), c.expectRemove ? 592 : 552) << c.current;
        const auto rows = rowsOf (items);
        EXPECT_EQ (std::find_if (rows.begin(), rows.end(), [] (const Row& x) { return x.id == 14; }) != rows.end(), c.expectRemove);
    }

    if (! hasDisplay())
        return; // the actions below need the menu shown

    // Each id reaches its own action for the file and row of the last menu.
    // Opened at the pointer, in the middle of the screen, it hangs from the pointer.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // Centres the menu in height so that it fits below the pointer and need not flip: with 1080
    // free the offset is (1080 - 552) / 2 = 264 and the menu ends at 816. jmax keeps the offset
    // from going negative on a lower screen.
    const juce::Point<int> pointer (area.getX() + 300, area.getY() + juce::jmax (0, area.getHeight() - 552) / 2);
    menus.showPlaylistMenu (track ("a.flac"), 7, pointer);
    EXPECT_EQ (menus.getTrackMenuWindow().getWidth(), 240);
    EXPECT_EQ (menus.getTrackMenuWindow().getPosition(), pointer);
    keepSnapshot (menus.getTrackMenuWindow(), "track-menu");
    menus.getTrackMenuWindow().hide();
    // The manager still holds the file and row 7 after the popup is hidden. Id 99 belongs to no
    // row and must add no line.
    for (int id : { 1, 2, 11, 12, 10, 14, 99 })
        menus.handleTrackChoice (id);
    EXPECT_EQ (r.calls, juce::StringArray ({ "play 7", "addToPlaylist a.flac", "queue a.flac", "next a.flac", "delete a.flac 7",
                                             "removeFromPlaylist a.flac" }));
}

TEST (ContextMenus, SelectionMenuAndItsOwnIds)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the popup";
    MenuState state;
    auto& r = state.r;
    ContextMenuManager menus (recordingCallbacks (state), nullptr);

    const auto items = menus.buildSelectionMenu (3);
    // The heading is translated before shown() translates it again, which works because a text
    // that is not a key comes back unchanged. The ids differ from the track menu's: here 11
    // removes from the favourites and 12 queues, there 11 queues and 12 plays next.
    const std::vector<Row> expected = {
        { 0, "3" + TRANS ("ItemsSelected"), false, false }, { -1, "---", true, false }, { 2, "AddToPlaylist", true, false },
        { 12, "AddToQueue", true, false },      { 11, "RemoveFromFavorites", true, false }, { 3, "SearchLyrics", true, false },
        { 6, "CopyFilePath", true, false },     { 8, "CopySongNameArtist", true, false }, { 9, "SaveAlbumArt", true, false },
        { -1, "---", true, false },             { 10, "Delete", true, true },
    };
    EXPECT_EQ (rowsOf (items), shown (expected));

    menus.showPlaylistMenuMulti ({ track ("a.flac"), track ("b.flac"), track ("c.flac") }, { 4, 5, 6 }, { 200, 600 });
    // Nine rows of 40, two separators of 8 and 16 more make 392.
    EXPECT_EQ (menus.getTrackMenuWindow().getHeight(), 392);
    keepSnapshot (menus.getTrackMenuWindow(), "selection-menu");
    menus.getTrackMenuWindow().hide();
    menus.handleSelectionChoice (11);
    menus.handleSelectionChoice (12);
    menus.handleSelectionChoice (10);
    EXPECT_EQ (r.calls, juce::StringArray ({ "unfavourite a.flac,b.flac,c.flac", "queueBatch a.flac,b.flac,c.flac",
                                             "deleteAll a.flac,b.flac,c.flac" }));

    // One file: the track menu, with the first row.
    r.calls.clear();
    // With a single file the choices belong to handleTrackChoice, so 11 now queues the file, and 1
    // plays row 9. The height of 552 tells this menu from the selection menu.
    menus.showPlaylistMenuMulti ({ track ("d.flac") }, { 9 }, { 200, 600 });
    EXPECT_EQ (menus.getTrackMenuWindow().getHeight(), 552);
    menus.getTrackMenuWindow().hide();
    menus.handleTrackChoice (11);
    menus.handleTrackChoice (1);
    EXPECT_EQ (r.calls, juce::StringArray ({ "queue d.flac", "play 9" }));
}

TEST (ContextMenus, FolderMenuMovesAndRemovesByPath)
{
    MenuState state;
    auto& r = state.r;
    ContextMenuManager menus (recordingCallbacks (state), nullptr);
    const juce::Array<juce::File> folders { juce::File ("/music/A"), juce::File ("/music/B"), juce::File ("/music/C") };

    struct Case
    {
        int index;
        bool up, down;
    };
    for (const auto& c : { Case { 0, false, true }, Case { 1, true, true }, Case { 2, true, false } })
    {
        const auto rows = rowsOf (menus.buildFolderMenu (c.index, folders.size()));
        // Stops here on a wrong count, since the fixed positions below would otherwise read past
        // the end.
        ASSERT_EQ (rows.size(), 11u);
        EXPECT_EQ (rows[3], (Row { 4, TRANS ("MoveUp"), c.up, false })) << c.index;
        EXPECT_EQ (rows[4], (Row { 5, TRANS ("MoveDown"), c.down, false })) << c.index;
        EXPECT_EQ (rows[10], (Row { 1, TRANS ("RemoveFolder"), true, true }));
    }

    const auto existing = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // The arguments are the chosen id, the folder's index, the list and the folder itself. Id 1
    // removes by the folder, id 4 moves up by the index; index 5 lies beyond the three folders and
    // comes with an empty File, so it must add no line.
    menus.handleFolderChoice (1, 1, folders, folders[1]);
    menus.handleFolderChoice (1, 5, folders, {});
    menus.handleFolderChoice (4, 1, folders, folders[1]);
    menus.handleFolderChoice (6, 1, folders, folders[1]);  // not on disk: by index
    menus.handleFolderChoice (6, 1, folders, existing);    // on disk: by path
    EXPECT_EQ (r.calls, juce::StringArray ("removeFolder /music/B", "up 1", "rescanIndex 1", "rescanPath " + existing.getFullPathName()));
}

// The tray popup starts with the recent tracks (newest first, at most ten, "title  -  artist");
// a file that is gone is listed but cannot be chosen; a chosen one goes to the player.
TEST (ContextMenus, TrayMenuListsRecentTracks)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the popup";
    korvotest::TempDir dir;
    MenuState state;
    auto callbacks = recordingCallbacks (state);
    juce::Array<PlaybackHistoryEntry> recent;
    // Twelve entries, two more than the menu may list. Entry 1 has no file on disk, entry 2 no
    // title and entry 3 no artist, so these cases can be told apart by row.
    for (int i = 0; i < 12; ++i)
    {
        const auto file = dir.file ("t" + juce::String (i) + ".flac");
        if (i != 1)
            file.replaceWithText ("x");
        recent.add ({ file.getFullPathName(), i == 2 ? juce::String() : "Song " + juce::String (i), i == 3 ? juce::String() : "Band" });
    }
    int asked = 0;
    // Ignores the count and returns all twelve, so the test also shows that the menu itself stops
    // at ten.
    callbacks.getRecentEntries = [&] (int count) { asked = count; return recent; };
    juce::StringArray played;
    callbacks.onPlayRecent = [&] (const juce::String& path) { played.add (path); };
    PlaybackEngine engine;
    // The manager is given the engine's address, so the engine is declared first and destroyed
    // last.
    ContextMenuManager menus (callbacks, &engine);
    auto& tray = menus.getTrayMenuWindow();

    menus.showTrayMenu (-1, {}, false, { 1800, 10 });
    EXPECT_EQ (asked, 10);
    // The heading takes row 0, so entry i stands in row i + 1: entries 0 to 9 fill rows 1 to 10,
    // and the separator follows in row 11.
    const auto rows = rowsOf (tray.items);
    ASSERT_GE (rows.size(), 12u);
    EXPECT_EQ (rows[0].text, TRANS ("RecentPlays"));
    EXPECT_FALSE (rows[0].enabled);
    EXPECT_EQ (rows[1].text, "Song 0  -  Band");
    EXPECT_EQ (rows[2].text, "Song 1  -  Band");
    EXPECT_FALSE (rows[2].enabled); // its file is gone
    EXPECT_EQ (rows[3].text, "t2  -  Band");
    EXPECT_EQ (rows[4].text, "Song 3");
    EXPECT_EQ (rows[10].text, "Song 9  -  Band");
    EXPECT_EQ (rows[11].text, "---");
    EXPECT_EQ (rows[12].id, 8); // then the window's rows
    tray.hide();

    menus.handleTrayChoice (ContextMenuManager::firstRecentId + 1); // gone: nothing
    // A recent row's id is firstRecentId plus the entry's index, so this one plays recent[3].
    menus.handleTrayChoice (ContextMenuManager::firstRecentId + 3);
    EXPECT_EQ (played, juce::StringArray (recent[3].filePath));

    recent.clear();
    menus.showTrayMenu (-1, {}, false, { 1800, 10 });
    EXPECT_EQ (rowsOf (tray.items)[1].text, TRANS ("NoRecentPlays"));
    EXPECT_FALSE (rowsOf (tray.items)[1].enabled);
    tray.hide();
    // The list is empty now, so the id finds no entry and played keeps its single path.
    menus.handleTrayChoice (ContextMenuManager::firstRecentId);
    EXPECT_EQ (played.size(), 1);
}

TEST (ContextMenus, TrayMenuFollowsWindowAndTrack)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the popup";
    MenuState state;
    auto& r = state.r;
    PlaybackEngine engine;
    ContextMenuManager menus (recordingCallbacks (state), &engine);
    auto& tray = menus.getTrayMenuWindow();

    menus.showTrayMenu (-1, {}, false, { 1800, 10 });
    EXPECT_EQ (tray.title, TRANS ("NoSong"));
    EXPECT_TRUE (tray.subtitle.isEmpty());
    ASSERT_EQ (tray.transportButtons.size(), 3);
    for (const auto& b : tray.transportButtons)
        EXPECT_FALSE (b.enabled);
    // No recent tracks come before these rows, because recordingCallbacks leaves getRecentEntries
    // unset.
    EXPECT_EQ (rowsOf (tray.items), shown ({ { 8, "HideWindow", true, false }, { 7, "Open DSP", true, false },
                                              { 9, "EnableWallpaper", true, false }, { 10, "KeepScreenOn", true, false },
                                              { -1, "---", true, false }, { 3, "Exit", true, false } }));
    EXPECT_FALSE (tray.items[3].ticked);
    tray.hide();

    // Without isWindowShown the menu goes by its own record: after id 8 hides the window, the next
    // popup offers id 1 to show it. Id 10 turns keepAwake from false to true, and row 3 of the
    // next popup is ticked.
    menus.handleTrayChoice (8);
    menus.handleTrayChoice (10);
    auto song = track ("song.flac");
    menus.showTrayMenu (2, song, true, { 1800, 10 });
    EXPECT_EQ (tray.title, "song");
    EXPECT_EQ (tray.subtitle, "Artist");
    EXPECT_EQ (tray.transportButtons[1].text, TRANS ("Pause"));
    EXPECT_TRUE (tray.transportButtons[0].enabled);
    EXPECT_EQ (tray.items[0].id, 1);
    EXPECT_EQ (tray.items[0].text, TRANS ("ShowWindow"));
    EXPECT_TRUE (tray.items[3].ticked);
    keepSnapshot (tray, "tray-popup");

    // Paused while open: the popup follows.
    menus.onPlaybackPaused();
    EXPECT_EQ (tray.transportButtons[1].text, TRANS ("Play"));
    tray.hide();
    menus.handleTrayChoice (1);
    EXPECT_EQ (r.calls, juce::StringArray ({ "hide", "keepAwake 1", "show" }));
    EXPECT_TRUE (menus.isWindowShownRecorded());
}

// The window comes back by a second start or a desktop action as well: the popup offers what
// fits the window as it is, not what the popup last did.
TEST (ContextMenus, TrayMenuOffersHideOrShowByTheWindowsState)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the popup";
    MenuState state;
    bool visible = true;
    auto cb = recordingCallbacks (state);
    cb.onHideWindow = [&visible] { visible = false; };
    cb.isWindowShown = [&visible] { return visible; };
    PlaybackEngine engine;
    ContextMenuManager menus (cb, &engine);
    auto& tray = menus.getTrayMenuWindow();

    // Hiding through the menu leaves its own record at hidden. In the second round visible is true
    // without the menu's doing, and id 8 must be offered again although hiding was its last
    // action.
    menus.handleTrayChoice (8);
    for (const bool shownElsewhere : { false, true })
    {
        visible = shownElsewhere;
        menus.showTrayMenu (-1, {}, false, { 1800, 10 });
        ASSERT_FALSE (tray.items.isEmpty());
        EXPECT_EQ (tray.items[0].id, shownElsewhere ? 8 : 1);
        EXPECT_EQ (tray.items[0].text, TRANS (shownElsewhere ? "HideWindow" : "ShowWindow"));
        tray.hide();
    }
}
