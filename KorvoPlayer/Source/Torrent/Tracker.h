#pragma once

#include "Torrent/TorrentError.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torrent
{
struct TorrentPeerAddress
{
    std::string host; // dotted-decimal IPv4
    uint16_t port = 0;

    bool operator== (const TorrentPeerAddress& o) const { return host == o.host && port == o.port; }
};

enum class AnnounceEvent
{
    none,
    started,
    completed,
    stopped
};

// What an announce tells the tracker besides the torrent: the port peers can reach us on and
// where the download stands.
struct AnnounceOptions
{
    uint16_t port = 6881;
    AnnounceEvent event = AnnounceEvent::none;
};

struct AnnounceResult
{
    std::vector<TorrentPeerAddress> peers;
    int intervalSeconds = 0; // the tracker's re-announce interval; 0 when it gave none
};

// A tracker that answered, and the interval it asked for.
struct TrackerAnswer
{
    std::string url;
    int intervalSeconds = 0;
};

// Asks one http, https or udp tracker for the peers of a torrent (compact lists only). Blocking;
// throws TorrentError, or TorrentCancelledError once the token is cancelled (token may be null).
AnnounceResult announceToTracker (const std::string& url, const std::string& infoHash, const std::string& peerId, int64_t left,
                                  int timeoutMs, TorrentCancelToken* cancel, const AnnounceOptions& options);

std::vector<TorrentPeerAddress> trackerAnnounce (const std::string& url, const std::string& infoHash, const std::string& peerId,
                                                 int64_t left, int timeoutMs, TorrentCancelToken* cancel);

AnnounceResult udpAnnounce (const std::string& host, uint16_t port, const std::string& infoHash, const std::string& peerId,
                            int64_t left, int timeoutMs, TorrentCancelToken* cancel, const AnnounceOptions& options);

std::vector<TorrentPeerAddress> udpTrackerAnnounce (const std::string& host, uint16_t port, const std::string& infoHash,
                                                    const std::string& peerId, int64_t left, int timeoutMs,
                                                    TorrentCancelToken* cancel);

// Announces to every tracker, 16 at a time, until 60 peers are known or the budget is spent.
// Returns at least one peer or throws the error of the failure recorded last. Our own entry (a
// port this process holds, on one of its addresses) is left out. `answers`, when given, gets
// every tracker that answered.
std::vector<TorrentPeerAddress> announceAcrossTrackers (const std::vector<std::string>& trackers, const std::string& infoHash,
                                                        const std::string& peerId, int64_t left, TorrentCancelToken& cancel,
                                                        int budgetMs = 45000, int announceTimeoutMs = 10000,
                                                        const AnnounceOptions& options = {}, std::vector<TrackerAnswer>* answers = nullptr);

std::string urlEncode (std::string_view bytes);

// A tracker reply is small; a longer one is a failed announce, not a memory sink.
constexpr size_t maxTrackerReplyBytes = 2 * 1024 * 1024;

namespace detail
{
uint32_t makeTransactionId();
// Six-byte entries: 4 address bytes, 2 port bytes big-endian; port 0 left out.
std::vector<TorrentPeerAddress> parseCompactPeers (std::string_view bytes);
std::vector<TorrentPeerAddress> parseTrackerReply (std::string_view body);
AnnounceResult parseTrackerReplyWithInterval (std::string_view body);
} // namespace detail
} // namespace torrent
