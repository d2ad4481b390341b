#include "Compat/FontCompat.h"

namespace korvo::fonts
{
namespace
{
juce::Typeface::Ptr loadFirstExisting (std::initializer_list<const char*> paths)
{
    for (auto* p : paths)
    {
        const juce::File f (p);
        juce::MemoryBlock data;
        if (f.existsAsFile() && f.getSize() < 128 * 1024 * 1024 && f.loadFileAsData (data) && data.getSize() > 0)
            if (auto face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()))
                return face;
    }
    return nullptr;
}
} // namespace

float glyphBoundsWidth (const juce::Font& font, const juce::String& text)
{
    if (text.isEmpty())
        return 0.0f;
    juce::GlyphArrangement ga;
    ga.addLineOfText (font, text, 0.0f, 0.0f);
    return ga.getBoundingBox (0, -1, true).getWidth();
}

bool needsCjkFallback (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F)
            || (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
            || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF))
            return true;
    }
    return false;
}

juce::Typeface::Ptr cjkFallbackTypeface()
{
    // Loaded once, on first need (the collection is large); the first face covers all three scripts.
    static juce::Typeface::Ptr face = loadFirstExisting ({ "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                                            "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc" });
    return face;
}

juce::Font forText (const juce::Font& font, const juce::String& text)
{
    if (! needsCjkFallback (text))
        return font;
    if (auto face = cjkFallbackTypeface())
        return juce::Font (face).withHeight (font.getHeight());
    return font;
}

juce::Font symbolFont (float height)
{
    static juce::Typeface::Ptr face = loadFirstExisting ({ "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" });
    if (face != nullptr)
        return juce::Font (face).withHeight (height);
    return juce::Font (height);
}
} // namespace korvo::fonts
