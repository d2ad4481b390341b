#pragma once

#include "Utils/AudioIO/HTTPStreamDownloader.h"

#include <functional>

// A station's address is often not its stream but a playlist file (PLS or M3U) naming it, now
// and then a web page. This finds the stream the address leads to, following playlists that
// name playlists, and says why when there is none.
namespace korvo::station
{
// Why an address leads to no stream; the keys are the texts' names in the language files.
inline constexpr const char* webPage = "StationIsWebPage";
inline constexpr const char* noStreamInPlaylist = "StationPlaylistNoStream";
inline constexpr const char* playlistUnavailable = "StationPlaylistUnavailable";

struct Lookup
{
    juce::String streamUrl; // the stream to open; empty when there is none
    bool hls = false;       // an HLS playlist, whatever its address looks like
    juce::String problem;   // one of the keys above when there is no stream and it is known why
};

// Playlists nested deeper than this name no stream (each level is one more request).
constexpr int maxPlaylistDepth = 5;
// A station playlist is a few lines; anything longer is not one.
constexpr int maxPlaylistBytes = 64 * 1024;

// Looks at what the address answers (its content type and first bytes, once its headers are in)
// and follows the playlists it finds. An address that answers neither a playlist nor a page is
// taken as the stream (the decoders decide), so do a failed request and a stream that sends no
// audio at first. A server that sends no headers within timeouts.parserOpenWaitMs leads to no
// stream, without a problem key.
Lookup follow (const juce::String& url, const StreamTimeouts& timeouts, std::function<bool()> shouldAbort);

// The addresses a PLS or M3U text names, in order, resolved against the playlist's own address;
// only http and https ones.
juce::StringArray entries (const juce::String& text, const juce::String& playlistUrl);
} // namespace korvo::station
