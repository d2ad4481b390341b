#include "Compat/CachedShadow.h"

#include <cstring>
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace cachedshadow_detail
{
// The rounded mean of three values as the framework's shadow blur takes it: (a + b + c + 1) / 3.
inline juce::uint8 mean3 (int a, int b, int c) { return (juce::uint8) ((a + b + c + 1) / 3); }

#if defined(__SSE2__)
// 16 of those at once: sums below 767 divided by 3 exactly through a multiply by 21846 / 65536.
inline __m128i mean3x16 (__m128i a, __m128i b, __m128i c)
{
    const auto zero = _mm_setzero_si128();
    const auto one = _mm_set1_epi16 (1), third = _mm_set1_epi16 ((short) 21846);
    auto half = [&] (__m128i x, __m128i y, __m128i z)
    {
        const auto sum = _mm_add_epi16 (_mm_add_epi16 (x, y), _mm_add_epi16 (z, one));
        return _mm_mulhi_epu16 (sum, third);
    };
    const auto lo = half (_mm_unpacklo_epi8 (a, zero), _mm_unpacklo_epi8 (b, zero), _mm_unpacklo_epi8 (c, zero));
    const auto hi = half (_mm_unpackhi_epi8 (a, zero), _mm_unpackhi_epi8 (b, zero), _mm_unpackhi_epi8 (c, zero));
    return _mm_packus_epi16 (lo, hi);
}
#endif

// One pass over a line of n > 2 values: each becomes the mean of itself and its neighbours (the
// two ends of the one neighbour they have), all from the values before the pass.
void blurLine (juce::uint8* out, const juce::uint8* in, int n)
{
    out[0] = mean3 (in[0], in[1], 0);
    int x = 1;
#if defined(__SSE2__)
    for (; x + 16 < n; x += 16)
        _mm_storeu_si128 ((__m128i*) (out + x), mean3x16 (_mm_loadu_si128 ((const __m128i*) (in + x - 1)), _mm_loadu_si128 ((const __m128i*) (in + x)),
                                                         _mm_loadu_si128 ((const __m128i*) (in + x + 1))));
#endif
    for (; x < n - 1; ++x)
        out[x] = mean3 (in[x - 1], in[x], in[x + 1]);
    out[n - 1] = mean3 (in[n - 2], in[n - 1], 0);
}

// Rows r of w values: out = mean of above, r, below (rows at the edges have one neighbour).
void blurRows (juce::uint8* out, const juce::uint8* above, const juce::uint8* row, const juce::uint8* below, int w)
{
    static const juce::uint8 zeros[16] = {};
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= w; x += 16)
        _mm_storeu_si128 ((__m128i*) (out + x),
                          mean3x16 (above != nullptr ? _mm_loadu_si128 ((const __m128i*) (above + x)) : _mm_loadu_si128 ((const __m128i*) zeros),
                                    _mm_loadu_si128 ((const __m128i*) (row + x)),
                                    below != nullptr ? _mm_loadu_si128 ((const __m128i*) (below + x)) : _mm_loadu_si128 ((const __m128i*) zeros)));
#endif
    for (; x < w; ++x)
        out[x] = mean3 (above != nullptr ? above[x] : 0, row[x], below != nullptr ? below[x] : 0);
}

// The framework's shadow blur (DropShadow: 2 x radius passes of the three-value mean along each
// row, then as many down each column), with the same result to the last bit; its own runs a
// column at a time through memory and takes hundreds of milliseconds for a large glow.
void blurSingleChannel (juce::Image& image, int repetitions)
{
    const juce::Image::BitmapData bm (image, juce::Image::BitmapData::readWrite);
    const int w = bm.width, h = bm.height;
    if (w <= 2 || h <= 2 || repetitions <= 0)
        return;
    std::vector<juce::uint8> a ((size_t) juce::jmax (w, h) + 16), b (a.size());
    for (int y = 0; y < h; ++y)
    {
        auto* line = bm.getLinePointer (y);
        std::memcpy (a.data(), line, (size_t) w);
        for (int i = 0; i < repetitions; ++i)
        {
            blurLine (b.data(), a.data(), w);
            std::swap (a, b);
        }
        std::memcpy (line, a.data(), (size_t) w);
    }
    // Down the columns, a whole row at a time: the row above is kept as it was before the pass.
    std::vector<juce::uint8> previous ((size_t) w), current ((size_t) w), fresh ((size_t) w);
    for (int i = 0; i < repetitions; ++i)
        for (int y = 0; y < h; ++y)
        {
            auto* line = bm.getLinePointer (y);
            std::memcpy (current.data(), line, (size_t) w);
            blurRows (fresh.data(), y > 0 ? previous.data() : nullptr, current.data(), y + 1 < h ? bm.getLinePointer (y + 1) : nullptr, w);
            std::memcpy (line, fresh.data(), (size_t) w);
            std::swap (previous, current);
        }
}

// juce::DropShadow::drawForPath in white, with the blur above.
void drawWhiteShadowForPath (juce::Graphics& g, const juce::Path& path, int radius)
{
    const auto area = path.getBounds().getSmallestIntegerContainer().expanded (radius + 1).getIntersection (g.getClipBounds().expanded (radius + 1));
    if (area.getWidth() <= 2 || area.getHeight() <= 2)
        return;
    juce::Image rendered (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g2 (rendered);
        g2.setColour (juce::Colours::white);
        g2.fillPath (path, juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()));
    }
    blurSingleChannel (rendered, 2 * radius);
    g.setColour (juce::Colours::white);
    g.drawImageAt (rendered, area.getX(), area.getY(), true);
}
} // namespace cachedshadow_detail

CachedShadow::CachedShadow (juce::Colour c, int r, juce::Point<int> o, int s)
    : colour (c), radius (juce::jmax (0, r)), offset (o), spread (juce::jmax (0, s))
{
}

void CachedShadow::setRadius (int r)
{
    r = juce::jmax (0, r);
    dirty |= (r != radius);
    radius = r;
}

void CachedShadow::setOffset (juce::Point<int> o)
{
    dirty |= (o != offset);
    offset = o;
}

void CachedShadow::setSpread (int s)
{
    s = juce::jmax (0, s);
    dirty |= (s != spread);
    spread = s;
}

void CachedShadow::render (juce::Graphics& g, const juce::Path& path)
{
    if (path.isEmpty())
        return;

    if (dirty || ! (path == cachedPath))
    {
        cachedPath = path;
        dirty = false;

        auto shape = path;
        if (spread > 0)
        {
            juce::Path grown;
            juce::PathStrokeType ((float) spread * 2.0f).createStrokedPath (grown, path);
            shape.addPath (grown);
            shape.setUsingNonZeroWinding (true);
        }

        const auto area = shape.getBounds().getSmallestIntegerContainer().expanded (radius + 2);
        cachedOrigin = area.getPosition();
        cachedImage = juce::Image (juce::Image::SingleChannel, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
        {
            juce::Graphics ig (cachedImage);
            auto local = shape;
            local.applyTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()));
            if (radius > 0)
                cachedshadow_detail::drawWhiteShadowForPath (ig, local, radius);
            else
            {
                ig.setColour (juce::Colours::white);
                ig.fillPath (local);
            }
        }
        ++renders;
    }

    g.setColour (colour);
    g.drawImageAt (cachedImage, cachedOrigin.x + offset.x, cachedOrigin.y + offset.y, true);
}
