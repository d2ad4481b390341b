#pragma once

#include "KorvoPch.h"

#include <functional>
#include <map>
#include <vector>

// The picture of a tall component that a viewport scrolls, kept as bands of its full width:
// a frame draws only the bands it shows, each drawn once and copied after, and a repaint marks
// only the parts it names as to be drawn again. Scrolling then copies pictures instead of laying
// out text and filling shapes for every row each frame. The component stays see-through: the
// bands are transparent where it paints nothing. Message thread only (called from painting).
class BandedPicture : public juce::CachedComponentImage,
                      private juce::ComponentListener
{
public:
    explicit BandedPicture (juce::Component& owner, int bandHeight = 256, int maxBands = 10);
    ~BandedPicture() override;

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>&) override;
    void releaseResources() override;

    // Asked at each frame: true paints the component straight into the frame and keeps nothing,
    // for the animations that change all of it every frame. Empty: always kept.
    std::function<bool()> paintDirectly;

    int getNumBands() const noexcept { return (int) bands.size(); }
    // Whether it holds any picture: its bands or the area it paints them through.
    bool holdsPictures() const noexcept { return ! bands.empty() || scratch.isValid(); }
    // How many frames painted a part of the component into the bands (for tests and benchmarks).
    int getNumBandPaints() const noexcept { return bandPaints; }

private:
    struct Band
    {
        juce::Image image;
        juce::RectangleList<int> valid; // in the component's coordinates
        juce::uint64 lastUsed = 0;
    };
    void trim();
    using Layout = std::vector<std::pair<const juce::Component*, juce::Rectangle<int>>>;
    static void collectLayout (const juce::Component&, juce::Point<int> offset, Layout&);
    void checkLayout();
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component& owner;
    const int bandHeight, maxBands;
    std::map<int, Band> bands;
    juce::Rectangle<int> laidOutBounds;
    juce::Point<int> knownPosition;
    bool ownerGone = false;
    // Where a frame's missing parts are painted before they are copied into their bands.
    juce::Image scratch;
    // Where every visible child lay in the last frame, in the component's coordinates.
    Layout layout;
    juce::uint64 frame = 0;
    int bandPaints = 0;

    JUCE_DECLARE_NON_COPYABLE (BandedPicture)
};
