#include "WidgetTestSupport.h"

#include "WidgetAPIClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace widgettest
{
SharedSettings::SharedSettings()
{
    // Named and made in one step. A free name looked up first came from the framework's random
    // numbers, seeded from the clock (and, in a binary built without position-independent code, a
    // fixed address): two test processes that reached it in the same microsecond took the same
    // name, both made the folder, and read each other's port files.
    auto path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("widget-tests-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (path.data()) == nullptr)
        throw std::runtime_error ("cannot make a private settings folder under " + path + ": " + std::strerror (errno));
    dir = juce::File (path);
    // The log the code under test writes into (its state folder) too, not the user's.
    for (auto& [name, old] : previous)
    {
        if (const char* value = std::getenv (name))
            old = value;
        setenv (name, path.c_str(), 1);
    }
}

SharedSettings::~SharedSettings()
{
    for (const auto& [name, old] : previous)
    {
        if (old)
            setenv (name, old->c_str(), 1);
        else
            unsetenv (name);
    }
    dir.deleteRecursively();
}

void SharedSettings::writeRaw (const juce::String& text) const
{
    auto file = WidgetAPIClient::sharedSettingsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
}

void SharedSettings::writePort (juce::int64 port) const
{
    writeRaw ("{\"korvoHttpPort\": " + juce::String (port) + "}");
}

void SharedSettings::remove() const { WidgetAPIClient::sharedSettingsFile().deleteFile(); }

FakePlayer::FakePlayer (Handler h) : handler (std::move (h))
{
    auto record = [this] (const httplib::Request& req, httplib::Response& res)
    {
        {
            const std::lock_guard<std::mutex> g (lock);
            recorded.push_back ({ req.method, req.path, req.body, req.headers });
        }
        handler (req, res);
    };
    server.Get (".*", record);
    server.Post (".*", record);
    boundPort = server.bind_to_any_port ("127.0.0.1");
    thread = std::thread ([this] { server.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave the loop running.
    while (! server.is_running())
        std::this_thread::yield();
}

FakePlayer::~FakePlayer()
{
    server.stop();
    thread.join();
}

std::vector<RecordedRequest> FakePlayer::requests() const
{
    const std::lock_guard<std::mutex> g (lock);
    return recorded;
}

namespace
{
int listenOnLoopback (int& port)
{
    const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
    listen (fd, 16);
    socklen_t len = sizeof (addr);
    getsockname (fd, reinterpret_cast<sockaddr*> (&addr), &len);
    port = ntohs (addr.sin_port);
    return fd;
}
} // namespace

RawServer::RawServer (std::optional<std::string> r) : reply (std::move (r))
{
    fd = listenOnLoopback (boundPort);
    if (! reply)
        return;
    thread = std::thread ([this]
    {
        while (! stop)
        {
            pollfd p { fd, POLLIN, 0 };
            if (poll (&p, 1, 50) <= 0)
                continue;
            const int c = accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // Read the request head, then answer and close.
            std::string head;
            char buf[4096];
            while (head.find ("\r\n\r\n") == std::string::npos)
            {
                pollfd q { c, POLLIN, 0 };
                if (poll (&q, 1, 2000) <= 0)
                    break;
                const auto n = ::read (c, buf, sizeof (buf));
                if (n <= 0)
                    break;
                head.append (buf, (size_t) n);
            }
            (void) ! ::write (c, reply->data(), reply->size());
            ::shutdown (c, SHUT_RDWR);
            ::close (c);
        }
    });
}

RawServer::~RawServer()
{
    stop = true;
    if (thread.joinable())
        thread.join();
    ::close (fd);
}

int unusedPort()
{
    int port = 0;
    ::close (listenOnLoopback (port));
    return port;
}
} // namespace widgettest
