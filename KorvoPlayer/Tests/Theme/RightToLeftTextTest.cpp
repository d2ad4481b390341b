#include "Compat/FontCompat.h"
#include "Theme/ThemeTestUtil.h"
#include "Utils/AssetsManager.h"
#include "Support/GlyphRecorder.h"
#include <gtest/gtest.h>

namespace righttoleft_detail
{
// The glyphs with ink a line of text draws, in the order the framework's arrangement draws
// them, with their x positions.
struct Drawn
{
    std::vector<int> glyphs;
    std::vector<float> xs;
};

Drawn drawnGlyphs (juce::Typeface::Ptr face, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 400, 80, true);
    korvotest::GlyphRecorder recorder (image);
    juce::Graphics g (recorder);
    g.setColour (juce::Colours::black);
    juce::GlyphArrangement ga;
    ga.addLineOfText (juce::Font (face).withHeight (20.0f), text, 0.0f, 20.0f);
    ga.draw (g);
    Drawn out;
    for (const auto& glyph : recorder.inked())
    {
        out.glyphs.push_back (glyph.glyph);
        out.xs.push_back (glyph.at.x);
    }
    return out;
}

// The face's glyph for each character alone.
std::vector<int> glyphsOf (juce::Typeface& face, const std::vector<juce::juce_wchar>& characters)
{
    std::vector<int> out;
    for (auto c : characters)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        out.push_back (glyphs.size() == 1 ? glyphs[0] : -1);
    }
    return out;
}
} // namespace righttoleft_detail

using namespace righttoleft_detail;

// Arabic text draws its letters joined (initial, medial and final forms, lam-alef as one
// ligature) and right to left, with numbers and Latin words inside it reading left to right in
// their place; a paragraph's direction follows its first letter, and each line of a text with
// line breaks is ordered on its own.
TEST (RightToLeftText, ArabicDrawsJoinedInDisplayOrder)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);

    struct Case
    {
        const char* name;
        const char* text;
        std::vector<juce::juce_wchar> seen; // left to right: presentation forms and Latin letters
    };
    const Case cases[] = {
        { "a phrase with a lam-alef", "\xd9\x84\xd8\xa7 \xd8\xaa\xd8\xb9\xd8\xaa\xd8\xb0\xd8\xb1", // لا تعتذر
          { 0xFEAD, 0xFEAC, 0xFE98, 0xFECC, 0xFE97, 0xFEFB } },
        { "a lam-alef inside a word", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", // سلام
          { 0xFEE1, 0xFEFC, 0xFEB3 } },
        { "a number and a Latin word in Arabic", "\xd8\xa3\xd8\xba\xd9\x86\xd9\x8a\xd8\xa9 12 \xd9\x85\xd9\x86 Queen", // أغنية 12 من Queen
          { 'Q', 'u', 'e', 'e', 'n', 0xFEE6, 0xFEE3, '1', '2', 0xFE94, 0xFEF4, 0xFEE8, 0xFECF, 0xFE83 } },
        { "an Arabic word in Latin text", "Play \xd8\xa3\xd8\xba\xd9\x86\xd9\x8a\xd8\xa9 now",
          { 'P', 'l', 'a', 'y', 0xFE94, 0xFEF4, 0xFEE8, 0xFECF, 0xFE83, 'n', 'o', 'w' } },
        { "two lines", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85\n\xd9\x84\xd8\xa7", // سلام / لا
          { 0xFEE1, 0xFEFC, 0xFEB3, 0xFEFB } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = juce::String::fromUTF8 (c.text);
        const auto drawn = drawnGlyphs (face, text);
        const auto expected = glyphsOf (*face, c.seen);
        ASSERT_EQ (std::count (expected.begin(), expected.end(), -1), 0);
        EXPECT_EQ (drawn.glyphs, expected);
        EXPECT_TRUE (std::is_sorted (drawn.xs.begin(), drawn.xs.end()));

        // One glyph and one offset per character, never going back, ending at the text's width.
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face->getGlyphPositions (text, glyphs, offsets);
        EXPECT_EQ (glyphs.size(), text.length());
        ASSERT_EQ (offsets.size(), text.length() + 1);
        EXPECT_TRUE (std::is_sorted (offsets.begin(), offsets.end()));
        EXPECT_FLOAT_EQ (offsets.getLast(), face->getStringWidth (text));
    }
}

// A space between two Arabic words stays a gap: the word after it in reading order starts a
// space's width left of where the word before it begins.
TEST (RightToLeftText, WordsKeepTheSpaceBetweenThem)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto text = juce::String::fromUTF8 ("\xd9\x84\xd8\xa7 \xd8\xaa\xd8\xb9\xd8\xaa\xd8\xb0\xd8\xb1"); // لا تعتذر
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face->getGlyphPositions (text, glyphs, offsets);
    const auto space = face->getStringWidth (" ");
    const auto word = face->getStringWidth (text.fromFirstOccurrenceOf (" ", false, false));
    const auto ligature = face->getStringWidth (juce::String::charToString ((juce::juce_wchar) 0xFEFB));
    ASSERT_GT (space, 0.0f);
    EXPECT_NEAR (offsets.getLast(), word + space + ligature, 1.0e-4f);
    const auto drawn = drawnGlyphs (face, text);
    ASSERT_EQ (drawn.xs.size(), 6u);
    EXPECT_NEAR (drawn.xs.back() / 20.0f, word + space, 1.0e-4f);
}

// A vowel mark (damma, fatha, kasra, shadda) sits over or under the letter it follows, not beside
// it: the fallback face's marks have no width and reach right from where they are put, so one put
// after its letter in display order stood clear of the word, to the letter's right.
TEST (RightToLeftText, VowelMarksSitOnTheirLetters)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto font = juce::Font (face).withHeight (40.0f);

    // The horizontal ink of each glyph drawn, left to right.
    const auto inks = [&] (const juce::String& text)
    {
        std::vector<juce::Range<float>> out;
        for (const auto& ink : themetest::inkOfEachGlyph (font, text))
            if (! ink.isEmpty())
                out.push_back ({ ink.getX(), ink.getRight() });
        std::sort (out.begin(), out.end(), [] (auto a, auto b) { return a.getStart() < b.getStart(); });
        return out;
    };

    struct Case
    {
        const char* name;
        const char* text;
        int markedLetter; // the letter carrying the marks, counted from the first in reading order
    };
    const Case cases[] = {
        { "damma on the first letter", "\xd9\x8a\xd9\x8f\xd8\xa8\xd9\x82\xd9\x8a", 0 },                 // يُبقي
        { "fatha on a middle letter", "\xd9\x85\xd9\x88\xd8\xb3\xd9\x8a\xd9\x82\xd9\x8e\xd9\x89", 4 },  // موسيقَى
        { "kasra on the last letter", "\xd9\x83\xd8\xaa\xd8\xa7\xd8\xa8\xd9\x90", 3 },                  // كتابِ
        { "shadda and fatha together", "\xd8\xb4\xd8\xaf\xd9\x91\xd9\x8e\xd8\xa9", 1 },                 // شدَّة
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = juce::String::fromUTF8 (c.text);
        juce::String letters;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (const auto ch = p.getAndAdvance(); ch < 0x064B || ch > 0x0652)
                letters += juce::String::charToString (ch);

        // The marks add no width: the letters stand where they stand without them.
        const auto bare = inks (letters);
        const auto marked = inks (text);
        ASSERT_EQ (bare.size(), (size_t) letters.length());
        ASSERT_GT (marked.size(), bare.size());
        // Reading order runs right to left.
        const auto letter = bare[bare.size() - 1 - (size_t) c.markedLetter];
        for (const auto& ink : marked)
        {
            if (std::find_if (bare.begin(), bare.end(), [&] (auto b) { return std::abs (b.getStart() - ink.getStart()) < 0.01f && std::abs (b.getEnd() - ink.getEnd()) < 0.01f; }) != bare.end())
                continue;
            // A mark: most of its ink over its letter's.
            EXPECT_GE (ink.getIntersectionWith (letter).getLength(), 0.5f * ink.getLength())
                << "a mark drawn at " << ink.getStart() << ".." << ink.getEnd() << ", its letter at " << letter.getStart() << ".." << letter.getEnd();
        }
    }
}

// A vowel written with a shadda (fatha, damma, fathatan, dammatan, in either stored order) stands
// above the shadda instead of on it: the faces put both marks at one height over the letter, and
// without the faces' mark stacking they were drawn through each other.
TEST (RightToLeftText, VowelsOverAShaddaStandAboveIt)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto font = juce::Font (face).withHeight (40.0f);

    // The ink of the glyphs of the word that its letters alone do not draw: its marks.
    const auto marksOf = [&] (const std::vector<juce::juce_wchar>& marks)
    {
        juce::String letters, word;
        for (auto c : { 0x0645, 0x062D, 0x0645 }) // محم, the marks on its last letter, then د
            letters += juce::String::charToString ((juce::juce_wchar) c);
        word = letters;
        for (auto c : marks)
            word += juce::String::charToString (c);
        letters += juce::String::charToString ((juce::juce_wchar) 0x062F);
        word += juce::String::charToString ((juce::juce_wchar) 0x062F);
        const auto bare = themetest::inkOfEachGlyph (font, letters);
        std::vector<juce::Rectangle<float>> out;
        for (const auto& ink : themetest::inkOfEachGlyph (font, word))
            if (! ink.isEmpty() && std::find_if (bare.begin(), bare.end(), [&] (auto b) { return b.getPosition().getDistanceFrom (ink.getPosition()) < 0.01f && std::abs (b.getWidth() - ink.getWidth()) < 0.01f; }) == bare.end())
                out.push_back (ink);
        return out;
    };
    const auto shaddaAlone = marksOf ({ 0x0651 });
    ASSERT_EQ (shaddaAlone.size(), 1u);
    const auto shadda = shaddaAlone[0];

    const std::pair<const char*, std::vector<juce::juce_wchar>> cases[] = {
        { "shadda then fatha", { 0x0651, 0x064E } },
        { "fatha then shadda", { 0x064E, 0x0651 } },
        { "shadda then damma", { 0x0651, 0x064F } },
        { "shadda then fathatan", { 0x0651, 0x064B } },
        { "dammatan then shadda", { 0x064C, 0x0651 } },
    };
    for (const auto& [name, marks] : cases)
    {
        SCOPED_TRACE (name);
        const auto drawn = marksOf (marks);
        ASSERT_EQ (drawn.size(), 2u);
        // The shadda keeps its place; the vowel is the other mark.
        const auto isShadda = [&] (auto ink) { return ink.getPosition().getDistanceFrom (shadda.getPosition()) < 0.01f && std::abs (ink.getWidth() - shadda.getWidth()) < 0.01f; };
        ASSERT_EQ (std::count_if (drawn.begin(), drawn.end(), isShadda), 1);
        const auto vowel = isShadda (drawn[0]) ? drawn[1] : drawn[0];
        EXPECT_LE (vowel.getBottom(), shadda.getY()) << "the vowel reaches down to " << vowel.getBottom() << ", the shadda up to " << shadda.getY();
        // Close over it, not lifted off the word.
        EXPECT_GT (vowel.getBottom(), shadda.getY() - 0.15f * font.getHeight());
    }
}
