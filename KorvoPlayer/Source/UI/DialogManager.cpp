/*
 * Opens the player's secondary windows, fills them with data and carries out what the user decides
 * in them: settings, playlists, deletions, remote control, QR code link and content store. Most
 * windows are made at the first request and kept, so each opening refills them; the
 * add-to-playlist dialogs are made per request and owned by an array. Results arrive later through
 * callbacks, many of which hold a weak reference to the manager and do nothing once it is gone.
 * The library and the engine do the lasting work, and optional hooks refresh the surrounding
 * views. A list of followers, at most one per dialog, keeps open dialogs in place when the main
 * window moves.
 */
#include "UI/DialogManager.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WallpaperStyleWindow.h"
#include "Web/StoreWindow.h"
#include "Compat/WebBrowserComponent.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Platform/X11ClientWindows.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/WindowGeometry.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/ApiEnvelope.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "Utils/SharedSettings.h"
#include "Platform/PlatformUtils.h"
#include "UI/TrackList/CreatePlaylistDialog.h"
#include "UI/Theme/Theme.h"
#include "Utils/LogLine.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SafeFileIO.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <unordered_set>

DialogManager::DialogManager (MusicLibrary& lib, PlaybackEngine& e, juce::AudioFormatManager& f, juce::Component& w)
    : library (lib), engine (e), formats (f), window (w)
{
}

// The windows are taken down step by step before the members go: modal states end before their
// dialogs are deleted, visible popups are closed through their own close method, and the playlist
// dialog leaves the desktop before it is destroyed.
DialogManager::~DialogManager()
{
    setWallpaperManager (nullptr);
    firstLaunchSetup.reset();
    // Result 0 is what a cancelled modal dialog gives. It has to come before clear(), which
    // deletes the dialogs.
    for (auto* dialog : addToPlaylistDialogs)
        if (dialog->isCurrentlyModal())
            dialog->exitModalState (0);
    addToPlaylistDialogs.clear();
    if (remoteControlPopup != nullptr && remoteControlPopup->isVisible())
        remoteControlPopup->close();
    if (qrCodePopup != nullptr && qrCodePopup->isVisible())
        qrCodePopup->close();
    if (createPlaylistDialog != nullptr)
        createPlaylistDialog->removeFromDesktop();
    createPlaylistDialog.reset();
    settingsPanel.reset();
}

// The panel is made once, with the callbacks the hook fills in at that moment, and reused
// afterwards. Its content is built again at each opening, so it shows the present values, and only
// after the bounds are set, so that it is built for the final size.
void DialogManager::showSettings()
{
    if (settingsPanel == nullptr)
    {
        SettingsPanel::Callbacks callbacks;
        if (hooks.fillSettingsCallbacks)
            hooks.fillSettingsCallbacks (callbacks);
        settingsPanel = std::make_unique<SettingsPanel> (std::move (callbacks));
    }

    // On the monitor of the main window, where the user asked for it.
    auto area = WindowGeometry::userAreaOfDisplayHolding (window).value_or (juce::Rectangle<int>()).reduced (40);
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));
    // A minimised window would be restored wherever the window manager kept it: taken down and
    // shown anew, it is placed like a window opened again.
    if (auto* peer = settingsPanel->getPeer();
        peer != nullptr && settingsPanel->isVisible()
        && (peer->isMinimised() || PlatformUtils::isWindowMinimised ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle())))
        settingsPanel->setVisible (false);
    // Centres a fixed 1000 by 750 panel in the display's usable area less 40 pixels on each side.
    // For a usable area of 1920 by 1040 at 0,0 the reduced area is 1840 by 960 at 40,40, which
    // puts the panel at 460,145.
    settingsPanel->setBounds (area.getX() + (area.getWidth() - 1000) / 2, area.getY() + (area.getHeight() - 750) / 2, 1000, 750);
    settingsPanel->resized();
    settingsPanel->buildContent();
    settingsPanel->setVisible (true);
    settingsPanel->toFront (true);
}

// The title is a translation key, while the detail is shown as given: callers translate it
// themselves or pass raw text such as a path.
void DialogManager::reportFailure (const juce::String& titleKey, const juce::String& detail) const
{
    NotificationManager::getInstance().showInAppToast (&window, TRANS (titleKey), detail, NotificationToast::Style::Error, {},
                                                       nullptr);
}

// Returns at once, and the answer runs later, when the box closes. What it captures must therefore
// outlive the caller's stack, and anything checked before the question has to be checked again
// inside the answer.
void DialogManager::confirmThen (const juce::String& title, const juce::String& message, std::function<void (bool)> answer)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, message, TRANS ("OK"), TRANS ("Cancel"),
                                        nullptr,
                                        juce::ModalCallbackFunction::create ([answer = std::move (answer)] (int result)
                                                                             { answer (result != 0); }));
}

//==================================================================================================
// Folder statistics

void DialogManager::showFolderProperties (const juce::File& folder)
{
    // Tested before the library is asked, so that no track list is fetched when nothing would show
    // it.
    if (! hooks.showFolderProperties)
        return;
    const auto path = folder.getFullPathName();
    hooks.showFolderProperties (path, library.getTracksByFolder (path, 0, 100000));
}

//==================================================================================================
// First launch

void DialogManager::setFirstLaunchSetup (std::unique_ptr<FirstLaunchSetup> setup)
{
    // Takes ownership, and a setup given earlier is destroyed here. With a null setup the two
    // methods below do nothing.
    firstLaunchSetup = std::move (setup);
}

void DialogManager::showFirstLaunchSetup()
{
    if (firstLaunchSetup != nullptr)
        firstLaunchSetup->show();
}

void DialogManager::onFirstLaunchSetupComplete (const juce::Array<juce::File>& folders)
{
    if (firstLaunchSetup != nullptr)
        firstLaunchSetup->complete (folders);
}

//==================================================================================================
// Playlists

juce::Array<AddToPlaylistDialog::PlaylistItem> DialogManager::playlistRowsFor (const juce::StringArray& paths) const
{
    // One row per user playlist, with a flag telling whether it already holds every given path.
    // For the paths a and b, a list of a, b, c is flagged and a list of a, c is not. With no paths
    // at all every list is flagged, because all_of is true for an empty range.
    juce::Array<AddToPlaylistDialog::PlaylistItem> rows;
    for (const auto& playlist : library.getUserPlaylists())
    {
        // A set of the list's tracks: with the whole library chosen and in a list, a look
        // through the list for each path held the window for minutes.
        const std::unordered_set<juce::String> held (playlist.tracks.begin(), playlist.tracks.end());
        const bool holdsAll = std::all_of (paths.begin(), paths.end(), [&held] (const juce::String& path) { return held.count (path) > 0; });
        rows.add ({ playlist.id, playlist.name, holdsAll });
    }
    return rows;
}

// Takes the dialog out of the owning array without deleting it. From then on the queued call is
// the only owner, so nobody else may delete the dialog or add it to the array again.
void DialogManager::removeAddToPlaylistDialog (AddToPlaylistDialog* dialog)
{
    // Deleting it from inside its own button callback: let the call unwind first.
    addToPlaylistDialogs.removeObject (dialog, false);
    // The follower goes before the dialog does, so it can't place a dialog that is only waiting to
    // be deleted.
    stopKeepingOverWindow (dialog);
    juce::MessageManager::callAsync ([dialog] { delete dialog; });
}

// Each call makes a new dialog, so more than one can exist at a time. The paths are copied into
// the callbacks, because the caller's track array need not live as long as the dialog.
void DialogManager::showAddToPlaylistDialog (const juce::Array<MusicFile>& tracks)
{
    auto* dialog = new AddToPlaylistDialog();
    juce::StringArray paths;
    for (const auto& t : tracks)
        paths.add (t.filePath);
    dialog->setPlaylists (playlistRowsFor (paths));

    juce::WeakReference<DialogManager> self (this);
    // The raw dialog pointer is usable here because the callback belongs to that dialog and is
    // called by it. The manager can go first, hence the weak reference that is tested before
    // anything else.
    dialog->onPlaylistsChosen = [self, dialog, paths] (const juce::StringArray& ids)
    {
        if (self == nullptr)
            return;
        bool stored = true;
        // The library call stands on the left of && so that it runs for every chosen list, also
        // after one has failed. With the operands swapped, the first failure would skip the
        // remaining lists.
        for (const auto& id : ids)
            stored = self->library.addTracksToPlaylist (id, paths) && stored;
        if (! stored)
            self->reportFailure ("AddToPlaylist", TRANS ("PlaylistNotStored"));
        // Done after a failure too, since some of the lists may have taken the tracks.
        if (self->hooks.refreshPlaylistViews)
            self->hooks.refreshPlaylistViews (ids);
        self->removeAddToPlaylistDialog (dialog);
    };
    // Creating a list leaves the dialog open. The rows are read from the library again, so the new
    // list appears already flagged as holding the tracks; after a failure the rows stay as they
    // were.
    dialog->onCreatePlaylist = [self, dialog, paths] (const juce::String& name)
    {
        if (self == nullptr)
            return;
        // The id the library returned, not the name: another playlist may have the same name.
        const auto id = self->library.createPlaylist (name, {}, paths);
        if (id.isEmpty())
        {
            self->reportFailure ("NewPlaylist", name + "\n" + TRANS ("PlaylistNotStored"));
            return;
        }
        dialog->setPlaylists (self->playlistRowsFor (paths));
        if (self->hooks.refreshPlaylistViews)
            self->hooks.refreshPlaylistViews ({ id });
    };
    dialog->onDismissed = [self, dialog]
    {
        if (self != nullptr)
            self->removeAddToPlaylistDialog (dialog);
    };

    // The array becomes the owner before the dialog is shown, so that a dismissal finds it there
    // to remove.
    addToPlaylistDialogs.add (dialog);
    dialog->showCenteredOver (&window);
    keepCentredOverWindow (*dialog);
}

// The place function keeps the dialog's current size and moves only its centre. A dialog of 400 by
// 300 over a window area of 1000 by 800 at 100,100 is centred on 600,500 and so lands at 400,350.
void DialogManager::keepCentredOverWindow (juce::Component& dialog)
{
    // Called only while the dialog lives: the follower checks it first.
    keepOverWindow (dialog, [d = &dialog] (juce::Rectangle<int> area) { return d->getBounds().withCentre (area.getCentre()); });
}

// Keeps at most one follower per dialog. A dialog shown again gets the new place function on its
// existing follower, where a second follower would move the same dialog twice.
void DialogManager::keepOverWindow (juce::Component& dialog, FollowsWindow::Place place)
{
    FollowsWindow* follower = nullptr;
    // Runs from the back because entries are removed on the way: a removal then shifts only
    // entries already visited. Followers whose dialog has been deleted are swept out here. The
    // pointer found stays good, as the array holds pointers and removes only other objects.
    for (int i = windowFollowers.size(); --i >= 0;)
    {
        auto* f = windowFollowers.getUnchecked (i);
        if (f->getDialog() == nullptr)
            windowFollowers.remove (i);
        else if (f->getDialog() == &dialog)
            follower = f;
    }
    if (follower == nullptr)
        follower = windowFollowers.add (new FollowsWindow (dialog, window));
    follower->follow (std::move (place));
}

// Call this before deleting a dialog that was handed to keepOverWindow. A null argument matches
// the followers whose dialog is already gone and removes just those.
void DialogManager::stopKeepingOverWindow (juce::Component* dialog)
{
    for (int i = windowFollowers.size(); --i >= 0;)
        if (windowFollowers.getUnchecked (i)->getDialog() == dialog)
            windowFollowers.remove (i);
}

// Gives the playlist's tracks in stored order, leaving out paths the library can't find. The
// dialog never shows those; mergeEditedTracks puts them back when the edit is saved. An unknown id
// gives an empty array.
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

// Combines the user's order with the stored tracks the dialog could not offer. For stored a, x, b,
// c with x not offered and c, a chosen, the result starts as c, a; x goes back to its old index 1,
// giving c, x, a. The offered b was not chosen, so it is gone.
juce::StringArray DialogManager::mergeEditedTracks (const juce::StringArray& stored, const juce::StringArray& chosen,
                                                    const std::function<bool (const juce::String&)>& wasOffered)
{
    juce::StringArray result;
    // A path chosen twice is kept at its first position only.
    for (const auto& path : chosen)
        if (! result.contains (path))
            result.add (path);

    // Walks upwards, so that tracks kept from earlier positions are already in when a later index
    // is used. An index past the end is brought down to it: stored a, b, x with only a chosen puts
    // x at index 1 instead of 2.
    for (int i = 0; i < stored.size(); ++i)
        if (! wasOffered (stored[i]) && ! result.contains (stored[i]))
            result.insert (juce::jmin (i, result.size()), stored[i]);
    return result;
}

// Writes only the fields that differ, inside one library mutation, and tells the library through
// the callback's result whether anything changed. True means that the playlist was found and the
// library reported success.
bool DialogManager::applyPlaylistEdit (const juce::String& playlistId, const juce::String& name, const juce::String& description,
                                       const juce::String& coverPath, const juce::StringArray& chosenPaths)
{
    // Set inside the callback, so it stays false when the library never reaches a playlist with
    // this id.
    bool found = false;
    auto& lib = library;
    const bool stored = lib.mutatePlaylist (playlistId, [&] (UserPlaylist& p)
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
        // An empty cover path means that no cover was chosen, and the stored one stays.
        if (coverPath.isNotEmpty() && p.coverArtCacheKey != coverPath)
        {
            p.coverArtCacheKey = coverPath;
            changed = true;
        }
        // A track counts as offered when the library can find it, the same test
        // editablePlaylistTracks uses to fill the dialog. The two must agree: a track that was
        // hidden but counted as offered would be dropped from the list on saving.
        const auto merged = mergeEditedTracks (p.tracks, chosenPaths, [&lib] (const juce::String& path)
        {
            MusicFile unused;
            return lib.findFileByPath (path, unused);
        });
        // The comparison includes the order, so moving a track without adding or removing one is a
        // change as well.
        if (merged != p.tracks)
        {
            p.tracks = merged;
            changed = true;
        }
        // The time moves only with a real change; saving an untouched dialog leaves it alone.
        if (changed)
            p.updatedAt = juce::Time::currentTimeMillis();
        return changed;
    });
    return found && stored;
}

//==================================================================================================
// Create and edit playlist dialog

void DialogManager::closeCreatePlaylistDialog()
{
    if (createPlaylistDialog == nullptr)
        return;
    // Hidden and taken off the desktop, but not deleted: this can run from the dialog's own close
    // or save callback. The next opening puts the same object back on the desktop.
    createPlaylistDialog->setVisible (false);
    createPlaylistDialog->removeFromDesktop();
}

// Brings the shared dialog back to an empty "create" state. Both the create and the edit path
// start here, and the edit path then overwrites what differs, so anything a previous use leaves
// behind must be cleared in this method.
void DialogManager::prepareCreatePlaylistDialogBase()
{
    if (createPlaylistDialog == nullptr)
    {
        createPlaylistDialog = std::make_unique<CreatePlaylistDialog>();
        createPlaylistDialog->coverManager = coverManager;
        juce::WeakReference<DialogManager> self (this);
        // The close callback is set once, with the dialog. The save callback is replaced at each
        // opening, because creating and editing save differently.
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
        // The number is the folder's index plus one, since a combo box reserves id 0 for "nothing
        // selected". With the folders /music/Rock, / and /music/Jazz the items get the ids 1 and
        // 3, so an id still leads straight back to its folder.
        d.importCombo.addItem (name, i + 1);
        widest = juce::jmax (widest, font.getStringWidthFloat (name));
    }
    d.importCombo.setEnabled (d.importCombo.getNumItems() > 0);
    // Rounded up so that the widest name is not cut, plus 50 pixels beside the text: a widest name
    // of 120.3 gives 171. The layout that follows needs this width, so it has to be set before
    // resized().
    d.importComboWidth = (int) std::ceil (widest) + 50;
    d.resized();

    d.updateSelectionState();
    d.applyFilter();
}

// Needs prepareCreatePlaylistDialogBase to have run, as the dialog is used here without a null
// test. The same place function serves the first placement and every later move of the window.
void DialogManager::presentCreatePlaylistDialog()
{
    auto& d = *createPlaylistDialog;
    korvo::WebBrowserComponent::addCover (d);
    // Below the title bar, over the window's content.
    const auto placeOver = [] (juce::Rectangle<int> area)
    {
        // Leaves 48 pixels free at the top and 74 at the bottom, 122 together, and never gives a
        // negative height. An area of 1200 by 800 at 100,50 yields 1200 by 678 at 100,98; a window
        // 122 pixels high or lower yields height 0.
        const int height = area.getHeight() - 48 > 74 ? area.getHeight() - 122 : 0;
        return juce::Rectangle<int> (area.getX(), area.getY() + 48, area.getWidth(), height);
    };
    d.setBounds (placeOver (window.getScreenBounds()));
    if (! d.isOnDesktop())
    {
        d.addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIsSemiTransparent);
        if (auto* peer = d.getPeer())
            PlatformUtils::findOrCreateVisualEffectView (peer->getNativeHandle(), 13, 0.0);
    }
    d.setVisible (true);
    keepOverWindow (d, placeOver);
    d.toFront (true);
    // Focus inside the dialog, on the name field when it shows: typing starts with the name.
    if (d.nameEditor.isShowing())
        d.nameEditor.grabKeyboardFocus();
    else
        d.grabKeyboardFocus();
}

// The common end of creating and editing. The page is marked for its rebuild before the library's
// change callback fires, so whatever that callback sets off already finds the mark. Each hook is
// optional.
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
            const auto id = lib.createPlaylist (name, description, paths);
            // False when either the playlist or its cover could not be stored. With an empty id
            // the cover call is skipped, and with an empty cover key there is nothing to store.
            const bool stored = id.isNotEmpty() && (coverKey.isEmpty() || lib.setPlaylistCover (id, coverKey));
            // Put back before any return below; otherwise the library would stay without its
            // change callback after a failed creation. If only the cover failed, the error is
            // shown but the dialog still closes, because the playlist exists.
            lib.onPlaylistsChanged = std::move (changed);
            if (! stored)
                self->reportFailure ("CreatePlaylist", TRANS ("PlaylistNotStored"));
            // Nothing was made: the dialog keeps what the user entered.
            if (id.isEmpty())
                return;
        }
        self->afterPlaylistDialogSaved();
    };
    presentCreatePlaylistDialog();
}

// Fills the blank dialog from the stored playlist. The save callback takes the id from the dialog,
// not from this parameter, so the editing fields must be set before the dialog is shown.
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
        // A false result has two causes, told apart by looking for the id again. If the playlist
        // is still listed, the edit failed: the error is shown and the dialog stays open. If it
        // was removed meanwhile, the loop finds nothing and the dialog closes as after a save.
        if (dialog->isEditing && ! self->applyPlaylistEdit (dialog->editingPlaylistId, name, description, coverKey, paths))
        {
            // The playlist is still there, so library.db refused the edit: the dialog keeps it.
            for (const auto& p : self->library.getUserPlaylists())
                if (p.id == dialog->editingPlaylistId)
                    return self->reportFailure ("EditPlaylist", TRANS ("PlaylistNotStored"));
        }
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
        // The path set and the track array are filled together and have to describe the same
        // tracks; the array also carries the order.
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
        // Run again after the selection is filled, because the preparation ran both updates while
        // it was still empty.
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

// Asks the cover manager first and reads the audio file itself only when that gives nothing. The
// result can still be a null image, so callers must test it.
juce::Image DialogManager::findCover (const MusicFile& track) const
{
    auto image = CoverManager::getCoverArt (track);
    if (image.isNull() && track.filePath.isNotEmpty())
        image = CoverManager::extractCoverArtFromFile (juce::File (track.filePath), formats, true);
    return image;
}

// The cover is looked up before the user is asked for a target, so no file dialog opens for a
// track without one.
void DialogManager::saveAlbumArt (const MusicFile& track)
{
    const auto image = findCover (track);
    if (image.isNull())
        return;

    juce::WeakReference<DialogManager> self (this);
    // Shared by the hook and the file dialog. An empty target means the user cancelled, and
    // nothing is written.
    auto write = [self, image] (const juce::File& target)
    {
        if (self == nullptr || target == juce::File())
            return;
        // Encoded in memory first, so a failed encoding never touches the target. The atomic write
        // then replaces an existing file only with a complete picture.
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
    // Held in a member because launchAsync returns at once and the dialog has to live until the
    // user answers. Opening another one replaces it.
    chooser = std::make_unique<korvo::platform::FileDialog> ("Save Album Art", juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                                                             "*.png");
    // After a cancel the array is empty. Reading index 0 of an empty juce::Array gives a default
    // File, which the write function ignores.
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [write] (const juce::Array<juce::File>& chosen) { write (chosen[0]); });
}

juce::String DialogManager::fileDeletionMessage (const juce::File& file)
{
    return TRANS ("AreYouSureYouWantToPermanentlyDeleteThisFileFromDiskNN") + file.getFileName()
           + TRANS ("NNThisActionCannotBeUndone");
}

// Deletes the file itself, not merely a playlist entry. After the confirmation come the delete,
// the playback clean-up and a rescan of the library folder that held the file, in that order; a
// failed delete ends the chain before the engine or the library is touched.
void DialogManager::deletePlaylistFile (const MusicFile& track, int)
{
    const juce::File file (track.filePath);
    // Without an absolute path to an existing regular file no question is asked.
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

        // Deleted before playback stops: a file the system keeps (read-only folder or medium,
        // immutable) leaves the playing track and its list as they were. An open file can go
        // while it plays, and it stops right after, in this same call.
        if (::unlink (path.toRawUTF8()) != 0)
        {
            // Turned into text straight away: the logging and the toast that follow make calls
            // which may overwrite errno.
            const juce::String reason (std::strerror (errno));
            korvo::logLine ("[Dialogs] could not delete " + path + ": " + reason);
            // The cause first: a long path fills the toast's lines.
            self->reportFailure ("DeleteFile", reason + "\n" + path);
            return;
        }
        auto& engine = self->engine;
        if (engine.currentFile.filePath == path)
            engine.stopAndClearPlayback();
        // Not played when its turn comes, also when it was already opened ahead of the rescan.
        engine.forgetDeletedFile (path);

        const auto parent = target.getParentDirectory();
        for (const auto& folder : self->library.getLibraryFolders())
        {
            // Both tests are needed, as a folder is not a child of itself. For /music/Rock/a.flac
            // and the library folder /music the parent /music/Rock is a child, so /music is
            // scanned. The first folder that matches is the only one scanned.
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

// The folder is captured by value and looked up again after the answer. The removal itself belongs
// to the hook; without one the user is told that the feature is not available.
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

//==================================================================================================
// Remote control

namespace
{
// May be null, so every caller tests the result and falls back to defaults or skips the work.
juce::PropertiesFile* dialogUserSettings()
{
    return SharedSettings::getAppProperties().getUserSettings();
}

// Sets all values first and saves the file once. Without a settings file the values are dropped
// and the callers carry on with the running servers.
void saveSettings (std::initializer_list<std::pair<const char*, juce::var>> values)
{
    if (auto* s = dialogUserSettings())
    {
        for (auto& [key, value] : values)
            s->setValue (key, value);
        s->saveIfNeeded();
    }
}

// Port 0 is refused because binding to it makes the system pick any free port, which nobody could
// then be told to connect to.
bool isPort (int port) { return port >= 1 && port <= 65535; }

// Whether the servers that are switched on listen: a port another program holds shows in red.
void showListening (RemoteControlPopup& popup, PlaybackEngine& engine)
{
    // A server that is absent or switched off is passed as listening, so only one that is on and
    // not listening counts as a problem.
    const auto* osc = engine.oscManager.get();
    const auto* http = engine.httpServer.get();
    popup.setServersListening (osc == nullptr || ! osc->enabled || osc->receiverConnected.load(),
                               http == nullptr || ! http->enabled || http->isRunning());
}

// The LAN state and its token on the popup. The token may still be on its way from the keyring
// (a prompt can be open): the popup shows it once it arrives.
void showLanAccess (RemoteControlPopup& popup, bool lan)
{
    const auto lanToken = lan ? remote::HttpServer::knownLanToken() : juce::String();
    popup.setLanAccess (lan, lanToken);
    // With LAN access on and no token known yet, the popup first gets the empty token and is
    // updated when the request answers. With LAN access off no token is asked for.
    if (lan && lanToken.isEmpty())
        remote::HttpServer::requestLanToken ([safe = juce::Component::SafePointer<RemoteControlPopup> (&popup)] (const juce::String& token)
        {
            // Moves the update to the message thread, where components may be touched. Time has
            // passed by then, so the popup must still exist, be visible and have its LAN switch
            // on, or the late token is discarded.
            juce::MessageManager::callAsync ([safe, token]
            {
                if (safe != nullptr && safe->isVisible() && safe->lanToggle.isOn())
                    safe->setLanAccess (true, token);
            });
        });
}
} // namespace

// Works as a toggle: a click while the popup is visible closes it. The callbacks are connected
// once, when the popup is first made, while its values are read from the settings again at each
// opening.
void DialogManager::handleRemoteControlClicked()
{
    if (remoteControlPopup == nullptr)
    {
        remoteControlPopup = std::make_unique<RemoteControlPopup>();
        auto* popup = remoteControlPopup.get();
        popup->onRemoteControlToggled = [this] (bool on)
        {
            if (hooks.setRemoteControlLit)
                hooks.setRemoteControlLit (on);
            // The main switch drives both servers. The settings and the enabled flags are written
            // before the reconnects, so that these run with the new state, and the listening
            // display comes last because it reports their outcome.
            saveSettings ({ { remote::keys::oscControlEnabled, on }, { remote::keys::httpEnabled, on } });
            if (engine.oscManager != nullptr)
                engine.oscManager->enabled = on;
            if (engine.httpServer != nullptr)
                engine.httpServer->enabled = on;
            engine.reconnectOscManager();
            engine.reconnectHttpServer();
            if (remoteControlPopup != nullptr)
                showListening (*remoteControlPopup, engine);
        };
        popup->onOscApply = [this] (bool enabled, int port)
        {
            // An unusable port drops the whole request, the on/off choice included, so the stored
            // settings and the running server stay in step.
            if (! isPort (port))
                return;
            saveSettings ({ { remote::keys::oscControlEnabled, enabled }, { remote::keys::oscReceiverPort, port } });
            if (engine.oscManager != nullptr)
            {
                engine.oscManager->enabled = enabled;
                engine.oscManager->receiverPort = port;
            }
            engine.reconnectOscManager();
            if (remoteControlPopup != nullptr)
                showListening (*remoteControlPopup, engine);
        };
        popup->onHttpApply = [this] (bool enabled, int port)
        {
            if (! isPort (port))
                return;
            saveSettings ({ { remote::keys::httpEnabled, enabled }, { remote::keys::httpPort, port } });
            if (engine.httpServer != nullptr)
            {
                engine.httpServer->enabled = enabled;
                engine.httpServer->port = port;
            }
            engine.reconnectHttpServer();
            if (remoteControlPopup != nullptr)
                showListening (*remoteControlPopup, engine);
        };
        // Both servers answer other machines, or this one only; the HTTP server then wants the token.
        popup->onLanAccessToggled = [this] (bool on)
        {
            // One switch stored under two keys, so both servers change together. That is why
            // reading the HTTP key alone is enough when the popup opens.
            saveSettings ({ { remote::keys::httpLanAccess, on }, { remote::keys::oscLanAccess, on } });
            engine.reconnectOscManager();
            engine.reconnectHttpServer();
            if (remoteControlPopup != nullptr)
            {
                showListening (*remoteControlPopup, engine);
                showLanAccess (*remoteControlPopup, on);
            }
        };
        popup->helpUrl = dialogUserSettings() != nullptr ? dialogUserSettings()->getValue ("remoteControlHelpUrl") : juce::String();
    }
    auto& popup = *remoteControlPopup;
    if (popup.isVisible())
        return popup.close();

    auto* s = dialogUserSettings();
    // Without stored values both servers count as on, with port 9000 for OSC and 8080 for HTTP,
    // while LAN access counts as off.
    const bool osc = s != nullptr ? s->getBoolValue (remote::keys::oscControlEnabled, true) : true;
    const bool http = s != nullptr ? s->getBoolValue (remote::keys::httpEnabled, true) : true;
    const int oscPort = s != nullptr ? s->getIntValue (remote::keys::oscReceiverPort, 9000) : 9000;
    const int httpPort = s != nullptr ? s->getIntValue (remote::keys::httpPort, 8080) : 8080;
    const bool lan = s != nullptr && s->getBoolValue (remote::keys::httpLanAccess, false);
    // The main switch shows on when at least one server is on, although using it sets both.
    popup.setRemoteControlEnabled (osc || http);
    popup.setOscState (osc, oscPort);
    popup.setHttpState (http, httpPort);
    popup.setServerIp (remote::getLocalIpAddress());
    showListening (popup, engine);
    showLanAccess (popup, lan);

    const auto [anchor, titleBarBottom] = remoteControlAnchor();
    popup.showPopup (window, anchor, titleBarBottom);
    // Under the button wherever the window goes (a resize moves the button with the right edge).
    keepOverWindow (popup, [this, &popup] (juce::Rectangle<int>)
    {
        const auto [button, barBottom] = remoteControlAnchor();
        return popup.getBounds().withPosition (RemoteControlPopup::placeUnder (button, barBottom));
    });
}

// Gives the button's screen rectangle and the bottom edge of the title bar. It is asked again
// whenever the popup is placed, so it must reflect the window's present position.
std::pair<juce::Rectangle<int>, int> DialogManager::remoteControlAnchor() const
{
    if (hooks.remoteControlAnchor)
        return hooks.remoteControlAnchor();
    const auto w = window.getScreenBounds();
    // Used without the hook: a 40 by 32 button whose left edge is 60 pixels in from the window's
    // right side. For a window at 100,50 that is 1200 wide, the button is at 1240,50 and the bar
    // ends at 82.
    return { { w.getRight() - 60, w.getY(), 40, 32 }, w.getY() + 32 };
}

// Shows the code only when the HTTP server runs, answers the LAN and has a token. The conditions
// are tested in that order, so the user hears about the first one missing.
void DialogManager::showDownloadQrCode (const MusicFile& track)
{
    auto warn = [] (const char* key, NotificationToast::Style::Type type)
    {
        NotificationManager::getInstance().showSystemNotification (TRANS ("DownloadByQRCode"), TRANS (key), type, nullptr, {}, {}, {});
    };
    auto* server = engine.httpServer.get();
    if (server == nullptr || ! server->isRunning())
        return warn ("QrNeedHttpServer", NotificationToast::Style::Warning);
    // A server that listens on this machine only cannot be reached from a phone; once LAN access
    // is on, the link carries the token the download route accepts in its query.
    if (! server->lanAccess)
        return warn ("QrNeedLanAccess", NotificationToast::Style::Warning);
    const auto token = remote::HttpServer::knownLanToken();
    // The request starts this method over once a token arrives, and so repeats the server and LAN
    // tests, which may have changed meanwhile. An empty answer ends the attempt without a message.
    if (token.isEmpty())
    {
        // Read from the keyring first (never waited for here); the code follows once it is known.
        remote::HttpServer::requestLanToken ([safe = juce::Component::SafePointer<juce::Component> (&window), this, track] (const juce::String& t)
        {
            if (t.isNotEmpty())
                juce::MessageManager::callAsync ([safe, this, track] { if (safe != nullptr) showDownloadQrCode (track); });
        });
        return;
    }
    // Uses the port the server reports as its actual one, not the configured one, since the phone
    // has to reach the socket that is open.
    const auto link = remote::downloadLink (remote::getLocalIpAddress(), server->getActualPort(), track.filePath, token);

    if (qrCodePopup == nullptr)
        qrCodePopup = std::make_unique<QRCodePopup>();
    // The title "Blue" by "Ann" reads "Blue - Ann". Without a title the file name stands alone,
    // and the artist is not added to it.
    auto title = track.title.isNotEmpty() ? track.title : juce::File (track.filePath).getFileName();
    if (track.title.isNotEmpty() && track.artist.isNotEmpty())
        title << " - " << track.artist;
    // Content that can't be turned into a code is reported here, before the popup is shown.
    if (! qrCodePopup->setContent (title, link))
        return warn ("QrEncodeFailed", NotificationToast::Style::Error);
    qrCodePopup->showPopup (window);
    keepCentredOverWindow (*qrCodePopup);
}

//==================================================================================================
// Content store

void DialogManager::showStore (const juce::String& category)
{
    if (storeWindow == nullptr)
    {
        StoreWindow::Callbacks callbacks;
        juce::WeakReference<DialogManager> self (this);
        callbacks.onApplyWallpaper = [self] (const juce::File& folder)
        {
            if (auto* d = self.get())
                d->applyWebWallpaperDir (folder);
        };
        callbacks.onInstalled = [self] (const juce::String& installedCategory)
        {
            // A newly installed item of this category has to appear in the settings, so their
            // content is built again. A panel not made yet needs nothing, as showSettings builds
            // the content anyway.
            if (auto* d = self.get())
                if (installedCategory == "npskin" && d->settingsPanel != nullptr)
                    d->settingsPanel->buildContent();
        };
        callbacks.onUsePrompt = [self] (const juce::String& title, const juce::String& promptCategory, const juce::String& content)
        {
            if (auto* d = self.get())
                if (d->onPromptFromStore)
                    d->onPromptFromStore (title, promptCategory, content);
        };
        storeWindow = std::make_unique<StoreWindow> (std::move (callbacks));
        // Four fifths of the main window, but at least 960 by 600: a window 1500 wide gives 1200,
        // one 1000 wide gives 960 instead of 800. Set only when the store window is made, so later
        // openings keep its size.
        const auto w = juce::jmax (960, window.getWidth() * 4 / 5), h = juce::jmax (600, window.getHeight() * 4 / 5);
        storeWindow->setSize (w, h);
    }
    storeWindow->openCategory (category);
}

// A page in the dist folder wins over one in the folder itself. The fallback is returned without a
// look at the disk, so the caller has to check that it exists.
juce::File DialogManager::webWallpaperEntry (const juce::File& folder)
{
    const auto dist = folder.getChildFile ("dist").getChildFile ("index.html");
    return dist.existsAsFile() ? dist : folder.getChildFile ("index.html");
}

// Applies an installed page folder as the wallpaper and brings an existing wallpaper window in
// line with it. False when the folder has no entry page, when no wallpaper manager is set, or when
// the wallpaper is still off afterwards.
bool DialogManager::applyWebWallpaperDir (const juce::File& folder)
{
    const auto entry = webWallpaperEntry (folder);
    if (! entry.existsAsFile() || wallpaperManager == nullptr)
        return false;
    const auto url = juce::URL (entry).toString (false);
    // The type comes first, since an address is not loaded into open windows while the image or
    // video type is set. Switching on comes last, so that new windows are built with the right
    // type and page.
    wallpaperManager->setWallpaperType (0);
    wallpaperManager->setWebWallpaperUrl (url);
    if (! wallpaperManager->isEnabled())
    {
        wallpaperManager->setEnabled (true);
        // Lit from the state read back, not from the request, so the button stays dark when
        // switching on did not succeed.
        if (hooks.setWallpaperLit)
            hooks.setWallpaperLit (wallpaperManager->isEnabled());
    }
    wallpaperManager->saveState (dialogUserSettings());
    if (wallpaperWindow != nullptr)
    {
        auto& c = wallpaperWindow->getContent();
        if (! c.enableToggle.isOn())
        {
            c.enableToggle.setOn (true);
            c.enableToggle.startToggleAnimation();
        }
        // Combo ids are the wallpaper type plus one, so id 1 is type 0, the web page. The type and
        // the address are set without notification, as the manager already has both and would
        // otherwise be told again.
        c.typeCombo.setSelectedId (1, juce::dontSendNotification);
        c.updateVisibilityForType();
        c.webUrlEditor.setText (url, false);
        // A preset is identified by its folder's full path. It is selected before the cards are
        // refreshed, so that the refresh draws the new selection.
        wallpaperWindow->setSelectedPreset (folder.getFullPathName());
        c.refreshPresetCards (c.presetCards, c.currentPresetFilter());
        c.resized();
    }
    return wallpaperManager->isEnabled();
}
