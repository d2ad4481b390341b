// The folder tree of the player's own window, used from the keyboard after a click on a folder.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"

namespace sidebarfolderkeys_detail
{
class SidebarFolderKeys : public korvotest::PlainMainWindowTest
{
};

// The forward-delete key on the folder clicked in the sidebar asks whether to remove the library
// folder it belongs to: the folder itself, or the one a subfolder lies in.
TEST_F (SidebarFolderKeys, ForwardDeleteOnAClickedFolderAsksToRemoveItsLibraryFolder)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto folder = tmp.file ("music/Folder");
    korvotest::makeSilentFolder (folder, { "a" });
    korvotest::makeSilentFolder (folder.getChildFile ("Sub"), { "b" });
    ASSERT_TRUE (korvotest::importThroughWindow (mc, folder));

    auto* peer = main->window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto& sidebar = *mc.getSidebarManager();
    auto& tree = sidebar.getFolderList();
    auto& list = tree.getListBox();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return list.isShowing() && tree.getModel().rows.size() == 2; }, 10000));

    // The folder's own row, the answer Cancel; then its subfolder's row, the answer OK.
    const struct { int row; bool ok; int foldersAfter; } cases[] = { { 0, false, 1 }, { 1, true, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        const int index = tree.getModel().rows[(size_t) c.row].playlistIndex;
        korvotest::clickOnPeer (*peer, main->window, list, list.getRowPosition (c.row, true).getCentre());
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return sidebar.getCurrentPlaylistIndex() == index; }, 10000));
        korvotest::pressOnPeer (*peer, juce::KeyPress::deleteKey);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return korvotest::findVisibleAlert() != nullptr; }, 5000));
        auto* box = korvotest::findVisibleAlert();
        EXPECT_EQ (box->getName(), TRANS ("RemoveFolder"));
        box->exitModalState (c.ok ? 1 : 0);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return korvotest::findVisibleAlert() == nullptr; }, 5000));
        EXPECT_EQ (mc.getMusicLibrary().getLibraryFolders().size(), c.foldersAfter);
    }
    EXPECT_EQ (mc.getMusicLibrary().getStats().trackCount, 0);
}
} // namespace sidebarfolderkeys_detail
