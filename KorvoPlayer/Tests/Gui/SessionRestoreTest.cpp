#include <gtest/gtest.h>
#include <optional>
#include "Support/DataFolderOverride.h"
#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"
#include "Library/LibraryDatabase.h"
#include "UI/Controls/NotificationManager.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Library/LibraryScanServices.h"
#include "UI/Shell/MainComponent.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/VideoBackgroundComponent.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Visualization/ShaderVisualizationGL.h"
#include "UI/Visualization/VisualizationOverlay.h"
#include "Platform/VideoFrameExtractor.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace
{

// A data folder as an earlier run left it: a library folder with three tracks in library.db
// and whatever queue file the case writes. The window is built on it the way a start does.
class SessionRestore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dataFolder.emplace (data());
        music().createDirectory();

        juce::Array<MusicFile> rows;
        for (auto name : { "a", "b", "c" })
        {
            const auto f = music().getChildFile (juce::String (name) + ".wav");
            korvotest::writeSilentWav (f, 1.0);
            MusicFile m;
            m.filePath = f.getFullPathName();
            m.fileName = f.getFileName();
            m.title = juce::String ("Title ") + name;
            m.folder = music().getFileName();
            m.duration = 1.0;
            rows.add (m);
        }
        LibraryDatabase db; // closed as it goes
        ASSERT_TRUE (db.open (data().getChildFile ("library.db")));
        db.saveFolders ({ music() });
        ASSERT_TRUE (db.upsertTracks (rows));
    }

    void TearDown() override
    {
        mc.reset();
        NotificationManager::getInstance().shutdown();
        dataFolder.reset();
    }

    void start()
    {
        mc = std::make_unique<MainComponent>();
        bool loaded = false;
        mc->onLibraryLoaded = [&loaded] { loaded = true; };
        ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded; }, 20000));
        // The folders are watched from a step posted after the load.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mc->isStartupWorkPending(); }, 20000));
    }

    juce::File data() const { return tmp.file ("data"); }
    juce::File music() const { return tmp.file ("Music"); }
    juce::File queueFile() const { return data().getChildFile ("playQueue.txt"); }
    juce::String track (const char* name) const { return music().getChildFile (juce::String (name) + ".wav").getFullPathName(); }

    TempDir tmp;
    std::optional<korvotest::DataFolderOverride> dataFolder;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

// The queue of the last run comes back after the start-up scan, and a quit writes it again
// instead of deleting it.
TEST_F (SessionRestore, QueueFileComesBackAfterTheScanAndSurvivesTheNextQuit)
{
    struct Case
    {
        const char* what;
        juce::String fileText;
        juce::StringArray expectedPaths;
        int expectedIndex;
        const char* expectedContext;
    };
    const auto a = track ("a"), b = track ("b"), c = track ("c");
    const auto item = [] (const juce::String& p) { return "{\"path\":" + juce::JSON::toString (p) + ",\"cover\":\"\"}"; };
    const std::vector<Case> cases {
        { "listed items", "{\"v\":2,\"index\":1,\"items\":[" + item (c) + "," + item ("/gone/x.flac") + "]}", { c, "/gone/x.flac" }, 1, "" },
        { "index out of range", "{\"v\":2,\"index\":9,\"items\":[" + item (b) + "]}", { b }, 0, "" },
        { "the all-music view", "{\"v\":2,\"ctx\":\"view:allmusic:0\",\"index\":2}", { a, b, c }, 2, "view:allmusic:0" },
        { "a deleted user playlist", "{\"v\":2,\"ctx\":\"view:personal:nope\",\"index\":0}", {}, -1, "" },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        ASSERT_TRUE (queueFile().replaceWithText (k.fileText));
        start();
        auto& engine = mc->getPlaybackEngine();

        juce::StringArray paths;
        for (const auto& f : engine.playbackFiles)
            paths.add (f.filePath);
        if (k.expectedPaths.size() == 3)
            paths.sort (false);
        EXPECT_EQ (paths, k.expectedPaths);
        EXPECT_EQ (engine.currentIndex.load(), k.expectedIndex);
        if (juce::String (k.expectedContext).isNotEmpty())
            EXPECT_EQ (engine.playbackContext, k.expectedContext);
        EXPECT_FALSE (engine.isPlaying.load()); // restored, not started

        mc.reset(); // an ordinary quit saves the queue again
        if (k.expectedPaths.isEmpty())
            continue;
        ASSERT_TRUE (queueFile().existsAsFile());
        const auto saved = juce::JSON::parse (queueFile().loadFileAsString());
        EXPECT_EQ ((int) saved["index"], k.expectedIndex);
        if (juce::String (k.expectedContext).isNotEmpty())
            EXPECT_EQ (saved["ctx"].toString(), k.expectedContext);
        else
            EXPECT_EQ (saved["items"].size(), k.expectedPaths.size());
    }
}

// A queue kept as a list of paths comes back as names only; a track of it plays with the
// library's record, or with its own tags when it is not in the library, not as a bare name with
// an unknown format.
TEST_F (SessionRestore, TracksOfARestoredListOfPathsPlayWithTheirTags)
{
    const auto outside = tmp.file ("elsewhere/night.wav");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    juce::StringPairArray tags;
    tags.set (juce::WavAudioFormat::riffInfoTitle, "Night Drive");
    tags.set (juce::WavAudioFormat::riffInfoArtist, "Mira Vale");
    korvotest::writeSilentWav (outside, 1.0, 44100.0, 2, tags);
    const auto item = [] (const juce::String& p) { return "{\"path\":" + juce::JSON::toString (p) + ",\"cover\":\"\"}"; };
    ASSERT_TRUE (queueFile().replaceWithText ("{\"v\":2,\"index\":0,\"items\":[" + item (track ("b")) + "," + item (outside.getFullPathName()) + "]}"));
    start();
    auto& engine = mc->getPlaybackEngine();
    ASSERT_EQ (engine.playbackFiles.size(), 2);

    MusicFile inLibrary;
    ASSERT_TRUE (mc->getMusicLibrary().findFileByPath (track ("b"), inLibrary));
    ASSERT_GT (inLibrary.duration, 0.0);
    struct Case { int index; juce::String title, artist; double duration; };
    const Case cases[] = { { 0, inLibrary.title, inLibrary.artist, inLibrary.duration }, { 1, "Night Drive", "Mira Vale", 1.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        engine.playFileAtIndex (c.index);
        EXPECT_EQ (engine.currentFile.title, c.title);
        EXPECT_EQ (engine.currentFile.artist, c.artist);
        EXPECT_NEAR (engine.currentFile.duration, c.duration, 0.01);
        EXPECT_EQ (engine.playbackFiles[c.index].title, c.title) << "the queue keeps what was read";
    }
}

TEST_F (SessionRestore, LastPlayedFileIsLoadedNotStartedAndItsVolumeComesBack)
{
    {
        auto* settings = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (settings, nullptr);
        settings->setValue (SettingsKeys::lastPlayedFilePath, track ("b"));
        settings->setValue (SettingsKeys::lastPlayedPlaylistIndex, 0);
        settings->setValue (SettingsKeys::lastVolumeLinear, 0.25);
        settings->saveIfNeeded();
    }
    start();
    auto& engine = mc->getPlaybackEngine();
    EXPECT_EQ (engine.currentFile.filePath, track ("b"));
    EXPECT_EQ (engine.playbackFiles.size(), 3);
    EXPECT_EQ (engine.playbackFiles[engine.currentIndex.load()].filePath, track ("b"));
    EXPECT_TRUE (engine.isSourceLoaded());
    EXPECT_FALSE (engine.isPlaying.load());
    EXPECT_FLOAT_EQ (engine.volumeLinear, 0.25f);
    EXPECT_EQ (engine.playbackContext, "view:playlist:0");
}

// "Resume last playback": on, the last track waits paused at the position the last run reached;
// off, it starts from the beginning. The quit writes the position it reached.
TEST_F (SessionRestore, ResumeLastPlaybackBringsThePositionBackOnlyWhenOn)
{
    struct Case { bool resume; double expected; };
    for (const auto& c : { Case { true, 0.6 }, Case { false, 0.0 } })
    {
        SCOPED_TRACE (c.resume ? "resume on" : "resume off");
        {
            auto* settings = SharedSettings::getAppProperties().getUserSettings();
            ASSERT_NE (settings, nullptr);
            settings->setValue (SettingsKeys::lastPlayedFilePath, track ("b"));
            settings->setValue (SettingsKeys::lastPlayedPlaylistIndex, 0);
            settings->setValue (SettingsKeys::resumeLastPlayback, c.resume);
            settings->setValue (SessionManager::lastPlaybackPositionKey, 0.6);
            settings->saveIfNeeded();
        }
        start();
        auto& engine = mc->getPlaybackEngine();
        EXPECT_EQ (engine.currentFile.filePath, track ("b"));
        EXPECT_FALSE (engine.isPlaying.load());
        EXPECT_NEAR (engine.transportSource.getCurrentPosition(), c.expected, 0.01);

        engine.seekToPosition (0.4);
        mc->prepareForFastExit();
        auto* settings = SharedSettings::getAppProperties().getUserSettings();
        EXPECT_NEAR (settings->getDoubleValue (SessionManager::lastPlaybackPositionKey, -1.0), 0.4, 0.01);
        mc.reset();
    }
}

// The restored track shows what a track start brings besides its name: its own cover in the
// transport bar and on the now-playing page, its lyrics, and the position it waits at ("Resume
// last playback" on) or the start (off). Both ways back: from its folder's view, and from a
// queue no view rebuilds (files opened, a remote's play request).
TEST_F (SessionRestore, TheRestoredTrackShowsItsCoverLyricsAndPosition)
{
    ASSERT_EQ (korvotest::runCommand ("command -v ffmpeg > /dev/null"), 0) << "ffmpeg missing (scripts/setup.sh)";
    // The scan keeps each file's cover in the cover cache, as the application sets it up.
    MusicLibraryDetail::setScanServices ({ &CoverManager::ensureCoverCached });
    struct ScanServicesReset { ~ScanServicesReset() { MusicLibraryDetail::setScanServices ({}); } } reset;
    // Two tracks with covers of their own; only the one played last has lyrics beside it.
    const auto withCover = [this] (const char* name, const char* colour, const char* title)
    {
        const auto f = music().getChildFile (juce::String (name) + ".flac");
        const auto command = juce::String ("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=8 -f lavfi -i color=c=") + colour
                             + ":s=64x64:d=1 -frames:v 1 -map 0:a -map 1:v -c:a flac -c:v png -disposition:v attached_pic -metadata title=\""
                             + title + "\" -metadata artist=Band -metadata album=\"" + title + " LP\" '" + f.getFullPathName() + "'";
        EXPECT_EQ (korvotest::runCommand (command), 0) << command;
        return f.getFullPathName();
    };
    const auto red = withCover ("red", "red", "Red Song"), blue = withCover ("blue", "blue", "Blue Song");
    ASSERT_TRUE (juce::File (blue).withFileExtension ("lrc").replaceWithText ("[00:00.00]First line\n[00:03.00]Second line\n[00:06.00]Third line\n"));
    const auto item = [] (const juce::String& p) { return "{\"path\":" + juce::JSON::toString (p) + ",\"cover\":\"\"}"; };

    struct Case
    {
        const char* what;
        int lastIndex;        // the sidebar index stored with the last played file
        juce::String queue;   // the queue file's text
        bool resume;
        double expectedAt;
    };
    const Case cases[] = {
        { "its folder's view, resume on", 0, {}, true, 5.0 },
        { "a queue of opened files, resume on", -1, "{\"v\":2,\"index\":1,\"items\":[" + item (red) + "," + item (blue) + "]}", true, 5.0 },
        { "a queue of opened files, resume off", -1, "{\"v\":2,\"index\":1,\"items\":[" + item (red) + "," + item (blue) + "]}", false, 0.0 },
    };
    const auto isBlue = [] (const juce::Image& image)
    {
        if (! image.isValid())
            return false;
        const auto c = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
        return c.getBlue() > 200 && c.getRed() < 50 && c.getGreen() < 50;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        queueFile().deleteFile();
        if (c.queue.isNotEmpty())
            ASSERT_TRUE (queueFile().replaceWithText (c.queue));
        {
            auto* settings = SharedSettings::getAppProperties().getUserSettings();
            ASSERT_NE (settings, nullptr);
            settings->setValue (SettingsKeys::lastPlayedFilePath, blue);
            settings->setValue (SettingsKeys::lastPlayedPlaylistIndex, c.lastIndex);
            settings->setValue (SettingsKeys::resumeLastPlayback, c.resume);
            settings->setValue (SessionManager::lastPlaybackPositionKey, 5.0);
            settings->saveIfNeeded();
        }
        start();
        auto& engine = mc->getPlaybackEngine();
        auto& bar = mc->getBottomBar();
        ASSERT_EQ (engine.currentFile.filePath, blue);
        EXPECT_FALSE (engine.isPlaying.load());

        // The transport bar: the track's own cover, its lyrics found, the position it waits at.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return isBlue (bar.infoButton.cover.getImage()); }, 10000)) << "the bar shows another cover";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.lyricStatusPill.getText() == TRANS ("LyricMatched"); }, 5000))
            << bar.lyricStatusPill.getText();
        EXPECT_EQ (bar.getTitle(), "Blue Song");
        EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.currentTimeLabel.getText() == StringUtil::formatDuration (c.expectedAt); }, 5000))
            << bar.currentTimeLabel.getText();
        EXPECT_NEAR (engine.transportSource.getCurrentPosition(), c.expectedAt, 0.05);

        // The now-playing page: what it hands its skin for the cover and the lyrics.
        auto* pages = mc->getPageManager();
        pages->showPageForView (MainView::NowPlaying);
        auto* page = dynamic_cast<NowPlayingPageComponent*> (pages->getPage (PageManager::Slot::NowPlaying));
        ASSERT_NE (page, nullptr);
        juce::StringArray scripts;
        page->scriptSink = [&scripts] (const juce::String& script) { scripts.add (script); };
        ASSERT_TRUE (runMessageLoopUntil ([&] { return page->isPageReady(); }, 20000));
        page->pushState();
        page->pushLyrics();
        juce::var state, lyrics;
        for (const auto& script : scripts)
        {
            const auto payload = [&script] (const juce::String& call)
            {
                return script.startsWith (call + "(") ? juce::JSON::parse (script.fromFirstOccurrenceOf ("(", false, false).dropLastCharacters (1))
                                                      : juce::var();
            };
            if (auto v = payload ("updateNowPlaying"); v.isObject())
                state = v;
            if (auto v = payload ("updateNowPlayingLyrics"); v.isObject())
                lyrics = v;
        }
        EXPECT_EQ (state["title"].toString(), "Blue Song");
        const auto coverKey = state["coverKey"].toString();
        EXPECT_TRUE (isBlue (juce::ImageFileFormat::loadFrom (CoverProvider::getCachedCoverFile (coverKey)))) << "cover key " << coverKey;
        EXPECT_TRUE ((bool) lyrics["available"]);
        EXPECT_TRUE (juce::JSON::toString (lyrics).contains ("Second line")) << juce::JSON::toString (lyrics);

        page->scriptSink = nullptr;
        mc.reset();
    }
}

// A video played last comes back as the video background, paused where it was left ("Resume
// last playback" on) or at its start: the window stays on its page, and the full-window mode,
// once entered, shows the video's picture at that place rather than an audio effect.
TEST_F (SessionRestore, ARestoredVideoWaitsAsTheVideoBackgroundAtItsPosition)
{
    ASSERT_EQ (korvotest::runCommand ("command -v ffmpeg > /dev/null"), 0) << "ffmpeg missing (scripts/setup.sh)";
    const auto clip = music().getChildFile ("clip.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=8 -f lavfi -i sine=d=8 "
                                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "
                                      + clip.getFullPathName().quoted()), 0);
    const auto item = [] (const juce::String& p) { return "{\"path\":" + juce::JSON::toString (p) + ",\"cover\":\"\"}"; };
    const auto queue = "{\"v\":2,\"index\":1,\"items\":[" + item (track ("a")) + "," + item (clip.getFullPathName()) + "]}";

    struct Case
    {
        const char* what;
        int lastIndex;      // the sidebar index stored with the last played file
        juce::String queue; // the queue file's text
        bool resume;
        double expectedAt;
    };
    const Case cases[] = {
        { "its folder's view, resume on", 0, {}, true, 5.0 },
        { "a queue of opened files, resume on", -1, queue, true, 5.0 },
        { "a queue of opened files, resume off", -1, queue, false, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        queueFile().deleteFile();
        if (c.queue.isNotEmpty())
            ASSERT_TRUE (queueFile().replaceWithText (c.queue));
        {
            auto* settings = SharedSettings::getAppProperties().getUserSettings();
            ASSERT_NE (settings, nullptr);
            settings->setValue (SettingsKeys::lastPlayedFilePath, clip.getFullPathName());
            settings->setValue (SettingsKeys::lastPlayedPlaylistIndex, c.lastIndex);
            settings->setValue (SettingsKeys::resumeLastPlayback, c.resume);
            settings->setValue (SessionManager::lastPlaybackPositionKey, 5.0);
            settings->saveIfNeeded();
        }
        start();
        auto& engine = mc->getPlaybackEngine();
        auto* vis = mc->getVisualizationManager();
        ASSERT_NE (vis, nullptr);
        ASSERT_EQ (engine.currentFile.filePath, clip.getFullPathName());
        EXPECT_FALSE (engine.isPlaying.load());
        EXPECT_NEAR (engine.transportSource.getCurrentPosition(), c.expectedAt, 0.05);

        EXPECT_TRUE (vis->isVideoBackgroundOpen());
        EXPECT_EQ (vis->getVideoFile().getFullPathName(), clip.getFullPathName());
        // A start does not jump into the full-window mode: the page stays.
        EXPECT_FALSE (vis->active);
        ASSERT_NE (mc->getPageManager()->getCurrentPage(), nullptr);
        EXPECT_TRUE (mc->getPageManager()->getCurrentPage()->isVisible());

        // The user's way in (the visualisation command): the paused video's picture, at its place.
        EXPECT_TRUE (mc->perform (juce::ApplicationCommandTarget::InvocationInfo (MenuCommandManager::toggleVisualisation)));
        ASSERT_TRUE (vis->active);
        ASSERT_NE (vis->getOverlay(), nullptr);
        EXPECT_TRUE (vis->getOverlay()->isVideoMode());
        ASSERT_NE (vis->getRenderer(), nullptr);
        EXPECT_EQ ((int) vis->getRenderer()->getCurrentEffect(), vis->videoEffect);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return vis->getRenderer()->isVideoFrameReady(); }, 20000)) << "no picture of the video";
        ASSERT_NE (vis->videoBackground, nullptr);
        ASSERT_NE (vis->videoBackground->extractor, nullptr);
        double shownAt = -1.0;
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            shownAt = vis->videoBackground->extractor->getLatestFrame().timestamp;
            return std::abs (shownAt - c.expectedAt) < 0.5;
        }, 10000)) << "the picture is of " << shownAt << " s";
        EXPECT_FALSE (engine.isPlaying.load());

        vis->exitVisualizationMode();
        mc.reset();
    }
}

// The page on show at quit comes back after the start-up scan; a track list comes back on its
// sidebar entry, and one the library no longer has leaves the first page (the favourites).
TEST_F (SessionRestore, ThePageOnShowAtQuitComesBack)
{
    struct Case
    {
        const char* what;
        MainView view;
        bool lastEntry; // the track list of the last sidebar entry
    };
    const Case cases[] = {
        { "history", MainView::History, false },     { "statistics", MainView::Statistics, false },
        { "all music", MainView::AllMusic, false },  { "playlists", MainView::Playlists, false },
        { "now playing", MainView::NowPlaying, false }, { "a folder's list", MainView::PlaylistPanel, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        start();
        auto* pages = mc->getPageManager();
        auto* sidebar = mc->getSidebarManager();
        ASSERT_EQ (pages->getCurrentView(), MainView::Favorites) << "the first start's page";
        const int entry = mc->getMusicLibrary().getPlaylistItems().size() - 1;
        if (c.lastEntry)
        {
            sidebar->setCurrentPlaylistIndex (entry);
            pages->showPlaylistPanel (entry);
        }
        else
            pages->showPageForView (c.view);
        ASSERT_EQ (pages->getCurrentView(), c.view);
        mc->prepareForFastExit(); // what a quit and SIGTERM both do
        mc.reset();

        start();
        EXPECT_EQ (mc->getPageManager()->getCurrentView(), c.view);
        if (c.lastEntry)
            EXPECT_EQ (mc->getSidebarManager()->getCurrentPlaylistIndex(), entry);

        // Back to the first page for the next case.
        mc->getPageManager()->showFavoritesPage (false, false);
        mc->prepareForFastExit();
        mc.reset();
    }

    // Stored values that name nothing the window can show.
    for (const auto& stored : { std::pair<int, int> { (int) MainView::PlaylistPanel, 99 }, { 42, 0 }, { -3, 0 } })
    {
        SCOPED_TRACE (juce::String (stored.first) + "/" + juce::String (stored.second));
        auto* settings = SharedSettings::getAppProperties().getUserSettings();
        settings->setValue (SessionManager::lastPageKey, stored.first);
        settings->setValue (SessionManager::lastPageEntryKey, stored.second);
        settings->saveIfNeeded();
        start();
        EXPECT_EQ (mc->getPageManager()->getCurrentView(), MainView::Favorites);
        mc.reset();
    }
}

// A queue file that cannot be taken in is never replaced by the empty queue of this run.
TEST_F (SessionRestore, UnreadableQueueFileIsNotOverwrittenOrDeleted)
{
    const juce::String garbage ("{\"v\":2,\"items\":[{\"path\":\"/x.flac\"");
    ASSERT_TRUE (queueFile().replaceWithText (garbage));
    start();
    EXPECT_TRUE (mc->getPlaybackEngine().playbackFiles.isEmpty());
    mc.reset();

    // Either still in place or kept beside it, but with every byte.
    juce::StringArray kept;
    for (const auto& f : data().findChildFiles (juce::File::findFiles, false, "playQueue.txt*"))
        if (f.loadFileAsString() == garbage)
            kept.add (f.getFileName());
    EXPECT_EQ (kept.size(), 1) << data().getFullPathName();
}

// What saves killed before their rename left beside the queue, the settings and the effect
// settings is gone after the next start; other files, and the files themselves, stay.
TEST_F (SessionRestore, LeftoversOfKilledSavesAreRemovedAtTheNextStart)
{
    ASSERT_TRUE (queueFile().replaceWithText ("{\"v\":2,\"index\":0,\"items\":[{\"path\":" + juce::JSON::toString (track ("a")) + "}]}"));
    juce::StringArray leftovers;
    for (auto name : { "playQueue.txt", "KorvoPlayer.settings", "dsp_config.xml" })
    {
        const auto f = data().getChildFile (juce::String (name) + ".tmp-0123456789abcdef");
        ASSERT_TRUE (f.replaceWithText ("cut sh"));
        leftovers.add (f.getFileName());
    }
    const auto other = data().getChildFile ("notes.txt.tmp-0123456789abcdef");
    ASSERT_TRUE (other.replaceWithText ("not ours"));
    SharedSettings::shutdown(); // opened again by the start, as at a real one

    start();
    for (const auto& name : leftovers)
        EXPECT_FALSE (data().getChildFile (name).exists()) << name;
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_EQ (mc->getPlaybackEngine().playbackFiles.size(), 1);
}

// A quit before the start-up scan has finished (and so before the queue was read) leaves the
// queue file alone: the scan's end is a message, and none is handled here.
TEST_F (SessionRestore, QuitBeforeTheRestoreKeepsTheQueueFile)
{
    const juce::String text ("{\"v\":2,\"index\":0,\"items\":[{\"path\":\"/x.flac\",\"cover\":\"\"}]}");
    ASSERT_TRUE (queueFile().replaceWithText (text));
    mc = std::make_unique<MainComponent>();
    mc->prepareForFastExit();
    EXPECT_EQ (queueFile().loadFileAsString(), text);
    mc.reset();
    EXPECT_EQ (queueFile().loadFileAsString(), text);
}

// Folders stored by an earlier run are watched after the start, not only folders added now:
// a file dropped into one reaches the library.
TEST_F (SessionRestore, StoredFoldersAreWatchedAfterTheStart)
{
    start();
    auto& library = mc->getMusicLibrary();
    EXPECT_EQ (library.getNumFolderWatchers(), 1);

    korvotest::writeSilentWav (music().getChildFile ("d.wav"), 1.0);
    MusicFile found;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return library.findFileByPath (track ("d"), found); }, 20000));
}

// A quit saves for the fast exit; where the window is then still taken down (instrumented
// builds), the last listening is recorded once, not again on the way out.
TEST_F (SessionRestore, AQuitRecordsTheLastListeningOnce)
{
    start();
    mc->openAndPlayFile (track ("b"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mc->getPlaybackEngine().currentFile.filePath == track ("b"); }, 10000));
    mc->prepareForFastExit();
    mc.reset();

    LibraryDatabase db;
    ASSERT_TRUE (db.open (data().getChildFile ("library.db")));
    const juce::ScopedLock sl (db.mutex);
    int events = 0;
    db.connection.query ("SELECT file_path FROM listening_events;", [&] (SqliteUtil::Statement& s)
    {
        EXPECT_EQ (s.getString (0), track ("b"));
        ++events;
    });
    EXPECT_EQ (events, 1);
}

// A queue played from a folder's list and then edited (an entry moved, one removed) comes back
// edited, with the library's titles; one left as the folder's list comes back as that list. A
// queue file whose current entry is not the track played last leaves the folder's list.
TEST_F (SessionRestore, AnEditedQueueComesBackAsEditedAfterAQuit)
{
    // Tagged as the library lists them, so that a scan reading the files keeps the titles; a
    // bare entry of the queue file would show the file's name.
    juce::Array<MusicFile> more;
    for (auto name : { "a", "b", "c", "d", "e" })
    {
        const auto f = music().getChildFile (juce::String (name) + ".wav");
        juce::StringPairArray tags;
        tags.set (juce::WavAudioFormat::riffInfoTitle, juce::String ("Title ") + name);
        korvotest::writeSilentWav (f, 1.0, 44100.0, 2, tags);
        MusicFile m;
        m.filePath = f.getFullPathName();
        m.fileName = f.getFileName();
        m.title = juce::String ("Title ") + name;
        m.folder = music().getFileName();
        m.duration = 1.0;
        more.add (m);
    }
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (data().getChildFile ("library.db")));
        ASSERT_TRUE (db.upsertTracks (more));
    }
    const auto a = track ("a"), b = track ("b"), c = track ("c"), d = track ("d"), e = track ("e");
    const auto item = [] (const juce::String& p) { return "{\"path\":" + juce::JSON::toString (p) + ",\"cover\":\"\"}"; };

    struct Case
    {
        const char* what;
        std::function<void (PlaybackEngine&)> edit;
        juce::String queueText; // written over the saved queue file when not empty
        juce::StringArray expectedPaths;
        int expectedIndex;
        bool viewContext; // the restored list is the folder's, saved again as its context
    };
    const std::vector<Case> cases {
        { "moved and removed", [] (PlaybackEngine& engine)
          {
              engine.moveQueueItem (0, 4); // the first goes in front of the last
              engine.removeQueueItem (4);
          },
          {}, { b, c, d, a }, 1, false },
        { "edited, then an entry played from the queue", [this] (PlaybackEngine& engine)
          {
              engine.moveQueueItem (0, 4);
              engine.removeQueueItem (4);
              // As a click in the queue or the next track starts it: through the window.
              mc->playMusicFile (engine.playbackFiles[1], 1, false, false);
          },
          {}, { b, c, d, a }, 1, false },
        { "left as the folder's list", nullptr, {}, { a, b, c, d, e }, 2, true },
        { "a saved list whose current entry is another track", nullptr,
          "{\"v\":2,\"index\":0,\"items\":[" + item (e) + "," + item (c) + "]}", { a, b, c, d, e }, 2, true },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        queueFile().deleteFile();
        start();
        auto& engine = mc->getPlaybackEngine();
        auto& library = mc->getMusicLibrary();
        const int entry = library.getPlaylistItems().size() - 1;
        mc->getSidebarManager()->setCurrentPlaylistIndex (entry);
        mc->getPageManager()->showPlaylistPanel (entry);
        const auto view = library.getViewPlaylistFiles();
        ASSERT_NE (view, nullptr);
        juce::StringArray viewPaths;
        for (const auto& f : *view)
            viewPaths.add (f.filePath);
        ASSERT_EQ (viewPaths.joinIntoString ("\n"), (juce::StringArray { a, b, c, d, e }).joinIntoString ("\n"));

        mc->playSelectedFile (2);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == c && engine.isPlaying.load(); }, 10000));
        if (k.edit)
            k.edit (engine);
        ASSERT_EQ (engine.playbackFiles[engine.currentIndex.load()].filePath, c);
        mc->prepareForFastExit(); // what a quit and SIGTERM both do
        mc.reset();
        if (k.queueText.isNotEmpty())
            ASSERT_TRUE (queueFile().replaceWithText (k.queueText));

        start();
        auto& restored = mc->getPlaybackEngine();
        juce::StringArray paths, titles, expectedTitles;
        for (const auto& f : restored.playbackFiles)
        {
            paths.add (f.filePath);
            titles.add (f.title);
        }
        for (const auto& p : k.expectedPaths)
            expectedTitles.add ("Title " + juce::File (p).getFileNameWithoutExtension());
        EXPECT_EQ (paths.joinIntoString ("\n"), k.expectedPaths.joinIntoString ("\n"));
        EXPECT_EQ (titles.joinIntoString (", "), expectedTitles.joinIntoString (", "));
        EXPECT_EQ (restored.currentIndex.load(), k.expectedIndex);
        EXPECT_EQ (restored.currentFile.filePath, c);
        EXPECT_EQ (restored.currentFile.title, "Title c");
        EXPECT_TRUE (restored.isSourceLoaded());
        EXPECT_FALSE (restored.isPlaying.load());
        EXPECT_EQ (restored.playbackContext.startsWith ("view:playlist:"), k.viewContext) << restored.playbackContext;

        // The next quit keeps what came back: the edited list itself, or the folder's context.
        mc->prepareForFastExit();
        mc.reset();
        const auto saved = juce::JSON::parse (queueFile().loadFileAsString());
        EXPECT_EQ ((int) saved["index"], k.expectedIndex);
        EXPECT_EQ (saved.hasProperty ("ctx"), k.viewContext);
        if (! k.viewContext)
        {
            juce::StringArray savedPaths;
            if (const auto* items = saved["items"].getArray())
                for (const auto& i : *items)
                    savedPaths.add (i["path"].toString());
            EXPECT_EQ (savedPaths.joinIntoString ("\n"), k.expectedPaths.joinIntoString ("\n"));
        }
    }
}
