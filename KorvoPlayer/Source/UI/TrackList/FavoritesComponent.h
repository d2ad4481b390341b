#pragma once

#include "KorvoPch.h"

#include "AsyncRowCoverLoader.h"
#include "UI/AllMusic/AllMusicShowcases.h"
#include "CustomPlaylistTable.h"
#include "Library/MusicLibrary.h"
#include "SearchTextEditor.h"
#include "TrackRowCells.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/Labels.h"
#include "UI/Controls/PaintHelpers.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;

// The favourites page: the favourite tracks, newest first, in a table with search, play all,
// shuffle, import and export; a heart click removes a favourite after a confirmation.
// Message thread.
class FavoritesComponent : public juce::Component, public juce::TableListBoxModel, public PlaybackStateListener
{
public:
    explicit FavoritesComponent (MusicLibrary& library);
    ~FavoritesComponent() override;

    std::function<void (const juce::Array<int>& trackIndices, const juce::MouseEvent&)> onContextMenuRequested;
    std::function<void (int trackIndex)> onRemoveFavoriteRequested;
    std::function<void()> onBackClicked, onImportClicked, onExportClicked, onExportM3UClicked, onExportTxtClicked;
    // Asks for the list file to import from (a file chooser unless replaced, as tests do).
    std::function<void (std::function<void (const juce::File&)> chosen)> chooseImportFile;

    // A click on a most played album or artist: its played tracks, for the batch favourites window.
    std::function<void (const juce::String& name, const juce::Array<MusicFile>& tracks)> onBatchFavoritesRequested;

    // Asks the user to confirm removing the favourite with this title; answers true for Remove.
    // Replaced by tests; the default is an OK/Cancel box attached to the page.
    std::function<void (const juce::String& title, std::function<void (bool)>)> confirmRemoval;

    MusicLibrary& library;
    PlaybackEngine* engine = nullptr;

    void loadTracks();
    // The most played albums and artists above the table.
    void loadSections();
    void refreshContent();
    // The back button is offered only when the page was reached from somewhere to go back to.
    void setBackButtonVisible (bool shouldBeVisible);
    bool isBackButtonVisible() const noexcept { return backButton != nullptr && backButton->isVisible(); }
    void playSelectedFile (int trackIndex);
    void playAll (bool shuffled);
    void setSearchText (const juce::String& text);

    // Track index of a table row, -1 when the row maps to nothing.
    int trackIndexForRow (int row) const;
    const juce::Array<MusicFile>& getTracks() const noexcept { return tracks; }
    bool isFilterActive() const noexcept { return filterActive; }
    CustomPlaylistTable& getTable() noexcept { return table; }
    EmptyStateComponent& getEmptyState() noexcept { return emptyState; }
    juce::Label& getCountLabel() noexcept { return countLabel; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    AllMusicAlbumCarousel& getAlbumCarousel() noexcept { return albumCarousel; }
    AllMusicArtistGrid& getArtistGrid() noexcept { return artistGrid; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked (int row, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked (int row, int columnId, const juce::MouseEvent&) override;
    juce::String getCellTooltip (int row, int columnId) override;

    void onCurrentFileChanged (const MusicFile&, int) override;
    void onFavoriteStateChanged (const juce::String& path, bool isFavorite) override;

private:
    void applySearch();
    void showExportMenu();
    void removeAfterConfirmation (int trackIndex);
    juce::StringArray selectedPaths() const;
    void reselect (const juce::StringArray& paths);

    juce::Array<MusicFile> tracks;
    juce::Array<int> filteredIndices;
    bool filterActive = false;
    juce::String currentPlayingPath;

    std::unique_ptr<ToolbarButton> backButton;
    AllMusicSectionHeader header;
    juce::Label countLabel;
    std::unique_ptr<ToolbarButton> playAllButton, shuffleButton, importButton;
    std::unique_ptr<SplitToolbarButton> exportButton;
    SearchTextEditor searchBox;
    juce::Viewport viewport;
    juce::Component content;
    juce::Label albumsLabel, artistsLabel;
    AllMusicAlbumCarousel albumCarousel;
    AllMusicArtistGrid artistGrid;
    juce::Array<AllMusicAlbumItem> topAlbums;
    juce::Array<AllMusicArtistItem> topArtists;
    CustomPlaylistTable table;
    TrackRowCells::HoverTracker hover { table, 16 };
    EmptyStateComponent emptyState;
    AsyncRowCoverLoader coverLoader { 2 };
    std::unique_ptr<juce::Drawable> heartIcon;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FavoritesComponent)
};
