#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "Library/MusicLibraryTypes.h"
#include "UI/TrackList/AsyncRowCoverLoader.h"

// The track list of one album, artist or genre: a title line with a back button over a grid of
// compact track cards, as many columns as the width holds. Covers come from the view's one row
// cover loader; a card paints the cover of its own track's key, so a list replaced while covers
// load never shows a cover on the wrong card.
class AllMusicTrackDetailView : public juce::Component,
                                private juce::ListBoxModel
{
public:
    // `loadCover` replaces the cover store's thumbnail lookup (tests).
    explicit AllMusicTrackDetailView (AsyncRowCoverLoader::LoadFunction loadCover = {});
    ~AllMusicTrackDetailView() override;

    void setHeader (const juce::String& title, const juce::String& subtitle);
    // Shows the list; an empty list with `loading` shows the wait text instead of "no tracks".
    void setTracks (const juce::Array<MusicFile>& tracks, bool loading = false);
    const juce::Array<MusicFile>& getTracks() const noexcept { return tracks; }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getSubtitle() const noexcept { return subtitle; }
    void setPlayingFilePath (const juce::String& path);

    // The order chosen in the sort box; the owner reloads the list in it (and keeps it for the
    // next list it opens).
    TrackSortMode getSortMode() const noexcept { return sortMode; }
    std::function<void (TrackSortMode)> onSortChanged;
    juce::ComboBox& getSortBox() noexcept { return sortBox; }
    // The order a sort box item selects: the fifteen offered, default outside them.
    static TrackSortMode sortModeForItem (int itemId);

    std::function<void()> onBack;
    std::function<void (const MusicFile&, int row)> onTrackClicked;
    std::function<void (const MusicFile&, int row, const juce::MouseEvent&)> onTrackContextMenu;

    juce::ListBox& getList() noexcept { return list; }
    // Columns of cards at the current width, and card `index`'s place in the view (empty when
    // there is no such track).
    int getNumColumns() const noexcept { return columns; }
    juce::Rectangle<int> getCardBounds (int index) const;
    AsyncRowCoverLoader& getCoverLoader() noexcept { return covers; }

    void paint (juce::Graphics&) override;
    void resized() override;
    // The card under the pointer glows and lifts (events of the list's rows come here too).
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    int getHoveredCard() const noexcept { return hoveredCard; }

private:
    // Each row of the list holds one row of cards.
    int getNumRows() override { return (tracks.size() + columns - 1) / columns; }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void paintCard (juce::Graphics&, int index, juce::Rectangle<int> card);
    int cardWidthFor (int rowWidth) const noexcept;
    int cardIndexAt (int row, int x) const;

    // Cards of at least 200 px, 60 px high and 12 px apart, stretched to fill a row.
    static constexpr int minCardWidth = 200, cardHeight = 60, cardGap = 12;
    int columns = 1;
    int hoveredCard = -1;
    void setHoveredCard (int index);

    juce::String title, subtitle, playingPath;
    juce::Array<MusicFile> tracks;
    bool loading = false;
    juce::TextButton backButton;
    juce::ComboBox sortBox;
    TrackSortMode sortMode = TrackSortMode::Default;
    juce::ListBox list { "tracks", this };
    AsyncRowCoverLoader covers;

    // A card's cover scaled to its box and cut to its rounded corners once per cover picture, so
    // that painting a card copies it.
    static constexpr int coverSide = 40;
    const juce::Image& roundedCover (const juce::String& key, const juce::Image& cover);
    struct RoundedCover
    {
        juce::Image source; // held, so a new cover never takes a freed one's address
        juce::Image image;
    };
    std::unordered_map<juce::String, RoundedCover> roundedCovers;
};
