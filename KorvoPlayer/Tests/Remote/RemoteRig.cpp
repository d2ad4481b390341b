/*
 * Supplies the remote tests with blocking HTTP and raw socket calls, a WebSocket client with its
 * own reader thread, and a rig that joins a small library, an engine and a server. Blocking
 * network work runs on a worker while the calling thread pumps the message loop, because requests
 * post work to that loop and could not be answered if it stood still. The rig fills the library
 * and sets the pointers before it starts the server, and stops the server before it takes them
 * away.
 */
#include "RemoteRig.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace remotetest
{
namespace
{
// Blocks until the answer is complete. A connection or protocol failure becomes status -1 with the
// error text as the body, so a test that compares the status fails with the cause at hand instead
// of by an exception.
Reply doRequest (int port, const Call& call)
{
    Reply reply;
    try
    {
        asio::io_context io;
        tcp::socket socket (io);
        socket.connect (tcp::endpoint (asio::ip::make_address (call.host), (unsigned short) port));
        http::request<http::string_body> req;
        req.method_string (call.method);
        req.target (call.target);
        req.version (11);
        // HTTP/1.1 requires a Host header, so leaving it out lets a test send a request that
        // breaks that rule.
        if (call.sendHost)
            req.set (http::field::host, call.host + ":" + std::to_string (port));
        // set() replaces a field of the same name, so a caller's Host overrides the one above,
        // while a caller's Connection is overridden by the "close" below.
        for (auto& h : call.headers)
            req.set (h.first, h.second);
        req.set (http::field::connection, "close");
        req.body() = call.body;
        // Derives the length header from the body, so it must follow the body's assignment.
        req.prepare_payload();
        http::write (socket, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // 2^40 bytes, in place of the library's much smaller default, which would turn a long
        // media download into a read error.
        parser.body_limit (std::uint64_t (1) << 40);
        // A HEAD answer may announce a length but carries no body, and without this the read would
        // wait for bytes that never come.
        if (call.method == "HEAD")
            parser.skip (true);
        http::read (socket, buffer, parser);
        auto& res = parser.get();
        reply.status = (int) res.result_int();
        // Names are lower-cased so that tests can look them up in one spelling. If a name comes
        // twice, the later value stays.
        for (auto& f : res)
            reply.headers[juce::String (std::string (f.name_string())).toLowerCase().toStdString()] = std::string (f.value());
        reply.body = res.body();
    }
    catch (const std::exception& e)
    {
        reply.status = -1;
        reply.body = e.what();
    }
    return reply;
}
} // namespace

Reply request (int port, const Call& call)
{
    // Port and call are captured by value, so the worker uses nothing of the caller's.
    return onWorker ([port, call] { return doRequest (port, call); });
}

Reply requestHere (int port, const Call& call)
{
    return doRequest (port, call);
}

Reply get (int port, const std::string& target)
{
    Call c;
    c.target = target;
    return request (port, c);
}

Reply send (int port, const std::string& method, const std::string& target, const std::string& body)
{
    Call c;
    c.method = method;
    c.target = target;
    c.body = body;
    return request (port, c);
}

std::string rawExchange (const std::string& host, int port, const std::string& bytes, int timeoutMs)
{
    return onWorker ([=]
    {
        std::string out;
        try
        {
            asio::io_context io;
            tcp::socket socket (io);
            socket.connect (tcp::endpoint (asio::ip::make_address (host), (unsigned short) port));
            // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. The
            // limit holds for each receive, not for the whole exchange.
            struct timeval tv { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
            ::setsockopt (socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
            beast::error_code ec;
            // A write error is not acted on, since the server may answer and close before it has
            // taken all the bytes, and that answer is still wanted.
            asio::write (socket, asio::buffer (bytes), ec);
            char buf[4096];
            for (;;)
            {
                // Called on the descriptor itself, because asio's blocking read would go on
                // waiting when the receive timeout fires.
                auto n = ::recv (socket.native_handle(), buf, sizeof (buf), 0);
                // Zero is an orderly close and a negative value an error or the timeout; each ends
                // the exchange with what has arrived so far.
                if (n <= 0)
                    break;
                out.append (buf, (size_t) n);
            }
        }
        catch (const std::exception&)
        {
        }
        return out;
    });
}

//==================================================================================================
struct WsClient::Impl
{
    // Declared before the stream, which uses it and so must be destroyed first.
    asio::io_context io;
    std::unique_ptr<websocket::stream<tcp::socket>> ws;
    // A second descriptor of the socket, for waking the reader: the socket object itself is the
    // reader's (a close frame makes it close the socket), so the destructor does not touch it.
    int wakeFd = -1;
    std::thread reader;
    // Guards `received`, which the reader appends to while the test thread copies it.
    mutable std::mutex lock;
    std::vector<std::string> received;
};

WsClient::WsClient (int port, const std::string& target, std::vector<std::pair<std::string, std::string>> headers)
    : impl (std::make_unique<Impl>())
{
    // The reader keeps this plain pointer; the destructor joins it before impl is released.
    auto* i = impl.get();
    auto ok = std::async (std::launch::async, [this, i, port, target, headers]
    {
        try
        {
            i->ws = std::make_unique<websocket::stream<tcp::socket>> (i->io);
            i->ws->next_layer().connect (tcp::endpoint (asio::ip::make_address ("127.0.0.1"), (unsigned short) port));
            i->ws->set_option (websocket::stream_base::decorator ([headers] (websocket::request_type& req)
            {
                for (auto& h : headers)
                    req.set (h.first, h.second);
            }));
            websocket::response_type res;
            beast::error_code ec;
            i->ws->handshake (res, "127.0.0.1:" + std::to_string (port), target, ec);
            // Stored even when the upgrade is refused, so that a test can check which status the
            // server gave.
            status = (int) res.result_int();
            return ! ec;
        }
        catch (const std::exception&)
        {
            return false;
        }
    });
    // After 20 seconds the pumping ends, but the get() below still waits for the worker to finish.
    korvotest::runMessageLoopUntil ([&] { return ok.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000);
    if (! ok.get())
        return;
    i->wakeFd = ::dup (i->ws->next_layer().native_handle());
    // Set before the reader starts: set afterwards, it could overwrite the false of a reader that
    // has already ended.
    isOpen = true;
    i->reader = std::thread ([this, i]
    {
        for (;;)
        {
            // A new buffer for each message, since read() appends and would otherwise join them
            // together.
            beast::flat_buffer buffer;
            beast::error_code ec;
            i->ws->read (buffer, ec);
            if (ec)
                break;
            std::lock_guard<std::mutex> l (i->lock);
            i->received.push_back (beast::buffers_to_string (buffer.data()));
        }
        isOpen = false;
    });
}

WsClient::~WsClient()
{
    // Shutting down the duplicate ends the shared connection, so the blocked read fails and the
    // reader leaves its loop. Only after the join is the duplicate closed. If the handshake
    // failed, there is neither a descriptor nor a thread to end.
    if (impl->wakeFd >= 0)
        ::shutdown (impl->wakeFd, SHUT_RDWR);
    if (impl->reader.joinable())
        impl->reader.join();
    if (impl->wakeFd >= 0)
        ::close (impl->wakeFd);
}

std::vector<std::string> WsClient::messages() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->received;
}

bool WsClient::waitFor (std::function<bool (const juce::var&)> pred, size_t from, int timeoutMs)
{
    // Each poll starts again at `from`, so the predicate can see a message many times and should
    // not count its calls.
    return korvotest::runMessageLoopUntil ([&]
    {
        auto all = messages();
        for (size_t k = from; k < all.size(); ++k)
            if (pred (juce::JSON::parse (juce::String (all[k]))))
                return true;
        return false;
    }, timeoutMs);
}

//==================================================================================================
RemoteRig::RemoteRig (bool startServer)
{
    auto music = dir.file ("Music");
    music.createDirectory();
    struct Spec { const char* name; const char* title; const char* artist; const char* album; const char* genre; const char* number; };
    // Two tracks share an artist and an album, the third has its own. The track numbers come in
    // three written forms, and one genre holds a slash, which matters in a URL path.
    const Spec specs[] = {
        { "a.wav", "Song A", "Artist One", "Album X", "Rock", "1" },
        { "b.wav", "Song B", "Artist One", "Album X", "Rock", "2/12" },
        { "c.wav", "Song C", "Artist Two", "Album Y", "Drum/Bass", "07" },
    };
    juce::Array<MusicFile> inserts;
    for (auto& s : specs)
    {
        auto f = music.getChildFile (s.name);
        // 44100 * 4 samples at 44100 Hz are the 4.0 seconds entered as the duration below.
        korvotest::writePositionWav (f, 44100 * 4, 44100.0);
        files.add (f);
        auto m = korvotest::trackFor (f);
        m.title = s.title;
        m.artist = s.artist;
        m.album = s.album;
        m.genre = s.genre;
        m.trackNumber = s.number;
        m.folder = music.getFullPathName();
        m.format = "WAV";
        m.sampleRate = 44100;
        m.numChannels = 2;
        m.duration = 4.0;
        m.fileSize = f.getSize();
        m.modificationTime = f.getLastModificationTime().toMilliseconds();
        m.dateAdded = juce::Time::currentTimeMillis();
        inserts.add (m);
    }
    library = std::make_unique<MusicLibrary>();
    library->openDatabase (dbFile());
    library->setLibraryFolders ({ music });
    library->database->saveFolders ({ music });
    library->commitTrackWrites ("test", inserts, {});
    library->rebuildSummaries();
    library->rebuildPlaylistItems();
    // The history borrows the library's database. The library is declared before it and so is
    // destroyed after it.
    history.setDatabase (library->database.get());

    rig.engine.musicLibrary = library.get();
    rig.engine.libraryDatabase = library->database.get();
    rig.engine.playbackHistory = &history;

    server.library = library.get();
    server.engine = &rig.engine;
    server.history = &history;
    server.formatManager = &rig.engine.formatManager;
    server.pluginManager = &rig.engine.pluginManager;
    server.port = 0;
    server.lanAccess = false;
    // Started last, when everything a request can reach is in place.
    if (startServer)
        server.start (0);
}

void drainMessageThread()
{
    // Shared with the posted callback, which may still run after this function has given up
    // waiting. Posted callbacks run in order, so once the flag is set, whatever was queued earlier
    // has run.
    auto ran = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([ran] { ran->store (true); });
    korvotest::runMessageLoopUntil ([ran] { return ran->load(); }, 20000);
}

RemoteRig::~RemoteRig()
{
    server.stop();
    // What the server's requests posted to the message thread and left there (answered 503 or
    // 504 meanwhile) runs now, while the library and engine it points at are here and the stop
    // keeps its work from running. Left queued, it would run under a later server's start, which
    // clears that, against objects gone with this rig.
    drainMessageThread();
    rig.engine.musicLibrary = nullptr;
    rig.engine.libraryDatabase = nullptr;
    rig.engine.playbackHistory = nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> loadTestPlugin()
{
    // Kept for the whole process, with the formats registered on the first call only.
    static juce::AudioPluginFormatManager formats;
    if (formats.getNumFormats() == 0)
        formats.addDefaultFormats(); // VST3 hosting lives in the compiled module library
    juce::OwnedArray<juce::PluginDescription> types;
    for (auto* format : formats.getFormats())
        format->findAllTypesForFile (types, korvotest::testPluginBundle().getFullPathName());
    if (types.isEmpty())
        return {};
    juce::String error;
    // The error text is dropped; a failed creation shows as a null result, like a missing bundle.
    return formats.createPluginInstance (*types[0], 48000.0, 512, error);
}

juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock mb;
    file.loadFileAsData (mb);
    return juce::SHA256 (mb).toHexString();
}
} // namespace remotetest
