#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicFile.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/PaintHelpers.h"
#include "UI/TrackList/AsyncRowCoverLoader.h"
#include "UI/TrackList/CustomPlaylistTable.h"
#include "UI/TrackList/SearchTextEditor.h"
#include "Utils/Engine/PlaybackStateListener.h"

class MusicLibrary;
class PlaybackHistory;
class PlaybackEngine;

// A statistics card: icon, title and a figure. Message thread.
class HistoryStatCard : public juce::Component
{
public:
    HistoryStatCard (std::unique_ptr<juce::Drawable> icon, const juce::String& title, const juce::String& value);
    void setValue (const juce::String& v);
    const juce::String& getValue() const noexcept { return value; }
    void paint (juce::Graphics&) override;

private:
    std::unique_ptr<juce::Drawable> icon;
    juce::String title, value;
};

// One recent play: cover, title, artist and when; grows slightly while hovered.
class RecentTrackCard : public juce::Component
{
public:
    RecentTrackCard();
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void startHoverAnimation (float target);

    std::function<void()> onClick;
    std::function<void (const juce::MouseEvent&)> onRightClick;
    juce::String title, subtitle, timeText;
    juce::Image thumbnail;
    float hoverProgress = 0.0f;

private:
    std::unique_ptr<korvo::anim::Animator> hoverAnimator;
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
};

// The sideways-scrolling row of recent-play cards; owns its cards.
class RecentPlayCarousel : public juce::Component
{
public:
    RecentPlayCarousel();
    void resized() override;
    void clearCards();
    void addCard (RecentTrackCard* card);
    int getNumCards() const noexcept { return cards.size(); }
    RecentTrackCard* getCard (int i) const noexcept { return cards[i]; }

    // Up and down turns of the wheel scroll the page around the strip; sideways ones scroll the strip.
    struct StripViewport : juce::Viewport
    {
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    };
    StripViewport viewport;
    juce::Component content;

private:
    void layoutCards();
    juce::OwnedArray<RecentTrackCard> cards;
};

// A row of dots between the page's sections.
class PerforatedDivider : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
};

// Four painted sections of a range's figures: top tracks, top artists, quality classes, formats.
class HistoryAnalyticsPanel : public juce::Component
{
public:
    struct TopTrack
    {
        juce::String filePath, title, artist, coverKey;
        int playCount = 0;
        juce::Image thumbnail;
    };
    struct NamedCount
    {
        juce::String name;
        int count = 0;
    };

    HistoryAnalyticsPanel();
    void paint (juce::Graphics&) override;
    void resized() override { repaint(); }
    void paintSection (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& title,
                       std::function<void (juce::Graphics&, const juce::Rectangle<int>&)> content);
    void paintBarStats (juce::Graphics&, const juce::Rectangle<int>& area, const juce::Array<NamedCount>& items, int maxCount,
                        juce::Colour barColour, int rowHeight, int valueWidth);
    void paintTopTracks (juce::Graphics&, const juce::Rectangle<int>& area);

    juce::Array<TopTrack> topTracks;
    juce::Array<NamedCount> topArtists, qualityCounts, formatCounts;
    int maxArtistCount = 1, maxQualityCount = 1, maxFormatCount = 1;
};

// The listening history page: statistics cards, range tabs, the most recent plays, analytics
// and a searchable, sortable table of the range's tracks; it can drop the plays of missing
// files and clear the whole history. It listens to the engine while it exists and leaves the
// engine's list in its destructor. Message thread only.
class HistoryPageComponent : public juce::Component,
                             public juce::TableListBoxModel,
                             public PlaybackStateListener
{
public:
    struct AggregatedItem
    {
        juce::String filePath, title, artist, album, coverKey;
        juce::int64 lastPlayed = 0;
        int playCount = 0;
        double listenedSeconds = 0.0;
        // The library's record of the track with what the page shows of it (names, cover key,
        // duration, format, quality); the rows offered to play get full records.
        std::shared_ptr<const MusicFile> file;
        bool inLibrary = false;
        // Asked of the disk when the row is first painted: -1 not yet, else 0 or 1.
        int fileExists = -1;
    };

    enum FilterMode { All = 0, Today = 1, Week = 2, Month = 3 };

    struct RecentEntry
    {
        juce::String filePath, title, artist, coverKey;
        juce::int64 playedAt = 0;
        juce::Image thumbnail; // null: no cover
    };

    // What the figures, the analytics panel and the recent cards show of a range's rows. Made on
    // any thread (the worker that loaded the rows), so the message thread only hands it out.
    struct RangeSummary
    {
        juce::Array<HistoryAnalyticsPanel::TopTrack> topTracks; // thumbnails null when no cover
        juce::Array<HistoryAnalyticsPanel::NamedCount> artists, qualities, formats;
        int itemCount = 0, artistCount = 0, totalPlays = 0, completedPlays = 0;
        double totalSeconds = 0.0;
        juce::int64 latestPlayedAt = 0;
        juce::Array<RecentEntry> recentEntries;
    };

    static constexpr int maxRows = 50;

    HistoryPageComponent();
    ~HistoryPageComponent() override;

    // The engine the page listens to (it removes itself from it when destroyed); may be null.
    void attachEngine (PlaybackEngine* engine);

    std::function<void (const juce::String& filePath, int index)> onPlayRequested;
    std::function<void (const juce::String& filePath, int index, const juce::MouseEvent&)> onContextMenuRequested;
    PlaybackHistory* playbackHistory = nullptr;
    MusicLibrary* musicLibrary = nullptr;

    juce::Array<AggregatedItem> allItems;
    bool rangeItemsDirty = true;
    juce::Array<AggregatedItem> filteredItems;
    juce::Array<MusicFile> playbackFiles;
    juce::Array<RecentEntry> recentEntries;

    // Loads, filters and sorts (Interfaces of the page).
    bool ensureRangeItems();
    void addRangeItem (const LibraryDatabase::PlayEventAggregate& aggregate, std::shared_ptr<const MusicFile> track);
    // The plays since `since` (ms) with the library's record of each track; `stop` is asked between
    // rows. Any thread: it touches only the history and the library (under the database mutex).
    static juce::Array<AggregatedItem> loadRangeItems (PlaybackHistory* history, MusicLibrary* library, juce::int64 since,
                                                       const std::function<bool()>& stop);
    // Replaceable for tests: what the background load runs on its worker (default loadRangeItems).
    std::function<juce::Array<AggregatedItem> (juce::int64 since)> rangeLoader;
    juce::Time currentFilterStart() const;
    void applyFilterAndSort();
    void sortFilteredItems();
    // The rows of `all` that hold `text`, in the order of sort `mode`, and the tracks of the rows
    // the table shows (to play from). Any thread.
    struct FilteredRows
    {
        juce::Array<AggregatedItem> items;
        juce::Array<MusicFile> files;
    };
    static FilteredRows filterAndSort (const juce::Array<AggregatedItem>& all, const juce::String& text, int mode,
                                       const MusicLibrary* library);
    // The sort the box has selected (0 to 9).
    int selectedSortMode() const;
    // The summary of rows of the range starting at `since` (ms); the recent plays come from the
    // history, their names and covers from the library. Any thread.
    static RangeSummary summariseRange (const juce::Array<AggregatedItem>& items, PlaybackHistory* history,
                                        MusicLibrary* library, juce::int64 since);
    void applyRangeSummary (RangeSummary summary);
    // summariseRange then applyRangeSummary, on the message thread.
    void rebuildAnalyticsPanels (const juce::Array<AggregatedItem>& items);
    // ensureRangeItems, the analytics when reloaded, then the filter.
    void refresh();
    // The page's showing: a marked range is loaded on a worker while the page paints what it has
    // (the previous rows, or the empty cards); the rows are filled in when the load lands. A newer
    // load or a synchronous refresh drops an older one. Unmarked, the same as refresh().
    void refreshInBackground();
    bool isLoadingRange() const noexcept { return loadPending; }
    void markAndRefresh();
    void selectRange (FilterMode mode);
    void runRefreshAction();
    void runClearAction();
    // The Clear action after its confirmation.
    void clearConfirmed();

    // What a play request for (path, index) starts: the table's list from that row when the row
    // holds the path, else the path's own track alone (a recent card's index is no table row).
    // Empty when `track` is not given.
    juce::Array<MusicFile> playListFor (const juce::String& path, int index, const MusicFile& track, int& startIndex) const;

    // The range start for a moment and a mode (local midnight for Today).
    static juce::Time rangeStart (FilterMode mode, juce::Time now);

    // Replaceable for tests: the current time and the confirmation of Clear.
    std::function<juce::Time()> now;
    std::function<void (std::function<void (bool)>)> confirmClear;

    // juce::Component
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    // PlaybackStateListener
    void onCurrentFileChanged (const MusicFile& file, int index) override;
    void onPlaybackStopped() override;

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void cellClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    juce::String getCellTooltip (int rowNumber, int columnId) override;

    AllMusicSectionHeader header;
    IconButton refreshButton, clearButton;
    SearchTextEditor searchField;
    juce::OwnedArray<CategoryTabButton> rangeTabs;
    juce::Viewport scrollViewport;
    juce::Component scrollContent;
    juce::OwnedArray<PerforatedDivider> dividers;
    HistoryStatCard totalPlaysCard, totalDurationCard, tracksCard, lastPlayedCard;
    juce::Label recentTitleLabel, recentCountLabel;
    RecentPlayCarousel recentCarousel;
    juce::Label analyticsTitleLabel, analyticsGeneratedLabel;
    HistoryStatCard completedPlaysCard, tracksArtistsCard;
    HistoryAnalyticsPanel analyticsPanel;
    juce::Label historyTitleLabel, historyCountLabel;
    juce::ComboBox sortBox;
    CustomPlaylistTable historyTable;
    AsyncRowCoverLoader coverLoader { 2 };
    juce::String currentPlayingPath;
    juce::String searchText;
    FilterMode filterMode = All;
    int lastRowCount = -1;
    int sortMode = 0;
    TrackRowHoverAnimator rowHoverAnimator;
    int hoveredRow = -1;

    // Counts of reloads and layouts, for tests and benchmarks.
    int getNumRangeLoads() const noexcept { return rangeLoads; }

private:
    struct HoverAnimTimer : juce::Timer
    {
        explicit HoverAnimTimer (HistoryPageComponent& o) : owner (o) {}
        ~HoverAnimTimer() override { stopTimer(); }
        void timerCallback() override;
        HistoryPageComponent& owner;
    };
    HoverAnimTimer hoverTimer { *this };
    void setHoveredRow (int row);
    PlaybackEngine* engine = nullptr;
    int rangeLoads = 0;
    // The rows filtered and sorted on the worker are shown when the search text and the sort are
    // still those they were made for; otherwise the filter runs again here.
    void applyLoadedRange (juce::Array<AggregatedItem> items, RangeSummary summary, FilteredRows rows,
                           const juce::String& rowsText, int rowsMode);
    void showFilteredRows (FilteredRows rows);
    // The range loads run here; each carries the generation it was started for and lands only
    // while that is still the newest.
    juce::ThreadPool loadPool { 1 };
    std::atomic<bool> closing { false };
    juce::uint32 loadGeneration = 0;
    bool loadPending = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (HistoryPageComponent)
    JUCE_DECLARE_NON_COPYABLE (HistoryPageComponent)
};
