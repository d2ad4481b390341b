#include "UI/Controls/FittedText.h"
#include "Compat/FontCompat.h"
#include <fribidi/fribidi.h>

namespace korvo::text
{
namespace
{
// The direction of the text's first letter that has one: 1 right to left, -1 left to right, 0 none.
int firstStrongDirection (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto type = fribidi_get_bidi_type ((FriBidiChar) p.getAndAdvance());
        if (type == FRIBIDI_TYPE_LTR)
            return -1;
        if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL)
            return 1;
    }
    return 0;
}
} // namespace

juce::GlyphArrangement arrangeFitted (const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                      juce::Justification justification, int maximumLines, float minimumHorizontalScale)
{
    juce::GlyphArrangement fitted;
    fitted.addFittedText (font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification, maximumLines,
                          minimumHorizontalScale);
    return inReadingOrder (std::move (fitted), font, text, area, justification, minimumHorizontalScale);
}

juce::GlyphArrangement inReadingOrder (juce::GlyphArrangement fitted, const juce::Font& font, const juce::String& text,
                                       juce::Rectangle<float> area, juce::Justification justification, float minimumHorizontalScale)
{
    if (fitted.getNumGlyphs() == 0 || ! korvo::fonts::holdsRightToLeft (text))
        return fitted;

    // The framework's glyphs keep the characters in stored order, one each, so the characters of
    // the glyphs on one baseline are that line's text.
    struct Line
    {
        juce::String text;
        float baseline = 0.0f, height = 0.0f;
    };
    std::vector<Line> lines;
    for (int i = 0; i < fitted.getNumGlyphs(); ++i)
    {
        const auto& glyph = fitted.getGlyph (i);
        if (lines.empty() || std::abs (glyph.getBaselineY() - lines.back().baseline) > 0.01f)
            lines.push_back ({ {}, glyph.getBaselineY(), glyph.getBounds().getHeight() });
        lines.back().text += juce::String::charToString (glyph.getCharacter());
    }
    // A single line was laid out whole, in display order already.
    if (lines.size() < 2)
        return fitted;

    if (minimumHorizontalScale <= 0.0f)
        minimumHorizontalScale = juce::Font::getDefaultMinimumHorizontalScaleFactor();

    // Each line is ordered on its own, so one that begins with a word of the other direction
    // (a Latin name in Arabic) is given its paragraph's direction by a mark that draws nothing.
    std::vector<int> directions (lines.size(), 0);
    for (size_t start = 0; start < lines.size();)
    {
        auto end = start;
        juce::String paragraph;
        while (end < lines.size())
        {
            const auto& lineText = lines[end++].text;
            paragraph += lineText;
            if (lineText.endsWithChar ('\n') || lineText.endsWithChar ('\r'))
                break;
        }
        std::fill (directions.begin() + (std::ptrdiff_t) start, directions.begin() + (std::ptrdiff_t) end, firstStrongDirection (paragraph));
        start = end;
    }

    juce::GlyphArrangement shown;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        auto lineText = line.text.trim();
        if (lineText.isEmpty())
            continue;
        if (directions[i] != 0 && firstStrongDirection (lineText) != directions[i] && (directions[i] > 0 || korvo::fonts::holdsRightToLeft (lineText)))
            lineText = juce::String::charToString (directions[i] > 0 ? (juce::juce_wchar) 0x200F : (juce::juce_wchar) 0x200E) + lineText;
        // The framework may have made the font smaller to fit more lines; a line still too wide
        // is squeezed as it squeezes one.
        auto lineFont = font.withHeight (line.height);
        const auto natural = lineFont.getStringWidthFloat (lineText);
        if (natural > area.getWidth() && natural > 0.0f)
            lineFont.setHorizontalScale (lineFont.getHorizontalScale() * juce::jmax (minimumHorizontalScale, area.getWidth() / natural));
        const auto width = lineFont.getStringWidthFloat (lineText);

        auto x = area.getX();
        if (justification.testFlags (juce::Justification::right))
            x = area.getRight() - width;
        else if (justification.testFlags (juce::Justification::horizontallyCentred))
            x = area.getX() + (area.getWidth() - width) * 0.5f;
        shown.addLineOfText (lineFont, lineText, x, line.baseline);
    }
    return shown;
}

void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification,
                     int maximumLines, float minimumHorizontalScale)
{
    if (text.isEmpty() || area.isEmpty() || ! g.clipRegionIntersects (area))
        return;
    arrangeFitted (g.getCurrentFont(), text, area.toFloat(), justification, maximumLines, minimumHorizontalScale).draw (g);
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification,
               bool useEllipsis)
{
    const auto font = g.getCurrentFont();
    const auto width = (float) area.getWidth();
    if (! useEllipsis || ! korvo::fonts::holdsRightToLeft (text) || font.getStringWidthFloat (text) <= width)
    {
        g.drawText (text, area, justification, useEllipsis);
        return;
    }
    // The longest start of the text that fits with the ellipsis after it.
    const auto shortened = [&text] (int length) { return text.substring (0, length).trimEnd() + "..."; };
    int fits = 0;
    for (int low = 1, high = text.length() - 1; low <= high;)
    {
        const auto middle = (low + high) / 2;
        if (font.getStringWidthFloat (shortened (middle)) <= width)
            fits = middle, low = middle + 1;
        else
            high = middle - 1;
    }
    g.drawText (shortened (fits), area, justification, false);
}

void drawLabel (juce::LookAndFeel_V2& lookAndFeel, juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = lookAndFeel.getLabelFont (label);
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        const auto textArea = lookAndFeel.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        drawFittedText (g, label.getText(), textArea, label.getJustificationType(),
                        juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }
    g.drawRect (label.getLocalBounds());
}
} // namespace korvo::text
