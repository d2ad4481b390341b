/*
 * Runs text generations against a model server on the loopback address and hands the reply to C
 * callbacks. The configured URL is checked and normalised first, then the server's model list is
 * asked for an id, and only then does a thread start that streams the reply. One static Bridge
 * holds the running generations by number, and that number doubles as the handle the caller gets.
 * A generation that ends files its own thread under `finished`, where the next start or the
 * shut-down joins it.
 */
#include "AI/OnDeviceModel.h"

#include "AI/LlmClient.h"
#include "Utils/HttpClient.h"
#include "Utils/SharedSettings.h"

#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
// Shared by the map in Bridge and by the generation's own thread, so the cancel flag stays valid
// after the map entry is erased.
struct Generation
{
    std::atomic<bool> cancel { false };
    std::thread thread;
};

struct Bridge
{
    // Guards the fields below. It is not recursive, so nothing that calls configuredUrl() may hold
    // it.
    std::mutex lock;
    std::int64_t nextId = 0;
    std::map<std::int64_t, std::shared_ptr<Generation>> running;
    // Threads of finished generations, joined by the next start or at shut-down.
    std::vector<std::thread> finished;
    // Once set it wins over the setting, even when it holds an empty string; only a reset brings
    // the setting back.
    std::optional<juce::String> testBaseUrl;

    ~Bridge() { stopAll(); }

    // Waits until `running` is empty, so a callback of a generation must not call it: that
    // generation could not end while it waits.
    void stopAll()
    {
        std::vector<std::thread> toJoin;
        {
            const std::lock_guard<std::mutex> g (lock);
            for (auto& [id, gen] : running)
                gen->cancel = true;
        }
        // Each generation moves its own thread to `finished` as it ends.
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> g (lock);
                for (auto& t : finished)
                    toJoin.push_back (std::move (t));
                finished.clear();
                // Both must be empty: threads collected in this round still have to be joined,
                // although nothing runs any more.
                if (running.empty() && toJoin.empty())
                    return;
            }
            // Joined without the lock, because a generation needs the lock to file its thread and
            // leave `running`.
            for (auto& t : toJoin)
                if (t.joinable())
                    t.join();
            toJoin.clear();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }
};

Bridge& bridge()
{
    static Bridge b;
    return b;
}

bool isLoopbackUrl (const juce::String& url)
{
    const auto host = url.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false)
                          .upToLastOccurrenceOf (":", false, false);
    return host == "127.0.0.1" || host.startsWith ("127.") || host.equalsIgnoreCase ("localhost") || host == "[::1]";
}

juce::String configuredUrl()
{
    {
        const std::lock_guard<std::mutex> g (bridge().lock);
        if (bridge().testBaseUrl)
            return *bridge().testBaseUrl;
    }
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        return settings->getValue (llm::ondevice::settingKey).trim();
    return {};
}

// Empty for an address without a scheme, such as "localhost:8080", and for a host that is not
// loopback; firstModel then gives up without a request.
juce::String baseUrl (const juce::String& configured)
{
    if (configured.isEmpty() || ! configured.containsIgnoreCase ("://") || ! isLoopbackUrl (configured))
        return {};
    return llm::LLMClientFactory::normalizeBaseUrl (configured, llm::Provider::OpenAIChat);
}

// The first model id the server lists; nullopt when it does not answer 200 within a second.
std::optional<juce::String> firstModel (const juce::String& base)
{
    if (base.isEmpty())
        return std::nullopt;
    HttpClient::Options o;
    // The caller's thread waits for this request, so connecting and reading are kept short.
    o.timeoutMs = 1000;
    o.totalTimeoutMs = 1000;
    // A redirect could lead away from the loopback address that baseUrl() checked.
    o.maxRedirects = 0;
    o.maxBodyBytes = 1024 * 1024;
    const auto r = HttpClient::get (base + "/models", o);
    if (r.statusCode != 200)
        return std::nullopt;
    // A list nested past any use names no model (the parser would run out of stack).
    const auto data = llm::parseBounded (r.body)["data"];
    // An empty list gives an empty id, not nullopt, so a server that answers still counts as
    // available.
    return data.isArray() && data.size() > 0 ? data[0]["id"].toString() : juce::String();
}

juce::String unavailableTextFor (const juce::String& configured)
{
    return "On-device model unavailable: no local model server at "
           + (configured.isNotEmpty() ? configured : juce::String ("(setting \"") + llm::ondevice::settingKey + "\" is empty)");
}
} // namespace

namespace llm::ondevice
{
void setBaseUrlForTesting (const char* url)
{
    const std::lock_guard<std::mutex> g (bridge().lock);
    if (url == nullptr)
        bridge().testBaseUrl.reset();
    else
        bridge().testBaseUrl = juce::String::fromUTF8 (url);
}

juce::String unavailableText()
{
    return unavailableTextFor (configuredUrl());
}

void shutdown()
{
    bridge().stopAll();
}
} // namespace llm::ondevice

extern "C" bool korvoAppleFoundationAvailable()
{
    return firstModel (baseUrl (configuredUrl())).has_value();
}

extern "C" void* korvoAppleFoundationGenerate (const char* prompt, const char* instructions, KorvoOnDeviceTokenFn onToken,
                                               KorvoOnDeviceDoneFn onDone, void* userCtx)
{
    // Read once, so the address tried and the address named in the error text are the same.
    const auto configured = configuredUrl();
    const auto base = baseUrl (configured);
    const auto model = prompt != nullptr ? firstModel (base) : std::nullopt;
    if (! model)
    {
        if (onDone != nullptr)
            onDone (unavailableTextFor (configured).toRawUTF8(), 0, userCtx);
        return nullptr;
    }

    llm::ProviderConfig config;
    config.provider = llm::Provider::OpenAIChat;
    config.baseUrl = base;
    config.model = *model;
    config.userAgent = "KorvoPlayer/1.0";
    llm::Request request;
    request.prompt = juce::String::fromUTF8 (prompt);
    request.systemPrompt = instructions != nullptr ? juce::String::fromUTF8 (instructions) : juce::String();

    auto& b = bridge();
    auto generation = std::make_shared<Generation>();
    // Held until the new thread object is stored in `generation`. A generation that ends at once
    // waits here for the lock and so finds its thread ready to be moved.
    const std::lock_guard<std::mutex> g (b.lock);
    // These threads filed themselves as their last step under the lock, so joining them here is
    // brief and cannot deadlock.
    for (auto& t : b.finished)
        if (t.joinable())
            t.join();
    b.finished.clear();
    // Counts from 1, so a handle is never null, which would mean that nothing started.
    const auto id = ++b.nextId;
    b.running[id] = generation;
    generation->thread = std::thread ([config, request, onToken, onDone, userCtx, id, generation]
    {
        juce::Thread::setCurrentThreadName ("On-device model");
        const auto client = llm::LLMClientFactory::create (config);
        llm::StreamControl control;
        control.shouldCancel = [generation] { return generation->cancel.load(); };
        size_t bytes = 0;
        // A cancel is noticed in two ways: by the return value after a delta, and through
        // shouldCancel.
        const auto response = client->sendStreamingRequest (request, [&] (const juce::String& delta)
        {
            bytes += delta.getNumBytesAsUTF8();
            if (onToken != nullptr)
                onToken (delta.toRawUTF8(), userCtx);
            return ! generation->cancel.load();
        }, control);
        // A finished reply without text is still a success.
        const bool ok = response.success || (response.error.isEmpty() && response.text.isEmpty());
        // Called without the lock, so the callback may start or cancel generations. The entry is
        // still in `running`, which makes stopAll() wait until the callback has returned.
        if (onDone != nullptr)
        {
            // An estimate at four bytes a token, rounded down: 10 bytes of output give 2.
            if (ok)
                onDone (nullptr, (int32_t) (bytes / 4), userCtx);
            else
                onDone (response.error.toRawUTF8(), 0, userCtx);
        }
        auto& br = bridge();
        const std::lock_guard<std::mutex> lock (br.lock);
        // The thread cannot join itself, so it moves its handle out for others to join. Without
        // the move, the last reference to the Generation would destroy a joinable std::thread,
        // which ends the program.
        if (auto it = br.running.find (id); it != br.running.end())
        {
            br.finished.push_back (std::move (it->second->thread));
            br.running.erase (it);
        }
    });
    return reinterpret_cast<void*> (static_cast<std::intptr_t> (id));
}

extern "C" void korvoAppleFoundationCancel (void* handle)
{
    if (handle == nullptr)
        return;
    // The handle is a number, not a pointer, so one whose generation has ended is simply not
    // found.
    const auto id = static_cast<std::int64_t> (reinterpret_cast<std::intptr_t> (handle));
    const std::lock_guard<std::mutex> g (bridge().lock);
    if (auto it = bridge().running.find (id); it != bridge().running.end())
        it->second->cancel = true;
}
