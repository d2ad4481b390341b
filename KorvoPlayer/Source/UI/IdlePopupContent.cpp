/*
 * Works out the popup's look from pixels and sizes alone: it measures how far a flat border
 * reaches into a cover, darkens a colour for the background, and divides the height left over into
 * rows. The functions keep no state between calls.
 */
#include "UI/IdlePopupContent.h"

namespace IdlePopupContent
{
namespace
{
struct Rgb
{
    int r, g, b;
};

Rgb pixelAt (const juce::Image::BitmapData& data, const juce::Image& image, int x, int y)
{
    if (image.getFormat() == juce::Image::SingleChannel)
    {
        // One byte per pixel is taken as a grey level, so the same comparison serves all formats.
        const int v = data.getPixelPointer (x, y)[0];
        return { v, v, v };
    }
    const auto c = data.getPixelColour (x, y); // unpremultiplied; transparent reads as black
    if (c.getAlpha() == 0)
        return { 0, 0, 0 };
    return { c.getRed(), c.getGreen(), c.getBlue() };
}
} // namespace

juce::Image trimCoverBorder (const juce::Image& cover)
{
    // At 24 px the search limit below is 24 / 5 = 4, just the narrowest frame that is accepted; a
    // side under 20 px could never pass.
    if (! cover.isValid() || cover.getWidth() < 24 || cover.getHeight() < 24)
        return cover;
    const int w = cover.getWidth(), h = cover.getHeight();
    const juce::Image::BitmapData data (cover, juce::Image::BitmapData::readOnly);

    // The reference is the mean of the border ring: top and bottom rows, the side columns
    // without their corners.
    juce::int64 sr = 0, sg = 0, sb = 0;
    int n = 0;
    const auto add = [&] (int x, int y)
    {
        const auto p = pixelAt (data, cover, x, y);
        sr += p.r, sg += p.g, sb += p.b, ++n;
    };
    for (int x = 0; x < w; ++x)
        add (x, 0), add (x, h - 1);
    for (int y = 1; y < h - 1; ++y)
        add (0, y), add (w - 1, y);
    const Rgb ref { (int) std::lround ((double) sr / n), (int) std::lround ((double) sg / n), (int) std::lround ((double) sb / n) };

    const auto differs = [&] (int x, int y)
    {
        const auto p = pixelAt (data, cover, x, y);
        // The tolerance is per channel and inclusive: against a reference of 10, a value of 32
        // still matches and 33 differs.
        return std::abs (p.r - ref.r) > 22 || std::abs (p.g - ref.g) > 22 || std::abs (p.b - ref.b) > 22;
    };
    const int limit = juce::jmin (w, h) / 5;
    // The inset of a side: the first line (from the outside in) with at least 5 % differing pixels.
    const auto inset = [&] (bool horizontalLines, bool fromEnd)
    {
        const int length = horizontalLines ? w : h;
        for (int i = 0; i < limit; ++i)
        {
            const int line = fromEnd ? (horizontalLines ? h : w) - 1 - i : i;
            int count = 0;
            for (int j = 0; j < length; ++j)
                if (horizontalLines ? differs (j, line) : differs (line, j))
                    ++count;
            // The 5 % test in integers: on a line of 300 pixels, 15 differing ones end the search
            // (15 * 20 = 300) and 14 do not.
            if (count * 20 >= length)
                return i;
        }
        // No line stood out within a fifth of the shorter side, so the inset is capped there and
        // at least three fifths of each dimension remain after a cut.
        return limit;
    };
    const int top = inset (true, false), bottom = inset (true, true), left = inset (false, false), right = inset (false, true);
    const int smallest = juce::jmin (juce::jmin (top, bottom), juce::jmin (left, right));
    const int largest = juce::jmax (juce::jmax (top, bottom), juce::jmax (left, right));
    // Insets of 10, 10, 6 and 8 pass (2 * 6 >= 10); 4, 4, 4 and 9 do not (8 < 9), as such uneven
    // edges are more likely part of the picture.
    if (smallest <= 0 || smallest < 4 || 2 * smallest < largest)
        return cover;
    return cover.getClippedImage ({ left, top, w - left - right, h - top - bottom });
}

juce::Colour backgroundFromPalette (juce::Colour palette, juce::Colour background)
{
    if (palette.getAlpha() == 0)
        return background;
    // The cast drops the fraction: 200 becomes 129.03 and then 129.
    const auto scale = [] (juce::uint8 v) { return (juce::uint8) (int) ((float) v * 0.64516133f); };
    return juce::Colour (scale (palette.getRed()), scale (palette.getGreen()), scale (palette.getBlue()), palette.getAlpha());
}

int trackRowCapacity (int popupHeight)
{
    // The numbers mirror IdleRecommendationPopup::resized(): 28 is its two margins, 148 its
    // header, gap and footer (38 + 8 + 102), 56 its minimum row height. A height of 400 leaves
    // 224, which is 4 rows; change both places together.
    const int available = juce::jmax (0, popupHeight - 28);
    const int extra = available >= 148 ? available - 148 : 0;
    return juce::jmax (1, extra / 56);
}
} // namespace IdlePopupContent
