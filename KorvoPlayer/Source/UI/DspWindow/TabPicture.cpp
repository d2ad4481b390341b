#include "UI/DspWindow/TabPicture.h"

namespace
{
// The software renderer's current state (the image it draws on, its clip and its transform),
// which the framework keeps behind a protected member.
struct SoftwareTarget : juce::LowLevelGraphicsSoftwareRenderer
{
    using State = juce::RenderingHelpers::SoftwareRendererSavedState;
    using RectangleRegion = juce::RenderingHelpers::ClipRegions<State>::RectangleListRegion;

    static State* of (juce::LowLevelGraphicsContext& context)
    {
        auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);
        return renderer != nullptr ? (renderer->*(&SoftwareTarget::stack)).operator->() : nullptr;
    }
};
} // namespace

TabPicture::TabPicture (juce::Component& c, juce::Colour bg)
    : owner (c), background (bg), backgroundPixel (bg.getPixelARGB().getNativeARGB())
{
    jassert (bg.isOpaque());
}

std::optional<juce::Point<int>> TabPicture::plainOffset (juce::Graphics& g)
{
    const auto* state = SoftwareTarget::of (g.getInternalContext());
    if (state == nullptr || ! state->transform.isOnlyTranslated)
        return std::nullopt;
    return state->transform.offset;
}

void TabPicture::copyOpaque (juce::Graphics& g, const juce::Image& picture, const juce::RectangleList<int>& pieces,
                             juce::Colour colour, const juce::RectangleList<int>& fills)
{
    auto* state = SoftwareTarget::of (g.getInternalContext());
    if (state != nullptr && state->clip == nullptr)
        return; // nothing is visible
    const auto* clip = state != nullptr ? dynamic_cast<const SoftwareTarget::RectangleRegion*> (state->clip.get()) : nullptr;
    const bool rows = clip != nullptr && state->transform.isOnlyTranslated && state->image.getFormat() == juce::Image::ARGB
                   && picture.getFormat() == juce::Image::ARGB && (fills.isEmpty() || colour.isOpaque());
    std::optional<juce::Image::BitmapData> target, source;
    if (rows)
    {
        target.emplace (state->image, juce::Image::BitmapData::readWrite);
        source.emplace (picture, juce::Image::BitmapData::readOnly);
    }
    if (! rows || target->pixelStride != 4 || source->pixelStride != 4)
    {
        const auto visible = g.getClipBounds();
        g.setColour (colour);
        for (const auto& r : fills)
            if (r.intersects (visible))
                g.fillRect (r);
        g.setColour (juce::Colours::black);
        for (const auto& r : pieces)
        {
            const auto piece = r.getIntersection (visible).getIntersection (picture.getBounds());
            if (! piece.isEmpty())
                g.drawImageAt (picture.getClippedImage (piece), piece.getX(), piece.getY());
        }
        return;
    }

    const auto offset = state->transform.offset;
    const auto targetBounds = state->image.getBounds();
    const auto sourceBounds = picture.getBounds() + offset;
    const auto pixel = colour.getPixelARGB().getNativeARGB();
    for (const auto& visible : clip->clip)
    {
        const auto allowed = visible.getIntersection (targetBounds);
        for (const auto& r : fills)
        {
            const auto area = (r + offset).getIntersection (allowed);
            for (int y = area.getY(); y < area.getBottom(); ++y)
                std::fill_n (reinterpret_cast<juce::uint32*> (target->getPixelPointer (area.getX(), y)), area.getWidth(), pixel);
        }
        const auto copied = allowed.getIntersection (sourceBounds);
        for (const auto& r : pieces)
        {
            const auto area = (r + offset).getIntersection (copied);
            const auto bytes = (size_t) area.getWidth() * 4;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                std::memcpy (target->getPixelPointer (area.getX(), y), source->getPixelPointer (area.getX() - offset.x, y - offset.y), bytes);
        }
    }
}

namespace
{
// PixelARGB::blend (src, e) on packed words, so that a row of them can be done several at a time.
inline juce::uint32 blendWord (juce::uint32 d, juce::uint32 s, juce::uint32 e) noexcept
{
    constexpr juce::uint32 mask = 0x00ff00ffu;
    auto rb = ((e * (s & mask)) >> 8) & mask;
    auto ag = ((e * ((s >> 8) & mask)) >> 8) & mask;
    const auto a = 0x100u - (ag >> 16);
    rb += ((a * (d & mask)) >> 8) & mask;
    ag += ((a * ((d >> 8) & mask)) >> 8) & mask;
    rb = (rb | (0x01000100u - ((rb >> 8) & mask))) & mask;
    ag = (ag | (0x01000100u - ((ag >> 8) & mask))) & mask;
    return rb | (ag << 8);
}

// The framework's image fill at this opacity: the first pixel of a row at opacity + 1/256, the
// rest at the opacity, a plain blend from 254/255 up.
void blendRowsARGB (juce::Image::BitmapData& target, const juce::Image::BitmapData& source, juce::Rectangle<int> area, juce::Point<int> offset,
                    juce::uint32 extraAlpha)
{
    const auto first = extraAlpha;
    const auto rest = extraAlpha - 1 < 0xfe ? extraAlpha - 1 : 0x100u;
    constexpr int block = 8;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        auto* d = reinterpret_cast<juce::uint32*> (target.getPixelPointer (area.getX(), y));
        const auto* s = reinterpret_cast<const juce::uint32*> (source.getPixelPointer (area.getX() - offset.x, y - offset.y));
        const int n = area.getWidth();
        if (s[0] != 0)
            d[0] = blendWord (d[0], s[0], first);
        int i = 1;
        // Transparent stretches are passed over a block at a time; a blend of a transparent
        // pixel changes nothing, so a block with any drawn pixel is blended whole.
        for (; i + block <= n; i += block)
        {
            juce::uint32 any = 0;
            for (int k = 0; k < block; ++k)
                any |= s[i + k];
            if (any == 0)
                continue;
            for (int k = 0; k < block; ++k)
                d[i + k] = blendWord (d[i + k], s[i + k], rest);
        }
        for (; i < n; ++i)
            if (s[i] != 0)
                d[i] = blendWord (d[i], s[i], rest);
    }
}

void blendRowsRGB (juce::Image::BitmapData& target, const juce::Image::BitmapData& source, juce::Rectangle<int> area, juce::Point<int> offset,
                   juce::uint32 extraAlpha)
{
    const auto rest = extraAlpha - 1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        auto* d = reinterpret_cast<juce::PixelRGB*> (target.getPixelPointer (area.getX(), y));
        const auto* s = reinterpret_cast<const juce::PixelARGB*> (source.getPixelPointer (area.getX() - offset.x, y - offset.y));
        const auto* words = reinterpret_cast<const juce::uint32*> (s);
        const int n = area.getWidth();
        if (words[0] != 0)
            d[0].blend (s[0], extraAlpha);
        for (int i = 1; i < n; ++i)
            if (words[i] != 0)
            {
                if (rest < 0xfe)
                    juce::addBytesToPointer (d, i * target.pixelStride)->blend (s[i], rest);
                else
                    juce::addBytesToPointer (d, i * target.pixelStride)->blend (s[i]);
            }
    }
}
} // namespace

void TabPicture::blendSparse (juce::Graphics& g, const juce::Image& picture, int x, int y)
{
    auto* state = SoftwareTarget::of (g.getInternalContext());
    if (state != nullptr && state->clip == nullptr)
        return; // nothing is visible
    const auto* clip = state != nullptr ? dynamic_cast<const SoftwareTarget::RectangleRegion*> (state->clip.get()) : nullptr;
    const auto format = state != nullptr ? state->image.getFormat() : juce::Image::UnknownFormat;
    // The framework draws an image at the alpha of the fill's colour, whatever the fill.
    if (clip == nullptr || ! state->transform.isOnlyTranslated || picture.getFormat() != juce::Image::ARGB
        || (format != juce::Image::ARGB && format != juce::Image::RGB))
    {
        g.drawImageAt (picture, x, y);
        return;
    }
    const auto alpha = (juce::uint32) state->fillType.colour.getAlpha();
    if (alpha == 0)
        return;
    juce::Image::BitmapData target (state->image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    if (source.pixelStride != 4)
    {
        g.drawImageAt (picture, x, y);
        return;
    }
    const auto offset = state->transform.offset + juce::Point<int> (x, y);
    const auto drawn = (picture.getBounds() + offset).getIntersection (state->image.getBounds());
    for (const auto& visible : clip->clip)
    {
        const auto area = visible.getIntersection (drawn);
        if (area.isEmpty())
            continue;
        if (format == juce::Image::ARGB && target.pixelStride == 4)
            blendRowsARGB (target, source, area, offset, alpha + 1);
        else
            blendRowsRGB (target, source, area, offset, alpha + 1);
    }
}

void TabPicture::paint (juce::Graphics& g)
{
    scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = owner.getLocalBounds();
    const auto imageBounds = bounds * scale;

    if (image.isNull() || image.getBounds() != imageBounds)
    {
        // Opaque ARGB, so that a frame in an ARGB window copies rows without converting pixels.
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()), false);
        image.clear (image.getBounds(), juce::Colours::black);
        validArea.clear();
        tilesAcross = (image.getWidth() + tileSize - 1) / tileSize;
        tilesDown = (image.getHeight() + tileSize - 1) / tileSize;
        backgroundTiles.assign ((size_t) (tilesAcross * tilesDown), false);
    }

    if (const auto now = layoutOfDescendants(); now != layout)
    {
        layout = now;
        validArea.clear();
    }

    if (! validArea.containsRectangle (bounds))
    {
        juce::RectangleList<int> redrawn (bounds);
        for (const auto& r : validArea)
            redrawn.subtract (r);
        {
            juce::Graphics imG (image);
            auto& lg = imG.getInternalContext();
            lg.addTransform (juce::AffineTransform::scale (scale));
            for (const auto& r : validArea)
                lg.excludeClipRectangle (r);
            owner.paintEntireComponent (imG, true);
        }
        rescanTiles (redrawn);
        rebuildAreas();
    }
    validArea = bounds;

    if (scale != 1.0f || owner.getAlpha() < 1.0f)
    {
        g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
        g.drawImageTransformed (image, juce::AffineTransform::scale ((float) bounds.getWidth() / (float) imageBounds.getWidth(),
                                                                     (float) bounds.getHeight() / (float) imageBounds.getHeight()),
                                false);
        return;
    }

    // The same pixels either way: a background tile is filled with the colour it holds.
    copyOpaque (g, image, pictureArea, background, backgroundArea);
}

bool TabPicture::invalidateAll()
{
    validArea.clear();
    return true;
}

bool TabPicture::invalidate (const juce::Rectangle<int>& area)
{
    validArea.subtract (area);
    return true;
}

void TabPicture::releaseResources()
{
    image = {};
    validArea.clear();
}

juce::uint64 TabPicture::layoutOfDescendants() const
{
    juce::uint64 h = 1469598103934665603ull;
    auto mix = [&h] (int v)
    {
        h = (h ^ (juce::uint64) (juce::uint32) v) * 1099511628211ull;
    };
    std::function<void (const juce::Component&)> walk = [&] (const juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            const auto b = child->getBounds();
            mix (b.getX());
            mix (b.getY());
            mix (b.getWidth());
            mix (b.getHeight());
            mix (child->isVisible() ? child->getNumChildComponents() : -1);
            if (child->isVisible())
                walk (*child);
        }
    };
    walk (owner);
    return h;
}

void TabPicture::rescanTiles (const juce::RectangleList<int>& redrawn)
{
    if (scale != 1.0f)
    {
        std::fill (backgroundTiles.begin(), backgroundTiles.end(), false);
        return;
    }
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    juce::uint32 row[tileSize];
    std::fill_n (row, tileSize, backgroundPixel);
    const int W = image.getWidth(), H = image.getHeight();
    for (const auto& r : redrawn)
    {
        const auto area = r.getIntersection (image.getBounds());
        if (area.isEmpty())
            continue;
        for (int ty = area.getY() / tileSize; ty <= (area.getBottom() - 1) / tileSize; ++ty)
            for (int tx = area.getX() / tileSize; tx <= (area.getRight() - 1) / tileSize; ++tx)
            {
                const int x0 = tx * tileSize, y0 = ty * tileSize;
                const auto bytes = (size_t) ((juce::jmin (x0 + tileSize, W) - x0) * pixels.pixelStride);
                bool plain = true;
                for (int y = y0; plain && y < juce::jmin (y0 + tileSize, H); ++y)
                    plain = std::memcmp (pixels.getPixelPointer (x0, y), row, bytes) == 0;
                backgroundTiles[(size_t) (ty * tilesAcross + tx)] = plain;
            }
    }
}

void TabPicture::rebuildAreas()
{
    backgroundArea.clear();
    pictureArea.clear();
    // Runs of tiles of one kind along each tile row; a run that repeats exactly on the next row
    // grows down instead of starting a new rectangle.
    struct Run
    {
        int x0, x1, y0, y1;
        bool plain;
    };
    std::vector<Run> open, next;
    auto close = [this] (const Run& r)
    {
        (r.plain ? backgroundArea : pictureArea).addWithoutMerging ({ r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0 });
    };
    const int W = image.getWidth(), H = image.getHeight();
    for (int ty = 0; ty < tilesDown; ++ty)
    {
        next.clear();
        const int y0 = ty * tileSize, y1 = juce::jmin (y0 + tileSize, H);
        for (int tx = 0; tx < tilesAcross;)
        {
            const bool plain = backgroundTiles[(size_t) (ty * tilesAcross + tx)];
            int end = tx + 1;
            while (end < tilesAcross && backgroundTiles[(size_t) (ty * tilesAcross + end)] == plain)
                ++end;
            const int x0 = tx * tileSize, x1 = juce::jmin (end * tileSize, W);
            auto above = std::find_if (open.begin(), open.end(), [&] (const Run& r)
            {
                return r.x0 == x0 && r.x1 == x1 && r.plain == plain && r.y1 == y0;
            });
            if (above != open.end())
            {
                next.push_back ({ x0, x1, above->y0, y1, plain });
                open.erase (above);
            }
            else
            {
                next.push_back ({ x0, x1, y0, y1, plain });
            }
            tx = end;
        }
        for (const auto& r : open)
            close (r);
        std::swap (open, next);
    }
    for (const auto& r : open)
        close (r);
}
