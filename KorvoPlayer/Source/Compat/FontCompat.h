#pragma once

#include "KorvoPch.h"

// Font helpers for the framework version we build on.
namespace korvo::fonts
{
// Width of the text's glyph bounds (ink extent, not advance) in that font.
float glyphBoundsWidth (const juce::Font& font, const juce::String& text);

// True when the text holds Chinese, Japanese or Korean characters, which the Inter faces lack.
bool needsCjkFallback (const juce::String& text);

// True when the text holds a right-to-left letter (Hebrew, Arabic and the like), which the
// fallback faces put in display order line by line.
bool holdsRightToLeft (const juce::String& text);

// The typeface that draws such text (Noto Sans CJK from the system's fonts), or none.
juce::Typeface::Ptr cjkFallbackTypeface();

// The font to draw `text` with: the given one, or the CJK fallback face at the same height when the
// text needs it. The framework has no per-glyph fallback here, so a whole run switches face.
juce::Font forText (const juce::Font& font, const juce::String& text);

// The typeface of a font file's data that draws the Chinese, Japanese, Korean, Arabic and Thai
// characters the file lacks with the system's Noto faces, and other symbols it lacks with DejaVu
// Sans or the icon face: the framework's FreeType faces draw a missing character as the file's
// empty box and never reach a fallback. The plain face when the
// data cannot be read as a font; none when not even that.
juce::Typeface::Ptr createWithScriptFallbacks (const void* data, size_t size);
// The same, but only the face's names are read from `data` now: the face itself and the
// characters the file has are read from `rereadLater` (the same file's data) when a text first
// needs them, since most faces loaded at the start are never drawn with. A file that no longer
// reads then is stood in for by the system's face of that family and style. None when `data`
// is not a font.
juce::Typeface::Ptr createWithScriptFallbacks (const void* data, size_t size, std::function<juce::MemoryBlock()> rereadLater);
// The same with the names read from the file itself, which is not read whole.
juce::Typeface::Ptr createWithScriptFallbacks (const juce::File& file, std::function<juce::MemoryBlock()> rereadLater);

// DejaVu Sans at that height (symbols such as the heavy check mark), or the default face.
juce::Font symbolFont (float height);
// True when DejaVu Sans is there and has every character of the text (variation selectors aside).
bool symbolFontCovers (const juce::String& text);

// The icon face: Symbola (package fonts-symbola), outlines of emoji and symbols, since the
// framework draws no colour bitmap fonts. None when it is not installed.
juce::Typeface::Ptr iconTypeface();
// True when the icon face is there and has every character of the text (variation selectors aside).
bool iconFaceCovers (const juce::String& text);
// The text without emoji variation selectors (U+FE0E, U+FE0F), which the outline faces do not draw.
juce::String withoutVariationSelectors (const juce::String& text);
// Tests: the font file taken as the icon face (a missing file: no icon face); an empty file
// searches the system's font folders again.
void setIconFaceFileForTests (const juce::File& file);
} // namespace korvo::fonts
