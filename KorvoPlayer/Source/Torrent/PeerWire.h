#pragma once

#include "Torrent/Metainfo.h"
#include "Torrent/Tracker.h"

#include <deque>
#include <memory>
#include <optional>

namespace torrent
{
namespace peermsg
{
struct Unknown {};
struct Interested {};
struct Unchoke {};
struct Choke {};
struct Have { uint32_t index = 0; };
struct Bitfield { std::string bits; };
struct Request { uint32_t index = 0, begin = 0, length = 0; };
struct Piece { uint32_t index = 0, begin = 0; std::string block; };
struct Extended { uint8_t id = 0; std::string payload; };

using Message = std::variant<Unknown, Interested, Unchoke, Choke, Have, Bitfield, Request, Piece, Extended>;

std::string encode (const Message& m);
// Decodes one message body (id byte first); Unknown for ids we skip or bodies too short.
Message decodeBody (std::string_view body);
} // namespace peermsg

// One outgoing TCP connection to a peer: handshake, optional extension handshake, then
// length-prefixed messages under fixed socket waits. Driven by one thread at a time; its
// socket is registered with the task's token, so a cancel ends any wait on it.
class TorrentPeerConnection
{
public:
    ~TorrentPeerConnection();

    // Null when the peer cannot be reached or the start-up exchange fails; throws only
    // TorrentCancelledError. Have messages name at most pieceCount pieces. Without awaitUnchoke
    // the exchange ends once the peer's extension handshake is in: the metadata exchange is
    // allowed while choked, and a seeder may unchoke only at its next round (transmission's
    // come every 10 s).
    static std::unique_ptr<TorrentPeerConnection> tryConnect (const TorrentPeerAddress& peer, const std::string& infoHash,
                                                              const std::string& peerId, TorrentCancelToken& cancel,
                                                              bool extensions, int connectTimeoutMs,
                                                              uint32_t pieceCount = maxUnknownPieceCount, bool awaitUnchoke = true);

    void sendMessage (const peermsg::Message& m);
    peermsg::Message readMessage();
    // The next frame, or nothing for one that is skipped (a keep-alive, an absorbed Have, ...).
    std::optional<peermsg::Message> readFrame();
    std::string downloadPiece (const TorrentFileInfo& info, int index, int timeoutMs);
    bool hasPiece (int index) const;
    bool isConnected() const { return socket != nullptr && socket->isConnected(); }
    // Ends our sending side (the peer reads end of stream); reading still works.
    void endSending();
    // Ends our side and waits (at most timeoutMs) until the peer closes its own, so that the peer
    // has dropped this connection before we dial the same address again. Throws only
    // TorrentCancelledError.
    void closeAndAwaitPeer (int timeoutMs);

    static void sendAll (juce::StreamingSocket& s, const std::string& bytes, TorrentCancelToken& cancel);
    static std::string recvExact (juce::StreamingSocket& s, int count, TorrentCancelToken& cancel);

    static constexpr uint32_t maxMessageLength = 0x100000;
    static constexpr uint32_t maxUnknownPieceCount = 1000000;
    static constexpr int blockSize = 16384;

    std::unique_ptr<juce::StreamingSocket> socket;
    TorrentCancelToken& cancel;
    std::string bitfield;
    bool peerUnchoked = false;
    bool peerChoking = true; // follows every Choke and Unchoke the peer sends
    bool peerHasAll = false;
    uint8_t utMetadataId = 0;
    int64_t metadataSize = 0;
    uint32_t pieceCount = maxUnknownPieceCount;

private:
    TorrentPeerConnection (std::unique_ptr<juce::StreamingSocket> s, TorrentCancelToken& token);
    void completeHandshake (bool awaitExtensionHandshake, bool awaitUnchoke);

    JUCE_DECLARE_NON_COPYABLE (TorrentPeerConnection)
};

// Keeps a window of block requests in flight on one connection, spanning as many pieces as it
// takes, and hands each piece back once all its blocks are in, with its SHA-1 checked. A piece
// given up keeps the blocks it has, so whoever takes it next asks only for the rest; a block
// is asked of the same peer again only after a Choke, which drops the peer's queue of our
// requests. Driven by the connection's owner thread.
class TorrentRequestPipeline
{
public:
    struct Piece
    {
        int index = 0;
        std::string buffer;
        std::vector<uint8_t> state; // per block: 0 waiting, 1 requested, 2 received
        size_t firstWaiting = 0;    // no waiting block lies before it
        size_t received = 0;
    };

    TorrentRequestPipeline (TorrentPeerConnection& connection, const TorrentFileInfo& info);

    // Another piece would keep the window full (with `more` blocks about to be added).
    bool wantsPiece (int more = 0) const { return inFlight + waiting + more < window; }
    void addPiece (int index);
    void addPiece (Piece started); // one another connection gave up
    bool empty() const { return pieces.empty(); }
    int front() const { return pieces.empty() ? -1 : pieces.front().index; }
    // Gives up every held piece, oldest first, with the blocks received so far.
    std::vector<Piece> release();
    juce::uint32 msSinceProgress() const;

    struct Finished
    {
        int index = -1;
        std::string bytes;
        bool verified = false;
    };

    // Sends the requests the window allows, then waits up to waitMs for one message and acts on
    // it. Peer and socket errors throw TorrentError.
    std::optional<Finished> poll (int waitMs);

    // The window holds about three seconds of the peer's measured rate, within these bounds; 250
    // is the queue length peers are expected to keep without dropping requests.
    static constexpr int minWindow = 16, maxWindow = 250;

private:
    void sendRequests();
    void noteBlock (size_t bytes);
    static void forgetRequests (Piece& p);

    TorrentPeerConnection& connection;
    const TorrentFileInfo& info;
    std::deque<Piece> pieces; // oldest first; requests go out in this order
    int inFlight = 0, waiting = 0;
    int window = minWindow;
    juce::uint32 lastProgress = 0, rateStart = 0, lastHeard = 0;
    int64_t rateBytes = 0;
};
} // namespace torrent
