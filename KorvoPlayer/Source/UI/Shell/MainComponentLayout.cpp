// The main window's painting, layout, mouse handling and small window actions.
#include "UI/BatchFavoriteWindow.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Search/SearchManager.h"
#include "UI/History/HistoryPageComponent.h"
#include "UI/Shell/MainComponentInternal.h"
#include "UI/ContextMenuManager.h"
#include "UI/DialogManager.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/Shell/ImportManager.h"
#include "UI/ImportProgressOverlay.h"
#include "UI/NowPlayingPageComponent.h"
#include "Library/CoverManager.h"
#include "Library/LibraryFiles.h"
#include "UI/Properties/PropertiesWindow.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/TrackList/PlaylistExport.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/Video/VideoPageComponent.h"
#include "UI/TrackList/PlaylistsPageComponent.h"
#include "UI/Shell/SessionManager.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/Theme/Theme.h"
#include "UI/Shell/VisualizationManager.h"
#include "Web/WebViewPageSetup.h"
#include "UI/Controls/NotificationManager.h"
#include "Platform/FileDialog.h"
#include "Platform/PlatformUtils.h"
#include "Utils/AssetsManager.h"

using mainwindow::logLine;
using mainwindow::userSettings;

//==================================================================================================
// Pages and sidebar: the page manager owns the pages, the sidebar manager the sidebar's widgets.
void MainComponent::setupSidebar()
{
    int storedWidth = MainWindowLayout::defaultExpandedSidebarWidth;
    bool startCollapsed = false;
    if (auto* settings = userSettings())
    {
        storedWidth = settings->getIntValue (SidebarManager::sidebarExpandedWidthKey, MainWindowLayout::defaultExpandedSidebarWidth);
        startCollapsed = settings->getBoolValue (SidebarManager::sidebarCollapsedKey, false);
    }
    sidebarState.applySettings (storedWidth, startCollapsed);
    navModel.rowHeight = 30;
    navModel.selectedRowHeight = 36;
    navModel.expandSelected = true;

    juce::Component::SafePointer<MainComponent> safeThis (this);
    pageManager = std::make_unique<PageManager> (PageManager::Host {
        *this, navList, uiAnimatorUpdater,
        [safeThis] (float target) { if (safeThis != nullptr) safeThis->animateBottomBarTo (target); },
        [safeThis] { if (safeThis != nullptr) safeThis->ensureUIAnimationTimerRunning(); },
        [safeThis] { if (safeThis != nullptr) safeThis->keepChromeAndOverlaysOverPages(); } });

    // What the page left behind (its snapshot builds, the previous page's queries) goes back to
    // the system once the user has stopped switching. The page on show is the session's.
    pageManager->onPagePresented = [safeThis]
    {
        if (safeThis == nullptr)
            return;
        safeThis->heapRelease.noteActivity();
        if (safeThis->sessionManager != nullptr)
            safeThis->sessionManager->storePage();
    };

    sidebarManager = std::make_unique<SidebarManager> (SidebarManager::Host {
        *this, musicLibrary, playbackEngine, *pageManager, navModel, navList, sidebarState,
        [safeThis] { return safeThis != nullptr && safeThis->isVisualizationActive(); },
        [safeThis] { return safeThis != nullptr ? safeThis->bottomBarVisibility : 1.0f; } });
    sidebarManager->isLibraryLoaded = [safeThis] { return safeThis != nullptr && safeThis->libraryLoadedCalled; };
    sidebarManager->onWidthChanged = [safeThis]
    {
        if (safeThis != nullptr && safeThis->isLibraryLoadedForLayout())
            safeThis->layoutNow();
    };
    sidebarManager->setup();
    setupNowPlayingPage();
    setupHistoryPageFactory();
    setupRadioPage();
    setupDspPage();
    setupHomePage();
    setupStatisticsPageFactory();
    pageManager->createStartupPages();

    dialogManager->setFirstLaunchSetup (std::make_unique<FirstLaunchSetup> (FirstLaunchSetup::Host {
        *this, musicLibrary, *sidebarManager, playbackEngine.formatManager,
        [] (const juce::String& title, const juce::String& message)
        {
            NotificationManager::getInstance().showSystemNotification (title, message, NotificationToast::Style::Info, nullptr, {}, {}, {});
        },
        [safeThis] { return safeThis != nullptr && safeThis->titleBar != nullptr ? safeThis->titleBar->getBottom() : 0; } }));
    connectManagers();
}

void MainComponent::keepChromeAndOverlaysOverPages()
{
    bottomBar.toFront (false);
    if (sidebarManager != nullptr)
        sidebarManager->getDivider().toFront (false);
    // A toast shown before the page stays readable over it.
    NotificationManager::getInstance().raiseToastsOver (*this);
    // A page shown from code (a link, a restore, a remote command) while one of these is up goes
    // under it: the welcome panel and the import overlays stand over the whole content.
    juce::Component* overlays[] = { updateOverlay.get(), nullptr, nullptr, importOverlay.get() };
    if (auto* setup = getFirstLaunchSetup())
    {
        overlays[1] = setup->getWindow();
        overlays[2] = setup->getOverlay();
    }
    for (auto* overlay : overlays)
        if (overlay != nullptr && overlay->isVisible() && overlay->getParentComponent() == this)
            overlay->toFront (false);
}

void MainComponent::connectManagers()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Track lists: one cached page per sidebar index, presented through the page manager.
    PlaylistPanelManager::Host panelHost { *this, musicLibrary, &playbackEngine, &coverManager, panelPlaylistIndex };
    panelHost.hideCurrentView = [safeThis] { if (safeThis != nullptr) safeThis->pageManager->hideCurrentView(); };
    panelHost.onPanelShown = [safeThis]
    {
        if (safeThis == nullptr)
            return;
        // The panel manager already runs the page's own entrance. The video grid is a page of
        // the switcher too: the next page switch hides it.
        auto* panels = safeThis->playlistPanelManager.get();
        juce::Component* shown = panels->getCurrentPanel();
        if (auto* videos = panels->getVideoPage(); videos != nullptr && videos->isVisible())
            shown = videos;
        safeThis->pageManager->showPanelPage (shown, false);
    };
    panelHost.importDroppedFolder = [safeThis] (const juce::String& folder)
    {
        if (safeThis != nullptr && safeThis->importManager != nullptr)
            safeThis->importManager->loadFolder (juce::File (folder));
    };
    panelHost.showPlaylistsPage = [safeThis] { if (safeThis != nullptr) safeThis->pageManager->showPlaylistsPage(); };
    panelHost.syncNavSelectionForIndex = [safeThis] (int index)
    {
        if (safeThis != nullptr)
        {
            safeThis->sidebarManager->setCurrentPlaylistIndex (index);
            safeThis->sidebarManager->syncNavSelectionForIndex (index);
        }
    };
    panelHost.showTrackMenu = [safeThis] (const MusicFile& file, int row, juce::Point<int> where)
    {
        if (safeThis != nullptr && safeThis->contextMenuManager != nullptr)
            safeThis->contextMenuManager->showPlaylistMenu (file, row, where);
    };
    panelHost.showTracksMenu = [safeThis] (const juce::Array<MusicFile>& files, const juce::Array<int>& rows, juce::Point<int> where)
    {
        if (safeThis != nullptr && safeThis->contextMenuManager != nullptr)
            safeThis->contextMenuManager->showPlaylistMenuMulti (files, rows, where);
    };
    panelHost.deleteTrackFile = [safeThis] (const MusicFile& file, int row)
    {
        if (safeThis != nullptr)
            safeThis->dialogManager->deletePlaylistFile (file, row);
    };
    panelHost.animateBottomBarTo = [safeThis] (float target) { if (safeThis != nullptr) safeThis->animateBottomBarTo (target); };
    panelHost.playChosenFile = [safeThis] (const MusicFile& file, int row)
    {
        if (safeThis != nullptr)
            safeThis->playMusicFile (file, row, false, false);
    };
    panelHost.storePlayedListIndex = [] (int index)
    {
        if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        {
            settings->setValue (SettingsKeys::lastPlayedPlaylistIndex, index);
            settings->saveIfNeeded();
        }
    };
    playlistPanelManager = std::make_unique<PlaylistPanelManager> (std::move (panelHost));

    pageManager->setPanelHooks ({
        [safeThis] { return safeThis != nullptr ? safeThis->playlistPanelManager->getCurrentIndex() : -1; },
        [safeThis] (int index)
        {
            if (safeThis == nullptr)
                return;
            safeThis->panelPlaylistIndex = index;
            safeThis->playlistPanelManager->switchToPlaylistPanel (index);
        } });
    // All Music lists the library's all-music view, wherever a folder or list shown before left it.
    pageManager->onAllMusicSelected = [safeThis]
    {
        if (safeThis == nullptr)
            return;
        safeThis->sidebarManager->setCurrentPlaylistIndex (0);
        safeThis->musicLibrary.updateViewPlaylist (0);
    };
    // The cards follow the library's lists: at once while they show, else at the next showing.
    auto refreshPlaylistCards = [safeThis]
    {
        if (safeThis == nullptr)
            return;
        if (auto* cards = dynamic_cast<PlaylistsPageComponent*> (safeThis->pageManager->getPage (PageManager::Slot::Playlists)))
        {
            cards->needsRebuild = true;
            if (safeThis->getCurrentView() == MainView::Playlists)
            {
                cards->needsRebuild = false;
                cards->rebuildPlaylistInfoAsync();
            }
        }
    };
    sidebarManager->onLibraryViewsChanged = [safeThis, refreshPlaylistCards] (MainView view)
    {
        if (safeThis == nullptr)
            return;
        // The history page shows library texts and covers: refreshed (a pending reload runs).
        if (view == MainView::History)
            if (auto* history = dynamic_cast<HistoryPageComponent*> (safeThis->pageManager->getPage (PageManager::Slot::History)))
                history->refreshInBackground();
        safeThis->playlistPanelManager->markAllStale();
        safeThis->playlistPanelManager->followPlayedListInEngine();
        refreshPlaylistCards();
        // The all-music snapshot follows the library: at once while it shows, else at its next showing.
        if (auto* allMusic = dynamic_cast<AllMusicPageComponent*> (safeThis->pageManager->getPage (PageManager::Slot::AllMusic)))
        {
            if (safeThis->getCurrentView() == MainView::AllMusic)
                allMusic->rebuildSharedData();
            else
                allMusic->getProperties().set ("stale", true);
        }
        // The now-playing page's library picks are taken again (else they keep the old library).
        if (auto* nowPlaying = dynamic_cast<NowPlayingPageComponent*> (safeThis->pageManager->getPage (PageManager::Slot::NowPlaying)))
            nowPlaying->refreshContentAsync();
    };
    // A play changes the most played and rediscover counts: their cards show the new ones at
    // once and load their covers again at the page's next showing.
    musicLibrary.onSmartListCountsChanged = [safeThis]
    {
        if (safeThis == nullptr)
            return;
        if (auto* cards = dynamic_cast<PlaylistsPageComponent*> (safeThis->pageManager->getPage (PageManager::Slot::Playlists)))
            if (cards->refreshSmartListCounts())
                cards->needsRebuild = true;
    };
    // A list ordered by plays on show follows each play; shown later, it is read afresh anyway.
    musicLibrary.onPlayRecorded = [safeThis]
    {
        if (safeThis == nullptr || safeThis->getCurrentView() != MainView::PlaylistPanel)
            return;
        if (auto* panel = safeThis->playlistPanelManager->getCurrentPanel(); panel != nullptr && panel->isVisible())
            panel->page.refreshPlayOrderedRows();
    };

    // All music: the library browser, playing through the main window.
    pageManager->setPageFactory (PageManager::Slot::AllMusic, [safeThis]() -> std::unique_ptr<juce::Component>
    {
        if (safeThis == nullptr)
            return nullptr;
        auto page = std::make_unique<AllMusicPageComponent>();
        page->onPlayTrack = [safeThis] (const MusicFile& file)
        {
            if (safeThis != nullptr)
                safeThis->playFileFromLibrary (file);
        };
        page->onTrackContextMenu = [safeThis] (const juce::String& path, int index, const juce::MouseEvent& e)
        {
            MusicFile file;
            if (safeThis != nullptr && safeThis->contextMenuManager != nullptr && safeThis->musicLibrary.findFileByPath (path, file))
                safeThis->contextMenuManager->showPlaylistMenu (file, index, e.getScreenPosition());
        };
        page->onTracksContextMenu = [safeThis] (const juce::Array<MusicFile>& files, const juce::Array<int>& rows, const juce::MouseEvent& e)
        {
            if (safeThis != nullptr && safeThis->contextMenuManager != nullptr)
                safeThis->contextMenuManager->showPlaylistMenuMulti (files, rows, e.getScreenPosition());
        };
        page->onShowNowPlaying = [safeThis] { if (safeThis != nullptr) safeThis->pageManager->showNowPlayingPage(); };
        page->setServices (&safeThis->musicLibrary, &safeThis->playbackEngine, &safeThis->playbackHistory, &safeThis->coverManager);
        safeThis->playbackEngine.addPlaybackListener (page.get());
        page->overviewBanner.setPlaybackEngine (&safeThis->playbackEngine);
        page->rebuildSharedData();
        return page;
    });
    pageManager->setPagePreparer (PageManager::Slot::AllMusic, [] (juce::Component& page)
    {
        if (auto* allMusic = dynamic_cast<AllMusicPageComponent*> (&page); allMusic != nullptr && allMusic->getProperties()["stale"])
        {
            allMusic->getProperties().remove ("stale");
            allMusic->rebuildSharedData();
        }
    });
    dialogManager->hooks.markPlaylistsPageForRebuild = refreshPlaylistCards;

    // Favourites: the page with its export menu, playing through the engine.
    pageManager->setPageFactory (PageManager::Slot::Favorites, [safeThis]() -> std::unique_ptr<juce::Component>
    {
        if (safeThis == nullptr)
            return nullptr;
        auto& library = safeThis->musicLibrary;
        auto page = std::make_unique<FavoritesComponent> (library);
        page->engine = &safeThis->playbackEngine;
        safeThis->playbackEngine.addPlaybackListener (page.get());
        auto favourites = [&library] { return library.getFavoriteTracks (10000, 0); };
        auto* owner = page.get();
        page->onExportClicked = [owner, favourites]
        {
            PlaylistExport::exportTracks (owner, TRANS ("ExportPlaylist"), "*.txt", favourites, &PlaylistExport::buildExportContentDetailed);
        };
        page->onExportM3UClicked = [owner, favourites]
        {
            PlaylistExport::exportTracks (owner, TRANS ("ExportM3U"), "*.m3u", favourites, &PlaylistExport::buildExportContentM3U);
        };
        page->onExportTxtClicked = [owner, favourites]
        {
            PlaylistExport::exportTracks (owner, TRANS ("ExportTXT"), "*.txt", favourites, &PlaylistExport::buildExportContentTXT);
        };
        page->onBackClicked = [safeThis] { if (safeThis != nullptr) safeThis->pageManager->showPlaylistsPage(); };
        juce::Component::SafePointer<FavoritesComponent> shownPage (page.get());
        page->onRemoveFavoriteRequested = [safeThis, shownPage] (int index)
        {
            if (safeThis == nullptr || shownPage == nullptr || ! juce::isPositiveAndBelow (index, shownPage->getTracks().size()))
                return;
            const auto path = shownPage->getTracks().getReference (index).filePath;
            safeThis->musicLibrary.removeFavorite (path);
            safeThis->playbackEngine.notifyFavoriteStateChanged (path, false);
            if (shownPage != nullptr)
                shownPage->refreshContent();
        };
        page->chooseImportFile = [safeThis] (std::function<void (const juce::File&)> chosen)
        {
            // Kept alive by its completion until that has run.
            auto chooser = std::make_shared<korvo::platform::FileDialog> (TRANS ("Import"), juce::File(), "*.txt;*.m3u");
            chooser->setOwner (safeThis.getComponent());
            chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                  [chooser, chosen] (const juce::Array<juce::File>& answer)
                                  { chosen (answer.isEmpty() ? juce::File() : answer[0]); });
        };
        page->onImportClicked = [safeThis, shownPage]
        {
            if (shownPage == nullptr || ! shownPage->chooseImportFile)
                return;
            shownPage->chooseImportFile ([safeThis, shownPage] (const juce::File& file)
            {
                if (safeThis == nullptr || file == juce::File())
                    return;
                // A list of paths: a few megabytes at most; anything larger is no list.
                constexpr juce::int64 maxListBytes = 16 * 1024 * 1024;
                if (! file.existsAsFile() || file.getSize() > maxListBytes)
                {
                    NotificationManager::getInstance().showInAppToast (safeThis.getComponent(), TRANS ("Import"),
                                                                       file.getFullPathName() + ": not a list of tracks",
                                                                       NotificationToast::Style::Error, {}, nullptr);
                    return;
                }
                juce::StringArray lines;
                lines.addLines (file.loadFileAsString());
                int passedOver = 0;
                for (auto line : lines)
                {
                    line = line.trim();
                    if (line.isEmpty() || line.startsWithChar ('#'))
                        continue;
                    // A list kept beside the music names its tracks from its own folder.
                    const auto entry = juce::File::isAbsolutePath (line) ? juce::File (line) : file.getParentDirectory().getChildFile (line);
                    // Only music: a line may name any file (/etc/passwd, the list itself), and a
                    // favourite that is no track is a stored row that no page shows.
                    if (entry.existsAsFile() && MusicLibraryDetail::hasSupportedExtension (entry.getFileName()))
                        safeThis->musicLibrary.addFavorite (entry.getFullPathName());
                    else
                        ++passedOver;
                }
                if (shownPage != nullptr)
                    shownPage->refreshContent();
                // The user is told how much of the list did not come in (missing files, other files).
                if (passedOver > 0)
                    NotificationManager::getInstance().showInAppToast (safeThis.getComponent(), TRANS ("Import"),
                                                                       TRANS ("FavoritesImportPassedOver").replace ("%d", juce::String (passedOver)),
                                                                       NotificationToast::Style::Warning, {}, nullptr);
            });
        };
        // One batch favourites window at a time; it closes itself after adding.
        juce::Component::SafePointer<FavoritesComponent> safePage (page.get());
        page->onBatchFavoritesRequested = [safeThis, safePage] (const juce::String& caption, const juce::Array<MusicFile>& tracks)
        {
            if (safeThis == nullptr)
                return;
            safeThis->batchFavoriteWindow = std::make_unique<BatchFavoriteWindow> (safeThis->musicLibrary);
            auto& window = *safeThis->batchFavoriteWindow;
            window.engine = &safeThis->playbackEngine;
            window.setTracks (caption, tracks);
            window.onClose = [safeThis]
            {
                juce::MessageManager::callAsync ([safeThis]
                {
                    if (safeThis != nullptr)
                        safeThis->batchFavoriteWindow.reset();
                });
            };
            window.onFavoritesAdded = [safePage]
            {
                if (safePage != nullptr)
                    safePage->refreshContent();
            };
            window.show();
        };
        return page;
    });
    pageManager->setPagePreparer (PageManager::Slot::Favorites, [] (juce::Component& page)
    {
        if (auto* favourites = dynamic_cast<FavoritesComponent*> (&page))
            favourites->refreshContent();
    });
    pageManager->onFavoritesBackButton = [] (juce::Component& page, bool show)
    {
        if (auto* favourites = dynamic_cast<FavoritesComponent*> (&page))
            favourites->setBackButtonVisible (show);
    };

    connectPlaylistsPage();

    // Gives the playing and queued entries the newer records findNewer finds (false: none newer).
    auto followRecords = [safeThis] (const std::function<bool (const MusicFile& known, MusicFile& fresh)>& findNewer)
    {
        if (safeThis == nullptr)
            return;
        const auto path = safeThis->playbackEngine.currentFile.filePath;
        // A re-read file (its tags edited here or elsewhere) is shown with its new record by the
        // bottom bar, the pages, MPRIS and the remote interfaces, which all read the engine's copy.
        auto& engine = safeThis->playbackEngine;
        MusicFile fresh;
        if (path.isNotEmpty() && ! engine.radioActive.load() && ! engine.pageFallbackActive.load()
            && findNewer (engine.currentFile, fresh))
        {
            fresh.isDolbyVision = engine.currentFile.isDolbyVision;
            engine.currentFile = fresh;
            for (auto& entry : engine.playbackFiles)
                if (entry.filePath == path)
                    entry = fresh;
            engine.notifyCurrentFileChanged (engine.currentFile, engine.currentIndex.load());
            // The listeners took it for a new track and went back to 0:00; paused, no progress
            // tick would tell them where it still waits.
            engine.notifyPlaybackProgress (engine.transportSource.getCurrentPosition(), engine.getTransportLengthSeconds());
        }
        // Queued tracks re-read too keep their place with their new record: the queue and the
        // bar, when their turn comes, show what the file now holds.
        bool queueChanged = false;
        for (auto& entry : engine.playbackFiles)
        {
            MusicFile reread;
            if (entry.filePath != path && entry.filePath.isNotEmpty() && findNewer (entry, reread))
            {
                reread.isDolbyVision = entry.isDolbyVision;
                entry = reread;
                queueChanged = true;
            }
        }
        if (queueChanged)
            engine.notifyQueueChanged();
        auto* panel = safeThis->playlistPanelManager->getCurrentPanel();
        if (path.isNotEmpty() && panel != nullptr && panel->isVisible())
            if (auto files = safeThis->musicLibrary.getViewPlaylistFiles())
                for (int i = 0; i < files->size(); ++i)
                    if (files->getReference (i).filePath == path)
                    {
                        panel->page.selectRow (i, true);
                        break;
                    }
        if (auto* page = dynamic_cast<NowPlayingPageComponent*> (safeThis->pageManager->getPage (PageManager::Slot::NowPlaying)))
            page->reloadTrackFromEngine();
    };

    // Dialogs: properties and folder removal belong to the sidebar and the properties window.
    // One properties window at a time: a new one replaces the one open.
    auto presentProperties = [safeThis, followRecords] (std::unique_ptr<PropertiesWindow> window)
    {
        if (safeThis == nullptr)
            return;
        safeThis->propertiesWindow = std::move (window);
        // No folder re-read follows a save to a file the library does not hold (one opened from
        // elsewhere): the record read back from the file is the new one.
        safeThis->propertiesWindow->onFileRewritten = [safeThis, followRecords] (const MusicFile& reread)
        {
            MusicFile held;
            if (safeThis == nullptr || safeThis->musicLibrary.findFileByPath (reread.filePath, held))
                return;
            followRecords ([&reread] (const MusicFile& known, MusicFile& fresh)
            {
                if (known.filePath != reread.filePath)
                    return false;
                fresh = reread;
                return true;
            });
        };
        safeThis->propertiesWindow->onClose = [safeThis]
        {
            // Closed from its own button: released once the click has finished.
            juce::MessageManager::callAsync ([safeThis] { if (safeThis != nullptr) safeThis->propertiesWindow.reset(); });
        };
        safeThis->propertiesWindow->show();
    };
    dialogManager->hooks.showProperties = [safeThis, presentProperties] (const MusicFile& track)
    {
        if (safeThis == nullptr)
            return;
        auto data = PropertiesWindow::MusicFileData::fromTrack (track, CoverManager::getCoverArt (track), &safeThis->musicLibrary);
        presentProperties (std::make_unique<PropertiesWindow> (data));
    };
    dialogManager->hooks.showFolderProperties = [presentProperties] (const juce::String& path, const juce::Array<MusicFile>& tracks)
    {
        presentProperties (std::make_unique<PropertiesWindow> (PropertiesWindow::FolderData::fromTracks (path, tracks)));
    };
    dialogManager->hooks.removeFolder = [safeThis] (const juce::File& folder)
    {
        if (safeThis != nullptr)
            safeThis->sidebarManager->removeFolder (folder);
    };
    dialogManager->coverManager = &coverManager;
    dialogManager->hooks.rebuildSidebar = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->sidebarManager->rebuildSidebarModelFromLibrary();
    };
    dialogManager->hooks.refreshViewsAfterLibraryMutation = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->sidebarManager->refreshViewsAfterLibraryMutation();
    };

    // The folder tree's gestures: menu, delete key, add button and dropped folders.
    auto libraryFolderOfRow = [safeThis] (int row) -> juce::File
    {
        if (safeThis == nullptr)
            return {};
        const auto& rows = safeThis->sidebarManager->getFolderList().getModel().rows;
        if (! juce::isPositiveAndBelow (row, (int) rows.size()))
            return {};
        const auto items = safeThis->musicLibrary.getPlaylistItems();
        const int index = rows[(size_t) row].playlistIndex;
        if (! juce::isPositiveAndBelow (index, items.size()) || items.getReference (index).type != PlaylistItemType::Folder)
            return {};
        return juce::File (items.getReference (index).id);
    };
    auto& folderTree = sidebarManager->getFolderList();
    folderTree.onItemRightClicked = [safeThis, libraryFolderOfRow] (int row, const juce::MouseEvent& e)
    {
        if (safeThis == nullptr || safeThis->contextMenuManager == nullptr)
            return;
        const auto folder = libraryFolderOfRow (row);
        const auto folders = safeThis->musicLibrary.getLibraryFolders();
        safeThis->contextMenuManager->showSidebarMenu (folders.indexOf (folder), e.getScreenPosition(), folders, folder);
    };
    folderTree.onDeleteRequested = [safeThis, libraryFolderOfRow] (int row)
    {
        if (safeThis == nullptr)
            return;
        // A subfolder's row asks about the library folder it lies in (the box names that one):
        // only library folders leave the library, their subfolders with them.
        const auto folder = libraryFolderOfRow (safeThis->sidebarManager->getFolderList().getTopLevelFolderIndex (row));
        if (safeThis->musicLibrary.getLibraryFolders().contains (folder))
            safeThis->dialogManager->confirmFolderRemoval (folder);
    };
    // A library folder dragged to another top-level row moves there in the folder list; the
    // folder shown stays selected.
    folderTree.onItemMoved = [safeThis] (int from, int to)
    {
        if (safeThis == nullptr)
            return;
        auto& sidebar = *safeThis->sidebarManager;
        const auto rows = sidebar.getFolderList().getModel().rows;
        if (! juce::isPositiveAndBelow (from, (int) rows.size()) || ! juce::isPositiveAndBelow (to, (int) rows.size()))
            return;
        const auto& f = rows[(size_t) from];
        const auto& g = rows[(size_t) to];
        if (f.depth != 0 || g.depth != 0 || f.playlistIndex == g.playlistIndex)
            return;
        const auto items = safeThis->musicLibrary.getPlaylistItems();
        const auto folders = safeThis->musicLibrary.getLibraryFolders();
        auto positionOf = [&] (int playlistIndex)
        {
            return juce::isPositiveAndBelow (playlistIndex, items.size()) ? folders.indexOf (juce::File (items.getReference (playlistIndex).id)) : -1;
        };
        const int a = positionOf (f.playlistIndex), b = positionOf (g.playlistIndex);
        if (a < 0 || b < 0)
            return;
        const auto shown = sidebar.getCurrentFolderPath();
        safeThis->musicLibrary.reorderFolder (a, b);
        safeThis->musicLibrary.rebuildPlaylistItems();
        sidebar.rebuildSidebarModelFromLibrary();
        if (shown.isNotEmpty())
            if (const int index = sidebar.findFolderPlaylistIndexByPath (shown); index >= 0)
            {
                sidebar.setCurrentPlaylistIndex (index);
                sidebar.getFolderList().selectPlaylistIndex (index);
            }
        sidebar.getFolderList().getListBox().updateContent();
    };
    folderTree.onAddClicked = [safeThis] { if (safeThis != nullptr) safeThis->importManager->loadFolder(); };
    folderTree.onFolderDropped = [safeThis] (const juce::String& path)
    {
        if (safeThis != nullptr)
            safeThis->importManager->loadFolder (juce::File (path));
    };

    // Import: the overlay over the window, then a sidebar rebuilt from the library.
    importManager->hooks.showOverlay = [safeThis] (const juce::String& text, std::function<void()> onCancel,
                                                   std::shared_ptr<const std::atomic<int>> scannedTracks)
    {
        if (safeThis == nullptr)
            return;
        safeThis->importOverlay = std::make_unique<ImportProgressOverlay> (text);
        safeThis->importOverlay->onCancel = std::move (onCancel);
        safeThis->importOverlay->setCountSource (std::move (scannedTracks));
        safeThis->addAndMakeVisible (*safeThis->importOverlay);
        safeThis->importOverlay->setBounds (safeThis->getLocalBounds());
        safeThis->importOverlay->toFront (false);
    };
    importManager->hooks.closeOverlay = [safeThis] { if (safeThis != nullptr) safeThis->importOverlay.reset(); };
    importManager->hooks.overlayStatus = [safeThis] (const juce::String& status)
    {
        if (safeThis != nullptr && safeThis->importOverlay != nullptr)
            safeThis->importOverlay->getStatusLabel().setText (status, juce::dontSendNotification);
    };
    // The library re-reads a folder after a change on disk: the banner over the window, under the title bar.
    importManager->hooks.showUpdateOverlay = [safeThis] (const juce::String& text)
    {
        if (safeThis == nullptr)
            return;
        auto& overlay = safeThis->updateOverlay;
        if (overlay == nullptr)
        {
            overlay = std::make_unique<FolderUpdateOverlay>();
            safeThis->addChildComponent (*overlay);
        }
        overlay->progressValue() = -1.0;
        overlay->setText (text);
        overlay->setVisible (true);
        overlay->toFront (false);
        safeThis->layoutUpdateOverlay();
    };
    importManager->hooks.hideUpdateOverlay = [safeThis]
    {
        if (safeThis == nullptr || safeThis->updateOverlay == nullptr)
            return;
        safeThis->updateOverlay->progressValue() = 1.0;
        safeThis->updateOverlay->setVisible (false);
    };
    importManager->hooks.clearCoverCaches = [] { CoverManager::clearAllCaches(); };
    importManager->hooks.followCurrentTrack = [safeThis, followRecords]
    {
        if (safeThis == nullptr)
            return;
        followRecords ([&library = safeThis->musicLibrary] (const MusicFile& known, MusicFile& fresh)
        {
            return library.findFileByPath (known.filePath, fresh) && fresh.modificationTime != known.modificationTime;
        });
    };
    importManager->hooks.rebuildSidebar = [safeThis] (int playlistIndex)
    {
        if (safeThis == nullptr)
            return;
        safeThis->sidebarManager->rebuildSidebarModelFromLibrary();
        safeThis->playlistPanelManager->markAllStale();
        if (playlistIndex >= 0)
            safeThis->sidebarManager->restoreNavAndSidebarSelection (playlistIndex);
    };
    importManager->hooks.showFolderPanel = [safeThis] (int playlistIndex, bool unlessPlaybackPage)
    {
        if (safeThis == nullptr)
            return;
        const auto view = safeThis->pageManager->getCurrentView();
        if (unlessPlaybackPage && (view == MainView::NowPlaying || view == MainView::History || view == MainView::Statistics || view == MainView::Radio))
            return;
        safeThis->panelPlaylistIndex = playlistIndex;
        safeThis->playlistPanelManager->switchToPlaylistPanel (playlistIndex);
    };
    importManager->hooks.rescanAllFolders = [safeThis] (std::function<void()> onDone,
                                                        std::function<void (const MusicFile&)> perTrack)
    {
        if (safeThis != nullptr)
            safeThis->sidebarManager->buildSidebarFromLibrary (false, std::move (onDone), true, std::move (perTrack));
    };
    importManager->hooks.refreshPages = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->sidebarManager->refreshViewsAfterLibraryMutation();
    };

    // The web pages switch the sidebar's ink through these; they change nothing once the window is gone.
    const auto ink = makeSidebarInkHooks();
    WebViewPageSetup::setSidebarInkHooks ({ ink.setInk, ink.isInkDark, ink.refreshInk });
}

void MainComponent::connectPlaylistsPage()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    pageManager->setPageFactory (PageManager::Slot::Playlists, [safeThis]() -> std::unique_ptr<juce::Component>
    {
        if (safeThis == nullptr)
            return nullptr;
        auto page = std::make_unique<PlaylistsPageComponent>();
        page->musicLibrary = &safeThis->musicLibrary;
        page->coverManager = &safeThis->coverManager;
        page->onPlaylistClicked = [safeThis] (const juce::String& id)
        {
            if (safeThis != nullptr)
                safeThis->openPlaylistCard (id);
        };
        page->onPlayPlaylist = [safeThis] (const juce::String& id)
        {
            if (safeThis != nullptr)
                safeThis->playPlaylistCard (id);
        };
        page->onPlaylistsChanged = [safeThis]
        {
            if (safeThis == nullptr)
                return;
            safeThis->sidebarManager->rebuildSidebarModelFromLibrary();
            safeThis->sidebarManager->getFolderList().getListBox().updateContent();
        };
        page->onCreatePlaylist = [safeThis]
        {
            if (safeThis != nullptr)
                safeThis->dialogManager->showCreatePlaylistDialog();
        };
        page->onEditPlaylist = [safeThis] (const juce::String& id)
        {
            if (safeThis != nullptr)
                safeThis->dialogManager->showEditPlaylistDialog (id);
        };
        return page;
    });
    pageManager->setPagePreparer (PageManager::Slot::Playlists, [] (juce::Component& page)
    {
        if (auto* cards = dynamic_cast<PlaylistsPageComponent*> (&page); cards != nullptr && cards->needsRebuild)
        {
            cards->needsRebuild = false;
            cards->rebuildPlaylistInfoAsync();
        }
    });
}

int MainComponent::playlistCardIndex (const juce::String& id) const
{
    if (id == "recently_added")
        return 2;
    if (id == "most_played")
        return 3;
    const auto items = musicLibrary.getPlaylistItems();
    for (int i = 0; i < items.size(); ++i)
        if (items.getReference (i).type == PlaylistItemType::Playlist && items.getReference (i).id == id)
            return i;
    return -1;
}

void MainComponent::openPlaylistCard (const juce::String& id)
{
    if (id == "favorites")
    {
        pageManager->showFavoritesPage (true, true);
        return;
    }
    int index = playlistCardIndex (id);
    if (index < 0)
    {
        // A playlist made since the items were last built is not among them yet.
        musicLibrary.rebuildPlaylistItems();
        sidebarManager->rebuildSidebarModelFromLibrary();
        index = playlistCardIndex (id);
    }
    if (index < 0)
        return;
    sidebarManager->setCurrentPlaylistIndex (index);
    panelPlaylistIndex = index;
    playlistPanelManager->switchToPlaylistPanel (index);
}

juce::Array<MusicFile> MainComponent::playlistCardTracks (const juce::String& id) const
{
    constexpr int limit = 10000;
    if (id == "favorites")      return musicLibrary.getFavoriteTracks (limit, 0);
    if (id == "recently_added") return musicLibrary.getRecentlyAddedTracks (limit, 0);
    if (id == "most_played")    return musicLibrary.getMostPlayedTracks (limit, 0);
    if (id == "daily_mix")      return musicLibrary.getDailyMixTracks (limit);
    if (id == "rediscover")     return musicLibrary.getRediscoverTracks (limit);
    if (id == "quick_hits")     return musicLibrary.getQuickHitsTracks (limit);
    return musicLibrary.getPlaylistTracks (id, TrackSortMode::Default);
}

void MainComponent::playPlaylistCard (const juce::String& id)
{
    const auto tracks = playlistCardTracks (id);
    if (tracks.isEmpty())
        return;
    // Kept as items: the context of a personal list names only the favourites here, and a card
    // ("Recently added", a user playlist) would come back as the favourites at the next start.
    playbackEngine.playbackSourceKind = SessionManager::adHocList;
    playFileAtIndex (tracks, 0);
}

MainView MainComponent::getCurrentView() const noexcept
{
    return pageManager != nullptr ? pageManager->getCurrentView() : MainView::None;
}

bool MainComponent::isDarkInk (juce::Colour text)
{
    const double r = text.getFloatRed(), g = text.getFloatGreen(), b = text.getFloatBlue();
    return std::sqrt (0.241 * r * r + 0.691 * g * g + 0.068 * b * b) < 0.5;
}

MainComponent::SidebarInkHooks MainComponent::makeSidebarInkHooks()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    SidebarInkHooks hooks;
    hooks.setInk = [safeThis] (bool dark)
    {
        if (safeThis == nullptr)
            return false;
        if (dark)
            Theme::Colours::setSidebarInkDark();
        else
            Theme::Colours::setSidebarInkLight();
        safeThis->navList.repaint();
        if (safeThis->sidebarManager != nullptr)
        {
            safeThis->sidebarManager->getFolderList().repaint();
            safeThis->sidebarManager->getToolsList().repaint();
        }
        return true;
    };
    hooks.isInkDark = [safeThis] { return safeThis != nullptr && isDarkInk (Theme::Colours::sidebarText); };
    hooks.refreshInk = [safeThis, setInk = hooks.setInk]
    {
        if (safeThis == nullptr)
            return;
        // Statistics and radio pages are light behind the sidebar; the others follow their page.
        const auto view = safeThis->getCurrentView();
        if (view == MainView::Statistics || view == MainView::Radio)
            setInk (true);
        else
            WebViewPageSetup::syncSidebarInkForView (view == MainView::NowPlaying);
    };
    return hooks;
}

//==================================================================================================
void MainComponent::paint (juce::Graphics& g)
{
    // The visualisation covers the window; where it shows nothing (a still background, or
    // while it starts) the window is black. Under the opaque renderer this fill is clipped away.
    if (isVisualizationActive())
    {
        g.fillAll (juce::Colours::black);
        return;
    }

    // The now-playing page's skin may ask for a host colour: opaque, a flat fill; else a tint
    // over the backdrop.
    std::optional<juce::uint32> host;
    if (getCurrentView() == MainView::NowPlaying)
        host = WebViewPageSetup::getNowPlayingHostBackground();
    // The title and bottom bars' white icons, texts and gradient title are made for a dark window:
    // over a light page colour they read at about 1.3:1, so both bars keep the window's dark base.
    const auto fillPage = [this, &g] (juce::Colour colour)
    {
        g.fillAll (colour);
        if (colour.getPerceivedBrightness() <= 0.5f)
            return;
        g.setColour (Theme::Colours::backgroundMain.withAlpha ((juce::uint8) 0xFF));
        if (titleBar != nullptr)
            g.fillRect (titleBar->getBounds());
        if (bottomBar.isVisible())
            g.fillRect (bottomBar.getBounds());
    };
    switch (getCurrentView())
    {
        case MainView::Home:       fillPage (Theme::Colours::webHomeBackground); return;
        case MainView::Statistics: fillPage (Theme::Colours::webStatsBackground); return;
        case MainView::Dsp:        fillPage (Theme::Colours::webDspBackground); return;
        case MainView::Radio:      fillPage (Theme::Colours::webRadioBackground); return;
        default:                   break;
    }
    if (host.has_value() && juce::Colour (*host).getAlpha() == 0xFF)
    {
        g.fillAll (juce::Colour (*host));
        return;
    }
    // The blurred cover, stretched to the window, once there is one.
    const auto& backdrop = visualizationManager != nullptr ? visualizationManager->blurredBackground : juce::Image();
    if (backdrop.isValid() && ! g.getClipBounds().isEmpty())
    {
        g.drawImageTransformed (backdrop, juce::AffineTransform::scale ((float) getWidth() / (float) backdrop.getWidth(),
                                                                        (float) getHeight() / (float) backdrop.getHeight()));
        // The sidebar's light ink is drawn straight over the cover, and a pale cover leaves white
        // text at about 3:1. A dark tint behind the sidebar keeps it readable on any cover; dark
        // ink comes with a light page colour and never sees the cover.
        if (! Theme::Colours::isSidebarInkDark())
        {
            MainWindowLayout::Input in;
            in.width = getWidth();
            in.height = getHeight();
            in.bottomBarVisibility = bottomBarVisibility;
            in.view = getCurrentView();
            in.sidebarWidth = sidebarState.width;
            in.navListHeight = navList.getContentHeight();
            g.setColour (Theme::Colours::scrimDark);
            g.fillRect (MainWindowLayout::compute (in).sidebar);
        }
    }
    else
        g.fillAll (Theme::Colours::backgroundMain.withAlpha ((juce::uint8) 0xFF));
    if (host.has_value())
        g.fillAll (juce::Colour (*host));
}

void MainComponent::paintOverChildren (juce::Graphics& g)
{
    if (! isVisualizationActive())
        paintSparkles (g);
}

juce::Rectangle<int> MainComponent::sparkleArea (const GlowEffectUtils::SparkleEffect::Sparkle& s) const
{
    // The glow reaches twice the sparkle's size from its centre, the rays less; a pixel of margin
    // for the antialiased edge.
    const float r = 2.1f * s.size + 2.0f;
    return juce::Rectangle<float> (s.x * (float) getWidth() - r, s.y * (float) getHeight() - r, 2.0f * r, 2.0f * r)
        .getSmallestIntegerContainer();
}

void MainComponent::repaintSparkles()
{
    for (const auto& s : sparkles)
        repaint (sparkleArea (s));
}

void MainComponent::paintSparkles (juce::Graphics& g)
{
    using GlowEffectUtils::SparkleEffect;
    const float width = (float) getWidth(), height = (float) getHeight();
    const auto white = Theme::Colours::white;
    const auto strokeColour = white.interpolatedWith (juce::Colours::white, 1.0f / 3.0f);
    const auto dotColour = white.interpolatedWith (juce::Colours::white, 4.0f / 9.0f);
    const auto alpha = [] (juce::Colour c, float a) { return c.withAlpha (juce::jlimit (0.0f, 1.0f, a)); };

    for (auto& s : sparkles)
    {
        s.life -= 0.016666668f;
        if (s.life <= 0.0f)
            SparkleEffect::resetSparkle (s, sparkleRandom);
        if (s.maxLife <= 0.0f || s.life <= 0.0f)
            continue;

        const float t = s.life / s.maxLife;
        const float e = t <= 0.5f ? 2.0f * t : 1.0f - 2.0f * (t - 0.5f);
        const float cx = s.x * width, cy = s.y * height, size = s.size * e;
        const auto area = sparkleArea (s);
        if (size <= 0.0f || ! g.clipRegionIntersects (area))
            continue;

        // Over the children the clip is a long list of rectangles, and every shape filled against
        // it walks the whole list: a full-window paint took ~70 ms. Nothing is drawn outside the
        // sparkle's area (only that area is repainted as it changes).
        const juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (area);

        if (s.variant != 1 && s.variant != 2)
        {
            SparkleEffect::drawMultiRayStar (g, cx, cy, size, e, s.angle, s.rays, white.withAlpha ((juce::uint8) 0x80));
            continue;
        }

        const bool five = s.variant == 2;
        g.setGradientFill (juce::ColourGradient (alpha (white, 0.12f * e), cx, cy, alpha (white, 0.0f), cx, cy + 2.5f * size, true));
        g.fillEllipse (cx - 2.0f * size, cy - 2.0f * size, 4.0f * size, 4.0f * size);

        const int points = five ? 10 : 8;
        const float innerRadius = five ? 0.5f : 0.45f;
        juce::Path star;
        for (int i = 0; i < points; ++i)
        {
            const float a = -juce::MathConstants<float>::halfPi + (float) i * juce::MathConstants<float>::twoPi / (float) points;
            const float r = (i % 2 == 0 ? 1.3f : innerRadius) * size;
            const juce::Point<float> p (cx + r * std::cos (a), cy + r * std::sin (a));
            if (i == 0)
                star.startNewSubPath (p);
            else
                star.lineTo (p);
        }
        star.closeSubPath();
        g.setColour (alpha (white, 0.5f * e));
        g.fillPath (star);
        g.setColour (alpha (strokeColour, 0.8f * e));
        g.strokePath (star, juce::PathStrokeType (0.06f * size));

        const int rays = five ? 5 : 4;
        for (int i = 0; i < rays; ++i)
        {
            const float a = five ? -juce::MathConstants<float>::halfPi + (float) i * juce::MathConstants<float>::twoPi / 5.0f
                                 : -juce::MathConstants<float>::halfPi + (float) i * juce::MathConstants<float>::halfPi;
            const float r0 = (five ? 0.3f : 0.2f) * size, r1 = (five ? 1.2f : 1.1f) * size;
            g.setColour (alpha (white, (five ? 0.3f : 0.4f) * e));
            g.drawLine (cx + r0 * std::cos (a), cy + r0 * std::sin (a), cx + r1 * std::cos (a), cy + r1 * std::sin (a),
                        (five ? 0.04f : 0.08f) * size);
        }

        g.setGradientFill (juce::ColourGradient (alpha (white, e), cx, cy, alpha (white, 0.3f * e), cx + 0.3f * size, cy + 0.3f * size, true));
        g.fillEllipse (cx - 0.25f * size, cy - 0.25f * size, 0.5f * size, 0.5f * size);
        g.setColour (alpha (dotColour, 0.9f * e));
        g.fillEllipse (cx - 0.1f * size, cy - 0.1f * size, 0.2f * size, 0.2f * size);
    }
}

//==================================================================================================
bool MainComponent::isLibraryLoadedForLayout() const
{
    // Held only until the first load: a later scan (a rescan, an import, a folder re-read) runs
    // while the user works, and a window resized then would keep the old layout until it ended.
    return libraryLoadedCalled;
}

void MainComponent::layoutUpdateOverlay()
{
    if (updateOverlay == nullptr)
        return;
    const int top = juce::jmin (getHeight(), titleBar != nullptr ? titleBar->getBottom() : 0);
    updateOverlay->setBounds (0, top, getWidth(), getHeight() - top);
}

void MainComponent::resized()
{
    layoutUpdateOverlay();
    // The welcome panel keeps covering the window below the title bar.
    if (auto* setup = getFirstLaunchSetup())
        if (auto* panel = setup->getWindow(); panel != nullptr && panel->getParentComponent() == this)
        {
            const int top = juce::jmin (getHeight(), titleBar != nullptr ? titleBar->getBottom() : 0);
            panel->setBounds (0, top, getWidth(), getHeight() - top);
        }
    if (! isLibraryLoadedForLayout())
        return;
    if (isLeftButtonHeld() && ! isVisualizationActive())
    {
        // The window edge is being dragged: lay out once it is let go (timer 2).
        layoutAnimationPending = true;
        ensureUIAnimationTimerRunning();
        return;
    }
    layoutNow();
}

void MainComponent::layoutNow()
{
    const int w = getWidth(), h = getHeight();
    if (! isVisualizationActive())
    {
        MainWindowLayout::applyAutoCollapse (sidebarState, w);
        if (sidebarManager != nullptr)
            sidebarManager->followCollapsedState();
    }
    if (isVisualizationActive())
    {
        // Both layers cover the whole window, also as it goes full screen or is maximised.
        if (auto* renderer = visualizationManager->getRenderer())
            renderer->setBounds (getLocalBounds());
        if (auto* overlay = visualizationManager->getOverlay())
            overlay->setBounds (getLocalBounds());
        return;
    }

    MainWindowLayout::Input in;
    in.width = w;
    in.height = h;
    in.bottomBarVisibility = bottomBarVisibility;
    in.view = getCurrentView();
    in.sidebarWidth = sidebarState.width;
    in.navListHeight = navList.getContentHeight();
    const auto r = MainWindowLayout::compute (in);

    if (titleBar != nullptr)
        titleBar->setBounds (r.titleBar);
    if (sidebarManager != nullptr)
    {
        sidebarManager->layoutMainArea (r.mainArea);
        if (playlistPanelManager != nullptr)
            playlistPanelManager->setContentBounds (sidebarManager->getPanelArea());
    }
    else
        navList.setBounds (r.navList);
    if (pageManager != nullptr && r.hasPage)
        if (auto* page = pageManager->getCurrentPage())
            page->setBounds (r.page);
    bottomBar.setBounds (r.bottomBar);
    if (importOverlay != nullptr)
        importOverlay->setBounds (getLocalBounds());
    visualizationHotspotX = r.coverHotspot.getX();
    visualizationHotspotY = r.coverHotspot.getY();
    visualizationHotspotSize = r.coverHotspot.getWidth();
    // ---- Hook: the dialog overlay takes r.dialogOverlay.
    // The blurred backdrop follows the window's size (the web pages that paint their own
    // background do not show it).
    if (visualizationManager != nullptr && visualizationManager->blurredBackground.isValid()
        && (visualizationManager->blurredWidth != w || visualizationManager->blurredHeight != h))
    {
        const auto view = getCurrentView();
        if (view != MainView::Home && view != MainView::Statistics && view != MainView::Dsp)
        {
            visualizationManager->generateBlurredBackground();
            repaint();
        }
    }
}

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    lastAnimationTickMs = (juce::int64) juce::Time::getMillisecondCounter();
    const auto p = e.getEventRelativeTo (this).getPosition();
    const bool onCover = getCoverHotspot().contains (p);
    if (! isVisualizationActive() && playbackEngine.currentIndex.load() >= 0 && onCover)
    {
        visualizationManager->enterVisualizationMode (true);
        return;
    }
    // A click outside the search field and its results popup closes the popup (the popup's
    // overlay takes such clicks while it shows; this covers a click that reached the window).
    if (searchManager != nullptr && searchManager->isResultsVisible())
        searchManager->hideResults();
}

//==================================================================================================
void MainComponent::animateBottomBarTo (float target)
{
    const auto apply = [this] (float v)
    {
        bottomBarVisibility = v;
        bottomBar.setAlpha (v);
        bottomBar.setInterceptsMouseClicks (v > 0.05f, v > 0.05f);
    };

    if (target <= 0.001f)
    {
        bottomBarAnimator.reset();
        bottomBarVisibility = 0.0f;
        bottomBar.setVisible (false);
        bottomBar.setAlpha (1.0f);
        bottomBar.setInterceptsMouseClicks (false, false);
        resized();
        return;
    }

    bottomBar.setVisible (true);
    if (std::abs (bottomBarVisibility - target) < 0.001f)
    {
        bottomBarAnimator.reset();
        apply (target);
        return;
    }

    const float start = bottomBarVisibility;
    juce::Component::SafePointer<MainComponent> safeThis (this);
    bottomBarAnimator = korvo::anim::ValueAnimatorBuilder()
                            .withDurationMs (250.0)
                            .withEasing (korvo::anim::Easings::createEaseOut())
                            .withValueChangedCallback ([safeThis, apply, start, target] (float p)
                            {
                                if (safeThis == nullptr)
                                    return;
                                apply (start + p * (target - start));
                                safeThis->resized();
                            })
                            .withOnCompleteCallback ([safeThis, apply, target]
                            {
                                if (safeThis == nullptr)
                                    return;
                                apply (target);
                                safeThis->resized();
                            })
                            .build();
    uiAnimatorUpdater.addAnimator (*bottomBarAnimator);
    bottomBarAnimator->start();
    ensureUIAnimationTimerRunning();
}

void MainComponent::toggleMute()
{
    playbackEngine.toggleMute();
    // The slider keeps showing the level while muted: muting leaves the engine's level as it is.
    playbackEngine.notifyMuteStateChanged (playbackEngine.isMuted.load());
}

void MainComponent::shareCurrentTrackViaSystem()
{
    const auto& file = playbackEngine.currentFile;
    if (file.filePath.isEmpty() || ! juce::File (file.filePath).existsAsFile())
        return;
    const auto title = file.title.isNotEmpty() ? file.title : juce::File (file.filePath).getFileNameWithoutExtension();
    if (PlatformUtils::shareCurrentTrack (title, file.artist, file.filePath, {}))
        NotificationManager::getInstance().showInAppToast (this, TRANS ("Share"), TRANS ("Copied to the clipboard"),
                                                           NotificationToast::Style::Success, {}, nullptr);
}

void MainComponent::darkModeSettingChanged()
{
    logLine ("[MainComponent] DarkModeSettingListener: dark-mode setting changed");
    repaint();
}

juce::Array<PlaybackHistoryEntry> MainComponent::getRecentPlaybackEntries (int maxCount) const
{
    auto recent = playbackHistory.getRecent();
    if (maxCount < recent.size())
        recent.removeRange (juce::jmax (0, maxCount), recent.size());
    return recent;
}

void MainComponent::updateBottomBarDisplay()
{
    const auto& e = playbackEngine;
    if (e.radioActive.load() || e.pageFallbackActive.load())
        return; // the stream paths fill the bar
    // ---- Hook: the Apple Music mirror's pseudo file and cover stand in while it is active.
    const MusicFile file = e.currentFile;
    const bool hasTrack = file.filePath.isNotEmpty() && file.filePath != bottomBar.getUnloadablePath();
    // The engine's cover once the cover manager has handed it over; the note until then.
    const auto& art = e.getCurrentAlbumArt();
    bottomBar.infoButton.cover.setImage (hasTrack && art.isValid() ? art : AssetsManager::getInstance().musicNoteImage);
    bottomBar.infoButton.titleLabel.setText (hasTrack ? (file.title.isNotEmpty() ? file.title : file.fileName) : juce::String(),
                                             juce::dontSendNotification);
    bottomBar.infoButton.artistLabel.setText (hasTrack ? file.artist : juce::String(), juce::dontSendNotification);
    if (! hasTrack)
        bottomBar.showNothingLoaded (bottomBar.getUnloadablePath());
    // ---- Hook: the context menu manager's tray state follows here.
}
