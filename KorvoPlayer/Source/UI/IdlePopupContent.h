#pragma once

#include "KorvoPch.h"

// What the daily recommendation popup is filled with: its cover (without a flat frame), the
// background tint taken from the cover, and how many track rows fit. The popup window itself
// belongs to the recommendation subsystem.
namespace IdlePopupContent
{
// Cuts a flat frame off a cover when it clearly is one (all four sides at least 4 px, the
// widest at most twice the narrowest); otherwise returns the image whole.
juce::Image trimCoverBorder (const juce::Image& cover);
// The popup's background from the cover's palette colour: red, green and blue darkened to
// 20/31, alpha kept. A palette colour with alpha 0 leaves the given background.
juce::Colour backgroundFromPalette (juce::Colour palette, juce::Colour background);
// Track rows that fit a popup of this height (at least one).
int trackRowCapacity (int popupHeight);
} // namespace IdlePopupContent
