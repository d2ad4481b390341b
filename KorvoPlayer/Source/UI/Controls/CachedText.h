#pragma once

#include "KorvoPch.h"

// Text drawn from a cached picture of its glyphs. Rows and cards paint the same texts at
// every frame, and rasterising each glyph again costs more than the rest of a row. Same pixels as
// Graphics::drawText / drawFittedText in the given colour; leaves that colour set. Message
// thread only; the least recently drawn pictures go once they pass a bound, and a change of
// font, colour, size or display scale draws a new picture.
void drawCachedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                     juce::Rectangle<int> area, juce::Justification justification, bool useEllipses);
void drawCachedFittedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                           juce::Rectangle<int> area, juce::Justification justification, int maximumLines,
                           float minimumHorizontalScale);
// The same for an area off the pixel grid, as drawText and drawFittedText with a float area.
void drawCachedTextOffGrid (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                            juce::Rectangle<float> area, juce::Justification justification, bool useEllipses);
void drawCachedFittedTextOffGrid (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                                  juce::Rectangle<float> area, juce::Justification justification, int maximumLines,
                                  float minimumHorizontalScale);
