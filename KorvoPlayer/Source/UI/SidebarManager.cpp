/*
 * Fills the sidebar (navigation list, imported-folder tree, tools list, draggable divider) and
 * turns gestures in it into page changes. Most paths start from the library's playlist items,
 * which are copied into the folder rows and matched by index to a navigation row or a folder row.
 * A library change shifts those indexes, so the shown item is also remembered by type and id and
 * looked up again before views are refreshed. Scans finish in a continuation that rebuilds the
 * tree when needed, restores the selection and then picks the page. Width changes go through the
 * host's shared sidebar state, from which the layout is computed.
 */
#include "UI/SidebarManager.h"
#include "Library/LibraryFiles.h"
#include "Library/MusicLibrary.h"
#include "UI/PageManager.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"

using T = NavListBoxModel::SvgType;

SidebarManager::SidebarManager (Host h) : host (h)
{
}

// The tools list holds a plain pointer to its model and the host's navigation model holds a
// callback that captures this object, so both links are cut here before the members go.
SidebarManager::~SidebarManager()
{
    *alive = false;
    toolsList.setModel (nullptr);
    host.navModel.onItemClicked = nullptr;
}

// The position in this list is the row number: the click handler indexes it by row and
// translateTexts names rows by it. Other methods select rows 3, 4, 5 and 6 by number, so inserting
// or reordering entries means changing those too.
std::vector<SidebarManager::NavEntry> SidebarManager::getNavEntries()
{
    auto& pages = host.pages;
    return {
        { 0, "Home", T::Home, [&pages] { pages.showHomePage(); } },
        { 1, "Now Playing", T::Fire, [&pages] { pages.showNowPlayingPage(); } },
        { 2, "Radio", T::Network, [&pages] { pages.showPageForView (MainView::Radio); } },
        { 3, "All Music", T::MusicNote, [this, &pages] { pages.showAllMusicPage(); clearFolderSelection(); } },
        { 4, "All Videos", T::Video, [this, &pages]
          {
              // Index 1 is the fixed all-videos item that precedes the folders. It is made current
              // before the panel opens, so a later refresh comes back to the videos.
              setCurrentPlaylistIndex (1);
              pages.showPlaylistPanel (1);
              clearFolderSelection();
          } },
        { 5, "Favorites", T::Heart, [this, &pages] { pages.showFavoritesPage (false, true); clearFolderSelection(); } },
        { 6, "Playlists", T::Playlist, [this, &pages] { pages.showPlaylistsPage(); clearFolderSelection(); } },
        { 7, "History", T::History, [&pages] { pages.showHistoryPage(); } },
        { 8, "DSP Playground", T::Dsp, [&pages] { pages.showDSPPage(); } },
    };
}

//==================================================================================================
void SidebarManager::setup()
{
    auto& owner = host.owner;

    folderList.setupFolderList();
    folderList.getAddButton().iconFactory = [] (float size, juce::Colour colour) { return SvgIcons::createAddFolderIcon (size, colour); };
    // A chosen folder shows its track list; the other gestures are wired by the sidebar actions.
    folderList.onItemSelected = [this] (int row)
    {
        // The row is a position among the visible rows, which changes as folders open and close.
        // The playlist index stored in the row is what identifies the folder to the library.
        const auto& rows = folderList.getModel().rows;
        if (row < 0 || row >= (int) rows.size())
            return;
        setCurrentPlaylistIndex (rows[(size_t) row].playlistIndex);
        // The navigation highlight is dropped silently, because a reported change would run an
        // entry's action and could replace the page about to open.
        host.navList.setSelectedRowSilently (-1);
        host.pages.showPlaylistPanel (currentPlaylistIndex);
    };
    folderList.repaint();
    owner.addAndMakeVisible (folderList);
    host.pages.panelTitle = [this] (int index)
    {
        // Looked up on each call, so the title follows the library's current names and counts. An
        // index outside the items gives an empty title.
        const auto items = host.library.getPlaylistItems();
        if (index < 0 || index >= items.size())
            return juce::String();
        const auto& item = items.getReference (index);
        return item.name + " · " + StringUtil::formatCount (item.count, " track", " tracks");
    };

    divider.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    divider.onDrag = [this] (int x) { resizeSidebarTo (x); };
    divider.onDragEnd = [this] { saveSidebarWidth(); };
    owner.addAndMakeVisible (divider);

    host.navModel.onItemClicked = [this] (int row)
    {
        // The first selection at start-up arrives before the library is there: nothing to show.
        if (isLibraryLoaded && ! isLibraryLoaded())
            return;
        // The entries are built afresh and the row is checked against them, so a deselection (row
        // -1) does nothing.
        auto entries = getNavEntries();
        if (row >= 0 && row < (int) entries.size() && entries[(size_t) row].action)
            entries[(size_t) row].action();
    };
    // The highlighted entry clicked again: it runs again unless its own page is what shows (a
    // playlist opened from the Playlists page keeps that entry highlighted).
    host.navList.onSelectedRowClicked = [this]
    {
        const int row = host.navList.getSelectedRow();
        // Returning true runs the entry again. With row 6 highlighted and a playlist panel
        // showing, the view differs from the entry's own page, so the click leads back to the
        // cards. A row that no page claims also runs again.
        for (const auto& info : PageManager::pages())
            if (info.navEntry == row)
                return host.pages.getCurrentView() != info.view;
        return true;
    };
    // Items go in with empty names. translateTexts fills them in by row, so it has to run after
    // the items are added, here and for the tools below.
    for (const auto& entry : getNavEntries())
        host.navModel.addItem (entry.id, {}, entry.icon);
    host.navList.setModel (&host.navModel);
    host.navList.setColour (0x1002800, Theme::Colours::transparent);
    owner.addAndMakeVisible (host.navList);
    host.navList.setSelectedRow (0);

    toolsModel.addItem (0, {}, T::AudioEffects);
    toolsModel.addItem (1, {}, T::Ai);
    toolsModel.expandSelected = false;
    toolsModel.rowHeight = toolsRowHeight;
    translateTexts();
    toolsList.setModel (&toolsModel);
    toolsList.setRowHeight (toolsRowHeight);
    toolsList.setMultipleSelectionEnabled (false);
    toolsList.setColour (juce::ListBox::backgroundColourId, Theme::Colours::transparent);
    toolsList.setOutlineThickness (0);
    owner.addAndMakeVisible (toolsList);

    // The width comes from the sidebar state the window read from the settings.
    followCollapsedState();

    // The lists were added after the divider and would lie above it where they touch. Raising it
    // keeps its drag area reachable.
    divider.toFront (false);
}

// Sets texts by row and repaints, without touching selection or models, so it can run again when
// the language changes.
void SidebarManager::translateTexts()
{
    folderList.title = TRANS ("ImportedFolders");
    const auto entries = getNavEntries();
    for (int row = 0; row < (int) entries.size(); ++row)
        host.navModel.setItemName (row, TRANS (entries[(size_t) row].label));
    toolsModel.setItemName (0, TRANS ("AudioEffects"));
    toolsModel.setItemName (1, TRANS ("AIAssistant"));
    folderList.repaint();
    host.navList.repaint();
    toolsList.repaint();
}

//==================================================================================================
bool SidebarManager::showsFolders (const juce::Array<PlaylistItem>& items) const
{
    // Compares the library's folders, in order, with the tree's source rows. With items all music,
    // all videos, A, B, folder A must be at position 0 with playlist index 2 and B at position 1
    // with index 3. A changed name, path, count, depth or parent makes the answer false.
    int row = 0;
    for (int i = 0; i < items.size(); ++i)
    {
        const auto& item = items.getReference (i);
        if (item.type != PlaylistItemType::Folder)
            continue;
        if (row >= folderList.allItems.size())
            return false;
        const auto& shown = folderList.allItems.getReference (row++);
        if (shown.playlistIndex != i || shown.name != item.name || shown.path != item.id || shown.trackCount != item.count
            || shown.depth != item.depth || shown.parentIndex != item.parentIndex)
            return false;
    }
    // Catches the opposite case: the tree still holds more folders than the library lists.
    return row == folderList.allItems.size();
}

void SidebarManager::rebuildSidebarModelFromLibrary()
{
    rebuildSidebarModel (host.library.getPlaylistItems());
}

// Rebuilds the tree from nothing, so the selection and whatever the user expanded or collapsed are
// lost. Callers that need the selection restore it afterwards.
void SidebarManager::rebuildSidebarModel (const juce::Array<PlaylistItem>& items)
{
    auto& model = folderList.getModel();
    // Selection callbacks are held off while the old rows vanish, so that emptying the list is not
    // taken for a user choice.
    model.suppressSelectionCallback = true;
    model.rows.clear();
    folderList.allItems.clearQuick();
    folderList.expandedItems.clearQuick();
    model.selectedRow = -1;
    model.suppressSelectionCallback = false;

    // Indexed by position in the full items list, because parentIndex refers to that list. A
    // separate first pass means a folder's flag is complete before its row is made, wherever its
    // children stand.
    std::vector<bool> hasChildren ((size_t) items.size(), false);
    for (const auto& item : items)
        if (item.type == PlaylistItemType::Folder && item.parentIndex >= 0 && item.parentIndex < items.size())
            hasChildren[(size_t) item.parentIndex] = true;

    folderList.allItems.ensureStorageAllocated (items.size());
    for (int i = 0; i < items.size(); ++i)
    {
        const auto& item = items.getReference (i);
        if (item.type != PlaylistItemType::Folder)
            continue;
        ExpandedListbox::Item row;
        row.name = item.name;
        row.path = item.id;
        row.trackCount = item.count;
        row.depth = item.depth;
        // The index in the library's items, not in allItems. The two differ as soon as a
        // non-folder item comes before the folder.
        row.playlistIndex = i;
        row.parentIndex = item.parentIndex;
        row.hasChildren = hasChildren[(size_t) i];
        folderList.allItems.add (std::move (row));
    }

    folderList.rebuildVisibleRows();
    // Top-level folders with children start open. expandedItems stores positions in allItems, not
    // playlist indexes, hence pos here. The visible rows must be rebuilt afterwards for the
    // expansion to show.
    for (int pos = 0; pos < folderList.allItems.size(); ++pos)
    {
        const auto& item = folderList.allItems.getReference (pos);
        if (item.depth == 0 && item.hasChildren)
            folderList.expandedItems.addIfNotAlreadyThere (pos);
    }
    folderList.rebuildVisibleRows();
}

void SidebarManager::clearFolderSelection()
{
    folderList.clearSelection();
}

// An index out of range falls back to item 0. With no items at all, the index is still set to 0
// but no row is selected. Selecting a navigation row can run its action, so this call may change
// the page.
void SidebarManager::restoreNavAndSidebarSelection (int playlistIndex)
{
    const int count = host.library.getPlaylistItems().size();
    setCurrentPlaylistIndex ((playlistIndex >= 0 && playlistIndex < count) ? playlistIndex : 0);
    if (currentPlaylistIndex < count)
        syncNavSelectionForIndex (currentPlaylistIndex);
}

void SidebarManager::selectNavRowReporting (int row)
{
    // NavListBox announces a changed row to the entry actions unless an announcement runs.
    host.navList.setSelectedRow (row);
}

// Highlights whichever list owns the item: the navigation list for all music, all videos and
// playlists, the folder tree for folders. An index outside the items leaves both untouched.
void SidebarManager::syncNavSelectionForIndex (int p)
{
    const auto items = host.library.getPlaylistItems();
    if (p < 0 || p >= items.size())
        return;

    const auto type = items.getReference (p).type;
    if (type != PlaylistItemType::Folder)
    {
        // The action of a newly selected row may open a page. Playlists have no row of their own
        // and share row 6.
        selectNavRowReporting (type == PlaylistItemType::AllMusic ? 3 : type == PlaylistItemType::AllVideos ? 4 : 6);
        clearFolderSelection();
        return;
    }

    host.navList.setSelectedRowSilently (-1);
    auto& all = folderList.allItems;
    // Translates a playlist index into a position in allItems, the numbering that expandedItems
    // uses; -1 if the folder is not in the tree.
    const auto positionOf = [&all] (int playlistIndex)
    {
        for (int i = 0; i < all.size(); ++i)
            if (all.getReference (i).playlistIndex == playlistIndex)
                return i;
        return -1;
    };

    bool added = false;
    int pos = positionOf (p);
    // Each step moves to a parent; a damaged chain ends after as many steps as there are items.
    for (int steps = 0; pos >= 0 && steps < all.size(); ++steps)
    {
        // Opens the ancestors but not the folder itself. For Live inside Rock inside Music, the
        // walk starts at Live and expands Rock, then Music, and stops there because Music has
        // parent -1.
        const int parent = all.getReference (pos).parentIndex;
        if (parent < 0)
            break;
        pos = positionOf (parent);
        if (pos < 0)
            break;
        if (! folderList.expandedItems.contains (pos))
        {
            folderList.expandedItems.add (pos);
            added = true;
        }
    }
    // The row must be visible before it can be selected, so newly opened ancestors are turned into
    // rows first. With nothing newly opened the rows are left alone.
    if (added)
        folderList.rebuildVisibleRows();
    folderList.selectPlaylistIndex (p);
}

// Matches the path as an exact string against folder ids, so a different spelling of the same
// directory gives -1.
int SidebarManager::findFolderPlaylistIndexByPath (const juce::String& path) const
{
    const auto items = host.library.getPlaylistItems();
    for (int i = 0; i < items.size(); ++i)
        if (items.getReference (i).type == PlaylistItemType::Folder && items.getReference (i).id == path)
            return i;
    return -1;
}

juce::String SidebarManager::getCurrentFolderPath() const
{
    // Empty when the current item is a playlist, a fixed entry or out of range, so callers can use
    // an empty path to mean that no folder is shown.
    const auto items = host.library.getPlaylistItems();
    const int i = currentPlaylistIndex;
    // Folders follow the two fixed entries (all music, all videos).
    if (i >= 2 && i < items.size() && items.getReference (i).type == PlaylistItemType::Folder)
        return items.getReference (i).id;
    return {};
}

//==================================================================================================
bool SidebarManager::removeFolder (int folderIndex)
{
    // This index counts the library's root folders. It is not a playlist index, which also counts
    // the fixed entries and subfolders.
    const auto folders = host.library.getLibraryFolders();
    if (folderIndex < 0 || folderIndex >= folders.size())
        return false;
    return removeFolder (folders[folderIndex]);
}

bool SidebarManager::removeFolder (const juce::File& folder)
{
    auto& library = host.library;
    // Only a registered library folder can be removed; a subfolder of one returns false and
    // nothing stops playing.
    if (! library.getLibraryFolders().contains (folder))
        return false;

    auto& engine = host.engine;
    const auto current = engine.currentFile.filePath;
    const auto folderPath = folder.getFullPathName();
    // The playing file goes with its folder: stop before its record disappears.
    if (current.isNotEmpty() && (current == folderPath || MusicLibraryDetail::isPathInside (current, folderPath)))
        engine.stopAndClearPlayback();

    // The order matters: the items, summaries and view list are brought up to date first, because
    // the refresh at the end reads them to find the shown item and the playing file.
    library.removeLibraryFolder (folder);
    library.rebuildPlaylistItems();
    library.rebuildSummaries();
    library.updateViewPlaylist (library.getCurrentViewIndex());
    refreshViewsAfterLibraryMutation();
    return true;
}

// Stores type and id next to the index, so indexOfShownItem can find the item after a rebuild has
// shifted it. An index outside the items is kept as given but leaves the id empty, which means
// there is nothing to look for.
void SidebarManager::setCurrentPlaylistIndex (int index)
{
    currentPlaylistIndex = index;
    const auto items = host.library.getPlaylistItems();
    const bool known = juce::isPositiveAndBelow (index, items.size());
    shownItemType = known ? items.getReference (index).type : PlaylistItemType::Folder;
    shownItemId = known ? items.getReference (index).id : juce::String();
}

int SidebarManager::indexOfShownItem() const
{
    if (shownItemId.isEmpty())
        return -1;
    const auto items = host.library.getPlaylistItems();
    // Both type and id must match. If the shown folder was item 4 and a folder before it was
    // removed, this returns 3.
    for (int i = 0; i < items.size(); ++i)
        if (items.getReference (i).type == shownItemType && items.getReference (i).id == shownItemId)
            return i;
    if (shownItemType != PlaylistItemType::Folder)
        return -1;
    // A folder renamed, moved or emptied on disk is gone from the items: its page goes to the
    // nearest folder still listed above it rather than stay on whatever took its old place.
    for (auto above = juce::File (shownItemId).getParentDirectory(); ! above.isRoot(); above = above.getParentDirectory())
        for (int i = 0; i < items.size(); ++i)
            if (items.getReference (i).type == PlaylistItemType::Folder && items.getReference (i).id == above.getFullPathName())
                return i;
    return -1;
}

// True while the items still list the shown playlist but the user playlists no longer hold its id.
// If the item cannot be found at all, the answer is false.
bool SidebarManager::shownUserPlaylistWasDeleted() const
{
    const int shown = indexOfShownItem();
    const auto items = host.library.getPlaylistItems();
    if (! juce::isPositiveAndBelow (shown, items.size()) || ! MusicLibrary::isUserPlaylistItem (items.getReference (shown)))
        return false;
    for (const auto& p : host.library.getUserPlaylists())
        if (p.id == shownItemId)
            return false;
    return true;
}

// Call after the library's items have been rebuilt. The steps run in order: find the shown item
// again, rebuild the tree, settle the page, tell listeners, then match the playing track to the
// new view list.
void SidebarManager::refreshViewsAfterLibraryMutation()
{
    // The items were rebuilt: a folder that arrived or went before the shown one moved it, and
    // the page stays on it rather than on whatever took its old place.
    const int moved = indexOfShownItem();
    // Also refreshes the stored type and id, which matters when the lookup settled on a parent
    // folder instead of the one shown before.
    if (moved >= 0)
        setCurrentPlaylistIndex (moved);
    // The shown folder's page lost its library folder (removed): All Music, as its entry shows
    // it, rather than the page of the folder that took its place.
    const bool shownFolderGone = moved < 0 && shownItemType == PlaylistItemType::Folder && shownItemId.isNotEmpty()
                                 && host.pages.getCurrentView() == MainView::PlaylistPanel;
    rebuildSidebarModelFromLibrary();
    folderList.getListBox().updateContent();
    if (shownFolderGone)
        restoreNavAndSidebarSelection (0);

    const auto currentPath = host.engine.currentFile.filePath;
    // Read only now, because restoring item 0 above may already have switched the page.
    const auto view = host.pages.getCurrentView();
    const bool pageView = view == MainView::NowPlaying || view == MainView::AllMusic || view == MainView::History
                          || view == MainView::Statistics || view == MainView::Radio || view == MainView::Favorites
                          || view == MainView::Playlists;
    // On a page the navigation row stays where the user put it: selecting the playlist's row
    // again would move them to All Music or clear the page's highlight.
    if (! pageView && view == MainView::PlaylistPanel && shownUserPlaylistWasDeleted())
    {
        // Deleted from outside (HTTP, OSC) while on show: the window goes where a deletion in
        // the window leaves it, the playlists' cards, not an empty page still named after it.
        host.pages.showPlaylistsPage();
    }
    else if (pageView)
    {
        // Only an index that has fallen off the end of the items is repaired; the page and its
        // highlight stay.
        const int count = host.library.getPlaylistItems().size();
        if (currentPlaylistIndex < 0 || currentPlaylistIndex >= count)
            setCurrentPlaylistIndex (0);
    }
    else
    {
        restoreNavAndSidebarSelection (currentPlaylistIndex);
        host.pages.showPlaylistPanel (currentPlaylistIndex);
    }
    if (onLibraryViewsChanged)
        onLibraryViewsChanged (host.pages.getCurrentView());
    // The favourites on screen follow files moved, deleted or re-read (else they keep old paths).
    if (host.pages.getCurrentView() == MainView::Favorites)
        if (auto* favourites = dynamic_cast<FavoritesComponent*> (host.pages.getPage (PageManager::Slot::Favorites)))
            favourites->refreshContent();

    if (currentPath.isNotEmpty())
    {
        // Stays -1 when the library has no view list or the playing file is not in it.
        int found = -1;
        if (auto files = host.library.getViewPlaylistFiles())
            for (int i = 0; i < files->size(); ++i)
                if (files->getReference (i).filePath == currentPath)
                {
                    found = i;
                    break;
                }
        MusicFile known;
        // Only a file the change took away stops: one opened from outside the library (the
        // command line, a drop, a stream) was never in it, and a favourite or playlist edit
        // must not unload it. Removing a folder or deleting the file stop it themselves.
        const bool gone = juce::File::isAbsolutePath (currentPath) && ! juce::File (currentPath).existsAsFile();
        // The row counts in the view: the queue's index when the queue is that view's list, or
        // when the queue lists the track there.
        auto& engine = host.engine;
        const bool queueIsTheView = engine.playbackSourceKind == 2 && engine.currentPlaylistIndex == host.library.getCurrentViewIndex();
        const auto& queue = engine.playbackFiles;
        if (found >= 0)
        {
            // Suppose the track is at row 7 of the view. If the queue is that view's list, or
            // holds the same file at 7, the engine's index becomes 7. A queue in another order
            // keeps its own index, since 7 would point to a different track there.
            if (queueIsTheView || (juce::isPositiveAndBelow (found, queue.size()) && queue.getReference (found).filePath == currentPath))
                engine.currentIndex.store (found);
        }
        else if (gone && ! host.library.findFileByPath (currentPath, known))
            host.engine.stopAndClearPlayback();
    }
}

//==================================================================================================
void SidebarManager::setSidebarCollapsed (bool collapsed)
{
    auto& state = host.sidebar;
    if (state.collapsed == collapsed)
        return;
    state.collapsed = collapsed;
    // Collapsing leaves expandedWidth untouched, so expanding later brings back the previous
    // width.
    state.width = collapsed ? MainWindowLayout::collapsedSidebarWidth : state.expandedWidth;
    followCollapsedState();

    // While the visualization is active the state has changed but the page area is not laid out
    // here.
    if (host.isVisualizationActive && host.isVisualizationActive())
        return;
    const int w = host.owner.getWidth(), h = host.owner.getHeight();
    const int t = juce::jmin (h, MainWindowLayout::titleBarHeight);
    // The bottom bar may be partly shown: at 0.5 half its height is taken from the main area.
    // Without a callback it counts as fully shown.
    const float shown = host.bottomBarVisibility ? host.bottomBarVisibility() : 1.0f;
    const int b = juce::roundToInt ((float) MainWindowLayout::bottomBarHeight * shown);
    layoutMainArea ({ 0, t, w, juce::jmin (h - t, h - t - b) });
}

void SidebarManager::resizeSidebarTo (int x)
{
    auto& state = host.sidebar;
    // Below 150 the drag collapses the sidebar. From 150 up to the minimum expanded width it stays
    // at that minimum, and beyond that it follows the pointer until the page's minimum width would
    // be cut into.
    const bool collapse = x < 150;
    if (collapse)
    {
        state.width = MainWindowLayout::collapsedSidebarWidth; // the expanded width stays for later
    }
    else
    {
        const int limit = juce::jmax (host.owner.getWidth(), 490) - MainWindowLayout::minPageWidthBesideSidebar;
        state.expandedWidth = x < MainWindowLayout::minExpandedSidebarWidth ? MainWindowLayout::minExpandedSidebarWidth : juce::jmin (x, limit);
        state.width = state.expandedWidth;
    }
    // Must follow the width update above: when this expands the sidebar, it takes the width from
    // expandedWidth. When the collapsed state is unchanged it returns at once without a layout.
    setSidebarCollapsed (collapse);
    // The user's choice: the window's automatic re-expansion leaves it alone.
    state.autoCollapsed = false;
    // Keeps the divider under the pointer even when the call above returned early; its right edge
    // sits on the sidebar's edge.
    divider.setBounds (divider.getBounds().withX (state.width - divider.getWidth()));
    if (onWidthChanged)
        onWidthChanged();
}

void SidebarManager::saveSidebarWidth() const
{
    // Without a settings file nothing is stored. The expanded width is saved even while collapsed,
    // so the next expansion can use it.
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        settings->setValue (sidebarCollapsedKey, host.sidebar.collapsed);
        settings->setValue (sidebarExpandedWidthKey, host.sidebar.expandedWidth);
        settings->saveIfNeeded();
    }
}

void SidebarManager::followCollapsedState()
{
    const bool collapsed = host.sidebar.collapsed;
    // Must be worked out before the assignments below, which would make each comparison equal. The
    // last test is true when the folder list's visibility is the opposite of what is wanted.
    const bool changed = host.navModel.compact != collapsed || toolsModel.compact != collapsed || folderList.isVisible() == collapsed;
    host.navModel.compact = collapsed;
    toolsModel.compact = collapsed;
    folderList.setVisible (! collapsed);
    if (! changed)
        return;
    host.navList.updateLayout();
    toolsList.updateContent();
    toolsList.repaint();
}

void SidebarManager::layoutMainArea (juce::Rectangle<int> area, int, int)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const int sidebarW = juce::jmin (w, host.sidebar.width);
    const int dividerW = juce::jmin (sidebarW, 4);
    divider.setBounds (x + sidebarW - dividerW, y, dividerW, h);

    // The navigation list keeps a small gap above it; the rest of the column follows it.
    const int navTop = y + juce::jmin (MainWindowLayout::navListTop, h);
    const auto& nav = host.navModel;
    int navContent = 2;
    // Height of the rows plus 2, and the extra height of a selected row that expands. For example,
    // 9 rows of 40 with a selected height of 60 give 9 * 40 + 2 + 20 = 382. The result is then
    // capped to the space left in the column.
    if (const int n = nav.getItems().size(); n > 0)
        navContent = n * nav.rowHeight + 2 + (nav.expandSelected && nav.selectedRow >= 0 ? nav.selectedRowHeight - nav.rowHeight : 0);
    const int navH = juce::jlimit (0, juce::jmax (0, y + h - navTop), navContent);
    host.navList.setBounds (x, navTop, juce::jmax (0, sidebarW - dividerW), navH);

    const juce::Rectangle<int> column (x, navTop + navH, juce::jmax (0, sidebarW - dividerW), juce::jmax (0, y + h - navTop - navH));
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    // Collapsed, an empty flexible item takes the folder list's place so the tools stay at the
    // bottom. With the section open, the folder list takes the free height. With it closed, only
    // its header remains and the tools move up beneath it.
    if (host.sidebar.collapsed)
        box.items.add (juce::FlexItem().withFlex (1.0f));
    else if (folderList.isExpanded())
        box.items.add (juce::FlexItem (folderList).withFlex (1.0f, 1.0f).withMargin ({ 0, 0, (float) sectionBottomMargin, 0 }));
    else
        box.items.add (juce::FlexItem (folderList).withFlex (0.0f, 1.0f)
                           .withMinHeight ((float) ExpandedListbox::headerHeight)
                           .withMaxHeight ((float) ExpandedListbox::headerHeight)
                           .withMargin ({ 0, 0, (float) sectionBottomMargin, 0 }));
    const float toolsH = (float) (toolsRowHeight * toolsModel.getNumRows() + 2);
    box.items.add (juce::FlexItem (toolsList).withFlex (0.0f, 1.0f).withMinHeight (toolsH).withMaxHeight (toolsH)
                       .withMargin ({ 0, 0, (float) sectionBottomMargin, 0 }));
    box.performLayout (column);

    // For an area 1000 wide and 600 high with a 200 sidebar, the panel starts 204 from the left
    // and 4 from the top, and measures 792 by 588. The jmax calls keep the size from going
    // negative in a tiny window.
    panelArea = { x + sidebarW + 4, y + 4, juce::jmax (w - sidebarW - 8, 0), juce::jmax (h - 8, 4) - 4 };
    host.pages.setPanelArea (panelArea);
}

//==================================================================================================
std::function<void()> SidebarManager::makeAfterScan (bool isStartup, std::function<void()> onDone)
{
    // The continuation may run after this object is gone. The weak pointer expires together with
    // the alive member, and the check comes before any use of this.
    std::weak_ptr<bool> weak = alive;
    // Captured by value: the index at the time the scan was requested is the fallback if the shown
    // item cannot be found afterwards.
    const int indexAtCall = currentPlaylistIndex;
    return [this, weak, isStartup, indexAtCall, onDone = std::move (onDone)]
    {
        if (weak.expired())
            return;
        afterScan (isStartup, indexAtCall);
        if (onDone)
            onDone();
    };
}

void SidebarManager::buildSidebarFromLibrary (bool isStartup, std::function<void()> onDone, bool forceRescan,
                                              std::function<void (const MusicFile&)> perTrack)
{
    auto continuation = makeAfterScan (isStartup, std::move (onDone));
    // A forced scan at start-up takes the rescan path but still finishes as a start-up. The
    // perTrack callback is used only by a rescan.
    if (isStartup && ! forceRescan)
        host.library.startStartupScan (std::move (continuation));
    else
        host.library.startRescan (forceRescan, std::move (continuation), std::move (perTrack));
}

void SidebarManager::showStoredLibrary()
{
    host.library.rebuildPlaylistItems();
    rebuildSidebarModelFromLibrary();
    folderList.getListBox().updateContent();
    setCurrentPlaylistIndex (0);
    // The page is opened directly as well, because selecting row 5 runs its action only if the row
    // changes.
    host.pages.showFavoritesPage (false, false);
    selectNavRowReporting (5);
    clearFolderSelection();
}

void SidebarManager::afterScan (bool isStartup, int indexAtCall)
{
    // The start showed the stored library already: a scan that found the folders as they were
    // leaves the rows, their expansion and what the user did with them meanwhile.
    const auto items = host.library.getPlaylistItems();
    // Only a start-up scan may skip the rebuild; a later rescan rebuilds the tree even when the
    // folders are the same.
    if (! (isStartup && showsFolders (items)))
    {
        rebuildSidebarModel (items);
        folderList.getListBox().updateContent();
    }

    if (isStartup)
    {
        setCurrentPlaylistIndex (0);
        host.pages.showFavoritesPage (false, false);
        selectNavRowReporting (5);
        clearFolderSelection();
        // Runs last, so whatever it restores is applied on top of the Favorites page and is not
        // overwritten by it.
        if (onStartupRestore)
            onStartupRestore();
        return;
    }

    // The rescan rebuilt the items: a list deleted or a folder gone before the shown one moved it.
    const int moved = indexOfShownItem();
    // If neither the item nor a listed parent is found, the index from the time of the call is
    // used, and item 0 if that is out of range too.
    restoreNavAndSidebarSelection (moved >= 0 ? moved : indexAtCall);
    const bool hasTracks = host.library.getAllMusicTracks (0, 1).size() > 0;
    // Read after the selection was restored, since that may have changed the page. With no tracks
    // left, All Music and the list views give way to Now Playing; the other pages named below stay
    // as they are.
    const auto view = host.pages.getCurrentView();
    if (view == MainView::AllMusic && ! hasTracks)
        host.pages.showNowPlayingPage();
    else if (! (view == MainView::NowPlaying || view == MainView::AllMusic || view == MainView::History
                || view == MainView::Statistics || view == MainView::Radio))
    {
        if (hasTracks)
            host.pages.showPlaylistPanel (currentPlaylistIndex);
        else
            host.pages.showNowPlayingPage();
    }
    if (onLibraryViewsChanged)
        onLibraryViewsChanged (host.pages.getCurrentView());
}
