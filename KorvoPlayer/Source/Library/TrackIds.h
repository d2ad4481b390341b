#pragma once

#include "KorvoPch.h"

// The identifiers the remote API, the recommendations and the pages share for tracks, albums and
// artists: lowercase hex of juce::String::hash. Pure functions: any thread.
namespace trackids
{
// Lowercase hex of the 64-bit hash, no leading zeros ("0" for zero).
juce::String hashId (const juce::String& text);
juce::String trackId (const juce::String& path);
juce::String albumId (const juce::String& artist, const juce::String& album);
juce::String artistId (const juce::String& artist);
// Reads an id back into the hash: hex digits shift in, others are skipped, the last 16 count.
// False when the id holds no hex digit at all.
bool parseId (const juce::String& id, juce::uint64& out);
} // namespace trackids
