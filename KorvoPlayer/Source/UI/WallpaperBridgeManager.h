#pragma once

#include "KorvoPch.h"

#include "Library/MusicFile.h"
#include "Utils/Engine/PlaybackEngine.h"

class DesktopWallpaperManager;
class PlaybackBus;

// Connects the player to the desktop wallpaper: the page natives' actions, and the texts the
// pages are fed (queue, track metadata, player state, radio state, cover, accent colours,
// lyrics), each built here on the message thread from the engine's notifications and handed to
// the manager, whose render loop only copies them. Owned by the main window; made after the
// engine, the bus and the manager, destroyed before them.
class WallpaperBridgeManager : public PlaybackStateListener,
                               private juce::Timer
{
public:
    WallpaperBridgeManager (PlaybackEngine& engine, DesktopWallpaperManager& manager, PlaybackBus& bus);
    ~WallpaperBridgeManager() override;

    void rebuildQueueSnapshot();
    void rebuildTrackMetaSnapshot (const MusicFile* file);
    void rebuildPlayerStateSnapshot();
    void pushLyricsForCurrentFile();
    // The lyrics source the main window's timer last saw ("<stream>", or the file's path).
    juce::String lyricsSourceKey;

    // The texts themselves (pure; tests call them).
    // The compact queue: up to nine entries around the current one, covers of the others in
    // slots 1..8 by window order; empty without a current entry.
    static juce::String queueJson (const juce::Array<MusicFile>& queue, int current, const juce::File& coverFolder,
                                   juce::File (&slots)[8]);
    // "album" and "meta" members for the track call; empty for no file or a radio item.
    static juce::String trackMetaJson (const MusicFile* file);
    static juce::String playerStateJson (float volume, bool muted, int mode, bool favorite, bool loudness, bool exclusive);
    // Colours at (16, 16) and (32, 32) of the cover scaled to 64 x 64.
    static std::pair<juce::Colour, juce::Colour> accentColours (const juce::Image& cover);

    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onPlaybackStopped() override;
    void onLyricsLoaded (const juce::File&, bool) override;
    void onLyricsCleared() override;
    void onCurrentFileChanged (const MusicFile&, int) override;
    void onQueueChanged() override;
    void onAlbumArtLoaded (const juce::Image&) override;

private:
    void timerCallback() override;
    void sendTrackInfo (const MusicFile& file);
    juce::File coverFolder() const;

    PlaybackEngine& engine;
    DesktopWallpaperManager& manager;
    PlaybackBus& bus;
    juce::String lastPlayerStateJson, lastLyrics;

    JUCE_DECLARE_NON_COPYABLE (WallpaperBridgeManager)
};
