#pragma once

#include "Remote/Broadcasters.h"
#include "Remote/LanSyncResponder.h"
#include "Remote/RemoteAccess.h"
#include "Platform/BonjourAdvertiser.h"

// The remote-control server: settings, lifecycle, the route table and the two WebSocket
// broadcasters. start/stop/loadSettings/pushRemoteEvent run on the message thread.
// Listens on 127.0.0.1 unless LAN access is switched on; then on every IPv4 interface, and
// other machines must present the install's token.
namespace remote
{
namespace keys
{
inline constexpr const char* httpEnabled = "httpEnabled";     // bool, true
inline constexpr const char* httpPort = "httpPort";           // int, 8080
inline constexpr const char* httpLanAccess = "httpLanAccess"; // bool, false
inline constexpr const char* httpLanToken = "httpLanToken";   // the Secret Service item: hex text, made on first need
} // namespace keys

class HttpServer
{
public:
    HttpServer();
    ~HttpServer();

    // Reads the settings store (defaults without one). A server that is not listening says so
    // in the shared file.
    void loadSettings();
    // Port 0 or less takes the configured port. True when listening.
    bool start (int port = 0);
    void stop();
    void pushRemoteEvent (const juce::String& event, const juce::String& value);
    // The OSC link was reopened: the service advert names the port it listens on now.
    void oscPortChanged();

    bool isRunning() const noexcept { return running.load(); }
    int getActualPort() const noexcept { return actualPort; }

    // The shared file other local programs read the port from. It names a port only while this
    // server listens on it: a port it does not hold may be another user's player, which the
    // widget would then show and drive.
    static juce::File sharedFile();
    // What the file holds while no server listens. Out of the port range, so the widget asks
    // nothing and says the player is not running; a missing or zero port would send it to 8080.
    static constexpr int unavailablePort = 65536;
    // Writes korvoHttpPort (1..65535, or unavailablePort) into the shared file, atomically; a
    // file that holds it already is left alone.
    static bool publishPort (int port);
    // The quit: the port leaves the shared file (the fast exit runs no destructor or stop).
    void withdrawPort();
    // The install's LAN token, made and stored on first use. Waits while the secret store reads
    // it (a keyring prompt may be open): worker threads only.
    static juce::String lanToken();
    // The token when it is known already, else empty; never waits.
    static juce::String knownLanToken();
    // Calls `ready` with the token once it is known: at once when it is, else on the secret
    // store's thread.
    static void requestLanToken (std::function<void (const juce::String&)> ready);
    // The next lanToken() reads the store again (tests of the stored and older forms).
    static void forgetCachedLanToken();

    bool enabled = true;
    int port = 8080;
    bool lanAccess = false;
    juce::String localAddress { "127.0.0.1" };

    MusicLibrary* library = nullptr;
    PlaybackEngine* engine = nullptr;
    CoverManager* coverManager = nullptr;
    PlaybackHistory* history = nullptr;
    juce::AudioFormatManager* formatManager = nullptr;
    PluginManager* pluginManager = nullptr;
    std::shared_ptr<std::function<bool (const juce::String&, double)>> outputSwitch;
    // The recommendation routes exist only while this is set (not owned).
    AIRecommendationEngine* aiEngine = nullptr;
    // Where the web remote's files are; empty: looked up beside the program at each start.
    juce::File webRemoteRoot;
    // Connection limits and timeouts, taken at each start; tests shorten the WebSocket ones.
    // The ceiling on a request body is the largest sync chunk; each route sets its own below it.
    WireLimits wireLimits = [] { WireLimits l; l.maxBodyBytes = 100ull * 1024 * 1024; return l; }();

    // The UDP port the discovery responder answers on (LAN mode only); tests take 0, a free one.
    int discoveryPort = LanSyncResponder::defaultPort;
    const LanSyncResponder* getDiscoveryResponder() const noexcept { return responder.get(); }

    // Routes with their context, rebuilt at every start; public for tests that walk the table.
    RouteTable routes;
    HttpApiContext context;

private:
    void handle (HttpRequest&, HttpResponse&);
    bool acceptUpgrade (HttpRequest&, HttpResponse&);
    void addCors (const HttpRequest&, HttpResponse&) const;
    // A GET of a file of the web remote's folder (no API path, nothing else).
    bool isWebRemoteFile (const HttpRequest&) const;
    // The engine's OSC receive port, read live; 9000 without one.
    int liveOscPort() const;
    juce::StringPairArray advertRecords() const;

    std::unique_ptr<NowPlayingBroadcaster> nowPlaying;
    std::unique_ptr<ScanProgressBroadcaster> scanProgress;
    std::unique_ptr<HttpWireServer> wire;
    std::unique_ptr<PlatformUtils::BonjourAdvertiser> bonjour;
    std::unique_ptr<LanSyncResponder> responder;
    AccessPolicy policy;
    juce::File webRoot;
    std::atomic<bool> running { false }, stopping { false }, alive { true }, routesReady { false };
    int actualPort = 8080;
};
} // namespace remote
