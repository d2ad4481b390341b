#pragma once

#include <juce_core/juce_core.h>
#include <functional>

// The music-service bridge functions the playback engine calls to mirror and control an
// external music player. This platform has no such service: every call answers, once and
// on a worker thread, that the service is not available, so the engine's mirror stays off.
extern "C"
{
    typedef void (*TBMusicKitReply) (const char* json, void* context);

    void TBMusicKitNowPlaying (TBMusicKitReply reply, void* context);
    void TBMusicKitPlayQueueEntry (const char* entryId, TBMusicKitReply reply, void* context);
    void TBMusicKitTogglePlay (TBMusicKitReply reply, void* context);
    void TBMusicKitPause (TBMusicKitReply reply, void* context);
    void TBMusicKitSkip (int direction, TBMusicKitReply reply, void* context);
    void TBMusicKitSeek (TBMusicKitReply reply, void* context, double seconds);
    void TBMusicKitFreeString (const char* json);
}

namespace AppleMusicBridge
{
// The core's reply function for every bridge answer: `context` is a heap-allocated
// std::function<void(const juce::String&)> that this takes over; it runs on the message
// thread with the answer's text ("{}" for a null text).
void dispatchJson (const char* json, void* context);

// Heap holder for dispatchJson's context.
void* makeReplyContext (std::function<void (const juce::String&)> handler);

// The answer every call gives on this platform.
juce::String unavailableAnswer();
} // namespace AppleMusicBridge
