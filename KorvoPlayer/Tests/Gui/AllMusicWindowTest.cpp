#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Library/CoverProvider.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/Controls/Buttons.h"
#include "UI/PageManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/TrackList/PlaylistsPageComponent.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "Utils/Engine/PlaybackEngine.h"

using korvotest::runMessageLoopUntil;

namespace allmusicwindow_detail
{
// A loaded window whose library holds two imported folders, Rock (three tracks) and Jazz (two).
class AllMusicWindow : public korvotest::WelcomedWindowTest
{
protected:
    void setUpOverWindow() override
    {
        rock = makeFolder ("Rock", { "r1", "r2", "r3" });
        jazz = makeFolder ("Jazz", { "j1", "j2" });
        for (const auto& folder : { rock, jazz })
            ASSERT_TRUE (korvotest::importThroughWindow (*mc, folder));
        ASSERT_EQ (mc->getMusicLibrary().getStats().trackCount, 5);
    }

    void tearDownOverWindow() override
    {
        if (allMusic != nullptr)
            runMessageLoopUntil ([&] { return allMusic->getWorkerState()->getNumRunning() == 0; }, 10000);
        if (auto* songs = songsPage())
            songs->waitForWorkers (10000);
    }

    juce::File makeFolder (const juce::String& name, const juce::StringArray& files)
    {
        return korvotest::makeSilentFolder (tmp.file ("music/" + name), files);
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
        ASSERT_TRUE (korvotest::chooseFolderInSidebar (*mc, folder)) << "no sidebar row for " << folder.getFullPathName();
        EXPECT_EQ (mc->getPageManager()->getCurrentView(), MainView::PlaylistPanel);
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

    // Tags the folder's tracks as one album of one artist and genre, with a cover under `coverKey` when set.
    void tagAlbum (const juce::File& folder, const juce::String& album, const juce::String& artist, const juce::String& genre,
                   const juce::String& coverKey)
    {
        ASSERT_TRUE (korvotest::retagFolder (mc->getMusicLibrary(), folder, [&] (MusicFile& track)
        {
            track.album = album;
            track.artist = artist;
            track.genre = genre;
            track.coverArtCacheKey = coverKey;
        }));
    }

    // A tab picked in the page's tab row.
    void pickTab (AllMusicTabId id)
    {
        allMusic->tabBar.onTabSelected (id);
        EXPECT_EQ (allMusic->getActiveTab(), id);
    }

    // Visible itself and in every parent up to `root`.
    static bool visibleWithin (const juce::Component& c, const juce::Component& root)
    {
        for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        {
            if (! p->isVisible())
                return false;
            if (p == &root)
                return true;
        }
        return false;
    }

    // The track list of one album or artist that the page shows, if any.
    static AllMusicTrackDetailView* shownList (juce::Component& page, juce::Component* within = nullptr)
    {
        for (auto* child : (within != nullptr ? within : &page)->getChildren())
        {
            if (auto* list = dynamic_cast<AllMusicTrackDetailView*> (child); list != nullptr && visibleWithin (*list, page))
                return list;
            if (auto* found = shownList (page, child))
                return found;
        }
        return nullptr;
    }

    static juce::Button* buttonNamed (juce::Component& root, const juce::String& name)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getName() == name)
                return button;
            if (auto* found = buttonNamed (*child, name))
                return found;
        }
        return nullptr;
    }

    // Column clicks on a track list's header, as the mouse makes them; true once the library's
    // view has the order they ask for and no sort runs.
    bool clickHeader (TrackListPageComponent& list, int column, int clicks, TrackSortMode expected)
    {
        for (int i = 0; i < clicks; ++i)
            list.getTable().getHeader().columnClicked (column, {});
        return runMessageLoopUntil ([&] { return mc->getMusicLibrary().getViewPlaylistSortMode() == expected && ! list.isSortRunning(); }, 10000);
    }

    // Lets every message posted so far run (a header's notice of a change comes in one).
    static bool drainMessages()
    {
        bool reached = false;
        juce::MessageManager::callAsync ([&reached] { reached = true; });
        return runMessageLoopUntil ([&] { return reached; }, 5000);
    }

    juce::File rock, jazz;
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

// An album card opens the album's list on the Albums tab, with the album and its cover in the
// banner row above it; the list stays through other tabs until its Back. An artist's and a genre's
// likewise on their tabs. Each tab's title line ends in the banner toggle, which folds the banner
// row away and back.
TEST_F (AllMusicWindow, CardsOpenTheirListOnTheirTabWithItsBannerUntilBack)
{
    juce::Image cover (juce::Image::RGB, 64, 64, true);
    cover.clear (cover.getBounds(), juce::Colour (0xFFCC2233));
    CoverProvider::saveToDiskCache ("blue-hours", cover);
    tagAlbum (rock, "Blue Hours", "Ana Lee", "Rock", "blue-hours");
    tagAlbum (jazz, "Night Walk", "Ben Ode", "Jazz", {});

    // The library changed under a page that may already be there: it builds its snapshot again.
    auto& page = showAllMusic();
    const int installed = page.getNumSnapshotsInstalled();
    page.rebuildSharedData();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getNumSnapshotsInstalled() > installed; }, 20000));
    ASSERT_EQ (page.getSharedData().albums.size(), 2);

    struct Case
    {
        AllMusicTabId tab;
        const char* name;
        int tracks;
        juce::Component* banner;
    };
    const Case cases[] = { { AllMusicTabId::Albums, "Blue Hours", 3, &page.albumBanner },
                           { AllMusicTabId::Artists, "Ben Ode", 2, &page.artistBanner },
                           { AllMusicTabId::Genres, "Jazz", 2, &page.genreBanner } };
    for (const auto& c : cases)
    {
        pickTab (c.tab);
        auto& tab = c.tab == AllMusicTabId::Albums    ? page.tabContainer.albumsTab
                    : c.tab == AllMusicTabId::Artists ? page.tabContainer.artistsTab
                                                      : page.tabContainer.genresTab;
        EXPECT_EQ (shownList (page), nullptr) << c.name;
        // The card's index: the albums as the grid shows them, the artists and genres as the snapshot lists them.
        juce::StringArray names;
        if (c.tab == AllMusicTabId::Albums)
            for (const auto& album : tab.grid.getAlbums())
                names.add (album.name);
        else if (c.tab == AllMusicTabId::Artists)
            for (const auto& artist : page.getSharedData().artists)
                names.add (artist.name);
        else
            for (const auto& genre : page.getSharedData().genres)
                names.add (genre.name);
        const int card = names.indexOf (c.name);
        ASSERT_GE (card, 0) << c.name;
        tab.grid.onItemClicked (card);

        // The list in the tab, under the tab's banner row, which shows the album or artist.
        auto* list = shownList (page);
        ASSERT_NE (list, nullptr) << c.name;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return list->getTracks().size() == c.tracks; }, 10000)) << c.name;
        EXPECT_TRUE (c.banner->isVisible()) << c.name;
        EXPECT_EQ (c.banner->getBounds(), juce::Rectangle<int> (12, 82, page.getWidth() - 24, AllMusicPageComponent::bannerHeightFor (page.getHeight())))
            << c.name;
        EXPECT_TRUE (tab.isParentOf (list)) << c.name;
        if (c.tab == AllMusicTabId::Albums)
        {
            EXPECT_EQ (page.albumBanner.getAlbumField ("album"), c.name);
            const auto shownCover = page.albumBanner.getCoverImage();
            ASSERT_TRUE (shownCover.isValid());
            // The cover as stored (its file format may shift a channel by a step).
            const auto centre = shownCover.getPixelAt (shownCover.getWidth() / 2, shownCover.getHeight() / 2);
            EXPECT_LE (std::abs (centre.getRed() - 0xCC) + std::abs (centre.getGreen() - 0x22) + std::abs (centre.getBlue() - 0x33), 6)
                << centre.toDisplayString (false);
        }

        // Other tabs and back: the list is still there.
        for (auto other : { AllMusicTabId::Songs, AllMusicTabId::Overview })
        {
            pickTab (other);
            pickTab (c.tab);
            EXPECT_EQ (shownList (page), list) << c.name << " after tab " << (int) other;
            EXPECT_EQ (list->getTracks().size(), c.tracks) << c.name;
        }

        // A row played plays the list's tracks.
        ASSERT_TRUE (list->onTrackClicked != nullptr);
        const auto tracks = list->getTracks();
        list->onTrackClicked (tracks.getLast(), tracks.size() - 1);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return mc->getPlaybackEngine().currentFile.filePath == tracks.getLast().filePath; }, 5000))
            << c.name;
        EXPECT_EQ (pathsOf (mc->getPlaybackEngine().playbackFiles), pathsOf (tracks)) << c.name;

        // Back brings the grid back.
        ASSERT_TRUE (list->onBack != nullptr);
        list->onBack();
        EXPECT_EQ (shownList (page), nullptr) << c.name;
        EXPECT_TRUE (visibleWithin (tab.grid, page)) << c.name;
        EXPECT_TRUE (c.banner->isVisible()) << c.name;

        // The banner toggle, 28 px square at the title line's right end.
        auto* toggle = buttonNamed (tab, "bannerToggle");
        ASSERT_NE (toggle, nullptr) << c.name;
        EXPECT_TRUE (visibleWithin (*toggle, page)) << c.name;
        EXPECT_EQ (toggle->getBounds(), juce::Rectangle<int> (tab.getWidth() - 34, 6, 28, 28)) << c.name;
        const int tabsTop = page.tabContainer.getY();
        for (bool folded : { true, false })
        {
            toggle->triggerClick();
            EXPECT_TRUE (runMessageLoopUntil ([&] { return c.banner->isVisible() != folded; }, 5000)) << c.name << " folded " << folded;
            EXPECT_EQ (page.tabContainer.getY(), folded ? 78 : tabsTop) << c.name;
        }
    }
}

// The order of the Songs list is the library view's, which another page may have changed meanwhile:
// back on the Songs tab, its sort box and header show the order its rows are in, and showing it
// sorts nothing again.
TEST_F (AllMusicWindow, TheSongsSortBoxAndHeaderShowTheViewsOrderAfterAnotherPage)
{
    auto& library = mc->getMusicLibrary();
    struct Case
    {
        const char* what;
        std::function<void()> otherPage; // leaves the library's view in `order`
        TrackSortMode order;
        int boxId, column;
        bool forwards;
    };
    const Case cases[] = {
        { "a new list page", [&]
          {
              mc->getNavList().setSelectedRow (6);
              auto* cards = dynamic_cast<PlaylistsPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::Playlists));
              ASSERT_NE (cards, nullptr);
              ASSERT_TRUE (cards->onPlaylistClicked != nullptr);
              cards->onPlaylistClicked ("most_played");
              ASSERT_EQ (mc->getPageManager()->getCurrentView(), MainView::PlaylistPanel);
              auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
              ASSERT_NE (panel, nullptr);
              ASSERT_TRUE (runMessageLoopUntil ([&] { return library.getViewPlaylistSortMode() == TrackSortMode::Default && ! panel->page.isSortRunning(); }, 10000));
          },
          TrackSortMode::Default, 1, 0, true },
        { "a folder sorted by album", [&]
          {
              chooseFolder (rock);
              auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
              ASSERT_NE (panel, nullptr);
              ASSERT_TRUE (clickHeader (panel->page, 2, 1, TrackSortMode::AlbumAsc));
          },
          TrackSortMode::AlbumAsc, 8, 2, true },
    };
    for (const auto& c : cases)
    {
        auto& page = showAllMusic();
        pickTab (AllMusicTabId::Songs);
        auto* songs = songsPage();
        ASSERT_NE (songs, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return songs->getNumRows() == 5; }, 10000));
        // Title, twice: Z to A.
        ASSERT_TRUE (clickHeader (*songs, 1, 2, TrackSortMode::TitleDesc)) << c.what;
        ASSERT_EQ (songs->getSortBox().getSelectedId(), 5) << c.what;

        c.otherPage();
        int sorts = 0;
        songs->onSortFinished = [&sorts] { ++sorts; };
        showAllMusic();
        ASSERT_EQ (page.getActiveTab(), AllMusicTabId::Songs);
        ASSERT_TRUE (drainMessages());
        EXPECT_TRUE (sorts == 0 && ! songs->isSortRunning()) << c.what << ": sorted again";
        songs->onSortFinished = nullptr;
        EXPECT_EQ (library.getViewPlaylistSortMode(), c.order) << c.what;
        EXPECT_EQ (songs->getSortBox().getSelectedId(), c.boxId) << c.what;
        auto& header = songs->getTable().getHeader();
        EXPECT_EQ (header.getSortColumnId(), c.column) << c.what;
        EXPECT_EQ (header.isSortedForwards(), c.forwards) << c.what;
        const auto files = library.getViewPlaylistFiles();
        ASSERT_NE (files, nullptr);
        EXPECT_EQ (shownSongs(), pathsOf (*files)) << c.what;
    }
}
