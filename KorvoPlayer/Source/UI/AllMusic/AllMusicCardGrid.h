#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/AllMusic/AllMusicItems.h"
#include "UI/TrackList/AsyncRowCoverLoader.h"

// A scrolling grid of painted cards (tracks, albums, artists or genres). Only the cards in view are
// painted and only their covers asked for, so a grid of tens of thousands costs what a screen costs.
// Message thread; covers come from a row cover loader's worker.
class AllMusicCardGrid : public juce::Component
{
public:
    enum class Kind { Tracks, Albums, Artists, Genres };

    // Covers load in size class 1 (200 px) or 2 (80 px).
    explicit AllMusicCardGrid (Kind kind, int coverSizeClass = 1);
    ~AllMusicCardGrid() override;

    void setTracks (const juce::Array<AllMusicTrackItem>& items);
    // Track cards read straight from a shared list (a whole library view costs no copy).
    void setTrackFiles (std::shared_ptr<const juce::Array<MusicFile>> files);
    // The track of a card of a track grid; null outside the list.
    const MusicFile* getTrackFile (int index) const;
    void setAlbums (const juce::Array<AllMusicAlbumItem>& items);
    // The albums in the order the cards show them.
    const juce::Array<AllMusicAlbumItem>& getAlbums() const noexcept { return albums; }
    void setArtists (const juce::Array<AllMusicArtistItem>& items);
    void setGenres (const juce::Array<AllMusicGenreItem>& items);

    // Called with the index of a clicked card in the array last set.
    std::function<void (int index)> onItemClicked;
    std::function<void (int index, const juce::MouseEvent&)> onItemRightClicked;
    // The playing track's path; its card is marked.
    void setPlayingFilePath (const juce::String& path);
    // When set, the grid never scrolls and reports the height it needs for its width.
    void setScrollable (bool shouldScroll);
    int getContentHeightForWidth (int width) const;
    // One row of cards as tall as the grid, scrolled sideways by wheel, bar or drag; track cards
    // are then drawn as a cover with the title and artist under it.
    void setSingleRow (bool shouldBeOneRow);
    // The least height of a single row that shows its cards whole.
    int getMinimumRowHeight() const;
    // A single row's card opacity at the view's edges (1 inside, towards 0 where the edge cuts it).
    float edgeFadeAlpha (juce::Rectangle<int> cell) const;
    bool isSingleRow() const noexcept { return singleRow; }

    Kind getKind() const noexcept { return kind; }
    int getNumItems() const noexcept;
    int getNumColumns() const noexcept { return columns; }
    juce::Rectangle<int> getCellBounds (int index) const;  // in content coordinates
    int getIndexAt (juce::Point<int> contentPoint) const;
    juce::Viewport& getViewport() noexcept { return viewport; }
    AsyncRowCoverLoader& getCoverLoader() noexcept { return covers; }

    // The cards rise and fade into place one after another (each 250 ms, 30 ms apart); a new
    // start begins again from nothing.
    void startEntrance();
    bool isEntranceRunning() const noexcept { return entranceStartMs >= 0.0; }
    // Where a card's entrance stands: 0 not begun, 1 in place.
    float getEntranceProgress (int index) const;

    // Frees the drawn cards (a hidden tab keeps none); they are drawn again when shown.
    void releaseCardImages() { cardImages.clear(); }

    void resized() override;
    void paint (juce::Graphics&) override {}

private:
    struct Content;
    void layoutContent();
    void paintCard (juce::Graphics&, int index, juce::Rectangle<int> cell, bool hovered);
    // A card at rest is drawn once into an image of its own and copied after that, until its
    // cover, the playing track, the layout or the list changes.
    void drawCachedCard (juce::Graphics&, int index, juce::Rectangle<int> cell);
    void checkCardImages();
    void trimCardImages();
    void cachedRange (int& first, int& last) const;
    void schedulePrerender();
    void prerenderNearbyCards();
    void itemPathAndKey (int index, juce::String& path, juce::String& key) const;
    juce::Image coverFor (int index, juce::String& coverKey);
    // The cover scaled to fill w x h and cut to its shape (0 rounded square, 1 circle, 2 square)
    // once, so that painting a card is a plain copy of pixels.
    juce::Image shapedCover (const juce::String& coverKey, const juce::Image& cover, int w, int h, int shape);
    // The size and shape a cover is cut to for this grid's cards.
    void coverShape (int& w, int& h, int& shape) const;
    void drawCardText (juce::Graphics&, juce::Colour, const juce::String& text, juce::Rectangle<float> box, juce::Justification);

    const Kind kind;
    juce::Array<AllMusicTrackItem> tracks;
    std::shared_ptr<const juce::Array<MusicFile>> trackFiles;
    juce::Array<AllMusicAlbumItem> albums;
    juce::Array<AllMusicArtistItem> artists;
    juce::Array<AllMusicGenreItem> genres;
    juce::String playingPath;
    bool scrollable = true;
    int columns = 1, cellWidth = 160, cellHeight = 200;
    bool singleRow = false;
    // Columns and card size for a width and a height of the grid.
    void metricsFor (int width, int height, int& cols, int& w, int& h) const;
    static constexpr int pad = 8, minRowCardHeight = 110;
    int gap = 16;
    // The first and one past the last card within `margin` px of the view, along the scroll axis.
    void rangeAroundView (int margin, int& first, int& last) const;

    juce::Viewport viewport;
    std::unique_ptr<Content> content;
    std::shared_ptr<std::atomic<juce::uint64>> coverTarget;  // read by the cover worker
    AsyncRowCoverLoader covers;
    std::unique_ptr<juce::Drawable> noteIcon;
    std::unordered_map<juce::String, juce::Image> shapedCovers;
    struct CardImage
    {
        juce::Image image;        // the inked part of the card
        juce::Rectangle<int> ink; // where it lies in the card
        int cellSize = -1;        // the card size it was drawn for
    };
    const CardImage& renderedCard (int index, juce::Rectangle<int> cell);
    std::unordered_map<int, CardImage> cardImages;
    bool prerenderPending = false;
    double entranceStartMs = -1.0;
    korvo::anim::VBlankAnimatorUpdater entranceUpdater { this };
    std::unique_ptr<korvo::anim::Animator> entranceAnimator;
    juce::uint64 cardImagesCoverGeneration = 0;
    int cardImagesWatcherGeneration = 0;
};
