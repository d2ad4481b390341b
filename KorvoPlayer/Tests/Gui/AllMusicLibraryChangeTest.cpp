#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/AllMusic/AllMusicTrackDetailView.h"
#include "UI/PageManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/TrackList/TrackListPageComponent.h"

using korvotest::runMessageLoopUntil;

namespace allmusiclibrarychange
{
// A loaded window with an empty library, showing the All Music page.
class AllMusicLibraryChange : public korvotest::WelcomedWindowTest
{
protected:
    void setUpOverWindow() override
    {
        showAllMusic();
        ASSERT_NE (page, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return page->getSharedData().isBuilt; }, 20000));
    }

    // The sidebar's All Music entry, as a click on it picks it.
    void showAllMusic()
    {
        mc->getNavList().setSelectedRow (3);
        page = dynamic_cast<AllMusicPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::AllMusic));
        EXPECT_EQ (mc->getPageManager()->getCurrentView(), MainView::AllMusic);
    }

    // A folder of untagged tracks added through the window.
    juce::File importFolder (const juce::String& name, const juce::StringArray& files)
    {
        auto folder = korvotest::makeSilentFolder (tmp.file ("music/" + name), files);
        EXPECT_TRUE (korvotest::importThroughWindow (*mc, folder));
        return folder;
    }

    void tearDownOverWindow() override
    {
        if (page != nullptr)
            runMessageLoopUntil ([&] { return page->getWorkerState()->getNumRunning() == 0; }, 10000);
        if (page != nullptr)
            if (auto* songs = page->tabContainer.songsTab.getPage())
                songs->waitForWorkers (10000);
    }

    // The detail list that the page shows, if any.
    AllMusicTrackDetailView* shownList (juce::Component* within = nullptr) const
    {
        for (auto* child : (within != nullptr ? within : page)->getChildren())
        {
            if (auto* list = dynamic_cast<AllMusicTrackDetailView*> (child); list != nullptr && visibleUpToPage (*list))
                return list;
            if (auto* found = shownList (child))
                return found;
        }
        return nullptr;
    }

    // The folder's tracks tagged as one album of one artist, and the page's snapshot built again.
    void tagFolder (const juce::File& folder, const juce::String& album, const juce::String& artist)
    {
        ASSERT_TRUE (korvotest::retagFolder (mc->getMusicLibrary(), folder, [&] (MusicFile& track)
        {
            track.album = album;
            track.artist = artist;
        }));
        const int installed = page->getNumSnapshotsInstalled();
        page->rebuildSharedData();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return page->getNumSnapshotsInstalled() > installed; }, 20000));
    }

    bool visibleUpToPage (const juce::Component& c) const
    {
        for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        {
            if (! p->isVisible())
                return false;
            if (p == page)
                return true;
        }
        return false;
    }

    AllMusicPageComponent* page = nullptr;
};
} // namespace allmusiclibrarychange

using namespace allmusiclibrarychange;

// A track deleted from disk while an album or artist list is open: the list drops it and counts
// what is left, and the album's banner above it counts the same.
TEST_F (AllMusicLibraryChange, AnOpenListAndItsBannerFollowATrackDeletedFromDisk)
{
    importFolder ("Solo", { "s1", "s2", "s3", "s4", "s5" });
    showAllMusic();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->getSharedData().albums.size() == 1; }, 20000));
    const auto album = page->getSharedData().albums.getFirst();
    const auto artist = page->getSharedData().artists.getFirst();
    struct Case
    {
        const char* name;
        std::function<void()> open;
        bool album;
    };
    const Case cases[] = {
        // The overview's album and artist cards open the page's own list.
        { "overview album", [&] { page->tabContainer.overviewTab.onAlbumClicked (album); }, true },
        { "overview artist", [&] { page->tabContainer.overviewTab.onArtistClicked (artist); }, false },
        // The Albums tab's card opens the tab's list.
        { "albums tab", [&]
          {
              page->tabBar.onTabSelected (AllMusicTabId::Albums);
              page->tabContainer.albumsTab.grid.onItemClicked (0);
          }, true },
    };
    int left = 5;
    for (const auto& c : cases)
    {
        c.open();
        auto* list = shownList();
        ASSERT_NE (list, nullptr) << c.name;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return list->getTracks().size() == left; }, 10000)) << c.name;

        const auto gone = juce::File (list->getTracks().getLast().filePath);
        ASSERT_TRUE (gone.deleteFile()) << c.name;
        --left;
        const auto count = juce::String (left) + " tracks";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return list->getTracks().size() == left && list->getSubtitle().endsWith (count); }, 30000))
            << c.name << ": " << list->getTracks().size() << " rows, \"" << list->getSubtitle() << "\"";
        for (const auto& t : list->getTracks())
            EXPECT_NE (t.filePath, gone.getFullPathName()) << c.name;
        if (c.album)
            EXPECT_TRUE (page->albumBanner.getFactsLine().contains (count)) << c.name << ": " << page->albumBanner.getFactsLine();

        ASSERT_TRUE (list->onBack != nullptr);
        list->onBack();
        page->tabBar.onTabSelected (AllMusicTabId::Overview);
    }
}

// Folders added while another page shows: back on All Music, the tab it shows lists them (it
// kept the library as it was when the tab was last filled, even through tab switches).
TEST_F (AllMusicLibraryChange, TheShownTabListsTheFoldersAddedMeanwhile)
{
    auto& library = mc->getMusicLibrary();
    struct Case
    {
        AllMusicTabId tab;
        const char* folder;
        std::function<int()> tracksShown;
    };
    auto albumTracks = [&]
    {
        int n = 0;
        for (const auto& album : page->tabContainer.albumsTab.grid.getAlbums())
            n += album.trackCount;
        return n;
    };
    const Case cases[] = { { AllMusicTabId::Albums, "First", albumTracks },
                           { AllMusicTabId::Overview, "Second", [&] { return page->tabContainer.overviewTab.addedTracks.size(); } },
                           { AllMusicTabId::Albums, "Third", albumTracks } };
    for (const auto& c : cases)
    {
        page->tabBar.onTabSelected (c.tab);
        ASSERT_EQ (page->getActiveTab(), c.tab);
        const int before = library.getStats().trackCount;
        ASSERT_EQ (c.tracksShown(), before) << c.folder;

        importFolder (c.folder, { "t1", "t2", "t3" });
        ASSERT_EQ (library.getStats().trackCount, before + 3) << c.folder;
        mc->getNavList().setSelectedRow (0);
        showAllMusic();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return c.tracksShown() == before + 3; }, 30000))
            << c.folder << ": " << c.tracksShown() << " tracks shown of " << before + 3;

        // Another tab and back: still the whole library.
        page->tabBar.onTabSelected (AllMusicTabId::Songs);
        page->tabBar.onTabSelected (c.tab);
        EXPECT_EQ (c.tracksShown(), before + 3) << c.folder;
    }
}

// A track without a cover played from the overview: the now-playing panel's cover square shows
// the music note (it was an empty box, as if nothing were playing).
TEST_F (AllMusicLibraryChange, ThePlayingPanelShowsANoteForATrackWithoutACover)
{
    // A track that plays long enough to be looked at.
    const auto folder = tmp.file ("music/Plain");
    folder.createDirectory();
    korvotest::writeSilentWav (folder.getChildFile ("p1.wav"), 30.0, 8000.0, 1);
    ASSERT_TRUE (korvotest::importThroughWindow (*mc, folder));
    showAllMusic();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->getSharedData().recentlyAddedTracks.size() == 1; }, 20000));
    const auto track = page->getSharedData().recentlyAddedTracks.getFirst().file;
    ASSERT_TRUE (page->tabContainer.overviewTab.onTrackClicked != nullptr);
    page->tabContainer.overviewTab.onTrackClicked (track);
    auto& banner = page->overviewBanner;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mc->getPlaybackEngine().currentFile.filePath == track.filePath && banner.isPlaying(); }, 10000));
    ASSERT_TRUE (visibleUpToPage (banner));
    ASSERT_EQ (mc->getPageManager()->getCurrentView(), MainView::AllMusic);
    ASSERT_FALSE (banner.getNowPlayingCover().isValid());

    // The cover square: the panel's left part under its heading.
    const auto np = banner.getNowPlayingBounds();
    const auto shot = banner.createComponentSnapshot (banner.getLocalBounds());
    const juce::Rectangle<int> square (np.getX() + 14, np.getY() + 40, np.getWidth() * 2 / 5, np.getHeight() - 60);
    float darkest = 1.0f, brightest = 0.0f;
    for (int y = square.getY(); y < square.getBottom(); ++y)
        for (int x = square.getX(); x < square.getRight(); ++x)
        {
            const float b = shot.getPixelAt (x, y).getPerceivedBrightness();
            darkest = std::min (darkest, b);
            brightest = std::max (brightest, b);
        }
    EXPECT_GT (brightest - darkest, 0.15f) << "brightness " << darkest << " to " << brightest;
}

// A folder removed from disk while its album's or artist's list is open: the list empties and
// says so (it went on listing the gone tracks, which played as "File not found").
TEST_F (AllMusicLibraryChange, AnOpenListOfAFolderRemovedFromDiskEmpties)
{
    struct Case
    {
        const char* folder;
        const char* album;
        const char* artist;
        bool fromOverview; // else from the Artists tab
    };
    const Case cases[] = { { "LostA", "Lost Album A", "Lost Artist A", true }, { "LostB", "Lost Album B", "Lost Artist B", false } };
    // One imported folder holds a folder of each case.
    const auto root = tmp.file ("music/Lib");
    for (const auto& c : cases)
        korvotest::makeSilentFolder (root.getChildFile (c.folder), { "x1", "x2" });
    ASSERT_TRUE (korvotest::importThroughWindow (*mc, root));
    showAllMusic();
    for (const auto& c : cases)
        tagFolder (root.getChildFile (c.folder), c.album, c.artist);
    for (const auto& c : cases)
    {
        const auto folder = root.getChildFile (c.folder);
        const auto& data = page->getSharedData();
        if (c.fromOverview)
        {
            const auto* album = std::find_if (data.albums.begin(), data.albums.end(), [&] (const auto& a) { return a.name == c.album; });
            ASSERT_NE (album, data.albums.end()) << c.folder;
            page->tabBar.onTabSelected (AllMusicTabId::Overview);
            page->tabContainer.overviewTab.onAlbumClicked (*album);
        }
        else
        {
            int index = -1;
            for (int i = 0; i < data.artists.size(); ++i)
                if (data.artists.getReference (i).name == c.artist)
                    index = i;
            ASSERT_GE (index, 0) << c.folder;
            page->tabBar.onTabSelected (AllMusicTabId::Artists);
            page->tabContainer.artistsTab.grid.onItemClicked (index);
        }
        auto* list = shownList();
        ASSERT_NE (list, nullptr) << c.folder;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return list->getTracks().size() == 2; }, 10000)) << c.folder;

        ASSERT_TRUE (folder.deleteRecursively()) << c.folder;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return list->getTracks().isEmpty() && list->getSubtitle().endsWith ("0 tracks"); }, 30000))
            << c.folder << ": " << list->getTracks().size() << " rows, \"" << list->getSubtitle() << "\"";

        ASSERT_TRUE (list->onBack != nullptr);
        list->onBack();
    }
}
