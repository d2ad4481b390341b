#pragma once

#include "UI/SettingsPanel.h"

#include "KorvoPch.h"
#include "UI/Controls/HoverTooltips.h"
#include "UI/Controls/KeyboardFocusRing.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/AudioIO/AudioFileOpener.h"
#include "Compat/Animation.h"
#include "UI/Controls/PaintHelpers.h"
#include "UI/BottomBarContainer.h"
#include "UI/HotkeyManager.h"
#include "UI/Shell/MainMenuModel.h"
#include "UI/MainWindowLayout.h"
#include "UI/CustomTitleBar.h"
#include "UI/PlaybackBus.h"
#include "UI/SidebarNavigationList.h"
#include "Utils/DelayedCall.h"
#include "Platform/HeapRelease.h"

class AllMusicWorkerState;
class MainLookAndFeel;
class SystemShellManager;
class WindowMenuBar;
class MenuCommandManager;
class SessionManager;
class DialogManager;
class ContextMenuManager;
class ImportManager;
class VisualizationManager;
class PageManager;
class SidebarManager;
class WebViewHomeComponent;
class AIRecommendationEngine;
class IdleRecommendationPopup;
class FirstLaunchSetup;
class PlaylistPanelManager;
class PropertiesWindow;
class ImportProgressOverlay;
class FolderUpdateOverlay;
class TitleBarActions;
class TorrentDownloadsWindow;
class LyricsPanel;
class LyricsSettingsPanel;
class AudioEffectPopup;
class DSPPanel;
class DesktopWallpaperManager;
class WallpaperBridgeManager;
class ToolsManager;
class BatchFavoriteWindow;
class SearchManager;
namespace PlatformUtils { class SystemMediaTransportControls; }

// Content of the main window: it owns the playback engine, the music library and the managers,
// and is the window's surface, the command target and the place the start-up hand-over reaches.
class MainComponent : public juce::Component,
                      public juce::MultiTimer,
                      public juce::ChangeListener,
                      public juce::DragAndDropContainer,
                      public PlaybackStateListener,
                      public juce::ApplicationCommandTarget,
                      public juce::DarkModeSettingListener
{
public:
    enum TimerIds
    {
        levelTimerId = 0,         // playback clock: 33 ms while playing, 200 ms in the background
        visualizationTimerId = 1, // visualisation frames
        uiAnimationTimerId = 2,   // window animations, 33 ms
        displayCheckTimerId = 3,  // display layout watcher, 1000 ms
        idlePopupTimerId = 4,     // idle recommendation check, 10000 ms
        downloadBadgeTimerId = 6  // download badge, 1000 ms
    };

    MainComponent();
    ~MainComponent() override;

    // Set by the application object: called once, on the message thread, when the first library
    // load has finished.
    std::function<void()> onLibraryLoaded;
    // Set by the application object: refreshes the menu bar after state the menus show changed.
    std::function<void()> onMenuStateChanged;
    std::function<void()> onPlaybackStateChanged;

    // The window this component fills; set by the application object, may be absent.
    juce::ResizableWindow* mainWindow = nullptr;

    // Plays a file given from outside (command line, second start, URL). Does nothing for an
    // empty path or one that is not an existing file; refuses what is not a regular file. The
    // file is opened and probed off the message thread; it plays once that has finished.
    void openAndPlayFile (const juce::String& path);
    // An open started by openAndPlayFile is still running.
    bool isOpeningFile() const;

    // Play entry points: every local play request ends in playMusicFile.
    void playFileAtIndex (const juce::Array<MusicFile>& list, int index);
    // The idle check's rule: not shown yet this run, a popup, nothing playing, the library
    // loaded, the welcome panel and its import gone, and more than 299,999 ms since the last
    // playback start, resume or stop.
    static bool idleCheckShows (bool alreadyShown, bool hasPopup, bool playing, bool libraryLoaded, bool welcomePanelUp,
                                juce::int64 nowMs, juce::int64 lastActivityMs);
    // The idle check's clock (ms since the epoch).
    // optional: only a test sets it, to pass five idle minutes; the wall clock otherwise.
    std::function<juce::int64()> idleClock;
    void playSelectedFile (int row);                      // a row of the current view playlist
    void playFileFromLibrary (const MusicFile& file);     // within the view when it holds the track
    void playRandomLibraryTrack();                        // from the view, not the current track when another exists
    // Shows the page a web page names ("history", "favorites", "radio", "playlists",
    // "nowplaying", "stats"); other names do nothing.
    void navigateToPageNamed (const juce::String& name);
    void playAudioFilesFromPaths (const juce::Array<juce::String>& paths);
    // A file that cannot start skips to the next of the list (the queue's way); a file the
    // user picked by itself (skipUnplayable false) is only reported.
    void playMusicFile (const MusicFile& file, int index, bool selectRow, bool skipUnplayable = true);

    PlaybackEngine& getPlaybackEngine() noexcept { return playbackEngine; }
    CoverManager& getCoverManager() noexcept { return coverManager; }
    MusicLibrary& getMusicLibrary() noexcept { return musicLibrary; }
    PlaybackHistory& getPlaybackHistory() noexcept { return playbackHistory; }
    VisualizationManager* getVisualizationManager() const noexcept { return visualizationManager.get(); }
    SessionManager* getSessionManager() const noexcept { return sessionManager.get(); }
    SearchManager* getSearchManager() const noexcept { return searchManager.get(); }
    // The box that asks before a play request interrupts the radio is on screen.
    bool isRadioPromptOpen() const noexcept { return radioPromptOpen; }

    // The playlist cards page's open and play requests by list id ("favorites", a smart list or
    // a user playlist); unknown ids do nothing.
    void openPlaylistCard (const juce::String& id);
    void playPlaylistCard (const juce::String& id);
    // The sidebar entry a card opens (-1 for none) and the tracks a card plays.
    int playlistCardIndex (const juce::String& id) const;
    juce::Array<MusicFile> playlistCardTracks (const juce::String& id) const;

    // Performs one "korvoplayer://command?query" URL.
    void handleUrlScheme (const juce::String& url);
    static juce::String getUrlQueryParam (const juce::String& query, const juce::String& key);

    struct UrlCommand
    {
        juce::String command, query;
    };
    // The command (lower case) and query of a URL; empty command when there is nothing to do.
    static UrlCommand parseUrlCommand (const juce::String& url);
    // A URL's "seconds" or "pos" value: a decimal number from the start of the text, else 0.
    static double readUrlNumber (const juce::String& text);

    // The seek of the arrow keys in visualisation mode: longer recordings take longer steps.
    static double adaptiveSeekStep (double duration);
    static double adaptiveSeekTarget (double position, double duration, bool forward);

    // A quit requested by the system: stop playback and save everything that must survive an
    // end of the process without destructors.
    void prepareForFastExit();

    // Playback state the window's timers follow.
    bool isPlayingOrStreaming() const;
    bool hasLoadedMedia() const;
    int getCurrentIndex() const;
    bool isVisualizationActive() const;
    bool isDesktopWallpaperEnabled() const;

    SystemShellManager* getShellManager() const noexcept { return systemShellManager.get(); }
    MenuCommandManager* getMenuCommandManager() const noexcept { return menuCommandManager.get(); }
    // What the menu bar's model reads of this window.
    MainMenuModel::Host makeMenuModelHost();
    DialogManager* getDialogManager() const noexcept { return dialogManager.get(); }
    // The settings window's link to the running player.
    void fillSettingsCallbacks (SettingsPanel::Callbacks& callbacks);
    void clearLibraryDatabase();
    void resetToDefaultSettings();
    void deleteAllLocalDataAndQuit();
    // Applies the stored lyrics look to the lyrics panel's view.
    void applyStoredLyricsLook();

    ImportManager* getImportManager() const noexcept { return importManager.get(); }
    FolderUpdateOverlay* getUpdateOverlay() const noexcept { return updateOverlay.get(); }
    ContextMenuManager* getContextMenuManager() const noexcept { return contextMenuManager.get(); }

    // Resizes, limits and centres the main window for the current primary display.
    void applyMainWindowSize();

    // Keys the focused child did not use: visualisation, search, shortcuts, Return.
    bool keyPressed (const juce::KeyPress& key) override;
    // Alt pressed and released alone shows or hides the menu bar.
    void modifierKeysChanged (const juce::ModifierKeys& modifiers) override;
    // The menu bar under the title bar (made the first time Alt or F10 asks for it), or null.
    WindowMenuBar* getWindowMenuBar() const noexcept { return windowMenuBar.get(); }
    // Tab's way through the window (MainWindowFocusOrder).
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    HotkeyManager& getHotkeyManager() noexcept { return hotkeyManager; }
    PlaybackBus& getPlaybackBus() noexcept { return playbackBus; }

    // Window actions.
    void toggleMute();
    // The lyrics panel over the pages (made on first use); the effects popup at the right edge.
    void toggleLyricsPanel();
    void showAudioEffectsPopup();
    LyricsPanel* getLyricsPanel() const noexcept { return lyricsPanel.get(); }
    // The lyrics look sheet, slid in over the window; it lives as long as the window.
    void showLyricsSettings();
    LyricsSettingsPanel* getLyricsSettingsPanel() const noexcept { return lyricsSettingsPanel.get(); }
    AudioEffectPopup* getAudioEffectPopup() const noexcept { return audioEffectPopup.get(); }
    // The DSP window, made the first time it is opened: shown, un-minimised and brought to the front.
    void showDspPanel();
    // None until the DSP window is first opened.
    DSPPanel* getDspPanel() const noexcept { return dspPanel.get(); }
    void animateBottomBarTo (float target);
    float getBottomBarVisibility() const noexcept { return bottomBarVisibility; }
    void ensureUIAnimationTimerRunning();
    // Puts "title - artist" and the path of the current file on the clipboard.
    void shareCurrentTrackViaSystem();
    // Searches and downloads the track's lyrics behind a progress notification.
    void searchLyricsWithProgressToast (const MusicFile& file);
    // Opens the output device named by its id (type and name) or its name; a rate above 0
    // picks the device's nearest one. False when no such device opens.
    bool switchOutputDevice (const juce::String& deviceId, double sampleRate);
    // The now-playing page's factory and preparer, and the transport bar's way to it.
    void setupNowPlayingPage();
    // The record of a file played from outside the library, with the tags the file holds.
    static MusicFile makeAdHocRecord (const juce::String& path, juce::AudioFormatManager& formats);
    // The library's record of a file, else one read from the file itself when it exists; false
    // for neither.
    bool findOrReadRecord (const juce::String& path, MusicFile& out);
    juce::Array<PlaybackHistoryEntry> getRecentPlaybackEntries (int maxCount) const;
    // Refreshes the transport strip (and later the tray menu) from the engine's current file.
    void updateBottomBarDisplay();

    // The hooks through which the web pages switch the sidebar's ink to match what they show.
    // They hold a safe pointer: once the window is gone they change nothing and report false.
    struct SidebarInkHooks
    {
        std::function<bool (bool dark)> setInk;
        std::function<bool()> isInkDark;
        std::function<void()> refreshInk;
    };
    SidebarInkHooks makeSidebarInkHooks();
    // Perceived brightness below one half: sqrt (0.241 R^2 + 0.691 G^2 + 0.068 B^2), R, G, B in 0..1.
    static bool isDarkInk (juce::Colour text);

    // The page the window shows (the page manager's current view).
    MainView getCurrentView() const noexcept;
    PageManager* getPageManager() const noexcept { return pageManager.get(); }
    // Gives freed memory back once page switching has settled.
    SettledHeapRelease& getHeapRelease() noexcept { return heapRelease; }
    SidebarManager* getSidebarManager() const noexcept { return sidebarManager.get(); }
    // The start-up restore has run: the page, queue and position are the user's from then on.
    bool isSessionRestored() const noexcept { return sessionRestored; }
    FirstLaunchSetup* getFirstLaunchSetup() const noexcept;
    DesktopWallpaperManager* getWallpaperManager() const noexcept { return wallpaperManager.get(); }
    ToolsManager* getToolsManager() const noexcept { return toolsManager.get(); }
    PlaylistPanelManager* getPlaylistPanelManager() const noexcept { return playlistPanelManager.get(); }
    PropertiesWindow* getPropertiesWindow() const noexcept { return propertiesWindow.get(); }
    const MainWindowLayout::SidebarState& getSidebarState() const noexcept { return sidebarState; }
    NavListBox& getNavList() noexcept { return navList; }
    NavListBoxModel& getNavModel() noexcept { return navModel; }
    CustomTitleBar* getTitleBar() const noexcept { return titleBar.get(); }
    TitleBarActions* getTitleBarActions() const noexcept { return titleBarActions.get(); }
    BottomBarContainer& getBottomBar() noexcept { return bottomBar; }
    juce::Rectangle<int> getCoverHotspot() const noexcept
    {
        return { visualizationHotspotX, visualizationHotspotY, visualizationHotspotSize, visualizationHotspotSize };
    }
    bool isLayoutPending() const noexcept { return layoutAnimationPending; }
    // The playback clock's tick (timer 0); public so that tests can drive it.
    void onPlaybackTick();
    // Whether anything shows the spectrum analyser's result now (set on every playback tick).
    bool isSpectrumWanted() const;
    int getProgressTickCount() const noexcept { return progressTickCount; }
    // Tests replace the real mouse state with this.
    std::function<bool()> leftButtonProbe;
    PlatformUtils::SystemMediaTransportControls* getMediaTransportControls() const noexcept { return mediaTransportControls.get(); }

    // juce::Component
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;

    // juce::DarkModeSettingListener: re-applies the palette and repaints.
    void darkModeSettingChanged() override;

    // PlaybackStateListener
    void onPlaybackStarted (const MusicFile& file) override;
    void onPlaybackResumed() override;
    void onPlaybackPaused() override;
    void onPlaybackStopped() override;
    void onSeeked (double seconds) override;
    void onCurrentFileChanged (const MusicFile& file, int index) override;
    void onAlbumArtLoaded (const juce::Image& image) override;
    void onHighResCoverLoaded (const juce::Image& image) override;
    void onVolumeChanged (float volume) override;
    void onLyricsLoaded (const juce::File& file, bool loaded) override;
    void onLyricsCleared() override;

    // juce::MultiTimer
    void timerCallback (int timerID) override;

    // juce::ChangeListener: the engine's device manager reports a device change.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // juce::ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    // Start-up work the window does not wait for (folder watchers, the desktop search index),
    // posted once the library has loaded; at most once. True while it is still to come.
    void finishDeferredStartupWork();
    bool isStartupWorkPending() const noexcept { return startupWorkPending; }

private:
    void beginStartupScan();
    void runAfterStartupScan();
    void startLibraryLoad();
    // After the start-up scan: the session comes back; the folder watchers follow.
    void restoreSessionAfterScan();
    // Posted once after the first sidebar build: the welcome panel while no library folder exists.
    void offerFirstLaunchSetup();
    void playOpenedFile (const juce::String& path, AudioFileOpener::Result& opened);
    void reportPlaybackUnavailable (const juce::String& what);
    void onDisplayCheck();
    void onUIAnimationTimer();
    bool isLeftButtonHeld() const;
    void onDownloadBadgeTimer();
    void setupSidebar();
    void setupTitleBar();
    // The downloads window, the completed-download question and the resume prompt at start.
    void installTorrentHooks();
    void clearTorrentHooks();
    void showTorrentDownloadsWindow();
    void toggleTorrentDownloadsWindow();
    void promptResumeInterruptedTorrents();
    void offerTorrentImport (const juce::File& output);
    std::unique_ptr<TorrentDownloadsWindow> torrentDownloadsWindow;
    // Joins the pages, the sidebar, the dialogs and the import to one another.
    void connectManagers();
    void connectPlaylistsPage();
    void layoutNow();
    bool isLibraryLoadedForLayout() const;
    void adaptiveSeek (bool forward);
    bool performHotkeyAction (HotkeyManager::HotkeyAction& action);
    void startTimerIfStopped (int id, int ms);
    void paintSparkles (juce::Graphics& g);
    // Where a sparkle draws, at its largest; what the animation timer repaints.
    juce::Rectangle<int> sparkleArea (const GlowEffectUtils::SparkleEffect::Sparkle& s) const;
    void repaintSparkles();
    void saveHotkeys();
    void lookAndFeelTeardown();

    // Reads the stored language and installs its texts; first member, so that the members built
    // after it (the transport bar and its labels) are created with translated texts.
    static bool loadStoredLanguage();
    const bool languageLoaded = loadStoredLanguage();

    std::unique_ptr<MainLookAndFeel> lookAndFeel;
    std::unique_ptr<HoverTooltips> tooltips;
    // Shows where Tab and the arrows put the keyboard focus, in this window and the ones it opens.
    std::unique_ptr<KeyboardFocusRing> focusRing;
    bool reduceMotion = false;
    bool libraryLoadedCalled = false;
    // The start-up scan begins with the window's construction; its end waits for the sidebar.
    bool startupScanEnded = false;
    std::function<void()> afterStartupScan;
    bool startupWorkPending = false;
    // The play queue file has been read back (or found missing): from then on saves may replace it.
    bool sessionRestored = false;
    // The queue file as the quit leaves it for the next start.
    void saveQueueForNextStart();
    bool leavingListeningRecorded = false;
    // Where playback was when the quit began: a quit that saved for the fast exit and then takes the
    // window down (sanitizer builds) must not save the rewound 0 over it.
    double positionAtQuit = -1.0;

    // The one playback engine, constructed before the library.
    PlaybackEngine playbackEngine;
    // The engine's first listener; pages and bridges join it rather than the engine.
    PlaybackBus playbackBus;
    HotkeyManager hotkeyManager;
    int missingFileRunStart = -1;
    int missingFileRunCount = 0;
    double lastProgressPosition = -1.0;
    int progressTickCount = 0;
    float bottomBarVisibility = 1.0f;
    juce::int64 lastAnimationTickMs = 0;
    korvo::anim::AnimatorUpdater uiAnimatorUpdater;
    std::unique_ptr<korvo::anim::Animator> bottomBarAnimator;
    bool layoutAnimationPending = false;
    int visualizationHotspotX = 15, visualizationHotspotY = 20, visualizationHotspotSize = 40;
    std::vector<GlowEffectUtils::SparkleEffect::Sparkle> sparkles;
    juce::Random sparkleRandom;
    int activeDownloadCount = -1;
    juce::int64 lastPlaybackActivityMs = 0;
    bool idlePopupShown = false;
    std::unique_ptr<IdleRecommendationPopup> idlePopup;
    void setupIdlePopup();
    void fillIdlePopup();
    void onIdleCheck();
    void hideIdlePopupOnPlayback();
    void bringWindowForward();
    void setupAudioEngine();
    void finishAudioEngineSetup();
    void wireMenuLyricsSearch();
    void wireOscWindowRequests();
    void wireOutputSwitch();
    void wireDspPanelRefresh();
    void openVideoBackgroundFor (const juce::String& path);
    void stopRadioBeforePlay();
    void recordCurrentListeningEvent (double positionReached);
    void installOnlineCoverProvider();
    bool radioPromptOpen = false;
    // The record of track starts (play events), attached to the library's database once it opens.
    PlaybackHistory playbackHistory;
    // The music library with its database; built after the engine, destroyed before it.
    MusicLibrary musicLibrary;
    // The window's cover-art service; the engine, the search and the pages reach covers through it.
    CoverManager coverManager;
    // The recommendation engine (listening signals, model picks, offline lists) for the whole run;
    // destroyed before the library it reads.
    std::unique_ptr<AIRecommendationEngine> recommendationEngine;
    void createRecommendationEngine();
    void attachLibraryToRecommendations();

    // The transport strip is a member object; the title bar is owned.
    BottomBarContainer bottomBar;
    std::unique_ptr<CustomTitleBar> titleBar;
    std::unique_ptr<TitleBarActions> titleBarActions;
    // Shared, not unique: the window's destructor does not see the bar's type.
    std::shared_ptr<WindowMenuBar> windowMenuBar;
    bool altAlone = false;
    void showWindowMenuBar (bool openFirst);
    // Global search: the popup under the title bar's field and its worker.
    std::unique_ptr<SearchManager> searchManager;
    void setupSearch();
    void setupHistoryPageFactory();
    void setupRadioPage();
    void setupDspPage();
    void setupHomePage();
    void refreshHomeSnapshot (WebViewHomeComponent& page);
    std::shared_ptr<AllMusicWorkerState> homeSnapshotWorkers;
    void setHomePlaybackActive (bool active);
    void attachRecommendationsToHomePage();
    void attachDatabaseToRadioPage();
    void setupStatisticsPageFactory();
    static constexpr int statisticsPrepareDelayMs = 1500; // after Home shows
    // The sidebar's main navigation list, placed by the window until the sidebar manager exists.
    NavListBoxModel navModel;
    NavListBox navList;
    MainWindowLayout::SidebarState sidebarState;

    // Declared before the page manager, whose switches note into it, so that it outlives them.
    // The quiet time lets the builds a switch starts (library snapshots) end first.
    static constexpr int heapReleaseQuietMs = 5000;
    SettledHeapRelease heapRelease { heapReleaseQuietMs };
    std::unique_ptr<PageManager> pageManager;
    std::unique_ptr<SidebarManager> sidebarManager;
    std::unique_ptr<DesktopWallpaperManager> wallpaperManager;
    std::unique_ptr<WallpaperBridgeManager> wallpaperBridge; // after the manager: goes first
    std::unique_ptr<ToolsManager> toolsManager;
    std::unique_ptr<BatchFavoriteWindow> batchFavoriteWindow;
    // The sidebar index the track list panels show.
    std::atomic<int> panelPlaylistIndex { 0 };
    std::unique_ptr<PlaylistPanelManager> playlistPanelManager;
    std::unique_ptr<PropertiesWindow> propertiesWindow;
    std::unique_ptr<ImportProgressOverlay> importOverlay;
    // Shown while the library re-reads a folder after a change on disk; kept once made.
    std::unique_ptr<FolderUpdateOverlay> updateOverlay;
    void layoutUpdateOverlay();
    // Every page switch ends here: the bottom bar, the sidebar divider and any overlay shown over
    // the content stay above the page.
    void keepChromeAndOverlaysOverPages();
    std::unique_ptr<VisualizationManager> visualizationManager;
    std::unique_ptr<SystemShellManager> systemShellManager;
    std::unique_ptr<SessionManager> sessionManager;
    std::unique_ptr<MenuCommandManager> menuCommandManager;
    std::unique_ptr<DialogManager> dialogManager;
    std::unique_ptr<ImportManager> importManager;
    std::unique_ptr<ContextMenuManager> contextMenuManager;
    std::unique_ptr<AudioFileOpener> fileOpener;
    // Media keys: follows the engine as a playback listener.
    std::unique_ptr<PlatformUtils::SystemMediaTransportControls> mediaTransportControls;
    void startShellServices();
    void stopShellServices();
    void setupLyricsAndEffects();
    void teardownLyricsAndEffects();
    std::unique_ptr<LyricsPanel> lyricsPanel;
    std::unique_ptr<LyricsSettingsPanel> lyricsSettingsPanel;
    std::unique_ptr<AudioEffectPopup> audioEffectPopup;
    std::unique_ptr<DSPPanel> dspPanel;
    void createDspPanel();
    // The effect state and the plug-in list, whether or not the DSP window was made.
    void saveEffectState();
    // The refresh that follows a restored session; goes first with the window.
    DelayedCall sessionRefresh;
    DelayedCall statisticsPrepareCall;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
