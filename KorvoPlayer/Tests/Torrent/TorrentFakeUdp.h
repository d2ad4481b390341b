#pragma once

#include <juce_core/juce_core.h>

#include "Utils/UdpPort.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A UDP server for trackers and DHT nodes that answers by a script: each datagram, with its
// number from 0, goes to `script`, whose datagrams go back to the sender. The datagrams are kept.
namespace torrenttest
{
class FakeUdp
{
public:
    using Script = std::function<std::vector<std::string> (const std::string& datagram, int index)>;

    // An empty `host` listens on every address.
    FakeUdp (Script s, const juce::String& host) : script (std::move (s))
    {
        UdpPort::bindUnshared (socket, host);
        thread = std::thread ([this]
        {
            for (;;)
            {
                // Once stopping, whatever already arrived is still read: the thread ends only
                // on a wait that finds nothing.
                if (socket.waitUntilReady (true, 50) != 1)
                {
                    if (stopping)
                        break;
                    continue;
                }
                char buffer[4096];
                juce::String sender;
                int senderPort = 0;
                const auto n = socket.read (buffer, sizeof (buffer), false, sender, senderPort);
                if (n <= 0)
                    continue;
                const std::string datagram (buffer, size_t (n));
                {
                    const std::lock_guard<std::mutex> g (lock);
                    datagrams.push_back (datagram);
                }
                const auto index = count++;
                for (const auto& reply : script (datagram, index))
                    socket.write (sender, senderPort, reply.data(), int (reply.size()));
            }
        });
    }
    ~FakeUdp() { stop(); }

    // Stops after reading whatever already arrived; returns the number of datagrams.
    int stop()
    {
        if (thread.joinable())
        {
            stopping = true;
            thread.join();
        }
        return count;
    }

    int port() const { return socket.getBoundPort(); }
    std::vector<std::string> received()
    {
        const std::lock_guard<std::mutex> g (lock);
        return datagrams;
    }

private:
    Script script;
    juce::DatagramSocket socket { false };
    std::thread thread;
    std::atomic<bool> stopping { false };
    std::atomic<int> count { 0 };
    std::mutex lock;
    std::vector<std::string> datagrams;
};
} // namespace torrenttest
