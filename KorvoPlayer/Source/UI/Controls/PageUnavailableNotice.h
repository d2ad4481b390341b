#pragma once

#include "KorvoPch.h"

// What a web page's host shows in place of a page whose process did not start or ended: the
// reason above a Try again button, both centred.
namespace PageUnavailableNotice
{
inline juce::String text (const juce::String& key, const juce::String& reason)
{
    return juce::translate (key) + (reason.isNotEmpty() ? "\n" + reason : juce::String());
}

inline void paint (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& text, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (15.0f);
    g.drawFittedText (text, bounds.reduced (24).withTrimmedBottom (bounds.getHeight() / 2 - 10), juce::Justification::centredBottom, 6);
}

inline juce::Rectangle<int> buttonBounds (juce::Rectangle<int> bounds)
{
    return bounds.withSizeKeepingCentre (160, 32).translated (0, 30);
}
} // namespace PageUnavailableNotice
