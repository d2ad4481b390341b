/*
 * Keeps a WebSocket to the player open on a thread of its own and calls onChange when a message
 * alters what the widget shows. The thread loops in run(): connect, follow until the socket ends,
 * wait, try again. Each message is decoded by read() and judged by a ChangeFilter that lives as
 * long as one connection. The mutex guards the stopping flag and the session pointer, through
 * which stop() reaches a running connection from another thread.
 */
#include "NowPlayingFollower.h"

#include "Utils/SafeFileIO.h"
#include "WidgetAPIClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace glimpsel
{
namespace beast = boost::beast;
namespace asio = boost::asio;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct NowPlayingFollower::Session
{
    asio::io_context io;
};

NowPlayingFollower::NowPlayingFollower (std::function<void()> c) : onChange (std::move (c)) {}

NowPlayingFollower::~NowPlayingFollower()
{
    stop();
}

// Does nothing while a thread exists. After stop() the thread is joined and no longer joinable, so
// following can start again.
void NowPlayingFollower::start()
{
    std::lock_guard<std::mutex> l (lock);
    if (thread.joinable())
        return;
    stopping = false;
    thread = std::thread ([this] { run(); });
}

// Must not be called from onChange: that callback runs on the follower's thread, which would then
// join itself. The flag is set under the lock, so the retry wait in run() cannot miss it.
void NowPlayingFollower::stop()
{
    {
        std::lock_guard<std::mutex> l (lock);
        stopping = true;
        if (session)
            session->io.stop();
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

NowPlayingFollower::Reading NowPlayingFollower::read (const juce::String& text)
{
    Reading r;
    if (text.isEmpty())
        return r;
    juce::var v;
    juce::String error;
    if (! korvo::safeio::parseJson (text, v, error, 32))
        return r;
    const auto& data = v["data"];
    if (auto* o = data.getDynamicObject(); o != nullptr && o->hasProperty ("event"))
    {
        if (o->getProperty ("event").toString() == "lyricsReady")
            r.kind = Reading::Kind::reload;
        return r;
    }
    r.kind = Reading::Kind::snapshot;
    const auto np = WidgetAPIClient::decodeNowPlayingEnvelope (text);
    // These fixed keys make the step from a track to no track, or to an answer that cannot be
    // decoded, count as a change like any other.
    if (! np)
        r.key = "unusable";
    else if (! np->track)
        r.key = "none";
    else
    {
        r.position = np->position;
        r.playing = np->isPlaying;
        r.shown = np->track->title + "\n" + np->track->artist + "\n" + np->track->album;
        r.key = "track " + np->track->id + (np->isPlaying ? " playing" : " paused") + (np->isFavorite ? " favourite" : "")
              + (np->isMuted.value_or (false) ? " muted" : "");
    }
    return r;
}

bool NowPlayingFollower::ChangeFilter::changes (const Reading& r, double now)
{
    if (r.kind == Reading::Kind::ignore)
        return false;
    if (r.kind == Reading::Kind::reload)
        return true;
    // Where playback should be by now. Position 10 stored at second 100 while playing gives 15 at
    // second 105: a reported 15.2 is mere progress, a reported 40 is a jump. While paused the
    // expected position stands still.
    const double expected = position + (playing ? now - at : 0.0);
    // The stored key starts without a value and so differs from every reading: the first snapshot
    // of a connection always counts as a change.
    const bool changed = key != r.key || shown != r.shown || std::abs (r.position - expected) > jumpSeconds;
    // Stored for unchanged snapshots too, so small clock differences are measured from the latest
    // one and do not add up.
    key = r.key;
    shown = r.shown;
    position = r.position;
    playing = r.playing;
    at = now;
    return changed;
}

bool NowPlayingFollower::connectAndFollow()
{
    const auto port = WidgetAPIClient::port();
    if (port < 1 || port > 65535)
        return false;
    auto s = std::make_shared<Session>();
    {
        std::lock_guard<std::mutex> l (lock);
        // Checked under the same lock that publishes the session. A stop() before this point is
        // seen here; a later one finds the session and stops its io_context, and run() on a
        // stopped context returns at once.
        if (stopping)
            return false;
        session = s;
    }
    bool connected = false;
    ChangeFilter filter;
    websocket::stream<beast::tcp_stream> ws (s->io);
    beast::flat_buffer buffer;
    ws.read_message_max (maxMessageBytes);

    // One read is outstanding at a time, and each handler starts the next. After an error none is
    // started, so the context runs out of work and io.run() returns. The handlers capture locals
    // by reference, which holds because they run only inside that call.
    std::function<void()> readNext = [&]
    {
        ws.async_read (buffer, [&] (beast::error_code ec, size_t)
        {
            if (ec)
                return;
            const auto text = juce::String::fromUTF8 ((const char*) buffer.data().data(), (int) buffer.size());
            // Without this the next message would be appended to the one just handled.
            buffer.consume (buffer.size());
            if (filter.changes (read (text), systemNow()))
                onChange();
            readNext();
        });
    };

    const tcp::endpoint endpoint (asio::ip::make_address ("127.0.0.1"), (unsigned short) port);
    // This deadline spans both the connect and the handshake.
    beast::get_lowest_layer (ws).expires_after (std::chrono::seconds (WidgetAPIClient::timeoutSeconds));
    beast::get_lowest_layer (ws).async_connect (endpoint, [&] (beast::error_code ec)
    {
        if (ec)
            return;
        ws.async_handshake ("127.0.0.1:" + std::to_string (port), "/api/v1/player/nowplaying/ws", [&] (beast::error_code hec)
        {
            if (hec)
                return;
            connected = true;
            // The server may stay silent for as long as nothing changes.
            beast::get_lowest_layer (ws).expires_never();
            ws.set_option (websocket::stream_base::timeout { std::chrono::seconds (WidgetAPIClient::timeoutSeconds), websocket::stream_base::none(), false });
            readNext();
        });
    });
    s->io.run();
    {
        std::lock_guard<std::mutex> l (lock);
        session.reset();
    }
    return connected;
}

void NowPlayingFollower::run()
{
    for (;;)
    {
        const bool hadConnection = connectAndFollow();
        std::unique_lock<std::mutex> l (lock);
        if (hadConnection && ! stopping)
        {
            // The lock is released for the callback, so stop() can set its flag meanwhile; the
            // wait below then returns at once.
            l.unlock();
            onChange(); // the socket closed: the player may be gone
            l.lock();
        }
        if (wake.wait_for (l, std::chrono::seconds (retrySeconds), [this] { return stopping; }))
            return;
    }
}
} // namespace glimpsel
