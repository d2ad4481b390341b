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
constexpr char quittingByte = 'Q';
constexpr juce::uint32 maxTextBytes = 1u << 20; // a command line never comes near this
constexpr int connectionTimeoutMs = 2000;
// A sender gives up long before this; one that neither gives up nor goes must not hold the listener.
constexpr int takeTimeoutMs = 60000;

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

// The sender closed its end: it gave up waiting (or ended) and has told its user the text was
// not taken.
bool peerHasGone (int fd)
{
    pollfd p { fd, POLLRDHUP, 0 };
    return poll (&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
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

    if (! writeAll (fd, header, sizeof (header)) || ! writeAll (fd, utf8.data(), utf8.size()))
    {
        error = "the running instance went away during the hand-over";
        return finish (Outcome::quitting);
    }

    // A stopped or busy instance does not answer in time; one that is quitting says so, or goes
    // away without an answer.
    char answer = 0;
    ssize_t got = -1;
    if (waitFor (fd, POLLIN, ackTimeoutMs))
        do
            got = ::recv (fd, &answer, 1, 0);
        while (got < 0 && errno == EINTR);

    if (got == 1 && answer == ackByte)
        return finish (Outcome::handedOver);
    if ((got == 1 && answer == quittingByte) || got == 0 || (got < 0 && errno == ECONNRESET))
    {
        error = "the running instance is quitting";
        return finish (Outcome::quitting);
    }
    error = "the running instance did not confirm the hand-over";
    return finish (Outcome::handOverFailed);
}

SingleInstanceChannel::Outcome SingleInstanceChannel::claimOrHandOver (const juce::String& commandLine, int ackTimeoutMs, int quitWaitMs)
{
    const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, quitWaitMs);
    for (;;)
    {
        {
            StartLock startLock (socketPath);

            bool nobodyListening = false;
            const auto sent = sendToRunningInstance (socketPath, commandLine, ackTimeoutMs, lastError, nobodyListening);
            if (sent == Outcome::handedOver || sent == Outcome::handOverFailed)
                return sent;
            if (sent != Outcome::quitting)
            {
                if (sent == Outcome::unavailable && ! nobodyListening)
                    return Outcome::unavailable;
                return startListening() ? Outcome::primary : Outcome::unavailable;
            }
        }

        // Its socket goes once it has saved: then this start is the player, or another start that
        // came meanwhile is, and takes the text.
        if (juce::Time::getMillisecondCounter() >= giveUpAt)
        {
            lastError = "the running instance is quitting and did not end within "
                        + juce::String (quitWaitMs / 1000) + " s";
            return Outcome::handOverFailed;
        }
        juce::Thread::sleep (50);
    }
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

    {
        std::lock_guard<std::mutex> l (shared->lock);
        shared->quitting = false;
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
    const auto text = juce::String::fromUTF8 (body.get(), (int) len);

    enum class State { waiting, taken, dropped };
    auto state = std::make_shared<State> (State::waiting); // guarded by shared->lock
    {
        std::lock_guard<std::mutex> l (shared->lock);
        if (shared->quitting)
        {
            writeAll (fd, &quittingByte, 1);
            return;
        }
        // Before the application is ready nothing could take the text: it waits here, in order,
        // for the handler. A sender that already gave up is not answered, and not acted on.
        if (! shared->handler)
        {
            if (! peerHasGone (fd) && writeAll (fd, &ackByte, 1))
                shared->queued.add (text);
            return;
        }
    }

    // Taken only on the message thread, and only while this process is not quitting: a text
    // taken by a process that then ends without acting on it would be lost with status 0.
    // While the state is waiting the listener holds the connection open, so the message may look
    // at it: a sender that has just given up is not acted on.
    const bool posted = juce::MessageManager::callAsync ([s = shared, state, text, fd]
    {
        std::function<void (const juce::String&)> h;
        {
            std::lock_guard<std::mutex> l (s->lock);
            if (*state != State::waiting || s->quitting || ! s->handler || peerHasGone (fd))
                return;
            *state = State::taken;
            h = s->handler;
        }
        s->changed.notify_all();
        h (text);
    });
    if (! posted)
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) takeTimeoutMs;
    std::unique_lock<std::mutex> l (shared->lock);
    while (*state != State::taken)
    {
        if (shared->quitting)
        {
            *state = State::dropped;
            l.unlock();
            writeAll (fd, &quittingByte, 1);
            return;
        }
        // One that gave up has told its user the request was not taken (this process was
        // stopped or too busy to answer in time): nothing may act on it later.
        if (peerHasGone (fd) || juce::Time::getMillisecondCounter() >= deadline)
        {
            *state = State::dropped;
            return;
        }
        shared->changed.wait_for (l, std::chrono::milliseconds (20));
    }
    l.unlock();
    writeAll (fd, &ackByte, 1);
}

void SingleInstanceChannel::setMessageHandler (std::function<void (const juce::String&)> newHandler)
{
    std::lock_guard<std::mutex> l (shared->lock);
    shared->handler = std::move (newHandler);
    if (! shared->handler)
        return;
    for (const auto& text : shared->queued)
    {
        auto h = shared->handler;
        juce::MessageManager::callAsync ([h, text] { h (text); });
    }
    shared->queued.clear();
}

void SingleInstanceChannel::refuseFromNowOn()
{
    {
        std::lock_guard<std::mutex> l (shared->lock);
        shared->quitting = true;
    }
    shared->changed.notify_all();
}

void SingleInstanceChannel::close()
{
    refuseFromNowOn();
    // The name goes first: a start that finds it gone takes it, and this process can no longer
    // remove the new owner's socket.
    if (listenFd >= 0)
        ::unlink (socketPath.getFullPathName().toRawUTF8());
    if (listener.joinable())
    {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write (wakePipe[1], &byte, 1);
        listener.join();
    }
    if (listenFd >= 0)
    {
        // Starts that connected before the name went are told to try again, not left unanswered.
        ::fcntl (listenFd, F_SETFL, ::fcntl (listenFd, F_GETFL) | O_NONBLOCK);
        for (int fd; (fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        {
            writeAll (fd, &quittingByte, 1);
            ::close (fd);
        }
        ::close (listenFd);
        listenFd = -1;
    }
    for (auto& p : wakePipe)
    {
        if (p >= 0)
            ::close (p);
        p = -1;
    }
    std::lock_guard<std::mutex> l (shared->lock);
    shared->handler = nullptr;
}
