// What a start brings back when the last run ended with a quit or a kill: the queue's entries
// with their tags, a current entry that plays, and the desktop's media controls on the restored
// track.
#include <gtest/gtest.h>
#include "Support/KeptFiles.h"
#include "Support/PrivateBus.h"
#include "Support/TestUtil.h"
#include "Library/LibraryDatabase.h"
#include "Platform/Bridges/MediaTransportControls.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/SessionManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvo::dbus::Message;
using korvotest::PrivateBus;
using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace restoredsessiontest
{
constexpr const char* mprisName = PlatformUtils::SystemMediaTransportControls::busName;
constexpr const char* mprisPath = PlatformUtils::SystemMediaTransportControls::objectPath;
constexpr const char* playerIface = PlatformUtils::SystemMediaTransportControls::playerInterface;

// A data folder as an earlier run left it: an album of four tagged 3 s tracks in library.db
// (titles and artists the file names do not tell), one more track outside the queue, and the
// settings and queue file each case writes. The window is built on it as a start builds it, on
// a session bus of its own.
class RestoredSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (bus.isRunning());
        previousData = AppPaths::getDataFolder();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (data());
        data().createDirectory();
        music().createDirectory();

        juce::Array<MusicFile> rows;
        for (int i = 1; i <= 5; ++i)
        {
            const auto f = music().getChildFile ("t" + juce::String (i) + ".wav");
            juce::StringPairArray tags; // the start-up scan reads them again
            tags.set (juce::WavAudioFormat::riffInfoTitle, "Song " + juce::String (i));
            tags.set (juce::WavAudioFormat::riffInfoArtist, i < 5 ? "Album Band" : "Other Band");
            korvotest::writeSilentWav (f, 3.0, 44100.0, 2, tags);
            MusicFile m;
            m.filePath = f.getFullPathName();
            m.fileName = f.getFileName();
            m.title = "Song " + juce::String (i);
            m.artist = i < 5 ? "Album Band" : "Other Band";
            m.album = i < 5 ? "First Album" : "Second Album";
            m.folder = music().getFileName();
            m.duration = 3.0;
            m.sampleRate = 44100;
            rows.add (m);
        }
        LibraryDatabase db; // closed as it goes
        ASSERT_TRUE (db.open (data().getChildFile ("library.db")));
        db.saveFolders ({ music() });
        ASSERT_TRUE (db.upsertTracks (rows));
    }

    void TearDown() override
    {
        if (mc != nullptr)
            mc->getPlaybackEngine().stop();
        mc.reset();
        NotificationManager::getInstance().shutdown();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }

    // The settings the last run stored as it went (a kill keeps them) and the queue file its
    // last quit wrote.
    void leaveSession (const juce::String& lastPlayed, bool resume, double position, const juce::String& queueText)
    {
        auto* settings = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (settings, nullptr);
        settings->setValue (SettingsKeys::lastPlayedFilePath, lastPlayed);
        settings->setValue (SettingsKeys::lastPlayedPlaylistIndex, -1); // a remote's play request
        settings->setValue (SettingsKeys::resumeLastPlayback, resume);
        settings->setValue (SessionManager::lastPlaybackPositionKey, position);
        settings->setValue (SessionManager::lastPlaybackPositionFileKey, lastPlayed); // a quit stores both
        settings->saveIfNeeded();
        ASSERT_TRUE (queueFile().replaceWithText (queueText));
    }

    void start()
    {
        mc = std::make_unique<MainComponent>();
        bool loaded = false;
        mc->onLibraryLoaded = [&loaded] { loaded = true; };
        ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded; }, 20000));
        mc->onLibraryLoaded = nullptr;
    }

    // The queue file as a quit writes a list no view rebuilds: paths and covers, no context.
    juce::String queueOf (const juce::StringArray& paths, int index) const
    {
        juce::StringArray items;
        for (const auto& p : paths)
            items.add ("{\"path\":" + juce::JSON::toString (p) + ",\"cover\":\"cover-of-" + juce::File (p).getFileNameWithoutExtension() + "\"}");
        return "{\"v\":2,\"index\":" + juce::String (index) + ",\"items\":[" + items.joinIntoString (",") + "]}";
    }

    juce::StringArray album() const
    {
        juce::StringArray paths;
        for (int i = 1; i <= 4; ++i)
            paths.add (track (i));
        return paths;
    }

    juce::File data() const { return tmp.file ("data"); }
    juce::File music() const { return tmp.file ("Music"); }
    juce::File queueFile() const { return data().getChildFile ("playQueue.txt"); }
    juce::String track (int i) const { return music().getChildFile ("t" + juce::String (i) + ".wav").getFullPathName(); }

    PrivateBus bus;
    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
};

korvo::dbus::Value mprisProperty (korvo::dbus::Connection& client, const char* name)
{
    return PrivateBus::getProperty (client, mprisName, mprisPath, playerIface, name);
}

bool callMpris (korvo::dbus::Connection& client, const char* member)
{
    const auto [answer, error] = PrivateBus::callAndWait (client, Message::methodCall (mprisName, mprisPath, playerIface, member));
    return answer.isValid() && ! answer.isError();
}
} // namespace restoredsessiontest

using restoredsessiontest::RestoredSession;

// The last played track is stored as it changes, the queue only at a quit: after a kill the
// track can be one the queue file never held. The queue's own current entry comes back then,
// loaded and shown, and Play plays it; a start with no last track at all does the same.
TEST_F (RestoredSession, AQueueWithoutTheLastTrackBringsItsOwnCurrentEntryBack)
{
    struct Case
    {
        const char* what;
        bool lastPlayedElsewhere;
        int index;
    };
    const Case cases[] = {
        { "killed after a track of another album", true, 3 },
        { "no last track stored", false, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        leaveSession (c.lastPlayedElsewhere ? track (5) : juce::String(), false, 0.0, queueOf (album(), c.index));
        start();
        auto& engine = mc->getPlaybackEngine();
        ASSERT_EQ (engine.playbackFiles.size(), 4);
        EXPECT_EQ (engine.currentIndex.load(), c.index);
        EXPECT_EQ (engine.currentFile.filePath, track (c.index + 1)) << "the index names an entry that is not the current file";
        EXPECT_EQ (engine.currentFile.title, "Song " + juce::String (c.index + 1));
        EXPECT_TRUE (engine.isSourceLoaded());
        EXPECT_FALSE (engine.isPlaying.load());
        EXPECT_NEAR (engine.getTransportLengthSeconds(), 3.0, 0.05);

        engine.play();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.transportSource.isPlaying(); }, 5000));
        EXPECT_EQ (engine.currentFile.filePath, track (c.index + 1));
        engine.stop();
        mc.reset();
    }
}

// A current entry that never reached the transport (a queue rebuilt from its view's context
// loads nothing): each way of asking for play plays it.
TEST_F (RestoredSession, PlayWithNothingLoadedPlaysTheCurrentEntry)
{
    using namespace restoredsessiontest;
    auto client = PrivateBus::connect();
    ASSERT_NE (client, nullptr);

    struct Case
    {
        const char* what;
        std::function<void (MainComponent&)> ask;
        std::function<bool (MainComponent&)> asked; // the request has been handled
    };
    const auto playing = [] (MainComponent& m) { return m.getPlaybackEngine().transportSource.isPlaying(); };
    const Case cases[] = {
        { "the bar's play button", [] (MainComponent& m) { m.getBottomBar().playButton.triggerClick(); }, playing },
        { "the media controls' Play", [&] (MainComponent&) { EXPECT_TRUE (callMpris (*client, "Play")); }, playing },
        { "the media controls' PlayPause", [&] (MainComponent&) { EXPECT_TRUE (callMpris (*client, "PlayPause")); }, playing },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        leaveSession ({}, false, 0.0, "{\"v\":2,\"ctx\":\"view:allmusic:0\",\"index\":2}");
        start();
        auto& engine = mc->getPlaybackEngine();
        ASSERT_EQ (engine.playbackFiles.size(), 5);
        ASSERT_EQ (engine.currentIndex.load(), 2);
        ASSERT_FALSE (engine.isSourceLoaded());
        const auto entry = engine.playbackFiles[2].filePath;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mprisProperty (*client, "CanControl").boolean; }, 5000));

        c.ask (*mc);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return c.asked (*mc); }, 5000)) << "nothing plays";
        EXPECT_EQ (engine.currentFile.filePath, entry);
        EXPECT_TRUE (engine.isSourceLoaded());
        // The bar hears of the start through the engine's posted notice.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return mc->getBottomBar().playButton.isPlaying(); }, 5000));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return mprisProperty (*client, "PlaybackStatus").text == "Playing"; }, 5000));
        engine.stop();
        mc.reset();
    }
}

// With nothing to play (a current index over an empty list, nothing loaded) a request to play
// announces nothing: the bar's button stays a play button and the desktop is not told it plays.
TEST_F (RestoredSession, PlayWithNothingToPlayAnnouncesNothing)
{
    using namespace restoredsessiontest;
    auto client = PrivateBus::connect();
    ASSERT_NE (client, nullptr);
    leaveSession ({}, false, 0.0, "{}");
    start();
    auto& engine = mc->getPlaybackEngine();
    ASSERT_FALSE (engine.isSourceLoaded());
    engine.playbackFiles.clear();
    engine.currentIndex.store (0);
    int resumed = 0;
    struct Counter : PlaybackStateListener
    {
        int& n;
        explicit Counter (int& count) : n (count) {}
        void onPlaybackResumed() override { ++n; }
    } counter (resumed);
    engine.addPlaybackListener (&counter);
    mc->getBottomBar().playButton.triggerClick();
    engine.playPauseToggle();
    engine.play();
    ASSERT_TRUE (korvotest::runPostedMessages (3)); // the click is a message, the notices it would post are others
    engine.removePlaybackListener (&counter);
    EXPECT_EQ (resumed, 0);
    EXPECT_FALSE (engine.isPlaying.load());
    EXPECT_FALSE (mc->getBottomBar().playButton.isPlaying());
    EXPECT_NE (mprisProperty (*client, "PlaybackStatus").text, juce::String ("Playing"));
}

// The queue file keeps paths and covers only: the entries the library knows come back with its
// titles, artists and durations, keeping the cover key the file gave where the library has none;
// a path it does not know keeps what the file gave.
TEST_F (RestoredSession, TheEntriesOfARestoredListOfPathsCarryTheLibrarysRecords)
{
    const auto outside = tmp.file ("elsewhere/loose.wav");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    korvotest::writeSilentWav (outside, 1.0);
    auto paths = album();
    paths.add (outside.getFullPathName());
    leaveSession (track (4), false, 0.0, queueOf (paths, 3));
    start();
    auto& engine = mc->getPlaybackEngine();
    ASSERT_EQ (engine.playbackFiles.size(), 5);

    struct Row { int index; juce::String title, artist; double duration; };
    const Row rows[] = {
        { 0, "Song 1", "Album Band", 3.0 },
        { 1, "Song 2", "Album Band", 3.0 },
        { 2, "Song 3", "Album Band", 3.0 },
        { 3, "Song 4", "Album Band", 3.0 },
        { 4, "loose", "", 0.0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.index);
        const auto& entry = engine.playbackFiles.getReference (r.index);
        EXPECT_EQ (entry.filePath, paths[r.index]);
        EXPECT_EQ (entry.title, r.title);
        EXPECT_EQ (entry.artist, r.artist);
        EXPECT_NEAR (entry.duration, r.duration, 0.01);
        EXPECT_EQ (entry.coverArtCacheKey, "cover-of-" + juce::File (paths[r.index]).getFileNameWithoutExtension());
    }
    EXPECT_EQ (engine.currentIndex.load(), 3);
    EXPECT_EQ (engine.currentFile.filePath, track (4));
}

// "Resume last playback": the restored track waits paused where the last run left it, and the
// desktop's media controls say so, at that position, and follow a seek made before any play.
// A stop still reads as stopped when the same track is announced again.
TEST_F (RestoredSession, TheMediaControlsShowTheRestoredTrackPausedAtItsPosition)
{
    using namespace restoredsessiontest;
    leaveSession (track (2), true, 1.5, queueOf (album(), 1));
    start();
    auto& engine = mc->getPlaybackEngine();
    ASSERT_EQ (engine.currentFile.filePath, track (2));
    ASSERT_TRUE (engine.isSourceLoaded());
    ASSERT_FALSE (engine.isPlaying.load());
    ASSERT_NEAR (engine.transportSource.getCurrentPosition(), 1.5, 0.02);

    auto client = PrivateBus::connect();
    ASSERT_NE (client, nullptr);
    const auto position = [&] { return (double) mprisProperty (*client, "Position").integer / 1.0e6; };
    EXPECT_EQ (mprisProperty (*client, "PlaybackStatus").text, juce::String ("Paused"));
    EXPECT_NEAR (position(), 1.5, 0.05);

    engine.seekToPosition (2.25);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (position() - 2.25) < 0.05; }, 5000)) << position();
    EXPECT_EQ (mprisProperty (*client, "PlaybackStatus").text, juce::String ("Paused"));

    engine.stop();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mprisProperty (*client, "PlaybackStatus").text == "Stopped"; }, 5000));
    engine.notifyCurrentFileChanged (engine.currentFile, engine.currentIndex.load()); // as a rescan refreshes its record
    ASSERT_TRUE (korvotest::runPostedMessages (3));
    EXPECT_EQ (mprisProperty (*client, "PlaybackStatus").text, juce::String ("Stopped"));
}

// A restored track waiting paused at its resumed place was not listened to up to there: leaving
// it unplayed, or playing another track, adds no listening time, run after run, and the place is
// kept for the next start. Played on from there, it counts as far as it got, once.
TEST_F (RestoredSession, ARestoredTrackLeftUnplayedAddsNoListening)
{
    struct Case
    {
        const char* what;
        std::function<void (MainComponent&)> act;
        double minListened, maxListened; // seconds of the restored track's events, summed
    };
    const auto playOn = [] (MainComponent& m)
    {
        auto& engine = m.getPlaybackEngine();
        engine.play();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.transportSource.isPlaying(); }, 10000));
    };
    const auto playOther = [this] (MainComponent& m)
    {
        auto& engine = m.getPlaybackEngine();
        m.playFileAtIndex (engine.playbackFiles, 2);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == track (3) && engine.transportSource.isPlaying(); }, 10000));
    };
    const auto openFile = [this] (MainComponent& m)
    {
        m.openAndPlayFile (track (5));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return m.getPlaybackEngine().currentFile.filePath == track (5); }, 10000));
    };
    const Case cases[] = {
        { "closed", [] (MainComponent&) {}, 0.0, 0.0 },
        { "a file opened", openFile, 0.0, 0.0 },
        { "quit by the system", [] (MainComponent& m) { m.prepareForFastExit(); }, 0.0, 0.0 },
        { "another track played", playOther, 0.0, 0.0 },
        { "played on", playOn, 1.48, 2.9 }, // from its place: the place reached counts
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (data().getChildFile ("library.db").existsAsFile());
        {
            LibraryDatabase db;
            ASSERT_TRUE (db.open (data().getChildFile ("library.db")));
            const juce::ScopedLock sl (db.mutex);
            ASSERT_TRUE (db.executeLocked ("DELETE FROM listening_events;"));
        }
        leaveSession (track (2), true, 1.5, queueOf (album(), 1));
        for (int run = 0; run < 2; ++run)
        {
            start();
            auto& engine = mc->getPlaybackEngine();
            ASSERT_EQ (engine.currentFile.filePath, track (2));
            ASSERT_NEAR (engine.transportSource.getCurrentPosition(), 1.5, 0.02);
            if (run == 1)
                c.act (*mc);
            mc.reset();
            if (run == 0)
            {
                auto* settings = SharedSettings::getAppProperties().getUserSettings();
                EXPECT_NEAR (settings->getDoubleValue (SessionManager::lastPlaybackPositionKey, 0.0), 1.5, 0.02);
            }
        }

        juce::Array<ListeningEvent> events;
        LibraryDatabase db;
        ASSERT_TRUE (db.open (data().getChildFile ("library.db")));
        db.loadListeningEvents (events);
        double listened = 0.0;
        for (const auto& e : events)
            if (e.filePath == track (2))
                listened += e.durationListened;
        EXPECT_GE (listened, c.minListened);
        EXPECT_LE (listened, c.maxListened);
    }
}
