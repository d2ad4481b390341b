#include <gtest/gtest.h>

#include "Gui/OverviewRowsCheck.h"
#include "Gui/WindowTestKit.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/Shell/ImportManager.h"
#include "UI/ImportProgressOverlay.h"
#include "UI/ContextMenuManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/Shell/MainComponent.h"
#include "UI/PageManager.h"
#include "UI/Properties/PropertiesWindow.h"
#include "UI/SettingsPanel.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/WindowGeometry.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"
#include "UI/BottomBarContainer.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
// A window whose library was filled through its own import: two folders, Rock with three tracks
// and Jazz with two.
class MainWindowPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        // Offered because the library had no folder yet; it would cover what the tests click.
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));

        rock = makeFolder ("Rock", { "r1", "r2", "r3" });
        jazz = makeFolder ("Jazz", { "j1", "j2" });
        for (const auto& folder : { rock, jazz })
            ASSERT_TRUE (korvotest::importThroughWindow (*mc, folder));
        ASSERT_EQ (mc->getMusicLibrary().getLibraryFolders().size(), 2);
    }

    void TearDown() override
    {
        korvotest::closeWindowOver (mc, previousData);
    }

    juce::File makeFolder (const juce::String& name, const juce::StringArray& files)
    {
        return korvotest::makeSilentFolder (tmp.file ("music/" + name), files);
    }

    // The file names the shown track list lists, sorted.
    juce::StringArray shownTrackNames()
    {
        juce::StringArray names;
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        if (panel == nullptr || ! panel->isVisible())
            return names;
        auto& page = panel->page;
        for (int row = 0; row < page.getNumRows(); ++row)
            if (const auto* track = page.getCachedRowData (row))
                names.add (juce::File (track->filePath).getFileNameWithoutExtension());
        names.sort (false);
        return names;
    }

    // Clicks the folder's row in the sidebar's folder tree.
    void chooseFolder (const juce::File& folder)
    {
        ASSERT_TRUE (korvotest::chooseFolderInSidebar (*mc, folder)) << "no sidebar row for " << folder.getFullPathName();
    }

    // The track count on the shown track list's banner (-1: none shown).
    int bannerTrackCount()
    {
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        auto* banner = panel != nullptr && panel->isVisible() ? panel->page.getBanner() : nullptr;
        return banner != nullptr ? banner->trackCount : -1;
    }

    // The track count the sidebar's folder tree shows for the folder (-1: no row).
    int sidebarTrackCount (const juce::File& folder)
    {
        for (const auto& row : mc->getSidebarManager()->getFolderList().getModel().rows)
            if (row.path == folder.getFullPathName())
                return row.trackCount;
        return -1;
    }

    // The track menu's properties for the track: the title changed and saved, the save waited on.
    void saveTitleFromProperties (const MusicFile& track, const juce::String& newTitle)
    {
        mc->getContextMenuManager()->callbacks.onShowTrackProperties (track);
        auto* properties = mc->getPropertiesWindow();
        ASSERT_NE (properties, nullptr);
        properties->startEditing();
        auto* title = properties->getFieldEditor ("title");
        ASSERT_NE (title, nullptr);
        title->setText (newTitle, false);
        juce::String result = "pending";
        properties->onSaveFinished = [&] (const juce::String& error) { result = error; };
        properties->saveTags();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return result != "pending"; }, 60000));
        ASSERT_EQ (result, juce::String());
    }

    TempDir tmp;
    juce::File previousData, rock, jazz;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

TEST_F (MainWindowPages, FoldersAndAllMusicShowTheirTrackListsAndFavoritesItsPage)
{
    auto& pages = *mc->getPageManager();
    const auto folderCases = { std::pair { rock, juce::StringArray { "r1", "r2", "r3" } },
                               std::pair { jazz, juce::StringArray { "j1", "j2" } },
                               std::pair { rock, juce::StringArray { "r1", "r2", "r3" } } };
    for (const auto& [folder, expected] : folderCases)
    {
        chooseFolder (folder);
        EXPECT_EQ (pages.getCurrentView(), MainView::PlaylistPanel) << folder.getFileName();
        EXPECT_EQ (shownTrackNames(), expected) << folder.getFileName();
        // The page fills the area beside the sidebar.
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->getBounds(), mc->getSidebarManager()->getPanelArea());
        EXPECT_FALSE (panel->getBounds().isEmpty());
    }

    // All Music shows its own page, no track list panel over it; its Songs tab lists both folders.
    mc->getNavList().setSelectedRow (3);
    EXPECT_EQ (pages.getCurrentView(), MainView::AllMusic);
    auto* allMusic = dynamic_cast<AllMusicPageComponent*> (pages.getPage (PageManager::Slot::AllMusic));
    ASSERT_NE (allMusic, nullptr);
    EXPECT_TRUE (allMusic->isVisible());
    int visiblePanels = 0;
    for (auto* child : mc->getChildren())
        if (dynamic_cast<CachedPlaylistPanel<TrackListPageComponent>*> (child) != nullptr && child->isVisible())
            ++visiblePanels;
    EXPECT_EQ (visiblePanels, 0);
    allMusic->switchToTab (AllMusicTabId::Songs);
    auto* songs = allMusic->tabContainer.songsTab.getPage();
    ASSERT_NE (songs, nullptr);
    juce::StringArray allNames;
    for (int row = 0; row < songs->getNumRows(); ++row)
        if (const auto* track = songs->getCachedRowData (row))
            allNames.add (juce::File (track->filePath).getFileNameWithoutExtension());
    allNames.sort (false);
    EXPECT_EQ (allNames, juce::StringArray ({ "j1", "j2", "r1", "r2", "r3" }));

    // Favorites: the favourites page with the favourite track, and no track list over it.
    mc->getMusicLibrary().addFavorite (jazz.getChildFile ("j2.wav").getFullPathName());
    mc->getNavList().setSelectedRow (5);
    EXPECT_EQ (pages.getCurrentView(), MainView::Favorites);
    auto* favourites = dynamic_cast<FavoritesComponent*> (pages.getPage (PageManager::Slot::Favorites));
    ASSERT_NE (favourites, nullptr);
    EXPECT_TRUE (favourites->isVisible());
    ASSERT_EQ (favourites->getTracks().size(), 1);
    EXPECT_EQ (favourites->getTracks()[0].filePath, jazz.getChildFile ("j2.wav").getFullPathName());
    EXPECT_FALSE (mc->getPlaylistPanelManager()->getCurrentPanel()->isVisible());

    // Back to a folder: the favourites page goes away.
    chooseFolder (jazz);
    EXPECT_FALSE (favourites->isVisible());
    EXPECT_EQ (shownTrackNames(), juce::StringArray ({ "j1", "j2" }));
}

// All Music's overview in the real window, at the screen's size and at the smallest window: the
// recent section above the picks, each sub-tab one row of whole cards that scrolls sideways to its
// last card (the wheel too), and nothing of it outside the page.
TEST_F (MainWindowPages, AllMusicOverviewRowsStackAndScrollSidewaysAtBothWindowSizes)
{
    juce::StringArray names;
    for (int i = 1; i <= 24; ++i)
        names.add ("m" + juce::String (i).paddedLeft ('0', 2));
    mc->getImportManager()->loadFolder (makeFolder ("Many", names));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mc->getImportManager()->isOverlayShown(); }, 60000));

    mc->getNavList().setSelectedRow (3);
    auto* allMusic = dynamic_cast<AllMusicPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::AllMusic));
    ASSERT_NE (allMusic, nullptr);
    auto& overview = allMusic->tabContainer.overviewTab;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return allMusic->getSharedData().isBuilt && allMusic->isTabFresh (AllMusicTabId::Overview)
            && overview.isBuilt (0, overview.recent.getActiveTab()) && overview.isBuilt (1, overview.picks.getActiveTab());
    }, 20000));
    // Nothing played yet: the recent section shows what was added, all 29 tracks.
    EXPECT_EQ (overview.recent.getActiveTab(), 1);
    EXPECT_EQ (overview.recent.getGrid (1).getNumItems(), 29);

    const std::pair<int, int> sizes[] = { { 1728, 972 }, { WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight } };
    for (auto [w, h] : sizes)
    {
        SCOPED_TRACE (juce::String (w) + "x" + juce::String (h));
        mc->setSize (w, h);
        ASSERT_TRUE (allMusic->isVisible() && overview.isVisible());
        const auto shown = mc->getLocalArea (&overview, overview.getLocalBounds());
        EXPECT_TRUE (mc->getLocalArea (allMusic, allMusic->getLocalBounds()).contains (shown)) << shown.toString();
        EXPECT_TRUE (mc->getLocalBounds().contains (shown)) << shown.toString();
        korvotest::expectOverviewRows (overview, true);

        // The wheel turned on a row moves it sideways; where the overview itself scrolls up and
        // down (a short window) the wheel does that, and a sideways turn still moves the row.
        auto& view = overview.recent.getGrid (1).getViewport();
        auto* cards = view.getViewedComponent();
        view.setViewPosition (0, 0);
        overview.getScroller().setViewPosition (0, 0);
        const bool overviewScrolls = overview.getScroller().getVerticalScrollBar().isVisible();
        cards->mouseWheelMove (korvotest::mouseAt (*cards, { 100, 60 }), juce::MouseWheelDetails { 0.0f, -0.5f, false, false, false });
        EXPECT_EQ (view.getViewPositionY(), 0);
        if (overviewScrolls)
        {
            EXPECT_GT (overview.getScroller().getViewPositionY(), 0);
            EXPECT_EQ (view.getViewPositionX(), 0);
            cards->mouseWheelMove (korvotest::mouseAt (*cards, { 100, 60 }), juce::MouseWheelDetails { -0.5f, 0.0f, false, false, false });
            overview.getScroller().setViewPosition (0, 0);
        }
        EXPECT_GT (view.getViewPositionX(), 0);
        view.setViewPosition (0, 0);
        if (juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {}).isNotEmpty())
        {
            runMessageLoopUntil ([&] { return allMusic->overviewBanner.getEntranceProgress() >= 1.0f && ! overview.recent.getGrid (1).isEntranceRunning(); }, 3000);
            korvotest::keepSnapshot (*mc, "overview-" + juce::String (w) + "x" + juce::String (h));
        }
    }
}

// All Music's overview in the real window: a click on a sub-tab's pill slides that sub-tab's row
// in from the pill's side, its cards already made, and the row that was shown out beside it.
TEST_F (MainWindowPages, AllMusicOverviewPillClickSlidesTheRows)
{
    mc->setSize (1728, 972);
    mc->setVisible (true);
    mc->getNavList().setSelectedRow (3);
    auto* allMusic = dynamic_cast<AllMusicPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::AllMusic));
    ASSERT_NE (allMusic, nullptr);
    auto& overview = allMusic->tabContainer.overviewTab;
    auto& picks = overview.picks;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return allMusic->getSharedData().isBuilt && allMusic->isTabFresh (AllMusicTabId::Overview) && overview.isBuilt (1, 0)
            && ! allMusic->tabContainer.isAnimating();
    }, 20000));
    ASSERT_EQ (picks.getActiveTab(), 0);
    ASSERT_FALSE (overview.isBuilt (1, 1));

    // The animations run on a clock the test moves.
    struct TestClock
    {
        double now = 1000.0;
        TestClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
        ~TestClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
        void advance (double ms)
        {
            now += ms;
            korvo::anim::AnimatorUpdater::updateAllForTesting();
        }
    } clock;

    // The click lands on the section under the Artist pill, as the window routes it.
    const auto inWindow = mc->getLocalPoint (&picks, picks.getPillBounds (1).getCentre());
    auto* hit = mc->getComponentAt (inWindow);
    const auto chain = [] (juce::Component* c)
    {
        juce::String s;
        for (; c != nullptr; c = c->getParentComponent())
            s << typeid (*c).name() << " " << c->getBounds().toString() << (c->isVisible() ? "" : " hidden") << " < ";
        return s;
    };
    ASSERT_EQ (hit, &picks) << chain (hit);
    const auto e = korvotest::mouseAt (picks, picks.getLocalPoint (mc.get(), inWindow));
    hit->mouseDown (e);
    hit->mouseUp (e);
    EXPECT_EQ (picks.getActiveTab(), 1);
    EXPECT_TRUE (overview.isBuilt (1, 1));
    EXPECT_GT (picks.getGrid (1).getNumItems(), 0);

    const auto area = picks.getContentBounds();
    ASSERT_GT (area.getWidth(), 0);
    auto& tracks = picks.getGrid (0);
    auto& artists = picks.getGrid (1);
    EXPECT_EQ (artists.getX(), area.getX() + area.getWidth()) << "from the right, the pill's side";
    clock.advance (60.0);
    ASSERT_TRUE (tracks.isVisible() && artists.isVisible());
    EXPECT_GT (artists.getX(), area.getX());
    EXPECT_LT (artists.getX(), area.getRight());
    EXPECT_EQ (artists.getX() - tracks.getX(), area.getWidth());
    clock.advance (250.0);
    EXPECT_FALSE (tracks.isVisible());
    EXPECT_TRUE (artists.isVisible());
    EXPECT_EQ (artists.getBounds(), area);
    EXPECT_EQ (tracks.getBounds(), area);
}

// In Russian the banner over a folder's track list names its songs in the form the count takes:
// "Песни" for 3, "Песен" for 5, "Песня" for 21.
TEST_F (MainWindowPages, TrackListBannerCountsSongsInTheFormOfTheRussianCount)
{
    auto folderOf = [this] (const juce::String& name, int count)
    {
        juce::StringArray names;
        for (int i = 1; i <= count; ++i)
            names.add (name + juce::String (i));
        const auto folder = makeFolder (name, names);
        mc->getImportManager()->loadFolder (folder);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! mc->getImportManager()->isOverlayShown(); }, 60000));
        return folder;
    };
    const auto five = folderOf ("Five", 5), twentyOne = folderOf ("TwentyOne", 21);

    korvotest::ShippedLanguages languages;
    ASSERT_EQ (languages.choose (10), "Russian");

    const std::pair<juce::File, const char*> cases[] = { { rock, "Песни" }, { five, "Песен" }, { twentyOne, "Песня" } };
    for (const auto& [folder, label] : cases)
    {
        SCOPED_TRACE (folder.getFileName());
        chooseFolder (folder);
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        ASSERT_NE (panel, nullptr);
        auto* banner = panel->page.getBanner();
        ASSERT_NE (banner, nullptr);
        ASSERT_TRUE (banner->isShowing() || banner->isVisible());
        const auto items = banner->statItems();
        ASSERT_FALSE (items.empty());
        EXPECT_EQ (items.front().value, juce::String (banner->trackCount));
        EXPECT_EQ (items.front().label, juce::String::fromUTF8 (label));
        korvotest::keepSnapshot (*mc, "banner-ru-" + folder.getFileName());
    }
}

// A track played while All Music shows reaches its played list and play figure at the page's next
// showing, without a restart.
TEST_F (MainWindowPages, AllMusicShowsPlaysMadeSinceItsSnapshotWhenShownAgain)
{
    auto& pages = *mc->getPageManager();
    mc->getNavList().setSelectedRow (3);
    auto* allMusic = dynamic_cast<AllMusicPageComponent*> (pages.getPage (PageManager::Slot::AllMusic));
    ASSERT_NE (allMusic, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return allMusic->getSharedData().isBuilt; }, 20000));
    EXPECT_TRUE (allMusic->getSharedData().recentlyPlayedTracks.isEmpty());

    MusicFile track;
    ASSERT_TRUE (mc->getMusicLibrary().findFileByPath (rock.getChildFile ("r2.wav").getFullPathName(), track));
    mc->playFileFromLibrary (track);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mc->getPlaybackHistory().getRecent().size() > 0; }, 10000));

    // The engine tells its listeners in a later message: the page marks itself for a rebuild.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (bool) allMusic->getProperties()["stale"]; }, 5000));
    chooseFolder (jazz);
    const int installed = allMusic->getNumSnapshotsInstalled();
    mc->getNavList().setSelectedRow (3);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return allMusic->getNumSnapshotsInstalled() > installed; }, 20000));
    const auto& played = allMusic->getSharedData().recentlyPlayedTracks;
    ASSERT_FALSE (played.isEmpty());
    EXPECT_EQ (track.filePath, played.getFirst().file.filePath);
}

// Select-all in All Music's songs, a right-click and "Add to queue": every selected track joins
// the queue, not only the first.
TEST_F (MainWindowPages, AllMusicSongsSelectedTogetherAreQueuedTogether)
{
    auto& pages = *mc->getPageManager();
    mc->getNavList().setSelectedRow (3);
    auto* allMusic = dynamic_cast<AllMusicPageComponent*> (pages.getPage (PageManager::Slot::AllMusic));
    ASSERT_NE (allMusic, nullptr);
    allMusic->switchToTab (AllMusicTabId::Songs);
    auto* songs = allMusic->tabContainer.songsTab.getPage();
    ASSERT_NE (songs, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return songs->getNumRows() == 5; }, 10000));

    auto& table = songs->getTable();
    ASSERT_TRUE (table.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)));
    ASSERT_EQ (table.getNumSelectedRows(), 5);
    const juce::MouseEvent rightClick (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f },
                                       juce::ModifierKeys::rightButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, songs, songs,
                                       juce::Time::getCurrentTime(), { 10.0f, 10.0f }, juce::Time::getCurrentTime(), 1, false);
    songs->cellClicked (2, 1, rightClick);

    auto* menus = mc->getContextMenuManager();
    ASSERT_NE (menus, nullptr);
    auto& menu = menus->getTrackMenuWindow();
    // The selection menu, headed by the number of tracks; its "Add to queue" is item 12.
    ASSERT_FALSE (menu.items.isEmpty());
    ASSERT_TRUE (menu.items.getFirst().text.startsWith ("5")) << menu.items.getFirst().text;
    auto& engine = mc->getPlaybackEngine();
    const int before = engine.playbackFiles.size();
    ASSERT_TRUE (menu.onItemChosen != nullptr);
    menu.onItemChosen (12);
    menu.hide();

    ASSERT_EQ (engine.playbackFiles.size(), before + 5);
    juce::StringArray queued;
    for (int i = before; i < engine.playbackFiles.size(); ++i)
        queued.add (juce::File (engine.playbackFiles.getReference (i).filePath).getFileNameWithoutExtension());
    queued.sort (false);
    EXPECT_EQ (queued, juce::StringArray ({ "j1", "j2", "r1", "r2", "r3" }));
}

TEST_F (MainWindowPages, AFileDroppedIntoAWatchedFolderReachesTheShownPageAndTheSidebar)
{
    chooseFolder (jazz);
    ASSERT_EQ (shownTrackNames(), juce::StringArray ({ "j1", "j2" }));
    ASSERT_EQ (sidebarTrackCount (jazz), 2);
    ASSERT_EQ (bannerTrackCount(), 2);

    // Written elsewhere and moved in whole, as a file manager drops it.
    const auto outside = tmp.file ("incoming/j3.wav");
    outside.getParentDirectory().createDirectory();
    korvotest::writeSilentWav (outside, 0.05, 8000.0, 1);
    const auto before = NotificationManager::getInstance().getRecentMessages().size();
    ASSERT_TRUE (outside.moveFileTo (jazz.getChildFile ("j3.wav")));

    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return NotificationManager::getInstance().getRecentMessages().size() > before
               && shownTrackNames() == juce::StringArray ({ "j1", "j2", "j3" }) && sidebarTrackCount (jazz) == 3
               && bannerTrackCount() == 3;
    }, 60000)) << "shown " << shownTrackNames().joinIntoString (",") << ", sidebar " << sidebarTrackCount (jazz)
               << ", banner " << bannerTrackCount();
    EXPECT_EQ (NotificationManager::getInstance().getRecentMessages().back().title, "File Added");
    EXPECT_EQ (sidebarTrackCount (rock), 3);
}

// While the library re-reads a folder after a change on disk, a banner over the window below the
// title bar names the folder over an indeterminate bar; it goes when the re-read has ended, and
// the new track is listed by then.
TEST_F (MainWindowPages, AFolderReReadAfterAChangeOnDiskShowsTheUpdateBannerUntilItEnds)
{
    chooseFolder (jazz);
    ASSERT_TRUE (mc->getUpdateOverlay() == nullptr || ! mc->getUpdateOverlay()->isVisible());

    struct Seen
    {
        juce::String text;
        bool visible = false, inFront = false;
        double progress = 0.0;
        juce::Rectangle<int> bounds;
        int tracksListed = 0;
    };
    std::vector<Seen> shows, hides;
    auto& hooks = mc->getImportManager()->hooks;
    const auto look = [this]
    {
        Seen s;
        auto* overlay = mc->getUpdateOverlay();
        if (overlay == nullptr)
            return s;
        s.text = overlay->getLabel().getText();
        s.visible = overlay->isVisible();
        s.inFront = mc->getIndexOfChildComponent (overlay) == mc->getNumChildComponents() - 1;
        s.progress = overlay->progressValue();
        s.bounds = overlay->getBounds();
        s.tracksListed = mc->getMusicLibrary().getTrackCountForFolder (jazz);
        return s;
    };
    hooks.showUpdateOverlay = [show = hooks.showUpdateOverlay, &shows, look] (const juce::String& text)
    {
        show (text);
        shows.push_back (look());
    };
    hooks.hideUpdateOverlay = [hide = hooks.hideUpdateOverlay, &hides, look]
    {
        hide();
        hides.push_back (look());
    };

    const auto outside = tmp.file ("incoming/j3.wav");
    outside.getParentDirectory().createDirectory();
    korvotest::writeSilentWav (outside, 0.05, 8000.0, 1);
    ASSERT_TRUE (outside.moveFileTo (jazz.getChildFile ("j3.wav")));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! hides.empty() && hides.size() >= shows.size() && sidebarTrackCount (jazz) == 3; }, 60000))
        << shows.size() << " shown, " << hides.size() << " hidden";

    const int top = mc->getTitleBar()->getBottom();
    ASSERT_FALSE (shows.empty());
    for (const auto& s : shows)
    {
        EXPECT_EQ (s.text, "Detecting file changes, updating database for \"Jazz\"...");
        EXPECT_TRUE (s.visible);
        EXPECT_TRUE (s.inFront);
        EXPECT_EQ (s.progress, -1.0);
        EXPECT_EQ (s.bounds, juce::Rectangle<int> (0, top, 1400, 900 - top));
    }
    EXPECT_FALSE (hides.back().visible);
    EXPECT_EQ (hides.back().progress, 1.0);
    EXPECT_EQ (hides.back().tracksListed, 3);
    EXPECT_FALSE (mc->getUpdateOverlay()->isVisible());

    // It follows the window's size, and the next re-read shows the same banner again.
    mc->setSize (1200, 800);
    EXPECT_EQ (mc->getUpdateOverlay()->getBounds(), juce::Rectangle<int> (0, top, 1200, 800 - top));
    const auto shownBefore = shows.size(), hiddenBefore = hides.size();
    ASSERT_TRUE (jazz.getChildFile ("j3.wav").deleteFile());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return hides.size() > hiddenBefore && hides.size() >= shows.size() && sidebarTrackCount (jazz) == 2; }, 60000));
    ASSERT_GT (shows.size(), shownBefore);
    EXPECT_EQ (shows.back().bounds, juce::Rectangle<int> (0, top, 1200, 800 - top));
    EXPECT_FALSE (mc->getUpdateOverlay()->isVisible());
}

#include "Library/CoverManager.h"
#include "UI/NowPlayingPageComponent.h"

// After a re-read the covers are read afresh, the playing track keeps its row (selected where it
// now stands) and the now-playing page reads the engine again; a deleted playing file stops.
TEST_F (MainWindowPages, AFolderReReadFollowsThePlayingTrackAndStopsItWhenItsFileWentAway)
{
    auto& engine = mc->getPlaybackEngine();
    const auto playing = jazz.getChildFile ("k.wav");
    korvotest::writeSilentWav (playing, 30.0, 8000.0, 1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sidebarTrackCount (jazz) == 3; }, 60000));
    chooseFolder (jazz);
    MusicFile track;
    ASSERT_TRUE (mc->getMusicLibrary().findFileByPath (playing.getFullPathName(), track));
    mc->playFileFromLibrary (track);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == playing.getFullPathName(); }, 10000));

    auto* page = dynamic_cast<NowPlayingPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::NowPlaying));
    ASSERT_NE (page, nullptr);
    const bool enginePlays = engine.isPlaying.load();
    page->isPlaying = ! enginePlays;
    const auto covers = CoverManager::getCoverArtGeneration();
    auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
    ASSERT_NE (panel, nullptr);
    panel->page.getTable().deselectAllRows();

    // A file that sorts first moves the playing track down a row.
    korvotest::writeSilentWav (jazz.getChildFile ("a0.wav"), 0.05, 8000.0, 1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sidebarTrackCount (jazz) == 4 && ! mc->getUpdateOverlay()->isVisible(); }, 60000));
    auto files = mc->getMusicLibrary().getViewPlaylistFiles();
    ASSERT_NE (files, nullptr);
    int expected = -1;
    for (int i = 0; i < files->size(); ++i)
        if (files->getReference (i).filePath == playing.getFullPathName())
            expected = i;
    ASSERT_GE (expected, 0);
    EXPECT_EQ (engine.currentFile.filePath, playing.getFullPathName());
    EXPECT_EQ (engine.currentIndex.load(), expected);
    panel = mc->getPlaylistPanelManager()->getCurrentPanel();
    ASSERT_NE (panel, nullptr);
    const int selected = panel->page.getTable().getSelectedRow();
    ASSERT_GE (selected, 0);
    ASSERT_NE (panel->page.getCachedRowData (selected), nullptr);
    EXPECT_EQ (panel->page.getCachedRowData (selected)->filePath, playing.getFullPathName());
    EXPECT_GT (CoverManager::getCoverArtGeneration(), covers);
    EXPECT_EQ (page->isPlaying, enginePlays);

    // The playing file deleted on disk: the re-read takes it out and playback is cleared.
    ASSERT_TRUE (playing.deleteFile());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sidebarTrackCount (jazz) == 3 && engine.currentFile.filePath.isEmpty(); }, 60000))
        << engine.currentFile.filePath;
    EXPECT_FALSE (engine.isPlaying.load());
}

// A re-read after a change on disk refreshes the page the user is on; it does not move them to
// another one.
TEST_F (MainWindowPages, AFolderReReadLeavesTheUserOnTheirPage)
{
    auto& pages = *mc->getPageManager();
    int added = 0;
    // All Music first: the pages after it are reached with its list as the current playlist.
    for (const auto& [row, view] : { std::pair { 3, MainView::AllMusic }, std::pair { 5, MainView::Favorites },
                                     std::pair { 6, MainView::Playlists }, std::pair { 7, MainView::History } })
    {
        mc->getNavList().setSelectedRow (row);
        ASSERT_EQ (pages.getCurrentView(), view) << "nav row " << row;
        korvotest::writeSilentWav (jazz.getChildFile ("n" + juce::String (++added) + ".wav"), 0.05, 8000.0, 1);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return sidebarTrackCount (jazz) == 2 + added && ! mc->getUpdateOverlay()->isVisible(); }, 60000))
            << "nav row " << row;
        EXPECT_EQ (pages.getCurrentView(), view) << "nav row " << row;
        EXPECT_EQ (mc->getNavList().getSelectedRow(), row);
    }
}

// A folder that appears on disk before the shown one in the sidebar, or goes away from there,
// moves the shown folder's row: the page and the highlight stay on that folder.
TEST_F (MainWindowPages, AFolderArrivingOrGoingBeforeTheShownOneLeavesTheUserOnIt)
{
    auto* sidebar = mc->getSidebarManager();
    const auto shown = korvotest::makeSilentFolder (rock.getChildFile ("Later"), { "z1", "z2" });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sidebarTrackCount (shown) == 2 && ! mc->getUpdateOverlay()->isVisible(); }, 60000));
    chooseFolder (shown);
    const juce::StringArray shownNames ({ "z1", "z2" });
    ASSERT_EQ (shownTrackNames(), shownNames);

    const auto highlighted = [&]
    {
        auto& tree = sidebar->getFolderList();
        const auto& rows = tree.getModel().rows;
        const int row = tree.getModel().selectedRow;
        return juce::isPositiveAndBelow (row, (int) rows.size()) ? rows[(size_t) row].path : juce::String();
    };
    // A shorter name sorts before it among its siblings.
    const auto added = rock.getChildFile ("Aa");
    for (const bool arriving : { true, false })
    {
        const auto* when = arriving ? "arriving" : "going";
        const int before = sidebar->findFolderPlaylistIndexByPath (shown.getFullPathName());
        if (arriving)
            korvotest::makeSilentFolder (added, { "a1" });
        else
            ASSERT_TRUE (added.deleteRecursively());
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            return (sidebar->findFolderPlaylistIndexByPath (added.getFullPathName()) >= 0) == arriving
                   && ! mc->getUpdateOverlay()->isVisible();
        }, 60000)) << when;
        ASSERT_EQ (sidebar->findFolderPlaylistIndexByPath (shown.getFullPathName()), before + (arriving ? 1 : -1)) << when;
        EXPECT_EQ (shownTrackNames(), shownNames) << when;
        EXPECT_EQ (bannerTrackCount(), shownNames.size()) << when;
        EXPECT_EQ (highlighted(), shown.getFullPathName()) << when;
        EXPECT_EQ (sidebar->getCurrentFolderPath(), shown.getFullPathName()) << when;
    }
}

// Return reaches the window when the folder's table lacks the focus (after a click on the
// sidebar, say): it plays the selected track of the panel on screen, the one the row shows also
// while a search filters the rows, and nothing for a hidden panel or with a modifier.
TEST_F (MainWindowPages, ReturnOutsideTheTablePlaysTheSelectedTrackOfTheFolderOnScreen)
{
    auto& engine = mc->getPlaybackEngine();
    const auto playing = [&] { return juce::File (engine.currentFile.filePath).getFileNameWithoutExtension(); };
    chooseFolder (rock);
    auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
    ASSERT_NE (panel, nullptr);
    auto& page = panel->page;
    const auto rowOf = [&] (const juce::String& name)
    {
        for (int row = 0; row < page.getNumRows(); ++row)
            if (const auto* track = page.getCachedRowData (row); track != nullptr && track->filePath.endsWith ("/" + name + ".wav"))
                return row;
        return -1;
    };
    const juce::KeyPress plain (juce::KeyPress::returnKey), shifted (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0);
    ASSERT_FALSE (page.getTable().hasKeyboardFocus (true));

    page.getTable().deselectAllRows();
    EXPECT_FALSE (mc->keyPressed (plain)) << "no row selected";

    ASSERT_GE (rowOf ("r2"), 0);
    page.getTable().selectRow (rowOf ("r2"));
    EXPECT_FALSE (mc->keyPressed (shifted));
    EXPECT_TRUE (engine.currentFile.filePath.isEmpty());
    EXPECT_TRUE (mc->keyPressed (plain));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return playing() == "r2"; }, 10000)) << playing();

    // Filtered to r3 alone, its row is the first: Return plays r3, not the folder's first track.
    page.setSearchText ("r3");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.isFilterActive() && rowOf ("r3") >= 0 && rowOf ("r1") < 0; }, 10000));
    page.getTable().selectRow (rowOf ("r3"));
    EXPECT_TRUE (mc->keyPressed (plain));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return playing() == "r3"; }, 10000)) << playing();
    page.setSearchText ({});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page.isFilterActive() && rowOf ("r1") >= 0; }, 10000));

    // All Music over it: the hidden folder keeps its selection, and Return leaves it alone.
    page.getTable().selectRow (rowOf ("r1"));
    mc->getNavList().setSelectedRow (3);
    ASSERT_EQ (mc->getPageManager()->getCurrentView(), MainView::AllMusic);
    EXPECT_FALSE (mc->keyPressed (plain));
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (playing(), "r3");
}

// Tags saved from the track menu's properties for the track that plays: the bottom bar, the
// engine's record (what MPRIS and the remote read) and the queue show the new title at once.
TEST_F (MainWindowPages, TagsEditedForThePlayingTrackShowAtOnce)
{
    auto& engine = mc->getPlaybackEngine();
    MusicFile track;
    ASSERT_TRUE (mc->getMusicLibrary().findFileByPath (rock.getChildFile ("r1.wav").getFullPathName(), track));
    mc->playFileFromLibrary (track);
    ASSERT_EQ (engine.currentFile.filePath, track.filePath);
    engine.pause();

    ASSERT_NO_FATAL_FAILURE (saveTitleFromProperties (track, "Edited Title"));

    auto& bar = mc->getBottomBar();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.infoButton.titleLabel.getText() == "Edited Title"; }, 60000))
        << bar.infoButton.titleLabel.getText();
    EXPECT_EQ (engine.currentFile.title, "Edited Title");
    ASSERT_GE (engine.currentIndex.load(), 0);
    EXPECT_EQ (engine.playbackFiles[engine.currentIndex.load()].title, "Edited Title");
    EXPECT_EQ (engine.currentFile.filePath, track.filePath);
    EXPECT_FALSE (engine.isPlaying.load());
}

// Tags saved for a track that waits further down the queue: its queue entry takes the new
// record, so the bar shows the new title when its turn comes. The entry kept the record from
// when the queue was made, and the bar showed the old title while the new one was in the file.
TEST_F (MainWindowPages, TagsEditedForAQueuedTrackShowWhenItPlays)
{
    auto& engine = mc->getPlaybackEngine();
    auto& library = mc->getMusicLibrary();
    juce::Array<MusicFile> list;
    for (auto name : { "r1", "r2", "r3" })
    {
        MusicFile track;
        ASSERT_TRUE (library.findFileByPath (rock.getChildFile (juce::String (name) + ".wav").getFullPathName(), track));
        list.add (track);
    }
    mc->playFileAtIndex (list, 0);
    ASSERT_EQ (engine.currentFile.filePath, list[0].filePath);
    engine.pause();

    ASSERT_NO_FATAL_FAILURE (saveTitleFromProperties (list[1], "Queued Edit"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { MusicFile now; return library.findFileByPath (list[1].filePath, now) && now.title == "Queued Edit"
                                                             && ! library.isScanningNow() && ! mc->getUpdateOverlay()->isVisible(); }, 60000));
    ASSERT_EQ (engine.playbackFiles.size(), 3);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.playbackFiles[1].title == "Queued Edit"; }, 10000))
        << engine.playbackFiles[1].title;
    EXPECT_EQ (engine.playbackFiles[0].title, list[0].title);

    engine.playNextFile();
    ASSERT_EQ (engine.currentFile.filePath, list[1].filePath);
    EXPECT_EQ (engine.currentFile.title, "Queued Edit");
    auto& bar = mc->getBottomBar();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.infoButton.titleLabel.getText() == "Queued Edit"; }, 10000))
        << bar.infoButton.titleLabel.getText();
}

// A file from outside the library folders (opened from elsewhere) whose tags are saved: no folder
// re-read follows, yet the bar, the engine's record and its queue entry show the new title.
TEST_F (MainWindowPages, TagsEditedForAPlayingFileOutsideTheLibraryShowAtOnce)
{
    auto& engine = mc->getPlaybackEngine();
    const auto file = tmp.file ("elsewhere/loose.wav");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    korvotest::writeSilentWav (file, 30.0, 8000.0, 1);
    mc->openAndPlayFile (file.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == file.getFullPathName(); }, 20000));
    engine.pause();
    MusicFile held;
    ASSERT_FALSE (mc->getMusicLibrary().findFileByPath (file.getFullPathName(), held));

    ASSERT_NO_FATAL_FAILURE (saveTitleFromProperties (engine.currentFile, "Loose Edit"));

    auto& bar = mc->getBottomBar();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.infoButton.titleLabel.getText() == "Loose Edit"; }, 20000))
        << bar.infoButton.titleLabel.getText();
    EXPECT_EQ (engine.currentFile.title, "Loose Edit");
    EXPECT_EQ (engine.currentFile.filePath, file.getFullPathName());
    for (const auto& entry : engine.playbackFiles)
        if (entry.filePath == file.getFullPathName())
            EXPECT_EQ (entry.title, "Loose Edit");
    EXPECT_FALSE (engine.isPlaying.load());
}

// The paused track whose tags are saved keeps its place on the bar: the time and the seek bar
// still say where play will resume, not 0:00 of a new track.
TEST_F (MainWindowPages, TagsEditedForThePausedTrackKeepItsPlaceOnTheBar)
{
    auto& engine = mc->getPlaybackEngine();
    const auto file = jazz.getChildFile ("long.wav");
    korvotest::writeSilentWav (file, 30.0, 8000.0, 1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sidebarTrackCount (jazz) == 3 && ! mc->getUpdateOverlay()->isVisible(); }, 60000));
    MusicFile track;
    ASSERT_TRUE (mc->getMusicLibrary().findFileByPath (file.getFullPathName(), track));
    mc->playFileFromLibrary (track);
    ASSERT_EQ (engine.currentFile.filePath, track.filePath);
    engine.pause();
    engine.seekToPosition (12.0);

    auto& bar = mc->getBottomBar();
    const auto at = StringUtil::formatDuration (12.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.currentTimeLabel.getText() == at; }, 10000)) << bar.currentTimeLabel.getText();

    ASSERT_NO_FATAL_FAILURE (saveTitleFromProperties (track, "Paused Edit"));

    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        return bar.infoButton.titleLabel.getText() == "Paused Edit" && bar.currentTimeLabel.getText() == at
               && std::abs (bar.seekBar.getProgress() - 0.4) < 0.01;
    }, 20000)) << bar.infoButton.titleLabel.getText() << " at " << bar.currentTimeLabel.getText() << ", bar "
               << bar.seekBar.getProgress();
    EXPECT_FALSE (engine.isPlaying.load());
    EXPECT_NEAR (engine.transportSource.getCurrentPosition(), 12.0, 0.05);
}

// A filtered list whose track gets new tags through the properties window: the re-read that
// follows the save refreshes the same page, so the search text and the filtered rows stay; a
// real change of page still starts it unfiltered.
TEST_F (MainWindowPages, TagSaveKeepsTheListsSearchFilter)
{
    auto& library = mc->getMusicLibrary();
    int rereads = 0;
    auto realFinished = library.onFolderUpdateFinished;
    ASSERT_TRUE (realFinished != nullptr);
    library.onFolderUpdateFinished = [&rereads, realFinished]
    {
        realFinished();
        ++rereads;
    };

    auto& pages = *mc->getPageManager();
    auto* allMusic = [&]
    {
        mc->getNavList().setSelectedRow (3);
        return dynamic_cast<AllMusicPageComponent*> (pages.getPage (PageManager::Slot::AllMusic));
    }();
    ASSERT_NE (allMusic, nullptr);

    const struct
    {
        const char* name;
        std::function<TrackListPageComponent*()> show;
        std::function<bool()> settled; // the page's refresh after the re-read has run
    } cases[] = {
        { "a folder's list",
          [&]() -> TrackListPageComponent*
          {
              chooseFolder (rock);
              auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
              return panel != nullptr ? &panel->page : nullptr;
          },
          [] { return true; } },
        { "All Music's songs",
          [&]
          {
              mc->getNavList().setSelectedRow (3);
              allMusic->switchToTab (AllMusicTabId::Songs);
              return allMusic->tabContainer.songsTab.getPage();
          },
          [&] { return allMusic->getSharedData().isBuilt && allMusic->isTabFresh (AllMusicTabId::Songs); } },
    };

    int edit = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* page = c.show();
        ASSERT_NE (page, nullptr);
        auto shown = [page]
        {
            juce::StringArray titles;
            for (int row = 0; row < page->getNumRows(); ++row)
                if (const auto* track = page->getCachedRowData (row))
                    titles.add (track->title.isNotEmpty() ? track->title : juce::File (track->filePath).getFileNameWithoutExtension());
            return titles;
        };
        page->setSearchText ("r2");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return page->isFilterActive() && shown().size() == 1; }, 10000))
            << shown().joinIntoString (", ");

        MusicFile track;
        ASSERT_TRUE (library.findFileByPath (rock.getChildFile ("r2.wav").getFullPathName(), track));
        const auto newTitle = "r2 edited " + juce::String (++edit);
        const int before = rereads;
        ASSERT_NO_FATAL_FAILURE (saveTitleFromProperties (track, newTitle));
        // A kept search is run again over the re-read rows: its answer is waited for.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rereads > before && ! library.isScanningNow() && c.settled()
                                                       && shown().contains (newTitle)
                                                       && (page->isFilterActive() || page->getSearchText().isEmpty()); }, 60000))
            << shown().joinIntoString (", ");

        EXPECT_EQ (page->getSearchText(), juce::String ("r2"));
        EXPECT_TRUE (page->isFilterActive());
        EXPECT_EQ (shown().joinIntoString (", "), newTitle);

        // Another page and back: the list starts unfiltered.
        chooseFolder (jazz);
        page = c.show();
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (page->getSearchText(), juce::String());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return shown().size() >= 3; }, 10000)) << shown().joinIntoString (", ");
    }
    library.onFolderUpdateFinished = realFinished;
}


//==================================================================================================
// Keyboard focus after clicks on a page

#include "UI/History/HistoryPageComponent.h"
#include "UI/TrackList/TrackListPageComponent.h"

namespace
{
// Every showing component of the type under the page, the page included.
template <typename T>
std::vector<T*> showingOfType (juce::Component& page)
{
    std::vector<T*> found;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        if (! c.isShowing())
            return;
        if (auto* t = dynamic_cast<T*> (&c))
            found.push_back (t);
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (page);
    return found;
}

// The parts of a page a click can land on that do nothing with it: the page's own background,
// plain containers, headings, labels and empty states. One of each type, each with a point (in
// the main component) where that part itself is under the pointer.
std::vector<std::pair<juce::String, juce::Point<int>>> emptySpots (juce::Component& main, juce::Component& page)
{
    std::vector<std::pair<juce::String, juce::Point<int>>> spots;
    juce::StringArray types;
    for (auto* c : showingOfType<juce::Component> (page))
    {
        const auto& type = typeid (*c);
        const bool plain = c == &page || type == typeid (juce::Component) || type == typeid (juce::Label)
                           || type == typeid (AllMusicSectionHeader) || type == typeid (EmptyStateComponent);
        const juce::String name (type.name());
        if (! plain || types.contains (name))
            continue;
        for (int y = 2; y < c->getHeight() && ! types.contains (name); y += 6)
            for (int x = 2; x < c->getWidth(); x += 6)
            {
                const auto p = main.getLocalPoint (c, juce::Point<int> (x, y));
                if (main.getLocalBounds().contains (p) && main.getComponentAt (p) == c)
                {
                    types.add (name);
                    spots.push_back ({ c == &page ? juce::String ("the page") : name, p });
                    break;
                }
            }
    }
    return spots;
}
} // namespace

// A click on an empty part of a list page (or its empty state) leaves the keys to the window's
// shortcuts: Space then toggles playback and no filter box of the page gets it. A click into a
// filter box still puts the caret there.
TEST_F (MainWindowPages, AClickOnAnEmptyPartOfAListPageLeavesTheKeysToTheShortcuts)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    juce::DocumentWindow window ("main", juce::Colours::black, 0);
    korvotest::showInPlainWindow (window, *mc, { 40, 40, 1400, 900 });
    window.setVisible (true);
    struct Detach
    {
        juce::DocumentWindow& window;
        MainComponent& mc;
        ~Detach() { mc.mainWindow = nullptr; window.clearContentComponent(); }
    } detach { window, *mc };

    auto& engine = mc->getPlaybackEngine();
    const auto tracks = mc->getMusicLibrary().getAllMusicTracks (0, 10);
    ASSERT_EQ (tracks.size(), 5);
    mc->playFileAtIndex (tracks, 0);
    ASSERT_TRUE (engine.isPlaying.load());

    auto& pages = *mc->getPageManager();
    auto allMusicTab = [&] (AllMusicTabId tab) -> juce::Component*
    {
        mc->getNavList().setSelectedRow (3);
        auto* allMusic = dynamic_cast<AllMusicPageComponent*> (pages.getPage (PageManager::Slot::AllMusic));
        if (allMusic == nullptr || ! runMessageLoopUntil ([&] { return allMusic->getSharedData().isBuilt; }, 20000))
            return nullptr;
        allMusic->switchToTab (tab);
        runMessageLoopUntil ([&] { return ! allMusic->tabContainer.isAnimating(); }, 5000);
        return allMusic;
    };
    struct Case
    {
        const char* label;
        std::function<juce::Component*()> show;
        bool returnPlaysSelectedRow = false; // a folder's list: Return is the window's, it plays the row
    };
    const Case cases[] = {
        { "favourites, none yet", [&] { mc->getNavList().setSelectedRow (5); return pages.getPage (PageManager::Slot::Favorites); } },
        { "a folder's track list", [&]
          {
              chooseFolder (rock);
              auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
              return panel != nullptr ? &panel->page : nullptr;
          }, true },
        { "favourites", [&]
          {
              mc->getMusicLibrary().addFavorite (tracks[1].filePath);
              mc->getNavList().setSelectedRow (5);
              auto* page = dynamic_cast<FavoritesComponent*> (pages.getPage (PageManager::Slot::Favorites));
              return page != nullptr && runMessageLoopUntil ([page] { return ! page->getTracks().isEmpty(); }, 5000) ? page : nullptr;
          } },
        { "history", [&] { mc->getNavList().setSelectedRow (7); return pages.getPage (PageManager::Slot::History); } },
        { "all music, overview", [&] { return allMusicTab (AllMusicTabId::Overview); } },
        { "all music, songs", [&] { return allMusicTab (AllMusicTabId::Songs); } },
        { "all music, albums", [&] { return allMusicTab (AllMusicTabId::Albums); } },
        { "playlists", [&] { mc->getNavList().setSelectedRow (6); return pages.getPage (PageManager::Slot::Playlists); } },
    };

    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto click = [peer, &window, this] (juce::Point<int> inMain)
    {
        const auto p = window.getLocalPoint (mc.get(), inMain).toFloat();
        const auto t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t + 40);
    };
    auto space = [peer] { peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')); };

    int filterClicks = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* page = c.show();
        ASSERT_NE (page, nullptr);
        ASSERT_TRUE (page->isShowing());
        const auto filters = showingOfType<SearchTextEditor> (*page);
        const auto spots = emptySpots (*mc, *page);
        ASSERT_FALSE (spots.empty());
        for (const auto& [part, at] : spots)
        {
            SCOPED_TRACE (part);
            bool wasPlaying = false;
            EXPECT_TRUE (korvotest::focusStep (window, [&]
            {
                for (auto* f : filters)
                    f->clear();
                mc->grabKeyboardFocus();
                wasPlaying = engine.isPlaying.load();
                click (at);
                space();
            }, [&] { return engine.isPlaying.load() != wasPlaying; })) << "Space did not reach the shortcuts";
            for (auto* f : filters)
                EXPECT_TRUE (f->isEmpty()) << "typed into the filter: \"" << f->getText() << "\"";
            // Nor has a button of the page the focus, which Return would press.
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            EXPECT_EQ (dynamic_cast<juce::Button*> (focused), nullptr) << (focused != nullptr ? typeid (*focused).name() : "");

            if (c.returnPlaysSelectedRow)
            {
                auto& list = *dynamic_cast<TrackListPageComponent*> (page);
                const int row = list.getNumRows() - 1;
                const auto* track = list.getCachedRowData (row);
                ASSERT_NE (track, nullptr);
                const auto wanted = track->filePath;
                list.getTable().selectRow (row);
                peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
                EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == wanted; }, 10000))
                    << "Return played " << engine.currentFile.filePath;
                EXPECT_EQ (pages.getCurrentView(), MainView::PlaylistPanel);
                ASSERT_TRUE (page->isShowing());
            }
        }

        // A click into the filter box puts the caret there: Space is typed, playback goes on.
        for (auto* f : filters)
        {
            const auto at = mc->getLocalPoint (f, f->getLocalBounds().getCentre());
            if (mc->getComponentAt (at) != f)
                continue; // scrolled out of sight
            ++filterClicks;
            bool wasPlaying = false;
            EXPECT_TRUE (korvotest::focusStep (window, [&]
            {
                f->clear();
                mc->grabKeyboardFocus();
                wasPlaying = engine.isPlaying.load();
                click (at);
                space();
            }, [&] { return f->getText() == " "; })) << "the filter box did not take the click";
            EXPECT_EQ (engine.isPlaying.load(), wasPlaying);
            f->clear();
        }
    }
    EXPECT_GE (filterClicks, 4) << "the boxes of both favourites pages, the folder's list and the songs tab";
}
