#include "Remote/HttpWire.h"
#include "Utils/LogLine.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace remote
{
namespace
{
juce::int64 nowMs() { return (juce::int64) juce::Time::getMillisecondCounterHiRes(); }

const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

std::string errorJson (int code, const char* message)
{
    return "{\"status\":\"error\",\"code\":" + std::to_string (code) + ",\"message\":\"" + message + "\"}";
}
} // namespace

//==================================================================================================
juce::String HttpRequest::header (const juce::String& lowerName) const
{
    auto it = headers.find (lowerName);
    return it != headers.end() ? it->second : juce::String();
}

static bool findQueryParam (const juce::String& query, const juce::String& name, juce::String& out)
{
    for (auto& pair : juce::StringArray::fromTokens (query, "&", ""))
    {
        auto key = pair.upToFirstOccurrenceOf ("=", false, false);
        if (percentDecode (key, true) == name)
        {
            out = percentDecode (pair.fromFirstOccurrenceOf ("=", false, false), true);
            return true;
        }
    }
    return false;
}

juce::String HttpRequest::queryParam (const juce::String& name) const
{
    juce::String v;
    findQueryParam (query, name, v);
    return v;
}

bool HttpRequest::hasQueryParam (const juce::String& name) const
{
    juce::String v;
    return findQueryParam (query, name, v);
}

void HttpResponse::setHeader (const juce::String& name, const juce::String& value)
{
    for (auto& h : headers)
        if (h.first.equalsIgnoreCase (name))
        {
            h.second = value;
            return;
        }
    headers.emplace_back (name, value);
}

juce::String HttpResponse::getHeader (const juce::String& name) const
{
    for (auto& h : headers)
        if (h.first.equalsIgnoreCase (name))
            return h.second;
    return {};
}

void HttpResponse::setJson (int code, const juce::String& text)
{
    status = code;
    contentType = "application/json";
    body = text.toStdString();
}

bool isLoopbackAddress (const juce::String& address)
{
    return address.startsWith ("127.") || address == "::1" || address.startsWith ("::ffff:127.");
}

juce::String percentDecode (const juce::String& text, bool plusIsSpace)
{
    auto utf8 = text.toStdString();
    std::string out;
    out.reserve (utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        auto c = utf8[i];
        if (c == '%' && i + 2 < utf8.size())
        {
            auto hi = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) utf8[i + 1]);
            auto lo = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) utf8[i + 2]);
            if (hi >= 0 && lo >= 0)
            {
                out.push_back ((char) (hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back (plusIsSpace && c == '+' ? ' ' : c);
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

//==================================================================================================
struct HttpWireServer::Connection
{
    Connection (asio::io_context& io) : socket (io) {}

    void setDeadline (int ms) { deadline.store (ms > 0 ? nowMs() + ms : 0); }
    void cut()
    {
        std::lock_guard<std::mutex> lock (fdLock);
        if (fd >= 0)
            ::shutdown (fd, SHUT_RDWR);
    }
    // No further request is read; an answer being written still goes out.
    void endReading()
    {
        std::lock_guard<std::mutex> lock (fdLock);
        if (fd >= 0)
            ::shutdown (fd, SHUT_RD);
    }
    void forgetFd()
    {
        std::lock_guard<std::mutex> lock (fdLock);
        fd = -1;
    }
    // Waiting on the peer: may be pushed out. False once it was pushed out.
    bool enterWaiting()
    {
        since = nowMs();
        int expected = working;
        return phase.compare_exchange_strong (expected, waiting) || expected == waiting;
    }
    // Work of the server's own (a route, an answer): nobody pushes it out. False when it was.
    bool enterWorking()
    {
        int expected = waiting;
        return phase.compare_exchange_strong (expected, working) || expected == working;
    }
    bool pushOut()
    {
        int expected = phase.load() == sending ? sending : waiting;
        if (! phase.compare_exchange_strong (expected, pushedOut))
            return false;
        cut();
        return true;
    }
    // Writing an answer, whose peer may stop reading it: while its writes do not move, it may
    // be pushed out as a waiting one may. False when it was pushed out meanwhile.
    bool enterSending()
    {
        lastSent = nowMs();
        int expected = working;
        return phase.compare_exchange_strong (expected, sending);
    }
    bool leaveSending()
    {
        int expected = sending;
        return phase.compare_exchange_strong (expected, working);
    }
    bool live() const { return ! finished && phase.load() != pushedOut; }

    static constexpr int waiting = 0, working = 1, pushedOut = 2, sending = 3;

    tcp::socket socket;
    std::mutex fdLock;
    int fd = -1;
    std::atomic<juce::int64> deadline { 0 };
    std::atomic<bool> finished { false };
    std::thread thread;
    juce::String peer;
    bool loopback = false;
    std::atomic<int> phase { waiting };
    std::atomic<juce::int64> since { nowMs() };
    std::atomic<bool> admitted { false }, webSocket { false };
    // When the WebSocket's unanswered ping went out; 0 while none waits.
    std::atomic<juce::int64> pingSentAt { 0 };
    std::atomic<bool> answeredPing { false };
    // When the answer being sent last moved.
    std::atomic<juce::int64> lastSent { 0 };
};

namespace
{
// One accepted WebSocket after the handshake. Frames are read without blocking into a small
// buffer (a client's messages are not used, only its control frames), and every write has a
// time limit: a peer that stops reading is dropped instead of holding its thread.
class SocketPeer final : public WebSocketPeer
{
public:
    SocketPeer (int fd, std::string alreadyRead, std::atomic<juce::int64>& pingSentAt, std::atomic<bool>& answeredPing,
                const WireLimits& limits)
        : fd (fd), input (std::move (alreadyRead)), pingSentAt (pingSentAt), answeredPing (answeredPing), limits (limits)
    {
        ping(); // at once: a peer that never reads is known within webSocketStaleMs
    }

    bool sendText (const juce::String& text) override
    {
        auto utf8 = text.toStdString();
        return open && (open = sendFrame (0x1, utf8.data(), utf8.size()));
    }

    bool pump (int ms) override
    {
        if (! open)
            return false;
        const auto sent = pingSentAt.load();
        if (sent != 0 && nowMs() - sent > limits.webSocketPongMs)
            return open = false; // not reading, or gone without a word
        if (sent == 0 && nowMs() - lastPong >= limits.webSocketPingMs && ! ping())
            return false;

        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, juce::jmax (0, ms)) <= 0)
            return open;
        char chunk[16 * 1024];
        auto n = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return open = false;
        if (n > 0)
            input.append (chunk, (size_t) n);
        return open = readFrames();
    }

    void close (int code) override
    {
        if (! open)
            return;
        const char payload[2] = { (char) ((code >> 8) & 0xff), (char) (code & 0xff) };
        sendFrame (0x8, payload, 2, 1000);
        open = false;
    }

private:
    static constexpr size_t maxFrame = 64 * 1024;

    bool ping()
    {
        pingSentAt = nowMs();
        return open = sendFrame (0x9, nullptr, 0);
    }

    // Handles every complete frame in the input; false when the connection must end.
    bool readFrames()
    {
        for (;;)
        {
            auto* b = reinterpret_cast<const unsigned char*> (input.data());
            if (input.size() < 2)
                return true;
            const int opcode = b[0] & 0x0f;
            if ((b[1] & 0x80) == 0)
                return fail (1002); // client frames are masked
            std::uint64_t length = b[1] & 0x7f;
            size_t at = 2;
            if (length >= 126)
            {
                const size_t extra = length == 126 ? 2 : 8;
                if (input.size() < at + extra)
                    return true;
                length = 0;
                for (size_t k = 0; k < extra; ++k)
                    length = (length << 8) | b[at + k];
                at += extra;
            }
            if (length > maxFrame)
                return fail (1009);
            if (input.size() < at + 4 + length)
                return true;
            const unsigned char* mask = b + at;
            at += 4;
            std::string payload (input, at, (size_t) length);
            for (size_t k = 0; k < payload.size(); ++k)
                payload[k] = (char) (payload[k] ^ mask[k & 3]);
            input.erase (0, at + (size_t) length);

            if (opcode == 0x8)
            {
                sendFrame (0x8, payload.data(), std::min<size_t> (payload.size(), 2), 1000);
                return false;
            }
            if (opcode == 0x9 && ! sendFrame (0xA, payload.data(), std::min<size_t> (payload.size(), 125)))
                return false;
            if (opcode == 0xA)
            {
                pingSentAt = 0;
                answeredPing = true;
                lastPong = nowMs();
            }
            // Text, binary and continuation frames are not used: dropped.
        }
    }

    bool fail (int code)
    {
        const char payload[2] = { (char) ((code >> 8) & 0xff), (char) (code & 0xff) };
        sendFrame (0x8, payload, 2, 1000);
        return false;
    }

    bool sendFrame (int opcode, const char* data, size_t size, int timeoutMs = -1)
    {
        std::string frame;
        frame.push_back ((char) (0x80 | opcode));
        if (size < 126)
            frame.push_back ((char) size);
        else if (size <= 0xffff)
        {
            frame.push_back ((char) 126);
            frame.push_back ((char) ((size >> 8) & 0xff));
            frame.push_back ((char) (size & 0xff));
        }
        else
        {
            frame.push_back ((char) 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.push_back ((char) (((std::uint64_t) size >> shift) & 0xff));
        }
        frame.append (data != nullptr ? data : "", size);

        const auto deadline = nowMs() + (timeoutMs >= 0 ? timeoutMs : limits.webSocketSendMs);
        for (size_t done = 0; done < frame.size();)
        {
            auto n = ::send (fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
            {
                done += (size_t) n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            const auto left = deadline - nowMs();
            if (left <= 0)
                return false; // the peer does not take what it is sent
            pollfd p { fd, POLLOUT, 0 };
            ::poll (&p, 1, (int) std::min<juce::int64> (left, 100));
        }
        return true;
    }

    int fd;
    std::string input;
    std::atomic<juce::int64>& pingSentAt;
    std::atomic<bool>& answeredPing;
    const WireLimits& limits;
    juce::int64 lastPong = nowMs();
    bool open = true;
};

bool writeAll (tcp::socket& socket, const void* data, size_t size)
{
    beast::error_code ec;
    asio::write (socket, asio::buffer (data, size), ec);
    return ! ec;
}

bool sendResponse (tcp::socket& socket, const HttpResponse& res, bool keepAlive, bool headOnly,
                   std::atomic<juce::int64>* lastSent = nullptr)
{
    const bool isFile = res.file != juce::File() && (res.fileLength >= 0 || ! res.fileParts.empty());
    auto parts = res.fileParts;
    if (isFile && parts.empty())
        parts.push_back ({ {}, res.fileOffset, res.fileLength });
    // Opened before the status line goes out, so a file gone since the route chose it is a 404.
    std::unique_ptr<juce::FileInputStream> in;
    if (isFile && ! headOnly)
    {
        in = std::make_unique<juce::FileInputStream> (res.file);
        if (in->failedToOpen() || ! in->setPosition (parts.front().offset))
        {
            static const std::string gone = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            writeAll (socket, gone.data(), gone.size());
            return false;
        }
    }
    juce::int64 length = (juce::int64) res.body.size();
    if (isFile)
    {
        length = (juce::int64) res.fileTrailer.size();
        for (auto& p : parts)
            length += (juce::int64) p.prefix.size() + p.length;
    }
    std::string head = "HTTP/1.1 " + std::to_string (res.status) + " " + reasonPhrase (res.status) + "\r\n";
    if (res.status != 204 && res.contentType.isNotEmpty())
        head += "Content-Type: " + res.contentType.toStdString() + "\r\n";
    for (auto& h : res.headers)
    {
        // A line break in a value (a tag, a name) would start a header of its own: leave it out.
        if (h.first.containsAnyOf ("\r\n") || h.second.containsAnyOf ("\r\n"))
            continue;
        head += h.first.toStdString() + ": " + h.second.toStdString() + "\r\n";
    }
    if (res.status != 204)
        head += "Content-Length: " + std::to_string (length) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (! isFile && ! headOnly)
        head += res.body;
    if (! writeAll (socket, head.data(), head.size()))
        return false;
    if (! isFile || headOnly)
        return true;

    std::vector<char> chunk (64 * 1024);
    for (auto& p : parts)
    {
        if (! writeAll (socket, p.prefix.data(), p.prefix.size()) || ! in->setPosition (p.offset))
            return false;
        for (juce::int64 left = p.length; left > 0;)
        {
            auto n = in->read (chunk.data(), (int) std::min<juce::int64> (left, (juce::int64) chunk.size()));
            if (n <= 0)
                return false; // the file shrank: the client sees a short body and the connection closes
            if (! writeAll (socket, chunk.data(), (size_t) n))
                return false;
            if (lastSent != nullptr)
                *lastSent = nowMs();
            left -= n;
        }
    }
    return writeAll (socket, res.fileTrailer.data(), res.fileTrailer.size());
}
} // namespace

//==================================================================================================
HttpWireServer::HttpWireServer (WireHooks h, WireLimits l) : hooks (std::move (h)), limits (l) {}

HttpWireServer::~HttpWireServer() { stop(); }

bool HttpWireServer::listen (const juce::String& host, int wantedPort, juce::String& error)
{
    stop();
    stopRequested = false;
    if (io == nullptr)
        io = std::make_unique<asio::io_context>();

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons ((uint16_t) juce::jlimit (0, 65535, wantedPort));
    if (::inet_pton (AF_INET, host.toRawUTF8(), &addr.sin_addr) != 1)
    {
        error = "bad listen address " + host;
        return false;
    }

    int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = juce::String ("socket: ") + juce::String (strerror (errno));
        return false;
    }
    // Address reuse only lets a restart bind past TIME_WAIT; port sharing (SO_REUSEPORT) is
    // never set, so a second server on the same port fails here.
    int one = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
    if (::bind (fd, (sockaddr*) &addr, sizeof (addr)) != 0 || ::listen (fd, 1024) != 0)
    {
        error = juce::String (strerror (errno));
        ::close (fd);
        return false;
    }
    socklen_t len = sizeof (addr);
    ::getsockname (fd, (sockaddr*) &addr, &len);
    port = ntohs (addr.sin_port);
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
    {
        error = juce::String ("eventfd: ") + juce::String (strerror (errno));
        ::close (fd);
        return false;
    }
    listenFd = fd;
    listening = true;
    acceptThread = std::thread ([this] { acceptLoop(); });
    return true;
}

void HttpWireServer::stop()
{
    stopRequested = true;
    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write (wakeFd, &one, sizeof (one));
    }
    if (acceptThread.joinable())
        acceptThread.join();
    if (listenFd >= 0)
    {
        ::close (listenFd);
        listenFd = -1;
    }
    if (wakeFd >= 0)
    {
        ::close (wakeFd);
        wakeFd = -1;
    }
    listening = false;

    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock (connectionsLock);
        open.swap (connections);
    }
    // A request being answered sends its answer (a route waiting for the message thread answers
    // 503 once the stop began); connections waiting on their peer, WebSockets among them, end now.
    for (auto& c : open)
        if (const auto phase = c->phase.load(); (phase == Connection::working || phase == Connection::sending) && ! c->webSocket.load())
            c->endReading();
        else
            c->cut();
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (limits.stopAnswerMs);
        std::unique_lock<std::mutex> hold (endedLock);
        ended.wait_until (hold, until, [&]
        {
            return std::all_of (open.begin(), open.end(), [] (const auto& c) { return c->finished.load(); });
        });
    }
    // Answers a peer does not take in time are cut.
    for (auto& c : open)
        c->cut();
    for (auto& c : open)
        if (c->thread.joinable())
            c->thread.join();
}

int HttpWireServer::numOpenConnections() const
{
    std::lock_guard<std::mutex> lock (connectionsLock);
    int n = 0;
    for (auto& c : connections)
        n += c->live() ? 1 : 0;
    return n;
}

bool HttpWireServer::reapFinished()
{
    std::vector<std::shared_ptr<Connection>> done;
    bool stillOpen = false;
    {
        std::lock_guard<std::mutex> lock (connectionsLock);
        auto now = nowMs();
        for (auto it = connections.begin(); it != connections.end();)
        {
            auto& c = *it;
            if (c->finished)
            {
                done.push_back (c);
                it = connections.erase (it);
                continue;
            }
            auto d = c->deadline.load();
            if (d != 0 && now > d)
            {
                c->deadline = 0;
                c->cut(); // a read or write that outlived its time limit
            }
            ++it;
        }
        stillOpen = ! connections.empty();
    }
    for (auto& c : done)
        if (c->thread.joinable())
            c->thread.join();
    return stillOpen;
}

bool HttpWireServer::makeRoom (const juce::String& peer, bool loopback, bool webSocket)
{
    const auto now = nowMs();
    int total = 0, fromPeer = 0;
    std::map<juce::String, int> perPeer;
    for (auto& c : connections)
        if (c->live() && c->webSocket == webSocket)
        {
            ++total;
            ++perPeer[c->peer];
            fromPeer += c->peer == peer ? 1 : 0;
        }
    const bool peerFull = ! loopback && fromPeer >= (webSocket ? limits.maxWebSocketsPerPeer : limits.maxPerPeer);
    const bool serverFull = total >= (webSocket ? limits.maxWebSockets : limits.maxConnections);
    if (! peerFull && ! serverFull)
        return true;

    // A peer at its own limit only pushes out its own connections; otherwise the one that gives
    // way is: not yet admitted, from the peer with the most connections, waiting the longest.
    // A WebSocket gives way only while its ping waits unanswered.
    // Plain connections, in order: a request begun a while ago whose headers are still not
    // complete, or an answer its peer has stopped reading; an admitted one waiting for its body
    // or its next request; one just opened (it is most likely sending its request right now).
    // WebSockets: one whose ping went unanswered for a while; one that has not yet answered
    // any ping. One that answers its pings never gives way.
    struct Candidate
    {
        Connection* connection;
        int tier, peerCount;
        juce::int64 since;
    };
    std::vector<Candidate> candidates;
    for (auto& c : connections)
    {
        if (! c->live() || c->webSocket != webSocket || (peerFull && c->peer != peer))
            continue;
        if (c->phase == Connection::sending && ! webSocket)
        {
            const auto moved = c->lastSent.load();
            if (now - moved >= limits.answerStallMs)
                candidates.push_back ({ c.get(), 0, perPeer[c->peer], moved });
            continue;
        }
        if (c->phase != Connection::waiting)
            continue;
        int tier = 0;
        juce::int64 since = c->since.load();
        if (webSocket)
        {
            since = c->pingSentAt.load();
            if (since != 0 && now - since >= limits.webSocketStaleMs)
                tier = 0;
            else if (! c->answeredPing)
                tier = 1;
            else
                continue;
        }
        else if (c->admitted)
            tier = 1;
        else
            tier = now - since >= limits.openingGraceMs ? 0 : 2;
        candidates.push_back ({ c.get(), tier, perPeer[c->peer], since });
    }
    std::sort (candidates.begin(), candidates.end(), [] (const Candidate& a, const Candidate& b)
    {
        if (a.tier != b.tier)
            return a.tier < b.tier;
        if (a.peerCount != b.peerCount)
            return a.peerCount > b.peerCount;
        return a.since < b.since;
    });
    // One that has just begun work of its own cannot be pushed out: the next one then.
    for (auto& candidate : candidates)
        if (candidate.connection->pushOut())
            return true;
    return false;
}

void HttpWireServer::acceptLoop()
{
    // One io_context only owns the sockets; all their operations are synchronous.
    auto& io = *this->io;
    juce::Thread::setCurrentThreadName ("HttpAccept");
    while (! stopRequested)
    {
        // Open connections are looked at every 50 ms (finished ones joined, overdue reads and
        // writes cut); with none the loop sleeps until a client connects or stop wakes it.
        const bool anyOpen = reapFinished();
        pollfd p[2] = { { listenFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        if (::poll (p, 2, anyOpen ? 50 : -1) <= 0 || (p[0].revents & POLLIN) == 0)
            continue;
        sockaddr_storage peer {};
        socklen_t len = sizeof (peer);
        int fd = ::accept4 (listenFd, (sockaddr*) &peer, &len, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            korvo::logLine ("[HTTP] Failed to listen on port " + juce::String (port.load()));
            listening = false;
            return;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (peer.ss_family == AF_INET)
            ::inet_ntop (AF_INET, &((sockaddr_in*) &peer)->sin_addr, text, sizeof (text));
        else if (peer.ss_family == AF_INET6)
            ::inet_ntop (AF_INET6, &((sockaddr_in6*) &peer)->sin6_addr, text, sizeof (text));

        auto c = std::make_shared<Connection> (io);
        c->peer = text;
        c->loopback = isLoopbackAddress (c->peer);
        bool room = false;
        {
            std::lock_guard<std::mutex> lock (connectionsLock);
            room = makeRoom (c->peer, c->loopback, false);
        }
        if (! room)
        {
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] auto ignored = ::send (fd, busy, sizeof (busy) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close (fd);
            continue;
        }

        beast::error_code ec;
        c->socket.assign (peer.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec)
        {
            ::close (fd);
            continue;
        }
        c->fd = fd;
        {
            std::lock_guard<std::mutex> lock (connectionsLock);
            connections.push_back (c);
        }
        c->thread = std::thread ([this, c] { serveConnection (c); });
    }
}

namespace
{
// After a refusal sent before the body was read: ends the sending side and reads a little of
// what the peer still sends, so that its kernel does not answer the refusal with a reset
// before the peer read it. Bounded in bytes and time; the rest is never read.
void closeAfterRefusal (int fd)
{
    ::shutdown (fd, SHUT_WR);
    char sink[16 * 1024];
    const auto end = nowMs() + 500;
    for (size_t total = 0; total < 256 * 1024;)
    {
        const auto left = end - nowMs();
        pollfd p { fd, POLLIN, 0 };
        if (left <= 0 || ::poll (&p, 1, (int) left) <= 0)
            break;
        auto n = ::recv (fd, sink, sizeof (sink), MSG_DONTWAIT);
        if (n <= 0)
            break;
        total += (size_t) n;
    }
}

HttpRequest requestFromHeader (const http::request_parser<http::string_body>& parser, const juce::String& peer)
{
    auto& msg = parser.get();
    HttpRequest req;
    req.method = juce::String (std::string (msg.method_string()));
    req.target = juce::String (std::string (msg.target()));
    req.path = req.target.upToFirstOccurrenceOf ("?", false, false);
    req.query = req.target.fromFirstOccurrenceOf ("?", false, false);
    for (auto& field : msg)
        req.headers[juce::String (std::string (field.name_string())).toLowerCase()] = juce::String (std::string (field.value()));
    req.peerAddress = peer;
    req.peerIsLoopback = isLoopbackAddress (peer);
    req.isWebSocketUpgrade = websocket::is_upgrade (msg);
    if (auto length = parser.content_length())
        req.announcedBodyLength = (juce::int64) std::min<std::uint64_t> (*length, (std::uint64_t) std::numeric_limits<juce::int64>::max());
    return req;
}
} // namespace

void HttpWireServer::serveConnection (std::shared_ptr<Connection> c)
{
    juce::Thread::setCurrentThreadName ("HttpConnection");
    auto& socket = c->socket;
    // Bounded: the parser keeps in it what it cannot take yet, such as a chunk's size line or
    // a trailer, whose lengths no other limit covers (an endless one grew it without end).
    beast::flat_buffer buffer (limits.maxHeaderBytes + 64 * 1024);
    beast::error_code ec;

    for (int served = 0; served < limits.maxRequestsPerConnection && ! stopRequested; ++served)
    {
        http::request_parser<http::string_body> parser;
        // Set once the request is admitted and its route known (none would refuse every body).
        parser.body_limit (std::numeric_limits<std::uint64_t>::max());
        parser.header_limit (limits.maxHeaderBytes);
        if (! c->enterWaiting())
            break;
        c->setDeadline (served == 0 ? limits.ioTimeoutMs : limits.keepAliveMs + limits.ioTimeoutMs);
        http::read_header (socket, buffer, parser, ec);

        HttpResponse refusal;
        auto refuse = [&] (int status, const char* message)
        {
            refusal = {};
            refusal.status = status;
            refusal.body = errorJson (status, message);
        };
        // The answer to a request that is not read further; the connection then ends.
        auto sendRefusal = [&]
        {
            if (! c->enterWorking())
                return;
            c->setDeadline (limits.ioTimeoutMs);
            const bool sent = sendResponse (socket, refusal, false, false);
            c->setDeadline (0);
            if (sent && c->enterWaiting())
                closeAfterRefusal (c->fd);
        };
        if (ec)
        {
            c->setDeadline (0);
            if (ec == http::error::body_limit)
                refuse (413, "Request body too large");
            else if (ec == http::error::header_limit)
                refuse (431, "Request headers too large");
            else if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset
                     && ec != asio::error::operation_aborted && ec != asio::error::shut_down && buffer.size() > 0)
                refuse (400, "Malformed request");
            if (refusal.status != 200)
                sendRefusal();
            break;
        }

        // Who asks and for how much, before a byte of the body is read.
        auto req = requestFromHeader (parser, c->peer);
        if (hooks.admit && ! hooks.admit (req, refusal))
        {
            sendRefusal();
            break;
        }
        c->admitted = true;
        const auto cap = std::min<std::uint64_t> (limits.maxBodyBytes, hooks.bodyLimit ? hooks.bodyLimit (req) : limits.maxBodyBytes);
        if (req.announcedBodyLength > 0 && (std::uint64_t) req.announcedBodyLength > cap)
        {
            refuse (413, "Request body too large");
            sendRefusal();
            break;
        }
        parser.body_limit (cap);
        if (! parser.is_done())
            http::read (socket, buffer, parser, ec);
        c->setDeadline (0);
        if (ec)
        {
            if (ec == http::error::body_limit)
                refuse (413, "Request body too large");
            else if (ec != http::error::end_of_stream && ec != http::error::partial_message && ec != asio::error::eof
                     && ec != asio::error::connection_reset && ec != asio::error::operation_aborted && ec != asio::error::shut_down)
                refuse (400, "Malformed request");
            if (refusal.status != 200)
                sendRefusal();
            break;
        }
        if (! c->enterWorking())
            break;

        auto& msg = parser.get();
        req.body = std::move (msg.body());

        if (req.isWebSocketUpgrade)
        {
            if (! hooks.acceptUpgrade || ! hooks.acceptUpgrade (req, refusal))
            {
                c->setDeadline (limits.ioTimeoutMs);
                sendResponse (socket, refusal, false, false);
                break;
            }
            bool room = false;
            {
                std::lock_guard<std::mutex> lock (connectionsLock);
                room = makeRoom (c->peer, c->loopback, true);
                if (room)
                    c->webSocket = true; // leaves the plain pool for the WebSocket one
            }
            if (! room)
            {
                refuse (503, "Too many WebSocket connections");
                c->setDeadline (limits.ioTimeoutMs);
                sendResponse (socket, refusal, false, false);
                break;
            }
            websocket::stream<tcp::socket&> ws (socket);
            c->setDeadline (limits.ioTimeoutMs);
            ws.accept (msg, ec);
            c->setDeadline (0);
            if (ec)
                break;
            // A WebSocket waits on its peer for its whole life: it may give way once stale.
            c->enterWaiting();
            const auto* leftover = static_cast<const char*> (buffer.data().data());
            SocketPeer peer (c->fd, std::string (leftover, buffer.size()), c->pingSentAt, c->answeredPing, limits);
            buffer.consume (buffer.size());
            if (hooks.serveWebSocket)
                hooks.serveWebSocket (req, peer);
            peer.close (1000);
            break;
        }

        HttpResponse res;
        try
        {
            hooks.handle (req, res);
        }
        catch (...)
        {
            res = {};
            res.status = 500;
            res.body = errorJson (500, "Internal server error");
        }
        const bool keepAlive = msg.keep_alive() && served + 1 < limits.maxRequestsPerConnection && ! stopRequested;
        c->setDeadline (juce::jmax (limits.ioTimeoutMs, (int) std::min<juce::int64> (res.fileLength / 65536 * 1000, 600000)));
        const bool ok = c->enterSending() && sendResponse (socket, res, keepAlive, req.method == "HEAD", &c->lastSent)
                     && c->leaveSending();
        c->setDeadline (0);
        if (! ok || ! keepAlive)
            break;
    }

    beast::error_code ignored;
    socket.shutdown (tcp::socket::shutdown_both, ignored);
    c->forgetFd();
    socket.close (ignored);
    {
        std::lock_guard<std::mutex> hold (endedLock);
        c->finished = true;
    }
    ended.notify_all();
}
} // namespace remote
