#include "Compat/FontCompat.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fribidi/fribidi.h>

#include <functional>
#include <mutex>

namespace korvo::fonts
{
namespace fontcompat_detail
{
// What the framework cannot tell about a font file: which characters it has, and how large its
// em is in the height unit the framework scales every face to (ascender minus descender).
struct FontFileInfo
{
    std::vector<bool> covered;
    float emPerHeight = 0.0f;
};

// Runs `fn` with the face `open` makes, under one lock: the library is not shared safely.
template <typename Open, typename Fn>
bool withOpenedFace (Open&& open, Fn&& fn)
{
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard (lock);
    static FT_Library library = []
    {
        FT_Library l = nullptr;
        return FT_Init_FreeType (&l) == 0 ? l : nullptr;
    }();
    FT_Face face = nullptr;
    if (library == nullptr || open (library, &face) != 0)
        return false;
    fn (face);
    FT_Done_Face (face);
    return true;
}

// Runs `fn` with the first face of the data.
template <typename Fn>
bool withFace (const void* data, size_t size, Fn&& fn)
{
    return withOpenedFace ([&] (FT_Library library, FT_Face* face)
    {
        return FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, face);
    }, std::forward<Fn> (fn));
}

void copyNames (FT_Face face, juce::String& family, juce::String& style)
{
    family = juce::String::fromUTF8 (face->family_name != nullptr ? face->family_name : "");
    style = juce::String::fromUTF8 (face->style_name != nullptr ? face->style_name : "");
}

// The family and style names the framework gives a face made of that data.
bool readFontNames (const void* data, size_t size, juce::String& family, juce::String& style)
{
    return withFace (data, size, [&] (FT_Face face) { copyNames (face, family, style); });
}

// The same from the file: the library reads the tables it needs, not the whole file.
bool readFontNames (const juce::File& file, juce::String& family, juce::String& style)
{
    const auto path = file.getFullPathName();
    return withOpenedFace ([&] (FT_Library library, FT_Face* face) { return FT_New_Face (library, path.toRawUTF8(), 0, face); },
                           [&] (FT_Face face) { copyNames (face, family, style); });
}

void readCoverage (FT_Face face, FontFileInfo& out)
{
    if (face->units_per_EM > 0 && face->ascender - face->descender > 0)
        out.emPerHeight = (float) face->units_per_EM / (float) (face->ascender - face->descender);
    // The planes that hold letters; private-use and later planes never reach a fallback anyway.
    constexpr FT_ULong lastCharacter = 0x2FFFF;
    FT_UInt index = 0;
    for (auto c = FT_Get_First_Char (face, &index); index != 0; c = FT_Get_Next_Char (face, c, &index))
    {
        if (c > lastCharacter)
            break;
        if (c >= out.covered.size())
            out.covered.resize (c + 1);
        out.covered[c] = true;
    }
}

bool readFontFile (const void* data, size_t size, FontFileInfo& out)
{
    return withFace (data, size, [&out] (FT_Face face) { readCoverage (face, out); });
}

// The face of a font file's data, with what it covers in `info`; none when the data is no font
// (the framework makes a face of any bytes, one without glyphs).
juce::Typeface::Ptr faceOf (const juce::MemoryBlock& data, FontFileInfo& info)
{
    if (data.getSize() == 0 || ! readFontFile (data.getData(), data.getSize(), info))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

enum Script { cjk, arabic, thai, numScripts };

int scriptOf (juce::juce_wchar c)
{
    if (needsCjkFallback (juce::String::charToString (c)))
        return cjk;
    if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF)
        || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
        return arabic;
    if (c >= 0x0E00 && c <= 0x0E7F)
        return thai;
    return -1;
}

struct ScriptFace
{
    juce::Typeface::Ptr typeface;
    float emPerHeight = 0.0f;
};

// Loaded on first need, once per process (the CJK collection is large).
const ScriptFace& scriptFace (int script, bool bold)
{
    static ScriptFace faces[numScripts][2];
    static std::once_flag loaded[numScripts][2];
    std::call_once (loaded[script][bold ? 1 : 0], [script, bold]
    {
        static const char* const files[numScripts][2][2] = {
            { { "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc" },
              { "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", "/usr/share/fonts/truetype/noto/NotoSansCJK-Bold.ttc" } },
            { { "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf" },
              { "/usr/share/fonts/truetype/noto/NotoSansArabic-Bold.ttf", "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Bold.ttf" } },
            { { "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoLoopedThai-Regular.ttf" },
              { "/usr/share/fonts/truetype/noto/NotoSansThai-Bold.ttf", "/usr/share/fonts/truetype/noto/NotoLoopedThai-Bold.ttf" } },
        };
        auto& face = faces[script][bold ? 1 : 0];
        for (const auto* path : files[script][bold ? 1 : 0])
        {
            const juce::File f (path);
            juce::MemoryBlock data;
            FontFileInfo info;
            if (f.existsAsFile() && f.getSize() < 128 * 1024 * 1024 && f.loadFileAsData (data))
            {
                if (auto typeface = faceOf (data, info))
                {
                    face = { typeface, info.emPerHeight };
                    return;
                }
            }
        }
        if (bold)
            face = scriptFace (script, false);
    });
    return faces[script][bold ? 1 : 0];
}

// The faces for the symbols that neither the file nor a script face has (a hot beverage, dingbats):
// DejaVu Sans first, then the icon face. Defined with the icon face below.
enum SymbolFace { dejaVuSans, iconFont, numSymbolFaces };
bool symbolFaceHas (int which, juce::juce_wchar c);
juce::Typeface* symbolFaceTypeface (int which);
float symbolFaceEmPerHeight (int which);

// Right-to-left text: the framework lays out one glyph per character in the order stored and
// draws every Arabic letter in its isolated form. Here such text is reordered for display
// (the bidirectional algorithm, with the paragraph's direction taken from its first strong
// character) and its Arabic letters take their joined presentation forms, lam-alef ligatures
// included, which the fallback faces have as characters of their own.
bool isRightToLeft (juce::juce_wchar c)
{
    if (c < 0x0590)
        return false;
    const auto type = fribidi_get_bidi_type ((FriBidiChar) c);
    return FRIBIDI_IS_RTL (type) && type != FRIBIDI_TYPE_AN;
}

bool holdsRightToLeft (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (isRightToLeft (p.getAndAdvance()))
            return true;
    return false;
}

// What the framework's arrangement takes for whitespace, whose glyphs it never draws.
bool isBlank (juce::juce_wchar c)
{
    return c == 0x00A0 || c == 0x2007 || c == 0x202F || c == 0x2060 || juce::CharacterFunctions::isWhitespace (c);
}

// Direction marks, embeddings, joiners and the filler a ligature leaves: nothing to draw.
bool isInvisible (juce::juce_wchar c)
{
    const auto type = fribidi_get_bidi_type ((FriBidiChar) c);
    return FRIBIDI_IS_EXPLICIT_OR_BN (type) || FRIBIDI_IS_ISOLATE (type) || c == 0x200E || c == 0x200F || c == 0x061C;
}

bool isParagraphEnd (juce::juce_wchar c)
{
    return fribidi_get_bidi_type ((FriBidiChar) c) == FRIBIDI_TYPE_BS;
}

// One paragraph's characters shaped and in display order, left to right.
bool toDisplayOrder (const std::vector<FriBidiChar>& logical, std::vector<FriBidiChar>& shown)
{
    const auto length = (FriBidiStrIndex) logical.size();
    std::vector<FriBidiCharType> types (logical.size());
    std::vector<FriBidiBracketType> brackets (logical.size());
    std::vector<FriBidiLevel> levels (logical.size());
    std::vector<FriBidiArabicProp> joining (logical.size());
    fribidi_get_bidi_types (logical.data(), length, types.data());
    fribidi_get_bracket_types (logical.data(), length, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex (types.data(), brackets.data(), length, &direction, levels.data()) == 0)
        return false;
    fribidi_get_joining_types (logical.data(), length, joining.data());
    fribidi_join_arabic (types.data(), length, levels.data(), joining.data());
    shown = logical;
    const FriBidiFlags flags = FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC;
    fribidi_shape (flags, levels.data(), length, joining.data(), shown.data());
    // A vowel mark stays left of its letter in display order: the faces' marks have no width and
    // reach right from where they stand, so there they sit over (or under) the letter; put after
    // it they stood beside it.
    return fribidi_reorder_line (flags & ~FRIBIDI_FLAG_REORDER_NSM, types.data(), length, 0, direction, levels.data(), shown.data(), nullptr) != 0;
}

// A face that hands each run of characters to the first face that has them: the font file's own,
// a script face or a symbol face. Glyph numbers carry the face in their top byte (the framework numbers the
// glyphs of its FreeType faces by character, which fits in the lower three bytes).
class FallbackTypeface final : public juce::Typeface
{
public:
    FallbackTypeface (juce::Typeface::Ptr primaryFace, FontFileInfo info)
        : juce::Typeface (primaryFace->getName(), primaryFace->getStyle()),
          primary (std::move (primaryFace)),
          bold (isBoldStyle (getStyle()))
    {
        std::call_once (loaded, [this, &info] { setInfo (std::move (info)); });
    }

    // The face itself and what its file holds are read from `read` when a text first needs
    // them: a face that is made but never drawn with holds no copy of its file.
    FallbackTypeface (const juce::String& family, const juce::String& style, std::function<juce::MemoryBlock()> read)
        : juce::Typeface (family, style),
          rereadFile (std::move (read)),
          bold (isBoldStyle (style))
    {
    }

    float getAscent() const override { return own()->getAscent(); }
    float getDescent() const override { return own()->getDescent(); }
    float getHeightToPointsFactor() const override { return own()->getHeightToPointsFactor(); }
    bool isHinted() const override { return own()->isHinted(); }

    float getStringWidth (const juce::String& text) override
    {
        if (holdsRightToLeft (text))
        {
            // The joined forms advance differently from the isolated ones.
            juce::Array<int> glyphs;
            juce::Array<float> xOffsets;
            getGlyphPositions (text, glyphs, xOffsets);
            return xOffsets.getLast();
        }
        float width = 0.0f;
        forEachRun (text, [&] (int face, const juce::String& run)
        {
            width += typefaceOf (face)->getStringWidth (run) * scaleOf (face);
        });
        return width;
    }

    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
    {
        xOffsets.add (0.0f);
        if (! holdsRightToLeft (text))
        {
            layOutInOrder (text, 0.0f, glyphs, xOffsets);
            return;
        }
        std::vector<FriBidiChar> chars;
        chars.reserve ((size_t) text.length());
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            chars.push_back ((FriBidiChar) p.getAndAdvance());
        // Each paragraph is ordered on its own; a line break stays where it is.
        float x = 0.0f;
        for (size_t start = 0; start < chars.size();)
        {
            auto end = start;
            while (end < chars.size() && ! isParagraphEnd ((juce::juce_wchar) chars[end]))
                ++end;
            if (end == start)
                ++end;
            x = layOutParagraph ({ chars.begin() + (std::ptrdiff_t) start, chars.begin() + (std::ptrdiff_t) end }, x, glyphs, xOffsets);
            start = end;
        }
    }

    bool getOutlineForGlyph (int glyph, juce::Path& path) override
    {
        const auto face = glyph >> faceShift;
        if (! typefaceOf (face)->getOutlineForGlyph (glyph & characterMask, path))
            return false;
        if ((glyph & tailCutBit) != 0)
            path = cutBelowBaseline (path);
        path.applyTransform (placementOf (glyph));
        return true;
    }

    juce::EdgeTable* getEdgeTableForGlyph (int glyph, const juce::AffineTransform& transform, float fontHeight) override
    {
        const auto face = glyph >> faceShift;
        if ((glyph & tailCutBit) != 0)
        {
            juce::Path path;
            if (! getOutlineForGlyph (glyph, path) || path.isEmpty())
                return nullptr;
            return new juce::EdgeTable (path.getBoundsTransformed (transform).getSmallestIntegerContainer().expanded (1, 0), path, transform);
        }
        return typefaceOf (face)->getEdgeTableForGlyph (glyph & characterMask, placementOf (glyph).followedBy (transform), fontHeight);
    }

private:
    static constexpr int faceShift = 24;
    // Characters fit in 21 bits; the bits above mark a Thai tone mark raised over a vowel (or an
    // Arabic vowel over a shadda), a Thai mark moved left of a tall consonant's ascender and a
    // Thai letter drawn without the tail under the line.
    static constexpr int raisedBit = 1 << 21;
    static constexpr int shiftedBit = 1 << 22;
    static constexpr int tailCutBit = 1 << 23;
    static constexpr int characterMask = raisedBit - 1;
    static constexpr float noAscender = 1.0e6f;

    // Where a glyph of the given number is drawn, in this face's units: other faces' glyphs at
    // this face's em size, a raised tone mark higher by the height of an upper vowel.
    juce::AffineTransform placementOf (int glyph) const
    {
        const auto face = glyph >> faceShift;
        auto placement = face != 0 ? juce::AffineTransform::scale (scaleOf (face)) : juce::AffineTransform();
        if ((glyph & raisedBit) != 0)
            placement = placement.translated (0.0f, isArabicVowelOverShadda ((juce::juce_wchar) (glyph & characterMask))
                                                        ? -shaddaRaise ((juce::juce_wchar) (glyph & characterMask))
                                                        : -toneRaise());
        if ((glyph & shiftedBit) != 0)
            placement = placement.translated (-ascenderShift ((juce::juce_wchar) (glyph & characterMask)), 0.0f);
        return placement;
    }

    // Pla, fo fa, fo fan and lo chula rise above the other letters on their right; a vowel or
    // tone mark over them is written left of that ascender, not through it.
    static bool hasThaiAscender (juce::juce_wchar c) { return c == 0x0E1B || c == 0x0E1D || c == 0x0E1F || c == 0x0E2C; }

    // Where pla's ascender begins, in the units of the face that draws it: its leftmost ink
    // above the top of bo bai mai, the same letter without it.
    static float ascenderLeftOf (juce::Typeface* face)
    {
        juce::Path pla, bo;
        if (face == nullptr || ! face->getOutlineForGlyph (0x0E1B, pla) || ! face->getOutlineForGlyph (0x0E1A, bo) || pla.isEmpty() || bo.isEmpty())
            return noAscender;
        constexpr float size = 200.0f;
        const auto area = pla.getBounds();
        const auto rows = (int) std::floor ((bo.getBounds().getY() - area.getY()) * size) - 2;
        if (rows < 1)
            return noAscender;
        juce::Image image (juce::Image::SingleChannel, (int) std::ceil (area.getWidth() * size) + 2, rows, true);
        {
            juce::Graphics g (image);
            g.fillPath (pla, juce::AffineTransform::translation (-area.getX(), -area.getY()).scaled (size));
        }
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < rows; ++y)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                    return area.getX() + (float) x / size;
        return noAscender;
    }

    // How far left the mark moves to stand clear of the ascender, in this face's units: the
    // mark stands where pla's advance ends and reaches back over the letter.
    float ascenderShift (juce::juce_wchar mark) const
    {
        const auto face = faceFor (0x0E1B);
        auto* drawing = typefaceOf (face);
        std::call_once (ascenderMeasured, [this, drawing] { ascenderLeft = ascenderLeftOf (drawing); });
        juce::Path outline;
        if (ascenderLeft == noAscender || ! drawing->getOutlineForGlyph (mark, outline) || outline.isEmpty())
            return 0.0f;
        const auto advance = drawing->getStringWidth (juce::String::charToString (0x0E1B));
        const auto overlap = advance + outline.getBounds().getRight() - ascenderLeft;
        return overlap > 0.0f ? (overlap + 0.02f) * (face != 0 ? scaleOf (face) : 1.0f) : 0.0f;
    }

    // Thai puts a tone mark over an upper vowel (ที่, ทั้ง) or over the ring of sara am (น้ำ);
    // the faces' own tone marks stand at the vowel's height, and without the faces' positioning
    // rules they were drawn through it.
    static bool isThaiToneMark (juce::juce_wchar c) { return c >= 0x0E48 && c <= 0x0E4C; }
    static bool isThaiUpperVowel (juce::juce_wchar c) { return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E37) || c == 0x0E47 || c == 0x0E4D; }

    // The height of an upper vowel (sara ii) of the face that draws Thai, and a little gap.
    float toneRaise() const
    {
        std::call_once (raiseComputed, [this]
        {
            const auto face = faceFor (0x0E35);
            juce::Path vowel;
            if (typefaceOf (face)->getOutlineForGlyph (0x0E35, vowel) && ! vowel.isEmpty())
                raise = (vowel.getBounds().getHeight() + 0.03f) * (face != 0 ? scaleOf (face) : 1.0f);
        });
        return raise;
    }

    // Yo ying and tho than end in a tail under the line; a vowel under them (sara u, sara uu,
    // phinthu) is written where the tail was, and the letter without it.
    static bool hasThaiTail (juce::juce_wchar c) { return c == 0x0E0D || c == 0x0E10; }
    static bool isThaiLowerVowel (juce::juce_wchar c) { return c >= 0x0E38 && c <= 0x0E3A; }

    // The outline (y down, the line at 0) without what lies under the line: each contour is cut
    // along it. A hair below, so that the letter's round strokes keep their overshoot.
    static juce::Path cutBelowBaseline (const juce::Path& outline)
    {
        constexpr float line = 0.012f;
        juce::Path cut;
        cut.setUsingNonZeroWinding (outline.isUsingNonZeroWinding());
        std::vector<juce::Point<float>> contour;
        const auto addContour = [&]
        {
            std::vector<juce::Point<float>> kept;
            for (size_t i = 0; i < contour.size(); ++i)
            {
                const auto a = contour[i], b = contour[(i + 1) % contour.size()];
                if (a.y <= line)
                    kept.push_back (a);
                if ((a.y <= line) != (b.y <= line))
                    kept.push_back ({ a.x + (b.x - a.x) * (line - a.y) / (b.y - a.y), line });
            }
            if (kept.size() >= 3)
            {
                cut.startNewSubPath (kept[0]);
                for (size_t i = 1; i < kept.size(); ++i)
                    cut.lineTo (kept[i]);
                cut.closeSubPath();
            }
            contour.clear();
        };
        // The iterator counts the segments of each contour from 0.
        for (juce::PathFlatteningIterator i (outline, {}, 0.0005f); i.next();)
        {
            if (i.subPathIndex == 0 && ! contour.empty())
                addContour();
            if (contour.empty())
                contour.push_back ({ i.x1, i.y1 });
            if (i.closesSubPath)
                addContour();
            else
                contour.push_back ({ i.x2, i.y2 });
        }
        addContour();
        return cut;
    }

    // Marks the tone marks of the text (glyphs from `first` on, one per character) that stand
    // over an upper vowel or before sara am, the marks over a letter with an ascender and the
    // tailed letters with a vowel under them.
    static void placeThaiMarks (const juce::String& text, int first, juce::Array<int>& glyphs)
    {
        if (glyphs.size() - first != text.length())
            return;
        juce::juce_wchar before = 0, letter = 0;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++first)
        {
            const auto c = p.getAndAdvance();
            const auto upper = isThaiToneMark (c) || isThaiUpperVowel (c);
            if (isThaiToneMark (c) && (isThaiUpperVowel (before) || *p == 0x0E33))
                glyphs.set (first, glyphs.getUnchecked (first) | raisedBit);
            if (upper && hasThaiAscender (letter))
                glyphs.set (first, glyphs.getUnchecked (first) | shiftedBit);
            if (hasThaiTail (c) && isThaiLowerVowel (*p))
                glyphs.set (first, glyphs.getUnchecked (first) | tailCutBit);
            // A vowel under the letter leaves the marks over it to the letter.
            if (! upper && ! isThaiLowerVowel (c))
                letter = c;
            before = c;
        }
    }

    // Arabic writes fatha, damma and their tanwin over a shadda on the same letter; the faces
    // draw each at the same height over the letter.
    static bool isShadda (juce::juce_wchar c) { return c == 0x0651; }
    static bool isArabicVowelOverShadda (juce::juce_wchar c) { return c == 0x064B || c == 0x064C || c == 0x064E || c == 0x064F; }
    static bool isArabicMark (juce::juce_wchar c) { return (c >= 0x064B && c <= 0x065F) || c == 0x0670; }

    // How far such a vowel goes up to stand clear over the shadda, in this face's units.
    float shaddaRaise (juce::juce_wchar vowel) const
    {
        std::call_once (shaddaRaiseComputed, [this]
        {
            const auto face = faceFor (0x0651);
            auto* drawing = typefaceOf (face);
            juce::Path shadda;
            if (! drawing->getOutlineForGlyph (0x0651, shadda) || shadda.isEmpty())
                return;
            for (juce::juce_wchar c = 0x064B; c <= 0x064F; ++c)
            {
                juce::Path mark;
                if (isArabicVowelOverShadda (c) && faceFor (c) == face && drawing->getOutlineForGlyph (c, mark) && ! mark.isEmpty())
                    raiseOverShadda[c - 0x064B] = juce::jmax (0.0f, mark.getBounds().getBottom() - shadda.getBounds().getY() + 0.03f)
                                                  * (face != 0 ? scaleOf (face) : 1.0f);
            }
        });
        return vowel >= 0x064B && vowel <= 0x064F ? raiseOverShadda[vowel - 0x064B] : 0.0f;
    }

    // Marks the vowels (glyphs from `first` on, one per character of the text in display order)
    // that share a letter with a shadda. A letter's marks stand next to each other, in either order.
    static void placeArabicMarks (const juce::String& text, int first, juce::Array<int>& glyphs)
    {
        if (glyphs.size() - first != text.length())
            return;
        std::vector<juce::juce_wchar> chars;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            chars.push_back (p.getAndAdvance());
        for (size_t start = 0; start < chars.size();)
        {
            auto end = start;
            bool shadda = false;
            for (; end < chars.size() && isArabicMark (chars[end]); ++end)
                shadda = shadda || isShadda (chars[end]);
            for (auto i = start; shadda && i < end; ++i)
                if (isArabicVowelOverShadda (chars[i]))
                    glyphs.set (first + (int) i, glyphs.getUnchecked (first + (int) i) | raisedBit);
            start = juce::jmax (end, start + 1);
        }
    }

    static bool isBoldStyle (const juce::String& style)
    {
        return style.containsIgnoreCase ("bold") || style.containsIgnoreCase ("black") || style.containsIgnoreCase ("heavy");
    }

    void setInfo (FontFileInfo info)
    {
        covered = std::move (info.covered);
        emPerHeight = info.emPerHeight;
        known = true;
    }

    // Read once, by whichever thread asks first. A file that no longer reads as a font is
    // stood in for by the system's face of the same family and style (else DejaVu Sans), which
    // draws every character, as a face made without the list would.
    void readInfo() const
    {
        std::call_once (loaded, [this]
        {
            auto* self = const_cast<FallbackTypeface*> (this);
            FontFileInfo info;
            self->primary = faceOf (rereadFile != nullptr ? rereadFile() : juce::MemoryBlock(), info);
            if (self->primary != nullptr)
                self->setInfo (std::move (info));
            else
            {
                juce::Logger::writeToLog ("[Fonts] the file of " + getName() + " " + getStyle() + " no longer reads as a font: a system face stands in");
                self->primary = juce::Typeface::createSystemTypefaceFor (juce::Font (getName(), getStyle(), 12.0f));
                if (! drawsLetters (self->primary.get()))
                    if (auto* dejaVu = symbolFaceTypeface (dejaVuSans))
                        self->primary = dejaVu;
            }
            rereadFile = nullptr;
        });
    }

    // A system face the framework did not find is made all the same, without any glyph.
    static bool drawsLetters (juce::Typeface* face)
    {
        juce::Path x;
        return face != nullptr && face->getOutlineForGlyph ('x', x) && ! x.isEmpty();
    }

    juce::Typeface* own() const
    {
        readInfo();
        return primary.get();
    }

    // 0 for the file's own face, 1 + the script for a script face, 1 + numScripts + the symbol
    // face after those. A character no face has stays with the file's box.
    int faceFor (juce::juce_wchar c) const
    {
        readInfo();
        if (! known || ((size_t) c < covered.size() && covered[(size_t) c]))
            return 0;
        const auto script = scriptOf (c);
        if (script >= 0)
            return scriptFace (script, bold).typeface != nullptr ? script + 1 : 0;
        for (int which = 0; which < numSymbolFaces; ++which)
            if (symbolFaceHas (which, c))
                return 1 + numScripts + which;
        return 0;
    }

    juce::Typeface* typefaceOf (int face) const
    {
        if (face == 0)
            return own();
        if (face <= numScripts)
            return scriptFace (face - 1, bold).typeface.get();
        auto* symbols = symbolFaceTypeface (face - 1 - numScripts);
        return symbols != nullptr ? symbols : own();
    }

    // Glyphs of other faces are drawn at the file's own em size, not at theirs.
    float scaleOf (int face) const
    {
        readInfo();
        const auto other = face == 0 ? 0.0f
                         : face <= numScripts ? scriptFace (face - 1, bold).emPerHeight
                                              : symbolFaceEmPerHeight (face - 1 - numScripts);
        return other > 0.0f && emPerHeight > 0.0f ? emPerHeight / other : 1.0f;
    }

    // One glyph per character in the order given, each from the first face that has it; returns
    // the x after the last one.
    float layOutInOrder (const juce::String& text, float x, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) const
    {
        const auto first = glyphs.size();
        forEachRun (text, [&] (int face, const juce::String& run)
        {
            juce::Array<int> runGlyphs;
            juce::Array<float> runOffsets;
            typefaceOf (face)->getGlyphPositions (run, runGlyphs, runOffsets);
            const auto scale = scaleOf (face);
            for (int i = 0; i < runGlyphs.size(); ++i)
            {
                glyphs.add ((face << faceShift) | runGlyphs.getUnchecked (i));
                xOffsets.add (x + runOffsets[i + 1] * scale);
            }
            x += runOffsets.getLast() * scale;
        });
        placeThaiMarks (text, first, glyphs);
        return x;
    }

    // The framework pairs glyph i with character i (it skips drawing the glyphs of whitespace
    // and breaks lines after them) and places glyph i at offset i, so offsets must grow. The
    // glyphs seen go, left to right, to the characters that are not whitespace, in order; the
    // slots of whitespace and of characters left over (a ligature's second letter) draw nothing
    // and start where the glyph before them ends.
    float layOutParagraph (const std::vector<FriBidiChar>& logical, float x, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) const
    {
        juce::String text;
        bool rightToLeft = false;
        for (auto c : logical)
        {
            text += juce::String::charToString ((juce::juce_wchar) c);
            rightToLeft = rightToLeft || isRightToLeft ((juce::juce_wchar) c);
        }
        std::vector<FriBidiChar> shown;
        if (! rightToLeft || ! toDisplayOrder (logical, shown))
            return layOutInOrder (text, x, glyphs, xOffsets);

        juce::String visible;
        std::vector<int> drawn; // the glyphs seen that are not whitespace
        for (auto c : shown)
        {
            if (isInvisible ((juce::juce_wchar) c))
                continue;
            if (! isBlank ((juce::juce_wchar) c))
                drawn.push_back (visible.length());
            visible += juce::String::charToString ((juce::juce_wchar) c);
        }
        juce::Array<int> seenGlyphs;
        juce::Array<float> seenOffsets;
        seenOffsets.add (x);
        const auto end = layOutInOrder (visible, x, seenGlyphs, seenOffsets);
        if (seenGlyphs.size() != visible.length())
            return layOutInOrder (text, x, glyphs, xOffsets);
        placeArabicMarks (visible, 0, seenGlyphs);

        size_t next = 0;
        auto cursor = x;
        for (auto c : logical)
        {
            // The last offset is this slot's start, written now.
            if (! isBlank ((juce::juce_wchar) c) && next < drawn.size())
            {
                const auto k = drawn[next++];
                xOffsets.set (xOffsets.size() - 1, seenOffsets[k]);
                glyphs.add (seenGlyphs[k]);
                cursor = seenOffsets[k + 1];
            }
            else
            {
                xOffsets.set (xOffsets.size() - 1, cursor);
                glyphs.add (' ');
            }
            xOffsets.add (cursor);
        }
        xOffsets.set (xOffsets.size() - 1, end);
        return end;
    }

    template <typename Fn>
    void forEachRun (const juce::String& text, Fn&& fn) const
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto start = p;
            const auto face = faceFor (*p);
            while (! p.isEmpty() && faceFor (*p) == face)
                ++p;
            // The common case, text in one face, passes the string on without a copy.
            if (start == text.getCharPointer() && p.isEmpty())
                fn (face, text);
            else
                fn (face, juce::String (start, p));
        }
    }

    juce::Typeface::Ptr primary;
    mutable std::once_flag loaded, raiseComputed, ascenderMeasured, shaddaRaiseComputed;
    mutable float raise = 0.0f, ascenderLeft = noAscender;
    mutable float raiseOverShadda[5] = {};
    mutable std::function<juce::MemoryBlock()> rereadFile;
    std::vector<bool> covered;
    float emPerHeight = 0.0f;
    bool known = false;
    bool bold = false;
};
} // namespace fontcompat_detail

float glyphBoundsWidth (const juce::Font& font, const juce::String& text)
{
    if (text.isEmpty())
        return 0.0f;
    juce::GlyphArrangement ga;
    ga.addLineOfText (font, text, 0.0f, 0.0f);
    return ga.getBoundingBox (0, -1, true).getWidth();
}

bool holdsRightToLeft (const juce::String& text)
{
    return fontcompat_detail::holdsRightToLeft (text);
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
    // The first face of the collection covers all three scripts.
    return fontcompat_detail::scriptFace (fontcompat_detail::cjk, false).typeface;
}

juce::Typeface::Ptr createWithScriptFallbacks (const void* data, size_t size)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    fontcompat_detail::FontFileInfo info;
    if (typeface == nullptr || ! fontcompat_detail::readFontFile (data, size, info))
        return typeface;
    return new fontcompat_detail::FallbackTypeface (typeface, std::move (info));
}

juce::Typeface::Ptr createWithScriptFallbacks (const void* data, size_t size, std::function<juce::MemoryBlock()> rereadLater)
{
    juce::String family, style;
    if (! fontcompat_detail::readFontNames (data, size, family, style))
        return nullptr;
    return new fontcompat_detail::FallbackTypeface (family, style, std::move (rereadLater));
}

juce::Typeface::Ptr createWithScriptFallbacks (const juce::File& file, std::function<juce::MemoryBlock()> rereadLater)
{
    juce::String family, style;
    if (! fontcompat_detail::readFontNames (file, family, style))
        return nullptr;
    return new fontcompat_detail::FallbackTypeface (family, style, std::move (rereadLater));
}

juce::Font forText (const juce::Font& font, const juce::String& text)
{
    if (! needsCjkFallback (text))
        return font;
    if (auto face = cjkFallbackTypeface())
        return juce::Font (face).withHeight (font.getHeight());
    return font;
}

namespace fontcompat_detail
{
// A face loaded from its file together with the characters it has.
struct CoveredFace
{
    juce::Typeface::Ptr typeface;
    std::vector<bool> covered;
    float emPerHeight = 0.0f;
};

std::shared_ptr<const CoveredFace> loadCoveredFace (const juce::File& f)
{
    auto face = std::make_shared<CoveredFace>();
    juce::MemoryBlock data;
    FontFileInfo info;
    if (f.existsAsFile() && f.getSize() < 128 * 1024 * 1024 && f.loadFileAsData (data))
    {
        face->typeface = faceOf (data, info);
        if (face->typeface != nullptr)
        {
            face->covered = std::move (info.covered);
            face->emPerHeight = info.emPerHeight;
        }
    }
    return face;
}

bool isVariationSelector (juce::juce_wchar c) { return c == 0xFE0E || c == 0xFE0F; }

bool covers (const CoveredFace& face, const juce::String& text)
{
    if (face.typeface == nullptr)
        return false;
    bool any = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (isVariationSelector (c) || c == ' ')
            continue;
        if ((size_t) c >= face.covered.size() || ! face.covered[(size_t) c])
            return false;
        any = true;
    }
    return any;
}

const CoveredFace& symbolFace()
{
    static const auto face = loadCoveredFace (juce::File ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    return *face;
}

// The first Symbola file in the folders fontconfig reads by default.
juce::File findIconFontFile()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    for (const auto& dir : { juce::File ("/usr/share/fonts"), juce::File ("/usr/local/share/fonts"),
                             home.getChildFile (".local/share/fonts"), home.getChildFile (".fonts") })
    {
        if (! dir.isDirectory())
            continue;
        auto files = dir.findChildFiles (juce::File::findFiles, true, "Symbola*.ttf", juce::File::FollowSymlinks::noCycles);
        files.sort();
        if (! files.isEmpty())
            return files.getFirst();
    }
    return {};
}

struct IconFace
{
    std::mutex lock;
    std::shared_ptr<const CoveredFace> face;
    juce::File chosen;

    std::shared_ptr<const CoveredFace> get()
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (face == nullptr)
            face = loadCoveredFace (chosen != juce::File() ? chosen : findIconFontFile());
        return face;
    }

    void choose (const juce::File& f)
    {
        const std::lock_guard<std::mutex> guard (lock);
        chosen = f;
        face = nullptr;
    }
};

IconFace& iconFace()
{
    static IconFace instance;
    return instance;
}

const CoveredFace* symbolFaceOf (int which)
{
    return which == dejaVuSans ? &symbolFace() : iconFace().get().get();
}

bool symbolFaceHas (int which, juce::juce_wchar c)
{
    const auto* face = symbolFaceOf (which);
    return face != nullptr && face->typeface != nullptr && (size_t) c < face->covered.size() && face->covered[(size_t) c];
}

juce::Typeface* symbolFaceTypeface (int which)
{
    const auto* face = symbolFaceOf (which);
    return face != nullptr ? face->typeface.get() : nullptr;
}

float symbolFaceEmPerHeight (int which)
{
    const auto* face = symbolFaceOf (which);
    return face != nullptr ? face->emPerHeight : 0.0f;
}
} // namespace fontcompat_detail

juce::Font symbolFont (float height)
{
    if (auto face = fontcompat_detail::symbolFace().typeface)
        return juce::Font (face).withHeight (height);
    return juce::Font (height);
}

bool symbolFontCovers (const juce::String& text)
{
    return fontcompat_detail::covers (fontcompat_detail::symbolFace(), text);
}

juce::Typeface::Ptr iconTypeface()
{
    return fontcompat_detail::iconFace().get()->typeface;
}

bool iconFaceCovers (const juce::String& text)
{
    return fontcompat_detail::covers (*fontcompat_detail::iconFace().get(), text);
}

juce::String withoutVariationSelectors (const juce::String& text)
{
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); ! fontcompat_detail::isVariationSelector (c))
            out += juce::String::charToString (c);
    return out;
}

void setIconFaceFileForTests (const juce::File& file)
{
    fontcompat_detail::iconFace().choose (file);
}
} // namespace korvo::fonts
