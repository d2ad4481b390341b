#pragma once

#include "KorvoPch.h"
#include "Online/MetadataAggregateManager.h"

#include <map>

// Turning an online release into tag proposals for one file: the query, the matching of the
// file to one of the release's tracks, and the proposed field texts. Pure functions.
namespace TagLookup
{
struct Query
{
    juce::String album, artist, title;
};

// Trimmed texts; an empty or "Unknown Album" album becomes the title, "Unknown Artist" no artist.
Query makeQuery (const juce::String& album, const juce::String& artist, const juce::String& title);

// The integer value of the leading digits of the trimmed text ("03/12" -> 3), 0 without.
int leadingNumber (const juce::String& text);

struct Match
{
    int medium = -1, track = -1;
    int score = 0; // 0 when nothing matched
    bool found() const noexcept { return medium >= 0; }
};

// The best track of the release for the file's title, track and disc numbers (earliest on ties);
// a best score below 55 is no match.
Match matchTrack (const UnifiedReleaseInfo& release, const juce::String& fileTitle, int fileTrack, int fileDisc);

// Field key -> proposed text (trimmed, never empty). The album is never proposed.
std::map<juce::String, juce::String> proposals (const UnifiedReleaseInfo& release, const Match& match, int fileTrack, int fileDisc);
} // namespace TagLookup
