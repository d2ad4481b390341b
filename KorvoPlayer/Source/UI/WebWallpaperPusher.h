#pragma once

#include "KorvoPch.h"

#include <atomic>

class WebWallpaperComponent;

// Carries the player's state to one wallpaper page: the render loop hands over a snapshot per
// pass and window, the delivery on the message thread calls the page globals whose values
// changed (and the per-pass ones every time). What a page last received is kept per window in
// a PushState, cleared when the page becomes ready again so that a reloaded page gets everything.
namespace WebWallpaperPusher
{
struct PushSnapshot
{
    juce::String audioScript, title, artist;
    bool isPlaying = false;
    float colour1[4] { 0, 0, 0, 1 }, colour2[4] { 0, 0, 0, 1 };
    juce::String lyricsText, lyricsStyle, lyricsBaseColor, lyricsHighlightColor, lyricsConfig;
    double position = 0, duration = 0;
    bool forceLyrics = false, forceLyricsStyle = false, forceLyricsColors = false, forceLyricsConfig = false;
    std::function<juce::File()> coverSource;
    juce::String settingsJson;
    bool forceSettings = false;
    int radioState = 0;
    juce::String sysStatsScript, queueJson;
    juce::File queueCoverFiles[8];
    juce::String trackMetaJson, playerStateJson, safeAreaScript;
};

struct PushState
{
    bool lastPageReady = false;
    int lastLoads = 0;
    juce::String lastLyrics;
    bool lyricsSent = false;
    juce::String lastLyricsStyle;
    bool lyricsStyleSent = false;
    juce::String lastLyricsBaseColor, lastLyricsHighlightColor;
    bool lyricsColorsSent = false;
    juce::String lastLyricsConfig;
    bool lyricsConfigSent = false;
    juce::String lastSettings;
    bool settingsSent = false;
    juce::String lastSysStats, lastQueue, lastPlayerState, lastSafeArea;
};

// Render thread: counts the push and posts its delivery (a copy of the snapshot, a weak
// reference to the view); never waits. Nothing is posted without a message loop.
void pushToEntry (WebWallpaperComponent* view, PushState* state, const PushSnapshot& snapshot, std::atomic<long long>& pushCounter);
// The same with a reference made on the message thread (the render loop's: making one is not
// safe off that thread while the view may make one too).
void pushToEntry (const juce::WeakReference<WebWallpaperComponent>& view, PushState* state, const PushSnapshot& snapshot,
                  std::atomic<long long>& pushCounter);

// Message thread: the delivery itself (tests call it directly).
void deliver (WebWallpaperComponent& view, PushState& state, const PushSnapshot& snapshot);
} // namespace WebWallpaperPusher
