/*
 * Runs the DHT lookup, and a magnet download that depends on it, against a scripted UDP responder.
 * Each query arrives on FakeKrpc's server thread, which checks its bytes, hands its number and
 * transaction id to the test's script and sends back the datagrams the script returns. Small
 * helpers build those replies in bencode. The tests then judge the peers found, or the error text,
 * together with the number of queries. Because scripts run on the server's thread, the stop flag
 * is atomic and a bad query only raises a counter, which the test reads after stopping the server.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Torrent/Bencode.h"
#include "Torrent/Dht.h"
#include "TorrentFakePeer.h"
#include "TorrentFakeUdp.h"
#include "TorrentFixtures.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

#include <thread>

// The DHT lookup against scripted KRPC nodes on loopback. One socket bound to every address
// answers for all nodes: 127.0.0.x endpoints with the same port all reach it.
using namespace torrent;
using namespace torrenttest;

namespace
{
// The length is given because the hash holds a zero byte, at which a plain C string would end
// after 15 bytes.
const std::string infoHash ("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff\x00\x01\x02\x03\x04", 20);

class FakeKrpc
{
public:
    // Given the query's number (from 0) and its transaction id, the datagrams to send back.
    using Script = std::function<std::vector<std::string> (int index, const std::string& transaction)>;

    explicit FakeKrpc (Script s) : script (std::move (s)) {}
    // For a script that reads `self` on the server's thread: it is set here, before that thread
    // starts (a write after the start would race with the script's read).
    FakeKrpc (Script s, FakeKrpc*& self) : script ((self = this, std::move (s))) {}

    // Stops after reading whatever already arrived; returns the number of queries.
    int stop() { return udp.stop(); }

    std::string router (const char* host = "127.0.0.1") const { return std::string (host) + ":" + std::to_string (udp.port()); }
    uint16_t port() const { return uint16_t (udp.port()); }

    std::atomic<int> malformed { 0 };

private:
    // The fixed layout makes plain offsets enough: 12 bytes of prefix, the sender's id at 12, the
    // info_hash key at 32, the hash at 46, the method at 66, the transaction id at 86 and 7
    // closing bytes at 88, 95 in all. The size is tested first because substr throws when its
    // start lies past the end.
    std::vector<std::string> answer (const std::string& q, int index)
    {
        // Every query is the one 95-byte get_peers form.
        if (q.size() != 95 || q.compare (0, 12, "d1:ad2:id20:") != 0 || q.substr (46, 20) != infoHash
            || q.compare (32, 14, "9:info_hash20:") != 0 || q.compare (66, 20, "e1:q9:get_peers1:t2:") != 0
            || q.compare (88, 7, "1:y1:qe") != 0)
            ++malformed;
        // A malformed query is answered too, so the lookup carries on and the mistake shows up in
        // the counter rather than as a timeout.
        return script (index, q.size() >= 88 ? q.substr (86, 2) : std::string());
    }

    Script script;
    FakeUdp udp { [this] (const std::string& q, int index) { return answer (q, index); }, {} }; // last: its thread uses the above
};

// Network byte order, high byte first: 6881 is 0x1AE1 and becomes 1A E1.
std::string be16 (int v)
{
    return { char (v >> 8), char (v & 0xff) };
}

// Four address bytes and two port bytes, the 6-byte form in which peers are listed.
std::string compactPeer (int a, int b, int c, int d, int port)
{
    return std::string { char (a), char (b), char (c), char (d) } + be16 (port);
}

// A 26-byte record: a 20-byte id, four address bytes and the port. The address is
// 127.0.secondOctet.lastOctet, so secondOctet lands in the third place, and it follows lastOctet
// in the parameters.
std::string nodeRecord (char idByte, int lastOctet, int secondOctet, int port)
{
    return std::string (20, idByte) + std::string { char (127), char (0), char (secondOctet), char (lastOctet) } + be16 (port);
}

// The payload goes under "r" even when `y` is "e", which is how the tests make an error reply.
std::string response (const std::string& t, bencode::Dict r, const std::string& y = "r")
{
    bencode::Dict d;
    d.entries.emplace_back ("r", std::move (r));
    d.entries.emplace_back ("t", t);
    d.entries.emplace_back ("y", y);
    return bencode::encode (d);
}

// The `nodes` and `values` keys are left out when there is nothing to put in them, so a reply can
// carry peers, nodes, both or just the id.
bencode::Dict withPeers (std::vector<std::string> peers, const std::string& nodes = {})
{
    bencode::Dict r;
    r.entries.emplace_back ("id", std::string (20, 'R'));
    if (! nodes.empty())
        r.entries.emplace_back ("nodes", nodes);
    if (! peers.empty())
    {
        bencode::List l;
        for (auto& p : peers)
            l.items.emplace_back (p);
        r.entries.emplace_back ("values", l);
    }
    return r;
}
} // namespace

TEST (TorrentDht, LookupTable)
{
    struct Case
    {
        const char* what;
        // A factory rather than a script, because the server pointer, the token and the stop flag
        // are made anew for each row, after this table is built.
        std::function<FakeKrpc::Script (FakeKrpc*&, TorrentCancelToken&, std::atomic<bool>&)> script;
        std::string expected; // peers found, or the error text
        int minQueries, maxQueries;
        int deadlineMs = 20000;
        // A batch's wait ends as soon as every node asked has answered, so only the silent nodes'
        // case waits it out; elsewhere a short wait would turn a reply the loaded machine
        // delivers late into a lookup that asks the routers again. The silent case's deadline
        // leaves room for its second batch however late the first one ends.
        int collectMs = 20000;
    };
    const Case cases[] = {
        { "peers from the router, each once, port 0 and short entries left out",
          [] (auto&, auto&, auto&) -> FakeKrpc::Script
          {
              return [] (int, const std::string& t)
              {
                  // "12345" is one byte short of a peer entry. The reply names no nodes to follow,
                  // so one query is the whole lookup.
                  return std::vector<std::string> { response (t, withPeers ({ compactPeer (10, 0, 0, 1, 6881), compactPeer (10, 0, 0, 1, 6881),
                                                                              compactPeer (10, 0, 0, 2, 0), "12345", compactPeer (10, 0, 0, 3, 51413) })) };
              };
          },
          "10.0.0.1:6881 10.0.0.3:51413", 1, 1 },
        { "nodes are followed; port 0 and a 25-byte remainder are skipped",
          [] (FakeKrpc*& self, auto&, auto&) -> FakeKrpc::Script
          {
              return [&self] (int index, const std::string& t)
              {
                  // Of the three nodes only A can be asked: B has port 0, and C is cut to 25 of
                  // its 26 bytes. One query to the router and one to A make the two expected.
                  if (index == 0)
                      return std::vector<std::string> { response (t, withPeers ({}, nodeRecord ('A', 2, 0, self->port()) + nodeRecord ('B', 3, 0, 0)
                                                                                        + nodeRecord ('C', 4, 0, self->port()).substr (0, 25))) };
                  return std::vector<std::string> { response (t, withPeers ({ compactPeer (192, 168, 1, 9, 7000) })) };
              };
          },
          "192.168.1.9:7000", 2, 2 },
        { "error replies give nothing; the routers are asked again three times",
          [] (auto&, auto&, auto&) -> FakeKrpc::Script
          {
              // One round and three repeats, with a single usable router, make four queries.
              return [] (int, const std::string& t) { return std::vector<std::string> { response (t, {}, "e") }; };
          },
          "", 4, 4 },
        { "a reply to a transaction nobody asked is ignored",
          [] (auto&, auto&, auto&) -> FakeKrpc::Script
          {
              return [] (int, const std::string& t)
              {
                  auto other = t;
                  other[1] = char (other[1] + 1);
                  // The first three datagrams must be passed over: a wrong transaction id, bytes
                  // that are not bencode, and a reply without a payload. The last one answers the
                  // real transaction, without which each round would wait out the full 20 seconds.
                  return std::vector<std::string> { response (other, withPeers ({ compactPeer (10, 9, 9, 9, 80) })), "garbage", "d1:t1:x1:y1:re",
                                                    response (t, {}, "e") };
              };
          },
          "", 4, 4 },
        { "the query budget ends an endless supply of nodes",
          [] (FakeKrpc*& self, auto&, auto&) -> FakeKrpc::Script
          {
              return [&self] (int index, const std::string& t)
              {
                  std::string nodes;
                  for (int k = 0; k < 8; ++k)
                  {
                      // Numbers run on from one query to the next, so no id or address repeats:
                      // query 2 with k = 3 gives 20, at 127.1.0.20. With eight new nodes for each
                      // query the supply never runs dry, so only the budget can stop the count
                      // between 96 and 103.
                      const auto n = index * 8 + k + 1;
                      nodes += std::string (19, char (n >> 8)) + char (n & 0xff) + std::string { char (127), char (1), char (n >> 8), char (n & 0xff) }
                             + be16 (self->port());
                  }
                  return std::vector<std::string> { response (t, withPeers ({}, nodes)) };
              };
          },
          "", 96, 103 },
        { "the deadline ends a lookup of silent nodes",
          [] (FakeKrpc*& self, auto&, auto&) -> FakeKrpc::Script
          {
              return [&self] (int index, const std::string& t)
              {
                  if (index > 0)
                      return std::vector<std::string> {};
                  std::string nodes;
                  for (int k = 0; k < 200; ++k)
                      nodes += std::string (19, 'S') + char (k) + std::string { char (127), char (2), char (0), char (k + 1) } + be16 (self->port());
                  // Just the first 60 of the 200 records are sent, 1560 bytes. Those nodes never
                  // answer, so each batch waits its full 300 ms until the 2-second deadline. The
                  // upper bound of 95 stays below the budget row's 96, which shows that the budget
                  // did not end it.
                  return std::vector<std::string> { response (t, withPeers ({}, nodes.substr (0, 26 * 60))) };
              };
          },
          "", 2, 95, 2000, 300 },
        { "the stop flag ends the lookup with what it has",
          [] (FakeKrpc*& self, auto&, std::atomic<bool>& stop) -> FakeKrpc::Script
          {
              return [&self, &stop] (int, const std::string& t)
              {
                  // The flag is set before the reply leaves, so the lookup finds it set when the
                  // reply arrives. It must keep the peer but not ask node N, hence the single
                  // query.
                  stop = true;
                  return std::vector<std::string> { response (t, withPeers ({ compactPeer (10, 1, 1, 1, 1000) }, nodeRecord ('N', 9, 0, self->port()))) };
              };
          },
          "10.1.1.1:1000", 1, 1 },
        { "a cancel while replies are awaited",
          [] (auto&, TorrentCancelToken& token, auto&) -> FakeKrpc::Script
          {
              return [&token] (int, const std::string&)
              {
                  // Nothing is sent back, so only the cancel can end the 20-second wait early.
                  token.cancel();
                  return std::vector<std::string> {};
              };
          },
          "download cancelled", 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The token and the flag are declared before the server, so they outlive its thread, which
        // uses them.
        TorrentCancelToken token;
        std::atomic<bool> stop { false };
        FakeKrpc* self = nullptr;
        FakeKrpc node (c.script (self, token, stop), self);
        dht::LookupConfig config;
        // Two of the entries cannot be asked and must be skipped without an error; the query
        // counts in the table rest on the first one alone.
        config.routers = { node.router(), "not a router", "127.0.0.1:0" };
        config.deadlineMs = c.deadlineMs;
        config.collectMs = c.collectMs;
        // A short pause keeps the rows that ask the routers again quick.
        config.rebootstrapPauseMs = 20;

        std::string got;
        try
        {
            for (const auto& p : dht::getPeers (infoHash, 40, &token, &stop, config))
                got += (got.empty() ? "" : " ") + p.host + ":" + std::to_string (p.port);
        }
        catch (const TorrentError& e)
        {
            // The error text goes into the same string as the peers, so an unexpected error also
            // shows up in the comparison.
            got = e.what();
        }
        EXPECT_EQ (got, c.expected);
        // Stopping first reads what has already arrived, so surplus queries still count, and the
        // malformed counter is final when it is read below.
        const auto queries = node.stop();
        EXPECT_GE (queries, c.minQueries);
        EXPECT_LE (queries, c.maxQueries);
        EXPECT_EQ (node.malformed.load(), 0);
    }

    dht::LookupConfig config;
    config.routers = { "127.0.0.1:9" };
    std::atomic<bool> stop { false };
    try
    {
        // Forty characters is the length of the hash in hex, an easy mix-up with the 20 raw bytes
        // the lookup takes.
        dht::getPeers (std::string (40, 'a'), 40, nullptr, &stop, config);
        ADD_FAILURE() << "a 40-character hash was taken";
    }
    catch (const TorrentError& e)
    {
        EXPECT_STREQ (e.what(), "dht: info hash must be 20 bytes");
    }
}

// A magnet link without trackers: the router names the seeder, which hands over the metadata.
TEST (TorrentDht, AMagnetWithoutTrackersFindsTheSeederThroughTheRouter)
{
    // The files make 100000 bytes, cut at 16384 into seven pieces. The first file ends at 70000,
    // inside the fifth piece (65536 to 81919), so the second file comes out right only if a shared
    // piece is split correctly.
    const std::vector<FileSpec> files { { { "a.flac" }, pattern (70000, 51) }, { { "b.flac" }, pattern (30000, 52) } };
    const auto info = multiFileInfo ("Dht", files, 16384);
    // The same bytes serve as the peer's metadata and as the source of the hash in the link, since
    // the two have to match.
    const auto infoBytes = bencode::encode (info);
    FakePeerBehaviour b;
    b.metadata = infoBytes;
    FakePeer peer (sha1Raw (infoBytes), files[0].content + files[1].content, 16384, b);
    FakeKrpc router ([&] (int, const std::string& t)
    {
        return std::vector<std::string> { response (t, withPeers ({ compactPeer (127, 0, 0, 1, peer.address().port) })) };
    });

    korvotest::TempDir tmp;
    TorrentDownloadManager::Config config;
    config.resumeFile = tmp.file ("torrent_resume.json");
    // With no trackers here or in the link, the router below is the only source of the peer.
    config.bootstrapTrackers = [] { return std::vector<std::string> {}; };
    config.dht.routers = { router.router() };
    TorrentDownloadManager manager (config);
    tmp.file ("out").createDirectory();
    const auto id = manager.startMagnetDownload ("magnet:?xt=urn:btih:" + juce::String (sha1Hex (infoBytes)), tmp.file ("out"), {}, false,
                                                 nullptr, nullptr, nullptr);
    TorrentDownloadManager::TaskSnapshot s;
    // Posted messages run only while this thread dispatches them, so the wait pumps the loop in 20
    // ms turns rather than sleeping. It ends on either final state, when the task is gone, or
    // after 30 seconds.
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    while (manager.getSnapshot (id, s) && s.state != "completed" && s.state != "failed" && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_EQ (s.state, "completed") << s.error;
    juce::MemoryBlock got;
    // A torrent with several files is saved in a folder named after it, here "Dht".
    tmp.file ("out/Dht/b.flac").loadFileAsData (got);
    EXPECT_TRUE (std::string_view (static_cast<const char*> (got.getData()), got.getSize()) == files[1].content);
    // A lower bound only, as the lookup may ask the router more than once.
    EXPECT_GE (router.stop(), 1);
}
