#pragma once

#include "Torrent/PeerWire.h"

#include <sys/socket.h>

#include <deque>
#include <set>
#include <thread>

// A seeding peer on loopback that serves a torrent's bytes, with switches for the ways real and
// hostile peers misbehave. Each connection runs on its own thread; all end with the object.
namespace torrenttest
{
struct FakePeerBehaviour
{
    std::string infoHashOverride;        // a different hash in the handshake reply
    bool sendBitfield = true;
    bool unchoke = true;
    std::string before;                  // raw bytes sent after the handshake, before anything else
    std::string extensionPayload;        // sent as the peer's extension handshake (id 0) when not empty
    std::set<int> corruptPieces;         // served with a flipped byte
    std::set<int> missingPieces;         // left out of the bitfield
    int answerDelayMs = 0;               // each request is answered this long after it arrived
    bool oneAtATime = false;             // ... counted from the previous answer: a peer that serves in turn
    int chokeAfterAnswers = 0;           // then Choke (and a keep-alive), dropping every request not answered yet
    int unchokeAfterMs = -1;             // after the Choke; -1 = never
    std::string metadata;                // info dictionary served over ut_metadata when not empty
    bool announceMetadataSize = true;    // metadata_size in the extension handshake
    int metadataMsgType = 1;             // of every metadata answer (2 = reject)
    int metadataChunk = 16384;           // bytes per answer
    int64_t metadataSizeClaim = 0;       // a size to claim instead of the real one
    bool closeAfterHandshake = false;    // hang up right after the handshake reply
    int refuseFirstConnections = 0;      // hang up at once on this many connections, as a busy seeder does
    std::string peerIdOverride;          // 20 bytes sent as this peer's id instead of its own
    int holdAfterAnswers = 0;            // answer no more blocks, on any connection, after this many until releaseAnswers()
};

// What the peer saw of the requests on all its connections.
struct FakePeerRequestStats
{
    int received = 0;
    int maxOutstanding = 0;       // requests received and not yet answered
    int maxOutstandingPieces = 0; // distinct pieces among them
    int repeated = 0;             // a block asked again on one connection, not after a Choke dropped it
};

class FakePeer
{
public:
    using Behaviour = FakePeerBehaviour;

    FakePeer (std::string infoHash, std::string data, int64_t pieceLength, Behaviour b = {})
        : hash (std::move (infoHash)), bytes (std::move (data)), pieceLength (pieceLength), behaviour (std::move (b))
    {
        listener.createListener (0, "127.0.0.1");
        acceptor = std::thread ([this]
        {
            while (! stopping)
            {
                auto* c = listener.waitForNextConnection();
                if (c == nullptr || stopping)
                {
                    delete c;
                    break;
                }
                std::shared_ptr<juce::StreamingSocket> socket (c);
                if (refused < behaviour.refuseFirstConnections)
                {
                    ++refused;
                    socket->close();
                    continue;
                }
                const std::lock_guard<std::mutex> g (lock);
                sockets.push_back (socket);
                handlers.emplace_back ([this, socket]
                {
                    serve (*socket);
                    // Hang up as a real peer does once it is done, so the other side reads end of stream.
                    const std::lock_guard<std::mutex> h (lock);
                    if (socket->getRawSocketHandle() >= 0)
                        ::shutdown (socket->getRawSocketHandle(), SHUT_RDWR);
                });
            }
        });
    }

    ~FakePeer()
    {
        stopping = true;
        listener.close();
        acceptor.join();
        // Hang up first and close only once every handler has ended: a socket closed under a
        // handler's send could hand its descriptor number to another connection.
        std::vector<std::thread> hs;
        {
            const std::lock_guard<std::mutex> g (lock);
            for (auto& s : sockets)
                if (s->getRawSocketHandle() >= 0)
                    ::shutdown (s->getRawSocketHandle(), SHUT_RDWR);
            hs.swap (handlers);
        }
        for (auto& h : hs)
            h.join();
        const std::lock_guard<std::mutex> g (lock);
        for (auto& s : sockets)
            s->close();
    }

    torrent::TorrentPeerAddress address() const { return { "127.0.0.1", uint16_t (listener.getBoundPort()) }; }
    int64_t bytesServed() const { return served.load(); }
    void releaseAnswers() { answersReleased = true; }
    int connectionsAccepted()
    {
        const std::lock_guard<std::mutex> g (lock);
        return int (sockets.size());
    }
    FakePeerRequestStats requestStats()
    {
        const std::lock_guard<std::mutex> g (lock);
        return stats;
    }

private:
    int64_t metadataSize() const { return behaviour.metadataSizeClaim != 0 ? behaviour.metadataSizeClaim : int64_t (behaviour.metadata.size()); }

    static std::string be32 (uint32_t v) { return { char (v >> 24), char (v >> 16), char (v >> 8), char (v) }; }

    bool readExact (juce::StreamingSocket& s, char* out, int n)
    {
        for (int got = 0; got < n;)
        {
            if (stopping || ! s.isConnected())
                return false;
            const auto ready = s.waitUntilReady (true, 200);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            const auto r = s.read (out + got, n - got, false);
            if (r <= 0)
                return false;
            got += r;
        }
        return true;
    }

    bool writeAll (juce::StreamingSocket& s, const std::string& d)
    {
        for (size_t sent = 0; sent < d.size();)
        {
            if (stopping || s.waitUntilReady (false, 5000) != 1)
                return false;
            const auto n = torrent::sendWithoutSignal (s, d.data() + sent, int (d.size() - sent));
            if (n <= 0)
                return false;
            sent += size_t (n);
        }
        return true;
    }

    void serve (juce::StreamingSocket& s)
    {
        char hs[68];
        if (! readExact (s, hs, 68))
            return;
        // The extension bit only when this peer speaks the extension protocol.
        auto header = std::string (hs, 28);
        if (behaviour.extensionPayload.empty() && behaviour.metadata.empty())
            header[25] = char (uint8_t (header[25]) & ~0x10);
        auto reply = header + (behaviour.infoHashOverride.empty() ? hash : behaviour.infoHashOverride)
                   + (behaviour.peerIdOverride.empty() ? std::string ("-FK0001-aaaaaaaaaaaa") : behaviour.peerIdOverride);
        if (! writeAll (s, reply) || ! writeAll (s, behaviour.before))
            return;
        if (behaviour.closeAfterHandshake)
        {
            s.close();
            return;
        }
        if (! behaviour.extensionPayload.empty())
            writeAll (s, torrent::peermsg::encode (torrent::peermsg::Extended { 0, behaviour.extensionPayload }));
        else if (! behaviour.metadata.empty())
        {
            std::string hsPayload = "d1:md11:ut_metadatai3ee";
            if (behaviour.announceMetadataSize)
                hsPayload += "13:metadata_sizei" + std::to_string (metadataSize()) + "e";
            writeAll (s, torrent::peermsg::encode (torrent::peermsg::Extended { 0, hsPayload + "e" }));
        }

        const auto pieces = int ((int64_t (bytes.size()) + pieceLength - 1) / pieceLength);
        if (behaviour.sendBitfield)
        {
            std::string bits (size_t ((pieces + 7) / 8), '\0');
            for (int p = 0; p < pieces; ++p)
                if (behaviour.missingPieces.count (p) == 0)
                    bits[size_t (p / 8)] = char (uint8_t (bits[size_t (p / 8)]) | (0x80 >> (p % 8)));
            writeAll (s, torrent::peermsg::encode (torrent::peermsg::Bitfield { bits }));
        }
        if (behaviour.unchoke)
            writeAll (s, torrent::peermsg::encode (torrent::peermsg::Unchoke {}));

        struct Pending
        {
            juce::uint32 due;
            torrent::peermsg::Request request;
        };
        std::deque<Pending> pending;
        std::set<std::pair<uint32_t, uint32_t>> asked;
        int answered = 0;
        bool choking = false;
        juce::uint32 unchokeAt = 0, lastDue = 0;
        const auto now = [] { return juce::Time::getMillisecondCounter(); };

        while (! stopping)
        {
            const auto holding = [this]
            {
                return behaviour.holdAfterAnswers > 0 && ! answersReleased && answeredAll >= behaviour.holdAfterAnswers;
            };
            while (! choking && ! pending.empty() && int (pending.front().due - now()) <= 0 && ! holding())
            {
                const auto r = pending.front().request;
                pending.pop_front();
                const auto at = int64_t (r.index) * pieceLength + r.begin;
                if (at < 0 || at + r.length > int64_t (bytes.size()))
                    return;
                auto block = bytes.substr (size_t (at), r.length);
                if (behaviour.corruptPieces.count (int (r.index)) != 0)
                    block[0] = char (block[0] ^ 0x5a);
                served += int64_t (block.size());
                ++answeredAll;
                if (! writeAll (s, torrent::peermsg::encode (torrent::peermsg::Piece { r.index, r.begin, block })))
                    return;
                if (++answered == behaviour.chokeAfterAnswers)
                {
                    // A Choke, then a keep-alive: a client must not wait for more after it.
                    if (! writeAll (s, std::string ("\0\0\0\1\0\0\0\0\0", 9)))
                        return;
                    for (const auto& p : pending)
                        asked.erase ({ p.request.index, p.request.begin });
                    pending.clear();
                    choking = true;
                    unchokeAt = now() + juce::uint32 (std::max (behaviour.unchokeAfterMs, 0));
                }
            }
            if (choking && behaviour.unchokeAfterMs >= 0 && int (unchokeAt - now()) <= 0)
            {
                if (! writeAll (s, torrent::peermsg::encode (torrent::peermsg::Unchoke {})))
                    return;
                choking = false;
            }

            int waitMs = 200;
            if (! choking && ! pending.empty() && ! holding())
                waitMs = std::clamp (int (pending.front().due - now()), 0, 200);
            else if (choking && behaviour.unchokeAfterMs >= 0)
                waitMs = std::clamp (int (unchokeAt - now()), 0, 200);
            const auto ready = s.waitUntilReady (true, waitMs);
            if (ready < 0)
                return;
            if (ready == 0)
                continue;

            char len[4];
            if (! readExact (s, len, 4))
                return;
            const auto n = (uint32_t (uint8_t (len[0])) << 24) | (uint32_t (uint8_t (len[1])) << 16) | (uint32_t (uint8_t (len[2])) << 8) | uint8_t (len[3]);
            if (n == 0)
                continue;
            if (n > 1 << 20)
                return;
            std::string body (n, '\0');
            if (! readExact (s, body.data(), int (n)))
                return;
            const auto m = torrent::peermsg::decodeBody (body);
            if (const auto* e = std::get_if<torrent::peermsg::Extended> (&m); e != nullptr && e->id == 3 && ! behaviour.metadata.empty())
            {
                // The request's piece number, then its share of the info dictionary.
                const auto at = e->payload.find ("5:piecei");
                const auto piece = at == std::string::npos ? 0 : std::atoll (e->payload.c_str() + at + 8);
                const auto& md = behaviour.metadata;
                const auto from = size_t (piece) * size_t (behaviour.metadataChunk);
                const auto chunk = from < md.size() ? md.substr (from, size_t (behaviour.metadataChunk)) : std::string (behaviour.metadataChunk, 'x');
                const auto header = "d8:msg_typei" + std::to_string (behaviour.metadataMsgType) + "e5:piecei" + std::to_string (piece)
                                  + "e10:total_sizei" + std::to_string (metadataSize()) + "ee";
                ++metadataAnswers;
                if (! writeAll (s, torrent::peermsg::encode (torrent::peermsg::Extended { 1, header + chunk })))
                    return;
            }
            else if (const auto* r = std::get_if<torrent::peermsg::Request> (&m))
            {
                const std::lock_guard<std::mutex> g (lock);
                ++stats.received;
                if (choking)
                    continue; // dropped, as a choking peer does
                if (! asked.insert ({ r->index, r->begin }).second)
                    ++stats.repeated;
                auto due = now() + juce::uint32 (behaviour.answerDelayMs);
                if (behaviour.oneAtATime)
                    due = (pending.empty() ? now() : lastDue) + juce::uint32 (behaviour.answerDelayMs);
                lastDue = due;
                pending.push_back ({ due, *r });
                std::set<uint32_t> pieces;
                for (const auto& p : pending)
                    pieces.insert (p.request.index);
                stats.maxOutstanding = std::max (stats.maxOutstanding, int (pending.size()));
                stats.maxOutstandingPieces = std::max (stats.maxOutstandingPieces, int (pieces.size()));
            }
        }
    }

    std::string hash, bytes;
    int64_t pieceLength;
    Behaviour behaviour;
    juce::StreamingSocket listener;
    int refused = 0; // acceptor thread only
    std::thread acceptor;
    std::atomic<bool> stopping { false };
    std::atomic<int64_t> served { 0 };
    std::atomic<int> answeredAll { 0 };
    std::atomic<bool> answersReleased { false };

public:
    std::atomic<int> metadataAnswers { 0 };

private:
    std::mutex lock;
    std::vector<std::shared_ptr<juce::StreamingSocket>> sockets;
    std::vector<std::thread> handlers;
    FakePeerRequestStats stats;
};
} // namespace torrenttest
