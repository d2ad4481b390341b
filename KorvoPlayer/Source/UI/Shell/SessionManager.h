#pragma once

#include "KorvoPch.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/Engine/PlaybackStateListener.h"

class MusicLibrary;
class PageManager;
class SidebarManager;

// The main window's session state: bringing the player back to where the user left it at start
// (volume, last played file, play queue), and the playback context, the text that names the
// view the current play list came from and that the play queue file keeps as "ctx".
// While the player runs, the window's place, the page, the volume and the play order go into the
// settings store as they change, and the store's own save timer writes them: a process that is
// killed without a quit comes back with them too. Message thread.
class SessionManager : private juce::ComponentListener,
                       private juce::Timer,
                       private PlaybackStateListener
{
public:
    // What the session reaches of the main window.
    struct Host
    {
        juce::Component& window;   // parent of its boxes and notices
        PlaybackEngine& engine;
        MusicLibrary& library;
        // The window the content fills (null until the application sets it).
        std::function<juce::ResizableWindow*()> mainWindow;
        // The page switcher and the sidebar (null before they are made, or once gone).
        std::function<PageManager*()> pages;
        std::function<SidebarManager*()> sidebar;
        // The start-up restore has run: the page on show is the user's from then on.
        std::function<bool()> isSessionRestored;
        std::function<void (const juce::File& folder)> importFolder;
        std::function<void (const juce::Array<juce::String>& paths)> playFiles;
        // The menus show the recent lists: they are refreshed after a change.
        std::function<void()> menuStateChanged;
    };

    explicit SessionManager (Host host);
    ~SessionManager() override;

    // Kinds of play list the engine's playback-source number records.
    enum SourceKind
    {
        noSource = 0,
        adHocList = 1,     // a list built for one request (files, a library track, an artist)
        playlistView = 2,  // the current view playlist of the sidebar
        historyList = 3,
        allMusicView = 4,
        personalList = 5   // the favourites or a user playlist
    };

    // Once, after the start-up scan: volume and last played file from the settings (loaded, not
    // started), then the queue file's list or the view its context names. Message thread.
    void loadPlaybackState();

    // Quit and fast exit: the main window's size, place and maximised state (JUCE's window state
    // text, "fs " first when maximised; taken while the window is whole), and the position
    // reached in the current track, which "Resume last playback" comes back to.
    void saveMainWindowState();
    // The same into the settings store only, for its save timer to write; false when there was
    // nothing to store.
    bool storeMainWindowState();
    // How long the window must rest after a move or a resize before its state is stored.
    static constexpr int windowStateDelayMs = 500;
    void savePlaybackPosition (double seconds);
    static constexpr const char* lastPlaybackPositionKey = "lastPlaybackPosition";
    // The track the stored position was reached in: the last played file is stored as each
    // track starts, the position only at a quit, so after a kill they can name different tracks.
    static constexpr const char* lastPlaybackPositionFileKey = "lastPlaybackPositionFile";

    // The page on show at quit (and, for a track list, its sidebar entry); after the start-up
    // scan it is shown again in place of the first page. A page that cannot be shown any more
    // (an entry the library no longer has) leaves the first page.
    void savePage();
    // The same into the settings store only, whenever a page has been presented.
    bool storePage();
    void restorePage();
    static constexpr const char* lastPageKey = "lastPage";
    static constexpr const char* lastPageEntryKey = "lastPageEntry";

    // The play order (PlaybackEngine::PlaybackMode) is stored as it changes and comes back with
    // the volume; a stored value that is no mode leaves Sequential.
    static constexpr const char* playbackModeKey = "playbackMode";

    // The context of the engine's current play list, from its source kind and the library's
    // current playlist index.
    juce::String computePlaybackContext() const;

    // The same from its inputs. An ad-hoc list has no view to rebuild it from: its context is
    // empty, so the queue file keeps the list itself.
    static juce::String computePlaybackContext (int sourceKind, int playlistIndex, const juce::String& personalPlaylistId);

    // Recently opened audio files and folders, and recently applied wallpapers: newest first,
    // each path once (exact comparison), at most maxRecentFiles.
    juce::RecentlyOpenedFilesList recentAudioFiles, recentWallpaperFiles;
    static constexpr int maxRecentFiles = 10;
    static constexpr const char* recentAudioKey = "recentAudioFiles";
    static constexpr const char* recentWallpaperKey = "recentWallpaperFiles";

    // Reads both lists from the settings (one path a line) and applies the maximum.
    void loadRecentFilesLists();
    // Writes both lists and saves the settings file at once; nothing without a settings file.
    void saveRecentFilesLists() const;
    // A recent audio entry chosen from the menu: a folder goes to the folder import, a file is
    // played; a path where nothing exists any more does nothing and stays listed.
    void openRecentAudioFile (const juce::String& path);
    // A recent wallpaper entry chosen from the menu: a file that is gone offers its removal from
    // the list; one that is there goes to the wallpaper with its kind (0 image, 1 video,
    // 2 application).
    void openRecentWallpaper (const juce::String& path);
    static int wallpaperKindFor (const juce::String& path);
    std::function<void (const juce::String& path, int kind)> onApplyWallpaper;

    // What a recent entry that names a folder is handed to; unset: the window's folder import.
    std::function<void (const juce::File&)> onOpenFolder;

private:
    Host host;
    // The window the main component sits in, watched for moves and resizes.
    juce::Component::SafePointer<juce::Component> watchedWindow;

    void watchTopLevelWindow();
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentMovedOrResized (juce::Component&, bool moved, bool resized) override;
    void componentBeingDeleted (juce::Component&) override;
    void timerCallback() override;
    void onVolumeChanged (float) override;
    void onPlaybackModeChanged (int mode) override;

    void restorePlaybackMode();

    // The last played file from its sidebar view; false when no view names it.
    bool restoreLastPlayedFile (const PlaybackEngine::SavedQueue& saved);
    // The queue file's own list in place of the view's, when it holds one with the current file
    // (found in `view`) at its index; false leaves the play list alone.
    bool restoreEditedQueue (const PlaybackEngine::SavedQueue& saved, const juce::Array<MusicFile>& view);
    void restoreQueue (const PlaybackEngine::SavedQueue& saved);
    void restoreLastPlayedFromQueue();
    // The engine's current file, restored: loaded paused (at the stored position when "Resume
    // last playback" is on), announced, with its lyrics and cover as a track start brings them.
    void loadRestoredTrack (bool readTags);

    JUCE_DECLARE_NON_COPYABLE (SessionManager)
};
