#pragma once

#include "Remote/HttpApiContext.h"
#include "Utils/Engine/PlaybackStateListener.h"
#include <deque>

namespace remote
{
// One open WebSocket as a broadcaster sees it. The broadcaster (message thread) marks it and
// queues events under its own lock; the connection's thread drains it after each wake-up.
struct PushConnEntry
{
    juce::WaitableEvent wake;
    bool marked = false;               // guarded by the broadcaster's lock
    std::deque<juce::String> events;   // guarded by the broadcaster's lock
    bool overflowed = false;           // guarded by the broadcaster's lock: the peer fell behind
};

// Events waiting for one connection; a peer that lets more pile up is not reading and is dropped.
inline constexpr size_t maxQueuedEvents = 64;

// Latest message + the set of open connections; the timer and every state change refresh it
// on the message thread, and connections that saw an older message are marked.
class PushBroadcaster : private juce::Timer
{
public:
    explicit PushBroadcaster (int intervalMs) : interval (intervalMs) {}
    ~PushBroadcaster() override { stopTimer(); }

    void addConnection (std::shared_ptr<PushConnEntry> entry);
    void removeConnection (const std::shared_ptr<PushConnEntry>& entry);
    int numConnections() const;
    // Sets the latest message; marks every connection when it differs from the last one, or
    // always when the message stands for a change it may not show (a queue edit while paused).
    void publish (const juce::String& message, bool markAlways = false);
    juce::String latest() const;
    void queueEvent (const juce::String& message);
    // Drains what the entry has to send: queued events first, then the latest state if marked.
    juce::StringArray take (PushConnEntry& entry);
    // Ends every connection loop.
    void shutdown();
    bool isRunning() const noexcept { return running.load(); }

    // Serves one WebSocket until it ends, starting with a freshly built message.
    void serve (WebSocketPeer& peer);

protected:
    virtual void refreshNow() = 0; // message thread

private:
    void timerCallback() override { refreshNow(); }

    std::shared_ptr<std::atomic<bool>> aliveFlag();
    // A refresh on the message thread, signalled once it ran. Connections that open while one
    // waits share it, so a flood of new connections queues one message-thread job, not one each.
    std::shared_ptr<juce::WaitableEvent> requestRefresh();

    const int interval;
    std::shared_ptr<std::atomic<bool>> alive { std::make_shared<std::atomic<bool>> (true) };
    mutable std::mutex lock;
    juce::String last;
    std::vector<std::shared_ptr<PushConnEntry>> connections;
    std::shared_ptr<juce::WaitableEvent> pendingRefresh; // guarded by lock; null while none waits
    std::atomic<bool> running { true };
};

class NowPlayingBroadcaster final : public PushBroadcaster, public PlaybackStateListener
{
public:
    explicit NowPlayingBroadcaster (HttpApiContext contextToUse);
    void refreshNow() override;

    void onPlaybackStarted (const MusicFile&) override { announceChange(); }
    void onPlaybackPaused() override { announceChange(); }
    void onPlaybackResumed() override { announceChange(); }
    void onPlaybackStopped() override { announceChange(); }
    void onSeeked (double) override { announceChange(); }
    void onPlaybackModeChanged (int) override { announceChange(); }
    void onMuteStateChanged (bool) override { announceChange(); }
    void onVolumeChanged (float) override { announceChange(); }
    void onCurrentFileChanged (const MusicFile&, int) override { announceChange(); }
    // The snapshot holds nothing of the queue, and while playing the change's snapshot reads
    // like progress (a later refresh may even replace it): clients are told in so many words.
    void onQueueChanged() override
    {
        queueRemoteEvent ("queueChanged", {});
        announceChange();
    }
    void onStreamTitleChanged (const juce::String&, const juce::String&) override { announceChange(); }
    void onNetworkStreamFailed (const juce::String&, const juce::String&) override { announceChange(); }
    void onFavoriteStateChanged (const juce::String&, bool) override { announceChange(); }
    void onCurrentTrackLyricsDownloaded (const juce::String& trackId) override { queueRemoteEvent ("lyricsReady", trackId); }

    // An {"event", "value"} message to every connected client, while the broadcaster runs.
    void queueRemoteEvent (const juce::String& event, const juce::String& value);

private:
    // A state change reaches every client even when the rebuilt snapshot reads the same.
    void announceChange();

    HttpApiContext context;
};

class ScanProgressBroadcaster final : public PushBroadcaster
{
public:
    explicit ScanProgressBroadcaster (MusicLibrary* library);
    void refreshNow() override;
    static juce::String scanStateJson (MusicLibrary* library);
    // True from a remote scan request being accepted until the scan it started has returned:
    // a full scan does not raise the library's own folder-scan flag.
    static std::atomic<bool> remoteScanQueued;

private:
    MusicLibrary* library;
};
} // namespace remote
