/*
 * A background thread takes connections from the listener, reads each request as far as its blank
 * line, records it, then either answers with what the route returns or parks the socket. The
 * test's thread sees the recorded requests only as copies made under the lock, and steers the loop
 * through atomic flags. The static builders make response strings that a route can return.
 */
#pragma once

#include "Torrent/TorrentError.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback HTTP server for trackers and .torrent caches: each request's path goes to `route`,
// whose answer (a whole HTTP response) is sent before the connection closes. One request at a
// time; the requests are kept. With `holdOpen` set, connections are kept open unanswered.
namespace torrenttest
{
class FakeHttp
{
public:
    using Route = std::function<std::string (const std::string& path)>;

    explicit FakeHttp (Route r) : route (std::move (r))
    {
        // Port 0 lets the system pick a free port. Listening begins before the thread starts, so
        // base() is usable once the constructor returns.
        listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this]
        {
            while (! stopping)
            {
                std::unique_ptr<juce::StreamingSocket> c (listener.waitForNextConnection());
                if (c == nullptr || stopping)
                    break;
                std::string req;
                char buf[4096];
                // Ends at the blank line, so a request body is not waited for; a client silent for
                // 5 s is handled with whatever arrived.
                while (req.find ("\r\n\r\n") == std::string::npos && c->waitUntilReady (true, 5000) == 1)
                {
                    const auto n = c->read (buf, sizeof (buf), false);
                    if (n <= 0)
                        break;
                    req.append (buf, size_t (n));
                }
                // "GET /a?x=1 HTTP/1.1" has spaces at 3 and 10, giving "/a?x=1". Without two
                // spaces the path is empty, yet still recorded and routed.
                const auto start = req.find (' ');
                const auto end = start == std::string::npos ? start : req.find (' ', start + 1);
                const auto path = end == std::string::npos ? std::string() : req.substr (start + 1, end - start - 1);
                {
                    const std::lock_guard<std::mutex> g (lock);
                    paths.push_back (path);
                    requests.push_back (req);
                }
                if (holdOpen)
                {
                    // Destroying the socket would close it, so it moves to a list that lives as
                    // long as the server.
                    held.push_back (std::move (c));
                    continue;
                }
                // Runs on the server thread with the lock released, so a route may call
                // requested().
                const auto reply = route (path);
                for (size_t sent = 0; sent < reply.size();)
                {
                    if (c->waitUntilReady (false, 5000) != 1)
                        break;
                    const auto n = torrent::sendWithoutSignal (*c, reply.data() + sent, int (std::min<size_t> (65536, reply.size() - sent)));
                    if (n < 0)
                        break;
                    sent += size_t (n);
                }
            }
        });
    }

    ~FakeHttp()
    {
        // The flag goes up before the close, so the loop sees it on waking; the join must precede
        // the members' destruction.
        stopping = true;
        listener.close();
        thread.join();
    }

    int port() const { return listener.getBoundPort(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string (port()); }
    std::vector<std::string> requested()
    {
        const std::lock_guard<std::mutex> g (lock);
        return paths;
    }
    // The whole text of the latest request, or "" before the first.
    std::string lastRequest()
    {
        const std::lock_guard<std::mutex> g (lock);
        return requests.empty() ? std::string() : requests.back();
    }

    std::atomic<bool> holdOpen { false };

    static std::string reply (const std::string& body, const std::string& status = "200 OK")
    {
        return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
    }

    // A tracker answer listing the peers (compact form).
    static std::string trackerReply (const std::vector<uint16_t>& loopbackPorts, int intervalSeconds = 60)
    {
        std::string peers;
        // Six bytes a peer, port high byte first: 6881 becomes 0x1a 0xe1. The explicit 4 keeps the
        // address's zero bytes.
        for (auto p : loopbackPorts)
            peers += std::string ("\x7f\0\0\x01", 4) + char (p >> 8) + char (p & 255);
        return reply ("d8:intervali" + std::to_string (intervalSeconds) + "e5:peers" + std::to_string (peers.size()) + ":" + peers + "e");
    }

private:
    Route route;
    juce::StreamingSocket listener;
    std::vector<std::unique_ptr<juce::StreamingSocket>> held;
    // Started in the constructor's body, when the members declared below it already exist.
    std::thread thread;
    std::atomic<bool> stopping { false };
    std::mutex lock;
    std::vector<std::string> paths, requests;
};
} // namespace torrenttest
