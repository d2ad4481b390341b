#pragma once

#include "KorvoPch.h"

namespace korvo::dbus { class Connection; }

// The player's automation intents on Linux: a session-bus service ("com.korvoplayer.Intents")
// with one method per intent, standing where the system's app intents were. Intents read the
// player only through the TB* functions and command it only with korvoplayer: URLs, delivered
// as a link from outside would be. Failures are D-Bus errors carrying the intents' own messages.
// Message thread only.
namespace korvo::intents::app
{
struct NowPlayingData
{
    juce::String title, artist, album, filePath;
    bool isPlaying = false;
    double position = 0.0, duration = 0.0;
    bool hasTrack = false;
};

struct TrackRecord
{
    juce::String title, artist, album, genre;
    double duration = 0.0;
    juce::String filePath;
};

struct TrackEntity
{
    juce::String title, artist, album, genre;
    bool isPlaying = false;
    double position = 0.0, duration = 0.0;
    juce::String filePath;

    juce::String id() const { return filePath.isNotEmpty() ? filePath : juce::String ("korvoplayer:none"); }
    juce::String displayTitle() const;
};

struct TBIntentError
{
    enum class Kind { fileNotFound, invalidParameter, searchFailed, sendFailed, noTrackLoaded };
    Kind kind;
    juce::String text;

    juce::String message() const;
    juce::String dbusName() const;
};

NowPlayingData parseNowPlayingJSON (const juce::String& text);
std::optional<TrackRecord> parseTrackDict (const juce::var& object);
std::optional<TrackRecord> parseTrackObjectJSON (const juce::String& text);
std::vector<TrackRecord> parseTrackArrayJSON (const juce::String& text);

std::vector<TrackRecord> korvoPlayerSearchTracks (const juce::String& query, int limit);
std::optional<TrackRecord> korvoPlayerTrackByPath (const juce::String& path);
// The now-playing read; empty when the core gave no answer.
std::optional<NowPlayingData> readNowPlaying();

// Command URL values: numbers in their shortest round-trip form, texts percent-encoded.
juce::String formatNumber (double value);
juce::String encodeTextValue (const juce::String& text);

// An intent's outcome: a value, nothing, or the error the caller sees.
struct Outcome
{
    std::optional<TBIntentError> error;
    juce::var value; // void for an empty result
    juce::StringArray sent; // the command URLs sent, in order
};

// Runs one intent by its method name with its D-Bus arguments (already read). Unknown names
// answer invalidParameter. `send` delivers each command URL (the player's own link handler in
// the service; a recorder in tests); it answers false when nothing could take the URL.
Outcome perform (const juce::String& method, const juce::var& argument, const std::function<bool (const juce::String&)>& send);

std::vector<TrackEntity> entitiesFor (const juce::StringArray& identifiers);
std::vector<TrackEntity> suggestedEntities();

// The bus service. Starting without a session bus logs once and leaves the intents unavailable.
class IntentsService
{
public:
    IntentsService();
    ~IntentsService();

    bool isRunning() const noexcept { return bus != nullptr; }

    static constexpr const char* busName = "com.korvoplayer.Intents";
    static constexpr const char* objectPath = "/com/korvoplayer/Intents";
    static constexpr const char* interfaceName = "com.korvoplayer.Intents";

private:
    std::unique_ptr<korvo::dbus::Connection> bus;
};
} // namespace korvo::intents::app
