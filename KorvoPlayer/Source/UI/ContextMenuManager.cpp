/*
 * Builds the right-click menus for tracks, multiple selections and library folders, and the tray
 * menu, then turns the chosen row into a call to one of the owner's callbacks or to the engine.
 * Each menu is a pair: a build function gives its rows ids, and the matching handle function
 * switches on the same ids. The show functions first store what the menu is about, because the
 * handlers run later, when a row is picked. The playback events at the end keep the tray window's
 * track and play state current while it is open.
 */
#include "UI/ContextMenuManager.h"
#include "Platform/FileManagerReveal.h"
#include "UI/Theme/SvgIcons.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace
{
using Item = TrayMenuWindow::MenuItem;

// Goes through fromUTF8 because juce::String's plain const char* constructor expects ASCII, and
// the icon strings below hold multi-byte characters.
juce::String emoji (const char* utf8) { return juce::String::fromUTF8 (utf8); }

// UTF-8 bytes written as escapes, so they do not depend on the encoding the source is saved or
// compiled in. They are raw bytes: pass them through row() or emoji(), not straight to a
// juce::String.
const char* const playIcon = "\xe2\x96\xb6\xef\xb8\x8f";
const char* const heartIcon = "\xe2\x9d\xa4";
const char* const nextIcon = "\xe2\x8f\xad";
const char* const plusIcon = "\xe2\x9e\x95";
const char* const folderIcon = "\xf0\x9f\x93\x82";
const char* const noteIcon = "\xf0\x9f\x8e\xb5";
const char* const clipboardIcon = "\xf0\x9f\x93\x8b";
const char* const windowIcon = "\xf0\x9f\x97\x97";
const char* const saveIcon = "\xf0\x9f\x92\xbe";
const char* const phoneIcon = "\xf0\x9f\x93\xb1";
const char* const binIcon = "\xf0\x9f\x97\x91";
const char* const brokenHeartIcon = "\xf0\x9f\x92\x94";
const char* const upIcon = "\xe2\x86\x91";
const char* const downIcon = "\xe2\x86\x93";
const char* const refreshIcon = "\xf0\x9f\x94\x84";
const char* const knobsIcon = "\xf0\x9f\x8e\x9b";
// Tray rows: line icons standing in for the system symbols.
const char* const screenIcon = "\xf0\x9f\x96\xa5";
const char* const slidersIcon = "\xf0\x9f\x8e\x9a";
const char* const pictureIcon = "\xf0\x9f\x96\xbc";
const char* const lightIcon = "\xf0\x9f\x92\xa1";
const char* const powerIcon = "\xe2\x8f\xbb";

// The label is a translation key: TRANS looks it up and gives back the key itself when no
// translation is loaded for it. Text that is already final, such as a song title, must use
// Item::row directly. A null icon leaves the icon text empty.
Item row (int id, const char* icon, const char* key, bool enabled = true, bool danger = false)
{
    return Item::row (id, icon != nullptr ? emoji (icon) : juce::String(), TRANS (key), enabled, danger);
}

// Calling an empty std::function throws, so a callback the owner did not set turns its row into a
// no-op.
template <typename Fn, typename... Args>
void call (const Fn& fn, Args&&... args)
{
    if (fn)
        fn (std::forward<Args> (args)...);
}
} // namespace

// The engine may be null: the tray's transport choices check for it before use.
ContextMenuManager::ContextMenuManager (Callbacks cb, PlaybackEngine* e) : callbacks (std::move (cb)), engine (e)
{
    // The tray icons are made once and kept here, since refreshTrayWindow hands the window plain
    // pointers to them.
    const auto white = juce::Colours::white;
    trayPrevIcon = SvgIcons::createPrevIcon (28.0f, white, 0xD4);
    trayPlayIcon = SvgIcons::createPlayIcon (28.0f, white, 255);
    trayPauseIcon = SvgIcons::createPauseIcon (28.0f, white, 255);
    trayNextIcon = SvgIcons::createNextIcon (28.0f, white, 0xD4);
}

// Closes whatever is still open before the members go. A choice that arrives later finds its weak
// reference null and does nothing.
ContextMenuManager::~ContextMenuManager()
{
    for (auto* w : { &sidebarMenu, &trackMenu, &trayWindow })
        w->hide();
}

// The rows and their handler are set together before the window shows, so a window shared by two
// menus cannot send one menu's ids to the other's handler.
void ContextMenuManager::present (TrayMenuWindow& window, const juce::Array<Item>& menuItems, juce::Point<int> at,
                                  std::function<void (int)> onChosen)
{
    window.setMenu (menuItems, std::move (onChosen));
    window.showAtPointer (at.x, at.y);
}

//==================================================================================================
// Track menu

juce::Array<Item> ContextMenuManager::buildTrackMenu() const
{
    // These ids are answered by handleTrackChoice. The selection menu uses the same window but
    // gives some numbers another meaning: 11 queues the track here and removes favourites there,
    // 12 is play next here and add to queue there. Change an id in the builder and its own handler
    // together.
    juce::Array<Item> items { row (1, playIcon, "Play"),
                              row (2, heartIcon, "AddToPlaylist"),
                              row (12, nextIcon, "Play Next"),
                              row (11, plusIcon, "AddToQueue"),
                              Item::separatorRow(),
                              row (4, folderIcon, "OpenFileLocation"),
                              row (3, noteIcon, "SearchLyrics"),
                              row (5, clipboardIcon, "Properties"),
                              row (7, windowIcon, "OpenWithDefaultApp"),
                              row (6, clipboardIcon, "CopyFilePath"),
                              row (8, clipboardIcon, "CopySongNameArtist"),
                              row (9, saveIcon, "SaveAlbumArt"),
                              row (13, phoneIcon, "DownloadByQRCode"),
                              Item::separatorRow() };

    // The row for removing from a playlist appears when the current index points at a playlist
    // that has tracks. An index of -1, or one past the end, leaves it out.
    if (callbacks.getPlaylistItems && callbacks.getCurrentPlaylistIndex)
    {
        const auto lists = callbacks.getPlaylistItems();
        const int index = callbacks.getCurrentPlaylistIndex();
        if (juce::isPositiveAndBelow (index, lists.size()) && ! lists.getReference (index).trackPaths.isEmpty())
            items.add (row (14, binIcon, "RemoveFromPlaylist"));
    }
    items.add (row (10, binIcon, "Delete", true, true));
    return items;
}

// The file and row are stored before the menu opens, because the handler receives nothing but the
// chosen id.
void ContextMenuManager::showPlaylistMenu (const MusicFile& file, int r, juce::Point<int> screenPosition)
{
    menuFile = file;
    menuRow = r;
    // The choice comes after this function has returned, so the lambda holds a weak reference
    // instead of a bare this.
    juce::WeakReference<ContextMenuManager> self (this);
    present (trackMenu, buildTrackMenu(), screenPosition, [self] (int id)
    {
        if (self != nullptr)
            self->handleTrackChoice (id);
    });
}

void ContextMenuManager::handleTrackChoice (int id)
{
    // Local copies, so a callback that opens another track menu and replaces menuFile and menuRow
    // does not change what this choice works on.
    const auto file = menuFile;
    const auto r = menuRow;
    switch (id)
    {
        case 1: call (callbacks.onPlayTrack, r); break;
        case 2: call (callbacks.onAddToPlaylist, juce::Array<MusicFile> { file }); break;
        case 3: call (callbacks.onSearchLyrics, file); break;
        case 4:
            // juce::File asserts in debug builds when given a relative path, so the path is tested
            // before a File is made from it. An entry that is not an existing local file, such as
            // a stream address, is ignored.
            if (file.filePath.isNotEmpty() && juce::File::isAbsolutePath (file.filePath) && juce::File (file.filePath).existsAsFile())
                FileManagerReveal::reveal (juce::File (file.filePath));
            break;
        case 5: call (callbacks.onShowTrackProperties, file); break;
        case 6: call (callbacks.onCopyFilePath, file); break;
        case 7: call (callbacks.onOpenWithDefaultApp, file); break;
        case 8: call (callbacks.onCopySongNameArtist, file); break;
        case 9: call (callbacks.onSaveAlbumArt, file); break;
        case 10: call (callbacks.onDeleteTrack, file, r); break;
        case 11: call (callbacks.onAddToQueue, file); break;
        case 12: call (callbacks.onPlayNext, file); break;
        case 13: call (callbacks.onDownloadByQRCode, file); break;
        case 14: call (callbacks.onRemoveFromPlaylist, file, r); break;
        default: break;
    }
}

//==================================================================================================
// Selection menu

juce::Array<Item> ContextMenuManager::buildSelectionMenu (int count) const
{
    // Built with Item::row because just the text part is a translation key. The number is put
    // straight in front of it with no space added, so any gap has to come from the translation. Id
    // 0 and the disabled state make it a heading.
    auto header = Item::row (0, {}, juce::String (count) + TRANS ("ItemsSelected"), false);
    return { header,
             Item::separatorRow(),
             row (2, heartIcon, "AddToPlaylist"),
             row (12, plusIcon, "AddToQueue"),
             row (11, brokenHeartIcon, "RemoveFromFavorites"),
             row (3, noteIcon, "SearchLyrics"),
             row (6, clipboardIcon, "CopyFilePath"),
             row (8, clipboardIcon, "CopySongNameArtist"),
             row (9, saveIcon, "SaveAlbumArt"),
             Item::separatorRow(),
             row (10, binIcon, "Delete", true, true) };
}

void ContextMenuManager::showPlaylistMenuMulti (const juce::Array<MusicFile>& files, const juce::Array<int>& rows,
                                                juce::Point<int> screenPosition)
{
    selectedFiles = files;
    selectedRows = rows;
    // A selection of one gets the full single-track menu, with rows such as play and properties
    // that the selection menu lacks. Without a row number it falls back to row 0.
    if (files.size() == 1)
    {
        showPlaylistMenu (files.getReference (0), rows.isEmpty() ? 0 : rows[0], screenPosition);
        return;
    }
    juce::WeakReference<ContextMenuManager> self (this);
    present (trackMenu, buildSelectionMenu (files.size()), screenPosition, [self] (int id)
    {
        if (self != nullptr)
            self->handleSelectionChoice (id);
    });
}

void ContextMenuManager::handleSelectionChoice (int id)
{
    // The batch callbacks get the whole list in one call, not one call per file.
    const auto files = selectedFiles;
    switch (id)
    {
        case 2: call (callbacks.onAddToPlaylist, files); break;
        case 3: call (callbacks.onSearchLyricsBatch, files); break;
        case 6: call (callbacks.onCopyFilePaths, files); break;
        case 8: call (callbacks.onCopySongNamesArtists, files); break;
        case 9: call (callbacks.onSaveAlbumArtBatch, files); break;
        case 10: call (callbacks.onDeleteTracks, files, selectedRows); break;
        case 11: call (callbacks.onRemoveFromFavorites, files); break;
        case 12: call (callbacks.onAddToQueueBatch, files); break;
        default: break;
    }
}

//==================================================================================================
// Folder menu

juce::Array<Item> ContextMenuManager::buildFolderMenu (int folderIndex, int folderCount) const
{
    // Moving is offered just where there is a neighbour to swap with. With three folders, index 0
    // can only move down, index 2 can only move up and index 1 can do both. An index of -1, a
    // folder outside the list, disables both rows.
    return { row (2, folderIcon, "OpenFolder"),
             row (3, clipboardIcon, "Properties"),
             Item::separatorRow(),
             row (4, upIcon, "MoveUp", folderIndex > 0),
             row (5, downIcon, "MoveDown", folderIndex >= 0 && folderIndex < folderCount - 1),
             Item::separatorRow(),
             row (6, refreshIcon, "RescanFolder"),
             row (7, refreshIcon, "RescanAllFolders"),
             row (8, knobsIcon, "BatchConvert"),
             Item::separatorRow(),
             row (1, binIcon, "RemoveFolder", true, true) };
}

void ContextMenuManager::showSidebarMenu (int folderIndex, juce::Point<int> screenPosition, const juce::Array<juce::File>& folders,
                                          const juce::File& folder)
{
    // The list, index and folder are captured by value, so the choice is resolved against the
    // folders as they were when the menu opened, even if the library changes meanwhile.
    juce::WeakReference<ContextMenuManager> self (this);
    present (sidebarMenu, buildFolderMenu (folderIndex, folders.size()), screenPosition,
             [self, folderIndex, folders, folder] (int id)
             {
                 if (self != nullptr)
                     self->handleFolderChoice (id, folderIndex, folders, folder);
             });
}

void ContextMenuManager::handleFolderChoice (int id, int folderIndex, const juce::Array<juce::File>& folders, const juce::File& folder)
{
    // Guards the choices that look a folder up in the list. A sub-folder comes with an index
    // outside it and is handled by its own path.
    const bool inList = juce::isPositiveAndBelow (folderIndex, folders.size());
    switch (id)
    {
        case 1:
            // The folder of the list the menu was opened on; the callback confirms and removes
            // it by that path.
            if (inList)
                call (callbacks.onRemoveFolder, folders[folderIndex]);
            break;
        case 2:
            // The clicked folder comes first; the list entry at the index is the fallback when
            // that folder does not exist on disk.
            if (folder.isDirectory())
                FileManagerReveal::reveal (folder);
            else if (inList && folders[folderIndex].isDirectory())
                FileManagerReveal::reveal (folders[folderIndex]);
            break;
        case 3:
            // A sub-folder is in no list of library folders: it goes by its path.
            if (callbacks.onShowFolderPropertiesPath && folder.isDirectory())
                callbacks.onShowFolderPropertiesPath (folder);
            else if (inList)
                call (callbacks.onShowFolderProperties, folderIndex);
            break;
        case 4: call (callbacks.onMoveFolderUp, folderIndex); break;
        case 5: call (callbacks.onMoveFolderDown, folderIndex); break;
        case 6:
            // The path version is preferred because it also works for a sub-folder. The index
            // version serves when that callback is unset or the folder is not on disk. Batch
            // conversion below chooses the same way.
            if (callbacks.onRescanFolderPath && folder.getFullPathName().isNotEmpty() && folder.isDirectory())
                callbacks.onRescanFolderPath (folder.getFullPathName());
            else
                call (callbacks.onRescanFolder, folderIndex);
            break;
        case 7: call (callbacks.onRescanAllFolders); break;
        case 8:
            if (callbacks.onBatchConvertFolderPath && folder.isDirectory())
                callbacks.onBatchConvertFolderPath (folder);
            else
                call (callbacks.onBatchConvertFolder, folderIndex);
            break;
        default: break;
    }
}

//==================================================================================================
// Tray menu

juce::Array<Item> ContextMenuManager::buildTrayMenu() const
{
    juce::Array<Item> items;
    // Recent tracks first: a heading, a row each (a file that is gone is shown, not playable).
    if (callbacks.getRecentEntries)
    {
        items.add (row (0, nullptr, "RecentPlays", false));
        const auto recent = callbacks.getRecentEntries (maxRecentRows);
        if (recent.isEmpty())
            items.add (row (0, nullptr, "NoRecentPlays", false));
        for (int i = 0; i < juce::jmin (recent.size(), maxRecentRows); ++i)
        {
            const auto& e = recent.getReference (i);
            // A path that is not absolute becomes an empty File, which avoids the debug assertion
            // and reports that it does not exist, so its row is disabled.
            const juce::File file (juce::File::isAbsolutePath (e.filePath) ? e.filePath : juce::String());
            // An untitled entry shows its file name without the extension, and the artist is added
            // only when known: "Song" by "Band" gives "Song  -  Band", while an untitled a.flac
            // with no artist gives "a".
            const auto title = (e.title.isNotEmpty() ? e.title : file.getFileNameWithoutExtension())
                               + (e.artist.isNotEmpty() ? "  -  " + e.artist : juce::String());
            // The id is the entry's position added to firstRecentId, which handleTrayChoice
            // subtracts again to find the path. The title is not a translation key, so row() is
            // bypassed.
            items.add (Item::row (firstRecentId + i, {}, title, file.existsAsFile()));
        }
        items.add (Item::separatorRow());
    }
    // The owner's answer wins; windowShown, which follows the show and hide choices made here,
    // stands in when that callback is unset. One of the two rows is offered, never both.
    if (callbacks.isWindowShown ? callbacks.isWindowShown() : windowShown)
        items.add (row (8, screenIcon, "HideWindow"));
    else
        items.add (row (1, screenIcon, "ShowWindow"));
    items.add (row (7, slidersIcon, "Open DSP"));
    // Without the query callback the wallpaper counts as off, so the row offers to enable it.
    const bool wallpaper = callbacks.isWallpaperEnabled && callbacks.isWallpaperEnabled();
    items.add (row (9, pictureIcon, wallpaper ? "DisableWallpaper" : "EnableWallpaper"));
    auto keepAwake = row (10, lightIcon, "KeepScreenOn");
    keepAwake.ticked = callbacks.isKeepScreenOn && callbacks.isKeepScreenOn();
    items.add (keepAwake);
    items.add (Item::separatorRow());
    items.add (row (3, powerIcon, "Exit"));
    return items;
}

void ContextMenuManager::refreshTrayWindow()
{
    trayWindow.updateTrayContent (trayIndex, trayFile, trayIsPlaying, trayPrevIcon.get(), trayPlayIcon.get(),
                                  trayPauseIcon.get(), trayNextIcon.get());
    // Set after updateTrayContent so that call cannot replace it. With no current track or an
    // empty title, the window's title is left as that call left it.
    if (trayIndex >= 0 && trayFile.title.isNotEmpty())
        trayWindow.title = trayFile.title;
}

// Stores the track state first, because refreshTrayWindow reads it from the members. The rows,
// handler and content are all in place before the window is shown.
void ContextMenuManager::showTrayMenu (int currentIndex, const MusicFile& currentFile, bool isPlaying, juce::Point<int> screenPosition)
{
    trayIndex = currentIndex;
    trayFile = currentFile;
    trayIsPlaying = isPlaying;

    juce::WeakReference<ContextMenuManager> self (this);
    // Remembers the paths in the order the callback lists them, which must match the order
    // buildTrayMenu gets for its rows: choosing firstRecentId + 2 plays the third path.
    trayRecentPaths.clear();
    if (callbacks.getRecentEntries)
        for (const auto& e : callbacks.getRecentEntries (maxRecentRows))
            trayRecentPaths.add (e.filePath);
    trayWindow.items = buildTrayMenu();
    // The window is reused, so the row hovered at the last opening must not show as hovered now.
    trayWindow.hoveredId = 0;
    refreshTrayWindow();
    trayWindow.onItemChosen = [self] (int id)
    {
        if (self != nullptr)
            self->handleTrayChoice (id);
    };
    trayWindow.showAt (screenPosition.x, screenPosition.y);
}

void ContextMenuManager::handleTrayChoice (int id)
{
    // Recent rows are taken first and return, so their id range must not overlap the fixed ids in
    // the switch below.
    if (id >= firstRecentId && id < firstRecentId + trayRecentPaths.size())
    {
        // Checked again at the time of the choice, since a file that was there when the menu
        // opened may have been moved or deleted since.
        if (juce::File::isAbsolutePath (trayRecentPaths[id - firstRecentId]) && juce::File (trayRecentPaths[id - firstRecentId]).existsAsFile())
            call (callbacks.onPlayRecent, trayRecentPaths[id - firstRecentId]);
        return;
    }
    switch (id)
    {
        case 1:
            windowShown = true;
            call (callbacks.onShowWindow);
            break;
        case 3: call (callbacks.onExit); break;
        // Ids 4 to 6 belong to no row of buildTrayMenu. They drive the engine directly instead of
        // going through a callback, and do nothing when there is no engine.
        case 4:
            if (engine != nullptr)
                engine->playPauseToggle();
            break;
        case 5:
            if (engine != nullptr)
                engine->playPreviousFile();
            break;
        case 6:
            if (engine != nullptr)
                engine->playNextFile();
            break;
        case 7: call (callbacks.onOpenDsp); break;
        case 8:
            windowShown = false;
            call (callbacks.onHideWindow);
            break;
        case 9:
            // Asks for the opposite of the state at this moment, not of the one shown when the
            // menu was built. Without a query callback it asks for on every time. The keep-awake
            // choice works the same way.
            if (callbacks.onSetWallpaperEnabled)
                callbacks.onSetWallpaperEnabled (callbacks.isWallpaperEnabled ? ! callbacks.isWallpaperEnabled() : true);
            break;
        case 10:
            if (callbacks.onSetKeepScreenOn)
                callbacks.onSetKeepScreenOn (callbacks.isKeepScreenOn ? ! callbacks.isKeepScreenOn() : true);
            break;
        default: break;
    }
}

// The state is stored even while the window is hidden, but redrawn only when it is visible; the
// next showTrayMenu brings its own values.
void ContextMenuManager::setTrayPlaying (bool playing)
{
    trayIsPlaying = playing;
    if (trayWindow.isVisible())
        refreshTrayWindow();
}

// The started file is ignored here: the track shown comes from onCurrentFileChanged.
void ContextMenuManager::onPlaybackStarted (const MusicFile&) { setTrayPlaying (true); }
void ContextMenuManager::onPlaybackResumed() { setTrayPlaying (true); }
void ContextMenuManager::onPlaybackPaused() { setTrayPlaying (false); }
// Stopping changes just the play state; the last track stays in the tray window until the current
// file changes.
void ContextMenuManager::onPlaybackStopped() { setTrayPlaying (false); }

// File and index are updated together before the refresh, as the window's title depends on both.
void ContextMenuManager::onCurrentFileChanged (const MusicFile& file, int index)
{
    trayFile = file;
    trayIndex = index;
    if (trayWindow.isVisible())
        refreshTrayWindow();
}
