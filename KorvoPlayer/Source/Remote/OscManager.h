#pragma once

#include "Remote/OscWire.h"
#include "Utils/Engine/PlaybackStateListener.h"

#include <list>
#include <map>

class PlaybackEngine;

// Both directions of the OSC link: commands received on one port (UDP datagrams or TCP streams
// from up to maxTcpClients peers at once) and feedback sent to one host and port. Receives on
// 127.0.0.1 unless LAN access is switched on. The port is bound without address reuse, so no
// other program can share it. The receiving thread queues every decoded command; the message
// thread takes them in small batches and passes each to `onMessage`. The queue holds at most
// maxQueuedCommands (and maxQueuedBytes): a repeated set-value command (volume, seek, mode, an
// effect parameter or switch) replaces its queued predecessor, and a command that finds the
// queue full is dropped and counted. Feedback (the listener callbacks) is sent from the message
// thread.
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
                   public PlaybackStateListener
{
public:
    enum class Protocol { UDP = 0, TCP = 1 };

    static constexpr size_t maxQueuedCommands = 1024;
    static constexpr size_t maxQueuedBytes = 1024 * 1024;
    static constexpr size_t maxTcpClients = 16;
    // Commands the message thread runs per turn before anything else posted to it.
    static constexpr size_t commandsPerTurn = 16;

    // What the receiving side did with the commands it decoded, since construction.
    struct CommandCounts
    {
        size_t received = 0, merged = 0, dropped = 0, delivered = 0, peakQueued = 0;
        size_t clientsDropped = 0; // TCP peers cut off for a message over the size limit
    };

    OscManager();
    ~OscManager() override;

    void loadSettings();
    bool connectSender (const juce::String& host, int port, Protocol protocol);
    bool connectReceiver (int port, Protocol protocol);
    void disconnect();
    // Port the receiver is bound to (the system's pick when 0 was asked for).
    int boundReceiverPort() const noexcept { return boundPort.load(); }
    // Why the last connectReceiver failed ("port 9000 is in use"), empty after a success.
    juce::String receiverError() const { return receiverFailure; }
    CommandCounts commandCounts() const;

    void send (const juce::String& address, const juce::Array<juce::var>& args);
    void send (const juce::String& address, float value) { send (address, juce::Array<juce::var> { (double) value }); }
    void send (const juce::String& address, int value) { send (address, juce::Array<juce::var> { value }); }
    void send (const juce::String& address, const juce::String& value) { send (address, juce::Array<juce::var> { value }); }

    std::function<void (const ParsedOscMessage&)> onMessage;
    // Window and visualisation commands, installed by the main window; unset ones do nothing.
    std::function<void()> onMaximize, onMinimize, onVisualizationEnter, onVisualizationExit, onVisualizationNext;

    bool enabled = true;
    int receiverPort = 9000;
    // The port a remote is told to send to: the receive port, 9000 without a manager.
    static int portForClients (const OscManager* osc) { return osc != nullptr && osc->receiverPort >= 1 ? osc->receiverPort : 9000; }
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
    // A stream's new title: "/player/title", "/player/artist" and "/player/album" (the station)
    // as streamTrack reads them.
    void onStreamTitleChanged (const juce::String& url, const juce::String& title) override;
    std::function<MusicFile()> streamTrack;

private:
    // A socket descriptor with one owner: closed once, by its holder.
    class Socket
    {
    public:
        Socket() = default;
        explicit Socket (int descriptor) noexcept : fd (descriptor) {}
        Socket (Socket&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
        Socket& operator= (Socket&& other) noexcept;
        Socket (const Socket&) = delete;
        Socket& operator= (const Socket&) = delete;
        ~Socket() { reset(); }
        void reset() noexcept;
        int get() const noexcept { return fd; }
        bool isOpen() const noexcept { return fd >= 0; }

    private:
        int fd = -1;
    };

    struct Queued
    {
        ParsedOscMessage message;
        size_t bytes = 0;
        juce::String key; // set for set-value commands
    };

    void run() override;
    void receiveDatagrams();
    void stopReceiving();
    void enqueue (ParsedOscMessage message, size_t wireBytes);
    void deliverBatch();
    void logDrops();
    void sendTrackDetails (const MusicFile&);

    juce::OSCSender udpSender;
    std::unique_ptr<juce::StreamingSocket> tcpSender;
    Socket receiver; // the UDP socket or the TCP listener
    Socket wake;     // an event the receiving thread waits on beside its sockets: stop was asked
    juce::String receiverFailure;
    juce::String activeSenderHost;
    int activeSenderPort = 0;
    Protocol senderProtocol = Protocol::UDP, receiverProtocol = Protocol::UDP;
    std::atomic<int> boundPort { 0 };
    std::shared_ptr<std::atomic<bool>> alive { std::make_shared<std::atomic<bool>> (true) };

    mutable std::mutex queueLock;
    std::list<Queued> queue;
    std::map<juce::String, std::list<Queued>::iterator> queuedByKey;
    size_t queuedBytes = 0;
    bool deliveryPosted = false;
    CommandCounts counts;
    size_t droppedUnlogged = 0;
    juce::uint32 lastDropLogMs = 0;
    bool dropLogScheduled = false;

    // The later drop line of a flood. Owned here so that it ends with the manager (a delayed
    // call of the framework's outlived it and was never freed when the program ended first).
    struct DropLogTimer : juce::Timer
    {
        std::function<void()> fire;
        void timerCallback() override
        {
            stopTimer();
            fire();
        }
    };
    DropLogTimer dropLogTimer;
};

// The queue key of a set-value command that fully replaces an earlier one of the same key (the
// volume, a seek, the play order, an effect parameter or switch); empty for every other
// command and for one whose arguments would make it do nothing.
juce::String oscMergeKey (const ParsedOscMessage& message);

// Runs one received command against the engine (the player address table and the extended
// addresses); message thread. Unknown addresses and unusable arguments do nothing.
void runOscCommand (PlaybackEngine& engine, OscManager& osc, const ParsedOscMessage& message);
} // namespace remote
