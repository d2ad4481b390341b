#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/AllMusic/AllMusicItems.h"

// Up to ten artists as a 5 x 2 grid of squares; the one under the mouse grows and comes forward.
class AllMusicArtistGrid : public juce::Component
{
public:
    AllMusicArtistGrid();

    std::function<void (const AllMusicArtistItem&)> onArtistClicked;
    juce::Array<AllMusicArtistItem> artists;
    juce::Array<float> hoverAmounts;
    int hoveredIndex = -1;
    bool animating = false;
    int cellSize = 110;
    int gap = 10;
    float scale = 1.0f;

    // Replaces the artists and forgets the hover state.
    void setArtists (const juce::Array<AllMusicArtistItem>& items);
    juce::Rectangle<int> getCellBounds (int index) const;
    // The square of an artist at a hover amount, grown about its centre.
    juce::Rectangle<float> getHoveredBounds (int index, float hover) const;
    bool isAnimating() const noexcept { return animating; }

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    void startAnimTimer();
    // One refresh of the hover amounts; false when everything has settled.
    bool tick();

private:
    void drawArtistCell (juce::Graphics&, int index, float hover);

    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    std::unique_ptr<korvo::anim::Animator> hoverAnimator;
};

// Up to ten albums scattered as tilted cards around a centre; the one under the mouse grows,
// straightens and lifts.
class AllMusicAlbumCarousel : public juce::Component
{
public:
    struct CarouselSlot
    {
        float x = 0, y = 0, restAngle = 0, hoverAngle = 0, hoverShear = 0, depthY = 0;
    };

    AllMusicAlbumCarousel();

    std::function<void (const AllMusicAlbumItem&)> onAlbumClicked;
    int cardSize = 115;
    juce::Array<AllMusicAlbumItem> albums;
    juce::Array<float> hoverAmounts;
    juce::Array<float> appearAmounts;
    int hoveredIndex = -1;
    bool animating = false;
    juce::Array<CarouselSlot> slots;

    void setAlbums (const juce::Array<AllMusicAlbumItem>& items);
    void rebuildPositions();
    // Painting order of the shown cards: by rest height, a hovered front card last.
    juce::Array<int> paintOrder() const;
    bool isAnimating() const noexcept { return animating; }

    void paint (juce::Graphics&) override;
    void resized() override { rebuildPositions(); }
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    void startAnimTimer();
    bool tick();

private:
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    std::unique_ptr<korvo::anim::Animator> hoverAnimator;
};
