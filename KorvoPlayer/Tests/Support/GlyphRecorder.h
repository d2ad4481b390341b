#pragma once

// A software renderer that draws as usual and notes every glyph drawn: its number, the font it
// is drawn in and where in the painting component (the framework draws no glyph for whitespace).
#include "KorvoPch.h"
#include <vector>

namespace korvotest
{
struct RecordedGlyph
{
    int glyph = 0;
    juce::Font font;
    juce::Point<float> at;
};

class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit GlyphRecorder (const juce::Image& target) : juce::LowLevelGraphicsSoftwareRenderer (target) {}

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        glyphs.push_back ({ glyph, getFont(), { t.getTranslationX(), t.getTranslationY() } });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }

    // The recorded glyphs that draw something, in the order drawn.
    std::vector<RecordedGlyph> inked() const
    {
        std::vector<RecordedGlyph> out;
        for (const auto& g : glyphs)
        {
            juce::Path outline;
            if (auto face = g.font.getTypefacePtr(); face != nullptr && face->getOutlineForGlyph (g.glyph, outline) && ! outline.isEmpty())
                out.push_back (g);
        }
        return out;
    }

    std::vector<RecordedGlyph> glyphs;
};
} // namespace korvotest
