#include "Remote/HttpServer.h"
#include "Utils/LogLine.h"
#include "Utils/PlaybackEngine.h"

// The engine's side of the remote-control server's lifecycle.
void PlaybackEngine::setupHttpServer()
{
    httpServer.reset();
    auto server = std::make_unique<remote::HttpServer>();
    server->library = musicLibrary;
    server->engine = this;
    server->coverManager = coverManager;
    server->history = playbackHistory;
    server->formatManager = &formatManager;
    server->pluginManager = &pluginManager;
    if (onOutputSwitchRequest)
        server->outputSwitch = std::make_shared<std::function<bool (const juce::String&, double)>> (onOutputSwitchRequest);
    server->loadSettings();
    if (server->enabled)
    {
        const bool ok = server->start (server->port);
        korvo::logLine ("[HTTP] Server " + juce::String (ok ? "OK" : "FAIL") + " on port " + juce::String (server->port));
    }
    else
        korvo::logLine ("[HTTP] Server disabled in settings");
    httpServer = std::move (server);
}

void PlaybackEngine::reconnectHttpServer()
{
    if (httpServer == nullptr)
        return setupHttpServer();
    httpServer->stop();
    httpServer->loadSettings();
    if (! httpServer->enabled)
        return korvo::logLine ("[HTTP] Server disabled, not restarting");
    const bool ok = httpServer->start (httpServer->port);
    korvo::logLine ("[HTTP] Reconnect " + juce::String (ok ? "OK" : "FAIL") + " on port " + juce::String (httpServer->port));
}

void PlaybackEngine::shutdownHttpServer()
{
    if (httpServer == nullptr)
        return;
    // stop unregisters the now-playing broadcaster from this engine; requests still waiting
    // for the message thread are answered 503 and never reach the engine.
    httpServer->stop();
    httpServer->engine = nullptr;
    httpServer.reset();
}
