#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "Library/MusicFile.h"
#include "UI/TrackList/AsyncRowCoverLoader.h"

#include <tuple>

class MusicLibrary;
class CoverManager;
class PlaybackHistory;

// The view inside the global search popup: it holds what the search currently shows
// (suggestions, a loading placeholder, full results, one artist's or album's tracks, the recent
// searches or a no-results message) and paints it on one scrolling canvas. The search controller
// fills it and hears the user's choices through the five callbacks. Message thread only; the two
// cover loaders work on threads of their own and call back on the message thread.
class SearchResultsComponent : public juce::Component,
                               private juce::Timer
{
public:
    struct TrackResult
    {
        juce::String title, artist, album, filePath, coverKey;
        double duration = 0.0;
        juce::Image cover;
    };

    struct ArtistResult
    {
        juce::String name;
        int trackCount = 0;
        juce::Image cover;
        juce::String coverFilePath, coverKey;
    };

    struct AlbumResult
    {
        juce::String name, artist;
        int trackCount = 0;
        juce::Image cover;
        juce::String coverFilePath, coverKey;
    };

    enum ResultKind { Artist = 0, Album = 1, Track = 2 };

    struct SuggestionResult
    {
        juce::String text;
        int kind = Track;
    };

    enum FilterId { All = 0, Artists = 1, Albums = 2, Tracks = 3 };

    struct FilterTab
    {
        int id = All;
        juce::String label;
        int count = 0;
    };

    enum ViewMode { Empty = 0, Loading = 1, Suggestions = 2, Results = 3, NoResults = 4, Recent = 5 };

    // One row of artist or album cards in a sideways-scrolling strip.
    class CardStrip : public juce::Component
    {
    public:
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override {}

        bool isAlbumStrip = false;
        SearchResultsComponent* owner = nullptr;
        juce::Array<ArtistResult> artists;
        juce::Array<AlbumResult> albums;
        int cardWidth = 140;
        int imageSize = 140;
    };

    // The tall painted canvas the view scrolls. Clicks and hovers are resolved against the
    // regions its last paint registered.
    class Content : public juce::Component,
                    private juce::Timer
    {
    public:
        struct BestMatchItem
        {
            int kind = Artist;
            juce::String title, subtitle;
            juce::Image cover;
            juce::String filePath, coverKey;
            double score = 0.0;
        };

        enum HitKind { TrackRow = 0, Back, RecentChip, ClearAll, Suggestion, RemoveRecent, Tab, ArtistCard, AlbumCard, ViewAll, BestMatch };

        struct HitRegion
        {
            int kind = TrackRow;
            int index = -1;
            juce::Rectangle<int> bounds;
            juce::String text;
        };

        class HorizontalScrollViewport : public juce::Viewport
        {
        public:
            HorizontalScrollViewport();
            void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        };

        explicit Content (SearchResultsComponent& owner);
        ~Content() override;

        static double scoreMatch (const juce::String& query, const juce::String& candidate);
        juce::Array<BestMatchItem> buildBestMatchItems() const;

        // The track rows the current view paints, in their order: the recently played in the
        // recent view, the artist's or album's tracks in a detail view, else the found tracks
        // (none in the other views). A click, the keyboard highlight and Return pick from it.
        const juce::Array<TrackResult>& shownTrackRows() const;
        // Where the first of those rows starts on the canvas.
        int shownTrackRowsTop() const;

        int estimateChipWidth (const juce::String& text) const;
        float getSectionStaggerAlpha (int section) const;
        float getItemStaggerAlpha (int item) const;

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        // A fade changes no pixel of the kept picture: only what lies under it is repainted.
        void alphaChanged() override;

        // Section painters: each takes a top y and returns where the next section starts.
        void paintSectionHeader (juce::Graphics&, int x, int y, int width, const juce::String& title, bool showViewAll, int viewAllFilter);
        void paintTrackRow (juce::Graphics&, int x, int y, int width, int index, const TrackResult&);
        void paintTracksSection (juce::Graphics&, int y, int width, int& yOut);
        void paintBestMatchAndTracksSection (juce::Graphics&, int y, int width, int& yOut);
        void paintAlbumsSection (juce::Graphics&, int y, int width, int& yOut);
        void paintArtistsSection (juce::Graphics&, int y, int width, int& yOut);

        juce::Array<ArtistResult> artists;
        juce::Array<AlbumResult> albums;
        juce::Array<TrackResult> tracks;
        const int* viewMode = nullptr;
        juce::String noResultsQuery;
        juce::Array<juce::String> recentSearches;
        juce::Array<TrackResult> recentlyPlayed;
        juce::Array<SuggestionResult> suggestions;
        juce::String query;
        const juce::Array<FilterTab>* filterTabs = nullptr;
        int* activeFilter = nullptr;
        float tabHover[8] {};
        bool tabHovered[8] {};
        float tabScale[8] { 1, 1, 1, 1, 1, 1, 1, 1 };
        bool tabPressed[8] {};
        juce::Array<juce::Rectangle<int>> tabBounds;
        float entranceAlpha = 1.0f;
        float entranceOffsetY = 0.0f;
        const bool* detailMode = nullptr;
        const juce::String* detailTitle = nullptr;
        const juce::Array<TrackResult>* detailTracks = nullptr;
        int staggerItemCount = 0;
        int staggerSectionCount = 0;
        int highlightedSuggestion = -1;
        int hoveredRemoveChip = -1;
        bool backHovered = false, clearAllHovered = false;
        SearchResultsComponent* owner = nullptr;
        juce::Array<HitRegion> hitRegions;
        CardStrip artistsStrip, albumsStrip;
        HorizontalScrollViewport artistsViewport, albumsViewport;
        bool artistsStripShown = false, albumsStripShown = false;
        juce::Rectangle<int> clearAllBounds, backButtonBounds;
        std::unique_ptr<juce::Drawable> smallSearchIcon, largeSearchIcon;
        std::unique_ptr<juce::Drawable> medalIcons[3];
        juce::Array<juce::Rectangle<int>> artistCellBounds, albumCellBounds;

    private:
        void timerCallback() override;
        int currentMode() const noexcept;
        void paintEmpty (juce::Graphics&);
        void paintLoading (juce::Graphics&);
        void paintSuggestions (juce::Graphics&);
        void paintDetail (juce::Graphics&);
        void paintResults (juce::Graphics&);
        void paintNoResults (juce::Graphics&);
        void paintRecent (juce::Graphics&);
        // The recent-search chips placed left to right on rows 40 apart, the first row at y = 40.
        juce::Array<juce::Rectangle<int>> layoutChips() const;
        void addRegion (int kind, int index, juce::Rectangle<int> bounds, const juce::String& text = {});
    };

    SearchResultsComponent();
    ~SearchResultsComponent() override;

    // Layout rules shared by the canvas, the preferred height and the painters.
    struct BestMatchBlock
    {
        int cardHeight = 0, cardCount = 0, tracksHeight = 0, height = 0;
    };
    static BestMatchBlock bestMatchBlock (int wantedCards, int trackCount);
    struct Grid
    {
        int columns = 1, rows = 1;
        int height() const noexcept { return rows * 188 - 12; }
    };
    static Grid gridFor (int cardCount, int width);
    static int staggerDurationMs (int itemCount, int sectionCount);

    void showLoading();
    void setSuggestions (const juce::Array<SuggestionResult>& list, const juce::String& query);
    void setResults (const juce::String& query, const juce::Array<ArtistResult>&, const juce::Array<AlbumResult>&,
                     const juce::Array<TrackResult>&);
    void setNoResults (const juce::String& query);
    void setRecentSearches (const juce::Array<juce::String>& recentSearches, const juce::Array<TrackResult>& recentlyPlayed);
    // At most 20 of the newest plays whose files are still in the library, one row per play.
    static juce::Array<TrackResult> performRecentlyPlayedSearch (const MusicLibrary& library, const PlaybackHistory& history);

    void showArtistDetail (const juce::String& artist);
    void showAlbumDetail (const juce::String& album, const juce::String& artist);
    void showDetailFromTracks (const juce::Array<MusicFile>& tracks, const juce::String& title);
    void goBackToResults();
    void updateFilterTabs();

    void startEntranceAnimation();
    void startStaggerAnimation (int itemCount, int sectionCount);
    juce::Image resolveCover (const juce::Image& cover, const juce::String& filePath, const juce::String& coverKey);

    // A cover scaled to fill a square of `pixelSize` pixels and cut to its shape (a circle, or a
    // rounded square of `cornerRadius` at that size), made once and kept: the frames then copy it
    // instead of resampling the cover through a path clip each time.
    enum class CoverShape { Rounded, Circle };
    juce::Image shapedCover (const juce::Image& cover, int pixelSize, CoverShape shape, float cornerRadius);
    // Paints `cover` into the square at (x, y) of side `size` through shapedCover, at the
    // context's pixel scale.
    void drawShapedCover (juce::Graphics&, const juce::Image& cover, float x, float y, float size, CoverShape shape, float cornerRadius);
    int getNumShapedCovers() const noexcept { return (int) shapedCovers.size(); }

    // The preferred popup height for the current data.
    int getContentHeight() const;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void resized() override;

    std::function<void (juce::String filePath)> onTrackSelected;
    std::function<void (const juce::String& query)> onRecentSearchSelected;
    std::function<void()> onClearRecentSearches;
    std::function<void (const juce::String& query)> onRemoveRecentSearch;
    std::function<void (const SuggestionResult&)> onSuggestionSelected;

    int viewMode = Empty;
    juce::Array<FilterTab> filterTabs;
    int activeFilter = All;
    Content content { *this };
    juce::Viewport viewport;
    AsyncRowCoverLoader rowCoverLoader { 2 };
    AsyncRowCoverLoader cardCoverLoader { 1 };
    juce::Array<ArtistResult> artists;
    juce::Array<AlbumResult> albums;
    juce::Array<TrackResult> tracks;
    juce::Array<SuggestionResult> suggestions;
    juce::Array<juce::String> recentSearches;
    juce::Array<TrackResult> recentlyPlayed;
    bool detailMode = false;
    juce::String detailTitle;
    juce::Array<TrackResult> detailTracks;
    juce::Array<ArtistResult> savedArtists;
    juce::Array<AlbumResult> savedAlbums;
    juce::Array<TrackResult> savedTracks;
    MusicLibrary* library = nullptr;
    CoverManager* coverManager = nullptr;
    int selectedIndex = -1;
    float loadingPhase = 0.0f;
    std::unique_ptr<korvo::anim::Animator> entranceAnimator;
    korvo::anim::VBlankAnimatorUpdater entranceUpdater { this };
    float staggerProgress = 1.0f;
    std::unique_ptr<korvo::anim::Animator> staggerAnimator;
    korvo::anim::VBlankAnimatorUpdater staggerUpdater { this };

    static constexpr int loadingTickMs = 33;

    // Advances the loading placeholder by one tick (the timer's step; tests call it directly).
    void advanceLoadingPhase();

private:
    struct ShapedCoverKey
    {
        const juce::ImagePixelData* source;
        int pixelSize, shape, radiusTenths;
        bool operator< (const ShapedCoverKey& o) const noexcept
        {
            return std::tie (source, pixelSize, shape, radiusTenths) < std::tie (o.source, o.pixelSize, o.shape, o.radiusTenths);
        }
    };
    struct ShapedCoverEntry
    {
        juce::Image source; // held, so that its pixel data (the key) cannot be reused meanwhile
        juce::Image shaped;
    };
    std::map<ShapedCoverKey, ShapedCoverEntry> shapedCovers;
    // Makes the shaped covers the current results paint (rows, best-match and album and artist
    // cards), so that the first frames after the results arrive find them ready.
    void prepareShapedCovers();

    void timerCallback() override;
    void refreshContent (bool scrollToTop);
    static TrackResult toTrackResult (const MusicFile& file);

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchResultsComponent)
    JUCE_DECLARE_NON_COPYABLE (SearchResultsComponent)
};
