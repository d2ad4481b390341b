#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// One blocking HTTP(S) GET on libcurl, for worker threads only (never the message thread).
// TLS peers and host names are verified; only http and https are followed, also on redirects.
// Every request is bounded: connection time-out, a stall time-out, an overall time limit and a
// body size cap; a caller's abort test ends a running transfer within about a second, so a
// teardown that stops its workers never waits for a stalled server. Stateless: any number of
// threads may call it at once.
class HttpClient
{
public:
    struct Options
    {
        int timeoutMs = 15000;               // to connect; also the longest pause in a transfer
        int stallTimeoutMs = 0;              // above 0: the longest pause instead of timeoutMs
        int minBytesPerSecond = 1;           // slower than this for that long also ends it
        int maxRedirects = 5;
        juce::String headers;                // extra "Name: value" lines separated by line breaks
        juce::StringPairArray* responseHeaders = nullptr; // receives the final response's headers
        int totalTimeoutMs = 60000;          // the whole request, redirects included
        juce::int64 maxBodyBytes = 32 * 1024 * 1024; // a longer body fails the request
        std::function<bool()> shouldAbort;   // polled while the transfer runs; true ends it
        // Asked for every connection, redirects included, with the numeric address it would
        // reach; false refuses it. Set, it also turns proxies off (the proxy is not the peer).
        std::function<bool (const juce::String& address, int port)> allowPeer;
        // A body past maxBodyBytes, or one the connection cut, keeps what arrived (with the
        // status) instead of failing the request; see BinaryResponse::declaredLength.
        bool keepPartialBody = false;
    };

    struct Response
    {
        int statusCode = 0;  // of the final response; 0 when no complete answer came
        juce::String body;   // whole body (error pages too); empty when statusCode is 0

        // "connection failed" for status 0, else "HTTP <status>: " + at most 200 characters of body.
        juce::String errorSummary() const;

        juce::String error;  // what went wrong at the transport level, for log lines; else empty
    };

    // The body as bytes, complete or not at all: a transfer that failed half-way (time-out, cap,
    // abort, cut connection, too many redirects) gives status 0 and no data.
    struct BinaryResponse
    {
        int statusCode = 0;
        juce::MemoryBlock data;
        juce::String error;
        juce::int64 declaredLength = -1; // the final response's Content-Length, -1 when none
        juce::String refusedPeer;        // the address allowPeer refused, when it did
        bool ok() const { return statusCode == 200 && error.isEmpty(); }
    };

    static Response get (const juce::String& url, const Options& options);
    static BinaryResponse getBytes (const juce::String& url, const Options& options);

    // A request of any method, with a plain body or multipart/form-data parts (text fields and
    // files, sent in the order given). Without a sink the body is kept in the response as for
    // getBytes; with one, each piece goes to the sink as it arrives, together with the announced
    // length (-1 when none), and the sink returns false to stop reading (the response then says
    // `stoppedBySink`, with the status it had). options.maxBodyBytes bounds both ways.
    struct FormPart
    {
        juce::String name;
        juce::String value;          // a text field
        juce::String fileName;       // not empty: a file part, from `file` or else from `bytes`
        juce::String contentType;
        juce::File file;
        juce::MemoryBlock bytes;
    };

    struct Request
    {
        juce::String method = "GET";
        juce::MemoryBlock body;
        juce::String contentType;
        std::vector<FormPart> form;  // not empty: multipart/form-data; `body` is ignored
    };

    struct SentResponse
    {
        int statusCode = 0;          // of the final response; 0 when no status line came
        juce::int64 contentLength = -1;
        juce::MemoryBlock data;      // without a sink: the whole body of a complete transfer
        juce::String error;          // transport failure; empty when the transfer completed
        bool stoppedBySink = false;
        juce::String refusedPeer;    // the address allowPeer refused, when it did
    };

    using Sink = std::function<bool (const char* data, size_t size, juce::int64 announcedLength)>;
    static SentResponse send (const juce::String& url, const Request& request, const Options& options, Sink sink = {});

    // A POST whose answer is read as it arrives (server-sent events of a model service).
    struct StreamOptions
    {
        int connectTimeoutMs = 15000;        // 0 or less: 15 s
        int idleTimeoutMs = 121000;          // the longest silence once connected
        int maxRedirects = 5;
        juce::String headers;                // extra "Name: value" lines separated by line breaks
        size_t maxErrorBodyBytes = 64 * 1024; // kept of a non-2xx answer; the rest is not read
        std::function<bool()> shouldAbort;   // polled every ~20 ms; true ends the transfer
        std::function<juce::int64()> nowMs;  // the idle clock; empty: the millisecond counter
    };

    struct StreamResponse
    {
        enum class End
        {
            complete,      // the server closed the answer normally
            noConnection,  // never connected, or no status line came
            aborted,       // shouldAbort said so
            stopped,       // onData returned false
            stalled,       // nothing arrived for idleTimeoutMs
            cut,           // the connection broke during the answer
            failed         // another transport error
        };

        End end = End::noConnection;
        int statusCode = 0;                  // of the final response, also after a failure
        juce::String errorBody;              // a non-2xx answer's body, at most maxErrorBodyBytes
        juce::StringPairArray headers;       // of the final response
        juce::String error;                  // transport failure, for log lines; else empty
        bool isSuccessStatus() const { return statusCode >= 200 && statusCode < 300; }
    };

    // Sends `body` (with the headers) and hands each piece of a 2xx answer to onData, on the
    // calling thread; onData returns false to stop reading.
    static StreamResponse postStream (const juce::String& url, const juce::String& body, const StreamOptions& options,
                                      const std::function<bool (const char* data, size_t size)>& onData);
};

namespace NetUtil
{
// True for a numeric IPv4 or IPv6 address on the public internet: not loopback, private,
// link-local, shared, multicast, reserved or unspecified (IPv4 inside IPv6 judged as IPv4).
bool isPublicAddress (const juce::String& numericAddress);
bool isLoopbackAddress (const juce::String& numericAddress);

// A TCP port that is free on 127.0.0.1 at this moment (nothing reserves it), or 0 on failure.
int findFreeLocalPort();
} // namespace NetUtil
