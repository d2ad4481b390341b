#include "Platform/AppleMusicBridge.h"
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace AppleMusicBridge
{
namespace
{
using Handler = std::function<void (const juce::String&)>;

// Contexts handed out and not answered yet. A job the quit dropped never answers (after a quit
// nothing calls back); what it still holds is freed when the program ends.
struct Outstanding
{
    std::mutex lock;
    std::unordered_set<Handler*> handlers;
    ~Outstanding()
    {
        for (auto* h : handlers)
            delete h;
    }
};

Outstanding& outstanding()
{
    static Outstanding o;
    return o;
}
} // namespace

void* makeReplyContext (Handler handler)
{
    auto* h = new Handler (std::move (handler));
    auto& o = outstanding();
    const std::lock_guard<std::mutex> g (o.lock);
    o.handlers.insert (h);
    return h;
}


void dispatchJson (const char* json, void* context)
{
    const juce::String text = json != nullptr ? juce::String::fromUTF8 (json) : juce::String ("{}");
    if (json != nullptr)
        TBMusicKitFreeString (json);

    auto* raw = static_cast<Handler*> (context);
    {
        auto& o = outstanding();
        const std::lock_guard<std::mutex> g (o.lock);
        o.handlers.erase (raw);
    }
    std::unique_ptr<Handler> handler (raw);
    if (handler == nullptr || ! *handler)
        return;

    auto fn = std::move (*handler);
    juce::MessageManager::callAsync ([fn = std::move (fn), text] { fn (text); });
}
} // namespace AppleMusicBridge

extern "C" void TBMusicKitFreeString (const char* json) { std::free (const_cast<char*> (json)); }
