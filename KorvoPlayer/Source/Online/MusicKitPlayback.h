#pragma once

#include "Online/AppleMusicArtwork.h"
#include "Online/AppleMusicPlayer.h"
#include "Online/MusicKitProvider.h"

#include <variant>

// The playback side of the Apple Music bridge: the exports are declared with the others in
// Platform/AppleMusicBridge.h; these are the jobs behind the three that hand items to the player.
namespace korvo::applemusic
{
// {"ok":false,"error":"Apple Music playback is not available on this system"}
juce::String playbackNotAvailableAnswer();

// Message thread, with an available player; each answers `box` once.
void playOneItem (const juce::String& id, const juce::String& kind, BoxPtr box);
void playQueue (const juce::String& idsJson, int startIndex, int shuffle, BoxPtr box);
void insertIntoQueue (const juce::String& idsJson, int position, BoxPtr box);

// A page's ids text: a non-empty JSON array of texts, else error 3.
std::variant<juce::StringArray, ApiError> parseSongIds (const juce::String& idsJson);
// Songs (web API song resources) in request order: the catalog in one request, the library for
// what it lacks, the library-to-catalog mapping for what is still missing. Never fails.
void resolveSongIds (const juce::StringArray& ids, std::function<void (juce::Array<juce::var> songs, std::map<juce::String, juce::var> table)> then);
// One record per player entry, matched to the songs by normalised title and artist.
std::vector<AMCachedTrack> buildCache (const std::vector<AMQueueEntry>& entries, const juce::Array<juce::var>& songs, const ArtMap& overrides);
} // namespace korvo::applemusic
