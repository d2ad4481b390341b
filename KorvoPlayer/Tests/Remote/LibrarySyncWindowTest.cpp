/*
 * Drives the sync window without a user: the tests call its methods and button handlers directly
 * and read its fields for the outcome. The window does its peer work in jobs, so most steps are
 * followed by pumpUntil, which runs the message loop until busy has dropped and, often, a second
 * condition shows that the right job has finished. The far side is a second player on loopback, a
 * scripted HTTP peer that can refuse or stall a chosen route, or plain sockets. The order runs
 * from pure helpers and the UDP scan to transfers, conflicts, silent or failing peers, tokens and
 * the timer trace.
 */
#include "RemoteRig.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/LanSyncResponder.h"
#include "Remote/RoutesSync.h"
#include "UI/LibrarySyncWindow.h"
#include "Torrent/TorrentFakeHttp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

using namespace remotetest;
using Crumb = LibrarySyncWindow::BreadcrumbBar::Crumb;

namespace
{
juce::String crumbText (const juce::Array<Crumb>& crumbs)
{
    juce::StringArray s;
    for (auto& c : crumbs)
        s.add (c.label + "=" + c.path);
    return s.joinIntoString (" | ");
}

// The time limit is a cap for a job that hangs, not a fixed wait. A false result means that it ran
// out, so callers put the call in an ASSERT or EXPECT.
bool pumpUntil (std::function<bool()> done, int timeoutMs = 20000) { return korvotest::runMessageLoopUntil (std::move (done), timeoutMs); }
} // namespace

TEST (LibrarySyncWindow, CrumbsAddressesAndTargetsFollowTheirRules)
{
    // current is the open folder, roots are the folders a trail may start from, want is the
    // flattened trail. /a/b/c lies under both /a and /a/b, and the deeper root wins: the trail
    // begins at b, not at a. A folder outside the roots gets a single crumb with its last name.
    // Under a root written with backslashes the mixed C:\Music\x/y ends as C:\Music\x\y.
    struct CrumbRow { const char* current; juce::StringArray roots; const char* want; };
    for (auto& r : std::vector<CrumbRow> {
             { "", { "/a" }, "Peer=" },
             { "/a/b/c", { "/a", "/a/b" }, "Peer= | b=/a/b | c=/a/b/c" },
             { "/elsewhere/x", { "/a" }, "Peer= | x=/elsewhere/x" },
             { "/a", { "/a" }, "Peer= | a=/a" },
             { "C:\\Music\\x/y", { "C:\\Music" }, "Peer= | Music=C:\\Music | x=C:\\Music\\x | y=C:\\Music\\x\\y" },
         })
        EXPECT_EQ (crumbText (LibrarySyncWindow::buildCrumbs ("Peer", r.current, r.roots)), r.want) << r.current;

    // Blanks around the text are dropped, and a missing or empty port means 8080. A port that is
    // not a number, is 0 or lies above 65535 refuses the whole address and does not fall back to
    // the default. A bare name such as studio is refused too.
    struct AddressRow { const char* typed; bool ok; const char* host; int port; };
    for (auto& r : std::vector<AddressRow> {
             { "192.168.1.20", true, "192.168.1.20", 8080 }, { " 192.168.1.20:9000 ", true, "192.168.1.20", 9000 },
             { "192.168.1.20:", true, "192.168.1.20", 8080 }, { "192.168.1.20:abc", false, "", 0 },
             { "192.168.1.20:0", false, "", 0 }, { "studio", false, "", 0 }, { ":9000.", false, "", 0 },
             // Past 65535 the port would be dialled cut to 16 bits: another port.
             { "192.168.1.20:65535", true, "192.168.1.20", 65535 }, { "192.168.1.20:99999", false, "", 0 },
         })
    {
        juce::String host;
        int port = 0;
        EXPECT_EQ (LibrarySyncWindow::parseManualAddress (r.typed, host, port), r.ok) << r.typed;
        if (r.ok)
            EXPECT_EQ (host + ":" + juce::String (port), juce::String (r.host) + ":" + juce::String (r.port)) << r.typed;
    }
    EXPECT_EQ (LibrarySyncWindow::broadcastTargets ({ "10.1.2.3", "192.168.0.7", "10.1.2.9", "fe80::1" }).joinIntoString (","),
               "255.255.255.255,10.1.2.255,192.168.0.255");

    // Elision from the front: the last crumb always stays; elided rows start after the "...".
    LibrarySyncWindow::BreadcrumbBar bar;
    // Four crumbs: the device, Music, Artist and Album. runs has entries for the visible crumbs
    // only, so firstVisible plus its size comes to 4, and run i belongs to crumb firstVisible + i.
    bar.crumbs = LibrarySyncWindow::buildCrumbs ("Peer", "/Music/Artist/Album", { "/Music" });
    bar.setSize (1000, 22);
    EXPECT_EQ (bar.firstVisible, 0);
    EXPECT_EQ (bar.runs.size(), 4);
    EXPECT_EQ (bar.runs[0].getX(), 0.0f);
    bar.setSize (90, 22);
    EXPECT_GT (bar.firstVisible, 0);
    EXPECT_EQ (bar.runs[0].getX(), 28.0f);
    EXPECT_EQ (bar.firstVisible + bar.runs.size(), 4);
    bar.setSize (5, 22);
    EXPECT_EQ (bar.firstVisible, 3) << "the current folder is kept even when it alone is too wide";
    juce::String clicked;
    bar.onCrumbClicked = [&clicked] (const juce::String& p) { clicked = p; };
    // At width 5 only crumb 3 is left, drawn behind the dots from x 28 on, so a click at x 30
    // lands in run 0. The path reported has to be that of crumb 3; taking the run's index without
    // adding firstVisible would report the device's empty path.
    bar.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 30.0f, 11.0f }, {}, {}, {}, {}, {}, {},
                                   &bar, &bar, juce::Time(), { 30.0f, 11.0f }, juce::Time(), 1, false));
    EXPECT_EQ (clicked, "/Music/Artist/Album");
}

namespace
{
// Answers each probe it receives on 127.0.0.x:port with fixed datagrams.
struct FakeResponder
{
    // The socket is bound before the thread starts, so a probe sent right after construction is
    // queued by the system and not lost. A constructor cannot use ASSERT, so the outcome of bind
    // is left in bound for the test to check.
    FakeResponder (const char* address, int port, std::vector<std::string> replies) : replies (std::move (replies))
    {
        fd = ::socket (AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        ::inet_pton (AF_INET, address, &a.sin_addr);
        bound = ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;
        thread = std::thread ([this]
        {
            while (! stop)
            {
                // The 20 ms limit makes the loop look at stop regularly. A blocking receive would
                // leave the destructor's join hanging once no more probes come.
                pollfd p { fd, POLLIN, 0 };
                if (::poll (&p, 1, 20) <= 0)
                    continue;
                char buf[64];
                sockaddr_in from {};
                socklen_t len = sizeof (from);
                if (::recvfrom (fd, buf, sizeof (buf), 0, reinterpret_cast<sockaddr*> (&from), &len) <= 0)
                    continue;
                ++probes;
                // this-> is needed: the constructor's parameter has the same name, has been moved
                // from and is not captured by the lambda. from and len were filled in by recvfrom,
                // so each reply goes back to whoever sent the probe.
                for (auto& r : this->replies)
                    ::sendto (fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*> (&from), len);
            }
        });
    }
    ~FakeResponder()
    {
        // The order matters: stop ends the loop, join waits for it, and only then is the
        // descriptor closed, so the thread never polls a closed or reused one.
        stop = true;
        thread.join();
        ::close (fd);
    }
    std::vector<std::string> replies;
    int fd = -1;
    bool bound = false;
    std::atomic<bool> stop { false };
    std::atomic<int> probes { 0 };
    std::thread thread;
};

// Binding to port 0 makes the system choose a free port, which getsockname reads back in network
// byte order. The socket is closed again, so the port is not reserved; the test looks at bound to
// learn whether each responder got it.
int freeUdpPort()
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    socklen_t len = sizeof (a);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &len);
    ::close (fd);
    return ntohs (a.sin_port);
}

std::string reply (const std::string& portJson, const char* magic = "KORVOPLAYER_SYNC_V1")
{
    return std::string (R"({"magic":")") + magic + R"(","deviceName":"Studio","httpPort":)" + portJson + R"(,"platform":"linux","version":"1.0.0"})";
}
} // namespace

// Peers on loopback addresses of their own: the good ones are listed once each (by address and
// port), everything malformed, foreign or from the scanner's own address is ignored.
TEST (LibrarySyncWindow, ScanListsEachPeerOnceAndIgnoresBadReplies)
{
    // The scan takes one port for all its targets, so the four responders share a port number and
    // are told apart by their loopback addresses.
    const int port = freeUdpPort();
    FakeResponder good ("127.0.0.2", port, { reply ("8080"), reply ("8080") });
    FakeResponder second ("127.0.0.3", port, { reply ("8080"), reply ("9000") });
    // Each reply here breaks one thing: no JSON at all, a huge datagram of open braces, the ports
    // 0, -1, a string and 70000, another magic, invalid UTF-8 in front of a good reply, and an
    // array in place of an object. None may be listed, and none may keep the scan from hearing the
    // other peers.
    FakeResponder bad ("127.0.0.4", port, { "garbage", std::string (65000, '{'), reply ("0"), reply ("-1"), reply ("\"x\""), reply ("70000"),
                                            reply ("8080", "KORVOPLAYER_SYNC_V2"), "\xC3\x28" + reply ("8080"), "[1,2]" });
    // This reply is well formed, so only the list of own addresses passed to the scan keeps it
    // out.
    FakeResponder own ("127.0.0.5", port, { reply ("8080") });
    ASSERT_TRUE (good.bound && second.bound && bad.bound && own.bound);
    const juce::StringArray targets { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5" };

    std::atomic<bool> cancel { false };
    const auto started = juce::Time::getMillisecondCounter();
    auto found = LibrarySyncWindow::scanForDevices (targets, { "127.0.0.5" }, port, 2500, [&cancel] { return cancel.load(); });
    const auto took = juce::Time::getMillisecondCounter() - started;
    juce::StringArray listed;
    for (auto& d : found)
        listed.add (d.getDisplayText() + " " + d.platform);
    listed.sort (false); // in the order of their first replies, which the peers race for
    EXPECT_EQ (listed.joinIntoString (","), "Studio  (127.0.0.2:8080) linux,Studio  (127.0.0.3:8080) linux,Studio  (127.0.0.3:9000) linux");
    // Bursts near 0, 700, 1400 and 2100 ms; a loaded machine may push the last one past the end.
    EXPECT_GE (good.probes.load(), 3);
    EXPECT_LE (good.probes.load(), 4);
    EXPECT_GE (took, 2500u);

    // Cancelled, it ends within a receive wait.
    std::thread canceller ([&cancel] { std::this_thread::sleep_for (std::chrono::milliseconds (300)); cancel = true; });
    // This scan could run for 60 s. The cancel comes after about 300 ms, so the limit of 1000 ms
    // leaves the scan some 700 ms to notice it.
    const auto t0 = juce::Time::getMillisecondCounter();
    LibrarySyncWindow::scanForDevices (targets, {}, port, 60000, [&cancel] { return cancel.load(); });
    canceller.join();
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 1000u);

    // The player's own responder answers the window's scan.
    LanSyncResponder responder (0);
    // apiPort is the port the replies carry, so it is set before the thread starts. The responder
    // was given port 0, so the test waits for running before it asks which port was bound.
    responder.apiPort = 4321;
    responder.startThread();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return responder.running.load(); }, 5000));
    auto real = LibrarySyncWindow::scanForDevices ({ "127.0.0.1" }, {}, responder.getBoundPort(), 800, [] { return false; });
    ASSERT_EQ (real.size(), 1);
    EXPECT_EQ (real[0].httpPort, 4321);
    EXPECT_EQ (real[0].platform, "linux");
}

namespace
{
// A local player (library only) and a peer player (library and server) on loopback.
struct TwoPlayers
{
    // Sync sessions live outside this fixture, so they are reset at both ends of its life;
    // otherwise one test could meet the sessions of another.
    TwoPlayers()
    {
        remote::sync::resetSessionsForTests();
        localMusic = localSide.dir.file ("Music");
        peerMusic = peer.dir.file ("Music");
        auto album = localMusic.getChildFile ("Album One");
        album.getChildFile ("CD 1").createDirectory();
        album.getChildFile (juce::String::fromUTF8 ("CD 1/01 Café.flac")).replaceWithText ("one");
        album.getChildFile ("CD 1/empty.flac").replaceWithText ("");
        localMusic.getChildFile ("Other").createDirectory();
        window = std::make_unique<LibrarySyncWindow> (*localSide.library);
    }
    ~TwoPlayers()
    {
        // The window goes first, while the library and the peer's server still exist and before
        // the sessions are cleared.
        window.reset();
        remote::sync::resetSessionsForTests();
    }
    // Connects by way of the address field, as a user would. An ASSERT in this helper returns from
    // the helper only, so after a failure the calling test still goes on to its next line.
    void connect()
    {
        window->manualAddressEditor.setText ("127.0.0.1:" + juce::String (peer.port()));
        window->addManualDevice();
        ASSERT_TRUE (pumpUntil ([&] { return window->connected && ! window->busy; }));
    }
    void idle() { ASSERT_TRUE (pumpUntil ([&] { return ! window->busy; })); }

    RemoteRig localSide { false };
    RemoteRig peer;
    juce::File localMusic, peerMusic;
    std::unique_ptr<LibrarySyncWindow> window;
};
} // namespace

// The whole round in the window: connect, browse, pick a new folder on the peer, analyse, push;
// then pull one of the peer's folders into a local one chosen through the chooser seam.
TEST (LibrarySyncWindow, PushThenPullThroughTheWindow)
{
    TwoPlayers p;
    auto& w = *p.window;
    w.setVisible (true);
    p.idle();
    EXPECT_EQ (w.localSourcePath, p.localMusic.getFullPathName()) << "the first show selects the first library folder";
    EXPECT_EQ (w.nextStepLabel.getText(), juce::translate ("NextStepConnect"));
    p.connect();
    EXPECT_TRUE (w.connectionLabel.getText().endsWith ("  |  3 " + juce::translate ("tracks"))) << w.connectionLabel.getText();
    EXPECT_EQ (w.remoteRoots, juce::StringArray (p.peerMusic.getFullPathName()));

    // Into "Album One" (row 1 of the local folders), then the destination picker makes a folder.
    w.browseLocalFolder (p.localMusic.getChildFile ("Album One").getFullPathName(), true);
    p.idle();
    ASSERT_TRUE (pumpUntil ([&] { return w.fileListModel.items.size() == 2 && ! w.busy; }));
    EXPECT_EQ (w.fileCountLabel.getText(), "2 / 2 " + juce::translate ("selected"));
    w.openDestinationPicker();
    auto* picker = w.destinationPicker.get();
    ASSERT_NE (picker, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return picker->currentPath == p.peerMusic.getFullPathName() && ! picker->busy; }));
    // The blanks around the name are dropped: the folder made is "Pushed In", and the picker moves
    // into it.
    picker->createFolder ("  Pushed In  ");
    const auto pushedIn = p.peerMusic.getChildFile ("Pushed In");
    ASSERT_TRUE (pumpUntil ([&] { return picker->currentPath == pushedIn.getFullPathName() && ! picker->busy; }));
    picker->content.useButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return w.remoteDestinationPath == pushedIn.getFullPathName(); }));
    EXPECT_FALSE (picker->isVisible());

    w.analyze();
    ASSERT_TRUE (pumpUntil ([&] { return w.analyzed && ! w.busy; }));
    EXPECT_EQ (w.plan.size(), 2);
    EXPECT_TRUE (w.startSyncButton.isEnabled());
    // 3 B is the sum over the plan: 3 bytes for the text "one" and 0 for the empty file, which
    // still counts as a file to send.
    EXPECT_EQ (w.startSyncButton.getButtonText(), juce::translate ("StartSync") + " (2 " + juce::translate ("FilesUnit") + ", 3 B)");
    w.startSync();
    // analyzed is still true from the analysis, and a finished transfer clears it. Waiting for
    // busy alone could not tell the end of the transfer from a start that did nothing.
    ASSERT_TRUE (pumpUntil ([&] { return ! w.busy && ! w.analyzed; }));
    EXPECT_EQ (w.statusLabel.getText(), juce::translate ("SyncDone"));
    EXPECT_EQ (pushedIn.getChildFile (juce::String::fromUTF8 ("CD 1/01 Café.flac")).loadFileAsString(), "one");
    EXPECT_TRUE (pushedIn.getChildFile ("CD 1/empty.flac").existsAsFile());

    // Analysing again finds both in sync; Start stays off.
    w.analyze();
    ASSERT_TRUE (pumpUntil ([&] { return w.analyzed && ! w.busy; }));
    EXPECT_TRUE (w.plan.isEmpty());
    EXPECT_FALSE (w.startSyncButton.isEnabled());
    EXPECT_TRUE (w.nextStepLabel.getText().endsWith (juce::translate ("InSync") + " 2")) << w.nextStepLabel.getText();

    // Pull the peer's folder of the rig's three tracks into "Other", unticking one.
    w.setMode (2);
    ASSERT_TRUE (pumpUntil ([&] { return ! w.busy && w.remoteSourcePath == p.peerMusic.getFullPathName(); }));
    const auto other = p.localMusic.getChildFile ("Other");
    // Stands in for the system's folder chooser and calls pick at once, so the new destination can
    // be checked right after the click.
    w.chooseLocalFolder = [other] (std::function<void (const juce::File&)> pick) { pick (other); };
    w.browseLocalButton.onClick();
    EXPECT_EQ (w.localDestinationPath, other.getFullPathName());
    int row = -1;
    for (int i = 0; i < w.fileListModel.items.size(); ++i)
        if (w.fileListModel.items[i].relativePath == "b.wav")
            row = i;
    ASSERT_GE (row, 0);
    // The click unticks the row and puts its path into excludedNames, which the next analysis
    // leaves out of the plan.
    w.fileListModel.listBoxItemClicked (row, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, {}, {}, {}, {},
                                                               {}, &w.fileList, &w.fileList, juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ (w.excludedNames, juce::StringArray ("b.wav"));
    w.analyze();
    ASSERT_TRUE (pumpUntil ([&] { return w.analyzed && ! w.busy; }));
    juce::StringArray planned;
    for (auto& i : w.plan)
        planned.add (i.relativePath);
    // The folder pushed a moment ago now lies inside the peer's Music, so it comes back with the
    // pull: its two files plus a.wav and c.wav make the 4 that the notice reports below.
    EXPECT_EQ (planned.joinIntoString (","), juce::String::fromUTF8 ("Pushed In/CD 1/01 Café.flac,Pushed In/CD 1/empty.flac,a.wav,c.wav"))
        << w.transferRemoteRoot << " -> " << w.transferLocalRoot;
    w.startSync();
    ASSERT_TRUE (pumpUntil ([&] { return ! w.busy && ! w.analyzed; }));
    EXPECT_EQ (w.statusLabel.getText(), juce::translate ("SyncDone"));
    for (auto* name : { "a.wav", "c.wav" })
        EXPECT_EQ (sha256Of (other.getChildFile (name)), sha256Of (p.peerMusic.getChildFile (name))) << name;
    EXPECT_FALSE (other.getChildFile ("b.wav").exists());
    EXPECT_EQ (other.getChildFile (juce::String::fromUTF8 ("Pushed In/CD 1/01 Café.flac")).loadFileAsString(), "one");
    EXPECT_TRUE (pumpUntil ([&]
    {
        for (auto& m : NotificationManager::getInstance().getRecentMessages())
            if (m.message.startsWith (juce::translate ("ReceivedFilesNotice") + ": 4 " + juce::translate ("FilesUnit")))
                return true;
        return false;
    }, 5000));
}

namespace
{
// How long a thread of this process has waited for a processor, in ms (the scheduler's own count).
double waitedForACpuMs (const juce::String& tid)
{
    // The second field is the waiting time in nanoseconds: "5000000 12000000 40" gives 12.0. When
    // the file cannot be read there are no fields and the result is 0, so nothing is then taken
    // off the gaps.
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/task/" + tid + "/schedstat").loadFileAsString(), " ", {});
    return fields.size() >= 2 ? fields[1].getDoubleValue() / 1.0e6 : 0.0;
}
} // namespace

// A 64 MiB push while a 50 ms timer runs on the message thread: the window's thread only
// polls the progress, so the timer keeps its pace. A gap counts without the time the message
// thread and the timer's thread only waited for a processor: on a busy machine that is the
// scheduler's doing, not a wait of ours.
TEST (LibrarySyncWindow, ATransferLeavesTheMessageThreadFree)
{
    TwoPlayers p;
    auto& w = *p.window;
    const auto big = p.localMusic.getChildFile ("Big");
    big.createDirectory();
    {
        juce::MemoryBlock block (64 * 1024 * 1024);
        juce::Random r (7);
        r.fillBitsRandomly (block.getData(), block.getSize());
        big.getChildFile ("big.bin").replaceWithData (block.getData(), block.getSize());
    }
    w.setVisible (true);
    p.idle();
    p.connect();
    w.selectLocalFolder (big.getFullPathName());
    p.idle();
    p.peerMusic.getChildFile ("In").createDirectory();
    w.remoteDestinationPath = p.peerMusic.getChildFile ("In").getFullPathName();
    w.analyze();
    ASSERT_TRUE (pumpUntil ([&] { return w.analyzed && ! w.busy; }));
    struct Ticker : juce::Timer
    {
        juce::String messageThread = juce::String ((int) ::gettid()), timerThread;
        std::vector<double> ticks;
        void timerCallback() override
        {
            // A tick is the clock less all the time both threads have waited for a processor so
            // far, so the difference of two ticks leaves that waiting out. Ticks at 1000 and 1090
            // ms with 35 ms more waiting in between give a gap of 55 ms.
            ticks.push_back (juce::Time::getMillisecondCounterHiRes() - waitedForACpuMs (messageThread)
                             - (timerThread.isNotEmpty() ? waitedForACpuMs (timerThread) : 0.0));
        }
    } ticker;
    ticker.startTimer (50);
    // Looked up after startTimer, when the thread that serves the timers is sure to have been
    // started. No tick can come in between, since callbacks need the message loop, which is not
    // running here; so each recorded tick takes off the waits of both threads.
    ticker.timerThread = korvotest::threadFolder ("JUCE Timer").getFileName();
    EXPECT_TRUE (ticker.timerThread.isNotEmpty());
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    w.startSync();
    ASSERT_TRUE (pumpUntil ([&] { return ! w.busy && ! w.analyzed; }, 60000));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
    ticker.stopTimer();
    EXPECT_EQ (w.statusLabel.getText(), juce::translate ("SyncDone"));
    EXPECT_EQ (sha256Of (p.peerMusic.getChildFile ("In/big.bin")), sha256Of (big.getChildFile ("big.bin")));
    // Both threads may wait at the same moment, and that time is then taken off twice, which can
    // make a difference negative. It is held at 0, because a negative double has no defined
    // conversion to an unsigned type.
    std::vector<juce::uint32> gaps;
    for (size_t i = 1; i < ticker.ticks.size(); ++i)
        gaps.push_back ((juce::uint32) juce::jmax (0.0, ticker.ticks[i] - ticker.ticks[i - 1]));
    std::sort (gaps.begin(), gaps.end());
    // Index of the 99th percentile in the sorted gaps: with 200 of them it is 200 * 99 / 100 =
    // 198, the second longest. This figure is only printed; the longest gap decides the test.
    const auto p99 = gaps.empty() ? 0u : gaps[(gaps.size() * 99) / 100 == gaps.size() ? gaps.size() - 1 : (gaps.size() * 99) / 100];
    std::printf ("[figures] 64 MiB push in %.2f s (%.0f MB/s); timer gaps: %d, p99 %u ms, longest %u ms\n", seconds,
                 64.0 * 1048576.0 / seconds / 1e6, (int) gaps.size(), p99, gaps.empty() ? 0u : gaps.back());
    EXPECT_LT (gaps.empty() ? 0u : gaps.back(), 500u) << "the message thread waited";
}

// Conflicts go through the prompt: keep both writes beside, skip sends nothing.
TEST (LibrarySyncWindow, ConflictPromptListsFourNamesAndAppliesTheAnswer)
{
    TwoPlayers p;
    auto& w = *p.window;
    const auto src = p.localMusic.getChildFile ("Many");
    const auto dst = p.peerMusic.getChildFile ("Many");
    src.createDirectory();
    dst.createDirectory();
    // Each name exists on both sides with other contents and another size ("new 0" has 5 bytes,
    // "old" has 3), so all 9 come out as conflicts.
    for (int i = 0; i < 9; ++i)
    {
        src.getChildFile ("t" + juce::String (i) + ".flac").replaceWithText ("new " + juce::String (i));
        dst.getChildFile ("t" + juce::String (i) + ".flac").replaceWithText ("old");
    }
    w.setVisible (true);
    p.idle();
    p.connect();
    w.selectLocalFolder (src.getFullPathName());
    p.idle();
    w.remoteDestinationPath = dst.getFullPathName();
    w.analyze();
    ASSERT_TRUE (pumpUntil ([&] { return w.analyzed && ! w.busy; }));
    juce::String asked;
    std::function<void (int)> answer;
    // Replaces the prompt and keeps a copy of its callback, which has to outlive this call because
    // it is invoked twice below.
    w.askOverwrite = [&] (const juce::String& m, std::function<void (int)> a) { asked = m; answer = a; };
    w.startSync();
    // The question is asked before startSync returns. It names the first four files and puts an
    // ellipsis for the other five, so a long list of conflicts cannot make the prompt grow.
    EXPECT_EQ (asked, juce::translate ("OverwritePromptText") + ": 9 " + juce::translate ("FilesUnit")
                          + "\nt0.flac\nt1.flac\nt2.flac\nt3.flac\n" + juce::String::fromUTF8 ("…"));
    // 3 skips the conflicts. All the files are conflicts, so nothing is left to send and the
    // window stays idle. The plan survives this, which is why the same callback can then be
    // answered with 2, keep both.
    answer (3);
    EXPECT_EQ (w.statusLabel.getText(), juce::translate ("NothingToTransfer"));
    EXPECT_FALSE (w.busy);
    answer (2);
    ASSERT_TRUE (pumpUntil ([&] { return ! w.busy && ! w.analyzed; }));
    for (int i = 0; i < 9; ++i)
    {
        // Keeping both leaves the peer's file alone and writes the new one beside it, with the
        // number before the extension: t0.flac stays "old" and "t0 (2).flac" holds "new 0".
        EXPECT_EQ (dst.getChildFile ("t" + juce::String (i) + ".flac").loadFileAsString(), "old");
        EXPECT_EQ (dst.getChildFile ("t" + juce::String (i) + " (2).flac").loadFileAsString(), "new " + juce::String (i));
    }
}

// A peer that answers "info" and then goes silent: the message thread never waits, Cancel frees
// the window at once, and closing it mid-job leaves no thread behind for long.
TEST (LibrarySyncWindow, ASilentPeerNeverFreezesTheWindow)
{
    // Ends the acceptor's loop and the hanging handlers. It is set only after the window is gone,
    // so the window has to get away from the silent peer by itself.
    std::atomic<bool> stopping { false };
    const std::string info = R"({"status":"ok","data":{"deviceName":"Mute","platform":"linux","version":"1.0.0","stats":{},"libraries":[{"path":"/m","name":"m"}]}})";
    // The peer: info answers, every other route hangs until the test ends.
    struct Peer
    {
        int fd = -1, port = 0;
        std::vector<std::thread> threads;
        std::thread acceptor;
    } peer;
    peer.fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (peer.fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    socklen_t len = sizeof (a);
    ::getsockname (peer.fd, reinterpret_cast<sockaddr*> (&a), &len);
    peer.port = ntohs (a.sin_port);
    ::listen (peer.fd, 8);
    peer.acceptor = std::thread ([&]
    {
        while (! stopping)
        {
            pollfd pf { peer.fd, POLLIN, 0 };
            if (::poll (&pf, 1, 20) <= 0)
                continue;
            int c = ::accept (peer.fd, nullptr, nullptr);
            // c is copied because it belongs to one turn of the loop. What is captured by
            // reference lives until the end of the test, after the threads have been joined.
            peer.threads.emplace_back ([&, c]
            {
                char buf[4096];
                auto n = ::recv (c, buf, sizeof (buf), 0);
                if (n > 0 && std::string (buf, (size_t) n).find ("/sync/info") != std::string::npos)
                {
                    // The send below passes MSG_NOSIGNAL, so writing to a connection that the
                    // window has already closed gives an error. Without it SIGPIPE could end the
                    // whole test process.
                    auto out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (info.size()) + "\r\n\r\n" + info;
                    ::send (c, out.data(), out.size(), MSG_NOSIGNAL);
                }
                else
                    while (! stopping)
                        std::this_thread::sleep_for (std::chrono::milliseconds (10));
                ::close (c);
            });
        }
    });

    {
        RemoteRig local (false);
        auto w = std::make_unique<LibrarySyncWindow> (*local.library);
        w->setVisible (true);
        ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }));
        w->manualAddressEditor.setText ("127.0.0.1:" + juce::String (peer.port));
        w->addManualDevice();
        ASSERT_TRUE (pumpUntil ([&] { return w->connected && ! w->busy; }));

        // A 50 ms timer keeps ticking while the job hangs; Cancel ends the job within a second.
        struct Ticker : juce::Timer
        {
            std::vector<juce::uint32> ticks;
            void timerCallback() override { ticks.push_back (juce::Time::getMillisecondCounter()); }
        } ticker;
        ticker.startTimer (50);
        w->setMode (2); // lists the peer's roots: the tree request hangs
        // busy goes up before setMode returns, so a later wait for it to drop cannot end early on
        // the old state.
        EXPECT_TRUE (w->busy);
        // The condition is never true, so the loop runs for the full 600 ms while the job hangs.
        // At 50 ms a tick that allows about 12 ticks, of which the check below asks for only 4.
        korvotest::runMessageLoopUntil ([] { return false; }, 600);
        const auto cancelledAt = juce::Time::getMillisecondCounter();
        w->cancelButton.onClick();
        // Cancel changes the status at once, while the job is still on its way out. When the job
        // has ended, its listing counts as failed, and BrowseFailed replaces this text.
        EXPECT_EQ (w->statusLabel.getText(), juce::translate ("SyncCancelled"));
        ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }, 5000));
        EXPECT_LT (juce::Time::getMillisecondCounter() - cancelledAt, 1000u);
        EXPECT_EQ (w->statusLabel.getText(), juce::translate ("BrowseFailed"));
        ticker.stopTimer();
        ASSERT_GE (ticker.ticks.size(), 4u);
        juce::uint32 longest = 0;
        for (size_t i = 1; i < ticker.ticks.size(); ++i)
            longest = juce::jmax (longest, ticker.ticks[i] - ticker.ticks[i - 1]);
        // The job itself would hang for the peer's 30 s; a busy machine may still delay a tick.
        EXPECT_LT (longest, 1000u) << "the message thread waited";

        // Closed while a job hangs: the window goes at once, the worker soon after.
        w->setMode (1);
        // Back on the local side first, so that the next setMode (2) starts a new request that
        // hangs.
        ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }));
        w->setMode (2);
        EXPECT_TRUE (w->busy);
        const auto t0 = juce::Time::getMillisecondCounter();
        // Destruction has to return while the request still hangs, so the worker is retired and
        // not waited for. The count of retired workers must then fall to 0, and that wait sits
        // inside the block so that the local library is still there meanwhile.
        w.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 2000u) << "closing waited for the job";
        EXPECT_TRUE (pumpUntil ([] { return LibrarySyncWindow::Worker::retiredStillRunning() == 0; }, 5000));
    }
    stopping = true;
    // The acceptor is joined first: it is the one thread that adds to threads, so after this the
    // loop below can walk the vector without a lock.
    peer.acceptor.join();
    for (auto& t : peer.threads)
        t.join();
    ::close (peer.fd);
}

namespace
{
// A whole answer of a peer's sync route carrying data.
std::string peerOk (const std::string& data)
{
    const auto body = R"({"status":"ok","version":"1.0.0","data":)" + data + "}";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string (body.size())
           + "\r\n\r\n" + body;
}
} // namespace

// A folder that lists but whose files cannot be read: the breadcrumb shows it, so the files
// of the folder chosen before must not stay as if they were its own.
TEST (LibrarySyncWindow, AFolderWhoseFilesCannotBeReadLeavesNoOtherFolderChosen)
{
    const auto ok = peerOk;
    // /m/bad has a list route but no tree route, so its folders list while the request for its
    // files falls through to the 500. The keys hold the path as it is requested, with "/" written
    // as %2F in the query. The map is declared before peer, whose handler refers to it.
    const std::map<std::string, std::string> routes {
        { "/api/v1/sync/info", ok (R"({"deviceName":"Peer","platform":"linux","version":"1.0.0","stats":{},"libraries":[{"path":"/m","name":"m"}]})") },
        { "/api/v1/sync/list?path=%2Fm", ok (R"([{"name":"good","dir":true},{"name":"bad","dir":true}])") },
        { "/api/v1/sync/list?path=%2Fm%2Fgood", ok ("[]") },
        { "/api/v1/sync/list?path=%2Fm%2Fbad", ok ("[]") },
        { "/api/v1/sync/tree?path=%2Fm", ok (R"([{"rel":"top.flac","size":3,"mtime":1000}])") },
        { "/api/v1/sync/tree?path=%2Fm%2Fgood", ok (R"([{"rel":"g.flac","size":4,"mtime":1000}])") },
    };
    torrenttest::FakeHttp peer ([&routes] (const std::string& path)
    {
        const auto it = routes.find (path);
        return it != routes.end() ? it->second : std::string ("HTTP/1.1 500 Oops\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    });

    RemoteRig local (false);
    auto w = std::make_unique<LibrarySyncWindow> (*local.library);
    w->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }));
    w->manualAddressEditor.setText ("127.0.0.1:" + juce::String (peer.port()));
    w->addManualDevice();
    ASSERT_TRUE (pumpUntil ([&] { return w->connected && ! w->busy; }));
    const auto files = [&]
    {
        juce::StringArray names;
        for (auto& i : w->fileListModel.items)
            names.add (i.relativePath);
        return names.joinIntoString (",");
    };
    w->setMode (2);
    ASSERT_TRUE (pumpUntil ([&] { return ! w->busy && w->remoteSourcePath == "/m"; }));
    EXPECT_EQ (files(), "top.flac");

    w->browseRemoteSource ("/m/bad", true);
    ASSERT_TRUE (pumpUntil ([&] { return ! w->busy && w->statusLabel.getText() == juce::translate ("BrowseFailed"); }));
    EXPECT_EQ (w->remoteBrowsePath, "/m/bad");
    // The two paths part here: remoteBrowsePath follows the folder shown, while remoteSourcePath
    // is empty because that folder's files were not read. Keeping /m as the source would let an
    // analysis run on a folder that the breadcrumb no longer shows.
    EXPECT_EQ (w->remoteSourcePath, "");
    EXPECT_EQ (files(), "");
    EXPECT_FALSE (w->analyzeButton.isEnabled());

    w->browseRemoteSource ("/m/good", true);
    ASSERT_TRUE (pumpUntil ([&] { return ! w->busy && w->remoteSourcePath == "/m/good"; }));
    EXPECT_EQ (files(), "g.flac");
}

// A listing the peer refused once and then gave: the status line drops the failure as soon as a
// folder lists again, in either mode.
TEST (LibrarySyncWindow, AGoodListingAfterAFailedOneClearsTheFailure)
{
    const auto ok = peerOk;
    const std::map<std::string, std::string> routes {
        { "/api/v1/sync/info", ok (R"({"deviceName":"Peer","platform":"linux","version":"1.0.0","stats":{},"libraries":[{"path":"/m","name":"m"}]})") },
        { "/api/v1/sync/list?path=%2Fm", ok (R"([{"name":"sub","dir":true}])") },
        { "/api/v1/sync/list?path=%2Fm%2Fsub", ok ("[]") },
        { "/api/v1/sync/tree?path=%2Fm", ok (R"([{"rel":"top.flac","size":3,"mtime":1000}])") },
        { "/api/v1/sync/tree?path=%2Fm%2Fsub", ok (R"([{"rel":"s.flac","size":4,"mtime":1000}])") },
    };
    using Window = LibrarySyncWindow;
    struct Row
    {
        const char* name;
        const char* refusedOnce;                 // the request the peer answers 503 the first time
        std::function<void (Window&)> then;      // after Pull listed (or failed to list) the root
        std::function<void (Window&)> retry;     // lists something that works
        std::function<bool (const Window&)> listed;
    };
    // The first row fails on the root's tree as soon as Pull is chosen, so it needs no then. The
    // second lets the root list and fails on the subfolder. The third recovers in the other mode,
    // from the local library and without the peer.
    const std::vector<Row> rows {
        { "the peer's root, then opened from the roots", "/api/v1/sync/tree?path=%2Fm", nullptr,
          [] (Window& w) { w.browseRemoteSource ("/m", true); },
          [] (const Window& w) { return w.remoteSourcePath == "/m" && w.remoteBrowsePath == "/m"; } },
        { "a subfolder, then opened again", "/api/v1/sync/list?path=%2Fm%2Fsub", [] (Window& w) { w.browseRemoteSource ("/m/sub", true); },
          [] (Window& w) { w.browseRemoteSource ("/m/sub", true); }, [] (const Window& w) { return w.remoteSourcePath == "/m/sub"; } },
        { "the peer's root, then the local roots", "/api/v1/sync/tree?path=%2Fm", nullptr, [] (Window& w) { w.setMode (1); },
          [] (const Window& w) { return w.localSourcePath.isNotEmpty(); } },
    };
    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // insert reports true only for a path not seen before, so the first request for
        // refusedOnce gets the 503 and later ones reach the routes. The set is made anew for each
        // row, and before the server whose handler refers to it.
        std::set<std::string> refused;
        torrenttest::FakeHttp peer ([&] (const std::string& path)
        {
            if (path == row.refusedOnce && refused.insert (path).second)
                return std::string ("HTTP/1.1 503 Busy\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            const auto it = routes.find (path);
            return it != routes.end() ? it->second : std::string ("HTTP/1.1 404 No\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        });
        RemoteRig local (false);
        auto w = std::make_unique<Window> (*local.library);
        w->setVisible (true);
        ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }));
        w->manualAddressEditor.setText ("127.0.0.1:" + juce::String (peer.port()));
        w->addManualDevice();
        ASSERT_TRUE (pumpUntil ([&] { return w->connected && ! w->busy; }));
        w->setMode (2);
        ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }));
        if (row.then)
        {
            row.then (*w);
            ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }));
        }
        ASSERT_EQ (w->statusLabel.getText(), juce::translate ("BrowseFailed"));

        row.retry (*w);
        ASSERT_TRUE (pumpUntil ([&] { return ! w->busy && row.listed (*w); }));
        EXPECT_EQ (w->statusLabel.getText(), juce::translate ("Ready"));
        EXPECT_FALSE (w->fileListModel.items.isEmpty());
    }
}

// The destination picker stays open beside the window: a folder picked there while an analysis
// asks the peer leaves no plan for the folder shown before (Start would copy into that one).
TEST (LibrarySyncWindow, AFolderPickedDuringAnAnalysisLeavesNoPlanForTheOldOne)
{
    // Holds back the tree of /m/a until the test lets it go. The handler gives up after 2000 turns
    // of 10 ms, about 20 s, so a failed test cannot keep it waiting for good.
    std::atomic<bool> answerTree { false };
    torrenttest::FakeHttp peer ([&] (const std::string& path)
    {
        if (path == "/api/v1/sync/info")
            return peerOk (R"({"deviceName":"Peer","platform":"linux","version":"1.0.0","stats":{},"libraries":[{"path":"/m","name":"m"}]})");
        if (path == "/api/v1/sync/list?path=%2Fm")
            return peerOk (R"([{"name":"a","dir":true},{"name":"b","dir":true}])");
        if (path == "/api/v1/sync/list?path=%2Fm%2Fa" || path == "/api/v1/sync/list?path=%2Fm%2Fb")
            return peerOk ("[]");
        if (path == "/api/v1/sync/tree?path=%2Fm%2Fa")
            for (int i = 0; i < 2000 && ! answerTree; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return peerOk ("[]");
    });
    RemoteRig local (false);
    auto w = std::make_unique<LibrarySyncWindow> (*local.library);
    w->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! w->busy && w->localSourcePath.isNotEmpty(); }));
    w->manualAddressEditor.setText ("127.0.0.1:" + juce::String (peer.port()));
    w->addManualDevice();
    ASSERT_TRUE (pumpUntil ([&] { return w->connected && ! w->busy; }));

    w->openDestinationPicker();
    auto* picker = w->destinationPicker.get();
    ASSERT_NE (picker, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return picker->currentPath == "/m" && ! picker->busy; }));
    picker->browse ("/m/a");
    ASSERT_TRUE (pumpUntil ([&] { return picker->currentPath == "/m/a" && ! picker->busy; }));
    picker->content.useButton.onClick();
    ASSERT_EQ (w->remoteDestinationPath, "/m/a");
    // Opened again, the same picker object starts at the folder in use, /m/a. Browsing on to /m/b
    // changes only what the picker shows; the window's destination moves when the use button is
    // clicked.
    w->openDestinationPicker();
    ASSERT_TRUE (pumpUntil ([&] { return picker->currentPath == "/m/a" && ! picker->busy; }));
    picker->browse ("/m/b");
    ASSERT_TRUE (pumpUntil ([&] { return picker->currentPath == "/m/b" && ! picker->busy; }));

    w->analyze();
    // The job cannot finish yet, because the peer withholds the tree of /m/a, so the click below
    // is sure to fall in the middle of the analysis.
    ASSERT_TRUE (w->busy);
    picker->content.useButton.onClick();
    ASSERT_EQ (w->remoteDestinationPath, "/m/b");
    answerTree = true;
    ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }));
    // The answer that now arrives belongs to /m/a, while the window shows /m/b. The result has to
    // be dropped, with Start off and Analyse on, so that a new analysis can be made for /m/b.
    EXPECT_FALSE (w->analyzed) << "a plan for " << w->transferRemoteRoot << " beside " << w->remoteDestinationPath;
    EXPECT_FALSE (w->startSyncButton.isEnabled());
    EXPECT_TRUE (w->analyzeButton.isEnabled());
}

// Another machine's routes want the token: the window asks for it once, connects with it and
// keeps it for that address and port; a wrong one is asked for again.
TEST (LibrarySyncWindow, APeerInLanModeAsksForItsTokenOnce)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display for the token prompt (the suite runs under xvfb-run)";
    const auto own = getLocalLanAddresses();
    if (own.isEmpty())
        GTEST_SKIP() << "needs an address other than loopback";
    RemoteRig peer (false);
    // The rig is built without a running server so that both settings are in place before start.
    // The 0 passed to start lets the system choose the port.
    peer.server.discoveryPort = 0;
    peer.server.lanAccess = true;
    ASSERT_TRUE (peer.server.start (0));
    const auto token = remote::HttpServer::lanToken();
    RemoteRig local (false);
    auto w = std::make_unique<LibrarySyncWindow> (*local.library);
    w->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! w->busy; }));

    // A peer reached over its LAN address, not loopback: the policy wants the token.
    w->manualAddressEditor.setText (own[0] + ":" + juce::String (peer.port()));
    w->addManualDevice();
    ASSERT_TRUE (pumpUntil ([&] { return w->tokenPrompt != nullptr && ! w->busy; }));
    EXPECT_FALSE (w->connected);
    EXPECT_EQ (w->statusLabel.getText(), juce::translate ("PeerTokenNeeded"));
    auto answer = [&] (const juce::String& typed)
    {
        w->tokenPrompt->getTextEditor ("token")->setText (typed);
        w->tokenPrompt->exitModalState (1);
    };
    answer ("not-the-token");
    // A wrong token is asked for again, saying that the one given was not accepted (the answer is
    // taken after the modal loop ends, so the first prompt is still there for a moment).
    ASSERT_TRUE (pumpUntil ([&] { return w->tokenPrompt != nullptr && ! w->busy
                                         && w->statusLabel.getText() == juce::translate ("PeerTokenWrong"); }))
        << w->statusLabel.getText();
    answer (token);
    ASSERT_TRUE (pumpUntil ([&] { return w->connected && ! w->busy; }));
    EXPECT_EQ (w->tokenPrompt, nullptr);
    EXPECT_EQ (onWorker ([&] { return LibrarySyncWindow::tokenFor (own[0], peer.port()); }), token);

    // A new window connects without asking.
    w.reset();
    auto again = std::make_unique<LibrarySyncWindow> (*local.library);
    again->manualAddressEditor.setText (own[0] + ":" + juce::String (peer.port()));
    again->addManualDevice();
    ASSERT_TRUE (pumpUntil ([&] { return again->connected && ! again->busy; }));
    EXPECT_EQ (again->tokenPrompt, nullptr);
    // Puts an empty token in place of the stored one, so that a later test on the same address and
    // port does not begin with it. The lambda returns true because onWorker hands back its result.
    onWorker ([&] { LibrarySyncWindow::storeToken (own[0], peer.port(), {}); return true; });
}

// The tick trace: nothing without the variable; with it, one line per tick of the shown window.
TEST (LibrarySyncWindow, TimerTraceIsWrittenOnlyWhenAsked)
{
    ASSERT_EQ (std::getenv ("KORVO_SYNC_TIMER_TRACE"), nullptr);
    RemoteRig local (false);
    korvotest::TempDir dir;
    struct Ticker : juce::Timer
    {
        int ticks = 0;
        void timerCallback() override { ++ticks; }
    };
    {
        auto w = std::make_unique<LibrarySyncWindow> (*local.library);
        w->setVisible (true);
        Ticker t;
        t.startTimer (50);
        ASSERT_TRUE (pumpUntil ([&] { return t.ticks >= 6; }));
        EXPECT_EQ (dir.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    const auto trace = dir.file ("ticks.txt");
    korvotest::ScopedEnv env ("KORVO_SYNC_TIMER_TRACE", trace.getFullPathName());
    auto w = std::make_unique<LibrarySyncWindow> (*local.library);
    w->setVisible (true);
    juce::StringArray lines;
    ASSERT_TRUE (pumpUntil ([&]
    {
        // The file is read afresh on each turn until it holds five ticks. trimEnd takes off the
        // last line ending, so that no empty line is counted.
        lines = juce::StringArray::fromLines (trace.loadFileAsString().trimEnd());
        return lines.size() >= 5;
    }));
    double previous = 0.0;
    for (auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        ASSERT_EQ (fields.size(), 2) << line;
        // A line holds the tick's time and its lateness in ms. Ticks at 1000.0 and 1053.2 give the
        // second line a lateness of 53.2 - 50 = 3.2, and 0.01 allows for rounding in the text. The
        // first line has no predecessor, so its lateness is not checked.
        const double at = fields[0].getDoubleValue();
        EXPECT_GT (at, previous) << line;
        // The lateness is the gap since the last tick less the 50 ms interval.
        if (previous > 0.0)
            EXPECT_NEAR (fields[1].getDoubleValue(), at - previous - 50.0, 0.01) << line;
        previous = at;
    }
}
