#include <gtest/gtest.h>
#include "Platform/DesktopScale.h"

namespace
{
using korvo::platform::desktopScaleFrom;

TEST (DesktopScale, GdkScaleFirstThenXftDpiElseNothing)
{
    struct Case
    {
        const char* gdkScale;
        const char* xftDpi;
        double expected; // 0: nothing given, the framework's own reading stays
    };
    const Case cases[] = {
        { "", "", 0.0 },
        { "1", "", 1.0 },
        { "2", "", 2.0 },
        { " 2 ", "", 2.0 },
        { "2", "96", 2.0 }, // GDK_SCALE decides over the resource
        { "", "96", 1.0 },
        { "", "144", 1.5 },
        { "", "192", 2.0 },
        { "", "120", 1.25 },
        // GTK takes whole numbers only; the rest is ignored and the resource answers.
        { "1.5", "144", 1.5 },
        { "abc", "", 0.0 },
        { "2x", "192", 2.0 },
        { "0", "", 0.0 },
        { "-2", "", 0.0 },
        { "", "lots", 0.0 },
        { "", "1e3", 0.0 },
        // Bounded: 1 to 4.
        { "9", "", 4.0 },
        { "", "48", 1.0 },
        { "", "960", 4.0 },
    };
    for (const auto& c : cases)
    {
        const auto scale = desktopScaleFrom (c.gdkScale, c.xftDpi);
        SCOPED_TRACE (juce::String ("GDK_SCALE=\"") + c.gdkScale + "\" Xft.dpi=\"" + c.xftDpi + "\"");
        if (c.expected == 0.0)
            EXPECT_FALSE (scale.has_value()) << *scale;
        else
        {
            ASSERT_TRUE (scale.has_value());
            EXPECT_DOUBLE_EQ (*scale, c.expected);
        }
    }
}

TEST (DesktopScale, XftDpiIsFoundAmongTheResources)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", "192" },
        { "Xft.dpi: 144", "144" },
        { "*dpi:\t96\nXcursor.size:\t24\n", "" }, // another resource, not Xft.dpi
        { "Xft.dpix:\t192\n", "" },
        { "", "" },
    };
    for (const auto& [resources, dpi] : cases)
        EXPECT_EQ (korvo::platform::xftDpiFromResources (resources), juce::String (dpi)) << resources;
}

TEST (DesktopScale, LoweredOnlyAsFarAsTheSmallestWindowNeedsToFitTheScreen)
{
    struct Case
    {
        double wanted;
        int areaWidth, areaHeight;
        double expected;
    };
    const Case cases[] = {
        { 2.0, 3840, 2160, 2.0 },  // fits
        { 2.0, 2560, 1440, 2.0 },  // 2000x1240 in 2560x1440
        { 2.0, 1920, 1080, 1.5 },  // 1.74 fits at most: the quarter step below
        { 2.0, 1920, 1040, 1.5 },  // a panel takes 40 pixels
        { 1.5, 1920, 1080, 1.5 },  // already fits
        { 3.0, 2560, 1600, 2.5 },
        { 1.25, 1366, 768, 1.0 },  // never below 1, even where even that does not fit
        { 2.0, 800, 600, 1.0 },
        { 1.0, 800, 600, 1.0 },
        { 2.0, 0, 0, 2.0 },        // no area known: left as it is
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (korvo::platform::desktopScaleFitting (c.wanted, c.areaWidth, c.areaHeight, 1000, 620), c.expected)
            << c.wanted << " on " << c.areaWidth << "x" << c.areaHeight;
}
} // namespace
