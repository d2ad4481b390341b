#pragma once

#include "KorvoPch.h"
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The HTTP/1.1 and WebSocket listener of the remote control: one port for both, one thread
// per open connection (a WebSocket keeps its thread for its whole life), bounded reads and
// writes. Knows nothing about routes: every request goes to the hooks.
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
    // Waits up to `ms` for a frame from the peer and handles it (pings, close; text from the
    // client is read and dropped). False once the connection has ended.
    virtual bool pump (int ms) = 0;
    virtual void close (int code) = 0;
};

struct WireHooks
{
    // Fills the answer of one plain request (never called for an upgrade).
    std::function<void (HttpRequest&, HttpResponse&)> handle;
    // For an upgrade request: fills `refusal` and returns false to refuse it with that answer.
    std::function<bool (HttpRequest&, HttpResponse& refusal)> acceptUpgrade;
    // Serves an accepted upgrade until it returns; the connection then closes.
    std::function<void (HttpRequest&, WebSocketPeer&)> serveWebSocket;
};

struct WireLimits
{
    std::uint64_t maxBodyBytes = 100ull * 1024 * 1024;
    std::uint32_t maxHeaderBytes = 16 * 1024;
    int ioTimeoutMs = 5000;       // one request read, one answer written
    int keepAliveMs = 5000;       // idle between requests
    int maxRequestsPerConnection = 100;
    int maxConnections = 256;
    int webSocketPingMs = 30000;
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
    // Closes the listener and every open connection, then waits for their threads.
    void stop();
    int numOpenConnections() const;

private:
    struct Connection;
    void acceptLoop();
    void serveConnection (std::shared_ptr<Connection> connection);
    void reapFinished();

    WireHooks hooks;
    WireLimits limits;
    int listenFd = -1;
    std::atomic<int> port { 0 };
    std::atomic<bool> listening { false }, stopRequested { false };
    std::thread acceptThread;
    mutable std::mutex connectionsLock;
    std::vector<std::shared_ptr<Connection>> connections;
};

bool isLoopbackAddress (const juce::String& address);
juce::String percentDecode (const juce::String& text, bool plusIsSpace);
} // namespace remote
