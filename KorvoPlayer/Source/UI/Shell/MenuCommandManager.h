#pragma once

#include "KorvoPch.h"
#include "Platform/FileDialog.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicFile.h"

class ContextMenuManager;
class DialogManager;
class HotkeyManager;
class ImportManager;
class MusicLibrary;
class PlaybackEngine;
class PlaylistPanelManager;
class SessionManager;
class SystemShellManager;
class ToolsManager;
class VisualizationManager;

// The main window's application-command table: which commands exist, their names, keys and
// ticks, and what each does. The menu bar, the tray and the key mappings reach the window only
// through these ids. Message thread only.
class MenuCommandManager
{
public:
    enum CommandIds
    {
        openAudioFile = 0x2100,
        openFolder = 0x2101,
        closeWindow = 0x2102,
        settingsCommand = 0x2103,
        aboutCommand = 0x2104,
        toggleFullScreen = 0x2105,
        miniPlayer = 0x2106,
        mute = 0x2107,
        playPause = 0x2108,
        nextTrack = 0x2109,
        previousTrack = 0x210A,
        stop = 0x210B,
        minimise = 0x210C,
        bringAllToFront = 0x210D,
        appHelp = 0x210E,
        rewind10 = 0x210F,
        forward10 = 0x2110,
        toggleFavourite = 0x2111,
        cyclePlaybackMode = 0x2112,
        volumeUp = 0x2113,
        volumeDown = 0x2114,
        clearQueue = 0x2115,

        toggleVisualisation = 0x3001,
        directMode = 0x3201,
        openDsp = 0x3202,
        downloadLyrics = 0x3203,
        lyricsSettings = 0x3204,
        rescanAllFolders = 0x3205,
        keepScreenOn = 0x3206,
        desktopWallpaper = 0x3207,
        notchMiniPlayer = 0x3208
    };

    // Effect switches and visualisation effects get ranges of their own: laid over 0x3000 and
    // 0x3200 they would take the ids of the visualisation toggle and of 0x3201..0x3208, and one
    // of the two commands behind such an id could never be reached.
    static constexpr int effectToggleBase = 0x3100;        // + the engine's toggle id (0..0xFF)
    static constexpr int visualisationEffectBase = 0x3300; // + the effect number
    static constexpr int numVisualisationEffects = 15;

    static constexpr int effectToggleCommand (int toggleId) noexcept { return effectToggleBase + toggleId; }
    static constexpr int visualisationEffectCommand (int effect) noexcept { return visualisationEffectBase + effect; }

    // Names of the visualisation effects 0..14 (translation keys); empty outside.
    static juce::String visualisationEffectKey (int effect);

    // Actions that belong to windows and managers built elsewhere. An empty hook makes its
    // command say that the feature is not available rather than pretend it ran.
    struct Hooks
    {
        std::function<void()> showSettings, toggleMiniPlayer, toggleNotchMiniPlayer, showDspPanel, showLyricsSettings;
        std::function<void()> enterVisualisation, exitVisualisation;
        std::function<void (const MusicFile&)> searchLyrics;
        std::function<void (const juce::Array<MusicFile>&)> searchLyricsBatch;
        // The download QR code popup: a title and the link it encodes.
        std::function<void (const MusicFile&)> showDownloadQrCode;
        std::function<void (bool enabled)> setWallpaperEnabled;
        std::function<void()> openFolderDialog, rescanAllFolders;
        std::function<bool()> isMiniPlayerVisible, isNotchMiniPlayerActive, isDspPanelVisible;
        // The open-audio-files dialog; tests answer it with their own list of chosen files.
        std::function<void (std::function<void (const juce::Array<juce::URL>&)> onChosen)> chooseAudioFiles;
    };
    Hooks hooks;

    // What the commands reach of the main window.
    struct Host
    {
        // Notices and boxes sit on it; answers that come after it is gone do nothing.
        juce::Component& window;
        PlaybackEngine& engine;
        MusicLibrary& library;
        HotkeyManager& hotkeys;
        // The window the content fills (null until the application sets it).
        std::function<juce::ResizableWindow*()> mainWindow;
        // The window's other managers, looked up when a command runs (null before they are
        // made, or once gone).
        std::function<VisualizationManager*()> visualization;
        std::function<SystemShellManager*()> shell;
        std::function<ImportManager*()> import;
        std::function<SessionManager*()> session;
        std::function<DialogManager*()> dialogs;
        std::function<ToolsManager*()> tools;
        std::function<PlaylistPanelManager*()> panels;
        std::function<bool()> isVisualizationActive, isWallpaperEnabled;
        std::function<void()> toggleMute;
        std::function<void (const juce::Array<juce::String>& paths)> playFiles;
        // A row of the current view playlist.
        std::function<void (int row)> playSelectedFile;
        std::function<void (const juce::String& path)> openAndPlayFile;
        std::function<juce::Array<PlaybackHistoryEntry> (int maxCount)> recentEntries;
        // The menus show live state: they are refreshed after a command.
        std::function<void()> menuStateChanged;
        // Takes the context-menu manager built from the command actions.
        std::function<void (std::unique_ptr<ContextMenuManager>)> installContextMenus;
    };

    explicit MenuCommandManager (Host host);

    void getAllCommands (juce::Array<juce::CommandID>& commands) const;
    // Leaves `info` untouched for an id outside the table.
    void getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info) const;
    // True for every id of the table, whether or not its target exists.
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info);
    bool perform (juce::CommandID id);

    // Asks for audio files and folders; the chosen ones that exist join the recent list, and all
    // of them are played.
    void openAudioFilesDialog();
    // What the dialog does with the chosen URLs (public so that it can be driven directly).
    void handleChosenAudioFiles (const juce::Array<juce::URL>& urls);

    // Gives the shortcut table's "Stop / Exit Visualization" action the visualisation exit and
    // its "Mute" action the window's mute toggle.
    void setupHotkeyCallbacks();

    // Builds the context menus' action record and hands it to a new context-menu manager of
    // the window. Every action looks the window's managers up when it runs.
    void setupContextMenuCallbacks();

    // The commands that switch the mini and notch players go to the shell's players.
    void installShellHooks (SystemShellManager& shell);

    // The files under the folder (all depths) that the library can read, in listing order.
    static juce::Array<juce::File> supportedAudioFilesIn (const juce::File& folder);
    // One line "title - artist" (or the file name) per track, joined with line feeds.
    static juce::String titleArtistText (const juce::Array<MusicFile>& tracks);

    // The texts the About and Help commands show.
    static juce::String aboutText();
    static juce::String helpText();

    static juce::StringArray audioFilePatterns();

private:
    enum class Kind { none, fixed, effectToggle, visualisationEffect };
    Kind resolve (juce::CommandID id, int& index) const;
    void reportUnavailable (const juce::String& nameKey) const;
    void showInformation (const char* titleKey, const juce::String& message) const;
    void menuStateChanged() const;
    bool isEnginePlaying() const;
    bool isPassThroughOn() const;

    std::unique_ptr<korvo::platform::FileDialog> chooser;
    Host host;
};
