#pragma once

// A loopback stand-in for the Apple Music web API and the iTunes Search API: routes by method
// and path, records every request (method, raw target, headers, body), can delay answers, and
// counts how many requests were being served at once.

#include "KorvoPch.h"

#include "Core/OnlineFake.h"
#include "Online/MusicKitProvider.h"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace korvotest
{
// A recorded request: the metadata fake's record plus method, raw target and body.
struct ApiRequest : FakeRequest
{
    std::string method, target, body;

    bool hasHeader (const char* name) const { return headers.find (name) != headers.end(); }
};

class AppleMusicFake
{
public:
    struct Answer
    {
        int status = 200;
        std::string body;
        int delayMs = 0;
    };

    AppleMusicFake()
    {
        auto h = [this] (const httplib::Request& req, httplib::Response& res) { dispatch (req, res); };
        server.Get (R"(.*)", h);
        server.Post (R"(.*)", h);
        server.Put (R"(.*)", h);
        server.Delete (R"(.*)", h);
        server.new_task_queue = [] { return new httplib::ThreadPool (32); };
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        while (! server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    ~AppleMusicFake()
    {
        server.stop();
        if (thread.joinable())
            thread.join();
    }

    juce::String apiBase() const { return "http://127.0.0.1:" + juce::String (port) + "/v1/"; }
    juce::String itunesBase() const { return "http://127.0.0.1:" + juce::String (port) + "/it"; }

    // "GET /v1/catalog/us/search" and the like; unknown routes answer 404 with an error document.
    void answer (const std::string& methodAndPath, Answer a)
    {
        const std::lock_guard<std::mutex> g (lock);
        routes[methodAndPath] = std::move (a);
    }
    void answer (const std::string& methodAndPath, int status, std::string body) { answer (methodAndPath, Answer { status, std::move (body), 0 }); }
    // What routes nobody set answer (by default a 404 error document).
    void answerOthers (int status, std::string body)
    {
        const std::lock_guard<std::mutex> g (lock);
        others = Answer { status, std::move (body), 0 };
    }
    // Every answer waits 0..maxMs, drawn per request.
    void randomDelays (int maxMs) { randomDelayMs = maxMs; }
    void fixedDelay (int ms) { fixedDelayMs = ms; }

    std::vector<ApiRequest> requests() const
    {
        const std::lock_guard<std::mutex> g (lock);
        return log;
    }
    size_t count (const std::string& pathPrefix) const
    {
        size_t n = 0;
        for (const auto& r : requests())
            n += r.path.rfind (pathPrefix, 0) == 0 ? 1 : 0;
        return n;
    }
    int peakConcurrent() const { return peak.load(); }
    void clear()
    {
        const std::lock_guard<std::mutex> g (lock);
        log.clear();
        peak = 0;
    }

private:
    void dispatch (const httplib::Request& req, httplib::Response& res)
    {
        const int now = ++active;
        for (int p = peak.load(); now > p && ! peak.compare_exchange_weak (p, now);)
        {
        }
        Answer a;
        int delay = fixedDelayMs.load();
        {
            const std::lock_guard<std::mutex> g (lock);
            a = others;
            ApiRequest r;
            r.ms = juce::Time::getMillisecondCounterHiRes();
            r.path = req.path;
            r.params = { req.params.begin(), req.params.end() };
            r.headers = req.headers;
            r.method = req.method;
            r.target = req.target;
            r.body = req.body;
            log.push_back (std::move (r));
            if (auto it = routes.find (req.method + " " + req.path); it != routes.end())
                a = it->second;
            if (randomDelayMs > 0)
                delay += std::uniform_int_distribution<int> (0, randomDelayMs) (rng);
        }
        delay += a.delayMs;
        if (delay > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (delay));
        res.status = a.status;
        res.set_content (a.body, "application/json");
        --active;
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    mutable std::mutex lock;
    std::map<std::string, Answer> routes;
    Answer others { 404, R"({"errors":[{"status":"404","code":"40400","title":"Resource Not Found"}]})", 0 };
    std::vector<ApiRequest> log;
    std::atomic<int> active { 0 }, peak { 0 }, fixedDelayMs { 0 };
    int randomDelayMs = 0;
    std::mt19937 rng { 57 };
};

// The shared provider starts afresh and talks to this fake with both tokens, storefront "us".
inline void connectProviderWithTokens (AppleMusicFake& fake)
{
    using namespace korvo::applemusic;
    MusicKitProvider::shared().restartForTests();
    WebApiConfig cfg;
    cfg.baseUrl = fake.apiBase();
    cfg.developerToken = "DEV";
    cfg.userToken = "USER";
    MusicKitProvider::shared().setConfigSource ([cfg] { return cfg; });
    fake.answer ("GET /v1/me/storefront", 200, R"({"data":[{"id":"us","type":"storefronts"}]})");
}
} // namespace korvotest
