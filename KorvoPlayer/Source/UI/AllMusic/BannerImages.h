#pragma once

#include "KorvoPch.h"

// Picture helpers shared by the detail banners.
namespace BannerImages
{
// Width over height; 1 for a picture less than a pixel high.
float aspectOf (const juce::Image& image);

// Opaque mean colour of the leftmost pixel column; the fallback for a picture without pixels.
juce::Colour leftColumnMean (const juce::Image& image, juce::Colour fallback);

// The picture scaled once to about a cell's size (a little larger, for hover growth), so a frame
// draws a small image; the picture itself when it is not much larger than the cell.
juce::Image cellThumb (const juce::Image& image, juce::Rectangle<int> cell);

// The picture scaled to cover w x h and centred, cut to w x h.
juce::Image coverScaled (const juce::Image& image, int w, int h);
// One layer of a banner painted once into an image of w x h, clipped to the banner's rounded
// outline (radius 12): a frame then draws it at its opacity without a path clip.
// Only the leftmost `width` columns are kept when width is given (a layer that covers less).
juce::Image renderLayer (int w, int h, const std::function<void (juce::Graphics&)>& paint, int width = -1);

// Draws a layer at an opacity (nothing at 0).
void drawLayer (juce::Graphics& g, const juce::Image& layer, float opacity);
} // namespace BannerImages
