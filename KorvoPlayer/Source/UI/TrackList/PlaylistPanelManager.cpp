/*
 * Keeps one track list page per sidebar index and swaps these pages in the content area, with a
 * grid of cards in their place for the videos. switchToPlaylistPanel hides what shows, points the
 * library's view at the new index, finds or creates the panel, fills it and posts a thumbnail
 * warm-up. The callbacks here read that one shared view, so it has to be updated before a page is
 * refreshed. Warm-up threads and posted messages consult the shared flags to learn whether their
 * work is still wanted. After a sort or a library change the engine's queue is matched by id to
 * the list it came from.
 */
#include "PlaylistPanelManager.h"
#include "UI/Video/VideoPageComponent.h"

#include "Library/CoverManager.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace
{
juce::int64 wallClockMs()
{
    return juce::Time::currentTimeMillis();
}
} // namespace

PlaylistPanelManager::PlaylistPanelManager (Host h) : host (std::move (h))
{
    // The lambda captures nothing, so the copy each warm-up thread takes does not depend on the
    // manager's lifetime.
    warmThumbnail = [] (const MusicFile& record) { CoverManager::getThumbnail (record, 2); };
}

PlaylistPanelManager::~PlaylistPanelManager()
{
    // Cleared before the panels go, so a message already posted but not yet run returns without
    // touching the manager.
    shared->alive = false;
    // Runs backwards because destroyPanel removes the entry, which would shift the later ones
    // down.
    for (int i = panels.size(); --i >= 0;)
        destroyPanel (i);
}

void PlaylistPanelManager::destroyPanel (int arrayIndex)
{
    if (auto* panel = panels[arrayIndex])
    {
        // The listener is the page inside the panel, so the engine has to drop it before the array
        // deletes the panel below.
        if (host.engine != nullptr)
            host.engine->removePlaybackListener (&panel->page);
        host.parent.removeChildComponent (panel);
    }
    panels.remove (arrayIndex);
}

// Null is an ordinary answer: before the first page is shown (index -1), after an eviction, or
// when the index shows the video grid.
CachedPlaylistPanel<TrackListPageComponent>* PlaylistPanelManager::findPanel (int playlistIndex) const
{
    for (auto* p : panels)
        if (p->playlistIndex == playlistIndex)
            return p;
    return nullptr;
}

void PlaylistPanelManager::setContentBounds (juce::Rectangle<int> bounds)
{
    // Remembered as well as applied: a page created later takes its size from here.
    contentBounds = bounds;
    for (auto* p : panels)
        p->setBounds (bounds);
    if (videoPage != nullptr)
        videoPage->setBounds (bounds);
}

void PlaylistPanelManager::markAllStale()
{
    // Just a mark. When the page is next shown, switchToPlaylistPanel empties the cover caches and
    // clears it.
    for (auto* p : panels)
        p->stale = true;
    // The video grid keeps no cache to mark: on screen it reads the changed view at once.
    if (videoPage != nullptr && videoPageShown && videoPage->isVisible())
    {
        // The view comes first, since the cards are rebuilt from it.
        host.library.updateViewPlaylist (currentIndex);
        videoPage->rebuildCards();
        videoPage->resized();
    }
}

void PlaylistPanelManager::hideCurrentPanel()
{
    if (videoPage != nullptr && videoPageShown)
    {
        videoPage->setVisible (false);
        videoPageShown = false;
    }
    if (auto* p = getCurrentPanel())
    {
        // An entrance animation cut short could leave the page shifted or half faded, so it is put
        // back to rest before it is reused.
        p->page.setTransform ({});
        p->page.setAlpha (1.0f);
        p->setVisible (false);
    }
}

juce::String PlaylistPanelManager::getPlaylistTitle (int index) const
{
    const auto items = host.library.getPlaylistItems();
    // The index is checked against a fresh copy of the items, so one that no longer exists gets a
    // fixed title instead of a bad access.
    if (! juce::isPositiveAndBelow (index, items.size()))
        return "Playlist";
    const auto& item = items.getReference (index);
    return item.type == PlaylistItemType::Folder ? TRANS ("Folder") : item.name;
}

void PlaylistPanelManager::evictOnePanel()
{
    // Chooses the hidden panel with the oldest stamp; on equal stamps the first wins. Hidden
    // panels stamped 50, 30 and 30 lose the one at position 1. If no panel is hidden, nothing is
    // evicted and the cache grows past its limit.
    int victim = -1;
    for (int i = 0; i < panels.size(); ++i)
        if (! panels[i]->isVisible() && (victim < 0 || panels[i]->lastUsedMs < panels[victim]->lastUsedMs))
            victim = i;
    if (victim >= 0)
        destroyPanel (victim);
}

void PlaylistPanelManager::switchToPlaylistPanel (int index)
{
    // An unset isReady counts as ready.
    if (host.isReady && ! host.isReady())
        return;
    // Showing again the list that shows (a library change refreshing it) is no new page.
    auto* shownPanel = videoPageShown ? nullptr : getCurrentPanel();
    // Has to be worked out before anything is hidden, because hiding the page would make isVisible
    // false.
    const bool sameShownPage = shownPanel != nullptr && shownPanel->isVisible() && shownPanel->playlistIndex == index;
    // Hiding the page takes the keyboard from its list; the list shown again gets it back. Rows
    // gone (tracks deleted) leave one row selected where the first of them was, or the last row
    // when they went from the end: the rows that took their places were never chosen.
    juce::Component::SafePointer<juce::Component> keyboardInPage;
    int selectedRow = -1, selectedCount = 0, rowsBefore = 0;
    if (sameShownPage)
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // The SafePointer turns null if the refresh further down deletes the focused component.
        if (focused != nullptr && shownPanel->isParentOf (focused))
            keyboardInPage = focused;
        auto& shownTable = shownPanel->page.getTable();
        selectedRow = shownTable.getSelectedRow();
        selectedCount = shownTable.getNumSelectedRows();
        // As laid out: the library may already count the rows without the deleted ones.
        if (auto* rowsShown = shownTable.getViewport()->getViewedComponent(); rowsShown != nullptr && shownTable.getRowHeight() > 0)
            rowsBefore = rowsShown->getHeight() / shownTable.getRowHeight();
    }
    if (host.hideCurrentView)
        host.hideCurrentView();
    else
        hideCurrentPanel();
    // The page switcher hid whichever page was current, the video grid included.
    videoPageShown = false;
    // A negative index just hides: currentIndex and shownIndex keep their values.
    if (index < 0)
        return;

    // From here on the library's view is the new list; the page refresh, the warm-up and the row
    // callbacks all read it.
    host.library.updateViewPlaylist (index);
    const auto items = host.library.getPlaylistItems();

    // The videos get their grid of cards; without a cover service (which the cards draw from)
    // they show as a track list.
    if (host.coverManager != nullptr && juce::isPositiveAndBelow (index, items.size())
        && items.getReference (index).type == PlaylistItemType::AllVideos)
    {
        showVideoPage (index);
        return;
    }

    auto* panel = findPanel (index);
    if (panel != nullptr)
    {
        panel->lastUsedMs = wallClockMs();
    }
    else
    {
        // Evicting before creating keeps the count at maxPanels: with 20 cached, one hidden page
        // goes and the new one takes its place.
        if (panels.size() >= maxPanels)
            evictOnePanel();
        // The unique_ptr owns the panel until panels.add takes it over at the end of this branch.
        // The parent component holds no ownership.
        auto created = std::make_unique<CachedPlaylistPanel<TrackListPageComponent>> (host.library);
        panel = created.get();
        panel->playlistIndex = index;
        auto& page = panel->page;
        page.engine = host.engine;
        page.coverManager = host.coverManager;
        page.currentPlaylistIndex = host.currentPlaylistIndex.load();
        if (host.engine != nullptr)
            host.engine->addPlaybackListener (&page);
        page.setGridViewSupported (true);
        setupPlaylistPanelCallbacks (*panel);
        // Added hidden; it becomes visible below, once it has its bounds.
        host.parent.addChildComponent (panel);
        panel->lastUsedMs = wallClockMs();
        panels.add (created.release());
    }

    // Until the first layout the remembered bounds are empty, and setContentBounds sizes the panel
    // later.
    if (contentBounds.getWidth() > 0 && contentBounds.getHeight() > 0)
        panel->setBounds (contentBounds);
    panel->setVisible (true);
    // False brings the panel forward without taking the keyboard focus.
    panel->toFront (false);

    currentIndex = index;
    // Copy of currentIndex that warm-up threads can read. Changing it makes a warm-up for another
    // list stop at its next check.
    shared->shownIndex = index;
    if (host.onPanelShown)
        host.onPanelShown();

    auto& page = panel->page;
    page.currentPlaylistIndex = index;
    page.animateEntrance();
    page.setSortControlsVisible (true);
    page.getBackButton().setVisible (juce::isPositiveAndBelow (index, items.size())
                                     && items.getReference (index).type == PlaylistItemType::Playlist);
    page.resized();
    page.setTitle (getPlaylistTitle (index), sameShownPage);
    page.refreshFromLibrary();
    page.pageShown();
    if (sameShownPage)
    {
        auto& table = page.getTable();
        const int rows = page.getNumRows();
        // With 10 rows, rows 4 to 6 selected and then deleted, 7 are left and row 4 is selected.
        // Had rows 7 to 9 gone, jmin (7, 6) would select row 6. A single selection that the table
        // still holds is left alone.
        if (selectedRow >= 0 && rows > 0 && rows < rowsBefore && (selectedCount > 1 || table.getNumSelectedRows() == 0))
            table.selectRow (juce::jmin (selectedRow, rows - 1));
        // Focus can return only now: the page was hidden above and had to be made visible and
        // refreshed first.
        if (keyboardInPage != nullptr && keyboardInPage->isShowing())
            keyboardInPage->grabKeyboardFocus();
    }
    if (panel->stale)
    {
        // Emptied before the warm-up is posted, so that the warm-up fills the caches afresh.
        CoverManager::evictCaches();
        panel->stale = false;
    }
    postPreload();
    page.setPlayingFilePath (host.engine != nullptr ? host.engine->currentFile.filePath : juce::String());

    if (host.animateBottomBarTo)
        host.animateBottomBarTo (1.0f);
}

void PlaylistPanelManager::showVideoPage (int index)
{
    // Created on first use and kept until the manager goes. The caller has already checked that
    // the cover manager exists, which the dereference below relies on.
    if (videoPage == nullptr)
    {
        videoPage = std::make_unique<VideoPageComponent> (host.library, *host.coverManager);
        videoPage->onPlayRequested = [this] (int row)
        {
            auto* engine = host.engine;
            const auto files = host.library.getViewPlaylistFiles();
            if (engine == nullptr || files == nullptr || ! juce::isPositiveAndBelow (row, videoPage->files.size()))
                return;
            // The card's row counts in the page's own copy of the view; the shared snapshot can
            // be older (another sort) or hold the rows in another order: the path decides.
            const auto path = videoPage->files.getReference (row).filePath;
            // The clicked row is tried first, so a file listed twice starts at the clicked place.
            // The loop, which takes the first match, runs only when the row holds another path.
            int index = juce::isPositiveAndBelow (row, files->size()) && files->getReference (row).filePath == path ? row : -1;
            for (int i = 0; index < 0 && i < files->size(); ++i)
                if (files->getReference (i).filePath == path)
                    index = i;
            if (index < 0)
                return;
            engine->setPlaylistViewSource (currentIndex); // named by the saved queue
            // The queue becomes a copy of the same snapshot in which index was found, so index is
            // also the place in the queue.
            engine->playbackFiles = *files;
            if (host.playChosenFile)
                host.playChosenFile (engine->playbackFiles.getReference (index), index);
            else if (engine->playRequestCallback)
                engine->playRequestCallback (engine->playbackFiles.getReference (index), index);
        };
        videoPage->onContextMenuRequested = [this] (int row, juce::Point<int> where)
        {
            const auto files = host.library.getViewPlaylistFiles();
            if (files != nullptr && juce::isPositiveAndBelow (row, files->size()) && host.showTrackMenu)
                host.showTrackMenu (files->getReference (row), row, where);
        };
        videoPage->onSortChanged = [this] { followSortInEngine(); };
        host.parent.addChildComponent (videoPage.get());
    }
    if (contentBounds.getWidth() > 0 && contentBounds.getHeight() > 0)
        videoPage->setBounds (contentBounds);
    currentIndex = index;
    // No warm-up is posted for the grid, but a changed index also ends one still running for
    // another list.
    shared->shownIndex = index;
    // From now on hideCurrentPanel and markAllStale address the grid.
    videoPageShown = true;
    videoPage->showPage (getPlaylistTitle (index));
    if (host.onPanelShown)
        host.onPanelShown();
    if (host.animateBottomBarTo)
        host.animateBottomBarTo (1.0f);
}

void PlaylistPanelManager::postPreload()
{
    // Posted so that the scroll position and height are read after the current call has finished.
    // The message keeps the flags alive through its own reference and tests them before it touches
    // the manager.
    juce::MessageManager::callAsync ([this, s = shared]
                                     {
                                         if (s->alive.load())
                                             preloadVisibleCovers();
                                     });
}

void PlaylistPanelManager::followSortInEngine()
{
    // True means the queue already took the rows on show, and handing them over again would be
    // redundant.
    if (followPlayedListInEngine())
        return;
    auto* engine = host.engine;
    // The remaining cases follow the view only while the engine's list is the one the window
    // shows.
    if (engine == nullptr || engine->playbackSourceKind != 2 || engine->currentPlaylistIndex != host.currentPlaylistIndex.load())
        return;
    if (auto files = host.library.getViewPlaylistFiles())
        engine->followEditedList (*files);
}

bool PlaylistPanelManager::followPlayedListInEngine()
{
    auto* engine = host.engine;
    // Without an id there is nothing to find the list by.
    if (engine == nullptr || engine->playbackSourceKind != 2 || engine->currentPlaylistId.isEmpty())
        return false;
    auto& library = host.library;
    const auto items = library.getPlaylistItems();
    // A scan of all folders empties the items until it has rebuilt them: the list is not gone,
    // only not listed yet, and the rebuild's own refresh finds it again.
    if (items.isEmpty())
        return false;
    const auto id = engine->currentPlaylistId;
    const auto names = [&] (int i) { return juce::isPositiveAndBelow (i, items.size()) && items.getReference (i).id == id; };
    // The remembered position is tried first and the others are searched only if the id has left
    // it. For a list moved from 4 to 6 the test at 4 fails, the loop finds 6, and index, context
    // and stored index become 6.
    int at = names (engine->currentPlaylistIndex) ? engine->currentPlaylistIndex : -1;
    for (int i = 0; at < 0 && i < items.size(); ++i)
        if (names (i))
            at = i;

    const bool userList = at >= 0 && MusicLibrary::isUserPlaylistItem (items.getReference (at));
    // A deleted list keeps its place among the items, empty, until they are next rebuilt.
    bool gone = at < 0;
    if (userList)
    {
        gone = true;
        // Stays true unless one of the user playlists still has the id.
        for (const auto& p : library.getUserPlaylists())
            gone = gone && p.id != id;
    }
    if (gone)
    {
        engine->detachFromPlaylistView();
        // Tells the host that no list belongs to the queue any more, so the next start does not
        // tie it to whatever now has the old index.
        if (host.storePlayedListIndex)
            host.storePlayedListIndex (-1);
        return false;
    }
    if (at != engine->currentPlaylistIndex)
    {
        engine->currentPlaylistIndex = at;
        // Only a context of this form contains the position, so others are left as they are.
        if (engine->playbackContext.startsWith ("view:playlist:"))
            engine->playbackContext = "view:playlist:" + juce::String (at);
        if (host.storePlayedListIndex)
            host.storePlayedListIndex (at);
    }
    if (items.getReference (at).type == PlaylistItemType::Folder)
    {
        // Files that came into the folder or left it: the queue follows what its page lists.
        engine->followEditedList (library.getFolderItemTracks (id, library.getViewPlaylistSortMode()));
        // False although the queue was updated: these rows came from the folder and not from the
        // view. followSortInEngine then goes on and hands over the view's rows if this folder is
        // the list on show.
        return false;
    }
    // For the other kinds of item the position is corrected and the queue left alone.
    if (! userList)
        return false;
    if (at == library.getCurrentViewIndex())
    {
        // The list on show is taken from the view, so the queue gets the order the user sees.
        const auto files = library.getViewPlaylistFiles();
        if (files != nullptr)
            engine->followEditedList (*files);
        return files != nullptr;
    }
    // Every track, in the view's order: a longer queue that follows the list keeps all of them.
    engine->followEditedList (library.getPlaylistTracks (id, library.getViewPlaylistSortMode(), -1));
    return false;
}

// The callbacks hold the manager's bare pointer, which works because the manager owns the pages
// and destroys them with itself.
void PlaylistPanelManager::setupPlaylistPanelCallbacks (CachedPlaylistPanel<TrackListPageComponent>& panel)
{
    auto& page = panel.page;
    page.onSortFinished = [this]
    {
        // The rows have moved, so the caches are emptied, the thumbnails around the visible rows
        // are warmed again and the queue is offered the new order.
        CoverManager::evictCaches();
        postPreload();
        followSortInEngine();
    };
    page.onBackClicked = [this]
    {
        if (host.showPlaylistsPage)
            host.showPlaylistsPage();
    };
    page.onSubfolderClicked = [this] (int index)
    {
        if (index < 0)
            return;
        // Posted because the switch hides the page whose click handler is still running and may
        // evict a panel. A second click on the same subfolder finds index equal to currentIndex
        // and does nothing.
        juce::MessageManager::callAsync ([this, s = shared, index]
                                         {
                                             if (! s->alive.load() || index == currentIndex)
                                                 return;
                                             // Written before the switch, since a newly made page
                                             // starts from this value.
                                             host.currentPlaylistIndex = index;
                                             if (host.syncNavSelectionForIndex)
                                                 host.syncNavSelectionForIndex (index);
                                             switchToPlaylistPanel (index);
                                         });
    };
    page.onFolderDropped = [this] (const juce::String& folder)
    {
        if (host.importDroppedFolder)
            host.importDroppedFolder (folder);
    };
    page.onRowsRightClicked = [this] (const juce::Array<int>& rows, const juce::MouseEvent& event)
    {
        // Copied out, so the handlers below hold no reference to the event.
        const auto where = event.getScreenPosition();
        TrackListPageComponent::routeRowsMenu (
            host.library, rows,
            [this, where] (const MusicFile& track, int row) { if (host.showTrackMenu) host.showTrackMenu (track, row, where); },
            [this, where] (const juce::Array<MusicFile>& tracks, const juce::Array<int>& valid)
            { if (host.showTracksMenu) host.showTracksMenu (tracks, valid, where); });
    };
    page.onDeleteRowRequested = [this] (int row)
    {
        // The row is checked against the current snapshot, which may have become shorter since the
        // page drew it.
        const auto files = host.library.getViewPlaylistFiles();
        if (files != nullptr && juce::isPositiveAndBelow (row, files->size()) && host.deleteTrackFile)
            host.deleteTrackFile (files->getReference (row), row);
    };
    page.onScrollSettled = [this] { preloadVisibleCovers(); };
}

void PlaylistPanelManager::preloadVisibleCovers()
{
    // Raised before the early returns, so an older warm-up stops even if no new one follows.
    const int generation = ++shared->preloadGeneration;
    auto* panel = getCurrentPanel();
    if (panel == nullptr)
        return;
    auto& table = panel->page.getTable();
    const int rowHeight = table.getRowHeight();
    if (rowHeight < 1)
        return;

    auto* vp = table.getViewport();
    // Rows 60 high scrolled to 1200 in a view 600 high give first 20 and last 30. Of 500 rows the
    // range is then 0 to 55, a count of 56.
    const int first = vp->getViewPositionY() / rowHeight;
    const int last = first + vp->getHeight() / rowHeight;
    const int total = host.library.getViewPlaylistTotalCount();
    const int start = juce::jmax (first - 20, 0);
    const int end = juce::jmin (last + 25, total - 1);
    // An empty list gives an end of -1 and still a count of 1; the loops below run over what was
    // actually loaded.
    const int count = juce::jmax (end - start, 0) + 1;

    juce::Array<MusicFile> rows;
    host.library.loadViewPlaylistRange (start, count, rows);
    juce::Array<MusicFile> entries;
    for (auto& r : rows)
    {
        // Carries just the three fields handed to the lookup, so the thread takes small copies
        // instead of whole records.
        MusicFile e;
        e.filePath = r.filePath;
        e.coverArtCacheKey = r.coverArtCacheKey;
        e.folder = r.folder;
        entries.add (e);
    }

    // The thread holds the shared flags and the shown index by value, never the window or this.
    const int capturedIndex = currentIndex;
    // The thread only passes this on to the messages it posts; they run on the message thread and
    // test alive before using it.
    juce::Thread::launch ([s = shared, entries = std::move (entries), generation, capturedIndex, warm = warmThumbnail, this]
                          {
                              // Asked before each entry, so scrolling on, switching lists or
                              // closing stops the work after at most the lookup in progress.
                              auto stillWanted = [&]
                              {
                                  return s->alive.load() && s->preloadGeneration.load() == generation
                                         && s->shownIndex.load() == capturedIndex;
                              };
                              for (int i = 0; i < entries.size(); ++i)
                              {
                                  if (! stillWanted())
                                      return;
                                  warm (entries.getReference (i));
                                  ++s->thumbnailsWarmed;
                                  // Repaints in batches: 25 entries ask for one after 10, 20 and
                                  // 25.
                                  if ((i + 1) % 10 == 0 || i == entries.size() - 1)
                                      juce::MessageManager::callAsync ([this, s, generation, capturedIndex]
                                                                       {
                                                                           // Tested again because the list may have changed
                                                                           // between posting and running.
                                                                           if (! s->alive.load() || s->shownIndex.load() != capturedIndex
                                                                               || s->preloadGeneration.load() != generation)
                                                                               return;
                                                                           if (auto* p = findPanel (currentIndex))
                                                                               p->repaint();
                                                                       });
                              }
                          });
}

// Refreshes the page in place for the window's index, without the hiding and the entrance
// animation of a switch.
void PlaylistPanelManager::updatePlaylistDisplay()
{
    const int index = host.currentPlaylistIndex.load();
    host.library.updateViewPlaylist (index);
    CoverManager::evictCaches();
    const auto title = getPlaylistTitle (index);
    if (auto* panel = getCurrentPanel())
    {
        // Scrolled to the top before the warm-up is posted, so it covers the rows now visible.
        panel->page.getTable().getViewport()->setViewPosition (0, 0);
        panel->page.setTitle (title, panel->playlistIndex == index);
        panel->page.refreshFromLibrary();
        panel->stale = false;
    }
    postPreload();
}
