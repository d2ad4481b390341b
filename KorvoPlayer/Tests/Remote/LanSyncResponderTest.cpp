/*
 * Talks to the discovery responder over real UDP on loopback: an exact probe gets one JSON reply,
 * anything else gets silence, and the responder exists just while a server with LAN access runs.
 * UdpProbe plays the searching device, and canBindExclusively shows from outside whether the port
 * is held. The test starts one server in loopback mode, stops it, then starts it again with
 * lanAccess set.
 */
#include "RemoteRig.h"
#include "Remote/LanSyncResponder.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
struct UdpProbe
{
    explicit UdpProbe (int port) : port (port) { fd = ::socket (AF_INET, SOCK_DGRAM, 0); }
    ~UdpProbe() { ::close (fd); }
    void send (const std::string& bytes)
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons ((uint16_t) port);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::sendto (fd, bytes.data(), bytes.size(), 0, (sockaddr*) &to, sizeof (to));
    }
    // The next datagram; empty when none came within the (generous) wait.
    std::string receive (int waitMs = 5000)
    {
        pollfd p { fd, POLLIN, 0 };
        // A wait of 0 returns at once, which nothingPending relies on. Time-out, error and an
        // empty datagram all come back as an empty string.
        if (::poll (&p, 1, waitMs) <= 0)
            return {};
        char buffer[2048];
        auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        return n > 0 ? std::string (buffer, (size_t) n) : std::string();
    }
    bool nothingPending() { return receive (0).empty(); }
    int port, fd;
};

// No SO_REUSEADDR is set, so the bind fails while another socket holds the port. The socket made
// here is closed before returning, or this check would itself keep the port taken.
bool canBindExclusively (int port)
{
    int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_ANY);
    bool ok = ::bind (fd, (sockaddr*) &a, sizeof (a)) == 0;
    ::close (fd);
    return ok;
}
} // namespace

TEST (LanSyncResponder, AnswersExactProbesOnlyAndOnlyInLanMode)
{
    remotetest::RemoteRig rig (false);
    // Port 0 lets the system pick a free one; getBoundPort tells which.
    rig.server.discoveryPort = 0;
    ASSERT_TRUE (rig.server.start (0));
    EXPECT_EQ (rig.server.getDiscoveryResponder(), nullptr) << "loopback-only servers are not discoverable";
    rig.server.stop();

    rig.server.lanAccess = true;
    ASSERT_TRUE (rig.server.start (0));
    auto* responder = rig.server.getDiscoveryResponder();
    ASSERT_NE (responder, nullptr);
    ASSERT_TRUE (responder->running.load());
    const int udp = responder->getBoundPort();
    ASSERT_GT (udp, 0);
    EXPECT_FALSE (canBindExclusively (udp));

    UdpProbe probe (udp);
    const std::string good = LanSyncResponder::probe;
    auto changed = good;
    // One changed character, the length kept, shows that content counts as well as length.
    changed[3] = 'X';
    // Sent before a good probe: any answer to these would arrive before its answer.
    for (auto& bad : { good.substr (0, 24), good + "1", juce::String (good).toLowerCase().toStdString(), changed,
                       std::string (65000, 'K'), std::string() })
        probe.send (bad);
    probe.send (good);
    auto reply = probe.receive();
    ASSERT_FALSE (reply.empty());
    auto json = juce::JSON::parse (juce::String (reply));
    EXPECT_EQ (json["magic"].toString(), "KORVOPLAYER_SYNC_V1");
    EXPECT_EQ ((int) json["httpPort"], rig.server.getActualPort());
    EXPECT_EQ (json["platform"].toString(), "linux");
    EXPECT_EQ (json["version"].toString(), "1.0.0");
    EXPECT_TRUE (json["deviceName"].toString().isNotEmpty());
    EXPECT_EQ (reply.find ('\n'), std::string::npos);

    // Two probes, two replies, and nothing else.
    probe.send (good);
    probe.send (good);
    EXPECT_EQ (probe.receive(), reply);
    EXPECT_EQ (probe.receive(), reply);
    EXPECT_TRUE (probe.nothingPending());

    rig.server.stop();
    EXPECT_EQ (rig.server.getDiscoveryResponder(), nullptr);
    EXPECT_TRUE (canBindExclusively (udp)) << "the port is free once the server stopped";
}

TEST (LanSyncResponder, LocalAddressesLeaveOutLoopback)
{
    auto addresses = getLocalLanAddresses();
    EXPECT_FALSE (addresses.contains ("127.0.0.1"));
    for (auto& a : addresses)
    {
        in_addr parsed {};
        EXPECT_EQ (::inet_pton (AF_INET, a.toRawUTF8(), &parsed), 1) << a;
    }
    // The copy loses its repeats, so equal sizes mean no address was listed twice.
    juce::StringArray unique (addresses);
    unique.removeDuplicates (false);
    EXPECT_EQ (unique.size(), addresses.size());
}
