#include "Compat/FontCompat.h"
#include "Utils/AssetsManager.h"
#include <gtest/gtest.h>
#include <atomic>

namespace scriptfallback_detail
{
juce::Path outlineOf (juce::Typeface& face, const juce::String& character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (character, glyphs, offsets);
    juce::Path path;
    if (glyphs.size() == 1)
        face.getOutlineForGlyph (glyphs[0], path);
    return path;
}

float advanceOf (juce::Typeface& face, const juce::String& character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (character, glyphs, offsets);
    return offsets.getLast();
}

juce::Typeface::Ptr plainInter()
{
    const juce::File file ("/usr/share/fonts/opentype/inter/Inter-Regular.otf");
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}
} // namespace scriptfallback_detail

using namespace scriptfallback_detail;

// The interface face draws the scripts of the shipped languages instead of the font file's empty
// box: each character's outline differs from the box the file draws for a character it lacks, and
// a full-width character advances by one em of the interface face.
TEST (ScriptFallbackFont, InterfaceFaceDrawsCjkArabicAndThai)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto box = outlineOf (*face, juce::String::charToString ((juce::juce_wchar) 0x10FFFD));
    ASSERT_FALSE (box.isEmpty());

    const juce::juce_wchar characters[] = { 0x97F3 /* CJK */, 0x30D7 /* katakana */, 0xD55C /* hangul */,
                                            0x0645 /* Arabic */, 0x0E40 /* Thai */, 0x0E1E /* Thai */ };
    for (auto c : characters)
    {
        SCOPED_TRACE (juce::String::toHexString ((int) c).toStdString());
        const auto outline = outlineOf (*face, juce::String::charToString (c));
        EXPECT_FALSE (outline.isEmpty());
        EXPECT_FALSE (outline == box);
        EXPECT_GT (advanceOf (*face, juce::String::charToString (c)), 0.0f);
    }

    const auto emSpace = advanceOf (*face, juce::String::charToString ((juce::juce_wchar) 0x2003));
    ASSERT_GT (emSpace, 0.0f);
    EXPECT_NEAR (advanceOf (*face, juce::String::charToString ((juce::juce_wchar) 0x97F3)), emSpace, emSpace * 0.03f);
}

// Symbols the interface face lacks (peers' folder and device names hold them, the sync window
// shows them) come from DejaVu Sans, or from the icon face where DejaVu Sans has none: each is
// drawn with that face's outline at the interface face's em, never as the file's box.
TEST (ScriptFallbackFont, InterfaceFaceDrawsSymbolsItLacks)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    ASSERT_NE (face, nullptr);
    const auto box = outlineOf (*face, juce::String::charToString ((juce::juce_wchar) 0x10FFFD));
    ASSERT_FALSE (box.isEmpty());
    auto dejaVu = korvo::fonts::symbolFont (10.0f).getTypefacePtr();
    auto icons = korvo::fonts::iconTypeface();
    ASSERT_NE (dejaVu, nullptr);
    ASSERT_NE (icons, nullptr);

    struct Case { juce::juce_wchar c; juce::Typeface* from; };
    const Case cases[] = {
        { 0x2615, dejaVu.get() },  // hot beverage
        { 0x266B, dejaVu.get() },  // beamed notes
        { 0x1F3B5, icons.get() },  // musical note, only in the icon face
    };
    for (const auto& c : cases)
    {
        const auto text = juce::String::charToString (c.c);
        SCOPED_TRACE (juce::String::toHexString ((int) c.c).toStdString());
        ASSERT_TRUE (plainInter() != nullptr && outlineOf (*plainInter(), text) == box) << "the file has it: no fallback to show";
        const auto outline = outlineOf (*face, text);
        EXPECT_FALSE (outline.isEmpty());
        EXPECT_FALSE (outline == box);
        // The symbol face's own outline, only scaled.
        const auto own = outlineOf (*c.from, text);
        ASSERT_FALSE (own.isEmpty());
        const auto a = outline.getBounds(), b = own.getBounds();
        EXPECT_NEAR (a.getWidth() / a.getHeight(), b.getWidth() / b.getHeight(), 0.01f);
        EXPECT_GT (advanceOf (*face, text), 0.0f);
    }
}

// Text the font file covers is laid out and drawn exactly as by the file's face alone; mixed text
// keeps one glyph per character and the Latin part unchanged.
TEST (ScriptFallbackFont, CoveredTextIsUnchanged)
{
    auto face = AssetsManager::getInstance().loadTypeface ("Inter-Regular.ttf");
    auto plain = plainInter();
    ASSERT_NE (face, nullptr);
    ASSERT_NE (plain, nullptr);

    struct Case { const char* name; juce::String text; int coveredPrefix; };
    const Case cases[] = {
        { "latin", "Play all (24-bit) AVo", 21 },
        { "cyrillic and Vietnamese", juce::String::fromUTF8 ("Плейлист Tất cả"), 15 },
        { "mixed", juce::String::fromUTF8 ("DSP \xe6\x95\x88\xe6\x9e\x9c"), 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Array<int> glyphs, plainGlyphs;
        juce::Array<float> offsets, plainOffsets;
        face->getGlyphPositions (c.text, glyphs, offsets);
        plain->getGlyphPositions (c.text, plainGlyphs, plainOffsets);
        ASSERT_EQ (glyphs.size(), c.text.length());
        for (int i = 0; i < c.coveredPrefix; ++i)
        {
            EXPECT_EQ (glyphs[i], plainGlyphs[i]);
            EXPECT_FLOAT_EQ (offsets[i + 1], plainOffsets[i + 1]);
            juce::Path a, b;
            face->getOutlineForGlyph (glyphs[i], a);
            plain->getOutlineForGlyph (plainGlyphs[i], b);
            EXPECT_TRUE (a == b);
        }
        if (c.coveredPrefix == c.text.length())
            EXPECT_FLOAT_EQ (face->getStringWidth (c.text), plain->getStringWidth (c.text));
        else
            EXPECT_FLOAT_EQ (face->getStringWidth (c.text), offsets.getLast());
    }
}

// A face made at the start reads its file only when a text first needs it, and once; a file that
// no longer reads by then is stood in for by the system's face of its family and style, which
// draws every character itself, with the box for what it lacks.
TEST (ScriptFallbackFont, AFaceListsItsCharactersOnceWhenATextFirstNeedsThem)
{
    const juce::File file ("/usr/share/fonts/opentype/inter/Inter-Regular.otf");
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    auto plain = plainInter();
    ASSERT_NE (plain, nullptr);
    const auto cjk = juce::String::charToString ((juce::juce_wchar) 0x97F3);
    const auto box = outlineOf (*plain, juce::String::charToString ((juce::juce_wchar) 0x10FFFD));

    const juce::MemoryBlock noFont ("not a font", 10);
    struct Case { const char* name; const juce::MemoryBlock* later; bool rereads; };
    for (const bool fromFile : { false, true })
    for (const auto& c : { Case { "the file reads again", &data, true }, Case { "the file is gone", nullptr, false },
                           Case { "the file is no font any more", &noFont, false } })
    {
        SCOPED_TRACE (juce::String (c.name) + (fromFile ? ", names read from the file" : ", names read from the data"));
        std::atomic<int> reads { 0 };
        auto later = [&]
        {
            ++reads;
            return c.later != nullptr ? *c.later : juce::MemoryBlock();
        };
        auto face = fromFile ? korvo::fonts::createWithScriptFallbacks (file, later)
                             : korvo::fonts::createWithScriptFallbacks (data.getData(), data.getSize(), later);
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), plain->getName());
        EXPECT_EQ (face->getStyle(), plain->getStyle());
        EXPECT_EQ (reads.load(), 0);

        EXPECT_FLOAT_EQ (face->getStringWidth ("Play all"), plain->getStringWidth ("Play all"));
        EXPECT_EQ (reads.load(), 1);
        EXPECT_FLOAT_EQ (face->getStringWidth ("AVo"), plain->getStringWidth ("AVo"));

        EXPECT_EQ (outlineOf (*face, cjk) == box, ! c.rereads);
        EXPECT_EQ (reads.load(), 1);
    }
    // Bytes or a file that are no font at the start make no face, and so does a missing file.
    EXPECT_EQ (korvo::fonts::createWithScriptFallbacks (noFont.getData(), noFont.getSize(), [&] { return data; }), nullptr);
    const juce::TemporaryFile notAFont (".otf");
    ASSERT_TRUE (notAFont.getFile().replaceWithData (noFont.getData(), noFont.getSize()));
    EXPECT_EQ (korvo::fonts::createWithScriptFallbacks (notAFont.getFile(), [&] { return data; }), nullptr);
    EXPECT_EQ (korvo::fonts::createWithScriptFallbacks (notAFont.getFile().getSiblingFile ("missing.otf"), [&] { return data; }), nullptr);
}
