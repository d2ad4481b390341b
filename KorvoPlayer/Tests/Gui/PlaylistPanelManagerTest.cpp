#include <gtest/gtest.h>

#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "Library/CoverManager.h"
#include "Remote/HttpApiContext.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/Video/VideoPageComponent.h"
#include "Utils/Engine/PlaybackEngine.h"

using korvotest::runMessageLoopUntil;

namespace
{
struct ManagerRig
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    PlaybackEngine engine;
    juce::Component window;
    std::atomic<int> current { -1 };
    bool ready = true;
    int menusOne = 0, menusMany = 0, playlistsPageShown = 0;
    juce::Array<int> lastMenuRows;
    std::unique_ptr<PlaylistPanelManager> manager;

    explicit ManagerRig (CoverManager* covers = nullptr)
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (lib, 700, false));
        engine.musicLibrary = &lib;
        window.setSize (1440, 900);
        PlaylistPanelManager::Host host { window, lib, &engine, covers, current };
        host.isReady = [this] { return ready; };
        host.showPlaylistsPage = [this] { ++playlistsPageShown; };
        host.showTrackMenu = [this] (const MusicFile&, int row, juce::Point<int>) { ++menusOne; lastMenuRows = { row }; };
        host.showTracksMenu = [this] (const juce::Array<MusicFile>&, const juce::Array<int>& rows, juce::Point<int>)
        {
            ++menusMany;
            lastMenuRows = rows;
        };
        manager = std::make_unique<PlaylistPanelManager> (std::move (host));
        manager->setContentBounds ({ 0, 0, 1200, 800 });
    }

    ~ManagerRig()
    {
        manager.reset(); // each page waits for its own workers
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    int itemIndex (const juce::String& id)
    {
        for (auto& item : lib.getPlaylistItems())
            if (item.id == id)
                return item.index;
        return -1;
    }

    void show (int index)
    {
        current = index;
        manager->switchToPlaylistPanel (index);
    }

    void settle()
    {
        if (auto* p = manager->getCurrentPanel())
        {
            ASSERT_TRUE (runMessageLoopUntil ([p] { return p->page.waitForWorkers (0) && ! p->page.isSortRunning(); }, 60000));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        }
    }

    juce::MouseEvent leftPress (juce::Component& c)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::leftButtonModifier, 1.0f,
                                 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1,
                                 false);
    }

    juce::MouseEvent rightClick (juce::Component& c)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::rightButtonModifier, 1.0f,
                                 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1,
                                 false);
    }
};

// Video files in the library: clip0.mp4, clip1.mp4 …
juce::Array<MusicFile> videoClips (int count)
{
    juce::Array<MusicFile> videos;
    for (int i = 0; i < count; ++i)
    {
        auto v = korvotest::generatedTrack (1000 + i, "/library/Music");
        v.fileName = "clip" + juce::String (i) + ".mp4";
        v.filePath = "/library/Music/" + v.fileName;
        v.isVideo = true;
        videos.add (v);
    }
    return videos;
}
} // namespace

TEST (PlaylistPanelManager, KeepsTwentyPagesAndEvictsTheLeastRecentlyUsedHiddenOne)
{
    ManagerRig rig;
    const int items = rig.lib.getPlaylistItems().size();
    ASSERT_GE (items, 22);
    const int listenersBefore = rig.engine.getNumPlaybackListeners();

    for (int i = 0; i < 20; ++i)
        rig.show (i);
    EXPECT_EQ (rig.manager->getNumPanels(), 20);
    rig.show (3); // used again: no longer the oldest
    EXPECT_EQ (rig.manager->getNumPanels(), 20);

    rig.show (20);
    EXPECT_EQ (rig.manager->getNumPanels(), 20);
    EXPECT_EQ (rig.manager->findPanel (0), nullptr);  // least recently used
    EXPECT_NE (rig.manager->findPanel (3), nullptr);
    EXPECT_NE (rig.manager->findPanel (20), nullptr);
    EXPECT_EQ (rig.engine.getNumPlaybackListeners(), listenersBefore + 20); // the evicted page left the engine

    // Only the shown panel is visible, at the content bounds.
    int visible = 0;
    for (int i = 0; i <= 20; ++i)
        if (auto* p = rig.manager->findPanel (i))
            visible += p->isVisible() ? 1 : 0;
    EXPECT_EQ (visible, 1);
    EXPECT_EQ (rig.manager->getCurrentPanel()->getBounds(), juce::Rectangle<int> (0, 0, 1200, 800));

    rig.manager.reset();
    EXPECT_EQ (rig.engine.getNumPlaybackListeners(), listenersBefore);
}

TEST (PlaylistPanelManager, SwitchingRefreshesTheSamePageClearsItsSearchAndReplaysTheEntrance)
{
    ManagerRig rig;
    rig.show (0);
    auto* panel = rig.manager->getCurrentPanel();
    ASSERT_NE (panel, nullptr);
    rig.settle();
    panel->page.setSearchText ("Amber");
    ASSERT_TRUE (runMessageLoopUntil ([panel] { return panel->page.isFilterActive(); }, 60000));

    rig.show (1);
    rig.show (0);
    EXPECT_EQ (rig.manager->getCurrentPanel(), panel); // no new page
    EXPECT_TRUE (panel->page.getSearchText().isEmpty());
    EXPECT_FALSE (panel->page.isFilterActive());
    EXPECT_LT (panel->page.getAlpha(), 0.05f); // entrance starts transparent
    EXPECT_EQ (rig.lib.getCurrentViewIndex(), 0);

    // Negative index: the shown page hides and nothing else changes.
    rig.manager->switchToPlaylistPanel (-1);
    EXPECT_FALSE (panel->isVisible());
    EXPECT_EQ (rig.manager->getCurrentIndex(), 0);
    EXPECT_EQ (rig.lib.getCurrentViewIndex(), 0);

    // Not ready: nothing at all.
    rig.ready = false;
    rig.show (2);
    EXPECT_EQ (rig.manager->getCurrentIndex(), 0);
    EXPECT_EQ (rig.manager->findPanel (2), nullptr);
}

TEST (PlaylistPanelManager, BackButtonTitleAndMenusFollowTheItem)
{
    ManagerRig rig;
    struct Case
    {
        juce::String id;
        bool back;
    };
    const Case cases[] = { { "all", false }, { "recently_added", true }, { "/library/Music", false } };
    for (auto& c : cases)
    {
        const int index = rig.itemIndex (c.id);
        ASSERT_GE (index, 0) << c.id;
        rig.show (index);
        EXPECT_EQ (rig.manager->getCurrentPanel()->page.getBackButton().isVisible(), c.back) << c.id;
    }
    EXPECT_EQ (rig.manager->getPlaylistTitle (rig.itemIndex ("/library/Music")), TRANS ("Folder"));
    EXPECT_EQ (rig.manager->getPlaylistTitle (100000), "Playlist");

    rig.show (rig.itemIndex ("all"));
    auto& page = rig.manager->getCurrentPanel()->page;
    page.onBackClicked();
    EXPECT_EQ (rig.playlistsPageShown, 1);

    const auto click = rig.rightClick (page);
    page.onRowsRightClicked ({ 4 }, click);
    EXPECT_EQ (rig.menusOne, 1);
    page.onRowsRightClicked ({ 4, 9, 100000 }, click);
    EXPECT_EQ (rig.menusMany, 1);
    EXPECT_EQ (rig.lastMenuRows, juce::Array<int> ({ 4, 9 }));
    page.onRowsRightClicked ({ 100000, -3 }, click);
    EXPECT_EQ (rig.menusOne + rig.menusMany, 2);
}

TEST (PlaylistPanelManager, ASortFollowsIntoTheEngineOnlyWhenItPlaysThatView)
{
    ManagerRig rig;
    rig.show (0);
    rig.settle();
    auto& page = rig.manager->getCurrentPanel()->page;

    struct Case
    {
        const char* what;
        int sourceKind, contextIndex;
        bool follows;
    };
    const Case cases[] = { { "plays this view", 2, 0, true }, { "plays another view", 2, 5, false }, { "plays no view", 1, 0, false } };
    for (auto& c : cases)
    {
        rig.engine.playbackSourceKind = c.sourceKind;
        rig.engine.currentPlaylistIndex = c.contextIndex;
        rig.engine.playbackFiles.clear();
        rig.engine.playbackFiles.add (korvotest::generatedTrack (1));
        page.performSort (c.follows ? TrackSortMode::TitleDesc : TrackSortMode::DurationAsc);
        rig.settle();
        if (c.follows)
        {
            const auto files = rig.lib.getViewPlaylistFiles();
            ASSERT_EQ (rig.engine.playbackFiles.size(), files->size()) << c.what;
            EXPECT_EQ (rig.engine.playbackFiles[0].filePath, files->getFirst().filePath) << c.what;
        }
        else
        {
            EXPECT_EQ (rig.engine.playbackFiles.size(), 1) << c.what;
        }
    }
}

TEST (PlaylistPanelManager, ANewerWarmUpOrAnotherItemStopsTheOlderWarmUp)
{
    ManagerRig rig;
    // Warm-up threads may outlive this test's locals: they share these by ownership.
    struct Shared
    {
        juce::WaitableEvent gate { true };
        std::atomic<int> warmed { 0 };
    };
    auto shared = std::make_shared<Shared>();
    auto& gate = shared->gate;
    auto& warmed = shared->warmed;
    gate.signal();
    // Each warm-up thread holds a copy of the warm function, and so of `shared`, until it ends:
    // the count falls to `holders` (this test, and the manager while it keeps the function) once
    // every one has ended. Then what they posted before is run.
    const auto warmUpsEnded = [&shared] (long holders)
    {
        if (! runMessageLoopUntil ([&] { return shared.use_count() == holders; }, 60000))
            return false;
        auto drained = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([drained] { *drained = true; });
        return runMessageLoopUntil ([&] { return drained->load(); }, 60000);
    };
    rig.manager->warmThumbnail = [shared] (const MusicFile&)
    {
        shared->gate.wait (20000);
        ++shared->warmed;
    };
    rig.show (0);
    rig.settle();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300); // warm-ups posted by the switch and the sort

    // One warm-up alone handles the visible rows and 25 below them (the view is at the top).
    auto& table = rig.manager->getCurrentPanel()->page.getTable();
    const int rowsPerWarmUp = juce::jmin (table.getViewport()->getHeight() / 60 + 25, rig.lib.getViewPlaylistTotalCount() - 1) + 1;
    warmed = 0;
    rig.manager->preloadVisibleCovers();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return warmed.load() == rowsPerWarmUp; }, 60000));

    // Several warm-ups while the first entry of each waits: all but the newest stop.
    warmed = 0;
    gate.reset();
    rig.manager->preloadVisibleCovers();
    rig.manager->preloadVisibleCovers();
    rig.manager->preloadVisibleCovers();
    gate.signal();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return warmed.load() >= rowsPerWarmUp; }, 60000));
    ASSERT_TRUE (warmUpsEnded (2)) << "the warm-ups did not end";
    EXPECT_LE (warmed.load(), rowsPerWarmUp + 2); // the two older ones did at most their first entry

    // Opening another item stops a running warm-up.
    gate.reset();
    warmed = 0;
    rig.manager->preloadVisibleCovers();
    rig.show (1);
    rig.manager->warmThumbnail = [] (const MusicFile&) {};
    gate.signal();
    ASSERT_TRUE (warmUpsEnded (1)) << "the warm-up did not end";
    EXPECT_LE (warmed.load(), 1);

    // The manager goes while a warm-up waits: the thread stops at its next entry and posts nothing
    // that reaches the destroyed manager.
    gate.reset();
    warmed = 0;
    rig.manager->warmThumbnail = [shared] (const MusicFile&)
    {
        shared->gate.wait (20000);
        ++shared->warmed;
    };
    rig.manager->preloadVisibleCovers();
    rig.manager.reset();
    shared->gate.signal();
    ASSERT_TRUE (warmUpsEnded (1)) << "the warm-up did not end";
    EXPECT_LE (warmed.load(), 1); // at most the entry it had started
}

TEST (PlaylistPanelManager, AllVideosOpensTheVideoPageWhosePressesPlayTheirRow)
{
    CoverManager covers;
    ManagerRig rig (&covers);
    ASSERT_TRUE (rig.lib.database->upsertTracks (videoClips (3)));
    rig.lib.rebuildPlaylistItems();
    juce::Array<int> played;
    rig.engine.playRequestCallback = [&played] (const MusicFile&, int row) { played.add (row); };

    rig.show (rig.itemIndex ("all_video"));
    auto* page = rig.manager->getVideoPage();
    ASSERT_NE (page, nullptr);
    EXPECT_TRUE (page->isVisible());
    EXPECT_EQ (page->getParentComponent(), &rig.window);
    EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (0, 0, 1200, 800));
    ASSERT_EQ (page->cards.size(), 3);
    EXPECT_EQ (rig.manager->getCurrentPanel(), nullptr); // no track list for the videos

    page->cards[2]->mouseDown (rig.leftPress (*page->cards[2]));
    EXPECT_EQ (played, (juce::Array<int> { 2 }));
    EXPECT_EQ (rig.engine.playbackFiles.size(), 3);

    // Another item hides the page and shows its track list.
    rig.show (0);
    EXPECT_FALSE (page->isVisible());
    EXPECT_NE (rig.manager->getCurrentPanel(), nullptr);
}

// A video card pressed after a list of its own played (an album a remote sent) makes the queue the
// video view's: the page's sorting follows into it, so Next plays the card after the pressed one.
TEST (PlaylistPanelManager, AVideoCardPlayedAfterARemoteListMakesTheQueueFollowTheVideoSorting)
{
    CoverManager covers;
    ManagerRig rig (&covers);
    auto videos = videoClips (3);
    for (int i = 0; i < videos.size(); ++i)
        videos.getReference (i).duration = 10.0 * (i + 1);
    ASSERT_TRUE (rig.lib.database->upsertTracks (videos));
    rig.lib.rebuildPlaylistItems();
    rig.engine.playRequestCallback = [] (const MusicFile&, int) {};
    remote::playWithShuffle (rig.engine, { korvotest::generatedTrack (1) }, false, 0);

    rig.show (rig.itemIndex ("all_video"));
    auto* page = rig.manager->getVideoPage();
    ASSERT_NE (page, nullptr);
    ASSERT_EQ (page->cards.size(), 3);
    page->cards[0]->mouseDown (rig.leftPress (*page->cards[0]));
    ASSERT_EQ (rig.engine.playbackFiles.size(), 3);

    juce::ComboBox* sortBox = nullptr;
    for (auto* child : page->getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->getNumItems() > 4)
            sortBox = box;
    ASSERT_NE (sortBox, nullptr);
    sortBox->setSelectedId (13, juce::sendNotificationSync); // longest first
    juce::StringArray queued;
    for (const auto& f : rig.engine.playbackFiles)
        queued.add (f.fileName);
    EXPECT_EQ (queued.joinIntoString (","), juce::String ("clip2.mp4,clip1.mp4,clip0.mp4"));
}
