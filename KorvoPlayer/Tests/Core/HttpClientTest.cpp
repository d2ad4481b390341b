// The HTTP client against a loopback fake: answers, error pages, redirects, limits and aborts.

#include "Audio/StreamServer.h"
#include "Utils/HttpClient.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <thread>

using korvotest::StreamRoute;
using korvotest::StreamServer;

namespace
{
// The size leaves out the string's terminating zero, so "body" gives 4 bytes and an announced
// length of 4.
juce::MemoryBlock bytesOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

// Builds a complete plain-text answer with an announced length. Tests change single fields
// afterwards to make it break off, stall or run slowly.
StreamRoute page (const juce::String& text, const juce::String& status = "HTTP/1.1 200 OK")
{
    StreamRoute r;
    r.body = bytesOf (text);
    r.statusLine = status;
    r.contentType = "text/plain";
    r.sendContentLength = true;
    return r;
}

// Expects a start taken from getMillisecondCounterHiRes; a start 1500 ms ago gives 1.5.
double secondsSince (double startMs) { return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0; }
} // namespace

TEST (HttpClient, AnswersErrorPagesRedirectsAndLimits)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/ok", page ("hello"));
    server.setRoute ("/teapot", page ("short and stout", "HTTP/1.1 418 I'm a teapot"));
    StreamRoute hop;
    hop.redirectTo = server.url ("/ok");
    server.setRoute ("/hop", hop);
    // The two routes point at each other, so the client's own redirect limit has to end the chain.
    StreamRoute loopA, loopB;
    loopA.redirectTo = server.url ("/loopB");
    loopB.redirectTo = server.url ("/loopA");
    server.setRoute ("/loopA", loopA);
    server.setRoute ("/loopB", loopB);
    auto big = page (juce::String::repeatedString ("x", 300000));
    big.sendContentLength = false; // the cap must hold without an announced length too
    server.setRoute ("/big", big);
    auto cut = page (juce::String::repeatedString ("y", 4000));
    // The announced length is 4000 but the connection closes after 1000 bytes, which lets the
    // client tell a cut body from a finished one.
    cut.closeAfterBytes = 1000;
    server.setRoute ("/cut", cut);
    StreamRoute toFile;
    // Were this redirect followed, the file's text could come back as a body; the case below
    // expects an empty body and an error instead.
    toFile.redirectTo = "file:///etc/hostname";
    server.setRoute ("/tofile", toFile);

    struct Case
    {
        const char* what;
        juce::String url;
        int status;
        juce::String body;
        // True where no usable answer came, which goes with status 0. An error status such as 418
        // is still an answer, so its error text stays empty.
        bool transportError;
    };
    const std::vector<Case> cases {
        { "spaces and a line break around the address", "  " + server.url ("/ok") + " \n", 200, "hello", false },
        { "error status with its page", server.url ("/teapot"), 418, "short and stout", false },
        { "unknown path: the server's 404 page", server.url ("/missing"), 404,
          "<html><body><h1>404 Not Found</h1></body></html>", false },
        { "one redirect", server.url ("/hop"), 200, "hello", false },
        { "redirect loop", server.url ("/loopA"), 0, "", true },
        { "body over the cap", server.url ("/big"), 0, "", true },
        { "connection cut before the announced length", server.url ("/cut"), 0, "", true },
        { "redirect to a local file is not followed", server.url ("/tofile"), 0, "", true },
        { "not http", "file:///etc/hostname", 0, "", true },
    };

    HttpClient::Options options;
    options.timeoutMs = 5000;
    // Lies between the 300000 bytes of /big and the 4000 of /cut, so /cut fails for its missing
    // bytes and not for its size.
    options.maxBodyBytes = 100000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = HttpClient::get (c.url, options);
        EXPECT_EQ (r.statusCode, c.status);
        EXPECT_EQ (r.body, c.body);
        EXPECT_EQ (r.error.isNotEmpty(), c.transportError) << r.error;
        if (c.status == 0)
            EXPECT_EQ (r.errorSummary(), "connection failed");
        else
            EXPECT_TRUE (r.errorSummary().startsWith ("HTTP " + juce::String (c.status) + ": "));

        // The same address is fetched again through the byte variant, which must agree on status
        // and body. Its ok() holds for 200 alone among these cases, so a 404 with a page is not
        // ok.
        const auto bytes = HttpClient::getBytes (c.url, options);
        EXPECT_EQ (bytes.statusCode, c.status);
        EXPECT_EQ (bytes.data.toString(), c.body);
        EXPECT_EQ (bytes.ok(), c.status == 200);
    }
    // Following N redirects makes N + 1 requests that alternate between the two routes, starting
    // at /loopA, which therefore gets N / 2 + 1 of them. With N = 5 that is 3 of 6, and with N = 4
    // it is 3 of 5. The factor 2 stands for the get and getBytes calls in the loop above.
    EXPECT_EQ (server.requestCount ("/loopA"), 2 * (options.maxRedirects / 2 + 1));
}

// The network library is opened by the first request, not by the start of every process: it
// brings two dozen more shared libraries with it.
TEST (HttpClient, TheNetworkLibraryIsOpenedByTheFirstRequest)
{
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so asking does
    // not load it.
    auto loaded = [] { return ::dlopen ("libcurl-gnutls.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr; };
    // A process of its own (one test each), that has fetched nothing yet.
    ASSERT_FALSE (loaded());

    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/plain", page ("body"));
    const auto r = HttpClient::get (server.url ("/plain"), {});
    EXPECT_EQ (r.statusCode, 200);
    EXPECT_EQ (r.body, "body");
    EXPECT_TRUE (loaded());
}

TEST (HttpClient, HeadersBothWaysAndByteOrderMarks)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/plain", page ("body"));
    StreamRoute utf16;
    // The first two bytes are the byte order mark, and each character follows low byte first:
    // 0x16, 0x04 is U+0416. The body must come back without the mark and converted, with that
    // character as d0 96 in UTF-8.
    const unsigned char le[] = { 0xff, 0xfe, 'h', 0, 'i', 0, 0x16, 0x04 }; // "hiЖ" as UTF-16LE
    utf16.body = juce::MemoryBlock (le, sizeof (le));
    utf16.sendContentLength = true;
    server.setRoute ("/utf16", utf16);

    juce::StringPairArray received;
    HttpClient::Options options;
    // Several request headers go in one string, separated by line breaks.
    options.headers = "User-Agent: KorvoTest/2\nX-Extra: one two";
    // The client fills the caller's array through this pointer, so the array has to live until the
    // request returns.
    options.responseHeaders = &received;
    ASSERT_EQ (HttpClient::get (server.url ("/plain"), options).statusCode, 200);
    // The two lookups use different letter case on purpose of the check: StringPairArray ignores
    // case in its keys by default.
    EXPECT_EQ (received["content-type"], "text/plain");
    EXPECT_EQ (received["Content-Length"], "4");

    const auto requests = server.requests();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (requests.back().headers["user-agent"], "KorvoTest/2");
    EXPECT_EQ (requests.back().headers["x-extra"], "one two");

    EXPECT_EQ (HttpClient::get (server.url ("/utf16"), {}).body, juce::String (juce::CharPointer_UTF8 ("hi\xd0\x96")));
}

TEST (HttpClient, ErrorSummaryCutsTheBodyAt200Characters)
{
    // One character but two bytes in UTF-8. The 250 of them below must be cut to 200 characters,
    // which is 400 bytes; a cut by bytes would keep only 100.
    const auto cyr = juce::String (juce::CharPointer_UTF8 ("\xd0\x96"));
    struct Case
    {
        int status;
        juce::String body, summary;
    };
    // The lengths 200 and 201 sit on either side of the limit: the first passes whole, the second
    // loses one character. Status 0 ignores the body, and an empty body still leaves the colon and
    // space.
    const std::vector<Case> cases {
        { 0, "ignored", "connection failed" },
        { 404, juce::String::repeatedString ("a", 200), "HTTP 404: " + juce::String::repeatedString ("a", 200) },
        { 500, juce::String::repeatedString ("b", 201), "HTTP 500: " + juce::String::repeatedString ("b", 200) },
        { 200, juce::String::repeatedString (cyr, 250), "HTTP 200: " + juce::String::repeatedString (cyr, 200) },
        { 503, "", "HTTP 503: " },
    };
    for (const auto& c : cases)
    {
        HttpClient::Response r;
        r.statusCode = c.status;
        r.body = c.body;
        EXPECT_EQ (r.errorSummary(), c.summary) << c.status;
    }
}

// A server that accepts and then says nothing, or stops half-way, ends the request within the
// stall time-out; an abort from another thread ends it at once whatever the time-outs say.
TEST (HttpClient, StalledServersEndByTimeOutOrAbort)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto silent = page (juce::String::repeatedString ("z", 10000));
    // Stalls before any of the body is sent, while /halfway stops after 5000 of its 10000 bytes.
    // Both must end with status 0 and an empty body, so a partial body is not handed out.
    silent.stallAfterBytes = 0;
    server.setRoute ("/silent", silent);
    auto halfway = page (juce::String::repeatedString ("z", 10000));
    halfway.stallAfterBytes = 5000;
    server.setRoute ("/halfway", halfway);

    for (const auto* path : { "/silent", "/halfway" })
    {
        HttpClient::Options options;
        options.timeoutMs = 1000;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto r = HttpClient::get (server.url (path), options);
        EXPECT_EQ (r.statusCode, 0) << path;
        EXPECT_TRUE (r.body.isEmpty());
        EXPECT_LT (secondsSince (start), 30.0) << path;
    }

    {
        HttpClient::Options options;
        options.timeoutMs = 1000;
        // At 2000 bytes a second the 100000 bytes would take about 50 seconds. Data keeps
        // arriving, so the stall time-out does not apply and the total limit of 1.5 seconds has to
        // end the request.
        options.totalTimeoutMs = 1500;
        auto slow = page (juce::String::repeatedString ("s", 100000));
        slow.bytesPerSecond = 2000; // never stalls, never ends in time
        server.setRoute ("/slow", slow);
        const auto r = HttpClient::get (server.url ("/slow"), options);
        EXPECT_EQ (r.statusCode, 0);
    }

    std::atomic<bool> stop { false };
    HttpClient::Options options;
    // Both limits are far beyond the 30 seconds allowed below, so a request that ends in time was
    // ended by the abort.
    options.timeoutMs = 120000;
    options.totalTimeoutMs = 600000;
    options.shouldAbort = [&] { return stop.load(); };
    // The loop above already asked for /silent, so the count is taken before the thread starts.
    // The thread waits for it to rise and sets the flag only once the server has seen the new
    // request, so the abort hits a request under way.
    const int before = server.requestCount ("/silent");
    std::thread stopper ([&]
                         {
                             while (server.requestCount ("/silent") <= before)
                                 std::this_thread::sleep_for (std::chrono::milliseconds (5));
                             stop = true;
                         });
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto r = HttpClient::get (server.url ("/silent"), options);
    // The thread uses this function's locals by reference and must be joined before they go;
    // destroying a joinable std::thread ends the process.
    stopper.join();
    EXPECT_EQ (r.statusCode, 0);
    EXPECT_EQ (r.error, "aborted");
    EXPECT_LT (secondsSince (start), 30.0);
}

TEST (HttpClient, UnreachableHostAndFreePorts)
{
    const int port = NetUtil::findFreeLocalPort();
    ASSERT_GT (port, 0);
    ASSERT_LE (port, 65535);

    // Nothing listens there: refused at once.
    const auto r = HttpClient::get ("http://127.0.0.1:" + juce::String (port) + "/x", {});
    EXPECT_EQ (r.statusCode, 0);
    EXPECT_TRUE (r.body.isEmpty());
    EXPECT_EQ (r.errorSummary(), "connection failed");
    EXPECT_TRUE (r.error.isNotEmpty());

    // The port is really free: a server can take it.
    juce::StreamingSocket listener;
    // Listening succeeds only if the port finder has let go of any socket it used for the search.
    EXPECT_TRUE (listener.createListener (port, "127.0.0.1"));
}
