/*
 * Works out the desktop's scale from two text settings and trims it to what a screen can hold.
 * Parsing and fitting depend on their arguments alone; one function gathers the environment
 * variable and the X resource text, on a connection opened just for that, and passes them to the
 * parsers.
 */
#include "Platform/DesktopScale.h"
#include "Platform/XConnections.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace korvo::platform
{
namespace
{
// A positive number and nothing else ("2", "1.5", " 192 ").
std::optional<double> positiveNumber (const juce::String& text)
{
    const auto t = text.trim();
    // The filter is needed because getDoubleValue() reads a leading number and ignores the rest,
    // so "2x" would pass as 2. It also refuses signs and exponents.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.") || t.indexOfChar ('.') != t.lastIndexOfChar ('.'))
        return std::nullopt;
    const double v = t.getDoubleValue();
    return v > 0.0 && std::isfinite (v) ? std::optional<double> (v) : std::nullopt;
}
} // namespace

// With "2" and a dpi of 144 the result is 2.0; with "1.5" the first value is passed over and 144 /
// 96 gives 1.5. A dpi of 72 gives 0.75, which is raised to 1.0.
std::optional<double> desktopScaleFrom (const juce::String& gdkScale, const juce::String& xftDpi)
{
    // GTK takes only whole numbers from GDK_SCALE.
    if (const auto s = positiveNumber (gdkScale); s.has_value() && *s == std::floor (*s) && *s >= 1.0)
        return juce::jlimit (minimumDesktopScale, maximumDesktopScale, *s);
    if (const auto dpi = positiveNumber (xftDpi))
        return juce::jlimit (minimumDesktopScale, maximumDesktopScale, *dpi / 96.0);
    return std::nullopt;
}

juce::String xftDpiFromResources (const juce::String& resources)
{
    for (const auto& line : juce::StringArray::fromLines (resources))
    {
        // The whole name must match, and the first matching line wins.
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
        if (name == "Xft.dpi" && line.containsChar (':'))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    }
    return {};
}

double desktopScaleFitting (double wanted, int areaWidth, int areaHeight, int minWidth, int minHeight)
{
    if (areaWidth <= 0 || areaHeight <= 0 || minWidth <= 0 || minHeight <= 0)
        return wanted;
    const double fits = std::min ((double) areaWidth / minWidth, (double) areaHeight / minHeight);
    if (wanted <= fits)
        return wanted;
    // Rounding goes down so that the window still fits: 1366 x 768 with a minimum of 800 x 500
    // fits 1.536, so a wanted 2.0 becomes floor (6.144) / 4 = 1.5.
    return std::max (minimumDesktopScale, std::floor (fits * 4.0) / 4.0);
}

std::optional<double> readDesktopScale()
{
    juce::String dpi;
    if (auto* display = PlatformUtils::openXConnection())
    {
        // The string belongs to the display, so the value is copied out before the connection is
        // closed.
        if (const char* resources = XResourceManagerString (display))
            dpi = xftDpiFromResources (juce::String::fromUTF8 (resources));
        PlatformUtils::closeXConnection (display);
    }
    return desktopScaleFrom (juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}), dpi);
}
} // namespace korvo::platform
