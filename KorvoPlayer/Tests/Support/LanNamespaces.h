#pragma once

#include "Support/TestUtil.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace korvotest
{
//==================================================================================================
// Two network namespaces joined by a veth pair: the server's (192.0.2.1) and a LAN peer's
// (192.0.2.2 and 192.0.2.3). The calling thread moves into the server's namespace, so the
// server and every thread it starts live there; sockets of the peer are made by a thread that
// joins the peer's namespace, or by a command run there (inPeer). Everything is undone at the end.
struct LanNamespaces
{
    static constexpr const char* serverAddress = "192.0.2.1";
    static constexpr const char* peerAddress = "192.0.2.2";

    LanNamespaces() { start(); }

    void start()
    {
        if (getuid() != 0)
            return (void) (skipReason = "needs root for network namespaces");
        if (runShell ("command -v ip").isEmpty())
            return (void) (skipReason = "ip is not installed");
        const auto id = juce::String (getpid());
        server = "korvo-srv-" + id;
        peer = "korvo-peer-" + id;
        int rc = 0;
        auto out = runShell ("ip netns add " + server + " && ip netns add " + peer + " && ip -n " + server
                        + " link add kvs type veth peer name kvp netns " + peer + " && ip -n " + server
                        + " addr add 192.0.2.1/24 dev kvs && ip -n " + server + " link set kvs up && ip -n " + server
                        + " link set lo up && ip -n " + peer + " addr add 192.0.2.2/24 dev kvp && ip -n " + peer
                        + " addr add 192.0.2.3/24 dev kvp && ip -n " + peer + " link set kvp up && ip -n " + peer + " link set lo up",
                        &rc);
        if (rc != 0)
            return (void) (skipReason = "cannot make network namespaces: " + out.trim());
        home = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        serverNs = ::open (("/run/netns/" + server).toRawUTF8(), O_RDONLY | O_CLOEXEC);
        peerNs = ::open (("/run/netns/" + peer).toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (home < 0 || serverNs < 0 || peerNs < 0 || ::setns (serverNs, CLONE_NEWNET) != 0)
            return (void) (skipReason = "cannot enter the server's namespace");
        entered = true;
        // IPv4 addresses work as soon as both ends of the pair report their carrier.
        runMessageLoopUntil ([&]
        {
            return runShell ("ip -n " + server + " -br link show dev kvs").contains ("LOWER_UP")
                && runShell ("ip -n " + peer + " -br link show dev kvp").contains ("LOWER_UP");
        }, 10000);
    }

    ~LanNamespaces()
    {
        if (entered)
            ::setns (home, CLONE_NEWNET);
        for (int fd : { home, serverNs, peerNs })
            if (fd >= 0)
                ::close (fd);
        if (server.isNotEmpty())
            runShell ("ip netns del " + server + "; ip netns del " + peer);
    }

    bool ready() const { return skipReason.isEmpty(); }

    // A shell command run on the peer's side of the link.
    juce::String inPeer (const juce::String& command, int* exitCode = nullptr) const
    {
        return runShell ("ip netns exec " + peer + " " + command, exitCode);
    }

    // Moves the calling thread (and what it starts from now on) to the peer's or the server's side.
    bool enterPeer() const { return peerNs >= 0 && ::setns (peerNs, CLONE_NEWNET) == 0; }
    bool enterServer() const { return serverNs >= 0 && ::setns (serverNs, CLONE_NEWNET) == 0; }

    juce::String server, peer, skipReason;
    int home = -1, serverNs = -1, peerNs = -1;
    bool entered = false;
};
} // namespace korvotest
