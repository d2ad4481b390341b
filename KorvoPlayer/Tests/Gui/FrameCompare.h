#pragma once

#include "KorvoPch.h"

#include <algorithm>

namespace korvotest
{
// The pixels of two images of one size where any channel differs by more than `levels` (all of
// them when the sizes differ). A picture kept between frames rounds a few anti-aliased edge
// pixels differently from painting straight; a stale part differs over whole areas.
inline int countDifferingPixels (const juce::Image& a, const juce::Image& b, int levels)
{
    if (a.getBounds() != b.getBounds())
        return juce::jmax (a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight());
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int most = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                         std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
            count += most > levels ? 1 : 0;
        }
    return count;
}
} // namespace korvotest
