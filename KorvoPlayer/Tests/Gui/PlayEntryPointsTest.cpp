#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "AI/AIRecommendationEngine.h"
#include "Library/LibraryDatabase.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/PageManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/Video/VideoPageComponent.h"
#include "UI/VideoBackgroundComponent.h"
#include "UI/Shell/VisualizationManager.h"
#include "Utils/AppPaths.h"
#include "Utils/StringUtil.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace playentrypointstest
{
bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }
bool haveFfmpeg() { return korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") == 0; }

// A 2 s H.264 clip with sound, 160x120.
bool writeClip (const juce::File& clip)
{
    return korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                                  "-f lavfi -i sine=d=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "
                                  + clip.getFullPathName().quoted()) == 0;
}

void writeWav (const juce::File& f, double seconds)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), 44100.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> buffer (2, (int) (44100 * seconds));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.1f * std::sin (0.05f * (float) i)), buffer.setSample (1, i, 0.0f);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// A main window with a library of three audio tracks (files of 3 s) and one video row. Without a
// sound card the transport is prepared by hand, so lengths and positions read as on a device.
class PlayEntryPoints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousData = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        mc = std::make_unique<MainComponent>();
        bool loaded = false;
        mc->onLibraryLoaded = [&loaded] { loaded = true; };
        ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded; }, 10000));

        auto& engine = mc->getPlaybackEngine();
        if (! engine.hasOutputDevice())
            engine.transportSource.prepareToPlay (512, 44100.0);

        const char* tags[][2] = { { "a", "Ann" }, { "b", "Bob" }, { "c", "Cid" } };
        for (auto& t : tags)
        {
            const auto f = tmp.file (juce::String (t[0]) + ".wav");
            writeWav (f, 3.0);
            MusicFile m;
            m.filePath = f.getFullPathName();
            m.fileName = f.getFileName();
            m.title = juce::String ("Title ") + t[0];
            m.artist = t[1];
            m.folder = "Music";
            m.duration = 3.0;
            tracks.add (m);
        }
        video.filePath = tmp.file ("clip.mp4").getFullPathName();
        video.fileName = "clip.mp4";
        video.title = "Clip";
        video.isVideo = true;

        auto& lib = mc->getMusicLibrary();
        auto rows = tracks;
        rows.add (video);
        ASSERT_TRUE (lib.database->upsertTracks (rows));
        lib.rebuildPlaylistItems();
        lib.updateViewPlaylist (0); // all music: the three audio tracks
        ASSERT_EQ (lib.getViewPlaylistFiles()->size(), 3);
    }

    void TearDown() override
    {
        mc.reset();
        NotificationManager::getInstance().shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }

    // Files from outside open off the message thread: wait until the engine has taken it.
    void openAndWait (const juce::String& path)
    {
        mc->openAndPlayFile (path);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mc->getPlaybackEngine().currentFile.filePath == path; }, 20000)) << path;
    }

    juce::var savedQueue()
    {
        const auto file = tmp.file ("queue.txt");
        mc->getPlaybackEngine().savePlayQueue (file);
        return juce::JSON::parse (file.loadFileAsString());
    }

    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    juce::Array<MusicFile> tracks;
    MusicFile video;
};

TEST (PlaybackContext, TextForEachKindOfList)
{
    struct Case { int kind, index; const char* personal; const char* expected; };
    const Case cases[] = {
        { SessionManager::allMusicView, 3, "", "view:allmusic:3" },
        { SessionManager::playlistView, 7, "", "view:playlist:7" },
        { SessionManager::playlistView, -1, "", "view:playlist:-1" },
        { SessionManager::historyList, 2, "", "view:history" },
        { SessionManager::personalList, 0, "", "view:favorites" },
        { SessionManager::personalList, 0, "1715774400000_42", "view:personal:1715774400000_42" },
        { SessionManager::adHocList, 3, "", "" }, // no view rebuilds an ad-hoc list: its items are saved
        { SessionManager::noSource, 3, "", "" },
        { 9, 3, "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SessionManager::computePlaybackContext (c.kind, c.index, c.personal), juce::String (c.expected))
            << c.kind << " " << c.index;
}

TEST_F (PlayEntryPoints, ViewRowsAndLibraryTracksPlayWithinTheView)
{
    auto& engine = mc->getPlaybackEngine();
    const auto view = *mc->getMusicLibrary().getViewPlaylistFiles();

    mc->playSelectedFile (3);
    mc->playSelectedFile (-1);
    EXPECT_EQ (engine.currentIndex.load(), -1);
    EXPECT_TRUE (engine.playbackFiles.isEmpty());

    mc->playSelectedFile (1);
    EXPECT_EQ (engine.currentIndex.load(), 1);
    EXPECT_EQ (engine.currentFile.filePath, view[1].filePath);
    EXPECT_EQ (engine.playbackFiles.size(), 3);
    EXPECT_EQ (engine.playbackSourceKind, (int) SessionManager::playlistView);
    EXPECT_EQ (engine.currentPlaylistIndex, 0);
    EXPECT_EQ (engine.playbackContext, "view:playlist:0");
    EXPECT_TRUE (engine.isPlaying.load());

    // A bare record with only the path is found in the view and plays there.
    MusicFile bare;
    bare.filePath = view[2].filePath;
    mc->playFileFromLibrary (bare);
    EXPECT_EQ (engine.currentIndex.load(), 2);
    EXPECT_EQ (engine.currentFile.artist, view[2].artist);
    EXPECT_EQ (engine.playbackContext, "view:playlist:0");

    // Paths are compared exactly: one differing in letter case is neither in the view nor the library.
    bare.filePath = view[0].filePath.replace ("/a.wav", "/A.wav");
    mc->playFileFromLibrary (bare);
    EXPECT_EQ (engine.currentIndex.load(), 2);

    // The queue file names the view instead of listing it.
    const auto queue = savedQueue();
    EXPECT_EQ (queue["ctx"].toString(), "view:playlist:0");
    EXPECT_EQ ((int) queue["index"], 2);
    EXPECT_FALSE (queue.hasProperty ("items"));
}

TEST_F (PlayEntryPoints, PathsAndLibraryFallbackBuildAdHocListsThatTheQueueKeeps)
{
    auto& engine = mc->getPlaybackEngine();
    const auto loose = tmp.file ("loose.wav");
    writeWav (loose, 1.0);

    mc->playAudioFilesFromPaths ({ tracks[1].filePath, loose.getFullPathName(), tmp.get().getFullPathName(),
                                   tmp.file ("missing.wav").getFullPathName() });
    ASSERT_EQ (engine.playbackFiles.size(), 2);
    EXPECT_EQ (engine.playbackFiles[0].artist, "Bob"); // the library's record
    EXPECT_EQ (engine.playbackFiles[1].title, "loose"); // an ad-hoc record
    EXPECT_EQ (engine.currentIndex.load(), 0);
    EXPECT_EQ (engine.playbackSourceKind, (int) SessionManager::adHocList);
    EXPECT_EQ (engine.playbackContext, "");

    // Restarting from the queue file must give this list back, not the all-music view.
    auto queue = savedQueue();
    EXPECT_FALSE (queue.hasProperty ("ctx"));
    ASSERT_NE (queue["items"].getArray(), nullptr);
    ASSERT_EQ (queue["items"].size(), 2);
    EXPECT_EQ (queue["items"][1]["path"].toString(), loose.getFullPathName());

    mc->playAudioFilesFromPaths ({ tmp.file ("missing.wav").getFullPathName() }); // nothing to play
    EXPECT_EQ (engine.playbackFiles.size(), 2);

    // A single path the library knows plays within the view.
    openAndWait (tracks[2].filePath);
    EXPECT_EQ (engine.playbackFiles.size(), 3);
    EXPECT_EQ (engine.currentFile.filePath, tracks[2].filePath);
    EXPECT_EQ (engine.playbackContext, "view:playlist:0");

    // One it does not know plays alone.
    openAndWait (loose.getFullPathName());
    ASSERT_EQ (engine.playbackFiles.size(), 1);
    EXPECT_EQ (engine.currentFile.filePath, loose.getFullPathName());
    EXPECT_EQ (engine.playbackSourceKind, (int) SessionManager::adHocList);

    // A library track outside the view (a video here) plays alone with the library's record;
    // its file is missing, and a one-item list that fails shows nothing.
    const auto toastsBefore = NotificationManager::getInstance().getRecentMessages().size();
    mc->playFileFromLibrary (video);
    ASSERT_EQ (engine.playbackFiles.size(), 1);
    EXPECT_EQ (engine.playbackFiles[0].title, "Clip");
    EXPECT_EQ (NotificationManager::getInstance().getRecentMessages().size(), toastsBefore);
}

// An entry that cannot be played is stepped past in the direction the user went: previous from
// the track after it reaches the one before it, not the track it was pressed on.
TEST_F (PlayEntryPoints, AnUnplayableEntryIsSkippedInTheDirectionOfTheStep)
{
    auto& engine = mc->getPlaybackEngine();
    const auto view = *mc->getMusicLibrary().getViewPlaylistFiles();
    juce::File (view[1].filePath).replaceWithText ("not a sound file at all");

    mc->playSelectedFile (2);
    ASSERT_EQ (engine.currentIndex.load(), 2);
    const struct { bool back; int expected; } steps[] = { { true, 0 }, { false, 2 } };
    for (auto& step : steps)
    {
        step.back ? engine.playPreviousFile() : engine.playNextFile();
        EXPECT_EQ (engine.currentIndex.load(), 1); // refused at once, skipped after
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentIndex.load() != 1; }, 10000));
        EXPECT_EQ (engine.currentIndex.load(), step.expected) << (step.back ? "previous" : "next");
        EXPECT_EQ (engine.currentFile.filePath, view[step.expected].filePath);
        EXPECT_TRUE (engine.isPlaying.load());
    }
}

TEST_F (PlayEntryPoints, RadioPromptGuardsPlaybackUntilAnswered)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the prompt";

    auto& engine = mc->getPlaybackEngine();
    engine.pageFallbackActive = true;
    engine.fallbackName = "Jazz FM";

    const auto findPrompt = []() -> juce::AlertWindow*
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                return alert;
        return nullptr;
    };

    mc->playMusicFile (tracks[0], 0, false);
    ASSERT_TRUE (mc->isRadioPromptOpen());
    auto* prompt = findPrompt();
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getName(), TRANS ("RadioPlayingTitle"));
    EXPECT_TRUE (engine.currentFile.filePath.isEmpty());

    mc->playMusicFile (tracks[1], 1, false); // dropped while the box is up
    EXPECT_TRUE (engine.currentFile.filePath.isEmpty());

    prompt->exitModalState (0); // cancel: the radio keeps playing
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mc->isRadioPromptOpen(); }, 5000));
    EXPECT_TRUE (engine.pageFallbackActive.load());
    EXPECT_TRUE (engine.currentFile.filePath.isEmpty());

    engine.setCurrentPlaybackFiles (tracks);
    mc->playMusicFile (tracks[2], 2, false); // asks again
    ASSERT_TRUE (mc->isRadioPromptOpen());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return findPrompt() != nullptr; }, 5000));
    findPrompt()->exitModalState (1); // "stop the radio and play"
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == tracks[2].filePath; }, 5000));
    EXPECT_FALSE (engine.pageFallbackActive.load());
    EXPECT_FALSE (mc->isRadioPromptOpen());
    EXPECT_EQ (engine.currentIndex.load(), 2);
}

// The same guard with the engine's own stream: "stop the radio and play" ends the stream and
// the chosen file is the one that plays (the track from before the radio does not come back).
TEST_F (PlayEntryPoints, RadioPromptStopsANativeStream)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the prompt";

    auto& engine = mc->getPlaybackEngine();
    engine.setCurrentPlaybackFiles (tracks);
    mc->playMusicFile (tracks[0], 0, false);
    ASSERT_EQ (engine.currentFile.filePath, tracks[0].filePath);

    // A server that takes the connection and never answers: the stream stays opening.
    juce::StreamingSocket silent;
    ASSERT_TRUE (silent.createListener (0, "127.0.0.1"));
    engine.playNetworkStream ("http://127.0.0.1:" + juce::String (silent.getBoundPort()) + "/live", "Silent FM");
    ASSERT_TRUE (engine.radioActive.load());

    mc->playMusicFile (tracks[1], 1, false);
    ASSERT_TRUE (mc->isRadioPromptOpen());
    juce::AlertWindow* prompt = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&]
                                      {
                                          auto& desktop = juce::Desktop::getInstance();
                                          for (int i = 0; i < desktop.getNumComponents(); ++i)
                                              if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                                                  prompt = alert;
                                          return prompt != nullptr;
                                      },
                                      5000));
    prompt->exitModalState (1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == tracks[1].filePath; }, 5000));
    EXPECT_FALSE (engine.radioActive.load());
    EXPECT_FALSE (mc->isRadioPromptOpen());
    EXPECT_EQ (engine.currentIndex.load(), 1);
    EXPECT_TRUE (engine.trackBeforeRadio.filePath.isEmpty());
}

// A stream that failed is no radio any more: the track from before is back, and a library track
// then plays without the prompt.
TEST_F (PlayEntryPoints, AFailedStreamLetsALibraryTrackPlayWithoutAsking)
{
    auto& engine = mc->getPlaybackEngine();
    engine.setCurrentPlaybackFiles (tracks);
    mc->playMusicFile (tracks[0], 0, false);
    ASSERT_EQ (engine.currentFile.filePath, tracks[0].filePath);

    engine.playNetworkStream ("http://127.0.0.1:9/none", "Closed FM"); // nothing listens there
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.streamFailed.load() && ! engine.radioActive.load(); }, 15000));
    EXPECT_EQ (engine.currentFile.filePath, tracks[0].filePath);

    mc->playMusicFile (tracks[1], 1, false);
    EXPECT_FALSE (mc->isRadioPromptOpen());
    EXPECT_EQ (engine.currentFile.filePath, tracks[1].filePath);
    EXPECT_FALSE (engine.streamFailed.load());
}

TEST_F (PlayEntryPoints, LocalVideoPlaysWithItsBackgroundOpen)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "needs ffmpeg";
    const auto clip = tmp.file ("clip.mp4");
    ASSERT_TRUE (writeClip (clip));

    auto& engine = mc->getPlaybackEngine();
    auto* vis = mc->getVisualizationManager();
    ASSERT_NE (vis, nullptr);

    openAndWait (clip.getFullPathName());
    EXPECT_EQ (engine.currentFile.filePath, clip.getFullPathName());
    EXPECT_TRUE (vis->isVideoBackgroundOpen());
    EXPECT_EQ (vis->getVideoFile(), clip);
    ASSERT_NE (vis->videoBackground, nullptr);
    ASSERT_NE (vis->videoBackground->extractor, nullptr);
    EXPECT_TRUE (engine.playbackListeners.contains (static_cast<PlaybackStateListener*> (vis->videoBackground.get())));
    // the engine's start reaches the background, which lets the decoder run
    ASSERT_TRUE (runMessageLoopUntil ([&] { return vis->videoBackground->extractor->extracting.load(); }, 5000));
    // It plays in the full-window mode, and the timer hands its frames to the renderer.
    EXPECT_TRUE (vis->active);
    ASSERT_NE (vis->getRenderer(), nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return vis->getRenderer()->isVideoFrameReady(); }, 20000));
    EXPECT_EQ (vis->getRenderer()->getVideoDisplaySize(), juce::Point<int> (160, 120));

    // Any other file closes it.
    openAndWait (tracks[0].filePath);
    EXPECT_FALSE (vis->isVideoBackgroundOpen());
    EXPECT_EQ (vis->videoBackground->extractor, nullptr);

    // A stream URL that looks like a video gets no background (nothing listens on port 9).
    mc->playMusicFile ([] { MusicFile m; m.filePath = "http://127.0.0.1:9/clip.mp4"; return m; }(), 0, false);
    EXPECT_FALSE (vis->isVideoBackgroundOpen());
}

// A queue that reaches a video: the window goes full-window for it (page, sidebar and bars
// hidden), and the audio track after it takes that window back from the video: its effect and
// cover, not the black of a video that is gone. Leaving shows the page that was open.
TEST_F (PlayEntryPoints, AVideoInTheQueueShowsFullWindowAndTheAudioAfterItGetsItsCoverBack)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "needs ffmpeg";
    const auto clip = tmp.file ("clip.mp4");
    ASSERT_TRUE (writeClip (clip));
    mc->setSize (1280, 720);
    auto& engine = mc->getPlaybackEngine();
    auto* vis = mc->getVisualizationManager();
    auto& pages = *mc->getPageManager();
    pages.showHistoryPage();
    auto* page = pages.getCurrentPage();
    ASSERT_NE (page, nullptr);

    auto windowParts = [&]
    {
        juce::StringArray shown;
        if (page->isVisible()) shown.add ("page");
        if (mc->getBottomBar().isVisible()) shown.add ("bottom bar");
        if (mc->getTitleBar() != nullptr && mc->getTitleBar()->isVisible()) shown.add ("title bar");
        if (vis->getOverlay() != nullptr && vis->getOverlay()->isVisible()) shown.add ("overlay");
        if (vis->getRenderer() != nullptr && vis->getRenderer()->isVisible()) shown.add ("renderer");
        return shown.joinIntoString (", ");
    };

    juce::Array<MusicFile> queue { tracks[0], video, tracks[1] };
    queue.getReference (1).filePath = clip.getFullPathName();
    mc->playFileAtIndex (queue, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == tracks[0].filePath; }, 10000));
    EXPECT_FALSE (vis->active);
    EXPECT_EQ (windowParts(), "page, bottom bar, title bar");

    engine.playNextFile();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == clip.getFullPathName(); }, 10000));
    ASSERT_TRUE (vis->active);
    EXPECT_TRUE (vis->isVideoBackgroundOpen());
    EXPECT_EQ (windowParts(), "overlay, renderer");
    ASSERT_NE (vis->getOverlay(), nullptr);
    EXPECT_TRUE (vis->getOverlay()->isVideoMode());
    EXPECT_EQ ((int) vis->getRenderer()->getCurrentEffect(), vis->videoEffect);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return vis->getRenderer()->isVideoFrameReady(); }, 20000));

    engine.playNextFile();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == tracks[1].filePath; }, 10000));
    EXPECT_TRUE (vis->active);
    EXPECT_FALSE (vis->isVideoBackgroundOpen());
    EXPECT_EQ (windowParts(), "overlay, renderer");
    EXPECT_FALSE (vis->getOverlay()->isVideoMode());
    EXPECT_GT (vis->getOverlay()->coverImage.getAlpha(), 0.0f);
    EXPECT_EQ (vis->currentEffect, vis->audioEffect);
    EXPECT_EQ ((int) vis->getRenderer()->getCurrentEffect(), vis->audioEffect);
    EXPECT_FALSE (vis->getRenderer()->isVideoFrameReady());
    // A few ticks later no video frame has come back.
    const auto until = juce::Time::getMillisecondCounter() + 300;
    runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounter() > until; }, 1000);
    EXPECT_FALSE (vis->getRenderer()->isVideoFrameReady());

    vis->getOverlay()->onExitRequested();
    EXPECT_FALSE (vis->active);
    EXPECT_EQ (pages.getCurrentView(), MainView::History);
    EXPECT_EQ (windowParts(), "page, bottom bar, title bar");
}

// A click on a video card plays exactly that file; one that cannot start (damaged, gone) is
// reported and nothing else plays in its place, though the list goes on after it.
TEST_F (PlayEntryPoints, AVideoCardPlaysItsOwnFileOrNothing)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "needs ffmpeg";
    const auto good = tmp.file ("b_good.mp4"), corrupt = tmp.file ("a_corrupt.mp4"), missing = tmp.file ("c_missing.mp4"),
               mute = tmp.file ("d_mute.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                                      "-f lavfi -i sine=d=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "
                                      + good.getFullPathName().quoted()), 0);
    // A picture without sound plays along a silent timeline.
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -an " + mute.getFullPathName().quoted()), 0);
    {
        // The good clip's first bytes, then noise.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (good.loadFileAsData (bytes));
        juce::MemoryOutputStream out;
        out.write (bytes.getData(), 64);
        juce::Random random (7);
        for (int i = 0; i < 200000; ++i)
            out.writeByte ((char) random.nextInt (256));
        ASSERT_TRUE (corrupt.replaceWithData (out.getData(), out.getDataSize()));
    }
    juce::Array<MusicFile> videos;
    for (const auto& [file, title] : { std::pair { corrupt, "A corrupt" }, std::pair { good, "B good" }, std::pair { missing, "C missing" },
                                       std::pair { mute, "D mute" } })
    {
        MusicFile m;
        m.filePath = file.getFullPathName();
        m.fileName = file.getFileName();
        m.title = title;
        m.folder = "Music";
        m.duration = 2.0;
        m.isVideo = true;
        videos.add (m);
    }
    auto& lib = mc->getMusicLibrary();
    ASSERT_TRUE (lib.database->upsertTracks (videos));
    lib.rebuildPlaylistItems();
    int allVideos = -1;
    for (auto& item : lib.getPlaylistItems())
        if (item.id == "all_video")
            allVideos = item.index;
    ASSERT_GE (allVideos, 0);
    mc->getPlaylistPanelManager()->switchToPlaylistPanel (allVideos);
    auto* page = mc->getPlaylistPanelManager()->getVideoPage();
    ASSERT_NE (page, nullptr);

    auto& engine = mc->getPlaybackEngine();
    // Messages run in order: once a later one is delivered, a posted skip would have run.
    const auto settle = []
    {
        auto delivered = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
        return runMessageLoopUntil ([delivered] { return delivered->load(); }, 5000);
    };
    const auto toasts = [] (const char* key, const juce::String& name)
    {
        int n = 0;
        for (const auto& m : NotificationManager::getInstance().getRecentMessages())
            n += m.title == TRANS (key) && m.message == name ? 1 : 0;
        return n;
    };
    auto& bar = mc->getBottomBar();

    // A damaged file is there: it cannot be played, it is not "not found".
    struct Case { juce::File file; bool plays; const char* toast; };
    const Case cases[] = { { good, true, nullptr }, { corrupt, false, "Cannot play this file" }, { missing, false, "FileNotFound" },
                           { mute, true, nullptr }, { good, true, nullptr }, { corrupt, false, "Cannot play this file" },
                           { corrupt, false, "Cannot play this file" }, { good, true, nullptr } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName().toStdString());
        // A file that fails follows the one playing before it, as a user meets it.
        if (c.plays)
            engine.stop();
        VideoCardComponent* card = nullptr;
        for (auto* k : page->cards)
            if (k->getFile().filePath == c.file.getFullPathName())
                card = k;
        ASSERT_NE (card, nullptr);
        const int notFoundBefore = toasts ("FileNotFound", c.file.getFileName()),
                  cannotPlayBefore = toasts ("Cannot play this file", c.file.getFileName());
        card->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::leftButtonModifier,
                                           1.0f, 0, 0, 0, 0, card, card, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1,
                                           false));
        ASSERT_TRUE (settle());
        ASSERT_TRUE (settle());
        if (c.plays)
        {
            EXPECT_EQ (engine.currentFile.filePath, c.file.getFullPathName());
            EXPECT_TRUE (engine.isPlaying.load());
            EXPECT_EQ (toasts ("FileNotFound", c.file.getFileName()), notFoundBefore);
            EXPECT_EQ (toasts ("Cannot play this file", c.file.getFileName()), cannotPlayBefore);
            EXPECT_TRUE (mc->getVisualizationManager()->isVideoBackgroundOpen());
            EXPECT_EQ (bar.getTitle(), c.file.getFileNameWithoutExtension() == "b_good" ? "B good" : "D mute");
            EXPECT_TRUE (bar.playButton.isPlaying());
        }
        else
        {
            EXPECT_FALSE (engine.isPlaying.load()) << engine.currentFile.filePath;
            EXPECT_NE (engine.currentFile.filePath, good.getFullPathName());
            EXPECT_EQ (toasts ("FileNotFound", c.file.getFileName()), notFoundBefore + (c.toast == juce::String ("FileNotFound") ? 1 : 0));
            EXPECT_EQ (toasts ("Cannot play this file", c.file.getFileName()),
                       cannotPlayBefore + (c.toast == juce::String ("Cannot play this file") ? 1 : 0));
            EXPECT_FALSE (mc->getVisualizationManager()->isVideoBackgroundOpen());
            // The bar as with nothing loaded: no title, format or length, and the play symbol.
            EXPECT_EQ (bar.getTitle(), "");
            EXPECT_EQ (bar.sampleRateBadge.getText(), "");
            EXPECT_EQ (bar.codecBadge.getText(), "");
            EXPECT_EQ (bar.totalTimeLabel.getText(), StringUtil::formatDuration (0.0));
            EXPECT_FALSE (bar.playButton.isPlaying());
        }
    }
}

// Paused, the bottom bar's clock and bar follow every seek, from outside or from its own buttons.
TEST_F (PlayEntryPoints, ASeekWhilePausedMovesTheBottomBarsClock)
{
    auto& engine = mc->getPlaybackEngine();
    auto& bar = mc->getBottomBar();
    mc->playFileFromLibrary (tracks[0]);
    engine.pause();
    ASSERT_FALSE (engine.isPlaying.load());

    struct Case
    {
        const char* how;
        std::function<void()> seek;
        const char* shown;
    };
    const Case cases[] = {
        { "a remote seek", [&] { engine.seekToPosition (2.2); }, "0:02" },
        { "the rewind button", [&] { bar.rewindButton.triggerClick(); }, "0:00" },
        { "another remote seek", [&] { engine.seekToPosition (1.4); }, "0:01" },
    };
    for (const auto& c : cases)
    {
        c.seek();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.currentTimeLabel.getText() == c.shown; }, 10000))
            << c.how << " shows " << bar.currentTimeLabel.getText();
        EXPECT_NEAR (bar.seekBar.getProgress(), engine.getAccuratePlaybackPosition() / 3.0, 0.02) << c.how;
        EXPECT_FALSE (engine.isPlaying.load()) << c.how;
    }
}

TEST_F (PlayEntryPoints, QuitRecordsTheListeningOfTheCurrentTrack)
{
    auto& engine = mc->getPlaybackEngine();
    mc->playFileFromLibrary (tracks[0]);
    engine.pause();
    engine.seekToPosition (1.5);
    const auto queueFile = AppPaths::getDataFolder().getChildFile ("playQueue.txt");
    mc.reset();

    EXPECT_TRUE (queueFile.existsAsFile());
    LibraryDatabase db;
    ASSERT_TRUE (db.open (tmp.file ("data").getChildFile ("library.db")));
    const juce::ScopedLock sl (db.mutex);
    auto st = db.connection.prepare ("SELECT file_path, duration_listened, track_duration FROM listening_events;");
    ASSERT_TRUE (st.step());
    EXPECT_EQ (st.getString (0), tracks[0].filePath);
    EXPECT_DOUBLE_EQ (st.getDouble (1), 1.5);
    EXPECT_DOUBLE_EQ (st.getDouble (2), 3.0);
    EXPECT_FALSE (st.step());
}

// Each track the window's engine leaves gives the recommendations one signal: how far it got,
// at what volume, and the session before it.
TEST_F (PlayEntryPoints, LeavingATrackGivesTheRecommendationsItsSignal)
{
    auto& engine = mc->getPlaybackEngine();
    ASSERT_NE (engine.recommendationEngine, nullptr);
    auto& collector = *engine.recommendationEngine->signalCollector;
    const auto before = collector.getSignals().size();

    mc->playSelectedFile (0);
    engine.pause();
    engine.seekToPosition (1.0);
    // Listened for a second of its three, by the wall clock the signal counts (pauses included).
    engine.listenStartMs -= 1000.0;
    mc->playSelectedFile (1);
    engine.pause();
    engine.seekToPosition (2.9);
    mc->playSelectedFile (2);

    const auto signals = collector.getSignals();
    ASSERT_EQ (signals.size(), before + 2);
    const auto& first = signals[before];
    const auto& second = signals[before + 1];
    EXPECT_EQ (first.filePath, tracks[0].filePath);
    EXPECT_EQ (first.artist, "Ann");
    EXPECT_DOUBLE_EQ (first.trackSeconds, 3.0);
    EXPECT_TRUE (first.skipped);
    // The share of the length it was listened for.
    EXPECT_GE (first.skipPosition, 1.0 / 3.0 - 0.02);
    EXPECT_LT (first.skipPosition, 0.9);
    EXPECT_EQ (first.sessionIndex, 0);
    EXPECT_EQ (second.filePath, tracks[1].filePath);
    EXPECT_EQ (second.sessionIndex, 1);
    EXPECT_EQ (second.prevArtist, "Ann");
    EXPECT_GT (second.timestamp, 0);
}

TEST_F (PlayEntryPoints, FastExitRecordsTheCurrentTrackAndRewritesTheEvents)
{
    auto& engine = mc->getPlaybackEngine();
    auto& lib = mc->getMusicLibrary();
    mc->playSelectedFile (0);
    engine.pause();
    engine.seekToPosition (1.0);
    mc->playSelectedFile (1); // the first listening: 1 s of 3
    engine.pause();
    engine.seekToPosition (2.0);

    // A row the table lost (a failed insert) comes back from memory at the fast exit.
    lib.database->execute ("DELETE FROM listening_events;");
    mc->prepareForFastExit();

    juce::StringArray rows;
    {
        const juce::ScopedLock sl (lib.database->mutex);
        lib.database->connection.query ("SELECT duration_listened, track_duration FROM listening_events ORDER BY id;",
                                        [&rows] (SqliteUtil::Statement& s) { rows.add (juce::String (s.getDouble (0)) + "/" + juce::String (s.getDouble (1))); });
    }
    EXPECT_EQ (rows.joinIntoString (" "), "1/3 2/3");
    EXPECT_FALSE (engine.isPlaying.load());
    EXPECT_TRUE (AppPaths::getDataFolder().getChildFile ("playQueue.txt").existsAsFile());
}

TEST (VideoBackground, FollowsPlayStateSeeksAndTheAudioPosition)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "needs ffmpeg";
    TempDir tmp;
    const auto clip = tmp.file ("clip.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264 "
                                      "-preset ultrafast -pix_fmt yuv420p " + clip.getFullPathName().quoted()), 0);
    tmp.file ("junk.mp4").replaceWithText ("not a video");

    VideoBackgroundComponent background;
    EXPECT_FALSE (background.openVideo (tmp.file ("junk.mp4")));
    EXPECT_FALSE (background.videoOpen.load());
    EXPECT_EQ (background.extractor, nullptr);

    // A seek while nothing is open is forgotten; without a position the video starts at its start.
    background.onSeeked (1.5);
    ASSERT_TRUE (background.openVideo (clip));
    EXPECT_TRUE (background.videoOpen.load());
    EXPECT_DOUBLE_EQ (background.extractor->seekTarget.load(), -1.0);
    EXPECT_FALSE (background.extractor->extracting.load()); // the music is not playing

    // Opening while the music is 1.2 s in starts there, and the decoder's clock is the music's.
    std::atomic<double> audioPosition { 1.2 };
    background.positionProvider = [&audioPosition] { return audioPosition.load(); };
    background.onPlaybackStarted ({});
    ASSERT_TRUE (background.openVideo (clip));
    EXPECT_DOUBLE_EQ (background.extractor->seekTarget.load(), 1.2);
    EXPECT_TRUE (background.extractor->extracting.load());
    EXPECT_DOUBLE_EQ (background.extractor->clock(), 1.2);
    EXPECT_TRUE (background.extractor->isThreadRunning());
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto frame = background.extractor->getLatestFrame();
        return frame.isValid() && frame.timestamp >= 1.15;
    }, 10000));

    struct Step { std::function<void()> event; bool extracting; };
    const Step steps[] = {
        { [&] { background.onPlaybackPaused(); }, false },
        { [&] { background.onPlaybackResumed(); }, true },
        { [&] { background.onPlaybackStopped(); }, false },
        { [&] { background.onPlaybackStarted ({}); }, true },
    };
    for (const auto& step : steps)
    {
        step.event();
        EXPECT_EQ (background.extractor->extracting.load(), step.extracting);
        EXPECT_EQ (background.playing.load(), step.extracting);
    }

    background.onSeeked (0.4);
    EXPECT_DOUBLE_EQ (background.extractor->seekTarget.load(), 0.4);

    background.positionProvider = nullptr;
    EXPECT_LT (background.extractor->clock(), 0.0); // no clock: the decoder paces by frame rate

    background.closeVideo();
    EXPECT_FALSE (background.videoOpen.load());
    EXPECT_EQ (background.extractor, nullptr);
}
} // namespace playentrypointstest
