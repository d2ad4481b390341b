#include <gtest/gtest.h>
#include "UI/Controls/NotificationManager.h"
#include "Support/TestUtil.h"
#include "UI/ContextMenuManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Torrent/TorrentDownloadsWindow.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Utils/Downloads/TorrentDownloadManager.h"
#include "Torrent/TorrentFixtures.h"
#include "Gui/WindowTestKit.h"

#include <sys/stat.h>

// What the main window does for the downloader: the hooks it fills and empties, the title bar's
// downloads button, and the library menu's "open with" on a name a stranger chose.
namespace torrentwindowhooks
{
TorrentDownloadsWindow* downloadsWindow()
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* w = dynamic_cast<TorrentDownloadsWindow*> (juce::Desktop::getInstance().getComponent (i)))
            return w;
    return nullptr;
}
} // namespace torrentwindowhooks

using namespace torrentwindowhooks;

// A private data folder and a downloader of the test's own, with no tracker to ask.
class TorrentWindowHooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display for the downloads window";
        previousData = AppPaths::getDataFolder();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        makeManager();
    }

    // A new downloader in place of the last, reading the resume file as it is now.
    void makeManager()
    {
        torrentui::setManagerForTesting (nullptr);
        manager.reset();
        TorrentDownloadManager::Config c;
        c.resumeFile = tmp.file ("torrent_resume.json");
        c.bootstrapTrackers = [] { return std::vector<std::string> {}; };
        manager = std::make_unique<TorrentDownloadManager> (c);
        torrentui::setManagerForTesting (manager.get());
    }

    // A torrent of two files from a tracker that refuses: its download waits for the user's
    // choice of files, or goes to the tracker at once.
    juce::String startDownload (bool waitForChoice)
    {
        using namespace torrenttest;
        const auto torrentFile = tmp.file ("album.torrent");
        const auto bytes = torrentBytes (multiFileInfo ("Album", { { { "01.flac" }, pattern (40000, 1) }, { { "02.flac" }, pattern (30000, 2) } }, 16384));
        if (! torrentFile.replaceWithData (bytes.data(), bytes.size()) || ! tmp.file ("out").createDirectory())
            return {};
        return manager->startTorrentDownload (torrentFile, tmp.file ("out"), {}, waitForChoice, nullptr, nullptr, nullptr);
    }

    void TearDown() override
    {
        if (manager == nullptr)
            return;
        torrentui::setManagerForTesting (nullptr);
        manager.reset();
        NotificationManager::getInstance().shutdown();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }

    korvotest::TempDir tmp;
    juce::File previousData;
    std::unique_ptr<TorrentDownloadManager> manager;
};

TEST_F (TorrentWindowHooks, MainWindowFillsAndEmptiesTheHooksAndTogglesTheWindow)
{

    // A stand-in xdg-open that writes its arguments, NUL-separated, to a file.
    const auto bin = tmp.file ("bin");
    bin.createDirectory();
    const auto record = tmp.file ("xdg-open.args");
    bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + record.getFullPathName()
                                                       + ".part\"\nmv \"" + record.getFullPathName() + ".part\" \"" + record.getFullPathName() + "\"\n",
                                                   false, false, "\n");
    ::chmod (bin.getChildFile ("xdg-open").getFullPathName().toRawUTF8(), 0755);
    korvotest::ScopedEnv path ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"));

    {
        auto mc = std::make_unique<MainComponent>();
        EXPECT_TRUE (torrentui::torrentWindowShowHandler() != nullptr);
        EXPECT_TRUE (torrentui::playMediaHandler() != nullptr);
        EXPECT_TRUE (torrentui::importLibraryHandler() != nullptr);

        // The title bar's button: create, hide, show again; the show hook brings it up.
        auto* bar = mc->getTitleBar();
        ASSERT_NE (bar, nullptr);
        EXPECT_EQ (downloadsWindow(), nullptr);
        bar->onDownloadsClicked();
        auto* window = downloadsWindow();
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ (window->getName(), TRANS ("TorrentWinTitle"));
        bar->onDownloadsClicked();
        EXPECT_FALSE (window->isVisible());
        EXPECT_EQ (downloadsWindow(), window); // hidden, not destroyed
        torrentui::torrentWindowShowHandler()();
        EXPECT_TRUE (window->isVisible());
        bar->onDownloadsClicked();
        bar->onDownloadsClicked();
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ (downloadsWindow(), window);
        // The window's own close button only hides it.
        window->closeButtonPressed();
        EXPECT_FALSE (window->isVisible());

        // "Open with the default application" of a library track passes the name as one argument.
        const auto hostile = tmp.file ("$(touch pwned1)").getChildFile ("x`touch pwned2`; a\".flac");
        hostile.getParentDirectory().createDirectory();
        hostile.replaceWithText ("x");
        MusicFile track;
        track.filePath = hostile.getFullPathName();
        auto* menus = mc->getContextMenuManager();
        ASSERT_NE (menus, nullptr);
        menus->showPlaylistMenu (track, 0, { 100, 100 });
        menus->handleTrackChoice (7);
        menus->getTrackMenuWindow().setVisible (false);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return record.existsAsFile(); }, 15000));
        juce::MemoryBlock raw;
        record.loadFileAsData (raw);
        EXPECT_EQ (std::string (static_cast<const char*> (raw.getData()), raw.getSize()), hostile.getFullPathName().toStdString() + std::string (1, '\0'));
        for (const auto* name : { "pwned1", "pwned2" })
        {
            EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile (name).exists()) << name;
            EXPECT_TRUE (tmp.get().findChildFiles (juce::File::findFiles, true, name).isEmpty()) << name;
        }
        mc.reset();
    }
    // Gone with the main window: every hook is empty, and the window with it.
    EXPECT_FALSE (torrentui::torrentWindowShowHandler() != nullptr);
    EXPECT_FALSE (torrentui::playMediaHandler() != nullptr);
    EXPECT_FALSE (torrentui::importLibraryHandler() != nullptr);
    EXPECT_EQ (downloadsWindow(), nullptr);
}

// The title bar's downloads button is lit while a download is unfinished, by the window's own
// once-a-second check: on for one that waits for the user's choice of files, off once cancelled.
TEST_F (TorrentWindowHooks, TheDownloadsButtonIsLitWhileADownloadIsUnfinished)
{
    auto mc = std::make_unique<MainComponent>();
    auto* bar = mc->getTitleBar();
    ASSERT_NE (bar, nullptr);
    const auto lit = [bar] { return bar->downloadsButton.getToggleState(); };
    EXPECT_FALSE (lit());

    const auto id = startDownload (true);
    ASSERT_NE (id, "");
    EXPECT_TRUE (korvotest::runMessageLoopUntil (lit, 20000)) << "a download waiting for the choice of its files";

    ASSERT_TRUE (manager->cancelDownload (id, true, false));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! lit(); }, 20000)) << "the download was cancelled";
    mc.reset();
}

// The question at start offers the downloads an earlier run left unfinished, and not one this
// run has started already (a command line's autostart runs before the question when the stored
// library is shown at once).
TEST_F (TorrentWindowHooks, TheResumeQuestionOffersOnlyDownloadsAnEarlierRunLeft)
{
    for (const bool leftByAnEarlierRun : { true, false })
    {
        SCOPED_TRACE (leftByAnEarlierRun ? "left by an earlier run" : "started by this run");
        ASSERT_NE (startDownload (false), "");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return manager->getResumableTasks().size() == 1; }, 20000));
        if (leftByAnEarlierRun)
        {
            manager->saveNow();
            makeManager(); // the player started again; its record waits in the resume file
            ASSERT_EQ (manager->getResumableTasks().size(), 1u);
            ASSERT_TRUE (manager->getSnapshots().empty());
        }

        auto mc = std::make_unique<MainComponent>();
        bool turned = false;
        juce::MessageManager::callAsync ([&turned] { turned = true; }); // after the window's own posted question
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return turned; }, 20000));
        auto* alert = korvotest::findVisibleAlert();
        EXPECT_EQ (alert != nullptr && alert->getName() == TRANS ("TorrentResumeTitle"), leftByAnEarlierRun);
        korvotest::closeVisibleAlerts();
        mc.reset();

        for (const auto& task : manager->getSnapshots())
            manager->cancelDownload (task.taskId, true, false);
        for (const auto& record : manager->getResumableTasks())
            manager->removeResumable (record.infoHash);
    }
}
