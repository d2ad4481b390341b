/*
 * Shows the favourite tracks as a searchable table, below a showcase of the most played albums and
 * artists. The table model works on rows, while playback, menus and removal work on indices into
 * the loaded list, so a row is translated by trackIndexForRow before a track is touched. Loading,
 * searching and removing follow one path: change the list or the filter, call updateContent on the
 * table, then resized, because the row count decides the table's height and whether the empty
 * state shows. Selection is carried across reloads by file path. Work that finishes later, such as
 * covers, the confirmation and the export menu, holds a weak reference and does nothing once the
 * page is gone.
 */
#include "FavoritesComponent.h"

#include "Library/CoverManager.h"

#include "TrackListPageComponent.h"
#include "TrackRowCells.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/StringUtil.h"

namespace favoritespage_detail
{
// Shared by the back, play all, shuffle and import buttons. The key is passed untranslated, since
// the caption is looked up here; the caller still sets onClick and adds the button to the page.
std::unique_ptr<ToolbarButton> toolbarButton (const char* key, std::unique_ptr<juce::Drawable> (*make) (float, juce::Colour, juce::uint8),
                                              juce::Colour button, juce::Colour text)
{
    auto b = std::make_unique<ToolbarButton> (TRANS (key), iconWithTag (make));
    b->iconSize = 14.0f;
    b->setColour (juce::TextButton::buttonColourId, button);
    // The toolbar button draws its icon and text in the on colour whatever its state.
    b->setColour (juce::TextButton::textColourOffId, text);
    b->setColour (juce::TextButton::textColourOnId, text);
    return b;
}
} // namespace favoritespage_detail

// Builds the whole page with engine still null, so playSelectedFile and playAll do nothing until
// an engine is assigned. Children are wired first and the list is loaded last.
FavoritesComponent::FavoritesComponent (MusicLibrary& lib) : library (lib)
{
    backButton = favoritespage_detail::toolbarButton ("Back", &SvgIcons::createBackIcon, Theme::Colours::transparent, Theme::Colours::textPrimary);
    backButton->onClick = [this] { if (onBackClicked) onBackClicked(); };
    addAndMakeVisible (*backButton);

    header.setTitle (TRANS ("Favorites"), {});
    header.setHeaderFontSize (28.0f);
    addAndMakeVisible (header);

    countLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 14.0f));
    countLabel.setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
    countLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (countLabel);

    playAllButton = favoritespage_detail::toolbarButton ("Play all", &SvgIcons::createPlayIcon, Theme::Colours::accentPink, Theme::Colours::white);
    playAllButton->onClick = [this] { playAll (false); };
    shuffleButton = favoritespage_detail::toolbarButton ("Shuffle", &SvgIcons::createShuffleIcon, Theme::Colours::transparent, Theme::Colours::textPrimary);
    shuffleButton->onClick = [this] { playAll (true); };
    importButton = favoritespage_detail::toolbarButton ("Import", &SvgIcons::createImportIcon, Theme::Colours::transparent, Theme::Colours::textPrimary);
    importButton->onClick = [this] { if (onImportClicked) onImportClicked(); };
    for (auto* b : { playAllButton.get(), shuffleButton.get(), importButton.get() })
        addAndMakeVisible (*b);

    exportButton = std::make_unique<SplitToolbarButton> (TRANS ("Export"), iconWithTag (&SvgIcons::createExportIcon),
                                                         iconWithTag (&SvgIcons::createChevronDownIcon));
    exportButton->iconSize = 14.0f;
    exportButton->setName ("Export");
    exportButton->onClick = [this] { if (onExportClicked) onExportClicked(); };
    exportButton->onArrowClick = [this] { showExportMenu(); };
    addAndMakeVisible (*exportButton);

    searchBox.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 13.0f));
    searchBox.setFieldColours (Theme::Colours::black, Theme::Colours::fieldWhite, Theme::Colours::scrimBlack10,
                               juce::Colours::white.withAlpha (0.0f));
    searchBox.setJustification (juce::Justification::centredLeft);
    searchBox.setIndents (8, 0);
    searchBox.setPlaceholder (TRANS ("Search") + "...", Theme::Colours::placeholderGray);
    searchBox.onTextChange = [this] { applySearch(); };
    addAndMakeVisible (searchBox);

    // Only the vertical bar may appear, and the last two arguments also rule out scrolling without
    // a bar.
    viewport.setScrollBarsShown (true, false, false, false);
    // False keeps the viewport from deleting content, which is a member of this page.
    viewport.setViewedComponent (&content, false);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, Theme::Colours::scrollBarThumb);
    viewport.setWantsKeyboardFocus (false);
    addAndMakeVisible (viewport);

    table.setModel (this);
    table.setColour (juce::ListBox::backgroundColourId, Theme::Colours::transparent);
    table.setMultipleSelectionEnabled (true);
    table.setRowHeight (60);
    table.getViewport()->setSingleStepSizes (20, 60);
    // The table's own viewport shows no bars because resized makes the table tall enough for its
    // full set of rows; the page's outer viewport does the scrolling, so the showcase moves
    // together with the rows.
    table.getViewport()->setScrollBarsShown (false, false);
    table.getViewport()->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
    table.customClickHandling = true;
    // The ids are the contract with paintCell, getCellTooltip, cellClicked and resized, which pick
    // columns by id. After the name come the starting, minimum and maximum widths.
    const struct { int id; const char* name; int w, mn, mx; } columns[] = {
        { 1, "Title", 220, 50, 2000 }, { 2, "Album", 140, 50, 500 }, { 3, "File", 140, 50, 500 }, { 4, "", 50, 50, 80 },
        { 5, "Duration", 75, 50, 200 }, { 6, "Quality", 200, 50, 400 }, { 7, "Size", 40, 30, 200 },
    };
    // Column 4 gets an empty title instead of a translated one; paintOverChildren draws a star in
    // its place.
    for (auto& c : columns)
        table.getHeader().addColumn (c.id == 4 ? juce::String() : TRANS (c.name), c.id, c.w, c.mn, c.mx,
                                     juce::TableHeaderComponent::defaultFlags);
    // Acts on the first selected row only. getSelectedRow gives -1 when nothing is selected, and
    // then nothing plays.
    table.onReturnKey = [this]
    {
        const int first = table.getSelectedRow (0);
        const int index = trackIndexForRow (first);
        if (first >= 0 && index >= 0)
            playSelectedFile (index);
    };
    // Delete hands the track index to the page's owner, whereas a click on the heart goes through
    // confirmRemoval in this class.
    table.onDeleteKey = [this]
    {
        const int first = table.getSelectedRow (0);
        if (first >= 0 && onRemoveFavoriteRequested)
            onRemoveFavoriteRequested (trackIndexForRow (first));
    };
    // True also delivers events from components nested in the table, which is how mouseMove and
    // mouseExit hear of the pointer over the rows.
    table.addMouseListener (this, true);
    for (auto* label : { &albumsLabel, &artistsLabel })
    {
        label->setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f));
        label->setColour (juce::Label::textColourId, Theme::Colours::white);
        content.addChildComponent (*label);
    }
    // Added hidden, like the two labels; resized shows all four once there is a most played album
    // or artist.
    content.addChildComponent (albumCarousel);
    content.addChildComponent (artistGrid);
    // A click changes no favourite by itself. It passes on the tracks gathered in the group, which
    // are those found among the most played, not necessarily the full album.
    albumCarousel.onAlbumClicked = [this] (const AllMusicAlbumItem& album)
    {
        if (onBatchFavoritesRequested)
            onBatchFavoritesRequested (TRANS ("Album") + ": " + album.name, album.tracks);
    };
    artistGrid.onArtistClicked = [this] (const AllMusicArtistItem& artist)
    {
        if (onBatchFavoritesRequested)
            onBatchFavoritesRequested (TRANS ("Artist") + ": " + artist.name, artist.tracks);
    };
    content.addAndMakeVisible (table);

    // Only the row number is used: repainting the row makes paintCell ask for its cover again. The
    // weak reference covers a load that ends after the page is destroyed.
    coverLoader.onLoaded = [safe = juce::WeakReference<FavoritesComponent> (this)] (int row, const juce::String&, const juce::String&,
                                                                                   const juce::Image&)
    {
        if (auto* page = safe.get())
            page->table.repaintRow (row);
    };

    emptyState.titleLabel.setText (TRANS ("NothingHere"), juce::dontSendNotification);
    emptyState.messageLabel.setText (TRANS ("TapHeartToAdd"), juce::dontSendNotification);
    addChildComponent (emptyState);

    // One drawable serves the heart cell of every row.
    heartIcon = SvgIcons::createHeartIcon (16.0f, juce::Colour (0xFFFF0000), 212);

    // The box gets a callback, so the call returns at once and the answer arrives later. Cancel
    // reports 0, which becomes false.
    confirmRemoval = [this] (const juce::String& title, std::function<void (bool)> answer)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, TRANS ("RemoveFromFavorites"),
                                            TRANS ("RemoveFavoriteConfirm") + "\n" + title, TRANS ("Remove"), TRANS ("Cancel"), this,
                                            juce::ModalCallbackFunction::create ([answer] (int result) { answer (result != 0); }));
    };

    // Has to stay last: loadTracks calls resized, which uses exportButton without a null check and
    // lays out the children created above.
    loadTracks();
}

// The page must be unhooked before its members are destroyed. The engine is not owned, yet it is
// called here, so if one was set it must outlive the page.
FavoritesComponent::~FavoritesComponent()
{
    table.removeMouseListener (this);
    if (engine != nullptr)
        engine->removePlaybackListener (this);
}

//==================================================================================================
void FavoritesComponent::loadTracks()
{
    // Read before tracks is replaced, since the selected rows can only be turned into paths
    // through the old list and the old filter.
    const auto selected = selectedPaths();
    tracks = library.getFavoriteTracks (10000, 0);
    countLabel.setText (StringUtil::formatTrackCount (tracks.size()), juce::dontSendNotification);
    // These are positions in the previous list and would point at other tracks in the new one.
    filteredIndices.clear();
    filterActive = false;
    table.updateContent();
    reselect (selected);
    // The new row count changes the table's height and may swap the table for the empty state.
    resized();
}

// Returns paths rather than rows or indices, because a path still identifies its track after the
// list has changed. Rows that map to no track are left out.
juce::StringArray FavoritesComponent::selectedPaths() const
{
    juce::StringArray paths;
    const auto rows = table.getSelectedRows();
    for (int i = 0; i < rows.size(); ++i)
        if (const int index = trackIndexForRow (rows[i]); index >= 0)
            paths.add (tracks.getReference (index).filePath);
    return paths;
}

void FavoritesComponent::reselect (const juce::StringArray& paths)
{
    // The table keeps row numbers: a favourite added or gone above them would move the
    // selection onto other tracks, so it follows the tracks that are still listed.
    juce::SparseSet<int> rows;
    for (int row = 0; row < getNumRows(); ++row)
        if (const int index = trackIndexForRow (row); index >= 0 && paths.contains (tracks.getReference (index).filePath))
            rows.addRange ({ row, row + 1 });
    // Replaces the whole selection without a notification; a path that is no longer listed simply
    // drops out.
    table.setSelectedRows (rows, juce::dontSendNotification);
}

namespace favourites_detail
{
// Groups the most played tracks (highest first) by a key; each group keeps its tracks and plays.
template <typename Item, typename KeyOf, typename Fill>
juce::Array<Item> topGroups (const juce::Array<MusicFile>& played, KeyOf keyOf, Fill fill)
{
    juce::Array<Item> items;
    juce::Array<int> plays;
    // Maps a key to its position in items and plays. Both arrays grow together, so one position
    // serves both.
    juce::HashMap<juce::String, int> indexByKey (101);
    for (auto& track : played)
    {
        const auto key = keyOf (track);
        // An empty key means the track belongs to no group, for instance a track without an album
        // name.
        if (key.isEmpty())
            continue;
        if (! indexByKey.contains (key))
        {
            indexByKey.set (key, items.size());
            items.add (fill (track));
            plays.add (0);
        }
        // The key is present by now, added just above if it was new, so the default value for a
        // missing key cannot be returned here.
        const int i = indexByKey[key];
        items.getReference (i).tracks.add (track);
        plays.getReference (i) += track.playCount;
    }
    juce::Array<int> order;
    for (int i = 0; i < items.size(); ++i)
        order.add (i);
    // Positions are sorted instead of the items, which keeps items and plays aligned. Groups rank
    // by their sum: one album with a track played 6 times falls behind another with tracks played
    // 5 and 4 times, as 9 beats 6, although the first was met earlier. Groups with equal sums come
    // in no fixed order.
    std::sort (order.begin(), order.end(), [&plays] (int a, int b) { return plays[a] > plays[b]; });
    juce::Array<Item> out;
    // At most ten groups are returned, fewer when fewer exist.
    for (int i = 0; i < juce::jmin (10, order.size()); ++i)
    {
        auto item = items[order[i]];
        // Overwrites whatever fill left there with the total of the group.
        item.playCount = plays[order[i]];
        // A random one of the group's tracks stands for it (its cover).
        const auto& pick = item.tracks.getReference (juce::Random::getSystemRandom().nextInt (item.tracks.size()));
        item.firstTrackPath = pick.filePath;
        item.coverKey = pick.coverArtCacheKey;
        out.add (std::move (item));
    }
    return out;
}
} // namespace favourites_detail

// Regroups the 200 most played tracks and hands the results to the showcase. It does no layout, so
// a caller must run resized afterwards, as refreshContent does.
void FavoritesComponent::loadSections()
{
    const auto played = library.getMostPlayedTracks (200, 0);
    // The artist is part of the key, so two albums with the same name by different artists stay
    // apart; equally, an album whose tracks name several artists splits into one group for each.
    topAlbums = favourites_detail::topGroups<AllMusicAlbumItem> (
        played, [] (const MusicFile& t) { return t.album.isEmpty() ? juce::String() : t.album + "|" + t.artist; },
        [] (const MusicFile& t)
        {
            AllMusicAlbumItem item;
            item.name = t.album;
            item.artist = t.artist;
            return item;
        });
    topArtists = favourites_detail::topGroups<AllMusicArtistItem> (
        played, [] (const MusicFile& t) { return t.artist; },
        [] (const MusicFile& t)
        {
            AllMusicArtistItem item;
            item.name = t.artist;
            return item;
        });
    for (auto& artist : topArtists)
    {
        juce::StringArray albums;
        for (auto& t : artist.tracks)
            if (t.album.isNotEmpty())
                albums.addIfNotAlreadyThere (t.album);
        // Both counts cover only the tracks in this group: three played tracks from two albums
        // give 3 and 2, however many more the library holds.
        artist.trackCount = artist.tracks.size();
        artist.albumCount = albums.size();
    }
    albumsLabel.setText (TRANS ("MostPlayedAlbums"), juce::dontSendNotification);
    artistsLabel.setText (TRANS ("MostPlayedArtists"), juce::dontSendNotification);
    albumCarousel.setAlbums (topAlbums);
    artistGrid.setArtists (topArtists);
}

// Reloads the list and the showcase, then fetches the showcase covers in a later message.
void FavoritesComponent::refreshContent()
{
    // Cover loads are tied to row numbers, and those numbers are about to stand for other tracks.
    coverLoader.reset();
    loadTracks();
    loadSections();
    // loadTracks has already laid out the page, but with the previous showcase; the sections may
    // have appeared or vanished since.
    resized();

    // The showcase covers come a turn later, so the page shows first.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<FavoritesComponent> (this)]
    {
        // The page can be destroyed between posting this message and running it.
        auto* page = safe.get();
        if (page == nullptr)
            return;
        // A group without a path or cover key gets a null image, while a thumbnail that cannot be
        // fetched gets the music note.
        auto coverOf = [] (const juce::String& path, const juce::String& key)
        {
            if (path.isEmpty() || key.isEmpty())
                return juce::Image();
            auto image = CoverManager::getThumbnail (path, key, 1);
            return image.isValid() ? image : AssetsManager::getInstance().musicNoteImage;
        };
        for (int i = 0; i < page->topAlbums.size(); ++i)
        {
            auto& item = page->topAlbums.getReference (i);
            item.cover = coverOf (item.firstTrackPath, item.coverKey);
            // The carousel paints from its own list, so the cover is stored there as well. The
            // check guards against that list being shorter than topAlbums; the artists below work
            // the same way.
            if (i < page->albumCarousel.albums.size())
                page->albumCarousel.albums.getReference (i).cover = item.cover;
        }
        page->albumCarousel.repaint();
        for (int i = 0; i < page->topArtists.size(); ++i)
        {
            auto& item = page->topArtists.getReference (i);
            item.image = coverOf (item.firstTrackPath, item.coverKey);
            if (i < page->artistGrid.artists.size())
                page->artistGrid.artists.getReference (i).image = item.image;
        }
        page->artistGrid.repaint();
    });
    repaint();
}

void FavoritesComponent::setSearchText (const juce::String& text)
{
    // False suppresses the change message, so the filter is applied by the direct call that
    // follows.
    searchBox.setText (text, false);
    applySearch();
}

void FavoritesComponent::applySearch()
{
    // The same row will show a different track once the filter changes, so pending covers no
    // longer match their rows.
    coverLoader.reset();
    const auto query = searchBox.getText().trim();
    filteredIndices.clear();
    // The query is trimmed first, so one made only of spaces counts as no filter and lists
    // everything.
    filterActive = query.isNotEmpty();
    if (filterActive)
        for (int i = 0; i < tracks.size(); ++i)
        {
            const auto& t = tracks.getReference (i);
            if (StringUtil::trackMatchesSearch (query, t.title, t.artist, t.album, t.fileName))
                filteredIndices.add (i);
        }
    // A query without matches shows no rows (and the empty state), not every favourite.
    table.updateContent();
    resized();
}

// The one place where a row becomes a track index. With filteredIndices holding 3 and 7, row 1
// gives 7 and row 2 gives -1; without a filter, row 2 gives 2.
int FavoritesComponent::trackIndexForRow (int row) const
{
    if (row < 0)
        return -1;
    const int index = filterActive ? (row < filteredIndices.size() ? filteredIndices[row] : -1) : row;
    // Also catches a row the table still asks for after the list has become shorter, so callers
    // need only test for a negative result.
    return juce::isPositiveAndBelow (index, tracks.size()) ? index : -1;
}

int FavoritesComponent::getNumRows()
{
    return filterActive ? filteredIndices.size() : tracks.size();
}

//==================================================================================================
void FavoritesComponent::playSelectedFile (int i)
{
    // Expects a track index, not a table row.
    if (engine == nullptr || ! juce::isPositiveAndBelow (i, tracks.size()))
        return;
    // Kept as items (kind 1): the page lists the newest favourite first, the library's own
    // favourites list the oldest, so a context would come back with another track at the index.
    engine->playbackSourceKind = 1;
    // The whole list is queued even under a filter, because i counts in tracks: index 7 must be
    // the same track in the queue.
    engine->playbackFiles = tracks;
    if (juce::isPositiveAndBelow (i, engine->playbackFiles.size()) && engine->playRequestCallback)
        engine->playRequestCallback (engine->playbackFiles.getReference (i), i);
}

// Plays the full list and ignores any search. It also sets the engine's playback mode, which
// playSelectedFile leaves alone.
void FavoritesComponent::playAll (bool shuffled)
{
    if (engine == nullptr || tracks.isEmpty())
        return;
    engine->playbackSourceKind = 1; // kept as items, as above
    engine->playbackFiles = tracks;
    engine->setPlaybackMode (shuffled ? PlaybackEngine::Random : PlaybackEngine::Sequential);
    // The random start lies between 0 and size - 1, which is why an empty list is turned away
    // above.
    const int index = shuffled ? juce::Random::getSystemRandom().nextInt (tracks.size()) : 0;
    if (engine->playRequestCallback)
        engine->playRequestCallback (engine->playbackFiles.getReference (index), index);
}

void FavoritesComponent::cellDoubleClicked (int row, int, const juce::MouseEvent&)
{
    const int index = trackIndexForRow (row);
    if (index >= 0)
        playSelectedFile (index);
}

void FavoritesComponent::cellClicked (int row, int columnId, const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
    {
        if (! onContextMenuRequested)
            return;
        juce::Array<int> indices;
        // The menu applies to the whole selection, translated to track indices; the row under the
        // pointer counts only when the selection yields nothing.
        const auto selected = table.getSelectedRows();
        for (int i = 0; i < selected.size(); ++i)
            if (const int index = trackIndexForRow (selected[i]); index >= 0)
                indices.add (index);
        if (indices.isEmpty())
            if (const int index = trackIndexForRow (row); index >= 0)
                indices.add (index);
        onContextMenuRequested (indices, event);
        return;
    }
    // Column 4 holds the heart, so a click there asks to remove the favourite.
    if (columnId == 4)
        if (const int index = trackIndexForRow (row); index >= 0)
            removeAfterConfirmation (index);
}

void FavoritesComponent::removeAfterConfirmation (int index)
{
    // Copied now, because the answer may come after the list has changed, when the index could
    // mean another track. The path is what the callback uses.
    const auto path = tracks[index].filePath;
    const auto title = tracks[index].title;
    if (! confirmRemoval)
        return;
    confirmRemoval (title, [safe = juce::WeakReference<FavoritesComponent> (this), path] (bool remove)
    {
        auto* page = safe.get();
        if (page == nullptr || ! remove)
            return;
        // Without an engine there is nobody to announce the change, so the page updates the
        // library and then calls its own handler.
        if (page->engine == nullptr)
        {
            page->library.removeFavorite (path);
            page->onFavoriteStateChanged (path, false);
            return;
        }
        if (auto* lib = page->engine->musicLibrary; lib != nullptr && path.isNotEmpty())
        {
            lib->removeFavorite (path);
            // Reports the state read back from the library rather than assuming false. This branch
            // leaves the rows alone; they change when onFavoriteStateChanged is called.
            page->engine->notifyFavoriteStateChanged (path, lib->isFavorite (path));
        }
    });
}

juce::String FavoritesComponent::getCellTooltip (int row, int columnId)
{
    const int index = trackIndexForRow (row);
    if (index < 0)
        return {};
    const auto& t = tracks.getReference (index);
    switch (columnId)
    {
        case 1: return t.title + " - " + t.artist;
        case 2: return t.album;
        case 3: return t.fileName;
        default: return {};
    }
}

void FavoritesComponent::showExportMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, TRANS ("Export"));
    menu.addItem (2, TRANS ("ExportAsM3U"));
    menu.addItem (3, TRANS ("ExportTXT"));
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (exportButton.get()),
                        [safe = juce::WeakReference<FavoritesComponent> (this)] (int result)
                        {
                            auto* page = safe.get();
                            if (page == nullptr)
                                return;
                            // A dismissed menu returns 0, which selects the text export here; the
                            // range check below stops it from being called.
                            auto& cb = result == 1 ? page->onExportClicked : result == 2 ? page->onExportM3UClicked : page->onExportTxtClicked;
                            if (result >= 1 && result <= 3 && cb)
                                cb();
                        });
}

//==================================================================================================
void FavoritesComponent::onCurrentFileChanged (const MusicFile& file, int)
{
    // The whole table is repainted, since the row that loses the playing mark changes as well as
    // the one that gains it.
    if (file.filePath != currentPlayingPath)
    {
        currentPlayingPath = file.filePath;
        table.repaint();
    }
}

void FavoritesComponent::onFavoriteStateChanged (const juce::String& path, bool isFavorite)
{
    // A new favourite needs its full record and its place in the order, so the list is read again.
    // A removal is done in memory, without a query.
    if (isFavorite)
    {
        loadTracks();
        return;
    }
    // Taken before the removal, while rows and tracks still agree.
    const auto selected = selectedPaths();
    for (int i = 0; i < tracks.size(); ++i)
        if (tracks.getReference (i).filePath == path)
        {
            tracks.remove (i);
            // Stops at the first match; going on after remove would skip the element that moved
            // into its place.
            break;
        }
    countLabel.setText (StringUtil::formatTrackCount (tracks.size()), juce::dontSendNotification);
    filteredIndices.clear();
    filterActive = false;
    table.updateContent();
    reselect (selected);
    resized();
}

//==================================================================================================
void FavoritesComponent::paintRowBackground (juce::Graphics& g, int row, int, int height, bool selected)
{
    const int index = trackIndexForRow (row);
    if (index < 0)
        return;
    // The empty check keeps a track without a path from being marked while nothing has played yet.
    const bool playing = currentPlayingPath.isNotEmpty() && tracks.getReference (index).filePath == currentPlayingPath;
    TrackRowCells::paintBackground (g, row, height, selected, hover.level (row), playing);
}

void FavoritesComponent::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    const int index = trackIndexForRow (row);
    if (index < 0)
        return;
    const auto& file = tracks.getReference (index);
    const float shift = hover.level (row) * 8.0f;
    // Restores the graphics state on leaving the method, so the shift below does not reach other
    // cells.
    juce::Graphics::ScopedSaveState state (g);
    // The contents slide right with the hover level, 4 pixels at a level of 0.5.
    if (shift > 0.01f)
        g.addTransform (juce::AffineTransform::translation (shift, 0.0f));
    switch (columnId)
    {
        case 1:
            TrackRowCells::paintTitleCell (g, file, TrackRowCells::rowCover (coverLoader, file, row), width, height);
            break;
        case 2: TrackRowCells::paintTextCell (g, file.album, width, height, true); break;
        case 3: TrackRowCells::paintTextCell (g, file.fileName, width, height, true); break;
        case 4:
            // Centres a 16 by 16 box: in a cell 50 wide and 60 high it starts at 17, 22.
            if (heartIcon != nullptr)
                heartIcon->drawWithin (g, juce::Rectangle<int> ((width - 16) / 2, (height - 16) / 2, 16, 16).toFloat(),
                                       juce::RectanglePlacement::centred, 1.0f);
            break;
        case 5: TrackRowCells::paintTextCell (g, StringUtil::formatDuration (file.duration), width, height, true); break;
        case 6: TrackRowCells::paintQualityCell (g, file, width, true); break;
        case 7: TrackRowCells::paintTextCell (g, StringUtil::formatFileSize (file.fileSize), width, height, true); break;
        default: break;
    }
}

void FavoritesComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::transparent);
}

void FavoritesComponent::paintOverChildren (juce::Graphics& g)
{
    // The star of the favourite column has no glyph in the interface fonts.
    if (! viewport.isVisible())
        return;
    auto& h = table.getHeader();
    const auto column = h.getColumnPosition (h.getIndexOfColumnId (4, true));
    if (column.isEmpty())
        return;
    // The column's position is relative to the header, which scrolls with content, so the header's
    // corner is converted to page coordinates each time.
    const auto origin = getLocalPoint (&h, juce::Point<int>());
    // The page paints this itself and the viewport does not clip it. Once the header's corner has
    // scrolled out, the star would otherwise land on the toolbar or the title.
    if (! viewport.getBounds().contains (origin))
        return;
    juce::Path star;
    star.addStar (column.toFloat().translated ((float) origin.x, (float) origin.y).getCentre(), 5, 3.2f, 7.5f, 0.0f);
    g.setColour (Theme::Colours::accentAmberLight);
    g.fillPath (star);
}

void FavoritesComponent::setBackButtonVisible (bool shouldBeVisible)
{
    if (backButton == nullptr || backButton->isVisible() == shouldBeVisible)
        return;
    backButton->setVisible (shouldBeVisible);
    // The header shares its line with the back button and has to give up or regain that width.
    resized();
}

// Besides real size changes, this runs after each change of the rows, the showcase or the back
// button, as visibility and heights depend on them.
void FavoritesComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    if (backButton != nullptr && backButton->isVisible())
    {
        const int bw = backButton->getBestWidthForHeight (28);
        backButton->setBounds (4, 8, bw, 28);
        header.setBounds (bw + 12, 8, W - bw - 16, 32);
    }
    else
    {
        header.setBounds (4, 8, W - 8, 32);
    }
    searchBox.setBounds (4, 48, 200, 26);
    int x = 212;
    for (auto* b : { static_cast<juce::Component*> (playAllButton.get()), static_cast<juce::Component*> (shuffleButton.get()),
                     static_cast<juce::Component*> (importButton.get()), static_cast<juce::Component*> (exportButton.get()) })
    {
        int w = 80;
        // The two button types are measured separately; 80 is the width for anything else.
        if (auto* tb = dynamic_cast<ToolbarButton*> (b))
            w = tb->getBestWidthForHeight (26);
        else if (auto* sb = dynamic_cast<SplitToolbarButton*> (b))
            w = sb->getBestWidthForHeight (26);
        b->setBounds (x, 48, w, 26);
        x += w + 8;
    }
    // Placed after the loop, because it follows the export button's final right edge.
    countLabel.setBounds (exportButton->getRight() + 16, 48, 200, 26);

    const juce::Rectangle<int> area (4, 86, W - 8, juce::jmax (0, H - 90));
    const int rows = getNumRows();
    viewport.setBounds (area);
    emptyState.setBounds (area);
    viewport.setVisible (rows != 0);
    emptyState.setVisible (rows == 0);
    if (emptyState.isVisible())
    {
        // Separates a search without hits from a list that has no favourites at all, where the
        // hint on adding some is shown even with a filter.
        const bool noHits = filterActive && ! tracks.isEmpty();
        emptyState.titleLabel.setText (noHits ? TRANS ("NoSearchResults") : TRANS ("NothingHere"), juce::dontSendNotification);
        emptyState.messageLabel.setText (noHits ? TRANS ("TryAnotherSearch") : TRANS ("TapHeartToAdd"), juce::dontSendNotification);
    }

    int y = 4;
    const bool sections = ! topAlbums.isEmpty() || ! topArtists.isEmpty();
    for (auto* c : { static_cast<juce::Component*> (&albumsLabel), static_cast<juce::Component*> (&artistsLabel),
                     static_cast<juce::Component*> (&albumCarousel), static_cast<juce::Component*> (&artistGrid) })
        c->setVisible (sections);
    if (sections)
    {
        const int half = (W - 16) / 2, colW = half - 4;
        albumsLabel.setBounds (4, 4, colW, 22);
        artistsLabel.setBounds (half + 8, 4, colW, 22);
        const float s = artistGrid.scale;
        const int needed = juce::roundToInt (590.0f * s);
        // Shrinks the artist grid to fit its column, but never below half size. With W = 900, colW
        // is 438; at a scale of 1 that gives f = 438 / 590 = 0.74, so cells of 82 and a gap of 7.
        const float f = colW < needed ? juce::jmax ((float) colW / (float) needed, 0.5f) : 1.0f;
        artistGrid.cellSize = juce::roundToInt (110.0f * s * f);
        artistGrid.gap = juce::roundToInt (10.0f * s * f);
        // Both halves take the height of the taller one, so the table starts below either.
        const int sectionHeight = juce::jmax (albumCarousel.cardSize + 40, 2 * artistGrid.cellSize + artistGrid.gap + 10);
        albumCarousel.setBounds (4, 30, colW, sectionHeight);
        artistGrid.setBounds (half + 8, 30, colW, sectionHeight);
        artistGrid.repaint();
        y = sectionHeight + 42;
    }
    table.setVisible (rows > 0);
    if (rows > 0)
    {
        // The 60 must match the row height set in the constructor, or the table would cut off rows
        // or leave a blank strip.
        table.setBounds (4, y, W - 16, table.getHeader().getHeight() + rows * 60);
        const int w = table.getWidth();
        if (w > 0)
        {
            auto& h = table.getHeader();
            const int duration = juce::jmax ((int) (0.05 * w), 75), size = (int) (0.065 * w), quality = (int) (0.18 * w);
            // Title and album share what the other columns do not ask for. At w = 984 duration
            // takes 75, size 63, and quality and file 177 each, so rest is 448 and title asks for
            // 246 and album for 201.
            const int rest = w - duration - size - 2 * quality - 44;
            h.setColumnWidth (5, duration);
            h.setColumnWidth (7, size);
            h.setColumnWidth (6, quality);
            h.setColumnWidth (4, 44);
            h.setColumnWidth (3, quality);
            h.setColumnWidth (1, (int) (0.55 * rest));
            h.setColumnWidth (2, (int) (0.45 * rest));
        }
        y += table.getHeight();
    }
    // Keeping the current position preserves the scroll offset, so a reload or a removal does not
    // throw the user back to the top.
    content.setBounds (content.getX(), content.getY(), W - 8, y + 4);
}

//==================================================================================================
void FavoritesComponent::mouseMove (const juce::MouseEvent& event)
{
    hover.pointerMoved (event);
}

void FavoritesComponent::mouseExit (const juce::MouseEvent& event)
{
    hover.pointerLeft (event);
}
