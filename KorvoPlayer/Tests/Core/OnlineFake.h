#pragma once

// A loopback stand-in for the online metadata services: routes by path, logs every request
// with its arrival time and headers, and can hold a request open until it is torn down.

#include "KorvoPch.h"

#include <httplib.h>

#include <condition_variable>
#include <tuple>
#include <map>
#include <mutex>
#include <thread>

namespace korvotest
{
struct FakeRequest
{
    double ms = 0.0; // arrival, on the monotonic millisecond counter
    std::string path;
    std::multimap<std::string, std::string> params;
    httplib::Headers headers;

    std::string header (const char* name) const
    {
        auto it = headers.find (name);
        return it == headers.end() ? std::string() : it->second;
    }
    std::string param (const char* name) const
    {
        auto it = params.find (name);
        return it == params.end() ? std::string() : it->second;
    }
};

class OnlineFake
{
public:
    using Handler = std::function<void (const httplib::Request&, httplib::Response&)>;

    OnlineFake()
    {
        server.Get (R"(.*)", [this] (const httplib::Request& req, httplib::Response& res) { dispatch (req, res); });
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        while (! server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    ~OnlineFake() { stop(); }

    void stop()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }
        released.notify_all();
        if (thread.joinable())
        {
            server.stop();
            thread.join();
        }
    }

    juce::String url() const { return "http://127.0.0.1:" + juce::String (port); }

    // Exact path; the first matching route answers, others get 404.
    void route (const std::string& path, Handler handler)
    {
        const std::lock_guard<std::mutex> guard (lock);
        routes[path] = std::move (handler);
    }

    void json (const std::string& path, const std::string& body, int status = 200)
    {
        route (path, [body, status] (const httplib::Request&, httplib::Response& res)
        {
            res.status = status;
            res.set_content (body, "application/json");
        });
    }

    // The request is held until the fake stops.
    void stall (const std::string& path)
    {
        route (path, [this] (const httplib::Request&, httplib::Response& res)
        {
            std::unique_lock<std::mutex> guard (lock);
            released.wait (guard, [this] { return stopping; });
            res.status = 503;
        });
    }

    // The answers no client may trip over, each at "/bad/<name>" + clientPath, so that a client
    // whose address is url() + "/bad/<name>" meets it: 404, 429, 503, an empty 200, text that is
    // neither JSON nor XML, 40 MB (streamed: the fake holds none of it), a redirect loop and a
    // body cut short of its announced length.
    void badAnswers (const std::string& clientPath)
    {
        for (const auto& [name, status, body] : { std::tuple<const char*, int, const char*> { "404", 404, "missing" },
                                                  { "429", 429, "slow down" }, { "503", 503, "busy" }, { "empty", 200, "" },
                                                  { "garbage", 200, "oops, not what you asked for" } })
            json ("/bad/" + std::string (name) + clientPath, body, status);
        route ("/bad/big" + clientPath, [] (const httplib::Request&, httplib::Response& res)
        {
            // Chunked, so the client learns the size only by reading.
            res.set_chunked_content_provider ("application/json", [] (size_t offset, httplib::DataSink& sink)
            {
                static const std::string chunk (64 * 1024, '[');
                if (offset >= 40 * 1024 * 1024)
                    sink.done();
                else
                    sink.write (chunk.data(), chunk.size());
                return true;
            });
        });
        route ("/bad/loop" + clientPath, [clientPath] (const httplib::Request&, httplib::Response& res) { res.set_redirect ("/bad/loop" + clientPath); });
        route ("/bad/cut" + clientPath, [] (const httplib::Request&, httplib::Response& res)
        {
            res.set_content_provider (5000, "application/json", [] (size_t offset, size_t, httplib::DataSink& sink)
            {
                if (offset > 0)
                    return false;
                sink.write (R"({"results":[{"id":1)", 19);
                return true;
            });
        });
    }

    std::vector<FakeRequest> requests() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return log;
    }

    size_t requestCount (const std::string& path) const
    {
        size_t n = 0;
        for (const auto& r : requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

private:
    void dispatch (const httplib::Request& req, httplib::Response& res)
    {
        Handler handler;
        {
            const std::lock_guard<std::mutex> guard (lock);
            log.push_back ({ juce::Time::getMillisecondCounterHiRes(), req.path, { req.params.begin(), req.params.end() }, req.headers });
            auto it = routes.find (req.path);
            if (it != routes.end())
                handler = it->second;
        }
        if (handler)
            handler (req, res);
        else
            res.status = 404;
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    mutable std::mutex lock;
    std::condition_variable released;
    bool stopping = false;
    std::map<std::string, Handler> routes;
    std::vector<FakeRequest> log;
};
} // namespace korvotest
