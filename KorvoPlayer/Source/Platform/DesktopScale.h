#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The desktop's scale for the program's windows and pages, as GTK programs beside it follow it:
// GDK_SCALE (a whole number) first, else the Xft.dpi resource over 96. Read once at start, on
// the message thread; with neither the framework's own reading of the display stays.
namespace korvo::platform
{
inline constexpr double minimumDesktopScale = 1.0;
inline constexpr double maximumDesktopScale = 4.0;

// The scale these values give (either may be empty), within the bounds above; unusable values
// are ignored, and none usable gives nothing.
std::optional<double> desktopScaleFrom (const juce::String& gdkScale, const juce::String& xftDpi);

// The Xft.dpi line of an X resource text ("Xft.dpi:\t192"), or empty.
juce::String xftDpiFromResources (const juce::String& resources);

// From this process's environment and the display's resources.
std::optional<double> readDesktopScale();

// `wanted`, or when a window of minWidth x minHeight (in the program's units) would not fit an
// area of areaWidth x areaHeight pixels at that scale, the largest quarter step that fits, never
// below 1: at the desktop's scale on a small screen the smallest window's bars would lie off it.
double desktopScaleFitting (double wanted, int areaWidth, int areaHeight, int minWidth, int minHeight);
} // namespace korvo::platform
