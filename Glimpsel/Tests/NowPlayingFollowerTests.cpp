/*
 * Runs the player follower against a WebSocket server inside the test process, and checks its text
 * reader, change filter and debouncer directly with made-up values. A connected test writes the
 * server's port to the shared settings before it starts the follower, then queues texts and waits
 * for the callback counter to reach a total. The server thread and the test share a queue and
 * flags under one mutex. A wait is met by any count at or above the wanted one, so surplus
 * callbacks show in the exact comparison after stop().
 */
#include "NowPlayingFollower.h"
#include "WidgetTestSupport.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <condition_variable>

using namespace glimpsel;
namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace
{
// Builds the JSON text of a player state; with a null id the track is null and title and artist
// are left out. The strings go in unescaped, so a quote in an argument would break the JSON.
std::string snapshot (const char* id, bool playing, bool favourite = false, bool muted = false, const char* title = "T",
                      const char* artist = "A")
{
    std::string d = id == nullptr ? R"({"track":null,)"
                                  : std::string (R"({"track":{"id":")") + id + R"(","title":")" + title + R"(","artist":")" + artist
                                        + R"(","album":"L","coverArtPath":""},)";
    d += std::string (R"("position":12.5,"duration":100,"isPlaying":)") + (playing ? "true" : "false") + R"(,"isFavorite":)" + (favourite ? "true" : "false")
       + R"(,"isMuted":)" + (muted ? "true" : "false") + "}";
    return R"({"status":"ok","version":"1.0.0","data":)" + d + "}";
}

std::string event (const char* name) { return std::string (R"({"status":"ok","data":{"event":")") + name + R"(","value":"x"}})"; }

// One WebSocket connection at a time on the now-playing route; the test says what to send and
// when to close.
class FakeSocket
{
public:
    FakeSocket() : acceptor (io, tcp::endpoint (asio::ip::make_address ("127.0.0.1"), 0))
    {
        port = acceptor.local_endpoint().port();
        // Started in the body, not in the initialiser list: the mutex, queue and flags the thread
        // uses are declared after it and are not constructed until the initialisers are done.
        thread = std::thread ([this]
        {
            for (;;)
            {
                tcp::socket socket (io);
                beast::error_code ec;
                acceptor.accept (socket, ec);
                if (ec || stopping)
                    return;
                beast::websocket::stream<tcp::socket> ws (std::move (socket));
                // The upgrade request is read by hand so that its target can be recorded;
                // ws.accept then answers this request instead of reading one itself.
                beast::http::request<beast::http::string_body> req;
                beast::flat_buffer buffer;
                beast::http::read (ws.next_layer(), buffer, req, ec);
                if (ec)
                    continue;
                {
                    std::lock_guard<std::mutex> l (lock);
                    targets.push_back (std::string (req.target()));
                    // Counted before the handshake is answered, so a test may go on while the
                    // client is still connecting. A text sent in that gap waits in the outbox.
                    ++connections;
                }
                changed.notify_all();
                ws.accept (req, ec);
                if (ec)
                    continue;
                for (;;)
                {
                    std::unique_lock<std::mutex> l (lock);
                    changed.wait (l, [this] { return ! outbox.empty() || closeNow || stopping; });
                    if (stopping)
                        return;
                    // Texts queued before close() still go out first. The flag is cleared here, or
                    // the next connection would be closed as soon as it had nothing to send.
                    if (closeNow && outbox.empty())
                    {
                        closeNow = false;
                        l.unlock();
                        ws.close (beast::websocket::close_code::normal, ec);
                        break;
                    }
                    const auto text = outbox.front();
                    outbox.erase (outbox.begin());
                    l.unlock();
                    ws.write (asio::buffer (text), ec);
                }
            }
        });
    }

    ~FakeSocket()
    {
        {
            std::lock_guard<std::mutex> l (lock);
            stopping = true;
        }
        changed.notify_all();
        beast::error_code ec;
        acceptor.close (ec);
        thread.join();
    }

    void send (std::string text)
    {
        std::lock_guard<std::mutex> l (lock);
        outbox.push_back (std::move (text));
        changed.notify_all();
    }

    void close()
    {
        std::lock_guard<std::mutex> l (lock);
        closeNow = true;
        changed.notify_all();
    }

    // Counts connections since the server was made, not those open now, so 2 means that the client
    // came back. False on timeout.
    bool waitForConnections (int n, int ms)
    {
        std::unique_lock<std::mutex> l (lock);
        return changed.wait_for (l, std::chrono::milliseconds (ms), [&] { return connections >= n; });
    }

    int port = 0;
    std::vector<std::string> targets;

private:
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> outbox;
    bool closeNow = false, stopping = false;
    int connections = 0;
};

struct Counter
{
    std::mutex lock;
    std::condition_variable cv;
    int count = 0;
    void bump()
    {
        std::lock_guard<std::mutex> l (lock);
        ++count;
        cv.notify_all();
    }
    bool waitFor (int n, int ms)
    {
        std::unique_lock<std::mutex> l (lock);
        return cv.wait_for (l, std::chrono::milliseconds (ms), [&] { return count >= n; });
    }
    int value()
    {
        std::lock_guard<std::mutex> l (lock);
        return count;
    }
};
} // namespace

// The key spells out the state that later comparisons rest on: a1, paused, favourite and muted,
// reads "track a1 paused favourite muted". An ok answer with empty data is still a snapshot, so
// that losing the engine can show as a change.
TEST (WidgetFollower, PushedTextsAreReadForWhatTheFaceShows)
{
    using K = NowPlayingFollower::Reading::Kind;
    struct Case
    {
        std::string text;
        K kind;
        const char* key;
    };
    const Case cases[] = {
        { "", K::ignore, "" }, // before the first broadcast
        { "not json", K::ignore, "" },
        { snapshot ("a1", true), K::snapshot, "track a1 playing" },
        { snapshot ("a1", false, true, true), K::snapshot, "track a1 paused favourite muted" },
        { snapshot (nullptr, false), K::snapshot, "none" },
        { R"({"status":"ok","data":{}})", K::snapshot, "unusable" }, // the engine went away
        { event ("lyricsReady"), K::reload, "" },
        { event ("visualizationEffect"), K::ignore, "" },
    };
    for (const auto& c : cases)
    {
        const auto r = NowPlayingFollower::read (c.text);
        EXPECT_EQ (r.kind, c.kind) << c.text;
        EXPECT_EQ (r.key, c.key) << c.text;
        if (c.kind == K::snapshot && juce::String (c.key).startsWith ("track"))
            EXPECT_EQ (r.position, 12.5) << c.text;
    }
}

TEST (WidgetFollower, ChangesLyricsAndClosesCallBackAndItReconnects)
{
    widgettest::SharedSettings settings;
    FakeSocket server;
    settings.writePort (server.port);
    Counter changes;
    // Declared after the counter, so it is destroyed first and its callback cannot reach a counter
    // that is gone.
    NowPlayingFollower follower ([&] { changes.bump(); });
    follower.start();
    ASSERT_TRUE (server.waitForConnections (1, 5000));
    EXPECT_EQ (server.targets.at (0), "/api/v1/player/nowplaying/ws");

    server.send ("");
    server.send (snapshot ("a1", false));
    ASSERT_TRUE (changes.waitFor (1, 5000));
    // The same state again is no change; each of the four fields is.
    server.send (snapshot ("a1", false));
    server.send (snapshot ("a1", true));
    ASSERT_TRUE (changes.waitFor (2, 5000));
    // Counting on from 2: paused and favourite together make 3, muted 4, the other track 5, the
    // visualization event adds nothing, and lyricsReady makes 6.
    server.send (snapshot ("a1", false, true));
    server.send (snapshot ("a1", false, true, true));
    server.send (snapshot ("b2", false, true, true));
    server.send (event ("visualizationEffect"));
    server.send (event ("lyricsReady"));
    ASSERT_TRUE (changes.waitFor (6, 5000));
    server.send (snapshot ("b2", false, true, true));
    server.close();
    ASSERT_TRUE (changes.waitFor (7, 5000)); // the close
    // Back after the retry pause; the first snapshot of the new connection counts as a change.
    ASSERT_TRUE (server.waitForConnections (2, 5000));
    server.send (snapshot ("b2", false, true, true));
    ASSERT_TRUE (changes.waitFor (8, 5000));
    follower.stop();
    // A wrongly counted empty text, repeated state or ignored event would show here as more than
    // 8; the waits above would let it pass.
    EXPECT_EQ (changes.value(), 8);
}

TEST (WidgetFollower, StopsAtOnceWhetherConnectedOrWaiting)
{
    widgettest::SharedSettings settings;
    settings.writePort (widgettest::unusedPort());
    {
        // With no server on this port, stop() has to cut short a connection attempt or the pause
        // before the next one. The block ends this follower before the port changes.
        NowPlayingFollower follower ([] {});
        follower.start();
        const auto t = juce::Time::getMillisecondCounterHiRes();
        follower.stop();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t, 1000.0);
    }
    FakeSocket server;
    settings.writePort (server.port);
    Counter changes;
    NowPlayingFollower follower ([&] { changes.bump(); });
    follower.start();
    ASSERT_TRUE (server.waitForConnections (1, 5000));
    const auto t = juce::Time::getMillisecondCounterHiRes();
    follower.stop();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t, 1000.0);
    EXPECT_EQ (changes.value(), 0); // stopping is not the player going away
}

TEST (WidgetFollower, ProgressIsNoChangeButAJumpIs)
{
    using Reading = NowPlayingFollower::Reading;
    const auto snap = [] (const char* key, double position, bool playing)
    {
        Reading r;
        r.kind = Reading::Kind::snapshot;
        r.key = key;
        r.position = position;
        r.playing = playing;
        return r;
    };
    struct Step
    {
        Reading reading;
        double at;
        bool change;
    };
    // A playing track is expected at its last position plus the time passed: 10 at 100 gives 11.5
    // at 101.5, so 11.2 is 0.3 s behind and passes, while 40 at 102 does not. Likewise 22 at 162
    // gives 90 at 230. While paused the expected position stands, so 22 after 20.1 is a jump.
    const Step steps[] = {
        { snap ("a playing", 10, true), 100, true },     // the first one
        { snap ("a playing", 10.25, true), 100.25, false },
        { snap ("a playing", 11.2, true), 101.5, false }, // a late snapshot, a little behind
        { snap ("a playing", 40, true), 102, true },      // seek forward
        { snap ("a playing", 20, true), 102.25, true },   // seek back
        { snap ("a paused", 20.1, false), 102.4, true },
        { snap ("a paused", 20.1, false), 160, false },   // paused: the position stands
        { snap ("a paused", 22, false), 161, true },      // a seek while paused
        { snap ("a playing", 22, true), 162, true },
        { snap ("a playing", 90, true), 230, false },     // played to the end
        { snap ("a playing", 0.2, true), 230.3, true },   // the same track started over
        { {}, 231, false },                               // an empty text or another event
    };
    // One filter takes the steps in order and keeps state between them, so moving a step changes
    // what later ones are compared with.
    NowPlayingFollower::ChangeFilter filter;
    for (const auto& s : steps)
        EXPECT_EQ (filter.changes (s.reading, s.at), s.change) << s.reading.key << " " << s.reading.position << " at " << s.at;
    // A reload counts as a change although it carries neither key nor position.
    Reading lyrics;
    lyrics.kind = Reading::Kind::reload;
    EXPECT_TRUE (filter.changes (lyrics, 232));
}

// A radio station keeps its track id while its titles change: each new title or artist is a
// change of the face, the same one again is not.
TEST (WidgetFollower, AStationsNewTitleIsAChange)
{
    struct Step
    {
        const char* title;
        const char* artist;
        bool change;
    };
    const Step steps[] = {
        { "Radio One", "Internet Radio", true },
        { "Radio One", "Internet Radio", false },
        { "First Song", "Some Band", true },
        { "Second Song", "Some Band", true },
        { "Second Song", "Other Band", true },
        { "Second Song", "Other Band", false },
    };
    NowPlayingFollower::ChangeFilter filter;
    double at = 100;
    for (const auto& s : steps)
    {
        const auto r = NowPlayingFollower::read (snapshot ("station", true, false, false, s.title, s.artist));
        // The key is the same in every step, so the filter has to tell title and artist apart by
        // other fields of the reading.
        EXPECT_EQ (r.key, "track station playing");
        // The pushes come without a position that moves: the same 12.5 s each time, read as no jump.
        EXPECT_EQ (filter.changes (r, at), s.change) << s.title << " / " << s.artist;
        // The position stands while the clock moves on, so a repeated title arrives 0.25 s behind
        // the expected position, little enough to pass as a late snapshot.
        at += 0.25;
    }
}

TEST (WidgetFollower, DebounceKeepsTheLastRequest)
{
    ReloadDebouncer d;
    EXPECT_FALSE (d.fire (10));
    d.request (10.0);
    // A later request moves the due time: 10.0 alone would be due at 10.4, but 10.3 puts it at
    // 10.7, 0.4 s after the last one.
    d.request (10.3);
    ASSERT_TRUE (d.due().has_value());
    EXPECT_DOUBLE_EQ (*d.due(), 10.7);
    EXPECT_FALSE (d.fire (10.69));
    // Firing clears the request. The time lies a little past 10.7 so that the rounding of 10.3 +
    // 0.4 cannot decide the result.
    EXPECT_TRUE (d.fire (10.701));
    EXPECT_FALSE (d.fire (11)); // once
    EXPECT_EQ (d.due(), std::nullopt);
}
