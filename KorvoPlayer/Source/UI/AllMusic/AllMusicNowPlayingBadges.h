#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

// The now-playing panel's badges: format, quality, bitrate, sample rate and channels of the
// playing file, and their flow into rows of at most three.
namespace allmusicnowplaying
{
struct Badge
{
    juce::String text;
    juce::Colour colour;
};

// The badges with a text, in panel order.
juce::Array<Badge> badgesFor (const MusicFile& file);

// Places badges of these widths from the area's top left, at most three a row, `pitch` apart
// vertically; stops at the first that fits neither its row nor a new one inside the area.
juce::Array<juce::Rectangle<float>> layoutBadges (const juce::Array<float>& widths, juce::Rectangle<float> area,
                                                  float height, float pitch, float gap);
} // namespace allmusicnowplaying
