/*
 * Finds peers for an info hash by asking DHT nodes over UDP. getPeers owns the socket and runs the
 * rounds: it picks the closest nodes not yet asked, sends them queries under separate transaction
 * numbers, then hands incoming datagrams to Lookup::process until the batch is answered or its
 * time is up. process adds peers to the result and new nodes to the list from which the next round
 * chooses. Both work on one Lookup local to the call, so it needs no lock; the random generator is
 * shared between calls and has one.
 */
#include "Torrent/Dht.h"
#include "Torrent/Bencode.h"
#include "Utils/UdpPort.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace torrent::dht
{
std::vector<std::string> defaultRouters()
{
    return { "router.bittorrent.com:6881", "dht.transmissionbt.com:6881", "router.utorrent.com:6881", "dht.aelitis.com:6881" };
}

namespace detail
{
// The length prefixes are literals, so nodeId and infoHash must be exactly 20 bytes each. The
// transaction goes out high byte first, as be16 reads it back: 258 becomes the bytes 1 and 2.
std::string makeQuery (const std::string& nodeId, const std::string& infoHash, uint16_t transaction)
{
    return "d1:ad2:id20:" + nodeId + "9:info_hash20:" + infoHash + "e1:q9:get_peers1:t2:" + char (transaction >> 8)
         + char (transaction & 0xff) + "1:y1:qe";
}

namespace
{
const bencode::Value* first (const bencode::Dict& d, std::string_view key)
{
    return d.find (key);
}

std::string endpointText (const std::string& host, uint16_t port)
{
    return host + ":" + std::to_string (port);
}

// The casts matter because plain char may be signed: a byte of 200 would otherwise print as -56.
std::string dotted (std::string_view four)
{
    return std::to_string (uint8_t (four[0])) + "." + std::to_string (uint8_t (four[1])) + "." + std::to_string (uint8_t (four[2])) + "."
         + std::to_string (uint8_t (four[3]));
}

// High byte first: 0x1A 0xE1 gives 6881.
uint16_t be16 (std::string_view two)
{
    return uint16_t ((uint8_t (two[0]) << 8) | uint8_t (two[1]));
}

// "host:port" with a port of 1..65535; anything else is left out.
bool splitRouter (const std::string& text, std::string& host, uint16_t& port)
{
    const auto colon = text.rfind (':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const auto digits = text.substr (colon + 1);
    // At most five digits keep std::stoi within the range of int, so it cannot throw; 99999 gets
    // this far and fails the range check.
    if (digits.empty() || digits.size() > 5 || ! std::all_of (digits.begin(), digits.end(), [] (char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto n = std::stoi (digits);
    if (n < 1 || n > 65535)
        return false;
    host = text.substr (0, colon);
    port = uint16_t (n);
    return true;
}

// State of one lookup. Nodes are referred to by index because process appends to the vector while
// replies are outstanding, which could invalidate pointers; entries are not removed, so an index
// stays good.
struct Lookup
{
    std::vector<NodeEndpoint> nodes;
    std::set<std::string> seenEndpoints, seenIds, seenPeers;
    std::vector<TorrentPeerAddress> result;
    std::map<uint16_t, size_t> pending; // transaction id -> node index

    void process (std::string_view datagram)
    {
        try
        {
            const auto value = bencode::detail::decodeOne (datagram);
            const auto* msg = std::get_if<bencode::Dict> (&value);
            if (msg == nullptr)
                return;
            const auto* t = first (*msg, "t");
            const auto* tid = t != nullptr ? std::get_if<std::string> (t) : nullptr;
            if (tid == nullptr || tid->size() != 2)
                return;
            const auto transaction = be16 (*tid);
            const auto* y = first (*msg, "y");
            const auto* kind = y != nullptr ? std::get_if<std::string> (y) : nullptr;
            // Any other kind of message, such as an error, also ends the wait for its transaction,
            // so the batch need not sit out its full time.
            if (kind == nullptr || *kind != "r")
            {
                pending.erase (transaction);
                return;
            }
            const auto it = pending.find (transaction);
            if (it == pending.end())
                return;
            const auto responder = it->second;
            pending.erase (it);
            const auto* r = first (*msg, "r");
            const auto* reply = r != nullptr ? std::get_if<bencode::Dict> (r) : nullptr;
            if (reply == nullptr)
                return;

            // Routers start without an id and take it from their reply. It goes into seenIds as
            // well, so that the same node is not added again when another reply names it.
            if (const auto* idValue = first (*reply, "id"))
                if (const auto* id = std::get_if<std::string> (idValue); id != nullptr && id->size() == 20 && nodes[responder].id.empty()
                                                                          && seenIds.insert (*id).second)
                    nodes[responder].id = *id;

            if (const auto* valuesValue = first (*reply, "values"))
                if (const auto* values = std::get_if<bencode::List> (valuesValue))
                    for (const auto& item : values->items)
                    {
                        const auto* compact = std::get_if<std::string> (&item);
                        if (compact == nullptr || compact->size() != 6)
                            continue;
                        const auto port = be16 (std::string_view (*compact).substr (4));
                        if (port == 0)
                            continue;
                        TorrentPeerAddress peer { dotted (*compact), port };
                        if (seenPeers.insert (endpointText (peer.host, port)).second)
                            result.push_back (peer);
                    }

            // Each record holds 20 bytes of id, 4 of address and 2 of port. A 60-byte string gives
            // records at 0 and 26, and its last 8 bytes are left unread.
            if (const auto* nodesValue = first (*reply, "nodes"))
                if (const auto* compact = std::get_if<std::string> (nodesValue))
                    for (size_t at = 0; at + 26 <= compact->size(); at += 26)
                    {
                        const std::string_view record (compact->data() + at, 26);
                        const auto port = be16 (record.substr (24));
                        if (port == 0)
                            continue;
                        const auto host = dotted (record.substr (20, 4));
                        const auto newEndpoint = seenEndpoints.insert (endpointText (host, port)).second;
                        const std::string id (record.substr (0, 20));
                        if (newEndpoint && seenIds.insert (id).second)
                            nodes.push_back ({ id, host, port, false });
                    }
        }
        catch (const TorrentError&)
        {
        }
    }
};
} // namespace
} // namespace detail

std::vector<TorrentPeerAddress> getPeers (const std::string& infoHash, int maxPeers, TorrentCancelToken* cancel,
                                          const std::atomic<bool>* stop, const LookupConfig& config)
{
    using namespace detail;
    if (infoHash.size() != 20)
        throw TorrentError ("dht: info hash must be 20 bytes");
    juce::DatagramSocket socket (false);
    if (! UdpPort::bindUnshared (socket))
        throw TorrentError ("dht: cannot bind a local port");

    // Concurrent lookups share this generator, hence the lock. Each call draws its own node id.
    static std::mutex rngMutex;
    static std::mt19937 rng (std::random_device {}());
    std::string nodeId;
    {
        const std::lock_guard<std::mutex> g (rngMutex);
        for (int i = 0; i < 20; ++i)
            nodeId += char (rng() & 0xff);
    }

    Lookup lookup;
    std::vector<NodeEndpoint> routers;
    for (const auto& text : config.routers)
    {
        NodeEndpoint n;
        if (splitRouter (text, n.host, n.port))
            routers.push_back (n);
    }
    if (routers.empty())
        return {};
    for (const auto& r : routers)
    {
        lookup.nodes.push_back (r);
        lookup.seenEndpoints.insert (endpointText (r.host, r.port));
    }

    const auto now = [] { return juce::Time::getMillisecondCounter(); };
    // The millisecond counter is 32 bits wide and wraps, so the loop tests the signed difference.
    // With a deadline of 0xFFFFFFF0 and a clock of 5 the difference is 21, and the time is rightly
    // up.
    const auto deadline = now() + juce::uint32 (config.deadlineMs);
    int sent = 0, rebootstraps = 0;
    uint16_t nextTransaction = 1;
    const auto stopped = [&] { return stop != nullptr && stop->load(); };

    for (;;)
    {
        // Tested between batches only: a last batch started at 95 queries can bring the count to
        // 103, and its replies can bring the result above maxPeers.
        if (int32_t (now() - deadline) >= 0 || sent > 95 || int (lookup.result.size()) >= maxPeers)
            break;
        throwIfCancelled (cancel);
        if (stopped())
            break;

        std::vector<size_t> candidates;
        for (size_t i = 0; i < lookup.nodes.size(); ++i)
            if (! lookup.nodes[i].queried)
                candidates.push_back (i);
        if (candidates.empty())
        {
            // The routers are appended as fresh entries not yet asked, since their old ones stay
            // marked. The pause is slept in steps of at most 50 ms so that a cancel or stop is
            // noticed soon: 120 ms becomes 50, 50 and 20.
            if (lookup.result.empty() && rebootstraps < 3)
            {
                for (const auto& r : routers)
                    lookup.nodes.push_back (r);
                for (int waited = 0; waited < config.rebootstrapPauseMs && ! stopped(); waited += 50)
                {
                    throwIfCancelled (cancel);
                    std::this_thread::sleep_for (std::chrono::milliseconds (std::min (50, config.rebootstrapPauseMs - waited)));
                }
                ++rebootstraps;
                continue;
            }
            break;
        }

        // Closest first by XOR distance to the hash; nodes without an id last, in order.
        std::stable_sort (candidates.begin(), candidates.end(), [&] (size_t a, size_t b)
        {
            const auto& ia = lookup.nodes[a].id;
            const auto& ib = lookup.nodes[b].id;
            // Two nodes without an id compare as equal, which leaves their order to the stable
            // sort.
            if (ia.empty() || ib.empty())
                return ! ia.empty() && ib.empty();
            for (size_t k = 0; k < 20; ++k)
            {
                // The first differing byte decides, as when comparing big-endian numbers. With a
                // hash byte of 0x10, id bytes 0x12 and 0x30 lie at distances 0x02 and 0x20, so the
                // first node is closer.
                const auto da = uint8_t (ia[k] ^ infoHash[k]), db = uint8_t (ib[k] ^ infoHash[k]);
                if (da != db)
                    return da < db;
            }
            return false;
        });
        if (candidates.size() > 8)
            candidates.resize (8);

        // Nodes of the previous batch that did not answer are given up here: they stay marked as
        // queried, and a late reply no longer finds its transaction.
        lookup.pending.clear();
        for (const auto index : candidates)
        {
            const auto transaction = nextTransaction++;
            const auto query = makeQuery (nodeId, infoHash, transaction);
            auto& node = lookup.nodes[index];
            // Only a datagram sent whole marks the node as queried; after a failed send it remains
            // a candidate for the next round.
            if (socket.write (juce::String (node.host), node.port, query.data(), int (query.size())) == int (query.size()))
            {
                node.queried = true;
                lookup.pending[transaction] = index;
                ++sent;
            }
        }

        // With nothing sent (no network, no resolvable router) the next batch would spin.
        if (lookup.pending.empty())
        {
            // Failed sends do not raise the query count, so a run of such rounds lasts until the
            // deadline unless a cancel or stop comes first.
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            continue;
        }
        const auto collecting = now();
        while (! lookup.pending.empty() && int32_t (now() - collecting) < config.collectMs)
        {
            throwIfCancelled (cancel);
            // Waiting in slices of 250 ms lets a cancelled token be noticed in between. The stop
            // flag is read again only once the batch is over.
            if (socket.waitUntilReady (true, 250) != 1)
                continue;
            char buffer[2048];
            juce::String senderIp;
            int senderPort = 0;
            const auto n = socket.read (buffer, int (sizeof (buffer)), false, senderIp, senderPort);
            if (n >= 1)
                lookup.process (std::string_view (buffer, size_t (n)));
        }
    }
    return lookup.result;
}
} // namespace torrent::dht
