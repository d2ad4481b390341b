#pragma once

#include "KorvoPch.h"

#include "AsyncRowCoverLoader.h"
#include "Compat/Animation.h"
#include "CustomPlaylistTable.h"
#include "Library/MusicLibrary.h"
#include "SearchTextEditor.h"
#include "TrackRowCells.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/Labels.h"
#include "UI/Controls/PaintHelpers.h"
#include "Utils/Engine/PlaybackStateListener.h"

#include <condition_variable>
#include <optional>

class PlaybackEngine;
class CoverManager;
class AllMusicCardGrid;

// The page that lists the tracks of the library's current view (all music, a folder, a smart list
// or a user playlist): toolbar with search and sort, a banner, and a virtual table that reads the
// view in blocks while it paints. Message thread; search, sort and the banner's cover pick run on
// short-lived worker threads whose results come back by posted messages.
class TrackListPageComponent : public juce::Component,
                               public juce::TableListBoxModel,
                               public PlaybackStateListener,
                               public juce::FileDragAndDropTarget,
                               private juce::Timer
{
public:
    explicit TrackListPageComponent (MusicLibrary& library);
    ~TrackListPageComponent() override;

    //==============================================================================================
    std::function<void (const juce::Array<int>& viewRows, const juce::MouseEvent&)> onRowsRightClicked;
    // Right-clicked view rows resolved to the library's view tracks (rows outside it dropped):
    // one track goes to `one`, several to `several`, so a selection's menu acts on all of it.
    static void routeRowsMenu (MusicLibrary& library, const juce::Array<int>& viewRows,
                               const std::function<void (const MusicFile&, int row)>& one,
                               const std::function<void (const juce::Array<MusicFile>&, const juce::Array<int>&)>& several);
    std::function<void (const MusicFile&, int viewIndex)> onPlayFileRequested;
    std::function<void()> onSortFinished;
    std::function<void()> onScrollSettled;
    std::function<void (int viewRow)> onDeleteRowRequested;
    std::function<void()> onBackClicked;
    std::function<void (int playlistItemIndex)> onSubfolderClicked;
    // A folder dropped on a folder's page or All Music, as its empty page invites (a dropped file
    // gives the folder holding it): the library takes it in as the sidebar's folder list does.
    std::function<void (const juce::String& folderPath)> onFolderDropped;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    MusicLibrary& library;
    PlaybackEngine* engine = nullptr;
    CoverManager* coverManager = nullptr;
    int currentPlaylistIndex = -1;
    bool bannerVisible = true;

    struct SubfolderRow
    {
        juce::String name, path;
        int itemIndex = -1;
        int trackCount = 0;
    };

    class TrackListBanner;

    //==============================================================================================
    void selectRow (int viewRow, bool dontScroll);
    // Plays the first selected track row, as Return does; false when none is selected.
    bool playSelectedRow();
    void playSelectedFile (int viewRow);
    int getActualRow (int displayRow) const;
    const MusicFile* getCachedRowData (int displayRow) const;
    void setPlayingFilePath (const juce::String& path);
    void invalidateRowCache();
    void refreshFromLibrary();
    // A play was recorded: a list ordered by plays (most played, rediscover, quick hits) reads
    // its rows again, its selected tracks stay selected where they moved to and its scroll
    // stays. False (nothing read) when the library's view is not such a list or not this page's.
    bool refreshPlayOrderedRows();
    void rebuildSubfolderRows();
    void setSortControlsVisible (bool visible);

    // Search and sort
    void rebuildSearchFilter();
    void refreshSearchFilter();
    void runSearchFilterAsync (const juce::String& text);
    void performSort (TrackSortMode mode);
    bool isSortRunning() const noexcept { return sortInProgress.load(); }
    // True while a search result with text is applied (an empty result shows the empty state).
    bool isFilterActive() const noexcept { return filterActive; }
    const juce::Array<int>& getMatchedRows() const noexcept { return matchedRows; }
    void setSearchText (const juce::String& text);
    juce::String getSearchText() const;
    static TrackSortMode sortModeForBoxId (int id);
    // Shows an order in the sort box and the column header without sorting: the order the
    // library's view already has. An order the box does not offer leaves it empty.
    void showSortMode (TrackSortMode mode);
    // The owner shows the page: its first sort, held while it was out of sight, runs now;
    // otherwise the box and header show the order the view has now.
    void pageShown();
    // The cover key a row's thumbnail is loaded under: the track's stored key, or, when the scan
    // stored none, the album key the cover manager files the track's covers under.
    static juce::String rowCoverKey (const MusicFile& track);

    // Banner. A new page's title clears the search field; a refresh of the page that shows
    // (keepSearch) keeps the user's filter and its rows.
    void setTitle (const juce::String& title, bool keepSearch = false);
    void updateBannerInfo();
    void updateBannerStats();
    void updateBannerCover();
    TrackListBanner* getBanner() const noexcept { return banner.get(); }

    void animateEntrance();

    // Grid view: cards instead of rows. The list or grid choice is one value for every page of the
    // process, kept in the settings ("sharedTrackViewMode").
    void setGridViewSupported (bool supported);
    bool isGridViewSupported() const noexcept { return gridViewSupported; }
    void setViewMode (int mode);  // 0 list, 1 grid; saves the shared choice
    int getViewMode() const noexcept { return viewMode; }
    void buildGridBatched();
    void requestVisibleGridCovers();
    AllMusicCardGrid* getGrid() const noexcept { return grid.get(); }
    ToolbarButton* getGridViewButton() const noexcept { return gridViewButton.get(); }
    ToolbarButton* getListViewButton() const noexcept { return listViewButton.get(); }
    static int sharedViewMode;

    // Children, for owners and tests
    CustomPlaylistTable& getTable() noexcept { return table; }
    juce::ComboBox& getSortBox() noexcept { return sortBox; }
    SearchTextEditor& getSearchField() noexcept { return searchField; }
    EmptyStateComponent& getEmptyState() noexcept { return emptyState; }
    ToolbarButton& getBackButton() noexcept { return *backButton; }
    AllMusicSectionHeader& getSectionHeader() noexcept { return sectionHeader; }
    const juce::Array<SubfolderRow>& getSubfolderRows() const noexcept { return subfolderRows; }
    AsyncRowCoverLoader& getTableCoverLoader() noexcept { return tableCoverLoader; }
    float getRowHoverLevel (int row) const { return hover.level (row); }
    int getHoveredRow() const noexcept { return hover.getHoveredRow(); }
    const juce::String& getPlayingFilePath() const noexcept { return playingFilePath; }
    // Block reads of the view made by painting, for tests of the row cache.
    int getNumBlockReads() const noexcept { return blockReads; }
    int getRowBlockStart() const noexcept { return rowBlockStart; }

    // Waits (message loop running) until no worker of this page runs; tests and teardown.
    bool waitForWorkers (int timeoutMs);

    //==============================================================================================
    // Component
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked (int row, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked (int row, int columnId, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    int getColumnAutoSizeWidth (int columnId) override;
    juce::String getCellTooltip (int, int) override { return {}; }
    juce::Component* refreshComponentForCell (int, int, bool, juce::Component* existing) override { return existing; }
    void listWasScrolled() override;

    // PlaybackStateListener
    void onFavoriteStateChanged (const juce::String& path, bool isFavorite) override;
    void onCurrentFileChanged (const MusicFile& file, int index) override;

private:
    struct SearchDebounceTimer : juce::Timer
    {
        explicit SearchDebounceTimer (TrackListPageComponent& p) : page (p) {}
        void timerCallback() override;
        TrackListPageComponent& page;
    };

    // Counts this page's worker threads so teardown can wait for them: they read the library,
    // which the page's owner keeps alive at least as long as the page.
    struct Workers
    {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };

    void launchWorker (std::function<void()> work);
    void timerCallback() override;
    bool searchTextIsEmpty() const;
    int numVisibleSubfolderRows() const;
    void applySearchResult (juce::Array<int> rows, juce::int64 generation, const juce::String& text);
    void finishSort();
    void playAll (bool shuffled);
    void playNext();
    void paintSubfolderCell (juce::Graphics&, const SubfolderRow&, int columnId, int width, int height);
    void paintTrackCell (juce::Graphics&, const MusicFile&, int row, int columnId, int width, int height);
    void updateEmptyStateTexts();
    void applyViewMode (int mode);
    void updateToggleButtonColours();
    void gridCardClicked (int index);
    // The engine's play list becomes the view's files, as a view the saved queue names.
    void queueTheView (const juce::Array<MusicFile>& files);
    std::vector<std::pair<juce::String, juce::String>> requestedCovers;

    std::shared_ptr<Workers> workers = std::make_shared<Workers>();

    CustomPlaylistTable table;
    AsyncRowCoverLoader tableCoverLoader { 2 };
    std::unique_ptr<ToolbarButton> backButton;
    std::unique_ptr<TrackListBanner> banner;
    int lastStatsPlaylistIndex = -1, lastStatsRowCount = -1, lastCoverPlaylistIndex = -1, lastCoverRowCount = -1;
    AllMusicSectionHeader sectionHeader;
    SearchTextEditor searchField;
    juce::Label sortLabel;
    juce::ComboBox sortBox;
    EmptyStateComponent emptyState;
    bool gridViewSupported = false;
    int viewMode = 0;
    std::unique_ptr<ToolbarButton> gridViewButton, listViewButton;
    std::unique_ptr<AllMusicCardGrid> grid;

    juce::Array<int> matchedRows;
    bool filterActive = false;
    // Selected again once the search over re-read rows has landed.
    juce::StringArray tracksToReselect;
    // The tracks the user chose in a short list (one ordered by plays holds at most 50): a
    // re-read that moves the rows under the selection, as any play can, selects them again.
    juce::StringArray chosenTracks;
    static constexpr int maxRowsChosenByTrack = 64;
    void reselectTracks (const juce::StringArray& paths);
    juce::Array<SubfolderRow> subfolderRows;
    std::unique_ptr<juce::Drawable> folderIcon;

    mutable int cachedRowIndex = -1;
    mutable MusicFile cachedRowFile;
    mutable int cachedActualRow = -1;
    mutable juce::Array<MusicFile> rowBlock;
    mutable int rowBlockStart = -1;
    mutable int rowBlockPlaylistIndex = -2;
    mutable int rowBlockSortMode = 0;
    mutable int blockReads = 0;

    std::unique_ptr<juce::Drawable> favouriteIcon, notFavouriteIcon;
    juce::String playingFilePath;
    TrackRowCells::HoverTracker hover { table, 33 };

    std::atomic<bool> sortInProgress { false };
    // The newest sort asked for while one ran; it runs when the running one finishes.
    std::optional<TrackSortMode> queuedSortMode;
    // The sort box's first notice (the page's first sort) has not come yet / came out of sight.
    bool firstSortPending = true;
    bool firstSortHeld = false;
    bool isOutOfSight() const;
    // The header state showSortMode set: the header's own later notice of it sorts nothing.
    std::optional<std::pair<int, bool>> shownHeaderSort;
    SearchDebounceTimer searchTimer { *this };
    juce::String pendingSearchText;
    std::atomic<juce::int64> searchGeneration { 0 };

    std::unique_ptr<korvo::anim::Animator> entranceAnimator;
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (TrackListPageComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackListPageComponent)
};

//==================================================================================================
// The fanned stack of up to three covers at the banner's left; a hovered card lifts and comes forward.
class CoverStack : public juce::Component
{
public:
    void setCovers (const juce::Array<juce::Image>& images);
    void setHoveredCard (int index);
    int getHoveredCard() const noexcept { return hoveredCard; }
    const juce::Array<juce::Image>& getCovers() const noexcept { return covers; }
    float getLift (int i) const noexcept { return lift[i]; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    juce::Rectangle<float> cardBounds (int i) const;

    juce::Array<juce::Image> covers;
    int hoveredCard = -1;
    bool animating = false, mouseInside = false;
    float lift[3] {}, liftStart[3] {}, liftTarget[3] {};
    int animationGeneration = 0;
    std::unique_ptr<korvo::anim::Animator> hoverAnimator;
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
};

// Banner above the track list: cover stack, breadcrumb, title, description, statistics and the
// play-all, shuffle and play-next buttons.
class TrackListPageComponent::TrackListBanner : public juce::Component
{
public:
    TrackListBanner();

    void paint (juce::Graphics&) override;
    void resized() override;
    void rebuildBreadcrumb();

    static juce::String ellipsized (const juce::Font& font, const juce::String& text, float maxWidth);
    static juce::Font bodyFont (float);

    // The statistics row's (value, label) pairs in drawing order.
    struct StatItem
    {
        juce::String value, label;
    };
    std::vector<StatItem> statItems() const;

    std::function<void()> onPlayAll, onShufflePlay, onPlayNext;
    juce::String title, subtitle;
    juce::StringArray crumbs;
    bool isFolder = false;
    int trackCount = 0;
    juce::String durationText, sizeText;
    int subfolderCount = 0;
    float textLeft = 200.0f, textRight = 280.0f;

    DepthButton playAllButton, shufflePlayButton, playNextButton;
    CoverStack coverStack;

private:
    void setupActionButton (DepthButton&);
    void drawBreadcrumb (juce::Graphics&, float top, float textWidth);
    void drawStatsRow (juce::Graphics&, juce::Rectangle<float> area);
};
