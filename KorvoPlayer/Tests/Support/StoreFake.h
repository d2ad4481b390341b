#pragma once

// A loopback stand-in for the content store and the tool registry, on cpp-httplib. One class
// serves every role: the store (pages, sign-in, logout, items, points, downloads, covers), the
// registry's raw and mirror addresses, and tool archives. Every request is recorded with its
// method, path, headers, fields and uploaded files. Answers are set per "METHOD path"; a path
// ending in "*" matches by prefix. Used by the tests and by the stand-alone fake program.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvotest
{
// `query` is rebuilt from the decoded parameters, which are sorted by name: "?b=2&a=x%20y" is kept
// as "a=x y&b=2". When several parts share a name, `fields` and `files` keep the last one.
struct StoreRequest
{
    std::string method, path, query, body;
    httplib::Headers headers;
    std::map<std::string, std::string> fields;           // multipart text fields
    std::map<std::string, httplib::MultipartFormData> files;
    std::vector<std::string> partOrder;                  // names in the order they arrived

    // Gives an empty string both for an absent header and for one sent empty; hasHeader() tells
    // them apart. Names match without regard to case.
    std::string header (const char* name) const
    {
        const auto it = headers.find (name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool hasHeader (const char* name) const { return headers.find (name) != headers.end(); }
};

class StoreFake
{
public:
    using Handler = std::function<void (const httplib::Request&, httplib::Response&)>;

    // Port 0 takes any free port. If binding fails, port() is -1 and the wait below is skipped;
    // otherwise the constructor returns once the server is running, so a test can send its first
    // request at once.
    explicit StoreFake (int port = 0)
    {
        const auto any = [this] (const httplib::Request& req, httplib::Response& res) { dispatch (req, res); };
        server.Get (".*", any);
        server.Post (".*", any);
        server.set_payload_max_length (256u << 20);
        boundPort = port > 0 ? (server.bind_to_port ("127.0.0.1", port) ? port : -1) : server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        while (boundPort > 0 && ! server.is_running())
            std::this_thread::yield();
    }

    ~StoreFake() { stop(); }

    // May be called more than once: after the join the thread is no longer joinable. The
    // destructor relies on it, because the thread uses the members that are about to go.
    void stop()
    {
        if (thread.joinable())
        {
            server.stop();
            thread.join();
        }
    }

    int port() const { return boundPort; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string (boundPort); }

    // Replaces an earlier answer for the same key, and also works while the server is running.
    void route (const std::string& methodAndPath, Handler handler)
    {
        const std::lock_guard<std::mutex> g (lock);
        routes[methodAndPath] = std::move (handler);
    }

    void text (const std::string& methodAndPath, const std::string& body, const std::string& type = "text/html",
               int status = 200)
    {
        route (methodAndPath, [body, type, status] (const httplib::Request&, httplib::Response& res)
        {
            res.status = status;
            res.set_content (body, type.c_str());
        });
    }

    // Bytes sent with a length, or (announceLength false) chunked, without one.
    void bytes (const std::string& methodAndPath, std::string data, bool announceLength = true, int status = 200)
    {
        route (methodAndPath, [data = std::move (data), announceLength, status] (const httplib::Request&, httplib::Response& res)
        {
            res.status = status;
            if (announceLength)
            {
                res.set_content (data, "application/zip");
                return;
            }
            // The provider is called after the handler has returned, when dispatch()'s copy of the
            // handler and the data captured in it are gone. The shared pointer keeps the bytes
            // alive until the response is finished.
            auto shared = std::make_shared<std::string> (data);
            res.set_chunked_content_provider ("application/zip", [shared] (size_t offset, httplib::DataSink& sink)
            {
                // `offset` is what has been sent so far: 150000 bytes go out as 65536, 65536 and
                // 18928, and the next call ends the body. Empty data ends it on the first call.
                if (offset >= shared->size())
                {
                    sink.done();
                    return true;
                }
                const auto n = std::min<size_t> (65536, shared->size() - offset);
                sink.write (shared->data() + offset, n);
                return true;
            });
        });
    }

    std::vector<StoreRequest> requests() const
    {
        const std::lock_guard<std::mutex> g (lock);
        return log;
    }

    // "GET /login, POST /api/auth/logout": what a failure message shows.
    std::string describeRequests() const
    {
        std::string text;
        for (const auto& r : requests())
            text += (text.empty() ? "" : ", ") + r.method + " " + r.path;
        return "the store saw: " + (text.empty() ? std::string ("nothing") : text);
    }

    std::vector<StoreRequest> requestsTo (const std::string& path) const
    {
        std::vector<StoreRequest> hits;
        for (const auto& r : requests())
            if (r.path == path)
                hits.push_back (r);
        return hits;
    }

    void clearLog()
    {
        const std::lock_guard<std::mutex> g (lock);
        log.clear();
    }

private:
    void dispatch (const httplib::Request& req, httplib::Response& res)
    {
        StoreRequest r;
        r.method = req.method;
        r.path = req.path;
        r.body = req.body;
        r.headers = req.headers;
        for (const auto& [k, v] : req.params)
            r.query += (r.query.empty() ? "" : "&") + k + "=" + v;
        for (const auto& [name, part] : req.files)
        {
            r.partOrder.push_back (name);
            if (part.filename.empty())
                r.fields[name] = part.content;
            else
                r.files[name] = part;
        }
        // Copied out so that it runs without the lock: a handler may call route() or requests()
        // itself, and a slow one doesn't hold up other requests.
        Handler handler;
        {
            const std::lock_guard<std::mutex> g (lock);
            // Logged before any answer is made, so a client that has its response can already find
            // its request here, including one answered with 404.
            log.push_back (r);
            const auto key = req.method + " " + req.path;
            // An exact key wins over patterns. Among patterns the first in map order is taken, not
            // the longest: "GET /items/7/cover" goes to "GET /items*" even if "GET /items/7*" is
            // set, because '*' sorts before '/'.
            if (auto it = routes.find (key); it != routes.end())
                handler = it->second;
            else
                for (const auto& [pattern, h] : routes)
                    if (! pattern.empty() && pattern.back() == '*' && key.rfind (pattern.substr (0, pattern.size() - 1), 0) == 0)
                    {
                        handler = h;
                        break;
                    }
        }
        if (handler)
            handler (req, res);
        else
            res.status = 404;
    }

    httplib::Server server;
    int boundPort = -1;
    std::thread thread;
    mutable std::mutex lock;
    std::map<std::string, Handler> routes;
    std::vector<StoreRequest> log;
};
} // namespace korvotest
