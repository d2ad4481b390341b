/*
 * Draws text by laying it out once into a picture and reusing that picture on later draws that
 * look the same. The public functions funnel into drawPicturedText, which skips text outside the
 * clip region, builds a TextKey and asks one shared TextPictureCache for the picture. On a miss
 * the cache calls back into the drawing code to lay out the glyphs and render them at the physical
 * pixel scale. A hit only moves the entry to the front of the use order. Whichever path is taken,
 * the graphics context is left with the text's colour set.
 */
#include "UI/Controls/CachedText.h"
#include "UI/Controls/PictureGraphics.h"

#include <list>
#include <unordered_map>

namespace cachedtext_detail
{
// Everything that changes the pixels of a laid-out text. Built at every draw, so no number is
// turned into text for it.
struct TextKey
{
    juce::String text, typeface, typefaceStyle;
    // Measures are held in hundredths; style, justification and layout are stored as they are.
    // Anything new that affects the pixels must be added here, to the comparison and to the hash,
    // or two different texts would share one picture.
    int height, style, horizontalScale, kerning, width, areaHeight, fractionX, fractionY, justification, layout, minimumScale, scale;
    juce::uint32 argb;

    bool operator== (const TextKey& o) const
    {
        // The integers are compared first, so most mismatches end before a string is looked at.
        return height == o.height && style == o.style && horizontalScale == o.horizontalScale && kerning == o.kerning && width == o.width
            && areaHeight == o.areaHeight && fractionX == o.fractionX && fractionY == o.fractionY && justification == o.justification && layout == o.layout && minimumScale == o.minimumScale
            && scale == o.scale && argb == o.argb && text == o.text && typeface == o.typeface && typefaceStyle == o.typefaceStyle;
    }
};

struct TextKeyHash
{
    size_t operator() (const TextKey& k) const noexcept
    {
        size_t h = (size_t) k.text.hash();
        for (const auto v : { (juce::int64) k.typeface.hash(), (juce::int64) k.typefaceStyle.hash(), (juce::int64) k.height, (juce::int64) k.style, (juce::int64) k.horizontalScale,
                              (juce::int64) k.kerning, (juce::int64) k.width, (juce::int64) k.areaHeight, (juce::int64) k.fractionX, (juce::int64) k.fractionY, (juce::int64) k.justification,
                              (juce::int64) k.layout, (juce::int64) k.minimumScale, (juce::int64) k.scale, (juce::int64) k.argb })
            h = h * 1000003u ^ (size_t) v;
        return h;
    }
};

// Pictures of laid-out texts; the least recently drawn go past a bound.
class TextPictureCache
{
public:
    struct Picture
    {
        juce::Image image;       // empty when the text has no visible glyph
        juce::Point<int> offset; // of the picture's top left from the area's whole-pixel origin, in component units
    };

    // The returned reference holds only until the next call, which may evict or clear the entry.
    // make runs only on a miss.
    template <typename Make>
    const Picture& get (const TextKey& key, Make&& make)
    {
        if (generation != pictureWatcherGeneration())
        {
            generation = pictureWatcherGeneration();
            entries.clear();
            order.clear();
            bytes = 0;
        }
        if (auto it = entries.find (key); it != entries.end())
        {
            // splice moves the node without invalidating its iterator, so the stored use stays
            // right.
            order.splice (order.begin(), order, it->second.use);
            return it->second.picture;
        }
        // Room is made before the new picture's size is known, so the total can exceed maxBytes by
        // that last picture until the next miss. The entry count never passes maxEntries.
        while (! order.empty() && (bytes > maxBytes || (int) entries.size() >= maxEntries))
        {
            const auto old = entries.find (order.back());
            // The size has to be taken off before the erase destroys the picture.
            bytes -= sizeOf (old->second.picture);
            entries.erase (old);
            order.pop_back();
        }
        order.push_front (key);
        auto& e = entries[key];
        e.picture = make();
        e.use = order.begin();
        bytes += sizeOf (e.picture);
        return e.picture;
    }

private:
    static size_t sizeOf (const Picture& p) { return p.image.isValid() ? (size_t) p.image.getWidth() * (size_t) p.image.getHeight() * 4 : 0; }

    struct Entry
    {
        Picture picture;
        std::list<TextKey>::iterator use;
    };
    static constexpr size_t maxBytes = 8 * 1024 * 1024;
    static constexpr int maxEntries = 4096;
    std::unordered_map<TextKey, Entry, TextKeyHash> entries;
    // Holds the same keys as entries; both must change together, since eviction looks up the last
    // key without checking that it was found.
    std::list<TextKey> order; // most recently drawn first
    size_t bytes = 0;
    int generation = pictureWatcherGeneration();
};

// Built on first use and shared by all callers. Nothing here locks, so the drawing must stay on
// one thread.
TextPictureCache& textPictures()
{
    static TextPictureCache cache;
    return cache;
}

int hundredths (float v)
{
    // 13.5 becomes 1350, while 12.0 and 12.004 both become 1200 and so share a picture.
    return juce::roundToInt (v * 100.0f);
}

// layout: -1 one line cut with dots, 0 one line cut, n >= 1 fitted into n lines.
// An area off the pixel grid is laid out at its fraction of a pixel, so the glyphs sit where the
// framework would put them.
void drawPicturedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Rectangle<float> area,
                       juce::Justification justification, int layout, float minimumScale)
{
    // The area is grown by its own height for the clip test, because glyphs may reach outside it.
    if (text.isEmpty() || area.isEmpty() || ! g.clipRegionIntersects (area.expanded (area.getHeight()).getSmallestIntegerContainer()))
    {
        g.setColour (colour);
        return;
    }
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Only the fraction goes into the key, so a text at x 10.25 and at 50.25 uses one picture.
    // floor keeps the fraction positive: -0.25 gives origin -1 and fraction 0.75.
    const juce::Point<int> origin ((int) std::floor (area.getX()), (int) std::floor (area.getY()));
    const TextKey key { text, font.getTypefaceName(), font.getTypefaceStyle(), hundredths (font.getHeight()), font.getStyleFlags(), hundredths (font.getHorizontalScale()),
                        hundredths (font.getExtraKerningFactor()), hundredths (area.getWidth()), hundredths (area.getHeight()),
                        hundredths (area.getX() - origin.x), hundredths (area.getY() - origin.y), justification.getFlags(), layout,
                        hundredths (minimumScale), hundredths (scale), colour.getARGB() };
    const auto& picture = textPictures().get (key, [&]
    {
        TextPictureCache::Picture p;
        juce::GlyphArrangement glyphs;
        const auto w = area.getWidth(), h = area.getHeight();
        const auto x = area.getX() - origin.x, y = area.getY() - origin.y;
        if (layout >= 1)
        {
            glyphs.addFittedText (font, text, x, y, w, h, justification, layout, minimumScale);
        }
        else
        {
            // The line is cut to the width at the origin first, then justifyGlyphs moves it into
            // place within the area.
            glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, w, layout < 0);
            glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), x, y, w, h, justification);
        }
        const auto bounds = glyphs.getBoundingBox (0, -1, true).getSmallestIntegerContainer().expanded (1);
        if (bounds.isEmpty())
            return p;
        p.offset = bounds.getPosition();
        // Rounding up keeps the last partial pixel: 41 units at scale 1.5 need 61.5 pixels and get
        // 62.
        p.image = juce::Image (juce::Image::ARGB, juce::jmax (1, (int) std::ceil ((float) bounds.getWidth() * scale)),
                               juce::jmax (1, (int) std::ceil ((float) bounds.getHeight() * scale)), true);
        PictureGraphics picture (p.image);
        auto& pg = picture.graphics();
        // The shift comes before the scaling, so the top left of the bounds lands on pixel 0, 0 at
        // any scale.
        pg.addTransform (juce::AffineTransform::translation ((float) -bounds.getX(), (float) -bounds.getY()).scaled (scale));
        pg.setColour (colour);
        glyphs.draw (pg);
        return p;
    });
    if (picture.image.isValid())
    {
        // Images are drawn with the context's current opacity, and the colour's alpha is already
        // in the picture.
        g.setOpacity (1.0f);
        const auto at = origin + picture.offset;
        // At other scales the picture is shrunk by 1 / scale, which the context's own scaling
        // cancels, so one picture pixel is the size of one physical pixel.
        if (scale == 1.0f)
            g.drawImageAt (picture.image, at.x, at.y);
        else
            g.drawImageTransformed (picture.image, juce::AffineTransform::scale (1.0f / scale).translated ((float) at.x, (float) at.y));
    }
    g.setColour (colour);
}
} // namespace cachedtext_detail
using namespace cachedtext_detail;

void drawCachedTextOffGrid (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Rectangle<float> area,
                            juce::Justification justification, bool useEllipses)
{
    drawPicturedText (g, text, font, colour, area, justification, useEllipses ? -1 : 0, 0.0f);
}

void drawCachedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Rectangle<int> area,
                     juce::Justification justification, bool useEllipses)
{
    drawCachedTextOffGrid (g, text, font, colour, area.toFloat(), justification, useEllipses);
}

void drawCachedFittedTextOffGrid (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                                  juce::Rectangle<float> area, juce::Justification justification, int maximumLines, float minimumHorizontalScale)
{
    // At least one line is forced, since 0 and -1 would select the single-line layouts.
    drawPicturedText (g, text, font, colour, area, justification, juce::jmax (1, maximumLines), minimumHorizontalScale);
}

void drawCachedFittedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                           juce::Rectangle<int> area, juce::Justification justification, int maximumLines, float minimumHorizontalScale)
{
    drawCachedFittedTextOffGrid (g, text, font, colour, area.toFloat(), justification, maximumLines, minimumHorizontalScale);
}
