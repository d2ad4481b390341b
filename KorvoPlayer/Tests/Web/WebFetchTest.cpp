#include "WebTestSupport.h"
#include "Audio/StreamServer.h"

namespace W = WebViewPageSetup;
using korvotest::StreamRoute;
using korvotest::StreamServer;

namespace
{
struct FetchResult
{
    bool answered = false, ok = false;
    int status = -1;
    juce::String body, error;
};

FetchResult fetch (const juce::String& url, const juce::var& options, int maxTextChars, juce::int64 maxBinaryBytes)
{
    auto result = std::make_shared<FetchResult>();
    auto done = std::make_shared<juce::WaitableEvent>();
    W::fetchUrlAsync (url, options, maxTextChars,
                      [result, done] (bool ok, int status, const juce::String& body, const juce::String& error)
                      {
                          result->ok = ok;
                          result->status = status;
                          result->body = body;
                          result->error = error;
                          result->answered = true;
                          done->signal();
                      },
                      maxBinaryBytes);
    done->wait (120000);
    return *result;
}

StreamRoute route (const juce::MemoryBlock& body, bool withLength, const char* status = "HTTP/1.1 200 OK")
{
    StreamRoute r;
    if (! body.isEmpty()) // the framework's block assignment passes memcpy a null pointer for an empty one
        r.body = body;
    r.statusLine = status;
    r.contentType = "text/plain";
    r.sendContentLength = withLength;
    return r;
}

juce::MemoryBlock bytesOf (const std::string& s)
{
    return juce::MemoryBlock (s.data(), s.size());
}

juce::MemoryBlock ascii (size_t n)
{
    return bytesOf (std::string (n, 'a'));
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : properties)
        o->setProperty (k, v);
    return juce::var (o);
}

const juce::String notUtf8 = "response body is not UTF-8 text (binary or non-UTF-8 encoding) - fetch binary assets with download_file instead";

class WebFetch : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (server.start()); }
    StreamServer server;
};
} // namespace

TEST_F (WebFetch, TextAndBinaryCapsWithAndWithoutAnnouncedLength)
{
    // Text limit 10 characters: at most 4 * 10 + 65,536 bytes are read.
    constexpr int chars = 10;
    constexpr size_t textCap = 4 * chars + 65536;
    constexpr juce::int64 binaryCap = 1000;

    const struct
    {
        const char* what;
        size_t size;
        bool withLength, binary;
        bool ok;
        const char* error;
        size_t bodyBytes; // decoded bytes (binary) or characters (text)
    } cases[] = {
        { "text below cap", 100, true, false, true, "", chars },
        { "text at cap, length", textCap, true, false, true, "", chars },
        { "text over cap, length", textCap + 1, true, false, false, "incomplete transfer: received 65576 of 65577 bytes (connection reset mid-download - retry)", 0 },
        { "text over cap, no length", textCap + 5000, false, false, true, "", chars },
        { "binary below cap", 999, true, true, true, "", 999 },
        { "binary at cap", 1000, true, true, true, "", 1000 },
        { "binary at cap, no length", 1000, false, true, true, "", 1000 },
        { "binary over cap, length", 1001, true, true, false, "incomplete transfer: received 1000 of 1001 bytes (connection reset mid-download - retry)", 0 },
        { "binary over cap, no length", 5000, false, true, true, "", 1000 },
        { "empty body", 0, true, false, true, "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto path = "/" + juce::String (c.what).replaceCharacter (' ', '_').removeCharacters (",");
        server.setRoute (path, route (ascii (c.size), c.withLength));
        const auto r = fetch (server.url (path), object ({ { "binary", c.binary } }), chars, binaryCap);
        ASSERT_TRUE (r.answered);
        EXPECT_EQ (r.status, 200);
        EXPECT_EQ (r.ok, c.ok);
        EXPECT_EQ (r.error, juce::String (c.error));
        if (c.binary && c.ok)
        {
            juce::MemoryOutputStream decoded;
            ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, r.body));
            EXPECT_EQ (decoded.getDataSize(), c.bodyBytes);
        }
        else
        {
            EXPECT_EQ ((size_t) r.body.length(), c.bodyBytes);
        }
    }
}

TEST_F (WebFetch, PageLimitsOnLargeBodies)
{
    server.setRoute ("/two-million", route (ascii (2000000), true));
    server.setRoute ("/five-million", route (ascii (5000000), true));
    server.setRoute ("/five-million-open", route (ascii (5000000), false));

    auto r = fetch (server.url ("/two-million"), {}, W::pageFetchMaxTextChars, W::pageFetchMaxBinaryBytes);
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.body.length(), 1048576);

    r = fetch (server.url ("/five-million"), {}, W::pageFetchMaxTextChars, W::pageFetchMaxBinaryBytes);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, "incomplete transfer: received 4259840 of 5000000 bytes (connection reset mid-download - retry)");
    EXPECT_TRUE (r.body.isEmpty());

    r = fetch (server.url ("/five-million-open"), {}, W::pageFetchMaxTextChars, W::pageFetchMaxBinaryBytes);
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.body.length(), 1048576);
}

TEST_F (WebFetch, StatusesRedirectsAndEarlyClose)
{
    server.setRoute ("/no-content", route ({}, false, "HTTP/1.1 204 No Content"));
    server.setRoute ("/server-error", route (bytesOf ("oops"), true, "HTTP/1.1 500 Internal Server Error"));
    StreamRoute moved;
    moved.redirectTo = server.url ("/target");
    server.setRoute ("/moved", moved);
    server.setRoute ("/target", route (bytesOf ("arrived"), true));
    auto cut = route (ascii (10000), true);
    cut.closeAfterBytes = 3000;
    server.setRoute ("/cut", cut);
    auto cutOpen = route (ascii (10000), false);
    cutOpen.closeAfterBytes = 3000;
    server.setRoute ("/cut-open", cutOpen);

    const struct
    {
        const char* path;
        bool ok;
        int status;
        const char* body;
        const char* error;
    } cases[] = {
        { "/missing", false, 404, "", "" }, // a plain GET answered 404 carries no error page
        { "/no-content", true, 204, "", "" },
        { "/server-error", false, 500, "", "" },
        { "/moved", true, 200, "arrived", "" },
        { "/cut", false, 200, "", "incomplete transfer: received 3000 of 10000 bytes (connection reset mid-download - retry)" },
    };
    for (const auto& c : cases)
    {
        const auto r = fetch (server.url (c.path), {}, 1000, 1000);
        EXPECT_EQ (r.ok, c.ok) << c.path;
        EXPECT_EQ (r.status, c.status) << c.path;
        EXPECT_EQ (r.body, juce::String (c.body)) << c.path;
        EXPECT_EQ (r.error, juce::String (c.error)) << c.path;
    }

    // Without an announced length the early close is just the end of the body.
    const auto open = fetch (server.url ("/cut-open"), {}, 100000, 100000);
    EXPECT_TRUE (open.ok);
    EXPECT_EQ (open.body.length(), 3000);

    // A POST that failed keeps the server's error page.
    const auto post = fetch (server.url ("/server-error"), object ({ { "method", "post" }, { "body", "x" } }), 1000, 1000);
    EXPECT_EQ (post.status, 500);
    EXPECT_EQ (post.body, "oops");
}

TEST_F (WebFetch, RefusedSchemesAndUnreachableHosts)
{
    const struct
    {
        juce::String url;
        const char* error;
    } cases[] = {
        { "HTTPS://example.com/", "only http/https URLs can be fetched" },
        { "Http://127.0.0.1/", "only http/https URLs can be fetched" },
        { "file:///etc/passwd", "only http/https URLs can be fetched" },
        { "", "only http/https URLs can be fetched" },
        { "http://127.0.0.1:1/", "connection failed" },
    };
    for (const auto& c : cases)
    {
        const auto r = fetch (c.url, {}, 1000, 1000);
        EXPECT_FALSE (r.ok) << c.url;
        EXPECT_EQ (r.status, 0) << c.url;
        EXPECT_EQ (r.error, juce::String (c.error)) << c.url;
        EXPECT_TRUE (r.body.isEmpty());
    }
}

TEST_F (WebFetch, TextDecoding)
{
    const std::string euro = "\xe2\x82\xac"; // three bytes
    const struct
    {
        const char* what;
        std::string body;
        int maxChars;
        juce::String text;
        juce::String error;
    } cases[] = {
        { "utf-8", "gr\xc3\xbc\xc3\x9f" + euro, 100, juce::CharPointer_UTF8 ("gr\xc3\xbc\xc3\x9f\xe2\x82\xac"), "" },
        { "byte order mark dropped", "\xef\xbb\xbfhi", 100, "hi", "" },
        { "latin-1 is refused", "caf\xe9 au lait", 100, "", notUtf8 },
        { "lone partial character", "\xe2\x82", 100, "", "" },
        { "characters counted, not bytes", euro + euro + euro, 2, juce::CharPointer_UTF8 ("\xe2\x82\xac\xe2\x82\xac"), "" },
    };
    for (const auto& c : cases)
    {
        const auto path = "/t" + juce::String (&c - cases);
        server.setRoute (path, route (bytesOf (c.body), true));
        const auto r = fetch (server.url (path), {}, c.maxChars, 1000);
        EXPECT_EQ (r.body, c.text) << c.what;
        EXPECT_EQ (r.error, c.error) << c.what;
    }

    // A character cut by the byte cap (no announced length) is dropped without an error:
    // a text limit of 1 reads 65,540 bytes, and the euro sign straddles that point.
    std::string cutBody (65539, 'a');
    cutBody += euro + "tail";
    server.setRoute ("/cut-char", route (bytesOf (cutBody), false));
    juce::MemoryBlock raw (cutBody.data(), 65540);
    juce::String text, error;
    EXPECT_TRUE (W::decodeTextBody (raw, 1000000, text, error));
    EXPECT_EQ (text.length(), 65539);
    const auto r = fetch (server.url ("/cut-char"), {}, 1, 1000);
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.body, "a");
    EXPECT_TRUE (r.error.isEmpty());
}

TEST_F (WebFetch, BinaryRoundTripMethodsBodiesAndHeaders)
{
    juce::MemoryBlock binary;
    for (int i = 0; i < 5000; ++i)
        binary.append (&i, 1);
    server.setRoute ("/bin", route (binary, true));
    auto r = fetch (server.url ("/bin"), object ({ { "binary", true } }), 0, 8388608);
    ASSERT_TRUE (r.ok);
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, r.body));
    EXPECT_EQ (decoded.getMemoryBlock(), binary);

    server.setRoute ("/echo", route (bytesOf ("fine"), true));
    r = fetch (server.url ("/echo"), object ({ { "method", "post" }, { "body", "payload=1" }, { "headers", object ({ { "A", "1" }, { "B", 2 } }) } }), 100, 100);
    EXPECT_TRUE (r.ok);
    r = fetch (server.url ("/echo"), object ({ { "headers", "not an object" } }), 100, 100);
    EXPECT_TRUE (r.ok);

    const auto log = server.requests();
    ASSERT_GE (log.size(), 3u);
    const auto& post = log[log.size() - 2];
    EXPECT_EQ (post.method, "POST");
    EXPECT_EQ (post.body.toString(), "payload=1");
    const auto a = post.headerLines.indexOf ("A: 1"), b = post.headerLines.indexOf ("B: 2");
    EXPECT_GE (a, 0);
    EXPECT_GT (b, a);
    EXPECT_EQ (log.back().method, "GET");
}

TEST_F (WebFetch, ManySimultaneousCallsShareABoundedSetOfWorkers)
{
    // Each answer takes a while, so calls would overlap if each had its own thread.
    auto slow = route (ascii (20000), true);
    slow.bytesPerSecond = 200000;
    server.setRoute ("/slow", slow);

    constexpr int calls = 50;
    std::atomic<int> answered { 0 }, okCount { 0 };
    juce::WaitableEvent allDone;
    for (int i = 0; i < calls; ++i)
        W::fetchUrlAsync (server.url ("/slow"), {}, 100000,
                          [&] (bool ok, int, const juce::String& body, const juce::String&)
                          {
                              okCount += ok && body.length() == 20000 ? 1 : 0;
                              if (++answered == calls)
                                  allDone.signal();
                          },
                          1000);
    ASSERT_TRUE (allDone.wait (180000));
    EXPECT_EQ (okCount.load(), calls);
    EXPECT_EQ (server.requestCount ("/slow"), calls);
    EXPECT_LE (server.peakOpenConnections(), W::fetchWorkerCount);
    EXPECT_GE (server.peakOpenConnections(), 2) << "the workers do run side by side";
}

TEST_F (WebFetch, ShutDownAnswersEveryRequestAndLeavesNoTransferRunning)
{
    // Each answer takes about half a second, so the workers are all busy when the pool stops.
    auto stalled = route (ascii (20000), true);
    stalled.bytesPerSecond = 40000;
    server.setRoute ("/stalled", stalled);
    server.setRoute ("/hello", route (bytesOf ("hello"), true));

    // The newest open pool takes the requests; the binary's own pool stays open under it.
    auto pool = std::make_unique<W::FetchPool>();
    constexpr int calls = W::fetchWorkerCount + 3;
    std::atomic<int> answered { 0 }, shutDownAnswers { 0 };
    for (int i = 0; i < calls; ++i)
        W::fetchUrlAsync (server.url ("/stalled"), {}, 1000000,
                          [&] (bool ok, int status, const juce::String& body, const juce::String& error)
                          {
                              if (! ok && status == 0 && body.isEmpty() && error.contains ("shutting down"))
                                  ++shutDownAnswers;
                              ++answered;
                          },
                          0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return server.requestCount ("/stalled") == W::fetchWorkerCount; }, 60000));

    pool->shutdown();
    // Answered when shutdown returns: the running transfers as stopped, the waiting ones never sent.
    EXPECT_EQ (answered.load(), calls);
    EXPECT_EQ (shutDownAnswers.load(), calls);
    EXPECT_EQ (server.requestCount ("/stalled"), W::fetchWorkerCount);

    // Later requests go to the pool beneath.
    pool.reset();
    const auto after = fetch (server.url ("/hello"), {}, 100, 0);
    EXPECT_TRUE (after.ok);
    EXPECT_EQ (after.body, "hello");
}

TEST_F (WebFetch, PageNativeAnswersOnlyAVisibleHost)
{
    server.setRoute ("/hello", route (bytesOf ("hello"), true));
    korvotest::ScopedEnv configured ("KORVO_AUDIODB_BASE_URL", server.url (""));
    juce::Component host;
    host.setVisible (true);
    const auto options = W::withPageFetch ({}, &host);

    // A loaded machine can take long over one loopback transfer.
    constexpr int answerTimeoutMs = 120000;
    const juce::String hello = "{\"ok\": true, \"status\": 200, \"contentType\": \"\", \"body\": \"hello\"}";
    auto reply = korvotest::callNative (options, "pageFetchUrl", { server.url ("/hello") }, answerTimeoutMs);
    ASSERT_TRUE (reply.answered);
    EXPECT_EQ (korvotest::json (reply.value), hello);

    reply = korvotest::callNative (options, "pageFetchUrl", {}, answerTimeoutMs);
    EXPECT_EQ (korvotest::json (reply.value),
               "{\"ok\": false, \"status\": 0, \"contentType\": \"\", \"body\": \"\", \"error\": \"only http/https URLs can be fetched\"}");

    // Hidden when the answer arrives: the request is made, the answer waits for the host to show.
    host.setVisible (false);
    const auto before = server.requestCount ("/hello");
    juce::var answer;
    bool answered = false, answeredWhileHidden = false;
    options.getNativeFunctions().at ("pageFetchUrl") ({ server.url ("/hello") }, [&] (juce::var v) { answer = v; answered = true; });
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return server.requestCount ("/hello") == before + 1; }, answerTimeoutMs));

    // The host shows only for a moment inside each check, so however late the answer comes back
    // it meets a hidden host, and may reach the page only as the host shows.
    EXPECT_TRUE (korvotest::runMessageLoopUntil (
        [&]
        {
            answeredWhileHidden = answeredWhileHidden || answered;
            host.setVisible (true);
            if (answered)
                return true;
            host.setVisible (false);
            return false;
        },
        answerTimeoutMs));
    EXPECT_FALSE (answeredWhileHidden);
    EXPECT_EQ (korvotest::json (answer), hello);
}

// A page's fetch is judged by its pace: an answer that trickles in (a few bytes every few
// seconds, each one resetting the stall limit) fails as a silent one does, within the stall
// limit's time, while a steady slow answer of a few MB comes whole. The trickle held the page's
// request, and one of the fetch workers, for the ten-minute overall limit.
TEST_F (WebFetch, PageNativeEndsATrickleAsASilenceAndKeepsASteadySlowAnswer)
{
    auto trickle = route (bytesOf ("        "), false);
    trickle.repeatBodyTo = 4000000;
    trickle.bytesPerSecond = 4;
    server.setRoute ("/trickle", trickle);
    auto silent = route (ascii (1000), true);
    silent.stallAfterBytes = 0;
    server.setRoute ("/silent", silent);
    auto steady = route (ascii (4000000), true);
    steady.bytesPerSecond = 200000;
    server.setRoute ("/steady", steady);

    korvotest::ScopedEnv configured ("KORVO_AUDIODB_BASE_URL", server.url (""));
    juce::Component host;
    host.setVisible (true);
    const auto options = W::withPageFetch ({}, &host);

    const juce::String noAnswer = "{\"ok\": false, \"status\": 0, \"contentType\": \"\", \"body\": \"\", \"error\": \"connection failed\"}";
    struct Case
    {
        const char* path;
        juce::String reply; // the whole answer, or for a body the start of it
        int bodyLength;
    };
    const Case cases[] = {
        { "/silent", noAnswer, 0 },
        { "/trickle", noAnswer, 0 },
        // All 4,000,000 announced bytes arrive (else the incomplete-transfer error), cut to the page's text cap.
        { "/steady", "{\"ok\": true, \"status\": 200, \"contentType\": \"\", \"body\": \"aaa", W::pageFetchMaxTextChars },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The stall limit is 10 s; the rest is room for a loaded machine.
        const auto reply = korvotest::callNative (options, "pageFetchUrl", { server.url (c.path) }, 90000);
        ASSERT_TRUE (reply.answered) << "no answer within 90 s";
        if (c.bodyLength == 0)
            EXPECT_EQ (korvotest::json (reply.value), c.reply);
        else
            EXPECT_TRUE (korvotest::json (reply.value).startsWith (c.reply)) << korvotest::json (reply.value).substring (0, 200);
        EXPECT_EQ (reply.value["body"].toString().length(), c.bodyLength);
    }
}

// A page that goes on fetching while hidden keeps only its latest answers waiting for its return,
// and a page that goes first gets none.
TEST (WebFetchHeldAnswers, AHiddenPageGetsItsLatestAnswersOnceShownAndNoneOnceGone)
{
    juce::Component host, other;
    host.setVisible (false);
    other.setVisible (false);
    juce::StringArray got;
    constexpr int made = W::answersHeldPerHiddenPage + 5;
    for (int i = 0; i < made; ++i)
        W::answerWhenShown (host, [&got] (juce::var v) { got.add ("host " + v.toString()); }, i);
    W::answerWhenShown (other, [&got] (juce::var v) { got.add ("other " + v.toString()); }, 99);
    EXPECT_TRUE (got.isEmpty());

    host.setVisible (true);
    got.sort (true);
    juce::StringArray expected;
    for (int i = made - W::answersHeldPerHiddenPage; i < made; ++i)
        expected.add ("host " + juce::String (i));
    expected.sort (true);
    EXPECT_EQ (got.joinIntoString (","), expected.joinIntoString (","));

    // Answered once only, and not again at the next show.
    got.clear();
    host.setVisible (false);
    host.setVisible (true);
    EXPECT_TRUE (got.isEmpty());

    // The other page's answer did not count against this one's, and goes with its page.
    {
        auto gone = std::make_unique<juce::Component>();
        W::answerWhenShown (*gone, [&got] (juce::var) { got.add ("gone"); }, 1);
    }
    other.setVisible (true);
    EXPECT_EQ (got.joinIntoString (","), "other 99");
}
