#pragma once

#include "KorvoPch.h"
#include "Platform/WorkArea.h"

// Sizes of the two top-level windows, kept free of any window so they can be checked directly.
namespace WindowGeometry
{
constexpr int mainMinWidth = 1000;
constexpr int mainMinHeight = 620;
constexpr int mainMaxWidth = 2560;
constexpr int mainMaxHeight = 1440;
constexpr int fallbackMainWidth = 1200;
constexpr int fallbackMainHeight = 720;

// 90 % of the primary display's user area, each side rounded to nearest with ties to even
// (the product is taken in single precision); 1200 x 720 without a primary display.
// The resize limits are not applied here.
juce::Point<int> mainWindowRequestedSize (std::optional<juce::Rectangle<int>> primaryUserArea);

// What the window ends up with once the resize limits have clamped the requested size.
juce::Point<int> clampToMainWindowLimits (juce::Point<int> size);

// requested size, then the limits.
juce::Point<int> mainWindowSize (std::optional<juce::Rectangle<int>> primaryUserArea);

// The splash window: image size divided by the display scale, truncated; 0 x 0 without an image.
juce::Point<int> splashWindowSize (const juce::Image& image, std::optional<double> primaryScale);
juce::Point<int> splashWindowSize (int imageWidth, int imageHeight, std::optional<double> primaryScale);

// Where the splash image is drawn inside the splash content: scaled to fit, centred.
// An image with a zero dimension is drawn unscaled at the top-left corner.
juce::Rectangle<float> splashImageBounds (int componentWidth, int componentHeight, int imageWidth, int imageHeight);

// The settings key of the main window's saved state, and the window property that keeps the
// normal size of a window that started maximised.
constexpr const char* mainWindowStateKey = "mainWindowState";
constexpr const char* restoredNormalStateProperty = "korvoRestoredNormalState";

// The maximise switch of the main window, for every control that has one. A window that started
// maximised comes back to the normal size the last run left it with, which the framework never
// saw (it only remembers a size the window had while shown); later switches use its own memory.
void toggleMaximised (juce::ResizableWindow& window);

// Whether a window state saved by juce::ResizableWindow::getWindowStateAsString ("[fs ]x y w h")
// may be restored: its size within the main window's limits and no larger than the user area of
// the display that holds its centre, or, when no display holds it (the display is gone), of the
// display nearest to it where that size fits. A damaged text is not.
bool savedMainWindowStateFits (const juce::String& state, const juce::Array<juce::Rectangle<int>>& userAreas);
// A state that fits, moved (at its size) so that the window with its frame lies inside the
// user area of that display; empty for one that does not fit.
juce::String fittedMainWindowState (const juce::String& state, const juce::Array<juce::Rectangle<int>>& userAreas);
juce::String fittedMainWindowState (const juce::String& state);

using WorkArea::fitInsideWorkArea;

// Fits a shown top-level window to the work area of the display it is mostly on (its own frame,
// or `fallbackFrame` while the window manager has not given it one yet).
inline void fitToDisplayWorkArea (juce::Component& window, juce::BorderSize<int> fallbackFrame = {})
{
    auto frame = fallbackFrame;
    if (auto* peer = window.getPeer())
        if (const auto f = peer->getFrameSizeIfPresent())
            frame = *f;
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds());
    if (display == nullptr)
        return;
    const auto fitted = fitInsideWorkArea (window.getBounds(), frame, display->userArea);
    if (fitted != window.getBounds())
        window.setBounds (fitted);
}

// The user area of the display that holds the most of `anchor` on screen, or the primary
// display's when it lies on none; nothing without displays. Windows and popups the main window
// opens take the display of the main window: the monitor the user works on.
std::optional<juce::Rectangle<int>> userAreaOfDisplayHolding (const juce::Component& anchor);
// A top-level window given this size, centred in the user area of `anchor`'s display.
void centreOnDisplayOf (juce::Component& window, const juce::Component& anchor, int width, int height);

// The primary display's user area and scale, when there is a primary display.
std::optional<juce::Rectangle<int>> primaryDisplayUserArea();
std::optional<double> primaryDisplayScale();
} // namespace WindowGeometry
