#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <functional>

// The music-service bridge functions the playback engine and the pages call to drive the
// Apple Music player (Online/MusicKitPlayback.cpp). Each answers once, later, on the message
// thread; this platform's player cannot play, so playback answers that it is not available.
extern "C"
{
    typedef void (*TBMusicKitReply) (const char* json, void* context);

    void TBMusicKitNowPlaying (TBMusicKitReply reply, void* context);
    void TBMusicKitPlayQueueEntry (const char* entryId, TBMusicKitReply reply, void* context);
    void TBMusicKitTogglePlay (TBMusicKitReply reply, void* context);
    void TBMusicKitPause (TBMusicKitReply reply, void* context);
    void TBMusicKitSkip (int32_t direction, TBMusicKitReply reply, void* context);
    void TBMusicKitSeek (double seconds, TBMusicKitReply reply, void* context);
    void TBMusicKitSetMode (int32_t shuffle, int32_t repeat, TBMusicKitReply reply, void* context);
    void TBMusicKitPlay (const char* id, const char* kind, TBMusicKitReply reply, void* context);
    void TBMusicKitPlayQueue (const char* idsJson, int32_t startIndex, int32_t shuffle, TBMusicKitReply reply, void* context);
    void TBMusicKitQueueInsert (const char* idsJson, int32_t position, TBMusicKitReply reply, void* context);
    void TBMusicKitFreeString (const char* json);
}

namespace AppleMusicBridge
{
// The core's reply function for every bridge answer: `context` is a heap-allocated
// std::function<void(const juce::String&)> that this takes over; it runs on the message
// thread with the answer's text ("{}" for a null text).
void dispatchJson (const char* json, void* context);

// Heap holder for dispatchJson's context; one never answered is freed when the program ends.
void* makeReplyContext (std::function<void (const juce::String&)> handler);
} // namespace AppleMusicBridge
