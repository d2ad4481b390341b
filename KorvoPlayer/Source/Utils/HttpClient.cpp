#include "Utils/HttpClient.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle
{
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle()
    {
        if (headers != nullptr)
            curl_slist_free_all (headers);
        if (handle != nullptr)
            curl_easy_cleanup (handle);
    }
};

// Both request kinds: verified TLS, only http and https (redirects too), no signals.
void setSafetyOptions (CURL* h, char* errorText, int maxRedirects)
{
    curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt (h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt (h, CURLOPT_MAXREDIRS, (long) juce::jmax (0, maxRedirects));
    curl_easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (h, CURLOPT_USERAGENT, "KorvoPlayer/" KORVO_VERSION_STRING);
}

// The caller's "Name: value" lines, blank ones skipped.
void appendHeaderLines (CurlHandle& curl, const juce::String& headers)
{
    for (const auto& line : juce::StringArray::fromLines (headers))
        if (line.trim().isNotEmpty())
            curl.headers = curl_slist_append (curl.headers, line.trim().toRawUTF8());
}

// What the abort polling of a running transfer shares with its caller.
struct Transfer
{
    const std::function<bool()>* shouldAbort = nullptr;
    bool aborted = false;
};

// One header line into the map; a status line starts a new response (after a redirect or a
// 100 Continue).
void recordHeaderLine (juce::StringPairArray* headers, const char* data, size_t n)
{
    if (headers == nullptr)
        return;
    const auto line = juce::String::fromUTF8 (data, (int) n).trimEnd();
    if (line.startsWithIgnoreCase ("HTTP/"))
        headers->clear();
    else if (line.containsChar (':'))
        headers->set (line.upToFirstOccurrenceOf (":", false, false).trim(), line.fromFirstOccurrenceOf (":", false, false).trim());
}

// Connection time-out, stall time-out (as long as the connection's) and the overall limit.
void setTimeouts (CURL* h, int timeoutMs, int totalTimeoutMs)
{
    const long connectMs = juce::jmax (1, timeoutMs);
    curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt (h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt (h, CURLOPT_LOW_SPEED_TIME, juce::jmax (1L, (connectMs + 999) / 1000));
    if (totalTimeoutMs > 0)
        curl_easy_setopt (h, CURLOPT_TIMEOUT_MS, (long) totalTimeoutMs);
}

int onProgress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*> (user);
    if (t.shouldAbort != nullptr && *t.shouldAbort && (*t.shouldAbort)())
    {
        t.aborted = true;
        return 1;
    }
    return 0;
}

// curl_easy_perform would look at the abort test only about once a second while a server is
// silent; polling the transfer in short steps lets a teardown end it within a few tens of ms.
CURLcode runTransfer (CURL* h, Transfer& transfer)
{
    constexpr int abortPollMs = 20;
    CURLM* multi = curl_multi_init();
    if (multi == nullptr)
        return curl_easy_perform (h);
    CURLcode code = CURLE_OK;
    bool done = false;
    if (curl_multi_add_handle (multi, h) != CURLM_OK)
    {
        curl_multi_cleanup (multi);
        return curl_easy_perform (h);
    }
    while (! done)
    {
        int running = 0;
        if (curl_multi_perform (multi, &running) != CURLM_OK)
        {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (auto* msg = curl_multi_info_read (multi, &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
            {
                code = msg->data.result;
                done = true;
            }
        if (done || running == 0)
            break;
        if (transfer.shouldAbort != nullptr && *transfer.shouldAbort && (*transfer.shouldAbort)())
        {
            transfer.aborted = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll (multi, nullptr, 0, abortPollMs, nullptr);
    }
    curl_multi_remove_handle (multi, h);
    curl_multi_cleanup (multi);
    return code;
}

// Runs the request; on any transport failure the status is 0 and the data empty.
HttpClient::BinaryResponse perform (const juce::String& url, const HttpClient::Options& options)
{
    auto sent = HttpClient::send (url, {}, options);
    HttpClient::BinaryResponse result;
    if (sent.error.isNotEmpty())
    {
        result.error = sent.error;
        if (options.responseHeaders != nullptr)
            options.responseHeaders->clear();
        return result;
    }
    result.statusCode = sent.statusCode;
    result.data = std::move (sent.data);
    return result;
}
} // namespace

juce::String HttpClient::Response::errorSummary() const
{
    if (statusCode == 0)
        return "connection failed";
    return "HTTP " + juce::String (statusCode) + ": " + body.substring (0, 200);
}

HttpClient::Response HttpClient::get (const juce::String& url, const Options& options)
{
    auto raw = perform (url, options);
    Response response;
    response.statusCode = raw.statusCode;
    response.error = raw.error;
    if (raw.statusCode != 0 && raw.data.getSize() > 0)
        response.body = juce::String::createStringFromData (raw.data.getData(), (int) raw.data.getSize());
    return response;
}

HttpClient::BinaryResponse HttpClient::getBytes (const juce::String& url, const Options& options)
{
    return perform (url, options);
}

namespace
{
struct SendTransfer
{
    CURL* handle = nullptr;
    const HttpClient::Sink* sink = nullptr;
    juce::MemoryBlock body;
    juce::int64 maxBytes = 0, received = 0;
    bool tooLarge = false, stoppedBySink = false;
    juce::StringPairArray* headers = nullptr;
};

size_t onSendBody (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<SendTransfer*> (user);
    const auto n = size * count;
    if (t.received + (juce::int64) n > t.maxBytes)
    {
        t.tooLarge = true;
        return 0;
    }
    t.received += (juce::int64) n;
    if (*t.sink)
    {
        curl_off_t length = -1;
        curl_easy_getinfo (t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (! (*t.sink) (data, n, (juce::int64) length))
        {
            t.stoppedBySink = true;
            return 0;
        }
        return n;
    }
    t.body.append (data, n);
    return n;
}

size_t onSendHeader (char* data, size_t size, size_t count, void* user)
{
    recordHeaderLine (static_cast<SendTransfer*> (user)->headers, data, size * count);
    return size * count;
}

struct MimeHandle
{
    curl_mime* mime = nullptr;
    ~MimeHandle()
    {
        if (mime != nullptr)
            curl_mime_free (mime);
    }
};
} // namespace

HttpClient::SentResponse HttpClient::send (const juce::String& url, const Request& request, const Options& options, Sink sink)
{
    SentResponse result;
    initialiseCurlOnce();

    CurlHandle curl;
    if (curl.handle == nullptr)
    {
        result.error = "cannot create a transfer";
        return result;
    }

    juce::StringPairArray throwAway;
    SendTransfer transfer;
    transfer.handle = curl.handle;
    transfer.sink = &sink;
    transfer.maxBytes = juce::jmax ((juce::int64) 0, options.maxBodyBytes);
    transfer.headers = options.responseHeaders != nullptr ? options.responseHeaders : &throwAway;

    char errorText[CURL_ERROR_SIZE] = {};
    auto* h = curl.handle;
    curl_easy_setopt (h, CURLOPT_URL, url.trim().toRawUTF8());
    setSafetyOptions (h, errorText, options.maxRedirects);

    MimeHandle mime;
    const auto method = request.method.toUpperCase();
    if (! request.form.empty())
    {
        mime.mime = curl_mime_init (h);
        for (const auto& part : request.form)
        {
            auto* p = curl_mime_addpart (mime.mime);
            curl_mime_name (p, part.name.toRawUTF8());
            if (part.fileName.isEmpty())
            {
                curl_mime_data (p, part.value.toRawUTF8(), CURL_ZERO_TERMINATED);
                continue;
            }
            if (part.file != juce::File())
                curl_mime_filedata (p, part.file.getFullPathName().toRawUTF8());
            else
                curl_mime_data (p, static_cast<const char*> (part.bytes.getData()), part.bytes.getSize());
            curl_mime_filename (p, part.fileName.toRawUTF8());
            if (part.contentType.isNotEmpty())
                curl_mime_type (p, part.contentType.toRawUTF8());
        }
        curl_easy_setopt (h, CURLOPT_MIMEPOST, mime.mime);
        if (method != "POST")
            curl_easy_setopt (h, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    }
    else if (method == "GET")
    {
        curl_easy_setopt (h, CURLOPT_HTTPGET, 1L);
    }
    else
    {
        curl_easy_setopt (h, CURLOPT_POST, 1L);
        curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.getSize());
        curl_easy_setopt (h, CURLOPT_POSTFIELDS, request.body.getSize() > 0 ? request.body.getData() : "");
        if (method != "POST")
            curl_easy_setopt (h, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
        if (request.contentType.isNotEmpty())
            curl.headers = curl_slist_append (curl.headers, ("Content-Type: " + request.contentType).toRawUTF8());
    }

    setTimeouts (h, options.timeoutMs, options.totalTimeoutMs);

    // Without a sink an announced length past the cap ends the request before the body.
    if (! sink)
        curl_easy_setopt (h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) transfer.maxBytes);
    appendHeaderLines (curl, options.headers);
    if (curl.headers != nullptr)
        curl_easy_setopt (h, CURLOPT_HTTPHEADER, curl.headers);

    curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, onSendBody);
    curl_easy_setopt (h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (h, CURLOPT_HEADERFUNCTION, onSendHeader);
    curl_easy_setopt (h, CURLOPT_HEADERDATA, &transfer);

    Transfer polling;
    polling.shouldAbort = &options.shouldAbort;
    curl_easy_setopt (h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt (h, CURLOPT_XFERINFODATA, &polling);
    const auto code = runTransfer (h, polling);

    long status = 0;
    curl_easy_getinfo (h, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo (h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    result.statusCode = (int) status;
    result.contentLength = (juce::int64) length;
    result.stoppedBySink = transfer.stoppedBySink;
    if (code != CURLE_OK && ! transfer.stoppedBySink)
    {
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            result.error = "body larger than " + juce::String (transfer.maxBytes) + " bytes";
        else if (polling.aborted)
            result.error = "aborted";
        else
            result.error = juce::String (curl_easy_strerror (code))
                           + (errorText[0] != 0 ? " (" + juce::String (errorText) + ")" : juce::String());
        return result;
    }
    if (! sink)
        result.data = std::move (transfer.body);
    return result;
}

namespace
{
struct StreamTransfer
{
    CURL* handle = nullptr;
    const std::function<bool (const char*, size_t)>* onData = nullptr;
    HttpClient::StreamResponse* result = nullptr;
    size_t maxErrorBytes = 0;
    juce::MemoryBlock errorBody;
    bool stoppedByReader = false, errorBodyFull = false;
    std::atomic<juce::int64> lastDataMs { 0 };
};

size_t onStreamBody (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<StreamTransfer*> (user);
    const auto n = size * count;
    long status = 0;
    curl_easy_getinfo (t.handle, CURLINFO_RESPONSE_CODE, &status);
    t.result->statusCode = (int) status;
    if (status >= 200 && status < 300)
    {
        if (*t.onData && ! (*t.onData) (data, n))
        {
            t.stoppedByReader = true;
            return 0;
        }
        return n;
    }
    // An error answer is kept up to its cap; an endless one ends there.
    const auto room = t.maxErrorBytes - juce::jmin (t.maxErrorBytes, t.errorBody.getSize());
    t.errorBody.append (data, juce::jmin (room, n));
    if (n > room)
    {
        t.errorBodyFull = true;
        return 0;
    }
    return n;
}

size_t onStreamHeader (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<StreamTransfer*> (user);
    const auto n = size * count;
    const auto line = juce::String::fromUTF8 (data, (int) n).trimEnd();
    if (line.startsWithIgnoreCase ("HTTP/"))
    {
        t.result->headers.clear();
        t.result->statusCode = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    }
    else if (line.containsChar (':'))
        t.result->headers.set (line.upToFirstOccurrenceOf (":", false, false).trim(),
                               line.fromFirstOccurrenceOf (":", false, false).trim());
    return n;
}
} // namespace

HttpClient::StreamResponse HttpClient::postStream (const juce::String& url, const juce::String& body, const StreamOptions& options,
                                                   const std::function<bool (const char* data, size_t size)>& onData)
{
    StreamResponse result;
    initialiseCurlOnce();
    CurlHandle curl;
    if (curl.handle == nullptr)
    {
        result.error = "cannot create a transfer";
        return result;
    }

    auto now = [&options]
    {
        return options.nowMs ? options.nowMs() : (juce::int64) juce::Time::getMillisecondCounter();
    };
    StreamTransfer stream;
    stream.handle = curl.handle;
    stream.onData = &onData;
    stream.result = &result;
    stream.maxErrorBytes = options.maxErrorBodyBytes;
    stream.lastDataMs = now();

    bool stalled = false, cancelled = false;
    const auto idleMs = (juce::int64) juce::jmax (1, options.idleTimeoutMs);
    // Any byte (headers included) restarts the idle clock; the abort test also runs the clock.
    std::function<bool()> poll = [&]
    {
        if (options.shouldAbort && options.shouldAbort())
            return cancelled = true;
        if (now() - stream.lastDataMs.load() > idleMs)
            return stalled = true;
        return false;
    };
    Transfer transfer;
    transfer.shouldAbort = &poll;

    const auto address = url.trim();
    const std::string bodyBytes = body.toStdString();
    char errorText[CURL_ERROR_SIZE] = {};
    auto* h = curl.handle;
    curl_easy_setopt (h, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (h, CURLOPT_POST, 1L);
    curl_easy_setopt (h, CURLOPT_POSTFIELDS, bodyBytes.data());
    curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) bodyBytes.size());
    setSafetyOptions (h, errorText, options.maxRedirects);
    curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, (long) (options.connectTimeoutMs > 0 ? options.connectTimeoutMs : 15000));
    // Keeps a stream's bytes coming as they arrive.
    curl_easy_setopt (h, CURLOPT_ACCEPT_ENCODING, "");

    appendHeaderLines (curl, options.headers);
    // curl would wait for a 100 Continue before sending a large body.
    curl.headers = curl_slist_append (curl.headers, "Expect:");
    curl_easy_setopt (h, CURLOPT_HTTPHEADER, curl.headers);

    std::function<bool (const char*, size_t)> timedData = [&] (const char* data, size_t n)
    {
        stream.lastDataMs = now();
        return onData ? onData (data, n) : true;
    };
    stream.onData = &timedData;
    curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, onStreamBody);
    curl_easy_setopt (h, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt (h, CURLOPT_HEADERFUNCTION, onStreamHeader);
    curl_easy_setopt (h, CURLOPT_HEADERDATA, &stream);
    curl_easy_setopt (h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt (h, CURLOPT_XFERINFODATA, &transfer);

    const auto code = runTransfer (h, transfer);
    long status = 0;
    if (curl_easy_getinfo (h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
        result.statusCode = (int) status;
    result.errorBody = juce::String::fromUTF8 (static_cast<const char*> (stream.errorBody.getData()), (int) stream.errorBody.getSize());

    using End = StreamResponse::End;
    if (code == CURLE_OK || stream.errorBodyFull)
        result.end = End::complete;
    else if (stream.stoppedByReader)
        result.end = End::stopped;
    else if (stalled)
        result.end = End::stalled;
    else if (cancelled || transfer.aborted)
        result.end = End::aborted;
    else if (result.statusCode == 0 || code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST
             || code == CURLE_OPERATION_TIMEDOUT)
        result.end = End::noConnection;
    else if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING)
        result.end = End::cut;
    else
        result.end = End::failed;

    if (code != CURLE_OK && ! stream.errorBodyFull)
        result.error = juce::String (curl_easy_strerror (code))
                       + (errorText[0] != 0 ? " (" + juce::String (errorText) + ")" : juce::String());
    return result;
}

int NetUtil::findFreeLocalPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = 0;
    socklen_t length = sizeof (address);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);
    ::close (fd);
    return port;
}
