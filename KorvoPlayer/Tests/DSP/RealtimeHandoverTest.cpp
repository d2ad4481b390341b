#include <gtest/gtest.h>

#include "DSP/RealtimeHandover.h"

#include <atomic>
#include <thread>

namespace
{
std::atomic<int> liveObjects { 0 };

// A published object whose payload says whether it is still whole.
struct Tracked
{
    explicit Tracked (int n) : seq (n), check (~n) { ++liveObjects; }
    ~Tracked()
    {
        check = 0;
        --liveObjects;
    }
    int seq, check;
    bool intact() const noexcept { return check == ~seq; }
};
} // namespace

// Who frees what, and when: an object the audio thread never took goes at the next publish,
// one it replaced waits until the publishing side collects it, and nothing outlives the
// hand-over.
TEST (RealtimeHandover, ObjectsAreFreedOnlyOnThePublishingSideAndNeverLeak)
{
    {
        korvo::RealtimeHandover<Tracked> h;
        EXPECT_EQ (h.acquire(), nullptr);

        h.publish (std::make_unique<Tracked> (1));
        EXPECT_TRUE (h.hasPending());
        auto* first = h.acquire();
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (first->seq, 1);
        EXPECT_EQ (h.get(), first);
        EXPECT_FALSE (h.hasPending());

        // 2 is replaced before the audio thread sees it: freed by the publish of 3.
        h.publish (std::make_unique<Tracked> (2));
        h.publish (std::make_unique<Tracked> (3));
        EXPECT_EQ (liveObjects.load(), 2);
        EXPECT_EQ (h.get(), first); // get() never swaps
        EXPECT_EQ (h.acquire()->seq, 3);

        // 1 is parked, not freed, by the audio thread; the publishing side frees it.
        EXPECT_EQ (liveObjects.load(), 2);
        h.collect();
        EXPECT_EQ (liveObjects.load(), 1);

        h.installWhileStopped (std::make_unique<Tracked> (4));
        EXPECT_EQ (h.get()->seq, 4);
        EXPECT_EQ (liveObjects.load(), 1);
        h.publish (std::make_unique<Tracked> (5)); // pending at destruction
    }
    EXPECT_EQ (liveObjects.load(), 0);
}

// A publisher and an audio thread at full speed: every object the audio thread holds is
// whole (not freed under it), sequence numbers never go back, and the last one arrives.
TEST (RealtimeHandover, AnAudioThreadAlwaysHoldsAWholeObjectWhilePublishersRun)
{
    constexpr int published = 20000;
    {
        korvo::RealtimeHandover<Tracked> h;
        std::atomic<bool> publishing { true };
        std::atomic<int> broken { 0 }, backwards { 0 }, lastSeen { -1 };

        std::thread audio ([&]
        {
            int last = -1;
            for (;;)
            {
                const bool more = publishing.load();
                if (auto* t = h.acquire())
                {
                    if (! t->intact())
                        ++broken;
                    if (t->seq < last)
                        ++backwards;
                    last = t->seq;
                }
                if (! more && ! h.hasPending())
                    break;
            }
            lastSeen = last;
        });

        std::thread publisher ([&]
        {
            for (int i = 0; i < published; ++i)
                h.publish (std::make_unique<Tracked> (i));
            publishing = false;
            // The last object may wait for a free retire slot: keep collecting until taken.
            while (lastSeen.load() < 0)
                h.collect();
        });

        audio.join();
        publisher.join();
        EXPECT_EQ (broken.load(), 0);
        EXPECT_EQ (backwards.load(), 0);
        EXPECT_EQ (lastSeen.load(), published - 1);
    }
    EXPECT_EQ (liveObjects.load(), 0);
}
