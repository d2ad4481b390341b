// Where Tab and shift+Tab go in the real main window, pressed as a user presses them: through
// the title bar's controls one by one, the sidebar's lists, the shown page's controls and the
// transport bar from left to right, round again, with no stop on the window itself; the sidebar's
// entries open their pages from the keyboard, the page's list takes the arrows, and Tab leaves
// the search field with its popup. The bar's cover takes the clicks just where it is drawn, and
// Tab passes the bar by while Now Playing has it away.
#include "Gui/WindowTestKit.h"
#include "Library/PlaybackHistory.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/CustomTitleBar.h"
#include "UI/Search/SearchManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/TrackList/TrackListPageComponent.h"

using korvotest::runMessageLoopUntil;

namespace taborder
{
// A window 1400 x 900 over a folder of three tracks, with the folder's track list on show and
// the keyboard in the window; the toast of the import is gone.
class MainWindowTabOrder : public korvotest::PlainMainWindowTest
{
protected:
    void setUpOverWindow() override
    {
        auto& mc = *main->mc;
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
        folder = korvotest::makeSilentFolder (tmp.file ("Music"), { "a", "b", "c" });
        ASSERT_TRUE (korvotest::importThroughWindow (mc, folder));
        ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, folder));
        auto& toasts = NotificationManager::getInstance();
        for (int i = 0; i < toasts.getNumVisibleToasts(); ++i)
            toasts.getVisibleToast (i)->dismiss();
        ASSERT_TRUE (runMessageLoopUntil ([&toasts] { return toasts.getNumVisibleToasts() == 0; }, 10000));
        ASSERT_NE (page(), nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return page()->getNumRows() == 3 && page()->isShowing(); }, 10000));
        ASSERT_TRUE (korvotest::bringToFrontFocused (main->window));
        mc.grabKeyboardFocus();
        ASSERT_TRUE (korvotest::runPostedMessages());
        ASSERT_TRUE (mc.hasKeyboardFocus (false));
    }
    void TearDown() override
    {
        if (main != nullptr && main->mc != nullptr && main->mc->getSearchManager() != nullptr)
            main->mc->getSearchManager()->hideResults();
        main.reset();
    }

    TrackListPageComponent* page() const
    {
        auto* panel = main->mc->getPlaylistPanelManager()->getCurrentPanel();
        return panel != nullptr ? &panel->page : nullptr;
    }
    juce::ComponentPeer& peer() const { return *main->window.getPeer(); }
    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    bool tabTo (juce::Component& target) { return korvotest::tabUntilFocused (peer(), target); }

    juce::File folder;
};
} // namespace taborder

namespace to = taborder;
using to::MainWindowTabOrder;

// From the window's content, Tab goes through every control of the window once in reading order
// and then starts again at the first; shift+Tab walks the same round backwards.
TEST_F (MainWindowTabOrder, TabAndShiftTabWalkEveryControlInReadingOrder)
{
    auto& mc = *main->mc;
    auto& bar = *mc.getTitleBar();
    auto& sidebar = *mc.getSidebarManager();
    auto& list = *page();
    auto& banner = *list.getBanner();
    auto& transport = mc.getBottomBar();
    const std::vector<korvotest::FocusStop> stops = {
        { "search field", &bar.searchEditor },
        { "account", bar.findButton ("Account") },
        { "settings", bar.findButton ("Settings") },
        { "tools", bar.findButton ("Tools") },
        { "notifications", bar.findButton ("Notifications") },
        { "downloads", bar.findButton ("Downloads") },
        { "remote control", bar.findButton ("RemoteControl") },
        { "wallpaper", bar.findButton ("Wallpaper") },
        { "mini player", bar.findButton ("Pip") },
        { "minimise", bar.findButton ("Minimize") },
        { "maximise", bar.findButton ("Maximize") },
        { "close", bar.findButton ("Close") },
        { "sidebar entries", &mc.getNavList() },
        { "add folder", &sidebar.getFolderList().getAddButton() },
        { "folders", &sidebar.getFolderList().getListBox() },
        { "sidebar tools", &sidebar.getToolsList() },
        { "track filter", &list.getSearchField() },
        { "sort", &list.getSortBox() },
        { "grid view", list.getGridViewButton() },
        { "list view", list.getListViewButton() },
        { "play all", &banner.playAllButton },
        { "shuffle", &banner.shufflePlayButton },
        { "play next", &banner.playNextButton },
        { "tracks", &list.getTable() },
        { "now-playing cover", &transport.infoButton.cover },
        { "now-playing title", &transport.infoButton.titleStop },
        { "rewind", &transport.rewindButton },
        { "previous", &transport.prevButton },
        { "play", &transport.playButton },
        { "next", &transport.nextButton },
        { "forward", &transport.forwardButton },
        { "order", &transport.modeButton },
        { "favourite", &transport.heartButton.getButton() },
        { "queue", &transport.queueButton },
        { "volume", &transport.volumeSlider },
        { "effects", &transport.dspButton },
        { "lyrics", &transport.lyricsButton },
        { "share", &transport.shareButton },
        { "seek bar", &transport.seekBar },
    };
    for (const auto& s : stops)
        ASSERT_TRUE (s.c != nullptr && s.c->isShowing()) << s.name << " is not on show";
    const int n = (int) stops.size();

    // One press past the last control shows where the round goes on.
    juce::StringArray expected, seen;
    for (int i = 0; i <= n; ++i)
    {
        korvotest::pressOnPeer (peer(), juce::KeyPress::tabKey);
        seen.add (korvotest::focusedName (focused(), stops, mc));
        expected.add (stops[(size_t) (i % n)].name);
    }
    EXPECT_EQ (seen.joinIntoString (", "), expected.joinIntoString (", ")) << "Tab";

    // The focus is on the first control again: backwards the round starts at the last.
    expected.clear();
    seen.clear();
    for (int i = 0; i <= n; ++i)
    {
        korvotest::pressOnPeer (peer(), juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
        seen.add (korvotest::focusedName (focused(), stops, mc));
        expected.add (stops[(size_t) ((2 * n - 1 - i) % n)].name);
    }
    EXPECT_EQ (seen.joinIntoString (", "), expected.joinIntoString (", ")) << "shift+Tab";

    // Shift+Tab from the window itself goes to its last control.
    mc.grabKeyboardFocus();
    ASSERT_TRUE (mc.hasKeyboardFocus (false));
    korvotest::pressOnPeer (peer(), juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (korvotest::focusedName (focused(), stops, mc), juce::String ("seek bar"));
}

// The sidebar's entries: the arrows move along them and Return or space opens the page of the
// entry reached; a click opens one too and leaves the keys to the window. Further on, the track
// list takes the arrows (Down selects the next track), and Return opens a sidebar tool.
TEST_F (MainWindowTabOrder, TheSidebarEntriesAndThePagesListTakeTheKeys)
{
    auto& mc = *main->mc;
    auto& nav = mc.getNavList();
    ASSERT_TRUE (tabTo (nav));

    // The entries are Home, Now Playing, Radio, All Music, All Videos, Favorites, Playlists,
    // History, DSP Playground; the focus comes to the first while a folder's list shows.
    struct Case
    {
        const char* keys;
        std::vector<int> codes;
        MainView shows;
    };
    const int down = juce::KeyPress::downKey, up = juce::KeyPress::upKey, ret = juce::KeyPress::returnKey,
              space = juce::KeyPress::spaceKey, home = juce::KeyPress::homeKey;
    const Case cases[] = {
        { "Down three times, Return", { down, down, down, ret }, MainView::AllMusic },
        { "Down twice, space", { down, down, space }, MainView::Favorites },
        { "Down twice, Return", { down, down, ret }, MainView::History },
        { "Up, space", { up, space }, MainView::Playlists },
        { "Home, Down three times, Up, Down, Return", { home, down, down, down, up, down, ret }, MainView::AllMusic },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.keys);
        for (const int code : c.codes)
            korvotest::pressOnPeer (peer(), code);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return mc.getCurrentView() == c.shows; }, 5000))
            << "shows view " << (int) mc.getCurrentView() << " instead of " << (int) c.shows;
        EXPECT_TRUE (nav.hasKeyboardFocus (false)) << "the entries lost the keyboard to " << korvotest::focusedName (focused(), {}, mc);
    }

    // A click on an entry opens it and leaves the keys to the window's shortcuts: space after it
    // plays or pauses instead of opening the entry again.
    const int favourites = 5;
    const auto row = nav.getRowTops()[(size_t) favourites];
    korvotest::clickOnPeer (peer(), main->window, nav, { nav.getWidth() / 2, row + 10 });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return mc.getCurrentView() == MainView::Favorites; }, 5000));
    EXPECT_FALSE (nav.hasKeyboardFocus (false));

    // Back to the folder: Tab goes on from the sidebar into the page, where Down moves the list's
    // selection.
    ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, folder));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return page() != nullptr && page()->isShowing(); }, 5000));
    auto& table = page()->getTable();
    table.selectRow (0);
    ASSERT_TRUE (tabTo (table));
    korvotest::pressOnPeer (peer(), juce::KeyPress::downKey);
    EXPECT_EQ (table.getSelectedRow(), 1);
    EXPECT_TRUE (table.hasKeyboardFocus (false));

    // The sidebar's tools below the folders: Down makes the first current and Return opens it,
    // as a click on it does.
    ASSERT_TRUE (tabTo (mc.getSidebarManager()->getToolsList()));
    korvotest::pressOnPeer (peer(), juce::KeyPress::downKey);
    korvotest::pressOnPeer (peer(), juce::KeyPress::returnKey);
    auto* effects = mc.getAudioEffectPopup();
    ASSERT_NE (effects, nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([effects] { return effects->isVisible(); }, 5000)) << "Audio Effects did not open";
    effects->close();
}

// Return and space on the folders' plus button open the folder chooser, as its click does; on
// the transport bar's title they open Now Playing, and on its cover the visualisation while a
// track is loaded (Now Playing while none is), as a click there does. The key is the control's:
// space plays or pauses nothing.
TEST_F (MainWindowTabOrder, ReturnAndSpaceOnThePlusTheCoverAndTheTitleDoWhatTheirClicksDo)
{
    auto& mc = *main->mc;
    auto& engine = mc.getPlaybackEngine();
    auto& plus = mc.getSidebarManager()->getFolderList().getAddButton();
    auto& info = mc.getBottomBar().infoButton;
    auto* vis = mc.getVisualizationManager();
    ASSERT_NE (vis, nullptr);
    int choosers = 0;
    mc.getImportManager()->hooks.chooseFolder = [&choosers] (std::function<void (const juce::File&)>) { ++choosers; };

    const int ret = juce::KeyPress::returnKey, space = juce::KeyPress::spaceKey;
    struct Case
    {
        const char* what;
        juce::Component* stop;
        int key;
        bool loaded;
        int choosers;
        MainView shows;
        bool visualisation;
    };
    const Case cases[] = {
        { "Return on the plus", &plus, ret, false, 1, MainView::PlaylistPanel, false },
        { "space on the plus", &plus, space, false, 1, MainView::PlaylistPanel, false },
        { "Return on the title", &info.titleStop, ret, false, 0, MainView::NowPlaying, false },
        { "space on the cover, nothing loaded", &info.cover, space, false, 0, MainView::NowPlaying, false },
        { "space on the title, a track playing", &info.titleStop, space, true, 0, MainView::NowPlaying, false },
        { "Return on the cover, a track playing", &info.cover, ret, true, 0, {}, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, folder));
        ASSERT_TRUE (runMessageLoopUntil ([this] { return page() != nullptr && page()->isShowing(); }, 5000));
        if (c.loaded && engine.currentIndex.load() < 0)
        {
            page()->getTable().selectRow (0);
            ASSERT_TRUE (page()->playSelectedRow());
            ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentIndex.load() >= 0 && engine.isPlaying.load(); }, 10000));
        }
        ASSERT_EQ (engine.currentIndex.load() >= 0, c.loaded);
        const bool playing = engine.isPlaying.load();
        choosers = 0;
        mc.grabKeyboardFocus();
        ASSERT_TRUE (tabTo (*c.stop));

        korvotest::pressOnPeer (peer(), c.key);
        EXPECT_EQ (choosers, c.choosers);
        EXPECT_EQ (mc.isVisualizationActive(), c.visualisation);
        if (! c.visualisation)
            EXPECT_TRUE (runMessageLoopUntil ([&] { return mc.getCurrentView() == c.shows; }, 5000))
                << "shows view " << (int) mc.getCurrentView() << " instead of " << (int) c.shows;
        EXPECT_EQ (engine.isPlaying.load(), playing) << "the key played or paused";
        if (mc.isVisualizationActive())
            vis->exitVisualizationMode();
    }
    engine.stop();
}

// Tab reaches the volume slider and the seek bar; there the arrows step them, right and up
// raising, left and down lowering, instead of the window's shortcuts (10 s skips, the previous
// and next track). A click on either leaves the keyboard where it was.
TEST_F (MainWindowTabOrder, TheArrowsStepTheVolumeAndTheSeekBarTabReached)
{
    auto& mc = *main->mc;
    auto& engine = mc.getPlaybackEngine();
    auto& bar = mc.getBottomBar();
    const auto tracks = korvotest::addSilentTracks (mc.getMusicLibrary(), tmp.file ("long"), { "long", "other" }, 60.0);
    mc.playFileAtIndex (tracks, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == tracks[0].filePath && bar.playButton.isPlaying(); }, 10000));
    engine.pause();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! bar.playButton.isPlaying(); }, 10000));
    engine.setVolumeLinear (0.5f);
    engine.seekToPosition (30.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.currentTimeLabel.getText() == "0:30" && bar.volumeSlider.getValue() == 0.5; }, 10000));

    const int left = juce::KeyPress::leftKey, right = juce::KeyPress::rightKey, up = juce::KeyPress::upKey,
              down = juce::KeyPress::downKey;
    struct Case
    {
        const char* what;
        juce::Component* stop;
        int key;
        float volume;
        double position;
        const char* shows;
    };
    const Case cases[] = {
        { "right on the volume", &bar.volumeSlider, right, 0.55f, 30.0, "0:30" },
        { "up on the volume", &bar.volumeSlider, up, 0.6f, 30.0, "0:30" },
        { "left on the volume", &bar.volumeSlider, left, 0.55f, 30.0, "0:30" },
        { "down on the volume", &bar.volumeSlider, down, 0.5f, 30.0, "0:30" },
        { "right on the seek bar", &bar.seekBar, right, 0.5f, 35.0, "0:35" },
        { "up on the seek bar", &bar.seekBar, up, 0.5f, 40.0, "0:40" },
        { "left on the seek bar", &bar.seekBar, left, 0.5f, 35.0, "0:35" },
        { "down on the seek bar", &bar.seekBar, down, 0.5f, 30.0, "0:30" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        mc.grabKeyboardFocus();
        ASSERT_TRUE (tabTo (*c.stop));
        korvotest::pressOnPeer (peer(), c.key);
        ASSERT_TRUE (korvotest::runPostedMessages());
        EXPECT_NEAR (engine.volumeLinear, c.volume, 0.001);
        EXPECT_NEAR (engine.transportSource.getCurrentPosition(), c.position, 0.01);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.currentTimeLabel.getText() == juce::String (c.shows); }, 5000))
            << bar.currentTimeLabel.getText();
        EXPECT_EQ (engine.currentFile.filePath, tracks[0].filePath) << "the key changed the track";
        EXPECT_FALSE (engine.isPlaying.load());
    }

    // A click on either gives the keyboard back to the window, where the arrows skip 10 s.
    for (auto* control : { (juce::Component*) &bar.volumeSlider, (juce::Component*) &bar.seekBar })
    {
        mc.grabKeyboardFocus();
        korvotest::clickOnPeer (peer(), main->window, *control, control->getLocalBounds().getCentre());
        ASSERT_TRUE (korvotest::runPostedMessages());
        EXPECT_TRUE (mc.hasKeyboardFocus (false)) << korvotest::focusedName (focused(), {}, mc);
    }
    engine.stop();
}

// A real click on the transport bar's cover opens the visualisation wherever the cover is drawn,
// and one beside it, on the rest of the now-playing button, opens Now Playing.
TEST_F (MainWindowTabOrder, AClickOnTheBarsCoverOpensTheVisualisationJustWhereItIsDrawn)
{
    auto& mc = *main->mc;
    auto& engine = mc.getPlaybackEngine();
    auto& bar = mc.getBottomBar();
    auto* vis = mc.getVisualizationManager();
    ASSERT_NE (vis, nullptr);
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    const auto clickAt = [&display] (juce::Point<int> p)
    {
        return korvotest::runCommand ("DISPLAY=" + display + " xdotool mousemove " + juce::String (p.x) + " " + juce::String (p.y)
                                      + " click 1") == 0;
    };
    page()->getTable().selectRow (0);
    ASSERT_TRUE (page()->playSelectedRow());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentIndex.load() >= 0; }, 10000));

    struct Case
    {
        const char* where;
        int dx; // from the cover's left edge, or from its right edge when fromRight
        bool fromRight;
        bool visualisation;
    };
    const Case cases[] = {
        { "the cover's left edge", 0, false, true },
        { "the cover's right edge", -1, true, true },
        { "just left of the cover", -1, false, false },
        { "just right of the cover", 0, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, folder));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.isShowing() && mc.getBottomBarVisibility() == 1.0f; }, 5000));
        const auto cover = bar.infoButton.cover.getScreenBounds();
        ASSERT_TRUE (clickAt ({ (c.fromRight ? cover.getRight() : cover.getX()) + c.dx, cover.getCentreY() }));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mc.isVisualizationActive() || mc.getCurrentView() == MainView::NowPlaying; }, 5000))
            << "the click opened nothing";
        EXPECT_EQ (mc.isVisualizationActive(), c.visualisation);
        if (mc.isVisualizationActive())
            vis->exitVisualizationMode();
    }
    engine.stop();
}

// Now Playing slides the transport bar away: Tab goes round the rest of the window and passes
// the bar's controls by until it comes back.
TEST_F (MainWindowTabOrder, TabPassesTheTransportBarByWhileItIsAway)
{
    auto& mc = *main->mc;
    auto& bar = mc.getBottomBar();
    auto& search = mc.getTitleBar()->searchEditor;
    // Opened as a user opens it, from its sidebar entry (the second).
    auto& nav = mc.getNavList();
    korvotest::clickOnPeer (peer(), main->window, nav, { nav.getWidth() / 2, nav.getRowTops()[1] + 10 });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mc.getCurrentView() == MainView::NowPlaying; }, 5000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mc.getBottomBarVisibility() == 0.0f && ! mc.isLayoutPending(); }, 5000));

    mc.grabKeyboardFocus();
    juce::StringArray onBar;
    int presses = 0;
    korvotest::pressOnPeer (peer(), juce::KeyPress::tabKey);
    ASSERT_TRUE (search.hasKeyboardFocus (false));
    do
    {
        korvotest::pressOnPeer (peer(), juce::KeyPress::tabKey);
        if (bar.isParentOf (focused()))
            onBar.add (korvotest::focusedName (focused(), {}, mc));
    } while (! search.hasKeyboardFocus (false) && ++presses < 80);
    EXPECT_LT (presses, 80) << "Tab never came back to the search field";
    EXPECT_TRUE (onBar.isEmpty()) << "Tab stopped on the hidden bar: " << onBar.joinIntoString (", ");

    // Back on a track list the bar is there again, and so are its stops.
    ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, folder));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mc.getBottomBarVisibility() == 1.0f; }, 5000));
    mc.grabKeyboardFocus();
    EXPECT_TRUE (tabTo (bar.shareButton));
}

// Tab from the search field, its popup of recent tracks open, goes on to the next control and
// closes the popup, also with the pointer resting on the field; shift+Tab leaves it backwards
// alike.
TEST_F (MainWindowTabOrder, TabLeavesTheSearchFieldAndClosesItsPopup)
{
    auto& mc = *main->mc;
    auto& bar = *mc.getTitleBar();
    auto& search = *mc.getSearchManager();
    auto& field = bar.searchEditor;
    for (const auto* name : { "a", "b", "c" })
    {
        MusicFile played;
        played.filePath = folder.getChildFile (juce::String (name) + ".wav").getFullPathName();
        played.fileName = juce::String (name) + ".wav";
        played.title = name;
        mc.getPlaybackHistory().recordPlay (played);
    }
    bar.pointerProbe = [&field] { return field.getScreenBounds().getCentre(); };

    struct Case
    {
        const char* way;
        juce::ModifierKeys mods;
        juce::Component* lands;
    };
    const Case cases[] = {
        { "Tab", {}, bar.findButton ("Account") },
        { "shift+Tab", juce::ModifierKeys::shiftModifier, &mc.getBottomBar().seekBar },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.way);
        mc.grabKeyboardFocus();
        korvotest::pressOnPeer (peer(), juce::KeyPress::tabKey);
        ASSERT_TRUE (field.hasKeyboardFocus (true));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return search.isResultsVisible(); }, 5000)) << "the popup of recent tracks did not open";

        korvotest::pressOnPeer (peer(), juce::KeyPress::tabKey, c.mods);
        EXPECT_EQ (focused(), c.lands) << "the focus is on " << korvotest::focusedName (focused(), {}, mc);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! search.isResultsVisible() && ! bar.isSearchFocused(); }, 5000))
            << "popup shown " << (int) search.isResultsVisible() << ", field open " << (int) bar.isSearchFocused();

        // The keys reach the control now: one more Tab moves on from it.
        auto* landed = focused();
        korvotest::pressOnPeer (peer(), juce::KeyPress::tabKey);
        EXPECT_NE (focused(), landed);
    }
}

// A first start: the welcome panel covers everything below the title bar and takes the clicks
// there. Tab goes round the title bar's controls and the panel's, never to a control under it.
TEST (MainWindowTabOrderWelcome, TabStaysOnWhatThePanelLeavesInView)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir tmp;
    korvotest::PlainMainWindow main (tmp.file ("data"), { 1400, 900 });
    ASSERT_TRUE (main.ready());
    auto& mc = *main.mc;
    auto* shownPanel = korvotest::shownWelcomePanel (mc);
    ASSERT_NE (shownPanel, nullptr);
    auto& panel = *shownPanel;
    auto& bar = *mc.getTitleBar();
    ASSERT_TRUE (korvotest::bringToFrontFocused (main.window));
    mc.grabKeyboardFocus();
    ASSERT_TRUE (korvotest::runPostedMessages());
    ASSERT_TRUE (mc.hasKeyboardFocus (false));

    // Once round, from the search field back to it.
    auto& peer = *main.window.getPeer();
    korvotest::pressOnPeer (peer, juce::KeyPress::tabKey);
    ASSERT_TRUE (bar.searchEditor.hasKeyboardFocus (false));
    juce::StringArray strays;
    bool panelReached = false;
    int presses = 0;
    do
    {
        korvotest::pressOnPeer (peer, juce::KeyPress::tabKey);
        auto* c = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (c, nullptr);
        if (panel.isParentOf (c) || c == &panel)
            panelReached = true;
        else if (! bar.isParentOf (c))
            strays.add (korvotest::focusedName (c, {}, mc));
    } while (! bar.searchEditor.hasKeyboardFocus (false) && ++presses < 60);
    EXPECT_LT (presses, 60) << "Tab never came back to the search field";
    EXPECT_TRUE (panelReached) << "Tab passed the panel's controls by";
    EXPECT_TRUE (strays.isEmpty()) << "under the panel: " << strays.joinIntoString (", ");
}
