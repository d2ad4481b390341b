#include "UI/DialogManager.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Platform/NotificationManager.h"
#include "Platform/PlatformUtils.h"
#include "UI/TrackList/CreatePlaylistDialog.h"
#include "UI/Theme.h"
#include "Utils/LogLine.h"
#include "Utils/PlaybackEngine.h"
#include "Utils/SafeFileIO.h"

DialogManager::DialogManager (MusicLibrary& lib, PlaybackEngine& e, juce::AudioFormatManager& f, juce::Component& w)
    : library (lib), engine (e), formats (f), window (w)
{
}

DialogManager::~DialogManager()
{
    for (auto* dialog : addToPlaylistDialogs)
        if (dialog->isCurrentlyModal())
            dialog->exitModalState (0);
    addToPlaylistDialogs.clear();
    if (createPlaylistDialog != nullptr)
        createPlaylistDialog->removeFromDesktop();
    createPlaylistDialog.reset();
}

void DialogManager::reportFailure (const juce::String& titleKey, const juce::String& detail) const
{
    NotificationManager::getInstance().showInAppToast (&window, TRANS (titleKey), detail, NotificationToast::Style::Error, {},
                                                       nullptr);
}

void DialogManager::confirmThen (const juce::String& title, const juce::String& message, std::function<void (bool)> answer)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, message, TRANS ("OK"), TRANS ("Cancel"),
                                        nullptr,
                                        juce::ModalCallbackFunction::create ([answer = std::move (answer)] (int result)
                                                                             { answer (result != 0); }));
}

//==================================================================================================
// Playlists

juce::Array<AddToPlaylistDialog::PlaylistItem> DialogManager::playlistRowsFor (const juce::StringArray& paths) const
{
    juce::Array<AddToPlaylistDialog::PlaylistItem> rows;
    for (const auto& playlist : library.getUserPlaylists())
    {
        bool holdsAll = true;
        for (const auto& path : paths)
            if (! playlist.tracks.contains (path))
            {
                holdsAll = false;
                break;
            }
        rows.add ({ playlist.id, playlist.name, holdsAll });
    }
    return rows;
}

void DialogManager::removeAddToPlaylistDialog (AddToPlaylistDialog* dialog)
{
    // Deleting it from inside its own button callback: let the call unwind first.
    addToPlaylistDialogs.removeObject (dialog, false);
    juce::MessageManager::callAsync ([dialog] { delete dialog; });
}

void DialogManager::showAddToPlaylistDialog (const juce::Array<MusicFile>& tracks)
{
    auto* dialog = new AddToPlaylistDialog();
    juce::StringArray paths;
    for (const auto& t : tracks)
        paths.add (t.filePath);
    dialog->setPlaylists (playlistRowsFor (paths));

    juce::WeakReference<DialogManager> self (this);
    dialog->onPlaylistsChosen = [self, dialog, paths] (const juce::StringArray& ids)
    {
        if (self == nullptr)
            return;
        for (const auto& id : ids)
            self->library.addTracksToPlaylist (id, paths);
        if (self->hooks.refreshPlaylistViews)
            self->hooks.refreshPlaylistViews (ids);
        self->removeAddToPlaylistDialog (dialog);
    };
    dialog->onCreatePlaylist = [self, dialog, paths] (const juce::String& name)
    {
        if (self == nullptr)
            return;
        const auto id = self->library.createPlaylist (name, {});
        if (id.isEmpty())
        {
            self->reportFailure ("NewPlaylist", name);
            return;
        }
        // The id the library returned, not the name: another playlist may have the same name.
        self->library.addTracksToPlaylist (id, paths);
        dialog->setPlaylists (self->playlistRowsFor (paths));
        if (self->hooks.refreshPlaylistViews)
            self->hooks.refreshPlaylistViews ({ id });
    };
    dialog->onDismissed = [self, dialog]
    {
        if (self != nullptr)
            self->removeAddToPlaylistDialog (dialog);
    };

    addToPlaylistDialogs.add (dialog);
    dialog->showCenteredOver (&window);
}

juce::Array<MusicFile> DialogManager::editablePlaylistTracks (const juce::String& playlistId) const
{
    juce::Array<MusicFile> out;
    for (const auto& playlist : library.getUserPlaylists())
        if (playlist.id == playlistId)
        {
            for (const auto& path : playlist.tracks)
            {
                MusicFile file;
                if (library.findFileByPath (path, file))
                    out.add (file);
            }
            break;
        }
    return out;
}

juce::StringArray DialogManager::mergeEditedTracks (const juce::StringArray& stored, const juce::StringArray& chosen,
                                                    const std::function<bool (const juce::String&)>& wasOffered)
{
    juce::StringArray result;
    for (const auto& path : chosen)
        if (! result.contains (path))
            result.add (path);

    for (int i = 0; i < stored.size(); ++i)
        if (! wasOffered (stored[i]) && ! result.contains (stored[i]))
            result.insert (juce::jmin (i, result.size()), stored[i]);
    return result;
}

bool DialogManager::applyPlaylistEdit (const juce::String& playlistId, const juce::String& name, const juce::String& description,
                                       const juce::String& coverPath, const juce::StringArray& chosenPaths)
{
    bool found = false;
    auto& lib = library;
    lib.mutatePlaylist (playlistId, [&] (UserPlaylist& p)
    {
        found = true;
        bool changed = false;
        if (p.name != name)
        {
            p.name = name;
            changed = true;
        }
        if (p.description != description)
        {
            p.description = description;
            changed = true;
        }
        if (coverPath.isNotEmpty() && p.coverArtCacheKey != coverPath)
        {
            p.coverArtCacheKey = coverPath;
            changed = true;
        }
        const auto merged = mergeEditedTracks (p.tracks, chosenPaths, [&lib] (const juce::String& path)
        {
            MusicFile unused;
            return lib.findFileByPath (path, unused);
        });
        if (merged != p.tracks)
        {
            p.tracks = merged;
            changed = true;
        }
        if (changed)
            p.updatedAt = juce::Time::currentTimeMillis();
        return changed;
    });
    return found;
}

//==================================================================================================
// Create and edit playlist dialog

void DialogManager::closeCreatePlaylistDialog()
{
    if (createPlaylistDialog == nullptr)
        return;
    createPlaylistDialog->setVisible (false);
    createPlaylistDialog->removeFromDesktop();
}

void DialogManager::prepareCreatePlaylistDialogBase()
{
    if (createPlaylistDialog == nullptr)
    {
        createPlaylistDialog = std::make_unique<CreatePlaylistDialog>();
        createPlaylistDialog->coverManager = coverManager;
        juce::WeakReference<DialogManager> self (this);
        createPlaylistDialog->onClose = [self] { if (self != nullptr) self->closeCreatePlaylistDialog(); };
    }

    auto& d = *createPlaylistDialog;
    d.musicLibrary = &library;
    d.selectedPaths.clear();
    d.selectedTracks.clear();
    d.selectedCoverKey = {};
    d.coverImage = {};
    d.coverPlaceholder.image = {};
    // Setting the text also empties the undo history.
    d.nameEditor.setText ({}, false);
    d.descriptionEditor.setText ({}, false);
    d.isEditing = false;
    d.editingPlaylistId = {};
    d.titleLabel.setText (TRANS ("CreatePlaylist"), juce::dontSendNotification);
    d.saveButton.setButtonText (TRANS ("SavePlaylist"));

    // Item i + 1 is library folder i; a folder without a file name keeps its number, unlisted.
    d.importCombo.clear (juce::dontSendNotification);
    const auto folders = library.getLibraryFolders();
    const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 15.0f);
    float widest = font.getStringWidthFloat (d.importCombo.getTextWhenNothingSelected());
    for (int i = 0; i < folders.size(); ++i)
    {
        const auto name = folders.getReference (i).getFileName();
        if (name.isEmpty())
            continue;
        d.importCombo.addItem (name, i + 1);
        widest = juce::jmax (widest, font.getStringWidthFloat (name));
    }
    d.importCombo.setEnabled (d.importCombo.getNumItems() > 0);
    d.importComboWidth = (int) std::ceil (widest) + 50;
    d.resized();

    d.updateSelectionState();
    d.applyFilter();
}

void DialogManager::presentCreatePlaylistDialog()
{
    auto& d = *createPlaylistDialog;
    const auto area = window.getScreenBounds();
    const int height = area.getHeight() - 48 > 74 ? area.getHeight() - 122 : 0;
    d.setBounds (area.getX(), area.getY() + 48, area.getWidth(), height);
    if (! d.isOnDesktop())
    {
        d.addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIsSemiTransparent);
        if (auto* peer = d.getPeer())
            PlatformUtils::findOrCreateVisualEffectView (peer->getNativeHandle(), 13, 0.0);
    }
    d.setVisible (true);
    d.toFront (true);
    // Focus inside the dialog, on the name field when it shows: typing starts with the name.
    if (d.nameEditor.isShowing())
        d.nameEditor.grabKeyboardFocus();
    else
        d.grabKeyboardFocus();
}

void DialogManager::afterPlaylistDialogSaved()
{
    closeCreatePlaylistDialog();
    if (hooks.markPlaylistsPageForRebuild)
        hooks.markPlaylistsPageForRebuild();
    if (library.onPlaylistsChanged)
        library.onPlaylistsChanged();
    if (hooks.rebuildSidebar)
        hooks.rebuildSidebar();
}

void DialogManager::showCreatePlaylistDialog()
{
    prepareCreatePlaylistDialogBase();
    juce::WeakReference<DialogManager> self (this);
    createPlaylistDialog->onSave = [self] (const juce::String& name, const juce::String& description,
                                           const juce::StringArray& paths, const juce::String& coverKey)
    {
        if (self == nullptr)
            return;
        auto& lib = self->library;
        {
            // One notification for the whole creation, after it.
            auto changed = std::exchange (lib.onPlaylistsChanged, nullptr);
            const auto id = lib.createPlaylist (name, description);
            if (id.isNotEmpty())
            {
                if (coverKey.isNotEmpty())
                    lib.setPlaylistCover (id, coverKey);
                lib.addTracksToPlaylist (id, paths);
            }
            lib.onPlaylistsChanged = std::move (changed);
        }
        self->afterPlaylistDialogSaved();
    };
    presentCreatePlaylistDialog();
}

void DialogManager::showEditPlaylistDialog (const juce::String& playlistId)
{
    prepareCreatePlaylistDialogBase();
    auto& d = *createPlaylistDialog;
    juce::WeakReference<DialogManager> self (this);
    d.onSave = [self] (const juce::String& name, const juce::String& description, const juce::StringArray& paths,
                       const juce::String& coverKey)
    {
        if (self == nullptr)
            return;
        auto* dialog = self->createPlaylistDialog.get();
        if (dialog->isEditing)
            self->applyPlaylistEdit (dialog->editingPlaylistId, name, description, coverKey, paths);
        self->afterPlaylistDialogSaved();
    };

    for (const auto& playlist : library.getUserPlaylists())
    {
        if (playlist.id != playlistId)
            continue;
        d.editingPlaylistId = playlistId;
        d.isEditing = true;
        d.nameEditor.setText (playlist.name, false);
        d.descriptionEditor.setText (playlist.description, false);
        for (const auto& track : editablePlaylistTracks (playlistId))
        {
            d.selectedPaths.set (track.filePath, true);
            d.selectedTracks.add (track);
        }
        if (playlist.coverArtCacheKey.isNotEmpty() && d.coverManager != nullptr)
        {
            d.selectedCoverKey = playlist.coverArtCacheKey;
            d.coverImage = CoverManager::getThumbnail (d.selectedCoverKey, d.selectedCoverKey, 1);
            d.coverPlaceholder.image = d.coverImage;
        }
        d.updateSelectionState();
        d.applyFilter();
        d.titleLabel.setText (TRANS ("EditPlaylist"), juce::dontSendNotification);
        d.saveButton.setButtonText (TRANS ("SaveChanges"));
        break;
    }
    presentCreatePlaylistDialog();
}

//==================================================================================================
// Tracks and folders

void DialogManager::showMusicFileProperties (const MusicFile& track)
{
    if (hooks.showProperties)
        hooks.showProperties (track);
    else
        NotificationManager::getInstance().showInAppToast (&window, TRANS ("Properties"), TRANS ("FeatureNotAvailable"),
                                                           NotificationToast::Style::Warning, {}, nullptr);
}

juce::Image DialogManager::findCover (const MusicFile& track) const
{
    auto image = CoverManager::getCoverArt (track);
    if (image.isNull() && track.filePath.isNotEmpty())
        image = CoverManager::extractCoverArtFromFile (juce::File (track.filePath), formats, true);
    return image;
}

void DialogManager::saveAlbumArt (const MusicFile& track)
{
    const auto image = findCover (track);
    if (image.isNull())
        return;

    juce::WeakReference<DialogManager> self (this);
    auto write = [self, image] (const juce::File& target)
    {
        if (self == nullptr || target == juce::File())
            return;
        juce::MemoryOutputStream png;
        juce::PNGImageFormat format;
        juce::String error;
        if (! format.writeImageToStream (image, png)
            || ! korvo::safeio::writeFileAtomically (target, png.getMemoryBlock(), error))
        {
            korvo::logLine ("[Dialogs] cover not saved to " + target.getFullPathName() + ": " + error);
            self->reportFailure ("Save Album Art", target.getFullPathName() + "\n" + error);
        }
    };

    if (hooks.chooseCoverTarget)
    {
        hooks.chooseCoverTarget (write);
        return;
    }
    chooser = std::make_unique<juce::FileChooser> ("Save Album Art", juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                                                   "*.png");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                          [write] (const juce::FileChooser& fc) { write (fc.getResult()); });
}

juce::String DialogManager::fileDeletionMessage (const juce::File& file)
{
    return TRANS ("AreYouSureYouWantToPermanentlyDeleteThisFileFromDiskNN") + file.getFileName()
           + TRANS ("NNThisActionCannotBeUndone");
}

void DialogManager::deletePlaylistFile (const MusicFile& track, int)
{
    const juce::File file (track.filePath);
    if (track.filePath.isEmpty() || ! juce::File::isAbsolutePath (track.filePath) || ! file.existsAsFile())
        return;

    juce::WeakReference<DialogManager> self (this);
    const auto path = track.filePath;
    confirmThen (TRANS ("DeleteFile"), fileDeletionMessage (file), [self, path] (bool ok)
    {
        if (! ok || self == nullptr)
            return;
        const juce::File target (path);
        // Gone or replaced by a folder while the box was open: nothing to delete, nothing to rescan.
        if (! target.existsAsFile())
            return;

        auto& engine = self->engine;
        if (engine.currentFile.filePath == path)
            engine.stopAndClearPlayback();

        if (! target.deleteFile())
        {
            korvo::logLine ("[Dialogs] could not delete " + path);
            self->reportFailure ("DeleteFile", path);
            return;
        }

        const auto parent = target.getParentDirectory();
        for (const auto& folder : self->library.getLibraryFolders())
        {
            if (parent == folder || parent.isAChildOf (folder))
            {
                self->library.rescanFolderAsync (folder, self->formats, [self]
                {
                    if (self != nullptr && self->hooks.refreshViewsAfterLibraryMutation)
                        self->hooks.refreshViewsAfterLibraryMutation();
                });
                break;
            }
        }
    });
}

juce::String DialogManager::folderRemovalMessage (const juce::File& folder)
{
    return TRANS ("ConfirmRemoveFolder") + folder.getFileName() + "\"?";
}

void DialogManager::confirmFolderRemoval (const juce::File& folder)
{
    juce::WeakReference<DialogManager> self (this);
    confirmThen (TRANS ("RemoveFolder"), folderRemovalMessage (folder), [self, folder] (bool ok)
    {
        if (! ok || self == nullptr)
            return;
        // The list may have changed while the box was open: act on this folder or on nothing.
        if (! self->library.getLibraryFolders().contains (folder))
            return;
        if (self->hooks.removeFolder)
            self->hooks.removeFolder (folder);
        else
            NotificationManager::getInstance().showInAppToast (&self->window, TRANS ("RemoveFolder"), TRANS ("FeatureNotAvailable"),
                                                               NotificationToast::Style::Warning, {}, nullptr);
    });
}
