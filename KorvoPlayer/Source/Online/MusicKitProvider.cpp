#include "Online/MusicKitProvider.h"
#include "Utils/LogLine.h"

#include "Online/AppleMusicArtwork.h"
#include "Utils/ErrorLogger.h"

#include <cstdlib>
#include <cstring>

namespace korvo::applemusic
{
namespace
{
constexpr int workerCount = 8;

juce::var relationshipFirst (const juce::var& resource, const char* name)
{
    auto items = rawItems (rawObj (rawObj (resource.getProperty ("relationships", {})).getProperty (name, {})));
    return items.isEmpty() ? juce::var() : items.getFirst();
}
} // namespace

juce::String notAvailableAnswer() { return R"({"error":"Apple Music is not available on this system"})"; }

namespace
{
void deliverText (TBMusicKitCallback callback, void* ctx, const juce::String& textToSend)
{
    if (callback == nullptr)
        return;
    const auto* utf8 = textToSend.toRawUTF8();
    const auto size = std::strlen (utf8) + 1;
    auto* copy = static_cast<char*> (std::malloc (size));
    if (copy == nullptr)
        return;
    std::memcpy (copy, utf8, size);
    callback (copy, ctx);
}
} // namespace

void CallbackBox::deliver (const juce::String& textToSend) const
{
    deliverText (callback, ctx, MusicKitProvider::shared().withoutTokens (textToSend));
}

void CallbackBox::deliverValue (const juce::var& value) const
{
    const auto text = MusicKitProvider::shared().withoutTokens (jsonString (value));
    if (value.getDynamicObject() != nullptr && value.hasProperty ("error"))
    {
        // Without a token every call answers "not available": expected, not a fault.
        if (text.contains ("not available on this system"))
            korvo::logLine ("[AppleMusic] answered " + text.substring (0, 400));
        else
            ErrorLogger::logTagged ("AppleMusic", "answered " + text.substring (0, 400));
    }
    deliverText (callback, ctx, text);
}

void CallbackBox::deliverError (const ApiError& error) const { deliverValue (object ({ { "error", error.description() } })); }

//==============================================================================
namespace
{
std::atomic<MusicKitProvider*> sharedInstance { nullptr };
}

MusicKitProvider& MusicKitProvider::shared()
{
    static MusicKitProvider* instance = [] { auto* p = new MusicKitProvider(); sharedInstance = p; return p; }(); // lives to the end: late jobs find it
    return *instance;
}

void MusicKitProvider::shutdownIfStarted()
{
    if (auto* p = sharedInstance.load())
        p->shutdown();
}

MusicKitProvider::MusicKitProvider()
    : alive (std::make_shared<std::atomic<bool>> (true)),
      pool (std::make_unique<juce::ThreadPool> (workerCount)),
      configSource (&WebApiConfig::fromSettingsAndSecrets)
{
}

MusicKitProvider::~MusicKitProvider() { shutdown(); }

void MusicKitProvider::setConfigSource (std::function<WebApiConfig()> source)
{
    configSource = std::move (source);
    reloadConfig();
}

void MusicKitProvider::reloadConfig()
{
    config.reset();
    cachedStorefront.clear();
    ++configGeneration;
}

void MusicKitProvider::post (std::function<void()> fn)
{
    juce::MessageManager::callAsync ([flag = alive, fn = std::move (fn)]
    {
        if (flag->load())
            fn();
    });
}

juce::String MusicKitProvider::withoutTokens (juce::String text) const
{
    for (const auto& token : loadedTokens)
        if (text.contains (token))
            text = text.replace (token, "[token]");
    return text;
}

void MusicKitProvider::withConfig (std::function<void (const WebApiConfig&)> then)
{
    if (config)
    {
        then (*config);
        return;
    }
    configWaiters.push_back (std::move (then));
    if (configWaiters.size() > 1)
        return;
    if (pool == nullptr)
        return; // shut down
    const auto generation = configGeneration;
    auto source = configSource;
    pool->addJob ([this, source, generation, flag = alive]
    {
        auto loaded = source ? source() : WebApiConfig();
        if (! flag->load())
            return;
        post ([this, loaded, generation]
        {
            if (generation == configGeneration)
                config = loaded;
            // Real tokens are long; a few characters would cut ordinary words out of answers.
            for (const auto& token : { loaded.developerToken, loaded.userToken })
                if (token.length() >= 8 && std::find (loadedTokens.begin(), loadedTokens.end(), token) == loadedTokens.end())
                    loadedTokens.push_back (token);
            auto waiters = std::move (configWaiters);
            configWaiters.clear();
            for (auto& w : waiters)
                w (loaded);
        });
    });
}

void MusicKitProvider::musicData (const WebApiConfig& cfg, const juce::String& url, const juce::String& method,
                                  std::optional<juce::MemoryBlock> body, std::function<void (const WebResponse&)> then)
{
    if (isShutDown())
        return;
    pool->addJob ([this, cfg, url, method, body = std::move (body), then = std::move (then), flag = alive]() mutable
    {
        auto response = musicDataBlocking (cfg, url, method, body, [flag] { return ! flag->load(); });
        if (! flag->load())
            return;
        post ([then = std::move (then), response = std::move (response)] { then (response); });
    });
}

void MusicKitProvider::request (const WebApiConfig& cfg, const juce::String& path, const Query& query, const juce::String& method,
                                std::optional<juce::MemoryBlock> body, std::function<void (const WebResponse&)> then)
{
    auto url = apiURL (cfg, path, query);
    if (auto* error = std::get_if<ApiError> (&url))
    {
        WebResponse failed;
        failed.error = *error;
        post ([then = std::move (then), failed] { then (failed); });
        return;
    }
    musicData (cfg, std::get<juce::String> (url), method, std::move (body), std::move (then));
}

void MusicKitProvider::offThread (std::function<juce::var()> work, std::function<void (const juce::var&)> then)
{
    if (isShutDown())
        return;
    pool->addJob ([this, work = std::move (work), then = std::move (then), flag = alive]() mutable
    {
        auto result = work();
        if (flag->load())
            post ([then = std::move (then), result] { then (result); });
    });
}

void MusicKitProvider::storefront (const WebApiConfig& cfg, std::function<void (const juce::String&)> then)
{
    if (cachedStorefront.isNotEmpty())
        return then (cachedStorefront);
    if (cfg.userToken.isEmpty())
        return then ("US"); // me/ needs the user; the catalog then serves the default store
    storefrontWaiters.push_back (std::move (then));
    if (storefrontWaiters.size() > 1)
        return;
    const auto generation = configGeneration;
    request (cfg, "me/storefront", {}, "GET", std::nullopt, [this, generation] (const WebResponse& r)
    {
        juce::String code;
        if (r.isSuccess())
        {
            auto items = rawItems (parseBody (r.data));
            if (! items.isEmpty())
                code = text (items.getFirst(), "id");
        }
        if (code.isNotEmpty() && generation == configGeneration)
            cachedStorefront = code;
        auto waiters = std::move (storefrontWaiters);
        storefrontWaiters.clear();
        for (auto& w : waiters)
            w (code.isEmpty() ? juce::String ("US") : code);
    });
}

void MusicKitProvider::libraryAlbumCatalogId (const WebApiConfig& cfg, const juce::String& libraryAlbumId,
                                              std::function<void (std::optional<juce::String>)> then)
{
    request (cfg, "me/library/albums/" + encodePathSegment (libraryAlbumId), { { "include", "catalog" } }, "GET", std::nullopt,
             [then = std::move (then)] (const WebResponse& r)
    {
        if (! r.isSuccess())
            return then (std::nullopt);
        auto items = rawItems (parseBody (r.data));
        if (items.isEmpty())
            return then (std::nullopt);
        const auto linked = relationshipFirst (items.getFirst(), "catalog");
        const auto id = linked.getProperty ("id", {});
        if (! id.isString())
            return then (std::nullopt);
        then (id.toString());
    });
}

void MusicKitProvider::librarySongsCatalogIds (const WebApiConfig& cfg, juce::StringArray libraryIds, std::function<void (SongIdMap)> then)
{
    struct State
    {
        juce::StringArray ids;
        int next = 0, pending = 0;
        SongIdMap map;
        std::vector<std::pair<juce::String, juce::String>> batchAnswers;
        std::function<void (SongIdMap)> done;
        std::function<void()> runBatch;
    };
    auto state = std::make_shared<State>();
    state->ids = std::move (libraryIds);
    state->done = std::move (then);
    if (state->ids.isEmpty())
        return state->done ({});

    state->runBatch = [this, cfg, weak = std::weak_ptr<State> (state)]
    {
        auto s = weak.lock();
        if (s == nullptr)
            return;
        if (s->next >= s->ids.size())
        {
            auto done = std::move (s->done);
            auto map = std::move (s->map);
            s->runBatch = nullptr; // breaks the cycle
            return done (std::move (map));
        }
        const auto end = std::min (s->next + 8, s->ids.size());
        s->pending = end - s->next;
        s->batchAnswers.clear();
        for (int i = s->next; i < end; ++i)
        {
            const auto id = s->ids[i];
            request (cfg, "me/library/songs/" + encodePathSegment (id), { { "include", "catalog" } }, "GET", std::nullopt,
                     [s, id] (const WebResponse& r)
            {
                if (r.isSuccess())
                {
                    auto items = rawItems (parseBody (r.data));
                    if (! items.isEmpty())
                    {
                        const auto& song = items.getReference (0);
                        auto catalogId = text (rawObj (rawAttr (song).getProperty ("playParams", {})), "catalogId");
                        if (catalogId.isEmpty())
                            catalogId = text (relationshipFirst (song, "catalog"), "id");
                        if (catalogId.isNotEmpty())
                            s->batchAnswers.emplace_back (id, catalogId);
                    }
                }
                if (--s->pending == 0)
                {
                    for (const auto& [lib, cat] : s->batchAnswers)
                        s->map[lib] = cat;
                    auto run = s->runBatch;
                    if (run)
                        run();
                }
            });
        }
        s->next = end;
    };
    auto run = state->runBatch;
    run();
}

void MusicKitProvider::shutdown()
{
    alive->store (false);
    if (pool != nullptr)
        pool->removeAllJobs (true, 10000);
    // The provider itself lives to the end, but its workers must not: idle threads still
    // running while the framework's statics are destroyed at exit touch them.
    pool.reset();
}

void MusicKitProvider::restartForTests()
{
    shutdown();
    pool = std::make_unique<juce::ThreadPool> (workerCount);
    alive = std::make_shared<std::atomic<bool>> (true);
    configWaiters.clear();
    storefrontWaiters.clear();
    reloadConfig();
}

void MusicKitProvider::startJob (TBMusicKitCallback cb, void* ctx, std::function<void (BoxPtr, const WebApiConfig&)> body,
                                 std::function<juce::String()> unavailable)
{
    auto box = std::make_shared<const CallbackBox> (CallbackBox { cb, ctx });
    auto& provider = shared();
    if (provider.isShutDown())
        return;
    provider.post ([&provider, box, body = std::move (body), unavailable = std::move (unavailable)]
    {
        provider.withConfig ([box, body, unavailable] (const WebApiConfig& cfg)
        {
            if (! cfg.available())
                return box->deliver (unavailable ? unavailable() : notAvailableAnswer());
            body (box, cfg);
        });
    });
}
} // namespace korvo::applemusic
