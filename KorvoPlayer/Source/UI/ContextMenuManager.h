#pragma once

#include "KorvoPch.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicLibraryTypes.h"
#include "UI/TrayMenuWindow.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;

// The main window's four menus: one track, several tracks, a library folder, and the tray. It
// does no library or playback work itself: every item calls one of the callbacks (the tray's
// transport items call the engine). Item ids are local to each menu. Message thread only.
class ContextMenuManager : public PlaybackStateListener
{
public:
    struct Callbacks
    {
        // Removing a folder goes by its path, not its position: positions change while the
        // confirmation is open. The callback asks and removes.
        std::function<void (const juce::File& folder)> onRemoveFolder;
        std::function<void (int folderIndex)> onCopyFolderPath, onMoveFolderUp, onMoveFolderDown, onRescanFolder;
        std::function<void (const juce::String& path)> onRescanFolderPath;
        std::function<void()> onRescanAllFolders;
        std::function<void (int folderIndex)> onBatchConvertFolder, onShowFolderProperties;
        // The same for any folder of the tree (a library folder or one inside it), by its path.
        std::function<void (const juce::File& folder)> onBatchConvertFolderPath, onShowFolderPropertiesPath;
        std::function<void (int row)> onPlayTrack;
        std::function<void (const MusicFile&)> onSearchLyrics;
        std::function<void (const juce::Array<MusicFile>&)> onSearchLyricsBatch;
        std::function<void (const MusicFile&)> onShowTrackProperties, onCopyFilePath;
        std::function<void (const juce::Array<MusicFile>&)> onCopyFilePaths;
        std::function<void (const MusicFile&)> onOpenWithDefaultApp, onCopySongNameArtist;
        std::function<void (const juce::Array<MusicFile>&)> onCopySongNamesArtists;
        std::function<void (const MusicFile&)> onSaveAlbumArt;
        std::function<void (const juce::Array<MusicFile>&)> onSaveAlbumArtBatch;
        std::function<void (const MusicFile&)> onDownloadByQRCode;
        std::function<void (const MusicFile&, int row)> onDeleteTrack;
        std::function<void (const juce::Array<MusicFile>&, const juce::Array<int>& rows)> onDeleteTracks;
        std::function<void (const MusicFile&, int row)> onRemoveFromPlaylist;
        std::function<void (const juce::Array<MusicFile>&)> onRemoveFromFavorites;
        std::function<void (int playlistIndex, const MusicFile&)> onAddToPlaylistAt;
        std::function<void (const juce::Array<MusicFile>&)> onAddToPlaylist;
        std::function<void (const MusicFile&)> onAddToQueue;
        std::function<void (const juce::Array<MusicFile>&)> onAddToQueueBatch;
        std::function<void (const MusicFile&)> onPlayNext;
        std::function<void()> onRebuildSidebar;
        std::function<juce::Array<PlaylistItem>()> getPlaylistItems;
        std::function<int()> getCurrentPlaylistIndex;
        std::function<void()> onShowWindow, onHideWindow, onOpenDsp, onExit;
        // Whether the main window is on screen: it also comes back by other ways than the popup
        // (a second start, a recent row, a desktop action). Unset: what the popup last did.
        std::function<bool()> isWindowShown;
        std::function<bool()> isWindowVisible, isWallpaperEnabled;
        std::function<void (bool)> onSetWallpaperEnabled;
        std::function<bool()> isKeepScreenOn;
        std::function<void (bool)> onSetKeepScreenOn;
        // The tray popup's recent tracks: the newest first, at most the count asked for; a
        // chosen one is played with the window brought back.
        std::function<juce::Array<PlaybackHistoryEntry> (int maxCount)> getRecentEntries;
        std::function<void (const juce::String& path)> onPlayRecent;
        std::function<juce::Image()> getCurrentCoverThumbnail;
    };

    ContextMenuManager (Callbacks callbacks, PlaybackEngine* engine);
    ~ContextMenuManager() override;

    void showPlaylistMenu (const MusicFile& file, int row, juce::Point<int> screenPosition);
    void showPlaylistMenuMulti (const juce::Array<MusicFile>& files, const juce::Array<int>& rows, juce::Point<int> screenPosition);
    void showSidebarMenu (int folderIndex, juce::Point<int> screenPosition, const juce::Array<juce::File>& folders,
                          const juce::File& folder);
    // The tray menu, in the program's own popup with the current track and transport buttons.
    void showTrayMenu (int currentIndex, const MusicFile& currentFile, bool isPlaying, juce::Point<int> screenPosition);

    // What each menu holds; the show calls place these in their popup.
    juce::Array<TrayMenuWindow::MenuItem> buildTrackMenu() const;
    juce::Array<TrayMenuWindow::MenuItem> buildSelectionMenu (int count) const;
    juce::Array<TrayMenuWindow::MenuItem> buildFolderMenu (int folderIndex, int folderCount) const;
    juce::Array<TrayMenuWindow::MenuItem> buildTrayMenu() const;

    void handleTrackChoice (int id);
    void handleSelectionChoice (int id);
    void handleFolderChoice (int id, int folderIndex, const juce::Array<juce::File>& folders, const juce::File& folder);
    void handleTrayChoice (int id);

    TrayMenuWindow& getTrackMenuWindow() noexcept { return trackMenu; }
    TrayMenuWindow& getSidebarMenuWindow() noexcept { return sidebarMenu; }
    TrayMenuWindow& getTrayMenuWindow() noexcept { return trayWindow; }
    bool isWindowShownRecorded() const noexcept { return windowShown; }

    // PlaybackStateListener: the tray popup follows the engine while it is open.
    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackResumed() override;
    void onPlaybackPaused() override;
    void onPlaybackStopped() override;
    void onCurrentFileChanged (const MusicFile& file, int index) override;

    Callbacks callbacks;

private:
    void present (TrayMenuWindow& window, const juce::Array<TrayMenuWindow::MenuItem>& menuItems, juce::Point<int> at,
                  std::function<void (int)> onChosen);
    void refreshTrayWindow();
    void setTrayPlaying (bool playing);

    PlaybackEngine* engine = nullptr;
    TrayMenuWindow sidebarMenu, trackMenu, trayWindow;
    MusicFile menuFile;
    int menuRow = -1;
    juce::Array<MusicFile> selectedFiles;
    juce::Array<int> selectedRows;
    std::unique_ptr<juce::Drawable> trayPrevIcon, trayPlayIcon, trayPauseIcon, trayNextIcon;
    bool trayIsPlaying = false;
    bool windowShown = true;
    int trayIndex = -1;
    MusicFile trayFile;
    // Paths of the tray popup's recent rows (ids firstRecentId + index).
    juce::StringArray trayRecentPaths;
public:
    static constexpr int firstRecentId = 100, maxRecentRows = 10;
private:

    JUCE_DECLARE_WEAK_REFERENCEABLE (ContextMenuManager)
    JUCE_DECLARE_NON_COPYABLE (ContextMenuManager)
};
