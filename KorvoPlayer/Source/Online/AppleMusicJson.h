#pragma once

#include "KorvoPch.h"

#include <optional>

// The Apple Music bridge's JSON: the writer every answer goes through, the tolerant readers of
// the web API's documents, and the flat item object the pages render. Linux has no music
// framework, so the "typed" encoders read the web API's resource objects too, with the rules of
// the framework's typed properties (a song's audio variants, a station's editorial note).
// Pure functions; any thread.
namespace korvo::applemusic
{
// Compact JSON with object keys in sorted order and "/" left unescaped. Anything but an object
// or an array at the top, or a value JSON cannot hold (a non-finite number, a function, binary
// data), gives "{}".
juce::String jsonString (const juce::var& value);

juce::var object (std::initializer_list<std::pair<juce::Identifier, juce::var>> members = {});
// The member as a text when it is one, else "".
juce::String text (const juce::var& obj, const juce::Identifier& key);

// The ids a page hands the bridge: a JSON array of texts (it may be empty), read within bounds
// of size and nesting a list of ids never needs; nothing for anything else. `refusal` says why
// when the text was refused for its size or nesting (and is logged), not for being no list.
std::optional<juce::StringArray> parseIdList (const juce::String& idsJson, juce::String& refusal);

// The web API's documents. None of these fails: a missing or mistyped member reads as empty.
juce::var parseBody (const juce::MemoryBlock& body);
juce::var rawObj (const juce::var& value);
juce::Array<juce::var> rawItems (const juce::var& obj);
juce::var rawAttr (const juce::var& resource);
juce::String rawArtwork (const juce::var& attributes, int size = 300);
juce::String rawPreview (const juce::var& attributes);
juce::String rawGenres (const juce::var& attributes);

// Item JSON from resources read as typed objects.
juce::var trackJson (const juce::var& song, const std::optional<juce::String>& artworkOverride = {});
juce::var trackJsonOfTrack (const juce::var& track);
juce::var albumJson (const juce::var& album, const std::optional<juce::String>& artworkOverride = {});
juce::var artistJson (const juce::var& artist);
juce::var playlistJson (const juce::var& playlist);
juce::var stationJson (const juce::var& station);
juce::var musicVideoJson (const juce::var& video);
juce::var recordLabelJson (const juce::var& label);
juce::var curatorJson (const juce::var& item, const juce::String& kind);

// Item JSON straight from a raw resource, by its "type".
juce::var rawItemJson (const juce::var& resource);

// The 300-pixel artwork URL of a resource, web URLs only.
juce::String artworkUrl (const juce::var& resource);

bool isCloudPlayable (const juce::var& song);
bool isLocalEntry (const juce::var& item);
// 1 to 12 numeric characters.
bool isCatalogShapedId (const juce::String& id);
} // namespace korvo::applemusic
