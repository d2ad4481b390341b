#include "RemoteRig.h"
#include "Remote/OscManager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace remote;

namespace oscfeedbackstalltest
{
// How many bytes a loopback connection whose far end never reads takes before it refuses more.
size_t bytesANonReadingPeerTakes()
{
    juce::StreamingSocket listener, writer;
    if (! listener.createListener (0, "127.0.0.1") || ! writer.connect ("127.0.0.1", listener.getBoundPort(), 3000))
        return 0;
    std::unique_ptr<juce::StreamingSocket> reader (listener.waitForNextConnection());
    const std::vector<char> chunk (4096, 'x');
    size_t total = 0;
    for (int idle = 0; idle < 10;)
    {
        const auto n = ::send (writer.getRawSocketHandle(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
        {
            total += (size_t) n;
            idle = 0;
        }
        else
        {
            ++idle;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
    return total;
}

// A controller over TCP that takes the feedback link and then never reads: the feedback, sent
// on the message thread, fills its buffers. Each send gives up in time instead of waiting for
// the controller; the watchdog frees a message thread that is still held after half a minute.
TEST (OscFeedbackStall, AControllerThatStopsReadingDoesNotHoldTheMessageThread)
{
    // What two such connections hold and more: the link is reopened when a send gives up.
    const size_t capacity = bytesANonReadingPeerTakes();
    ASSERT_GT (capacity, 0u);
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    OscManager osc;
    ASSERT_TRUE (osc.connectSender ("127.0.0.1", listener.getBoundPort(), OscManager::Protocol::TCP));
    std::unique_ptr<juce::StreamingSocket> controller (listener.waitForNextConnection());
    ASSERT_NE (controller, nullptr);

    std::atomic<bool> done { false }, rescued { false };
    std::thread watchdog ([&]
    {
        for (int waited = 0; waited < 30000 && ! done; waited += 50)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        if (! done)
        {
            rescued = true;
            controller->close();
            listener.close();
        }
    });

    const juce::String line = juce::String::repeatedString ("la ", 1400);
    for (size_t sent = 0; sent < capacity * 5 / 2 && ! rescued; sent += (size_t) line.length())
        osc.send ("/lyrics/text", juce::Array<juce::var> { line });
    done = true;
    watchdog.join();
    EXPECT_FALSE (rescued.load()) << "a send waited for the controller to read";
}
} // namespace oscfeedbackstalltest
