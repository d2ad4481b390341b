/*
 * Asks trackers for the peers of a torrent over http, https and udp, and merges the answers of
 * many trackers. announceToTracker picks the transport from the URL scheme; the two HTTP routes
 * end in the same bencode parser, while udpAnnounce reads its binary reply itself.
 * announceAcrossTrackers runs these blocking calls on threads in batches and then drops entries
 * that point back to this process. That last test depends on heldPorts, the mutex-guarded set that
 * HeldPort objects fill while they live. Failures travel as exceptions, and the cancel token is
 * polled between short waits.
 */
#include "Torrent/Tracker.h"
#include "Torrent/OwnAnnounce.h"
#include "Torrent/Bencode.h"
#include "Utils/HttpClient.h"
#include "Utils/UdpPort.h"

#include <algorithm>
#include <set>
#include <random>
#include <thread>

namespace torrent
{
namespace tracker_detail
{
// The leading decimal number after optional white space and sign; 0 without digits, and
// out of range (caught by the caller's 1..65535 test) when it overflows.
int64_t leadingNumber (std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    {
        // Testing the limit after each digit keeps v far below the int64_t range, however long the
        // digit string is. "6969abc" gives 6969, and 1000001 gives -1.
        v = v * 10 + (s[i] - '0');
        if (v > 1000000)
            return -1;
    }
    return negative ? -v : v;
}

// Without a colon port is left untouched, so the caller must set the scheme's default beforehand.
// "host:" gives port 0, which the callers' range test rejects.
void splitHostPort (std::string_view authority, std::string& host, int64_t& port)
{
    const auto colon = authority.rfind (':');
    if (colon == std::string_view::npos)
    {
        host = std::string (authority);
        return;
    }
    host = std::string (authority.substr (0, colon));
    port = leadingNumber (authority.substr (colon + 1));
}

// Appends the lowest `bytes` bytes of v, high byte first: v = 1 with 4 bytes adds 00 00 00 01.
void putBE (std::string& out, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += char ((v >> (8 * i)) & 0xFF);
}

// The caller must make sure that at + 4 bytes exist, because string_view indexing does no bounds
// check.
uint32_t readBE32 (std::string_view s, size_t at)
{
    return (uint32_t (uint8_t (s[at])) << 24) | (uint32_t (uint8_t (s[at + 1])) << 16) | (uint32_t (uint8_t (s[at + 2])) << 8)
         | uint32_t (uint8_t (s[at + 3]));
}

AnnounceResult httpExchange (const std::string& host, int port, const std::string& target, int timeoutMs, TorrentCancelToken* cancel)
{
    juce::StreamingSocket socket;
    throwIfCancelled (cancel);
    if (! socket.connect (host, port, timeoutMs))
        throw TorrentError ("tracker connect failed: " + host);

    // Ties the registration to a scope, so that a throw also takes the socket off the token before
    // the socket is destroyed. The token may be null.
    struct Registration
    {
        Registration (TorrentCancelToken* t, juce::StreamingSocket* s) : token (t), socket (s)
        {
            if (token != nullptr)
                token->registerSocket (socket);
        }
        ~Registration()
        {
            if (token != nullptr)
                token->unregisterSocket (socket);
        }
        TorrentCancelToken* token;
        juce::StreamingSocket* socket;
    };

    std::string response;
    {
        const Registration registration (cancel, &socket);
        // HTTP/1.0 with "Connection: close" lets the end of the stream mark the end of the body,
        // so neither a length header nor chunks have to be handled.
        const auto request = "GET " + target + " HTTP/1.0\r\nHost: " + host + ":" + std::to_string (port)
                           + "\r\nUser-Agent: KorvoPlayer-BT/1.0\r\nConnection: close\r\n\r\n";
        for (size_t sent = 0; sent < request.size();)
        {
            throwIfCancelled (cancel);
            if (! socket.isConnected() || socket.waitUntilReady (false, 15000) != 1)
                throw TorrentError ("tracker: send timeout");
            // A send may take only part of the request; the loop goes on from the bytes accepted
            // so far.
            const auto n = sendWithoutSignal (socket, request.data() + sent, int (request.size() - sent));
            if (n <= 0)
                throw TorrentError ("tracker: send failed");
            sent += size_t (n);
        }

        const auto start = juce::Time::getMillisecondCounter();
        char buffer[4096];
        // The unsigned difference stays right when the millisecond counter wraps. Running out of
        // time is no error in itself: what has arrived by then goes on to the checks below.
        while (juce::Time::getMillisecondCounter() - start < juce::uint32 (timeoutMs))
        {
            throwIfCancelled (cancel);
            // Waits in slices of half a second so that cancellation and the time limit are noticed
            // while the tracker is silent.
            const auto ready = socket.waitUntilReady (true, 500);
            if (ready < 0)
                break;
            if (ready == 0)
                continue;
            const auto n = socket.read (buffer, int (sizeof (buffer)), false);
            if (n <= 0)
                break;
            response.append (buffer, size_t (n));
            if (response.size() > maxTrackerReplyBytes)
                throw TorrentError ("tracker: response too large");
        }
        // A cancel closes the socket, which looks like an ordinary end of the stream to the loop.
        // This check reports it as a cancellation and not as a malformed reply.
        throwIfCancelled (cancel);
    }
    socket.close();

    // The body starts 4 bytes after this position, behind the blank line that ends the headers.
    const auto blank = response.find ("\r\n\r\n");
    if (response.size() < 4 || blank == std::string::npos)
        throw TorrentError ("tracker: malformed http response");
    const auto statusLine = response.substr (0, response.find ("\r\n"));
    if (statusLine.find (" 200") == std::string::npos)
        throw TorrentError ("tracker http status: " + statusLine);

    return detail::parseTrackerReplyWithInterval (std::string_view (response).substr (blank + 4));
}

// The result for none is empty, and announceToTracker then leaves the whole event parameter out.
const char* eventName (AnnounceEvent e)
{
    switch (e)
    {
        case AnnounceEvent::started: return "started";
        case AnnounceEvent::completed: return "completed";
        case AnnounceEvent::stopped: return "stopped";
        case AnnounceEvent::none: break;
    }
    return "";
}

// The event numbers of the UDP protocol.
uint32_t udpEventCode (AnnounceEvent e)
{
    switch (e)
    {
        case AnnounceEvent::completed: return 1;
        case AnnounceEvent::started: return 2;
        case AnnounceEvent::stopped: return 3;
        case AnnounceEvent::none: break;
    }
    return 0;
}

// b must hold at least 4 bytes. The cast to uint8_t keeps a byte such as 0xC0 from printing as -64
// where char is signed.
std::string peerHost (std::string_view b)
{
    return std::to_string (uint8_t (b[0])) + "." + std::to_string (uint8_t (b[1])) + "." + std::to_string (uint8_t (b[2])) + "."
         + std::to_string (uint8_t (b[3]));
}
} // namespace tracker_detail
using namespace tracker_detail;

namespace detail
{
uint32_t makeTransactionId()
{
    // Announces run on several threads at once and the generator's state is not synchronised by
    // itself, so each draw happens under this lock.
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock (mutex);
    static std::mt19937 generator { std::random_device{}() };
    return generator();
}

std::vector<TorrentPeerAddress> parseCompactPeers (std::string_view bytes)
{
    std::vector<TorrentPeerAddress> peers;
    // An incomplete entry at the end is ignored: 14 bytes give at most two peers.
    for (size_t i = 0; i + 6 <= bytes.size(); i += 6)
    {
        // High byte first: 0x1A 0xE1 is 26 * 256 + 225 = 6881.
        const auto port = uint16_t ((uint8_t (bytes[i + 4]) << 8) | uint8_t (bytes[i + 5]));
        if (port != 0)
            peers.push_back ({ peerHost (bytes.substr (i, 4)), port });
    }
    return peers;
}

std::vector<TorrentPeerAddress> parseTrackerReply (std::string_view body)
{
    return parseTrackerReplyWithInterval (body).peers;
}

AnnounceResult parseTrackerReplyWithInterval (std::string_view body)
{
    const auto value = bencode::detail::decodeOne (body);
    const auto* dict = std::get_if<bencode::Dict> (&value);
    if (dict == nullptr)
        throw TorrentError ("tracker response is not a bencoded dictionary");

    // Looked at before "peers", because a refusal normally carries no peer list and the tracker's
    // own reason would be hidden behind a missing-key error. An empty reason is passed over.
    if (const auto* reason = dict->find ("failure reason"))
        if (const auto* s = std::get_if<std::string> (reason); s != nullptr && ! s->empty())
            throw TorrentError ("tracker failure: " + *s);

    const auto* peers = dict->find ("peers");
    if (peers == nullptr)
        throw TorrentError ("tracker response missing 'peers' key");
    const auto* compact = std::get_if<std::string> (peers);
    if (compact == nullptr)
        throw TorrentError ("tracker response 'peers' is not compact (dict model unsupported)");
    // Stricter than parseCompactPeers, which would drop the odd bytes silently.
    if (compact->size() % 6 != 0)
        throw TorrentError ("invalid peers string: length not a multiple of 6");
    AnnounceResult result;
    result.peers = parseCompactPeers (*compact);
    // The interval is optional: a missing, non-integer or non-positive one leaves 0. The cap of
    // 86400 seconds, one day, is applied before narrowing to int, so a huge value can't overflow.
    if (const auto* interval = dict->find ("interval"))
        if (const auto* i = std::get_if<int64_t> (interval); i != nullptr && *i > 0)
            result.intervalSeconds = int (std::min<int64_t> (*i, 86400));
    return result;
}
} // namespace detail

// Works on raw bytes, as an info hash is not text: 0x1F becomes "%1F", while letters, digits and
// the four marks - . _ ~ stay as they are.
std::string urlEncode (std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Room for the worst case, where each byte turns into three characters.
    out.reserve (bytes.size() * 3);
    for (const auto ch : bytes)
    {
        const auto c = uint8_t (ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_' || c == '~')
        {
            out += char (c);
        }
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<TorrentPeerAddress> trackerAnnounce (const std::string& url, const std::string& infoHash, const std::string& peerId,
                                                 int64_t left, int timeoutMs, TorrentCancelToken* cancel)
{
    // Default options mean port 6881 and no event; the tracker's interval is dropped.
    return announceToTracker (url, infoHash, peerId, left, timeoutMs, cancel, {}).peers;
}

AnnounceResult announceToTracker (const std::string& url, const std::string& infoHash, const std::string& peerId, int64_t left,
                                  int timeoutMs, TorrentCancelToken* cancel, const AnnounceOptions& options)
{
    if (url.empty())
        throw TorrentError ("empty tracker url");

    const std::string_view u (url);
    if (u.substr (0, 6) == "udp://")
    {
        auto rest = u.substr (6);
        const auto authority = rest.substr (0, rest.find ('/'));
        std::string host;
        // Stands when the URL names no port.
        int64_t port = 80;
        splitHostPort (authority, host, port);
        // The range is tested while port is still 64 bits wide. Narrowed first, 70000 would pass
        // as 4464.
        if (host.empty() || port < 1 || port > 65535)
            throw TorrentError ("invalid udp tracker url: " + url);
        return udpAnnounce (host, uint16_t (port), infoHash, peerId, left, timeoutMs, cancel, options);
    }

    const bool https = u.substr (0, 8) == "https://";
    if (! https && u.substr (0, 7) != "http://")
        throw TorrentError ("unsupported tracker scheme (only http/https/udp): " + url);

    const auto rest = u.substr (https ? 8 : 7);
    const auto slash = rest.find ('/');
    const auto authority = rest.substr (0, slash);
    // A URL with no slash after the host asks for "/".
    const std::string path = slash == std::string_view::npos ? std::string ("/") : std::string (rest.substr (slash));
    std::string host;
    int64_t port = https ? 443 : 80;
    splitHostPort (authority, host, port);
    if (port < 1 || port > 65535)
        throw TorrentError ("invalid tracker url: " + url);

    // A tracker URL may already hold a query, such as a key for the user; the parameters are then
    // joined with "&" and not a second "?". The hash and peer id are percent-encoded from their
    // raw bytes.
    const auto target = path + (path.find ('?') == std::string::npos ? "?" : "&") + "info_hash=" + urlEncode (infoHash)
                      + "&peer_id=" + urlEncode (peerId) + "&port=" + std::to_string (options.port) + "&uploaded=0&downloaded=0&left=" + std::to_string (left)
                      + "&compact=1&no_peer_id=1" + (options.event == AnnounceEvent::none ? std::string() : std::string ("&event=") + eventName (options.event));

    if (! https)
        return httpExchange (host, int (port), target, timeoutMs, cancel);

    // The framework's URL class would re-escape the raw hash: the address goes out unchanged.
    throwIfCancelled (cancel);
    HttpClient::Options http;
    http.timeoutMs = timeoutMs;
    http.totalTimeoutMs = timeoutMs * 2;
    http.maxBodyBytes = juce::int64 (maxTrackerReplyBytes);
    http.headers = "User-Agent: KorvoPlayer-BT/1.0";
    // The lambda keeps the bare pointer, so the token has to outlive the request.
    if (cancel != nullptr)
        http.shouldAbort = [cancel] { return cancel->isCancelled(); };
    const auto response = HttpClient::getBytes (juce::String ("https://") + juce::String (std::string (authority)) + juce::String (target),
                                                http);
    // Comes before the status tests, so that an aborted request is reported as cancelled and not
    // as a failed one.
    throwIfCancelled (cancel);
    if (response.statusCode == 0)
        throw TorrentError ("tracker request failed: " + url);
    if (response.data.getSize() == 0)
        throw TorrentError ("tracker request failed (empty response): " + url);
    return detail::parseTrackerReplyWithInterval (std::string_view (static_cast<const char*> (response.data.getData()), response.data.getSize()));
}

std::vector<TorrentPeerAddress> udpTrackerAnnounce (const std::string& host, uint16_t port, const std::string& infoHash,
                                                    const std::string& peerId, int64_t left, int timeoutMs,
                                                    TorrentCancelToken* cancel)
{
    return udpAnnounce (host, port, infoHash, peerId, left, timeoutMs, cancel, {}).peers;
}

// Two round trips: the first obtains a connection id, the second sends the announce with it.
// timeoutMs applies to each of them, so the waiting can add up to about twice that value.
AnnounceResult udpAnnounce (const std::string& host, uint16_t port, const std::string& infoHash, const std::string& peerId,
                            int64_t left, int timeoutMs, TorrentCancelToken* cancel, const AnnounceOptions& options)
{
    // The announce packet has fixed-width fields without lengths, so an id of another size would
    // shift everything behind it.
    if (infoHash.size() != 20 || peerId.size() != 20)
        throw TorrentError ("udp tracker: info hash / peer id must be 20 bytes");

    juce::DatagramSocket socket (false);
    if (! UdpPort::bindUnshared (socket))
        throw TorrentError ("udp tracker: cannot bind a local port");

    // Sends one request and waits for its answer. `minimum` is the shortest reply accepted, which
    // lets the callers read their fixed fields without further length checks.
    const auto exchange = [&] (const std::string& request, uint32_t transaction, size_t minimum)
    {
        if (socket.write (juce::String (host), port, request.data(), int (request.size())) != int (request.size()))
            throw TorrentError ("udp tracker: send failed (cannot resolve " + host + "?)");

        const auto start = juce::Time::getMillisecondCounter();
        char buffer[2048];
        while (true)
        {
            if (juce::Time::getMillisecondCounter() - start >= juce::uint32 (timeoutMs))
                throw TorrentError ("udp tracker: timed out (" + host + ")");
            throwIfCancelled (cancel);
            if (socket.waitUntilReady (true, std::min (500, timeoutMs)) != 1)
                continue;
            const auto n = socket.read (buffer, int (sizeof (buffer)), false);
            // Covers read errors as well, since they are negative. Past this point offsets 0 to 7
            // are present, as both callers ask for at least 16 bytes.
            if (n < int (minimum))
                continue;
            const std::string_view reply (buffer, size_t (n));
            // UDP can deliver late or stray datagrams; one with another transaction id is skipped
            // and the wait goes on against the same start time.
            if (readBE32 (reply, 4) != transaction)
                continue;
            // Action 3 is the protocol's error reply, with its text behind the 8-byte header.
            if (readBE32 (reply, 0) == 3)
                throw TorrentError ("udp tracker error: " + std::string (n > 8 ? reply.substr (8) : std::string_view()));
            return std::string (reply);
        }
    };

    const auto connectId = detail::makeTransactionId();
    std::string connect;
    putBE (connect, 0x41727101980ull, 8);
    putBE (connect, 0, 4);
    putBE (connect, connectId, 4);
    const auto connectReply = exchange (connect, connectId, 16);

    const auto announceId = detail::makeTransactionId();
    // Bytes 8 to 15 of the connect reply are the connection id. They are copied back as they came,
    // with no number conversion.
    std::string announce = connectReply.substr (8, 8);
    putBE (announce, 1, 4);
    putBE (announce, announceId, 4);
    announce += infoHash;
    announce += peerId;
    putBE (announce, 0, 8);
    putBE (announce, uint64_t (left), 8);
    putBE (announce, 0, 8);
    putBE (announce, udpEventCode (options.event), 4);
    putBE (announce, 0, 4);
    putBE (announce, 0, 4);
    putBE (announce, 0xFFFFFFFFu, 4);
    // Ends a 98-byte packet: 16 bytes of header, 40 for the hash and peer id, 24 for the three
    // 8-byte counters, 16 for four 4-byte fields and 2 for the port.
    putBE (announce, options.port, 2);
    const auto reply = exchange (announce, announceId, 20);
    AnnounceResult result;
    // The peers follow a 20-byte header, whose presence the minimum passed to exchange guarantees.
    result.peers = detail::parseCompactPeers (std::string_view (reply).substr (20));
    // Compared as unsigned, so a value above the int range becomes 86400 and not a negative
    // number.
    result.intervalSeconds = int (std::min<uint32_t> (readBE32 (reply, 8), 86400));
    return result;
}

std::vector<std::string> localIPv4Addresses()
{
    std::vector<std::string> out;
    // The false argument leaves IPv6 addresses out, which matches the IPv4-only peer entries.
    for (const auto& a : juce::IPAddress::getAllAddresses (false))
        out.push_back (a.toString().toStdString());
    return out;
}

namespace
{
std::mutex heldPortsMutex;
// Ports of the live HeldPort objects, to be touched only under heldPortsMutex.
std::multiset<uint16_t> heldPorts;
} // namespace

HeldPort::HeldPort()
{
    // Port 0 lets the system choose a free one. On failure no port is recorded and no thread
    // starts, and the destructor copes with both.
    if (! listener.createListener (0))
        return;
    boundPort = uint16_t (listener.getBoundPort());
    {
        const std::lock_guard<std::mutex> g (heldPortsMutex);
        heldPorts.insert (boundPort);
    }
    acceptor = std::thread ([this]
    {
        while (! stopping)
        {
            // Each accepted connection is closed at once, when peer goes out of scope. A null
            // result ends the thread.
            std::unique_ptr<juce::StreamingSocket> peer (listener.waitForNextConnection());
            if (peer == nullptr)
                break;
        }
    });
}

HeldPort::~HeldPort()
{
    stopping = true;
    // Closing the listener wakes the thread out of its wait; joining before that could block for
    // good.
    listener.close();
    if (acceptor.joinable())
        acceptor.join();
    if (boundPort != 0)
    {
        const std::lock_guard<std::mutex> g (heldPortsMutex);
        // Erasing through the iterator removes one entry, whereas erasing by value would remove
        // all equal ones.
        heldPorts.erase (heldPorts.find (boundPort));
    }
}

bool isOwnAnnouncedEntry (const TorrentPeerAddress& peer, const std::vector<std::string>& localAddresses)
{
    {
        // The port is tested first: an address of this machine with a port not held here may be
        // another client and stays a valid peer.
        const std::lock_guard<std::mutex> g (heldPortsMutex);
        if (heldPorts.count (peer.port) == 0)
            return false;
    }
    // rfind with position 0 is a prefix test, so it matches the whole loopback range.
    if (peer.host.rfind ("127.", 0) == 0 || peer.host == "0.0.0.0")
        return true;
    return std::find (localAddresses.begin(), localAddresses.end(), peer.host) != localAddresses.end();
}

std::vector<TorrentPeerAddress> announceAcrossTrackers (const std::vector<std::string>& trackers, const std::string& infoHash,
                                                        const std::string& peerId, int64_t left, TorrentCancelToken& cancel,
                                                        int budgetMs, int announceTimeoutMs, const AnnounceOptions& options,
                                                        std::vector<TrackerAnswer>* answers)
{
    if (trackers.empty())
        throw TorrentError ("no trackers to announce");

    std::vector<TorrentPeerAddress> result;
    std::mutex lock;
    std::string lastError = "no trackers to announce";
    std::atomic<bool> cancelled { false };
    const auto start = juce::Time::getMillisecondCounter();

    // 40 trackers run as 0 to 15, 16 to 31 and 32 to 39. Later batches start only if the earlier
    // ones left the list short.
    for (size_t first = 0; first < trackers.size(); first += 16)
    {
        // The budget is checked between batches only, so a batch already running may go past it by
        // its own announce timeouts.
        if (int32_t (juce::Time::getMillisecondCounter() - start) >= budgetMs)
        {
            lastError = "tracker announce budget exhausted";
            break;
        }
        cancel.throwIfCancelled();

        std::vector<std::thread> batch;
        for (size_t i = first; i < std::min (trackers.size(), first + 16); ++i)
        {
            // url is copied into the thread because i changes as the loop goes on. The other
            // captures are references, valid because the batch is joined before they go out of
            // scope.
            batch.emplace_back ([&, url = trackers[i]]
            {
                try
                {
                    auto reply = announceToTracker (url, infoHash, peerId, left, announceTimeoutMs, &cancel, options);
                    // Taken after the announce has returned, so the network waits run side by side
                    // and only the merging is serialised.
                    const std::lock_guard<std::mutex> g (lock);
                    result.insert (result.end(), reply.peers.begin(), reply.peers.end());
                    if (answers != nullptr)
                        answers->push_back ({ url, reply.intervalSeconds });
                }
                catch (const TorrentCancelledError&)
                {
                    cancelled = true;
                }
                catch (const std::exception& e)
                {
                    const std::lock_guard<std::mutex> g (lock);
                    lastError = e.what();
                }
            });
        }
        for (auto& t : batch)
            t.join();

        if (cancelled && cancel.isCancelled())
            throw TorrentCancelledError();
        // Counts raw entries: duplicates from several trackers and our own entry are still among
        // them.
        if (result.size() >= 60)
            break;
    }

    // Our own entry is no peer.
    const auto local = localIPv4Addresses();
    // Remembered before the removal, to tell "only ourselves" from "no peers at all" in the error
    // text.
    const auto given = result.size();
    result.erase (std::remove_if (result.begin(), result.end(), [&] (const TorrentPeerAddress& p) { return isOwnAnnouncedEntry (p, local); }),
                  result.end());
    if (result.empty())
        throw TorrentError (given > 0 ? std::string ("trackers gave only our own address") : lastError);
    return result;
}
} // namespace torrent
