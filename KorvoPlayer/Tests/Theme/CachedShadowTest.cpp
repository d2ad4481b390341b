// A cached shadow against the framework's own drop shadow: the same pixels, bit for bit.
#include <gtest/gtest.h>

#include "Compat/CachedShadow.h"
#include "ThemeTestUtil.h"

namespace
{
// The ground is opaque, so the shadow's alpha ends up blended into the colours: the comparison
// covers the blending as well as the mask.
juce::Image drawn (int w, int h, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics g (img);
    g.fillAll (juce::Colour (0xFF1A2B3C));
    paint (g);
    return img;
}

using themetest::differingPixels;
} // namespace

TEST (CachedShadow, DrawsExactlyTheFrameworkShadow)
{
    struct Case
    {
        const char* what;
        juce::Path path;
        int radius;
    };
    juce::Path ellipse, ring, sliver, dot, star;
    ellipse.addEllipse (40.5f, 30.25f, 130.0f, 90.0f);
    ring.addRectangle (20.0f, 20.0f, 160.0f, 120.0f);
    ring.addEllipse (50.0f, 40.0f, 100.0f, 80.0f);
    // Even-odd filling turns the ellipse inside the rectangle into a hole. The mask therefore has
    // to follow the path's winding rule as well as its points.
    ring.setUsingNonZeroWinding (false);
    sliver.addRectangle (100.0f, 10.0f, 1.0f, 140.0f);
    dot.addEllipse (99.0f, 79.0f, 2.0f, 2.0f);
    star.addStar ({ 100.0f, 80.0f }, 7, 20.0f, 70.0f, 0.3f);
    const Case cases[] = {
        { "ellipse, small blur", ellipse, 1 },
        { "ellipse, wide blur", ellipse, 37 },
        { "ring (even-odd)", ring, 12 },
        { "one pixel wide", sliver, 5 },
        { "two pixels, wide blur", dot, 60 }, // the blur reaches far past the shape
        { "star, odd sizes", star, 9 },
        { "reaching past the image", ellipse, 120 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto colour = juce::Colour (0xC0E08040);
        const auto expected = drawn (200, 160, [&] (juce::Graphics& g) { juce::DropShadow (colour, c.radius, {}).drawForPath (g, c.path); });
        // A new object for each case, so the render count checked at the end belongs to this path
        // and radius alone.
        CachedShadow shadow (colour, c.radius);
        const auto actual = drawn (200, 160, [&] (juce::Graphics& g) { shadow.render (g, c.path); });
        // Zero differing pixels, with no tolerance: the mask must match the framework's at each
        // edge pixel too.
        EXPECT_EQ (differingPixels (expected, actual), 0);
        // Drawn again from the cache, in another colour: the same mask.
        shadow.setColour (colour.withAlpha (0.3f));
        const auto again = drawn (200, 160, [&] (juce::Graphics& g) { shadow.render (g, c.path); });
        const auto expectedAgain = drawn (200, 160, [&] (juce::Graphics& g) { juce::DropShadow (colour.withAlpha (0.3f), c.radius, {}).drawForPath (g, c.path); });
        EXPECT_EQ (differingPixels (expectedAgain, again), 0);
        // Two renders but a count of one. Path and radius stayed the same, so the colour change
        // must only tint the kept mask, not blur it again.
        EXPECT_EQ (shadow.getRenderCount(), 1);
    }
}
