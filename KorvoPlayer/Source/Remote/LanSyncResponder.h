#pragma once

#include "KorvoPch.h"

#include <atomic>

// Makes this player findable by the sync window of another one: answers each discovery probe
// on UDP with the machine's name and the API port. The HTTP server owns it, in LAN mode only.
class LanSyncResponder : public juce::Thread
{
public:
    static constexpr int defaultPort = 41730;
    static constexpr const char* probe = "KORVOPLAYER_SYNC_PROBE_V1";
    static constexpr const char* magic = "KORVOPLAYER_SYNC_V1";

    // `udpPort` 0 takes a free port (tests); see getBoundPort.
    explicit LanSyncResponder (int udpPort = defaultPort);
    // Never kills the thread: the loop sees the stop within its 250 ms receive wait.
    ~LanSyncResponder() override;

    void run() override;
    void requestStop();

    std::atomic<bool> running { false }, stopRequested { false };
    std::atomic<int> apiPort { 0 };
    int getBoundPort() const noexcept { return boundPort.load(); }

    // The reply text for the given name and port (one line of JSON).
    static juce::String makeReply (const juce::String& deviceName, int port);

private:
    const int wantedPort;
    std::atomic<int> boundPort { 0 };
};

// Every IPv4 address of this machine's interfaces, dotted, in the system's order, without
// 127.0.0.1 and without duplicates.
juce::StringArray getLocalLanAddresses();
