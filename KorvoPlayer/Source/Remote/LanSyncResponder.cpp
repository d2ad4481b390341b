/*
 * Answers discovery probes on a UDP port, so that other machines on the network can find this
 * one's HTTP API. The thread waits for a datagram equal to the probe and sends its sender a JSON
 * reply with the host name and the current API port. requestStop only raises flags; the destructor
 * raises them too and then waits for the loop to notice. getLocalLanAddresses stands apart and
 * lists this machine's IPv4 addresses.
 */
#include "Remote/LanSyncResponder.h"
#include "Utils/LogLine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

LanSyncResponder::LanSyncResponder (int udpPort) : juce::Thread ("LanSyncResponder"), wantedPort (udpPort) {}

LanSyncResponder::~LanSyncResponder()
{
    requestStop();
    // The loop looks at the flags at least every 250 ms; it is never cut off mid-send.
    waitForThreadToExit (-1);
    running = false;
}

void LanSyncResponder::requestStop()
{
    stopRequested = true;
    signalThreadShouldExit();
}

juce::String LanSyncResponder::makeReply (const juce::String& deviceName, int port)
{
    // The juce::var made below takes ownership of this object, so it is not deleted here.
    auto* o = new juce::DynamicObject();
    o->setProperty ("magic", magic);
    o->setProperty ("deviceName", deviceName);
    o->setProperty ("httpPort", port);
    o->setProperty ("platform", "linux");
    o->setProperty ("version", "1.0.0");
    return juce::JSON::toString (juce::var (o), true);
}

void LanSyncResponder::run()
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_ANY);
    addr.sin_port = htons ((uint16_t) wantedPort);
    // The order matters: a failed socket skips the two calls that need a valid descriptor.
    if (fd < 0 || ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one)) != 0
        || ::bind (fd, (sockaddr*) &addr, sizeof (addr)) != 0)
    {
        korvo::logLine ("[LanSync] Responder failed to bind UDP port " + juce::String (wantedPort));
        if (fd >= 0)
            ::close (fd);
        return;
    }
    socklen_t len = sizeof (addr);
    ::getsockname (fd, (sockaddr*) &addr, &len);
    // Read back from the socket because a wanted port of 0 lets the system choose; set before
    // running turns true.
    boundPort = ntohs (addr.sin_port);
    timeval tv { 0, 250 * 1000 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    running = true;

    const auto probeLength = std::strlen (probe);
    char buffer[512];
    while (! threadShouldExit() && ! stopRequested)
    {
        sockaddr_in from {};
        socklen_t fromLen = sizeof (from);
        const auto n = ::recvfrom (fd, buffer, 511, 0, (sockaddr*) &from, &fromLen);
        // A receive time-out gives -1 and lands here too, which takes the loop back to its stop
        // flags. The cast keeps the comparison signed.
        if (n != (ssize_t) probeLength || std::memcmp (buffer, probe, probeLength) != 0)
            continue;
        // Zeroed and filled to one byte less than its size, so a cut-off name still ends in a
        // null.
        char host[256] = {};
        ::gethostname (host, sizeof (host) - 1);
        const auto reply = makeReply (juce::String::fromUTF8 (host), apiPort.load()).toStdString();
        ::sendto (fd, reply.data(), reply.size(), MSG_NOSIGNAL, (sockaddr*) &from, fromLen);
    }
    ::close (fd);
    running = false;
}

juce::StringArray getLocalLanAddresses()
{
    juce::StringArray out;
    ifaddrs* list = nullptr;
    if (::getifaddrs (&list) != 0)
        return out;
    // An interface may have no address at all, hence the null test before the family is read.
    for (auto* a = list; a != nullptr; a = a->ifa_next)
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET)
        {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop (AF_INET, &((sockaddr_in*) a->ifa_addr)->sin_addr, text, sizeof (text));
            juce::String s (text);
            if (s != "127.0.0.1" && s.containsChar ('.'))
                out.addIfNotAlreadyThere (s);
        }
    ::freeifaddrs (list);
    return out;
}
