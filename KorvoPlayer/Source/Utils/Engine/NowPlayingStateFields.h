#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "Utils/LyricsData.h"
#include "Utils/Engine/PlaybackEngine.h"

// Builders of the JSON objects the now-playing pages receive: the full state, the local and the
// mirrored queue, and the lyrics with their timings. Stateless; run on the caller's thread.
// Texts meant for the user go through juce::translate at the time of the call.
struct NowPlayingStateFields
{
    // Filled field by field by the page host from its cached state and the engine.
    struct Input
    {
        bool hasTrack = false;
        juce::String title, artist, album, coverKey;
        int coverVer = 1;
        bool isPlaying = false;
        double progress = 0.0, positionSec = 0.0, durationSec = 0.0;
        bool isRadio = false;
        int radioState = 0; // 0 no stream, 1 connecting, 2 playing, 3 failed
        bool isAppleMusic = false;
        juce::String artworkUrl;
        int queueSize = 0;
        int activeLyric = -1;
        bool hasLyrics = false;
        int placement = 0;
        double volume = 0.0;
        bool muted = false;
        int playbackMode = 0;
        bool isFavorite = false, isVideo = false;
        juce::String format, bitrate, quality, sampleRate, lufs;
    };

    static void fill (juce::DynamicObject& target, const Input& input);
    // The first maxItems entries (all of them when maxItems is negative).
    static juce::DynamicObject* buildQueuePayload (const juce::Array<MusicFile>& queue, int currentIndex, int maxItems);
    static juce::DynamicObject* buildAppleMusicQueuePayload (const PlaybackEngine::AppleMusicMirror& mirror);
    static juce::DynamicObject* buildLyricsPayload (const LyricsData& lyrics);
};
