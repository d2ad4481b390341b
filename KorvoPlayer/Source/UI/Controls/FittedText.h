#pragma once

#include "KorvoPch.h"

// Text fitted into a box over several lines, as Graphics::drawFittedText lays it out, but with
// each line of right-to-left text put in display order on its own. The framework breaks the lines
// of the arrangement it made for the whole text, whose glyphs of such text stand in display order
// across the paragraph: a line then drew glyphs of other lines and split words.
namespace korvo::text
{
juce::GlyphArrangement arrangeFitted (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                      juce::Justification justification, int maximumLines, float minimumHorizontalScale);

// The lines of an arrangement the framework made of `text` (fitted, or wrapped by
// addJustifiedText) in `font`, each put in display order on its own; unchanged when the text
// holds no right-to-left letter. A line wider than the area is squeezed down to the scale.
juce::GlyphArrangement inReadingOrder (juce::GlyphArrangement laidOut, const juce::Font& font, const juce::String& text,
                                       juce::Rectangle<float> area, juce::Justification justification, float minimumHorizontalScale);

// Draws with the context's font and colour.
void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification,
                     int maximumLines, float minimumHorizontalScale = 0.0f);

// Graphics::drawText on one line with the context's font, but right-to-left text too wide for
// the area keeps its first words and ends in the ellipsis (on its left): the framework cut the
// glyphs off on the right, which are the text's first words, and kept its last ones.
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification,
               bool useEllipsis);

// The framework's label painting with the text drawn as above, for the look-and-feels' drawLabel.
void drawLabel (juce::LookAndFeel_V2& lookAndFeel, juce::Graphics& g, juce::Label& label);
} // namespace korvo::text
