/*
 * Speaks the downloading side of the BitTorrent peer protocol, from the dial to hash-checked
 * pieces. tryConnect exchanges handshakes and returns a connection only when the peer fits; a
 * failing peer gives null, a cancel throws. Incoming frames all pass through readFrame, which
 * keeps the choke state and the bitfield current for whoever reads. readMessage loops over it
 * during the handshake, while the request pipeline's poll takes one frame at a time. The pipeline
 * keeps several block requests outstanding across its pieces, and sizes that window by the
 * measured rate.
 */
#include "Torrent/PeerWire.h"
#include "Torrent/Sha1.h"

#include <sys/socket.h>

namespace torrent
{
namespace peerwire_detail
{
// Each cast keeps the low eight bits, high byte first: 16384 becomes 00 00 40 00.
void putBE32 (std::string& out, uint32_t v)
{
    out += char (v >> 24);
    out += char (v >> 16);
    out += char (v >> 8);
    out += char (v);
}

// The step through uint8_t matters where char is signed: a byte of FF would otherwise spread ones
// over the higher bits. The caller makes sure four bytes exist from at onwards.
uint32_t getBE32 (std::string_view s, size_t at)
{
    return (uint32_t (uint8_t (s[at])) << 24) | (uint32_t (uint8_t (s[at + 1])) << 16) | (uint32_t (uint8_t (s[at + 2])) << 8)
         | uint32_t (uint8_t (s[at + 3]));
}

// The length counts the id byte as well as the body, so Interested is 00 00 00 01 02 and a request
// with its 12-byte body has length 13.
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
        // The flag asks for readiness to read, hence the negation when sending. The wait starts
        // afresh after each partial transfer.
        if (! s.isConnected() || s.waitUntilReady (! sending, 10000) != 1)
            return false;
        const auto n = sending ? sendWithoutSignal (s, data + done, size - done) : s.read (data + done, size - done, false);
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
// The cases are positions in the Message variant, not wire ids: position 1 is sent as id 2 and
// position 2 as id 1. Reordering the variant would change what is sent without any compile error.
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

// Turns a frame without its length prefix into a message. An unknown id or a body too short for
// its fixed fields becomes Unknown rather than an error, so one odd message does not end the
// connection. The size tests also guard the reads in getBE32.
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
    // The socket is null after closeAndAwaitPeer. Otherwise it is unregistered first, so the token
    // does not keep a pointer to a socket that is about to go.
    if (socket != nullptr)
    {
        cancel.unregisterSocket (socket.get());
        socket->close();
    }
}

std::unique_ptr<TorrentPeerConnection> TorrentPeerConnection::tryConnect (const TorrentPeerAddress& peer, const std::string& infoHash,
                                                                          const std::string& peerId, TorrentCancelToken& cancel,
                                                                          bool extensions, int connectTimeoutMs, uint32_t pieceCount,
                                                                          bool awaitUnchoke)
{
    cancel.throwIfCancelled();
    auto socket = std::make_unique<juce::StreamingSocket>();
    if (! socket->connect (juce::String (peer.host), peer.port, connectTimeoutMs))
        return nullptr;
    cancel.registerSocket (socket.get());

    // From here the connection owns the socket: its destructor unregisters and closes it.
    std::unique_ptr<TorrentPeerConnection> c (new TorrentPeerConnection (std::move (socket), cancel));
    c->pieceCount = pieceCount;

    // The layout is 1 + 19 + 8 + 20 + 20 = 68 bytes. In the reply the reserved bytes start at 20,
    // the info hash at 28 and the peer id at 48, so reserved[5] here matches reply[25] below.
    std::string handshake;
    handshake += char (19);
    handshake += "BitTorrent protocol";
    std::string reserved (8, '\0');
    if (extensions)
        reserved[5] = 0x10;
    handshake += reserved + infoHash + peerId;
    char reply[68];
    // The order of the tests counts: reply holds nothing usable until the second call has filled
    // all 68 bytes.
    if (! handshakeIo (*c->socket, handshake.data(), int (handshake.size()), true)
        || ! handshakeIo (*c->socket, reply, 68, false)
        || reply[0] != 19 || std::string_view (reply + 1, 19) != "BitTorrent protocol"
        || infoHash.size() != 20 || std::string_view (reply + 28, 20) != infoHash
        // Our own id: the dial reached ourselves (a local port can connect to itself).
        || (peerId.size() == 20 && std::string_view (reply + 48, 20) == peerId))
    {
        // A cancel can surface as an ordinary socket failure. Asking the token first keeps a
        // cancelled call from passing for a bad peer.
        cancel.throwIfCancelled();
        return nullptr;
    }

    try
    {
        if (extensions)
        {
            bencode::Dict m, root;
            // Tells the peer which extended id to use when it sends metadata messages to us. The
            // id it expects from us comes in its own handshake and is kept in utMetadataId.
            m.entries.emplace_back ("ut_metadata", int64_t (1));
            root.entries.emplace_back ("m", m);
            std::string payload;
            bencode::detail::appendTo (payload, root);
            // Extended id 0 is reserved for the extension handshake itself.
            c->sendMessage (peermsg::Extended { 0, payload });
        }
        c->sendMessage (peermsg::Interested {});
        // A peer that does not claim the extension protocol sends no extension handshake.
        c->completeHandshake (extensions && (uint8_t (reply[25]) & 0x10) != 0, awaitUnchoke);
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

// Reads messages until the awaited ones have come, for at most 64 rounds. With nothing to await it
// returns without reading. Running out of rounds is an error only when an unchoke was wanted.
void TorrentPeerConnection::completeHandshake (bool awaitExtensionHandshake, bool awaitUnchoke)
{
    for (int round = 0; round < 64; ++round)
    {
        cancel.throwIfCancelled();
        if (! awaitUnchoke && ! awaitExtensionHandshake)
            break;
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
            // Cleared before parsing, so a malformed payload still ends the wait. The peer then
            // merely counts as having no metadata to offer.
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
                    // A negative size is treated as 0.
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

    if (awaitUnchoke && ! peerUnchoked)
        throw TorrentError ("peer did not unchoke");
    // When no piece has been announced by now, the peer is taken to have all of them, and hasPiece
    // says yes from here on.
    peerHasAll = bitfield.empty();
}

bool TorrentPeerConnection::hasPiece (int index) const
{
    if (peerHasAll)
        return true;
    if (index < 0 || size_t (index) / 8 >= bitfield.size())
        return false;
    // The highest bit of each byte is the lowest piece: piece 10 is in byte 1, shifted down by 5.
    // Bits past the end of a short bitfield read as missing.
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
        if (auto m = readFrame())
            return std::move (*m);
        // Without this cap a peer sending endless keep-alives would hold the caller here for as
        // long as it liked.
        if (++skipped >= 256)
            throw TorrentError ("peer sent too many skippable messages");
    }
}

// Reads exactly one frame and blocks until it is complete. An empty result means the frame was
// consumed but leaves nothing for the caller, as with a keep-alive or a Have.
std::optional<peermsg::Message> TorrentPeerConnection::readFrame()
{
    cancel.throwIfCancelled();
    const auto prefix = recvExact (*socket, 4, cancel);
    const auto length = getBE32 (prefix, 0);
    // Checked before the body is read, because the prefix alone could demand an allocation of
    // nearly 4 GiB and would not fit the int below.
    if (length > maxMessageLength)
        throw TorrentError ("peer message length out of range");
    if (length == 0)
        return std::nullopt;

    auto m = peermsg::decodeBody (recvExact (*socket, int (length), cancel));
    if (const auto* have = std::get_if<peermsg::Have> (&m))
    {
        // A Have past the torrent's pieces would only grow the bitfield: ignored.
        if (have->index < pieceCount)
        {
            // Have 10 sets 0x80 >> 2 in byte 1, the same bit hasPiece looks at. The bitfield grows
            // as needed, since a peer may announce pieces without having sent one.
            const auto byte = size_t (have->index / 8);
            if (byte >= bitfield.size())
                bitfield.resize (byte + 1, '\0');
            bitfield[byte] = char (uint8_t (bitfield[byte]) | (0x80 >> (have->index % 8)));
        }
        return std::nullopt;
    }
    // Positions in the variant again: 2 is Unchoke and 3 is Choke. The state is kept here so that
    // it stays right whichever caller reads the frame.
    if (m.index() == 2 || m.index() == 3)
        peerChoking = m.index() == 3;
    if (m.index() == 2 || m.index() == 3 || m.index() == 5 || m.index() == 7 || m.index() == 8)
        return m;
    return std::nullopt;
}

// Closes only our sending half: the peer sees the end of our stream, while bytes still on their
// way can be read.
void TorrentPeerConnection::endSending()
{
    if (isConnected())
        ::shutdown (socket->getRawSocketHandle(), SHUT_WR);
}

// Ends our side, then reads and discards until the peer closes or the time is up. Closing a TCP
// socket with unread data can reset the connection, and draining it first avoids that. Afterwards
// the connection has no socket and cannot be used for messages.
void TorrentPeerConnection::closeAndAwaitPeer (int timeoutMs)
{
    if (! isConnected())
        return;
    endSending();
    const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32 (std::max (timeoutMs, 0));
    char sink[4096];
    for (;;)
    {
        cancel.throwIfCancelled();
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline || ! socket->isConnected() || socket->waitUntilReady (true, int (deadline - now)) != 1)
            break;
        if (socket->read (sink, int (sizeof (sink)), false) <= 0)
            break;
    }
    cancel.throwIfCancelled();
    cancel.unregisterSocket (socket.get());
    socket->close();
    socket.reset();
}

// Returns exactly count bytes or throws. The 20 s apply to each wait, so a peer that trickles
// bytes can take far longer in total; callers needing a deadline keep their own.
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

// A send may take only part of the bytes, so the loop continues from where it stopped. After an
// exception some bytes may already be out, and the stream cannot be resumed at a message boundary.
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
        const auto n = sendWithoutSignal (s, bytes.data() + sent, int (bytes.size() - sent));
        if (n <= 0)
        {
            cancel.throwIfCancelled();
            throw TorrentError ("peer socket write failed");
        }
        sent += size_t (n);
    }
}

// Runs a pipeline holding a single piece. The time is checked between polls, so the call can
// overrun timeoutMs by one poll. Bytes come back only when their hash matches.
std::string TorrentPeerConnection::downloadPiece (const TorrentFileInfo& info, int index, int timeoutMs)
{
    cancel.throwIfCancelled();
    if (! hasPiece (index))
        throw TorrentError ("peer does not have piece " + std::to_string (index));

    TorrentRequestPipeline pipeline (*this, info);
    pipeline.addPiece (index);
    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        cancel.throwIfCancelled();
        if (juce::Time::getMillisecondCounter() - start > juce::uint32 (timeoutMs))
            throw TorrentError ("piece " + std::to_string (index) + " timed out");
        // A single piece has no other work to wait for, so a Choke ends it at once.
        if (peerChoking)
            throw TorrentError ("peer choked us during piece " + std::to_string (index));
        if (auto done = pipeline.poll (1000))
        {
            if (! done->verified)
                throw TorrentError ("piece " + std::to_string (index) + " hash mismatch");
            return std::move (done->bytes);
        }
    }
}

TorrentRequestPipeline::TorrentRequestPipeline (TorrentPeerConnection& c, const TorrentFileInfo& i)
    : connection (c), info (i), lastProgress (juce::Time::getMillisecondCounter())
{
}

// The last piece holds the remainder: with 100000 bytes in pieces of 32768, piece 3 has 1696. When
// the division is exact, the remainder is 0 and the full length stands.
void TorrentRequestPipeline::addPiece (int index)
{
    auto length = info.pieceLength;
    if (index == int (info.pieceHashes.size()) - 1 && info.totalLength % info.pieceLength != 0)
        length = info.totalLength % info.pieceLength;
    Piece p;
    p.index = index;
    p.buffer.assign (size_t (length), '\0');
    // One state per block, rounded up for a short last one: 0 is not asked for, 1 is asked for, 2
    // is received.
    p.state.assign (size_t ((length + TorrentPeerConnection::blockSize - 1) / TorrentPeerConnection::blockSize), 0);
    addPiece (std::move (p));
}

// Also takes a piece that release handed out earlier. Its received blocks are kept and only the
// rest is asked for.
void TorrentRequestPipeline::addPiece (Piece p)
{
    if (! connection.hasPiece (p.index))
        throw TorrentError ("peer does not have piece " + std::to_string (p.index));
    if (pieces.empty())
    {
        // Time with nothing asked for says nothing about the peer's rate.
        lastProgress = rateStart = juce::Time::getMillisecondCounter();
        rateBytes = 0;
    }
    forgetRequests (p);
    // With the old requests forgotten, each block not yet received is in state 0, so the
    // difference is exactly the number still to be asked for.
    waiting += int (p.state.size() - p.received);
    pieces.push_back (std::move (p));
}

void TorrentRequestPipeline::forgetRequests (Piece& p)
{
    for (auto& st : p.state)
        if (st == 1)
            st = 0;
    // Blocks before this mark may have gone back to 0, so the scan has to start over.
    p.firstWaiting = 0;
}

// Hands out the unfinished pieces with the blocks they already hold, so that another pipeline can
// continue them. Answers still arriving for them match no piece here and are ignored by poll.
std::vector<TorrentRequestPipeline::Piece> TorrentRequestPipeline::release()
{
    std::vector<Piece> out;
    for (auto& p : pieces)
    {
        forgetRequests (p);
        out.push_back (std::move (p));
    }
    pieces.clear();
    inFlight = waiting = 0;
    return out;
}

juce::uint32 TorrentRequestPipeline::msSinceProgress() const
{
    return juce::Time::getMillisecondCounter() - lastProgress;
}

// Tops up the outstanding requests to the window, in the order the pieces were added. firstWaiting
// remembers where the scan stopped, so blocks already dealt with are not visited again. All
// requests leave in one send.
void TorrentRequestPipeline::sendRequests()
{
    const auto idle = inFlight == 0;
    std::string batch;
    for (auto& h : pieces)
    {
        if (inFlight >= window)
            break;
        for (; h.firstWaiting < h.state.size() && inFlight < window; ++h.firstWaiting)
        {
            if (h.state[h.firstWaiting] != 0)
                continue;
            const auto begin = int64_t (h.firstWaiting) * TorrentPeerConnection::blockSize;
            const auto length = std::min<int64_t> (TorrentPeerConnection::blockSize, int64_t (h.buffer.size()) - begin);
            batch += peermsg::encode (peermsg::Request { uint32_t (h.index), uint32_t (begin), uint32_t (length) });
            // Marked before the send. If that throws, release still sets these blocks back to not
            // asked for.
            h.state[h.firstWaiting] = 1;
            ++inFlight;
            --waiting;
        }
    }
    if (batch.empty())
        return;
    if (idle)
        lastHeard = juce::Time::getMillisecondCounter(); // the peer owed nothing before these
    TorrentPeerConnection::sendAll (*connection.socket, batch, connection.cancel);
}

// Sets the window to about three seconds' worth of blocks at the measured rate. 200 blocks in 1000
// ms want a window of 600; if the rate then drops to 50 a second, 150 are wanted but the window
// only halves to 300. The fixed minimum and maximum apply last.
void TorrentRequestPipeline::noteBlock (size_t bytes)
{
    lastProgress = juce::Time::getMillisecondCounter();
    rateBytes += int64_t (bytes);
    // At least 1 ms, since the rate divides by it.
    const auto elapsed = std::max<juce::uint32> (lastProgress - rateStart, 1);
    // Measured each second, and as soon as a whole window came back, so a fast peer gets its
    // depth at once.
    if (elapsed < 1000 && rateBytes < int64_t (window) * TorrentPeerConnection::blockSize)
        return;
    // Bursty peers (some serve in rounds about a second apart) would make the window swing: it
    // shrinks by at most a half per measurement.
    const auto wanted = rateBytes * 3000 / (int64_t (elapsed) * TorrentPeerConnection::blockSize);
    window = int (std::clamp<int64_t> (std::max<int64_t> (wanted, window / 2), minWindow, maxWindow));
    rateStart = lastProgress;
    rateBytes = 0;
}

// Does one round: sends what the window allows, waits up to waitMs and handles at most one frame.
// It returns a value only when that frame completed a piece. A failed hash is reported through
// verified and does not throw.
std::optional<TorrentRequestPipeline::Finished> TorrentRequestPipeline::poll (int waitMs)
{
    connection.cancel.throwIfCancelled();
    if (! connection.peerChoking)
        sendRequests();
    if (! connection.isConnected())
        throw TorrentError ("peer socket read failed or closed");
    // Only a plain timeout counts as silence. A socket error falls through to readFrame, which
    // throws for it.
    if (connection.socket->waitUntilReady (true, waitMs) == 0)
    {
        // As long a silence as one socket read allows.
        if (inFlight > 0 && juce::Time::getMillisecondCounter() - lastHeard > 20000)
            throw TorrentError ("peer socket read timeout");
        return std::nullopt;
    }

    // One frame only: after a Have or a keep-alive the peer may stay silent for long.
    auto frame = connection.readFrame();
    lastHeard = juce::Time::getMillisecondCounter();
    if (! frame)
        return std::nullopt;
    auto& m = *frame;
    if (std::holds_alternative<peermsg::Choke> (m))
    {
        // The peer has dropped every request it had not answered yet.
        for (auto& p : pieces)
            forgetRequests (p);
        // Each request in flight becomes a block to ask for again, so the sum of the two counters
        // stays the same.
        waiting += inFlight;
        inFlight = 0;
        return std::nullopt;
    }
    if (std::holds_alternative<peermsg::Unchoke> (m))
    {
        // The time spent choked should not count as a stall in msSinceProgress.
        lastProgress = juce::Time::getMillisecondCounter();
        return std::nullopt;
    }
    const auto* p = std::get_if<peermsg::Piece> (&m);
    // Blocks are tracked by whole block positions, so data starting between two of them has no
    // state to update.
    if (p == nullptr || p->begin % TorrentPeerConnection::blockSize != 0)
        return std::nullopt;
    const auto it = std::find_if (pieces.begin(), pieces.end(), [&] (const Piece& h) { return uint32_t (h.index) == p->index; });
    if (it == pieces.end())
        return std::nullopt;
    const auto block = size_t (p->begin / TorrentPeerConnection::blockSize);
    // Skips duplicates, which would otherwise raise received twice for one block and finish the
    // piece too early.
    if (block >= it->state.size() || it->state[block] == 2)
        return std::nullopt;
    // The block number is known to be in range by now, so begin lies inside the buffer and the
    // subtraction cannot wrap.
    const auto expected = std::min<size_t> (TorrentPeerConnection::blockSize, it->buffer.size() - p->begin);
    if (p->block.size() != expected)
        throw TorrentError ("block size mismatch in piece " + std::to_string (it->index));

    // A block can arrive after a Choke made us forget its request. It is then in state 0 and was
    // counted as waiting, so that counter drops instead of inFlight.
    std::copy (p->block.begin(), p->block.end(), it->buffer.begin() + p->begin);
    (it->state[block] == 1 ? inFlight : waiting)--;
    it->state[block] = 2;
    noteBlock (p->block.size());
    if (++it->received < it->state.size())
        return std::nullopt;

    Finished done;
    done.index = it->index;
    // Hashed before the buffer is moved out. The piece leaves the pipeline whether it matches or
    // not, so a retry needs addPiece again.
    done.verified = sha1Hex (it->buffer) == info.pieceHashes[size_t (it->index)];
    done.bytes = std::move (it->buffer);
    pieces.erase (it);
    return done;
}
} // namespace torrent
