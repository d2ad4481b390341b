// A folder's page in the real window while the folder changes on disk under the running player:
// renamed or taken away, its page must not go on showing another folder that took its place in
// the sidebar's list.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"

using korvotest::runMessageLoopUntil;

namespace folderpageafterdiskchangetest
{
class FolderPageAfterDiskChange : public korvotest::PlainMainWindowTest
{
protected:
    // The title of the shown folder page's banner; empty when no folder page shows.
    juce::String shownTitle()
    {
        auto* panel = main->mc->getPlaylistPanelManager()->getCurrentPanel();
        auto* banner = panel != nullptr && panel->isShowing() ? panel->page.getBanner() : nullptr;
        return banner != nullptr ? banner->title : juce::String();
    }

    // The name of the folder tree's selected row; empty when none is selected.
    juce::String selectedTreeRow()
    {
        auto& tree = main->mc->getSidebarManager()->getFolderList();
        const int row = tree.getListBox().getSelectedRow();
        const auto& rows = tree.getModel().rows;
        return juce::isPositiveAndBelow (row, (int) rows.size()) ? rows[(size_t) row].name : juce::String();
    }
};
} // namespace folderpageafterdiskchangetest

using folderpageafterdiskchangetest::FolderPageAfterDiskChange;

TEST_F (FolderPageAfterDiskChange, AShownFolderRenamedOrDeletedOnDiskLeavesItsPageOnItsParent)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    // Subfolders are listed shortest path first: Jazz before Rock, and Rock before the renamed
    // one, so the folder renamed loses its place in the list to Rock.
    const auto music = tmp.file ("lib/Music");
    const auto jazz = korvotest::makeSilentFolder (music.getChildFile ("Jazz"), { "j1" });
    korvotest::makeSilentFolder (music.getChildFile ("Rock"), { "r1", "r2" });
    const auto blues = korvotest::makeSilentFolder (music.getChildFile ("Blue"), { "b1" });
    korvotest::makeSilentFolder (music, { "m1" });
    ASSERT_TRUE (korvotest::importThroughWindow (mc, music));
    auto& library = mc.getMusicLibrary();
    auto& sidebar = *mc.getSidebarManager();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! library.isScanningNow(); }, 60000));

    struct Case
    {
        juce::File shown;
        std::function<bool()> changeOnDisk;
        juce::File goneFrom; // the folder the change takes out of the list
    };
    const auto renamed = music.getChildFile ("Jazz Standards");
    const Case cases[] = {
        { jazz, [&] { return jazz.moveFileTo (renamed); }, jazz },
        { blues, [&] { return blues.deleteRecursively(); }, blues },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown.getFullPathName().toStdString());
        ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, c.shown));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return shownTitle() == c.shown.getFileName(); }, 10000)) << shownTitle();

        ASSERT_TRUE (c.changeOnDisk());
        // The folder's watcher sees it, the library re-reads the folder and the window follows.
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            return sidebar.findFolderPlaylistIndexByPath (c.goneFrom.getFullPathName()) < 0 && ! library.isScanningNow()
                   && korvotest::runPostedMessages();
        }, 60000));
        ASSERT_TRUE (korvotest::runPostedMessages());

        EXPECT_EQ (shownTitle(), music.getFileName());
        EXPECT_EQ (selectedTreeRow(), music.getFileName());
        EXPECT_EQ (mc.getPlaylistPanelManager()->getCurrentIndex(), sidebar.findFolderPlaylistIndexByPath (music.getFullPathName()));
    }
    // The renamed folder is listed under its new name, with its track.
    EXPECT_GE (sidebar.findFolderPlaylistIndexByPath (renamed.getFullPathName()), 0);
}

TEST_F (FolderPageAfterDiskChange, RemovingTheShownLibraryFolderShowsNoOtherFolderInItsPlace)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto alpha = korvotest::makeSilentFolder (tmp.file ("lib/Alpha"), { "a1" });
    const auto beta = korvotest::makeSilentFolder (tmp.file ("lib/Beta"), { "b1", "b2" });
    korvotest::makeSilentFolder (beta.getChildFile ("Live"), { "l1" });
    for (const auto& folder : { alpha, beta })
        ASSERT_TRUE (korvotest::importThroughWindow (mc, folder));
    auto& library = mc.getMusicLibrary();
    auto& sidebar = *mc.getSidebarManager();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! library.isScanningNow(); }, 60000));

    ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, alpha));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shownTitle() == alpha.getFileName(); }, 10000)) << shownTitle();
    ASSERT_TRUE (sidebar.removeFolder (alpha));
    ASSERT_TRUE (korvotest::runPostedMessages());

    EXPECT_EQ (shownTitle(), juce::String()) << "the page shows another folder";
    EXPECT_EQ (selectedTreeRow(), juce::String());
    EXPECT_EQ (mc.getPageManager()->getCurrentView(), MainView::AllMusic);
}
