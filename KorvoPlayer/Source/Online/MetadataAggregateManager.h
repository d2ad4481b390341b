#pragma once

#include "KorvoPch.h"

// Release data merged from the online metadata services.
struct AggTag
{
    juce::String name;
    int count = 0;
};

struct AggTrack
{
    juce::String title, position, artist, isrc, composer, lyricist, conductor, remixer;
};

struct AggMedium
{
    int position = 0;
    std::vector<AggTrack> tracks;
};

struct UnifiedReleaseInfo
{
    juce::String title, artist;
    int year = 0; // below 1: unknown
    juce::String label, copyright;
    juce::StringArray genres, styles;
    std::vector<AggTag> tags;
    std::vector<AggMedium> media;
    bool hasMusicBrainz = false, hasDiscogs = false;
};

// The value of the last run of decimal digits ("A3" -> 3, "1-03" -> 3), 0 without digits.
int numericPosition (const juce::String& position);
// Lower case, letters and digits only.
juce::String normaliseTitle (const juce::String& title);
// How well two track titles match, 0..100 (equal 100, containment 80, else by edit distance).
int titleScore (const juce::String& a, const juce::String& b);

// The process-wide online release lookup, held through juce::SharedResourcePointer.
// No online service is connected yet: every lookup answers, on the message thread, with a
// record that no service produced.
class MetadataAggregateManager
{
public:
    using Callback = std::function<void (const UnifiedReleaseInfo&)>;
    void findBestRelease (const juce::String& artist, const juce::String& release, Callback callback);
};
