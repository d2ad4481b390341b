// Views on screen that must follow a change made elsewhere in the window: the video grid after a
// rescan finds videos, the bottom bar's heart after the batch favourites window adds the
// playing track.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/BatchFavoriteWindow.h"
#include "UI/PageManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/Video/VideoPageComponent.h"

using korvotest::runMessageLoopUntil;

namespace viewsfollowlibrary
{
class ViewsFollowLibrary : public korvotest::LoadedWindowTest
{
};

// A library folder that held nothing is imported again once videos are in it (the player did
// not see them arrive): the rescan it offers fills the video grid on screen.
TEST_F (ViewsFollowLibrary, TheVideoGridOnScreenShowsVideosARescanFound)
{
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    const auto folder = tmp.file ("clips");
    folder.createDirectory();
    ASSERT_TRUE (korvotest::importThroughWindow (*mc, folder));
    auto& library = mc->getMusicLibrary();
    library.clearFolderWatchers();

    mc->getNavList().setSelectedRow (4); // All Videos
    auto* videos = mc->getPlaylistPanelManager()->getVideoPage();
    ASSERT_NE (videos, nullptr);
    ASSERT_TRUE (videos->isVisible());
    EXPECT_TRUE (videos->emptyState.isVisible());

    const auto clip = folder.getChildFile ("clip.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
                                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " + clip.getFullPathName().quoted()),
               0);
    mc->getImportManager()->loadFolder (folder);
    juce::AlertWindow* prompt = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* a = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                prompt = a;
        return prompt != nullptr;
    }, 10000));
    prompt->exitModalState (1); // OK
    MusicFile known;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return library.findFileByPath (clip.getFullPathName(), known); }, 60000));

    // Without the user opening it again.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return videos->cards.size() == 1; }, 10000));
    EXPECT_TRUE (videos->isVisible());
    EXPECT_FALSE (videos->emptyState.isVisible());
    EXPECT_TRUE (videos->viewport.isVisible());
}

TEST_F (ViewsFollowLibrary, TheHeartFollowsThePlayingTrackAddedInTheBatchWindow)
{
    const auto folder = tmp.file ("music");
    folder.createDirectory();
    for (const auto* name : { "a", "b" })
        korvotest::writeSilentWav (folder.getChildFile (juce::String (name) + ".wav"), 2.0, 8000.0, 1);
    ASSERT_TRUE (korvotest::importThroughWindow (*mc, folder));
    auto& library = mc->getMusicLibrary();
    const auto tracks = library.getAllMusicTracks (0, 10);
    ASSERT_EQ (tracks.size(), 2);

    auto& engine = mc->getPlaybackEngine();
    mc->playMusicFile (tracks[0], 0, false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == tracks[0].filePath; }, 20000));
    auto& heart = mc->getBottomBar().heartButton;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! heart.isFavorite(); }, 5000));

    mc->getNavList().setSelectedRow (5); // Favorites
    auto* page = dynamic_cast<FavoritesComponent*> (mc->getPageManager()->getPage (PageManager::Slot::Favorites));
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (page->onBatchFavoritesRequested);
    page->onBatchFavoritesRequested ("Album", tracks);
    BatchFavoriteWindow* window = nullptr;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<BatchFavoriteWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            window = w;
    ASSERT_NE (window, nullptr);
    window->addButton.triggerClick();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return library.isFavorite (tracks[0].filePath); }, 5000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return heart.isFavorite(); }, 5000));
}
} // namespace viewsfollowlibrary
