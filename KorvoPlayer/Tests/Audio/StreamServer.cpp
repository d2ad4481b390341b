/*
 * Runs a small HTTP server on the loopback address, with one accepting thread and one thread per
 * connection. Each connection is read, logged, matched to a route, answered as that route directs
 * and then closed, so there is no keep-alive. The responder is asked first, then the route for the
 * full target, then the one for the bare path, and a 404 goes out when none applies. One mutex
 * guards the routes, the log and the connection lists; the atomic `stopping` flag is polled in the
 * waiting loops, so threads end soon after stop().
 */
#include "StreamServer.h"
#include "Support/TestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvotest
{
StreamServer::StreamServer() = default;

// The threads capture `this`, so they have to be joined before the members go. After an explicit
// stop() the second call finds nothing left to join or close.
StreamServer::~StreamServer()
{
    stop();
}

// On a bind or listen failure the socket stays in `listenFd` until stop() closes it, and no thread
// has been started.
bool StreamServer::start()
{
    listenFd = ::socket (AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0)
        return false;
    int one = 1;
    ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind (listenFd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) != 0 || ::listen (listenFd, 16) != 0)
        return false;
    // Port 0 let the system choose a free port; only getsockname tells which, and url() needs it.
    socklen_t len = sizeof (addr);
    ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&addr), &len);
    port = ntohs (addr.sin_port);

    acceptor = std::thread ([this] { acceptLoop(); });
    return true;
}

void StreamServer::stop()
{
    stopping = true;
    stopSignal.notify_all();
    // The acceptor goes first: once it has ended, no handler can be added behind the swap below.
    if (acceptor.joinable())
        acceptor.join();
    if (listenFd >= 0)
    {
        ::close (listenFd);
        listenFd = -1;
    }

    std::vector<std::thread> toJoin;
    {
        // Shutting the sockets down wakes handlers that wait on a client. The threads are moved
        // out and joined after the lock is released, because each handler takes this lock in order
        // to finish.
        std::lock_guard<std::mutex> l (lock);
        for (int fd : openFds)
            ::shutdown (fd, SHUT_RDWR);
        toJoin.swap (handlers);
    }
    stopSignal.notify_all();
    for (auto& t : toJoin)
        if (t.joinable())
            t.join();
}

void StreamServer::setResponder (Responder r)
{
    std::lock_guard<std::mutex> l (lock);
    responder = std::move (r);
}

void StreamServer::setRoute (const juce::String& path, StreamRoute route)
{
    std::lock_guard<std::mutex> l (lock);
    routes[path] = std::move (route);
}

void StreamServer::serveFolder (const juce::String& prefix, const juce::File& folder, const juce::String& contentType)
{
    // Files are read now, so later changes on disk are not served. Subfolders are not searched,
    // and a playlist gets its own type whatever `contentType` says.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
    {
        StreamRoute r;
        f.loadFileAsData (r.body);
        r.statusLine = "HTTP/1.1 200 OK";
        r.sendContentLength = true;
        r.contentType = f.hasFileExtension ("m3u8") ? juce::String ("application/vnd.apple.mpegurl") : contentType;
        setRoute (prefix + f.getFileName(), std::move (r));
    }
}

std::vector<StreamServer::Request> StreamServer::requests()
{
    std::lock_guard<std::mutex> l (lock);
    return log;
}

int StreamServer::peakOpenConnections()
{
    std::lock_guard<std::mutex> l (lock);
    return peakOpen;
}

int StreamServer::openConnections()
{
    std::lock_guard<std::mutex> l (lock);
    return (int) openFds.size();
}

// Compares the path without its query, so "/search" counts "/search?term=a" too. Requests that
// ended in a 404 count as well.
int StreamServer::requestCount (const juce::String& path)
{
    std::lock_guard<std::mutex> l (lock);
    int n = 0;
    for (auto& r : log)
        n += r.path == path ? 1 : 0;
    return n;
}

void StreamServer::acceptLoop()
{
    while (! stopping.load())
    {
        // Waits 50 ms at most, so `stopping` is looked at again even when no client connects.
        pollfd p { listenFd, POLLIN, 0 };
        if (::poll (&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept (listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Held until the handler is stored: a thread that finishes quickly waits here for the
        // lock, and the lists stay in step.
        std::lock_guard<std::mutex> l (lock);
        if (stopping.load())
        {
            ::close (fd);
            break;
        }
        openFds.push_back (fd);
        peakOpen = juce::jmax (peakOpen, ++serving);
        handlers.emplace_back ([this, fd] { handle (fd); });
    }
}

bool StreamServer::sendAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        if (stopping.load())
            return false;
        // The timeout lets a client that has stopped reading hold this thread only until the
        // server stops.
        pollfd p { fd, POLLOUT, 0 };
        const int ready = ::poll (&p, 1, 50);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        if ((p.revents & (POLLERR | POLLHUP)) != 0)
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process. A partial send is normal, so the loop goes on
        // from the bytes taken.
        const ssize_t n = ::send (fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= (size_t) n;
    }
    return true;
}

// Holds a stalled connection until the client goes away or the server stops.
bool StreamServer::waitForStopOrClose (int fd)
{
    char scratch[256];
    while (! stopping.load())
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 50) > 0)
        {
            // What the client still sends is read and dropped; otherwise poll would report it
            // again at once and the loop would spin.
            const ssize_t n = ::recv (fd, scratch, sizeof (scratch), 0);
            if (n <= 0)
                return false;
        }
    }
    return false;
}

void StreamServer::handle (int fd)
{
    // A connection stops counting as open once its last byte is handed over: the client may
    // open its next one as soon as that byte arrives, before this thread sees the close.
    bool counted = true;
    // May be called more than once: `counted` makes sure `serving` drops by one per connection.
    auto served = [this, &counted]
    {
        std::lock_guard<std::mutex> l (lock);
        if (counted)
            --serving;
        counted = false;
    };
    // The descriptor leaves `openFds` before it is closed. The system may reuse a closed number,
    // and stop() would then shut down a stranger's socket.
    auto finish = [this, fd, &served]
    {
        served();
        {
            std::lock_guard<std::mutex> l (lock);
            openFds.erase (std::remove (openFds.begin(), openFds.end(), fd), openFds.end());
        }
        ::shutdown (fd, SHUT_RDWR);
        ::close (fd);
    };

    // Request head.
    std::string head;
    // One limit of five seconds covers head and body together.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // Receives until `done` holds, the peer closes, the deadline passes or the server stops.
    const auto receiveUntil = [&] (std::string& into, const std::function<bool()>& done)
    {
        while (! done() && juce::Time::getMillisecondCounter() < deadline && ! stopping.load())
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 50) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                break;
            into.append (buffer, (size_t) n);
        }
    };
    receiveUntil (head, [&] { return head.find ("\r\n\r\n") != std::string::npos; });

    const auto headEnd = head.find ("\r\n\r\n");
    // A receive may run past the blank line, so the bytes after it already belong to the body.
    std::string bodyStart = headEnd == std::string::npos ? std::string() : head.substr (headEnd + 4);
    auto lines = juce::StringArray::fromLines (juce::String (head.substr (0, headEnd)));
    Request request;
    request.method = lines[0].upToFirstOccurrenceOf (" ", false, false);
    // "GET /search?term=a HTTP/1.1" gives the target "/search?term=a" and the path "/search".
    request.target = lines[0].fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
    request.path = request.target.upToFirstOccurrenceOf ("?", false, false);
    for (int i = 1; i < lines.size(); ++i)
        if (lines[i].containsChar (':'))
        {
            request.headerLines.add (lines[i]);
            request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                                 lines[i].fromFirstOccurrenceOf (":", false, false).trim());
        }

    // Without the header this is 0, and the receive below returns at once.
    const auto announcedBody = request.headers["content-length"].getLargeIntValue();
    receiveUntil (bodyStart, [&] { return (juce::int64) bodyStart.size() >= announcedBody; });
    request.body.append (bodyStart.data(), bodyStart.size());

    // Copy-constructed, not assigned: the framework's block assignment hands memcpy a null
    // pointer for an empty body.
    std::optional<StreamRoute> matched;
    Responder answer;
    {
        // Logged before any answer goes out, so a test that has its answer finds the request. The
        // responder is copied and called outside the lock, which lets it call setRoute() or
        // requests() itself.
        std::lock_guard<std::mutex> l (lock);
        log.push_back (request);
        answer = responder;
    }
    if (answer != nullptr)
        matched = answer (request);
    if (! matched.has_value())
    {
        std::lock_guard<std::mutex> l (lock);
        auto it = routes.find (request.target);
        if (it == routes.end())
            it = routes.find (request.path);
        if (it != routes.end())
            matched.emplace (it->second);
    }

    if (! matched.has_value())
    {
        const juce::String page = "<html><body><h1>404 Not Found</h1></body></html>";
        const juce::String reply = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
                                   + juce::String (page.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n\r\n" + page;
        sendAll (fd, reply.toRawUTF8(), reply.getNumBytesAsUTF8());
        finish();
        return;
    }
    const StreamRoute& route = *matched;

    if (route.headersAfterMs != 0)
    {
        // Holds the answer back; a client that leaves (or the server stopping) ends the wait.
        const auto answerAt = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, route.headersAfterMs);
        bool gone = false;
        while (! gone && ! stopping.load() && (route.headersAfterMs < 0 || juce::Time::getMillisecondCounter() < answerAt))
        {
            pollfd p { fd, POLLIN, 0 };
            char scratch[256];
            if (::poll (&p, 1, 20) > 0 && ::recv (fd, scratch, sizeof (scratch), 0) <= 0)
                gone = true;
        }
        if (gone || stopping.load())
        {
            finish();
            return;
        }
    }

    if (route.redirectTo.isNotEmpty())
    {
        const juce::String reply = "HTTP/1.1 302 Found\r\nLocation: " + route.redirectTo
                                   + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll (fd, reply.toRawUTF8(), reply.getNumBytesAsUTF8());
        finish();
        return;
    }

    // Header names were stored in lower case, hence the spelling of the key.
    const bool icy = route.metaInt > 0 && request.headers["icy-metadata"] == "1";
    juce::String reply = route.statusLine + "\r\nContent-Type: " + route.contentType + "\r\nicy-name: Test Station\r\n";
    if (icy)
        reply << "icy-metaint: " << route.metaInt << "\r\n";
    else if (route.rawMetaIntHeader.isNotEmpty())
        reply << "icy-metaint: " << route.rawMetaIntHeader << "\r\n";
    for (const auto& h : route.extraHeaders)
        reply << h << "\r\n";
    if (route.sendContentLength)
        reply << "Content-Length: " << (juce::int64) route.body.getSize() << "\r\n";
    reply << "Connection: close\r\n\r\n";
    // With no body the head holds the last byte, so the connection stops counting before it is
    // sent.
    if (route.body.isEmpty())
        served();
    if (! sendAll (fd, reply.toRawUTF8(), reply.getNumBytesAsUTF8()))
    {
        finish();
        return;
    }

    const auto* body = static_cast<const char*> (route.body.getData());
    const juce::int64 bodySize = (juce::int64) route.body.getSize();
    const juce::int64 total = route.repeatBodyTo > 0 && bodySize > 0 ? route.repeatBodyTo : bodySize;
    juce::int64 sent = 0;
    int blockIndex = 0;
    const double started = juce::Time::getMillisecondCounterHiRes();

    while (sent < total && ! stopping.load())
    {
        if (route.stallAfterBytes >= 0 && sent >= route.stallAfterBytes)
        {
            waitForStopOrClose (fd);
            finish();
            return;
        }
        if (route.closeAfterBytes >= 0 && sent >= route.closeAfterBytes)
            break;

        // A chunk never runs past the end of the body, which makes repeating simple: 1000 bytes
        // repeated to 2500 go out as 1000, 1000 and 500. The limits below make `sent` land exactly
        // on a metadata, stall or close point.
        juce::int64 n = juce::jmin ((juce::int64) 4096, total - sent, bodySize - sent % juce::jmax ((juce::int64) 1, bodySize));
        if (icy)
            n = juce::jmin (n, route.metaInt - sent % route.metaInt);
        if (route.stallAfterBytes >= 0)
            n = juce::jmin (n, route.stallAfterBytes - sent);
        if (route.closeAfterBytes >= 0)
            n = juce::jmin (n, route.closeAfterBytes - sent);

        // With metadata on, a block may still follow the last body byte, so finish() does the
        // counting there.
        if (sent + n >= total && ! icy)
            served();
        if (! sendAll (fd, body + sent % juce::jmax ((juce::int64) 1, bodySize), (size_t) n))
            break;
        sent += n;

        if (icy && sent % route.metaInt == 0)
        {
            // A single zero byte is an empty metadata block. Metadata is not added to `sent`,
            // which counts body bytes alone.
            juce::MemoryBlock block (1, true);
            if (blockIndex % 3 == 0 && ! route.titles.isEmpty())
            {
                const auto text = "StreamTitle='" + route.titles[(blockIndex / 3) % route.titles.size()] + "';";
                // The first byte gives the length in units of 16, rounded up, and zeros fill the
                // rest. "StreamTitle='Song A';" has 21 bytes: 2 units, a block of 33 bytes.
                const int units = (int) ((text.getNumBytesAsUTF8() + 15) / 16);
                block.setSize ((size_t) (1 + units * 16), true);
                static_cast<unsigned char*> (block.getData())[0] = (unsigned char) units;
                std::memcpy (static_cast<char*> (block.getData()) + 1, text.toRawUTF8(), text.getNumBytesAsUTF8());
            }
            ++blockIndex;
            if (! sendAll (fd, block.getData(), block.getSize()))
                break;
        }

        if (route.bytesPerSecond > 0)
        {
            // At 16000 bytes per second with a burst of 8000, the loop goes on after 24000 sent
            // bytes one second from the start. Sleeps of 20 ms at most keep stop() quick.
            const double due = started + 1000.0 * (double) juce::jmax ((juce::int64) 0, sent - route.burstBytes) / route.bytesPerSecond;
            while (! stopping.load() && juce::Time::getMillisecondCounterHiRes() < due)
                juce::Thread::sleep (juce::jlimit (1, 20, (int) (due - juce::Time::getMillisecondCounterHiRes())));
        }
    }
    finish();
}

bool makeMedia (const juce::String& commandLine)
{
    return runCommand (commandLine) == 0;
}
} // namespace korvotest
