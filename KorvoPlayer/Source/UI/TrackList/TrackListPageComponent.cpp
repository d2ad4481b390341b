/*
 * Runs a page that shows one library view as a table or as a grid of cards, with sorting, search
 * and playback. Two row numberings meet here: the table's display rows, which may start with
 * subfolders or be cut down by a search, and the library's view rows. getActualRow() turns the
 * first into the second, and getCachedRowData() reads tracks in blocks through it. With an engine,
 * playing a track first copies the view into its queue. Sort order and grid mode are shared
 * between pages, so a page catches up with them when it is shown or laid out.
 */
#include "TrackListPageComponent.h"

#include "UI/AllMusic/AllMusicCardGrid.h"
#include "Utils/SharedSettings.h"

#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/DroppedPaths.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace
{
// The id is what the rest of the page uses to name a column: 4 is the star in cellClicked() and
// paintOverChildren(), and resized() sets widths by id. The width given here is a starting value,
// replaced as soon as the table is laid out. autoWidth is what getColumnAutoSizeWidth() returns.
struct ColumnSpec
{
    int id;
    const char* header;
    int width, minWidth, maxWidth, autoWidth;
};

// Header texts are translation keys, except the star.
const ColumnSpec columns[] = {
    { 1, "Title", 220, 50, 2000, 35 },   { 2, "Album", 140, 50, 500, 160 },
    { 3, "File", 140, 50, 500, 200 },    { 4, "", 50, 50, 80, 44 },
    { 5, "Duration", 75, 50, 200, 70 },  { 6, "Quality", 200, 50, 400, 80 },
    { 7, "Size", 40, 30, 200, 60 },
};
} // namespace

// Keeps a reference to the library, which must therefore outlive the page. The engine is not
// passed in, so the playback methods test it for null.
TrackListPageComponent::TrackListPageComponent (MusicLibrary& lib) : library (lib)
{
    backButton = std::make_unique<ToolbarButton> (TRANS ("Back"), iconWithTag (&SvgIcons::createBackIcon));
    backButton->iconSize = 14.0f;
    backButton->setColour (juce::TextButton::buttonColourId, Theme::Colours::transparent);
    // The toolbar button draws its icon and text in the on colour whatever its state.
    backButton->setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
    backButton->setColour (juce::TextButton::textColourOnId, Theme::Colours::textPrimary);
    backButton->onClick = [this] { if (onBackClicked) onBackClicked(); };
    addAndMakeVisible (*backButton);

    sectionHeader.setTitle (TRANS ("Playlist"), {});
    sectionHeader.setHeaderFontSize (28.0f);
    addAndMakeVisible (sectionHeader);

    banner = std::make_unique<TrackListBanner>();
    // The banner reports clicks through these callbacks, which capture the page; the destructor
    // deletes the banner first.
    banner->onPlayAll = [this] { playAll (false); };
    banner->onShufflePlay = [this] { playAll (true); };
    banner->onPlayNext = [this] { playNext(); };
    // The banner rarely changes while the rows scroll under it: keep its pixels.
    banner->setBufferedToImage (true);
    addAndMakeVisible (*banner);

    sortLabel.setText (TRANS ("Sort:"), juce::dontSendNotification);
    sortLabel.setFont (Theme::Fonts::getBodyFont (13.0f));
    sortLabel.setColour (juce::Label::textColourId, Theme::Colours::white);
    addAndMakeVisible (sortLabel);

    // The position in this array plus one is the item's id in the box, and sortModeForBoxId()
    // turns that id into a sort mode. A key inserted in the middle shifts the ids after it.
    const char* sortKeys[] = { "Default", "RecentlyAdded", "MostPlayed", "TitleAZ", "TitleZA", "ArtistAZ", "ArtistZA", "AlbumAZ",
                               "AlbumZA", "FileAZ", "FileZA", "SortDurationAsc", "SortDurationDesc", "SortSizeAsc", "SortSizeDesc" };
    for (int i = 0; i < 15; ++i)
        sortBox.addItem (TRANS (sortKeys[i]), i + 1);
    sortBox.setColour (juce::ComboBox::backgroundColourId, Theme::Colours::fieldWhite);
    sortBox.setColour (juce::ComboBox::outlineColourId, Theme::Colours::scrimBlack10);
    sortBox.setColour (juce::ComboBox::textColourId, Theme::Colours::black);
    sortBox.setColour (juce::ComboBox::arrowColourId, Theme::Colours::black);
    sortBox.onChange = [this]
    {
        // The order is the library's view's, which the page on show reads: a page built out of
        // sight sorts when it is shown, or it would reorder the rows of the page on show.
        if (std::exchange (firstSortPending, false) && isOutOfSight())
        {
            // Remembers the sort that was put off; pageShown() runs it.
            firstSortHeld = true;
            return;
        }
        performSort (sortModeForBoxId (sortBox.getSelectedId()));
    };
    // Sent asynchronously, so onChange runs after the constructor. By then the owner can have
    // placed the page, and isOutOfSight() has parents to look at.
    sortBox.setSelectedId (1, juce::sendNotificationAsync);
    addAndMakeVisible (sortBox);

    searchField.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 13.0f));
    searchField.setFieldColours (Theme::Colours::black, Theme::Colours::fieldWhite, Theme::Colours::scrimBlack10,
                                 Theme::Colours::transparent);
    searchField.setJustification (juce::Justification::centredLeft);
    searchField.setIndents (8, 0);
    searchField.setPlaceholder (TRANS ("Search") + "...", Theme::Colours::placeholderGray);
    searchField.onTextChange = [this] { rebuildSearchFilter(); };
    addAndMakeVisible (searchField);

    table.setModel (this);
    table.setColour (juce::ListBox::backgroundColourId, Theme::Colours::transparent);
    table.setWantsKeyboardFocus (true);
    table.setMultipleSelectionEnabled (true);
    table.setRowHeight (60);
    table.getViewport()->setSingleStepSizes (20, 60);
    table.customClickHandling = true;
    // resized() works out the column widths itself, and the header's own stretching would change
    // them again.
    table.getHeader().setStretchToFitActive (false);
    for (auto& c : columns)
    {
        // The star has no glyph in the interface fonts: the page draws it over the header.
        const juce::String header = c.id == 4 ? juce::String() : TRANS (c.header);
        table.getHeader().addColumn (header, c.id, c.width, c.minWidth, c.maxWidth, juce::TableHeaderComponent::defaultFlags);
    }
    table.getViewport()->setScrollBarsShown (true, false);
    table.onReturnKey = [this] { playSelectedRow(); };
    // Acts on the first selected row. A subfolder row maps to -1 and is left alone.
    table.onDeleteKey = [this]
    {
        const int first = table.getSelectedRow (0);
        if (first < 0)
            return;
        const int actual = getActualRow (first);
        if (actual >= 0 && onDeleteRowRequested)
            onDeleteRowRequested (actual);
    };
    // With true the page also hears mouse events of the table's child components, not just of the
    // table itself. The destructor takes the listener away again.
    table.addMouseListener (this, true);
    addAndMakeVisible (table);

    emptyState.titleLabel.setText (TRANS ("NothingHere"), juce::dontSendNotification);
    emptyState.messageLabel.setText (TRANS ("DragFilesOrAddFolder"), juce::dontSendNotification);
    // Added hidden; resized() shows it when there are no rows.
    addChildComponent (emptyState);

    favouriteIcon = SvgIcons::createHeartIcon (16.0f, Theme::Colours::stopRed, 212);
    notFavouriteIcon = SvgIcons::createHeartIcon (16.0f, Theme::Colours::primaryText, 212);
    folderIcon = SvgIcons::createFolderIcon (22.0f, Theme::Colours::accent, 255);

    // A cover can arrive after the page has gone, hence the weak reference. Repainting the row is
    // enough, as the image itself is not needed here.
    tableCoverLoader.onLoaded = [safe = juce::WeakReference<TrackListPageComponent> (this)] (int row, const juce::String&,
                                                                                          const juce::String&, const juce::Image&)
    {
        if (auto* page = safe.get())
            page->table.repaintRow (row);
    };
}

// Ends what could call back into the page, the banner and the timers, before it waits for the
// workers, so that nothing new is set off meanwhile.
TrackListPageComponent::~TrackListPageComponent()
{
    banner.reset();
    searchTimer.stopTimer();
    stopTimer();
    table.removeMouseListener (this);
    // Workers read the library through references; let them finish before the members go.
    waitForWorkers (60000);
}

//==================================================================================================
bool TrackListPageComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A playlist's or a smart list's page would be taken to add the files to that list.
    const auto items = library.getPlaylistItems();
    if (! onFolderDropped || ! juce::isPositiveAndBelow (currentPlaylistIndex, items.size()))
        return false;
    // Tracks can be brought in by folder here, so the drag must hold one: an empty File from
    // droppedFolder() means that it does not.
    const auto type = items.getReference (currentPlaylistIndex).type;
    return (type == PlaylistItemType::Folder || type == PlaylistItemType::AllMusic) && korvo::droppedFolder (files) != juce::File();
}

void TrackListPageComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // The page's type is not tested again, because JUCE delivers a drop to a target that has just
    // accepted the drag.
    const auto folder = korvo::droppedFolder (files);
    if (folder != juce::File() && onFolderDropped)
        onFolderDropped (folder.getFullPathName());
}

// Runs the job on a thread of its own and counts it. The count goes up on the calling thread,
// before the launch; otherwise waitForWorkers() could see zero while a thread was still starting.
// The thread holds its own copy of the workers pointer and needs no access to the page for
// counting down.
void TrackListPageComponent::launchWorker (std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock (workers->mutex);
        ++workers->running;
    }
    juce::Thread::launch ([w = workers, work = std::move (work)]
                          {
                              work();
                              // Locked after the job has run, so jobs do not hold each other up.
                              // The last one to finish wakes the waiting thread.
                              std::lock_guard<std::mutex> lock (w->mutex);
                              if (--w->running == 0)
                                  w->idle.notify_all();
                          });
}

// Returns at once when no worker runs, and returns false if some are still running when the time
// is up.
bool TrackListPageComponent::waitForWorkers (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (workers->mutex);
    return workers->idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return workers->running == 0; });
}

// A search of nothing but spaces counts as empty.
bool TrackListPageComponent::searchTextIsEmpty() const
{
    return searchField.getText().trim().isEmpty();
}

// Subfolders are hidden during a search. Row calculations go through this method instead of
// reading subfolderRows.size(), so that the offset drops to zero with them.
int TrackListPageComponent::numVisibleSubfolderRows() const
{
    return searchTextIsEmpty() ? subfolderRows.size() : 0;
}

//==================================================================================================
int TrackListPageComponent::getNumRows()
{
    // With 3 subfolders and 100 tracks the table has 103 rows, and display row 3 is the first
    // track.
    const int tracks = filterActive ? matchedRows.size() : library.getViewPlaylistTotalCount();
    return numVisibleSubfolderRows() + tracks;
}

// Turns a display row into a view row, or -1 for a subfolder or a row outside the search result.
// With 2 subfolders, display row 5 is view row 3; under a search that found view rows 4 and 9,
// display row 1 is view row 9. Without a search the upper end is not tested, so code that indexes
// the view's list must do that.
int TrackListPageComponent::getActualRow (int row) const
{
    if (row < 0)
        return -1;
    const int offset = numVisibleSubfolderRows();
    if (row < offset)
        return -1;
    const int r = row - offset;
    if (filterActive)
        return juce::isPositiveAndBelow (r, matchedRows.size()) ? matchedRows.getUnchecked (r) : -1;
    return r;
}

// Returns a track for painting or reading without a library call per row. The pointer leads to a
// single member that the next call may overwrite, so use it or copy from it before asking for
// another row. Subfolders and rows beyond the end give null.
const MusicFile* TrackListPageComponent::getCachedRowData (int row) const
{
    if (row >= 0 && row < numVisibleSubfolderRows())
        return nullptr;

    const int actual = getActualRow (row);
    if (actual < 0)
        return nullptr;
    // Both numbers must match, since a search or a change in the subfolders can put another track
    // on the same display row.
    if (row == cachedRowIndex && actual == cachedActualRow)
        return &cachedRowFile;

    // A block is good for one playlist and one sort mode; a change in either reloads it, even if
    // the row lies inside its range.
    const int sortMode = (int) library.getViewPlaylistSortMode();
    if (actual < rowBlockStart || actual >= rowBlockStart + rowBlock.size() || rowBlockStart < 0
        || currentPlaylistIndex != rowBlockPlaylistIndex || sortMode != rowBlockSortMode)
    {
        // The block starts 8 rows above the one asked for, so a short scroll upwards needs no new
        // read. Row 100 loads rows 92 to 155, and row 5 loads from 0.
        rowBlockStart = actual < 9 ? 0 : actual - 8;
        rowBlock.clearQuick();
        library.loadViewPlaylistRange (rowBlockStart, 64, rowBlock);
        rowBlockPlaylistIndex = currentPlaylistIndex;
        rowBlockSortMode = sortMode;
        ++blockReads;
    }

    // The library may return fewer than 64 rows near the end of the view, so the position is
    // tested against what was loaded.
    const int d = actual - rowBlockStart;
    if (d < 0 || d >= rowBlock.size())
        return nullptr;

    cachedRowIndex = row;
    cachedActualRow = actual;
    cachedRowFile = rowBlock.getReference (d);
    return &cachedRowFile;
}

// Needed whenever rows change under the same numbers, as the cached row is recognised by its
// numbers alone. A block start of -1 forces a reload on the next request.
void TrackListPageComponent::invalidateRowCache()
{
    cachedRowIndex = -1;
    cachedActualRow = -1;
    rowBlockStart = -1;
}

// Lists the direct child folders of the folder on show and stays empty for other kinds of list.
// Each entry keeps its position in the playlist items, which cellClicked() passes on, so the rows
// must be rebuilt when those items change.
void TrackListPageComponent::rebuildSubfolderRows()
{
    subfolderRows.clear();
    subfolderRows.minimiseStorageOverheads();
    if (currentPlaylistIndex < 0)
        return;

    const auto items = library.getPlaylistItems();
    if (! juce::isPositiveAndBelow (currentPlaylistIndex, items.size())
        || items.getReference (currentPlaylistIndex).type != PlaylistItemType::Folder)
        return;

    for (int i = 0; i < items.size(); ++i)
    {
        const auto& item = items.getReference (i);
        if (item.type == PlaylistItemType::Folder && item.parentIndex == currentPlaylistIndex)
            subfolderRows.add ({ item.name, item.id, i, item.count });
    }
}

// Takes a view row, not a display row. With 2 subfolders, view row 7 selects display row 9. A
// negative row clears the selection.
void TrackListPageComponent::selectRow (int viewRow, bool dontScroll)
{
    int displayRow = viewRow;
    if (viewRow >= 0 && filterActive)
        displayRow = matchedRows.indexOf (viewRow); // a row the search hides selects nothing
    if (displayRow >= 0)
        displayRow += numVisibleSubfolderRows();

    if (displayRow < 0)
    {
        table.deselectAllRows();
        return;
    }
    table.selectRow (displayRow, dontScroll, true);
}

void TrackListPageComponent::setPlayingFilePath (const juce::String& path)
{
    playingFilePath = path;
    // Repaints the whole table, because both the row that loses the mark and the one that gains it
    // change.
    table.repaint();
    if (grid != nullptr)
        grid->setPlayingFilePath (path);
}

// Brings the page in line with a changed library. Subfolders and the row cache come first, as the
// steps after them count and read rows. resized() comes near the end because it picks table, grid
// or empty state from the new row count.
void TrackListPageComponent::refreshFromLibrary()
{
    rebuildSubfolderRows();
    invalidateRowCache();
    refreshSearchFilter();
    if (bannerVisible)
    {
        updateBannerStats();
        updateBannerCover();
    }
    if (viewMode == 1)
        buildGridBatched();
    resized();
    repaint();
}

// Reads a play-ordered view again without losing the user's selection or scroll position. The
// selection is kept as file paths, because row numbers mean other tracks afterwards. Returns false
// if there was nothing to refresh.
bool TrackListPageComponent::refreshPlayOrderedRows()
{
    // The library has one current view. If that belongs to another playlist, this page must not
    // reset it.
    if (currentPlaylistIndex < 0 || library.getCurrentViewIndex() != currentPlaylistIndex)
        return false;
    // The tracks the user chose: the rows under the selection may have been read again since.
    juce::StringArray selectedPaths = chosenTracks;
    // chosenTracks can be empty although rows are selected, for instance in a view above the size
    // limit in selectedRowsChanged(). The paths are then read from the rows, which must happen
    // before the view is forgotten.
    if (selectedPaths.isEmpty() && table.getNumSelectedRows() > 0)
    {
        const auto selected = table.getSelectedRows();
        for (int i = 0; i < selected.size(); ++i)
            if (const auto* file = getCachedRowData (selected[i]))
                selectedPaths.add (file->filePath);
    }
    if (! library.forgetPlayOrderedView())
        return false;

    // Noted before the refresh, which lays the table out again and may move it, and put back at
    // the end.
    auto* viewport = table.getViewport();
    const auto scrolled = viewport != nullptr ? viewport->getViewPosition() : juce::Point<int>();
    refreshFromLibrary();
    reselectTracks (selectedPaths);
    // The rows' update may have told of a selection it moved: the user's choice stays.
    chosenTracks = selectedPaths;
    // Under a search the rows found land later: they are selected again then.
    tracksToReselect = filterActive ? selectedPaths : juce::StringArray();
    if (viewport != nullptr)
        viewport->setViewPosition (scrolled);
    return true;
}

// Remembers the selection by path, for refreshPlayOrderedRows(). Views with more than
// maxRowsChosenByTrack rows are left out, to keep selecting fast there. Subfolder rows give no
// track and are skipped.
void TrackListPageComponent::selectedRowsChanged (int)
{
    chosenTracks.clearQuick();
    if (getNumRows() > maxRowsChosenByTrack)
        return;
    const auto selected = table.getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
        if (const auto* file = getCachedRowData (selected[i]))
            chosenTracks.add (file->filePath);
}

// Selects the rows whose paths are in the list; paths that are no longer in the view drop out. It
// looks at each track row in turn, so its cost grows with both the rows and the paths.
void TrackListPageComponent::reselectTracks (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return;
    juce::SparseSet<int> rows;
    const int total = getNumRows();
    for (int row = numVisibleSubfolderRows(); row < total; ++row)
        if (const auto* file = getCachedRowData (row); file != nullptr && paths.contains (file->filePath))
            rows.addRange ({ row, row + 1 });
    // No notification is sent, as selectedRowsChanged() would replace the remembered tracks with
    // whatever was found again.
    table.setSelectedRows (rows, juce::dontSendNotification);
}

// A page that has no parent yet counts as in sight, since the loop then ends before its first
// test.
bool TrackListPageComponent::isOutOfSight() const
{
    // Hidden by its owner or theirs; the window itself may be hidden or minimised, which hides
    // no page from another.
    for (const auto* c = static_cast<const juce::Component*> (this); c->getParentComponent() != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return true;
    return false;
}

void TrackListPageComponent::pageShown()
{
    // The exchange clears the flag, so a sort that was put off runs once, the first time the page
    // is shown. That sort settles the order, so there is nothing to read back from the library.
    if (std::exchange (firstSortHeld, false))
    {
        performSort (sortModeForBoxId (sortBox.getSelectedId()));
        return;
    }
    // Other pages sort the same view: the box and the header tell the order the rows have.
    if (! firstSortPending && ! sortInProgress.load())
        showSortMode (library.getViewPlaylistSortMode());
}

void TrackListPageComponent::setSortControlsVisible (bool visible)
{
    sortLabel.setVisible (visible);
    sortBox.setVisible (visible);
    searchField.setVisible (visible);
    // The two view buttons do not exist until setGridViewSupported() has made them.
    for (auto* b : { gridViewButton.get(), listViewButton.get() })
        if (b != nullptr)
            b->setVisible (gridViewSupported);
    resized();
}

//==================================================================================================
// Grid view

int TrackListPageComponent::sharedViewMode = 0;

namespace tracklistgrid_detail
{
// The result can be null, so callers test it; the mode then lasts for this run but is not stored.
juce::PropertiesFile* viewModeSettings()
{
    return SharedSettings::getAppProperties().getUserSettings();
}

// The drawing is black so that replaceColour() can swap that one colour for the wanted one; a
// shape in another colour would keep its own. The circles have no fill set and use SVG's default,
// which is black too. Returns null if the text cannot be parsed.
std::unique_ptr<juce::Drawable> listIcon (float size, juce::Colour colour)
{
    const juce::String svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                             "<g stroke='black' stroke-width='1.5' stroke-linecap='round'>"
                             "<line x1='8' y1='6' x2='20' y2='6'/><line x1='8' y1='12' x2='20' y2='12'/><line x1='8' y1='18' x2='20' y2='18'/></g>"
                             "<circle cx='4' cy='6' r='1.5'/><circle cx='4' cy='12' r='1.5'/><circle cx='4' cy='18' r='1.5'/></svg>";
    auto xml = juce::XmlDocument::parse (svg);
    if (xml == nullptr)
        return {};
    auto d = juce::Drawable::createFromSVG (*xml);
    if (d != nullptr)
    {
        d->replaceColour (juce::Colours::black, colour);
        d->setTransformToFit ({ 0.0f, 0.0f, size, size }, juce::RectanglePlacement::centred);
    }
    return d;
}
} // namespace tracklistgrid_detail

// Works in one direction: once switched on, the grid stays, and later calls return early. Grid and
// buttons are made here, so pages without a grid do not pay for them.
void TrackListPageComponent::setGridViewSupported (bool supported)
{
    if (gridViewSupported || ! supported)
        return;
    gridViewSupported = true;

    gridViewButton = std::make_unique<ToolbarButton> (TRANS ("Grid"), iconWithTag (&SvgIcons::createGridIcon));
    gridViewButton->setTooltip (TRANS ("GridView"));
    gridViewButton->onClick = [this] { setViewMode (1); };
    listViewButton = std::make_unique<ToolbarButton> (TRANS ("List"), &tracklistgrid_detail::listIcon);
    listViewButton->setTooltip (TRANS ("ListView"));
    listViewButton->onClick = [this] { setViewMode (0); };
    for (auto* b : { gridViewButton.get(), listViewButton.get() })
    {
        b->iconSize = 14.0f;
        addAndMakeVisible (*b);
    }

    grid = std::make_unique<AllMusicCardGrid> (AllMusicCardGrid::Kind::Tracks, 2);
    grid->onItemClicked = [this] (int index) { gridCardClicked (index); };
    grid->onItemRightClicked = [this] (int index, const juce::MouseEvent& e)
    {
        // A card's index is a view row, the same numbering that cellClicked() hands to this
        // callback.
        if (onRowsRightClicked)
            onRowsRightClicked ({ index }, e);
    };
    addChildComponent (*grid);

    // Any stored value other than "grid" means the list, including a missing one.
    if (auto* settings = tracklistgrid_detail::viewModeSettings())
        sharedViewMode = settings->getValue ("sharedTrackViewMode", "list") == "grid" ? 1 : 0;
    applyViewMode (sharedViewMode);
    updateToggleButtonColours();
    resized();
}

// Handles the user's choice: it stores the mode and shares it. Other pages take it over in their
// next resized().
void TrackListPageComponent::setViewMode (int mode)
{
    if (! gridViewSupported)
        return;
    if (mode != viewMode)
    {
        sharedViewMode = mode;
        if (auto* settings = tracklistgrid_detail::viewModeSettings())
        {
            settings->setValue ("sharedTrackViewMode", mode == 1 ? "grid" : "list");
            settings->saveIfNeeded();
        }
        applyViewMode (mode);
    }
    updateToggleButtonColours();
    resized();
}

// Changes this page alone and writes no settings, so resized() can call it to follow the shared
// mode. It must not call resized() itself, or the two would call each other.
void TrackListPageComponent::applyViewMode (int mode)
{
    viewMode = mode;
    table.setVisible (mode == 0 && getNumRows() > 0);
    if (grid != nullptr)
    {
        grid->setVisible (mode == 1);
        if (mode == 1)
            buildGridBatched();
    }
    updateToggleButtonColours();
}

void TrackListPageComponent::updateToggleButtonColours()
{
    if (gridViewButton == nullptr || listViewButton == nullptr)
        return;
    auto style = [] (ToolbarButton& b, bool active)
    {
        b.setColour (juce::TextButton::buttonColourId, active ? Theme::Colours::rowSelected.withAlpha ((juce::uint8) 0xD9) : Theme::Colours::transparent);
        // Both text ids: the toolbar button draws in the on colour whatever its state.
        for (auto id : { juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
            b.setColour (id, active ? Theme::Colours::white : Theme::Colours::textPrimary);
        b.repaint();
    };
    style (*gridViewButton, viewMode == 1);
    style (*listViewButton, viewMode == 0);
}

// Does nothing before the grid exists, so refreshFromLibrary() and applyViewMode() need no further
// checks on its parts.
void TrackListPageComponent::buildGridBatched()
{
    if (grid == nullptr)
        return;
    // The view's list itself is shown: a large view costs no copy.
    grid->setTrackFiles (library.getViewPlaylistFiles());
    grid->setPlayingFilePath (playingFilePath);
}

void TrackListPageComponent::requestVisibleGridCovers()
{
    // Cards ask for their covers as they are painted.
    if (grid != nullptr && grid->isShowing())
        grid->repaint();
}

// Queues the whole view and starts at the clicked card, so playback goes on through the list.
void TrackListPageComponent::gridCardClicked (int index)
{
    if (grid == nullptr)
        return;
    const auto* clicked = grid->getTrackFile (index);
    if (clicked == nullptr)
        return;
    // Without an engine the page cannot queue anything and leaves the track to its owner.
    if (engine == nullptr)
    {
        if (onPlayFileRequested)
            onPlayFileRequested (*clicked, index);
        return;
    }
    const auto files = library.getViewPlaylistFiles();
    if (files == nullptr)
        return;
    queueTheView (*files);
    // Tested against the engine's queue, not the view, because that is the list being indexed.
    if (juce::isPositiveAndBelow (index, engine->playbackFiles.size()) && engine->playRequestCallback)
        engine->playRequestCallback (engine->playbackFiles.getReference (index), index);
}

//==================================================================================================
void TrackListPageComponent::routeRowsMenu (MusicLibrary& library, const juce::Array<int>& viewRows,
                                            const std::function<void (const MusicFile&, int)>& one,
                                            const std::function<void (const juce::Array<MusicFile>&, const juce::Array<int>&)>& several)
{
    const auto files = library.getViewPlaylistFiles();
    if (files == nullptr)
        return;
    juce::Array<MusicFile> tracks;
    juce::Array<int> validRows;
    // Rows that no longer exist are left out, and the menu is chosen by what remains: rows 2 and
    // 500 in a view of 100 tracks open the menu for a single track. The two arrays stay in step,
    // so tracks[i] is the track at validRows[i]. If no row remains, nothing opens.
    for (auto r : viewRows)
        if (juce::isPositiveAndBelow (r, files->size()))
        {
            tracks.add (files->getReference (r));
            validRows.add (r);
        }
    if (tracks.size() == 1 && one)
        one (tracks.getReference (0), validRows[0]);
    else if (tracks.size() > 1 && several)
        several (tracks, validRows);
}

void TrackListPageComponent::cellClicked (int row, int columnId, const juce::MouseEvent& event)
{
    // A subfolder has no track behind it: a left click opens it and a right click does nothing.
    if (row >= 0 && row < numVisibleSubfolderRows())
    {
        if (! event.mods.isRightButtonDown() && onSubfolderClicked)
            onSubfolderClicked (subfolderRows.getReference (row).itemIndex);
        return;
    }

    const int actual = getActualRow (row);

    if (event.mods.isRightButtonDown())
    {
        if (! onRowsRightClicked)
            return;
        juce::Array<int> rows;
        // The menu is for the whole selection, turned into view rows, with subfolders left out.
        // The clicked row counts when the selection holds no track.
        const auto selected = table.getSelectedRows();
        for (int i = 0; i < selected.size(); ++i)
        {
            const int a = getActualRow (selected[i]);
            if (a >= 0)
                rows.add (a);
        }
        if (rows.isEmpty() && actual >= 0)
            rows.add (actual);
        onRowsRightClicked (rows, event);
        return;
    }

    // Past this point the click is a plain one, and in the star column it toggles the favourite.
    if (columnId != 4)
        return;

    const auto files = library.getViewPlaylistFiles();
    if (files == nullptr || ! juce::isPositiveAndBelow (actual, files->size()))
        return;
    // A copy of the path, so it stays valid even if toggling the favourite changes the view it
    // came from.
    const auto path = files->getReference (actual).filePath;

    if (engine == nullptr)
    {
        library.toggleFavorite (path);
        table.repaint();
        return;
    }
    if (engine->musicLibrary != nullptr && path.isNotEmpty())
    {
        engine->musicLibrary->toggleFavorite (path);
        // The new state is read back from the library after the toggle, so listeners hear what was
        // stored.
        engine->notifyFavoriteStateChanged (path, engine->musicLibrary->isFavorite (path));
    }
}

void TrackListPageComponent::cellDoubleClicked (int row, int, const juce::MouseEvent&)
{
    // The first click has already opened the subfolder.
    if (row >= 0 && row < numVisibleSubfolderRows())
        return;
    playSelectedFile (getActualRow (row));
}

// Returns true if a track was selected and passed on. playSelectedFile() still does nothing when
// there is no engine.
bool TrackListPageComponent::playSelectedRow()
{
    const int actual = getActualRow (table.getSelectedRow (0));
    const auto files = library.getViewPlaylistFiles();
    if (actual < 0 || files == nullptr || ! juce::isPositiveAndBelow (actual, files->size()))
        return false;
    playSelectedFile (actual);
    return true;
}

// Takes a view row, queues the view and starts at that track. A row of -1, as getActualRow() gives
// for a subfolder, fails the range test and ends here.
void TrackListPageComponent::playSelectedFile (int viewRow)
{
    if (engine == nullptr)
        return;
    const auto files = library.getViewPlaylistFiles();
    if (files == nullptr || ! juce::isPositiveAndBelow (viewRow, files->size()))
        return;

    // The row on screen comes from loadViewPlaylistRange(), the queue from getViewPlaylistFiles(),
    // and the two can be in different order. The track is therefore looked up by path: if row 3
    // shows a file that stands at 7 in the list, playback starts at 7. If it occurs twice, the
    // first one counts; if it is not found, the row number is used as it is.
    juce::Array<MusicFile> one;
    library.loadViewPlaylistRange (viewRow, 1, one);
    if (! one.isEmpty() && one[0].filePath.isNotEmpty())
        for (int i = 0; i < files->size(); ++i)
            if (files->getReference (i).filePath == one[0].filePath)
            {
                viewRow = i;
                break;
            }

    queueTheView (*files);

    if (juce::isPositiveAndBelow (viewRow, engine->playbackFiles.size()) && engine->playRequestCallback)
        engine->playRequestCallback (engine->playbackFiles.getReference (viewRow), viewRow);
}

// Uses the engine without a test, so callers must have checked it for null.
void TrackListPageComponent::queueTheView (const juce::Array<MusicFile>& files)
{
    // Whatever played before (the history, an album sent by a remote) must not name the list:
    // the saved queue would bring that back at the next start instead of this view.
    engine->setPlaylistViewSource (currentPlaylistIndex);
    // The queue gets its own copy, and later changes to it do not reach the view.
    engine->playbackFiles = files;
}

// Queues the view and starts with the first track, or with a random one when shuffled. The
// playback mode is switched for shuffling but left as it is otherwise.
void TrackListPageComponent::playAll (bool shuffled)
{
    if (engine == nullptr)
        return;
    const auto files = library.getViewPlaylistFiles();
    if (files == nullptr || files->isEmpty())
        return;

    queueTheView (*files);
    const auto& list = engine->playbackFiles;
    if (list.isEmpty() || ! engine->playRequestCallback)
        return;

    int index = 0;
    if (shuffled)
    {
        engine->setPlaybackMode (PlaybackEngine::Random);
        // Draws again until the pick differs from the current index, so that shuffling does not
        // begin at the same position. With a single track and a current index of 0 this would
        // never end, hence the size test.
        if (list.size() > 1)
        {
            const int current = engine->currentIndex.load();
            do
                index = juce::Random::getSystemRandom().nextInt (list.size());
            while (index == current);
        }
    }
    engine->playRequestCallback (list.getReference (index), index);
}

void TrackListPageComponent::playNext()
{
    if (engine == nullptr)
        return;
    const auto files = library.getViewPlaylistFiles();
    if (files == nullptr)
        return;
    // The tracks go right behind the current one: with index 4 playing they start at 5. A negative
    // index means that nothing is current, and they go to the front of the queue.
    const int c = engine->currentIndex.load();
    engine->addQueueItems (*files, c < 0 ? 0 : c + 1);
}

int TrackListPageComponent::getColumnAutoSizeWidth (int columnId)
{
    for (auto& c : columns)
        if (c.id == columnId)
            return c.autoWidth;
    // For an id that is not in the table of columns.
    return 80;
}

void TrackListPageComponent::onFavoriteStateChanged (const juce::String&, bool)
{
    table.repaint();
}

// The playing row's mark follows the track as the queue moves on, not only when the page is shown.
void TrackListPageComponent::onCurrentFileChanged (const MusicFile& file, int)
{
    if (file.filePath != playingFilePath)
        setPlayingFilePath (file.filePath);
}

//==================================================================================================
void TrackListPageComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::transparent);
}

// Drawn over the children, because the header would otherwise cover the star. It is left out while
// the table is hidden, as in grid mode.
void TrackListPageComponent::paintOverChildren (juce::Graphics& g)
{
    if (! table.isVisible() || ! table.getHeader().isVisible())
        return;
    auto& header = table.getHeader();
    const auto column = header.getColumnPosition (header.getIndexOfColumnId (4, true));
    if (column.isEmpty())
        return;
    // The column's position is relative to the header and the header's to the table, so both
    // offsets are added to reach the page's coordinates.
    const auto area = column.translated (table.getX() + header.getX(), table.getY() + header.getY()).toFloat();
    juce::Path star;
    star.addStar (area.getCentre(), 5, 3.2f, 7.5f, 0.0f);
    g.setColour (Theme::Colours::accentAmberLight);
    g.fillPath (star);
}

// Lays out the top bar, banner and content, and also decides which of table, grid and empty state
// is visible. That is why methods that change the row count or the mode end by calling it.
void TrackListPageComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    int left = 0;
    if (backButton != nullptr && backButton->isVisible())
    {
        const int bw = backButton->getBestWidthForHeight (32);
        backButton->setBounds (4, 8, bw, 32);
        left = bw + 8;
    }

    const int x = left + 4;
    const bool toggles = gridViewSupported && gridViewButton != nullptr && gridViewButton->isVisible();
    const int gridWidth = toggles ? gridViewButton->getBestWidthForHeight (32) : 0;
    const int listWidth = toggles ? listViewButton->getBestWidthForHeight (32) : 0;
    const int reserve = toggles ? gridWidth + 4 + listWidth + 12 : 0;
    // The header title gets what the controls leave over. With w = 1000, a back button 60 wide and
    // no view buttons, left is 68 and hw is 460; the controls then start from x0 = 532 and the
    // sort box ends at 988. In a narrow page hw is negative: the title shrinks to nothing and the
    // controls move left.
    const int hw = w - left - 472 - reserve;
    sectionHeader.setBounds (x, 8, juce::jmax (0, hw), 32);
    const int x0 = x + hw;
    searchField.setBounds (x0 + 8, 11, 200, 26);
    sortLabel.setBounds (x0 + 216, 14, 60, 20);
    sortBox.setBounds (x0 + 276, 10, 180, 28);
    if (toggles)
    {
        gridViewButton->setBounds (x0 + 464, 8, gridWidth, 32);
        listViewButton->setBounds (gridViewButton->getRight() + 4, 8, listWidth, 32);
    }
    // Another page switched the shared mode: this one follows when it is laid out.
    if (gridViewSupported && viewMode != sharedViewMode)
        applyViewMode (sharedViewMode);

    int top = 48;
    if (bannerVisible && banner != nullptr)
    {
        banner->setVisible (true);
        banner->setBounds (4, 48, w - 8, 160);
        // The banner ends at 48 + 160 = 208, which leaves a gap of 8.
        top = 216;
    }
    else if (banner != nullptr)
    {
        banner->setVisible (false);
    }

    const juce::Rectangle<int> content (4, top, w - 16, juce::jmax (0, h - top - 4));
    // Counted after a possible change of mode above. Exactly one of the three is shown: the empty
    // state without rows, otherwise the grid or the table.
    const int n = getNumRows();
    const bool gridMode = viewMode == 1 && grid != nullptr;
    table.setVisible (n > 0 && ! gridMode);
    if (grid != nullptr)
    {
        grid->setVisible (n > 0 && gridMode);
        grid->setBounds (content);
    }
    emptyState.setVisible (n == 0);
    if (n > 0)
        table.setBounds (content);
    else
    {
        updateEmptyStateTexts();
        emptyState.setBounds (content);
    }
    // Makes the table ask for its row count again, now that its size and visibility are settled.
    table.updateContent();

    const int tw = table.getWidth();
    if (tw > 0)
    {
        auto& header = table.getHeader();
        // Title and album share what the other columns leave, 55 to 45. With tw = 1010: duration
        // is 75, size 65, file and quality 181 each and the star 44. That leaves 464, so the title
        // gets 255 and the album 208. Rounding down keeps the sum from exceeding the table.
        const int duration = juce::jmax (75, (int) std::floor (tw * 0.05));
        const int size = (int) std::floor (tw * 0.065);
        const int quality = (int) std::floor (tw * 0.18);
        const int rest = tw - duration - size - 2 * quality - 44;
        header.setColumnWidth (5, duration);
        header.setColumnWidth (7, size);
        header.setColumnWidth (6, quality);
        header.setColumnWidth (4, 44);
        header.setColumnWidth (3, quality);
        header.setColumnWidth (1, (int) std::floor (rest * 0.55));
        header.setColumnWidth (2, (int) std::floor (rest * 0.45));
    }
}

// Called from resized() when there are no rows, so the texts suit the reason why the page is empty
// at that moment.
void TrackListPageComponent::updateEmptyStateTexts()
{
    // A search that found nothing says so instead of inviting the user to add files.
    if (filterActive)
    {
        emptyState.titleLabel.setText (TRANS ("NoSearchResults"), juce::dontSendNotification);
        emptyState.messageLabel.setText (TRANS ("TryAnotherSearch"), juce::dontSendNotification);
    }
    else
    {
        // Dropped files do not become favourites, so the favourites view asks for a heart instead.
        const auto items = library.getPlaylistItems();
        // The favourites view is known by its id. An index outside the list gets the general text.
        const bool favourites = juce::isPositiveAndBelow (currentPlaylistIndex, items.size())
                             && items.getReference (currentPlaylistIndex).id == "favorites";
        emptyState.titleLabel.setText (TRANS ("NothingHere"), juce::dontSendNotification);
        emptyState.messageLabel.setText (favourites ? TRANS ("TapHeartToAdd") : TRANS ("DragFilesOrAddFolder"),
                                         juce::dontSendNotification);
    }
}
