#include "Remote/OscManager.h"
#include "Remote/ApiEnvelope.h"
#include "Utils/LogLine.h"
#include "Utils/SharedSettings.h"

namespace remote
{
OscManager::OscManager() : juce::Thread ("OscManager") {}

OscManager::~OscManager()
{
    alive->store (false);
    disconnect();
}

void OscManager::loadSettings()
{
    if (auto* s = SharedSettings::getAppProperties().getUserSettings())
    {
        enabled = s->getBoolValue (keys::oscControlEnabled, true);
        receiverPort = s->getIntValue (keys::oscReceiverPort, 9000);
        senderHost = s->getValue (keys::oscSenderHost, "127.0.0.1");
        senderPort = s->getIntValue (keys::oscSenderPort, 9001);
        protocol = s->getIntValue (keys::oscProtocol, 0);
        lanAccess = s->getBoolValue (keys::oscLanAccess, false);
    }
}

bool OscManager::connectSender (const juce::String& host, int port, Protocol p)
{
    senderProtocol = p;
    activeSenderHost = host;
    activeSenderPort = port;
    udpSender.disconnect();
    bool ok = false;
    if (p == Protocol::TCP)
    {
        tcpSender = std::make_unique<juce::StreamingSocket>();
        ok = tcpSender->connect (host, port, 3000);
    }
    else
    {
        tcpSender.reset();
        ok = udpSender.connect (host, port);
        if (! ok)
            udpSender.disconnect();
    }
    senderConnected = ok;
    return ok;
}

bool OscManager::connectReceiver (int port, Protocol p)
{
    receiverProtocol = p;
    // Commands reach the whole player: only this machine may send them unless LAN access is on.
    const juce::String bindAddress = lanAccess ? juce::String() : juce::String ("127.0.0.1");
    if (p == Protocol::TCP)
    {
        udpReceiver.removeListener (this);
        udpReceiver.disconnect();
        udpSocket.reset();
        stopThread (500);
        tcpListener = std::make_unique<juce::StreamingSocket>();
        if (port < 0 || port > 65535 || ! tcpListener->createListener (port, bindAddress))
        {
            tcpListener.reset();
            receiverConnected = false;
            return false;
        }
        boundPort = tcpListener->getBoundPort();
        startThread();
        receiverConnected = true;
        return true;
    }

    signalThreadShouldExit();
    if (tcpListener != nullptr)
        tcpListener->close();
    stopThread (500);
    tcpListener.reset();
    udpReceiver.removeListener (this);
    udpReceiver.disconnect();
    udpSocket = std::make_unique<juce::DatagramSocket> (false);
    bool ok = port >= 0 && port <= 65535 && udpSocket->bindToPort (port, bindAddress) && udpReceiver.connectToSocket (*udpSocket);
    if (ok)
    {
        boundPort = udpSocket->getBoundPort();
        udpReceiver.addListener (this);
    }
    else
        udpSocket.reset();
    receiverConnected = ok;
    return ok;
}

void OscManager::disconnect()
{
    signalThreadShouldExit();
    if (tcpListener != nullptr)
        tcpListener->close();
    stopThread (2000);
    udpReceiver.removeListener (this);
    udpReceiver.disconnect();
    udpSocket.reset();
    tcpListener.reset();
    tcpSender.reset();
    udpSender.disconnect();
    senderConnected = false;
    receiverConnected = false;
    boundPort = 0;
}

void OscManager::send (const juce::String& address, const juce::Array<juce::var>& args)
{
    if (! senderConnected)
        return;
    if (senderProtocol == Protocol::TCP)
    {
        auto bytes = encodeOscMessage (address, args);
        auto write = [&] { return tcpSender != nullptr && tcpSender->isConnected()
                                  && tcpSender->write (bytes.getData(), (int) bytes.getSize()) == (int) bytes.getSize(); };
        if (! write())
        {
            tcpSender = std::make_unique<juce::StreamingSocket>();
            if (! tcpSender->connect (activeSenderHost, activeSenderPort, 3000))
                senderConnected = false;
            else
                write();
        }
        return;
    }
    udpSender.send (makeOscMessage (address, args));
}

void OscManager::post (ParsedOscMessage message)
{
    auto flag = alive;
    auto* self = this;
    juce::MessageManager::callAsync ([flag, self, message = std::move (message)]
    {
        if (flag->load() && self->onMessage)
            self->onMessage (message);
    });
}

void OscManager::run()
{
    while (! threadShouldExit())
    {
        if (tcpListener == nullptr || ! tcpListener->isConnected())
            return;
        std::unique_ptr<juce::StreamingSocket> client (tcpListener->waitForNextConnection());
        if (client == nullptr)
            continue;
        OscStreamDecoder decoder;
        auto idleMs = 0;
        char chunk[4096];
        while (! threadShouldExit())
        {
            auto ready = client->waitUntilReady (true, 100);
            if (ready < 0)
                break;
            if (ready == 0)
            {
                // A pause after a message that may end at its address completes it.
                if ((idleMs += 100) >= 500 && decoder.pendingBytes() > 0)
                    for (auto& m : decoder.flush())
                        post (std::move (m));
                continue;
            }
            idleMs = 0;
            auto n = client->read (chunk, sizeof (chunk), false);
            if (n <= 0)
                break;
            for (auto& m : decoder.feed (chunk, (size_t) n))
                post (std::move (m));
        }
        for (auto& m : decoder.flush())
            post (std::move (m));
        if (decoder.discardedBytes() > 0)
            korvo::logLine ("[OSC] Skipped " + juce::String ((juce::int64) decoder.discardedBytes()) + " bytes that were no OSC message");
    }
}

void OscManager::oscMessageReceived (const juce::OSCMessage& message)
{
    if (receiverProtocol != Protocol::UDP)
        return;
    ParsedOscMessage parsed;
    parsed.address = message.getAddressPattern().toString();
    for (auto& a : message)
    {
        if (a.isInt32())
            parsed.args.add (a.getInt32());
        else if (a.isFloat32())
            parsed.args.add ((double) a.getFloat32());
        else if (a.isString())
            parsed.args.add (a.getString());
        else if (a.isBlob())
            parsed.args.add (juce::var());
    }
    if (onMessage)
        onMessage (parsed);
}

void OscManager::onPlaybackStarted (const MusicFile& f)
{
    send ("/player/started", f.filePath);
    send ("/player/title", f.title);
    send ("/player/artist", f.artist);
    send ("/player/album", f.album);
    sendTrackDetails (f);
    send ("/player/duration", (float) f.duration);
}

void OscManager::onPlaybackProgress (double position, double duration)
{
    send ("/player/position", (float) position);
    send ("/player/duration", (float) duration);
    send ("/player/progress", (float) (duration > 0 ? position / duration : 0.0));
}

void OscManager::onLyricsLoaded (const juce::File& file, bool found)
{
    send ("/lyrics/loaded", file.getFullPathName());
    send ("/lyrics/hasLyrics", found ? 1 : 0);
}

void OscManager::onCurrentFileChanged (const MusicFile& f, int index)
{
    currentTrackId = trackId (f.filePath);
    send ("/player/fileChanged", f.filePath);
    send ("/player/fileIndex", index);
    sendTrackDetails (f);
}

void OscManager::sendTrackDetails (const MusicFile& f)
{
    send ("/player/genre", f.genre);
    send ("/player/year", f.year);
    send ("/player/format", f.format);
    send ("/player/bitrate", f.bitrate);
    send ("/player/sampleRate", f.sampleRate);
    send ("/player/channels", f.numChannels);
}

void OscManager::onFavoriteStateChanged (const juce::String& path, bool favourite)
{
    send ("/player/favorite", juce::Array<juce::var> { trackId (path), favourite ? 1 : 0 });
}
} // namespace remote
