// Every way into a page, taken after every other one: afterwards the window shows that page and
// no other (a page shown beside the page switcher stayed painted under every later page).
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/Video/VideoPageComponent.h"
#include "Utils/AppPaths.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
// Fixture that gives each test a window of its own over a temporary data folder, with one library
// folder already loaded. The tests enter pages through the sidebar and then compare what is
// visible with what expectedPage() names.
class PageSwitchVisibility : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // previousData is set nowhere else in this fixture; the same variable goes back to
        // closeWindowOver() in TearDown().
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        folder = tmp.file ("music/Rock");
        folder.createDirectory();
        for (const auto* name : { "r1", "r2" })
            korvotest::writeSilentWav (folder.getChildFile (juce::String (name) + ".wav"), 0.05, 8000.0, 1);
        // A folder inside the library folder, with a track of its own.
        subfolder = folder.getChildFile ("Live");
        subfolder.createDirectory();
        korvotest::writeSilentWav (subfolder.getChildFile ("l1.wav"), 0.05, 8000.0, 1);
        // The tracks are written before this call, so that the load finds all three: two in the
        // folder and one in its subfolder.
        mc->getImportManager()->loadFolder (folder);
        // The load needs the message loop to run, so the wait pumps it until the overlay is gone.
        // A test that started earlier could miss the folder's row in the tree.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mc->getImportManager()->isOverlayShown(); }, 60000));
        // The subfolder must not count as a library folder of its own: the folder menu test relies
        // on it being only a row inside one.
        ASSERT_EQ (mc->getMusicLibrary().getLibraryFolders().size(), 1);
    }

    // GoogleTest calls this even when an ASSERT in SetUp() failed, so mc can be null here.
    void TearDown() override
    {
        korvotest::closeWindowOver (mc, previousData);
    }

    // A way into a page: a sidebar row, or the folder's row in the folder tree (row -1).
    struct Entry
    {
        // 0 to 8 are rows of the sidebar's navigation list. enter() takes any negative value for
        // the folder, but expectedPage() knows only -1.
        int navRow;
        const char* name;
    };

    void enter (const Entry& e)
    {
        if (e.navRow >= 0)
        {
            // Selecting the row is all that is done here; the switch itself has to come from the
            // list's own reaction to the new selection.
            mc->getNavList().setSelectedRow (e.navRow);
            return;
        }
        korvotest::chooseFolderInSidebar (*mc, folder);
    }

    // The page component the entry should leave on screen.
    juce::Component* expectedPage (const Entry& e)
    {
        auto& pages = *mc->getPageManager();
        auto* panels = mc->getPlaylistPanelManager();
        // The cases are sidebar rows, not MainView values: History is row 7 here, while its
        // MainView value is 4. An unknown row gives null, which the callers' ASSERT_NE turns into
        // a failure.
        switch (e.navRow)
        {
            // The panel is found through the folder's path at each call, so no playlist index is
            // kept from one step to the next. Call this after enter(), when the folder's list has
            // been opened.
            case -1: return panels->findPanel (mc->getSidebarManager()->findFolderPlaylistIndexByPath (folder.getFullPathName()));
            case 0:  return pages.getPage (PageManager::Slot::Home);
            case 1:  return pages.getPage (PageManager::Slot::NowPlaying);
            case 2:  return pages.getPage (PageManager::Slot::Radio);
            case 3:  return pages.getPage (PageManager::Slot::AllMusic);
            case 4:  return panels->getVideoPage();
            case 5:  return pages.getPage (PageManager::Slot::Favorites);
            case 6:  return pages.getPage (PageManager::Slot::Playlists);
            case 7:  return pages.getPage (PageManager::Slot::History);
            case 8:  return pages.getPage (PageManager::Slot::Dsp);
            default: return nullptr;
        }
    }

    // Every page the window holds: the switcher's pages, the track lists and the video grid.
    juce::Array<juce::Component*> allPages()
    {
        // Collects from two sources, because the folder lists and the video grid are not in the
        // switcher's slots. A slot whose page has not been made yet gives null and is skipped.
        juce::Array<juce::Component*> all;
        for (const auto& info : PageManager::pages())
            if (auto* page = mc->getPageManager()->getPage (info.slot))
                all.add (page);
        // Scans the window's direct children by type, which also finds a page that no slot refers
        // to. A placeholder can be both in a slot and a child, hence the check for duplicates.
        for (auto* child : mc->getChildren())
            if (dynamic_cast<CachedPlaylistPanel<TrackListPageComponent>*> (child) != nullptr
                || dynamic_cast<VideoPageComponent*> (child) != nullptr || dynamic_cast<PlaceholderPage*> (child) != nullptr)
                all.addIfNotAlreadyThere (child);
        return all;
    }

    // Lists type name and bounds of each visible page, joined by "; ". The memory release test
    // compares this text exactly, so a change of format here must be made there too.
    juce::String visiblePages()
    {
        juce::StringArray names;
        for (auto* page : allPages())
            if (page->isVisible())
                names.add (juce::String (typeid (*page).name()) + " " + page->getBounds().toString());
        return names.joinIntoString ("; ");
    }

    // Members are destroyed in reverse order, so a window still held by mc goes before the
    // temporary folder it works on.
    TempDir tmp;
    juce::File previousData, folder, subfolder;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

TEST_F (PageSwitchVisibility, EachPageAfterEachOtherLeavesOnlyItselfVisible)
{
    const Entry entries[] = { { 0, "Home" }, { 1, "Now Playing" }, { 2, "Radio" }, { 3, "All Music" },
                              { 4, "All Videos" }, { 5, "Favorites" }, { 6, "Playlists" }, { 7, "History" },
                              { 8, "DSP Playground" }, { -1, "a folder" } };
    // Ten entries give 90 ordered pairs, each entered in two steps. The first step is checked as
    // well, since it too leaves a page: the one the previous pair ended on.
    for (const auto& from : entries)
        for (const auto& to : entries)
        {
            // Comparing addresses works because both loops refer to elements of the same array.
            if (&from == &to)
                continue;
            for (const auto* e : { &from, &to })
            {
                enter (*e);
                const auto step = juce::String (from.name) + " then " + to.name + ", at " + e->name;
                auto* expected = expectedPage (*e);
                ASSERT_NE (expected, nullptr) << step;
                EXPECT_TRUE (expected->isVisible()) << step;
                // The visible flag alone would also pass for a page that was never given a size
                // and so shows nothing.
                EXPECT_FALSE (expected->getBounds().isEmpty()) << step;
                for (auto* page : allPages())
                    if (page != expected)
                        EXPECT_FALSE (page->isVisible()) << step << ": also visible " << typeid (*page).name();
                // The EXPECTs above let the test go on, so this ends it at the first bad step,
                // with the full list of visible pages. Otherwise one page left behind could be
                // reported again at every later step.
                if (HasFailure())
                    FAIL() << step << ": visible " << visiblePages();
            }
        }
}

#include "UI/TrackList/CreatePlaylistDialog.h"
#include "UI/DialogManager.h"
#include "UI/TrackList/PlaylistsPageComponent.h"

namespace pageswitchtest
{
// Builds an event for handing straight to a component's mouse handler, without a real pointer.
// Press and release share one point and the last argument says the mouse was not dragged, so it
// reads as a click; `clicks` is the count the handler sees.
juce::MouseEvent clickOn (juce::Component& c, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> p (10.0f, 10.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, p, now, clicks, false);
}
} // namespace pageswitchtest

// A playlist the user just made opens from its card with a click and with a double-click, as the
// smart lists' cards do; the selected "Playlists" entry then brings the cards back.
TEST_F (PageSwitchVisibility, ANewPlaylistOpensFromItsCardAndThePlaylistsEntryLeavesIt)
{
    auto& pages = *mc->getPageManager();
    auto* dialogs = mc->getDialogManager();
    dialogs->showCreatePlaylistDialog();
    auto* dialog = dialogs->getCreatePlaylistDialog();
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (dialog->onSave != nullptr);
    // Calls the dialog's save callback directly instead of working its controls. The single path
    // passed is why the opened list must have exactly one row below.
    dialog->onSave ("Mine", {}, { folder.getChildFile ("r2.wav").getFullPathName() }, {});

    for (const int clicks : { 1, 2 })
    {
        const auto step = juce::String (clicks) + " click(s)";
        mc->getNavList().setSelectedRow (6);
        ASSERT_EQ (pages.getCurrentView(), MainView::Playlists) << step;
        auto* cardsPage = dynamic_cast<PlaylistsPageComponent*> (pages.getPage (PageManager::Slot::Playlists));
        ASSERT_NE (cardsPage, nullptr);
        PlaylistsPageComponent::PlaylistCard* card = nullptr;
        // The message loop runs between tries and may replace the cards, so the search starts from
        // null each time. The pointer is then used without running the loop again.
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            card = nullptr;
            for (int i = 0; i < cardsPage->getNumCards(); ++i)
                if (cardsPage->getCard (i)->getInfo().name == "Mine")
                    card = cardsPage->getCard (i);
            return card != nullptr;
        }, 20000)) << step << ": no card for the new playlist";

        // Follows the order in which JUCE delivers clicks: for 2, a mouseUp with count 1, a
        // mouseUp with count 2, then the double-click. The first mouseUp may already have opened
        // the playlist, and what follows must not undo that.
        for (int i = 1; i <= clicks; ++i)
            card->mouseUp (pageswitchtest::clickOn (*card, i));
        if (clicks == 2)
            card->mouseDoubleClick (pageswitchtest::clickOn (*card, 2));
        // No message loop runs after the clicks, so the switch must have happened within the
        // handlers.
        ASSERT_EQ (pages.getCurrentView(), MainView::PlaylistPanel) << step;
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        ASSERT_NE (panel, nullptr) << step;
        EXPECT_TRUE (panel->isVisible()) << step;
        EXPECT_EQ (panel->page.getNumRows(), 1) << step;
        EXPECT_FALSE (cardsPage->isVisible()) << step;

        // The entry is still highlighted; a click on it leaves the playlist.
        auto& nav = mc->getNavList();
        // Row 6 is still selected, so selecting it again would be no change; that is why a real
        // mouseDown on the row is sent below.
        ASSERT_EQ (nav.getSelectedRow(), 6) << step;
        const auto& tops = nav.getRowTops();
        ASSERT_GT (tops.size(), 6u);
        // Aims 12 pixels below the top of row 6. The size check before it guards the index, and
        // getRowAt() confirms the point is on that row before the click.
        const juce::Point<float> p (20.0f, (float) tops[6] + 12.0f);
        const auto now = juce::Time::getCurrentTime();
        ASSERT_EQ (nav.getRowAt (p.toInt()), 6);
        nav.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier, 1.0f,
                                         0.0f, 0.0f, 0.0f, 0.0f, &nav, &nav, now, p, now, 1, false));
        EXPECT_EQ (pages.getCurrentView(), MainView::Playlists) << step;
        EXPECT_TRUE (cardsPage->isVisible()) << step;
        EXPECT_FALSE (panel->isVisible()) << step;
    }
}

#include "UI/ContextMenuManager.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/BatchConvertWindow.h"

// The folder tree's menu on a folder inside a library folder: Properties and Batch convert work
// on that folder (they did nothing: the tree's row was taken for a library folder's index).
TEST_F (PageSwitchVisibility, TheFolderMenuWorksOnAFolderInsideALibraryFolder)
{
    auto& tree = mc->getSidebarManager()->getFolderList();
    const auto items = mc->getMusicLibrary().getPlaylistItems();
    int row = -1;
    // A row's playlistIndex may lie outside the items, so it is checked before getReference(). The
    // match is by full path, as the item's id holds it.
    const auto& rows = tree.getModel().rows;
    for (size_t r = 0; r < rows.size(); ++r)
        if (juce::isPositiveAndBelow (rows[r].playlistIndex, items.size())
            && items.getReference (rows[r].playlistIndex).id == subfolder.getFullPathName())
            row = (int) r;
    ASSERT_GE (row, 0) << "no tree row for " << subfolder.getFullPathName();

    juce::StringArray shownFor;
    auto& hooks = mc->getDialogManager()->hooks;
    // The capture copies the present hook before the assignment replaces it. Calling
    // hooks.showFolderProperties from inside would call this lambda itself without end.
    hooks.showFolderProperties = [show = hooks.showFolderProperties, &shownFor] (const juce::String& path, const juce::Array<MusicFile>& tracks)
    {
        shownFor.add (path + " " + juce::String (tracks.size()));
        show (path, tracks);
    };
    auto& menu = mc->getContextMenuManager()->getSidebarMenuWindow();
    // Opens the menu through the tree's callback and tells whether it now has a handler, since
    // calling an empty std::function would throw.
    const auto rightClick = [&]
    {
        const auto now = juce::Time::getCurrentTime();
        tree.onItemRightClicked (row, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::rightButtonModifier,
                                                        1.0f, 0.0f, 0.0f, 0.0f, 0.0f, mc.get(), mc.get(), now, {}, now, 1, false));
        return menu.onItemChosen != nullptr;
    };

    ASSERT_TRUE (rightClick());
    menu.onItemChosen (3); // Properties
    menu.hide();
    // One track, l1.wav, shows that the subfolder was used: the folder around it holds two tracks
    // of its own.
    EXPECT_EQ (shownFor, juce::StringArray ({ subfolder.getFullPathName() + " 1" }));
    EXPECT_NE (mc->getPropertiesWindow(), nullptr);

    ASSERT_TRUE (rightClick());
    menu.onItemChosen (8); // Batch convert
    menu.hide();
    auto* convert = mc->getToolsManager()->getBatchConvertWindow();
    ASSERT_NE (convert, nullptr);
    EXPECT_TRUE (convert->isVisible());
    convert->setVisible (false);
}

TEST_F (PageSwitchVisibility, SwitchingReleasesFreedMemoryOnceItHasSettled)
{
    auto& release = mc->getHeapRelease();
    // Loading the folder in SetUp() may already have caused releases, so the test counts from here
    // rather than from zero.
    const int releasesBefore = release.getReleaseCount();
    // A page of the switcher, then a track list: both kinds of switch put the release off.
    const Entry steps[] = { { 3, "All Music" }, { -1, "a folder" } };
    for (const auto& e : steps)
    {
        enter (e);
        EXPECT_TRUE (release.isPending()) << e.name;
        EXPECT_EQ (release.getReleaseCount(), releasesBefore) << e.name;
    }
    // Two switches must end in a single release: from a count of 0 it would go to 1, not 2.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return release.getReleaseCount() > releasesBefore; }, 20000));
    EXPECT_EQ (release.getReleaseCount(), releasesBefore + 1);
    EXPECT_FALSE (release.isPending());
    // The folder's list is what the window still shows.
    auto* folderPage = expectedPage (steps[1]);
    ASSERT_NE (folderPage, nullptr);
    EXPECT_TRUE (folderPage->isVisible());
    // With one visible page the text has no separator, so this equality also proves that no other
    // page is visible.
    EXPECT_EQ (visiblePages(), juce::String (typeid (*folderPage).name()) + " " + folderPage->getBounds().toString());
}
