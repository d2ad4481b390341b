/*
 * Feeds hand-made byte sequences to the TagAccess text decoders and compares the results as UTF-8
 * bytes, so a failure doesn't depend on how a console shows the characters. One test covers bytes
 * of unknown encoding, one covers UTF-16, and the last checks the test for garbage text at its
 * boundary. The table rows are independent and carry a name that is printed on failure.
 */
#include "TagTestSupport.h"

namespace
{
struct DecodeCase
{
    const char* name;
    std::vector<juce::uint8> bytes;
    const char* expectedUtf8;
};

// Takes ints so that rows can mix characters with values such as 0xef, which a braced list of
// signed chars would reject as narrowing.
std::vector<juce::uint8> b (std::initializer_list<int> list)
{
    std::vector<juce::uint8> v;
    for (int x : list)
        v.push_back ((juce::uint8) x);
    return v;
}

// Copies by the string's own length, without a terminator, so the decoder gets exactly the bytes
// written in the row.
std::vector<juce::uint8> s (const std::string& text) { return { text.begin(), text.end() }; }
} // namespace

TEST (TagTextDecoding, LocaleFallbackPicksTheRightEncoding)
{
    const DecodeCase cases[] = {
        { "ascii", s ("Hello"), "Hello" },
        { "utf8 non-latin", s ("\xc3\x9cn\xc3\xaf \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), "\xc3\x9cn\xc3\xaf \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" },
        { "utf8 mark skipped", b ({ 0xef, 0xbb, 0xbf, 'T', 'i' }), "Ti" },
        { "trailing zeros dropped", b ({ 'A', 'b', 0, 0, 0 }), "Ab" },
        { "GBK through GB 18030", b ({ 0xd6, 0xd0, 0xce, 0xc4, 0xb8, 0xe8, 0xc7, 0xfa }), "\xe4\xb8\xad\xe6\x96\x87\xe6\xad\x8c\xe6\x9b\xb2" },
        // GB 18030 and Big5 reject the odd trailing byte; Shift JIS reads half-width katakana.
        { "Shift JIS katakana", b ({ 0xb1, 0xb2, 0xb3 }), "\xef\xbd\xb1\xef\xbd\xb2\xef\xbd\xb3" },
        { "Latin-1 via generic conversion", b ({ 'C', 'a', 'f', 0xe9 }), "Caf\xc3\xa9" },
        { "Latin-1 word before space", s ("Beyonc\xe9 Knowles"), "Beyonc\xc3\xa9 Knowles" },
        { "single high byte", b ({ 0xe9 }), "\xc3\xa9" },
        { "only zeros", b ({ 0, 0 }), "" },
        { "nothing", {}, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (utf8 (TagAccess::decode (c.bytes)), std::string (c.expectedUtf8)) << c.name;
}

TEST (TagTextDecoding, Utf16BigEndianWithOptionalMark)
{
    // The joined pair works out as 0x10000 + (0x3c << 10) + 0x3b5 = 0x1f3b5, which is f0 9f 8e b5
    // in UTF-8. Without its low half, 0xd83c becomes the replacement character and the unit after
    // it is still read.
    const DecodeCase cases[] = {
        { "big-endian mark", b ({ 0xfe, 0xff, 0, 'A', 0, 'B' }), "AB" },
        { "little-endian mark", b ({ 0xff, 0xfe, 'A', 0, 'B', 0 }), "AB" },
        { "no mark reads big-endian", b ({ 0, 'X', 0x30, 0x42 }), "X\xe3\x81\x82" },
        { "stops at zero unit", b ({ 0, 'A', 0, 0, 0, 'B' }), "A" },
        { "odd byte ignored", b ({ 0, 'A', 0 }), "A" },
        { "mark only", b ({ 0xfe, 0xff, 0 }), "" },
        { "too short", b ({ 0x41 }), "" },
        { "surrogate pair joined", b ({ 0xfe, 0xff, 0xd8, 0x3c, 0xdf, 0xb5 }), "\xf0\x9f\x8e\xb5" },
        { "lone surrogate replaced", b ({ 0xd8, 0x3c, 0, 'a' }), "\xef\xbf\xbd" "a" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (utf8 (TagAccess::utf16be (c.bytes)), std::string (c.expectedUtf8)) << c.name;
}

TEST (TagTextDecoding, Utf16GarbageDetection)
{
    EXPECT_TRUE (TagAccess::garbage ({}));
    EXPECT_FALSE (TagAccess::garbage ("Hello"));
    EXPECT_FALSE (TagAccess::garbage ("line\r\n\tnext"));
    EXPECT_TRUE (TagAccess::garbage (juce::String::charToString (1) + juce::String::charToString (2) + "a"));
    // Exactly the 0.3 boundary: one control in three is above it, one in four is not.
    EXPECT_TRUE (TagAccess::garbage ("ab" + juce::String::charToString (0x1f)));
    EXPECT_FALSE (TagAccess::garbage ("abc" + juce::String::charToString (0x1f)));
}
