#pragma once

#include "KorvoPch.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace korvotest
{
// What the server answers for one path.
struct StreamRoute
{
    juce::MemoryBlock body;
    juce::String statusLine = "HTTP/1.0 200 OK"; // "ICY 200 OK" for a Shoutcast-style server
    juce::String contentType = "audio/mpeg";
    // ICY: when metaInt > 0 and the client asked for metadata, a metadata block follows every
    // metaInt body bytes: a title block every third one (titles in turn), empty ones between.
    int metaInt = 0;
    juce::StringArray titles;
    // Sent as the icy-metaint header instead of metaInt (a broken server); no blocks are added.
    juce::String rawMetaIntHeader;
    bool sendContentLength = false;
    juce::int64 stallAfterBytes = -1; // stop sending (connection held open) after this many body bytes
    juce::int64 closeAfterBytes = -1; // close the connection after this many body bytes
    int bytesPerSecond = 0;            // 0: as fast as the client takes them
    int burstBytes = 0;                // sent at once before the pacing starts
    juce::String redirectTo;           // answer 302 with this Location
    juce::StringArray extraHeaders;    // "Name: value" lines added to the answer
    juce::int64 repeatBodyTo = -1;     // send the body over and over until this many bytes went out
    int headersAfterMs = 0;            // a slow server: the answer starts this long after the request; -1: never
};

// A whole answer of this type, with its length.
inline StreamRoute answerRoute (const juce::String& body, const juce::String& contentType, const juce::String& statusLine = "HTTP/1.0 200 OK")
{
    StreamRoute r;
    r.body = juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8());
    r.statusLine = statusLine;
    r.contentType = contentType;
    r.sendContentLength = true;
    return r;
}

// A JSON answer of a web service, with its length.
inline StreamRoute jsonRoute (const juce::String& body, const juce::String& statusLine = "HTTP/1.0 200 OK")
{
    return answerRoute (body, "application/json", statusLine);
}

// A small HTTP/ICY server on 127.0.0.1 (ephemeral port) for stream tests. Every thread it
// starts ends in stop() (also called by the destructor), stalled connections included.
class StreamServer
{
public:
    StreamServer();
    ~StreamServer();

    bool start();
    void stop();
    int getPort() const noexcept { return port; }
    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (port) + path; }

    // A route set for a path with its query ("/search?term=a") answers that request alone and
    // wins over the route of the bare path.
    void setRoute (const juce::String& path, StreamRoute route);
    // Serves every file of a folder under prefix + file name, as complete responses.
    void serveFolder (const juce::String& prefix, const juce::File& folder, const juce::String& contentType);

    struct Request
    {
        juce::String method;
        juce::String path;   // without the query
        juce::String target; // as requested, query included
        juce::StringPairArray headers; // names lower-cased
        juce::StringArray headerLines; // as sent, in order
        juce::MemoryBlock body;        // as far as Content-Length announced it
    };
    // Answers every request before the routes do (an empty answer leaves it to them): a fake
    // service whose answer depends on what was asked.
    using Responder = std::function<std::optional<StreamRoute> (const Request&)>;
    void setResponder (Responder responder);
    std::vector<Request> requests();
    int requestCount (const juce::String& path);
    // The most connections open at the same time whose answer was not yet all sent.
    int peakOpenConnections();
    // The connections open now, a client's that went away not among them.
    int openConnections();

private:
    void acceptLoop();
    void handle (int fd);
    bool sendAll (int fd, const void* data, size_t size);
    bool waitForStopOrClose (int fd);

    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptor;
    std::mutex lock;
    std::condition_variable stopSignal;
    std::vector<std::thread> handlers;
    std::vector<int> openFds;
    std::map<juce::String, StreamRoute> routes;
    Responder responder;
    std::vector<Request> log;
    int serving = 0, peakOpen = 0; // connections whose answer is not yet all handed over
};

// Runs a shell command line with the ffmpeg / encoder tools quietly; true on success.
bool makeMedia (const juce::String& commandLine);
} // namespace korvotest
