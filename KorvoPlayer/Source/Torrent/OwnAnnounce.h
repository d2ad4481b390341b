#pragma once

#include "Torrent/Tracker.h"

#include <atomic>
#include <thread>

namespace torrent
{
// A TCP port held for as long as a download runs, so that the port we announce is really ours
// and our own entry in a tracker's list can be told by it. Nothing is uploaded: a peer that
// connects is hung up on at once. The port is any free one, so a seeder on this machine keeps
// its usual 6881 or 51413.
class HeldPort
{
public:
    HeldPort();
    ~HeldPort();

    // 0 when no port could be bound.
    uint16_t port() const { return boundPort; }

private:
    juce::StreamingSocket listener;
    uint16_t boundPort = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptor;

    JUCE_DECLARE_NON_COPYABLE (HeldPort)
};

// True for a port this process holds, on a loopback address, 0.0.0.0 or one of this machine's
// own addresses: a tracker handing that entry back lists us.
bool isOwnAnnouncedEntry (const TorrentPeerAddress& peer, const std::vector<std::string>& localAddresses);
std::vector<std::string> localIPv4Addresses();
} // namespace torrent
