/*
 * Announces again to trackers from a background thread while a download runs, then sends each a
 * closing announce. The constructor builds the list and starts run(), which sleeps until the
 * earliest due time, asks the due trackers in parallel and passes their peers to the feed.
 * finish() stops and joins that thread before it reads the list itself, and only its first call
 * has an effect. The feed is held by reference, so it must outlive this object.
 */
#include "Torrent/Reannounce.h"
#include "Torrent/OwnAnnounce.h"

#include <algorithm>

namespace torrent
{
TrackerReannouncer::TrackerReannouncer (std::vector<TrackerAnswer> answered, std::string hash, std::string id, uint16_t p,
                                        std::function<int64_t()> l, PeerFeed& f, Settings s)
    : infoHash (std::move (hash)), peerId (std::move (id)), port (p), left (std::move (l)), feed (f), settings (s)
{
    const auto now = juce::Time::getMillisecondCounter();
    for (auto& a : answered)
    {
        // A tracker that answered twice (listed twice) is asked once.
        if (std::any_of (trackers.begin(), trackers.end(), [&] (const Tracker& t) { return t.answer.url == a.url; }))
            continue;
        Tracker t;
        // Set before the move below, which may leave a's contents unspecified.
        t.due = now + juce::uint32 (intervalMs (a.intervalSeconds));
        t.answer = std::move (a);
        trackers.push_back (std::move (t));
    }
    // Started last, once the list is complete; run() reads trackers.front(), so an empty list gets
    // no thread.
    if (! trackers.empty())
        thread = std::thread ([this] { run(); });
}

TrackerReannouncer::~TrackerReannouncer()
{
    finish (false);
}

int TrackerReannouncer::intervalMs (int seconds) const
{
    // Widened to 64 bits so that a huge interval can't overflow when multiplied by 1000. With the
    // default settings, 10 s becomes 30000 ms, while 7200 s and 0 both become 1800000 ms.
    const auto asked = seconds > 0 ? int64_t (seconds) * 1000 : int64_t (settings.maxIntervalMs);
    return int (std::clamp<int64_t> (asked, settings.minIntervalMs, std::max (settings.minIntervalMs, settings.maxIntervalMs)));
}

void TrackerReannouncer::run()
{
    const auto local = localIPv4Addresses();
    std::unique_lock<std::mutex> lock (mutex);
    while (! stopping)
    {
        auto now = juce::Time::getMillisecondCounter();
        auto next = trackers.front().due;
        // The millisecond counter wraps at 32 bits, so times are compared by signed difference:
        // due 5 against now 4294967290 gives 11 ms still to go.
        for (const auto& t : trackers)
            if (int32_t (t.due - next) < 0)
                next = t.due;
        if (int32_t (next - now) > 0)
        {
            // May wake early, by finish() or spuriously, so the loop checks stopping and the due
            // times afresh.
            wake.wait_for (lock, std::chrono::milliseconds (int32_t (next - now)));
            continue;
        }

        std::vector<size_t> due;
        for (size_t i = 0; i < trackers.size(); ++i)
            if (int32_t (trackers[i].due - now) <= 0)
                due.push_back (i);
        // Released during the network calls, so that finish() can set stopping and cancel them.
        lock.unlock();

        const auto remaining = left ? left() : int64_t (0);
        std::vector<std::thread> batch;
        std::vector<AnnounceResult> replies (due.size());
        // Bytes rather than vector<bool>, whose packed bits the threads could not write without a
        // race.
        std::vector<uint8_t> answered (due.size(), 0);
        for (size_t k = 0; k < due.size(); ++k)
            batch.emplace_back ([&, k, url = trackers[due[k]].answer.url]
            {
                try
                {
                    AnnounceOptions options;
                    options.port = port;
                    replies[k] = announceToTracker (url, infoHash, peerId, remaining, settings.timeoutMs, &token, options);
                    answered[k] = 1;
                }
                catch (const std::exception&)
                {
                    // Asked again at its interval; the download goes on with the peers it has.
                }
            });
        for (auto& t : batch)
            t.join();

        std::vector<TorrentPeerAddress> peers;
        lock.lock();
        now = juce::Time::getMillisecondCounter();
        for (size_t k = 0; k < due.size(); ++k)
        {
            auto& t = trackers[due[k]];
            if (answered[k] != 0)
            {
                ++made;
                if (replies[k].intervalSeconds > 0)
                    t.answer.intervalSeconds = replies[k].intervalSeconds;
                for (const auto& p : replies[k].peers)
                    if (! isOwnAnnouncedEntry (p, local))
                        peers.push_back (p);
            }
            // Failed trackers are rescheduled too, keeping their last interval, counted from the
            // end of the whole batch.
            t.due = now + juce::uint32 (intervalMs (t.answer.intervalSeconds));
        }
        if (! peers.empty())
            feed.add (peers);
    }
}

void TrackerReannouncer::finish (bool completed)
{
    {
        const std::lock_guard<std::mutex> g (mutex);
        if (finished)
            return;
        finished = true;
        stopping = true;
    }
    // The thread may be in an announce or asleep, so both are interrupted before the join.
    token.cancel();
    wake.notify_all();
    if (thread.joinable())
        thread.join();

    // The closing word goes out with a token of its own, as the download's may be cancelled.
    TorrentCancelToken closing;
    const auto remaining = left ? left() : int64_t (0);
    std::vector<std::thread> batch;
    for (const auto& t : trackers)
        batch.emplace_back ([&, url = t.answer.url]
        {
            AnnounceOptions options;
            options.port = port;
            try
            {
                if (completed)
                {
                    options.event = AnnounceEvent::completed;
                    announceToTracker (url, infoHash, peerId, 0, settings.finalTimeoutMs, &closing, options);
                }
            }
            catch (const std::exception&)
            {
            }
            // A separate try, so a failed "completed" doesn't prevent "stopped" from being sent.
            try
            {
                // Nothing is seeded, so the tracker should stop handing out our address.
                options.event = AnnounceEvent::stopped;
                announceToTracker (url, infoHash, peerId, completed ? 0 : remaining, settings.finalTimeoutMs, &closing, options);
            }
            catch (const std::exception&)
            {
            }
        });
    for (auto& t : batch)
        t.join();
}
} // namespace torrent
