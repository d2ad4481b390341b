#include "KorvoPlayerApplication.h"
#include "Online/MusicKitProvider.h"
#include "UI/DialogManager.h"
#include "UI/FirstLaunchSetup.h"
#include "Utils/LogLine.h"
#include "Library/CoverManager.h"
#include "Library/FolderListingAhead.h"
#include "Library/LibraryScanServices.h"
#include "Online/MetadataAggregateManager.h"
#include "Platform/SecretStore.h"
#include "CommandLine.h"
#include "UI/Controls/NotificationManager.h"
#include "Platform/PlatformUtils.h"
#include "Platform/ProcessGroup.h"
#include "Platform/ProcessRunner.h"
#include "Platform/Sandbox.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Shell/MainMenuModel.h"
#include "Platform/Bridges/IntentsBridge.h"
#include "Platform/Bridges/IntentsService.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/SettingsPanel.h"
#include "UI/SplashWindow.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/Theme/Theme.h"
#include "UI/WindowGeometry.h"
#include "Utils/AssetsManager.h"
#include "Utils/AppPaths.h"
#include "Platform/DesktopScale.h"
#include "Utils/CrashBreadcrumbs.h"
#include "Utils/ErrorLogger.h"
#include "Utils/FileOnlyLogger.h"
#include "Utils/SharedSettings.h"
#include "AI/LlmKey.h"
#include "AI/OnDeviceModel.h"
#include "Platform/SecretStore.h"
#include "Utils/Downloads/TorrentDownloadManager.h"
#include "UI/Torrent/TorrentDownloadDialog.h"

#include <iostream>
#include <thread>
#include "Web/SkinImport.h"
#include "Web/WebViewPageSetup.h"


namespace
{
using korvo::logLine;

// Ends the process at once with status 0 once the state is saved: no destructors, no exit
// handlers. The window images' shared memory has no destructor to free it then.
[[noreturn]] void endWithoutTeardown()
{
    PlatformUtils::releaseOwnSharedMemorySegments();
    std::_Exit (0);
}
} // namespace

//==============================================================================
KorvoPlayerApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, Theme::Colours::dspBackground, 0)
{
    setUsingNativeTitleBar (false);
    setTitleBarHeight (0);
    setResizable (true, true);
    if (AssetsManager::getInstance().icon256.isValid())
        setIcon (AssetsManager::getInstance().icon256);
}

MainComponent* KorvoPlayerApplication::MainWindow::getMainComponent() const
{
    return dynamic_cast<MainComponent*> (getContentComponent());
}

void KorvoPlayerApplication::MainWindow::paint (juce::Graphics& g)
{
    if (auto* mc = getMainComponent(); mc != nullptr && mc->isVisualizationActive())
        return;
    juce::DocumentWindow::paint (g);
}

juce::BorderSize<int> KorvoPlayerApplication::MainWindow::getContentComponentBorder()
{
    return {};
}

void KorvoPlayerApplication::MainWindow::closeButtonPressed()
{
    if (auto* mc = getMainComponent())
        if (auto* shell = mc->getShellManager(); shell != nullptr && shell->minimizeToTray)
            return shell->hideToTrayOrMinimise();

    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

void KorvoPlayerApplication::MainWindow::applyStartupSize()
{
    const auto size = WindowGeometry::mainWindowRequestedSize (WindowGeometry::primaryDisplayUserArea());
    setSize (size.x, size.y);
    setResizeLimits (WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight,
                     WindowGeometry::mainMaxWidth, WindowGeometry::mainMaxHeight);
    centreWithSize (getWidth(), getHeight());

    // The size and maximised state the last run ended with, when the window still fits a display.
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    const auto saved = WindowGeometry::fittedMainWindowState (settings != nullptr ? settings->getValue (WindowGeometry::mainWindowStateKey)
                                                                                  : juce::String());
    if (saved.isNotEmpty())
    {
        // The normal size first, so that leaving the maximised state comes back to it.
        const bool maximised = saved.trim().startsWith ("fs ");
        const auto normal = maximised ? saved.trim().substring (3) : saved;
        restoreWindowStateFromString (normal);
        if (maximised)
        {
            // JUCE forgets the normal size of a window maximised before it is first shown.
            getProperties().set (WindowGeometry::restoredNormalStateProperty, normal);
            setFullScreen (true);
        }
    }
}

void KorvoPlayerApplication::MainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();

    auto* mc = getMainComponent();
    if (mc == nullptr)
        return;

    bool pauseVis = true;
    if (! isActiveWindow())
        if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
            pauseVis = settings->getBoolValue ("pauseVisOnFocusLoss", true);

    applyActivityChange (*mc, isActiveWindow(), pauseVis);
}

void KorvoPlayerApplication::MainWindow::applyActivityChange (MainComponent& mc, bool becameActive, bool pauseVisOnFocusLoss)
{
    // In the tray or hidden behind the mini player: leave the timers as they are.
    if (mc.mainWindow != nullptr && ! mc.mainWindow->isVisible())
        return;

    auto* shell = mc.getShellManager();
    const bool playing = mc.isPlayingOrStreaming();

    if (becameActive)
    {
        if (mc.getCurrentIndex() >= 0 && mc.hasLoadedMedia())
        {
            if (playing)
                mc.startTimer (MainComponent::levelTimerId, 33);
            else
                mc.stopTimer (MainComponent::levelTimerId);
        }
        if (shell != nullptr)
            shell->restoreAllChildComponentTimers();
        if (mc.isVisualizationActive())
            mc.startTimer (MainComponent::visualizationTimerId, 16);
        return;
    }

    mc.stopTimer (MainComponent::uiAnimationTimerId);
    if (mc.getTimerInterval (MainComponent::levelTimerId) > 0)
    {
        if (playing)
            mc.startTimer (MainComponent::levelTimerId, mc.isDesktopWallpaperEnabled() ? 33 : 200);
        else
            mc.stopTimer (MainComponent::levelTimerId);
    }

    if (! pauseVisOnFocusLoss)
        return;

    mc.stopTimer (MainComponent::visualizationTimerId);
    if (shell != nullptr)
        shell->pauseChildTimers (&mc);
}

//==============================================================================
KorvoPlayerApplication::KorvoPlayerApplication() = default;
KorvoPlayerApplication::~KorvoPlayerApplication() = default;

juce::String KorvoPlayerApplication::extractFilePathFromCommandLine (const juce::String& commandLine)
{
    return CommandLine::extractFilePath (commandLine);
}

juce::String KorvoPlayerApplication::extractTorrentSourceFromCommandLine (const juce::String& commandLine)
{
    return CommandLine::extractTorrentSource (commandLine);
}

juce::File KorvoPlayerApplication::dataFolder()
{
    return AppPaths::getDataFolder();
}

juce::File KorvoPlayerApplication::logFolder() { return AppPaths::getLogsFolder(); }

juce::File KorvoPlayerApplication::runLogFileFor (const juce::File& folder, juce::Time now)
{
    return folder.getChildFile ("KorvoPlayer_" + now.formatted ("%Y-%m-%d") + ".txt");
}

int KorvoPlayerApplication::deleteOldLogs (const juce::File& folder, juce::int64 nowMs)
{
    int deleted = 0;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.txt"))
    {
        const auto modified = f.getLastModificationTime().toMilliseconds();
        if (modified <= 0 || nowMs - modified > logMaxAgeMs)
            deleted += f.deleteFile() ? 1 : 0;
    }
    return deleted;
}

bool KorvoPlayerApplication::shouldLogAutostartProgress (juce::uint32 nowMs, juce::uint32& lastLineMs)
{
    if ((juce::uint32) (nowMs - lastLineMs) < 2000u)
        return false;
    lastLineMs = nowMs;
    return true;
}

juce::String KorvoPlayerApplication::pickDefaultSansSerifName (const juce::StringArray& installed)
{
    for (auto* name : { "PingFang SC", "Noto Sans CJK SC", "Noto Sans", "DejaVu Sans" })
        if (installed.contains (name, true))
            return name;
    return {};
}

MainComponent* KorvoPlayerApplication::getMainComponent() const
{
    return mainWindow != nullptr ? mainWindow->getMainComponent() : nullptr;
}

//==============================================================================
void KorvoPlayerApplication::initialise (const juce::String&)
{
    // 1. What the command line asks for, kept until the library has loaded. The text is made
    // from the arguments themselves: the framework's own leaves a double quote in a name
    // unescaped, which cuts the name there.
    const auto start = CommandLine::parseFirstStart (CommandLine::joinArguments (getCommandLineParameterArray()));
    pendingFilePaths = start.filePaths;
    pendingTorrentSource = start.torrentSource;
    pendingAutostartTorrentSource = start.autostartTorrentSource;

    // 2. URLs and later starts; on this platform both arrive through the single-instance channel.
    juce::WeakReference<KorvoPlayerApplication> weakThis (this);
    PlatformUtils::registerUrlSchemeHandler ([weakThis] (const juce::String& url)
    {
        if (weakThis != nullptr)
            weakThis->handleUrlHandOver (url);
    });
    PlatformUtils::setSecondStartHandler ([weakThis] (const juce::String& text)
    {
        if (weakThis != nullptr)
            weakThis->anotherInstanceStarted (text);
    });
    // SIGTERM is this platform's "the system asks the program to quit".
    PlatformUtils::installTerminationHandler ([weakThis]
    {
        if (weakThis != nullptr)
            weakThis->systemRequestedQuit();
    });

    // 3. What the player starts stays its own: orphans are adopted and reaped, and sandboxes an
    // earlier run could not end (it was killed) are ended now.
    korvo::platform::Sandbox::becomeSubreaper();
    if (const int left = korvo::platform::Sandbox::endLeftovers(); left > 0)
        logLine ("[Startup] ended " + juce::String (left) + " sandbox(es) an earlier run left");
    // And the hidden copies of skins and wallpapers that an install it killed left beside them:
    // both libraries sit in one folder, which is then looked through once.
    const auto skinsRoot = WebViewPageSetup::nowPlayingSkinsRoot(), wallpapersRoot = WebViewPageSetup::wallpapersRoot();
    SkinImport::removeLeftoverCopies (skinsRoot);
    if (wallpapersRoot.getParentDirectory() != skinsRoot.getParentDirectory())
        SkinImport::removeLeftoverCopies (wallpapersRoot);
    PlatformUtils::preventAppNap();
    TBRegisterAppShortcuts();
    // Links of the program's scheme open it once its desktop entry is known (xdg-mime is slow).
    schemeRegistration = std::thread ([exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile)]
    {
        const auto r = PlatformUtils::registerSchemeHandlerEntry (exe);
        if (r.heldBy.isNotEmpty())
            logLine ("[PlatformUtils] korvoplayer: links stay with " + r.heldBy);
        else if (r.error.isNotEmpty())
            logLine ("[PlatformUtils] korvoplayer: links are not registered: " + r.error);
    });

    // The desktop's scale for every window and page, before the first window. The framework's
    // own reading of the display (its DPI) is divided out, so that the two never multiply.
    if (const auto desktopScale = korvo::platform::readDesktopScale())
    {
        auto& desktop = juce::Desktop::getInstance();
        const auto* primary = desktop.getDisplays().getPrimaryDisplay();
        const double framework = primary != nullptr && primary->scale > 0.0 ? primary->scale / desktop.getGlobalScaleFactor() : 1.0;
        const auto scale = primary != nullptr && primary->scale > 0.0
                               ? korvo::platform::desktopScaleFitting (*desktopScale, juce::roundToInt (primary->userArea.getWidth() * primary->scale),
                                                                       juce::roundToInt (primary->userArea.getHeight() * primary->scale),
                                                                       WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight)
                               : *desktopScale;
        desktop.setGlobalScaleFactor ((float) (scale / framework));
        logLine ("[Startup] desktop scale " + juce::String (*desktopScale, 2)
                 + (scale != *desktopScale ? ", " + juce::String (scale, 2) + " for the smallest window to fit the screen" : juce::String()));
    }

    // 4. Interface font of the framework's default look-and-feel: listing the installed faces
    // reads every font file of the system, and nothing the window shows first draws with it, so
    // the name is set once the library is shown.
    frameworkLookAndFeel = &juce::Desktop::getInstance().getDefaultLookAndFeel();

    // 5.–7. Run log: one file per day, old files cleaned up.
    const auto logs = logFolder();
    logs.createDirectory();
    deleteOldLogs (logs, juce::Time::currentTimeMillis());
    logger = std::make_unique<FileOnlyLogger> (runLogFileFor (logs, juce::Time::getCurrentTime()), "KorvoPlayer started", runLogMaxBytes);
    juce::Logger::setCurrentLogger (logger.get());

    // 8. Crash breadcrumbs.
    crashBreadcrumbs::installHandlers (logs);

    // Without a display the framework has no screen to place a window on, and placing one would
    // crash: the start ends here, saying why (a terminal's user reads it on stderr).
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        const auto reason = "no display to show the window on: cannot connect to the X server "
                            + (display.isEmpty() ? juce::String ("(DISPLAY is not set)") : "\"" + display + "\"");
        logLine ("[Startup] " + reason + "; ending (status 1)");
        std::cerr << "KorvoPlayer: " << reason << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // What main() found of an old install's folders (moved before anything used them).
    const auto folderMove = AppPaths::startReport();
    for (const auto& line : folderMove.moved)
        logLine ("[AppPaths] moved " + line);
    if (folderMove.error.isNotEmpty())
        ErrorLogger::logTagged ("AppPaths", (folderMove.keepsOldFolder ? "the old folder stays in use: " : juce::String()) + folderMove.error);

    // The library's folders are listed while the window is made: the start-up scan takes the
    // listing, which is most of an unchanged start-up scan.
    FolderListingAhead::beginForStartup (AppPaths::locate ("library.db"));

    // 9.–11.
    PlatformUtils::initHardwareDetection();
    NotificationManager::reportAssetProblems();
    AssetsManager::getInstance().load();
    Theme::Fonts::fillFromAssets();
    logLine ("[Startup] assets: " + (AssetsManager::getInstance().getAssetsRoot() == juce::File()
                                         ? juce::String ("none found")
                                         : AssetsManager::getInstance().getAssetsRoot().getFullPathName())
             + ", typefaces " + juce::String (AssetsManager::getInstance().getNumLoadedTypefaces()));

    // Library scans store each file's cover in the cover cache and record its key.
    MusicLibraryDetail::setScanServices ({ &CoverManager::ensureCoverCached });

    // Discogs searches need the user's personal token; it lives in the credential store and is
    // read on the lookup worker when a request is built (never kept in settings or logs).
    MetadataAggregateManager::setDiscogsTokenSource ([]
    {
        return korvo::platform::SecretStore::getInstance().lookup ("discogs_token").value_or (juce::String());
    });

    // Pages and the artwork cache fetch through it; shut down before the process ends.
    fetchPool = std::make_unique<WebViewPageSetup::FetchPool>();

    // 12. Splash.
    splashWindow = std::make_unique<SplashWindow>();
    logLine ("[Startup] splash shown " + splashWindow->getBounds().toString());

    // A window exists, so the framework's X handlers are in place: ours replaces its I/O one.
    PlatformUtils::installDisplayLossHandler ([weakThis]
    {
        logLine ("[Shutdown] display connection lost (" + PlatformUtils::lostDisplayCause() + "): saving state");
        if (weakThis != nullptr)
            weakThis->saveForFastExit();
        else
            SharedSettings::shutdown();
        logLine ("[Shutdown] state saved; ending the process (status 0)");
        // No destructor ends what the player started (the wallpaper's application, the
        // assistant's commands and servers): their groups are killed here.
        korvo::platform::killAllProcessGroups();
        korvo::platform::endRunProcesses();
        korvo::platform::Sandbox::endAll();
    });

    // 13. Main window, hidden until the library has loaded.
    auto window = std::make_unique<MainWindow> (getApplicationName());
    auto* mc = new MainComponent();
    window->setContentOwned (mc, true);
    // Keys go to the focused component and up through its parents: the shortcuts and the command
    // key mappings live on the main component, so a focus the window kept for itself would lose
    // them. The window takes none; whatever gives it the focus (the start, a restore, a popup or
    // a dialog that closed) hands it on to the main component, when no field of it had it.
    window->setWantsKeyboardFocus (false);
    mc->setWantsKeyboardFocus (true);
    mc->mainWindow = window.get();
    mc->onLibraryLoaded = [weakThis]
    {
        if (weakThis != nullptr)
            weakThis->onLibraryLoaded();
    };
    window->applyStartupSize();
    mainWindow = std::move (window);
    mainWindow->setVisible (false);

    korvo::intents::setHostProvider ([weakThis]
    {
        auto* window = weakThis != nullptr ? weakThis->getMainComponent() : nullptr;
        return window != nullptr ? korvo::intents::Host { &window->getPlaybackEngine(), &window->getMusicLibrary() }
                                 : korvo::intents::Host {};
    });
    intentsService = std::make_unique<korvo::intents::app::IntentsService>();

    // 14. Commands and menus.
    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    commandManager->registerAllCommandsForTarget (mc);
    // The application's own quit with its Ctrl+Q: with no system menu bar here, and a close button
    // that only minimises while there is no tray, it is the keyboard's way out (the system's quit).
    commandManager->registerAllCommandsForTarget (this);
    commandManager->setFirstCommandTarget (mc);
    // No system menu bar here (the window shows the menus in its own bar under Alt or F10): the
    // shortcuts reach the commands through the window itself, ahead of the single-key hotkeys
    // (Ctrl+M minimises, M alone mutes).
    mc->addKeyListener (commandManager->getKeyMappings());
    menuModel = std::make_unique<MainMenuModel> (*commandManager, mc->makeMenuModelHost());
    mc->onMenuStateChanged = [weakThis]
    {
        if (weakThis != nullptr && weakThis->menuModel != nullptr)
            weakThis->menuModel->requestRebuild();
    };
    auto* cm = commandManager.get();
    PlatformUtils::installNativeMainMenuBar (cm, menuModel.get(), [cm] (juce::PopupMenu& menu)
    {
        menu.addCommandItem (cm, MenuCommandManager::aboutCommand);
        menu.addSeparator();
        menu.addCommandItem (cm, MenuCommandManager::settingsCommand);
    });
    PlatformUtils::installDockMenu (cm, mc);

    // 15. Asked once the event loop runs.
    juce::MessageManager::callAsync ([weakThis]
    {
        if (weakThis != nullptr)
            weakThis->askToBecomeDefaultPlayer();
    });

    // A model-service key left in the plain settings file by an older version moves into the
    // secret store (a D-Bus round trip: off the message thread).
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        const auto key = llm::takeKeyFromSettings (*settings);
        if (key.isNotEmpty())
            juce::Thread::launch ([key] { llm::keepMovedKey (korvo::platform::SecretStore::getInstance(), key); });
    }

    // 16.
    PlatformUtils::installDockReopenHandler ([weakThis]
    {
        if (weakThis != nullptr)
            weakThis->handleDockReopen();
    });

    logLine ("[Startup] main window created " + mainWindow->getBounds().toString() + ", waiting for the library");

    // The window shows the library as library.db holds it; the start-up scan brings it up to date.
    showMainWindow();
    logLine ("[Startup] main window shown with the stored library");

    if (folderMove.keepsOldFolder)
        juce::MessageManager::callAsync ([weakThis, folder = AppPaths::getDataFolder().getFullPathName(), why = folderMove.error]
        {
            if (weakThis != nullptr && weakThis->getMainComponent() != nullptr)
                NotificationManager::getInstance().showInAppToast (
                    weakThis->getMainComponent(), TRANS ("FilesNotMoved"),
                    TRANS ("The player's files could not be moved to their folders and stay in") + " " + folder + ": " + why,
                    NotificationToast::Style::Warning, NotificationManager::ToastConfig { 0.3, 0.3, 12.0 }, nullptr);
        });
}

void KorvoPlayerApplication::showMainWindow()
{
    if (splashWindow != nullptr)
    {
        splashWindow.reset();
        logLine ("[Startup] splash hidden");
    }
    if (mainWindow != nullptr && ! mainWindow->isVisible())
    {
        mainWindow->setVisible (true);
        mainWindow->toFront (true);
        juce::Process::makeForegroundProcess();
    }
}

void KorvoPlayerApplication::onLibraryLoaded()
{
    logLine ("[Startup] onLibraryLoaded callback entered");

    if (mainWindow != nullptr)
    {
        showMainWindow();
        logLine ("[Startup] app activated via makeForegroundProcess");

        auto* peer = mainWindow->getPeer();
        logLine ("[Startup] main window visible, peer=" + juce::String (peer != nullptr ? "OK" : "NULL")
                 + " handle=" + juce::String::toHexString ((juce::pointer_sized_int) mainWindow->getWindowHandle())
                 + " bounds=" + mainWindow->getBounds().toString());

        juce::WeakReference<KorvoPlayerApplication> weakThis (this);
        juce::MessageManager::callAsync ([weakThis]
        {
            if (weakThis != nullptr)
                weakThis->applyWindowAppearance();
        });
        juce::MessageManager::callAsync ([weakThis]
        {
            if (weakThis != nullptr)
                weakThis->applyInterfaceFont();
        });
    }
    else
    {
        logLine ("[Startup] ERROR: main window is null!");
    }

    if (! pendingFilePaths.isEmpty())
    {
        if (auto* mc = getMainComponent())
            openAndPlayFiles (*mc, pendingFilePaths);
        pendingFilePaths.clear();
    }

    if (pendingTorrentSource.isNotEmpty())
    {
        const auto trimmed = pendingTorrentSource.trim();
        if (getMainComponent() != nullptr && trimmed.isNotEmpty())
            showTorrentDownloadDialog (trimmed);
        pendingTorrentSource = {};
    }

    if (pendingAutostartTorrentSource.isNotEmpty())
    {
        const auto source = pendingAutostartTorrentSource;
        pendingAutostartTorrentSource = {};
        startAutostartDownload (source);
    }

    if (pendingUrl.isNotEmpty())
    {
        const auto url = pendingUrl;
        pendingUrl = {};
        if (getMainComponent() != nullptr)
            handleUrlHandOver (url);
    }
}

void KorvoPlayerApplication::startAutostartDownload (const juce::String& source)
{
    const auto folder = defaultTorrentSaveDir();
    folder.createDirectory();

    TorrentDownloadManager::Listener listener;
    listener.onProgress = [] (const juce::String& id, juce::int64 done, juce::int64 total, double speed)
    {
        static juce::uint32 lastLineMs = 0;
        if (! shouldLogAutostartProgress (juce::Time::getMillisecondCounter(), lastLineMs))
            return;
        korvo::logLine ("[torrent] autostart " + id + ": " + juce::String (done / 1024) + "/" + juce::String (total / 1024)
                                               + " KB  " + juce::String (speed / 1024.0, 1) + " KB/s");
    };
    listener.onCompleted = [] (const juce::String& id, const juce::File& output)
    {
        korvo::logLine ("[torrent] autostart " + id + " COMPLETED: " + output.getFullPathName());
    };
    listener.onFailed = [] (const juce::String& id, const juce::String& error)
    {
        ErrorLogger::logTagged ("torrent", "autostart " + id + " FAILED: " + error);
    };

    auto& manager = TorrentDownloadManager::getInstance();
    if (source.startsWith ("magnet:"))
    {
        const auto id = manager.startMagnetDownload (source, folder, listener, false, nullptr, nullptr, nullptr);
        korvo::logLine ("[torrent] autostart task " + id + " launched: " + source.substring (0, 60));
        return;
    }
    if (! source.startsWithIgnoreCase ("http://") && ! source.startsWithIgnoreCase ("https://"))
    {
        const auto id = manager.startTorrentDownload (juce::File (source), folder, listener, false, nullptr, nullptr, nullptr);
        korvo::logLine ("[torrent] autostart task " + id + " launched: " + source.substring (0, 60));
        return;
    }
    // A .torrent URL is fetched off the message thread, then started from there.
    std::thread ([source, folder, listener]
    {
        const auto path = TorrentDownloadManager::fetchTorrentFileFromUrl (source, 20000);
        juce::MessageManager::callAsync ([source, folder, listener, path]
        {
            const auto id = path.isEmpty() ? juce::String()
                                           : TorrentDownloadManager::getInstance().startTorrentDownload (juce::File (path), folder, listener,
                                                                                                          false, nullptr, nullptr, nullptr);
            korvo::logLine ("[torrent] autostart task " + id + " launched: " + source.substring (0, 60));
        });
    }).detach();
}

void KorvoPlayerApplication::applyWindowAppearance()
{
    // Window materials and tabbing have no counterpart here: plain windows.
    if (mainWindow != nullptr && mainWindow->getPeer() != nullptr)
        PlatformUtils::findOrCreateVisualEffectView (mainWindow->getWindowHandle(), 13, 16.0);
}

void KorvoPlayerApplication::applyInterfaceFont()
{
    if (frameworkLookAndFeel == nullptr)
        return;
    const auto name = pickDefaultSansSerifName (juce::Font::findAllTypefaceNames());
    if (name.isNotEmpty())
        frameworkLookAndFeel->setDefaultSansSerifTypefaceName (name);
}

void KorvoPlayerApplication::askToBecomeDefaultPlayer()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings != nullptr && settings->getBoolValue ("askedSetDefaultPlayer", false))
        return;

    // Asking the desktop runs a program per file type (seconds each when the desktop is slow):
    // never on the message thread.
    juce::WeakReference<KorvoPlayerApplication> weakThis (this);
    juce::Thread::launch ([weakThis]
    {
        const auto isDefault = PlatformUtils::isDefaultPlayer();
        juce::MessageManager::callAsync ([weakThis, isDefault]
        {
            // The settings page shows this answer until it has its own.
            SettingsPanel::noteDefaultPlayerAnswer (isDefault);
            if (! isDefault && weakThis != nullptr)
                weakThis->showDefaultPlayerPrompt();
        });
    });
}

void KorvoPlayerApplication::showDefaultPlayerPrompt()
{
    // Not over the first start's welcome panel, nor over the progress of the import it starts:
    // asked once both have closed.
    if (auto* mc = getMainComponent(); mc != nullptr && mc->getDialogManager() != nullptr)
        if (auto* setup = mc->getDialogManager()->getFirstLaunchSetup();
            setup != nullptr && (setup->getWindow() != nullptr || setup->getOverlay() != nullptr))
        {
            logLine ("[Startup] the default-player question waits for "
                     + juce::String (setup->getWindow() != nullptr ? "the welcome panel" : "the import"));
            juce::WeakReference<KorvoPlayerApplication> weakThis (this);
            setup->afterPanelCloses ([weakThis]
            {
                if (weakThis != nullptr)
                    weakThis->showDefaultPlayerPrompt();
            });
            return;
        }
    SettingsPanel::saveSetting ("askedSetDefaultPlayer", true);

    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle (TRANS ("SetDefaultPlayer"))
                                      .withMessage (TRANS ("SetDefaultPlayerPrompt"))
                                      .withButton (TRANS ("Yes"))
                                      .withButton (TRANS ("No")),
                                  [] (int result)
                                  {
                                      if (result != 1)
                                          return;
                                      // xdg-mime runs once per audio type: off the message thread.
                                      juce::Thread::launch ([]
                                      {
                                          juce::String error;
                                          if (PlatformUtils::registerAsDefaultPlayer (error))
                                              return;
                                          juce::MessageManager::callAsync ([error]
                                          {
                                              juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                                                                .withIconType (juce::MessageBoxIconType::WarningIcon)
                                                                                .withTitle (TRANS ("SetDefaultPlayer"))
                                                                                .withMessage (error)
                                                                                .withButton (TRANS ("OK")),
                                                                            nullptr);
                                          });
                                      });
                                  });
}

void KorvoPlayerApplication::handleDockReopen()
{
    logLine ("[Dock] handler invoked, mainWindow=" + juce::String (mainWindow != nullptr ? "valid" : "null"));
    juce::WeakReference<KorvoPlayerApplication> weakThis (this);
    juce::MessageManager::callAsync ([weakThis]
    {
        if (weakThis == nullptr || weakThis->mainWindow == nullptr)
            return;
        if (auto* mc = weakThis->getMainComponent(); mc != nullptr && mc->getShellManager() != nullptr)
        {
            logLine ("[Dock] calling showFromTray, visibleBefore=" + juce::String (weakThis->mainWindow->isVisible() ? "1" : "0"));
            mc->getShellManager()->showFromTray();
            logLine ("[Dock] visibleAfter=" + juce::String (weakThis->mainWindow->isVisible() ? "1" : "0"));
        }
    });
}

void KorvoPlayerApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    const auto files = CommandLine::extractFilePaths (commandLine);
    const auto torrent = extractTorrentSourceFromCommandLine (commandLine);
    logLine ("[Startup] another start handed over: " + commandLine.substring (0, 200));

    if (mainWindow == nullptr)
        return;

    // A desktop action: its command, with the window forward only where the command opens one.
    if (const auto command = CommandLine::extractDesktopCommand (commandLine))
    {
        if (command->bringsWindowForward)
        {
            mainWindow->setVisible (true);
            mainWindow->toFront (true);
        }
        if (commandManager != nullptr)
            commandManager->invoke (juce::ApplicationCommandTarget::InvocationInfo (command->commandId), true);
        return;
    }

    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);
    mainWindow->setVisible (true);
    mainWindow->toFront (true);
    juce::Process::makeForegroundProcess();

    auto* mc = getMainComponent();
    if (torrent.isNotEmpty())
    {
        if (mc != nullptr && torrent.trim().isNotEmpty())
            showTorrentDownloadDialog (torrent.trim());
        return;
    }
    if (! files.isEmpty() && mc != nullptr)
    {
        // Until the library has loaded, the restored session and the first start's own files
        // would still replace these: they play then instead, the later request winning.
        if (! mc->isSessionRestored())
        {
            pendingFilePaths = files;
            return;
        }
        openAndPlayFiles (*mc, files);
    }
}

void KorvoPlayerApplication::openAndPlayFiles (MainComponent& mc, const juce::StringArray& paths)
{
    // One file keeps the single-file path (a video opens as the background); several are
    // queued in the order given, the first playing.
    if (paths.size() == 1)
        mc.openAndPlayFile (paths[0]);
    else
        mc.playAudioFilesFromPaths (juce::Array<juce::String> (paths.begin(), paths.size()));
}

void KorvoPlayerApplication::handleUrlHandOver (const juce::String& url)
{
    // The first start's own URL comes before the session is restored: it waits for it, so that
    // "next" or "seek" acts on the queue the user left, not on an empty one.
    if (auto* mc = getMainComponent(); mc != nullptr && mc->isSessionRestored())
    {
        const auto trimmed = url.trim();
        if (! trimmed.startsWithIgnoreCase ("magnet:"))
            mc->handleUrlScheme (url);
        else if (trimmed.isNotEmpty())
            showTorrentDownloadDialog (trimmed);
        return;
    }
    pendingUrl = url;
}

void KorvoPlayerApplication::systemRequestedQuit()
{
    // A start that arrives while this process saves would be taken and never acted on: it waits
    // for this process to end instead, and is then the player itself.
    PlatformUtils::refuseSecondStarts();
    if (getMainComponent() != nullptr)
    {
        logLine ("[Shutdown] quit requested by the system: saving state");
        saveForFastExit();
        logLine ("[Shutdown] state saved; ending the process (status 0)");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Instrumented builds end through the normal teardown, so that the sanitizers check the
        // player's own exit too (the fast exit skips every destructor and the leak check).
        quit();
        return;
#else
        // The fast exit: no destructors, no exit handlers. Status 0: the quit was asked for and
        // everything that must survive has been written.
        endWithoutTeardown();
#endif
    }

    quit();
}

void KorvoPlayerApplication::saveForFastExit()
{
    if (auto* mc = getMainComponent())
        mc->prepareForFastExit();
    else if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        settings->saveIfNeeded();
    // The desktop queries a thread may still be making (is this the default player?) end here;
    // the window has put the desktop back by now.
    korvo::platform::endRunProcesses();
    PlatformUtils::releaseSingleInstance();
}

void KorvoPlayerApplication::shutdown()
{
    // A sound server that never answered holds the device's opening thread, and the engine's
    // end waits for that thread: a quit that ends through the teardown (as the instrumented
    // builds' do) then saves as the fast exit does and ends there.
    if (auto* mc = getMainComponent(); mc != nullptr && mc->getPlaybackEngine().isWaitingForOutputDevice())
    {
        logLine ("[Shutdown] the output device is still opening: saving state and ending without it");
        saveForFastExit();
        endWithoutTeardown();
    }
    if (schemeRegistration.joinable())
        schemeRegistration.join();
    // No later start may hand over to a process that is going away.
    PlatformUtils::removeTerminationHandler();
    PlatformUtils::releaseSingleInstance();

    // 1.
    PlatformUtils::removeNativeMainMenuBar();

    // 2.
    intentsService.reset();
    // Apple Music jobs answer nothing more; their running requests end now, not in static teardown.
    korvo::applemusic::MusicKitProvider::shutdownIfStarted();
    korvo::intents::setHostProvider ({});
    if (auto* mc = getMainComponent(); mc != nullptr && commandManager != nullptr)
        mc->removeKeyListener (commandManager->getKeyMappings());
    menuModel.reset();
    commandManager.reset();
    if (mainWindow != nullptr)
    {
        if (auto* mc = getMainComponent(); mc != nullptr && mc->getSessionManager() != nullptr)
        {
            mc->getSessionManager()->saveMainWindowState();
            mc->getSessionManager()->savePage();
        }
        logLine ("[Shutdown] closing the main window");
    }
    mainWindow.reset();
    // Builds, servers and commands the assistant started end with the player, and so do the
    // desktop queries a thread may still be making (the window has put the desktop back by now).
    korvo::platform::killAllProcessGroups();
    korvo::platform::endRunProcesses();
    korvo::platform::Sandbox::endAll();
    // The pages are gone: no transfer may still run when the process's statics are destroyed.
    fetchPool.reset();

    // 3.
    juce::Logger::setCurrentLogger (nullptr);
    logger.reset();

    // 4.–9.
    // Local model generations end before their callers' objects go.
    llm::ondevice::shutdown();
    NotificationManager::getInstance().shutdown();
    SvgIcons::clearAllSvgIconCaches();
    if (auto* laf = dynamic_cast<MainLookAndFeel*> (&juce::Desktop::getInstance().getDefaultLookAndFeel()))
    {
        laf->setDefaultSansSerifTypeface (nullptr);
        laf->setDefaultSansSerifTypefaceName ({});
    }
    juce::Typeface::clearTypefaceCache();
    AssetsManager::getInstance().cleanup();
    Theme::Fonts::releaseAll();

    // 10. Pending setting changes are written as the store closes.
    SharedSettings::shutdown();
}
