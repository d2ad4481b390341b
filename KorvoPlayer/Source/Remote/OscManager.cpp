/*
 * Receives OSC commands over UDP or TCP on a thread of its own and sends feedback to one
 * controller. Decoded messages go into a queue bounded by count and bytes, and one posted delivery
 * at a time hands them to onMessage on the message thread. The queue, its key index and the
 * counters are shared by both threads and guarded by queueLock. The sockets are not locked: they
 * are set before the thread starts and closed after it has ended. Callbacks posted to the message
 * queue test a shared alive flag before they touch the object.
 */
#include "Remote/OscManager.h"
#include "Remote/ApiEnvelope.h"
#include "Utils/LogLine.h"
#include "Utils/SharedSettings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remote
{
namespace
{
// The shortest time between two log lines about dropped commands.
constexpr juce::uint32 dropLogEveryMs = 5000;
// How long a TCP client must be silent before its unfinished bytes are flushed as a message.
constexpr juce::uint32 tcpIdleFlushMs = 500;
// A feedback write the controller does not take within this long has failed: feedback is sent
// on the message thread, and a controller that stopped reading held the window for good.
constexpr int feedbackWriteMs = 1000;

// True only when every byte was handed to the system. After a failure part of the message may
// already be in the stream, so the connection cannot be used for another message; send opens a new
// one.
bool writeWithin (juce::StreamingSocket& socket, const void* data, size_t size, int ms)
{
    const int fd = socket.getRawSocketHandle();
    if (fd < 0 || ! socket.isConnected())
        return false;
    // One deadline for the whole message: a reader that takes a few bytes at a time cannot stretch
    // it.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    for (size_t done = 0; done < size;)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
        // the process. MSG_DONTWAIT keeps the call from blocking past the deadline.
        const auto n = ::send (fd, static_cast<const char*> (data) + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            // A send may take only part: if 600 of 1000 bytes went out, the next call starts at
            // byte 600.
            done += (size_t) n;
            continue;
        }
        // A full send buffer and an interrupted call are temporary and are tried again until the
        // deadline; other errors end the write.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return false;
        // Sleeps until there is room or the remaining time is up. The result is not needed, as the
        // next send shows what happened.
        pollfd p { fd, POLLOUT, 0 };
        ::poll (&p, 1, (int) (deadline - now));
    }
    return true;
}

// What a queued command weighs against maxQueuedBytes: its text and arguments.
size_t weightOf (const ParsedOscMessage& m)
{
    // "/player/seek" with one float weighs 16 + 12 + 8 = 36. A string argument adds the length of
    // its text, so long texts use up the byte limit sooner.
    size_t bytes = 16 + (size_t) m.address.getNumBytesAsUTF8();
    for (auto& a : m.args)
        bytes += 8 + (a.isString() ? (size_t) a.toString().getNumBytesAsUTF8() : 0);
    return bytes;
}
} // namespace

OscManager::Socket& OscManager::Socket::operator= (Socket&& other) noexcept
{
    // Without this test, assigning a socket to itself would close the descriptor it is meant to
    // keep.
    if (this != &other)
    {
        reset();
        // The source is left with -1, so exactly one object closes the descriptor.
        fd = std::exchange (other.fd, -1);
    }
    return *this;
}

void OscManager::Socket::reset() noexcept
{
    // The member becomes -1 before the close, so a second reset does nothing. 0 is a valid
    // descriptor, hence the comparison with >= 0.
    if (fd >= 0)
        ::close (std::exchange (fd, -1));
}

OscManager::OscManager() : juce::Thread ("OscManager") {}

OscManager::~OscManager()
{
    // Cleared first, so that a delivery already posted, or posted while the thread is still
    // ending, finds the flag off and leaves the object alone.
    alive->store (false);
    disconnect();
}

// Only fills the members; open connections stay as they are. LAN access takes effect the next time
// connectReceiver binds.
void OscManager::loadSettings()
{
    if (auto* s = SharedSettings::getAppProperties().getUserSettings())
    {
        enabled = s->getBoolValue (keys::oscControlEnabled, true);
        receiverPort = s->getIntValue (keys::oscReceiverPort, 9000);
        senderHost = s->getValue (keys::oscSenderHost, "127.0.0.1");
        senderPort = s->getIntValue (keys::oscSenderPort, 9001);
        protocol = s->getIntValue (keys::oscProtocol, 0);
        lanAccess = s->getBoolValue (keys::oscLanAccess, false);
    }
}

bool OscManager::connectSender (const juce::String& host, int port, Protocol p)
{
    senderProtocol = p;
    // Host and port are kept because send needs them to connect again after a failed TCP write.
    activeSenderHost = host;
    activeSenderPort = port;
    udpSender.disconnect();
    bool ok = false;
    if (p == Protocol::TCP)
    {
        tcpSender = std::make_unique<juce::StreamingSocket>();
        // Blocks the caller for up to 3 seconds when the host does not answer.
        ok = tcpSender->connect (host, port, 3000);
    }
    else
    {
        tcpSender.reset();
        // UDP has no handshake: success means that the local socket is ready, not that a
        // controller is listening.
        ok = udpSender.connect (host, port);
        if (! ok)
            udpSender.disconnect();
    }
    senderConnected = ok;
    return ok;
}

bool OscManager::connectReceiver (int port, Protocol p)
{
    // The old thread must have ended before anything below changes, since run reads the protocol
    // and the sockets without a lock.
    stopReceiving();
    receiverProtocol = p;
    receiverFailure.clear();
    receiverConnected = false;
    const auto kind = p == Protocol::TCP ? "TCP" : "UDP";
    auto fail = [&] (const juce::String& why)
    {
        receiverFailure = why;
        korvo::logLine ("[OSC] Failed to bind " + juce::String (kind) + " port " + juce::String (port) + " (" + why + ")");
        return false;
    };
    // 0 is allowed and lets the system pick a free port, which boundPort then reports.
    if (port < 0 || port > 65535)
        return fail ("no such port");

    // Non-blocking, because the receive and accept loops read until nothing is left and would
    // otherwise hang on the last call. Every early return below closes the socket through its
    // owner.
    Socket s (::socket (AF_INET, (p == Protocol::TCP ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (! s.isOpen())
        return fail ("socket: " + juce::String (strerror (errno)));
    // TCP may bind past its own connections in TIME_WAIT (a second listener still fails). The
    // UDP socket sets no reuse at all: a datagram port bound with reuse on both sides is shared,
    // and commands would go to whichever program bound last.
    if (p == Protocol::TCP)
    {
        int one = 1;
        ::setsockopt (s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
    }
    // Commands reach the whole player: only this machine may send them unless LAN access is on.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons ((uint16_t) port);
    addr.sin_addr.s_addr = htonl (lanAccess ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind (s.get(), (sockaddr*) &addr, sizeof (addr)) != 0)
    {
        // Saved at once, since building the message could overwrite errno.
        const int error = errno;
        return fail (error == EADDRINUSE ? "port " + juce::String (port) + " is in use by another program"
                                         : juce::String (strerror (error)));
    }
    if (p == Protocol::TCP && ::listen (s.get(), 16) != 0)
        return fail ("listen: " + juce::String (strerror (errno)));
    socklen_t len = sizeof (addr);
    ::getsockname (s.get(), (sockaddr*) &addr, &len);
    // Read back from the socket, as the requested port may have been 0.
    boundPort = ntohs (addr.sin_port);
    Socket stop (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (! stop.isOpen())
        return fail ("eventfd: " + juce::String (strerror (errno)));
    // The members are filled only when every step has succeeded, and before the thread starts,
    // because its loop uses them from the first turn.
    receiver = std::move (s);
    wake = std::move (stop);
    startThread();
    receiverConnected = true;
    return true;
}

void OscManager::stopReceiving()
{
    signalThreadShouldExit();
    // The loop sleeps until a socket or this event wakes it: wait for it, never kill.
    if (wake.isOpen())
    {
        // An eventfd takes exactly 8 bytes. The loop never reads the value, so the event stays
        // signalled and a stop sent just before the thread goes to sleep is not lost.
        const juce::uint64 one = 1;
        [[maybe_unused]] const auto written = ::write (wake.get(), &one, sizeof (one));
    }
    // -1 waits without a limit. Only afterwards may the descriptors be closed: the thread could
    // otherwise poll a number the system has already given to something else.
    stopThread (-1);
    wake.reset();
    receiver.reset();
    boundPort = 0;
}

void OscManager::disconnect()
{
    stopReceiving();
    tcpSender.reset();
    udpSender.disconnect();
    senderConnected = false;
    receiverConnected = false;
}

void OscManager::send (const juce::String& address, const juce::Array<juce::var>& args)
{
    if (! senderConnected)
        return;
    if (senderProtocol == Protocol::TCP)
    {
        // Encoded once, outside the closure, so the second attempt sends the same bytes.
        auto bytes = encodeOscMessage (address, args);
        auto write = [&] { return tcpSender != nullptr && writeWithin (*tcpSender, bytes.getData(), bytes.getSize(), feedbackWriteMs); };
        // A failed write may have left half a message behind, so the whole message is sent again
        // on a new connection. One call can take about 5 seconds at worst: 1 to write, 3 to
        // connect and 1 to write again.
        if (! write())
        {
            tcpSender = std::make_unique<juce::StreamingSocket>();
            if (! tcpSender->connect (activeSenderHost, activeSenderPort, 3000))
                senderConnected = false;
            else
                write();
        }
        return;
    }
    udpSender.send (makeOscMessage (address, args));
}

OscManager::CommandCounts OscManager::commandCounts() const
{
    // Returns a copy taken under the lock, so the counters belong to the same moment.
    std::lock_guard<std::mutex> l (queueLock);
    return counts;
}

// Receiving thread.
void OscManager::enqueue (ParsedOscMessage message, size_t wireBytes)
{
    // Worked out before the lock is taken, which keeps the message thread from waiting for it.
    auto key = oscMergeKey (message);
    {
        std::lock_guard<std::mutex> l (queueLock);
        // Counts every decoded message, including those merged or dropped below.
        ++counts.received;
        if (key.isNotEmpty())
        {
            auto earlier = queuedByKey.find (key);
            if (earlier != queuedByKey.end())
            {
                // The newest value wins, at the newest place: commands sent in between keep
                // their order before it.
                queuedBytes -= earlier->second->bytes;
                // The index stores iterators into the queue, so the queue must be a container that
                // keeps them valid when other elements come and go, as std::list does. For seek
                // 10, play, seek 20 the queue ends as play, seek 20.
                queue.erase (earlier->second);
                queuedByKey.erase (earlier);
                ++counts.merged;
            }
        }
        // Tested after the merge, so a replacement can use the place its predecessor has just
        // freed in a full queue.
        if (queue.size() >= maxQueuedCommands || queuedBytes + wireBytes > maxQueuedBytes)
        {
            ++counts.dropped;
            // Counts since the last log line and is reset there, while counts.dropped keeps the
            // total.
            ++droppedUnlogged;
            return;
        }
        queue.push_back ({ std::move (message), wireBytes, key });
        if (key.isNotEmpty())
            queuedByKey[key] = std::prev (queue.end());
        queuedBytes += wireBytes;
        counts.peakQueued = std::max (counts.peakQueued, queue.size());
        // A posted delivery will reach this message too. One at a time keeps a flood from filling
        // the message queue with callbacks.
        if (deliveryPosted)
            return;
        deliveryPosted = true;
    }
    // The closure gets its own copy of the flag, and the post happens outside the lock.
    auto flag = alive;
    juce::MessageManager::callAsync ([flag, self = this] { if (flag->load()) self->deliverBatch(); });
}

// Message thread: a few commands per turn, so whatever else waits for this thread (HTTP
// routes, the window) gets its turn during a flood.
void OscManager::deliverBatch()
{
    std::vector<ParsedOscMessage> batch;
    bool more = false;
    {
        std::lock_guard<std::mutex> l (queueLock);
        while (! queue.empty() && batch.size() < commandsPerTurn)
        {
            auto& front = queue.front();
            // The index entry has to go before the element it points to. From here on a newer
            // message with this key is queued separately.
            if (front.key.isNotEmpty())
                queuedByKey.erase (front.key);
            queuedBytes -= front.bytes;
            batch.push_back (std::move (front.message));
            queue.pop_front();
        }
        counts.delivered += batch.size();
        more = ! queue.empty();
        // Stays set while commands remain, so enqueue does not post a second delivery beside the
        // one posted below.
        deliveryPosted = more;
    }
    // Called after the lock is released, because it takes the same lock itself.
    logDrops();
    // The commands run without the lock, so a slow one does not hold up the receiving thread.
    for (auto& m : batch)
        if (onMessage)
            onMessage (m);
    if (more)
    {
        auto flag = alive;
        juce::MessageManager::callAsync ([flag, self = this] { if (flag->load()) self->deliverBatch(); });
    }
}

// Message thread. One line for the first drops of a flood, then at most one every few seconds
// with the count since the last line; the last one comes when the flood is over.
void OscManager::logDrops()
{
    size_t dropped = 0;
    juce::uint32 wait = 0;
    {
        std::lock_guard<std::mutex> l (queueLock);
        // With a line already scheduled, the drops just add up until the timer reports them.
        if (droppedUnlogged == 0 || dropLogScheduled)
            return;
        const auto now = juce::Time::getMillisecondCounter();
        // Unsigned subtraction stays right when the millisecond counter wraps around.
        const auto since = now - lastDropLogMs;
        if (lastDropLogMs == 0 || since >= dropLogEveryMs)
        {
            dropped = std::exchange (droppedUnlogged, 0);
            lastDropLogMs = now;
        }
        else
        {
            dropLogScheduled = true;
            // The rest of the interval: 2000 ms after the last line, the timer is set to 3000 ms.
            wait = dropLogEveryMs - since;
        }
    }
    if (dropped > 0)
        korvo::logLine ("[OSC] Command queue full: dropped " + juce::String ((juce::int64) dropped) + " commands");
    if (wait == 0)
        return;
    dropLogTimer.fire = [this]
    {
        {
            std::lock_guard<std::mutex> l (queueLock);
            // Must be cleared before logDrops runs again, which would otherwise return at its
            // first check.
            dropLogScheduled = false;
        }
        logDrops();
    };
    dropLogTimer.startTimer ((int) wait);
}

void OscManager::receiveDatagrams()
{
    // Larger than any UDP payload, so no datagram is cut short.
    std::vector<uint8_t> datagram (65536);
    // A bounded number per turn, so a stop request is seen during a flood.
    for (int i = 0; i < 256; ++i)
    {
        const auto n = ::recv (receiver.get(), datagram.data(), datagram.size(), 0);
        // Usually means that nothing is waiting, since the socket does not block. Should datagrams
        // remain, the next poll returns at once.
        if (n <= 0)
            return;
        ParsedOscMessage m;
        if (! decodeOscPacket (datagram.data(), (size_t) n, m))
            continue;
        // Weighed in a statement of its own: inside the call, the move could empty the message
        // before it is measured.
        const auto w = weightOf (m);
        enqueue (std::move (m), w);
    }
}

void OscManager::run()
{
    // A connected TCP peer. Removing it from the list closes its socket, and its decoder keeps an
    // unfinished message between reads.
    struct Client
    {
        Socket socket;
        OscStreamDecoder decoder;
        juce::uint32 lastReadMs = 0;
        // Only a mark: removing a client in the middle of the pass would shift the others away
        // from their poll entries.
        bool closed = false;
    };
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    std::vector<uint8_t> chunk (65536);
    size_t refused = 0;
    auto take = [this] (std::vector<ParsedOscMessage> ms)
    {
        for (auto& m : ms)
        {
            const auto w = weightOf (m);
            enqueue (std::move (m), w);
        }
    };

    // Under a flood this thread is busy; the HTTP server's threads and the window come first.
    ::setpriority (PRIO_PROCESS, (id_t) ::gettid(), 10);

    while (! threadShouldExit())
    {
        // Rebuilt every turn in a fixed layout: the main socket at 0, client i at i + 1, the wake
        // event last. The client pass below depends on these positions.
        polled.clear();
        polled.push_back ({ receiver.get(), POLLIN, 0 });
        // Nothing is timed but the flush of a TCP client's unfinished message.
        int timeoutMs = -1;
        const auto before = juce::Time::getMillisecondCounter();
        for (auto& c : clients)
        {
            polled.push_back ({ c.socket.get(), POLLIN, 0 });
            if (c.decoder.pendingBytes() > 0)
            {
                const auto idle = before - c.lastReadMs;
                // For a client last read 200 ms ago, 300 ms are left. The shortest remainder of
                // all clients becomes the timeout.
                const int left = idle >= tcpIdleFlushMs ? 0 : (int) (tcpIdleFlushMs - idle);
                // -1 stands for no limit and would win a plain minimum, so the first value
                // replaces it.
                timeoutMs = timeoutMs < 0 ? left : juce::jmin (timeoutMs, left);
            }
        }
        polled.push_back ({ wake.get(), POLLIN, 0 });
        // An interrupted poll is harmless, as the events were set to 0 and the turn finds nothing
        // to do. After other errors the thread ends.
        if (::poll (polled.data(), (nfds_t) polled.size(), timeoutMs) < 0 && errno != EINTR)
            return korvo::logLine ("[OSC] Receiver stopped: " + juce::String (strerror (errno)));
        if (receiverProtocol == Protocol::UDP)
        {
            if ((polled[0].revents & POLLIN) != 0)
                receiveDatagrams();
            continue;
        }

        const auto now = juce::Time::getMillisecondCounter();
        for (size_t i = 0; i < clients.size(); ++i)
        {
            auto& c = clients[i];
            // Hang-ups and errors count as events too, so that the read below meets them and
            // closes the client.
            if ((polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            {
                // A pause after a message that may end at its address completes it.
                if (c.decoder.pendingBytes() > 0 && now - c.lastReadMs >= tcpIdleFlushMs)
                    take (c.decoder.flush());
                continue;
            }
            // One read per client and turn: no peer holds the others back.
            const auto n = ::recv (c.socket.get(), chunk.data(), chunk.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0)
            {
                // 0 is a regular close and a negative value an error. In both cases a message that
                // was complete at the end of the stream is still delivered.
                take (c.decoder.flush());
                c.closed = true;
                continue;
            }
            c.lastReadMs = now;
            take (c.decoder.feed (chunk.data(), (size_t) n));
            if (c.decoder.oversizedMessages() > 0)
            {
                korvo::logLine ("[OSC] Closed a TCP client: it sent a message over "
                                + juce::String ((int) (OscStreamDecoder::maxMessageBytes / 1024)) + " KB");
                c.closed = true;
                // The counters are shared with the message thread, so even this single increment
                // needs the lock.
                std::lock_guard<std::mutex> l (queueLock);
                ++counts.clientsDropped;
            }
        }
        for (auto& c : clients)
            if (c.closed && c.decoder.discardedBytes() > 0)
                korvo::logLine ("[OSC] Skipped " + juce::String ((juce::int64) c.decoder.discardedBytes()) + " bytes that were no OSC message");
        // After the pass, when the positions in the poll list are no longer needed.
        clients.erase (std::remove_if (clients.begin(), clients.end(), [] (const Client& c) { return c.closed; }), clients.end());

        // New connections are taken last: a client added earlier would have had no entry in this
        // turn's poll list.
        if ((polled[0].revents & POLLIN) == 0)
            continue;
        // At most 16 per turn; those still waiting make the next poll return at once.
        for (int i = 0; i < 16; ++i)
        {
            Socket peer (::accept4 (receiver.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (! peer.isOpen())
                break;
            if (clients.size() >= maxTcpClients)
            {
                // Accepted and closed at once. Left waiting, the connection would keep the
                // listening socket readable and the loop would spin without sleeping.
                ++refused;
                continue; // closed as it goes out of scope
            }
            clients.push_back ({ std::move (peer), {}, now, false });
        }
        // Held back until a place is free, so a run of refusals gives one line with its total.
        // This point is reached only in a turn with an incoming connection.
        if (refused > 0 && clients.size() < maxTcpClients)
        {
            korvo::logLine ("[OSC] Refused " + juce::String ((juce::int64) refused) + " TCP connections: "
                            + juce::String ((int) maxTcpClients) + " clients were connected");
            refused = 0;
        }
    }
}

void OscManager::onPlaybackStarted (const MusicFile& f)
{
    send ("/player/started", f.filePath);
    send ("/player/title", f.title);
    send ("/player/artist", f.artist);
    send ("/player/album", f.album);
    sendTrackDetails (f);
    send ("/player/duration", (float) f.duration);
}

void OscManager::onPlaybackProgress (double position, double duration)
{
    send ("/player/position", (float) position);
    send ("/player/duration", (float) duration);
    // A share from 0 to 1: 30 s of 120 s gives 0.25. A stream without a length reports 0, which
    // avoids a division by zero.
    send ("/player/progress", (float) (duration > 0 ? position / duration : 0.0));
}

void OscManager::onLyricsLoaded (const juce::File& file, bool found)
{
    send ("/lyrics/loaded", file.getFullPathName());
    send ("/lyrics/hasLyrics", found ? 1 : 0);
}

void OscManager::onCurrentFileChanged (const MusicFile& f, int index)
{
    // Set even when no controller is connected, since send drops its messages but the id is still
    // kept.
    currentTrackId = trackId (f.filePath);
    send ("/player/fileChanged", f.filePath);
    send ("/player/fileIndex", index);
    sendTrackDetails (f);
}

void OscManager::onStreamTitleChanged (const juce::String&, const juce::String& title)
{
    MusicFile f;
    // The callback, when set, supplies title, artist and album together. Without it only the title
    // is known, and the other two go out empty, replacing what the controller showed before.
    if (streamTrack)
        f = streamTrack();
    else
        f.title = title;
    send ("/player/title", f.title);
    send ("/player/artist", f.artist);
    send ("/player/album", f.album);
}

// Shared by the start of playback and the change of file, so both report the same set of details.
void OscManager::sendTrackDetails (const MusicFile& f)
{
    send ("/player/genre", f.genre);
    send ("/player/year", f.year);
    send ("/player/format", f.format);
    send ("/player/bitrate", f.bitrate);
    send ("/player/sampleRate", f.sampleRate);
    send ("/player/channels", f.numChannels);
}

void OscManager::onFavoriteStateChanged (const juce::String& path, bool favourite)
{
    // Same address and form as the reply in toggleFavourite: the track's id, then 1 or 0.
    send ("/player/favorite", juce::Array<juce::var> { trackId (path), favourite ? 1 : 0 });
}
} // namespace remote
