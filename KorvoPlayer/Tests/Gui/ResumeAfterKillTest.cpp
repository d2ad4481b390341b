// "Resume last playback" after a kill: the position a quit stored belongs to the track it was
// reached in, not to a later track the killed run had started.

#include "Gui/WindowTestKit.h"
#include "Support/KeptFiles.h"
#include "UI/Shell/SessionManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;

namespace resumeafterkilltest
{
// One start of the window over the data folder, ended as a quit ends it.
struct Run
{
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;

    explicit Run (const juce::File& data)
    {
        mc = korvotest::makeWindowOver (data, previousData);
        if (mc != nullptr && ! runMessageLoopUntil ([&] { return mc->isSessionRestored(); }, 20000))
            mc.reset();
    }
    void quit()
    {
        if (mc != nullptr)
            korvotest::closeWindowOver (mc, previousData);
        SharedSettings::shutdown();
    }
    ~Run() { quit(); }
    PlaybackEngine& engine() { return mc->getPlaybackEngine(); }
};
} // namespace resumeafterkilltest

namespace rak = resumeafterkilltest;

TEST (ResumeAfterKill, ATrackStartedAfterTheLastQuitDoesNotTakeThePositionOfTheTrackBefore)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir tmp;
    const auto data = tmp.file ("data");
    const auto a = tmp.file ("a.wav"), b = tmp.file ("b.wav");
    korvotest::writeSilentWav (a, 4.0);
    korvotest::writeSilentWav (b, 4.0);
    SharedSettings::shutdown();

    {
        // A quit with the first track paused 1.5 s in.
        rak::Run first (data);
        ASSERT_NE (first.mc, nullptr);
        auto* settings = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (settings, nullptr);
        settings->setValue (SettingsKeys::resumeLastPlayback, true);
        first.mc->playAudioFilesFromPaths ({ a.getFullPathName(), b.getFullPathName() });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return first.engine().currentFile.filePath == a.getFullPathName()
                                                       && first.engine().isSourceLoaded(); }, 10000));
        first.engine().pause();
        first.engine().seekToPosition (1.5);
        first.quit();
    }

    juce::MemoryBlock settingsAtKill, queueAtKill;
    juce::File settingsFile, queueFile;
    {
        rak::Run second (data);
        ASSERT_NE (second.mc, nullptr);
        ASSERT_EQ (second.engine().currentFile.filePath, a.getFullPathName());
        EXPECT_NEAR (second.engine().transportSource.getCurrentPosition(), 1.5, 0.05) << "the quit's position did not come back";

        // The next track starts; the store's save timer writes what it stored, then a kill.
        auto& engine = second.engine();
        ASSERT_EQ (engine.playbackFiles.size(), 2);
        second.mc->playMusicFile (engine.playbackFiles.getReference (1), 1, false);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == b.getFullPathName() && engine.isPlaying.load(); }, 10000));
        auto* settings = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_EQ (settings->getValue (SettingsKeys::lastPlayedFilePath), b.getFullPathName());
        settings->saveIfNeeded();
        settingsFile = SharedSettings::makeOptions().getDefaultFile();
        queueFile = AppPaths::locate ("playQueue.txt");
        ASSERT_TRUE (settingsFile.loadFileAsData (settingsAtKill));
        ASSERT_TRUE (queueFile.loadFileAsData (queueAtKill));
        engine.stop();
    }
    // What the window's end wrote is not what a killed player leaves.
    ASSERT_TRUE (settingsFile.replaceWithData (settingsAtKill.getData(), settingsAtKill.getSize()));
    ASSERT_TRUE (queueFile.replaceWithData (queueAtKill.getData(), queueAtKill.getSize()));

    rak::Run third (data);
    ASSERT_NE (third.mc, nullptr);
    EXPECT_EQ (third.engine().currentFile.filePath, b.getFullPathName());
    EXPECT_TRUE (third.engine().isSourceLoaded());
    EXPECT_LT (third.engine().transportSource.getCurrentPosition(), 0.05) << "the second track waits at the first one's position";
}
