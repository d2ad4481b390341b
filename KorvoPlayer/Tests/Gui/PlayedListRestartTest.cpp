// A list started by a remote (HTTP, OSC) or by a page of the window after a sidebar view played
// comes back as that list at the next start, not as the view the earlier playback named; and a
// row played from a view's table after such a list makes the queue follow that view's sorting.
// A queue the user emptied comes back empty.
#include <gtest/gtest.h>
#include <optional>
#include "Gui/WindowTestKit.h"
#include "Support/DataFolderOverride.h"
#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"
#include "Library/LibraryDatabase.h"
#include "Remote/ApiEnvelope.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/IdleRecommendationPopup.h"
#include "UI/History/HistoryPageComponent.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/TitleBarActions.h"
#include "UI/WebViewHomeComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace
{
juce::String pathsOf (const juce::Array<MusicFile>& list)
{
    juce::StringArray paths;
    for (const auto& f : list)
        paths.add (juce::File (f.filePath).getFileNameWithoutExtension());
    return paths.joinIntoString (",");
}

// Two albums in library.db (no library folder, so no scan rewrites them) and a window that serves
// HTTP and OSC on ports of its own; start() builds it as a start of the player does.
class PlayedListRestart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dataFolder.emplace (data());
        music().createDirectory();

        const char* rows[][3] = { { "a1", "Alpha", "Ann" }, { "a2", "Alpha", "Ann" }, { "a3", "Alpha", "Ann" },
                                  { "b1", "Beta", "Bob" }, { "b2", "Beta", "Bob" } };
        juce::Array<MusicFile> records;
        int number = 0;
        for (auto& r : rows)
        {
            const auto f = music().getChildFile (juce::String (r[0]) + ".wav");
            korvotest::writeSilentWav (f, 3.0);
            MusicFile m;
            m.filePath = f.getFullPathName();
            m.fileName = f.getFileName();
            m.title = juce::String ("Title ") + r[0];
            m.album = r[1];
            m.artist = r[2];
            m.trackNumber = juce::String (++number);
            m.folder = music().getFileName();
            m.duration = 3.0;
            m.sampleRate = 44100;
            records.add (m);
        }
        {
            LibraryDatabase db;
            ASSERT_TRUE (db.open (data().getChildFile ("library.db")));
            ASSERT_TRUE (db.upsertTracks (records));
        }

        httpPort = korvotest::unusedLoopbackTcpPort();
        oscPort = korvotest::unusedLoopbackUdpPort();
        auto* s = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (s, nullptr);
        for (auto& [key, value] : std::initializer_list<std::pair<const char*, juce::var>> {
                 { remote::keys::httpPort, httpPort }, { remote::keys::httpEnabled, true }, { remote::keys::httpLanAccess, false },
                 { remote::keys::oscReceiverPort, oscPort }, { remote::keys::oscSenderPort, korvotest::unusedLoopbackUdpPort() },
                 { remote::keys::oscControlEnabled, true } })
            s->setValue (key, value);
        s->saveIfNeeded();
    }

    void TearDown() override
    {
        korvotest::closeVisibleAlerts();
        mc.reset();
        NotificationManager::getInstance().shutdown();
        dataFolder.reset();
    }

    void start()
    {
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        mc->setSize (1400, 900);
        // The queue of the last run is back, and the view it loaded will not be reloaded under a test.
        ASSERT_TRUE (runMessageLoopUntil ([this] { return mc->isSessionRestored(); }, 20000));
        auto& engine = mc->getPlaybackEngine();
        ASSERT_NE (engine.httpServer, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.httpServer->isRunning(); }, 10000));
        ASSERT_NE (engine.oscManager, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.oscManager->receiverConnected.load(); }, 10000));
        auto& library = mc->getMusicLibrary();
        ASSERT_EQ (library.getAllMusicTracks (0, 100).size(), 5);
        library.rebuildSummaries();
    }

    // A quit as the window's own and SIGTERM do it.
    void quit()
    {
        mc->prepareForFastExit();
        mc.reset();
    }

    // The All Music entry shown, as a click on it in the sidebar does; its table page.
    TrackListPageComponent& showAllMusic()
    {
        auto& library = mc->getMusicLibrary();
        int entry = -1;
        for (const auto& item : library.getPlaylistItems())
            if (item.type == PlaylistItemType::AllMusic)
                entry = item.index;
        EXPECT_GE (entry, 0);
        mc->getSidebarManager()->setCurrentPlaylistIndex (entry);
        mc->getPageManager()->showPlaylistPanel (entry);
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        EXPECT_NE (panel, nullptr);
        // What the page posted as it was made (its sort box's first choice starts a sort) runs
        // before this message; then that sort ends.
        auto drained = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([drained] { *drained = true; });
        EXPECT_TRUE (runMessageLoopUntil ([panel, drained] { return *drained && panel->page.waitForWorkers (0) && ! panel->page.isSortRunning(); },
                                          60000));
        return panel->page;
    }

    // A row of the All Music table double-clicked, then `play`: the list it started (as file names,
    // in any order) with its first track, and after a quit and a start that list in the order it
    // played, its track loaded and not started, and Next going on within it.
    void comesBackAfterARestart (const std::function<void()>& play, const std::function<juce::String()>& list,
                                 const std::function<juce::String()>& current)
    {
        data().getChildFile ("playQueue.txt").deleteFile();
        start();
        if (HasFatalFailure())
            return;
        auto& engine = mc->getPlaybackEngine();

        auto& page = showAllMusic();
        page.playSelectedFile (1);
        const auto viewTrack = juce::File (mc->getMusicLibrary().getViewPlaylistFiles()->getReference (1).filePath).getFileNameWithoutExtension();
        ASSERT_TRUE (waitForCurrent (viewTrack));
        ASSERT_TRUE (engine.playbackContext.startsWith ("view:playlist:")) << engine.playbackContext;

        play();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE (waitForCurrent (current())) << engine.currentFile.filePath;
        const auto played = pathsOf (engine.playbackFiles);
        juce::StringArray sorted, expected;
        sorted.addTokens (played, ",", {});
        sorted.sort (false);
        expected.addTokens (list(), ",", {});
        expected.sort (false);
        EXPECT_EQ (sorted, expected);
        const auto first = current();
        quit();

        start();
        if (HasFatalFailure())
            return;
        auto& restored = mc->getPlaybackEngine();
        EXPECT_EQ (pathsOf (restored.playbackFiles), played);
        EXPECT_EQ (juce::File (restored.currentFile.filePath).getFileNameWithoutExtension(), first);
        EXPECT_FALSE (restored.isPlaying.load());

        const int at = restored.currentIndex.load();
        if (juce::isPositiveAndBelow (at + 1, restored.playbackFiles.size()))
        {
            const auto following = juce::File (restored.playbackFiles[at + 1].filePath).getFileNameWithoutExtension();
            restored.playNextFile();
            EXPECT_TRUE (waitForCurrent (following)) << restored.currentFile.filePath;
        }
        quit();
    }

    bool waitForCurrent (const juce::String& name)
    {
        auto& engine = mc->getPlaybackEngine();
        return runMessageLoopUntil ([&] { return juce::File (engine.currentFile.filePath).getFileNameWithoutExtension() == name; },
                                    15000);
    }

    // A POST from another process, answered while the message loop runs the route's hop.
    int post (const juce::String& route, const juce::String& body)
    {
        auto result = std::async (std::launch::async, [this, route, body]
        {
            return korvotest::runShell ("curl -s -m 10 -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' -d '"
                                        + body + "' 'http://127.0.0.1:" + juce::String (httpPort) + route + "'");
        });
        const auto ready = [&] { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; };
        while (! ready())
            runMessageLoopUntil (ready, 1000);
        return result.get().trim().getIntValue();
    }

    void oscSend (const juce::String& address, const juce::String& argument)
    {
        juce::OSCSender sender;
        ASSERT_TRUE (sender.connect ("127.0.0.1", oscPort));
        ASSERT_TRUE (sender.send (juce::OSCAddressPattern (address), argument));
    }

    juce::String pathOf (const char* name) const { return music().getChildFile (juce::String (name) + ".wav").getFullPathName(); }
    juce::String idOf (const char* name) const { return remote::trackId (pathOf (name)); }
    juce::File data() const { return tmp.file ("data"); }
    juce::File music() const { return tmp.file ("Music"); }

    TempDir tmp;
    std::optional<korvotest::DataFolderOverride> dataFolder;
    std::unique_ptr<MainComponent> mc;
    int httpPort = 0, oscPort = 0;
};
} // namespace

TEST_F (PlayedListRestart, AListPlayedAfterAViewComesBackAsThatListNotAsTheView)
{
    const auto albumBeta = remote::albumId ("Bob", "Beta");
    struct Case
    {
        const char* what;
        std::function<void()> play;
        const char* list;    // the list played, as the file names (an artist's or favourites' order aside)
        const char* current; // the track it starts with
    };
    const std::vector<Case> cases {
        { "HTTP playTracks", [&] { EXPECT_EQ (post ("/api/v1/player/playTracks", "{\"trackIds\":[\"" + idOf ("b2") + "\",\"" + idOf ("a3") + "\"]}"), 200); },
          "b2,a3", "b2" },
        { "HTTP playAlbum", [&] { EXPECT_EQ (post ("/api/v1/player/playAlbum", "{\"albumId\":\"" + albumBeta + "\"}"), 200); }, "b1,b2", "b1" },
        { "HTTP playArtist", [&] { EXPECT_EQ (post ("/api/v1/player/playArtist", "{\"artistId\":\"" + remote::artistId ("Bob") + "\"}"), 200); },
          "b1,b2", "b1" },
        { "HTTP playPlaylist", [&]
          {
              auto& library = mc->getMusicLibrary();
              const auto id = library.createPlaylist ("Mix", {});
              library.addTracksToPlaylist (id, { pathOf ("a3"), pathOf ("b1") });
              EXPECT_EQ (post ("/api/v1/player/playPlaylist", "{\"playlistId\":\"" + id + "\"}"), 200);
          },
          "a3,b1", "a3" },
        { "HTTP assistant play", [&] { EXPECT_EQ (post ("/api/v1/ai/play", "{\"track_id\":\"" + idOf ("b2") + "\"}"), 200); }, "b2", "b2" },
        { "OSC playAlbum", [&] { oscSend ("/player/playAlbum", albumBeta); }, "b1,b2", "b1" },
        { "a row of the favourites page", [&]
          {
              auto& library = mc->getMusicLibrary();
              library.addFavorite (pathOf ("a3"));
              library.addFavorite (pathOf ("b1"));
              mc->getPageManager()->showFavoritesPage (false, false);
              auto* page = dynamic_cast<FavoritesComponent*> (mc->getPageManager()->getCurrentPage());
              ASSERT_NE (page, nullptr);
              ASSERT_TRUE (runMessageLoopUntil ([page] { return page->getTracks().size() == 2; }, 10000));
              page->playSelectedFile (page->getTracks()[0].filePath == pathOf ("b1") ? 0 : 1);
          },
          "a3,b1", "b1" },
        { "the home page's picks", [&]
          {
              auto* home = dynamic_cast<WebViewHomeComponent*> (mc->getPageManager()->getPage (PageManager::Slot::Home));
              ASSERT_NE (home, nullptr);
              ASSERT_TRUE (home->onPlayTracks);
              home->onPlayTracks ({ pathOf ("b2"), pathOf ("a3") });
          },
          "b2,a3", "b2" },
        { "a playlist card", [&]
          {
              auto& library = mc->getMusicLibrary();
              const auto id = library.createPlaylist ("Card", {});
              library.addTracksToPlaylist (id, { pathOf ("a1"), pathOf ("b2") });
              mc->playPlaylistCard (id);
          },
          "a1,b2", "a1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        comesBackAfterARestart (c.play, [&] { return juce::String (c.list); }, [&] { return juce::String (c.current); });
        if (HasFatalFailure())
            return;
    }
}

// The picks of the daily-pick popup, played with its Play all.
TEST_F (PlayedListRestart, TheDailyPicksComeBackAsThemselves)
{
    IdleRecommendationPopup* popup = nullptr;
    comesBackAfterARestart (
        [&]
        {
            mc->getTitleBarActions()->targets.toggleDailyPick();
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && popup == nullptr; ++i)
                popup = dynamic_cast<IdleRecommendationPopup*> (juce::Desktop::getInstance().getComponent (i));
            ASSERT_NE (popup, nullptr);
            ASSERT_FALSE (popup->getTracks().isEmpty());
            popup->onPlayAll();
        },
        [&] { return popup != nullptr ? pathsOf (popup->getTracks()) : juce::String(); },
        [&] { return popup != nullptr ? juce::File (popup->getTracks()[0].filePath).getFileNameWithoutExtension() : juce::String(); });
}

// A row of the History page, played as a click on it does.
TEST_F (PlayedListRestart, AHistoryRowComesBackAsThePagesList)
{
    juce::String played;
    comesBackAfterARestart (
        [&]
        {
            auto& engine = mc->getPlaybackEngine();
            played = juce::File (engine.currentFile.filePath).getFileNameWithoutExtension();
            mc->getPageManager()->showHistoryPage();
            auto* page = dynamic_cast<HistoryPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::History));
            ASSERT_NE (page, nullptr);
            ASSERT_TRUE (runMessageLoopUntil ([page] { return page->getNumRows() == 1; }, 10000)) << page->getNumRows();
            ASSERT_TRUE (page->onPlayRequested);
            page->onPlayRequested (engine.currentFile.filePath, 0);
        },
        [&] { return played; }, [&] { return played; });
}

// A row double-clicked in a view after a list of its own played makes the queue that view's: the
// queue takes a later sorting of the table, so Next plays the row under the playing one.
TEST_F (PlayedListRestart, AViewRowPlayedAfterARemoteAlbumFollowsTheViewsSorting)
{
    start();
    ASSERT_FALSE (HasFatalFailure());
    auto& engine = mc->getPlaybackEngine();
    ASSERT_EQ (post ("/api/v1/player/playAlbum", "{\"albumId\":\"" + remote::albumId ("Bob", "Beta") + "\"}"), 200);
    ASSERT_TRUE (waitForCurrent ("b1"));

    auto& page = showAllMusic();
    auto& library = mc->getMusicLibrary();
    int row = -1;
    for (int i = 0; i < library.getViewPlaylistFiles()->size(); ++i)
        if (library.getViewPlaylistFiles()->getReference (i).filePath == pathOf ("a2"))
            row = i;
    ASSERT_GE (row, 0);
    page.playSelectedFile (row);
    ASSERT_TRUE (waitForCurrent ("a2"));

    page.performSort (TrackSortMode::TitleDesc);
    const juce::String sorted ("b2,b1,a3,a2,a1");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page.isSortRunning() && pathsOf (*library.getViewPlaylistFiles()) == sorted; }, 30000))
        << pathsOf (*library.getViewPlaylistFiles());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return pathsOf (engine.playbackFiles) == sorted; }, 5000)) << pathsOf (engine.playbackFiles);

    engine.playNextFile();
    EXPECT_TRUE (waitForCurrent ("a1")) << engine.currentFile.filePath;
}

// A queue the user emptied stays empty at the next start, after a quit as the system asks for it
// (SIGTERM, the window's quit) and after the window's teardown alone. The last played track and
// its view came back as the queue before, though the quit had removed the queue file.
TEST_F (PlayedListRestart, AQueueTheUserEmptiedStaysEmptyAtTheNextStart)
{
    struct Case
    {
        const char* what;
        std::function<void()> empty;
        bool fastExit;
    };
    const std::vector<Case> cases {
        { "the window's ClearQueue command, then the quit", [&] { mc->getMenuCommandManager()->perform (MenuCommandManager::clearQueue); }, true },
        { "HTTP queue clear, then the teardown", [&] { EXPECT_EQ (post ("/api/v1/player/queue/clear", "{}"), 200); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        data().getChildFile ("playQueue.txt").deleteFile();
        start();
        if (HasFatalFailure())
            return;
        showAllMusic().playSelectedFile (1);
        const auto played = juce::File (mc->getMusicLibrary().getViewPlaylistFiles()->getReference (1).filePath).getFileNameWithoutExtension();
        ASSERT_TRUE (waitForCurrent (played));
        ASSERT_EQ (mc->getPlaybackEngine().playbackFiles.size(), 5);

        c.empty();
        auto& engine = mc->getPlaybackEngine();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.playbackFiles.isEmpty() && engine.currentFile.filePath.isEmpty(); }, 10000));
        if (c.fastExit)
            quit();
        else
            mc.reset();

        start();
        if (HasFatalFailure())
            return;
        auto& restored = mc->getPlaybackEngine();
        EXPECT_TRUE (restored.playbackFiles.isEmpty()) << pathsOf (restored.playbackFiles);
        EXPECT_TRUE (restored.currentFile.filePath.isEmpty()) << restored.currentFile.filePath;
        EXPECT_FALSE (restored.isSourceLoaded());

        // What the user sets after that comes back as before.
        showAllMusic().playSelectedFile (2);
        const auto next = juce::File (mc->getMusicLibrary().getViewPlaylistFiles()->getReference (2).filePath).getFileNameWithoutExtension();
        ASSERT_TRUE (waitForCurrent (next));
        quit();
        start();
        if (HasFatalFailure())
            return;
        EXPECT_EQ (mc->getPlaybackEngine().playbackFiles.size(), 5);
        EXPECT_EQ (juce::File (mc->getPlaybackEngine().currentFile.filePath).getFileNameWithoutExtension(), next);
        quit();
    }
}
