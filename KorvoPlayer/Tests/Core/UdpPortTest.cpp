#include <gtest/gtest.h>
#include "Utils/UdpPort.h"

#include <memory>
#include <set>
#include <sys/resource.h>
#include <vector>

// Other programs' sockets, made as the framework makes them (reusable) on loopback, hold many
// ports; a socket bound through the helper must get none of them. Plain reusable binds to port 0
// share about one port in thirty with that many held.
TEST (UdpPort, AnUnsharedBindGetsNoPortAnotherSocketHolds)
{
    rlimit limit {};
    ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &limit), 0);
    const auto each = (int) std::min<rlim_t> (1000, (limit.rlim_cur - 200) / 2);
    ASSERT_GE (each, 300) << "too few descriptors for the test";

    std::vector<std::unique_ptr<juce::DatagramSocket>> others, ours;
    std::set<int> held;
    for (int i = 0; i < each; ++i)
    {
        others.push_back (std::make_unique<juce::DatagramSocket> (false));
        ASSERT_TRUE (others.back()->bindToPort (0, "127.0.0.1"));
        held.insert (others.back()->getBoundPort());
    }

    for (const juce::String address : { "", "127.0.0.1" })
    {
        int shared = 0;
        for (int i = 0; i < each / 2; ++i)
        {
            ours.push_back (std::make_unique<juce::DatagramSocket> (false));
            ASSERT_TRUE (UdpPort::bindUnshared (*ours.back(), address));
            shared += held.count (ours.back()->getBoundPort()) > 0 ? 1 : 0;
        }
        EXPECT_EQ (shared, 0) << "bound to \"" << address << "\"";
    }

    // Ours are no more shareable than theirs: a second reusable bind to one of our ports fails.
    juce::DatagramSocket late (false);
    EXPECT_FALSE (late.bindToPort (ours.front()->getBoundPort(), "127.0.0.1"));
}
