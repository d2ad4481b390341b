#pragma once

#include "Library/MusicLibrary.h"

#include <vector>

// A track reduced to what comparing tracks by sound and the per-artist cap read. Loading these
// instead of full records makes a whole-library genre a fraction of the cost.
struct TrackTraits
{
    juce::String filePath, artist, genre, mood, musicalKey, bpm;
};

// The tracks MusicLibrary::getTracksByGenre matches, in id order, as traits.
std::vector<TrackTraits> getTrackTraitsByGenre (const MusicLibrary& library, const juce::String& genreDisplayName);

// Full records of the given paths, in no particular order; paths no longer in the library are left out.
juce::Array<MusicFile> getTracksByPaths (const MusicLibrary& library, const juce::StringArray& paths);

// A track with a genre tag reduced to what the genre totals read.
struct GenreTally
{
    juce::String filePath, genre;
    double duration = 0.0;
    int playCount = 0;
};

// Every track with a genre tag, in id order.
std::vector<GenreTally> getGenreTallies (const MusicLibrary& library);
