#pragma once

#include "KorvoPch.h"
#include "Platform/FileDialog.h"
#include "Library/MusicFile.h"
#include "UI/AddToPlaylistDialog.h"
#include "UI/Controls/FollowsWindow.h"
#include "UI/QrCodePopup.h"
#include "UI/RemoteControlPopup.h"
#include "UI/SettingsPanel.h"

class CoverManager;
class DesktopWallpaperManager;
class CreatePlaylistDialog;
class MusicLibrary;
class PlaybackEngine;
class FirstLaunchSetup;
class StoreWindow;
class WallpaperStyleWindow;

// The main window's dialogs that act on the library: putting tracks into playlists, saving an
// edited playlist, exporting a cover, deleting a track's file and removing a library folder.
// It owns the dialogs it opens and deletes what is left with itself. Every answer that arrives
// later (boxes, choosers, rescans) reaches it through a weak reference and does nothing once it
// is gone. Message thread only.
class DialogManager
{
public:
    DialogManager (MusicLibrary& library, PlaybackEngine& engine, juce::AudioFormatManager& formats, juce::Component& window);
    ~DialogManager();

    // Windows and views that belong to other parts of the window. Empty hooks do nothing,
    // except the properties window and the folder removal, which say they are not available.
    struct Hooks
    {
        std::function<void (const juce::StringArray& playlistIds)> refreshPlaylistViews;
        std::function<void()> refreshViewsAfterLibraryMutation;
        std::function<void (const MusicFile&)> showProperties;
        std::function<void (const juce::String& folderPath, const juce::Array<MusicFile>& tracks)> showFolderProperties;
        // Removes the library folder with exactly this absolute path, with its tracks.
        std::function<void (const juce::File&)> removeFolder;
        // The save chooser, for tests: answers with the chosen file (or none).
        std::function<void (std::function<void (const juce::File&)> onChosen)> chooseCoverTarget;
        // The title bar's remote-control button and the title bar's bottom edge, on screen: the
        // remote-control popup opens under them. Unset: under the window's top right corner.
        std::function<std::pair<juce::Rectangle<int>, int>()> remoteControlAnchor;
        // Lights the title bar's remote-control button (the popup's master switch).
        std::function<void (bool)> setRemoteControlLit;
        // After the create-playlist dialog saved: the playlists page rebuilds when next shown,
        // and the sidebar lists the playlists again.
        std::function<void()> markPlaylistsPageForRebuild;
        std::function<void()> rebuildSidebar;
        // Fills the settings window's link to the running player (once, when the window is made).
        std::function<void (SettingsPanel::Callbacks&)> fillSettingsCallbacks;
        // Lights the title bar's wallpaper button (the wallpaper is on).
        std::function<void (bool)> setWallpaperLit;
        // Puts a wallpaper file first in the recent wallpapers (and the menu that lists them).
        std::function<void (const juce::File&)> addRecentWallpaper;
        // The wallpaper settings' open chooser, for tests: answers with the chosen file (or none).
        std::function<void (const juce::String& title, const juce::String& patterns, std::function<void (const juce::File&)> onChosen)>
            chooseWallpaperFile;
    };
    Hooks hooks;

    // Offered to the create-playlist dialog's cover picker; none disables cover picking.
    CoverManager* coverManager = nullptr;
    // The desktop wallpaper the store's wallpapers are applied to; none: they are not applied.
    DesktopWallpaperManager* wallpaperManager = nullptr;
    // Sets the wallpaper and takes over its properties-published callback (the settings window
    // shows a page's properties); null lets go of it, as before the wallpaper goes.
    void setWallpaperManager (DesktopWallpaperManager* manager);

    //==============================================================================================
    // Playlists
    void showAddToPlaylistDialog (const juce::Array<MusicFile>& tracks);
    const juce::OwnedArray<AddToPlaylistDialog>& getAddToPlaylistDialogs() const noexcept { return addToPlaylistDialogs; }
    // One row per user playlist, ticked when it already holds every path (or no path is given).
    juce::Array<AddToPlaylistDialog::PlaylistItem> playlistRowsFor (const juce::StringArray& paths) const;

    // What the edit dialog offers for a playlist: the entries the library resolves, in order.
    juce::Array<MusicFile> editablePlaylistTracks (const juce::String& playlistId) const;
    // Saves an edited playlist in one change. Entries the dialog never offered (files the
    // library cannot resolve now, such as on a drive that is offline) stay where they were; the
    // track list is rewritten only when it changed. False when no playlist has the id, or when
    // library.db could not store the edit (the playlist then stays as it was).
    bool applyPlaylistEdit (const juce::String& playlistId, const juce::String& name, const juce::String& description,
                            const juce::String& coverPath, const juce::StringArray& chosenPaths);
    // The new track list: the chosen paths in their new order, with each entry that was not
    // offered put back at its old position.
    static juce::StringArray mergeEditedTracks (const juce::StringArray& stored, const juce::StringArray& chosen,
                                                const std::function<bool (const juce::String&)>& wasOffered);

    // The create-playlist dialog (created on first use, then reset and shown again), for a new
    // playlist or filled with a user playlist to edit. An unknown id opens it for a new one,
    // whose save then changes nothing.
    void showCreatePlaylistDialog();
    void showEditPlaylistDialog (const juce::String& playlistId);
    CreatePlaylistDialog* getCreatePlaylistDialog() const noexcept { return createPlaylistDialog.get(); }

    //==============================================================================================
    // First launch: the welcome panel and the import of the folders it collected. The controller
    // is handed over once the sidebar it rebuilds exists; until then nothing is offered.
    void setFirstLaunchSetup (std::unique_ptr<FirstLaunchSetup> setup);
    FirstLaunchSetup* getFirstLaunchSetup() const noexcept { return firstLaunchSetup.get(); }
    // Creates and (150 ms later) shows the panel; nothing while one exists.
    void showFirstLaunchSetup();
    // Adds the folders and scans them one after another under the import overlay.
    void onFirstLaunchSetupComplete (const juce::Array<juce::File>& folders);

    //==============================================================================================
    // Tracks and folders
    void showMusicFileProperties (const MusicFile& track);
    // Asks for a PNG file and writes the track's cover there; nothing without a cover.
    void saveAlbumArt (const MusicFile& track);
    // Asks, then deletes the track's file for good and lets the library folder holding it
    // catch up; the row index is the caller's and has no effect.
    void deletePlaylistFile (const MusicFile& track, int rowIndex);
    // Asks, then removes the library folder. The answer acts on the folder's path, and only
    // while that path is still a library folder: the list may have changed meanwhile.
    void confirmFolderRemoval (const juce::File& folder);

    // The statistics of the library folder's tracks (at most 100000 read) in the properties window.
    void showFolderProperties (const juce::File& folder);

    static juce::String folderRemovalMessage (const juce::File& folder);

    //==============================================================================================
    // Remote control
    // The title bar's remote-control button: closes the popup when it is open, else fills it
    // from the settings and opens it. Its switches and Apply buttons write the settings and
    // restart the OSC link and the HTTP server.
    void handleRemoteControlClicked();
    RemoteControlPopup* getRemoteControlPopup() const noexcept { return remoteControlPopup.get(); }
    // The track menu's "DownloadByQRCode": the track's download link as a QR code.
    void showDownloadQrCode (const MusicFile& track);
    QRCodePopup* getQrCodePopup() const noexcept { return qrCodePopup.get(); }
    static juce::String fileDeletionMessage (const juce::File& file);

    //==============================================================================================
    // Content store
    // Opens (creating it on first use) the store window on a category's page; the same address
    // twice does not reload. Its installs apply skins here and wallpapers through
    // applyWebWallpaperDir; its prompts go to onPromptFromStore.
    void showStore (const juce::String& category);
    StoreWindow* getStoreWindow() const noexcept { return storeWindow.get(); }
    // Makes the folder's entry page the desktop wallpaper, switches it on and saves the choice;
    // true when the wallpaper is on afterwards (false without an entry page).
    bool applyWebWallpaperDir (const juce::File& folder);
    // A wallpaper project's entry page: its built dist/index.html, else index.html.
    static juce::File webWallpaperEntry (const juce::File& folder);
    std::function<void (const juce::String& title, const juce::String& category, const juce::String& content)> onPromptFromStore;

    //==============================================================================================
    // Desktop wallpaper settings
    enum WallpaperKind { wallpaperImage = 0, wallpaperVideo = 1, wallpaperApplication = 2, wallpaperMediaFile = 3 };
    // The title bar's wallpaper button: hides the settings window when it shows, else fills it
    // from the wallpaper (creating it on first use) and shows it.
    void handleWallpaperClicked();
    WallpaperStyleWindow* getWallpaperWindow() const noexcept { return wallpaperWindow.get(); }
    // Makes the file the wallpaper's application (kind 2) or media file, lists it among the
    // recent wallpapers when it exists and saves; neither the type nor the switch changes.
    void applyWallpaperPath (const juce::File& file, WallpaperKind kind);
    // The preset that matches a wallpaper state: the media file, or the folder of a local page
    // (above its "dist" folder); empty otherwise.
    static juce::String selectedPresetFor (int type, const juce::String& webUrl, const juce::String& mediaPath);
    // The page's properties into the open settings window (only while it shows, when asked).
    void showWallpaperProperties (bool onlyWhenVisible);

    //==============================================================================================
    // Settings
    // Creates the settings window on the first call; every call puts it back to 1000 by 750 in
    // the middle of the main display, rebuilds its page and brings it to the front.
    void showSettings();
    SettingsPanel* getSettingsPanel() const noexcept { return settingsPanel.get(); }

private:
    void confirmThen (const juce::String& title, const juce::String& message, std::function<void (bool ok)> answer);
    void removeAddToPlaylistDialog (AddToPlaylistDialog* dialog);
    juce::Image findCover (const MusicFile& track) const;
    void reportFailure (const juce::String& titleKey, const juce::String& detail) const;
    void prepareCreatePlaylistDialogBase();
    void presentCreatePlaylistDialog();
    void closeCreatePlaylistDialog();
    void afterPlaylistDialogSaved();
    // The dialog, just placed over the window, goes along when the window moves or is resized.
    void keepOverWindow (juce::Component& dialog, FollowsWindow::Place place);
    // The same, centred over the window at its size.
    void keepCentredOverWindow (juce::Component& dialog);
    void stopKeepingOverWindow (juce::Component* dialog);
    // The title bar's remote-control button and the bar's bottom edge, on screen now.
    std::pair<juce::Rectangle<int>, int> remoteControlAnchor() const;

    MusicLibrary& library;
    PlaybackEngine& engine;
    juce::AudioFormatManager& formats;
    juce::Component& window;
    juce::OwnedArray<AddToPlaylistDialog> addToPlaylistDialogs;
    std::unique_ptr<korvo::platform::FileDialog> chooser;
    std::unique_ptr<RemoteControlPopup> remoteControlPopup;
    std::unique_ptr<QRCodePopup> qrCodePopup;
    std::unique_ptr<FirstLaunchSetup> firstLaunchSetup;
    std::unique_ptr<CreatePlaylistDialog> createPlaylistDialog;
    std::unique_ptr<SettingsPanel> settingsPanel;
    std::unique_ptr<StoreWindow> storeWindow;
    std::unique_ptr<WallpaperStyleWindow> wallpaperWindow;
    juce::OwnedArray<FollowsWindow> windowFollowers;
    void createWallpaperWindow();
    void fillWallpaperWindow();
    void chooseWallpaperFile (const juce::String& title, const juce::String& patterns, std::function<void (const juce::File&)> onChosen);

    JUCE_DECLARE_WEAK_REFERENCEABLE (DialogManager)
    JUCE_DECLARE_NON_COPYABLE (DialogManager)
};
