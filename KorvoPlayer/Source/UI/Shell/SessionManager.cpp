#include "UI/Shell/SessionManager.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Controls/WatchedComponent.h"
#include "Library/AudioMetadataReader.h"
#include "Library/PlaybackHistory.h"
#include "Library/MusicLibrary.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/WindowGeometry.h"
#include "Utils/AppPaths.h"
#include "Utils/ErrorLogger.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"

#include <cmath>

SessionManager::SessionManager (Host h) : host (std::move (h))
{
    host.window.addComponentListener (this);
    watchTopLevelWindow();
    host.engine.addPlaybackListener (this);
}

SessionManager::~SessionManager()
{
    host.engine.removePlaybackListener (this);
    if (auto* window = watchedWindow.getComponent())
        window->removeComponentListener (this);
    host.window.removeComponentListener (this);
}

void SessionManager::watchTopLevelWindow()
{
    auto* top = host.window.getTopLevelComponent();
    watchComponent (watchedWindow, top == &host.window ? nullptr : top, *this);
}

void SessionManager::componentParentHierarchyChanged (juce::Component& c)
{
    if (&c == &host.window)
        watchTopLevelWindow();
}

void SessionManager::componentMovedOrResized (juce::Component& c, bool, bool)
{
    // A drag moves the window many times a second: its state is taken once it rests.
    if (&c == watchedWindow.getComponent())
        startTimer (windowStateDelayMs);
}

void SessionManager::componentBeingDeleted (juce::Component& c)
{
    if (&c != watchedWindow.getComponent())
        return;
    c.removeComponentListener (this);
    watchedWindow = nullptr;
    stopTimer();
}

void SessionManager::timerCallback()
{
    stopTimer();
    storeMainWindowState();
}

void SessionManager::onVolumeChanged (float)
{
    // The level itself, also while muted: a muted player comes back at the level the user had.
    // The level a start reads back (kept as a float) is no change: a start writes nothing.
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    const auto volume = (double) host.engine.volumeLinear;
    if (settings != nullptr
        && std::abs (settings->getDoubleValue (SettingsKeys::lastVolumeLinear, SettingsDefaults::lastVolumeLinear) - volume) > 1.0e-6)
        settings->setValue (SettingsKeys::lastVolumeLinear, volume);
}

void SessionManager::onPlaybackModeChanged (int mode)
{
    // The start's own restore announces the stored mode: nothing changes then, nothing is written.
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings != nullptr && mode >= PlaybackEngine::Sequential && mode <= PlaybackEngine::RepeatOne
        && ! (settings->containsKey (playbackModeKey) && settings->getIntValue (playbackModeKey, -1) == mode))
        settings->setValue (playbackModeKey, mode);
}

void SessionManager::restorePlaybackMode()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr || ! settings->containsKey (playbackModeKey))
        return;
    const auto text = settings->getValue (playbackModeKey).trim();
    const int stored = text.getIntValue();
    const bool valid = text.containsOnly ("0123456789") && text.isNotEmpty() && stored >= PlaybackEngine::Sequential
                       && stored <= PlaybackEngine::RepeatOne;
    const auto mode = valid ? (PlaybackEngine::PlaybackMode) stored : PlaybackEngine::Sequential;
    // Announced, so the buttons, the menu and the desktop's media controls show it.
    if (host.engine.playbackMode != (int) mode)
        host.engine.setPlaybackMode (mode);
}

juce::String SessionManager::computePlaybackContext (int sourceKind, int playlistIndex, const juce::String& personalPlaylistId)
{
    switch (sourceKind)
    {
        case allMusicView: return "view:allmusic:" + juce::String (playlistIndex);
        case playlistView: return "view:playlist:" + juce::String (playlistIndex);
        case historyList:  return "view:history";
        case personalList:
            return personalPlaylistId.isNotEmpty() ? "view:personal:" + personalPlaylistId : juce::String ("view:favorites");
        default: return {};
    }
}

juce::String SessionManager::computePlaybackContext() const
{
    auto& engine = host.engine;
    // A list handed over from a sidebar item is named by that item, whatever shows when a later
    // track of it starts. No page offers user playlists yet, so a personal list is always the favourites.
    const bool fromItem = engine.playbackSourceKind == playlistView && engine.currentPlaylistIndex >= 0;
    return computePlaybackContext (engine.playbackSourceKind, fromItem ? engine.currentPlaylistIndex : host.library.getCurrentViewIndex(), {});
}

void SessionManager::loadPlaybackState()
{
    restorePlaybackMode();
    // Without an output device the queue still comes back: quitting must not lose it.
    PlaybackEngine::SavedQueue saved;
    const auto queueFile = AppPaths::locate ("playQueue.txt");
    // A save killed before its rename leaves its temporary file; nothing else would remove it.
    korvo::safeio::removeLeftoverTemporaryFiles (queueFile);
    host.engine.readPlayQueueFile (queueFile, saved);
    const bool lastTrackBack = restoreLastPlayedFile (saved);
    restoreQueue (saved);
    if (! lastTrackBack)
        restoreLastPlayedFromQueue();

    auto& engine = host.engine;
    if (! engine.playbackFiles.isEmpty() && engine.playbackContext.isEmpty())
        engine.playbackContext = computePlaybackContext();
}

bool SessionManager::storeMainWindowState()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    auto* mainWindow = host.mainWindow ? host.mainWindow() : nullptr;
    if (settings == nullptr || mainWindow == nullptr)
        return false;
    auto& window = *mainWindow;
    auto state = window.getWindowStateAsString();
    const auto normal = window.getProperties()[WindowGeometry::restoredNormalStateProperty].toString();
    if (window.isFullScreen() && normal.isNotEmpty())
        state = "fs " + normal;
    settings->setValue (WindowGeometry::mainWindowStateKey, state);
    return true;
}

void SessionManager::saveMainWindowState()
{
    stopTimer();
    if (storeMainWindowState())
        SharedSettings::getAppProperties().getUserSettings()->saveIfNeeded();
}

bool SessionManager::storePage()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    auto* pages = host.pages ? host.pages() : nullptr;
    auto* sidebar = host.sidebar ? host.sidebar() : nullptr;
    // Before the start-up restore the page on show is not the user's choice.
    if (settings == nullptr || pages == nullptr || sidebar == nullptr || ! (host.isSessionRestored && host.isSessionRestored()))
        return false;
    const auto view = pages->getCurrentView();
    if (view == MainView::None)
        return false;
    settings->setValue (lastPageKey, (int) view);
    settings->setValue (lastPageEntryKey, sidebar->getCurrentPlaylistIndex());
    return true;
}

void SessionManager::savePage()
{
    if (storePage())
        SharedSettings::getAppProperties().getUserSettings()->saveIfNeeded();
}

void SessionManager::restorePage()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    auto* pages = host.pages ? host.pages() : nullptr;
    auto* sidebar = host.sidebar ? host.sidebar() : nullptr;
    if (settings == nullptr || pages == nullptr || sidebar == nullptr)
        return;
    const int stored = settings->getIntValue (lastPageKey, 0);
    if (stored < (int) MainView::Home || stored > (int) MainView::Playlists)
        return;
    const auto view = (MainView) stored;
    if (view == MainView::Favorites || view == pages->getCurrentView())
        return;
    if (view == MainView::PlaylistPanel)
    {
        const int entry = settings->getIntValue (lastPageEntryKey, -1);
        if (entry < 0 || entry >= host.library.getPlaylistItems().size())
            return;
        sidebar->setCurrentPlaylistIndex (entry);
        sidebar->restoreNavAndSidebarSelection (entry);
        pages->showPlaylistPanel (entry);
        return;
    }
    pages->showPageForView (view);
}

void SessionManager::savePlaybackPosition (double seconds)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr)
        return;
    const auto& path = host.engine.currentFile.filePath;
    settings->setValue (lastPlaybackPositionKey, path.isNotEmpty() && std::isfinite (seconds) ? juce::jmax (0.0, seconds) : 0.0);
    settings->setValue (lastPlaybackPositionFileKey, path);
    settings->saveIfNeeded();
}

bool SessionManager::restoreLastPlayedFile (const PlaybackEngine::SavedQueue& saved)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr)
        return false;

    auto& engine = host.engine;
    auto& library = host.library;

    const auto path = settings->getValue (SettingsKeys::lastPlayedFilePath, {});
    const int index = settings->getIntValue (SettingsKeys::lastPlayedPlaylistIndex, SettingsDefaults::lastPlayedPlaylistIndex);
    const auto volume = (float) settings->getDoubleValue (SettingsKeys::lastVolumeLinear, SettingsDefaults::lastVolumeLinear);
    if (volume >= 0.0f && volume <= 1.0f)
        engine.setVolumeLinear (volume);

    const juce::File file (path);
    if (path.isEmpty() || index < 0 || ! file.existsAsFile() || index >= library.getPlaylistItems().size())
        return false;

    library.updateViewPlaylist (index);
    engine.currentPlaylistIndex = index;

    bool readTags = true;
    if (const auto files = library.getViewPlaylistFiles())
    {
        for (int i = 0; i < files->size(); ++i)
        {
            if (files->getReference (i).filePath == path)
            {
                engine.currentFile = files->getReference (i);
                readTags = false;
                if (restoreEditedQueue (saved, *files))
                    break;
                engine.playbackFiles = *files;
                engine.currentIndex.store (i);
                engine.setPlaylistViewSource (index);
                break;
            }
        }
    }
    if (readTags)
    {
        engine.currentIndex.store (0);
        MusicFile record;
        record.filePath = path;
        record.fileName = file.getFileName();
        record.title = StringUtil::fallbackTitle (record.title, path);
        record.artist = "Unknown Artist";
        record.album = "Unknown Album";
        engine.currentFile = record;
        engine.setPlaylistViewSource (index);
    }
    loadRestoredTrack (readTags);
    return true;
}

bool SessionManager::restoreEditedQueue (const PlaybackEngine::SavedQueue& saved, const juce::Array<MusicFile>& view)
{
    // A queue kept as items has no view behind it (the user moved or removed entries): the
    // view's list would bring back what the user took out. It is taken when it agrees on the
    // last played track; the entries get the view's or the library's records where they exist.
    auto& engine = host.engine;
    const auto& path = engine.currentFile.filePath;
    if (saved.context.isNotEmpty() || ! juce::isPositiveAndBelow (saved.index, saved.items.size())
        || saved.items.getReference (saved.index).filePath != path)
        return false;

    std::unordered_map<juce::String, int> inView;
    inView.reserve ((size_t) view.size());
    for (int i = 0; i < view.size(); ++i)
        inView.emplace (view.getReference (i).filePath, i);

    auto list = saved.items;
    for (auto& entry : list)
    {
        MusicFile record;
        if (const auto found = inView.find (entry.filePath); found != inView.end())
            record = view.getReference (found->second);
        else if (! host.library.findFileByPath (entry.filePath, record))
            continue;
        if (record.coverArtCacheKey.isEmpty())
            record.coverArtCacheKey = entry.coverArtCacheKey;
        entry = record;
    }
    list.getReference (saved.index) = engine.currentFile;

    engine.playbackFiles = list;
    engine.currentIndex.store (saved.index);
    // Not a view's list: the context stays empty, so the next save keeps the items again.
    engine.playbackSourceKind = adHocList;
    return true;
}

void SessionManager::restoreLastPlayedFromQueue()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    auto& engine = host.engine;
    if (settings == nullptr || engine.playbackFiles.isEmpty() || engine.isSourceLoaded())
        return;
    // A list no view can rebuild (files opened, a remote's play request) keeps no sidebar index:
    // its last track is found in the queue the file brought back, at its index first.
    const auto last = settings->getValue (SettingsKeys::lastPlayedFilePath, {});
    int at = -1;
    if (last.isNotEmpty() && juce::File::isAbsolutePath (last) && juce::File (last).existsAsFile())
    {
        at = engine.currentIndex.load();
        if (! juce::isPositiveAndBelow (at, engine.playbackFiles.size()) || engine.playbackFiles.getReference (at).filePath != last)
        {
            at = -1;
            for (int i = 0; i < engine.playbackFiles.size() && at < 0; ++i)
                if (engine.playbackFiles.getReference (i).filePath == last)
                    at = i;
        }
    }
    if (at < 0)
    {
        // The last played track is stored as it changes, the queue only at a quit: after a
        // kill the track may be from a later queue. The queue's own current entry comes back
        // then, so the index never names an entry that is not the current file. A view's list
        // has its current file already.
        if (engine.currentFile.filePath.isNotEmpty())
            return;
        at = juce::jlimit (0, engine.playbackFiles.size() - 1, engine.currentIndex.load());
    }
    const auto path = engine.playbackFiles.getReference (at).filePath;

    // The queue file keeps paths only: the library's record has the tags, else the file has.
    MusicFile record;
    const bool known = host.library.findFileByPath (path, record);
    if (known)
    {
        if (record.coverArtCacheKey.isEmpty())
            record.coverArtCacheKey = engine.playbackFiles.getReference (at).coverArtCacheKey;
        engine.playbackFiles.getReference (at) = record;
    }
    engine.currentIndex.store (at);
    engine.currentFile = engine.playbackFiles.getReference (at);
    if (! juce::File::isAbsolutePath (path))
    {
        // A stream is not opened at start-up: it is the current entry, opened when played.
        engine.notifyCurrentFileChanged (engine.currentFile, at);
        return;
    }
    loadRestoredTrack (! known);
}

void SessionManager::loadRestoredTrack (bool readTags)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    auto& engine = host.engine;
    auto& library = host.library;
    const auto path = engine.currentFile.filePath;
    const juce::File file (path);

    const bool loaded = engine.loadAudioFile (path, &engine.currentFile);
    if (readTags && loaded)
    {
        try
        {
            if (std::unique_ptr<juce::AudioFormatReader> reader (engine.formatManager.createReaderFor (file)); reader != nullptr)
                AudioMetadataReader::populateMusicFile (reader.get(), engine.currentFile, file);
        }
        catch (const std::exception& e)
        {
            juce::ignoreUnused (e);
            ErrorLogger::logException ("Source/UI/Shell/SessionManager", 254, "Failed to read metadata for " + file.getFullPathName());
        }
    }

    // "Resume last playback": the track waits, paused, where the last run left it. A position
    // reached in another track (a later one started, then a kill) is not this track's.
    // A position stored without its track (an older run) is taken as the last played file's.
    if (loaded && settings != nullptr && settings->getBoolValue (SettingsKeys::resumeLastPlayback, false)
        && (! settings->containsKey (lastPlaybackPositionFileKey) || settings->getValue (lastPlaybackPositionFileKey) == path))
    {
        const double at = settings->getDoubleValue (lastPlaybackPositionKey, 0.0);
        if (at > 0.0 && std::isfinite (at))
            engine.seekToPosition (at);
    }

    engine.notifyCurrentFileChanged (engine.currentFile, engine.currentIndex.load());
    engine.notifyFavoriteStateChanged (path, library.isFavorite (path));

    // What a track start brings besides its sound, announced after the file: the file's
    // listeners reset the lyrics badge, the cover and the position to a new track's.
    engine.loadLyricsForCurrentTrack();
    if (! loaded)
        return;
    if (juce::File::isAbsolutePath (path))
        engine.loadAlbumArt (file, &engine.currentFile);
    // Paused, no progress tick runs: the bar is told once where the track waits.
    engine.notifyPlaybackProgress (engine.transportSource.getCurrentPosition(), engine.getTransportLengthSeconds());
}

void SessionManager::restoreQueue (const PlaybackEngine::SavedQueue& saved)
{
    auto& engine = host.engine;
    auto& library = host.library;

    if (! saved.items.isEmpty() && engine.playbackFiles.isEmpty())
    {
        // The file keeps paths and covers only: the entries the library knows get its record
        // (titles, artists, durations for the queue's rows); the others keep what the file gave.
        auto list = saved.items;
        for (auto& entry : list)
        {
            MusicFile record;
            if (! library.findFileByPath (entry.filePath, record))
                continue;
            if (record.coverArtCacheKey.isEmpty())
                record.coverArtCacheKey = entry.coverArtCacheKey;
            entry = record;
        }
        engine.playbackFiles = list;
        engine.currentIndex.store (saved.index >= 0 && saved.index < saved.items.size() ? saved.index : 0);
    }

    if (! engine.playbackFiles.isEmpty() || saved.context.isEmpty())
        return;

    const auto& ctx = saved.context;
    juce::Array<MusicFile> list;
    int kind = noSource;
    if (ctx.startsWith ("view:allmusic:") || ctx.startsWith ("view:playlist:"))
    {
        const int n = ctx.fromFirstOccurrenceOf ("view:", false, false).fromFirstOccurrenceOf (":", false, false).getIntValue();
        // An index past the sidebar's items yields nothing.
        if (n >= 0 && n < library.getPlaylistItems().size())
        {
            library.updateViewPlaylist (n);
            if (const auto files = library.getViewPlaylistFiles())
                list = *files;
            engine.currentPlaylistIndex = n;
        }
        kind = ctx.startsWith ("view:allmusic:") ? adHocList : playlistView;
    }
    else if (ctx == "view:favorites")
    {
        list = library.getFavoriteMusicFiles();
        kind = personalList;
    }
    else if (ctx.startsWith ("view:personal:"))
    {
        list = library.getPlaylistTracks (ctx.fromFirstOccurrenceOf ("view:personal:", false, false),
                                          library.getViewPlaylistSortMode());
        kind = personalList;
    }
    else if (ctx == "view:history" && engine.playbackHistory != nullptr)
    {
        for (const auto& entry : engine.playbackHistory->getRecent())
        {
            MusicFile record;
            if (! library.findFileByPath (entry.filePath, record))
            {
                record.filePath = entry.filePath;
                record.fileName = juce::File (entry.filePath).getFileName();
            }
            list.add (record);
        }
        kind = historyList;
    }

    if (list.isEmpty())
        return;

    const int index = juce::jlimit (0, list.size() - 1, saved.index);
    engine.playbackFiles = list;
    engine.currentIndex.store (index);
    engine.currentFile = list.getReference (index);
    if (kind == playlistView)
        engine.setPlaylistViewSource (engine.currentPlaylistIndex);
    else
        engine.playbackSourceKind = kind;
    engine.playbackContext = ctx;
    engine.notifyCurrentFileChanged (engine.currentFile, index);
    engine.notifyFavoriteStateChanged (engine.currentFile.filePath, library.isFavorite (engine.currentFile.filePath));
}

void SessionManager::loadRecentFilesLists()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    auto read = [settings] (juce::RecentlyOpenedFilesList& list, const char* key)
    {
        list.clear();
        list.setMaxNumberOfItems (maxRecentFiles);
        if (settings == nullptr)
            return;
        auto lines = juce::StringArray::fromLines (settings->getValue (key));
        lines.removeEmptyStrings();
        // The stored order is newest first; adding from the oldest keeps it.
        for (int i = lines.size(); --i >= 0;)
            if (juce::File::isAbsolutePath (lines[i])) // a damaged entry is dropped, not guessed at
                list.addFile (juce::File (lines[i]));
    };
    read (recentAudioFiles, recentAudioKey);
    read (recentWallpaperFiles, recentWallpaperKey);
}

void SessionManager::saveRecentFilesLists() const
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr)
        return;
    settings->setValue (recentAudioKey, recentAudioFiles.getAllFilenames().joinIntoString ("\n"));
    settings->setValue (recentWallpaperKey, recentWallpaperFiles.getAllFilenames().joinIntoString ("\n"));
    settings->saveIfNeeded();
}

void SessionManager::openRecentAudioFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;
    const juce::File file (path);
    if (file.isDirectory())
    {
        if (onOpenFolder)
            onOpenFolder (file);
        else if (host.importFolder)
            host.importFolder (file);
        return;
    }
    if (file.existsAsFile() && host.playFiles)
        host.playFiles ({ path });
}

int SessionManager::wallpaperKindFor (const juce::String& path)
{
    const auto ext = juce::File::createFileWithoutCheckingPath (path).getFileExtension().toLowerCase();
    if (juce::StringArray { ".mp4", ".mkv", ".avi", ".mov", ".wmv", ".webm" }.contains (ext))
        return 1;
    return ext == ".exe" ? 2 : 0;
}

void SessionManager::openRecentWallpaper (const juce::String& path)
{
    if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists())
    {
        if (onApplyWallpaper)
            onApplyWallpaper (path, wallpaperKindFor (path));
        else
            NotificationManager::getInstance().showInAppToast (&host.window, TRANS ("RecentWallpapers"), TRANS ("FeatureNotAvailable"),
                                                               NotificationToast::Style::Warning, {}, nullptr);
        return;
    }

    juce::Component::SafePointer<juce::Component> window (&host.window);
    const auto name = juce::File::createFileWithoutCheckingPath (path).getFileName();
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, TRANS ("WallpaperNotFound"),
                                        name + "\n" + TRANS ("MissingWallpaperHint"), TRANS ("Delete"), TRANS ("Cancel"),
                                        &host.window,
                                        juce::ModalCallbackFunction::create ([this, window, path] (int result)
                                        {
                                            if (result == 0 || window == nullptr)
                                                return;
                                            auto& list = recentWallpaperFiles;
                                            for (int i = list.getNumFiles(); --i >= 0;)
                                                if (list.getFile (i).getFullPathName() == path)
                                                    list.removeFile (list.getFile (i));
                                            saveRecentFilesLists();
                                            if (host.menuStateChanged)
                                                host.menuStateChanged();
                                        }));
}
