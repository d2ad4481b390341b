#pragma once

#include <juce_core/juce_core.h>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace widgettest
{
// A private XDG_CONFIG_HOME holding the player's shared settings file (and XDG_STATE_HOME, its log).
class SharedSettings
{
public:
    SharedSettings();
    ~SharedSettings();
    void writeRaw (const juce::String& text) const;
    void writePort (juce::int64 port) const;
    void remove() const;
    const juce::File& folder() const { return dir; }

private:
    juce::File dir;
    std::pair<const char*, std::optional<std::string>> previous[2] { { "XDG_CONFIG_HOME", {} }, { "XDG_STATE_HOME", {} } };
};

struct RecordedRequest
{
    std::string method, path, body;
    httplib::Headers headers;
};

// A loopback HTTP server whose every answer comes from `handler`; records what it receives.
class FakePlayer
{
public:
    using Handler = std::function<void (const httplib::Request&, httplib::Response&)>;
    explicit FakePlayer (Handler handler);
    ~FakePlayer();
    int port() const { return boundPort; }
    std::vector<RecordedRequest> requests() const;

private:
    httplib::Server server;
    Handler handler;
    int boundPort = 0;
    std::thread thread;
    mutable std::mutex lock;
    std::vector<RecordedRequest> recorded;
};

// A raw TCP listener on 127.0.0.1: with a reply it answers every connection with those bytes
// and closes; without one it never accepts, so a client connects and then waits forever.
class RawServer
{
public:
    explicit RawServer (std::optional<std::string> reply);
    ~RawServer();
    int port() const { return boundPort; }

private:
    int fd = -1;
    int boundPort = 0;
    std::atomic<bool> stop { false };
    std::optional<std::string> reply;
    std::thread thread;
};

// A port on which nothing listens (bound, read and released).
int unusedPort();
} // namespace widgettest
