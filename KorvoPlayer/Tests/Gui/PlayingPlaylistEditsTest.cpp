// A user playlist edited or deleted while it plays, in the real window: the queue follows the
// edits as the list shows them, and a deleted list leaves its tracks playing without lending its
// sidebar place (which the next list takes) to the queue.
#include <gtest/gtest.h>

#include <future>

#include "Gui/WindowTestKit.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "UI/ContextMenuManager.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/TrackList/PlaylistsPageComponent.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
juce::String playingListTrackName (const juce::String& path) { return juce::File (path).getFileNameWithoutExtension(); }

juce::StringArray playingListNames (const juce::Array<MusicFile>& list)
{
    juce::StringArray names;
    for (const auto& f : list)
        names.add (playingListTrackName (f.filePath));
    return names;
}

// The main window with one imported folder of six silent tracks t00 … t05, long enough that
// none ends while a case runs.
class PlayingPlaylistEdits : public korvotest::FolderWindowTest
{
protected:
    void fillFolder() override
    {
        for (int i = 0; i < 6; ++i)
            korvotest::writeSilentWav (track (i), 90.0, 8000.0, 1);
    }
    void setUpOverWindow() override { mc = win->mc.get(); }

    void TearDown() override { win.reset(); }

    juce::File track (int i) const { return folder.getChildFile ("t" + juce::String (i).paddedLeft ('0', 2) + ".wav"); }

    // A user playlist of these tracks, in this order, as its edit dialog saves it.
    juce::String makePlaylist (const juce::String& name, std::initializer_list<int> tracks)
    {
        juce::StringArray paths;
        for (int i : tracks)
            paths.add (track (i).getFullPathName());
        return korvotest::createPlaylistOf (*mc, name, paths);
    }

    // The playlist opened from its card on the playlists page; its page.
    TrackListPageComponent* open (const juce::String& id) { return korvotest::openPlaylistFromCard (*mc, id); }

    int itemIndex (const juce::String& id) const
    {
        const auto items = mc->getMusicLibrary().getPlaylistItems();
        for (int i = 0; i < items.size(); ++i)
            if (items.getReference (i).id == id)
                return i;
        return -1;
    }

    juce::String playing() const { return playingListTrackName (mc->getPlaybackEngine().currentFile.filePath); }

    bool playsSoon (const juce::String& name) const
    {
        return runMessageLoopUntil ([&] { return playing() == name; }, 10000);
    }

    // The queue's tracks by name, in order.
    juce::String queued() const { return playingListNames (mc->getPlaybackEngine().playbackFiles).joinIntoString (" "); }

    MusicFile record (int i) const
    {
        MusicFile f;
        mc->getMusicLibrary().findFileByPath (track (i).getFullPathName(), f);
        return f;
    }

    MainComponent* mc = nullptr;
};
} // namespace

// Removing tracks from the playlist that plays (its track menu's "Remove from playlist") takes
// them out of the queue, and "Add to playlist" puts a track where the list puts it. The track
// that plays when it is removed plays on, and Next goes to the track that followed it in the
// list, which it then leaves. The queue was a copy made when playback started: removed tracks
// were still played when their turn came, added ones never.
TEST_F (PlayingPlaylistEdits, TheQueueFollowsEditsOfThePlaylistThatPlays)
{
    auto& engine = mc->getPlaybackEngine();
    auto& menu = mc->getContextMenuManager()->callbacks;
    ASSERT_TRUE (menu.onRemoveFromPlaylist != nullptr && menu.onAddToPlaylistAt != nullptr);

    enum Step { next, previous };
    struct Case
    {
        const char* what;
        int playedRow;
        std::function<void (int listIndex)> edit;
        juce::StringArray queueAfterEdit;
        std::vector<std::pair<Step, const char*>> then;
        juce::StringArray queueAtEnd;
    };
    const Case cases[] = {
        { "a later track removed", 0, [&] (int) { menu.onRemoveFromPlaylist (record (2), 2); },
          { "t00", "t01", "t03", "t04" }, { { next, "t01" }, { next, "t03" } }, { "t00", "t01", "t03", "t04" } },
        { "an earlier track removed", 3, [&] (int) { menu.onRemoveFromPlaylist (record (1), 1); },
          { "t00", "t02", "t03", "t04" }, { { previous, "t02" }, { previous, "t00" } }, { "t00", "t02", "t03", "t04" } },
        { "the playing track removed", 2, [&] (int) { menu.onRemoveFromPlaylist (record (2), 2); },
          { "t00", "t01", "t02", "t03", "t04" }, { { next, "t03" }, { previous, "t01" } }, { "t00", "t01", "t03", "t04" } },
        { "a track added", 3, [&] (int listIndex) { menu.onAddToPlaylistAt (listIndex, record (5)); },
          { "t00", "t01", "t02", "t03", "t04", "t05" }, { { next, "t04" }, { next, "t05" } }, { "t00", "t01", "t02", "t03", "t04", "t05" } },
    };
    int made = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto id = makePlaylist ("Mix " + juce::String (++made), { 0, 1, 2, 3, 4 });
        auto* page = open (id);
        ASSERT_NE (page, nullptr);
        ASSERT_EQ (page->getNumRows(), 5);
        page->playSelectedFile (c.playedRow);
        const auto played = "t" + juce::String (c.playedRow).paddedLeft ('0', 2);
        ASSERT_TRUE (playsSoon (played)) << playing();

        c.edit (itemIndex (id));
        EXPECT_EQ (queued(), c.queueAfterEdit.joinIntoString (" "));
        EXPECT_EQ (playing(), played);
        EXPECT_EQ (playingListTrackName (engine.playbackFiles[engine.currentIndex.load()].filePath), played)
            << "the queue's current entry is not the track that plays";

        for (const auto& [step, name] : c.then)
        {
            if (step == next)
                engine.playNextFile();
            else
                engine.playPreviousFile();
            EXPECT_TRUE (playsSoon (name)) << (step == next ? "next: " : "previous: ") << playing();
        }
        EXPECT_EQ (queued(), c.queueAtEnd.joinIntoString (" "));
    }
}

// The playlist that plays is deleted, and a later rescan gives its sidebar place to the list
// after it: the queue keeps the deleted list's tracks, a sort of the list now in that place leaves
// it alone, and what the next start restores is those tracks, not a view. A list that plays while
// one before it is deleted keeps its queue following it at its new place. The queue kept the old
// place, so sorting the list that took it replaced the queue with that list's tracks.
TEST_F (PlayingPlaylistEdits, AQueueKeepsToItsListWhenAnEarlierListIsDeleted)
{
    auto& engine = mc->getPlaybackEngine();
    auto& library = mc->getMusicLibrary();

    struct Case
    {
        const char* what;
        bool playsTheDeletedList;
        int playedRow;
        juce::StringArray queueAfterSort;
        juce::String playingAfterSort;
    };
    // The sort chosen stays the library's: the list in its own order plays first.
    const Case cases[] = {
        { "the list before it deleted", false, 0, { "t01", "t03", "t04" }, "t04" },
        { "the playing list deleted", true, 1, { "t00", "t01", "t02", "t03", "t04", "t05" }, "t01" },
    };
    int made = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++made;
        const auto deleted = makePlaylist ("Gone " + juce::String (made), { 0, 1, 2, 3, 4, 5 });
        const auto next = makePlaylist ("Next " + juce::String (made), { 4, 1, 3 });
        // A list after them keeps the shown place among the items when the rescan closes the gap.
        makePlaylist ("After " + juce::String (made), { 2 });
        const int deletedAt = itemIndex (deleted);
        ASSERT_EQ (itemIndex (next), deletedAt + 1);

        auto* page = open (c.playsTheDeletedList ? deleted : next);
        ASSERT_NE (page, nullptr);
        page->playSelectedFile (c.playedRow);
        ASSERT_TRUE (playsSoon (c.playsTheDeletedList ? "t01" : "t04")) << playing();
        const auto queueBefore = queued();

        library.deletePlaylist (deleted);
        // A rescan rebuilds the sidebar's items: the deleted list's place goes to the next one.
        bool rescanned = false;
        mc->getImportManager()->hooks.rescanAllFolders ([&] { rescanned = true; }, {});
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rescanned; }, 60000));
        ASSERT_EQ (itemIndex (next), deletedAt);
        EXPECT_EQ (queued(), queueBefore);

        auto* nextPage = open (next);
        ASSERT_NE (nextPage, nullptr);
        nextPage->getSortBox().setSelectedId (4, juce::sendNotificationSync); // title A-Z
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            const auto* first = nextPage->getNumRows() == 3 ? nextPage->getCachedRowData (0) : nullptr;
            return ! nextPage->isSortRunning() && first != nullptr && playingListTrackName (first->filePath) == "t01";
        }, 20000)) << "box " << nextPage->getSortBox().getSelectedId() << ", sort " << (int) library.getViewPlaylistSortMode()
                   << ", rows " << nextPage->getNumRows() << ", running " << (int) nextPage->isSortRunning()
                   << ", first " << (nextPage->getCachedRowData (0) != nullptr ? nextPage->getCachedRowData (0)->filePath : juce::String());
        nextPage->waitForWorkers (10000);
        EXPECT_EQ (queued(), c.queueAfterSort.joinIntoString (" "));
        EXPECT_EQ (playing(), c.playingAfterSort);
        EXPECT_EQ (playingListTrackName (engine.playbackFiles[engine.currentIndex.load()].filePath), c.playingAfterSort);

        // What the next start brings back: the deleted list's tracks as a list of their own, or
        // the list that plays at the place it has now.
        const auto kept = tmp.file ("queue-" + juce::String (made) + ".txt");
        engine.savePlayQueue (kept);
        PlaybackEngine::SavedQueue saved;
        ASSERT_EQ (engine.readPlayQueueFile (kept, saved), PlaybackEngine::QueueFileRead::loaded);
        if (c.playsTheDeletedList)
        {
            EXPECT_EQ (saved.context, juce::String());
            EXPECT_EQ (playingListNames (saved.items).joinIntoString (" "), c.queueAfterSort.joinIntoString (" "));
        }
        else
        {
            EXPECT_EQ (saved.context, "view:playlist:" + juce::String (deletedAt));
        }
        auto* settings = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (settings, nullptr);
        EXPECT_EQ (settings->getIntValue (SettingsKeys::lastPlayedPlaylistIndex, -2), c.playsTheDeletedList ? -1 : deletedAt);
    }
}

// A track added to the playlist that plays while a rescan of all folders reads the files joins
// the queue, and the next start restores that list. The rescan empties the sidebar's items until
// it has read everything: the queue took its list for deleted and let go of it for good.
TEST_F (PlayingPlaylistEdits, AListEditedDuringARescanKeepsItsQueue)
{
    auto& engine = mc->getPlaybackEngine();
    auto& library = mc->getMusicLibrary();
    const auto id = makePlaylist ("Mix", { 4, 1, 3 });
    auto* page = open (id);
    ASSERT_NE (page, nullptr);
    page->playSelectedFile (0);
    ASSERT_TRUE (playsSoon ("t04")) << playing();

    // The rescan waits at its first track until the edit is made.
    struct Hold
    {
        juce::WaitableEvent reading { true }, edited { true };
    };
    auto hold = std::make_shared<Hold>();
    auto rescanned = std::make_shared<bool> (false);
    mc->getImportManager()->hooks.rescanAllFolders ([rescanned] { *rescanned = true; }, [hold] (const MusicFile&)
    {
        hold->reading.signal();
        hold->edited.wait (20000);
    });
    const bool held = hold->reading.wait (20000);
    library.addTrackToPlaylist (id, track (5).getFullPathName());
    hold->edited.signal();
    ASSERT_TRUE (held) << "the rescan read no track";
    ASSERT_TRUE (runMessageLoopUntil ([rescanned] { return *rescanned; }, 60000));
    ASSERT_TRUE (korvotest::runPostedMessages());

    EXPECT_EQ (queued(), "t04 t01 t03 t05");
    EXPECT_EQ (playing(), "t04");
    const auto kept = tmp.file ("queue.txt");
    engine.savePlayQueue (kept);
    PlaybackEngine::SavedQueue saved;
    ASSERT_EQ (engine.readPlayQueueFile (kept, saved), PlaybackEngine::QueueFileRead::loaded);
    EXPECT_EQ (saved.context, "view:playlist:" + juce::String (itemIndex (id)));
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getIntValue (SettingsKeys::lastPlayedPlaylistIndex, -2), itemIndex (id));
}

// The next track starts while another list shows: what the next start restores is still the list
// that plays. The saved queue named the list on show, so the next start played that one instead.
TEST_F (PlayingPlaylistEdits, TheSavedQueueNamesTheListThatPlaysNotTheOneOnShow)
{
    auto& engine = mc->getPlaybackEngine();
    const auto played = makePlaylist ("Played", { 0, 1, 2 });
    const auto shown = makePlaylist ("Shown", { 5 });
    auto* page = open (played);
    ASSERT_NE (page, nullptr);
    page->playSelectedFile (0);
    ASSERT_TRUE (playsSoon ("t00")) << playing();

    ASSERT_NE (open (shown), nullptr);
    engine.playNextFile();
    ASSERT_TRUE (playsSoon ("t01")) << playing();

    const auto kept = tmp.file ("queue.txt");
    engine.savePlayQueue (kept);
    PlaybackEngine::SavedQueue saved;
    ASSERT_EQ (engine.readPlayQueueFile (kept, saved), PlaybackEngine::QueueFileRead::loaded);
    EXPECT_EQ (saved.context, "view:playlist:" + juce::String (itemIndex (played)));
    EXPECT_EQ (saved.index, 1);
}

// A library change while another list shows (a track made a favourite) leaves the queue's current
// entry on the track that plays. It took the track's row in the list on show for its place in
// the queue, so the queue marked another entry, or none, as the one playing.
TEST_F (PlayingPlaylistEdits, ALibraryChangeLeavesTheQueuesCurrentEntryOnTheTrackThatPlays)
{
    auto& engine = mc->getPlaybackEngine();
    const auto id = makePlaylist ("Few", { 4, 1, 3 });
    auto* page = open (id);
    ASSERT_NE (page, nullptr);
    page->playSelectedFile (2);
    ASSERT_TRUE (playsSoon ("t03")) << playing();
    ASSERT_EQ (engine.currentIndex.load(), 2);

    ASSERT_TRUE (korvotest::chooseFolderInSidebar (*mc, folder)); // t03 is its row 3
    mc->getMusicLibrary().toggleFavorite (track (0).getFullPathName());
    EXPECT_EQ (engine.currentIndex.load(), 2);
    EXPECT_EQ (playingListTrackName (engine.playbackFiles[engine.currentIndex.load()].filePath), juce::String ("t03"));
}

namespace
{
juce::String rowNames (TrackListPageComponent& page)
{
    juce::StringArray names;
    for (int r = 0; r < page.getNumRows(); ++r)
        names.add (page.getCachedRowData (r) != nullptr ? playingListTrackName (page.getCachedRowData (r)->filePath) : "?");
    return names.joinIntoString (" ");
}

// Lets every sort the pages started (and one it queued) run and apply.
void settleSorts (std::initializer_list<TrackListPageComponent*> pages)
{
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (korvotest::runPostedMessages());
        for (auto* p : pages)
            ASSERT_TRUE (p->waitForWorkers (20000));
    }
    for (auto* p : pages)
        ASSERT_TRUE (runMessageLoopUntil ([p] { return ! p->isSortRunning(); }, 20000));
}
} // namespace

// A list page built and hidden again before its first sort ran (another list opened at once)
// leaves the list on show, its sort box and the queue playing it in the order the user chose;
// the page sorts as a new page does once it shows, and a list shown again tells in its box the
// order its rows have. The hidden page's first sort put the shared order back to the default
// under the page on show, whose box still said "Title A-Z", and the queue followed.
TEST_F (PlayingPlaylistEdits, AListPageBuiltOutOfSightLeavesTheShownListsOrder)
{
    auto& library = mc->getMusicLibrary();
    const auto shownId = makePlaylist ("Shown", { 4, 1, 3 });
    const auto hiddenId = makePlaylist ("Hidden", { 5, 2, 0 });
    auto* shown = open (shownId);
    ASSERT_NE (shown, nullptr);
    settleSorts ({ shown });
    shown->getSortBox().setSelectedId (4, juce::sendNotificationSync); // title A-Z
    settleSorts ({ shown });
    ASSERT_EQ (rowNames (*shown), "t01 t03 t04");
    shown->playSelectedFile (0);
    ASSERT_TRUE (playsSoon ("t01")) << playing();
    ASSERT_EQ (queued(), "t01 t03 t04");

    // The other list's page is made and hidden in one go: its first sort comes out of sight.
    auto* hidden = open (hiddenId);
    ASSERT_NE (hidden, nullptr);
    ASSERT_EQ (open (shownId), shown);
    ASSERT_FALSE (hidden->isShowing());
    settleSorts ({ shown, hidden });
    EXPECT_EQ (library.getViewPlaylistSortMode(), TrackSortMode::TitleAsc);
    EXPECT_EQ (shown->getSortBox().getSelectedId(), 4);
    EXPECT_EQ (rowNames (*shown), "t01 t03 t04");
    EXPECT_EQ (queued(), "t01 t03 t04");
    EXPECT_EQ (playing(), "t01");

    // Shown, it is a new page: its list in its own order, its box saying so.
    ASSERT_EQ (open (hiddenId), hidden);
    settleSorts ({ shown, hidden });
    EXPECT_EQ (hidden->getSortBox().getSelectedId(), 1);
    EXPECT_EQ (rowNames (*hidden), "t05 t02 t00");

    // The first list again: its rows in the order the view has now, and its box telling it.
    ASSERT_EQ (open (shownId), shown);
    settleSorts ({ shown, hidden });
    EXPECT_EQ (TrackListPageComponent::sortModeForBoxId (shown->getSortBox().getSelectedId()), library.getViewPlaylistSortMode());
    EXPECT_EQ (rowNames (*shown), library.getViewPlaylistSortMode() == TrackSortMode::TitleAsc ? "t01 t03 t04" : "t04 t01 t03");
}

// A rescan after a list before the shown one was deleted keeps the shown list on show at its new
// place, its sidebar entry chosen; the window went to whatever now stood at the old place: the
// next list, or All Music when the shown list was the last.
TEST_F (PlayingPlaylistEdits, ARescanKeepsTheShownListOnShowWhenAListBeforeItWasDeleted)
{
    auto& library = mc->getMusicLibrary();
    struct Case
    {
        const char* what;
        bool listAfter;
    };
    const Case cases[] = { { "the last list", false }, { "a list after it", true } };
    int made = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++made;
        const auto gone = makePlaylist ("Gone " + juce::String (made), { 0, 1 });
        const auto kept = makePlaylist ("Kept " + juce::String (made), { 4, 1, 3 });
        if (c.listAfter)
            makePlaylist ("After " + juce::String (made), { 2 });
        ASSERT_NE (open (kept), nullptr);
        const int keptAt = itemIndex (kept);
        // Each case's lists are the last items.
        ASSERT_EQ (keptAt + (c.listAfter ? 2 : 1), library.getPlaylistItems().size());

        library.deletePlaylist (gone);
        bool rescanned = false;
        mc->getImportManager()->hooks.rescanAllFolders ([&] { rescanned = true; }, {});
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rescanned; }, 60000));
        ASSERT_TRUE (korvotest::runPostedMessages());
        ASSERT_EQ (itemIndex (kept), keptAt - 1);

        auto* panels = mc->getPlaylistPanelManager();
        EXPECT_EQ (mc->getCurrentView(), MainView::PlaylistPanel);
        EXPECT_EQ (panels->getCurrentIndex(), keptAt - 1);
        EXPECT_EQ (mc->getSidebarManager()->getCurrentPlaylistIndex(), keptAt - 1);
        EXPECT_EQ (library.getCurrentViewIndex(), keptAt - 1);
        auto* panel = panels->getCurrentPanel();
        ASSERT_NE (panel, nullptr);
        EXPECT_TRUE (panel->isShowing());
        EXPECT_EQ (panel->page.getSectionHeader().getTitle(), "Kept " + juce::String (made));
        EXPECT_EQ (panel->page.getNumRows(), 3);
    }
}

// The shown playlist deleted over HTTP or OSC leaves the window where a deletion from its card
// in the window leaves it: on the playlists' cards, the list's card gone. The page stayed on
// show, still named after the list, empty.
TEST_F (PlayingPlaylistEdits, ADeletionFromOutsideLeavesTheWindowWhereOneInTheWindowDoes)
{
    auto& engine = mc->getPlaybackEngine();
    const int httpPort = korvotest::unusedLoopbackTcpPort(), oscPort = korvotest::unusedLoopbackUdpPort();
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    for (auto& [key, value] : std::initializer_list<std::pair<const char*, juce::var>> {
             { remote::keys::httpPort, httpPort }, { remote::keys::httpEnabled, true }, { remote::keys::httpLanAccess, false },
             { remote::keys::oscReceiverPort, oscPort }, { remote::keys::oscSenderPort, korvotest::unusedLoopbackUdpPort() },
             { remote::keys::oscControlEnabled, true } })
        settings->setValue (key, value);
    settings->saveIfNeeded();
    engine.reconnectHttpServer();
    engine.reconnectOscManager();
    ASSERT_NE (engine.httpServer, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.httpServer->isRunning(); }, 10000));
    ASSERT_NE (engine.oscManager, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.oscManager->receiverConnected.load(); }, 10000));

    auto& pages = *mc->getPageManager();
    auto cards = [&] { return dynamic_cast<PlaylistsPageComponent*> (pages.getPage (PageManager::Slot::Playlists)); };
    auto hasCard = [&] (const juce::String& id)
    {
        for (const auto& info : cards()->getInfos())
            if (info.id == id)
                return true;
        return false;
    };

    struct Case
    {
        const char* what;
        std::function<void (const juce::String& id)> remove;
    };
    const Case cases[] = {
        { "from its card in the window", [&] (const juce::String& id)
          {
              pages.showPlaylistsPage();
              cards()->confirmDeletion = [] (const juce::String&, const juce::String&, std::function<void (bool)> done) { done (true); };
              cards()->handlePlaylistMenuChoice (2, id, "Road Trip");
          } },
        { "over HTTP", [&] (const juce::String& id)
          {
              auto status = std::async (std::launch::async, [httpPort, id]
              {
                  return korvotest::runShell ("curl -s -m 10 -o /dev/null -w '%{http_code}' -X DELETE 'http://127.0.0.1:"
                                              + juce::String (httpPort) + "/api/v1/playlists/" + id + "'");
              });
              const auto answered = [&] { return status.wait_for (std::chrono::seconds (0)) == std::future_status::ready; };
              while (! answered())
                  runMessageLoopUntil (answered, 1000);
              EXPECT_EQ (status.get().trim().getIntValue(), 200);
          } },
        { "over OSC", [&] (const juce::String& id)
          {
              juce::OSCSender sender;
              ASSERT_TRUE (sender.connect ("127.0.0.1", oscPort));
              ASSERT_TRUE (sender.send (juce::OSCAddressPattern ("/playlist/delete"), id));
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto id = makePlaylist ("Road Trip", { 0, 1, 2 });
        makePlaylist ("Kept", { 3 });
        auto* page = open (id);
        ASSERT_NE (page, nullptr);
        ASSERT_EQ (page->getNumRows(), 3);

        c.remove (id);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mc->getMusicLibrary().getUserPlaylists().size() == 1; }, 10000));
        ASSERT_TRUE (korvotest::runPostedMessages());
        EXPECT_EQ (mc->getCurrentView(), MainView::Playlists);
        EXPECT_FALSE (page->isShowing());
        ASSERT_NE (cards(), nullptr);
        EXPECT_TRUE (cards()->isShowing());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! hasCard (id) && cards()->getNumCards() > 0; }, 10000));

        // The next case starts from a library with no list of its own.
        for (const auto& p : mc->getMusicLibrary().getUserPlaylists())
            mc->getMusicLibrary().deletePlaylist (p.id);
    }
}

// A list played from its page, or opened from its card, while a rescan of all folders reads the
// files is the list the queue plays and the page that shows. The rescan emptied the sidebar's
// items until it ended: the queue played the list under no name (the next start lost it).
TEST_F (PlayingPlaylistEdits, AListPlayedOrOpenedDuringARescanIsKnownByItsPlace)
{
    auto& engine = mc->getPlaybackEngine();
    const auto id = makePlaylist ("Mix", { 4, 1, 3 });
    const auto other = makePlaylist ("Other", { 2, 0 });
    auto* page = open (id);
    ASSERT_NE (page, nullptr);

    struct Hold
    {
        juce::WaitableEvent reading { true }, done { true };
    };
    auto hold = std::make_shared<Hold>();
    auto rescanned = std::make_shared<bool> (false);
    mc->getImportManager()->hooks.rescanAllFolders ([rescanned] { *rescanned = true; }, [hold] (const MusicFile&)
    {
        hold->reading.signal();
        hold->done.wait (20000);
    });
    const bool held = hold->reading.wait (20000);
    const auto itemsDuringRescan = mc->getMusicLibrary().getPlaylistItems().size();
    page->playSelectedFile (1);
    const bool played = playsSoon ("t01");
    const auto playedId = engine.currentPlaylistId;
    auto* otherPage = open (other);
    const int otherRows = otherPage != nullptr ? otherPage->getNumRows() : -1;
    hold->done.signal();
    ASSERT_TRUE (held) << "the rescan read no track";
    ASSERT_TRUE (runMessageLoopUntil ([rescanned] { return *rescanned; }, 60000));
    ASSERT_TRUE (korvotest::runPostedMessages());

    EXPECT_GT (itemsDuringRescan, 0);
    EXPECT_TRUE (played) << playing();
    EXPECT_EQ (playedId, id);
    EXPECT_EQ (engine.currentPlaylistId, id);
    ASSERT_NE (otherPage, nullptr);
    EXPECT_EQ (otherRows, 2);
    EXPECT_EQ (queued(), "t04 t01 t03");
}

// Files moved into the folder that plays, or deleted from it, while its page or another page
// shows: the queue takes them in or lets them go where the folder's page lists them, the track
// that plays plays on from where it was, and Next goes to the newcomer after it. The queue stayed
// the folder as it was when playback started, so a file added to it never played.
TEST_F (PlayingPlaylistEdits, AFolderQueueFollowsFilesAddedToAndDeletedFromTheFolder)
{
    auto& engine = mc->getPlaybackEngine();
    const struct
    {
        const char* what;
        bool pageOnShow;
        int playedRow;
        const char* played;
        const char* added;
        int deleted;
        const char* queueAfter;
        const char* afterNext;
    } cases[] = {
        { "its page on show", true, 2, "t02", "t02a", 4, "t00 t01 t02 t02a t03 t05", "t02a" },
        // The folder's rows by now: t00 t01 t02 t02a t03 t05.
        { "another page on show", false, 4, "t03", "t03a", 5, "t00 t01 t02 t02a t03 t03a", "t03a" },
    };
    const auto incoming = tmp.file ("incoming");
    incoming.createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (korvotest::chooseFolderInSidebar (*mc, folder));
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        ASSERT_NE (panel, nullptr);
        panel->page.playSelectedFile (c.playedRow);
        const juce::String played (c.played);
        ASSERT_TRUE (playsSoon (played)) << playing();
        engine.seekToPosition (40.0);
        if (! c.pageOnShow)
            mc->getPageManager()->showFavoritesPage (false, false);

        // Written elsewhere and moved in whole, as a file manager drops it.
        const auto staged = incoming.getChildFile (juce::String (c.added) + ".wav");
        korvotest::writeSilentWav (staged, 90.0, 8000.0, 1);
        ASSERT_TRUE (staged.moveFileTo (folder.getChildFile (staged.getFileName())));
        ASSERT_TRUE (track (c.deleted).deleteFile());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return queued() == c.queueAfter && ! mc->getMusicLibrary().isScanningNow(); }, 60000))
            << queued();
        EXPECT_EQ (playing(), played);
        EXPECT_EQ (playingListTrackName (engine.playbackFiles[engine.currentIndex.load()].filePath), played)
            << "the queue's current entry is not the track that plays";
        EXPECT_GE (engine.transportSource.getCurrentPosition(), 40.0) << "the track that plays started again";

        engine.playNextFile();
        EXPECT_TRUE (playsSoon (c.afterNext)) << playing();
    }
}
