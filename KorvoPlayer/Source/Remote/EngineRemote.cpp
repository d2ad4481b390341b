#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "Utils/LogLine.h"
#include "Utils/Engine/PlaybackEngine.h"

// The engine's side of the remote-control server's lifecycle.
void RemoteServerDelete::operator() (remote::HttpServer* server) const noexcept { delete server; }
void RemoteServerDelete::operator() (remote::OscManager* osc) const noexcept { delete osc; }

void PlaybackEngine::setupHttpServer()
{
    httpServer.reset();
    auto server = std::make_unique<remote::HttpServer>();
    server->library = musicLibrary;
    server->engine = this;
    server->coverManager = coverManager;
    server->history = playbackHistory;
    server->aiEngine = recommendationEngine;
    server->formatManager = &formatManager;
    server->pluginManager = &pluginManager;
    if (onOutputSwitchRequest)
        server->outputSwitch = std::make_shared<std::function<bool (const juce::String&, double)>> (onOutputSwitchRequest);
    server->loadSettings();
    server->oscPort = oscManager != nullptr && oscManager->receiverPort >= 1 ? oscManager->receiverPort : 9000;
    if (server->enabled)
    {
        const bool ok = server->start (server->port);
        korvo::logLine ("[HTTP] Server " + juce::String (ok ? "OK" : "FAIL") + " on port " + juce::String (server->port));
    }
    else
        korvo::logLine ("[HTTP] Server disabled in settings");
    httpServer.reset (server.release());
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

namespace
{
void openOscLinks (PlaybackEngine& engine, remote::OscManager& osc, const char* what)
{
    const auto protocol = osc.protocol == 0 ? remote::OscManager::Protocol::UDP : remote::OscManager::Protocol::TCP;
    const bool receiver = osc.connectReceiver (osc.receiverPort, protocol);
    const bool sender = osc.connectSender (osc.senderHost, osc.senderPort, protocol);
    if (receiver)
        engine.addPlaybackListener (&osc);
    korvo::logLine (juce::String ("[OSC] ") + what + " receiver " + (receiver ? "OK" : "FAIL (" + osc.receiverError() + ")") + " on "
                    + (osc.lanAccess ? "0.0.0.0" : "127.0.0.1") + ":" + juce::String (osc.receiverPort) + ", feedback "
                    + (sender ? "OK" : "FAIL") + " to " + osc.senderHost + ":" + juce::String (osc.senderPort)
                    + (protocol == remote::OscManager::Protocol::UDP ? " (UDP)" : " (TCP)"));
}
} // namespace

void PlaybackEngine::setupOscManager()
{
    if (oscManager != nullptr)
    {
        removePlaybackListener (oscManager.get());
        oscManager.reset();
    }
    oscManager.reset (new remote::OscManager());
    oscManager->loadSettings();
    auto* osc = oscManager.get();
    oscManager->streamTrack = [this] { return makeStreamTrack(); };
    oscManager->onMessage = [this, osc] (const remote::ParsedOscMessage& m)
    {
        if (osc->enabled && alive->load())
            remote::runOscCommand (*this, *osc, m);
    };
    if (oscManager->enabled)
        openOscLinks (*this, *oscManager, "Setup");
    else
        korvo::logLine ("[OSC] Disabled in settings, not connecting");
}

void PlaybackEngine::reconnectOscManager()
{
    if (oscManager == nullptr)
        return;
    oscManager->loadSettings();
    removePlaybackListener (oscManager.get());
    oscManager->disconnect();
    if (oscManager->enabled)
        openOscLinks (*this, *oscManager, "Reconnect");
    else
        korvo::logLine ("[OSC] Reconnect skipped, disabled in settings");
}

void PlaybackEngine::shutdownRemoteControl()
{
    if (oscManager != nullptr)
    {
        removePlaybackListener (oscManager.get());
        oscManager->disconnect();
        oscManager->onMessage = nullptr;
        oscManager.reset();
    }
    if (httpServer == nullptr)
        return;
    // stop unregisters the now-playing broadcaster from this engine; requests still waiting
    // for the message thread are answered 503 and never reach the engine.
    httpServer->stop();
    httpServer->engine = nullptr;
    httpServer.reset();
}
