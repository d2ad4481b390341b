#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/Controls/Buttons.h"
#include "UI/PageManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "Utils/Engine/PlaybackEngine.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace allmusicwindow_detail
{
// A loaded window whose library holds two imported folders, Rock (three tracks) and Jazz (two).
class AllMusicWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));
        rock = makeFolder ("Rock", { "r1", "r2", "r3" });
        jazz = makeFolder ("Jazz", { "j1", "j2" });
        for (const auto& folder : { rock, jazz })
        {
            mc->getImportManager()->loadFolder (folder);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mc->getImportManager()->isOverlayShown(); }, 60000));
        }
        ASSERT_EQ (mc->getMusicLibrary().getStats().trackCount, 5);
    }

    void TearDown() override
    {
        if (allMusic != nullptr)
            runMessageLoopUntil ([&] { return allMusic->getWorkerState()->getNumRunning() == 0; }, 10000);
        if (auto* songs = songsPage())
            songs->waitForWorkers (10000);
        korvotest::closeWindowOver (mc, previousData);
    }

    juce::File makeFolder (const juce::String& name, const juce::StringArray& files)
    {
        const auto folder = tmp.file ("music/" + name);
        folder.createDirectory();
        for (const auto& f : files)
            korvotest::writeSilentWav (folder.getChildFile (f + ".wav"), 0.05, 8000.0, 1);
        return folder;
    }

    // The sidebar's All Music entry, as a click on it picks it.
    AllMusicPageComponent& showAllMusic()
    {
        mc->getNavList().setSelectedRow (3);
        allMusic = dynamic_cast<AllMusicPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::AllMusic));
        EXPECT_NE (allMusic, nullptr);
        EXPECT_EQ (mc->getPageManager()->getCurrentView(), MainView::AllMusic);
        return *allMusic;
    }

    // The folder's row in the sidebar's folder tree, as a click on it picks it.
    void chooseFolder (const juce::File& folder)
    {
        auto& tree = mc->getSidebarManager()->getFolderList();
        const int index = mc->getSidebarManager()->findFolderPlaylistIndexByPath (folder.getFullPathName());
        ASSERT_GE (index, 0);
        const auto& rows = tree.getModel().rows;
        for (size_t row = 0; row < rows.size(); ++row)
            if (rows[row].playlistIndex == index)
            {
                tree.onItemSelected ((int) row);
                EXPECT_EQ (mc->getPageManager()->getCurrentView(), MainView::PlaylistPanel);
                return;
            }
        FAIL() << "no sidebar row for " << folder.getFullPathName();
    }

    TrackListPageComponent* songsPage() const { return allMusic != nullptr ? allMusic->tabContainer.songsTab.getPage() : nullptr; }

    // The file paths of the Songs list's rows, as it paints them, a line each.
    juce::String shownSongs()
    {
        juce::StringArray paths;
        auto* songs = songsPage();
        for (int row = 0; songs != nullptr && row < songs->getNumRows(); ++row)
        {
            const auto* track = songs->getCachedRowData (row);
            paths.add (track != nullptr ? track->filePath : juce::String());
        }
        return paths.joinIntoString ("\n");
    }

    static juce::String pathsOf (const juce::Array<MusicFile>& files)
    {
        juce::StringArray paths;
        for (const auto& f : files)
            paths.add (f.filePath);
        return paths.joinIntoString ("\n");
    }

    // A double-click on a row of the Songs list; true once the engine plays that row's track.
    bool doubleClickSong (int row, const juce::String& expectedPath)
    {
        auto* songs = songsPage();
        if (songs == nullptr)
            return false;
        songs->cellDoubleClicked (row, 1, korvotest::mouseAt (*songs, { 20, 20 }));
        auto& engine = mc->getPlaybackEngine();
        return runMessageLoopUntil ([&] { return engine.currentFile.filePath == expectedPath; }, 5000);
    }

    TempDir tmp;
    juce::File previousData, rock, jazz;
    std::unique_ptr<MainComponent> mc;
    AllMusicPageComponent* allMusic = nullptr;
};
} // namespace allmusicwindow_detail

using namespace allmusicwindow_detail;

// A folder shown from the sidebar moves the library's view; All Music picked again takes it back
// to the whole library, and its Songs list reads its rows again: a double-click plays the row the
// list shows, within the list it shows.
TEST_F (AllMusicWindow, AfterAFolderTheSongsListPlaysItsOwnRows)
{
    auto& library = mc->getMusicLibrary();
    const juce::StringArray favourites { jazz.getChildFile ("j1.wav").getFullPathName(), rock.getChildFile ("r3.wav").getFullPathName() };
    for (const auto& path : favourites)
        library.addFavorite (path);

    struct Case
    {
        const char* what;
        AllMusicTabId tab;
        int pill;          // of the Songs tab, when it shows
        bool wholeLibrary; // the library's view is all music afterwards
    };
    const Case cases[] = {
        { "overview", AllMusicTabId::Overview, 0, true },
        { "all tracks", AllMusicTabId::Songs, 0, true },
        { "favourites", AllMusicTabId::Songs, 1, false },
    };
    for (const auto& c : cases)
    {
        auto& page = showAllMusic();
        page.switchToTab (c.tab);
        if (c.tab == AllMusicTabId::Songs && page.tabContainer.songsTab.getSelectedPill() != c.pill)
            page.tabContainer.songsTab.getPill (c.pill).onClick();
        const int expectedRows = c.pill == 1 ? 2 : 5;
        if (c.tab == AllMusicTabId::Songs)
            ASSERT_TRUE (runMessageLoopUntil ([&] { return songsPage()->getNumRows() == expectedRows; }, 10000)) << c.what;
        const auto before = shownSongs();
        const auto rows = juce::StringArray::fromLines (before);
        if (c.pill == 1)
        {
            auto sorted = rows;
            sorted.sort (false);
            EXPECT_EQ (sorted, favourites) << c.what;
        }

        chooseFolder (c.pill == 1 ? rock : jazz);
        showAllMusic();
        if (c.wholeLibrary)
            EXPECT_EQ (library.getCurrentViewIndex(), 0) << c.what;
        if (c.tab != AllMusicTabId::Songs)
            continue;

        EXPECT_EQ (shownSongs(), before) << c.what;
        const auto shownFiles = library.getViewPlaylistFiles();
        ASSERT_NE (shownFiles, nullptr);
        EXPECT_EQ (pathsOf (*shownFiles), before) << c.what;
        for (int row : { expectedRows - 1, 0 })
        {
            EXPECT_TRUE (doubleClickSong (row, rows[row])) << c.what << " row " << row << " played "
                                                           << mc->getPlaybackEngine().currentFile.filePath;
            EXPECT_EQ (pathsOf (mc->getPlaybackEngine().playbackFiles), before) << c.what << " row " << row;
        }
    }
}
