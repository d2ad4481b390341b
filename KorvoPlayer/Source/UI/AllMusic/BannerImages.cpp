#include "UI/AllMusic/BannerImages.h"
#include "UI/DspWindow/TabPicture.h"

#include "UI/Controls/PaintHelpers.h"

#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace BannerImages
{
void yieldToTheWindow()
{
    // Niced, not in the idle class: an idle-class (or nice 19) thread gets next to nothing while
    // another program keeps the core busy, and the banner then fills only after tens of seconds.
    ::setpriority (PRIO_PROCESS, (id_t) ::gettid(), 10);
}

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
// The factor a draw at this opacity scales a source pixel by, as the software renderer takes
// it: the opacity rounded to a byte, plus one; a nearly opaque draw is not scaled at all.
int opacityStep (float opacity)
{
    const auto alpha = (int) juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, opacity)).getAlpha();
    return alpha + 1 >= 0xfe ? 256 : alpha + 1;
}

// dst = src * step / 256, the bottom layer of a stack (over nothing).
void scaleRow (juce::uint8* dst, const juce::uint8* src, int pixels, int step)
{
    if (step >= 256)
    {
        std::memcpy (dst, src, (size_t) pixels * 4);
        return;
    }
    int i = 0;
#if defined(__SSE2__)
    const auto zero = _mm_setzero_si128();
    const auto stepV = _mm_set1_epi16 ((short) step);
    for (; i + 4 <= pixels; i += 4)
    {
        const auto s = _mm_loadu_si128 ((const __m128i*) (src + 4 * i));
        const auto lo = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (s, zero), stepV), 8);
        const auto hi = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (s, zero), stepV), 8);
        _mm_storeu_si128 ((__m128i*) (dst + 4 * i), _mm_packus_epi16 (lo, hi));
    }
#endif
    for (; i < 4 * pixels; ++i)
        dst[i] = (juce::uint8) ((src[i] * step) >> 8);
}

// dst = src * step / 256 over dst, per premultiplied channel, rounded as the renderer's blend.
void blendRowOver (juce::uint8* dst, const juce::uint8* src, int pixels, int step)
{
    TabPicture::blendRow (reinterpret_cast<juce::uint32*> (dst), reinterpret_cast<const juce::uint32*> (src), pixels, (juce::uint32) step);
}
} // namespace bannerimages_detail

void LayerStack::clear()
{
    merged = {};
    key.clear();
    lastDrawn.clear();
}

namespace bannerimages_detail
{
// The layers blended over the frame one after the other, a row at a time, straight into the
// frame's pixels (each row stays in the cache for all of them); false where the frame is no plain
// ARGB image drawn through rectangles.
template <typename Entry>
bool blendInTurn (juce::Graphics& g, const std::vector<Entry>& layers, int w, int h)
{
    auto t = TabPicture::directTarget (g);
    if (! t || t->image.getFormat() != juce::Image::ARGB)
        return false;
    if (t->visible.isEmpty())
        return true;
    juce::Image::BitmapData target (t->image, juce::Image::BitmapData::readWrite);
    if (target.pixelStride != 4)
        return false;
    std::vector<std::unique_ptr<juce::Image::BitmapData>> in;
    std::vector<std::vector<juce::uint32>> solids;
    for (const auto& l : layers)
    {
        in.push_back (l.image.isValid() ? std::make_unique<juce::Image::BitmapData> (l.image, juce::Image::BitmapData::readOnly) : nullptr);
        solids.emplace_back (l.image.isValid() ? 0u : (size_t) w, l.solid);
    }
    const auto stack = juce::Rectangle<int> (w, h) + t->offset;
    for (const auto& r : t->visible)
    {
        const auto area = r.getIntersection (stack).getIntersection (t->image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            auto* row = target.getPixelPointer (area.getX(), y);
            const int ly = y - t->offset.y, x0 = area.getX() - t->offset.x;
            for (size_t k = 0; k < layers.size(); ++k)
            {
                const int lw = in[k] != nullptr ? in[k]->width : w, lh = in[k] != nullptr ? in[k]->height : h;
                const int x1 = juce::jmin (area.getRight() - t->offset.x, lw);
                if (ly >= lh || x1 <= x0)
                    continue;
                const auto* src = in[k] != nullptr ? in[k]->getPixelPointer (x0, ly) : (const juce::uint8*) (solids[k].data() + x0);
                blendRowOver (row, src, x1 - x0, layers[k].step);
            }
        }
    }
    return true;
}
} // namespace bannerimages_detail

void LayerStack::draw (juce::Graphics& g, std::initializer_list<StackedLayer> layers)
{
    using namespace bannerimages_detail;
    std::vector<Entry> wanted;
    int w = 0, h = 0;
    bool mergeable = true;
    for (const auto& l : layers)
    {
        const bool isImage = l.image != nullptr && l.image->isValid();
        const int step = isImage || (l.image == nullptr && ! l.solid.isTransparent()) ? opacityStep (l.opacity) : 0;
        if (step <= 1) // nothing of it would show
            continue;
        if (! isImage)
        {
            wanted.push_back ({ {}, l.solid.getPixelARGB().getNativeARGB(), step });
            continue;
        }
        // Merged only from premultiplied four-byte pixels.
        mergeable = mergeable && l.image->getFormat() == juce::Image::ARGB;
        wanted.push_back ({ *l.image, 0, step });
        w = juce::jmax (w, l.image->getWidth());
        h = juce::jmax (h, l.image->getHeight());
    }
    if (wanted.empty() || w == 0)
        return;
    if (! mergeable)
    {
        for (const auto& l : layers)
        {
            if (l.image != nullptr)
            {
                drawLayer (g, *l.image, l.opacity);
                continue;
            }
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (0, 0, w, h);
            g.setColour (l.solid.withMultipliedAlpha (l.opacity));
            g.fillAll();
        }
        return;
    }
    if (wanted.size() == 1 && wanted.front().step == 256 && wanted.front().image.isValid())
    {
        drawLayer (g, wanted.front().image, 1.0f);
        return;
    }
    // The same layers as the last draw at other opacities: a fade.
    bool fading = wanted.size() == lastDrawn.size() && wanted != lastDrawn;
    for (size_t k = 0; fading && k < wanted.size(); ++k)
        fading = wanted[k].image == lastDrawn[k].image && wanted[k].solid == lastDrawn[k].solid;
    lastDrawn = wanted;
    if (fading && wanted != key && blendInTurn (g, wanted, w, h))
        return;
    if (wanted != key || merged.getWidth() != w || merged.getHeight() != h)
    {
        if (merged.getWidth() != w || merged.getHeight() != h)
            merged = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        const juce::Image::BitmapData out (merged, juce::Image::BitmapData::writeOnly);
        std::vector<juce::uint32> solidRow;
        for (size_t k = 0; k < wanted.size(); ++k)
        {
            const auto& e = wanted[k];
            std::unique_ptr<juce::Image::BitmapData> in;
            int iw = w, ih = h;
            if (e.image.isValid())
            {
                in = std::make_unique<juce::Image::BitmapData> (e.image, juce::Image::BitmapData::readOnly);
                iw = in->width;
                ih = in->height;
            }
            else
            {
                solidRow.assign ((size_t) w, e.solid);
            }
            // Each layer sits at the stack's origin, as drawLayer places it.
            for (int y = 0; y < ih; ++y)
            {
                auto* row = out.getLinePointer (y);
                const auto* src = in != nullptr ? in->getLinePointer (y) : (const juce::uint8*) solidRow.data();
                if (k > 0)
                {
                    blendRowOver (row, src, iw, e.step);
                    continue;
                }
                scaleRow (row, src, iw, e.step);
                std::fill_n (row + 4 * iw, (size_t) (w - iw) * 4, (juce::uint8) 0);
            }
            if (k == 0)
                for (int y = ih; y < h; ++y)
                    std::fill_n (out.getLinePointer (y), (size_t) w * 4, (juce::uint8) 0);
        }
        key = std::move (wanted);
    }
    drawLayer (g, merged, 1.0f);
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
        // A turned tile leaves the corners of its picture transparent: passed over.
        TabPicture::blendSparse (g, cache.resting[k], cache.restingOrigin[k].x, cache.restingOrigin[k].y);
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
    TabPicture::blendTransformedBilinear (g, cache.moving, transform);
}
LayerWorker::~LayerWorker()
{
    if (pool != nullptr)
        pool->removeAllJobs (true, 10000);
}

void LayerWorker::queue (std::function<bool()> wanted, std::function<void()> make, std::function<void()> land, bool afterThisTurn)
{
    if (pool == nullptr)
        pool = std::make_shared<juce::ThreadPool> (1);
    pool->removeAllJobs (false, 0);
    auto add = [weakPool = std::weak_ptr<juce::ThreadPool> (pool), wanted, make, land]
    {
        const auto p = weakPool.lock();
        if (p == nullptr || ! wanted())
            return;
        p->addJob ([make, land]
        {
            yieldToTheWindow();
            make();
            juce::MessageManager::callAsync (land);
        });
    };
    if (afterThisTurn)
        juce::MessageManager::callAsync (add);
    else
        add();
}

} // namespace BannerImages
