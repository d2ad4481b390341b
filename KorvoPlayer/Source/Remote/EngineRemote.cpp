#include "Remote/EngineRemote.h"

#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "Utils/LogLine.h"
#include "Utils/Engine/PlaybackEngine.h"

// The remote-control servers' lifecycle, for the engine that holds them.
namespace
{
// True when the feedback link opened.
bool openOscLinks (PlaybackEngine& engine, remote::OscManager& osc, const char* what)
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
    return sender;
}

// A controller behind a reopened link hears the playing track at once, not at the next one.
void announceCurrentTrack (PlaybackEngine& engine)
{
    auto flag = engine.alive;
    std::weak_ptr<remote::OscManager> manager = engine.oscManager;
    juce::MessageManager::callAsync ([flag, manager, &engine]
    {
        auto osc = manager.lock();
        if (! flag->load() || osc == nullptr)
            return;
        const int index = engine.currentIndex.load();
        if (index >= 0 && index < engine.playbackFiles.size())
            osc->onPlaybackStarted (engine.playbackFiles[index]);
    });
}

class EngineRemoteServices final : public RemoteServices
{
public:
    void setupHttpServer (PlaybackEngine& e) override
    {
        e.httpServer.reset();
        auto server = std::make_shared<remote::HttpServer>();
        server->library = e.musicLibrary;
        server->engine = &e;
        server->coverManager = e.getCoverManager();
        server->history = e.playbackHistory;
        server->aiEngine = e.recommendationEngine;
        server->formatManager = &e.formatManager;
        server->pluginManager = &e.pluginManager;
        if (e.onOutputSwitchRequest)
            server->outputSwitch = std::make_shared<std::function<bool (const juce::String&, double)>> (e.onOutputSwitchRequest);
        server->loadSettings();
        if (server->enabled)
        {
            const bool ok = server->start (server->port);
            korvo::logLine ("[HTTP] Server " + juce::String (ok ? "OK" : "FAIL") + " on port " + juce::String (server->port));
        }
        else
            korvo::logLine ("[HTTP] Server disabled in settings");
        e.httpServer = std::move (server);
    }

    void reconnectHttpServer (PlaybackEngine& e) override
    {
        if (e.httpServer == nullptr)
            return setupHttpServer (e);
        auto& server = *e.httpServer;
        server.stop();
        server.loadSettings();
        if (! server.enabled)
            return korvo::logLine ("[HTTP] Server disabled, not restarting");
        const bool ok = server.start (server.port);
        korvo::logLine ("[HTTP] Reconnect " + juce::String (ok ? "OK" : "FAIL") + " on port " + juce::String (server.port));
    }

    void setupOscManager (PlaybackEngine& e) override
    {
        if (e.oscManager != nullptr)
        {
            e.removePlaybackListener (e.oscManager.get());
            e.oscManager.reset();
        }
        e.oscManager = std::make_shared<remote::OscManager>();
        auto* osc = e.oscManager.get();
        osc->loadSettings();
        osc->streamTrack = [&e] { return e.makeStreamTrack(); };
        osc->onMessage = [&e, osc] (const remote::ParsedOscMessage& m)
        {
            if (osc->enabled && e.alive->load())
                remote::runOscCommand (e, *osc, m);
        };
        if (osc->enabled)
            openOscLinks (e, *osc, "Setup");
        else
            korvo::logLine ("[OSC] Disabled in settings, not connecting");
    }

    void reconnectOscManager (PlaybackEngine& e) override
    {
        auto* osc = e.oscManager.get();
        if (osc == nullptr)
            return;
        osc->loadSettings();
        e.removePlaybackListener (osc);
        osc->disconnect();
        if (osc->enabled)
        {
            if (openOscLinks (e, *osc, "Reconnect") && e.isPlaying.load())
                announceCurrentTrack (e);
        }
        else
            korvo::logLine ("[OSC] Reconnect skipped, disabled in settings");
        if (e.httpServer != nullptr)
            e.httpServer->oscPortChanged();
    }

    void shutdown (PlaybackEngine& e) override
    {
        if (e.oscManager != nullptr)
        {
            e.removePlaybackListener (e.oscManager.get());
            e.oscManager->disconnect();
            e.oscManager->onMessage = nullptr;
            e.oscManager.reset();
        }
        if (e.httpServer == nullptr)
            return;
        // stop unregisters the now-playing broadcaster from this engine; requests still waiting
        // for the message thread are answered 503 and never reach the engine.
        e.httpServer->stop();
        e.httpServer->engine = nullptr;
        e.httpServer.reset();
    }
};
} // namespace

std::unique_ptr<RemoteServices> remote::makeEngineRemoteServices()
{
    return std::make_unique<EngineRemoteServices>();
}
