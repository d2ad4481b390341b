#pragma once

#include "KorvoPch.h"
#include "Platform/DBus.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;

namespace PlatformUtils
{
// The system media keys and now-playing information on this platform: an MPRIS player
// ("org.mpris.MediaPlayer2.korvoplayer", object "/org/mpris/MediaPlayer2") on the session bus.
// Desktop shells bind the media keys to it. Message thread only; it follows the engine as one of
// its playback listeners, and its Player methods drive the engine.
class SystemMediaTransportControls : public PlaybackStateListener
{
public:
    static constexpr const char* busName = "org.mpris.MediaPlayer2.korvoplayer";
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
    static constexpr const char* rootInterface = "org.mpris.MediaPlayer2";
    static constexpr const char* noTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

    explicit SystemMediaTransportControls (PlaybackEngine& engine);
    ~SystemMediaTransportControls() override;

    // Connects to the session bus, exports the player and takes the name. False without a bus
    // or when another process holds the name (logged once; the media keys are then off).
    bool initialize();
    // From now on the Player methods reach the engine (before, they answer an error).
    void setupPlaybackCallbacks();
    // Leaves the bus: the name goes, and with it the now-playing information shells show.
    void release();
    bool isActive() const noexcept { return bus != nullptr; }

    // Raise: bring the main window up. Quit: end the player as its own quit does. OpenUri with
    // a local file: play it.
    std::function<void()> onRaise;
    std::function<void()> onQuit;
    std::function<void (const juce::String& path)> onOpenFile;

    // The state the bus sees, as the properties read.
    juce::String getPlaybackStatus() const;
    juce::String getTrackId() const;

    // PlaybackStateListener
    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onPlaybackStopped() override;
    void onSeeked (double positionSeconds) override;
    void onCurrentFileChanged (const MusicFile&, int index) override;
    void onVolumeChanged (float linearVolume) override;
    void onPlaybackModeChanged (int mode) override;
    void onStreamTitleChanged (const juce::String& url, const juce::String& title) override;
    void onNetworkStreamFailed (const juce::String& url, const juce::String& station) override;
    void onAlbumArtLoaded (const juce::Image&) override;

private:
    using Value = korvo::dbus::Value;
    using Message = korvo::dbus::Message;

    void handleCall (const Message& call);
    void handlePlayerCall (const Message& call, const juce::String& member);
    std::optional<Value> getProperty (const juce::String& interface, const juce::String& name) const;
    std::vector<std::pair<juce::String, Value>> allProperties (const juce::String& interface) const;
    Value buildMetadata() const;
    // A file:// URL of the track's cover in the cover cache; empty when none is stored.
    juce::String coverUrlFor (const MusicFile& track) const;
    // A cover the player shows but the cache does not hold (a file from outside the library has
    // no stored cover): stored there on a thread of its own, then published.
    void storeCover (const MusicFile& track, const juce::Image& image);
    // The play mode a LoopStatus or Shuffle value written by a client asks for.
    int modeForLoopStatus (const juce::String& status) const;
    int modeForShuffle (bool shuffle) const;
    double lengthSeconds() const;
    // Sends PropertiesChanged for what differs from what the bus was told last.
    void publishChanges();
    void emitPropertiesChanged (std::vector<std::pair<juce::String, Value>> changed);
    void reply (const Message& call, const Message& answer);

    PlaybackEngine& engine;
    std::unique_ptr<korvo::dbus::Connection> bus;
    bool callbacksReady = false;
    // Set by a stop, for the track it stopped: a track that comes in later without a start (the
    // restored one, the one back after the radio) waits paused, not stopped.
    bool stopped = true;
    juce::String stoppedTrack;
    juce::String lastStatus, lastMetadataKey;
    // The track the bus knows: each track that becomes current takes the next serial, which its
    // id carries, so an id sent for an earlier track (one the list gave the same place) is stale.
    struct CurrentEntry
    {
        bool stream = false;
        juce::String path;
        int index = -1;
        juce::uint64 serial = 0;
    };
    mutable std::optional<CurrentEntry> entry;
    mutable juce::uint64 nextSerial = 0;
    mutable juce::String artPath, artKey, artUrl;
    mutable juce::uint64 artGeneration = 0;
    std::unique_ptr<juce::ThreadPool> coverWriter; // made at the first cover stored
    std::shared_ptr<bool> alive = std::make_shared<bool> (true); // message thread only
    // The program icon's cover and progress ring follow the track once a second while it plays.
    void updateTile();
    struct TileTimer : juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    } tileTimer;
};
} // namespace PlatformUtils
