/*
 * Announces to fake HTTP and UDP trackers on loopback and compares the exact requests sent, the
 * peers parsed from the replies and the error texts. Most tables go through announceError, which
 * turns peers or an exception into one string. Further tests cover cancelling from another thread,
 * merging several trackers, leaving out our own entry, and the port, event and interval. The last
 * test runs a real opentracker when it is installed.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Torrent/Bencode.h"
#include "Torrent/OwnAnnounce.h"
#include "Torrent/Sha1.h"
#include "Torrent/Tracker.h"
#include "TorrentFakeHttp.h"
#include "TorrentFakeUdp.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace torrent;

namespace torrenttracker_detail
{
// Holds control bytes, a space and a '!', all of which must be percent-encoded in the HTTP query.
const std::string hash20 ("\x01\x02 !abcdefghijklmnop", 20);
// Contains a zero byte, so the length 20 must be given; without it the string would end after nine
// bytes.
const std::string peer20 ("-TB1000-\xff\x00zzzzzzzzzz", 20);

// Packs each peer into six bytes: four for the address, then the port with its high byte first.
// Port 6881 becomes 1a e1.
std::string compact (std::initializer_list<std::tuple<int, int, int, int, int>> peers)
{
    std::string s;
    for (auto [a, b, c, d, port] : peers)
        s += std::string { char (a), char (b), char (c), char (d), char (port >> 8), char (port & 255) };
    return s;
}

// An HTTP tracker that gives every request the same bytes.
struct FakeHttpTracker : torrenttest::FakeHttp
{
    explicit FakeHttpTracker (std::string replyBytes)
        : FakeHttp ([r = std::move (replyBytes)] (const std::string&) { return r; })
    {
    }
    std::string url (const std::string& path = "/announce") const { return base() + path; }
};

// Sends no Content-Length, so nothing in the headers tells the client where the body ends.
std::string httpReply (const std::string& body, const std::string& status = "HTTP/1.0 200 OK")
{
    return status + "\r\nContent-Type: text/plain\r\n\r\n" + body;
}

std::string announceError (const std::string& url, int timeoutMs = 5000, TorrentCancelToken* token = nullptr)
{
    try
    {
        const auto peers = trackerAnnounce (url, hash20, peer20, 0, timeoutMs, token);
        std::string s;
        for (const auto& p : peers)
            s += p.host + ":" + std::to_string (p.port) + " ";
        return "peers " + s;
    }
    catch (const TorrentError& e)
    {
        return e.what();
    }
}

// A UDP tracker that answers by a script: each incoming datagram is handed to the script, which
// returns the datagrams to send back.
struct FakeUdpTracker : torrenttest::FakeUdp
{
    explicit FakeUdpTracker (Script s) : FakeUdp (std::move (s), "127.0.0.1") {}
    std::string url() const { return "udp://127.0.0.1:" + std::to_string (port()) + "/announce"; }
};

// Most significant byte first, as the UDP tracker protocol sends its integers: 60 becomes 00 00 00
// 3c.
std::string be32 (uint32_t v) { return { char (v >> 24), char (v >> 16), char (v >> 8), char (v) }; }
// Both the connect and the announce request carry their transaction id in bytes 12 to 15, and a
// reply must repeat it.
std::string txOf (const std::string& req) { return req.substr (12, 4); }
// 16 bytes: action, transaction id and an 8-byte connection id, which the client must put at the
// start of its announce.
std::string connectReply (const std::string& req, uint32_t action = 0) { return be32 (action) + txOf (req) + "CONNID!!"; }
} // namespace torrenttracker_detail

using namespace torrenttracker_detail;

TEST (TorrentTracker, UrlEncodeAndUrlErrors)
{
    // The length covers 12 bytes. Letters, digits and -._~ pass unchanged, everything else becomes
    // % and two capital hex digits.
    EXPECT_EQ (urlEncode (std::string ("az09-._~ !\x1a\xff", 12)), "az09-._~%20%21%1A%FF");

    // The scheme is matched by case. Ports 0, 65536, an empty one and one too big for an integer
    // are refused as bad URLs; port 1 is valid and fails only when connecting.
    const struct { std::string url; std::string error; } cases[] = {
        { "", "empty tracker url" },
        { "HTTP://h/announce", "unsupported tracker scheme (only http/https/udp): HTTP://h/announce" },
        { "ftp://h/announce", "unsupported tracker scheme (only http/https/udp): ftp://h/announce" },
        { "http://h:0/announce", "invalid tracker url: http://h:0/announce" },
        { "http://h:65536/announce", "invalid tracker url: http://h:65536/announce" },
        { "http://h:abc/announce", "invalid tracker url: http://h:abc/announce" },
        { "http://h:/announce", "invalid tracker url: http://h:/announce" },
        { "udp://:80/announce", "invalid udp tracker url: udp://:80/announce" },
        { "udp://h:99999999999999999999", "invalid udp tracker url: udp://h:99999999999999999999" },
        { "http://127.0.0.1:1/announce", "tracker connect failed: 127.0.0.1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (announceError (c.url), c.error) << c.url;
}

TEST (TorrentTracker, HttpRequestIsExact)
{
    FakeHttpTracker tracker (httpReply ("d5:peers6:" + compact ({ { 1, 2, 3, 4, 80 } }) + "e"));
    // The URL already has a query, so the announce parameters must be joined with & and not with a
    // second ?.
    const auto peers = trackerAnnounce (tracker.url ("/ann?key=abc"), hash20, peer20, 5, 5000, nullptr);
    ASSERT_EQ (peers.size(), 1u);
    EXPECT_EQ (peers[0], (TorrentPeerAddress { "1.2.3.4", 80 }));
    // Without options the announced port is 6881. The 5 passed above appears as left.
    EXPECT_EQ (tracker.lastRequest(), "GET /ann?key=abc&info_hash=" + urlEncode (hash20) + "&peer_id=" + urlEncode (peer20)
                                          + "&port=6881&uploaded=0&downloaded=0&left=5&compact=1&no_peer_id=1 HTTP/1.0\r\n"
                                            "Host: 127.0.0.1:" + std::to_string (tracker.port()) + "\r\n"
                                            "User-Agent: KorvoPlayer-BT/1.0\r\nConnection: close\r\n\r\n");
}

TEST (TorrentTracker, HttpReplyTable)
{
    // Three entries, 18 bytes in all: one peer twice and one with port 0.
    const auto peersAB = compact ({ { 1, 2, 3, 4, 80 }, { 1, 2, 3, 4, 80 }, { 5, 6, 7, 8, 0 } });
    // A few rows need a word. A failure reason wins even when peers come before it, but not when
    // it is empty. Any 200 in the status line is enough. In the chunked reply the chunk size "d"
    // is read as the start of a dictionary, and the line break after it is no bencoded value.
    const struct { const char* what; std::string reply; std::string expected; } cases[] = {
        { "duplicates kept, port 0 dropped", httpReply ("d5:peers18:" + peersAB + "e"), "peers 1.2.3.4:80 1.2.3.4:80 " },
        { "empty peers", httpReply ("d5:peers0:e"), "peers " },
        { "trailing bytes", httpReply ("d5:peers0:egarbage"), "peers " },
        { "first key counts", httpReply ("d5:peers0:5:peers6:" + compact ({ { 1, 1, 1, 1, 1 } }) + "e"), "peers " },
        { "failure reason wins", httpReply ("d5:peers6:" + compact ({ { 1, 1, 1, 1, 1 } }) + "14:failure reason4:nopee"), "tracker failure: nope" },
        { "empty failure reason", httpReply ("d14:failure reason0:5:peers0:e"), "peers " },
        { "status", httpReply ("", "HTTP/1.1 404 Not Found"), "tracker http status: HTTP/1.1 404 Not Found" },
        { "status anywhere", httpReply ("d5:peers0:e", "HTTP/1.0 302 Found 200"), "peers " },
        { "no blank line", "HTTP/1.0 200 OK\r\n", "tracker: malformed http response" },
        { "not a dict", httpReply ("le"), "tracker response is not a bencoded dictionary" },
        { "no peers", httpReply ("d8:intervali5ee"), "tracker response missing 'peers' key" },
        { "dict model", httpReply ("d5:peerslee"), "tracker response 'peers' is not compact (dict model unsupported)" },
        { "odd length", httpReply ("d5:peers5:abcdee"), "invalid peers string: length not a multiple of 6" },
        { "chunked", httpReply ("d\r\n" "d5:peers0:e\r\n0\r\n\r\n"), "unhandled bencoded value" },
        { "over the size cap", httpReply ("d5:peers3000000:" + std::string (3000000, '\0') + "e"), "tracker: response too large" },
        { "depth bomb", httpReply (std::string (100000, 'l')), "invalid bencode: nesting too deep" },
    };
    for (const auto& c : cases)
    {
        FakeHttpTracker tracker (c.reply);
        EXPECT_EQ (announceError (tracker.url()), c.expected) << c.what;
    }
}

TEST (TorrentTracker, CancelEndsABlockedHttpAnnounceAtOnce)
{
    FakeHttpTracker tracker ("");
    // Set before the announce starts, so the connection stays open without a reply and the client
    // has to wait.
    tracker.holdOpen = true;
    TorrentCancelToken token;
    std::string result;
    std::thread t ([&] { result = announceError (tracker.url(), 60000, &token); });
    // Cancels only once the request has arrived, so the token must wake a client that waits for
    // the reply, not one still connecting.
    while (tracker.lastRequest().empty())
        std::this_thread::yield();
    token.cancel();
    // result is written by the thread and may be read only after the join.
    t.join();
    EXPECT_EQ (result, "download cancelled");
}

TEST (TorrentTracker, UdpExchangeTable)
{
    const auto normal = [] (const std::string& req, int) -> std::vector<std::string>
    {
        // A connect request has 16 bytes and an announce 98, so the size tells the two steps
        // apart.
        if (req.size() == 16)
            return { connectReply (req) };
        // Action 1, the id, interval 60, then the counts 0 and 2. Three entries follow and the
        // third is still expected, so the length of the datagram decides and not the count.
        return { be32 (1) + txOf (req) + be32 (60) + be32 (0) + be32 (2) + compact ({ { 9, 8, 7, 6, 6881 }, { 9, 8, 7, 6, 0 }, { 9, 8, 7, 6, 6881 } }) };
    };
    const struct { const char* what; FakeUdpTracker::Script script; std::string expected; } cases[] = {
        { "peers in order, port 0 dropped", normal, "peers 9.8.7.6:6881 9.8.7.6:6881 " },
        { "connect action 1, announce action 2, 29 bytes", [] (const std::string& req, int) -> std::vector<std::string>
          {
              if (req.size() == 16)
                  return { connectReply (req, 1) };
              // The action numbers are wrong on purpose and still accepted. After the 20-byte
              // header and one peer, the three bytes left over make no whole entry and are
              // ignored.
              return { be32 (2) + txOf (req) + be32 (60) + be32 (0) + be32 (2) + compact ({ { 1, 2, 3, 4, 5 } }) + "abc" };
          },
          "peers 1.2.3.4:5 " },
        { "foreign transaction and short replies ignored", [] (const std::string& req, int) -> std::vector<std::string>
          {
              // A foreign id, a connect reply one byte short, and an error reply of 11 bytes,
              // below the 16 of a connect reply. None of them ends the wait, so the announce times
              // out.
              if (req.size() == 16)
                  return { be32 (0) + be32 (0xdeadbeef) + "CONNID!!", connectReply (req).substr (0, 15), be32 (3) + txOf (req) + "bad" };
              return {};
          },
          "udp tracker: timed out (127.0.0.1)" },
        { "error reply", [] (const std::string& req, int) -> std::vector<std::string>
          {
              if (req.size() == 16)
                  return { connectReply (req) };
              // What follows the 8 bytes of action and id becomes the error text.
              return { be32 (3) + txOf (req) + "torrent not registered" };
          },
          "udp tracker error: torrent not registered" },
    };
    for (const auto& c : cases)
    {
        FakeUdpTracker tracker (c.script);
        // The row without a valid reply waits out the whole timeout, hence 1500 ms here.
        EXPECT_EQ (announceError (tracker.url(), 1500), c.expected) << c.what;
    }

    // The announce request, byte for byte.
    FakeUdpTracker tracker (normal);
    trackerAnnounce (tracker.url(), hash20, peer20, 987654321, 5000, nullptr);
    const auto sent = tracker.received();
    ASSERT_EQ (sent.size(), 2u);
    // The fixed 8-byte protocol id, then action 0 for connect.
    EXPECT_EQ (sent[0].substr (0, 12), std::string ("\x00\x00\x04\x17\x27\x10\x19\x80\x00\x00\x00\x00", 12));
    ASSERT_EQ (sent[1].size(), 98u);
    // The connection id from the connect reply comes back here, followed by action 1 for announce.
    EXPECT_EQ (sent[1].substr (0, 12), "CONNID!!" + be32 (1));
    // Each request gets an id of its own, so a late connect reply cannot pass for the announce
    // reply.
    EXPECT_NE (txOf (sent[1]), txOf (sent[0]));
    EXPECT_EQ (sent[1].substr (16, 20), hash20);
    EXPECT_EQ (sent[1].substr (36, 20), peer20);
    // From byte 56: downloaded 0, left 987654321 (3a de 68 b1), 20 zero bytes for uploaded, event,
    // address and key, then -1 for the wanted peer count and port 6881. 56 + 42 gives the 98
    // bytes.
    EXPECT_EQ (sent[1].substr (56), std::string (8, '\0') + std::string ("\x00\x00\x00\x00\x3a\xde\x68\xb1", 8) + std::string (20, '\0')
                                       + std::string ("\xff\xff\xff\xff\x1a\xe1", 6));
}

TEST (TorrentTracker, CancelEndsAUdpWait)
{
    FakeUdpTracker silent ([] (const std::string&, int) { return std::vector<std::string>(); });
    TorrentCancelToken token;
    std::string result;
    std::thread t ([&] { result = announceError (silent.url(), 60000, &token); });
    // The connect datagram has arrived, so the client is now waiting for an answer that never
    // comes.
    while (silent.received().empty())
        std::this_thread::yield();
    token.cancel();
    t.join();
    EXPECT_EQ (result, "download cancelled");
}

TEST (TorrentTracker, AnnounceAcrossTrackersMergesAndReportsTheLastFailure)
{
    TorrentCancelToken token;
    // Builds 50 different peers, 10.0.base.0 to 10.0.base.49. The two bases do not overlap, so
    // merging them must give exactly 100.
    const auto fifty = [] (int base)
    {
        std::string s;
        for (int i = 0; i < 50; ++i)
            s += compact ({ { 10, 0, base, i, 1000 + i } });
        return httpReply ("d5:peers300:" + s + "e");
    };
    FakeHttpTracker a (fifty (1)), b (fifty (2)), empty (httpReply ("d5:peers0:e")), failing (httpReply ("", "HTTP/1.0 500 Oops"));

    // 100 peers from the first batch: the second batch (the unreachable ones) is never asked.
    std::vector<std::string> list { a.url(), b.url() };
    // Two full trackers and 14 empty ones make 16 entries that answer, placed before the 20
    // unreachable ones.
    for (int i = 0; i < 14; ++i)
        list.push_back (empty.url());
    for (int i = 0; i < 20; ++i)
        list.push_back ("http://127.0.0.1:1/announce");
    const auto peers = announceAcrossTrackers (list, hash20, peer20, 0, token);
    EXPECT_EQ (peers.size(), 100u);

    const auto errorOf = [&] (const std::vector<std::string>& trackers)
    {
        try
        {
            announceAcrossTrackers (trackers, hash20, peer20, 0, token);
        }
        catch (const TorrentError& e)
        {
            return std::string (e.what());
        }
        // Reached only when peers came back; it matches none of the expected messages.
        return std::string ("<peers>");
    };
    EXPECT_EQ (errorOf ({}), "no trackers to announce");
    // Trackers that answer without peers count like an empty list, but one real failure among them
    // is reported instead, as the next line shows.
    EXPECT_EQ (errorOf ({ empty.url(), empty.url() }), "no trackers to announce");
    EXPECT_EQ (errorOf ({ empty.url(), failing.url() }), "tracker http status: HTTP/1.0 500 Oops");

    // Comes last because the token stays cancelled and every call above shares it. The tracker
    // would have answered with 50 peers.
    token.cancel();
    EXPECT_THROW (announceAcrossTrackers ({ a.url() }, hash20, peer20, 0, token), TorrentCancelledError);
}

// A loopback or LAN tracker lists us too, at the port we announced and hold. Other programs on
// this machine are peers like any other, on 6881 (aria2's and Deluge's default) too.
TEST (TorrentTracker, OurOwnAnnouncedEntryIsNoPeer)
{
    TorrentCancelToken token;
    const HeldPort held;
    ASSERT_NE (held.port(), 0);
    // The entries at 6881 below stand for other programs, which works only while our own port is a
    // different one.
    ASSERT_NE (held.port(), 6881);
    // The held port answers: it is ours, not a number we only claim.
    juce::StreamingSocket probe;
    EXPECT_TRUE (probe.connect ("127.0.0.1", held.port(), 2000));

    const auto local = localIPv4Addresses();
    std::string elsewhere = "10.9.9.9";
    for (int i = 10; std::find (local.begin(), local.end(), elsewhere) != local.end(); ++i)
        elsewhere = "10.9.9." + std::to_string (i);
    const auto entry = [] (const std::string& host, int port)
    {
        const auto a = juce::IPAddress (juce::String (host));
        return compact ({ { a.address[0], a.address[1], a.address[2], a.address[3], port } });
    };
    const int ours = held.port();
    std::string peers = entry ("127.0.0.1", ours) + entry ("127.0.0.1", 6881) + entry ("127.0.0.2", ours) + entry ("0.0.0.0", ours)
                      + entry ("127.0.0.1", 51413) + entry (elsewhere, ours);
    for (const auto& own : local)
        peers += entry (own, ours);
    // The number of local addresses varies by machine, so the length prefix is computed.
    FakeHttpTracker withUs (httpReply ("d5:peers" + std::to_string (peers.size()) + ":" + peers + "e"));
    std::string got;
    for (const auto& p : announceAcrossTrackers ({ withUs.url() }, hash20, peer20, 0, token))
        got += p.host + ":" + std::to_string (p.port) + " ";
    EXPECT_EQ (got, "127.0.0.1:6881 127.0.0.1:51413 " + elsewhere + ":" + std::to_string (ours) + " ");

    FakeHttpTracker onlyUs (httpReply ("d5:peers6:" + entry ("127.0.0.1", ours) + "e"));
    try
    {
        announceAcrossTrackers ({ onlyUs.url() }, hash20, peer20, 0, token);
        ADD_FAILURE() << "no error";
    }
    catch (const TorrentError& e)
    {
        // Differs from the message for empty replies: this tracker did list a peer, but it was us.
        EXPECT_STREQ (e.what(), "trackers gave only our own address");
    }
}

// The port and event given go into the announce over both protocols, and the tracker's interval
// comes back with the peers.
TEST (TorrentTracker, AnnounceCarriesPortAndEventAndReturnsTheInterval)
{
    FakeHttpTracker http (httpReply ("d8:intervali1200e5:peers6:" + compact ({ { 10, 0, 0, 7, 6881 } }) + "e"));
    FakeUdpTracker udp ([] (const std::string& req, int) -> std::vector<std::string>
    {
        if (req.size() == 16)
            return { connectReply (req) };
        return { be32 (1) + txOf (req) + be32 (900) + be32 (0) + be32 (1) + compact ({ { 10, 0, 0, 8, 6882 } }) };
    });
    struct Case
    {
        AnnounceEvent event;
        const char* query;
        uint32_t udpCode;
    };
    // The UDP codes do not follow the order of a download: completed is 1, started 2 and stopped
    // 3.
    for (const auto& c : { Case { AnnounceEvent::none, "", 0 }, Case { AnnounceEvent::started, "&event=started", 2 },
                           Case { AnnounceEvent::completed, "&event=completed", 1 }, Case { AnnounceEvent::stopped, "&event=stopped", 3 } })
    {
        SCOPED_TRACE (c.query);
        AnnounceOptions options;
        options.port = 40123;
        options.event = c.event;
        const auto viaHttp = announceToTracker (http.url(), hash20, peer20, 7, 5000, nullptr, options);
        EXPECT_EQ (viaHttp.intervalSeconds, 1200);
        ASSERT_EQ (viaHttp.peers.size(), 1u);
        const auto line = http.lastRequest().substr (0, http.lastRequest().find ("\r\n"));
        // The text runs on to " HTTP/1.0", so for AnnounceEvent::none it also proves that no event
        // parameter was added.
        EXPECT_NE (line.find ("&port=40123&uploaded=0&downloaded=0&left=7&compact=1&no_peer_id=1" + std::string (c.query) + " HTTP/1.0"),
                   std::string::npos)
            << line;

        const auto viaUdp = announceToTracker (udp.url(), hash20, peer20, 7, 5000, nullptr, options);
        EXPECT_EQ (viaUdp.intervalSeconds, 900);
        ASSERT_EQ (viaUdp.peers.size(), 1u);
        EXPECT_EQ (viaUdp.peers[0].port, 6882);
        // Read from the server's own record (taken under its lock): the script runs on its thread.
        const auto datagrams = udp.received();
        ASSERT_FALSE (datagrams.empty());
        // One fake serves all four events and its record keeps growing; the announce of this round
        // is the last datagram.
        const auto& udpAnnounceSeen = datagrams.back();
        ASSERT_EQ (udpAnnounceSeen.size(), 98u);
        // Byte 80 follows the 16-byte header, hash, peer id and three 8-byte counters. Port 40123
        // is 9c bb, in the last two bytes.
        EXPECT_EQ (udpAnnounceSeen.substr (80, 4), be32 (c.udpCode));
        EXPECT_EQ (udpAnnounceSeen.substr (96, 2), std::string ("\x9c\xbb", 2));
    }
}

// The packaged opentracker over http and udp: a second client learns the first one's address.
TEST (TorrentTrackerInterop, OpentrackerOverHttpAndUdp)
{
    if (access ("/usr/bin/opentracker", X_OK) != 0)
        GTEST_SKIP() << "opentracker is not installed (scripts/setup.sh)";

    // This build of opentracker serves only listed torrents; it reads the list inside its chroot.
    korvotest::TempDir dir;
    const std::vector<std::string> schemes { "http://", "udp://" };
    juce::String whitelist;
    // Each scheme's text is hashed into a torrent of its own, so the UDP round cannot find a peer
    // left by the HTTP round. sha1Raw below gives the same hash as bytes.
    for (const auto& scheme : schemes)
        whitelist << sha1Hex (scheme) << "\n";
    dir.file ("whitelist").replaceWithText (whitelist);
    ::chmod (dir.get().getFullPathName().toRawUTF8(), 0755);
    const auto chrootDir = dir.get().getFullPathName().toStdString();

    juce::StreamingSocket probe;
    probe.createListener (0, "127.0.0.1");
    const auto port = probe.getBoundPort();
    // Frees the port again, as opentracker has to bind it itself.
    probe.close();

    const auto p = std::to_string (port);
    const pid_t pid = fork();
    if (pid == 0)
    {
        // A group of its own lets the Reaper kill opentracker together with anything it starts.
        setpgid (0, 0);
        // The whitelist path is the one seen after the chroot, hence "/whitelist" and not the path
        // in the temporary directory.
        execl ("/usr/bin/opentracker", "opentracker", "-i", "127.0.0.1", "-p", p.c_str(), "-P", p.c_str(), "-d", chrootDir.c_str(),
               "-w", "/whitelist", (char*) nullptr);
        // Reached only when execl fails. _exit ends the child without running the test program's
        // exit handlers a second time.
        _exit (127);
    }
    ASSERT_GT (pid, 0);
    struct Reaper
    {
        pid_t pid;
        ~Reaper()
        {
            kill (-pid, SIGKILL);
            // Reaches the child even if it was killed before setpgid had made the group; waitpid
            // then collects it.
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    } reaper { pid };

    // Ready once it accepts a connection.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    bool up = false;
    while (! up && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::StreamingSocket s;
        up = s.connect ("127.0.0.1", port, 200);
        if (! up)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    ASSERT_TRUE (up);

    const auto base = "127.0.0.1:" + std::to_string (port) + "/announce";
    // A different peer id makes the second announce another client, which is given the first one
    // as a peer.
    const std::string otherPeer ("-XX0001-abcdefghijkl", 20);
    for (const auto& scheme : schemes)
    {
        const auto hash = sha1Raw (scheme);
        // The whitelist is read a moment after the ports open: until then the torrent is refused.
        const auto listed = juce::Time::getMillisecondCounter() + 20000;
        for (bool accepted = false; ! accepted;)
        {
            try
            {
                trackerAnnounce (scheme + base, hash, peer20, 100, 5000, nullptr);
                accepted = true;
            }
            catch (const TorrentError& e)
            {
                // A refusal is retried for up to 20 s; after that the test ends with the tracker's
                // last error.
                ASSERT_LT (juce::Time::getMillisecondCounter(), listed) << e.what();
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        }
        const auto peers = trackerAnnounce (scheme + base, hash, otherPeer, 100, 5000, nullptr);
        ASSERT_FALSE (peers.empty()) << scheme;
        // 6881 is the default port the first client announced; the tracker took the address from
        // its connection or datagram.
        EXPECT_EQ (peers[0], (TorrentPeerAddress { "127.0.0.1", 6881 })) << scheme;
    }
}
