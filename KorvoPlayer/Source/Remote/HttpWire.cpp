#include "Remote/HttpWire.h"
#include "Utils/LogLine.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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
    void forgetFd()
    {
        std::lock_guard<std::mutex> lock (fdLock);
        fd = -1;
    }

    asio::io_context* io = nullptr;
    tcp::socket socket;
    std::mutex fdLock;
    int fd = -1;
    std::atomic<juce::int64> deadline { 0 };
    std::atomic<bool> finished { false };
    std::thread thread;
    juce::String peer;
};

namespace
{
// The sync websocket stream of one connection; reads only after poll() says a frame is there,
// so a quiet peer never holds the thread longer than the wait asked for.
class BeastPeer final : public WebSocketPeer
{
public:
    BeastPeer (websocket::stream<tcp::socket&>& s, int fd, std::function<void (int)> deadline, int pingMs)
        : ws (s), fd (fd), setDeadline (std::move (deadline)), pingMs (pingMs), lastPing (nowMs())
    {
    }

    bool sendText (const juce::String& text) override
    {
        if (! open)
            return false;
        beast::error_code ec;
        setDeadline (5000);
        ws.text (true);
        auto utf8 = text.toStdString();
        ws.write (asio::buffer (utf8), ec);
        setDeadline (0);
        if (ec)
            open = false;
        return open;
    }

    bool pump (int ms) override
    {
        if (! open)
            return false;
        if (pingMs > 0 && nowMs() - lastPing >= pingMs)
        {
            beast::error_code ec;
            setDeadline (5000);
            ws.ping ({}, ec);
            setDeadline (0);
            lastPing = nowMs();
            if (ec)
                return open = false;
        }
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, juce::jmax (0, ms)) <= 0)
            return open;
        beast::flat_buffer buffer;
        beast::error_code ec;
        setDeadline (5000);
        ws.read (buffer, ec);
        setDeadline (0);
        if (ec)
            open = false;
        return open;
    }

    void close (int code) override
    {
        if (! open)
            return;
        beast::error_code ec;
        setDeadline (2000);
        ws.close (websocket::close_reason ((std::uint16_t) code), ec);
        setDeadline (0);
        open = false;
    }

private:
    websocket::stream<tcp::socket&>& ws;
    int fd;
    std::function<void (int)> setDeadline;
    int pingMs;
    juce::int64 lastPing;
    bool open = true;
};

bool writeAll (tcp::socket& socket, const void* data, size_t size)
{
    beast::error_code ec;
    asio::write (socket, asio::buffer (data, size), ec);
    return ! ec;
}

bool sendResponse (tcp::socket& socket, const HttpResponse& res, bool keepAlive, bool headOnly)
{
    const bool isFile = res.file != juce::File() && res.fileLength >= 0;
    const juce::int64 length = isFile ? res.fileLength : (juce::int64) res.body.size();
    std::string head = "HTTP/1.1 " + std::to_string (res.status) + " " + reasonPhrase (res.status) + "\r\n";
    if (res.status != 204 && res.contentType.isNotEmpty())
        head += "Content-Type: " + res.contentType.toStdString() + "\r\n";
    for (auto& h : res.headers)
        head += h.first.toStdString() + ": " + h.second.toStdString() + "\r\n";
    if (res.status != 204)
        head += "Content-Length: " + std::to_string (length) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (! isFile && ! headOnly)
        head += res.body;
    if (! writeAll (socket, head.data(), head.size()))
        return false;
    if (! isFile || headOnly)
        return true;

    juce::FileInputStream in (res.file);
    if (in.failedToOpen() || ! in.setPosition (res.fileOffset))
        return false;
    std::vector<char> chunk (64 * 1024);
    for (juce::int64 left = length; left > 0;)
    {
        auto n = in.read (chunk.data(), (int) std::min<juce::int64> (left, (juce::int64) chunk.size()));
        if (n <= 0)
            return false; // the file shrank: the client sees a short body and the connection closes
        if (! writeAll (socket, chunk.data(), (size_t) n))
            return false;
        left -= n;
    }
    return true;
}
} // namespace

//==================================================================================================
HttpWireServer::HttpWireServer (WireHooks h, WireLimits l) : hooks (std::move (h)), limits (l) {}

HttpWireServer::~HttpWireServer() { stop(); }

bool HttpWireServer::listen (const juce::String& host, int wantedPort, juce::String& error)
{
    stop();
    stopRequested = false;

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
        error = juce::String ("socket: ") + strerror (errno);
        return false;
    }
    // Address reuse only lets a restart bind past TIME_WAIT; port sharing (SO_REUSEPORT) is
    // never set, so a second server on the same port fails here.
    int one = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
    if (::bind (fd, (sockaddr*) &addr, sizeof (addr)) != 0 || ::listen (fd, 64) != 0)
    {
        error = juce::String (strerror (errno));
        ::close (fd);
        return false;
    }
    socklen_t len = sizeof (addr);
    ::getsockname (fd, (sockaddr*) &addr, &len);
    port = ntohs (addr.sin_port);
    listenFd = fd;
    listening = true;
    acceptThread = std::thread ([this] { acceptLoop(); });
    return true;
}

void HttpWireServer::stop()
{
    stopRequested = true;
    if (acceptThread.joinable())
        acceptThread.join();
    if (listenFd >= 0)
    {
        ::close (listenFd);
        listenFd = -1;
    }
    listening = false;

    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock (connectionsLock);
        open.swap (connections);
    }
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
        n += c->finished ? 0 : 1;
    return n;
}

void HttpWireServer::reapFinished()
{
    std::vector<std::shared_ptr<Connection>> done;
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
    }
    for (auto& c : done)
        if (c->thread.joinable())
            c->thread.join();
}

void HttpWireServer::acceptLoop()
{
    // One io_context only owns the sockets; all their operations are synchronous.
    asio::io_context io;
    while (! stopRequested)
    {
        reapFinished();
        pollfd p { listenFd, POLLIN, 0 };
        if (::poll (&p, 1, 50) <= 0)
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

        if (numOpenConnections() >= limits.maxConnections)
        {
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] auto ignored = ::send (fd, busy, sizeof (busy) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close (fd);
            continue;
        }

        auto c = std::make_shared<Connection> (io);
        beast::error_code ec;
        c->socket.assign (fd < 0 ? tcp::v4() : (peer.ss_family == AF_INET6 ? tcp::v6() : tcp::v4()), fd, ec);
        if (ec)
        {
            ::close (fd);
            continue;
        }
        c->fd = fd;
        c->peer = text;
        {
            std::lock_guard<std::mutex> lock (connectionsLock);
            connections.push_back (c);
        }
        c->thread = std::thread ([this, c] { serveConnection (c); });
    }
}

void HttpWireServer::serveConnection (std::shared_ptr<Connection> c)
{
    juce::Thread::setCurrentThreadName ("HttpConnection");
    auto& socket = c->socket;
    beast::flat_buffer buffer;
    beast::error_code ec;

    for (int served = 0; served < limits.maxRequestsPerConnection && ! stopRequested; ++served)
    {
        http::request_parser<http::string_body> parser;
        parser.body_limit (limits.maxBodyBytes);
        parser.header_limit (limits.maxHeaderBytes);
        c->setDeadline (served == 0 ? limits.ioTimeoutMs : limits.keepAliveMs + limits.ioTimeoutMs);
        http::read (socket, buffer, parser, ec);
        c->setDeadline (0);

        if (ec)
        {
            HttpResponse refusal;
            if (ec == http::error::body_limit)
                refusal.body = errorJson (413, "Request body too large"), refusal.status = 413;
            else if (ec == http::error::header_limit)
                refusal.body = errorJson (431, "Request headers too large"), refusal.status = 431;
            else if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset
                     && ec != asio::error::operation_aborted && ec != asio::error::shut_down && buffer.size() > 0)
                refusal.body = errorJson (400, "Malformed request"), refusal.status = 400;
            if (refusal.status != 200)
            {
                c->setDeadline (limits.ioTimeoutMs);
                sendResponse (socket, refusal, false, false);
            }
            break;
        }

        auto& msg = parser.get();
        HttpRequest req;
        req.method = juce::String (std::string (msg.method_string()));
        req.target = juce::String (std::string (msg.target()));
        req.path = req.target.upToFirstOccurrenceOf ("?", false, false);
        req.query = req.target.fromFirstOccurrenceOf ("?", false, false);
        for (auto& field : msg)
            req.headers[juce::String (std::string (field.name_string())).toLowerCase()] = juce::String (std::string (field.value()));
        req.body = std::move (msg.body());
        req.peerAddress = c->peer;
        req.peerIsLoopback = isLoopbackAddress (c->peer);
        req.isWebSocketUpgrade = websocket::is_upgrade (msg);

        if (req.isWebSocketUpgrade)
        {
            HttpResponse refusal;
            if (! hooks.acceptUpgrade || ! hooks.acceptUpgrade (req, refusal))
            {
                c->setDeadline (limits.ioTimeoutMs);
                sendResponse (socket, refusal, false, false);
                break;
            }
            websocket::stream<tcp::socket&> ws (socket);
            ws.read_message_max (64 * 1024);
            c->setDeadline (limits.ioTimeoutMs);
            ws.accept (msg, ec);
            c->setDeadline (0);
            if (ec)
                break;
            BeastPeer peer (ws, c->fd, [c] (int ms) { c->setDeadline (ms); }, limits.webSocketPingMs);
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
        const bool ok = sendResponse (socket, res, keepAlive, req.method == "HEAD");
        c->setDeadline (0);
        if (! ok || ! keepAlive)
            break;
    }

    beast::error_code ignored;
    socket.shutdown (tcp::socket::shutdown_both, ignored);
    c->forgetFd();
    socket.close (ignored);
    c->finished = true;
}
} // namespace remote
