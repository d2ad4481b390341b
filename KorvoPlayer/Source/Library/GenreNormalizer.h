#pragma once

#include <juce_core/juce_core.h>

// Turns genre tag values into canonical genres: a matching key (folded, used for grouping) and a
// display name. Stateless; every function may be called from any thread.
class GenreNormalizer
{
public:
    struct GenreRef
    {
        juce::String key;
        juce::String displayName;
    };

    // U+0001 followed by "unknown": sorts apart from every real genre key.
    static juce::String unknownKey();

    // Lower-cased, with the accented Latin-1 letters reduced to their base letter and the
    // full-width question mark made "?". Same number of characters as the input.
    static juce::String foldForMatching (const juce::String& text);

    // True (and canonical set) when the folded text is a known variant spelling.
    static bool findAlias (const juce::String& folded, juce::String& canonical);

    // The key a genre name as shown in the genre summaries matches.
    static juce::String keyForDisplayName (const juce::String& displayName);

    // The distinct genres a tag value names, in order of first appearance. A slash splits two
    // genres except inside a known one-genre name such as Singer/Songwriter.
    static void expand (const juce::String& tagValue, juce::Array<GenreRef>& out);

    // The keys of expand (tagValue), each followed by ';' and the first preceded by one, so a
    // key is found by looking for keyPattern (key). Empty when the tag names no genre. ';' splits
    // tags, so no expanded key holds one.
    static juce::String joinedKeys (const juce::String& tagValue);
    static juce::String keyPattern (const juce::String& key);

    // Raise when foldForMatching, findAlias or expand give other keys: stored keys are rebuilt.
    static constexpr int keysVersion = 2;
};
