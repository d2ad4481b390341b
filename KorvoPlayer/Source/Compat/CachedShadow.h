#pragma once

#include "KorvoPch.h"

// A soft shadow or glow for a path: the blurred alpha image is rendered once and kept until the
// path or a parameter changes, so repainting a control costs one image draw.
class CachedShadow
{
public:
    CachedShadow (juce::Colour colour, int radius, juce::Point<int> offset = {}, int spread = 0);

    void setColour (juce::Colour c) { colour = c; }
    void setRadius (int r);
    void setOffset (juce::Point<int> o);
    void setSpread (int s);
    int getRadius() const noexcept { return radius; }

    void render (juce::Graphics& g, const juce::Path& path);

    // How many times the blurred image was rendered (a measure for tests and benchmarks).
    int getRenderCount() const noexcept { return renders; }

private:
    juce::Colour colour;
    int radius;
    juce::Point<int> offset;
    int spread;

    juce::Path cachedPath;
    juce::Image cachedImage;
    juce::Point<int> cachedOrigin;
    bool dirty = true;
    int renders = 0;
};
