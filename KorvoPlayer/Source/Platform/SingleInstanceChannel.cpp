#include "Platform/SingleInstanceChannel.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr char magic[4] = { 'K', 'V', 'P', '1' };
constexpr char ackByte = 'K';
constexpr juce::uint32 maxTextBytes = 1u << 20; // a command line never comes near this
constexpr int connectionTimeoutMs = 2000;

bool fillAddress (const juce::File& path, sockaddr_un& addr)
{
    std::memset (&addr, 0, sizeof (addr));
    addr.sun_family = AF_UNIX;
    const auto utf8 = path.getFullPathName().toStdString();
    if (utf8.empty() || utf8.size() >= sizeof (addr.sun_path))
        return false;
    std::memcpy (addr.sun_path, utf8.c_str(), utf8.size());
    return true;
}

bool peerIsSameUser (int fd)
{
    ucred cred {};
    socklen_t len = sizeof (cred);
    if (getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}

// Waits for the descriptor to become ready; false on time-out or error.
bool waitFor (int fd, short events, int timeoutMs)
{
    pollfd p { fd, events, 0 };
    for (;;)
    {
        const int r = poll (&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && (p.revents & events) != 0;
    }
}

bool readExactly (int fd, void* buffer, size_t size, int timeoutMs)
{
    auto* out = static_cast<char*> (buffer);
    size_t done = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (done < size)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline || ! waitFor (fd, POLLIN, (int) (deadline - now)))
            return false;
        const auto n = ::recv (fd, out + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

bool writeAll (int fd, const void* data, size_t size)
{
    auto* in = static_cast<const char*> (data);
    size_t done = 0;
    while (done < size)
    {
        const auto n = ::send (fd, in + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

// Serialises concurrent starts so only one of them can find the socket missing and take it.
class StartLock
{
public:
    explicit StartLock (const juce::File& socketPath)
    {
        const auto lockPath = socketPath.getFullPathName() + ".lock";
        fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        for (int i = 0; i < 500; ++i)
        {
            if (flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                return;
            }
            juce::Thread::sleep (10);
        }
    }

    ~StartLock()
    {
        if (fd >= 0)
        {
            if (locked)
                flock (fd, LOCK_UN);
            ::close (fd);
        }
    }

private:
    int fd = -1;
    bool locked = false;
};
} // namespace

juce::File SingleInstanceChannel::defaultSocketPath()
{
    const auto runtimeDir = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (juce::File::isAbsolutePath (runtimeDir))
    {
        struct stat st {};
        const juce::File dir (runtimeDir);
        // The runtime folder must be ours and private, as the base-directory rules require.
        if (::stat (dir.getFullPathName().toRawUTF8(), &st) == 0 && S_ISDIR (st.st_mode)
            && st.st_uid == getuid() && (st.st_mode & 0077) == 0)
            return dir.getChildFile ("korvoplayer.sock");
    }
    return juce::File ("/tmp").getChildFile ("korvoplayer-" + juce::String ((int) getuid()) + ".sock");
}

SingleInstanceChannel::SingleInstanceChannel (juce::File path) : socketPath (std::move (path)) {}

SingleInstanceChannel::~SingleInstanceChannel() { close(); }

SingleInstanceChannel::Outcome SingleInstanceChannel::sendToRunningInstance (const juce::File& path, const juce::String& text,
                                                                              int ackTimeoutMs, juce::String& error,
                                                                              bool& nobodyListening)
{
    nobodyListening = false;
    sockaddr_un addr;
    if (! fillAddress (path, addr))
    {
        error = "socket path too long: " + path.getFullPathName();
        return Outcome::unavailable;
    }

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = "socket() failed: " + juce::String (std::strerror (errno));
        return Outcome::unavailable;
    }

    const auto finish = [fd] (Outcome o) { ::close (fd); return o; };

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&addr), sizeof (addr)) != 0)
    {
        const int e = errno;
        nobodyListening = (e == ENOENT || e == ECONNREFUSED);
        error = "connect failed: " + juce::String (std::strerror (e));
        return finish (nobodyListening ? Outcome::primary : Outcome::unavailable);
    }

    if (! peerIsSameUser (fd))
    {
        error = "the process listening on " + path.getFullPathName() + " belongs to another user";
        return finish (Outcome::unavailable);
    }

    const auto utf8 = text.toStdString();
    if (utf8.size() > maxTextBytes)
    {
        error = "command line too long";
        return finish (Outcome::handOverFailed);
    }

    unsigned char header[8];
    std::memcpy (header, magic, 4);
    const auto len = (juce::uint32) utf8.size();
    header[4] = (unsigned char) (len >> 24);
    header[5] = (unsigned char) (len >> 16);
    header[6] = (unsigned char) (len >> 8);
    header[7] = (unsigned char) len;

    char ack = 0;
    if (! writeAll (fd, header, sizeof (header)) || ! writeAll (fd, utf8.data(), utf8.size())
        || ! readExactly (fd, &ack, 1, ackTimeoutMs) || ack != ackByte)
    {
        error = "the running instance did not confirm the hand-over";
        return finish (Outcome::handOverFailed);
    }

    return finish (Outcome::handedOver);
}

SingleInstanceChannel::Outcome SingleInstanceChannel::claimOrHandOver (const juce::String& commandLine, int ackTimeoutMs)
{
    StartLock startLock (socketPath);

    bool nobodyListening = false;
    const auto sent = sendToRunningInstance (socketPath, commandLine, ackTimeoutMs, lastError, nobodyListening);
    if (sent == Outcome::handedOver || sent == Outcome::handOverFailed)
        return sent;
    if (sent == Outcome::unavailable && ! nobodyListening)
        return Outcome::unavailable;

    return startListening() ? Outcome::primary : Outcome::unavailable;
}

bool SingleInstanceChannel::startListening()
{
    sockaddr_un addr;
    if (! fillAddress (socketPath, addr))
    {
        lastError = "socket path too long: " + socketPath.getFullPathName();
        return false;
    }

    // Only a stale socket of our own is removed; anything else in its place is left alone.
    struct stat st {};
    if (::lstat (addr.sun_path, &st) == 0)
    {
        if (! S_ISSOCK (st.st_mode) || st.st_uid != getuid())
        {
            lastError = socketPath.getFullPathName() + " exists and is not our socket";
            return false;
        }
        ::unlink (addr.sun_path);
    }

    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
    {
        lastError = "socket() failed: " + juce::String (std::strerror (errno));
        return false;
    }

    const auto oldMask = ::umask (0077);
    const bool bound = ::bind (listenFd, reinterpret_cast<const sockaddr*> (&addr), sizeof (addr)) == 0;
    ::umask (oldMask);

    if (! bound || ::listen (listenFd, 8) != 0 || ::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        lastError = "cannot listen on " + socketPath.getFullPathName() + ": " + juce::String (std::strerror (errno));
        ::close (listenFd);
        listenFd = -1;
        return false;
    }

    listener = std::thread ([this] { listenLoop(); });
    return true;
}

void SingleInstanceChannel::listenLoop()
{
    juce::Thread::setCurrentThreadName ("InstanceChannel");
    for (;;)
    {
        pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        const int r = poll (fds, 2, -1);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serveConnection (fd);
        ::close (fd);
    }
}

void SingleInstanceChannel::serveConnection (int fd)
{
    if (! peerIsSameUser (fd))
        return;

    unsigned char header[8];
    if (! readExactly (fd, header, sizeof (header), connectionTimeoutMs) || std::memcmp (header, magic, 4) != 0)
        return;

    const juce::uint32 len = ((juce::uint32) header[4] << 24) | ((juce::uint32) header[5] << 16)
                             | ((juce::uint32) header[6] << 8) | (juce::uint32) header[7];
    if (len > maxTextBytes)
        return;

    juce::HeapBlock<char> body (len + 1, true);
    if (len > 0 && ! readExactly (fd, body.get(), len, connectionTimeoutMs))
        return;

    // Acted on only while its sender still waits for the answer: one that gave up (this process
    // was stopped or too busy to answer in time) has told its user the request was not taken.
    if (writeAll (fd, &ackByte, 1))
        deliver (juce::String::fromUTF8 (body.get(), (int) len));
}

void SingleInstanceChannel::deliver (const juce::String& text)
{
    std::lock_guard<std::mutex> l (handlerLock);
    if (! handler)
    {
        queued.add (text);
        return;
    }
    auto h = handler;
    juce::MessageManager::callAsync ([h, text] { h (text); });
}

void SingleInstanceChannel::setMessageHandler (std::function<void (const juce::String&)> newHandler)
{
    std::lock_guard<std::mutex> l (handlerLock);
    handler = std::move (newHandler);
    if (! handler)
        return;
    for (const auto& text : queued)
    {
        auto h = handler;
        juce::MessageManager::callAsync ([h, text] { h (text); });
    }
    queued.clear();
}

void SingleInstanceChannel::close()
{
    if (listener.joinable())
    {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write (wakePipe[1], &byte, 1);
        listener.join();
    }
    if (listenFd >= 0)
    {
        ::close (listenFd);
        listenFd = -1;
        ::unlink (socketPath.getFullPathName().toRawUTF8());
    }
    for (auto& p : wakePipe)
    {
        if (p >= 0)
            ::close (p);
        p = -1;
    }
    std::lock_guard<std::mutex> l (handlerLock);
    handler = nullptr;
}
