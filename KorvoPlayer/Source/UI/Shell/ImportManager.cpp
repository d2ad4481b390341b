#include "UI/Shell/ImportManager.h"
#include "Library/LibraryDatabase.h"
#include "Library/LibraryFiles.h"
#include "Library/MusicLibrary.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "UI/Controls/NotificationManager.h"

#include <climits>
#include <cstdlib>

ImportManager::ImportManager (Host h) : host (std::move (h))
{
    pageRefresh.run = [this]
    {
        if (hooks.refreshPages)
            hooks.refreshPages();
    };
    updateFinished.run = [this] { finishFolderUpdate(); };
}

ImportManager::~ImportManager()
{
    closeOverlay();
}

int ImportManager::folderIndexOf (const juce::File& folder) const
{
    // Paths on this system differ by letter case: compared exactly.
    return host.library.getLibraryFolders().indexOf (folder);
}

int ImportManager::getFolderPlaylistOffset() const
{
    const auto items = host.library.getPlaylistItems();
    for (int i = 0; i < items.size(); ++i)
        if (items.getReference (i).type == PlaylistItemType::Folder)
            return i;
    return items.size();
}

void ImportManager::beginImportOverlay (const juce::String& text)
{
    // A counter of its own: a cancelled scan still running does not count into the next one.
    scannedTracks = std::make_shared<std::atomic<int>> (0);
    overlayShown = true;
    if (hooks.showOverlay)
    {
        juce::Component::SafePointer<juce::Component> window (&host.window);
        hooks.showOverlay (text, [this, window]
        {
            // Cancel hides the progress only: the scan goes on and still refreshes at its end.
            if (window != nullptr)
                closeOverlay();
        }, scannedTracks);
    }
}

void ImportManager::closeOverlay()
{
    if (! overlayShown)
        return;
    overlayShown = false;
    if (hooks.closeOverlay)
        hooks.closeOverlay();
}

void ImportManager::setupFolderWatchers()
{
    auto& library = host.library;
    juce::Component::SafePointer<juce::Component> window (&host.window);
    library.onFileChangeDetected = [this, window] (const juce::String& name, bool exists)
    {
        if (window != nullptr)
            handleFileChange (name, exists);
    };
    library.onPlaylistsChanged = [this, window]
    {
        if (window != nullptr && hooks.refreshPages)
            hooks.refreshPages();
    };
    library.onFolderUpdateStarted = [this, window] (const juce::File& folder)
    {
        if (window != nullptr && hooks.showUpdateOverlay)
            hooks.showUpdateOverlay (updateOverlayText (folder));
    };
    // The re-read a watcher started has written the new and vanished tracks: the sidebar's
    // counts and the shown page follow (the file-change announcement came before the re-read).
    // A re-read that answered many events ends with one call per event, all in one message:
    // they are followed by a single pass right after it.
    library.onFolderUpdateFinished = [this, window]
    {
        if (window != nullptr)
            updateFinished.triggerAsyncUpdate();
    };
    library.clearFolderWatchers();
    for (const auto& folder : library.getLibraryFolders())
        library.addFolderWatcher (folder);
}

void ImportManager::finishFolderUpdate()
{
    if (hooks.clearCoverCaches)
        hooks.clearCoverCaches();
    if (hooks.rebuildSidebar)
        hooks.rebuildSidebar (-1);
    // Restores the selection, refreshes the shown page and stops a playing file the re-read took
    // away; a refresh still waiting for the end of a burst of announcements has nothing left to do.
    pageRefresh.stopTimer();
    if (hooks.refreshPages)
        hooks.refreshPages();
    if (hooks.followCurrentTrack)
        hooks.followCurrentTrack();
    if (hooks.hideUpdateOverlay)
        hooks.hideUpdateOverlay();
}

juce::String ImportManager::updateOverlayText (const juce::File& folder)
{
    return "Detecting file changes, updating database for \"" + folder.getFileName() + "\"...";
}

void ImportManager::loadFolder()
{
    juce::Component::SafePointer<juce::Component> window (&host.window);
    auto onChosen = [this, window] (const juce::File& folder)
    {
        if (window != nullptr && folder.getFullPathName().isNotEmpty() && folder.isDirectory())
            loadFolder (folder);
    };
    if (hooks.chooseFolder)
    {
        hooks.chooseFolder (onChosen);
        return;
    }
    chooser = std::make_unique<korvo::platform::FileDialog> ("Select Music Folder", juce::File::getCurrentWorkingDirectory(), "*");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [window, onChosen] (const juce::Array<juce::File>& chosen)
                          {
                              if (window != nullptr && ! chosen.isEmpty())
                                  onChosen (chosen[0]);
                          });
}

// The tracks anywhere below a folder. A library folder's tracks mostly lie in its subfolders
// (artist, album), so the count of those directly in it would call a full folder empty.
static int tracksBelow (MusicLibrary& library, const juce::File& folder)
{
    if (library.database == nullptr)
        return 0;
    const auto prefix = folder.getFullPathName() + "/";
    return library.database->getTrackCount ("substr(file_path, 1, " + juce::String (prefix.length()) + ") = "
                                            + MusicLibraryDetail::sqlQuote (prefix));
}

namespace
{
// The folder with every link on its way resolved; itself when it cannot be resolved.
juce::File folderThroughLinks (const juce::File& folder)
{
    char buffer[PATH_MAX];
    if (::realpath (folder.getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::File (juce::String::fromUTF8 (buffer));
    return folder;
}
} // namespace

bool ImportManager::isFolderAlreadyAdded (const juce::File& folder)
{
    auto& library = host.library;
    // A folder inside a library folder is in the library already: added again it would be a
    // second root over the same files, listed without the tracks its first root keeps. So is a
    // library folder, or one inside it, reached through a link under another path.
    bool inside = false;
    const auto real = folderThroughLinks (folder);
    for (const auto& root : library.getLibraryFolders())
    {
        const auto realRoot = folderThroughLinks (root);
        inside = inside || folder.isAChildOf (root) || real.isAChildOf (realRoot)
                 || (real == realRoot && folder != root);
    }
    if (folderIndexOf (folder) < 0 && ! inside)
        return false;

    if (inside || tracksBelow (library, folder) > 0)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::InfoIcon)
                                          .withTitle (TRANS ("FolderAlreadyAdded"))
                                          .withMessage (TRANS ("FolderAlreadyInLibrary") + "\n\n" + folder.getFullPathName())
                                          .withButton (TRANS ("OK")),
                                      nullptr);
        return true;
    }

    juce::Component::SafePointer<juce::Component> window (&host.window);
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, TRANS ("FolderAlreadyAdded"),
                                        TRANS ("FolderEmptyRescanPrompt") + "\n\n" + folder.getFullPathName(), TRANS ("OK"),
                                        TRANS ("Cancel"), nullptr,
                                        juce::ModalCallbackFunction::create ([this, window, folder] (int result)
                                        {
                                            if (result == 0 || window == nullptr)
                                                return;
                                            host.library.rescanFolderAsync (
                                                folder, host.engine.formatManager, [this, window]
                                                {
                                                    if (window != nullptr && hooks.rebuildSidebar)
                                                        hooks.rebuildSidebar (-1);
                                                });
                                        }));
    return true;
}

void ImportManager::loadFolder (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;
    if (isFolderAlreadyAdded (folder))
    {
        NotificationManager::getInstance().showInAppToast (&host.window, TRANS ("FolderExists"), folder.getFullPathName(),
                                                           NotificationToast::Style::Warning, { 0.3, 0.3, 3.0 }, nullptr);
        return;
    }

    auto& library = host.library;
    auto& formats = host.engine.formatManager;
    // The library's own addFolder scans without reporting each track; the import lists the
    // folder itself and runs the one scan with its counter.
    // A folder holding library folders takes their place, where the first of them stood: beside
    // them it would list the same files again, its own page empty of the tracks they keep. Their
    // rows stay (same ids, play counts, playlists, favourites); the scan moves them under it.
    auto folders = library.getLibraryFolders();
    int place = -1;
    for (int i = folders.size(); --i >= 0;)
        if (folders.getReference (i).isAChildOf (folder))
        {
            folders.remove (i);
            place = i;
        }
    folders.insert (place, folder);
    library.setLibraryFolders (folders);
    if (library.database != nullptr)
        library.database->saveFolders (folders);
    if (place >= 0)
    {
        library.clearFolderWatchers();
        for (const auto& f : folders)
            library.addFolderWatcher (f);
    }
    else
    {
        library.addFolderWatcher (folder);
    }

    if (host.addRecentFile)
        host.addRecentFile (folder);

    library.rebuildPlaylistItems();
    const int index = folderIndexOf (folder);
    if (hooks.rebuildSidebar)
        hooks.rebuildSidebar (index >= 0 ? getFolderPlaylistOffset() + index : -1);
    if (index >= 0 && hooks.showFolderPanel)
        hooks.showFolderPanel (getFolderPlaylistOffset() + index, false);

    beginImportOverlay (folder.getFullPathName());
    juce::Component::SafePointer<juce::Component> window (&host.window);
    auto counter = scannedTracks;
    library.rescanFolderAsync (
        folder, formats,
        [this, window, folder]
        {
            if (window == nullptr)
                return;
            closeOverlay();
            host.library.rebuildPlaylistItems();
            const int i = folderIndexOf (folder);
            if (hooks.rebuildSidebar)
                hooks.rebuildSidebar (i >= 0 ? getFolderPlaylistOffset() + i : -1);
            if (i >= 0 && hooks.showFolderPanel)
                hooks.showFolderPanel (getFolderPlaylistOffset() + i, true);
            if (hooks.refreshPages)
                hooks.refreshPages();
            setupFolderWatchers();
        },
        false,
        [counter] (const MusicFile&) { counter->fetch_add (1); },
        [this, window] (const juce::String& status)
        {
            if (window != nullptr && overlayShown && hooks.overlayStatus)
                hooks.overlayStatus (status);
        });
}

void ImportManager::rescanFolderByPath (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;
    beginImportOverlay (folder.getFullPathName());
    juce::Component::SafePointer<juce::Component> window (&host.window);
    auto counter = scannedTracks;
    host.library.rescanFolderAsync (
        folder, host.engine.formatManager,
        [this, window]
        {
            if (window == nullptr)
                return;
            closeOverlay();
            if (hooks.rebuildSidebar)
                hooks.rebuildSidebar (-1);
            if (hooks.refreshPages)
                hooks.refreshPages();
        },
        true,
        [counter] (const MusicFile&) { counter->fetch_add (1); },
        [this, window] (const juce::String& status)
        {
            if (window != nullptr && overlayShown && hooks.overlayStatus)
                hooks.overlayStatus (status);
        });
}

void ImportManager::rescanAllFolders()
{
    beginImportOverlay (TRANS ("RescanAllFolders"));
    juce::Component::SafePointer<juce::Component> window (&host.window);
    auto done = [this, window]
    {
        if (window != nullptr)
            closeOverlay();
    };
    auto counter = scannedTracks;
    auto countTrack = [counter] (const MusicFile&) { counter->fetch_add (1); };
    if (hooks.rescanAllFolders)
    {
        hooks.rescanAllFolders (done, countTrack);
        return;
    }

    // Without the sidebar's scan: every folder re-read through the library's own folder jobs
    // (which the library owns and ends), the overlay closed when the last one reports.
    auto& library = host.library;
    const auto folders = library.getLibraryFolders();
    if (folders.isEmpty())
    {
        done();
        return;
    }
    auto remaining = std::make_shared<int> (folders.size());
    for (const auto& folder : folders)
        library.rescanFolderAsync (folder, host.engine.formatManager, [this, window, remaining, done]
        {
            if (--*remaining > 0 || window == nullptr)
                return;
            host.library.rebuildPlaylistItems();
            if (hooks.rebuildSidebar)
                hooks.rebuildSidebar (-1);
            done();
        }, true, countTrack);
}

bool ImportManager::isVocalStemOf (const juce::String& fileName, const juce::String& trackPath)
{
    const auto stem = fileName.upToLastOccurrenceOf (".", false, false);
    if (! (stem.endsWithIgnoreCase ("_vocals") || stem.endsWithIgnoreCase ("_novocals")))
        return false;
    const auto trackName = trackPath.fromLastOccurrenceOf ("\\", false, false).fromLastOccurrenceOf ("/", false, false);
    const auto base = trackName.upToLastOccurrenceOf (".", false, false);
    return base.isNotEmpty() && stem.length() > base.length() && stem.startsWithIgnoreCase (base) && stem[base.length()] == '_';
}

void ImportManager::handleFileChange (const juce::String& fileName, bool exists)
{
    const auto& current = host.engine.currentFile;
    if (exists && current.filePath.isNotEmpty() && isVocalStemOf (fileName, current.filePath))
    {
        if (hooks.updateKaraokeAvailability)
            hooks.updateKaraokeAvailability (current.filePath);
        return;
    }

    NotificationManager::getInstance().showSystemNotification (exists ? juce::translate ("File Added") : juce::translate ("File Removed"), fileName,
                                                               exists ? NotificationToast::Style::Success
                                                                      : NotificationToast::Style::Warning,
                                                               nullptr, {}, {}, {});
    schedulePageRefresh();
}

void ImportManager::schedulePageRefresh()
{
    // A folder moved in or deleted is announced file by file, and each refresh rebuilds the
    // sidebar and re-runs the shown list over the whole library: one refresh once the burst has
    // gone quiet, or at the latest a moment after its first announcement while it goes on.
    const auto now = juce::Time::getMillisecondCounter();
    if (! pageRefresh.isTimerRunning())
        firstPendingChangeMs = now;
    else if (now - firstPendingChangeMs >= (juce::uint32) pageRefreshMaxDelayMs)
        return;
    pageRefresh.startTimer (pageRefreshQuietMs);
}
