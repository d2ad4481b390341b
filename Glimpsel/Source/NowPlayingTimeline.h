#pragma once

#include "WidgetAPIClient.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>
#include <vector>

namespace glimpsel
{
// Points in time as seconds since the Unix epoch.
using Date = double;
// A date later than any the widget meets, for ranges without an end.
constexpr Date distantFuture = 64092211200.0;

enum class WidgetFamily
{
    systemSmall,
    systemMedium,
    systemLarge
};

// The user's choices for one widget window.
struct NowPlayingOptions
{
    bool showLyrics = true;
    bool immersiveStyle = false;
};

struct DateRange
{
    Date start = 0, end = 0;
    bool operator== (const DateRange& o) const { return start == o.start && end == o.end; }
};

struct NowPlayingEntry
{
    struct TrackInfo
    {
        static constexpr double lyricAdvanceTime = 0.5;

        juce::String trackId, title, artist, album;
        bool isPlaying = false, isFavorite = false, isMuted = false;
        double position = 0, duration = 0;
        Date positionDate = 0;
        juce::Image artwork; // null when there is none
        std::vector<WidgetAPIClient::LyricLine> lyrics;
        std::optional<int> lyricCurrentIndex;

        DateRange progressRange() const;
        DateRange elapsedTextRange() const;
        // The line current at a date: the last whose time lies at most lyricAdvanceTime after
        // the elapsed time.
        std::optional<int> lyricIndex (Date at) const;
    };

    struct Content
    {
        enum class Kind
        {
            track,
            appNotRunning,
            noTrack
        };
        Kind kind = Kind::noTrack;
        std::optional<TrackInfo> info; // set for track only
    };

    Date date = 0;
    Content content;
    bool immersiveStyle = false;
};

struct ReloadPolicy
{
    enum class Kind
    {
        atEnd,
        after
    };
    Kind kind = Kind::after;
    Date date = 0; // for after
};

struct Timeline
{
    std::vector<NowPlayingEntry> entries;
    ReloadPolicy policy;
};

// Where the provider gets the player's state; the HTTP client in the program, fakes in tests.
struct PlayerSource
{
    virtual ~PlayerSource() = default;
    virtual WidgetAPIClient::Result<WidgetAPIClient::NowPlaying> fetchNowPlaying() = 0;
    virtual std::optional<juce::MemoryBlock> fetchArtwork (const juce::String& path) = 0;
    virtual std::optional<std::vector<WidgetAPIClient::LyricLine>> fetchLyrics() = 0;
};

struct HttpPlayerSource final : PlayerSource
{
    WidgetAPIClient::Result<WidgetAPIClient::NowPlaying> fetchNowPlaying() override { return WidgetAPIClient::fetchNowPlaying(); }
    std::optional<juce::MemoryBlock> fetchArtwork (const juce::String& path) override { return WidgetAPIClient::fetchArtwork (path); }
    std::optional<std::vector<WidgetAPIClient::LyricLine>> fetchLyrics() override { return WidgetAPIClient::fetchLyrics(); }
};

using Clock = std::function<Date()>;
Date systemNow();

// Builds the widget's entries from the player's state. Calls block on the network: run them
// on a worker thread.
class NowPlayingProvider
{
public:
    static constexpr double defaultReloadSeconds = 900.0;
    static constexpr int thumbnailMaxPixels = 256;
    // Covers are far smaller; a header declaring more is refused before decoding.
    static constexpr juce::int64 maxArtworkPixels = (juce::int64) 8192 * 8192;

    NowPlayingProvider (PlayerSource& source, Clock clock);

    NowPlayingEntry placeholder() const;
    NowPlayingEntry snapshot (WidgetFamily family, const NowPlayingOptions& options, bool isPreview);
    Timeline timeline (WidgetFamily family, const NowPlayingOptions& options);
    NowPlayingEntry loadEntry (WidgetFamily family, const NowPlayingOptions& options);

    static std::vector<NowPlayingEntry> makeLyricTimedEntries (const NowPlayingEntry& entry,
                                                               const NowPlayingEntry::TrackInfo& info);
    // Built once per process, dated by the clock of its first use.
    static const NowPlayingEntry& sampleEntry (const Clock& clock);
    // The cover reduced to at most 256 px on its longer side, orientation applied; null for
    // bytes that are not a safe image.
    static juce::Image makeThumbnail (const void* data, size_t size);

private:
    PlayerSource& source;
    Clock clock;
};
} // namespace glimpsel
