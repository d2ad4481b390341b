#pragma once

#include "KorvoPch.h"

#include <map>

// Text contrast as a reader sees it: relative luminance and the contrast ratio of two colours, and
// the same measured on painted pixels.
namespace korvotest
{
inline double relativeLuminance (juce::Colour c)
{
    const auto channel = [] (juce::uint8 v)
    {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

// From 1 (the same) to 21 (black on white); the alpha of either colour is ignored.
inline double contrastRatio (juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance (a), lb = relativeLuminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

// A computed CSS colour, "rgb(r, g, b)" or "rgba(r, g, b, a)"; anything else is transparent.
inline juce::Colour parseCssColour (const juce::String& text)
{
    const auto t = text.trim();
    if (! t.startsWith ("rgb"))
        return juce::Colours::transparentBlack;
    juce::StringArray parts;
    parts.addTokens (t.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false), ",/ ", {});
    parts.removeEmptyStrings();
    if (parts.size() < 3)
        return juce::Colours::transparentBlack;
    const float alpha = parts.size() > 3 ? parts[3].getFloatValue() : 1.0f;
    return juce::Colour ((juce::uint8) parts[0].getIntValue(), (juce::uint8) parts[1].getIntValue(), (juce::uint8) parts[2].getIntValue(), alpha);
}

// `image` as it shows over an opaque `backing`: what a window that is not opaque looks like on a
// desktop of that colour.
inline juce::Image flattenedOver (const juce::Image& image, juce::Colour backing)
{
    juce::Image out (juce::Image::RGB, image.getWidth(), image.getHeight(), false);
    juce::Graphics g (out);
    g.fillAll (backing.withAlpha (1.0f));
    g.drawImageAt (image, 0, 0);
    return out;
}

// The contrast of the text painted in `box` of an opaque image: the box's commonest colour is the
// background, and the pixel that differs from it most is the ink.
inline double textContrastIn (const juce::Image& image, juce::Rectangle<int> box)
{
    box = box.getIntersection (image.getBounds());
    std::map<juce::uint32, int> counts;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).withAlpha (1.0f).getARGB()];
    if (counts.empty())
        return 1.0;
    const auto background = juce::Colour (std::max_element (counts.begin(), counts.end(),
                                                             [] (auto& a, auto& b) { return a.second < b.second; })->first);
    double best = 1.0;
    for (auto& [argb, n] : counts)
        best = std::max (best, contrastRatio (juce::Colour (argb), background));
    return best;
}
} // namespace korvotest
