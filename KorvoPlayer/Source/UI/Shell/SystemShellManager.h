#pragma once

#include "KorvoPch.h"
#include "UI/OutputDeviceChanges.h"
#include "Platform/DesktopSession.h"
#include "Platform/StatusNotifierItem.h"
#include "Utils/Engine/PlaybackStateListener.h"

class ContextMenuManager;
class MusicLibrary;
class PlaybackBus;
class PlaybackEngine;
class MiniPlayerWindow;
class NotchMiniPlayerWindow;
class NotchExclusiveBadge;

// The main component's shell manager: the status-bar icon, window hiding and showing, keep-awake,
// the display watchers and the child timers that are paused while the window is in the
// background. The status-bar icon is a StatusNotifierItem when the desktop has a watcher, else
// the XEmbed tray icon; with neither the window is never hidden to the tray (there would be no
// way back).
class SystemShellManager : public PlaybackStateListener
{
public:
    struct SavedTimerState
    {
        juce::WeakReference<juce::Component> component;
        bool wasRunning = false;
        int intervalMs = 0;
    };

    // What the shell reaches of the main window.
    struct Host
    {
        // The main window's content: the scale-change notifier watches it; a reindex stops
        // once it is gone.
        juce::Component& window;
        PlaybackEngine& engine;
        PlaybackBus& bus;
        MusicLibrary& library;
        // The window the content fills (null until the application sets it).
        std::function<juce::ResizableWindow*()> mainWindow;
        // The tray popup's owner (null before it is made, or once gone).
        std::function<ContextMenuManager*()> menus;
        // The mini player's lyrics search, as the menu command runs it.
        std::function<void (const MusicFile& track)> searchLyrics;
        // The desktop's light/dark preference changed.
        std::function<void()> colourSchemeChanged;
        std::function<void()> applyMainWindowSize;
        // Starts the window's display check (every second).
        std::function<void()> startDisplayCheck;
    };

    explicit SystemShellManager (Host host);
    ~SystemShellManager() override;

    // Reads "minimizeToTray" (default true; only a non-zero integer text reads as true),
    // "keepScreenOn" and "notchMiniPlayerEnabled".
    void loadTrayPreferences();
    static bool readMinimizeToTray (const juce::String& storedText);

    // The status-bar icon: a StatusNotifierItem once a watcher takes it, else the XEmbed tray
    // icon when an X system tray exists, else none.
    void setupSystemTrayIcon();
    static juce::Image makeTrayIconImage();
    bool hasTrayIcon() const noexcept { return trayIcon != nullptr || (statusItem != nullptr && statusItem->isRegistered()); }
    // Whether the icon is really there to click: the item registered with a watcher, or the
    // XEmbed icon on the desktop at least this big (a tray can embed it 1 px wide, unclickable).
    static constexpr int minUsableTrayIconSide = 16;
    bool hasUsableTrayIcon() const;
    static bool isUsableEmbeddedIconSize (juce::Rectangle<int> bounds)
    {
        return bounds.getWidth() >= minUsableTrayIconSide && bounds.getHeight() >= minUsableTrayIconSide;
    }
    // A click on the icon: shows the window from the tray, or hides it when it is showing.
    void handleTrayClick();
    // The icon's menu request: the tray popup opens at the pointer, or where the desktop asks.
    void handleTrayMenuRequest();
    void handleTrayMenuRequestAt (juce::Point<int> screenPosition);

    // Keep-awake: asked of the desktop exactly while the choice is on and the engine plays.
    void updateKeepScreenOnState (bool enabled);
    bool isKeepAwakeHeld() const noexcept { return screenSaver.isWanted(); }

    // The desktop's light/dark preference reaches the window through the host.
    void followDesktopColourScheme();
    std::optional<PlatformUtils::PortalColourScheme::Scheme> getDesktopColourScheme() const { return colourScheme.getScheme(); }

    // Scale-change notifier, the remembered display signature and the main component's display
    // timer (id 3).
    void installDisplayWatchers();
    static juce::String displaySignatureFor (std::optional<juce::Rectangle<int>> primaryUserArea);

    // PlaybackStateListener: keep-awake follows playback.
    void onPlaybackStarted (const MusicFile&) override { applyKeepAwake(); }
    void onPlaybackPaused() override { applyKeepAwake(); }
    void onPlaybackResumed() override { applyKeepAwake(); }
    void onPlaybackStopped() override { applyKeepAwake(); }

    // Hands every music track of the library to the search index in batches of 500, from a
    // worker that reads the library on the message thread; logs when it is done. Returns at once.
    void reindexSpotlight();
    static constexpr int reindexBatchSize = 500;

    // Hides the main window to the tray; refused (false) while there is no tray icon.
    // Hides the window when a usable tray icon brings it back; false (nothing done) otherwise.
    bool hideToTray();
    // The close button with "minimise to tray" on: to the tray when one is usable, else iconified.
    void hideToTrayOrMinimise();
    void showFromTray();

    void restoreAllChildComponentTimers();
    static void collectTimedComponents (juce::Component* root, std::vector<juce::Component*>& out);

    // Stops every timed child of `root` and remembers which ran, for restoreAllChildComponentTimers.
    void pauseChildTimers (juce::Component* root);

    // The floating mini player stands in for the main window while it is open; its close button
    // switches back. Its place and layout are stored on close and restored (clamped into a
    // display's user area) on open.
    void toggleMiniPlayer();
    // Quit and fast exit: an open mini player is hidden with its place and layout stored.
    void saveMiniPlayerForExit (juce::PropertiesFile* settings);
    void updateMiniPlayerDisplay();
    // The cover alone, for a track change: a track without a cover announces none, and the
    // last one's must not stay on (the lyric area and line are left as the user has them).
    void updateMiniPlayerCover();
    bool isMiniPlayerVisible() const;
    // Moves an open mini player back into a user area after the display layout changed.
    void keepMiniPlayerOnScreen();

    // The notch player follows "notchMiniPlayerEnabled"; "lyricsShowMiniPlayer" lets it show
    // lyric lines.
    void toggleNotchMiniPlayer();
    bool isNotchMiniPlayerActive() const noexcept { return notchMiniPlayer != nullptr; }
    void setNotchLyricsShown (bool shown);
    bool notchLyricsShown = false;

    // Output device changes and per-device profiles (see OutputDeviceChangeHandler).
    void handleAudioDeviceChange() { outputDevices.handleAudioDeviceChange(); }
    void applyOutputDeviceProfile (const juce::String& deviceId) { outputDevices.applyOutputDeviceProfile (deviceId); }
    void notifyExclusiveStateChanged() { outputDevices.notifyExclusiveStateChanged(); }

    OutputDeviceChangeHandler outputDevices;
    std::unique_ptr<juce::Component> trayIcon;
    std::unique_ptr<MiniPlayerWindow> miniPlayer;
    std::unique_ptr<NotchMiniPlayerWindow> notchMiniPlayer;
    std::unique_ptr<NotchExclusiveBadge> notchExclusiveBadge;
    bool minimizeToTray = true;
    bool keepScreenOn = false;
    bool childTimersPaused = false;
    std::vector<SavedTimerState> savedTimerStates;
    std::unique_ptr<juce::NativeScaleFactorNotifier> scaleFactorNotifier;
    juce::String lastDisplaySignature;
    std::unique_ptr<StatusNotifierItem> statusItem;

private:
    Host host;

    void applyKeepAwake();
    void setUpExclusiveBadge();
    void createXEmbedTrayIcon (const juce::Image& image);

    PlatformUtils::ScreenSaverInhibitor screenSaver;
    PlatformUtils::PortalColourScheme colourScheme;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SystemShellManager)
};
