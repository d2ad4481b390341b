#pragma once

#include "Torrent/PieceEngine.h"

#include <condition_variable>
#include <functional>
#include <thread>

namespace torrent
{
// Keeps a running download known to the trackers that answered its first announce: asks each
// again at the interval it gave, hands the new peers to the engine, and says "completed" or
// "stopped" at the end.
class TrackerReannouncer
{
public:
    struct Settings
    {
        int minIntervalMs = 30000;   // a tracker asking for less is asked this often
        int maxIntervalMs = 1800000; // and one asking for more (or nothing) at least this often
        int timeoutMs = 10000;
        int finalTimeoutMs = 3000;   // the closing announce, which the end of a task waits for
    };

    TrackerReannouncer (std::vector<TrackerAnswer> trackers, std::string infoHash, std::string peerId, uint16_t port,
                        std::function<int64_t()> left, PeerFeed& feed, Settings settings);
    // Says "stopped" unless finish() already ran.
    ~TrackerReannouncer();

    // Ends the re-announces, then tells every tracker that the download completed (and that we
    // stop, as nothing is seeded) or just that we stop.
    void finish (bool completed);

    int announcesMade() const { return made.load(); }

private:
    struct Tracker
    {
        TrackerAnswer answer;
        juce::uint32 due = 0;
    };

    void run();
    int intervalMs (int seconds) const;

    std::vector<Tracker> trackers;
    const std::string infoHash, peerId;
    const uint16_t port;
    const std::function<int64_t()> left;
    PeerFeed& feed;
    const Settings settings;
    TorrentCancelToken token; // ends an announce in flight when the download ends
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false, finished = false;
    std::atomic<int> made { 0 };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (TrackerReannouncer)
};
} // namespace torrent
