#pragma once

#include "WidgetAPIClient.h"

#include <functional>

namespace glimpsel
{
// The kinds under which the widget and its four controls are known; reload requests name them.
namespace WidgetKinds
{
inline constexpr const char* nowPlaying = "com.quarnex.korvoplayer.Glimpsel";
inline constexpr const char* playPauseControl = "com.quarnex.korvoplayer.control.playPause";
inline constexpr const char* nextTrackControl = "com.quarnex.korvoplayer.control.nextTrack";
inline constexpr const char* favoriteControl = "com.quarnex.korvoplayer.control.favorite";
inline constexpr const char* muteControl = "com.quarnex.korvoplayer.control.mute";
} // namespace WidgetKinds

// Who carries out reload requests: the widget host in the program, a recorder in tests.
struct SurfaceReloader
{
    virtual ~SurfaceReloader() = default;
    virtual void reloadTimelines (const juce::String& kind) = 0;
    virtual void reloadControls (const juce::String& kind) = 0;
    // Controls can be reloaded on every desktop this program runs on.
    virtual bool controlsAvailable() const { return true; }
};

// Refresh requests for what shows playback state. Thread-safe as far as the reloader is.
namespace PlaybackSurfaces
{
void reload (SurfaceReloader&);
void reloadWidget (SurfaceReloader&);
void reloadControls (SurfaceReloader&);
} // namespace PlaybackSurfaces

// The player's HTTP API as the intents use it; WidgetAPIClient in the program.
struct PlayerCommands
{
    virtual ~PlayerCommands() = default;
    virtual bool post (const juce::String& path) = 0;
    virtual bool postJSON (const juce::String& path, const juce::var& body) = 0;
    virtual WidgetAPIClient::Result<WidgetAPIClient::NowPlaying> fetchNowPlaying() = 0;
};

struct HttpPlayerCommands final : PlayerCommands
{
    bool post (const juce::String& path) override { return WidgetAPIClient::post (path); }
    bool postJSON (const juce::String& path, const juce::var& body) override { return WidgetAPIClient::postJSON (path, body); }
    WidgetAPIClient::Result<WidgetAPIClient::NowPlaying> fetchNowPlaying() override { return WidgetAPIClient::fetchNowPlaying(); }
};

// What a button or a control runs. Each blocks for its HTTP exchanges (at most two): run on a
// worker. None fails outward; a refused or failed request only changes what is refreshed.
struct Intent
{
    enum class Kind
    {
        playPause,
        nextTrack,
        previousTrack,
        toggleFavorite,
        toggleMute,
        seek,
        setFavorite,
        setMute
    };
    Kind kind = Kind::playPause;
    double offsetSeconds = 0; // seek
    bool value = false;       // setFavorite, setMute

    static Intent seek (double offset) { return { Kind::seek, offset, false }; }
    static Intent set (Kind k, bool v) { return { k, 0, v }; }

    static juce::String title (Kind);
    void perform (PlayerCommands&, SurfaceReloader&) const;
};

// The position a seek asks for: the fetched position plus the offset, inside [0, max(duration, 0)].
double seekTarget (double position, double duration, double offset);
} // namespace glimpsel
