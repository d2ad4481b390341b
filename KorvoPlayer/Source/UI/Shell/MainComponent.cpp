#include "UI/Shell/MainComponent.h"
#include "Online/OnlineService.h"
#include "UI/AllMusic/AllMusicSnapshot.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/PluginListControl.h"
#include "UI/LyricsViewPanel.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "Library/AudioMetadataReader.h"
#include "Utils/AudioIO/ReaderValidation.h"
#include "Platform/ProcessGroup.h"
#include "Platform/Sandbox.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WallpaperBridgeManager.h"
#include "UI/Shell/ToolsManager.h"
#include "AI/AIChatWindow.h"
#include "UI/BatchFavoriteWindow.h"
#include "Web/WebViewPageSetup.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/PageManager.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/SidebarManager.h"
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>
#include "Online/AudioDbClient.h"
#include "Online/LrcGet.h"
#include "DSP/HostedPluginList.h"
#include "Library/SearchHistory.h"
#include "UI/Search/SearchManager.h"
#include "UI/ContextMenuManager.h"
#include "UI/DialogManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/ImportProgressOverlay.h"
#include "UI/Properties/PropertiesWindow.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/SettingsPanel.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/TitleBarActions.h"
#include "UI/Torrent/TorrentDownloadsWindow.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/Theme/Theme.h"
#include "UI/Shell/VisualizationManager.h"
#include "Remote/EngineRemote.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "UI/WindowGeometry.h"
#include "Platform/DockTile.h"
#include "Platform/WindowIcon.h"
#include "Platform/Bridges/MediaTransportControls.h"
#include "UI/Controls/NotificationManager.h"
#include "Platform/PlatformUtils.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"
#include "Utils/AppPaths.h"
#include "Utils/StringUtil.h"
#include "Utils/LogLine.h"
#include "Utils/FileOnlyLogger.h"
#include "AI/AIRecommendationEngine.h"
#include "UI/IdleRecommendationPopup.h"
#include "Library/CoverProvider.h"

#include "UI/Shell/MainComponentInternal.h"

using mainwindow::logLine;
using mainwindow::userSettings;

namespace
{
const NotificationManager::ToastConfig warningToast { 0.3, 0.3, 3.0 };
// Errors the user must read and may act on stay longer.
const NotificationManager::ToastConfig errorToast { 0.3, 0.3, 12.0 };

// Whether this process may make files in the folder with the rights it runs with (a read-only
// mount says no, root's override yes); a folder still to be made counts as its nearest parent.
bool canWriteInto (juce::File folder)
{
    while (! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    return ::faccessat (AT_FDCWD, folder.getFullPathName().toRawUTF8(), W_OK, AT_EACCESS) == 0;
}

// A folder the player cannot write keeps nothing of what lives there (the data folder: the
// library, queue and favorites; the config folder: the settings), and SQLite reads such a
// library without a word: said once, in the run log, on stderr and in the window, naming the
// folder and only what is really lost.
void reportUnwritableFolder (MainComponent& window, const MusicLibrary& library)
{
    const auto config = AppPaths::folder (AppPaths::Kind::config);
    const auto data = AppPaths::folder (AppPaths::Kind::data);
    const auto libraryFile = AppPaths::locate ("library.db");
    const bool dataLost = ! canWriteInto (data);
    const bool configLost = ! canWriteInto (config);
    // A write-protected library file in a folder that takes files: the queue is still written.
    const bool onlyLibraryLost = ! dataLost && library.database != nullptr && library.database->isReadOnly();

    juce::String title, message, logged;
    if (dataLost && configLost)
    {
        title = TRANS ("DataNotKept");
        message = config == data ? TRANS ("FolderNotWritable").replace ("%1", data.getFullPathName())
                                 : TRANS ("FoldersNotWritable").replace ("%2", config.getFullPathName())
                                       .replace ("%1", data.getFullPathName());
        logged = (config == data ? data.getFullPathName() : data.getFullPathName() + " and " + config.getFullPathName())
               + " cannot be written: the library, settings, queue and favorites are not kept";
    }
    else if (dataLost || onlyLibraryLost)
    {
        title = TRANS ("LibraryNotKept");
        message = onlyLibraryLost ? TRANS ("LibraryFileNotWritable").replace ("%1", libraryFile.getFullPathName())
                                  : TRANS ("DataFolderNotWritable").replace ("%1", data.getFullPathName());
        logged = onlyLibraryLost ? libraryFile.getFullPathName() + " cannot be written: the library and favorites are not kept"
                                 : data.getFullPathName() + " cannot be written: the library, queue and favorites are not kept";
    }
    if (configLost && ! dataLost)
    {
        // With the library file also lost, both are named in one notice.
        title = onlyLibraryLost ? TRANS ("LibraryNotKept") : TRANS ("SettingsNotKept");
        const auto settings = TRANS ("ConfigFolderNotWritable").replace ("%1", config.getFullPathName());
        message = onlyLibraryLost ? message + "\n" + settings : settings;
        logged = (onlyLibraryLost ? logged + "; " : juce::String()) + config.getFullPathName()
               + " cannot be written: the settings are not kept";
    }
    if (title.isEmpty())
        return;

    logLine ("[Startup] " + logged);
    auto* logger = juce::Logger::getCurrentLogger();
    auto* fileLog = dynamic_cast<FileOnlyLogger*> (logger);
    if (logger != nullptr && (fileLog == nullptr || ! fileLog->writesToStandardError()))
        std::cerr << "KorvoPlayer: " << logged << std::endl;
    NotificationManager::getInstance().showInAppToast (&window, title, message, NotificationToast::Style::Error,
                                                       errorToast, nullptr);
}

// A damaged library set aside at this start leaves the user with no folders or playlists: the
// window says where the old file went, so it can be looked at or handed back.
void reportDamagedLibrary (MainComponent& window, const MusicLibrary& library)
{
    const auto keptAs = library.damagedDatabaseKeptAs();
    if (keptAs == juce::File())
        return;
    NotificationManager::getInstance().showInAppToast (&window, TRANS ("LibraryFileDamaged"),
                                                       TRANS ("LibraryFileKeptAside").replace ("%1", keptAs.getFullPathName()),
                                                       NotificationToast::Style::Error, errorToast, nullptr);
}
} // namespace

MainComponent::MainComponent()
{
    lastAnimationTickMs = (juce::int64) juce::Time::getMillisecondCounter();
    sparkles.resize (30);
    for (auto& s : sparkles)
    {
        GlowEffectUtils::SparkleEffect::resetSparkle (s, sparkleRandom);
        // A fresh sparkle is at the start of its fade-in, invisible: spread them over their
        // cycle so that a still window shows some.
        s.life = s.maxLife * (0.15f + 0.7f * sparkleRandom.nextFloat());
    }

    setOpaque (true);
    // ---- Hook: the store sign-in service is created here, before the title bar.

    lookAndFeel = std::make_unique<MainLookAndFeel>();
    juce::Desktop::getInstance().setDefaultLookAndFeel (lookAndFeel.get());
    setLookAndFeel (lookAndFeel.get());

    tooltips = std::make_unique<HoverTooltips> (*this, 700, 6000, [] (juce::TooltipWindow& w) { w.setOpaque (false); });
    focusRing = std::make_unique<KeyboardFocusRing>();

    installOnlineCoverProvider();
    playbackEngine.setCoverManager (&coverManager);
    playbackEngine.playbackHistory = &playbackHistory;
    playbackEngine.addPlaybackListener (&playbackBus); // listener 1
    beginStartupScan();

    if (auto* settings = userSettings())
        reduceMotion = settings->getBoolValue ("reduceMotion", false);

    // ---- Hook: the first group of managers (search, import, tools, page, playlist panel) is
    //      created here, in that order, before the visualisation manager; the sidebar and
    //      dialog managers follow it.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    ImportManager::Host importHost { *this, musicLibrary, playbackEngine };
    importHost.addRecentFile = [safeThis] (const juce::File& folder)
    {
        if (safeThis == nullptr || safeThis->sessionManager == nullptr)
            return;
        safeThis->sessionManager->recentAudioFiles.addFile (folder);
        safeThis->sessionManager->saveRecentFilesLists();
        if (safeThis->onMenuStateChanged)
            safeThis->onMenuStateChanged();
    };
    importManager = std::make_unique<ImportManager> (std::move (importHost));
    ToolsManager::Host toolsHost { *this, playbackEngine, musicLibrary, playbackHistory };
    toolsHost.openAndPlayFile = [safeThis] (const juce::String& path)
    {
        if (safeThis != nullptr)
            safeThis->openAndPlayFile (path);
    };
    toolsHost.playFileFromLibrary = [safeThis] (const MusicFile& track)
    {
        if (safeThis != nullptr)
            safeThis->playFileFromLibrary (track);
    };
    toolsHost.blurredBackground = [safeThis]
    {
        auto* vis = safeThis != nullptr ? safeThis->visualizationManager.get() : nullptr;
        return vis != nullptr ? vis->blurredBackground : juce::Image();
    };
    toolsHost.showStore = [safeThis] (const juce::String& category)
    {
        if (safeThis != nullptr && safeThis->dialogManager != nullptr)
            safeThis->dialogManager->showStore (category);
    };
    toolsHost.showNowPlaying = [safeThis]
    {
        if (safeThis == nullptr)
            return;
        if (auto* top = safeThis->getTopLevelComponent())
        {
            if (! top->isVisible() && safeThis->systemShellManager != nullptr)
                safeThis->systemShellManager->showFromTray(); // the player lives in the tray
            if (auto* peer = top->getPeer())
                peer->setMinimised (false);
            PlatformUtils::bringToFront (*top);
        }
        if (safeThis->pageManager != nullptr)
            safeThis->pageManager->showNowPlayingPage();
    };
    toolsHost.wallpaperDialogs = [safeThis]() -> DialogManager*
    {
        return safeThis != nullptr && safeThis->wallpaperManager != nullptr ? safeThis->dialogManager.get() : nullptr;
    };
    toolsHost.titleBar = [safeThis] { return safeThis != nullptr ? safeThis->titleBar.get() : nullptr; };
    toolsManager = std::make_unique<ToolsManager> (std::move (toolsHost));
    VisualizationManager::Host visualizationHost { *this, playbackEngine, coverManager };
    visualizationHost.mainWindow = [safeThis] { return safeThis != nullptr ? safeThis->mainWindow : nullptr; };
    visualizationHost.pages = [safeThis] { return safeThis != nullptr ? safeThis->pageManager.get() : nullptr; };
    visualizationHost.lyricsSettings = [safeThis] { return safeThis != nullptr ? safeThis->lyricsSettingsPanel.get() : nullptr; };
    // Timer 1, the visualisation tick: started on entry into the mode, stopped on exit.
    visualizationHost.startVisualizationTimer = [safeThis] { if (safeThis != nullptr) safeThis->startTimer (visualizationTimerId, 16); };
    visualizationHost.stopVisualizationTimer = [safeThis] { if (safeThis != nullptr) safeThis->stopTimer (visualizationTimerId); };
    visualizationHost.menuStateChanged = [safeThis]
    {
        if (safeThis != nullptr && safeThis->onMenuStateChanged)
            safeThis->onMenuStateChanged();
    };
    visualizationHost.toggleMiniPlayer = [safeThis]
    {
        if (safeThis != nullptr && safeThis->systemShellManager != nullptr)
            safeThis->systemShellManager->toggleMiniPlayer();
    };
    visualizationHost.openVocalSeparation = [safeThis] (const juce::String& trackPath)
    {
        if (safeThis != nullptr && safeThis->toolsManager != nullptr)
            safeThis->toolsManager->openDemucsWindow (trackPath);
    };
    visualizationHost.showLyricsSettings = [safeThis] { if (safeThis != nullptr) safeThis->showLyricsSettings(); };
    visualizationHost.showProperties = [safeThis] (const MusicFile& track)
    {
        auto* dialogs = safeThis != nullptr ? safeThis->dialogManager.get() : nullptr;
        if (dialogs != nullptr && dialogs->hooks.showProperties != nullptr)
            dialogs->hooks.showProperties (track);
    };
    visualizationManager = std::make_unique<VisualizationManager> (std::move (visualizationHost));

    SystemShellManager::Host shellHost { *this, playbackEngine, playbackBus, musicLibrary };
    shellHost.mainWindow = [safeThis] { return safeThis != nullptr ? safeThis->mainWindow : nullptr; };
    shellHost.menus = [safeThis] { return safeThis != nullptr ? safeThis->contextMenuManager.get() : nullptr; };
    shellHost.searchLyrics = [safeThis] (const MusicFile& track)
    {
        if (safeThis == nullptr)
            return;
        auto* commands = safeThis->menuCommandManager.get();
        if (commands != nullptr && commands->hooks.searchLyrics)
            commands->hooks.searchLyrics (track);
        else
            safeThis->playbackEngine.searchAndDownloadLyrics (track, nullptr);
    };
    shellHost.colourSchemeChanged = [safeThis] { if (safeThis != nullptr) safeThis->darkModeSettingChanged(); };
    shellHost.applyMainWindowSize = [safeThis] { if (safeThis != nullptr) safeThis->applyMainWindowSize(); };
    shellHost.startDisplayCheck = [safeThis] { if (safeThis != nullptr) safeThis->startTimer (displayCheckTimerId, 1000); };
    systemShellManager = std::make_unique<SystemShellManager> (std::move (shellHost));
    SessionManager::Host sessionHost { *this, playbackEngine, musicLibrary };
    sessionHost.mainWindow = [safeThis] { return safeThis != nullptr ? safeThis->mainWindow : nullptr; };
    sessionHost.pages = [safeThis] { return safeThis != nullptr ? safeThis->pageManager.get() : nullptr; };
    sessionHost.sidebar = [safeThis] { return safeThis != nullptr ? safeThis->sidebarManager.get() : nullptr; };
    sessionHost.isSessionRestored = [safeThis] { return safeThis != nullptr && safeThis->sessionRestored; };
    sessionHost.importFolder = [safeThis] (const juce::File& folder)
    {
        if (safeThis != nullptr && safeThis->importManager != nullptr)
            safeThis->importManager->loadFolder (folder);
    };
    sessionHost.playFiles = [safeThis] (const juce::Array<juce::String>& paths)
    {
        if (safeThis != nullptr)
            safeThis->playAudioFilesFromPaths (paths);
    };
    sessionHost.menuStateChanged = [safeThis]
    {
        if (safeThis != nullptr && safeThis->onMenuStateChanged)
            safeThis->onMenuStateChanged();
    };
    sessionManager = std::make_unique<SessionManager> (std::move (sessionHost));
    MenuCommandManager::Host commandHost { *this, playbackEngine, musicLibrary, hotkeyManager };
    commandHost.mainWindow = [safeThis] { return safeThis != nullptr ? safeThis->mainWindow : nullptr; };
    commandHost.visualization = [safeThis] { return safeThis != nullptr ? safeThis->visualizationManager.get() : nullptr; };
    commandHost.shell = [safeThis] { return safeThis != nullptr ? safeThis->systemShellManager.get() : nullptr; };
    commandHost.import = [safeThis] { return safeThis != nullptr ? safeThis->importManager.get() : nullptr; };
    commandHost.session = [safeThis] { return safeThis != nullptr ? safeThis->sessionManager.get() : nullptr; };
    commandHost.dialogs = [safeThis] { return safeThis != nullptr ? safeThis->dialogManager.get() : nullptr; };
    commandHost.tools = [safeThis] { return safeThis != nullptr ? safeThis->toolsManager.get() : nullptr; };
    commandHost.panels = [safeThis] { return safeThis != nullptr ? safeThis->playlistPanelManager.get() : nullptr; };
    commandHost.isVisualizationActive = [safeThis] { return safeThis != nullptr && safeThis->isVisualizationActive(); };
    commandHost.isWallpaperEnabled = [safeThis] { return safeThis != nullptr && safeThis->isDesktopWallpaperEnabled(); };
    commandHost.toggleMute = [safeThis] { if (safeThis != nullptr) safeThis->toggleMute(); };
    commandHost.playFiles = [safeThis] (const juce::Array<juce::String>& paths)
    {
        if (safeThis != nullptr)
            safeThis->playAudioFilesFromPaths (paths);
    };
    commandHost.playSelectedFile = [safeThis] (int row) { if (safeThis != nullptr) safeThis->playSelectedFile (row); };
    commandHost.openAndPlayFile = [safeThis] (const juce::String& path) { if (safeThis != nullptr) safeThis->openAndPlayFile (path); };
    commandHost.recentEntries = [safeThis] (int maxCount)
    {
        return safeThis != nullptr ? safeThis->getRecentPlaybackEntries (maxCount) : juce::Array<PlaybackHistoryEntry>();
    };
    commandHost.menuStateChanged = [safeThis]
    {
        if (safeThis != nullptr && safeThis->onMenuStateChanged)
            safeThis->onMenuStateChanged();
    };
    // Once, while the window is built.
    commandHost.installContextMenus = [safeThis] (std::unique_ptr<ContextMenuManager> menus)
    {
        if (safeThis == nullptr)
            return;
        auto& engine = safeThis->playbackEngine;
        if (safeThis->contextMenuManager != nullptr)
            engine.removePlaybackListener (safeThis->contextMenuManager.get());
        safeThis->contextMenuManager = std::move (menus);
        if (safeThis->contextMenuManager != nullptr)
            engine.addPlaybackListener (safeThis->contextMenuManager.get());
    };
    menuCommandManager = std::make_unique<MenuCommandManager> (std::move (commandHost));
    dialogManager = std::make_unique<DialogManager> (musicLibrary, playbackEngine, playbackEngine.formatManager, *this);
    wallpaperManager = std::make_unique<DesktopWallpaperManager>();
    // A prompt chosen in the store goes to the assistant's chat page.
    dialogManager->onPromptFromStore = [this] (const juce::String& title, const juce::String& category, const juce::String& content)
    {
        toolsManager->showAIChatWindow();
        if (auto* chat = toolsManager->getAIChatWindow(); chat != nullptr && chat->getChatView() != nullptr)
            chat->getChatView()->pushStorePrompt (title, category, content);
    };
    dialogManager->setWallpaperManager (wallpaperManager.get());
    menuCommandManager->hooks.setWallpaperEnabled = [this] (bool on)
    {
        wallpaperManager->setEnabled (on);
        if (titleBar != nullptr)
            titleBar->wallpaperButton.setToggleState (wallpaperManager->isEnabled(), juce::dontSendNotification);
        wallpaperManager->saveState (userSettings());
    };
    dialogManager->hooks.setWallpaperLit = [this] (bool on)
    {
        if (titleBar != nullptr)
            titleBar->wallpaperButton.setToggleState (on, juce::dontSendNotification);
    };
    dialogManager->hooks.addRecentWallpaper = [this] (const juce::File& file)
    {
        sessionManager->recentWallpaperFiles.addFile (file);
        sessionManager->saveRecentFilesLists();
        if (onMenuStateChanged)
            onMenuStateChanged();
    };
    // A recent wallpaper from the menu goes in as its kind (0 image, 1 video, 2 application).
    sessionManager->onApplyWallpaper = [this] (const juce::String& path, int kind)
    {
        dialogManager->applyWallpaperPath (juce::File (path), (DialogManager::WallpaperKind) juce::jlimit (0, 3, kind));
    };
    menuCommandManager->hooks.showSettings = [this] { dialogManager->showSettings(); };
    menuCommandManager->hooks.showDownloadQrCode = [this] (const MusicFile& track) { dialogManager->showDownloadQrCode (track); };
    // A progress toast while the batch runs; its result is the desktop notification.
    menuCommandManager->hooks.searchLyricsBatch = [this] (const juce::Array<MusicFile>& tracks)
    {
        if (tracks.isEmpty())
            return;
        const auto total = tracks.size();
        auto& notes = NotificationManager::getInstance();
        auto handle = notes.showSystemProgressToast (TRANS ("DownloadingLyrics"),
                                                     TRANS ("DownloadingLyrics") + " (0/" + juce::String (total) + ")", this, true, {});
        playbackEngine.searchAndDownloadLyricsBatch (tracks, nullptr, [total, handle] (int found, int)
        {
            NotificationManager::getInstance().completeSystemProgressToast (
                handle, juce::String (found) + "/" + juce::String (total) + " " + TRANS ("LyricsDownloaded"), found > 0,
                TRANS ("DownloadingLyrics"));
        });
    };
    wireMenuLyricsSearch();
    wallpaperBridge = std::make_unique<WallpaperBridgeManager> (playbackEngine, *wallpaperManager, playbackBus);
    // ---- Hook: the visualisation settings are applied to the visualisation manager here.

    // Title bar and its actions, with the downloads button's once-a-second check.
    setupTitleBar();
    dialogManager->hooks.fillSettingsCallbacks = [this] (SettingsPanel::Callbacks& c) { fillSettingsCallbacks (c); };
    setupSearch();
    setupAudioEngine();
    fileOpener = std::make_unique<AudioFileOpener> (playbackEngine.formatManager);

    setupSidebar();

    // Transport bar (listener 2).
    addAndMakeVisible (bottomBar);
    bottomBar.setEngine (&playbackEngine);
    bottomBar.volumeSlider.setValue (playbackEngine.volumeLinear, juce::dontSendNotification);
    bottomBar.heartButton.setFavorite (playbackEngine.currentFile.filePath.isNotEmpty()
                                       && musicLibrary.isFavorite (playbackEngine.currentFile.filePath));
    playbackEngine.addPlaybackListener (&bottomBar);
    bottomBar.onShareTrack = [this] { shareCurrentTrackViaSystem(); };
    bottomBar.onLoudnessAnalyzed = [this] (const juce::String& path, double lufs, double peak)
    {
        playbackEngine.storeMeasuredLoudness (path, lufs, peak);
        // The now-playing page shows the stored figure: it reads the playing track again.
        if (pageManager != nullptr && path == playbackEngine.currentFile.filePath)
            if (auto* page = dynamic_cast<NowPlayingPageComponent*> (pageManager->getPage (PageManager::Slot::NowPlaying)))
            {
                page->updateTrackFromEngine();
                page->pushState();
            }
    };
    updateBottomBarDisplay();
    setupLyricsAndEffects();
    // ---- Hook: the queue and visualisation callbacks and the lyrics panel's mini-player switch
    //      follow once those parts exist.

    playbackEngine.addPlaybackListener (this); // listener 3
    // ---- Hook: the now-playing, home, history and radio pages (listener 4) are built here.

    // Shell start-up: tray preferences and icon, media keys (listener 5), keep-awake.
    startShellServices();
    menuCommandManager->setupContextMenuCallbacks(); // listener 6
    // ---- Hook: the OSC receiver and the engine's window requests follow.
    createRecommendationEngine();

    setSize (1280, 720);

    hotkeyManager.restoreHotkeys (userSettings());
    hotkeyManager.engine = &playbackEngine;
    menuCommandManager->setupHotkeyCallbacks();

    startLibraryLoad();
    setupIdlePopup();

    ensureUIAnimationTimerRunning();
    if (playbackEngine.isPlaying.load())
        startTimer (levelTimerId, 33);

    juce::Desktop::getInstance().addDarkModeSettingListener (this);

    systemShellManager->installDisplayWatchers();
    sessionManager->loadRecentFilesLists();
    juce::MessageManager::callAsync ([safeThis]
                                     {
                                         if (safeThis != nullptr)
                                             safeThis->promptResumeInterruptedTorrents();
                                     });
}

bool MainComponent::loadStoredLanguage()
{
    if (auto* settings = userSettings())
        SettingsPanel::currentLanguage = settings->getIntValue ("language", 0);
    SettingsPanel::loadLanguage();
    return true;
}

// Tray preferences and icon, media keys, keep-awake and the desktop colour scheme.
void MainComponent::startShellServices()
{
    systemShellManager->loadTrayPreferences();
    systemShellManager->setupSystemTrayIcon();

    // The program's icon (the window's, on this desktop) shows the cover and the played part.
    PlatformUtils::setDockTileIconTarget ([safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::Image& icon)
    {
        if (safe != nullptr)
            if (auto* peer = safe->getTopLevelComponent()->getPeer())
                PlatformUtils::setWindowIconProperty ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), icon);
    });
    mediaTransportControls = std::make_unique<PlatformUtils::SystemMediaTransportControls> (playbackEngine);
    mediaTransportControls->onRaise = [this] { systemShellManager->showFromTray(); };
    mediaTransportControls->onQuit = []
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    };
    mediaTransportControls->onOpenFile = [this] (const juce::String& path) { openAndPlayFile (path); };
    playbackEngine.addPlaybackListener (mediaTransportControls.get());
    mediaTransportControls->initialize();
    mediaTransportControls->setupPlaybackCallbacks();

    playbackEngine.addPlaybackListener (systemShellManager.get()); // keep-awake follows playback
    menuCommandManager->installShellHooks (*systemShellManager);
    systemShellManager->followDesktopColourScheme();
}

void MainComponent::stopShellServices()
{
    systemShellManager->scaleFactorNotifier.reset();
    playbackEngine.removePlaybackListener (systemShellManager.get());
    playbackEngine.removePlaybackListener (mediaTransportControls.get());
    systemShellManager->trayIcon.reset();
    systemShellManager->statusItem.reset();
    mediaTransportControls->release();
    PlatformUtils::setDockTileIconTarget ({});
}

MainComponent::~MainComponent()
{
    // A device that opens now has no window to set it up.
    playbackEngine.onInitialiseCompleted = nullptr;
    SharedSettings::setWriteFailureHandler ({});
    musicLibrary.onFavoriteNotStored = nullptr;
    playbackHistory.onPlayNotStored = nullptr;
    focusRing.reset();
    sessionRefresh.cancel();
    clearTorrentHooks();
    WebViewPageSetup::setSidebarInkHooks ({});
    masterReference.clear();
    fileOpener.reset();
    // A home snapshot still being built reads the library: it ends first.
    if (homeSnapshotWorkers != nullptr)
        homeSnapshotWorkers->shutDown();
    // Searches still running end before the manager they report to goes.
    playbackEngine.setCoverManager (nullptr);
    CoverManager::shutdownItunesProvider();

    stopTimer (displayCheckTimerId);
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);

    stopShellServices();
    systemShellManager->saveMiniPlayerForExit (userSettings());
    // stop rewinds the transport: the position reached is taken first.
    const double positionReached = positionAtQuit >= 0.0 ? positionAtQuit : playbackEngine.transportSource.getCurrentPosition();
    sessionManager->savePlaybackPosition (positionReached);
    playbackEngine.stop(); // closes the current play event
    stopTimer (levelTimerId);
    stopTimer (visualizationTimerId);
    stopTimer (uiAnimationTimerId);
    stopTimer (idlePopupTimerId);
    idlePopup.reset();
    stopTimer (downloadBadgeTimerId);
    bottomBarAnimator.reset();

    // Listeners go before anything they point to.
    playbackEngine.removePlaybackListener (this);
    playbackEngine.removePlaybackListener (&bottomBar);
    bottomBar.setEngine (nullptr);
    teardownLyricsAndEffects();
    playbackEngine.removePlaybackListener (&playbackBus);
    if (contextMenuManager != nullptr)
        playbackEngine.removePlaybackListener (contextMenuManager.get());
    contextMenuManager.reset();
    dialogManager.reset();
    importManager.reset();

    // The video decoder reads the engine's clock and listens to it: it goes before either.
    visualizationManager.reset();
    // The search waits for its worker here, while the library it reads still exists.
    searchManager.reset();
    titleBarActions.reset();
    titleBar.reset();
    importOverlay.reset();
    updateOverlay.reset();
    propertiesWindow.reset();
    playlistPanelManager.reset();
    sidebarManager.reset();
    pageManager.reset();
    recordCurrentListeningEvent (positionReached);

    saveHotkeys();
    lookAndFeelTeardown();
    playbackEngine.saveOutputDeviceProfile();
    playbackEngine.deviceManager.removeChangeListener (this);
    if (auto* settings = userSettings())
    {
        settings->setValue ("lastVolumeLinear", (double) playbackEngine.volumeLinear);
        SharedSettings::flush();
    }
    saveQueueForNextStart();
    // The wallpaper windows (and their page processes) go while the desktop still runs, and
    // before the bridge whose actions they hold.
    wallpaperManager->saveState (userSettings());
    wallpaperManager->setEnabled (false);
    wallpaperBridge.reset();
    wallpaperManager.reset();
    playbackEngine.shutdown();
    // The servers are down: nothing reaches the recommendation engine any more. It joins its
    // worker and saves the signals while the library it reads still exists.
    playbackEngine.recommendationEngine = nullptr;
    playbackEngine.listeningSignals = nullptr;
    recommendationEngine.reset();
    // The library and the history go before the engine member does.
    playbackEngine.musicLibrary = nullptr;
    playbackEngine.libraryDatabase = nullptr;
    playbackEngine.playbackHistory = nullptr;

    menuCommandManager.reset();
    batchFavoriteWindow.reset();
    toolsManager.reset();
    sessionManager.reset();
    systemShellManager.reset();
    tooltips.reset();

    SvgIcons::clearAllSvgIconCaches();
    CoverManager::clearAllCaches();
    NotificationManager::getInstance().shutdown();
    AssetsManager::getInstance().cleanup();
}

// The catalogue's address is a setting so that users without the service can point it at
// another server or switch online covers off with an empty value. With nothing stored,
// KORVO_ITUNES_BASE_URL replaces the default (test runs set it empty: they stay offline).
void MainComponent::installOnlineCoverProvider()
{
    const auto endpoint = OnlineService::serviceAddress (SettingsKeys::itunesSearchBaseUrl, SettingsDefaults::itunesSearchBaseUrl, "KORVO_ITUNES_BASE_URL");
    const juce::URL url (endpoint);
    if (endpoint.isEmpty() || ! (url.getScheme() == "https" || url.getScheme() == "http") || url.getDomain().isEmpty())
    {
        if (endpoint.isNotEmpty())
            korvo::logLine ("[Cover] online covers off: unusable catalogue address " + endpoint.quoted());
        CoverManager::setItunesProvider (nullptr);
        return;
    }
    CoverManager::setItunesProvider (std::make_shared<ITunesCoverProvider> (endpoint));
}

void MainComponent::lookAndFeelTeardown()
{
    setLookAndFeel (nullptr);
    if (&juce::Desktop::getInstance().getDefaultLookAndFeel() == lookAndFeel.get())
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
    // Children still refer to it until they go: they are detached first.
    for (auto* child : getChildren())
        child->sendLookAndFeelChange();
    lookAndFeel.reset();
}

void MainComponent::saveHotkeys()
{
    if (auto* settings = userSettings())
        hotkeyManager.saveHotkeys (settings);
}

void MainComponent::beginStartupScan()
{
    // The library opens library.db, loads folders, playlists, events and favourites, then scans
    // on a worker thread while the rest of the window is built (the scan reads files with
    // formats of its own); its completion, on the message thread, ends the load.
    musicLibrary.setFormatManager (&playbackEngine.formatManager);
    // Damage found after the start: what the user adds until the next start goes into the file set aside then.
    musicLibrary.onDamagedDatabaseFound = [this]
    {
        NotificationManager::getInstance().showInAppToast (this, TRANS ("LibraryFileDamaged"), TRANS ("LibraryFileAsideAtNextStart"),
                                                           NotificationToast::Style::Error, errorToast, nullptr);
    };
    musicLibrary.onTracksNotStored = [safe = juce::Component::SafePointer<MainComponent> (this)]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr)
                NotificationManager::getInstance().showInAppToast (safe.getComponent(), TRANS ("Library"), TRANS ("TracksNotStored"),
                                                                   NotificationToast::Style::Error, errorToast, nullptr);
        });
    };
    musicLibrary.openDatabase (AppPaths::locate ("library.db"));
    juce::Component::SafePointer<MainComponent> safeThis (this);
    musicLibrary.startStartupScan ([safeThis]
    {
        if (safeThis == nullptr)
            return;
        safeThis->startupScanEnded = true;
        safeThis->runAfterStartupScan();
    });
}

void MainComponent::runAfterStartupScan()
{
    if (auto after = std::exchange (afterStartupScan, {}))
        after();
}

void MainComponent::startLibraryLoad()
{
    // The engine records plays, favourites and loudness through the library.
    playbackEngine.musicLibrary = &musicLibrary;
    playbackEngine.libraryDatabase = musicLibrary.database.get();
    playbackHistory.setDatabase (musicLibrary.database.get());
    attachDatabaseToRadioPage();

    // What library.db holds is on the page at once, while the scan runs. The scan's end, reported
    // on this thread after the rest of the start-up, rebuilds the sidebar, shows the first page
    // and restores the session.
    sidebarManager->showStoredLibrary();
    juce::Component::SafePointer<MainComponent> safeThis (this);
    sidebarManager->onStartupRestore = [safeThis]
    {
        if (safeThis == nullptr || safeThis->libraryLoadedCalled)
            return;
        safeThis->offerFirstLaunchSetup();
        safeThis->restoreSessionAfterScan();
    };
    afterStartupScan = sidebarManager->makeAfterScan (true, {});
    if (startupScanEnded) // something ran the message loop meanwhile: still after the start-up
        juce::MessageManager::callAsync ([safeThis]
        {
            if (safeThis != nullptr)
                safeThis->runAfterStartupScan();
        });

    playbackEngine.remoteServices = remote::makeEngineRemoteServices();
    playbackEngine.setupOscManager();
    playbackEngine.setupHttpServer();
    if (auto* osc = playbackEngine.oscManager.get())
    {
        // OSC commands arrive on the message thread; the manager lives as long as this window.
        osc->onVisualizationEnter = [this] { if (visualizationManager != nullptr && ! visualizationManager->active) visualizationManager->enterVisualizationMode (true); };
        osc->onVisualizationExit = [this] { if (visualizationManager != nullptr && visualizationManager->active) visualizationManager->exitVisualizationMode(); };
        osc->onVisualizationNext = [this]
        {
            if (visualizationManager != nullptr)
                visualizationManager->setVisualizationEffect ((visualizationManager->currentEffect + 1) % ShaderVisualizationCommon::numEffects);
        };
    }
    wireOscWindowRequests();

    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        musicLibrary.searchHistory->setSettings (settings);
        musicLibrary.searchHistory->loadHistory();
    }
}

FirstLaunchSetup* MainComponent::getFirstLaunchSetup() const noexcept
{
    return dialogManager != nullptr ? dialogManager->getFirstLaunchSetup() : nullptr;
}

void MainComponent::offerFirstLaunchSetup()
{
    // No setting records a finished set-up: the panel comes back at every start for as long as no
    // library folder exists on disk.
    for (const auto& folder : musicLibrary.getLibraryFolders())
        if (folder.isDirectory())
            return;
    juce::Component::SafePointer<MainComponent> safeThis (this);
    juce::MessageManager::callAsync ([safeThis]
    {
        if (safeThis != nullptr && safeThis->dialogManager != nullptr)
            safeThis->dialogManager->showFirstLaunchSetup();
    });
}

void MainComponent::restoreSessionAfterScan()
{
    // The favourites page is shown and selected by now; the rest of the start-up restore follows.
    libraryLoadedCalled = true;
    attachLibraryToRecommendations();
    sessionManager->loadPlaybackState();
    // A video played last waits as the video background, its picture at the place the track
    // waits: the full-window mode shows it once the user enters it, which a start does not.
    const auto restored = playbackEngine.currentFile.filePath;
    if (juce::File::isAbsolutePath (restored) && StringUtil::isVideoFile (restored) && juce::File (restored).existsAsFile())
        visualizationManager->tryOpenVideoBackground (juce::File (restored));
    sessionRestored = true;
    sessionManager->restorePage();

    wallpaperManager->userNotifier = [] (const juce::String& text)
    {
        NotificationManager::getInstance().showSystemNotification (TRANS ("DesktopWallpaper"), text, NotificationToast::Style::Info,
                                                                   nullptr, {}, {}, {});
    };
    wallpaperManager->onStatusMessage = wallpaperManager->userNotifier;
    wallpaperManager->restoreFromSettings (userSettings());
    if (titleBar != nullptr)
        titleBar->wallpaperButton.setToggleState (wallpaperManager->isEnabled(), juce::dontSendNotification);
    // ---- Hook: the title bar's wallpaper button follows the manager's state once it has one.

    updateBottomBarDisplay();
    resized();
    repaint();

    juce::Component::SafePointer<MainComponent> safeThis (this);
    // Watching every folder of a large library takes a while and the window does not need it to
    // show the library: it follows once the window is up. As before, a file changed between the
    // scan's listing and its folder's watch is picked up by the next scan.
    startupWorkPending = true;
    juce::MessageManager::callAsync ([safeThis]
    {
        if (safeThis != nullptr)
            safeThis->finishDeferredStartupWork();
    });

    sessionRefresh.callAfter (500, [this]
    {
        // ---- Hook: the now-playing page refreshes from the engine here once it exists.
        if (getCurrentView() == MainView::Favorites && pageManager != nullptr)
            if (auto* favourites = dynamic_cast<FavoritesComponent*> (pageManager->getCurrentPage()))
                favourites->refreshContent();
        sidebarManager->getFolderList().getListBox().updateContent();
    });

    if (onLibraryLoaded)
        onLibraryLoaded();
    reportUnwritableFolder (*this, musicLibrary);
    reportDamagedLibrary (*this, musicLibrary);
    SharedSettings::setWriteFailureHandler ([safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::File& file, const juce::String& reason)
    {
        // The reason names the file again: the toast keeps the path and the system's words.
        const auto why = reason.endsWithChar (')') ? reason.fromLastOccurrenceOf (" (", false, false).dropLastCharacters (1) : reason;
        if (safe != nullptr)
            NotificationManager::getInstance().showInAppToast (safe.getComponent(), TRANS ("SettingsCouldNotBeSaved"),
                                                               file.getFullPathName() + " (" + why + ")",
                                                               NotificationToast::Style::Error, errorToast, nullptr);
    });

    // A heart from any control (the bar, a list, the remote) that library.db refused, and the
    // first of the plays it refused.
    const auto tellNotStored = [safe = juce::Component::SafePointer<MainComponent> (this)] (const char* titleKey, const char* textKey)
    {
        juce::MessageManager::callAsync ([safe, titleKey, textKey]
        {
            if (safe != nullptr)
                NotificationManager::getInstance().showInAppToast (safe.getComponent(), TRANS (titleKey), TRANS (textKey),
                                                                   NotificationToast::Style::Error, {}, nullptr);
        });
    };
    musicLibrary.onFavoriteNotStored = [tellNotStored] { tellNotStored ("Favorites", "FavoriteNotStored"); };
    playbackHistory.onPlayNotStored = [tellNotStored] { tellNotStored ("History", "PlayNotStored"); };

    // The desktop's now-playing display learns what the restored session holds.
    const bool playing = playbackEngine.isPlaying.load() || playbackEngine.radioActive.load();
    if ((playing || playbackEngine.currentFile.filePath.isNotEmpty()) && mediaTransportControls != nullptr)
    {
        mediaTransportControls->onCurrentFileChanged (playbackEngine.currentFile, playbackEngine.currentIndex.load());
        if (playing)
            mediaTransportControls->onPlaybackResumed();
    }
}

void MainComponent::finishDeferredStartupWork()
{
    if (! startupWorkPending)
        return;
    startupWorkPending = false;
    importManager->setupFolderWatchers();
    systemShellManager->reindexSpotlight();
    if (auto* nowPlaying = dynamic_cast<NowPlayingPageComponent*> (pageManager->getPage (PageManager::Slot::NowPlaying)))
        if (nowPlaying->getWebView() == nullptr)
            nowPlaying->setupWebView();
    logLine ("[Startup] deferred start-up work done: folder watchers set");
}

bool MainComponent::isPlayingOrStreaming() const
{
    return playbackEngine.isPlaying.load() || playbackEngine.radioActive.load() || playbackEngine.pageFallbackActive.load();
}
bool MainComponent::hasLoadedMedia() const
{
    return playbackEngine.isSourceLoaded() || playbackEngine.radioActive.load() || playbackEngine.pageFallbackActive.load();
}
int MainComponent::getCurrentIndex() const { return playbackEngine.currentIndex.load(); }
MainMenuModel::Host MainComponent::makeMenuModelHost()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    MainMenuModel::Host host;
    host.engine = &playbackEngine;
    host.library = &musicLibrary;
    host.commandTarget = this;
    host.tools = [safeThis] { return safeThis != nullptr ? safeThis->toolsManager.get() : nullptr; };
    host.session = [safeThis] { return safeThis != nullptr ? safeThis->sessionManager.get() : nullptr; };
    host.visualization = [safeThis] { return safeThis != nullptr ? safeThis->visualizationManager.get() : nullptr; };
    host.commands = [safeThis] { return safeThis != nullptr ? safeThis->menuCommandManager.get() : nullptr; };
    host.shell = [safeThis] { return safeThis != nullptr ? safeThis->systemShellManager.get() : nullptr; };
    host.isFullScreen = [safeThis] { return safeThis != nullptr && safeThis->mainWindow != nullptr && safeThis->mainWindow->isFullScreen(); };
    host.isWallpaperEnabled = [safeThis] { return safeThis != nullptr && safeThis->isDesktopWallpaperEnabled(); };
    host.menuStateChanged = [safeThis]
    {
        if (safeThis != nullptr && safeThis->onMenuStateChanged)
            safeThis->onMenuStateChanged();
    };
    return host;
}

bool MainComponent::isVisualizationActive() const { return visualizationManager != nullptr && visualizationManager->active; }
bool MainComponent::isDesktopWallpaperEnabled() const { return wallpaperManager != nullptr && wallpaperManager->isEnabled(); }

void MainComponent::reportPlaybackUnavailable (const juce::String& what)
{
    logLine ("[MainComponent] cannot play " + what + ": the playback engine is not available yet");
    NotificationManager::getInstance().showInAppToast (this, TRANS ("PlaybackNotAvailable"), what,
                                                       NotificationToast::Style::Warning, warningToast, nullptr);
}

void MainComponent::setupAudioEngine()
{
    // The output device opens on its own thread while the settings, the DSP window and the
    // rest of the window are made; none of that touches the device before it is open.
    playbackEngine.beginInitialise();
    playbackEngine.playRequestCallback = [this] (const MusicFile& file, int index) { playMusicFile (file, index, false); };
    wireOutputSwitch();
    wireDspPanelRefresh();
    if (auto* settings = userSettings())
    {
        playbackEngine.loudnessNormalizationEnabled = settings->getBoolValue ("loudnessNormalizationEnabled", false);
        playbackEngine.setVolumeLinear ((float) settings->getDoubleValue ("lastVolumeLinear", 1.0));
        // The lyrics service's scheme and host; a mirror or a local copy may stand in.
        playbackEngine.lyricsServiceUrl = OnlineService::serviceAddress ("lyricsServiceUrl", LrcGet::defaultBaseUrl, "KORVO_LYRICS_BASE_URL");
    }
    playbackEngine.applyLoudnessNormalization (&playbackEngine.currentFile);
    playbackEngine.dspConfigManager.loadConfig (*playbackEngine.effectBank);
    // The DSP window is made when it is first opened: most starts never show it, and making
    // its tabs cost every start about 10 ms.

    // The window is built and shown while the device opens (a sound server can take a tenth of
    // a second); the engine runs this once it is open, or as soon as anything needs it.
    playbackEngine.onInitialiseCompleted = [this] { finishAudioEngineSetup(); };
    // Something above already needed the device (and waited for it).
    if (playbackEngine.isInitialiseCompleted())
        finishAudioEngineSetup();
}

void MainComponent::finishAudioEngineSetup()
{
    playbackEngine.deviceManager.addChangeListener (this);
    // The profile of the device just opened: exclusive mode, rate limit and its effect state.
    systemShellManager->outputDevices.currentOutputDeviceId = playbackEngine.getCurrentOutputDeviceId();
    if (systemShellManager->outputDevices.currentOutputDeviceId.isNotEmpty())
        systemShellManager->applyOutputDeviceProfile (systemShellManager->outputDevices.currentOutputDeviceId);
    // Hosted plug-ins: the saved list and the VST3 folders; only entries switched on are loaded.
    {
        const auto setup = playbackEngine.deviceManager.getAudioDeviceSetup();
        HostedPluginList (playbackEngine.pluginManager)
            .restoreAtStartup (HostedPluginList::defaultConfigFile(), HostedPluginList::defaultFolders(),
                               setup.sampleRate, setup.bufferSize);
        if (dspPanel != nullptr)
            if (auto* list = dspPanel->getPluginListControl())
                list->refresh();
    }

    if (! playbackEngine.hasOutputDevice())
    {
        // No sound card (or none that opens): the player runs, and says so once the window is up.
        const auto reason = playbackEngine.getDeviceOpenError();
        logLine ("[Audio] No audio output device: " + reason + ". Playback is silent until a device is chosen.");
        std::cerr << "KorvoPlayer: no audio output device (" << reason << "); playback is silent." << std::endl;
        juce::Component::SafePointer<MainComponent> safeThis (this);
        juce::MessageManager::callAsync ([safeThis, reason]
        {
            if (safeThis != nullptr)
                NotificationManager::getInstance().showInAppToast (
                    safeThis.getComponent(), TRANS ("NoOutputDevice"),
                    TRANS ("No audio output device is available; playback is silent.") + " (" + reason + ")",
                    NotificationToast::Style::Warning, NotificationManager::ToastConfig { 0.3, 0.3, 8.0 }, nullptr);
        });
    }
}

bool MainComponent::findOrReadRecord (const juce::String& path, MusicFile& out)
{
    if (musicLibrary.findFileByPath (path, out))
        return true;
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return false;
    out = makeAdHocRecord (path, playbackEngine.formatManager);
    return true;
}

MusicFile MainComponent::makeAdHocRecord (const juce::String& path, juce::AudioFormatManager& formats)
{
    const juce::File f (path);
    MusicFile record;
    record.filePath = path;
    record.fileName = f.getFileName();
    record.title = f.getFileNameWithoutExtension();
    // A file from outside the library shows its own tags; one no format reads keeps its name.
    juce::String whyNot;
    if (auto reader = korvo::createCheckedReader (formats, f, whyNot))
    {
        AudioMetadataReader::populateMusicFile (reader.get(), record, f);
        if (record.title.isEmpty())
            record.title = f.getFileNameWithoutExtension();
    }
    return record;
}

void MainComponent::recordCurrentListeningEvent (double positionReached)
{
    // Leaving the player ends the current track's listening, also when nothing was heard yet;
    // once, though a quit saves for a fast exit before the window is taken down.
    if (leavingListeningRecorded)
        return;
    leavingListeningRecorded = true;
    const auto path = playbackEngine.currentFile.filePath;
    const double length = playbackEngine.getTransportLengthSeconds();
    // A restored track that waited at its resumed place, never started, was heard for 0 s.
    if (path.isNotEmpty() && length > 0.0)
        musicLibrary.recordListeningEvent (path, juce::jmin (playbackEngine.getListenedPosition (positionReached), length), length);
}

void MainComponent::openVideoBackgroundFor (const juce::String& path)
{
    if (path.startsWith ("http://") || path.startsWith ("https://") || ! StringUtil::isVideoFile (path))
        return;
    // One request passes here up to three times (list, play, single file): a decoder already
    // running for this file is kept rather than restarted.
    const juce::File file (path);
    if (visualizationManager->getVideoFile() == file)
        return;
    // A local video plays in the full-window mode, its frames drawn by the renderer.
    if (visualizationManager->tryOpenVideoBackground (file))
        visualizationManager->enterVisualizationMode (false);
}

void MainComponent::openAndPlayFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return;
    if (! FileKind::isRegularFile (juce::File (path)))
    {
        logLine ("[MainComponent] Not opening " + path + ": not a regular file");
        NotificationManager::getInstance().showInAppToast (this, TRANS ("Cannot play this file"),
                                                           juce::File (path).getFileName() + ": " + TRANS ("not a regular file"),
                                                           NotificationToast::Style::Warning, warningToast, nullptr);
        return;
    }

    juce::Component::SafePointer<MainComponent> safeThis (this);
    fileOpener->open (juce::File (path), [safeThis, path] (AudioFileOpener::Result& opened)
    {
        if (safeThis != nullptr)
            safeThis->playOpenedFile (path, opened);
    });
}

bool MainComponent::isOpeningFile() const
{
    return fileOpener != nullptr && fileOpener->isBusy();
}

void MainComponent::playOpenedFile (const juce::String& path, AudioFileOpener::Result& opened)
{
    // A video whose sound no format reads still plays as a silent timeline.
    if (opened.reader == nullptr && ! StringUtil::isVideoFile (path))
    {
        logLine ("[MainComponent] Cannot open " + path + ": " + opened.error);
        NotificationManager::getInstance().showInAppToast (this, TRANS ("Cannot play this file"),
                                                           juce::File (path).getFileName() + ": " + opened.error,
                                                           NotificationToast::Style::Warning, warningToast, nullptr);
        return;
    }
    if (opened.reader != nullptr)
        playbackEngine.offerOpenedReader (path, std::move (opened.reader));

    MusicFile record;
    if (musicLibrary.findFileByPath (path, record))
    {
        playFileFromLibrary (record);
        return;
    }

    playbackEngine.playbackSourceKind = SessionManager::adHocList;
    playFileAtIndex (juce::Array<MusicFile> { makeAdHocRecord (path, playbackEngine.formatManager) }, 0);
    openVideoBackgroundFor (path);
}

void MainComponent::playFileAtIndex (const juce::Array<MusicFile>& list, int index)
{
    if (index < 0 || index >= list.size())
        return;
    const auto path = list.getReference (index).filePath; // the list may be the engine's own
    playbackEngine.setCurrentPlaybackFiles (list);
    if (index < playbackEngine.playbackFiles.size() && playbackEngine.playRequestCallback)
        playbackEngine.playRequestCallback (playbackEngine.playbackFiles[index], index);
    openVideoBackgroundFor (path);
    if (! isTimerRunning (levelTimerId))
        startTimer (levelTimerId, 33);
}

void MainComponent::playSelectedFile (int row)
{
    // A snapshot: scans refilling the view meanwhile do not change this list.
    const auto files = musicLibrary.getViewPlaylistFiles();
    if (files == nullptr || row < 0 || row >= files->size())
        return;
    playbackEngine.setPlaylistViewSource (musicLibrary.getCurrentViewIndex());
    playbackEngine.setCurrentPlaybackFiles (*files);
    playMusicFile ((*files)[row], row, true);
}

void MainComponent::playFileFromLibrary (const MusicFile& file)
{
    const auto files = musicLibrary.getViewPlaylistFiles();
    if (files != nullptr)
    {
        for (int i = 0; i < files->size(); ++i)
        {
            if (files->getReference (i).filePath == file.filePath)
            {
                playbackEngine.setPlaylistViewSource (musicLibrary.getCurrentViewIndex());
                playFileAtIndex (*files, i);
                return;
            }
        }
    }

    MusicFile record;
    if (! musicLibrary.findFileByPath (file.filePath, record))
        return;
    playbackEngine.playbackSourceKind = SessionManager::adHocList;
    playFileAtIndex (juce::Array<MusicFile> { record }, 0);
}

void MainComponent::playRandomLibraryTrack()
{
    auto view = musicLibrary.getViewPlaylistFiles();
    if (view == nullptr || view->isEmpty())
        return;
    const int count = juce::jmin (view->size(), 100000);
    const auto& current = playbackEngine.currentFile.filePath;
    int pick = juce::Random::getSystemRandom().nextInt (count);
    if (count > 1 && view->getReference (pick).filePath == current)
        pick = (pick + 1 + juce::Random::getSystemRandom().nextInt (count - 1)) % count;
    playFileFromLibrary (view->getReference (pick));
}

void MainComponent::playAudioFilesFromPaths (const juce::Array<juce::String>& paths)
{
    juce::Array<MusicFile> records;
    for (const auto& path : paths)
        if (MusicFile record; findOrReadRecord (path, record))
            records.add (record);
    if (records.isEmpty())
        return;
    playbackEngine.playbackSourceKind = SessionManager::adHocList;
    playFileAtIndex (records, 0);
}

void MainComponent::stopRadioBeforePlay()
{
    // The user chose a file over the radio (native stream or the page's player): the track
    // from before the radio is not brought back first.
    playbackEngine.trackBeforeRadio = MusicFile();
    playbackEngine.indexBeforeRadio = -1;
    playbackEngine.stopRadio();
}

void MainComponent::playMusicFile (const MusicFile& file, int index, bool selectRow, bool skipUnplayable)
{
    auto& engine = playbackEngine;
    if (engine.radioActive.load() || engine.pageFallbackActive.load())
    {
        // Interrupting the radio is asked first; requests while the box is up are dropped.
        if (radioPromptOpen)
            return;
        radioPromptOpen = true;

        auto message = TRANS ("InterruptRadioPrompt");
        const auto station = engine.radioActive.load() ? engine.radioName : engine.fallbackName;
        if (station.isNotEmpty())
            message << "\n" << station;

        juce::Component::SafePointer<MainComponent> safeThis (this);
        juce::AlertWindow::showOkCancelBox (
            juce::MessageBoxIconType::QuestionIcon, TRANS ("RadioPlayingTitle"), message, TRANS ("StopRadioAndPlay"),
            TRANS ("Cancel"), nullptr,
            juce::ModalCallbackFunction::create ([safeThis, file, index, selectRow, skipUnplayable] (int result)
            {
                if (safeThis == nullptr)
                    return;
                safeThis->radioPromptOpen = false;
                if (result != 0)
                {
                    safeThis->stopRadioBeforePlay();
                    safeThis->playMusicFile (file, index, selectRow, skipUnplayable);
                }
            }));
        return;
    }

    // A queue the last run kept as a list of paths comes back as names only: a track of it plays
    // with the library's record, or with its own tags when the library has none.
    MusicFile record = file;
    if (const auto path = file.filePath; record.sampleRate <= 0 && record.duration <= 0.0 && juce::File::isAbsolutePath (path)
                                         && FileKind::isRegularFile (juce::File (path)) && findOrReadRecord (path, record))
    {
        if (record.coverArtCacheKey.isEmpty())
            record.coverArtCacheKey = file.coverArtCacheKey;
        if (juce::isPositiveAndBelow (index, engine.playbackFiles.size()) && engine.playbackFiles.getReference (index).filePath == path)
            engine.playbackFiles.getReference (index) = record;
    }

    visualizationManager->closeVideoBackground();
    engine.playbackContext = sessionManager->computePlaybackContext();
    const bool ok = engine.playMusicFile (record, index, userSettings());
    openVideoBackgroundFor (record.filePath);

    if (ok)
    {
        if (bottomBar.getUnloadablePath().isNotEmpty())
            bottomBar.showNothingLoaded(); // the news of this file, still queued, fills the bar
        logLine ("[Playback] playing " + record.filePath);
        if (visualizationManager->active)
            visualizationManager->syncVisualizationState();
        missingFileRunStart = -1;
        missingFileRunCount = 0;
        startTimer (levelTimerId, 33);
        if (selectRow)
            if (auto* panel = playlistPanelManager != nullptr ? playlistPanelManager->getCurrentPanel() : nullptr)
                panel->page.selectRow (index, true);
        if (onPlaybackStateChanged)
            onPlaybackStateChanged();
        return;
    }

    logLine ("[Playback] Cannot play " + record.filePath);
    bottomBar.showNothingLoaded (record.filePath);
    // A file that is there but cannot be decoded (damaged, unknown inside) is not "not found".
    const bool present = juce::File::isAbsolutePath (record.filePath) && juce::File (record.filePath).existsAsFile();
    const auto failureTitle = TRANS (present ? "Cannot play this file" : "FileNotFound");
    const int n = playbackEngine.playbackFiles.size();
    if (! skipUnplayable)
    {
        NotificationManager::getInstance().showInAppToast (this, failureTitle, juce::File (record.filePath).getFileName(),
                                                           NotificationToast::Style::Warning, warningToast, nullptr);
        missingFileRunStart = -1;
        missingFileRunCount = 0;
        return;
    }
    if (n < 2)
    {
        missingFileRunStart = -1;
        missingFileRunCount = 0;
        return;
    }

    if (missingFileRunStart < 0)
    {
        missingFileRunStart = playbackEngine.currentIndex.load();
        missingFileRunCount = 1;
    }
    else
    {
        ++missingFileRunCount;
    }

    if (missingFileRunCount < n)
    {
        NotificationManager::getInstance().showInAppToast (this, failureTitle, juce::File (record.filePath).getFileName(),
                                                           NotificationToast::Style::Warning, warningToast, nullptr);
        juce::Component::SafePointer<MainComponent> safeThis (this);
        auto alive = playbackEngine.alive;
        // On in the direction the user went: back from a previous, else forwards.
        const bool back = playbackEngine.steppingBack;
        juce::MessageManager::callAsync ([safeThis, alive, back]
        {
            if (safeThis == nullptr || ! alive->load())
                return;
            if (back)
                safeThis->playbackEngine.playPreviousFile();
            else
                safeThis->playbackEngine.playNextFile();
        });
        return;
    }

    missingFileRunStart = -1;
    missingFileRunCount = 0;
    NotificationManager::getInstance().showInAppToast (this, TRANS ("NoPlayableTrack"), TRANS ("AllTracksMissing"),
                                                       NotificationToast::Style::Warning, warningToast, nullptr);
    playbackEngine.stop();
}

void MainComponent::saveQueueForNextStart()
{
    // Before the start-up restore the engine's list is not the user's queue: the file stays.
    if (! sessionRestored && playbackEngine.playbackFiles.isEmpty())
        return;
    // A queue the user emptied (cleared, its last entry removed, its file deleted) is what the
    // next start shows: the last played track would bring its view back as the queue.
    if (playbackEngine.playbackFiles.isEmpty() && playbackEngine.currentFile.filePath.isEmpty())
        if (auto* settings = userSettings(); settings != nullptr && settings->containsKey (SettingsKeys::lastPlayedFilePath))
        {
            settings->removeValue (SettingsKeys::lastPlayedFilePath);
            settings->removeValue (SettingsKeys::lastPlayedPlaylistIndex);
            SharedSettings::flush();
        }
    playbackEngine.savePlayQueue (AppPaths::locate ("playQueue.txt"));
}

void MainComponent::prepareForFastExit()
{
    const double positionReached = positionAtQuit >= 0.0 ? positionAtQuit : playbackEngine.transportSource.getCurrentPosition();
    positionAtQuit = positionReached;
    playbackEngine.stop();
    // The port is free for anyone once this process ends: the widget must not look there.
    if (playbackEngine.httpServer != nullptr)
        playbackEngine.httpServer->withdrawPort();
    stopTimer (levelTimerId);
    stopTimer (visualizationTimerId);
    stopTimer (uiAnimationTimerId);
    recordCurrentListeningEvent (positionReached);

    // No destructor runs after this: what the library would save on its way out is saved now,
    // and the listening signals since the last twentieth.
    if (recommendationEngine != nullptr)
        recommendationEngine->signalCollector->saveSignals();
    if (auto* history = musicLibrary.searchHistory.get(); history != nullptr && history->isDirty())
        history->saveHistory();
    if (musicLibrary.database != nullptr && musicLibrary.database->connection.db != nullptr)
    {
        musicLibrary.persistPlaylistsAndFavorites();
        musicLibrary.saveListeningEvents();
    }
    saveHotkeys();
    // The searches the online pages found empty: a restart does not ask the service again.
    AudioDbClient::saveEveryClientsEmptySearches();
    // A tag edit the user saved just before the quit: its file is finished, not dropped.
    if (! musicLibrary.waitForTagWrites (10000))
        logLine ("[Quit] a tag write was still running after 10 s");
    // The level kept while muted: a muted quit comes back at the level the user had.
    if (auto* settings = userSettings())
    {
        settings->setValue ("lastVolumeLinear", (double) playbackEngine.volumeLinear);
        SharedSettings::flush();
    }
    playbackEngine.saveOutputDeviceProfile();
    // The effects' edits since the last save point: no destructor runs to save them.
    saveEffectState();
    saveQueueForNextStart();
    if (wallpaperManager != nullptr)
    {
        wallpaperManager->saveState (userSettings());
        wallpaperManager->restoreSystemStateForExit();
    }
    if (systemShellManager != nullptr)
        systemShellManager->saveMiniPlayerForExit (userSettings());
    if (sessionManager != nullptr)
    {
        sessionManager->saveMainWindowState();
        sessionManager->savePage();
        sessionManager->savePlaybackPosition (positionReached);
    }

    // No tool window's destructor runs either: a conversion's half-written file and the tools'
    // temporary folders would stay on disk for good.
    if (toolsManager != nullptr)
        toolsManager->prepareForFastExit();
    // Tool backends, servers and commands the player started end with it: on this path no
    // window's destructor or quit step kills them.
    korvo::platform::killAllProcessGroups();
    korvo::platform::Sandbox::endAll();
    // The downloads' progress since the last periodic save; their threads stop with the process.
    torrentui::saveDownloadsForExit();

    // Last: the library's log is merged into library.db, which is never closed on this path.
    if (musicLibrary.database != nullptr)
        musicLibrary.database->checkpointForExit();
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &playbackEngine.deviceManager && systemShellManager != nullptr)
        systemShellManager->handleAudioDeviceChange();
}

void MainComponent::applyMainWindowSize()
{
    // A maximised window follows its display by itself; sizing it here would also replace the
    // normal size it returns to.
    if (mainWindow == nullptr || mainWindow->isFullScreen())
        return;
    // The display it is on before the new size moves its middle (the primary once that one is gone).
    const auto area = WindowGeometry::userAreaOfDisplayHolding (*mainWindow);
    const auto size = WindowGeometry::mainWindowRequestedSize (WindowGeometry::primaryDisplayUserArea());
    mainWindow->setSize (size.x, size.y);
    mainWindow->setResizeLimits (WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight,
                                 WindowGeometry::mainMaxWidth, WindowGeometry::mainMaxHeight);
    if (! area)
        return mainWindow->centreWithSize (mainWindow->getWidth(), mainWindow->getHeight());
    // Centred on its own display, where a change of another monitor leaves the user's window,
    // and whole on it when that display is smaller than the new size.
    const auto fitted = WindowGeometry::fitInsideWorkArea (juce::Rectangle<int> (mainWindow->getWidth(), mainWindow->getHeight()).withCentre (area->getCentre()),
                                                           {}, *area);
    mainWindow->setBounds (fitted);
}

juce::ApplicationCommandTarget* MainComponent::getNextCommandTarget()
{
    // The focused component when it takes commands itself (never this window: no loop).
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || focused == this)
        return nullptr;
    return dynamic_cast<juce::ApplicationCommandTarget*> (focused);
}

void MainComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    if (menuCommandManager != nullptr)
        menuCommandManager->getAllCommands (commands);
}

void MainComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (menuCommandManager != nullptr)
        menuCommandManager->getCommandInfo (commandID, result);
}

bool MainComponent::perform (const InvocationInfo& info)
{
    return menuCommandManager != nullptr && menuCommandManager->perform (info);
}

void MainComponent::createRecommendationEngine()
{
    recommendationEngine = std::make_unique<AIRecommendationEngine>();
    recommendationEngine->signalCollector->loadSignals();
    playbackEngine.recommendationEngine = recommendationEngine.get();
    playbackEngine.listeningSignals = recommendationEngine.get();
    attachRecommendationsToHomePage();
}

void MainComponent::attachLibraryToRecommendations()
{
    if (recommendationEngine == nullptr)
        return;
    recommendationEngine->attachLibrary (&musicLibrary, &playbackHistory);
    // Only the count: the full figures (albums, artists, genres) take a while on a large library
    // and this runs before the start-up is reported done.
    const int tracks = musicLibrary.database != nullptr ? musicLibrary.database->getTrackCount ({}) : 0;
    recommendationEngine->cache->recordTrackCount (tracks, userSettings());
}
