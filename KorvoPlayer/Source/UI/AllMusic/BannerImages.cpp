#include "UI/AllMusic/BannerImages.h"
#include "UI/DspWindow/TabPicture.h"

#include "UI/Controls/PaintHelpers.h"

namespace BannerImages
{
float aspectOf (const juce::Image& image)
{
    return image.getHeight() < 1 ? 1.0f : (float) image.getWidth() / (float) image.getHeight();
}

juce::Colour leftColumnMean (const juce::Image& image, juce::Colour fallback)
{
    if (image.getWidth() < 1 || image.getHeight() < 1)
        return fallback;
    juce::Image shared (image);
    const juce::Image::BitmapData data (shared, 0, 0, 1, image.getHeight(), juce::Image::BitmapData::readOnly);
    juce::int64 r = 0, g = 0, b = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto c = data.getPixelColour (0, y);
        r += c.getRed();
        g += c.getGreen();
        b += c.getBlue();
    }
    const auto n = (juce::int64) image.getHeight();
    return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
}

juce::Image cellThumb (const juce::Image& image, juce::Rectangle<int> cell)
{
    if (! image.isValid() || cell.isEmpty())
        return image;
    const auto factor = juce::jmax ((float) cell.getWidth() / (float) image.getWidth(), (float) cell.getHeight() / (float) image.getHeight());
    if (factor >= 0.8f)
        return image;
    const int w = juce::jmax (1, juce::roundToInt ((float) image.getWidth() * factor * 1.15f));
    const int h = juce::jmax (1, juce::roundToInt ((float) image.getHeight() * factor * 1.15f));
    return image.rescaled (w, h, juce::Graphics::highResamplingQuality);
}

juce::Image coverScaled (const juce::Image& image, int w, int h)
{
    juce::Image out (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    if (! image.isValid())
        return out;
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    const auto s = juce::jmax ((float) w / (float) image.getWidth(), (float) h / (float) image.getHeight());
    g.drawImageTransformed (image, juce::AffineTransform::scale (s).translated (((float) w - (float) image.getWidth() * s) / 2.0f,
                                                                                 ((float) h - (float) image.getHeight() * s) / 2.0f));
    return out;
}
juce::Image renderLayer (int w, int h, const std::function<void (juce::Graphics&)>& paint, int width)
{
    juce::Image out (juce::Image::ARGB, juce::jmax (1, width >= 0 ? juce::jmin (width, w) : w), juce::jmax (1, h), true);
    juce::Graphics g (out);
    juce::Path clip;
    clip.addRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 12.0f);
    g.reduceClipRegion (clip);
    paint (g);
    return out;
}

void drawLayer (juce::Graphics& g, const juce::Image& layer, float opacity)
{
    opacity = juce::jlimit (0.0f, 1.0f, opacity);
    if (opacity <= 0.0f || ! layer.isValid())
        return;
    g.setOpacity (opacity);
    // The layers are mostly wide, often with transparent stretches: blended several pixels at a
    // time, transparent ones passed over, the same pixels as drawImageAt.
    TabPicture::blendSparse (g, layer, 0, 0);
    g.setOpacity (1.0f);
}

namespace bannerimages_detail
{
// The cell's turn and scale about its centre, as drawCollageCell applies them.
juce::AffineTransform cellTransform (juce::Rectangle<int> cell, float angle, float scale)
{
    const auto cx = (float) (cell.getX() + cell.getWidth() / 2), cy = (float) (cell.getY() + cell.getHeight() / 2);
    return juce::AffineTransform::translation (-cx, -cy).rotated (juce::degreesToRadians (angle)).scaled (scale).translated (cx, cy);
}
} // namespace bannerimages_detail

namespace bannerimages_detail
{
int restingSlot (float scale) { return scale == 1.0f ? 0 : 1; }

void ensureResting (TileCache& cache, const juce::Image& picture, juce::Rectangle<int> cell, float angle, float scale)
{
    const int k = restingSlot (scale);
    if (cache.resting[k].isValid() && cache.restingAngle[k] == angle && cache.restingScale[k] == scale)
        return;
    // Painted at whole-pixel offsets, so the result is the same as painting in place.
    const auto area = cell.toFloat().transformedBy (cellTransform (cell, angle, scale)).getSmallestIntegerContainer().expanded (2);
    cache.resting[k] = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics tile (cache.resting[k]);
    tile.setOrigin (-area.getPosition());
    BannerPaintHelpers::drawCollageCell (tile, picture, cell, angle, scale, 1.0f, 0.25f);
    cache.restingOrigin[k] = area.getPosition();
    cache.restingAngle[k] = angle;
    cache.restingScale[k] = scale;
}

void ensureMoving (TileCache& cache, const juce::Image& picture, juce::Rectangle<int> cell, float scale)
{
    if (cache.moving.isValid() && cache.movingScale >= scale)
        return;
    // Made at least as large as it is drawn, so it is never enlarged.
    const auto bake = scale > 1.0f ? juce::jmax (scale, 1.15f) : 1.0f;
    const juce::Rectangle<int> local (0, 0, cell.getWidth(), cell.getHeight());
    cache.moving = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) cell.getWidth() * bake)),
                                juce::jmax (1, juce::roundToInt ((float) cell.getHeight() * bake)), true);
    cache.movingScale = bake;
    juce::Graphics tile (cache.moving);
    tile.addTransform (juce::AffineTransform::scale ((float) cache.moving.getWidth() / (float) cell.getWidth(),
                                                     (float) cache.moving.getHeight() / (float) cell.getHeight()));
    BannerPaintHelpers::drawCollageCell (tile, picture, local, 0.0f, 1.0f, 1.0f, 0.25f);
}
} // namespace bannerimages_detail

void prepareCell (TileCache& cache, const juce::Image& picture, juce::Rectangle<int> cell, float angle, float hoverScale)
{
    using namespace bannerimages_detail;
    if (cell.isEmpty())
        return;
    ensureMoving (cache, picture, cell, hoverScale);
    ensureResting (cache, picture, cell, angle, 1.0f);
    if (hoverScale != 1.0f)
        ensureResting (cache, picture, cell, angle, hoverScale);
}

void drawCachedCell (juce::Graphics& g, TileCache& cache, const juce::Image& picture, juce::Rectangle<int> cell, float angle, float scale,
                     float alpha, bool resting)
{
    using namespace bannerimages_detail;
    alpha = juce::jlimit (0.0f, 1.0f, alpha);
    if (alpha <= 0.0f || cell.isEmpty())
        return;
    if (resting && alpha >= 1.0f)
    {
        ensureResting (cache, picture, cell, angle, scale);
        const int k = restingSlot (scale);
        // A draw takes the opacity of whatever colour was set last.
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (1.0f);
        g.drawImageAt (cache.resting[k], cache.restingOrigin[k].x, cache.restingOrigin[k].y);
        return;
    }
    ensureMoving (cache, picture, cell, scale);
    const auto toCell = juce::AffineTransform::scale ((float) cell.getWidth() / (float) cache.moving.getWidth(),
                                                      (float) cell.getHeight() / (float) cache.moving.getHeight())
                            .translated ((float) cell.getX(), (float) cell.getY());
    const auto transform = toCell.followedBy (cellTransform (cell, angle, scale));
    // A turned draw clips through an edge table as tall as the clip: cut the clip to the tile
    // first, or each tile of a frame copies a table the banner's height.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (cache.moving.getBounds().toFloat().transformedBy (transform).getSmallestIntegerContainer().expanded (1));
    g.setOpacity (alpha);
    g.drawImageTransformed (cache.moving, transform);
}
} // namespace BannerImages
