#pragma once

#include "Compat/Animation.h"
#include "KorvoPch.h"
#include "Support/TestUtil.h"

namespace themetest
{
// A clock the animations read instead of the real one, for as long as the object lives.
struct FakeClock
{
    double now = 1000.0;
    FakeClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
    ~FakeClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }

    // Moves time on and lets every animation updater run once.
    void advanceTo (double ms)
    {
        now = 1000.0 + ms;
        korvo::anim::AnimatorUpdater::updateAllForTesting();
    }
};

// An executable folder with an assets folder holding the marker icon and the empty-state picture,
// copied from the source tree.
struct AssetsTree
{
    korvotest::TempDir dir;
    juce::File exeFolder;
    AssetsTree();
};

// The ink of each glyph of a line of text set at baseline 40, in the order the line lays them out
// (empty for a glyph that draws nothing).
inline std::vector<juce::Rectangle<float>> inkOfEachGlyph (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement ga;
    ga.addLineOfText (font, text, 0.0f, 40.0f);
    std::vector<juce::Rectangle<float>> out;
    for (int i = 0; i < ga.getNumGlyphs(); ++i)
    {
        juce::Path outline;
        ga.getGlyph (i).createPath (outline);
        out.push_back (outline.isEmpty() ? juce::Rectangle<float>() : outline.getBounds());
    }
    return out;
}

inline juce::Image paintInto (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paint (g);
    return image;
}

// The smallest rectangle holding every pixel whose alpha is above the threshold.
inline juce::Rectangle<int> inkBounds (const juce::Image& image, int alphaThreshold = 8)
{
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > alphaThreshold)
            {
                x0 = juce::jmin (x0, x);
                y0 = juce::jmin (y0, y);
                x1 = juce::jmax (x1, x);
                y1 = juce::jmax (y1, y);
            }
    return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// How many pixels of two images of one size differ in any channel.
inline int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB() ? 1 : 0;
    return n;
}

inline bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}
} // namespace themetest
