#pragma once

#include "Torrent/Metainfo.h"
#include "Torrent/Tracker.h"

#include <memory>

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
    // TorrentCancelledError. Have messages name at most pieceCount pieces.
    static std::unique_ptr<TorrentPeerConnection> tryConnect (const TorrentPeerAddress& peer, const std::string& infoHash,
                                                              const std::string& peerId, TorrentCancelToken& cancel,
                                                              bool extensions, int connectTimeoutMs,
                                                              uint32_t pieceCount = maxUnknownPieceCount);

    void sendMessage (const peermsg::Message& m);
    peermsg::Message readMessage();
    std::string downloadPiece (const TorrentFileInfo& info, int index, int timeoutMs);
    bool hasPiece (int index) const;
    bool isConnected() const { return socket != nullptr && socket->isConnected(); }

    static void sendAll (juce::StreamingSocket& s, const std::string& bytes, TorrentCancelToken& cancel);
    static std::string recvExact (juce::StreamingSocket& s, int count, TorrentCancelToken& cancel);

    static constexpr uint32_t maxMessageLength = 0x100000;
    static constexpr uint32_t maxUnknownPieceCount = 1000000;
    static constexpr int blockSize = 16384;
    static constexpr int maxOutstanding = 5;

    std::unique_ptr<juce::StreamingSocket> socket;
    TorrentCancelToken& cancel;
    std::string bitfield;
    bool peerUnchoked = false;
    bool peerHasAll = false;
    uint8_t utMetadataId = 0;
    int64_t metadataSize = 0;
    uint32_t pieceCount = maxUnknownPieceCount;

private:
    TorrentPeerConnection (std::unique_ptr<juce::StreamingSocket> s, TorrentCancelToken& token);
    void completeHandshake (bool awaitExtensionHandshake);

    JUCE_DECLARE_NON_COPYABLE (TorrentPeerConnection)
};
} // namespace torrent
