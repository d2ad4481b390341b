#include <gtest/gtest.h>
#include <dirent.h>
#include <future>
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Gui/WindowTestKit.h"
#include "KorvoPlayerApplication.h"
#include "UI/Controls/NotificationManager.h"
#include "Library/LibraryDatabase.h"
#include "Library/LibraryFiles.h"
#include "UI/Shell/MainComponent.h"
#include "UI/SettingsPanel.h"
#include "UI/DialogManager.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/PageManager.h"
#include "UI/SidebarFolderTree.h"
#include "UI/SidebarManager.h"
#include "UI/SplashWindow.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/WindowGeometry.h"
#include "Utils/AppPaths.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace windowtest
{
bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

struct TimedChild : public juce::Component, public juce::Timer
{
    void timerCallback() override {}
};

// Every test that builds a main component keeps the settings store in a folder of its own.
class MainComponentTest : public ::testing::Test
{
protected:
    void SetUp() override { AppPaths::setDataFolderOverride (tmp.file ("data")); }
    void TearDown() override
    {
        NotificationManager::getInstance().shutdown();
        korvotest::restoreBinaryDataFolder();
    }

    // library.db with `root` as the one library folder and nothing scanned yet.
    juce::File storeLibraryFolder (const juce::File& root)
    {
        const auto dbFile = tmp.file ("data").getChildFile ("library.db");
        EXPECT_TRUE (dbFile.getParentDirectory().createDirectory());
        LibraryDatabase db;
        EXPECT_TRUE (db.open (dbFile));
        db.saveFolders ({ root });
        return dbFile;
    }

    // A start of the window until its library has loaded, and its quit.
    static void startAndQuit (const std::function<void (MainComponent&)>& atLoad = {})
    {
        bool loaded = false;
        MainComponent run;
        run.onLibraryLoaded = [&] { loaded = true; };
        ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded; }, 20000));
        if (atLoad)
            atLoad (run);
    }

    TempDir tmp;
};

TEST (WindowGeometry, MainWindowIsNinetyPercentOfTheDisplayWithinLimits)
{
    struct Case { int w, h, expectW, expectH; };
    const Case cases[] = {
        { 1440, 900, 1296, 810 },
        { 1512, 945, 1361, 850 },   // 850.5 rounds to the even 850
        { 1024, 640, 1000, 620 },   // raised to the minimum
        { 3008, 1692, 2560, 1440 }, // cut to the maximum
        { 1920, 1080, 1728, 972 },
    };
    for (const auto& c : cases)
    {
        const auto size = WindowGeometry::mainWindowSize (juce::Rectangle<int> (0, 25, c.w, c.h));
        EXPECT_EQ (size, juce::Point<int> (c.expectW, c.expectH)) << c.w << "x" << c.h;
    }
    EXPECT_EQ (WindowGeometry::mainWindowRequestedSize (juce::Rectangle<int> (0, 0, 1024, 640)), juce::Point<int> (922, 576));
    EXPECT_EQ (WindowGeometry::mainWindowSize (std::nullopt), juce::Point<int> (1200, 720));
}

// A saved window state comes back only when it is whole and still fits a display that is there
// (the one that holds it, or the nearest where it fits when its own is gone).
TEST (WindowGeometry, ASavedStateIsRestoredOnlyWhenItFitsADisplay)
{
    juce::Array<juce::Rectangle<int>> areas;
    areas.add ({ 0, 0, 1728, 972 });
    areas.add ({ 1728, 0, 1280, 1024 });
    struct Case { const char* state; bool fits; };
    for (const auto& c : { Case { "120 80 1400 820", true },
                           Case { "fs 120 80 1400 820", true },
                           Case { "120 80 1400 820 frame 0 24 0 0", true },
                           Case { "120 80 1400 820 frame 0 24", false },
                           Case { "1800 100 1200 800", true },     // centre on the second display
                           Case { "1800 100 1400 900", false },    // wider than the display that holds it
                           Case { "5000 100 1400 820", true },     // its display is gone, the first holds it
                           Case { "5000 100 2000 820", false },    // its display is gone, none holds it
                           Case { "120 80 900 820", false },       // below the minimum width
                           Case { "120 80 1400", false },
                           Case { "120 80 1400 820 9", false },
                           Case { "fs", false },
                           Case { "", false },
                           Case { "12a 80 1400 820", false },
                           Case { "120 80 99999999 820", false } })
    {
        SCOPED_TRACE (c.state);
        EXPECT_EQ (WindowGeometry::savedMainWindowStateFits (c.state, areas), c.fits);
    }
}

// Unplugged monitors: a place on a display that is gone comes back whole on the nearest display
// where its size fits, at that size, maximised or not; left of and above the primary too.
TEST (WindowGeometry, APlaceOnADisplayThatIsGoneMovesWholeOntoTheNearestWhereItFits)
{
    juce::Array<juce::Rectangle<int>> areas;
    areas.add ({ 0, 0, 1920, 1040 });      // primary, a panel below
    areas.add ({ -1280, -200, 1280, 1024 }); // left of it and higher
    struct Case { const char* state; const char* fitted; };
    for (const auto& c : { Case { "2000 100 1200 800", "720 100 1200 800" },           // right of the primary: into it
                           Case { "fs 2000 100 1200 800 frame 0 0 0 0", "fs 720 100 1200 800 frame 0 0 0 0" },
                           Case { "-2800 -900 1200 800", "-1280 -200 1200 800" },       // further left and up: the left one
                           Case { "-2800 400 1500 800", "0 240 1500 800" },             // too wide for the left one
                           Case { "100 3000 1200 800 frame 30 4 4 4", "100 236 1200 800 frame 30 4 4 4" }, // below: its frame inside too
                           Case { "100 1000 1200 900", "100 140 1200 900" },            // centre below the panel's edge
                           Case { "500 200 1200 800", "500 200 1200 800" } })           // still there: unchanged
    {
        SCOPED_TRACE (c.state);
        EXPECT_EQ (WindowGeometry::fittedMainWindowState (c.state, areas), juce::String (c.fitted));
    }
}

TEST (WindowGeometry, SplashSizeAndImagePlacement)
{
    EXPECT_EQ (WindowGeometry::splashWindowSize (1600, 800, 2.0), juce::Point<int> (800, 400));
    EXPECT_EQ (WindowGeometry::splashWindowSize (1201, 601, 2.0), juce::Point<int> (600, 300)); // truncated
    EXPECT_EQ (WindowGeometry::splashWindowSize (1600, 800, std::nullopt), juce::Point<int> (1600, 800));
    EXPECT_EQ (WindowGeometry::splashWindowSize (juce::Image(), 1.0), juce::Point<int> (0, 0));

    EXPECT_EQ (WindowGeometry::splashImageBounds (1000, 400, 1600, 800), juce::Rectangle<float> (100.0f, 0.0f, 800.0f, 400.0f));
    EXPECT_EQ (WindowGeometry::splashImageBounds (400, 400, 200, 100), juce::Rectangle<float> (0.0f, 100.0f, 400.0f, 200.0f));
}

TEST (SplashWindow, ContentLetterboxesTheImageOnBlack)
{
    juce::Image red (juce::Image::ARGB, 4, 2, true);
    red.clear (red.getBounds(), juce::Colours::red);
    SplashWindow::SplashContentComponent content (red);
    content.setSize (40, 40);
    const auto shot = content.createComponentSnapshot (content.getLocalBounds());
    EXPECT_EQ (shot.getPixelAt (20, 20), juce::Colours::red);
    EXPECT_EQ (shot.getPixelAt (20, 3), juce::Colours::black);  // above the 40 x 20 image
    EXPECT_EQ (shot.getPixelAt (20, 36), juce::Colours::black); // below it

    SplashWindow::SplashContentComponent empty ({});
    empty.setSize (10, 10);
    EXPECT_EQ (empty.createComponentSnapshot (empty.getLocalBounds()).getPixelAt (5, 5), juce::Colours::black);
}

TEST (SplashWindow, RealWindowTakesTheImageSizeOverTheScale)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    juce::Image image (juce::Image::RGB, 1600, 800, true);
    SplashWindow splash (image);
    const double scale = WindowGeometry::primaryDisplayScale().value_or (1.0);
    EXPECT_EQ (splash.getWidth(), (int) (1600 / scale));
    EXPECT_EQ (splash.getHeight(), (int) (800 / scale));
    EXPECT_TRUE (splash.isVisible());
    EXPECT_TRUE (splash.isAlwaysOnTop());
    EXPECT_FALSE (splash.isResizable());

    SplashWindow noImage ((juce::Image()));
    EXPECT_LE (noImage.getWidth(), 1); // the desktop keeps at least one pixel
    EXPECT_FALSE (noImage.isVisible());
}

TEST (MainWindow, RealWindowIsSizedLimitedAndCentred)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    KorvoPlayerApplication::MainWindow window ("KorvoPlayer");
    window.setContentOwned (new juce::Component(), false);
    window.applyStartupSize();

    const auto area = WindowGeometry::primaryDisplayUserArea();
    ASSERT_TRUE (area.has_value());
    const auto expected = WindowGeometry::mainWindowSize (area);
    EXPECT_EQ (window.getWidth(), expected.x);
    EXPECT_EQ (window.getHeight(), expected.y);
    EXPECT_NEAR (window.getBounds().getCentreX(), area->getCentreX(), 1);
    EXPECT_NEAR (window.getBounds().getCentreY(), area->getCentreY(), 1);
    EXPECT_EQ (window.getContentComponentBorder(), juce::BorderSize<int>());
    EXPECT_EQ (window.getContentComponent()->getBounds(), window.getLocalBounds());

    // The limits hold when the user drags below them.
    window.setBoundsConstrained (window.getBounds().withSize (300, 200));
    EXPECT_EQ (window.getWidth(), WindowGeometry::mainMinWidth);
    EXPECT_EQ (window.getHeight(), WindowGeometry::mainMinHeight);
}

TEST_F (MainComponentTest, FocusLossPausesTheRunningChildTimersAndFocusRestoresExactlyThose)
{
    MainComponent mc;
    TimedChild running, stopped, deleted;
    auto* gone = new TimedChild();
    mc.addAndMakeVisible (running);
    mc.addAndMakeVisible (stopped);
    running.addAndMakeVisible (gone); // nested: found depth first
    running.startTimer (50);
    gone->startTimer (70);
    mc.startTimer (MainComponent::uiAnimationTimerId, 33);
    mc.startTimer (MainComponent::visualizationTimerId, 16);

    KorvoPlayerApplication::MainWindow::applyActivityChange (mc, false, true);
    EXPECT_FALSE (running.isTimerRunning());
    EXPECT_FALSE (gone->isTimerRunning());
    EXPECT_EQ (mc.getTimerInterval (MainComponent::uiAnimationTimerId), 0);
    EXPECT_EQ (mc.getTimerInterval (MainComponent::visualizationTimerId), 0);
    ASSERT_NE (mc.getShellManager(), nullptr);
    EXPECT_TRUE (mc.getShellManager()->childTimersPaused);
    // One record per timed child, running or not (the window's own, like the transport bar's
    // cover, included).
    int ours = 0;
    for (auto& state : mc.getShellManager()->savedTimerStates)
        ours += (state.component == &running || state.component == &stopped || state.component == gone) ? 1 : 0;
    EXPECT_EQ (ours, 3);

    delete gone; // deleted while paused: its record is skipped

    KorvoPlayerApplication::MainWindow::applyActivityChange (mc, true, true);
    EXPECT_EQ (running.getTimerInterval(), 50);
    EXPECT_FALSE (stopped.isTimerRunning());
    EXPECT_FALSE (mc.getShellManager()->childTimersPaused);
    EXPECT_TRUE (mc.getShellManager()->savedTimerStates.empty());
}

TEST_F (MainComponentTest, WithoutPauseOnFocusLossChildrenKeepRunning)
{
    MainComponent mc;
    TimedChild child;
    mc.addAndMakeVisible (child);
    child.startTimer (40);
    mc.startTimer (MainComponent::uiAnimationTimerId, 33);
    mc.startTimer (MainComponent::visualizationTimerId, 16);

    KorvoPlayerApplication::MainWindow::applyActivityChange (mc, false, false);
    EXPECT_EQ (child.getTimerInterval(), 40);
    EXPECT_EQ (mc.getTimerInterval (MainComponent::visualizationTimerId), 16);
    EXPECT_EQ (mc.getTimerInterval (MainComponent::uiAnimationTimerId), 0);
    EXPECT_FALSE (mc.getShellManager()->childTimersPaused);
}

TEST_F (MainComponentTest, CommandsAboutAndSettingsAreRegistered)
{
    MainComponent mc;
    korvotest::dropLanguageTable(); // the names are checked as their keys
    juce::ApplicationCommandManager commands;
    commands.registerAllCommandsForTarget (&mc);
    commands.setFirstCommandTarget (&mc);

    ASSERT_NE (commands.getCommandForID (MenuCommandManager::aboutCommand), nullptr);
    ASSERT_NE (commands.getCommandForID (MenuCommandManager::settingsCommand), nullptr);
    EXPECT_EQ (commands.getCommandForID (MenuCommandManager::aboutCommand)->shortName, "About");
    EXPECT_EQ (commands.getCommandForID (MenuCommandManager::settingsCommand)->shortName, "Settings");
    EXPECT_EQ (commands.getKeyMappings()->getKeyPressesAssignedToCommand (MenuCommandManager::settingsCommand).size(), 1);
    EXPECT_EQ (MenuCommandManager::aboutText(), "KorvoPlayer\r\nAppVersion 1.0.0");

    // The command opens the settings window, with no warning.
    const auto before = NotificationManager::getInstance().getRecentMessages().size();
    ASSERT_EQ (mc.getDialogManager()->getSettingsPanel(), nullptr);
    EXPECT_TRUE (commands.invokeDirectly (MenuCommandManager::settingsCommand, false));
    auto* panel = mc.getDialogManager()->getSettingsPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (NotificationManager::getInstance().getRecentMessages().size(), before);
}

TEST_F (MainComponentTest, OnlyAnExistingAbsoluteFileIsOpened)
{
    MainComponent mc;
    auto& notes = NotificationManager::getInstance();
    const auto before = notes.getRecentMessages().size();

    mc.openAndPlayFile ({});
    mc.openAndPlayFile (tmp.file ("missing.flac").getFullPathName());
    mc.openAndPlayFile (tmp.get().getFullPathName()); // a folder
    mc.openAndPlayFile ("a b.flac");                  // relative
    mc.handleUrlScheme ("korvoplayer://open?path=%2Fno%2Fsuch.flac");
    mc.handleUrlScheme ("korvoplayer://unknown");
    mc.handleUrlScheme ("no scheme at all");
    EXPECT_EQ (notes.getRecentMessages().size(), before);
    EXPECT_LT (mc.getCurrentIndex(), 0);
}

TEST_F (MainComponentTest, LibraryLoadedIsCalledOnceAfterConstruction)
{
    int calls = 0;
    MainComponent mc;
    mc.onLibraryLoaded = [&] { ++calls; };
    EXPECT_TRUE (runMessageLoopUntil ([&] { return calls == 1; }, 2000));
    runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (calls, 1);
}

// A restart shows the library as library.db holds it before its start-up scan has ended; the
// folder watchers come after the load, and nothing the last run stored is lost on the way.
TEST_F (MainComponentTest, StoredLibraryShowsBeforeTheScanEndsAndTheWatchersFollowTheLoad)
{
    const auto root = tmp.file ("Music");
    const auto album = root.getChildFile ("Album");
    ASSERT_TRUE (album.createDirectory());
    for (int i = 0; i < 3; ++i)
    {
        juce::AudioBuffer<float> tone (1, 4410);
        for (int n = 0; n < tone.getNumSamples(); ++n)
            tone.setSample (0, n, 0.2f * std::sin ((float) n * 0.05f * (float) (i + 1)));
        const auto file = album.getChildFile ("t" + juce::String (i) + ".wav");
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
        ASSERT_NE (out, nullptr);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        out.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
    }
    const auto dbFile = storeLibraryFolder (root);

    // The first run stores the rows; a play count is added as a user's plays would.
    startAndQuit ([] (MainComponent& first) { EXPECT_EQ (first.getMusicLibrary().database->getTrackCount ({}), 3); });
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (dbFile));
        const juce::ScopedLock sl (db.mutex);
        ASSERT_TRUE (db.connection.execute ("UPDATE tracks SET play_count = 7 WHERE file_name = 't1.wav';"));
    }

    bool loaded = false, pendingAtLoad = false;
    int watchersAtLoad = -1;
    MainComponent mc;
    mc.onLibraryLoaded = [&]
    {
        loaded = true;
        pendingAtLoad = mc.isStartupWorkPending();
        watchersAtLoad = mc.getMusicLibrary().getNumFolderWatchers();
    };

    // Built, the scan's end not delivered yet (it comes through the message loop): the folder
    // tree and the first page are there already.
    ASSERT_FALSE (loaded);
    const auto& rows = mc.getSidebarManager()->getFolderList().allItems;
    ASSERT_EQ (rows.size(), 2);
    EXPECT_EQ (rows.getReference (0).name, "Music");
    EXPECT_EQ (rows.getReference (1).name, "Album");
    EXPECT_EQ (rows.getReference (1).trackCount, 3);
    EXPECT_EQ (mc.getPageManager()->getCurrentView(), MainView::Favorites);
    EXPECT_EQ (mc.getMusicLibrary().getNumFolderWatchers(), 0);
    // The user folds the tree while the scan runs; a scan that finds the folders as they were
    // leaves it folded.
    auto& tree = mc.getSidebarManager()->getFolderList();
    ASSERT_EQ (tree.getModel().rows.size(), 2u);
    tree.toggleFolder (0);
    ASSERT_EQ (tree.getModel().rows.size(), 1u);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded; }, 20000));
    EXPECT_EQ (tree.getModel().rows.size(), 1u) << "the unchanged scan rebuilt the tree";
    EXPECT_TRUE (pendingAtLoad);
    EXPECT_EQ (watchersAtLoad, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mc.isStartupWorkPending(); }, 10000));
    EXPECT_EQ (mc.getMusicLibrary().getNumFolderWatchers(), 1);

    auto& library = mc.getMusicLibrary();
    EXPECT_EQ (library.database->getTrackCount ({}), 3);
    MusicFile played;
    ASSERT_TRUE (library.findFileByPath (album.getChildFile ("t1.wav").getFullPathName(), played));
    EXPECT_EQ (played.playCount, 7);
    // Asked again, the deferred work is not done twice.
    mc.finishDeferredStartupWork();
    EXPECT_EQ (library.getNumFolderWatchers(), 1);
}

// The start-up scan lists no folder until the test lets it.
std::shared_future<void> listingAllowed;
DIR* openWhenAllowed (const char* path)
{
    if (listingAllowed.valid())
        listingAllowed.wait_for (std::chrono::seconds (20));
    return ::opendir (path);
}

// Tracks that appeared between two runs are not in what library.db holds: the start shows the
// stored counts, and the scan's end shows the new folder with its tracks.
TEST_F (MainComponentTest, AFolderFoundByTheStartUpScanJoinsTheStoredTree)
{
    const auto root = tmp.file ("Music");
    const auto first = root.getChildFile ("First");
    ASSERT_TRUE (first.createDirectory());
    korvotest::writeSilentWav (first.getChildFile ("a.wav"), 0.2, 8000.0, 1);
    storeLibraryFolder (root);
    startAndQuit();
    const auto second = root.getChildFile ("Second");
    ASSERT_TRUE (second.createDirectory());
    for (auto* name : { "b.wav", "c.wav" })
        korvotest::writeSilentWav (second.getChildFile (name), 0.2, 8000.0, 1);

    std::promise<void> allow;
    listingAllowed = allow.get_future().share();
    MusicLibraryDetail::setFolderOpenerForTesting (openWhenAllowed);
    bool loaded = false;
    MainComponent mc;
    // Before the window goes: a failed check must not leave its scan waiting.
    struct Restore
    {
        std::promise<void>& allow;
        ~Restore()
        {
            try { allow.set_value(); } catch (const std::future_error&) {}
            MusicLibraryDetail::setFolderOpenerForTesting (nullptr);
        }
    } restore { allow };
    mc.onLibraryLoaded = [&] { loaded = true; };
    const auto& rows = mc.getSidebarManager()->getFolderList().allItems;
    auto tracksIn = [&rows] (const juce::String& name)
    {
        for (const auto& row : rows)
            if (row.name == name)
                return row.trackCount;
        return -1;
    };
    ASSERT_EQ (tracksIn ("First"), 1);
    ASSERT_LT (tracksIn ("Second"), 1);
    allow.set_value();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded; }, 20000));
    EXPECT_EQ (tracksIn ("First"), 1);
    EXPECT_EQ (tracksIn ("Second"), 2);
    EXPECT_EQ (mc.getSidebarManager()->getFolderList().getModel().rows.size(), 3u);
}

TEST_F (MainComponentTest, CloseWithoutATrayIconDoesNotHideTheWindow)
{
    MainComponent mc;
    auto* shell = mc.getShellManager();
    ASSERT_NE (shell, nullptr);
    EXPECT_TRUE (shell->minimizeToTray); // default with no stored value
    EXPECT_FALSE (shell->hideToTray());  // there would be no way back

    EXPECT_TRUE (SystemShellManager::readMinimizeToTray (""));
    EXPECT_FALSE (SystemShellManager::readMinimizeToTray ("0"));
    EXPECT_FALSE (SystemShellManager::readMinimizeToTray ("true"));
    EXPECT_TRUE (SystemShellManager::readMinimizeToTray ("1"));
}
} // namespace windowtest

// A window with its frame stays inside the work area of its display: moved in, and shrunk only
// where it is larger (the assistant's window was the main window's content size plus a frame:
// 972 px tall at y = 44 on a 972 px screen, its message box off the screen).
TEST (WindowGeometry, FitInsideWorkAreaMovesInAndShrinksOnlyWhatIsTooLarge)
{
    const juce::Rectangle<int> work (0, 0, 1728, 972);
    const juce::BorderSize<int> frame (24, 1, 1, 1);
    struct Case { const char* name; juce::Rectangle<int> content; juce::Point<int> minSize; juce::Rectangle<int> expected; };
    const Case cases[] = {
        { "fits already", { 100, 100, 800, 600 }, {}, { 100, 100, 800, 600 } },
        { "taller than the screen", { 1, 44, 1555, 972 }, {}, { 1, 24, 1555, 947 } },
        { "off the right edge", { 1500, 100, 800, 600 }, {}, { 927, 100, 800, 600 } },
        { "above the top", { 100, -50, 800, 600 }, {}, { 100, 24, 800, 600 } },
        { "larger both ways", { -20, -20, 3000, 2000 }, {}, { 1, 24, 1726, 947 } },
        { "minimum kept where there is room", { 100, 100, 300, 200 }, { 800, 450 }, { 100, 100, 800, 450 } },
        { "minimum larger than the screen", { 0, 0, 100, 100 }, { 2000, 2000 }, { 1, 24, 1726, 947 } },
    };
    for (const auto& c : cases)
    {
        const auto fitted = WindowGeometry::fitInsideWorkArea (c.content, frame, work, c.minSize);
        EXPECT_EQ (fitted, c.expected) << c.name;
        EXPECT_TRUE (work.contains (frame.addedTo (fitted))) << c.name;
    }
    // On a second display the work area's own origin counts.
    const juce::Rectangle<int> right (1728, 30, 1280, 1024 - 30);
    EXPECT_EQ (WindowGeometry::fitInsideWorkArea ({ 0, 0, 1555, 875 }, frame, right), juce::Rectangle<int> (1729, 54, 1278, 875));
}
