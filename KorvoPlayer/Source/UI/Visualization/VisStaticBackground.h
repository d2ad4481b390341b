#pragma once

#include "KorvoPch.h"

// The still backgrounds of the visualisation's static-background effect: thirty painted styles
// and an automatic choice by the cover's colour. The image is cached for one size and style.
// Message thread only.
struct VisStaticBackground
{
    static constexpr int numStyles = 30;
    static constexpr int automaticStyle = 30;

    bool enabled = false;
    int style = 0;       // 0..29 painted, 30 automatic
    int autoStyle = 0;   // the automatic choice for the current cover
    juce::Image image;
    juce::Rectangle<int> imageBounds;

    // Repaints the cached image when the bounds or the style changed (callers clear
    // imageBounds to force it); a zero-sized area keeps the old image.
    void rebuild (juce::Rectangle<int> bounds);

    // The translation key of a style's name, for the menus; empty outside 0..29.
    static const char* getStyleNameKey (int style) noexcept;
    // One of the three styles nearest to the colour (0 for the palette's no-cover colour).
    static int pickAutoStyle (juce::Colour c);
    // Styles below 0 paint as 0, above 29 as 29.
    static void paintStyle (juce::Graphics& g, juce::Rectangle<int> area, int style);
};
