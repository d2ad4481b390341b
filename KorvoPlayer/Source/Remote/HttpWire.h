#pragma once

#include "KorvoPch.h"
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace boost::asio
{
class io_context;
}

// The HTTP/1.1 and WebSocket listener of the remote control: one port for both, one thread
// per open connection (a WebSocket keeps its thread for its whole life), bounded reads and
// writes. Knows nothing about routes: every request goes to the hooks.
// A request is judged on its line and headers before any body byte is read. Connections that
// wait on their peer (a request not yet complete, an idle keep-alive) hold no slot for sure:
// when the server is full, a new connection pushes out one of them: a request whose headers
// are long overdue or an answer its peer has stopped reading first, then one waiting for its
// body or its next request, from the peer holding most connections and the oldest first. An
// address other than loopback has its own limit and pushes out only its own connections.
// WebSockets have a pool of their own and are pinged; one that does not answer is closed, and
// while it has never answered, a new one may take its place.
namespace remote
{
struct HttpRequest
{
    juce::String method, target, path, query;
    std::map<juce::String, juce::String> headers; // lower-case names
    std::string body;
    juce::StringArray params; // route captures, filled by the router
    juce::String peerAddress;
    bool peerIsLoopback = false;
    bool isWebSocketUpgrade = false;
    // The body's length as announced (Content-Length), or -1 (none, or chunked).
    juce::int64 announcedBodyLength = -1;

    juce::String header (const juce::String& lowerName) const;
    // One query parameter, percent-decoded; empty when absent.
    juce::String queryParam (const juce::String& name) const;
    bool hasQueryParam (const juce::String& name) const;
};

struct HttpResponse
{
    int status = 200;
    juce::String contentType { "application/json" };
    std::string body;
    std::vector<std::pair<juce::String, juce::String>> headers;
    // A file answer: `fileLength` bytes of `file` from `fileOffset` are sent after the headers.
    juce::File file;
    juce::int64 fileOffset = 0, fileLength = -1;
    // Several ranges of `file` in one answer, sent instead of the one above when not empty:
    // each part's prefix text and then its bytes, then `fileTrailer`.
    struct FilePart
    {
        std::string prefix;
        juce::int64 offset = 0, length = 0;
    };
    std::vector<FilePart> fileParts;
    std::string fileTrailer;

    void setHeader (const juce::String& name, const juce::String& value);
    juce::String getHeader (const juce::String& name) const;
    void setJson (int code, const juce::String& text);
};

// The server side of one upgraded connection, used on the connection's own thread.
class WebSocketPeer
{
public:
    virtual ~WebSocketPeer() = default;
    virtual bool sendText (const juce::String& text) = 0;
    // Waits up to `ms` for frames from the peer and handles them (pings, pongs, close; text
    // from the client is read and dropped), and pings the peer now and then. False once the
    // connection has ended, also when the peer stopped answering pings.
    virtual bool pump (int ms) = 0;
    virtual void close (int code) = 0;
};

struct WireHooks
{
    // Judges a request on its line and headers alone, before its body is read: fills `refusal`
    // and returns false to refuse it (the connection then closes). Null admits everything.
    std::function<bool (HttpRequest&, HttpResponse& refusal)> admit;
    // The most body bytes the request's route takes; more is refused with 413 before reading.
    // Null: the limits' maxBodyBytes.
    std::function<std::uint64_t (const HttpRequest&)> bodyLimit;
    // Fills the answer of one plain request (never called for an upgrade).
    std::function<void (HttpRequest&, HttpResponse&)> handle;
    // For an upgrade request: fills `refusal` and returns false to refuse it with that answer.
    std::function<bool (HttpRequest&, HttpResponse& refusal)> acceptUpgrade;
    // Serves an accepted upgrade until it returns; the connection then closes.
    std::function<void (HttpRequest&, WebSocketPeer&)> serveWebSocket;
};

struct WireLimits
{
    std::uint64_t maxBodyBytes = 1024 * 1024; // ceiling; the bodyLimit hook sets each route's own
    std::uint32_t maxHeaderBytes = 16 * 1024;
    int ioTimeoutMs = 5000;       // one request read, one answer written
    int keepAliveMs = 5000;       // idle between requests
    int maxRequestsPerConnection = 100;
    int maxConnections = 256;     // plain connections, every peer together
    int maxPerPeer = 32;          // plain connections from one address other than loopback
    int maxWebSockets = 64;
    int maxWebSocketsPerPeer = 8; // from one address other than loopback
    int openingGraceMs = 200;     // a new connection's time to send its headers before it may give way first
    int answerStallMs = 2000;     // an answer whose peer took none of it for this long may give way first
    int webSocketPingMs = 15000;  // a ping when the last one was answered this long ago
    int webSocketPongMs = 10000;  // an unanswered ping closes the connection after this
    int webSocketSendMs = 3000;   // one message written, else the peer is not reading
    // A WebSocket whose ping waits longer than this may be pushed out for a new one when full.
    int webSocketStaleMs = 500;
    // At a stop, a request being answered (its route gives up waiting once the stop began) may
    // still send its answer for this long before its connection is cut.
    int stopAnswerMs = 500;
};

class HttpWireServer
{
public:
    HttpWireServer (WireHooks hooks, WireLimits limits = {});
    ~HttpWireServer();

    // Binds host:port (no port sharing: a taken port fails) and starts accepting. Port 0 picks
    // a free port (see boundPort). False with the reason when binding or listening failed.
    bool listen (const juce::String& host, int port, juce::String& error);
    int boundPort() const noexcept { return port.load(); }
    bool isListening() const noexcept { return listening.load(); }
    // Closes the listener and every open connection, then waits for their threads. Requests
    // being answered send their answers first (at most limits.stopAnswerMs).
    void stop();
    int numOpenConnections() const;

private:
    struct Connection;
    void acceptLoop();
    void serveConnection (std::shared_ptr<Connection> connection);
    // Joins the finished connections and cuts overdue ones; true while any stays open.
    bool reapFinished();
    // Makes room for one more connection from `peer` (caller holds connectionsLock): pushes out
    // a waiting connection when a limit is reached. False when nothing can give way.
    bool makeRoom (const juce::String& peer, bool loopback, bool webSocket);

    WireHooks hooks;
    WireLimits limits;
    // Owns the connections' sockets, so it outlives them and their threads: declared before
    // `connections`, made once and ended with the server. (Kept in the accept thread, it went
    // when that thread ended, while connection threads still closed their sockets into it.)
    std::unique_ptr<boost::asio::io_context> io;
    int listenFd = -1;
    int wakeFd = -1; // written by stop() to wake the accept loop's wait
    std::atomic<int> port { 0 };
    std::atomic<bool> listening { false }, stopRequested { false };
    std::thread acceptThread;
    mutable std::mutex connectionsLock;
    std::vector<std::shared_ptr<Connection>> connections;
    // Signalled whenever a connection has ended (stop waits on it for answers in flight).
    std::mutex endedLock;
    std::condition_variable ended;
};

bool isLoopbackAddress (const juce::String& address);
juce::String percentDecode (const juce::String& text, bool plusIsSpace);
} // namespace remote
