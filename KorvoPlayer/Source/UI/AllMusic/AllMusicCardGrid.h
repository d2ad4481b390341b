#pragma once

#include "KorvoPch.h"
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

    Kind getKind() const noexcept { return kind; }
    int getNumItems() const noexcept;
    int getNumColumns() const noexcept { return columns; }
    juce::Rectangle<int> getCellBounds (int index) const;  // in content coordinates
    int getIndexAt (juce::Point<int> contentPoint) const;
    juce::Viewport& getViewport() noexcept { return viewport; }
    AsyncRowCoverLoader& getCoverLoader() noexcept { return covers; }

    void resized() override;
    void paint (juce::Graphics&) override {}

private:
    struct Content;
    void layoutContent();
    void paintCard (juce::Graphics&, int index, juce::Rectangle<int> cell, bool hovered);
    void itemPathAndKey (int index, juce::String& path, juce::String& key) const;
    juce::Image coverFor (int index, juce::String& coverKey);
    // The cover scaled to fill w x h and cut to its shape (0 rounded square, 1 circle, 2 square)
    // once, so that painting a card is a plain copy of pixels.
    juce::Image shapedCover (const juce::String& coverKey, const juce::Image& cover, int w, int h, int shape);
    void drawCardText (juce::Graphics&, int index, int line, const juce::String& text, juce::Rectangle<float> box, juce::Justification);

    struct CardText
    {
        juce::String text;
        float width = 0, height = 0;
        juce::Font font;
        juce::GlyphArrangement glyphs;
    };

    const Kind kind;
    juce::Array<AllMusicTrackItem> tracks;
    std::shared_ptr<const juce::Array<MusicFile>> trackFiles;
    juce::Array<AllMusicAlbumItem> albums;
    juce::Array<AllMusicArtistItem> artists;
    juce::Array<AllMusicGenreItem> genres;
    juce::String playingPath;
    bool scrollable = true;
    int columns = 1, cellWidth = 160, cellHeight = 200;
    static constexpr int gap = 16, pad = 8;

    juce::Viewport viewport;
    std::unique_ptr<Content> content;
    AsyncRowCoverLoader covers;
    std::unique_ptr<juce::Drawable> noteIcon;
    std::unordered_map<juce::String, juce::Image> shapedCovers;
    std::unordered_map<int, CardText> cardTexts;
};
