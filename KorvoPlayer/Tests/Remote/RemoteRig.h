#pragma once

#include "KorvoPch.h"
#include "Audio/EngineRig.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Remote/HttpServer.h"
#include "Remote/OscWire.h"
#include "Support/TestUtil.h"

#include <future>

namespace remotetest
{
struct Reply
{
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    juce::var json() const { return juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int) body.size())); }
    juce::var data() const { return json().getProperty ("data", {}); }
    juce::String message() const { return json().getProperty ("message", {}).toString(); }
};

struct Call
{
    std::string method = "GET";
    std::string target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string host = "127.0.0.1";
    bool sendHost = true;
};

// Runs fn on a worker thread while this (message) thread keeps the loop running.
template <typename Fn>
auto onWorker (Fn&& fn, int timeoutMs = 120000)
{
    auto future = std::async (std::launch::async, std::forward<Fn> (fn));
    korvotest::runMessageLoopUntil ([&] { return future.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, timeoutMs);
    return future.get();
}

// One request on its own connection, made on a worker thread while this (message) thread
// keeps the loop running; generous deadline, the server answers within its own limits.
Reply request (int port, const Call& call);
Reply get (int port, const std::string& target);
// The same request made on the calling thread, which runs no message loop meanwhile.
Reply requestHere (int port, const Call& call);
Reply send (int port, const std::string& method, const std::string& target, const std::string& body = {});
// Raw bytes on a new connection; returns everything the server sent back before closing.
std::string rawExchange (const std::string& host, int port, const std::string& bytes, int timeoutMs = 10000);

// A text-frame WebSocket client on its own thread: collects every message it receives.
class WsClient
{
public:
    WsClient (int port, const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {});
    ~WsClient();
    bool connected() const { return isOpen.load(); }
    int upgradeStatus() const { return status.load(); }
    std::vector<std::string> messages() const;
    // Pumps the message loop until a message satisfies `pred` (from `from` on).
    bool waitFor (std::function<bool (const juce::var&)> pred, size_t from = 0, int timeoutMs = 10000);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::atomic<bool> isOpen { false };
    std::atomic<int> status { 0 };
};

// A temp library with tagged tracks (real WAV files), an engine on a recording device and a
// started server on a free loopback port.
struct RemoteRig
{
    explicit RemoteRig (bool startServer = true);
    ~RemoteRig();

    int port() const { return server.getActualPort(); }
    juce::String idOf (int track) const { return remote::trackId (files[track].getFullPathName()); }
    juce::File dbFile() const { return dir.file ("library.db"); }

    korvotest::TempDir dir;
    juce::Array<juce::File> files;
    std::unique_ptr<MusicLibrary> library;
    PlaybackHistory history;
    korvotest::EngineRig rig { 1.0 };
    remote::HttpServer server;
};

// Runs what is posted to the message thread so far.
void drainMessageThread();

juce::String sha256Of (const juce::File& file);

// The test effect (out = -gain * in), loaded in process through the player's own formats;
// null when the bundle was not built.
std::unique_ptr<juce::AudioPluginInstance> loadTestPlugin();

// The test effect added to the engine's plug-in slots, after any there.
inline ::testing::AssertionResult addTestPlugin (PlaybackEngine& engine)
{
    auto plugin = loadTestPlugin();
    if (plugin == nullptr)
        return ::testing::AssertionFailure() << "test plug-in not built: " << korvotest::testPluginBundle().getFullPathName();
    engine.pluginManager.addPlugin (std::move (plugin), "KorvoFlipGain", "flipgain", korvotest::testPluginBundle(), true);
    return ::testing::AssertionSuccess();
}

// OSC messages as one comparable line: "address arg arg|address ...", strings quoted, numbers
// to two places; positions (which move) as "*", spectrum frames as their argument counts.
inline juce::String oscSummary (const std::vector<remote::ParsedOscMessage>& ms)
{
    juce::StringArray parts;
    for (auto& m : ms)
    {
        if (m.address == "/spectrum/data")
        {
            int floats = 0;
            for (auto& a : m.args)
                floats += a.isDouble() ? 1 : 0;
            parts.add (m.address + " " + juce::String (m.args.size()) + " args, " + juce::String (floats) + " floats");
            continue;
        }
        juce::StringArray args;
        for (auto& a : m.args)
            args.add (m.address == "/player/position" ? "*" : a.isString() ? "'" + a.toString() + "'" : a.isDouble() ? juce::String ((double) a, 2) : a.toString());
        parts.add (m.address + (args.isEmpty() ? "" : " " + args.joinIntoString (" ")));
    }
    return parts.joinIntoString ("|");
}
} // namespace remotetest
