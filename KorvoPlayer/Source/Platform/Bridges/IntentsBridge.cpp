#include "Platform/Bridges/IntentsBridge.h"
#include "Library/MusicLibrary.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <cstdlib>
#include <cstring>
#include <future>

namespace
{
std::mutex providerLock;
std::function<korvo::intents::Host()> hostProvider;

bool hasApplication()
{
    const std::lock_guard<std::mutex> lock (providerLock);
    return hostProvider != nullptr;
}

} // namespace

bool korvo::intents::callOnMessageThreadAndWait (const std::function<void()>& fn)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return false;
    if (mm->isThisTheMessageThread())
    {
        fn();
        return true;
    }

    // The guard answers "not run" when the message is destroyed without running.
    struct Completion
    {
        std::promise<bool> promise;
        bool done = false;
        void finish (bool ran)
        {
            if (! done)
            {
                done = true;
                promise.set_value (ran);
            }
        }
        ~Completion() { finish (false); }
    };
    auto completion = std::make_shared<Completion>();
    auto result = completion->promise.get_future();
    {
        // The message holds the only other reference: dropping it unrun ends the wait.
        auto holder = std::move (completion);
        auto weakFn = fn;
        if (! juce::MessageManager::callAsync ([holder, weakFn]() mutable
                                               {
                                                   weakFn();
                                                   holder->finish (true);
                                               }))
            return false;
    }
    return result.get();
}

namespace
{
// The answer for a question about the main window: `fallback` when there is no application,
// `noWindow` when it has no main window, else what `build` writes on the message thread.
juce::String ask (const juce::String& fallback, const juce::String& noWindow, const std::function<juce::String (const korvo::intents::Host&)>& build)
{
    if (! hasApplication())
        return fallback;
    juce::String answer = noWindow;
    bool hadWindow = true;
    const bool ran = korvo::intents::callOnMessageThreadAndWait ([&]
    {
        std::function<korvo::intents::Host()> provider;
        {
            const std::lock_guard<std::mutex> lock (providerLock);
            provider = hostProvider;
        }
        const auto host = provider != nullptr ? provider() : korvo::intents::Host {};
        if (! host.isOpen())
        {
            hadWindow = false;
            return;
        }
        answer = build (host);
    });
    if (! ran)
        return fallback;
    return hadWindow ? answer : noWindow;
}

char* toCString (const juce::String& text)
{
    const auto bytes = text.getNumBytesAsUTF8();
    auto* out = static_cast<char*> (std::malloc (bytes + 1));
    if (out == nullptr)
        return nullptr;
    std::memcpy (out, text.toRawUTF8(), bytes);
    out[bytes] = 0;
    return out;
}
} // namespace

namespace korvo::intents
{
void setHostProvider (std::function<Host()> provider)
{
    const std::lock_guard<std::mutex> lock (providerLock);
    hostProvider = std::move (provider);
}

juce::var trackToVar (const MusicFile& file)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("title", file.title);
    o->setProperty ("artist", file.artist);
    o->setProperty ("album", file.album);
    o->setProperty ("genre", file.genre);
    o->setProperty ("duration", file.duration);
    o->setProperty ("filePath", file.filePath);
    return juce::var (o);
}

juce::String nowPlayingJson (PlaybackEngine& engine)
{
    const auto& file = engine.currentFile;
    const bool playing = engine.isPlaying.load();
    auto* o = new juce::DynamicObject();
    o->setProperty ("hasTrack", file.filePath.isNotEmpty());
    o->setProperty ("title", file.title);
    o->setProperty ("artist", file.artist);
    o->setProperty ("album", file.album);
    o->setProperty ("filePath", file.filePath);
    o->setProperty ("isPlaying", playing);
    o->setProperty ("isPaused", playing ? false : (engine.isSourceLoaded() || engine.pageFallbackActive.load()));
    o->setProperty ("position", engine.transportSource.getCurrentPosition());
    o->setProperty ("duration", engine.transportSource.getLengthInSeconds());
    return juce::JSON::toString (juce::var (o));
}

juce::String searchTracksJson (MusicLibrary& library, const juce::String& query, int limit)
{
    juce::Array<MusicFile> found;
    library.searchTracks (query, limit, found);
    juce::Array<juce::var> list;
    for (const auto& f : found)
        list.add (trackToVar (f));
    return juce::JSON::toString (juce::var (list));
}

juce::String trackByPathJson (MusicLibrary& library, const juce::String& path)
{
    MusicFile file;
    if (! library.findFileByPath (path, file))
        return "{}";
    return juce::JSON::toString (trackToVar (file));
}
} // namespace korvo::intents

char* TBGetNowPlaying()
{
    return toCString (ask ({}, "{}", [] (const korvo::intents::Host& h) { return korvo::intents::nowPlayingJson (*h.engine); }));
}

char* TBSearchTracks (const char* query, int32_t limit)
{
    if (query == nullptr)
        return toCString ("[]");
    const auto text = juce::String::fromUTF8 (query);
    const int n = limit >= 1 ? (int) limit : 50;
    return toCString (ask ("[]", "[]", [&] (const korvo::intents::Host& h) { return korvo::intents::searchTracksJson (*h.library, text, n); }));
}

char* TBGetTrackByPath (const char* path)
{
    if (path == nullptr)
        return toCString ("{}");
    const auto text = juce::String::fromUTF8 (path);
    return toCString (ask ("{}", "{}", [&] (const korvo::intents::Host& h) { return korvo::intents::trackByPathJson (*h.library, text); }));
}

void TBFreeCString (char* text)
{
    std::free (text);
}
