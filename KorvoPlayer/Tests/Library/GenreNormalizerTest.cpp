/*
 * Checks how a raw genre tag is split into genres, each with a matching key and a display name,
 * and that other routes to a key agree with that split. The table test flattens the result of
 * expand into one string per tag, so order, duplicates and names are compared together. The second
 * test compares keys from expand, keyForDisplayName and foldForMatching with each other, because a
 * genre picked by its shown name must find the tracks tagged with any of its spellings.
 */
#include <gtest/gtest.h>

#include "Library/GenreNormalizer.h"

namespace
{
// Gives key=name pairs in the order found, joined by "|"; a tag that names no genre gives an empty
// string. The key for unknown genres is swapped for a readable mark, so the table does not depend
// on its actual value.
juce::String describe (const juce::String& tag)
{
    juce::Array<GenreNormalizer::GenreRef> refs;
    GenreNormalizer::expand (tag, refs);
    juce::StringArray parts;
    for (const auto& r : refs)
        parts.add (r.key.replace (GenreNormalizer::unknownKey(), "<unknown>") + "=" + r.displayName);
    return parts.joinIntoString ("|");
}

TEST (GenreNormalizerTest, ExpandsTagValues)
{
    struct Case { juce::String tag; juce::String expected; };
    // "UnknownGenre" is the untranslated text, so these rows need a run with no translation
    // loaded. In "Singer/Singer/Songwriter" the first part stands alone and the next two join,
    // giving two genres.
    const Case cases[] = {
        { "Rock; Pop", "rock=Rock|pop=Pop" },
        { juce::String::fromUTF8 ("Rock\xef\xbc\x8cPop"), "rock=Rock|pop=Pop" },  // full-width comma
        { "Hip-Hop/Rap", "rap/hip hop=Rap/Hip Hop" },
        { "rock | ROCK , Rock", "rock=rock" },  // first display name wins
        { "???", "<unknown>=UnknownGenre" },
        { juce::String::fromUTF8 ("\xef\xbc\x9f\xef\xbc\x9f"), "<unknown>=UnknownGenre" },
        { "Unknown Genre", "<unknown>=UnknownGenre" },
        { "undefined; Jazz", "<unknown>=UnknownGenre|jazz=Jazz" },
        { "", "" },
        { " ; / ,  ", "" },
        { juce::String::fromUTF8 ("\xc3\x89lectro"), juce::String::fromUTF8 ("electro=\xc3\x89lectro") },
        { juce::String::fromUTF8 ("J-Rock\xef\xbc\x8f\xe3\x83\xad\xe3\x83\x83\xe3\x82\xaf"),
          juce::String::fromUTF8 ("j-rock=J-Rock|\xe3\x83\xad\xe3\x83\x83\xe3\x82\xaf=\xe3\x83\xad\xe3\x83\x83\xe3\x82\xaf") },
        // A slash parts two genres, except inside a one-genre name.
        { "Rock/Pop", "rock=Rock|pop=Pop" },
        { "Singer/Songwriter", "singer/songwriter=Singer/Songwriter" },
        { "singer / SONGWRITER; Folk", "singer/songwriter=singer/SONGWRITER|folk=Folk" },
        { juce::String::fromUTF8 ("Singer\xef\xbc\x8fSongwriter"), "singer/songwriter=Singer/Songwriter" },
        { "Pop/Singer/Songwriter/Rock", "pop=Pop|singer/songwriter=Singer/Songwriter|rock=Rock" },
        { "Singer/Singer/Songwriter", "singer=Singer|singer/songwriter=Singer/Songwriter" },
        { "Singer; Songwriter", "singer=Singer|songwriter=Songwriter" },  // not one name without the slash
        { "Songwriter/Singer", "songwriter=Songwriter|singer=Singer" },
        { "Singer/", "singer=Singer" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describe (c.tag), c.expected) << c.tag;
}

TEST (GenreNormalizerTest, FoldingAndDisplayNameKeys)
{
    // Case and accents are folded away, but a letter outside the folding stays as it is.
    EXPECT_EQ (GenreNormalizer::foldForMatching (juce::String::fromUTF8 ("\xc3\x91U\xc3\x89VA \xc3\xbf")),
               juce::String::fromUTF8 ("nueva \xc3\xbf"));  // U+00FF passes unchanged
    EXPECT_EQ (GenreNormalizer::keyForDisplayName ("Rap/Hip Hop"),
               GenreNormalizer::foldForMatching ("Rap/Hip Hop"));
    // An alias and the canonical name it is shown under must lead to one key, or opening the shown
    // genre would miss tracks tagged "hiphop".
    juce::Array<GenreNormalizer::GenreRef> refs;
    GenreNormalizer::expand ("hiphop", refs);
    ASSERT_EQ (refs.size(), 1);
    EXPECT_EQ (GenreNormalizer::keyForDisplayName ("Rap/Hip Hop"), refs[0].key);
    EXPECT_EQ (GenreNormalizer::keyForDisplayName (juce::translate ("UnknownGenre")), GenreNormalizer::unknownKey());
    // refs still holds the "hiphop" entry here, so a size of 1 also shows that expand replaces the
    // old contents instead of adding to them.
    GenreNormalizer::expand ("Singer / Songwriter", refs);
    ASSERT_EQ (refs.size(), 1);
    EXPECT_EQ (GenreNormalizer::keyForDisplayName ("Singer/Songwriter"), refs[0].key);
    EXPECT_EQ (GenreNormalizer::keyForDisplayName (juce::String::fromUTF8 ("M\xc3\xbasica")),
               GenreNormalizer::keyForDisplayName ("musica"));

    // A failed lookup must leave the output alone; the preset text would reveal a write.
    juce::String canonical = "untouched";
    EXPECT_FALSE (GenreNormalizer::findAlias ("rock", canonical));
    EXPECT_EQ (canonical, "untouched");
    EXPECT_TRUE (GenreNormalizer::findAlias ("rnb", canonical));
    EXPECT_EQ (canonical, "R&B");
}
} // namespace
