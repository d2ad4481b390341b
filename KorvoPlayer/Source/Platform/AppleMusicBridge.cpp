#include "Platform/AppleMusicBridge.h"
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
const char* copyText (const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8) + 1;
    auto* copy = static_cast<char*> (std::malloc (size));
    if (copy != nullptr)
        std::memcpy (copy, utf8, size);
    return copy;
}

// Answers later, on a thread of its own, as the real bridge does.
void answerLater (const juce::String& json, TBMusicKitReply reply, void* context)
{
    if (reply == nullptr)
        return;
    std::thread ([json, reply, context] { reply (copyText (json), context); }).detach();
}
} // namespace

namespace AppleMusicBridge
{
juce::String unavailableAnswer()
{
    return R"({"ok":false,"state":"unavailable","error":"Apple Music is not available on this system"})";
}

void* makeReplyContext (std::function<void (const juce::String&)> handler)
{
    return new std::function<void (const juce::String&)> (std::move (handler));
}

void dispatchJson (const char* json, void* context)
{
    const juce::String text = json != nullptr ? juce::String::fromUTF8 (json) : juce::String ("{}");
    if (json != nullptr)
        TBMusicKitFreeString (json);

    std::unique_ptr<std::function<void (const juce::String&)>> handler (
        static_cast<std::function<void (const juce::String&)>*> (context));
    if (handler == nullptr || ! *handler)
        return;

    auto fn = std::move (*handler);
    juce::MessageManager::callAsync ([fn = std::move (fn), text] { fn (text); });
}
} // namespace AppleMusicBridge

extern "C"
{
void TBMusicKitNowPlaying (TBMusicKitReply reply, void* context) { answerLater (AppleMusicBridge::unavailableAnswer(), reply, context); }
void TBMusicKitPlayQueueEntry (const char*, TBMusicKitReply reply, void* context) { answerLater (AppleMusicBridge::unavailableAnswer(), reply, context); }
void TBMusicKitTogglePlay (TBMusicKitReply reply, void* context) { answerLater (AppleMusicBridge::unavailableAnswer(), reply, context); }
void TBMusicKitPause (TBMusicKitReply reply, void* context) { answerLater (AppleMusicBridge::unavailableAnswer(), reply, context); }
void TBMusicKitSkip (int, TBMusicKitReply reply, void* context) { answerLater (AppleMusicBridge::unavailableAnswer(), reply, context); }
void TBMusicKitSeek (TBMusicKitReply reply, void* context, double) { answerLater (AppleMusicBridge::unavailableAnswer(), reply, context); }
void TBMusicKitFreeString (const char* json) { std::free (const_cast<char*> (json)); }
}
