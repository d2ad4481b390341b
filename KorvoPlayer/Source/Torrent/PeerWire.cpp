#include "Torrent/PeerWire.h"
#include "Torrent/Sha1.h"

namespace torrent
{
namespace peerwire_detail
{
void putBE32 (std::string& out, uint32_t v)
{
    out += char (v >> 24);
    out += char (v >> 16);
    out += char (v >> 8);
    out += char (v);
}

uint32_t getBE32 (std::string_view s, size_t at)
{
    return (uint32_t (uint8_t (s[at])) << 24) | (uint32_t (uint8_t (s[at + 1])) << 16) | (uint32_t (uint8_t (s[at + 2])) << 8)
         | uint32_t (uint8_t (s[at + 3]));
}

std::string frame (char id, const std::string& body)
{
    std::string out;
    putBE32 (out, uint32_t (body.size() + 1));
    out += id;
    out += body;
    return out;
}

// The handshake's own loop: 10 s per wait, any failure is a plain false.
bool handshakeIo (juce::StreamingSocket& s, char* data, int size, bool sending)
{
    for (int done = 0; done < size;)
    {
        if (! s.isConnected() || s.waitUntilReady (! sending, 10000) != 1)
            return false;
        const auto n = sending ? s.write (data + done, size - done) : s.read (data + done, size - done, false);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
} // namespace peerwire_detail
using namespace peerwire_detail;

namespace peermsg
{
std::string encode (const Message& m)
{
    switch (m.index())
    {
        case 1: return frame (2, {});
        case 2: return frame (1, {});
        case 5: return frame (5, std::get<Bitfield> (m).bits);
        case 6:
        {
            const auto& r = std::get<Request> (m);
            std::string body;
            putBE32 (body, r.index);
            putBE32 (body, r.begin);
            putBE32 (body, r.length);
            return frame (6, body);
        }
        case 7:
        {
            const auto& p = std::get<Piece> (m);
            std::string body;
            putBE32 (body, p.index);
            putBE32 (body, p.begin);
            return frame (7, body + p.block);
        }
        case 8:
        {
            const auto& e = std::get<Extended> (m);
            return frame (20, std::string (1, char (e.id)) + e.payload);
        }
        default: throw TorrentError ("cannot encode this message type");
    }
}

Message decodeBody (std::string_view body)
{
    if (body.empty())
        return Unknown {};
    const auto rest = body.substr (1);
    switch (uint8_t (body[0]))
    {
        case 0: return Choke {};
        case 1: return Unchoke {};
        case 2: return Interested {};
        case 4: return rest.size() >= 4 ? Message (Have { getBE32 (rest, 0) }) : Message (Unknown {});
        case 5: return Bitfield { std::string (rest) };
        case 6: return rest.size() >= 12 ? Message (Request { getBE32 (rest, 0), getBE32 (rest, 4), getBE32 (rest, 8) }) : Message (Unknown {});
        case 7: return rest.size() >= 8 ? Message (Piece { getBE32 (rest, 0), getBE32 (rest, 4), std::string (rest.substr (8)) }) : Message (Unknown {});
        case 20: return rest.size() >= 1 ? Message (Extended { uint8_t (rest[0]), std::string (rest.substr (1)) }) : Message (Unknown {});
        default: return Unknown {};
    }
}
} // namespace peermsg

TorrentPeerConnection::TorrentPeerConnection (std::unique_ptr<juce::StreamingSocket> s, TorrentCancelToken& token)
    : socket (std::move (s)), cancel (token)
{
}

TorrentPeerConnection::~TorrentPeerConnection()
{
    if (socket != nullptr)
    {
        cancel.unregisterSocket (socket.get());
        socket->close();
    }
}

std::unique_ptr<TorrentPeerConnection> TorrentPeerConnection::tryConnect (const TorrentPeerAddress& peer, const std::string& infoHash,
                                                                          const std::string& peerId, TorrentCancelToken& cancel,
                                                                          bool extensions, int connectTimeoutMs, uint32_t pieceCount)
{
    cancel.throwIfCancelled();
    auto socket = std::make_unique<juce::StreamingSocket>();
    if (! socket->connect (juce::String (peer.host), peer.port, connectTimeoutMs))
        return nullptr;
    cancel.registerSocket (socket.get());

    // From here the connection owns the socket: its destructor unregisters and closes it.
    std::unique_ptr<TorrentPeerConnection> c (new TorrentPeerConnection (std::move (socket), cancel));
    c->pieceCount = pieceCount;

    std::string handshake;
    handshake += char (19);
    handshake += "BitTorrent protocol";
    std::string reserved (8, '\0');
    if (extensions)
        reserved[5] = 0x10;
    handshake += reserved + infoHash + peerId;
    char reply[68];
    if (! handshakeIo (*c->socket, handshake.data(), int (handshake.size()), true)
        || ! handshakeIo (*c->socket, reply, 68, false)
        || reply[0] != 19 || std::string_view (reply + 1, 19) != "BitTorrent protocol"
        || infoHash.size() != 20 || std::string_view (reply + 28, 20) != infoHash)
    {
        cancel.throwIfCancelled();
        return nullptr;
    }

    try
    {
        if (extensions)
        {
            bencode::Dict m, root;
            m.entries.emplace_back ("ut_metadata", int64_t (1));
            root.entries.emplace_back ("m", m);
            std::string payload;
            bencode::detail::appendTo (payload, root);
            c->sendMessage (peermsg::Extended { 0, payload });
        }
        c->sendMessage (peermsg::Interested {});
        c->completeHandshake (extensions);
    }
    catch (const TorrentCancelledError&)
    {
        throw;
    }
    catch (const std::exception&)
    {
        cancel.throwIfCancelled();
        return nullptr;
    }
    return c;
}

void TorrentPeerConnection::completeHandshake (bool awaitExtensionHandshake)
{
    for (int round = 0; round < 64; ++round)
    {
        cancel.throwIfCancelled();
        auto m = readMessage();
        if (auto* b = std::get_if<peermsg::Bitfield> (&m))
        {
            bitfield = std::move (b->bits);
        }
        else if (std::holds_alternative<peermsg::Unchoke> (m))
        {
            peerUnchoked = true;
        }
        else if (auto* e = std::get_if<peermsg::Extended> (&m); e != nullptr && e->id == 0)
        {
            awaitExtensionHandshake = false;
            try
            {
                std::string_view payload (e->payload);
                const auto v = bencode::detail::decodeOne (payload);
                if (const auto* d = std::get_if<bencode::Dict> (&v))
                {
                    if (const auto* mv = d->find ("m"))
                        if (const auto* md = std::get_if<bencode::Dict> (mv))
                            if (const auto* id = md->find ("ut_metadata"))
                                if (const auto* i = std::get_if<int64_t> (id); i != nullptr && *i >= 1 && *i <= 255)
                                    utMetadataId = uint8_t (*i);
                    metadataSize = std::max<int64_t> (0, detail::dictGetInteger (*d, "metadata_size", false, ""));
                }
            }
            catch (const TorrentError&)
            {
            }
        }

        if (peerUnchoked && ! awaitExtensionHandshake && (! bitfield.empty() || utMetadataId != 0))
            break;
    }

    if (! peerUnchoked)
        throw TorrentError ("peer did not unchoke");
    peerHasAll = bitfield.empty();
}

bool TorrentPeerConnection::hasPiece (int index) const
{
    if (peerHasAll)
        return true;
    if (index < 0 || size_t (index) / 8 >= bitfield.size())
        return false;
    return (uint8_t (bitfield[size_t (index) / 8]) >> (7 - index % 8)) & 1;
}

void TorrentPeerConnection::sendMessage (const peermsg::Message& m)
{
    sendAll (*socket, peermsg::encode (m), cancel);
}

peermsg::Message TorrentPeerConnection::readMessage()
{
    for (int skipped = 0;;)
    {
        cancel.throwIfCancelled();
        const auto prefix = recvExact (*socket, 4, cancel);
        const auto length = getBE32 (prefix, 0);
        if (length > maxMessageLength)
            throw TorrentError ("peer message length out of range");

        if (length > 0)
        {
            auto m = peermsg::decodeBody (recvExact (*socket, int (length), cancel));
            if (const auto* have = std::get_if<peermsg::Have> (&m))
            {
                // A Have past the torrent's pieces would only grow the bitfield: ignored.
                if (have->index < pieceCount)
                {
                    const auto byte = size_t (have->index / 8);
                    if (byte >= bitfield.size())
                        bitfield.resize (byte + 1, '\0');
                    bitfield[byte] = char (uint8_t (bitfield[byte]) | (0x80 >> (have->index % 8)));
                }
            }
            else if (m.index() == 2 || m.index() == 3 || m.index() == 5 || m.index() == 7 || m.index() == 8)
            {
                return m;
            }
        }

        if (++skipped >= 256)
            throw TorrentError ("peer sent too many skippable messages");
    }
}

std::string TorrentPeerConnection::recvExact (juce::StreamingSocket& s, int count, TorrentCancelToken& cancel)
{
    std::string out (size_t (count), '\0');
    for (int filled = 0; filled < count;)
    {
        cancel.throwIfCancelled();
        if (! s.isConnected() || s.waitUntilReady (true, 20000) != 1)
        {
            cancel.throwIfCancelled();
            throw TorrentError ("peer socket read timeout");
        }
        const auto n = s.read (out.data() + filled, count - filled, false);
        if (n <= 0)
        {
            cancel.throwIfCancelled();
            throw TorrentError ("peer socket read failed or closed");
        }
        filled += n;
    }
    return out;
}

void TorrentPeerConnection::sendAll (juce::StreamingSocket& s, const std::string& bytes, TorrentCancelToken& cancel)
{
    for (size_t sent = 0; sent < bytes.size();)
    {
        cancel.throwIfCancelled();
        if (! s.isConnected() || s.waitUntilReady (false, 20000) != 1)
        {
            cancel.throwIfCancelled();
            throw TorrentError ("peer socket write timeout");
        }
        const auto n = s.write (bytes.data() + sent, int (bytes.size() - sent));
        if (n <= 0)
        {
            cancel.throwIfCancelled();
            throw TorrentError ("peer socket write failed");
        }
        sent += size_t (n);
    }
}

std::string TorrentPeerConnection::downloadPiece (const TorrentFileInfo& info, int index, int timeoutMs)
{
    cancel.throwIfCancelled();
    if (! hasPiece (index))
        throw TorrentError ("peer does not have piece " + std::to_string (index));

    auto length = info.pieceLength;
    if (index == int (info.pieceHashes.size()) - 1 && info.totalLength % info.pieceLength != 0)
        length = info.totalLength % info.pieceLength;

    struct Block { int begin, length; };
    std::vector<Block> blocks;
    for (int64_t b = 0; b < length; b += blockSize)
        blocks.push_back ({ int (b), int (std::min<int64_t> (blockSize, length - b)) });
    std::string buffer (size_t (length), '\0');
    std::vector<bool> received (blocks.size(), false);
    const auto start = juce::Time::getMillisecondCounter();

    size_t nextRequest = 0;
    int outstanding = 0;
    const auto requestNext = [&]
    {
        const auto& b = blocks[nextRequest++];
        sendMessage (peermsg::Request { uint32_t (index), uint32_t (b.begin), uint32_t (b.length) });
        ++outstanding;
    };
    while (nextRequest < blocks.size() && outstanding < maxOutstanding)
        requestNext();

    for (size_t got = 0; got < blocks.size();)
    {
        cancel.throwIfCancelled();
        if (juce::Time::getMillisecondCounter() - start > juce::uint32 (timeoutMs))
            throw TorrentError ("piece " + std::to_string (index) + " timed out");

        auto m = readMessage();
        if (auto* p = std::get_if<peermsg::Piece> (&m); p != nullptr && p->index == uint32_t (index))
        {
            for (size_t i = 0; i < blocks.size(); ++i)
            {
                if (received[i] || uint32_t (blocks[i].begin) != p->begin)
                    continue;
                if (p->block.size() != size_t (blocks[i].length))
                    throw TorrentError ("block size mismatch in piece " + std::to_string (index));
                std::copy (p->block.begin(), p->block.end(), buffer.begin() + blocks[i].begin);
                received[i] = true;
                ++got;
                --outstanding;
                break;
            }
            if (nextRequest < blocks.size() && outstanding < maxOutstanding)
                requestNext();
        }
        else if (std::holds_alternative<peermsg::Choke> (m))
        {
            throw TorrentError ("peer choked us during piece " + std::to_string (index));
        }
    }

    if (sha1Hex (buffer) != info.pieceHashes[size_t (index)])
        throw TorrentError ("piece " + std::to_string (index) + " hash mismatch");
    return buffer;
}
} // namespace torrent
