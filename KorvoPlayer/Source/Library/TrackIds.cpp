/*
 * Turns text into hexadecimal ids by its hash and reads such ids back; the track, album and artist
 * variants differ only in the text they hash.
 */
#include "Library/TrackIds.h"

namespace trackids
{
juce::String hashId (const juce::String& text)
{
    auto h = (juce::uint64) text.hash();
    if (h == 0)
        return "0";
    juce::String out;
    while (h != 0)
    {
        // The lowest four bits come out first, so each digit is put in front: 0x2f gives "f", then
        // "2f".
        out = juce::String::charToString ("0123456789abcdef"[h & 15]) + out;
        h >>= 4;
    }
    return out;
}

juce::String trackId (const juce::String& path) { return hashId (path); }
juce::String albumId (const juce::String& artist, const juce::String& album) { return hashId (artist + "|" + album); }
juce::String artistId (const juce::String& artist) { return hashId (artist); }

bool parseId (const juce::String& id, juce::uint64& out)
{
    juce::uint64 h = 0;
    bool any = false;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto d = juce::CharacterFunctions::getHexDigitValue (*p);
        if (d < 0)
            continue;
        h = (h << 4) | (juce::uint64) d;
        any = true;
    }
    out = h;
    return any;
}
} // namespace trackids
