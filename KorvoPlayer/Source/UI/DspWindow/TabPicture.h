#pragma once

#include "KorvoPch.h"

// The picture an opaque effect tab (or the DSP window's sidebar) is kept as while it is shown:
// like the framework's buffered image, only the areas marked as changed are redrawn into it.
// Copying a picture pixel by pixel costs several times filling the same pixels with one colour,
// and half of most tabs is bare background, so the picture remembers which of its tiles hold
// nothing but the background colour and a frame fills those instead of copying them.
class TabPicture : public juce::CachedComponentImage
{
public:
    TabPicture (juce::Component& owner, juce::Colour background);

    // Puts the opaque ARGB pixels of `pieces` of `picture` (held at the origin of what `g` draws)
    // where drawImageAt would at full opacity, and fills `fills` with the opaque `colour`. The
    // framework blends an image pixel by pixel even when none of it is transparent; where `g`
    // draws straight into an ARGB image through rectangular clips and a plain offset, these are
    // row copies and row fills instead. Elsewhere (scaled, rotated, clipped by a path, another
    // pixel format) the framework draws them.
    static void copyOpaque (juce::Graphics& g, const juce::Image& picture, const juce::RectangleList<int>& pieces,
                            juce::Colour colour = {}, const juce::RectangleList<int>& fills = {});

    // Draws `picture` as drawImageAt (x, y) would at the current opacity, the same pixels, but
    // passes over its fully transparent pixels (they leave what is behind as it is), where the
    // framework blends every pixel of the image. Mostly-empty pictures, such as a sliding tab's
    // snapshot with its gaps between cards, cost what their drawn parts cost. Elsewhere (scaled,
    // rotated, clipped by a path, another pixel format) the framework draws it.
    static void blendSparse (juce::Graphics& g, const juce::Image& picture, int x, int y);

    // Draws `picture` through `transform` at the current opacity as drawImageTransformed does at
    // low resampling quality (nearest pixels, sampled at the pixels' corners as the framework
    // samples them; the odd sample lands across a pixel edge from the framework's), for a picture
    // whose outermost pixels are transparent, passing over its transparent pixels. The
    // framework's path walks an edge table of the turned picture and gets very slow at angles
    // close to zero. Elsewhere (a clip by a path, a transformed context, another pixel format)
    // the framework draws it.
    static void blendTransformedNearest (juce::Graphics& g, const juce::Image& picture, const juce::AffineTransform& transform);

    // Draws `picture` through `transform` at the current opacity exactly as drawImageTransformed
    // does at medium or high resampling quality (the same edge table, the same bilinear samples
    // and the same blends), in a faster loop than the framework's. Elsewhere (low quality, a clip
    // by a path, a transformed context, a picture that is not ARGB) the framework draws it.
    static void blendTransformedBilinear (juce::Graphics& g, const juce::Image& picture, const juce::AffineTransform& transform);

    // dst = src * e / 256 over dst for each premultiplied ARGB pixel of a row, rounded as the
    // software renderer blends a pixel at extra alpha e (1 to 256).
    static void blendRow (juce::uint32* dst, const juce::uint32* src, int pixels, juce::uint32 e) noexcept;

    // The image `g` draws straight into through rectangles with a whole-pixel offset, those
    // rectangles (in the image's pixels) and the offset; nothing when it draws otherwise.
    struct DirectTarget
    {
        juce::Image image;
        juce::RectangleList<int> visible;
        juce::Point<int> offset;
        juce::uint8 alpha = 255; // the opacity a draw of an image takes
    };
    static std::optional<DirectTarget> directTarget (juce::Graphics& g);

    // The whole-pixel offset at which `g` draws into its image, when it draws with no other
    // transform into an image through the software renderer.
    static std::optional<juce::Point<int>> plainOffset (juce::Graphics& g);

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>&) override;
    void releaseResources() override;

    static constexpr int tileSize = 16;

    // The picture's tiles (in its pixels) that hold only the background colour, as rectangles.
    const juce::RectangleList<int>& getBackgroundArea() const noexcept { return backgroundArea; }

private:
    // Where the owner's descendants are and which are visible. A component moved while its window
    // is hidden or minimised marks nothing as changed, so a frame that finds another layout than
    // the last one redraws the whole picture.
    juce::uint64 layoutOfDescendants() const;
    void rescanTiles (const juce::RectangleList<int>& redrawn);
    void rebuildAreas();

    juce::Component& owner;
    const juce::Colour background;
    juce::Image image;
    juce::uint32 backgroundPixel = 0;
    juce::RectangleList<int> validArea, backgroundArea, pictureArea;
    std::vector<bool> backgroundTiles;
    int tilesAcross = 0, tilesDown = 0;
    float scale = 1.0f;
    juce::uint64 layout = 0;

    JUCE_DECLARE_NON_COPYABLE (TabPicture)
};
