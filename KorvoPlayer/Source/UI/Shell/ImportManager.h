#pragma once

#include "KorvoPch.h"
#include "Platform/FileDialog.h"

class MusicLibrary;
struct MusicFile;
class PlaybackEngine;

// Gets folders into the library for the main window: the folder chooser, the refusal of folders
// already there, the import and rescans with their progress, and the announcements of files the
// folder watchers see come and go. Every callback handed to a scan or a box holds a safe pointer
// to the window and does nothing once it is gone. Message thread, except the per-track count,
// which scan workers bump.
class ImportManager
{
public:
    // What the import reaches of the main window.
    struct Host
    {
        juce::Component& window;   // toasts sit on it; answers that come after it is gone do nothing
        MusicLibrary& library;
        PlaybackEngine& engine;
        // An imported folder joins the recent files (and the menu that lists them).
        std::function<void (const juce::File& folder)> addRecentFile;
    };

    explicit ImportManager (Host host);
    ~ImportManager();

    // What belongs to the sidebar and page pieces of the window. Empty hooks do nothing.
    struct Hooks
    {
        // The import progress overlay: shown with the folder's path (or a title), closed when
        // the scan ends or the user cancels it; it shows the count of tracks written so far,
        // which the scan bumps (the pointer keeps it alive as long as the overlay reads it).
        std::function<void (const juce::String& text, std::function<void()> onCancel,
                            std::shared_ptr<const std::atomic<int>> scannedTracks)> showOverlay;
        std::function<void()> closeOverlay;
        std::function<void (const juce::String& status)> overlayStatus;
        // The banner while the library re-reads a folder after a change on disk: shown with its
        // text when the re-read starts, hidden when it ends.
        std::function<void (const juce::String& text)> showUpdateOverlay;
        std::function<void()> hideUpdateOverlay;
        // After such a re-read: every cover cache is emptied (a file's cover may have changed
        // with it), then the current track's row is selected again and the now-playing page
        // reloads the track.
        std::function<void()> clearCoverCaches;
        std::function<void()> followCurrentTrack;
        // The sidebar model rebuilt from the library, then the given playlist index selected
        // (-1: keep the selection).
        std::function<void (int playlistIndex)> rebuildSidebar;
        // An imported folder shown: the window switches to its playlist panel; with
        // `unlessPlaybackPage`, not while Now Playing, History, Statistics or Radio is shown.
        std::function<void (int playlistIndex, bool unlessPlaybackPage)> showFolderPanel;
        // A full scan of every folder followed by a sidebar rebuild; calls onDone at the end and
        // perTrack (on the scan's thread) for each track it writes.
        std::function<void (std::function<void()> onDone, std::function<void (const MusicFile&)> perTrack)> rescanAllFolders;
        // Pages that show library content refresh after a change on disk. A burst of file
        // announcements asks for it once, shortly after its last one.
        std::function<void()> refreshPages;
        // The now-playing page re-checks the karaoke stems of the current track.
        std::function<void (const juce::String& trackPath)> updateKaraokeAvailability;
        // The folder chooser; tests answer it with their own folder.
        std::function<void (std::function<void (const juce::File&)> onChosen)> chooseFolder;
    };
    Hooks hooks;

    // Watches every library folder and routes the library's watcher callbacks here.
    void setupFolderWatchers();
    // The banner's text while the library re-reads that folder.
    static juce::String updateOverlayText (const juce::File& folder);

    void loadFolder();
    // Imports a folder: refused silently when it is no existing directory, with a message when it
    // is already in the library.
    void loadFolder (const juce::File& folder);
    // True when the library already lists the folder; the user is told, or offered a rescan when
    // it holds no tracks.
    bool isFolderAlreadyAdded (const juce::File& folder);
    // Sidebar index of the first folder entry (the entries before it are fixed and smart lists).
    int getFolderPlaylistOffset() const;
    void rescanFolderByPath (const juce::File& folder);
    void rescanAllFolders();

    // The library's watcher announced a file appearing (exists) or vanishing.
    void handleFileChange (const juce::String& fileName, bool exists);
    // The page refresh after announcements waits this long for the next one, and at most
    // pageRefreshMaxDelayMs after the first of a burst.
    static constexpr int pageRefreshQuietMs = 300, pageRefreshMaxDelayMs = 1000;
    // A vocal stem file ("<name>_vocals.<ext>" or "<name>_novocals.<ext>") of the track path.
    static bool isVocalStemOf (const juce::String& fileName, const juce::String& trackPath);

    bool isOverlayShown() const noexcept { return overlayShown; }
    int getScannedTrackCount() const noexcept { return scannedTracks->load(); }

private:
    void beginImportOverlay (const juce::String& text);
    void closeOverlay();
    int folderIndexOf (const juce::File& folder) const;
    void schedulePageRefresh();
    void finishFolderUpdate();

    // A countdown or a posted call on the message thread; both stop with the manager.
    struct Countdown : juce::Timer
    {
        std::function<void()> run;
        void timerCallback() override { stopTimer(); run(); }
    };
    struct Posted : juce::AsyncUpdater
    {
        std::function<void()> run;
        void handleAsyncUpdate() override { run(); }
    };

    Host host;
    std::unique_ptr<korvo::platform::FileDialog> chooser;
    bool overlayShown = false;
    std::shared_ptr<std::atomic<int>> scannedTracks = std::make_shared<std::atomic<int>> (0);
    Countdown pageRefresh;
    juce::uint32 firstPendingChangeMs = 0;
    Posted updateFinished;

    JUCE_DECLARE_NON_COPYABLE (ImportManager)
};
