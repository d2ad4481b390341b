/*
 * Checks who a PlaybackBus calls, in which order, and what happens when membership or the bus
 * itself changes mid-call. Recorders joined to the bus append to one shared log, so its sequence
 * is the order of calls across all of them.
 */
#include <gtest/gtest.h>
#include "UI/PlaybackBus.h"

namespace
{
struct Recorder : public PlaybackStateListener
{
    explicit Recorder (std::vector<juce::String>& log, juce::String name) : log (log), name (std::move (name)) {}
    void onPlaybackPaused() override
    {
        // Logged before the hook runs, so the entry is there even when the hook removes a member
        // or destroys the bus.
        log.push_back (name);
        if (onPaused)
            onPaused();
    }
    void onPlaybackProgress (double p, double len) override { log.push_back (name + " " + juce::String (p) + "/" + juce::String (len)); }
    std::vector<juce::String>& log;
    juce::String name;
    std::function<void()> onPaused;
};
} // namespace

TEST (PlaybackBus, ForwardsToEveryMemberInJoiningOrderExceptTheSender)
{
    std::vector<juce::String> log;
    Recorder a (log, "a"), b (log, "b"), c (log, "c");
    PlaybackBus bus;
    bus.add (&a);
    bus.add (&b);
    bus.add (&a); // once only
    bus.add (&bus); // never itself
    bus.add (&c);
    // Five adds leave three members: the second a and the bus itself do not count.
    EXPECT_EQ (bus.size(), 3);

    bus.onPlaybackPaused();
    bus.onPlaybackProgress (1.5, 3.0);
    EXPECT_EQ (log, (std::vector<juce::String> { "a", "b", "c", "a 1.5/3", "b 1.5/3", "c 1.5/3" }));

    log.clear();
    bus.broadcast (&b, [] (PlaybackStateListener& l) { l.onPlaybackPaused(); });
    EXPECT_EQ (log, (std::vector<juce::String> { "a", "c" }));
}

TEST (PlaybackBus, MembersLeavingOrTheBusEndingDuringABroadcast)
{
    std::vector<juce::String> log;
    Recorder a (log, "a"), b (log, "b"), c (log, "c");
    {
        PlaybackBus bus;
        bus.add (&a);
        bus.add (&b);
        bus.add (&c);
        a.onPaused = [&] { bus.remove (&b); }; // b is not called after leaving
        bus.onPlaybackPaused();
        EXPECT_EQ (log, (std::vector<juce::String> { "a", "c" }));
        EXPECT_EQ (bus.size(), 2);
    }

    log.clear();
    auto bus = std::make_unique<PlaybackBus>();
    bus->add (&a);
    bus->add (&b);
    // Replaces the earlier hook, whose captured bus ended with its block, before a is called
    // again.
    a.onPaused = [&] { bus.reset(); }; // the bus goes away in the middle
    bus->onPlaybackPaused();
    EXPECT_EQ (log, (std::vector<juce::String> { "a" }));
}
