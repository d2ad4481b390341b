#pragma once

#include "Torrent/PeerWire.h"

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
                const std::lock_guard<std::mutex> g (lock);
                sockets.push_back (socket);
                handlers.emplace_back ([this, socket] { serve (*socket); });
            }
        });
    }

    ~FakePeer()
    {
        stopping = true;
        listener.close();
        acceptor.join();
        std::vector<std::thread> hs;
        {
            const std::lock_guard<std::mutex> g (lock);
            for (auto& s : sockets)
                s->close();
            hs.swap (handlers);
        }
        for (auto& h : hs)
            h.join();
    }

    torrent::TorrentPeerAddress address() const { return { "127.0.0.1", uint16_t (listener.getBoundPort()) }; }
    int64_t bytesServed() const { return served.load(); }
    int connectionsAccepted()
    {
        const std::lock_guard<std::mutex> g (lock);
        return int (sockets.size());
    }

private:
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
            const auto n = s.write (d.data() + sent, int (d.size() - sent));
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
        auto reply = std::string (hs, 28) + (behaviour.infoHashOverride.empty() ? hash : behaviour.infoHashOverride)
                   + std::string ("-FK0001-aaaaaaaaaaaa");
        if (! writeAll (s, reply) || ! writeAll (s, behaviour.before))
            return;
        if (! behaviour.extensionPayload.empty())
            writeAll (s, torrent::peermsg::encode (torrent::peermsg::Extended { 0, behaviour.extensionPayload }));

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

        while (! stopping)
        {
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
            if (const auto* r = std::get_if<torrent::peermsg::Request> (&m))
            {
                const auto at = int64_t (r->index) * pieceLength + r->begin;
                if (at < 0 || at + r->length > int64_t (bytes.size()))
                    return;
                auto block = bytes.substr (size_t (at), r->length);
                if (behaviour.corruptPieces.count (int (r->index)) != 0)
                    block[0] = char (block[0] ^ 0x5a);
                served += int64_t (block.size());
                if (! writeAll (s, torrent::peermsg::encode (torrent::peermsg::Piece { r->index, r->begin, block })))
                    return;
            }
        }
    }

    std::string hash, bytes;
    int64_t pieceLength;
    Behaviour behaviour;
    juce::StreamingSocket listener;
    std::thread acceptor;
    std::atomic<bool> stopping { false };
    std::atomic<int64_t> served { 0 };
    std::mutex lock;
    std::vector<std::shared_ptr<juce::StreamingSocket>> sockets;
    std::vector<std::thread> handlers;
};
} // namespace torrenttest
