#pragma once

#include "Remote/OscWire.h"
#include "Utils/PlaybackStateListener.h"

class PlaybackEngine;

// Both directions of the OSC link: commands received on one port (UDP datagrams or a TCP
// stream, one client at a time) and feedback sent to one host and port. Receives on 127.0.0.1
// unless LAN access is switched on. Every decoded command reaches `onMessage` on the message
// thread; feedback (the listener callbacks) is sent from the message thread.
namespace remote
{
namespace keys
{
inline constexpr const char* oscControlEnabled = "oscControlEnabled"; // bool, true
inline constexpr const char* oscReceiverPort = "oscReceiverPort";     // int, 9000
inline constexpr const char* oscSenderHost = "oscSenderHost";         // text, "127.0.0.1"
inline constexpr const char* oscSenderPort = "oscSenderPort";         // int, 9001
inline constexpr const char* oscProtocol = "oscProtocol";             // int, 0 = UDP, else TCP
inline constexpr const char* oscLanAccess = "oscLanAccess";           // bool, false
} // namespace keys

class OscManager : private juce::Thread,
                   private juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>,
                   public PlaybackStateListener
{
public:
    enum class Protocol { UDP = 0, TCP = 1 };

    OscManager();
    ~OscManager() override;

    void loadSettings();
    bool connectSender (const juce::String& host, int port, Protocol protocol);
    bool connectReceiver (int port, Protocol protocol);
    void disconnect();
    // Port the receiver is bound to (the system's pick when 0 was asked for).
    int boundReceiverPort() const noexcept { return boundPort.load(); }

    void send (const juce::String& address, const juce::Array<juce::var>& args);
    void send (const juce::String& address, float value) { send (address, juce::Array<juce::var> { (double) value }); }
    void send (const juce::String& address, int value) { send (address, juce::Array<juce::var> { value }); }
    void send (const juce::String& address, const juce::String& value) { send (address, juce::Array<juce::var> { value }); }

    std::function<void (const ParsedOscMessage&)> onMessage;
    // Window and visualisation commands, installed by the main window; unset ones do nothing.
    std::function<void()> onMaximize, onMinimize, onVisualizationEnter, onVisualizationExit, onVisualizationNext;

    bool enabled = true;
    int receiverPort = 9000;
    juce::String senderHost { "127.0.0.1" };
    int senderPort = 9001;
    int protocol = 0;
    bool lanAccess = false;
    std::atomic<bool> senderConnected { false }, receiverConnected { false };
    juce::String currentTrackId;

    // Feedback (message thread).
    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackPaused() override { send ("/player/state", juce::String ("paused")); }
    void onPlaybackResumed() override { send ("/player/state", juce::String ("playing")); }
    void onPlaybackStopped() override { send ("/player/state", juce::String ("stopped")); }
    void onPlaybackProgress (double position, double duration) override;
    void onSeeked (double position) override { send ("/player/seeked", (float) position); }
    void onLyricsLoaded (const juce::File&, bool) override;
    void onLyricsCleared() override { send ("/lyrics/cleared", 1); }
    void onLyricsActiveEntryChanged (int index) override { send ("/lyrics/activeEntry", index); }
    void onPlaybackModeChanged (int mode) override { send ("/player/mode", mode); }
    void onMuteStateChanged (bool muted) override { send ("/player/mute", muted ? 1 : 0); }
    void onVolumeChanged (float volume) override { send ("/player/volume", volume); }
    void onCurrentLyricsTextChanged (const juce::String& text) override { send ("/lyrics/text", text); }
    void onCurrentFileChanged (const MusicFile&, int index) override;
    void onFavoriteStateChanged (const juce::String& path, bool favourite) override;

private:
    void run() override;
    void oscMessageReceived (const juce::OSCMessage&) override;
    void post (ParsedOscMessage message);
    void sendTrackDetails (const MusicFile&);

    juce::OSCSender udpSender;
    juce::OSCReceiver udpReceiver;
    std::unique_ptr<juce::DatagramSocket> udpSocket;
    std::unique_ptr<juce::StreamingSocket> tcpSender, tcpListener;
    juce::String activeSenderHost;
    int activeSenderPort = 0;
    Protocol senderProtocol = Protocol::UDP, receiverProtocol = Protocol::UDP;
    std::atomic<int> boundPort { 0 };
    std::shared_ptr<std::atomic<bool>> alive { std::make_shared<std::atomic<bool>> (true) };
};

// Runs one received command against the engine (the player address table and the extended
// addresses); message thread. Unknown addresses and unusable arguments do nothing.
void runOscCommand (PlaybackEngine& engine, OscManager& osc, const ParsedOscMessage& message);
} // namespace remote
