#include "Theme/ThemeTestUtil.h"
#include "Utils/AssetsManager.h"
#include <gtest/gtest.h>

namespace thaimarks_detail
{
// The vertical ink of the glyph each character of a line of text draws (empty for none).
std::vector<juce::Range<float>> inkOfEachCharacter (const juce::Font& font, const juce::String& text)
{
    std::vector<juce::Range<float>> out;
    for (const auto& ink : themetest::inkOfEachGlyph (font, text))
        out.push_back (ink.isEmpty() ? juce::Range<float>() : juce::Range<float> (ink.getY(), ink.getBottom()));
    return out;
}

// Pixels where the ink of the text's first glyph and the ink of its other glyphs both cover more
// than a quarter.
int pixelsWhereMarksTouchTheLetter (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement ga;
    ga.addLineOfText (font, text, 10.0f, 50.0f);
    juce::Image letter (juce::Image::SingleChannel, 80, 70, true), marks (juce::Image::SingleChannel, 80, 70, true);
    for (int i = 0; i < ga.getNumGlyphs(); ++i)
    {
        juce::Path outline;
        ga.getGlyph (i).createPath (outline);
        juce::Graphics g (i == 0 ? letter : marks);
        g.fillPath (outline);
    }
    int both = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 80; ++x)
            both += letter.getPixelAt (x, y).getAlpha() > 64 && marks.getPixelAt (x, y).getAlpha() > 64 ? 1 : 0;
    return both;
}

// The pixels the renderer draws for the text's first glyph above its line, a hair clear of it.
int letterPixelsAboveTheLine (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement ga;
    ga.addLineOfText (font, text, 10.0f, 50.0f);
    juce::Image image (juce::Image::ARGB, 80, 70, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        ga.getGlyph (0).draw (g);
    }
    int count = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 80; ++x)
            count += image.getPixelAt (x, y).getAlpha() > 64 ? 1 : 0;
    return count;
}
} // namespace thaimarks_detail

using namespace thaimarks_detail;

// A Thai tone mark over an upper vowel, or over the ring of sara am, stands clear above it; a
// tone mark straight on its consonant keeps its place. Both marks stood at the same height, the
// tone mark drawn through the vowel.
TEST (ThaiMarks, ToneMarksStandAboveUpperVowels)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto font = juce::Font (face).withHeight (40.0f);

    struct Case
    {
        const char* name;
        const char* text;
        int below, tone; // the characters: what the tone mark must clear, and the tone mark
    };
    const Case cases[] = {
        { "mai ek over sara ii", "\xe0\xb8\x97\xe0\xb8\xb5\xe0\xb9\x88", 1, 2 },                               // ที่
        { "mai tho over mai han akat", "\xe0\xb8\x97\xe0\xb8\xb1\xe0\xb9\x89\xe0\xb8\x87", 1, 2 },             // ทั้ง
        { "mai ek over sara uee in a word", "\xe0\xb9\x80\xe0\xb8\x9e\xe0\xb8\xb7\xe0\xb9\x88\xe0\xb8\xad", 2, 3 }, // เพื่อ
        { "mai tho before sara am", "\xe0\xb8\x99\xe0\xb9\x89\xe0\xb8\xb3", 2, 1 },                           // น้ำ
        { "mai tri over sara i", "\xe0\xb8\x88\xe0\xb8\xb4\xe0\xb9\x8a", 1, 2 },                               // จิ๊
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = juce::String::fromUTF8 (c.text);
        const auto ink = inkOfEachCharacter (font, text);
        ASSERT_EQ ((int) ink.size(), text.length());
        const auto below = ink[(size_t) c.below], tone = ink[(size_t) c.tone];
        ASSERT_FALSE (below.isEmpty());
        ASSERT_FALSE (tone.isEmpty());
        EXPECT_LE (tone.getEnd(), below.getStart()) << "the tone mark reaches down to " << tone.getEnd() << ", the mark under it up to " << below.getStart();
        // Still a mark over the line, not lifted off it.
        EXPECT_GT (tone.getStart(), 40.0f - font.getAscent() - 0.1f * font.getHeight());
    }

    // On its consonant alone the tone mark sits where a vowel would: no higher than the vowel's top.
    const auto alone = inkOfEachCharacter (font, juce::String::fromUTF8 ("\xe0\xb8\x81\xe0\xb9\x88"));     // ก่
    const auto vowel = inkOfEachCharacter (font, juce::String::fromUTF8 ("\xe0\xb8\x81\xe0\xb8\xb5"));     // กี
    ASSERT_EQ (alone.size(), 2u);
    ASSERT_EQ (vowel.size(), 2u);
    EXPECT_GT (alone[1].getEnd(), vowel[1].getStart());
}

// A vowel or tone mark over pla, fo fa or fo fan stands left of the letter's ascender instead of
// through it: the ink of the marks and of the letter never meet.
TEST (ThaiMarks, MarksClearTheAscenderOfTallLetters)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto font = juce::Font (face).withHeight (40.0f);

    const std::pair<const char*, const char*> cases[] = {
        { "mai ek over pla", "\xe0\xb8\x9b\xe0\xb9\x88" },                         // ป่
        { "sara ii over pla", "\xe0\xb8\x9b\xe0\xb8\xb5" },                        // ปี
        { "sara i and mai tri over pla", "\xe0\xb8\x9b\xe0\xb8\xb4\xe0\xb9\x8a" }, // ปิ๊
        { "mai tho over fo fa", "\xe0\xb8\x9f\xe0\xb9\x89" },                      // ฟ้
        { "mai han akat over fo fan", "\xe0\xb8\x9d\xe0\xb8\xb1" },                // ฝั
        { "thanthakhat over fo fan", "\xe0\xb8\x9d\xe0\xb9\x8c" },                 // ฝ์
        { "mai ek after sara u under pla", "\xe0\xb8\x9b\xe0\xb8\xb8\xe0\xb9\x88" }, // ปุ่
    };
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (pixelsWhereMarksTouchTheLetter (font, juce::String::fromUTF8 (text)), 0);
    }
}

// A lower vowel (sara u, sara uu, phinthu) under yo ying or tho than, whose tails reach below the
// line, is not drawn through the tail: the letter is drawn without it, as Thai is typeset. On its
// own, or with an upper mark, the letter keeps its tail.
TEST (ThaiMarks, LowerVowelsClearTheTailsOfYoYingAndThoThan)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto font = juce::Font (face).withHeight (40.0f);

    const std::pair<const char*, const char*> cases[] = {
        { "sara u under yo ying", "\xe0\xb8\x8d\xe0\xb8\xb8" },                  // ญุ
        { "sara uu under yo ying", "\xe0\xb8\x8d\xe0\xb8\xb9" },                 // ญู
        { "phinthu under yo ying", "\xe0\xb8\x8d\xe0\xb8\xba" },                 // ญฺ
        { "sara u under tho than", "\xe0\xb8\x90\xe0\xb8\xb8" },                 // ฐุ
        { "sara uu under tho than", "\xe0\xb8\x90\xe0\xb8\xb9" },                // ฐู
        { "sara u and mai ek on yo ying", "\xe0\xb8\x8d\xe0\xb8\xb8\xe0\xb9\x88" }, // ญุ่
    };
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (pixelsWhereMarksTouchTheLetter (font, juce::String::fromUTF8 (text)), 0);
    }

    // The tail is there where nothing is under it: below the line (at 40), more than a hair.
    for (const auto* text : { "\xe0\xb8\x8d", "\xe0\xb8\x90", "\xe0\xb8\x8d\xe0\xb9\x88", "\xe0\xb8\x90\xe0\xb8\xb5" }) // ญ ฐ ญ่ ฐี
    {
        SCOPED_TRACE (juce::String::fromUTF8 (text));
        const auto ink = inkOfEachCharacter (font, juce::String::fromUTF8 (text));
        ASSERT_FALSE (ink.empty());
        EXPECT_GT (ink[0].getEnd(), 40.0f + 0.05f * font.getHeight());
    }
    // Without its tail the letter still draws down to the line, and above the line it draws as
    // it does alone.
    const auto cut = inkOfEachCharacter (font, juce::String::fromUTF8 ("\xe0\xb8\x8d\xe0\xb8\xb8"));
    ASSERT_EQ (cut.size(), 2u);
    EXPECT_NEAR (cut[0].getEnd(), 40.0f, 0.05f * font.getHeight());
    for (const auto& [letter, marked] : { std::pair ("\xe0\xb8\x8d", "\xe0\xb8\x8d\xe0\xb8\xb8"), std::pair ("\xe0\xb8\x90", "\xe0\xb8\x90\xe0\xb8\xb9") })
    {
        SCOPED_TRACE (juce::String::fromUTF8 (marked));
        const auto alone = letterPixelsAboveTheLine (font, juce::String::fromUTF8 (letter));
        ASSERT_GT (alone, 0);
        EXPECT_NEAR (letterPixelsAboveTheLine (font, juce::String::fromUTF8 (marked)), alone, alone / 20);
    }
}

