/*
 * Checks the HTTP client through which the widgets reach the player on the loopback address: how
 * it finds the port, what it accepts as an answer, and that it fails within bounded time and
 * memory. Most tests start a fake server, write its port through SharedSettings, call the client
 * and then compare the result with the requests the server logged. The settings file is the state
 * they share, and the client reads it anew for each request, so the port has to be written after
 * the server is up and before the call.
 */
#include "WidgetAPIClient.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace widgettest;
using API = WidgetAPIClient;

namespace
{
// filePath is a member the decoding test never asks for; a track that carries it must still
// decode.
const char* kTrack = R"({"id":"ab12","title":"Song","artist":"Band","album":"LP","coverArtPath":"/api/v1/artwork/track/ab12","filePath":"/x.flac"})";

// data is pasted in as it is, without escaping or checking, so a case can put any JSON value
// there.
std::string envelope (const std::string& data) { return R"({"status":"ok","version":"1","data":)" + data + "}"; }

// The handler runs later, when the arguments of this call are gone, so it keeps its own copies of
// the status and the body.
FakePlayer::Handler answer (int status, std::string body)
{
    return [status, body] (const httplib::Request&, httplib::Response& res)
    {
        res.status = status;
        res.set_content (body, "application/json");
    };
}

// The steady clock does not jump when the system time is set, so the limits in the tests below
// hold.
double secondsSince (std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t).count();
}

// Resident memory of this process as Linux reports it in /proc. The result is 0 if the file or the
// VmRSS entry is not there.
long residentKiB()
{
    std::ifstream in ("/proc/self/status");
    std::string key;
    long value = 0;
    // Reads word by word: the number wanted is the word right after the key, and all other words
    // are passed over.
    while (in >> key)
        if (key == "VmRSS:" && in >> value)
            return value;
    return 0;
}
} // namespace

TEST (WidgetPort, ReadFromTheSharedFileEveryTime)
{
    SharedSettings settings;
    struct Case
    {
        const char* file; // nullptr: no file
        // 64 bits wide, because the last case has a port that does not fit in 32.
        juce::int64 port;
        const char* baseURL;
    };
    // Only a whole JSON number from 1 up is taken as the port. Text, fractions, true, broken JSON
    // and an array all fall back to 8080, as does a missing file. A number above 65535 is kept as
    // read, but the base URL then points at no server. 4294967377 is 2^32 + 81, so cutting it to
    // 32 bits would turn it into port 81.
    const Case cases[] = {
        { nullptr, 8080, "http://127.0.0.1:8080" },
        { "{}", 8080, "http://127.0.0.1:8080" },
        { R"({"korvoHttpPort": 9090})", 9090, "http://127.0.0.1:9090" },
        { R"({"korvoHttpPort": 1})", 1, "http://127.0.0.1:1" },
        { R"({"korvoHttpPort": 0})", 8080, "http://127.0.0.1:8080" },
        { R"({"korvoHttpPort": -1})", 8080, "http://127.0.0.1:8080" },
        { R"({"korvoHttpPort": "9090"})", 8080, "http://127.0.0.1:8080" },
        { R"({"korvoHttpPort": 9090.5})", 8080, "http://127.0.0.1:8080" },
        { R"({"korvoHttpPort": true})", 8080, "http://127.0.0.1:8080" },
        { R"({"korvoHttpPort": 9090)", 8080, "http://127.0.0.1:8080" },
        { "\x89PNG garbage", 8080, "http://127.0.0.1:8080" },
        { R"([9090])", 8080, "http://127.0.0.1:8080" },
        { R"({"korvoHttpPort": 65535})", 65535, "http://127.0.0.1:65535" },
        { R"({"korvoHttpPort": 65536})", 65536, "file:///dev/null" },
        { R"({"korvoHttpPort": 4294967377})", 4294967377, "file:///dev/null" },
    };
    for (const auto& c : cases)
    {
        // The file of the case before is still there, so a case without a file has to remove it.
        if (c.file == nullptr)
            settings.remove();
        else
            settings.writeRaw (c.file);
        EXPECT_EQ (API::port(), c.port) << (c.file ? c.file : "(no file)");
        EXPECT_EQ (API::baseURL(), juce::String (c.baseURL)) << (c.file ? c.file : "(no file)");
    }
}

// A player whose move into its configuration folder failed keeps writing the file of the old
// layout; the current one wins when both are there.
TEST (WidgetPort, TheOldLayoutsFileIsReadOnlyWithoutTheCurrentOne)
{
    SharedSettings settings;
    const juce::File config (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    // The two folder names differ only in case, so this test needs a file system that tells them
    // apart.
    const auto current = config.getChildFile ("KorvoPlayer/shared.json");
    const auto old = config.getChildFile ("korvoplayer/shared.json");
    struct Case
    {
        juce::int64 currentPort, oldPort; // 0: no file
        juce::int64 expected;
    };
    // With neither file the default 8080 applies; 9191 from the old file counts only in the second
    // case, where it is alone.
    const Case cases[] = { { 0, 0, 8080 }, { 0, 9191, 9191 }, { 9292, 9191, 9292 }, { 9292, 0, 9292 } };
    for (const auto& c : cases)
    {
        for (const auto& [file, port] : { std::pair { current, c.currentPort }, std::pair { old, c.oldPort } })
        {
            // Deleted even when the port is 0, so that nothing from the case before decides this
            // one.
            file.deleteFile();
            if (port != 0)
            {
                ASSERT_TRUE (file.getParentDirectory().createDirectory());
                ASSERT_TRUE (file.replaceWithText ("{\"korvoHttpPort\": " + juce::String (port) + "}"));
            }
        }
        EXPECT_EQ (API::port(), c.expected) << c.currentPort << " " << c.oldPort;
    }
}

TEST (WidgetPort, AChangedPortTakesEffectAtTheNextRequest)
{
    SharedSettings settings;
    FakePlayer a (answer (200, "{}")), b (answer (200, "{}"));
    settings.writePort (a.port());
    EXPECT_TRUE (API::post ("/api/v1/player/next"));
    settings.writePort (b.port());
    EXPECT_TRUE (API::post ("/api/v1/player/next"));
    // One request at each server shows that the first port was not remembered for the second call.
    EXPECT_EQ (a.requests().size(), 1u);
    EXPECT_EQ (b.requests().size(), 1u);
}

TEST (WidgetPort, APortAbove65535FailsEveryRequestWithoutWrapping)
{
    SharedSettings settings;
    // 65536 + p would reach p if the port were truncated to 16 bits.
    FakePlayer fake (answer (200, envelope (R"({"track":null,"position":0,"duration":0,"isPlaying":false,"isFavorite":false})")));
    settings.writePort (65536 + fake.port());
    const auto np = API::fetchNowPlaying();
    EXPECT_FALSE (np);
    // An impossible port is reported like a player that is not there, not like a bad answer.
    EXPECT_EQ (np.error, API::APIError::appNotRunning);
    EXPECT_FALSE (API::post ("/api/v1/player/toggle"));
    EXPECT_FALSE (API::postJSON ("/api/v1/player/seek", juce::JSON::parse (R"({"position":1})")));
    EXPECT_FALSE (API::fetchLyrics());
    EXPECT_FALSE (API::fetchArtwork ("/api/v1/artwork/track/ab12"));
    // The fake would have answered the now-playing request with a valid record, so the empty log
    // is what proves that no call reached it.
    EXPECT_TRUE (fake.requests().empty());
}

TEST (WidgetNowPlaying, DecodesStrictly)
{
    SharedSettings settings;
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        std::optional<API::APIError> error; // nullopt: decodes
    };
    // Bare members without braces, so that a case can put others before or after them.
    const std::string base = R"("position":12,"duration":200.5,"isPlaying":true,"isFavorite":false)";
    // Position and duration must be numbers and the flags real booleans, so 1 does not pass for
    // true. track and isMuted may be missing or null, but one of the wrong shape spoils the whole
    // answer. The status must be exactly "ok" and the HTTP code exactly 200, so even 201 with a
    // good body fails. The nested case is well-formed JSON with 200 arrays inside each other and
    // is refused for its depth. The last case pads with maxJsonBytes characters, so the envelope
    // around them takes it over the limit.
    const Case cases[] = {
        { "full", 200, envelope (std::string ("{\"track\":") + kTrack + "," + base + ",\"isMuted\":true,\"volume\":0.5}"), std::nullopt },
        { "track null, no isMuted", 200, envelope ("{\"track\":null," + base + "}"), std::nullopt },
        { "no track", 200, envelope ("{" + base + "}"), std::nullopt },
        { "isMuted null", 200, envelope ("{" + base + ",\"isMuted\":null}"), std::nullopt },
        { "isMuted 1", 200, envelope ("{" + base + ",\"isMuted\":1}"), API::APIError::badResponse },
        { "isPlaying 1", 200, envelope (R"({"position":1,"duration":2,"isPlaying":1,"isFavorite":false})"), API::APIError::badResponse },
        { "position text", 200, envelope (R"({"position":"1","duration":2,"isPlaying":true,"isFavorite":false})"), API::APIError::badResponse },
        { "position null", 200, envelope (R"({"position":null,"duration":2,"isPlaying":true,"isFavorite":false})"), API::APIError::badResponse },
        { "duration missing", 200, envelope (R"({"position":1,"isPlaying":true,"isFavorite":false})"), API::APIError::badResponse },
        { "isFavorite missing", 200, envelope (R"({"position":1,"duration":2,"isPlaying":true})"), API::APIError::badResponse },
        { "track without album", 200, envelope (R"({"track":{"id":"a","title":"","artist":"","coverArtPath":""},)" + base + "}"), API::APIError::badResponse },
        { "track id number", 200, envelope (R"({"track":{"id":1,"title":"","artist":"","album":"","coverArtPath":""},)" + base + "}"), API::APIError::badResponse },
        { "track not an object", 200, envelope (R"({"track":"x",)" + base + "}"), API::APIError::badResponse },
        { "status error", 200, R"({"status":"error","code":500,"message":"x","data":{)" + base + "}}", API::APIError::badResponse },
        { "status OK", 200, R"({"status":"OK","data":{)" + base + "}}", API::APIError::badResponse },
        { "status missing", 200, R"({"data":{)" + base + "}}", API::APIError::badResponse },
        { "data missing", 200, R"({"status":"ok"})", API::APIError::badResponse },
        { "data null", 200, R"({"status":"ok","data":null})", API::APIError::badResponse },
        { "data array", 200, R"({"status":"ok","data":[1]})", API::APIError::badResponse },
        { "not JSON", 200, "<html>", API::APIError::badResponse },
        { "empty", 200, "", API::APIError::badResponse },
        { "deeply nested", 200, envelope ("{" + base + ",\"x\":" + std::string (200, '[') + std::string (200, ']') + "}"), API::APIError::badResponse },
        { "201", 201, envelope ("{" + base + "}"), API::APIError::badResponse },
        { "404", 404, envelope ("{" + base + "}"), API::APIError::badResponse },
        { "500", 500, "{}", API::APIError::badResponse },
        { "over 1 MiB", 200, envelope ("{" + base + ",\"pad\":\"" + std::string (API::maxJsonBytes, 'x') + "\"}"), API::APIError::badResponse },
    };
    for (const auto& c : cases)
    {
        FakePlayer fake (answer (c.status, c.body));
        settings.writePort (fake.port());
        const auto r = API::fetchNowPlaying();
        EXPECT_EQ (r.value.has_value(), ! c.error.has_value()) << c.name;
        // The line above already reports a case that decoded against expectation; the error is
        // compared only when there is one on both sides.
        if (c.error && ! r)
            EXPECT_EQ (r.error, *c.error) << c.name;
        const auto reqs = fake.requests();
        // Exactly one, so a bad answer is not asked for again. The assertion stops the test before
        // reqs[0] is read from an empty list.
        ASSERT_EQ (reqs.size(), 1u) << c.name;
        EXPECT_EQ (reqs[0].method, "GET");
        EXPECT_EQ (reqs[0].path, "/api/v1/player/nowplaying");
        EXPECT_TRUE (reqs[0].body.empty());
        EXPECT_FALSE (reqs[0].headers.count ("Content-Type"));
        EXPECT_FALSE (reqs[0].headers.count ("Authorization"));
        EXPECT_FALSE (reqs[0].headers.count ("Cookie"));
    }

    // The players of the loop are gone, so a new one serves the full record. Rows 0 and 1 are used
    // by index from here on and must stay at the top of the table.
    FakePlayer fake (answer (200, cases[0].body));
    settings.writePort (fake.port());
    const auto full = API::fetchNowPlaying();
    ASSERT_TRUE (full);
    ASSERT_TRUE (full.value->track);
    EXPECT_EQ (full.value->track->id, "ab12");
    EXPECT_EQ (full.value->track->album, "LP");
    EXPECT_EQ (full.value->track->coverArtPath, "/api/v1/artwork/track/ab12");
    EXPECT_EQ (full.value->position, 12.0);
    EXPECT_EQ (full.value->duration, 200.5);
    EXPECT_TRUE (full.value->isPlaying);
    EXPECT_FALSE (full.value->isFavorite);
    EXPECT_EQ (full.value->isMuted, std::optional<bool> (true));

    // Decodes the text directly, without a server. A missing isMuted stays empty here and does not
    // become false.
    const auto none = API::decodeNowPlayingEnvelope (cases[1].body);
    ASSERT_TRUE (none);
    EXPECT_FALSE (none->track);
    EXPECT_FALSE (none->isMuted);
}

TEST (WidgetLyrics, OnlyARealListOfLinesCounts)
{
    SharedSettings settings;
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        size_t lines; // 0: absent
    };
    // Lines count only if hasLyrics is the boolean true, the list is not empty and each line has a
    // text and a numeric time. Every other answer gives the same absent result, with no error to
    // tell them apart.
    const Case cases[] = {
        { "two lines", 200, envelope (R"({"hasLyrics":true,"lines":[{"time":1,"text":"a"},{"time":2.5,"text":"b"}]})"), 2 },
        { "empty list", 200, envelope (R"({"hasLyrics":true,"lines":[]})"), 0 },
        { "hasLyrics false", 200, envelope (R"({"hasLyrics":false,"lines":[{"time":1,"text":"a"}]})"), 0 },
        { "line without text", 200, envelope (R"({"hasLyrics":true,"lines":[{"time":1}]})"), 0 },
        { "time as text", 200, envelope (R"({"hasLyrics":true,"lines":[{"time":"1","text":"a"}]})"), 0 },
        { "hasLyrics 1", 200, envelope (R"({"hasLyrics":1,"lines":[{"time":1,"text":"a"}]})"), 0 },
        { "lines missing", 200, envelope (R"({"hasLyrics":true})"), 0 },
        { "status error", 200, R"({"status":"error","data":{"hasLyrics":true,"lines":[{"time":1,"text":"a"}]}})", 0 },
        { "404", 404, envelope (R"({"hasLyrics":true,"lines":[{"time":1,"text":"a"}]})"), 0 },
        { "garbage", 200, "\x01\x02", 0 },
    };
    for (const auto& c : cases)
    {
        FakePlayer fake (answer (c.status, c.body));
        settings.writePort (fake.port());
        const auto lines = API::fetchLyrics();
        EXPECT_EQ (lines ? lines->size() : 0u, c.lines) << c.name;
        // Only the first case should return lines, and it has two, so index 1 exists. It also
        // holds the fractional time 2.5.
        if (lines)
            EXPECT_EQ ((*lines)[1], (API::LyricLine { 2.5, "b" }));
        const auto reqs = fake.requests();
        ASSERT_EQ (reqs.size(), 1u);
        EXPECT_EQ (reqs[0].method, "GET");
        EXPECT_EQ (reqs[0].path, "/api/v1/player/lyrics");
    }
}

TEST (WidgetArtwork, ResolvesThePathOnTheLoopbackPortAndReturnsTheBytes)
{
    SharedSettings settings;
    static const char raw[] = "\x89PNG\r\n\x1a\n\0\0binary";
    // The length is given because the data contains NUL bytes, at which a plain C string would
    // end. The 1 taken off is the terminator of the literal.
    const std::string bytes (raw, sizeof raw - 1);
    FakePlayer fake ([&] (const httplib::Request& req, httplib::Response& res)
    {
        // 201 sends the same bytes as 200, so that case shows that the status alone decides.
        res.status = req.path == "/created" ? 201 : req.path == "/missing" ? 404 : 200;
        res.set_content (bytes, "text/plain"); // the content type does not matter
    });
    settings.writePort (fake.port());
    const auto port = juce::String (fake.port());

    struct Case
    {
        juce::String path;
        const char* requested; // nullptr: no request
        bool returned;
    };
    // A path with or without its leading slash, a full http URL and the form that starts with two
    // slashes all lead to the player's own port. Another host, https or a file URL is turned down
    // before the player sees a request.
    const Case cases[] = {
        { "", nullptr, false },
        { "/api/v1/artwork/track/ab12", "/api/v1/artwork/track/ab12", true },
        { "api/v1/artwork/track/cd34", "/api/v1/artwork/track/cd34", true },
        { "http://127.0.0.1:" + port + "/full/url", "/full/url", true },
        { "//127.0.0.1:" + port + "/network/path", "/network/path", true },
        { "http://192.0.2.1:" + port + "/elsewhere", nullptr, false },
        { "https://127.0.0.1:" + port + "/tls", nullptr, false },
        { "file:///etc/passwd", nullptr, false },
        { "/created", "/created", false },
        { "/missing", "/missing", false },
    };
    // The server keeps one log for all cases. This is its length so far, so a case must add
    // exactly one request or none.
    size_t seen = 0;
    for (const auto& c : cases)
    {
        const auto result = API::fetchArtwork (c.path);
        EXPECT_EQ (result.has_value(), c.returned) << c.path;
        if (result)
            EXPECT_EQ (std::string ((const char*) result->getData(), result->getSize()), bytes);
        const auto reqs = fake.requests();
        if (c.requested == nullptr)
        {
            EXPECT_EQ (reqs.size(), seen) << c.path;
            continue;
        }
        ASSERT_EQ (reqs.size(), seen + 1) << c.path;
        EXPECT_EQ (reqs.back().method, "GET");
        EXPECT_EQ (reqs.back().path, c.requested);
        seen = reqs.size();
    }
}

TEST (WidgetCommands, PostAndPostJSONReportA2xxStatus)
{
    SharedSettings settings;
    FakePlayer fake ([] (const httplib::Request& req, httplib::Response& res)
    {
        // 204 and 200 are successes; 404, 500 and 302 are not, so a redirect counts as a refusal.
        res.status = req.path == "/api/v1/player/next" ? 204 : req.path == "/api/v1/player/mute" ? 404
                   : req.path == "/api/v1/player/previous" ? 500 : req.path == "/api/v1/player/favorite/toggle" ? 302 : 200;
        // A 204 reply has no body, so the case for next shows that the client does not need one.
        if (res.status == 200)
            res.set_content (R"({"status":"ok","data":{}})", "application/json");
    });
    settings.writePort (fake.port());

    struct Case
    {
        const char* path;
        bool ok;
    };
    const Case cases[] = {
        { "/api/v1/player/toggle", true },
        { "/api/v1/player/next", true },
        { "/api/v1/player/mute", false },
        { "/api/v1/player/previous", false },
        { "/api/v1/player/favorite/toggle", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (API::post (c.path), c.ok) << c.path;

    // The object is reference counted and the var below takes it over, so it must not be deleted
    // by hand.
    auto* body = new juce::DynamicObject();
    body->setProperty ("position", 42.5);
    EXPECT_TRUE (API::postJSON ("/api/v1/player/seek", juce::var (body)));

    const auto reqs = fake.requests();
    // The calls ran one after another, so the log has the order of the table with the seek last.
    // The size is asserted because the loop indexes the log.
    ASSERT_EQ (reqs.size(), std::size (cases) + 1);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        EXPECT_EQ (reqs[i].method, "POST");
        EXPECT_EQ (reqs[i].path, cases[i].path);
        EXPECT_TRUE (reqs[i].body.empty());
        EXPECT_FALSE (reqs[i].headers.count ("Content-Type"));
        EXPECT_FALSE (reqs[i].headers.count ("Authorization"));
        EXPECT_FALSE (reqs[i].headers.count ("Cookie"));
    }
    const auto& seek = reqs.back();
    EXPECT_EQ (seek.method, "POST");
    EXPECT_EQ (seek.path, "/api/v1/player/seek");
    auto it = seek.headers.find ("Content-Type");
    // Stops the test here if the header is missing, since the next line reads through the
    // iterator.
    ASSERT_NE (it, seek.headers.end());
    EXPECT_EQ (it->second, "application/json");
    // The body is compared as parsed JSON, so spacing and number format do not matter. It must
    // hold the position alone, as a number and not as text.
    const auto sent = juce::JSON::parse (juce::String (seek.body));
    ASSERT_NE (sent.getDynamicObject(), nullptr);
    EXPECT_EQ (sent.getDynamicObject()->getProperties().size(), 1);
    EXPECT_TRUE (sent["position"].isDouble());
    EXPECT_EQ ((double) sent["position"], 42.5);
}

TEST (WidgetNotRunning, NothingOnThePortFailsAtOnce)
{
    SharedSettings settings;
    settings.writePort (unusedPort());
    const auto start = std::chrono::steady_clock::now();
    const auto np = API::fetchNowPlaying();
    EXPECT_FALSE (np);
    EXPECT_EQ (np.error, API::APIError::appNotRunning);
    EXPECT_FALSE (API::post ("/api/v1/player/toggle"));
    EXPECT_FALSE (API::fetchLyrics());
    EXPECT_FALSE (API::fetchArtwork ("/api/v1/artwork/track/ab12"));
    // Four calls together stay below a single five-second timeout, so none of them can have waited
    // one out.
    EXPECT_LT (secondsSince (start), 4.0);
}

TEST (WidgetNotRunning, AServerThatNeverAnswersFailsAfterFiveSeconds)
{
    SharedSettings settings;
    RawServer silent (std::nullopt);
    settings.writePort (silent.port());
    const auto start = std::chrono::steady_clock::now();
    const auto np = API::fetchNowPlaying();
    const double took = secondsSince (start);
    EXPECT_FALSE (np);
    EXPECT_EQ (np.error, API::APIError::appNotRunning);
    // The lower bound shows that the client really waited: a refused connection would have failed
    // much sooner. Both failures give the same appNotRunning.
    EXPECT_GE (took, 4.5);
    EXPECT_LE (took, 6.5); // 5 s and a margin for a loaded machine
    std::cout << "[ figure ] silent server: fetchNowPlaying failed after " << took << " s\n";
}

TEST (WidgetPortHolder, GarbageAndHugeBodiesFailWithBoundedMemory)
{
    SharedSettings settings;
    {
        static constexpr char garbageReply[] = "\x00\xff garbage that is no HTTP reply\r\n\r\n";
        RawServer garbage (std::string (garbageReply, sizeof (garbageReply) - 1)); // the leading NUL included
        settings.writePort (garbage.port());
        // All four kinds of call must come back with a failure when the reply is not HTTP at all.
        EXPECT_FALSE (API::fetchNowPlaying());
        EXPECT_FALSE (API::fetchLyrics());
        EXPECT_FALSE (API::fetchArtwork ("/a"));
        EXPECT_FALSE (API::post ("/api/v1/player/next"));
    }
    {
        // Declares a gigabyte and sends part of it.
        RawServer liar (std::string ("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n") + std::string (1000, 'x'));
        // Only 1000 of the 1073741824 declared bytes arrive, and a body cut short must not count
        // as an answer.
        settings.writePort (liar.port());
        EXPECT_FALSE (API::fetchNowPlaying());
        EXPECT_FALSE (API::fetchArtwork ("/a"));
    }

    // Streams up to 1 GB as long as the client reads.
    std::atomic<size_t> sent { 0 };
    // sent is atomic because the server's thread adds to it while the test reads it, and it is
    // declared before the server so that it outlives it.
    FakePlayer flood ([&] (const httplib::Request&, httplib::Response& res)
    {
        res.status = 200;
        // A chunked reply announces no length, so the client can notice the size only while it
        // reads.
        res.set_chunked_content_provider ("application/octet-stream", [&] (size_t, httplib::DataSink& sink)
        {
            static const std::string chunk (256 * 1024, 'z');
            // 2^30 bytes are 4096 chunks of 256 KiB. The count runs on over the three requests
            // below, so they share this one limit.
            if (sent >= (size_t) 1 << 30)
            {
                sink.done();
                return true;
            }
            // Added before the write, so the total includes a chunk that the client no longer
            // took.
            sent += chunk.size();
            return sink.write (chunk.data(), chunk.size());
        });
    });
    settings.writePort (flood.port());
    // Taken just before the calls, so that what earlier tests left in memory does not count. The
    // server runs in the same process, so its own buffers are part of the growth.
    const long before = residentKiB();
    EXPECT_FALSE (API::fetchNowPlaying());
    EXPECT_FALSE (API::fetchLyrics());
    EXPECT_FALSE (API::fetchArtwork ("/api/v1/artwork/track/ab12"));
    const long grown = residentKiB() - before;
    // A client that read to the end would bring the total to 2^30. The memory limit is 200 MiB,
    // about a fifth of that, so holding the whole stream would break it as well.
    EXPECT_LT (sent.load(), (size_t) 1 << 30);
    EXPECT_LT (grown, 200 * 1024) << "resident memory grew by " << grown << " KiB";
    std::cout << "[ figure ] 1 GB flood: server got rid of " << (sent.load() >> 20) << " MiB before the client stopped; RSS grew "
              << grown << " KiB\n";
}
