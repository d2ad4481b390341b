/*
 * Puts the OSC receiver under load and in conflict: a three-second flood, repeated and surplus
 * commands in the queue, a client that never ends its message, and ports already taken. Commands
 * travel from a Peer socket to the receiving thread, which queues them, and from there to the
 * message thread, which runs them. The tests run on the message thread themselves, so commands are
 * delivered while a test runs the message loop and pile up while it does not. Several tests use
 * this to fill the queue on purpose. Numbers come from commandCounts(), and captured log lines
 * show what was reported.
 */
#include "RemoteRig.h"
#include "Audio/SimulatedDevices.h"
#include "Remote/OscManager.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace remote;

namespace oscsafetytest
{
using Bytes = std::vector<uint8_t>;

Bytes message (const juce::String& address, const juce::Array<juce::var>& args = {})
{
    auto b = encodeOscMessage (address, args);
    return { (const uint8_t*) b.getData(), (const uint8_t*) b.getData() + b.getSize() };
}

// Memory in use now, from the "VmRSS:" line Linux keeps for each process. What follows the colon,
// such as "  51200 kB", is trimmed and read up to the first character that is not a digit, giving
// 51200. Without such a line the result is 0.
long residentKb()
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
    for (auto& l : lines)
        if (l.startsWith ("VmRSS:"))
            return l.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return 0;
}

// A plain loopback socket of the test's own (UDP connected, or a TCP stream), so the flood and
// the hostile streams go out as written.
struct Peer
{
    Peer (OscManager::Protocol p, int port)
    {
        // SOCK_CLOEXEC keeps the descriptor out of programs that the test process starts.
        fd = ::socket (AF_INET, (p == OscManager::Protocol::TCP ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons ((uint16_t) port);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // For a datagram socket connect() sends nothing and merely fixes the destination, so `ok`
        // does not show that anyone is listening there. For a stream it does.
        ok = fd >= 0 && ::connect (fd, (sockaddr*) &to, sizeof (to)) == 0;
    }
    ~Peer() { close(); }
    void close()
    {
        // The descriptor is set to -1 as it is closed, so a close() by hand and the one in the
        // destructor cannot close the same number twice, which by then could belong to another
        // socket.
        if (fd >= 0)
            ::close (std::exchange (fd, -1));
    }
    // Whole buffer (a stream), or one datagram; false once the other side is gone.
    bool send (const Bytes& b)
    {
        // A stream may take part of the buffer, so the loop goes on from `done`; a datagram goes
        // out whole in one round.
        size_t done = 0;
        while (done < b.size())
        {
            // Without MSG_NOSIGNAL, writing to a stream the receiver has closed would raise
            // SIGPIPE and end the whole test process.
            auto n = ::send (fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == ENOBUFS || errno == ECONNREFUSED || errno == EAGAIN))
                return true; // a datagram the kernel did not take: lost, as UDP may be
            if (n <= 0)
                return false;
            done += (size_t) n;
        }
        return true;
    }
    // Waits for the other side to close this stream: true when it did.
    bool closedByPeer (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        char sink[4096];
        while (juce::Time::getMillisecondCounter() < end)
        {
            // Waits at most 100 ms at a time, so the deadline is looked at about ten times a
            // second even when nothing happens.
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 100) <= 0)
                continue;
            // Data that arrives is read and thrown away, since the end of the stream comes after
            // it. An error such as a reset counts as closed too: that is what a client sees when
            // the other side closes with bytes still unread.
            auto n = ::recv (fd, sink, sizeof (sink), 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return true;
        }
        return false;
    }
    int fd = -1;
    bool ok = false;
};

// The receiving thread has taken `count` more commands than `before` (the message thread is
// held by the caller meanwhile, so nothing has been delivered).
bool receivedAtLeast (const OscManager& osc, size_t count, int timeoutMs = 20000)
{
    // `count` is compared with the total since the receiver was made, so a caller adds what was
    // there before: 40 earlier commands and 5,000 new ones make 5,040.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (osc.commandCounts().received < count)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // Sleeps and does not run the message loop. Running it here would deliver the commands
        // that the caller wants to keep in the queue.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

struct Timings
{
    std::vector<double> ms;
    double max() const { return ms.empty() ? 0.0 : *std::max_element (ms.begin(), ms.end()); }
    // Sorts a copy, so the times stay in the order they were taken. With an even number of them it
    // returns the upper of the two middle ones: 3 for 1, 2, 3, 4.
    double median() const
    {
        if (ms.empty())
            return 0.0;
        auto s = ms;
        std::sort (s.begin(), s.end());
        return s[s.size() / 2];
    }
};

// GET of the ping route on a thread of its own: answered by the server's threads alone, and
// timed without this process's message loop in the way. 0 when no answer came within 20 s.
int pingStatus (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // The 20 seconds apply to each recv(), so a server that stops answering cannot hold the
    // thread, and with it Pinger::stop(), for good.
    struct timeval tv { 20, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons ((uint16_t) port);
    to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    std::string reply;
    if (::connect (fd, (sockaddr*) &to, sizeof (to)) == 0)
    {
        // "Connection: close" makes the server end the connection after its answer. The reading
        // loop below depends on that end to stop before the timeout.
        const auto request = "GET /api/v1/system/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) + "\r\nConnection: close\r\n\r\n";
        if (::send (fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t) request.size())
        {
            char buf[4096];
            for (ssize_t n; (n = ::recv (fd, buf, sizeof (buf), 0)) > 0;)
                reply.append (buf, (size_t) n);
        }
    }
    ::close (fd);
    // The text must begin with the nine characters "HTTP/1.1 "; atoi then reads the number after
    // them and stops at the next space, so "HTTP/1.1 200 OK" gives 200.
    return reply.rfind ("HTTP/1.1 ", 0) == 0 ? std::atoi (reply.c_str() + 9) : 0;
}

// Pings in a loop on its own thread while `running`, timing each.
struct Pinger
{
    explicit Pinger (int p) : port (p), thread ([this] { loop(); }) {}
    ~Pinger() { stop(); }
    void stop()
    {
        // May be called more than once: the destructor calls it again after a test has, and finds
        // nothing left to join. It returns after the request under way has finished.
        running = false;
        if (thread.joinable())
            thread.join();
    }
    void loop()
    {
        while (running)
        {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            const int status = pingStatus (port);
            // Taken after the request and not around it, so result() never waits for a slow
            // answer.
            std::lock_guard<std::mutex> l (lock);
            times.ms.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
            failures += status == 200 ? 0 : 1;
        }
    }
    Timings result()
    {
        // Returns a copy made under the lock, because tests ask for the times while the thread is
        // still adding to them.
        std::lock_guard<std::mutex> l (lock);
        return times;
    }
    int port;
    std::atomic<bool> running { true };
    std::mutex lock;
    Timings times;
    // Read by the tests after stop(), when the thread has ended; result() does not cover it.
    int failures = 0;
    // Declared last because members are built in this order: the thread starts at once and uses
    // the port, the flag, the lock and the times, which must exist by then.
    std::thread thread;
};

// Work the window does on the message thread for each volume or play-order change (the
// transport bar, the mini players and the pages repaint): a fixed 200 µs here.
struct BusyWindow : PlaybackStateListener
{
    // The engine keeps a pointer to this listener until the destructor takes it back, so the
    // window has to go before the engine does.
    explicit BusyWindow (PlaybackEngine& e) : engine (e) { engine.addPlaybackListener (this); }
    ~BusyWindow() override { engine.removePlaybackListener (this); }
    PlaybackEngine& engine;
    static void work()
    {
        // The counter is in milliseconds, so 0.2 is the 200 µs. The loop spins because the point
        // is to keep the message thread occupied, as painting would.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 0.2;
        while (juce::Time::getMillisecondCounterHiRes() < end) {}
    }
    void onVolumeChanged (float) override { work(); }
    void onPlaybackModeChanged (int) override { work(); }
};

remotetest::Reply timedGet (int port, const std::string& target, Timings& into)
{
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    auto r = remotetest::get (port, target);
    into.ms.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
    return r;
}

// Also becomes the last part of the flood test's name, where GoogleTest accepts letters, digits
// and underscores.
std::string protocolName (OscManager::Protocol p) { return p == OscManager::Protocol::UDP ? "Udp" : "Tcp"; }

//==================================================================================================
class OscFlood : public ::testing::TestWithParam<OscManager::Protocol>
{
};

// For 3 s, as fast as one thread sends them: datagrams, or messages on one TCP connection.
// Volume and play-order changes mixed with commands that cannot be merged.
TEST_P (OscFlood, HttpStaysAnsweredDuringAndAfterAndMemoryStaysBounded)
{
    const auto protocol = GetParam();
    remotetest::RemoteRig rig;
    auto& engine = rig.rig.engine;
    OscManager osc;
    // Shared, because probes posted to the message thread hold it as well and may run later than
    // the code that posted them.
    auto delivered = std::make_shared<std::atomic<size_t>> (0);
    osc.onMessage = [&, delivered] (const ParsedOscMessage& m)
    {
        ++*delivered;
        runOscCommand (engine, osc, m);
    };
    ASSERT_TRUE (osc.connectReceiver (0, protocol));
    const int oscPort = osc.boundReceiverPort();
    const int httpPort = rig.port();
    korvotest::LogCapture log;
    BusyWindow window (engine);

    // 256 messages: 64 rounds of volume, tick, play order, tick. The ticks stand between the
    // changes that can be merged and fill the queue with commands that cannot. The volumes run
    // from 0.5 to 0.992 and never reach the 0.25 that is sent at the end.
    std::vector<Bytes> cycle;
    for (int i = 0; i < 64; ++i)
    {
        cycle.push_back (message ("/player/volume", { 0.5 + i / 128.0 }));
        cycle.push_back (message ("/flood/tick", { i }));
        cycle.push_back (message ("/player/mode", { i % 3 }));
        cycle.push_back (message ("/flood/tick", { -i }));
    }
    // Over TCP the 256 messages go out as one block, so the time is not spent on a system call for
    // each.
    Bytes streamBlock;
    for (auto& m : cycle)
        streamBlock.insert (streamBlock.end(), m.begin(), m.end());

    Timings before;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (timedGet (httpPort, "/api/v1/system/info", before).status, 200);
    // Read after the first three requests, so memory the server takes up for its first answers
    // does not count as growth during the flood.
    const auto rssBefore = residentKb();
    std::atomic<bool> flooding { true };
    std::atomic<size_t> sentMessages { 0 };
    std::thread flooder ([&]
    {
        Peer peer (protocol, oscPort);
        if (protocol == OscManager::Protocol::UDP)
        {
            // The flood ends by the clock or by the number of datagrams, whichever comes first.
            // `sentMessages` includes datagrams that were lost, as Peer::send() returns true for
            // them, so it may be higher than the number received.
            const auto end = juce::Time::getMillisecondCounter() + 3000;
            for (size_t i = 0; i < 5000000 && juce::Time::getMillisecondCounter() < end; ++i)
                if (peer.send (cycle[i % cycle.size()]))
                    ++sentMessages;
        }
        else
        {
            // A stream makes the sender wait when the receiver falls behind, so here the pace is
            // set by the receiving thread. The loop also ends if the connection is closed, and 256
            // MB is its upper limit.
            const auto end = juce::Time::getMillisecondCounter() + 3000;
            for (size_t bytes = 0; bytes < 256 * 1024 * 1024 && juce::Time::getMillisecondCounter() < end && peer.send (streamBlock);
                 bytes += streamBlock.size())
                sentMessages += cycle.size();
        }
        // This one flag ends both the prober and the request loop below, so it must be set on
        // either path.
        flooding = false;
    });

    // Whatever else is posted to the message thread during the flood waits for at most one
    // batch of commands: counted in commands, not in time.
    size_t mostAhead = 0;
    int probes = 0;
    std::atomic<bool> proberDone { false };
    std::thread prober ([&]
    {
        while (flooding)
        {
            // New flags for each probe, shared with the posted functions, so a probe that runs
            // after its wait was given up writes to memory that still exists.
            auto ran = std::make_shared<std::atomic<bool>> (false);
            auto ahead = std::make_shared<std::atomic<size_t>> (0);
            // The count is read on the message thread, right where the probe is posted.
            juce::MessageManager::callAsync ([delivered, ran, ahead]
            {
                const size_t before = *delivered;
                // The second message joins the queue behind what is already there. The commands
                // delivered before it gets its turn are the difference: a count of 1000 when
                // posted and 1040 when run means 40 commands went ahead.
                juce::MessageManager::callAsync ([delivered, ran, ahead, before] { ahead->store (*delivered - before); ran->store (true); });
            });
            const auto end = juce::Time::getMillisecondCounter() + 120000;
            while (! ran->load() && juce::Time::getMillisecondCounter() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            if (! ran->load())
                break;
            // `mostAhead` and `probes` are plain numbers: the prober writes them and the test
            // reads them after the join.
            mostAhead = std::max (mostAhead, ahead->load());
            ++probes;
        }
        proberDone = true;
    });

    Timings infoDuring, infoAfter;
    auto pinger = std::make_unique<Pinger> (httpPort);
    long rssPeak = rssBefore;
    // The body runs before the flag is looked at, so there is at least one timed request even if
    // the flood is over early.
    do
    {
        // This route needs the message thread, which delivers the commands.
        EXPECT_EQ (timedGet (httpPort, "/api/v1/system/info", infoDuring).status, 200);
        rssPeak = std::max (rssPeak, residentKb());
    } while (flooding);
    flooder.join();
    // The last probe may still wait for its turn on this (the message) thread.
    korvotest::runMessageLoopUntil ([&] { return proberDone.load(); }, 120000);
    // Joining without the wait above would block the message thread, and a probe still in the
    // queue could then never run.
    prober.join();
    EXPECT_GT (probes, 0);
    // The limit is the size of one batch: the receiver has to give the message thread back after
    // it and queue the next batch behind whatever was posted meanwhile.
    EXPECT_LE (mostAhead, OscManager::commandsPerTurn);
    pinger->stop();
    const auto pingDuring = pinger->result();
    EXPECT_GT (pingDuring.ms.size(), 0u);
    EXPECT_EQ (pinger->failures, 0);
    // A new Pinger starts with no times and no failures, which keeps the figures after the flood
    // apart from those during it.
    pinger = std::make_unique<Pinger> (httpPort);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (timedGet (httpPort, "/api/v1/system/info", infoAfter).status, 200);
    korvotest::runMessageLoopUntil ([&] { return pinger->result().ms.size() >= 3; }, 20000);
    pinger->stop();
    const auto pingAfter = pinger->result();
    EXPECT_EQ (pinger->failures, 0);
    rssPeak = std::max (rssPeak, residentKb());

    // The newest volume still lands (sent again while it has not: a datagram may be lost).
    Peer last (protocol, oscPort);
    // Set a second back so that the first round sends at once; later rounds send again after 200
    // ms.
    auto lastSent = juce::Time::getMillisecondCounter() - 1000;
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        // No flood message carries 0.25, so reaching it proves that a command sent after the flood
        // got through.
        if (std::abs (engine.volumeLinear - 0.25f) < 1.0e-6f)
            return true;
        if (juce::Time::getMillisecondCounter() - lastSent >= 200)
        {
            last.send (message ("/player/volume", { 0.25 }));
            lastSent = juce::Time::getMillisecondCounter();
        }
        return false;
    }, 20000));

    const auto counts = osc.commandCounts();
    // `peakQueued` is the highest fill level seen, so this covers the whole flood and not just the
    // moment of the check.
    EXPECT_LE (counts.peakQueued, OscManager::maxQueuedCommands);
    // Sanitizer builds run this with AddressSanitizer's quarantine off (the bounded-memory group).
    constexpr long allowanceKb = 64 * 1024;
    EXPECT_LT (rssPeak - rssBefore, allowanceKb) << "RSS grew from " << rssBefore << " KB to " << rssPeak << " KB";
    // A line for the first drops and at most one more for the rest of these 3 s, not one per drop.
    EXPECT_LE (log.count ("[OSC] Command queue full"), 2);
    std::printf ("[ figures  ] %s flood: %zu messages sent, %d probes of the message thread, at most %zu commands ahead of one; %zu received, %zu merged, %zu dropped, %zu delivered, peak queue %zu; "
                 "RSS %ld -> %ld KB; system/info before: max %.1f ms; ping during: %zu requests, median %.1f ms, max %.1f ms; system/info during: median %.1f ms, "
                 "max %.1f ms; after: ping max %.1f ms, system/info max %.1f ms; drop log lines %d\n",
                 protocolName (protocol).c_str(), sentMessages.load(), probes, mostAhead, counts.received, counts.merged, counts.dropped,
                 counts.delivered, counts.peakQueued, rssBefore, rssPeak, before.max(), pingDuring.ms.size(), pingDuring.median(),
                 pingDuring.max(), infoDuring.median(), infoDuring.max(), pingAfter.max(), infoAfter.max(),
                 log.count ("[OSC] Command queue full"));
}

INSTANTIATE_TEST_SUITE_P (OverUdpAndTcp, OscFlood, ::testing::Values (OscManager::Protocol::UDP, OscManager::Protocol::TCP),
                          [] (const auto& info) { return protocolName (info.param); });

//==================================================================================================
namespace
{
// An engine with its OSC receiver on TCP, and a record of what reached the engine, in order.
struct QueueRig
{
    QueueRig()
    {
        // Notes each command before running it, as the address and, if there is one, the first
        // argument: "/player/volume 0.5" or "/player/mute". The order of this list is the order of
        // delivery.
        osc.onMessage = [this] (const ParsedOscMessage& m)
        {
            delivered.add (m.address + (m.args.isEmpty() ? juce::String() : " " + m.args[0].toString()));
            runOscCommand (engine(), osc, m);
        };
        // TCP, because the tests compare exact numbers and a stream loses nothing on the way.
        ok = osc.connectReceiver (0, OscManager::Protocol::TCP);
    }

    PlaybackEngine& engine() { return rig.rig.engine; }

    // Sends `stream` and a marker while this (message) thread delivers nothing, so the receiving
    // thread queues all of it; then delivers until the marker has run.
    bool sendHeld (Peer& peer, Bytes stream, size_t commands)
    {
        // The marker goes last in the same stream, so once it has run, every command before it has
        // been delivered, merged or dropped. It needs a place in the queue itself, so this way of
        // waiting does not suit a stream that fills the queue.
        const auto marker = message ("/test/marker");
        stream.insert (stream.end(), marker.begin(), marker.end());
        const auto before = osc.commandCounts().received;
        delivered.clear();
        // The order of the three steps matters: send, wait without running the message loop until
        // the commands and the marker are counted (2,001 for 2,000 commands), and then deliver.
        // Delivering sooner would let some commands run before the newer ones could replace them.
        return peer.send (stream) && receivedAtLeast (osc, before + commands + 1)
               && korvotest::runMessageLoopUntil ([this] { return delivered.contains ("/test/marker"); }, 20000);
    }

    int deliveredOf (const juce::String& address) const
    {
        int n = 0;
        // Compares the part before the first space. An entry without arguments has no space and is
        // compared whole.
        for (auto& d : delivered)
            n += d.upToFirstOccurrenceOf (" ", false, false) == address ? 1 : 0;
        return n;
    }

    // Declared before the receiver and so destroyed after it: the callback uses the engine for as
    // long as the receiver exists.
    remotetest::RemoteRig rig { false };
    OscManager osc;
    juce::StringArray delivered;
    bool ok = false;
};
} // namespace

// Sends each setting command 2,000 times while nothing is delivered and expects a single run with
// the last value. The toggle is the counterexample: leaving one out would change the result, so it
// must never be merged.
TEST (OscQueue, RepeatedSetValueCommandsLandOnTheNewestValue)
{
    QueueRig q;
    ASSERT_TRUE (q.ok);
    Peer peer (OscManager::Protocol::TCP, q.osc.boundReceiverPort());
    ASSERT_TRUE (peer.ok);
    auto& e = q.engine();
    e.setCurrentPlaybackFiles ({ korvotest::trackFor (q.rig.files[0]) });
    runOscCommand (e, q.osc, { "/player/playIndex", { 0 } });
    ASSERT_TRUE (q.rig.rig.runUntil ([&] { return e.currentFile.filePath == q.rig.files[0].getFullPathName(); }));
    // Paused so that the position stays where the seek puts it; a playing track would move past
    // the tolerance of 0.02 s before it is read.
    e.pause();
    auto ratio = [&e] { return (double) e.parameterBridge.find ("compressor")->getState()["single_ratio"]; };

    struct Case
    {
        const char* what;
        juce::String address;
        // An empty value stands for a command sent without arguments, as mute is.
        std::function<juce::var (int)> value; // of the i-th of `count` commands
        int count;
        std::function<double()> read;
        double expected;
        int expectedRuns;
    };
    // Three toggles end on the opposite of the start: off, on, off, on. Reading the state first
    // keeps the case independent of how the engine starts.
    const bool mutedBefore = e.isMuted.load();
    // The last command, number 1999, carries the expected value. For volume, seek and play order
    // none of the others does: the volumes stay between 0.5 and 0.9995, the positions below 2 s
    // and the modes at 0 or 1, so an older value cannot pass for the newest.
    const std::vector<Case> cases {
        { "volume", "/player/volume", [] (int i) { return i == 1999 ? 0.25 : 0.5 + i / 4000.0; }, 2000,
          [&] { return (double) e.volumeLinear; }, 0.25, 1 },
        { "seek", "/player/seek", [] (int i) { return i == 1999 ? 2.5 : i / 1000.0; }, 2000,
          [&] { return e.getAccuratePlaybackPosition(); }, 2.5, 1 },
        { "play order", "/player/mode", [] (int i) { return i == 1999 ? 2 : i % 2; }, 2000,
          [&] { return (double) e.playbackMode; }, 2.0, 1 },
        { "effect parameter", "/dsp/compressor/param/single_ratio", [] (int i) { return i == 1999 ? 6.0 : 2.0 + i % 8; }, 2000,
          ratio, 6.0, 1 },
        { "mute is a toggle: every one runs", "/player/mute", [] (int) { return juce::var(); }, 3,
          [&] { return e.isMuted.load() ? 1.0 : 0.0; }, mutedBefore ? 0.0 : 1.0, 3 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Bytes stream;
        for (int i = 0; i < c.count; ++i)
        {
            auto m = message (c.address, c.value (i).isVoid() ? juce::Array<juce::var>() : juce::Array<juce::var> { c.value (i) });
            stream.insert (stream.end(), m.begin(), m.end());
        }
        ASSERT_TRUE (q.sendHeld (peer, stream, (size_t) c.count));
        // Extended jobs run one turn later.
        korvotest::EngineRig::pump (50);
        EXPECT_EQ (q.deliveredOf (c.address), c.expectedRuns);
        EXPECT_NEAR (c.read(), c.expected, 0.02);
    }

    // What came in between keeps its place before the newest value.
    Bytes stream;
    for (auto& m : { message ("/player/volume", { 0.9 }), message ("/player/mute"), message ("/player/volume", { 0.5 }) })
        stream.insert (stream.end(), m.begin(), m.end());
    ASSERT_TRUE (q.sendHeld (peer, stream, 3));
    // The merged volume stands after the mute, at the place of the newest command. Put into the
    // place of the older one, 0.5 would have run before the mute and changed the order the sender
    // chose.
    EXPECT_EQ (q.delivered.joinIntoString ("|"), "/player/mute|/player/volume 0.5|/test/marker");
}

TEST (OscQueue, AFullQueueDropsWhatComesAndSaysSoOnce)
{
    QueueRig q;
    ASSERT_TRUE (q.ok);
    Peer peer (OscManager::Protocol::TCP, q.osc.boundReceiverPort());
    ASSERT_TRUE (peer.ok);
    korvotest::LogCapture log;
    // Has to be more than the queue holds, or nothing would be dropped.
    const int sent = 5000;
    Bytes stream;
    for (int i = 0; i < sent; ++i)
    {
        // Every tick has its own number and is not merged, so each takes a place in the queue and
        // the first one delivered can be recognised.
        auto m = message ("/flood/tick", { i });
        stream.insert (stream.end(), m.begin(), m.end());
    }
    // The marker itself finds the queue full: wait for the count instead.
    const auto before = q.osc.commandCounts();
    ASSERT_TRUE (peer.send (stream));
    // Waits until all 5,000 are counted while this thread delivers nothing. Had delivery begun
    // earlier, places would have become free and fewer commands would be dropped.
    ASSERT_TRUE (receivedAtLeast (q.osc, before.received + sent));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return q.osc.commandCounts().delivered - before.delivered >= OscManager::maxQueuedCommands; }, 20000));
    // Runs the loop a little longer, so a command delivered beyond the limit would still show up
    // in the exact count below.
    korvotest::EngineRig::pump (50);

    const auto counts = q.osc.commandCounts();
    EXPECT_EQ (q.deliveredOf ("/flood/tick"), (int) OscManager::maxQueuedCommands);
    // The first tick is still there, so a full queue turns away the newcomers and keeps what it
    // already has.
    EXPECT_EQ (q.delivered[0], "/flood/tick 0");
    EXPECT_EQ (counts.dropped - before.dropped, sent - OscManager::maxQueuedCommands);
    EXPECT_EQ (log.count ("[OSC] Command queue full"), 1);
    // The total is reported too, in one line that carries the exact number dropped, although the
    // first line was written when the dropping began.
    EXPECT_EQ (log.count ("dropped " + juce::String ((int) (sent - OscManager::maxQueuedCommands)) + " commands"), 1);
}

//==================================================================================================
TEST (OscTcp, AClientWhoseMessageNeverEndsIsDroppedAndOthersAreServed)
{
    OscManager osc;
    juce::StringArray received;
    osc.onMessage = [&] (const ParsedOscMessage& m) { received.add (m.address); };
    ASSERT_TRUE (osc.connectReceiver (0, OscManager::Protocol::TCP));
    const int port = osc.boundReceiverPort();
    korvotest::LogCapture log;

    // 512 KB of "/" with no end: an address over the size limit.
    Peer endless (OscManager::Protocol::TCP, port);
    ASSERT_TRUE (endless.ok);
    // Sent from a thread of its own, because the send may block while this thread has to run the
    // message loop. Its result is not looked at: the receiver may close the connection before all
    // of it is written.
    std::thread writer ([&endless] { endless.send (Bytes (512 * 1024, '/')); });
    Peer other (OscManager::Protocol::TCP, port);
    ASSERT_TRUE (other.ok);
    ASSERT_TRUE (other.send (message ("/player/next")));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return received.contains ("/player/next"); }, 20000));
    // Comes before the join: once the receiver has closed the connection, a send that is still
    // waiting fails and the writer can end.
    EXPECT_TRUE (endless.closedByPeer (20000));
    writer.join();

    // Served again after the drop.
    Peer again (OscManager::Protocol::TCP, port);
    ASSERT_TRUE (again.send (message ("/player/stop")));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return received.contains ("/player/stop"); }, 20000));
    // Exactly one, so the two well-behaved clients were not dropped along with it.
    EXPECT_EQ (osc.commandCounts().clientsDropped, 1u);
    EXPECT_EQ (log.count ("[OSC] Closed a TCP client"), 1);
    // No part of the endless address may reach the callback as a command.
    EXPECT_FALSE (received.joinIntoString ("|").contains ("//"));
}

//==================================================================================================
TEST (OscPort, ASecondBinderIsRefusedAndReportedInUse)
{
    struct Case
    {
        const char* what;
        OscManager::Protocol protocol;
        std::function<bool (int port)> bindSecond; // true when the second bind succeeded
    };
    // One capture for the whole test, which is why the last check looks for its log line by port
    // number.
    korvotest::LogCapture log;
    // Linux lets two datagram sockets share a port when both have address reuse set, and the newer
    // one could then take the commands. These binds must fail although the second socket has it
    // set, so the receiver must hold its port without it. A bind on every address conflicts with
    // one on loopback too.
    const std::vector<Case> cases {
        { "a second player on UDP", OscManager::Protocol::UDP, [] (int port) { OscManager second; return second.connectReceiver (port, OscManager::Protocol::UDP); } },
        { "a datagram socket with address reuse, on loopback", OscManager::Protocol::UDP,
          [] (int port) { juce::DatagramSocket s (false); return s.bindToPort (port, "127.0.0.1"); } },
        { "a datagram socket with address reuse, on every address", OscManager::Protocol::UDP,
          [] (int port) { juce::DatagramSocket s (false); return s.bindToPort (port); } },
        { "a second player on TCP", OscManager::Protocol::TCP, [] (int port) { OscManager second; return second.connectReceiver (port, OscManager::Protocol::TCP); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OscManager first;
        juce::StringArray received;
        first.onMessage = [&] (const ParsedOscMessage& m) { received.add (m.address); };
        ASSERT_TRUE (first.connectReceiver (0, c.protocol));
        const int port = first.boundReceiverPort();
        // The second socket lives inside the function and is gone when it returns, so it cannot
        // take the commands sent next.
        EXPECT_FALSE (c.bindSecond (port));

        // Commands still reach the first.
        Peer peer (c.protocol, port);
        auto lastSent = juce::Time::getMillisecondCounter() - 1000;
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            if (received.contains ("/player/next"))
                return true;
            // Sent again every 200 ms until one arrives, since a datagram may be lost; repeats do
            // no harm here.
            if (juce::Time::getMillisecondCounter() - lastSent >= 200)
            {
                peer.send (message ("/player/next"));
                lastSent = juce::Time::getMillisecondCounter();
            }
            return false;
        }, 20000));
    }

    // Reported as the HTTP server reports it: false, a reason, and a log line naming the port.
    for (auto protocol : { OscManager::Protocol::UDP, OscManager::Protocol::TCP })
    {
        SCOPED_TRACE (protocolName (protocol));
        juce::DatagramSocket otherProgram (false);
        juce::StreamingSocket otherListener;
        // The other way round: a foreign socket has the port first. Just one of the two is bound,
        // the one of the same protocol, because UDP and TCP ports with the same number do not
        // conflict.
        ASSERT_TRUE (protocol == OscManager::Protocol::UDP ? otherProgram.bindToPort (0, "127.0.0.1")
                                                           : otherListener.createListener (0, "127.0.0.1"));
        const int port = protocol == OscManager::Protocol::UDP ? otherProgram.getBoundPort() : otherListener.getBoundPort();
        OscManager osc;
        EXPECT_FALSE (osc.connectReceiver (port, protocol));
        // A failed connect must leave no half-open state: the receiver is not marked connected and
        // the bound port reads 0.
        EXPECT_FALSE (osc.receiverConnected.load());
        EXPECT_EQ (osc.boundReceiverPort(), 0);
        EXPECT_EQ (osc.receiverError(), "port " + juce::String (port) + " is in use by another program");
        EXPECT_EQ (log.count ("port " + juce::String (port) + " (port " + juce::String (port) + " is in use"), 1);
    }
}
} // namespace oscsafetytest
