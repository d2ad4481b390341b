// A track list of the real window while the user edits what it lists: a track deleted from disk
// with the Delete key, a playlist in the order its user gave it, the playing row as the queue
// moves on, a list of tracks imported from a file. The deletion runs under openbox on a display of its own: where the keyboard goes after
// the confirmation box is the window manager's doing.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/ContextMenuManager.h"
#include "UI/DialogManager.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/SidebarFolderTree.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/TrackList/PlaylistsPageComponent.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
juce::StringArray numberedNames (int count)
{
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add ("t" + juce::String (i).paddedLeft ('0', 2));
    return names;
}

juce::String nameOf (const MusicFile* track)
{
    return track != nullptr ? juce::File (track->filePath).getFileNameWithoutExtension() : juce::String ("(none)");
}

constexpr const char* childFlag = "KORVO_TRACK_LIST_EDITS_CHILD";

using korvotest::focusedXWindowId;
using korvotest::xWindowIdOf;

// The main window shown as the application shows it, with one folder of 16 silent tracks
// (t00 … t15) imported through it.
class TrackListEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! korvotest::hasDisplay())
            GTEST_SKIP() << "needs a display";
        if (juce::SystemStats::getEnvironmentVariable (childFlag, {}).isNotEmpty() || ! runsInChild())
            open();
    }

    void TearDown() override { win.reset(); }

    // The test's body runs again in a child under a window manager.
    virtual bool runsInChild() const { return false; }

    void open()
    {
        win = std::make_unique<korvotest::PlainMainWindow> (tmp.file ("data"), juce::Point<int> { 1400, 900 });
        ASSERT_TRUE (win->ready());
        mc = win->mc.get();
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));
        folder = korvotest::makeSilentFolder (tmp.file ("music/Long"), numberedNames (16));
        ASSERT_TRUE (korvotest::importThroughWindow (*mc, folder));
    }

    // Clicks the folder's row in the sidebar's folder tree; the page it shows.
    TrackListPageComponent* chooseFolder()
    {
        korvotest::chooseFolderInSidebar (*mc, folder);
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        return panel != nullptr && panel->isVisible() ? &panel->page : nullptr;
    }

    static juce::StringArray namesInOrder (TrackListPageComponent& page)
    {
        juce::StringArray names;
        for (int row = 0; row < page.getNumRows(); ++row)
            names.add (nameOf (page.getCachedRowData (row)));
        return names;
    }

    TempDir tmp;
    std::unique_ptr<korvotest::PlainMainWindow> win;
    MainComponent* mc = nullptr;
    juce::File folder;
};

class TrackListEditsUnderAWindowManager : public TrackListEdits
{
protected:
    bool runsInChild() const override { return true; }
};
} // namespace

// Delete on the selected row, then OK in the box: the file goes, the list stays where it was
// scrolled to, the row after the deleted one (the new last row when the last one went) is
// selected and the keyboard is still in the list, so the next Delete or arrow acts there. The
// list came back with the keyboard at the window's shortcuts, with no row selected after the
// last track was deleted, and with as many rows selected after several were deleted: tracks the
// user never chose, which the next Delete would have offered to delete.
TEST_F (TrackListEditsUnderAWindowManager, DeletingTheSelectedTrackKeepsThePlaceTheSelectionAndTheKeyboard)
{
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1600x1000x24", { "xdotool" }))
        return;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return focusedXWindowId() == xWindowIdOf (win->window); }, 10000)) << "the window manager gave the window no focus";
    auto* page = chooseFolder();
    ASSERT_NE (page, nullptr);
    ASSERT_EQ (namesInOrder (*page), numberedNames (16));
    auto& table = page->getTable();
    auto* dialogs = mc->getDialogManager();
    const auto refreshViews = dialogs->hooks.refreshViewsAfterLibraryMutation;
    ASSERT_TRUE (refreshViews);

    // The Delete key acts on the lowest selected row; several rows go through the selection
    // menu's Delete, one box for each file.
    struct Case { const char* what; int row, count; juce::String selectedAfter; };
    const Case cases[] = {
        { "a row in the middle", 8, 1, "t09" },
        { "the last row", 14, 1, "t14" },   // t08 is gone by then: t15 is row 14
        { "three rows", 3, 3, "t06" },      // t03, t04 and t05
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int rowsBefore = page->getNumRows();
        const bool last = c.row + c.count == rowsBefore;
        auto* viewport = table.getViewport();
        viewport->setViewPosition (0, last ? viewport->getViewedComponent()->getHeight() : c.row * table.getRowHeight() / 2);
        const int scrolledTo = viewport->getViewPositionY();
        ASSERT_GT (scrolledTo, 0);
        juce::Array<MusicFile> tracks;
        juce::Array<int> rows;
        table.deselectAllRows();
        for (int r = c.row; r < c.row + c.count; ++r)
        {
            table.selectRow (r, true, false);
            tracks.add (*page->getCachedRowData (r));
            rows.add (r);
        }
        table.grabKeyboardFocus();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return table.hasKeyboardFocus (true); }, 5000));

        // The list has the keyboard back from the box before the library has caught up: the
        // window manager gives the window its focus back at once, a rescan of a real library
        // takes its time. (Several boxes: what counts is the list after the last.)
        int refreshes = 0;
        dialogs->hooks.refreshViewsAfterLibraryMutation = [&]
        {
            if (c.count == 1)
            {
                EXPECT_TRUE (runMessageLoopUntil ([&] { return korvotest::findVisibleAlert() == nullptr && focusedXWindowId() == xWindowIdOf (win->window); }, 20000))
                    << "the window did not get the focus back from the box";
                if (! runMessageLoopUntil ([&] { return table.hasKeyboardFocus (true); }, 2000))
                    table.grabKeyboardFocus();
                EXPECT_TRUE (table.hasKeyboardFocus (true));
            }
            refreshViews();
            ++refreshes;
        };
        if (c.count == 1)
            korvotest::runShell ("xdotool key Delete");
        else
            mc->getContextMenuManager()->callbacks.onDeleteTracks (tracks, rows);
        // The boxes open stacked, one a file; a user answers the one the window manager focused.
        const auto shownBoxes = []
        {
            juce::Array<juce::AlertWindow*> boxes;
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* a = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); a != nullptr && a->isVisible())
                    boxes.add (a);
            return boxes;
        };
        ASSERT_TRUE (runMessageLoopUntil ([&] { return shownBoxes().size() == c.count; }, 10000)) << "not one box a file";
        for (int left = c.count; left > 0; --left)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&]
            {
                const auto focus = focusedXWindowId();
                for (auto* a : shownBoxes())
                    if (xWindowIdOf (*a) == focus)
                        return true;
                return false;
            }, 10000)) << "no box has the focus";
            korvotest::runShell ("xdotool key Return");
            ASSERT_TRUE (runMessageLoopUntil ([&] { return shownBoxes().size() == left - 1; }, 10000)) << "Return did not answer a box";
        }
        ASSERT_TRUE (runMessageLoopUntil ([&] { return refreshes == c.count && page->getNumRows() == rowsBefore - c.count; }, 30000));
        dialogs->hooks.refreshViewsAfterLibraryMutation = refreshViews;

        for (const auto& t : tracks)
            EXPECT_FALSE (juce::File (t.filePath).exists()) << t.filePath;
        if (c.count == 1)
        {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            EXPECT_TRUE (table.hasKeyboardFocus (true)) << "the keyboard is with " << (focused != nullptr ? typeid (*focused).name() : "nothing");
        }
        EXPECT_EQ (table.getNumSelectedRows(), 1);
        EXPECT_EQ (nameOf (page->getCachedRowData (table.getSelectedRow())), c.selectedAfter);
        if (! last)
            EXPECT_EQ (viewport->getViewPositionY(), scrolledTo);
        EXPECT_TRUE (viewport->getViewArea().intersects (table.getRowPosition (table.getSelectedRow(), false)))
            << "the selected row is out of sight";
    }
}

// A playlist lists, and plays, its tracks in the order they were put into it, which is also the
// order an edit of the playlist saves; it showed them in the library's order.
TEST_F (TrackListEdits, APlaylistShowsAndPlaysItsTracksInItsOwnOrder)
{
    auto& library = mc->getMusicLibrary();
    const juce::StringArray order { "t07", "t02", "t11", "t00" };
    const auto id = library.createPlaylist ("Mix", {});
    ASSERT_TRUE (id.isNotEmpty());
    juce::StringArray paths;
    for (const auto& n : order)
        paths.add (folder.getChildFile (n + ".wav").getFullPathName());
    library.addTracksToPlaylist (id, paths);
    mc->getSidebarManager()->rebuildSidebarModelFromLibrary();

    auto& pages = *mc->getPageManager();
    pages.showPlaylistsPage();
    auto* cards = dynamic_cast<PlaylistsPageComponent*> (pages.getPage (PageManager::Slot::Playlists));
    ASSERT_NE (cards, nullptr);
    ASSERT_TRUE (cards->onPlaylistClicked != nullptr && cards->onPlayPlaylist != nullptr);
    cards->onPlaylistClicked (id);
    auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
    ASSERT_TRUE (panel != nullptr && panel->isVisible());
    auto& page = panel->page;
    EXPECT_EQ (namesInOrder (page), order);

    // Played from its first row, the next track is the playlist's second.
    auto& engine = mc->getPlaybackEngine();
    const auto playing = [&] { return juce::File (engine.currentFile.filePath).getFileNameWithoutExtension(); };
    page.playSelectedFile (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return playing() == "t07"; }, 10000)) << playing();
    engine.playNextFile();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return playing() == "t02"; }, 10000)) << playing();

    // Its card's play button queues the same order.
    cards->onPlayPlaylist (id);
    juce::StringArray queued;
    for (const auto& f : engine.playbackFiles)
        queued.add (juce::File (f.filePath).getFileNameWithoutExtension());
    EXPECT_EQ (queued, order);

    // A sort chosen in the page's box still sorts it (through the box: a page just built still
    // has its own first sort to come, and a sort asked for behind the box's back would be undone).
    page.getSortBox().setSelectedId (4, juce::sendNotificationSync); // title A-Z
    EXPECT_TRUE (runMessageLoopUntil ([&] { return namesInOrder (page) == juce::StringArray { "t00", "t02", "t07", "t11" }; }, 10000))
        << namesInOrder (page).joinIntoString (" ");
}

// The list marks the row of the track that plays, and the mark moves with the queue: it stayed
// on the row played from the list until the page was shown again.
TEST_F (TrackListEdits, ThePlayingMarkFollowsTheQueue)
{
    auto* page = chooseFolder();
    ASSERT_NE (page, nullptr);
    auto& engine = mc->getPlaybackEngine();
    const auto marked = [page] { return juce::File (page->getPlayingFilePath()).getFileNameWithoutExtension(); };
    page->playSelectedFile (3);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath.endsWith ("t03.wav"); }, 10000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return marked() == "t03"; }, 5000)) << marked();
    for (const auto* next : { "t04", "t05" })
    {
        engine.playNextFile();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return marked() == next; }, 10000)) << marked();
    }
}

// A list file of another player names its tracks from the list's own folder ("../Music/a.flac",
// "a.flac"): the import finds them there, as it finds absolute paths; lines naming nothing are
// passed over. Such lines were all dropped. A toast tells how many lines did not come in.
TEST_F (TrackListEdits, AnImportedListFindsTracksNamedFromItsOwnFolder)
{
    auto& library = mc->getMusicLibrary();
    auto& pages = *mc->getPageManager();
    pages.showFavoritesPage (false, false);
    auto* page = dynamic_cast<FavoritesComponent*> (pages.getPage (PageManager::Slot::Favorites));
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (page->onImportClicked != nullptr);
    const auto track = [this] (const char* name) { return folder.getChildFile (juce::String (name) + ".wav").getFullPathName(); };
    // English, so that the toast's count shows in its text.
    korvotest::ShippedLanguages languages;
    ASSERT_EQ (languages.choose (0), "English");

    struct Case { const char* what; juce::File list; juce::String text; juce::StringArray added; int passedOver; };
    const Case cases[] = {
        { "beside the music", folder.getChildFile ("mix.m3u"), "#EXTM3U\nt01.wav\n./t02.wav\r\nnot-here.wav\n", { track ("t01"), track ("t02") }, 1 },
        { "in a folder of its own", tmp.file ("lists/mix.m3u"), "#EXTM3U\n#EXTINF:1,t03\n../music/Long/t03.wav\n../Long/t04.wav\n", { track ("t03") }, 1 },
        { "with absolute paths", tmp.file ("lists/abs.txt"), "  " + track ("t05") + "  \n" + folder.getChildFile ("gone.wav").getFullPathName() + "\n", { track ("t05") }, 1 },
        { "with files that are no music", tmp.file ("lists/other.m3u"),
          "/etc/passwd\nhttp://127.0.0.1:9/a.mp3\nother.m3u\n" + tmp.file ("lists/abs.txt").getFullPathName() + "\n" + track ("t06") + "\n",
          { track ("t06") }, 4 },
        { "whose every line is found", tmp.file ("lists/all.m3u"), "#EXTM3U\n" + track ("t07") + "\n" + track ("t08") + "\n", { track ("t07"), track ("t08") }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& path : library.getFavorites())
            library.removeFavorite (path);
        ASSERT_TRUE (c.list.getParentDirectory().createDirectory());
        ASSERT_TRUE (c.list.replaceWithText (c.text));
        page->chooseImportFile = [list = c.list] (std::function<void (const juce::File&)> chosen) { chosen (list); };
        const auto toldBefore = NotificationManager::getInstance().getRecentMessages().size();
        page->onImportClicked();
        auto favourites = library.getFavorites();
        favourites.sort (false);
        EXPECT_EQ (favourites.joinIntoString ("\n"), c.added.joinIntoString ("\n"));
        EXPECT_EQ (page->getTracks().size(), c.added.size());

        const auto told = NotificationManager::getInstance().getRecentMessages();
        if (c.passedOver == 0)
        {
            EXPECT_EQ (told.size(), toldBefore);
            continue;
        }
        ASSERT_EQ (told.size(), toldBefore + 1);
        EXPECT_EQ (told.back().title, TRANS ("Import"));
        EXPECT_EQ (told.back().message, TRANS ("FavoritesImportPassedOver").replace ("%d", juce::String (c.passedOver)));
        EXPECT_TRUE (told.back().message.endsWith (": " + juce::String (c.passedOver))) << told.back().message;
        EXPECT_EQ (told.back().type, NotificationToast::Style::Warning);
    }
}
