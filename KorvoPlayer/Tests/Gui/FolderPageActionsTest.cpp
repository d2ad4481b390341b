// The banner actions of a folder's page in the real window, reached through the sidebar's folder
// tree: a folder that holds its music only in subfolders lists no tracks of its own, so its page
// has nothing to play and its actions are off; an album folder's page plays its tracks.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"

using korvotest::runMessageLoopUntil;

namespace folderpageactionstest
{
class FolderPageActions : public korvotest::PlainMainWindowTest
{
};
} // namespace folderpageactionstest

using folderpageactionstest::FolderPageActions;

TEST_F (FolderPageActions, OnlyAFolderWithTracksOfItsOwnOffersToPlayThem)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    // Music/Artist/Album/tracks, as a large library is laid out: Music itself holds no track.
    const auto music = tmp.file ("lib/Music");
    const auto album0 = korvotest::makeSilentFolder (music.getChildFile ("Artist 000/Album 00"), { "a", "b" });
    const auto album1 = korvotest::makeSilentFolder (music.getChildFile ("Artist 001/Album 00"), { "c" });
    ASSERT_TRUE (korvotest::importThroughWindow (mc, music));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mc.getMusicLibrary().isScanningNow(); }, 60000));

    struct Case
    {
        juce::File folder;
        int songs;
        juce::File firstTrack; // what Play starts; none when the page has nothing to play
    };
    const Case cases[] = {
        { music, 0, {} },
        { album0, 2, album0.getChildFile ("a.wav") },
        { album1, 1, album1.getChildFile ("c.wav") },
        { music, 0, {} }, // coming back to a page already built
    };
    auto& engine = mc.getPlaybackEngine();
    auto* panels = mc.getPlaylistPanelManager();
    juce::Image playLooks[2]; // the play button as drawn when off, and when on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder.getFullPathName().toStdString());
        ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, c.folder));
        const int index = mc.getSidebarManager()->findFolderPlaylistIndexByPath (c.folder.getFullPathName());
        ASSERT_TRUE (runMessageLoopUntil ([&] {
            auto* panel = panels->getCurrentPanel();
            return panels->getCurrentIndex() == index && panel != nullptr && panel->isShowing();
        }, 10000));
        auto* banner = panels->getCurrentPanel()->page.getBanner();
        ASSERT_NE (banner, nullptr);
        EXPECT_EQ (banner->trackCount, c.songs);

        const bool playable = c.firstTrack != juce::File();
        for (auto* button : { &banner->playAllButton, &banner->shufflePlayButton, &banner->playNextButton })
            EXPECT_EQ (button->isEnabled(), playable) << button->getTooltip();
        auto& play = banner->playAllButton;
        playLooks[playable ? 1 : 0] = play.createComponentSnapshot (play.getLocalBounds());

        engine.stopAndClearPlayback();
        banner->playAllButton.triggerClick();
        ASSERT_TRUE (korvotest::runPostedMessages());
        if (playable)
            EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == c.firstTrack.getFullPathName(); }, 10000))
                << engine.currentFile.filePath;
        else
            EXPECT_TRUE (engine.currentFile.filePath.isEmpty()) << engine.currentFile.filePath;
    }
    engine.stopAndClearPlayback();
    // Off has to show: the button must not look as it does when it plays.
    ASSERT_TRUE (playLooks[0].isValid() && playLooks[1].isValid());
    EXPECT_FALSE (korvotest::samePixels (playLooks[0], playLooks[1]));
}
