#pragma once

#include "Torrent/Tracker.h"

#include <atomic>

namespace torrent::dht
{
// Where a lookup starts and how long it may take. The routers are deployment data ("host:port"
// texts); tests point them at loopback.
struct LookupConfig
{
    std::vector<std::string> routers;
    int deadlineMs = 30000;
    int collectMs = 1500;          // the longest wait for one batch's replies
    int rebootstrapPauseMs = 1500; // before the routers are asked again
};

// The four public routers on port 6881.
std::vector<std::string> defaultRouters();

// One get_peers lookup (KRPC over UDP, queries only): starts at the routers, follows the nodes
// replies name, eight queries per batch, until maxPeers peers, the deadline, about a hundred
// queries, no nodes left (after three re-bootstraps while nothing was found) or the stop flag.
// Returns what it found; throws TorrentError for a bad hash or an unbindable socket and
// TorrentCancelledError once the token (may be null) is cancelled. Any thread.
std::vector<TorrentPeerAddress> getPeers (const std::string& infoHash, int maxPeers, TorrentCancelToken* cancel,
                                          const std::atomic<bool>* stop, const LookupConfig& config);

namespace detail
{
struct NodeEndpoint
{
    std::string id; // 20 bytes; empty until the node answered
    std::string host;
    uint16_t port = 0;
    bool queried = false;
};

std::string makeQuery (const std::string& nodeId, const std::string& infoHash, uint16_t transaction);
} // namespace detail
} // namespace torrent::dht
