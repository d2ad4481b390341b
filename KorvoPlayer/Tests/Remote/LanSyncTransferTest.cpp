/*
 * Tests the sync client and the library sync transfer, from single answers up to whole folders
 * pushed and pulled. FakePeer is a small raw HTTP server whose handler can misbehave at will,
 * which the listing and download tests use; RecordingPeer wraps it to write down the upload
 * requests of runTransfer. The last tests run against the player's own server through RemoteRig.
 * Transfers follow one path: trees are compared by planTransfer, conflicts settled by
 * applyConflictAnswer, and the items carried out by runTransfer, which reports through a shared
 * ProgressState. Upload sessions outlive a test, so tests that count them reset them first.
 */
#include "RemoteRig.h"
#include "Remote/RoutesSync.h"
#include "Support/LongFileNames.h"
#include "UI/LibrarySyncWindow.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

using namespace remotetest;
using Plan = juce::Array<LibrarySyncWindow::PlanItem>;

namespace
{
// A peer that answers whatever the test says, raw, on 127.0.0.1: one request per connection.
// The handler gets the request line's target and the body, and writes the answer itself (it may
// trickle, cut the connection or never answer; `stopping` tells it the test is over).
class FakePeer
{
public:
    struct Exchange
    {
        std::string method, target, body;
    };
    using Handler = std::function<void (const Exchange&, int fd, const std::atomic<bool>& stopping)>;

    // Port 0 is left in the address, so the system picks a free port and getsockname reads it
    // back. The socket already listens before the acceptor thread starts, so a client may connect
    // as soon as the constructor returns. The thread starts last, when the members it uses are all
    // built.
    explicit FakePeer (Handler h) : handler (std::move (h))
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (listener, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        socklen_t len = sizeof (a);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&a), &len);
        port = ntohs (a.sin_port);
        ::listen (listener, 16);
        acceptor = std::thread ([this] { acceptLoop(); });
    }
    ~FakePeer()
    {
        // The order matters: the flag ends the loops, the acceptor is joined first because it
        // alone adds to connections, and the listener is closed when no thread polls it any more.
        // A handler that ignores stopping while it waits would hang the join.
        stopping = true;
        acceptor.join();
        for (auto& t : connections)
            t.join();
        ::close (listener);
    }
    std::vector<Exchange> seen()
    {
        // Connection threads add to the list while a test reads it, so the caller gets a copy
        // taken under the lock and can walk it without holding the lock.
        std::lock_guard<std::mutex> l (lock);
        return exchanges;
    }
    juce::StringArray targets()
    {
        juce::StringArray out;
        for (auto& e : seen())
            out.add (juce::String (e.method + " " + e.target));
        return out;
    }
    int port = 0;

    static void write (int fd, const std::string& bytes)
    {
        size_t at = 0;
        while (at < bytes.size())
        {
            // A client that has had enough closes the connection in mid-answer, which some tests
            // expect. MSG_NOSIGNAL turns that into a failed send instead of a SIGPIPE that would
            // end the test program, and the bytes left are dropped. send may also take fewer bytes
            // than offered, hence the loop.
            const auto n = ::send (fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += (size_t) n;
        }
    }
    static std::string answer (int status, const std::string& body, const std::string& type = "application/json",
                               long long announced = -1)
    {
        // announced overrides the Content-Length, which lets a test lie about it: 50,000 bytes
        // sent with 100,000 announced look like a transfer cut halfway. At -1 the true body size
        // is used.
        return "HTTP/1.1 " + std::to_string (status) + " X\r\nContent-Type: " + type + "\r\nContent-Length: "
               + std::to_string (announced >= 0 ? announced : (long long) body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    static std::string ok (const std::string& data)
    {
        return answer (200, R"({"status":"ok","version":"1.0.0","data":)" + data + R"(,"pagination":{"limit":50,"offset":0,"total":0}})");
    }

private:
    void acceptLoop()
    {
        while (! stopping)
        {
            pollfd p { listener, POLLIN, 0 };
            if (::poll (&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept (listener, nullptr, nullptr);
            // Each connection has its own thread: a handler that does not answer holds up neither
            // later connections nor the acceptor.
            if (fd >= 0)
                connections.emplace_back ([this, fd] { serve (fd); });
        }
    }
    void serve (int fd)
    {
        std::string in;
        char buf[65536];
        size_t headerEnd = std::string::npos;
        long long length = 0;
        while (! stopping)
        {
            // The request is complete at header, blank line and body: a header of 100 bytes with
            // Content-Length 9 needs 100 + 4 + 9 = 113 bytes. Until the blank line is found
            // headerEnd is npos, and the first half of the test keeps the sum from being used.
            if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + (size_t) length)
                break;
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 20) <= 0)
                continue;
            const auto n = ::recv (fd, buf, sizeof (buf), 0);
            if (n <= 0)
                break;
            in.append (buf, (size_t) n);
            // The search result is stored inside the condition, so the header is parsed once, on
            // the read that completes it. Without a Content-Length the length stays 0 and the
            // request ends at the blank line.
            if (headerEnd == std::string::npos && (headerEnd = in.find ("\r\n\r\n")) != std::string::npos)
            {
                const auto lower = juce::String (in.substr (0, headerEnd)).toLowerCase();
                if (lower.contains ("content-length:"))
                    length = lower.fromFirstOccurrenceOf ("content-length:", false, false).trim().getLargeIntValue();
            }
        }
        // A connection that ended before its header was whole is neither recorded nor answered.
        // One that broke off in the body is still passed on, with as much body as came.
        if (headerEnd != std::string::npos)
        {
            Exchange e;
            const auto line = in.substr (0, in.find ("\r\n"));
            e.method = line.substr (0, line.find (' '));
            // The target lies between the first and the last space of the request line: GET /x?a=1
            // HTTP/1.1 gives /x?a=1.
            e.target = line.substr (line.find (' ') + 1, line.rfind (' ') - line.find (' ') - 1);
            e.body = in.substr (headerEnd + 4);
            {
                // Recorded before the handler answers, so a test that has its answer finds the
                // request in seen(). The lock is released before the handler runs, since that may
                // block for the whole test.
                std::lock_guard<std::mutex> l (lock);
                exchanges.push_back (e);
            }
            handler (e, fd, stopping);
        }
        ::shutdown (fd, SHUT_RDWR);
        ::close (fd);
    }

    Handler handler;
    int listener = -1;
    std::atomic<bool> stopping { false };
    std::thread acceptor;
    // Touched by the acceptor thread alone until the destructor has joined it, so it needs no
    // lock, unlike exchanges.
    std::vector<std::thread> connections;
    std::mutex lock;
    std::vector<Exchange> exchanges;
};

std::unique_ptr<LanSyncClient::Client> clientOn (int port) { return LanSyncClient::makeClient ("127.0.0.1", port); }

LanSyncClient::Result answered (int status, const std::string& body)
{
    LanSyncClient::Result r;
    r.answered = true;
    r.status = status;
    r.body.append (body.data(), body.size());
    return r;
}

// Folders end in a slash and files carry their SHA-256, so two equal listings mean the same tree
// with the same contents. Folders count too, which matters where a test compares the number of
// entries. Links are not followed.
juce::StringArray listing (const juce::File& folder)
{
    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        names.add (f.getRelativePathFrom (folder) + (f.isDirectory() ? "/" : " " + sha256Of (f)));
    names.sort (false);
    return names;
}

void writeBytes (const juce::File& f, size_t n, int seed)
{
    f.getParentDirectory().createDirectory();
    // Empty files need their own branch: File::replaceWithData deletes the file when given no
    // bytes.
    if (n == 0)
    {
        f.replaceWithText ({});
        return;
    }
    juce::MemoryBlock b (n);
    // A fixed seed gives the same bytes on each run, and noise rather than one repeated byte makes
    // a lost, doubled or misplaced chunk change the hash.
    juce::Random r (seed);
    for (size_t i = 0; i < n; ++i)
        static_cast<char*> (b.getData())[i] = (char) r.nextInt (256);
    f.replaceWithData (b.getData(), b.getSize());
}

// A peer without the upload sessions of earlier cases, whose library is one folder, PeerMusic,
// in the rig's data folder.
juce::File freshPeerLibrary (RemoteRig& rig)
{
    remote::sync::resetSessionsForTests();
    const auto peerMusic = rig.dir.file ("PeerMusic");
    peerMusic.createDirectory();
    rig.library->setLibraryFolders ({ peerMusic });
    return peerMusic;
}
} // namespace

TEST (LanSyncClient, AnswersAreJudgedAsTheyCame)
{
    const std::string envelope403 = R"({"status":"error","code":403,"message":"Path is outside the library folders"})";
    struct Row { const char* what; LanSyncClient::Result r; juce::String failure; bool hasData; };
    // answered is not set here, the state of a request that got no whole answer. describeFailure
    // then puts the error in square brackets, which sets it apart from a message the peer sent;
    // later tests look for that bracket.
    LanSyncClient::Result cut;
    cut.error = "Connection timed out";
    // An empty failure text does not mean there is data: a 200 whose body is no ok envelope gives
    // no text and no data, so a caller needs both results. A 201 is a failure even with a good
    // envelope, and the word ok has to be in lower case.
    std::vector<Row> rows {
        { "error envelope", answered (403, envelope403), "Path is outside the library folders", false },
        { "HTML error page", answered (502, "<html>bad gateway</html>"), "HTTP 502", false },
        { "empty message", answered (500, R"({"status":"error","message":""})"), "HTTP 500", false },
        { "no answer", cut, "[Connection timed out]", false },
        { "ok envelope", answered (200, R"({"status":"ok","data":[1]})"), "", true },
        { "status in other case", answered (200, R"({"status":"OK","data":[1]})"), "", false },
        { "not an object", answered (200, R"([{"status":"ok"}])"), "", false },
        { "invalid UTF-8", answered (200, "{\"status\":\"ok\",\"data\":\"\xC3\x28\"}"), "", false },
        { "ok envelope on 201", answered (201, R"({"status":"ok","data":[1]})"), "HTTP 201", false },
    };
    for (auto& row : rows)
    {
        EXPECT_EQ (LanSyncClient::describeFailure (row.r), row.failure) << row.what;
        EXPECT_EQ (LanSyncClient::parseOkEnvelope (row.r).isArray(), row.hasData) << row.what;
    }
    // A host name, port 0 and a port past 65535 give no client, while blanks around the address do
    // no harm.
    EXPECT_EQ (LanSyncClient::makeClient ("peer.local", 8080), nullptr);
    EXPECT_EQ (LanSyncClient::makeClient ("10.0.0.1", 0), nullptr);
    EXPECT_EQ (LanSyncClient::makeClient ("10.0.0.1", 70000), nullptr);
    ASSERT_NE (LanSyncClient::makeClient (" 10.0.0.1 ", 9000), nullptr);
}

// What a hostile or broken peer lists: unsafe names dropped one by one, everything that is not a
// capped, shallow "ok" envelope refused as a whole; a peer that never answers is left at once.
TEST (LanSyncClient, ListingsFromHostilePeersAreBoundedAndFiltered)
{
    // Well-formed JSON, but nested so deep that a parser recursing without a limit could run out
    // of stack. It is declared before the peer because the handler refers to it from the peer's
    // threads.
    const auto deep = std::string (100000, '[') + std::string (100000, ']');
    FakePeer peer ([&] (const FakePeer::Exchange& e, int fd, const std::atomic<bool>& stopping)
    {
        const auto& t = e.target;
        if (t.find ("path=%2Fgood") != std::string::npos)
            FakePeer::write (fd, FakePeer::ok (R"([{"rel":"../x","size":1},{"rel":"/abs"},{"rel":"a/../../b"},{"rel":"C:x"},)"
                                               R"({"rel":"a\\..\\..\\b"},{"rel":"a\\b.flac","size":7,"mtime":1700000000123},)"
                                               R"({"rel":""},{"rel":"Disc 1/Café.flac","size":"12x","mtime":5}])"));
        else if (t.find ("path=%2Fdeep") != std::string::npos)
            FakePeer::write (fd, FakePeer::ok (deep));
        else if (t.find ("path=%2Fendless") != std::string::npos)
        {
            // No Content-Length is given, so the client cannot refuse the body by its announced
            // size and has to count what it reads.
            FakePeer::write (fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"status\":\"ok\",\"data\":[");
            // Blanks are valid between JSON tokens, so what stops the read is the cap and not a
            // syntax error.
            const std::string filler (65536, ' ');
            while (! stopping && ::send (fd, filler.data(), filler.size(), MSG_NOSIGNAL) > 0) {}
        }
        else if (t.find ("path=%2Fsilent") != std::string::npos)
            while (! stopping)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        else if (t.find ("path=%2Fwrong") != std::string::npos)
            FakePeer::write (fd, FakePeer::answer (200, R"({"status":"ok","data":{"rel":"a"}})"));
        else
            FakePeer::write (fd, FakePeer::answer (404, R"({"status":"error","code":404,"message":"Not a directory"})"));
    });
    auto client = clientOn (peer.port);

    LanSyncClient::TreeMap tree;
    ASSERT_TRUE (LanSyncClient::fetchRemoteTree (*client, "/good", tree));
    // Two of the eight entries survive. The backslash in a\b.flac becomes a forward slash in the
    // key, and the size "12x" is read as its leading digits, 12.
    ASSERT_EQ (tree.size(), 2u);
    EXPECT_EQ (tree["a/b.flac"], std::make_pair ((juce::int64) 7, (juce::int64) 1700000000123));
    EXPECT_EQ (tree[juce::String::fromUTF8 ("Disc 1/Café.flac")].first, 12);

    // Three ways to fail: nesting too deep, data that is an object instead of an array, and a 404.
    // Both calls have to leave their output empty, so no part of a listing reaches the caller.
    for (auto* bad : { "/deep", "/wrong", "/missing" })
    {
        LanSyncClient::TreeMap t;
        juce::StringArray names;
        EXPECT_FALSE (LanSyncClient::fetchRemoteTree (*client, bad, t)) << bad;
        EXPECT_FALSE (LanSyncClient::fetchRemoteDirList (*client, bad, names)) << bad;
        EXPECT_TRUE (t.empty() && names.isEmpty()) << bad;
    }

    // The endless tree stops at its cap; the list at its smaller one.
    auto r = LanSyncClient::request (*client, "GET", "/api/v1/sync/tree?path=%2Fendless", {}, {}, LanSyncClient::maxTreeBytes);
    // Running into the cap counts as no answer at all, although a 200 status line had arrived; the
    // reason stands in error.
    EXPECT_FALSE (r.answered);
    EXPECT_TRUE (r.error.contains ("larger than")) << r.error;
    juce::StringArray endlessNames;
    EXPECT_FALSE (LanSyncClient::fetchRemoteDirList (*client, "/endless", endlessNames));

    // Silence: the cancel test ends the request within a poll, long before any time-out.
    std::atomic<bool> cancel { false };
    auto silentClient = clientOn (peer.port);
    silentClient->shouldAbort = [&cancel] { return cancel.load(); };
    auto started = juce::Time::getMillisecondCounter();
    std::thread canceller ([&] { std::this_thread::sleep_for (std::chrono::milliseconds (300)); cancel = true; });
    juce::StringArray names;
    EXPECT_FALSE (LanSyncClient::fetchRemoteDirList (*silentClient, "/silent", names));
    canceller.join();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1300u);
}

// A file arrives whole under its name, or not at all: no part file, the old target untouched.
TEST (LanSyncClient, DownloadsLandWholeOrNotAtAll)
{
    const std::string payload (100000, 'p');
    FakePeer peer ([&] (const FakePeer::Exchange& e, int fd, const std::atomic<bool>& stopping)
    {
        const auto& t = e.target;
        if (t.find ("whole") != std::string::npos)
            FakePeer::write (fd, FakePeer::answer (200, payload, "application/octet-stream"));
        else if (t.find ("cut") != std::string::npos)
            FakePeer::write (fd, FakePeer::answer (200, payload.substr (0, 50000), "application/octet-stream", (long long) payload.size()));
        else if (t.find ("longer") != std::string::npos)
            FakePeer::write (fd, FakePeer::answer (200, payload + payload, "application/octet-stream"));
        else if (t.find ("trickle") != std::string::npos)
        {
            FakePeer::write (fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
            // One byte every 5 ms keeps the connection busy: the announced 1,000,000 bytes would
            // take over 80 minutes, so the cancel after 200 ms has to end it.
            while (! stopping && ::send (fd, "x", 1, MSG_NOSIGNAL) > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        else
            FakePeer::write (fd, FakePeer::answer (404, R"({"status":"error","code":404,"message":"File not found"})"));
    });
    korvotest::TempDir dir;
    auto target = dir.file ("in/sub/song.flac");
    auto client = clientOn (peer.port);
    std::atomic<juce::int64> counter { 0 };

    // Neither in nor sub exists yet, so the download has to make them. An empty string means
    // success, and the time passed in is set on the file to the millisecond.
    EXPECT_EQ (LanSyncClient::downloadFileFromRemote (*client, "/m/whole", target, 1600000000456, {}, counter, 100000), "");
    EXPECT_EQ (target.loadFileAsString().length(), 100000);
    EXPECT_EQ (remote::sync::modificationTimeMs (target), 1600000000456);
    EXPECT_EQ (counter.load(), 100000);
    // The good file from the first download is the old target for the rows below; its hash must
    // outlast each failure.
    const auto before = sha256Of (target);

    struct Row { const char* path; bool cancel; juce::String wantContains; };
    for (auto& row : std::vector<Row> {
             { "/m/cut", false, "[" },
             { "/m/longer", false, "larger than" },
             { "/m/missing", false, "File not found" },
             { "/m/trickle", true, "[" },
         })
    {
        std::atomic<bool> cancel { false };
        std::thread canceller;
        if (row.cancel)
            canceller = std::thread ([&] { std::this_thread::sleep_for (std::chrono::milliseconds (200)); cancel = true; });
        const auto error = LanSyncClient::downloadFileFromRemote (*client, row.path, target, 5, [&] { return cancel.load(); }, counter, 100000);
        if (canceller.joinable())
            canceller.join();
        EXPECT_TRUE (error.contains (row.wantContains)) << row.path << ": " << error;
        EXPECT_EQ (sha256Of (target), before) << row.path;
        // Two entries are right: the folder sub and song.flac in it. A part file left behind would
        // be a third.
        EXPECT_EQ (listing (dir.file ("in")).size(), 2) << row.path << " " << listing (dir.file ("in")).joinIntoString (",");
    }
}

// A listing may name any size: one past the free disk space is refused before anything is
// asked or written, and the size the listing gave bounds what is read of an endless body.
TEST (LanSyncClient, ListedSizeAndFreeSpaceBoundTheRead)
{
    FakePeer peer ([] (const FakePeer::Exchange&, int fd, const std::atomic<bool>& stopping)
    {
        FakePeer::write (fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        const std::string block (65536, 'e');
        while (! stopping && ::send (fd, block.data(), block.size(), MSG_NOSIGNAL) > 0)
        {
        }
    });
    korvotest::TempDir dir;
    auto target = dir.file ("in/endless.flac");
    auto client = clientOn (peer.port);
    std::atomic<juce::int64> counter { 0 };

    // asked says whether the peer may see a request at all. The first three sizes have to be
    // refused beforehand; the last, 1,048,576 bytes, is exactly 16 blocks of 65,536, so the read
    // has to stop when the 17th comes in.
    struct Row { const char* what; juce::int64 listed; juce::String wantContains; bool asked; };
    for (auto& row : std::vector<Row> {
             { "2^62 bytes", (juce::int64) 1 << 62, "disk space", false },
             // Twice the free space: other programs may free some while the row runs.
             { "past the free space", dir.get().getBytesFreeOnVolume() * 2 + 1, "disk space", false },
             { "negative", -1, "disk space", false },
             { "1 MiB of an endless body", 1 << 20, "larger than", true },
         })
    {
        const auto before = peer.seen().size();
        // The cancel only bounds the test when a read is not bounded as it should be.
        std::atomic<bool> giveUp { false };
        // Gives up after 300 waits of 50 ms, 15 seconds in all, by setting the flag the download
        // asks.
        std::thread bound ([&] { for (int i = 0; i < 300 && ! giveUp; ++i) std::this_thread::sleep_for (std::chrono::milliseconds (50)); giveUp = true; });
        const auto error = LanSyncClient::downloadFileFromRemote (*client, "/m/endless.flac", target, 0, [&] { return giveUp.load(); }, counter, row.listed);
        // One step does two things: it tells whether the bound had already fired, and it sets the
        // flag so that the bound thread leaves its loop and the join below returns soon.
        const bool gaveUp = giveUp.exchange (true);
        bound.join();
        EXPECT_FALSE (gaveUp) << row.what << ": the read went on until the test gave up";
        EXPECT_TRUE (error.contains (row.wantContains)) << row.what << ": " << error;
        EXPECT_EQ (peer.seen().size() > before, row.asked) << row.what;
        EXPECT_FALSE (target.exists()) << row.what;
        EXPECT_EQ (listing (dir.file ("in")).size(), 0) << row.what;
    }
}

// A peer that trickles a file (a few bytes every second, each resetting the stall limit) is
// given up as a silent one is, after the stall limit, with the same error; the download went on
// for as long as the peer kept trickling, with no overall limit to end it.
TEST (LanSyncClient, ATricklingPeerIsGivenUpAsASilentOne)
{
    FakePeer peer ([] (const FakePeer::Exchange& e, int fd, const std::atomic<bool>& stopping)
    {
        // Both paths get the same header and the same first eight bytes, so the two runs differ in
        // nothing but what follows.
        FakePeer::write (fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000000\r\n\r\nfLaC    ");
        const bool trickle = e.target.find ("trickle") != std::string::npos;
        for (int tick = 0; ! stopping; ++tick)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            // Ticks last 50 ms, so ticks 19, 39 and so on come a second apart and send eight bytes
            // each. The short ticks also let the thread see stopping in time; the silent path just
            // goes on ticking.
            if (trickle && tick % 20 == 19 && ::send (fd, "        ", 8, MSG_NOSIGNAL) <= 0)
                break;
        }
    });
    korvotest::TempDir dir;
    auto target = dir.file ("in/song.flac");
    ASSERT_TRUE (target.getParentDirectory().createDirectory().wasOk() && target.replaceWithText ("old"));
    auto client = clientOn (peer.port);
    std::atomic<juce::int64> counter { 0 };

    juce::StringArray errors;
    for (const auto* path : { "/m/silent.flac", "/m/trickle.flac" })
    {
        // The stall limit is 30 s; the cancel only bounds the test when the download does not end.
        const auto started = juce::Time::getMillisecondCounter();
        const auto error = LanSyncClient::downloadFileFromRemote (*client, path, target, 0,
            [started] { return juce::Time::getMillisecondCounter() - started > 120000; }, counter, 1000000);
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 120000u) << path << ": still downloading when the test gave up";
        // The bracket shows that the transfer failed on its own; [cancelled] is ruled out because
        // that is what the test's own cancel would give.
        EXPECT_TRUE (error.startsWith ("[") && error != "[cancelled]") << path << ": " << error;
        EXPECT_EQ (target.loadFileAsString(), "old") << path;
        EXPECT_EQ (listing (dir.file ("in")).size(), 1) << path;
        errors.add (error);
    }
    EXPECT_EQ (errors[1], errors[0]);
}

TEST (LibrarySyncPlan, CompareNamesTimesAndKeepBoth)
{
    using Tree = LanSyncClient::TreeMap;
    struct Row
    {
        const char* what;
        Tree source, destination;
        juce::StringArray excluded;
        // The number goes before the last dot of the name and starts at 2. A number is passed
        // over, case ignored, when the destination has it, when an earlier item of the plan took
        // it, or when another source file bears it: Song.flac becomes Song (3).flac because Song
        // (2).FLAC is copied too.
        juce::StringArray want; // "rel" for a new file, "rel -> keep-both" for a conflict
        int inSync;
    };
    // A tree maps a relative path to its size and its time in milliseconds. Files match when names
    // agree apart from case, sizes are equal and times lie close: 10000 against 12999 or 7000 is
    // in sync, 10000 against 13001 is not. A match is not planned, just counted in inSync.
    const std::vector<Row> rows {
        { "2,999 ms later is in sync", { { "a.flac", { 100, 10000 } } }, { { "A.FLAC", { 100, 12999 } } }, {}, {}, 1 },
        { "3,001 ms later conflicts", { { "a.flac", { 100, 10000 } } }, { { "A.FLAC", { 100, 13001 } } }, {}, { "a.flac -> a (2).flac" }, 0 },
        { "3,000 ms earlier is in sync", { { "a.flac", { 100, 10000 } } }, { { "a.flac", { 100, 7000 } } }, {}, {}, 1 },
        { "same time, other size", { { "a.flac", { 100, 10000 } } }, { { "a.flac", { 101, 10000 } } }, {}, { "a.flac -> a (2).flac" }, 0 },
        { "the next free number", { { "Music/x.flac", { 1, 0 } } }, { { "Music/x.flac", { 2, 0 } }, { "music/X (2).flac", { 2, 0 } } }, {},
          { "Music/x.flac -> Music/x (3).flac" }, 0 },
        { "no extension", { { "README", { 1, 0 } } }, { { "README", { 2, 0 } } }, {}, { "README -> README (2)" }, 0 },
        { "two dots", { { "x.tar.gz", { 1, 0 } } }, { { "x.tar.gz", { 2, 0 } } }, {}, { "x.tar.gz -> x.tar (2).gz" }, 0 },
        { "a leading dot is all stem", { { "d/.x", { 1, 0 } } }, { { "d/.x", { 2, 0 } } }, {}, { "d/.x -> d/.x (2)" }, 0 },
        { "names differing in case take 2 and 3", { { "A.flac", { 1, 0 } }, { "a.flac", { 1, 0 } } }, { { "a.flac", { 2, 0 } } }, {},
          { "A.flac -> A (2).flac", "a.flac -> a (3).flac" }, 0 },
        { "not the name of another file it copies", { { "Song (2).FLAC", { 5, 0 } }, { "Song.flac", { 1, 0 } } },
          { { "Song.flac", { 2, 0 } } }, {}, { "Song (2).FLAC", "Song.flac -> Song (3).flac" }, 0 },
        { "excluded in lower case, neither planned nor counted", { { "Keep.flac", { 1, 0 } }, { "Skip.FLAC", { 1, 0 } }, { "same.flac", { 1, 0 } } },
          { { "same.flac", { 1, 0 } } }, { "skip.flac", "same.flac" }, { "Keep.flac" }, 0 },
    };
    for (auto& row : rows)
    {
        auto a = LibrarySyncWindow::planTransfer (row.source, row.destination, row.excluded, true);
        juce::StringArray got;
        juce::int64 total = 0;
        for (auto& i : a.items)
        {
            got.add (i.relativePath + (i.conflict ? " -> " + i.keepBothName : juce::String()));
            total += i.size;
            EXPECT_TRUE (i.isPush);
        }
        EXPECT_EQ (got, row.want) << row.what;
        EXPECT_EQ (a.inSync, row.inSync) << row.what;
        EXPECT_EQ (a.totalBytes, total) << row.what;
    }

    Plan plan;
    plan.add ({ "new.flac", true, 1, 0, false, {} });
    plan.add ({ "old.flac", true, 1, 0, true, "old (2).flac" });
    auto names = [] (const Plan& p)
    {
        juce::StringArray s;
        for (auto& i : p)
            s.add (i.relativePath + "|" + i.keepBothName);
        return s.joinIntoString (",");
    };
    // Answer 1 clears the spare name, so the conflicting file goes under its own; 2 keeps both; 3
    // drops conflicts and leaves new files; 0 drops the whole plan.
    EXPECT_EQ (names (LibrarySyncWindow::applyConflictAnswer (plan, 1)), "new.flac|,old.flac|");
    EXPECT_EQ (names (LibrarySyncWindow::applyConflictAnswer (plan, 2)), "new.flac|,old.flac|old (2).flac");
    EXPECT_EQ (names (LibrarySyncWindow::applyConflictAnswer (plan, 3)), "new.flac|");
    EXPECT_EQ (names (LibrarySyncWindow::applyConflictAnswer (plan, 0)), "");
    plan.remove (0);
    EXPECT_TRUE (LibrarySyncWindow::applyConflictAnswer (plan, 3).isEmpty());
}

namespace
{
// A push peer that records each request, answers ok, and lets the test act inside a request.
struct RecordingPeer
{
    std::function<bool (const FakePeer::Exchange&)> fail; // true: answer 500
    std::function<void (const FakePeer::Exchange&)> during;
    // Declared after the two functions, so it is destroyed before them: its destructor joins the
    // threads that call them. Tests set fail and during before the transfer starts, because the
    // threads read them without a lock.
    FakePeer peer { [this] (const FakePeer::Exchange& e, int fd, const std::atomic<bool>&)
    {
        // Runs while the client still waits for its answer, so whatever a test changes here is in
        // place before the client's next step.
        if (during)
            during (e);
        if (fail && fail (e))
            FakePeer::write (fd, FakePeer::answer (500, R"({"status":"error","code":500,"message":"Failed to create part file"})"));
        else
            FakePeer::write (fd, FakePeer::ok ("{}"));
    } };
    // "begin <size>", "chunk <offset> <bytes>", "commit", "abort", by request.
    juce::StringArray conversation()
    {
        juce::StringArray out;
        for (auto& e : peer.seen())
        {
            const juce::String t (e.target);
            const auto route = t.fromFirstOccurrenceOf ("/api/v1/sync/upload/", false, false).upToFirstOccurrenceOf ("?", false, false);
            // Looks for the name after an &, so the first parameter of a query is not found; that
            // one is path in a begin, and size comes later.
            auto param = [&t] (const char* k) { return t.fromFirstOccurrenceOf (juce::String ("&") + k + "=", false, false).upToFirstOccurrenceOf ("&", false, false); };
            if (route == "begin")
                out.add ("begin " + param ("size"));
            else if (route == "chunk")
                out.add ("chunk " + param ("offset") + " " + juce::String ((juce::int64) e.body.size()));
            else
                out.add (route);
        }
        return out;
    }
};

LibrarySyncWindow::PlanItem pushItem (const juce::File& root, const juce::String& rel)
{
    auto f = root.getChildFile (rel);
    // Size and time are read now, not when the file is sent. A file changed after this leaves the
    // plan out of date, which the shrinking case relies on.
    return { rel, true, f.getSize(), remote::sync::modificationTimeMs (f), false, {} };
}
} // namespace

// The upload conversation per file: begin with the size, chunks of 4 MiB at the running
// offset, commit; an abort after anything that failed once begun; errors counted per file.
TEST (LibrarySyncTransfer, UploadConversationsAndTheirFailures)
{
    korvotest::TempDir dir;
    const auto root = dir.file ("src");
    writeBytes (root.getChildFile ("big.bin"), 10 * 1024 * 1024, 1);
    root.getChildFile ("empty.flac").replaceWithText ("");
    writeBytes (root.getChildFile ("shrinks.bin"), 6 * 1024 * 1024, 2);

    auto run = [&] (RecordingPeer& rp, const Plan& items, std::function<bool()> cancelled = [] { return false; })
    {
        auto progress = std::make_shared<LibrarySyncWindow::ProgressState>();
        auto client = clientOn (rp.peer.port);
        auto outcome = LibrarySyncWindow::runTransfer (client.get(), root, "/dst", items, *progress, cancelled);
        return std::make_pair (outcome, progress);
    };

    {
        RecordingPeer rp;
        auto [outcome, progress] = run (rp, { pushItem (root, "big.bin"), pushItem (root, "empty.flac") });
        // The 10,485,760 bytes are two chunks of 4,194,304 and one of 2,097,152, each offset the
        // sum of the chunks before it. An empty file gets a begin and a commit with no chunk
        // between.
        EXPECT_EQ (rp.conversation().joinIntoString (" | "),
                   "begin 10485760 | chunk 0 4194304 | chunk 4194304 4194304 | chunk 8388608 2097152 | commit | begin 0 | commit");
        EXPECT_TRUE (rp.peer.seen()[0].target.find ("path=%2Fdst%2Fbig.bin&") != std::string::npos);
        EXPECT_EQ (progress->doneBytes.load(), 10 * 1024 * 1024);
        EXPECT_EQ (progress->doneFiles.load(), 2);
        EXPECT_EQ (LibrarySyncWindow::describeOutcome (outcome, *progress), juce::translate ("SyncDone"));
    }
    {
        // Shrinking between begin and the last read: a read failure and an abort.
        RecordingPeer rp;
        // Cuts the file after its size was announced as 6,291,456. The first read then finds the
        // nine bytes of "now short", which go out as a chunk; the next finds the end too early, so
        // the upload is aborted and not committed.
        rp.during = [&] (const FakePeer::Exchange& e)
        {
            if (e.target.find ("upload/begin") != std::string::npos)
                root.getChildFile ("shrinks.bin").replaceWithText ("now short");
        };
        auto [outcome, progress] = run (rp, { pushItem (root, "shrinks.bin") });
        EXPECT_EQ (rp.conversation().joinIntoString (" | "), "begin 6291456 | chunk 0 9 | abort");
        EXPECT_EQ (progress->errorCount.load(), 1);
        EXPECT_EQ (progress->lastError, juce::translate ("ErrReadLocalFile"));
    }
    {
        // Cancelled while the second chunk is on its way: abort for that file, nothing after it.
        RecordingPeer rp;
        std::atomic<bool> cancel { false };
        rp.during = [&] (const FakePeer::Exchange& e)
        {
            // That offset belongs to the second chunk. Its request is still finished and recorded,
            // and the cancel is noticed after it, so the third chunk is not sent.
            if (e.target.find ("offset=4194304") != std::string::npos)
                cancel = true;
        };
        auto [outcome, progress] = run (rp, { pushItem (root, "big.bin"), pushItem (root, "empty.flac") }, [&] { return cancel.load(); });
        EXPECT_EQ (rp.conversation().joinIntoString (" | "), "begin 10485760 | chunk 0 4194304 | chunk 4194304 4194304 | abort");
        EXPECT_TRUE (outcome.cancelled);
        EXPECT_EQ (LibrarySyncWindow::describeOutcome (outcome, *progress), juce::translate ("SyncCancelled"));
    }
    {
        // One failure in ten, and a plan path turned unsafe: counted, named, the rest copied.
        Plan items;
        for (int i = 0; i < 10; ++i)
        {
            root.getChildFile ("f" + juce::String (i) + ".flac").replaceWithText ("x");
            items.add (pushItem (root, "f" + juce::String (i) + ".flac"));
        }
        RecordingPeer rp;
        rp.fail = [] (const FakePeer::Exchange& e) { return e.target.find ("upload/begin?path=%2Fdst%2Ff7.flac") != std::string::npos; };
        auto [outcome, progress] = run (rp, items);
        EXPECT_EQ (progress->errorCount.load(), 1);
        // doneFiles counts the files dealt with, failed ones among them: ten here, although one
        // went wrong.
        EXPECT_EQ (progress->doneFiles.load(), 10);
        EXPECT_FALSE (rp.conversation().contains ("abort")) << "a failed begin is not aborted";
        EXPECT_EQ (LibrarySyncWindow::describeOutcome (outcome, *progress),
                   juce::translate ("SyncDone") + "  (1 " + juce::translate ("ErrorSuffix") + ", " + juce::translate ("LastError")
                       + ": f7.flac - Failed to create part file)");

        RecordingPeer rp2;
        // Changes the plan after it was made, so runTransfer has to check both names itself, the
        // relative path and the keep-both name, and not rely on planTransfer.
        items.getReference (3).relativePath = "../f3.flac";
        items.getReference (5).keepBothName = "a/../../f5.flac";
        auto [o2, p2] = run (rp2, items);
        EXPECT_EQ (p2->errorCount.load(), 2);
        EXPECT_EQ (p2->lastError, juce::translate ("ErrUnsafePath"));
        // Eight files of one byte remain, each with begin, chunk and commit. The two refused ones
        // send nothing to the peer.
        EXPECT_EQ (rp2.conversation().size(), 8 * 3);
    }
    auto progress = std::make_shared<LibrarySyncWindow::ProgressState>();
    auto noClient = LibrarySyncWindow::runTransfer (nullptr, root, "/dst", { pushItem (root, "empty.flac") }, *progress, [] { return false; });
    EXPECT_EQ (LibrarySyncWindow::describeOutcome (noClient, *progress), juce::translate ("ConnectFailedHint"));
}

// Push a folder into the player's own server and pull it back: contents and times survive,
// nothing lands outside the destination, no part file stays.
TEST (LibrarySyncTransfer, PushAndPullThroughTheRealServer)
{
    RemoteRig rig;
    const auto peerMusic = freshPeerLibrary (rig);
    korvotest::TempDir local;
    const auto src = local.file ("Album");
    const juce::StringArray names { "Disc 1/01 Intro.flac", juce::String::fromUTF8 ("Disc 1/Café Bar.flac"), "Disc 2/deep/x/empty.flac",
                                    "big.bin", juce::String::fromUTF8 ("ünïcode/ß.flac") };
    for (int i = 0; i < names.size(); ++i)
    {
        auto f = src.getChildFile (names[i]);
        // Sizes and times differ from file to file, and steps of 1,234 ms give times that are not
        // whole seconds, so a time rounded on the way would show.
        writeBytes (f, names[i].contains ("empty") ? 0 : names[i] == "big.bin" ? 10 * 1024 * 1024 : 1000 + (size_t) i, i);
        remote::sync::setModificationTime (f, 1500000000000 + i * 1234);
    }
    // A same-name file already on the peer, kept beside the pushed copy.
    writeBytes (peerMusic.getChildFile ("In/big.bin"), 10, 99);

    auto client = clientOn (rig.port());
    LanSyncClient::TreeMap source, destination;
    LanSyncClient::buildLocalTree (src, source);
    ASSERT_EQ ((int) source.size(), names.size());
    ASSERT_TRUE (onWorker ([&] { return LanSyncClient::fetchRemoteTree (*client, peerMusic.getChildFile ("In").getFullPathName(), destination); }));
    auto analysis = LibrarySyncWindow::planTransfer (source, destination, {}, true);
    ASSERT_EQ (analysis.conflicts, 1);
    auto progress = std::make_shared<LibrarySyncWindow::ProgressState>();
    auto outcome = onWorker ([&]
    {
        // Answer 2 keeps both, so the pushed file lands as big (2).bin, the name the loop below
        // looks for.
        return LibrarySyncWindow::runTransfer (client.get(), src, peerMusic.getChildFile ("In").getFullPathName(),
                                               LibrarySyncWindow::applyConflictAnswer (analysis.items, 2), *progress, [] { return false; });
    });
    EXPECT_TRUE (outcome.connected && ! outcome.cancelled);
    EXPECT_EQ (progress->errorCount.load(), 0) << progress->lastError;

    LanSyncClient::TreeMap pushed;
    LanSyncClient::buildLocalTree (peerMusic.getChildFile ("In"), pushed);
    for (auto& n : names)
    {
        const auto landed = peerMusic.getChildFile ("In").getChildFile (n == "big.bin" ? "big (2).bin" : n);
        EXPECT_EQ (sha256Of (landed), sha256Of (src.getChildFile (n))) << n;
        EXPECT_EQ (remote::sync::modificationTimeMs (landed), remote::sync::modificationTimeMs (src.getChildFile (n))) << n;
    }
    EXPECT_EQ (peerMusic.getChildFile ("In/big.bin").getSize(), 10) << "the peer's own file stays";

    // Pull it back into an empty folder.
    const auto back = local.file ("Back");
    LanSyncClient::TreeMap remoteTree, none;
    ASSERT_TRUE (onWorker ([&] { return LanSyncClient::fetchRemoteTree (*client, peerMusic.getChildFile ("In").getFullPathName(), remoteTree); }));
    // For a pull the peer's tree is the source. The empty destination makes each file new, so the
    // items go to runTransfer with no answer on conflicts.
    auto pull = LibrarySyncWindow::planTransfer (remoteTree, none, {}, false);
    auto pullProgress = std::make_shared<LibrarySyncWindow::ProgressState>();
    onWorker ([&]
    {
        return LibrarySyncWindow::runTransfer (client.get(), back, peerMusic.getChildFile ("In").getFullPathName(), pull.items,
                                               *pullProgress, [] { return false; });
    });
    EXPECT_EQ (pullProgress->errorCount.load(), 0) << pullProgress->lastError;
    // One more than was pushed, as the peer's own big.bin comes along too.
    EXPECT_EQ (pullProgress->doneFiles.load(), names.size() + 1);
    LanSyncClient::TreeMap pulled;
    LanSyncClient::buildLocalTree (back, pulled);
    // Compares names, sizes and times in one go; the listings below add contents and folders.
    EXPECT_EQ (pulled, remoteTree);
    EXPECT_EQ (listing (back), listing (peerMusic.getChildFile ("In")));
    // Nonzero would mean an upload that was begun but neither committed nor aborted.
    EXPECT_EQ (remote::sync::openSessionCount(), 0);
    for (auto& f : local.get().findChildFiles (juce::File::findFiles, true, "*" + juce::String (remote::sync::partSuffix)))
        ADD_FAILURE() << "part file left: " << f.getFullPathName();
}

// Files whose names are near the 255 bytes a name may have go both ways: their part files took
// the whole name plus the part suffix, past what the file system holds, and every such file failed.
TEST (LibrarySyncTransfer, FilesNamedNearTheLimitArePushedAndPulled)
{
    RemoteRig rig;
    const auto peerMusic = freshPeerLibrary (rig);
    korvotest::TempDir local;
    const auto src = local.file ("Album");
    // The first name leaves five bytes up to the limit and the second none, so a suffix added to
    // the whole name, however short, would be too long for it.
    const juce::StringArray names { korvotest::fileNameOfBytes (250, true, ".flac"), korvotest::fileNameOfBytes (255, true, ".flac", 'y') };
    src.createDirectory();
    for (int i = 0; i < names.size(); ++i)
    {
        // Written in place: a save through a temporary file would need a longer name still.
        juce::FileOutputStream out (src.getChildFile (names[i]));
        ASSERT_TRUE (out.openedOk());
        // Lengths of 3000 and 3001 bytes and a shifted pattern keep the two files apart, so a swap
        // would change the hashes. The stream closes at the end of each round, before anything is
        // sent.
        for (int b = 0; b < 3000 + i; ++b)
            out.writeByte ((char) (b * 7 + i));
    }

    auto client = clientOn (rig.port());
    const auto inbox = peerMusic.getChildFile ("In");
    auto progress = std::make_shared<LibrarySyncWindow::ProgressState>();
    onWorker ([&]
    {
        return LibrarySyncWindow::runTransfer (client.get(), src, inbox.getFullPathName(), { pushItem (src, names[0]), pushItem (src, names[1]) },
                                               *progress, [] { return false; });
    });
    EXPECT_EQ (progress->errorCount.load(), 0) << progress->lastError;
    for (auto& n : names)
        EXPECT_EQ (sha256Of (inbox.getChildFile (n)), sha256Of (src.getChildFile (n))) << n;

    const auto back = local.file ("Back");
    LanSyncClient::TreeMap remoteTree, none;
    ASSERT_TRUE (onWorker ([&] { return LanSyncClient::fetchRemoteTree (*client, inbox.getFullPathName(), remoteTree); }));
    auto pull = LibrarySyncWindow::planTransfer (remoteTree, none, {}, false);
    auto pullProgress = std::make_shared<LibrarySyncWindow::ProgressState>();
    onWorker ([&]
    {
        return LibrarySyncWindow::runTransfer (client.get(), back, inbox.getFullPathName(), pull.items, *pullProgress, [] { return false; });
    });
    EXPECT_EQ (pullProgress->errorCount.load(), 0) << pullProgress->lastError;
    // Equal names show that nothing was shortened for good and that no part file is left among
    // them.
    EXPECT_EQ (korvotest::fileNamesIn (back), korvotest::fileNamesIn (src));
    for (auto& n : names)
        EXPECT_EQ (sha256Of (back.getChildFile (n)), sha256Of (src.getChildFile (n))) << n;
    EXPECT_EQ (korvotest::fileNamesIn (inbox), korvotest::fileNamesIn (src)) << "no part file stays on the peer";
    EXPECT_EQ (remote::sync::openSessionCount(), 0);
}

// A commit the peer refuses (a folder holds the name) is reported as before, and the part file
// it would have moved does not stay on the peer; the next file still lands.
TEST (LibrarySyncTransfer, ARefusedCommitLeavesNoPartFileOnThePeer)
{
    remote::sync::resetSessionsForTests();
    RemoteRig rig;
    const auto peerMusic = rig.dir.file ("PeerMusic");
    const auto inbox = peerMusic.getChildFile ("Inbox");
    // The folder is not empty, so a file cannot be moved over it and the commit for dirclash has
    // to fail.
    inbox.getChildFile ("dirclash/inner").createDirectory();
    rig.library->setLibraryFolders ({ peerMusic });
    korvotest::TempDir local;
    const auto src = local.file ("Album");
    writeBytes (src.getChildFile ("dirclash"), 1000, 1);
    writeBytes (src.getChildFile ("fine.flac"), 2000, 2);

    auto client = clientOn (rig.port());
    auto progress = std::make_shared<LibrarySyncWindow::ProgressState>();
    const auto outcome = onWorker ([&]
    {
        return LibrarySyncWindow::runTransfer (client.get(), src, inbox.getFullPathName(), { pushItem (src, "dirclash"), pushItem (src, "fine.flac") },
                                               *progress, [] { return false; });
    });
    EXPECT_EQ (progress->errorCount.load(), 1);
    EXPECT_EQ (LibrarySyncWindow::describeOutcome (outcome, *progress),
               juce::translate ("SyncDone") + "  (1 " + juce::translate ("ErrorSuffix") + ", " + juce::translate ("LastError")
                   + ": dirclash - Failed to move part file into place)");
    EXPECT_TRUE (inbox.getChildFile ("dirclash/inner").isDirectory());
    EXPECT_EQ (sha256Of (inbox.getChildFile ("fine.flac")), sha256Of (src.getChildFile ("fine.flac")));

    for (auto& f : peerMusic.findChildFiles (juce::File::findFiles, true, "*" + juce::String (remote::sync::partSuffix)))
        ADD_FAILURE() << "part file left: " << f.getFullPathName();
    EXPECT_EQ (remote::sync::openSessionCount(), 0);
    // This asks the server itself for the listing, so the answer a client gets is checked as well
    // as the disk.
    const auto listed = get (rig.port(), "/api/v1/sync/list?path=" + LanSyncClient::percentEncode (inbox.getFullPathName()).toStdString());
    EXPECT_EQ (listed.status, 200);
    EXPECT_EQ (listed.body.find (remote::sync::partSuffix), std::string::npos) << listed.body;
}
