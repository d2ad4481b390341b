/*
 * Turns the free text of a genre tag into keys that group like spellings, and into names fit to
 * show. expand cuts the tag at its separators, refForPart folds a piece and looks it up among the
 * placeholders and the aliases, and joinedKeys writes the resulting keys as one text that a
 * substring search can match. A key therefore depends on the folding, the alias table and the
 * splitting together: changing one of them changes keys that may already be stored.
 */
#include "Library/GenreNormalizer.h"

#include <vector>

namespace
{
juce::juce_wchar foldChar (juce::juce_wchar c)
{
    // The ranges end before U+00C6 and U+00E6, so the ligature Æ is lower-cased but not reduced to
    // a plain letter.
    if ((c >= 0xC0 && c <= 0xC5) || (c >= 0xE0 && c <= 0xE5)) return 'a';
    if (c == 0xC7 || c == 0xE7) return 'c';
    if ((c >= 0xC8 && c <= 0xCB) || (c >= 0xE8 && c <= 0xEB)) return 'e';
    if ((c >= 0xCC && c <= 0xCF) || (c >= 0xEC && c <= 0xEF)) return 'i';
    if (c == 0xD1 || c == 0xF1) return 'n';
    if ((c >= 0xD2 && c <= 0xD6) || (c >= 0xF2 && c <= 0xF6)) return 'o';
    if ((c >= 0xD9 && c <= 0xDC) || (c >= 0xF9 && c <= 0xFC)) return 'u';
    if (c == 0xFF1F) return '?';
    return juce::CharacterFunctions::toLowerCase (c);
}

bool isSeparator (juce::juce_wchar c)
{
    return c == ';' || c == '/' || c == ',' || c == '|' || c == 0xFF1B || c == 0xFF0C || c == 0xFF0F;
}

bool isSlash (juce::juce_wchar c)
{
    return c == '/' || c == 0xFF0F;
}

// Genre names written with a slash that name one genre, folded, with the slash bare: a tag
// "Singer / Songwriter" is one genre, "Rock/Pop" two.
const char* const slashedGenreNames[] = {
    "singer/songwriter",
};

bool isSlashedGenre (const juce::String& left, const juce::String& right)
{
    const auto joined = GenreNormalizer::foldForMatching (left.trim()) + "/" + GenreNormalizer::foldForMatching (right.trim());
    for (auto* name : slashedGenreNames)
        if (joined == name)
            return true;
    return false;
}

bool isPlaceholder (const juce::String& folded)
{
    if (folded == "unknown" || folded == "unknown genre" || folded == "undefined")
        return true;
    return folded.isNotEmpty() && folded.containsOnly ("?");
}

GenreNormalizer::GenreRef refForPart (const juce::String& part)
{
    const auto folded = GenreNormalizer::foldForMatching (part);
    if (isPlaceholder (folded))
        return { GenreNormalizer::unknownKey(), juce::translate ("UnknownGenre") };

    juce::String canonical;
    // The key is folded from the canonical name, not from the alias, so "rnb" and "R&B" both end
    // at the key "r&b".
    if (GenreNormalizer::findAlias (folded, canonical))
        return { GenreNormalizer::foldForMatching (canonical), canonical };

    return { folded, part.trim() };
}
} // namespace

juce::String GenreNormalizer::unknownKey()
{
    return juce::String::charToString ((juce::juce_wchar) 1) + "unknown";
}

juce::String GenreNormalizer::foldForMatching (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 4);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        result += foldChar (p.getAndAdvance());
    return result;
}

bool GenreNormalizer::findAlias (const juce::String& folded, juce::String& canonical)
{
    struct Alias { const char* alias; const char* name; };
    static const Alias aliases[] = {
        { "rnb", "R&B" },
        { "r&b", "R&B" },
        { "rhythm and blues", "R&B" },
        { "rap", "Rap/Hip Hop" },
        { "hip hop", "Rap/Hip Hop" },
        { "hip-hop", "Rap/Hip Hop" },
        { "hiphop", "Rap/Hip Hop" },
        { "alternativo", "Alternative" },
        { "alternativa", "Alternative" },
        { "musica asiatica", "Asian Music" },
        { "latino", "Latin Music" },
        { "jpop", "J-Pop" },
        { "kpop", "K-Pop" },
        { "chillout", "Chillout" },
        { "chill out", "Chillout" },
        { "triphop", "Trip-Hop" },
        { "trip hop", "Trip-Hop" },
        { "soundtrack", "Soundtrack" },
        { "soundtracks", "Soundtrack" },
    };

    for (const auto& a : aliases)
    {
        if (folded == a.alias)
        {
            canonical = a.name;
            return true;
        }
    }
    return false;
}

juce::String GenreNormalizer::keyForDisplayName (const juce::String& displayName)
{
    // The translated name of the unknown genre is tested first, since folding a translation need
    // not lead back to unknownKey.
    if (displayName == juce::translate ("UnknownGenre"))
        return unknownKey();
    return refForPart (displayName).key;
}

void GenreNormalizer::expand (const juce::String& tagValue, juce::Array<GenreRef>& out)
{
    out.clearQuick();

    auto addPart = [&out] (const juce::String& raw)
    {
        const auto part = raw.trim();
        if (part.isEmpty())
            return;
        auto ref = refForPart (part);
        // Pieces with equal keys count once: "Rap, Hip Hop" gives a single entry with the key
        // "rap/hip hop".
        for (const auto& existing : out)
            if (existing.key == ref.key)
                return;
        out.add (std::move (ref));
    };

    // The pieces between separators, with whether a slash ended each, so a slashed one-genre
    // name is put back together before the pieces become genres.
    juce::StringArray pieces;
    std::vector<bool> endsInSlash;
    juce::String current;
    for (auto p = tagValue.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (isSeparator (c))
        {
            pieces.add (current);
            endsInSlash.push_back (isSlash (c));
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    // The text after the last separator has nothing to end it, so it is added here. This keeps
    // pieces and endsInSlash the same length.
    pieces.add (current);
    endsInSlash.push_back (false);

    for (int i = 0; i < pieces.size(); ++i)
    {
        // "Singer / Songwriter" arrives as two pieces and goes on as "Singer/Songwriter"; the
        // extra step of i then passes over the right half, which would otherwise become a genre of
        // its own.
        if (endsInSlash[(size_t) i] && i + 1 < pieces.size() && isSlashedGenre (pieces[i], pieces[i + 1]))
        {
            addPart (pieces[i].trim() + "/" + pieces[i + 1].trim());
            ++i;
            continue;
        }
        addPart (pieces[i]);
    }
}

juce::String GenreNormalizer::joinedKeys (const juce::String& tagValue)
{
    juce::Array<GenreRef> refs;
    expand (tagValue, refs);
    if (refs.isEmpty())
        return {};

    juce::String joined (";");
    for (const auto& ref : refs)
        joined << ref.key << ";";
    return joined;
}

juce::String GenreNormalizer::keyPattern (const juce::String& key)
{
    // The delimiters on both sides keep "pop" from being found inside ";k-pop;".
    return ";" + key + ";";
}
