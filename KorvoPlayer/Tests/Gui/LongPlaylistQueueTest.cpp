// A user playlist longer than the library's playlist read (10000 rows) plays in the real window,
// and the library changes while another page shows: the queue keeps the whole list.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/TrackList/TrackListPageComponent.h"

using korvotest::runMessageLoopUntil;

namespace longplaylistqueuetest
{
class LongPlaylistQueue : public korvotest::FolderWindowTest
{
protected:
    void fillFolder() override
    {
        korvotest::writeSilentWav (playedTrack(), 90.0, 8000.0, 1); // plays on while the case runs
    }

    juce::File playedTrack() const { return folder.getChildFile ("first.wav"); }
};

// A file deleted on disk (any library change) made the queue of the playing playlist follow
// the list as the library reads it, which stops at 10000 tracks: a 20,000-track playlist went on
// with its first 10000 only.
TEST_F (LongPlaylistQueue, ALibraryChangeKeepsEveryTrackOfALongPlayingPlaylistInTheQueue)
{
    auto& mc = *win->mc;
    auto& library = mc.getMusicLibrary();
    auto& engine = mc.getPlaybackEngine();

    constexpr int extra = 10001;
    const auto listed = korvotest::madeUpTracks ("Long", extra);
    juce::StringArray paths { playedTrack().getFullPathName() };
    for (const auto& f : listed)
        paths.add (f.filePath);
    ASSERT_TRUE (library.database->upsertTracks (listed));
    const auto id = korvotest::createPlaylistOf (mc, "Long", paths);
    auto* page = korvotest::openPlaylistFromCard (mc, id);
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->getNumRows() == paths.size(); }, 60000)) << page->getNumRows();

    page->playSelectedFile (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == paths[0]; }, 10000)) << engine.currentFile.filePath;
    ASSERT_EQ (engine.playbackFiles.size(), paths.size());

    // Another page on show, then a change of the library.
    ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, folder));
    library.toggleFavorite (playedTrack().getFullPathName());
    ASSERT_TRUE (korvotest::runPostedMessages());

    const auto& queue = engine.playbackFiles;
    ASSERT_EQ (queue.size(), paths.size());
    EXPECT_EQ (engine.currentIndex.load(), 0);
    for (int i : { 0, 1, 10000, paths.size() - 1 })
        EXPECT_EQ (queue[i].filePath, paths[i]) << i;
}
} // namespace longplaylistqueuetest
