#pragma once

#include "KorvoPch.h"

// The program's icon while a track plays: its cover in a rounded square with a thin progress
// ring, or the program's own icon in the same square. On Linux the icon is the main window's
// (_NET_WM_ICON) and the progress also goes to docks that read the Unity launcher entry signal.
// Redrawn only when the cover changed, or for progress when its rounded percent changed or half a
// second passed. Message thread; other threads are moved there.
namespace PlatformUtils
{
void updateDockTile (const juce::Image& art, double progress);

// One 128 x 128 icon; no ring unless 0 < progress < 1.
juce::Image composeDockIconImage (const juce::Image& art, double progress);

struct DockTileOutput
{
    std::function<void (const juce::Image&)> setIcon;   // the composed icon
    std::function<void (double progress, bool visible)> setProgress;
    std::function<double()> nowSeconds;                 // a clock tests replace
};
// Where the icon and the progress go (empty: nowhere). The main window takes the icon, the
// media controls' bus connection the progress.
void setDockTileOutput (DockTileOutput output);
void setDockTileIconTarget (std::function<void (const juce::Image&)> setIcon);
void setDockTileProgressTarget (std::function<void (double progress, bool visible)> setProgress);
int getDockTileRedrawCount();
void resetDockTileForTesting();
} // namespace PlatformUtils
