#include "Platform/AppleMusicBridge.h"
#include <juce_events/juce_events.h>
#include <cstdlib>

namespace AppleMusicBridge
{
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

extern "C" void TBMusicKitFreeString (const char* json) { std::free (const_cast<char*> (json)); }
