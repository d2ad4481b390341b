#include "Remote/HttpServer.h"
#include "Library/MusicLibrary.h"
#include "Remote/OscManager.h"
#include "Remote/RoutesSync.h"
#include "Utils/AppPaths.h"
#include "Platform/SecretStore.h"
#include "Utils/LogLine.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Web/PageFetchPolicy.h"
#include "Web/WebViewPageSetup.h"

#include <condition_variable>
#include <csignal>
#include <mutex>

namespace remote
{
HttpServer::HttpServer() = default;

HttpServer::~HttpServer()
{
    alive = false;
    stop();
}

juce::File HttpServer::sharedFile()
{
    return AppPaths::getSharedFile();
}

bool HttpServer::publishPort (int p)
{
    if ((p < 1 || p > 65535) && p != unavailablePort)
        return false;
    auto file = sharedFile();
    juce::var root;
    juce::String error;
    if (file.existsAsFile())
    {
        juce::String text;
        if (! korvo::safeio::readText (file, text, error, 1024 * 1024) || ! korvo::safeio::parseJson (text, root, error, 16)
            || root.getDynamicObject() == nullptr)
        {
            korvo::safeio::keepDamagedFileAside (file, "unreadable shared settings");
            root = juce::var();
        }
    }
    if (root.getDynamicObject() == nullptr)
        root = juce::var (new juce::DynamicObject());
    // Every start and stop publishes: the file is rewritten only when its port changes.
    if (const auto& held = root["korvoHttpPort"]; (held.isInt() || held.isInt64()) && (juce::int64) held == p)
        return true;
    root.getDynamicObject()->setProperty ("korvoHttpPort", p);
    file.getParentDirectory().createDirectory();
    if (! korvo::safeio::writeFileAtomically (file, juce::JSON::toString (root), error))
    {
        korvo::logLine ("[HTTP] Could not write " + file.getFullPathName() + ": " + error);
        return false;
    }
    return true;
}

namespace
{
// The token lets other machines drive the player and write into its library: it lives in the
// Secret Service (in memory for the run without one), read once and then kept here. Reading it
// may wait for the desktop's keyring prompt, so it is read on the secret store's thread; until
// it is known, other machines are refused (loopback clients never need it).
std::mutex lanTokenLock;
juce::String cachedLanToken;
bool lanTokenAsked = false;
std::vector<std::function<void (const juce::String&)>> lanTokenWaiters;

bool validLanToken (const juce::String& t) { return t.length() >= 32 && t.containsOnly ("0123456789abcdef"); }
}

void HttpServer::forgetCachedLanToken()
{
    const std::lock_guard<std::mutex> hold (lanTokenLock);
    cachedLanToken = {};
}

juce::String HttpServer::knownLanToken()
{
    const std::lock_guard<std::mutex> hold (lanTokenLock);
    return validLanToken (cachedLanToken) ? cachedLanToken : juce::String();
}

void HttpServer::requestLanToken (std::function<void (const juce::String&)> ready)
{
    {
        std::unique_lock<std::mutex> hold (lanTokenLock);
        if (validLanToken (cachedLanToken))
        {
            const auto token = cachedLanToken;
            hold.unlock();
            if (ready)
                ready (token);
            return;
        }
        if (ready)
            lanTokenWaiters.push_back (std::move (ready));
        if (lanTokenAsked)
            return;
        lanTokenAsked = true;
    }

    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    const auto plain = settings != nullptr ? settings->getValue (keys::httpLanToken) : juce::String();
    auto& secrets = korvo::platform::SecretStore::getInstance();
    secrets.lookupAsync (keys::httpLanToken, [plain] (std::optional<juce::String> stored)
    {
        // Earlier versions kept it in the settings file in the clear: moved into the store.
        auto token = stored.value_or (juce::String());
        if (! validLanToken (token))
            token = validLanToken (plain) ? plain : makeAccessToken();
        std::vector<std::function<void (const juce::String&)>> waiting;
        {
            const std::lock_guard<std::mutex> hold (lanTokenLock);
            cachedLanToken = token;
            lanTokenAsked = false;
            waiting.swap (lanTokenWaiters);
        }
        // In use from now on; kept in the store when the service answers (a prompt may wait).
        if (stored != token)
            korvo::platform::SecretStore::getInstance().storeAsync (keys::httpLanToken, token);
        if (auto* s = SharedSettings::getAppProperties().getUserSettings(); s != nullptr && s->containsKey (keys::httpLanToken))
        {
            s->removeValue (keys::httpLanToken);
            s->saveIfNeeded();
        }
        for (auto& w : waiting)
            w (token);
    });
}

juce::String HttpServer::lanToken()
{
    struct Wait
    {
        std::mutex m;
        std::condition_variable cv;
        std::optional<juce::String> token;
    };
    auto wait = std::make_shared<Wait>();
    requestLanToken ([wait] (const juce::String& token)
    {
        const std::lock_guard<std::mutex> hold (wait->m);
        wait->token = token;
        wait->cv.notify_all();
    });
    std::unique_lock<std::mutex> hold (wait->m);
    wait->cv.wait (hold, [&] { return wait->token.has_value(); });
    return *wait->token;
}

void HttpServer::loadSettings()
{
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        enabled = settings->getBoolValue (keys::httpEnabled, true);
        port = settings->getIntValue (keys::httpPort, 8080);
        lanAccess = settings->getBoolValue (keys::httpLanAccess, false);
    }
    // Switched off, or not started yet: the configured port may be another program's.
    if (! running)
        publishPort (unavailablePort);
}

void HttpServer::withdrawPort()
{
    if (running)
        publishPort (unavailablePort);
}

bool HttpServer::start (int wanted)
{
    if (running)
        stop();
    stopping = false;
    HttpApiContext::shuttingDown = false;
    actualPort = wanted > 0 ? wanted : port;
    std::signal (SIGPIPE, SIG_IGN);

    context = {};
    context.library = library;
    context.engine = engine;
    context.coverManager = coverManager;
    context.history = history;
    context.formatManager = formatManager;
    context.pluginManager = pluginManager;
    context.outputSwitch = outputSwitch;
    context.httpPort = actualPort;
    context.aiEngine = aiEngine;

    nowPlaying = std::make_unique<NowPlayingBroadcaster> (context);
    scanProgress = std::make_unique<ScanProgressBroadcaster> (library);
    context.nowPlaying = nowPlaying.get();
    context.scanProgress = scanProgress.get();
    if (engine != nullptr)
        engine->addPlaybackListener (nowPlaying.get());

    policy = {};
    policy.lanMode = lanAccess;
    // The token arrives from the secret store's thread; the server does not wait for it.
    policy.token = {};
    if (lanAccess)
        requestLanToken ({});
    policy.localNames = localHostNames();
    webRoot = webRemoteRoot != juce::File() ? webRemoteRoot : findWebRemoteRoot();
    if (webRoot != juce::File())
        korvo::logLine ("[HTTP] Web remote served from: " + webRoot.getFullPathName());
    else
    {
        const auto checked = webRemoteCandidates (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
        korvo::logLine ("[HTTP] Web remote assets not found (checked: " + checked[0].getFullPathName() + ", "
                        + checked[1].getFullPathName() + ")");
    }

    WireHooks hooks;
    hooks.admit = [this] (HttpRequest& rq, HttpResponse& rs)
    {
        if (stopping || ! alive || ! routesReady)
            return rs.setJson (503, makeErrorResponse (503, "Server shutting down")), false;
        // A phone opens the page before it knows the token: the page's own files pass without it.
        const bool needsToken = ! isWebRemoteFile (rq);
        if (policy.lanMode)
        {
            auto withToken = policy;
            withToken.token = knownLanToken();
            return withToken.admit (rq, rs, needsToken);
        }
        return policy.admit (rq, rs, needsToken);
    };
    hooks.bodyLimit = [this] (const HttpRequest& rq) { return routes.bodyLimitFor (rq); };
    hooks.handle = [this] (HttpRequest& rq, HttpResponse& rs) { handle (rq, rs); };
    hooks.acceptUpgrade = [this] (HttpRequest& rq, HttpResponse& rs) { return acceptUpgrade (rq, rs); };
    hooks.serveWebSocket = [this] (HttpRequest& rq, WebSocketPeer& peer)
    {
        if (auto* handler = routes.findWebSocket (rq))
            (*handler) (rq, peer);
    };
    wire = std::make_unique<HttpWireServer> (std::move (hooks), wireLimits);

    // The table is complete before the first connection is accepted.
    routesReady = false;
    routes = {};
    juce::String error;
    const auto host = lanAccess ? "0.0.0.0" : "127.0.0.1";
    if (! wire->listen (host, actualPort, error))
    {
        korvo::logLine ("[HTTP] Failed to listen on port " + juce::String (actualPort) + " (" + error + ")");
        korvo::logLine ("[HTTP] Server failed to start on port " + juce::String (actualPort));
        running = false;
        publishPort (unavailablePort);
        return false;
    }
    // Port 0 asked the system for a free port: the routes report the real one.
    actualPort = wire->boundPort();
    context.httpPort = actualPort;
    policy.port = actualPort;
    PageFetchPolicy::setOwnApiPort (actualPort);
    registerAllRoutes (routes, context);
    sync::startSweeper (this, context);
    routesReady = true;
    running = true;
    // The port the socket holds (the one the system gave for port 0), after the bind.
    publishPort (actualPort);
    localAddress = lanAccess ? getLocalIpAddress() : juce::String ("127.0.0.1");
    korvo::logLine ("[HTTP] Server started on " + juce::String (host) + ":" + juce::String (actualPort)
                    + (lanAccess ? " (LAN access, token required; address " + localAddress + ")" : juce::String()));
    // Announcing the service only makes sense when other machines may use it.
    if (lanAccess)
    {
        auto advertiser = std::make_unique<PlatformUtils::BonjourAdvertiser> ("KorvoPlayer", "_korvoplayer._tcp", actualPort, advertRecords());
        if (advertiser->publishCurrent())
            bonjour = std::move (advertiser);
        else
            korvo::logLine ("[Bonjour] Failed to submit registration request (" + advertiser->getLastError() + ")");

        responder = std::make_unique<LanSyncResponder> (discoveryPort);
        responder->apiPort = actualPort;
        responder->stopRequested = false;
        responder->startThread();
        for (int i = 0; i < 50 && ! responder->running && ! responder->stopRequested && responder->isThreadRunning(); ++i)
            juce::Thread::sleep (10);
        if (! responder->running)
            korvo::logLine ("[LanSync] Discovery responder could not bind; manual IP entry still works");
    }
    return true;
}

void HttpServer::stop()
{
    if (engine != nullptr && nowPlaying != nullptr)
        engine->removePlaybackListener (nowPlaying.get());
    if (nowPlaying != nullptr)
        nowPlaying->shutdown();
    if (scanProgress != nullptr)
        scanProgress->shutdown();
    // Waits for the loop to end by itself (at most its 250 ms receive wait).
    responder.reset();
    if (bonjour != nullptr)
    {
        bonjour.reset();
        korvo::logLine ("[Bonjour] Service unregistered");
    }
    if (! running)
        return;
    stopping = true;
    ++HttpApiContext::stops;
    HttpApiContext::shuttingDown = true;
    if (PageFetchPolicy::ownApiPort() == actualPort)
        PageFetchPolicy::setOwnApiPort (0);
    // After the flag: a sweep waiting on this (message) thread for the roots gives up at once.
    sync::stopSweeper (this);
    if (wire != nullptr)
        wire->stop();
    running = false;
    publishPort (unavailablePort);
}

int HttpServer::liveOscPort() const
{
    return remote::OscManager::portForClients (engine != nullptr ? engine->oscManager.get() : nullptr);
}

juce::StringPairArray HttpServer::advertRecords() const
{
    juce::StringPairArray txt;
    txt.set ("httpPort", juce::String (actualPort));
    txt.set ("oscPort", juce::String (liveOscPort()));
    return txt;
}

void HttpServer::oscPortChanged()
{
    if (bonjour != nullptr)
        bonjour->setTxtRecords (advertRecords());
}

void HttpServer::pushRemoteEvent (const juce::String& event, const juce::String& value)
{
    if (nowPlaying != nullptr)
        nowPlaying->queueRemoteEvent (event, value);
}

void HttpServer::addCors (const HttpRequest& rq, HttpResponse& rs) const
{
    if (rq.header ("origin").isEmpty())
        return;
    rs.setHeader ("Access-Control-Allow-Origin", AccessPolicy::ownOrigin (rq));
    rs.setHeader ("Vary", "Origin");
    rs.setHeader ("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    rs.setHeader ("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

bool HttpServer::isWebRemoteFile (const HttpRequest& rq) const
{
    return (rq.method == "GET" || rq.method == "HEAD") && ! rq.isWebSocketUpgrade && ! rq.path.startsWith ("/api/")
        && rq.path != "/api" && webRoot != juce::File() && resolveWebRemoteFile (webRoot, rq.path) != juce::File();
}

void HttpServer::handle (HttpRequest& rq, HttpResponse& rs)
{
    // Who may ask was settled on the headers, before the body was read (hooks.admit).
    if (stopping || ! alive || ! routesReady)
        return rs.setJson (503, makeErrorResponse (503, "Server shutting down"));
    addCors (rq, rs);
    if (rq.method == "OPTIONS")
    {
        rs.status = 204;
        rs.contentType = {};
        return;
    }
    if ((rq.method == "GET" || rq.method == "HEAD") && ! rq.path.startsWith ("/api/") && rq.path != "/api" && webRoot != juce::File())
    {
        auto file = resolveWebRemoteFile (webRoot, rq.path);
        // Never the route table from here: a page file that went away after the request was
        // let in without the token must not turn into the API's own answer for "/".
        if (file == juce::File())
            return rs.setJson (404, makeErrorResponse (404, "Not found"));
        else
        {
            rs.file = file;
            rs.fileLength = file.getSize();
            rs.contentType = WebViewAssets::mimeTypeForExtension (file.getFileExtension().trimCharactersAtStart (".").toLowerCase());
            // The remote's files are UTF-8; unnamed, a browser may read their text as Latin-1.
            if (rs.contentType.startsWith ("text/") || rs.contentType == "application/json")
                rs.contentType << "; charset=utf-8";
            return;
        }
    }
    if (rq.method == "HEAD")
        rq.method = "GET";
    if (! routes.dispatch (rq, rs))
    {
        rs.status = 404;
        rs.contentType = {};
        rs.body.clear();
    }
}

bool HttpServer::acceptUpgrade (HttpRequest& rq, HttpResponse& refusal)
{
    if (stopping || ! alive || ! routesReady)
        return refusal.setJson (503, makeErrorResponse (503, "Server shutting down")), false;
    if (routes.findWebSocket (rq) == nullptr)
    {
        refusal.status = 404;
        refusal.contentType = {};
        return false;
    }
    return true;
}
} // namespace remote
