#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"
#include "Library/TrackIds.h"

// The two JSON envelopes every remote answer uses, the shared identifiers (Library/TrackIds.h)
// and the JSON records of tracks, albums, artists and playlists.
// Pure functions: any thread.
namespace remote
{
juce::String makeOkResponse (const juce::String& dataJson, int limit = 50, int offset = 0, int total = 0);
juce::String makeErrorResponse (int code, const juce::String& message);
// The code of an error envelope as makeErrorResponse writes it, else 0.
int errorCodeOf (const juce::String& text);

using trackids::hashId;
using trackids::trackId;
using trackids::albumId;
using trackids::artistId;
using trackids::parseId;

int leadingInt (const juce::String& text);

// The address a client on the network downloads a track from, with the token when one is set.
juce::String downloadLink (const juce::String& hostAddress, int port, const juce::String& trackPath,
                           const juce::String& token = {});

juce::var musicFileToJson (const MusicFile& file);
juce::var albumSummaryToJson (const AlbumSummary& summary);
juce::var artistSummaryToJson (const ArtistSummary& summary);
juce::var userPlaylistToJson (const UserPlaylist& playlist);

// The album an album id names (compared exactly). Besides the album record's own id, this takes
// the ids that track and artist records give, which key the album by the track's artist: for a
// compilation or a guest's track that is not the album's artist. Message thread.
bool findAlbumById (const MusicLibrary& library, const juce::String& id, AlbumSummary& out);

juce::String toJson (const juce::var& v);

inline constexpr int maxBodyDepth = 16;

// A request body read as a JSON object (nested at most maxBodyDepth deep). An empty body is an object without members; anything
// else that is not an object fails with the reason.
bool parseBodyObject (const juce::String& body, juce::var& out, juce::String& error);

// Reads one member with its type checked: missing members give the fallback, members of
// another type fail (the caller answers 400).
enum class Member { missing, ok, wrongType };
Member readNumber (const juce::var& obj, const char* key, double& out);
Member readInt (const juce::var& obj, const char* key, int& out);
Member readText (const juce::var& obj, const char* key, juce::String& out);
Member readBool (const juce::var& obj, const char* key, bool& out);
} // namespace remote
