#include "Support/TestUtil.h"
#include "RemoteRig.h"
#include "Support/LanNamespaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <numeric>

using namespace remotetest;

// Hostile peers of the remote server: bodies nested past any sane depth, bodies far too large,
// and many clients that start a request and never finish it or never read what they are sent.
// The peers come from loopback and, where the test may make network namespaces (root), from
// other addresses over a veth pair, with LAN access on.
namespace
{
using korvotest::LanNamespaces;
using korvotest::runShell;
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point t0) { return std::chrono::duration<double, std::milli> (Clock::now() - t0).count(); }

std::string nested (const std::string& open, const std::string& close, int depth, const std::string& inner = {})
{
    std::string s;
    s.reserve ((open.size() + close.size()) * (size_t) depth + inner.size());
    for (int i = 0; i < depth; ++i)
        s += open;
    s += inner;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

// Starts a new peak: VmHWM then rises only with what comes after.
void resetPeakRss()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
}

// A connected TCP socket to host:port, made in the namespace `ns` (-1: the caller's) from the
// source address `from` (empty: any). -1 when the connection failed.
int connectTo (const std::string& host, int port, int ns = -1, const std::string& from = {})
{
    auto make = [&]
    {
        if (ns >= 0 && ::setns (ns, CLONE_NEWNET) != 0)
            return -1;
        int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in a {};
        a.sin_family = AF_INET;
        if (! from.empty())
        {
            ::inet_pton (AF_INET, from.c_str(), &a.sin_addr);
            if (::bind (fd, (sockaddr*) &a, sizeof (a)) != 0)
                return ::close (fd), -1;
        }
        a.sin_port = htons ((uint16_t) port);
        ::inet_pton (AF_INET, host.c_str(), &a.sin_addr);
        if (::connect (fd, (sockaddr*) &a, sizeof (a)) != 0)
            return ::close (fd), -1;
        return fd;
    };
    if (ns < 0)
        return make();
    int fd = -1;
    std::thread ([&] { fd = make(); }).join(); // the thread's namespace ends with it; the socket stays
    return fd;
}

bool sendAll (int fd, const char* data, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        auto n = ::send (fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

bool sendAll (int fd, const std::string& s) { return sendAll (fd, s.data(), s.size()); }

// Reads until the peer closes, `enough` says stop, or the time is up.
std::string readFor (int fd, int timeoutMs, std::function<bool (const std::string&)> enough = {})
{
    std::string out;
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
    char buf[8192];
    while (! (enough && enough (out)))
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();
        pollfd p { fd, POLLIN, 0 };
        if (left <= 0 || ::poll (&p, 1, (int) left) <= 0)
            break;
        auto n = ::recv (fd, buf, sizeof (buf), 0);
        if (n <= 0)
            break;
        out.append (buf, (size_t) n);
    }
    return out;
}

int statusOf (const std::string& reply)
{
    return reply.rfind ("HTTP/1.1 ", 0) == 0 ? std::atoi (reply.c_str() + 9) : -1;
}

bool hasHead (const std::string& s) { return s.find ("\r\n\r\n") != std::string::npos; }

std::string head (const std::string& method, const std::string& target, const std::string& host, int port,
                  const std::string& token, const std::string& extra = {})
{
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string (port) + "\r\n"
         + (token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n") + extra;
}

std::string webSocketHead (const std::string& target, const std::string& host, int port)
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string (port)
         + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

// One masked client frame.
std::string clientFrame (int opcode, const std::string& payload)
{
    std::string f;
    f.push_back ((char) (0x80 | opcode));
    if (payload.size() < 126)
        f.push_back ((char) (0x80 | payload.size()));
    else
    {
        f.push_back ((char) (0x80 | 126));
        f.push_back ((char) ((payload.size() >> 8) & 0xff));
        f.push_back ((char) (payload.size() & 0xff));
    }
    const char mask[4] = { 0x11, 0x22, 0x33, 0x44 };
    f.append (mask, 4);
    for (size_t i = 0; i < payload.size(); ++i)
        f.push_back ((char) (payload[i] ^ mask[i & 3]));
    return f;
}

struct Probe
{
    int status = -1;
    double ms = 0;
};

// One now-playing request on a new connection. While attackers on loopback reconnect at once,
// a connection just opened can still be the one pushed out to make room (the server cannot tell
// it from theirs), so a client that lost its connection without an answer tries again, as
// long as its first try began less than a second ago; the whole exchange is timed.
Probe probe (const std::string& host, int port, const std::string& token, int ns = -1, const std::string& from = {})
{
    Probe p;
    const auto t0 = Clock::now();
    // A 504 means the server took the request and handed it on, but this test process's own
    // message thread got no CPU for 2 s (a loaded machine): nobody was locked out, ask again.
    int starved = 0;
    do
    {
        int fd = connectTo (host, port, ns, from);
        if (fd < 0)
            continue;
        sendAll (fd, head ("GET", "/api/v1/player/nowplaying", host, port, token, "Connection: close\r\n\r\n"));
        p.status = statusOf (readFor (fd, 20000));
        ::close (fd);
    } while ((p.status < 0 && msSince (t0) < 1000.0) || (p.status == 504 && ++starved < 3));
    p.ms = msSince (t0);
    return p;
}

std::string figures (std::vector<double> ms)
{
    if (ms.empty())
        return "none";
    std::sort (ms.begin(), ms.end());
    return "median " + juce::String (ms[ms.size() / 2], 1).toStdString() + " ms, max " + juce::String (ms.back(), 1).toStdString() + " ms";
}

//==================================================================================================
// Many clients that hold a connection without finishing: a request line and headers that
// never end, headers followed by a body that never comes, or a WebSocket that never reads.
// A connection the server ends is opened again at once, for as long as the attack runs.
struct Attack
{
    enum Kind { slowHeaders, slowBody, silentWebSocket };

    Attack (Kind k, int n, std::string host, int port, std::string token, int ns, std::string from)
        : kind (k), count (n), host (std::move (host)), port (port), token (std::move (token)), ns (ns), from (std::move (from))
    {
        thread = std::thread ([this] { loop(); });
    }

    ~Attack() { stop (true); }

    void stop (bool closeAll)
    {
        halt = true;
        if (thread.joinable())
            thread.join();
        if (closeAll)
            for (auto& fd : fds)
                if (fd >= 0)
                    ::close (std::exchange (fd, -1));
    }

    int open()
    {
        int fd = connectTo (host, port, ns, from);
        if (fd < 0)
            return -1;
        std::string start;
        if (kind == silentWebSocket)
            start = webSocketHead ("/api/v1/player/nowplaying/ws" + (token.empty() ? std::string() : "?token=" + token), host, port);
        else if (kind == slowHeaders)
            start = "GET /api/v1/player/nowplaying HTTP/1.1\r\nHost: " + host; // and never more
        else
            start = head ("POST", "/api/v1/player/volume", host, port, token, "Content-Length: 100\r\n\r\n{\"vol");
        sendAll (fd, start);
        return fd;
    }

    // Open, and not ended by the server: no FIN, reset or error seen.
    int held() const { return numHeld.load(); }

    void loop()
    {
        fds.assign ((size_t) count, -1);
        while (! halt)
        {
            int n = 0;
            for (auto& fd : fds)
            {
                if (halt)
                    break;
                if (fd >= 0)
                {
                    pollfd p { fd, POLLRDHUP, 0 };
                    if (::poll (&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
                        ::close (std::exchange (fd, -1));
                }
                if (fd < 0 && refill)
                    fd = open();
                n += fd >= 0 ? 1 : 0;
            }
            numHeld = n;
            rounds++;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    const Kind kind;
    const int count;
    const std::string host;
    const int port;
    const std::string token;
    const int ns;
    const std::string from;
    std::vector<int> fds;
    std::atomic<bool> halt { false }, refill { true };
    std::atomic<int> numHeld { 0 }, rounds { 0 };
    std::thread thread;
};
} // namespace

// Nesting past the body parser's bound is a 400 (a 413 when the body is too large for its route
// anyway), never a crash; the server goes on serving. A WebSocket client's messages are never
// parsed: a deep one changes nothing.
TEST (RemoteHostile, DeeplyNestedJsonIsRefused)
{
    RemoteRig rig;
    struct Case { const char* what; std::string target, body; int status; };
    const std::vector<Case> cases {
        { "60,000 arrays to a command", "/api/v1/player/volume", nested ("[", "]", 60000), 413 },
        { "4,000 arrays within a command's size", "/api/v1/player/volume", nested ("[", "]", 4000), 400 },
        { "nested objects in a new playlist", "/api/v1/playlists", "{\"name\":\"x\",\"trackIds\":" + nested ("{\"a\":", "}", 150000, "1") + "}", 400 },
        { "arrays in a track list", "/api/v1/player/playTracks", "{\"trackIds\":" + nested ("[", "]", 400000) + "}", 400 },
        { "nesting behind a quote in a single-quoted text", "/api/v1/playlists", "{\"name\":'\"',\"trackIds\":" + nested ("[", "]", 400000) + ",\"x\":'\"'}", 400 },
        { "one level past the bound", "/api/v1/player/volume", "{\"volume\":" + nested ("[", "]", remote::maxBodyDepth) + "}", 400 },
    };
    for (auto& c : cases)
    {
        auto reply = send (rig.port(), "POST", c.target, c.body);
        EXPECT_EQ (reply.status, c.status) << c.what << ": " << reply.body.substr (0, 200);
        EXPECT_EQ ((int) reply.json().getProperty ("code", 0), c.status) << c.what;
    }
    // Within the bound, a body is read as usual.
    EXPECT_EQ (send (rig.port(), "POST", "/api/v1/player/volume", "{\"volume\":0.5,\"x\":" + nested ("[", "]", remote::maxBodyDepth - 1) + "}").status, 200);

    // A deep text message on a WebSocket: the socket stays open and serves, the server too.
    auto sent = onWorker ([port = rig.port()]
    {
        int fd = connectTo ("127.0.0.1", port);
        sendAll (fd, webSocketHead ("/api/v1/player/nowplaying/ws", "127.0.0.1", port));
        auto upgraded = readFor (fd, 10000, hasHead);
        sendAll (fd, clientFrame (0x1, nested ("[", "]", 30000)));
        sendAll (fd, clientFrame (0x9, "still there?"));
        // the pong answering our ping: 0x8a, then the length of "still there?"
        auto rest = readFor (fd, 10000, [] (const std::string& s) { return s.find ("\x8a\x0cstill there?") != std::string::npos; });
        ::close (fd);
        return std::make_pair (statusOf (upgraded), rest.find ("\x8a\x0cstill there?") != std::string::npos);
    });
    EXPECT_EQ (sent.first, 101);
    EXPECT_TRUE (sent.second);
    EXPECT_EQ (get (rig.port(), "/api/v1/system/ping").status, 200);
}

// Bodies larger than their route takes are refused at the headers, before a byte of them is
// read; a LAN peer without the token gets its 401 the same way. The server's memory does not
// grow with what the peers send. Each peer sends its headers, waits a second for an answer,
// then sends the whole body as an attacker would.
TEST (RemoteHostile, OversizedBodiesAreRefusedAtTheHeaders)
{
    LanNamespaces lan;
    RemoteRig rig (false);
    rig.server.lanAccess = lan.ready();
    ASSERT_TRUE (rig.server.start (0));
    const auto port = rig.port();

    struct Case { const char* what; std::string target; int clients; std::uint64_t bytes; bool chunked, fromLan; int status; };
    const std::vector<Case> cases {
        { "99 MB to a command", "/api/v1/player/volume", 1, 99ull << 20, false, false, 413 },
        { "16 x 40 MB at once", "/api/v1/player/seek", 16, 40ull << 20, false, false, 413 },
        { "2 MB of track ids", "/api/v1/playlists", 4, 2ull << 20, false, false, 413 },
        { "200 MB announced", "/api/v1/player/seek", 1, 200ull << 20, false, false, 413 },
        { "an endless chunked body", "/api/v1/player/volume", 2, 200ull << 20, true, false, 413 },
        { "16 x 90 MB from a LAN peer without the token", "/api/v1/player/seek", 16, 90ull << 20, false, true, 401 },
    };
    const std::string chunk (1 << 20, 'x');
    for (auto& c : cases)
    {
        if (c.fromLan && ! lan.ready())
        {
            std::cout << "[ skipped  ] " << c.what << ": " << lan.skipReason << std::endl;
            continue;
        }
        const std::string host = c.fromLan ? "192.0.2.1" : "127.0.0.1";
        const long baseline = (long) korvotest::procStatusKb ("VmRSS:");
        resetPeakRss();
        struct Outcome { int status = -1; double answerMs = 0; std::uint64_t taken = 0; };
        auto outcomes = onWorker ([&]
        {
            std::vector<Outcome> out ((size_t) c.clients);
            std::vector<std::thread> clients;
            for (int i = 0; i < c.clients; ++i)
                clients.emplace_back ([&, i]
                {
                    auto& o = out[(size_t) i];
                    const auto t0 = Clock::now();
                    int fd = connectTo (host, port, c.fromLan ? lan.peerNs : -1, c.fromLan ? "192.0.2.2" : "");
                    if (fd < 0)
                        return;
                    sendAll (fd, head ("POST", c.target, host, port, {},
                                       c.chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                                                 : "Content-Length: " + std::to_string (c.bytes) + "\r\n\r\n"));
                    auto reply = readFor (fd, 1000, hasHead);
                    if (reply.empty())
                    {
                        // No answer yet: the server is reading the body. Send it, then read on.
                        const std::string chunkHead = "100000\r\n";
                        for (std::uint64_t sent = 0; sent < c.bytes; sent += chunk.size())
                        {
                            if ((c.chunked && ! sendAll (fd, chunkHead)) || ! sendAll (fd, chunk.data(), (size_t) std::min<std::uint64_t> (chunk.size(), c.bytes - sent))
                                || (c.chunked && ! sendAll (fd, "\r\n")))
                                break;
                            o.taken = sent + chunk.size();
                        }
                        reply = readFor (fd, 30000, hasHead);
                    }
                    o.status = statusOf (reply);
                    o.answerMs = msSince (t0);
                    ::close (fd);
                });
            for (auto& t : clients)
                t.join();
            return out;
        });
        const long peakGrowthMb = ((long) korvotest::procStatusKb ("VmHWM:") - baseline) / 1024;
        const long afterGrowthMb = ((long) korvotest::procStatusKb ("VmRSS:") - baseline) / 1024;
        std::vector<double> answers;
        std::uint64_t taken = 0;
        for (auto& o : outcomes)
        {
            EXPECT_EQ (o.status, c.status) << c.what;
            answers.push_back (o.answerMs);
            taken = std::max (taken, o.taken);
        }
        std::cout << "[ figures  ] " << c.what << ": answer " << figures (answers) << "; RSS peak +" << peakGrowthMb
                  << " MB, after +" << afterGrowthMb << " MB; body bytes a client got to send after its headers: " << taken << std::endl;
        // The refusal comes before the body: what the server holds does not grow with it.
        EXPECT_LT (peakGrowthMb, 64) << c.what;
        EXPECT_LT (afterGrowthMb, 32) << c.what;
    }
    EXPECT_EQ (get (port, "/api/v1/system/ping").status, 200);
}

// Hundreds of clients that never finish a request, or WebSockets that never read, from
// loopback or from one LAN address, held for as long as the test probes: a loopback client and
// a client with the token, from another LAN address and from the attacker's own, are served
// throughout. Silent WebSockets are dropped once they leave a ping unanswered.
TEST (RemoteHostile, SlowAndSilentClientsLockNobodyOut)
{
    LanNamespaces lan;
    if (! lan.ready())
        GTEST_SKIP() << lan.skipReason << " (the loopback attacks run in a namespace of their own too)";
    RemoteRig rig (false);
    rig.server.lanAccess = true;
    // A fifth of the product's ping and pong times: the test waits for both, twice.
    rig.server.wireLimits.webSocketPingMs = 3000;
    rig.server.wireLimits.webSocketPongMs = 2000;
    ASSERT_TRUE (rig.server.start (0));
    const auto port = rig.port();
    const auto token = remote::HttpServer::lanToken().toStdString();

    struct Case { const char* what; Attack::Kind kind; int count; bool fromLan; bool withToken; };
    const std::vector<Case> cases {
        { "260 unfinished requests from loopback", Attack::slowHeaders, 260, false, false },
        { "260 unfinished bodies from loopback", Attack::slowBody, 260, false, false },
        { "260 unfinished requests from a LAN peer without the token", Attack::slowHeaders, 260, true, false },
        { "256 WebSockets from loopback that never read", Attack::silentWebSocket, 256, false, false },
        { "256 WebSockets from a LAN peer with the token that never read", Attack::silentWebSocket, 256, true, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::string target = c.fromLan ? "192.0.2.1" : "127.0.0.1";
        Attack attack (c.kind, c.count, target, port, c.withToken ? token : std::string(), c.fromLan ? lan.peerNs : -1, c.fromLan ? "192.0.2.2" : "");
        // Every attacking connection opened once, and the server's full.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return attack.rounds.load() >= 3; }, 60000));

        struct Who { const char* name; std::string host, token, from; int ns; };
        const std::vector<Who> clients {
            { "loopback", "127.0.0.1", {}, {}, -1 },
            { "token from another LAN address", "192.0.2.1", token, "192.0.2.3", lan.peerNs },
            { "token from the attacker's address", "192.0.2.1", token, "192.0.2.2", lan.peerNs },
        };
        for (auto& who : clients)
        {
            std::vector<double> times;
            for (int i = 0; i < 10; ++i)
            {
                auto p = onWorker ([&] { return probe (who.host, port, who.token, who.ns, who.from); });
                EXPECT_EQ (p.status, 200) << who.name << " during " << c.what;
                times.push_back (p.ms);
            }
            std::cout << "[ figures  ] " << c.what << ", " << who.name << ": " << figures (times) << " (attack holds " << attack.held() << ")" << std::endl;
        }

        if (c.kind == Attack::silentWebSocket)
        {
            // A WebSocket that reads still gets in and hears from the server.
            const auto t0 = Clock::now();
            bool heard = false;
            korvotest::runMessageLoopUntil ([&]
            {
                WsClient ws (port, "/api/v1/player/nowplaying/ws");
                return heard = ws.connected() && ws.waitFor ([] (const juce::var& m) { return m["status"] == "ok"; }, 0, 5000);
            }, 30000);
            EXPECT_TRUE (heard);
            std::cout << "[ figures  ] " << c.what << ", a reading WebSocket from loopback heard the server after " << msSince (t0) << " ms" << std::endl;

            // The silent ones are dropped once they leave their ping unanswered.
            attack.refill = false;
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return attack.held() == 0; }, 60000)) << attack.held() << " still open";
        }
    }
    EXPECT_EQ (get (port, "/api/v1/system/ping").status, 200);
}

TEST (RemoteHostile, AnsweredPingHoldsItsWebSocketWhilePlayerIsBusy)
{
    RemoteRig rig (false);
    // Room for a client that has read the state and answers its pings, and one more.
    rig.server.wireLimits.maxWebSockets = 2;
    ASSERT_TRUE (rig.server.start (0));
    const auto port = rig.port();
    const std::string target = "/api/v1/player/nowplaying/ws";
    WsClient first (port, target);
    ASSERT_TRUE (first.waitFor ([] (const juce::var& m) { return m["status"] == "ok"; }));
    auto afterHead = [] (const std::string& s) { return hasHead (s) ? s.substr (s.find ("\r\n\r\n") + 4) : std::string(); };

    // From here this (message) thread runs no loop: the player's state cannot be read yet.
    const int client = connectTo ("127.0.0.1", port);
    ASSERT_GE (client, 0);
    ASSERT_TRUE (sendAll (client, webSocketHead (target, "127.0.0.1", port)));
    const auto opened = readFor (client, 10000, [&] (const std::string& s) { return afterHead (s).size() >= 2; });
    ASSERT_EQ (statusOf (opened), 101);
    ASSERT_EQ (afterHead (opened).substr (0, 2), std::string ("\x89\x00", 2)); // the server's first ping

    // The client answers and pings back: the server's answer, before the state it sends once
    // the message thread has read it, shows it has read the client's.
    ASSERT_TRUE (sendAll (client, clientFrame (0xA, {}) + clientFrame (0x9, "here")));
    const auto answer = readFor (client, 10000, [] (const std::string& s) { return s.size() >= 6; });
    EXPECT_EQ (answer.substr (0, 6), "\x8a\x04here") << "the server did not read the client while it waited for the state";

    // The server is full of clients that answer: a new one is refused, they stay.
    const int newcomer = connectTo ("127.0.0.1", port);
    ASSERT_GE (newcomer, 0);
    ASSERT_TRUE (sendAll (newcomer, webSocketHead (target, "127.0.0.1", port)));
    EXPECT_EQ (statusOf (readFor (newcomer, 10000, hasHead)), 503);
    ::close (newcomer);

    const auto later = onWorker ([&] { return readFor (client, 20000, [] (const std::string& s) { return s.find ("\"status\":\"ok\"") != std::string::npos; }); });
    EXPECT_NE ((answer + later).find ("\"status\":\"ok\""), std::string::npos) << "the client heard nothing";
    EXPECT_TRUE (first.connected());
    ::close (client);
    rig.server.stop();
}
