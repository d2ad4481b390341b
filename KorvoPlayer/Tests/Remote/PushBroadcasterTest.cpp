#include "Support/TestUtil.h"
#include "Remote/Broadcasters.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Counts the message-thread refreshes and publishes a new message for each.
class CountingBroadcaster final : public remote::PushBroadcaster
{
public:
    CountingBroadcaster() : PushBroadcaster (60000) {}
    void refreshNow() override { publish ("{\"refresh\":" + juce::String (++refreshes) + "}"); }
    std::atomic<int> refreshes { 0 };
};

// A peer that stays open and keeps what it is sent.
class KeptPeer final : public remote::WebSocketPeer
{
public:
    bool sendText (const juce::String& text) override
    {
        std::lock_guard<std::mutex> l (lock);
        sent.add (text);
        return true;
    }
    bool pump (int) override { return true; }
    void close (int) override {}
    juce::String first() const
    {
        std::lock_guard<std::mutex> l (lock);
        return sent.isEmpty() ? juce::String() : sent[0];
    }

private:
    mutable std::mutex lock;
    juce::StringArray sent;
};
} // namespace

// WebSockets that open while the message thread is busy (a flood of reconnecting clients) share
// one refresh instead of queueing one message-thread job each, and each still starts with a
// message built after it opened.
TEST (PushBroadcaster, ConnectionsOpeningWhileTheMessageThreadIsBusyShareOneRefresh)
{
    CountingBroadcaster broadcaster;
    broadcaster.publish ("{\"refresh\":0}"); // stale: nobody has listened since
    constexpr int count = 40;
    std::vector<KeptPeer> peers (count);
    std::vector<std::thread> threads;
    for (auto& peer : peers)
        threads.emplace_back ([&broadcaster, &peer] { broadcaster.serve (peer); });

    // This thread is the message thread: nothing it was sent runs until the loop below.
    while (broadcaster.numConnections() < count)
        std::this_thread::yield();
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        return std::all_of (peers.begin(), peers.end(), [] (const KeptPeer& p) { return p.first().isNotEmpty(); });
    }, 10000));

    // One refresh, or a second for a connection caught between joining and asking.
    EXPECT_LE (broadcaster.refreshes.load(), 2);
    for (auto& peer : peers)
        EXPECT_NE (peer.first(), "{\"refresh\":0}");

    broadcaster.shutdown();
    for (auto& t : threads)
        t.join();
}
