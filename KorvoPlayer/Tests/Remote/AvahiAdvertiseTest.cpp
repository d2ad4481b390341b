/*
 * Publishes services through BonjourAdvertiser to a real avahi-daemon and reads them back with
 * avahi-browse as a client on the network would. PrivateAvahi supplies the daemon, its bus and a
 * namespace; a test that makes one skips if its skipReason is set. The advertiser finds the bus
 * through DBUS_SYSTEM_BUS_ADDRESS, so a test sets that variable before anything is published.
 * Registration and browsing are asynchronous, hence the waits that keep the message loop running.
 * The fixture is declared before the advertisers and the engine rig, so it is destroyed after them
 * and they can still withdraw from a live daemon.
 */
#include "Support/TestUtil.h"
#include "RemoteRig.h"
#include "Platform/BonjourAdvertiser.h"
#include "Remote/EngineRemote.h"
#include "Remote/OscManager.h"
#include "Utils/SharedSettings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace
{
using korvotest::runShell;
// The shell prints where it found the tool and nothing when there is none, so empty output means
// missing.
bool have (const char* tool) { return runShell (juce::String ("command -v ") + tool).isNotEmpty(); }

// A private system bus and an avahi-daemon inside a network namespace of the test's own, so
// nothing is announced on the machine's network; everything is stopped at the end.
struct PrivateAvahi
{
    PrivateAvahi() { start(); }

    // A function of its own because a constructor may not return an expression, even a void one.
    // Each early return leaves ready false and a skipReason; the destructor then undoes whatever
    // had been made by that point.
    void start()
    {
        if (getuid() != 0)
            return (void) (skipReason = "needs root for a network namespace");
        for (auto* tool : { "ip", "dbus-daemon", "avahi-daemon", "avahi-browse" })
            if (! have (tool))
                return (void) (skipReason = juce::String (tool) + " is not installed");
        // A network namespace separates interfaces, not processes or /run, so a second daemon
        // would share the runtime directory with the first.
        if (runShell ("pgrep -x avahi-daemon").isNotEmpty())
            return (void) (skipReason = "another avahi-daemon runs on this machine");

        // The pid keeps two test runs apart. The name is stored before the commands run, so the
        // destructor also removes a namespace whose set-up failed halfway.
        ns = "korvo-avahi-" + juce::String (getpid());
        int rc = 0;
        // Both ends of the veth pair stay in the namespace, which gives the daemon two live
        // interfaces with multicast, the transport of mDNS. The && chain stops at the first
        // failure, and rc reports it.
        auto out = runShell ("ip netns add " + ns + " && ip -n " + ns + " link add kva type veth peer name kvb && ip -n " + ns
                        + " addr add 192.0.2.1/24 dev kva && ip -n " + ns + " addr add 192.0.2.2/24 dev kvb && ip -n " + ns
                        + " link set kva up multicast on && ip -n " + ns + " link set kvb up multicast on && ip -n " + ns + " link set lo up", &rc);
        if (rc != 0)
            return (void) (skipReason = "cannot make a network namespace: " + out.trim());

        // One socket path per process: libdbus reads the system bus address once, so a later test
        // in the same run must find its own bus where the first one was.
        busSocket = juce::File ("/tmp/korvo-avahi-bus-" + juce::String (getpid()));
        // Fixtures of one process share this path, so a file left by an earlier one is cleared
        // before the new bus binds to it.
        busSocket.deleteFile();
        auto busConf = dir.file ("system.conf");
        busConf.replaceWithText ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig><type>system</type>"
                                 "<listen>unix:path=" + busSocket.getFullPathName() + "</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                                 "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
                                 // replies too: without them the bus drops avahi's answers and every
                                 // client reports "Daemon not running"
                                 "<allow send_type=\"method_return\"/><allow send_type=\"error\"/>"
                                 "<allow receive_type=\"*\"/></policy>"
                                 "<includedir>/usr/share/dbus-1/system.d</includedir><includedir>/etc/dbus-1/system.d</includedir></busconfig>");
        // The printed pid is that of the forked bus, which the destructor needs. Output that is no
        // number parses to 0 and counts as a failed start.
        busPid = runShell ("dbus-daemon --config-file=" + busConf.getFullPathName() + " --fork --print-pid").trim().getIntValue();
        if (busPid <= 0)
            return (void) (skipReason = "dbus-daemon did not start");
        address = "unix:path=" + busSocket.getFullPathName();

        auto avahiConf = dir.file ("avahi.conf");
        // Limited to IPv4 and the two veth ends, and without the workstation record avahi could
        // publish for the host itself.
        avahiConf.replaceWithText ("[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=kva,kvb\nenable-dbus=yes\n"
                                   "[publish]\npublish-workstation=no\n");
        ready = startDaemon();
        if (! ready)
            skipReason = "avahi-daemon did not come up: " + dir.file ("avahi.log").loadFileAsString().trim();
    }

    // Also used to bring the daemon back after stopDaemon(), so it relies on the namespace, bus
    // address and avahi.conf that start() left in place.
    bool startDaemon()
    {
        // Run in the background without a daemonize flag, avahi-daemon keeps the pid that $!
        // prints, because setsid and ip netns exec replace themselves with the program they start.
        // That pid is what stopDaemon() and the destructor signal.
        avahiPid = runShell ("mkdir -p /run/avahi-daemon; DBUS_SYSTEM_BUS_ADDRESS=" + address + " setsid ip netns exec " + ns
                        + " avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " + dir.file ("avahi.conf").getFullPathName()
                        + " >" + dir.file ("avahi.log").getFullPathName() + " 2>&1 & echo $!").trim().getIntValue();
        // The process exists before it answers on the bus, so a browse is repeated until its
        // output no longer reports a failure.
        return korvotest::runMessageLoopUntil ([&]
        {
            return ! runShell ("DBUS_SYSTEM_BUS_ADDRESS=" + address + " timeout 5 avahi-browse -at -p").containsIgnoreCase ("failed");
        }, 15000);
    }

    // True when no daemon is left running, which includes the case that none was started.
    bool stopDaemon()
    {
        if (avahiPid <= 0)
            return true;
        ::kill (avahiPid, SIGTERM);
        // Signal 0 delivers nothing and just tests for the process: the call fails once the pid is
        // gone.
        const bool gone = korvotest::runMessageLoopUntil ([&] { return ::kill (avahiPid, 0) != 0; }, 10000);
        // Zero tells the destructor there is nothing to signal; the old pid could by then belong
        // to another process.
        avahiPid = 0;
        return gone;
    }

    ~PrivateAvahi()
    {
        // The checks for a positive pid matter: kill with pid 0 would signal the test's own
        // process group.
        if (avahiPid > 0)
            ::kill (avahiPid, SIGTERM);
        if (busPid > 0)
            ::kill (busPid, SIGTERM);
        // Waits for the exit because the next fixture's start() looks for a running avahi-daemon
        // and would skip its test on finding this one. A live process would also keep the
        // namespace in being after its name is deleted.
        if (avahiPid > 0)
            korvotest::runMessageLoopUntil ([&] { return ::kill (avahiPid, 0) != 0; }, 10000);
        if (ns.isNotEmpty())
            runShell ("ip netns del " + ns);
        if (busSocket != juce::File())
            busSocket.deleteFile();
    }

    // Resolves the services found, exits after the current list and prints semicolon-separated
    // rows. A row starting with "=" is resolved and carries the port and TXT record; a "+" row has
    // just the name, type and domain.
    juce::String browse (const juce::String& type) const
    {
        return runShell ("DBUS_SYSTEM_BUS_ADDRESS=" + address + " timeout 10 avahi-browse -rtp " + type);
    }

    korvotest::TempDir dir;
    juce::File busSocket;
    juce::String ns, address, skipReason;
    int busPid = 0, avahiPid = 0;
    bool ready = false;
};
} // namespace

TEST (Avahi, ServiceIsPublishedWithItsPortsAndWithdrawn)
{
    PrivateAvahi avahi;
    if (avahi.skipReason.isNotEmpty())
        GTEST_SKIP() << avahi.skipReason;

    setenv ("DBUS_SYSTEM_BUS_ADDRESS", avahi.address.toRawUTF8(), 1);
    {
        juce::StringPairArray txt;
        txt.set ("httpPort", "8123");
        txt.set ("oscPort", "9000");
        PlatformUtils::BonjourAdvertiser advertiser ("KorvoPlayer", "_korvoplayer._tcp", 8123, txt);
        // True here means the request was submitted. The daemon confirms the name later, which
        // isRegistered() shows once the message loop has run.
        ASSERT_TRUE (advertiser.publishCurrent()) << advertiser.getLastError();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return advertiser.isRegistered(); }, 15000)) << advertiser.getLastError();
        juce::String seen;
        // Waits for a resolved row as well as the name, since the port and TXT checks below would
        // fail on a "+" row. The last output stays in seen, so a timeout shows up in those checks
        // with the text.
        korvotest::runMessageLoopUntil ([&] { return (seen = avahi.browse ("_korvoplayer._tcp")).contains ("KorvoPlayer;_korvoplayer._tcp") && seen.contains ("=;"); }, 20000);
        EXPECT_TRUE (seen.contains ("KorvoPlayer")) << seen;
        EXPECT_TRUE (seen.contains (";8123;")) << seen;
        // The quotes are part of the output and pin the whole entry: a record with httpPort=81234
        // would not match.
        EXPECT_TRUE (seen.contains ("\"httpPort=8123\"")) << seen;
        EXPECT_TRUE (seen.contains ("\"oscPort=9000\"")) << seen;
    }
    // Withdrawn with the advertiser.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! avahi.browse ("_korvoplayer._tcp").contains ("KorvoPlayer"); }, 20000));
    unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
}

// Two players on one machine (two users' sessions) both advertise: the second takes the next
// numbered name, as the browse list shows them apart.
TEST (Avahi, ATakenNameIsPublishedUnderTheNextNumber)
{
    PrivateAvahi avahi;
    if (avahi.skipReason.isNotEmpty())
        GTEST_SKIP() << avahi.skipReason;

    setenv ("DBUS_SYSTEM_BUS_ADDRESS", avahi.address.toRawUTF8(), 1);
    {
        PlatformUtils::BonjourAdvertiser first ("KorvoPlayer", "_korvoplayer._tcp", 8123, {});
        ASSERT_TRUE (first.publishCurrent()) << first.getLastError();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return first.isRegistered(); }, 15000)) << first.getLastError();

        PlatformUtils::BonjourAdvertiser second ("KorvoPlayer", "_korvoplayer._tcp", 8124, {});
        PlatformUtils::BonjourAdvertiser third ("KorvoPlayer", "_korvoplayer._tcp", 8125, {});
        ASSERT_TRUE (second.publishCurrent()) << second.getLastError();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return second.isRegistered(); }, 15000)) << second.getLastError();
        // Submitted after the second is registered, so the third finds both the plain name and
        // number 1 taken and has to count on to 2.
        ASSERT_TRUE (third.publishCurrent()) << third.getLastError();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return third.isRegistered(); }, 15000)) << third.getLastError();

        juce::String seen;
        korvotest::runMessageLoopUntil ([&]
        {
            seen = avahi.browse ("_korvoplayer._tcp");
            return seen.contains (";8123;") && seen.contains (";8124;") && seen.contains (";8125;");
        }, 20000);
        // avahi-browse writes the blank and the parentheses as \032, \040 and \041.
        for (auto* line : { R"(;KorvoPlayer;_korvoplayer._tcp;)", R"(;KorvoPlayer\032\0401\041;_korvoplayer._tcp;)", R"(;KorvoPlayer\032\0402\041;_korvoplayer._tcp;)" })
            EXPECT_TRUE (seen.contains (line)) << line << "\n" << seen;
    }
    unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
}

// The daemon restarted (an upgrade, a crash): the player is announced again once it is back.
TEST (Avahi, TheServiceComesBackWithARestartedDaemon)
{
    PrivateAvahi avahi;
    if (avahi.skipReason.isNotEmpty())
        GTEST_SKIP() << avahi.skipReason;

    setenv ("DBUS_SYSTEM_BUS_ADDRESS", avahi.address.toRawUTF8(), 1);
    {
        PlatformUtils::BonjourAdvertiser advertiser ("KorvoPlayer", "_korvoplayer._tcp", 8123, {});
        ASSERT_TRUE (advertiser.publishCurrent()) << advertiser.getLastError();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return advertiser.isRegistered(); }, 15000)) << advertiser.getLastError();

        // Just the daemon goes; the bus stays up, so the advertiser has to notice the loss of the
        // service rather than of its connection.
        ASSERT_TRUE (avahi.stopDaemon());
        // The loss must be seen first, or the wait after the restart could pass on the old
        // registration.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! advertiser.isRegistered(); }, 10000));
        ASSERT_TRUE (avahi.startDaemon());
        // Nothing here calls publishCurrent() again: the advertiser has to register anew by
        // itself.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return advertiser.isRegistered(); }, 20000)) << advertiser.getLastError();
        juce::String seen;
        korvotest::runMessageLoopUntil ([&] { return (seen = avahi.browse ("_korvoplayer._tcp")).contains (";8123;"); }, 20000);
        EXPECT_TRUE (seen.contains (";KorvoPlayer;_korvoplayer._tcp;")) << seen;
    }
    unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
}

// Needs neither root nor avahi. If libdbus still holds the address of an earlier fixture, that
// fixture's destructor has deleted the socket, so no bus answers there either.
TEST (Avahi, NoDaemonMeansNoSubmission)
{
    setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvo-bus", 1);
    PlatformUtils::BonjourAdvertiser advertiser ("KorvoPlayer", "_korvoplayer._tcp", 8123, {});
    EXPECT_FALSE (advertiser.publishCurrent());
    EXPECT_TRUE (advertiser.getLastError().isNotEmpty());
    unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
}

namespace avahiadvertisetest
{
// A controller that finds the player by its advert sends OSC to the port the TXT record names:
// after the OSC settings are applied with another receive port, the record names the new one,
// and so does the advert of a restarted server (both kept the port of the start).
TEST (Avahi, TheAdvertNamesTheOscPortTheLinkListensOnNow)
{
    PrivateAvahi avahi;
    if (avahi.skipReason.isNotEmpty())
        GTEST_SKIP() << avahi.skipReason;

    setenv ("DBUS_SYSTEM_BUS_ADDRESS", avahi.address.toRawUTF8(), 1);
    remotetest::RemoteRig rig (false);
    auto& e = rig.rig.engine;
    e.remoteServices = remote::makeEngineRemoteServices();
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    const int first = korvotest::unusedLoopbackUdpPort();
    int second = korvotest::unusedLoopbackUdpPort();
    // The two ports are picked independently and may coincide; the old record would then satisfy
    // the checks for the new port.
    while (second == first)
        second = korvotest::unusedLoopbackUdpPort();
    settings->setValue (remote::keys::oscControlEnabled, true);
    settings->setValue (remote::keys::oscReceiverPort, first);
    settings->setValue (remote::keys::httpEnabled, true);
    settings->setValue (remote::keys::httpLanAccess, true);
    settings->setValue (remote::keys::httpPort, korvotest::unusedLoopbackTcpPort());
    e.setupOscManager();
    e.setupHttpServer();
    ASSERT_TRUE (e.httpServer != nullptr && e.httpServer->isRunning());

    // Returns an empty string once the record is seen, otherwise the last browse output, so a
    // failed comparison with "" prints what was advertised instead.
    const auto advertised = [&] (int osc)
    {
        const auto record = "\"oscPort=" + juce::String (osc) + "\"";
        juce::String seen;
        korvotest::runMessageLoopUntil ([&] { return (seen = avahi.browse ("_korvoplayer._tcp")).contains (record); }, 20000);
        return seen.contains (record) ? juce::String() : seen;
    };
    EXPECT_EQ (advertised (first), "");

    settings->setValue (remote::keys::oscReceiverPort, second);
    // The steps run in order on one engine: the first must move the advert to the new port, and
    // the second must not bring the old one back.
    const std::pair<const char*, std::function<void()>> steps[] = {
        { "OSC settings applied", [&] { e.reconnectOscManager(); } },
        { "server restarted", [&] { e.reconnectHttpServer(); } },
    };
    for (auto& [what, step] : steps)
    {
        step();
        EXPECT_EQ (advertised (second), "") << what;
    }

    e.shutdownRemoteControl();
    // These settings are reached through a static call, not through the rig, so they would
    // otherwise carry over into later tests.
    for (auto* key : { remote::keys::oscControlEnabled, remote::keys::oscReceiverPort, remote::keys::httpEnabled,
                       remote::keys::httpLanAccess, remote::keys::httpPort })
        settings->removeValue (key);
    unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
}
} // namespace avahiadvertisetest
