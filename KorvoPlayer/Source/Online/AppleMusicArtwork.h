#pragma once

#include "KorvoPch.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <array>

// Artwork for Apple Music items: the URL rules, the process-wide title index that lets an item
// without artwork borrow the artwork seen for the same title, and the lookups that fill gaps
// (the Apple Music catalog search first, the iTunes Search API second). Lookups never fail: what
// is not found is absent. Continuations run on the message thread; at most `lookupSlots`
// lookups are in flight in the whole process, however many a page asks for.
namespace korvo::applemusic
{
inline constexpr int lookupSlots = 6;

using ArtMap = std::map<juce::String, juce::String>;

// Runs `task` when one of the process-wide lookup slots is free; it calls `release` once done.
// Message thread.
void runInLookupSlot (std::function<void (std::function<void()> release)> task);

juce::String artworkUrlSized (const juce::String& url, int size);
juce::String amNormTitle (const juce::String& text);

class AMArtTitleIndex
{
public:
    static AMArtTitleIndex& shared();
    void remember (const juce::String& title, const juce::String& artist, const juce::String& url);
    std::optional<juce::String> lookup (const juce::String& title, const juce::String& artist) const;
    void clearForTests();

private:
    mutable std::mutex lock;
    std::map<juce::String, juce::String> art;
};

// The first hit's 300-pixel artwork of a catalog search of one type ("songs", "albums", ...).
void catalogSearchArtwork (const juce::String& term, const juce::String& types, const juce::String& storefront,
                           std::function<void (std::optional<juce::String>)> then);
// Finds the now-playing item's artwork once per title and artist; the result lands in the title index.
void hydrateNowPlayingArtwork (const juce::String& title, const juce::String& artist);

// iTunes Search single lookups; the base URL is the "itunesSearchBaseUrl" setting.
void itunesSearchArtwork (const juce::String& artist, const juce::String& album, std::function<void (std::optional<juce::String>)> then);
void itunesSearchMvArtwork (const juce::String& artist, const juce::String& title, std::function<void (std::optional<juce::String>)> then);
void itunesSearchArtistArtwork (const juce::String& artist, std::function<void (std::optional<juce::String>)> then);

void itunesArtworkForAlbums (std::vector<std::pair<juce::String, juce::String>> artistAlbum, std::function<void (ArtMap)> then); // "artist|album"
void itunesMvArtworks (juce::Array<juce::var> videoItems, std::function<void (ArtMap)> then);   // "artist|title"
void itunesArtistArtworks (juce::Array<juce::var> artistItems, std::function<void (ArtMap)> then); // artist name

// (library id, name, curator) -> id -> url: the library link, the catalog playlist, a search by
// name and curator, and for at most 12 still missing the first track's cover.
void catalogArtworkForPlaylists (std::vector<std::array<juce::String, 3>> idNameCurator, std::function<void (ArtMap)> then);
juce::String playlistNorm (const juce::String& text);

void libraryArtworkOverrides (juce::Array<juce::var> songs, std::function<void (ArtMap)> then); // song id -> url
juce::Array<juce::var> applyingArtworkOverrides (const juce::Array<juce::var>& items, const ArtMap& overrides, const juce::String& albumKey);

// Tests: the lookups' caches and counters.
void clearArtworkCachesForTests();
int artworkLookupsInFlightPeak();
} // namespace korvo::applemusic
