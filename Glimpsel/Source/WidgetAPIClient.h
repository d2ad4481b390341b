#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The widget's only way to the player: short HTTP exchanges with its loopback API. Every call
// blocks for at most one exchange (about 5 s) and keeps no state, so run them on a worker thread,
// never on the message thread.
struct WidgetAPIClient
{
    struct Track
    {
        juce::String id, title, artist, album, coverArtPath;
    };

    struct NowPlaying
    {
        std::optional<Track> track;
        double position = 0.0;
        double duration = 0.0;
        bool isPlaying = false;
        bool isFavorite = false;
        std::optional<bool> isMuted;
    };

    struct LyricLine
    {
        double time = 0.0;
        juce::String text;
        bool operator== (const LyricLine& other) const { return time == other.time && text == other.text; }
    };

    struct Lyrics
    {
        bool hasLyrics = false;
        std::vector<LyricLine> lines;
    };

    enum class APIError
    {
        appNotRunning,
        badResponse
    };

    template <typename T>
    struct Result
    {
        std::optional<T> value;
        APIError error = APIError::badResponse;
        explicit operator bool() const { return value.has_value(); }
    };

    // A hostile program on the port must not be able to fill memory.
    static constexpr size_t maxJsonBytes = 1024 * 1024;
    static constexpr size_t maxArtworkBytes = 32 * 1024 * 1024;
    static constexpr int timeoutSeconds = 5;

    // The player's port from its shared settings file, read afresh: 8080 when the file or the
    // value is missing, damaged or below 1; a value above 65535 is returned as it is, and
    // requests refuse it.
    static juce::int64 port();
    // "http://127.0.0.1:<port>", or "file:///dev/null" for a port no request can use.
    static juce::String baseURL();
    static juce::File sharedSettingsFile();

    static Result<NowPlaying> fetchNowPlaying();
    static std::optional<std::vector<LyricLine>> fetchLyrics();
    static std::optional<juce::MemoryBlock> fetchArtwork (const juce::String& path);
    static bool post (const juce::String& path);
    static bool postJSON (const juce::String& path, const juce::var& body);

    // Strict decoders of the "data" envelopes; exposed for the tests of the wire rules.
    static std::optional<NowPlaying> decodeNowPlayingEnvelope (const juce::String& json);
    static std::optional<Lyrics> decodeLyricsEnvelope (const juce::String& json);
};
