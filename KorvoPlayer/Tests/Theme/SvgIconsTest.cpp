/*
 * Checks the SVG icons by drawing them into small images and reading pixels back, so the tests
 * depend on what is visible rather than on how a drawable is built. One helper draws an icon
 * scaled to a square, another sorts its solid pixels into white, tinted and other. The icon
 * creators share caches that outlive a single test, so the cache tests clear them explicitly or
 * use a local cache. Together the tests fix the rules for colour, opacity, key equality, copies
 * and failed parsing.
 */
#include "Theme/ThemeTestUtil.h"
#include "UI/Theme/SvgIcons.h"
#include <gtest/gtest.h>

namespace
{
// The icon is scaled to fit the square whatever size it was created with, so icons of different
// sizes can be compared at the same pixel.
juce::Image render (const juce::Drawable& d, int size = 48)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    d.drawWithin (g, juce::Rectangle<float> (0.0f, 0.0f, (float) size, (float) size), juce::RectanglePlacement::centred, 1.0f);
    return image;
}

// Counts pixels by colour class: near-white, near the given colour, anything else with ink.
struct InkCount
{
    int white = 0, tinted = 0, other = 0;
};

InkCount classify (const juce::Image& image, juce::Colour tint)
{
    InkCount n;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // Edge pixels are blends of ink and background and would match no colour class, so
            // only nearly opaque ones are counted.
            if (p.getAlpha() < 250)
                continue;
            if (themetest::sameColour (p, juce::Colours::white, 2))
                ++n.white;
            else if (themetest::sameColour (p, tint.withAlpha ((juce::uint8) 255), 2))
                ++n.tinted;
            else
                ++n.other;
        }
    return n;
}
} // namespace

TEST (SvgIcons, EveryIconParsesFitsItsViewBoxAndTakesTheRequestedColour)
{
    const auto names = SvgIcons::getIconNames();
    // The exact count has to be changed along with the icon list.
    EXPECT_EQ (names.size(), 83);
    const auto tint = juce::Colour (0xFF20A040u);
    for (const auto& name : names)
    {
        const auto text = SvgIcons::getSvgText (name);
        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr) << name;
        auto d = juce::Drawable::createFromSVG (*xml);
        ASSERT_NE (d, nullptr) << name;
        const auto box = xml->getStringAttribute ("viewBox");
        // The last number of the view box is its height: "0 0 24 24" gives 24. It also serves as
        // the width limit, except for boxes that mention 1152, which are wider than high.
        const auto side = box.fromLastOccurrenceOf (" ", false, false).getFloatValue();
        const auto bounds = d->getDrawableBounds();
        EXPECT_FALSE (bounds.isEmpty()) << name;
        EXPECT_LE (bounds.getRight(), (box.contains ("1152") ? 1152.0f : side) + 1.0f) << name;
        EXPECT_LE (bounds.getBottom(), side + 1.0f) << name;
        EXPECT_GE (bounds.getX(), -1.0f) << name;

        // The folder has its own colours and takes no tint, which a later test checks.
        if (name == "Folder")
            continue;
        // Only paint that is exactly black is replaced, so an icon drawn in another colour would
        // leave no tinted pixel and fail below.
        d->replaceColour (juce::Colours::black, tint);
        const auto ink = classify (render (*d), tint);
        EXPECT_GT (ink.tinted, 0) << name << ": no part took the requested colour";
    }
}

TEST (SvgIcons, CacheKeysSeparateSizeColourAndAlpha)
{
    SvgIcons::clearAllSvgIconCaches();
    const auto red = juce::Colour (0xFFFF0000u);
    auto a = SvgIcons::createPlayIcon (16.0f, red, 0xD4);
    auto b = SvgIcons::createPlayIcon (16.0f, red, 0xFF);
    auto c = SvgIcons::createPlayIcon (24.0f, red, 0xFF);
    auto z1 = SvgIcons::createPlayIcon (0.0f, red, 0xFF);
    auto z2 = SvgIcons::createPlayIcon (-0.0f, red, 0xFF);
    // Differs from b only in the alpha of the colour itself, which must have no effect on the
    // result.
    auto half = SvgIcons::createPlayIcon (16.0f, red.withAlpha ((juce::uint8) 0x80), 0xFF);
    ASSERT_TRUE (a && b && c && z1 && z2 && half);

    SvgIcons::IconKeyHash hash;
    // Zero and minus zero compare equal as floats but differ in their bits; hashing the raw bits
    // would give equal keys different hashes.
    EXPECT_EQ (hash ({ 0.0f, 1u, 2 }), hash ({ -0.0f, 1u, 2 }));

    // Pixel at the middle of the triangle: the alpha byte decides the opacity, not the colour's own alpha.
    const auto centreOf = [] (const juce::Drawable& d) { return render (d).getPixelAt (24, 24); };
    EXPECT_NEAR (centreOf (*a).getAlpha(), 0xD4, 2);
    EXPECT_EQ (centreOf (*b).getAlpha(), 0xFF);
    EXPECT_EQ (centreOf (*half).getAlpha(), 0xFF);
    EXPECT_EQ (centreOf (*half), centreOf (*b));
    // The sizes 16 and 24 give the same pixel because both are drawn scaled to 48.
    EXPECT_EQ (centreOf (*c), centreOf (*b));

    // Handing out a copy each time: changing one leaves the next untouched.
    a->replaceColour (juce::Colour ((juce::uint32) 0xD4FF0000u), juce::Colours::blue);
    EXPECT_NEAR (centreOf (*SvgIcons::createPlayIcon (16.0f, red, 0xD4)).getRed(), 0xFF, 2);
}

TEST (SvgIcons, WhitePartsStayWhiteAndTheFolderKeepsItsOwnColours)
{
    const auto tint = juce::Colour (0xFF3050E0u);
    for (auto* make : { &SvgIcons::createMicrophoneOffIcon, &SvgIcons::createRankMedalIcon })
    {
        auto d = make (20.0f, tint, 0xFF);
        ASSERT_NE (d, nullptr);
        // Drawn at 96 so that thin parts still contain fully covered pixels.
        const auto ink = classify (render (*d, 96), tint);
        EXPECT_GT (ink.white, 0);
        EXPECT_GT (ink.tinted, 0);
    }

    // Both the colour and the alpha differ between the two calls, so equal pixels show that the
    // folder ignores both.
    auto yellow = SvgIcons::createFolderIcon (20.0f, juce::Colours::blue, 0x40);
    auto other = SvgIcons::createFolderIcon (20.0f, juce::Colours::green, 0xFF);
    const auto i1 = render (*yellow, 64), i2 = render (*other, 64);
    // Every third pixel in each direction is compared, 22 by 22 samples.
    for (int y = 0; y < 64; y += 3)
        for (int x = 0; x < 64; x += 3)
            ASSERT_EQ (i1.getPixelAt (x, y), i2.getPixelAt (x, y));
}

TEST (SvgIcons, UnreadableTextReturnsNullAndCachesNothing)
{
    SvgIcons::detail::Cache cache;
    // The same key is used for the failures and for the valid text, so a remembered failure would
    // show up as a null result at the end.
    const SvgIcons::IconKey key { 12.0f, 0xFF112233u, 0xFF };
    EXPECT_EQ (SvgIcons::detail::getOrCreate (cache, key, "<svg viewBox='0 0 24 24'><path d="), nullptr);
    EXPECT_EQ (SvgIcons::detail::getOrCreate (cache, key, ""), nullptr);
    EXPECT_EQ (SvgIcons::detail::getOrCreate (cache, key, "<html/>"), nullptr);
    EXPECT_TRUE (cache.empty());

    EXPECT_NE (SvgIcons::detail::getOrCreate (cache, key, "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='M0 0h4v4z'/></svg>"), nullptr);
    EXPECT_EQ (cache.size(), 1u);
}

TEST (SvgIcons, ClearingEmptiesEveryCacheAndHandedOutCopiesStayValid)
{
    auto kept = SvgIcons::createHeartIcon (10.0f, juce::Colours::red, 0xFF);
    // The returned copy is dropped at once; the call matters only for the entry it leaves in a
    // cache.
    SvgIcons::createSearchIcon (10.0f, juce::Colours::red, 0xFF);
    size_t before = 0;
    for (auto* cache : SvgIcons::detail::getAllCaches())
        before += cache->size();
    // Makes sure there is something to clear, or the emptiness check below would prove nothing.
    EXPECT_GT (before, 0u);

    SvgIcons::clearAllSvgIconCaches();
    for (auto* cache : SvgIcons::detail::getAllCaches())
        EXPECT_TRUE (cache->empty());
    // The copy is drawn after its cache entry has gone, so it must own all that it needs.
    EXPECT_FALSE (render (*kept).getPixelAt (24, 24).isTransparent());
    EXPECT_NE (SvgIcons::createHeartIcon (10.0f, juce::Colours::red, 0xFF), nullptr);
}
