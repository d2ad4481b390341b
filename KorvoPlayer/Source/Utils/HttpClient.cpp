/*
 * Runs HTTP requests through libcurl and sorts numeric IP addresses into public and loopback ones.
 * The plain fetches go through perform into HttpClient::send, while postStream builds its own
 * transfer for answers that arrive bit by bit. Both set up one easy handle with the shared option
 * helpers and give it to runTransfer, which blocks until the transfer ends. While it runs, curl
 * calls back into the functions here with pointers to structs on the caller's stack, so those
 * structs must outlive the run. A callback that stops a transfer sets a flag first, because curl's
 * own result code does not say why it was stopped. Failures come back as fields of the result.
 */
#include "Utils/HttpClient.h"

#include "Utils/CurlLibrary.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Owns what one request needs from curl. The header list is not copied by curl, so it has to live
// until the transfer is over; the destructor runs only after that.
struct CurlHandle
{
    // Calls into the library at once, so the callers test korvo::curl::isAvailable() before they
    // create one, and test for null after.
    CURL* handle = korvo::curl::api().easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle()
    {
        if (headers != nullptr)
            korvo::curl::api().slist_free_all (headers);
        if (handle != nullptr)
            korvo::curl::api().easy_cleanup (handle);
    }
};

// Both request kinds: verified TLS, only http and https (redirects too), no signals.
void setSafetyOptions (CURL* h, char* errorText, int maxRedirects)
{
    // Without this curl may use signals to time out name resolution, which does not go together
    // with several threads.
    korvo::curl::api().easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
    // curl keeps the pointer and writes during the transfer: the buffer needs CURL_ERROR_SIZE
    // bytes.
    korvo::curl::api().easy_setopt (h, CURLOPT_ERRORBUFFER, errorText);
    korvo::curl::api().easy_setopt (h, CURLOPT_PROTOCOLS_STR, "http,https");
    korvo::curl::api().easy_setopt (h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // With no redirects allowed, a 3xx answer is not followed and is itself the response the
    // caller gets.
    korvo::curl::api().easy_setopt (h, CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);
    // A negative count becomes 0 here, because curl reads -1 as "no limit".
    korvo::curl::api().easy_setopt (h, CURLOPT_MAXREDIRS, (long) juce::jmax (0, maxRedirects));
    korvo::curl::api().easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 asks for a certificate that matches the host name; the peer check above covers
    // only the chain of trust.
    korvo::curl::api().easy_setopt (h, CURLOPT_SSL_VERIFYHOST, 2L);
    korvo::curl::api().easy_setopt (h, CURLOPT_USERAGENT, "KorvoPlayer/" KORVO_VERSION_STRING);
}

// The caller's "Name: value" lines, blank ones skipped.
void appendHeaderLines (CurlHandle& curl, const juce::String& headers)
{
    // slist_append copies the text, so the temporary strings may go. A line with a name and
    // nothing after the colon makes curl leave out its own header of that name.
    for (const auto& line : juce::StringArray::fromLines (headers))
        if (line.trim().isNotEmpty())
            curl.headers = korvo::curl::api().slist_append (curl.headers, line.trim().toRawUTF8());
}

// What the abort polling of a running transfer shares with its caller.
struct Transfer
{
    // The peer test of a filtered request, and the address it refused.
    const std::function<bool (const juce::String&, int)>* allowPeer = nullptr;
    // Each refusal overwrites the last. It can be set even when the request succeeds, if curl went
    // on to another address of the same host.
    juce::String refusedPeer;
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

// Connection time-out, stall time-out (as long as the connection's, below the least pace) and
// the overall limit.
void setTimeouts (CURL* h, const HttpClient::Options& options)
{
    // At least 1 ms, because curl takes 0 as its own default time-out.
    const long connectMs = juce::jmax (1, options.timeoutMs);
    const long stallMs = options.stallTimeoutMs > 0 ? (long) options.stallTimeoutMs : connectMs;
    const int totalTimeoutMs = options.totalTimeoutMs;
    korvo::curl::api().easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    korvo::curl::api().easy_setopt (h, CURLOPT_LOW_SPEED_LIMIT, (long) juce::jmax (1, options.minBytesPerSecond));
    // curl counts this in whole seconds, so it is rounded up: 1500 ms gives (1500 + 999) / 1000 =
    // 2 s. A 0 for the time or the pace would switch the stall check off, hence the minimum of 1
    // for both.
    korvo::curl::api().easy_setopt (h, CURLOPT_LOW_SPEED_TIME, juce::jmax (1L, (stallMs + 999) / 1000));
    // Without a positive limit a transfer may take as long as it likes, provided it keeps the
    // least pace.
    if (totalTimeoutMs > 0)
        korvo::curl::api().easy_setopt (h, CURLOPT_TIMEOUT_MS, (long) totalTimeoutMs);
}

// Every connection curl opens, after name resolution and on each redirect: the peer is judged
// by the address actually dialled, so a name that resolves differently later changes nothing.
curl_socket_t onOpenSocket (void* user, curlsocktype, curl_sockaddr* address)
{
    // Installed by send only when there is a peer test, so allowPeer is not null here.
    // CURL_SOCKET_BAD makes this one connection attempt fail, and curl may then try the host's
    // next address, which is judged in its turn. An accepted socket belongs to curl, which closes
    // it.
    auto& t = *static_cast<Transfer*> (user);
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (address->family == AF_INET)
    {
        const auto* in = reinterpret_cast<const sockaddr_in*> (&address->addr);
        inet_ntop (AF_INET, &in->sin_addr, text, sizeof (text));
        port = ntohs (in->sin_port);
    }
    else if (address->family == AF_INET6)
    {
        const auto* in = reinterpret_cast<const sockaddr_in6*> (&address->addr);
        inet_ntop (AF_INET6, &in->sin6_addr, text, sizeof (text));
        port = ntohs (in->sin6_port);
    }
    const juce::String peer (text);
    // The text stays empty for a family other than IPv4 and IPv6 or when the address cannot be
    // written out. Such a peer is refused without asking the test.
    if (peer.isEmpty() || ! (*t.allowPeer) (peer, port))
    {
        t.refusedPeer = peer.isEmpty() ? juce::String ("an address of another family") : peer;
        return CURL_SOCKET_BAD;
    }
    return socket (address->family, address->socktype, address->protocol);
}

// A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK. runTransfer makes the same
// test between its steps; this one also works inside a step and when the transfer falls back to
// easy_perform. For postStream the test it calls carries the idle clock as well.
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
    CURLM* multi = korvo::curl::api().multi_init();
    // Without a multi handle the blocking call does the work, and an abort is then noticed through
    // onProgress alone.
    if (multi == nullptr)
        return korvo::curl::api().easy_perform (h);
    CURLcode code = CURLE_OK;
    bool done = false;
    if (korvo::curl::api().multi_add_handle (multi, h) != CURLM_OK)
    {
        korvo::curl::api().multi_cleanup (multi);
        return korvo::curl::api().easy_perform (h);
    }
    while (! done)
    {
        int running = 0;
        // A multi error has no CURLcode of its own, so it is reported as CURLE_FAILED_INIT.
        if (korvo::curl::api().multi_perform (multi, &running) != CURLM_OK)
        {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // The transfer's result comes only through this queue, so it is read before the loop looks
        // at whether anything still runs.
        while (auto* msg = korvo::curl::api().multi_info_read (multi, &queued))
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
        // Returns early when the socket has something to do, so data is not held up; the 20 ms
        // only bound the wait between two abort tests on a silent connection.
        korvo::curl::api().multi_poll (multi, nullptr, 0, abortPollMs, nullptr);
    }
    // The easy handle has to leave the multi handle before that is cleaned up. It stays usable,
    // and the callers still ask it for the status and the length.
    korvo::curl::api().multi_remove_handle (multi, h);
    korvo::curl::api().multi_cleanup (multi);
    return code;
}

// Runs the request; on any transport failure the status is 0 and the data empty.
HttpClient::BinaryResponse perform (const juce::String& url, const HttpClient::Options& options)
{
    // An empty request goes out, and send's error text decides between success and failure. With
    // keepPartialBody a body that was cut short can come back without an error and is passed on as
    // it is.
    auto sent = HttpClient::send (url, {}, options);
    HttpClient::BinaryResponse result;
    if (sent.error.isNotEmpty())
    {
        result.error = sent.error;
        result.refusedPeer = sent.refusedPeer;
        // The header callback filled the caller's map while the transfer ran; a failed request
        // must not leave a half-finished answer's headers there.
        if (options.responseHeaders != nullptr)
            options.responseHeaders->clear();
        return result;
    }
    result.statusCode = sent.statusCode;
    result.declaredLength = sent.contentLength;
    result.data = std::move (sent.data);
    return result;
}
} // namespace

juce::String HttpClient::Response::errorSummary() const
{
    if (statusCode == 0)
        return "connection failed";
    // The body is cut to 200 characters, so a whole error page does not end up in a message.
    return "HTTP " + juce::String (statusCode) + ": " + body.substring (0, 200);
}

HttpClient::Response HttpClient::get (const juce::String& url, const Options& options)
{
    auto raw = perform (url, options);
    Response response;
    response.statusCode = raw.statusCode;
    response.error = raw.error;
    // The text conversion looks for a byte order mark, so UTF-16 bodies are read too. An empty
    // body leaves the string empty.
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
// State of one send, shared by its body and header callbacks. "received" stays at or below
// maxBytes, and body stays empty when a sink takes the data.
struct SendTransfer
{
    CURL* handle = nullptr;
    const HttpClient::Sink* sink = nullptr;
    juce::MemoryBlock body;
    juce::int64 maxBytes = 0, received = 0;
    bool tooLarge = false, stoppedBySink = false, keepPartial = false;
    juce::StringPairArray* headers = nullptr;
};

// Returning fewer bytes than came makes curl stop with a write error. The flag set before each
// return 0 tells send the real reason.
size_t onSendBody (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<SendTransfer*> (user);
    const auto n = size * count;
    // A body of exactly maxBytes passes. With a cap of 10, 8 bytes received and a block of 5, 13
    // is over the cap: with keepPartial the first 10 - 8 = 2 bytes are kept, and the transfer
    // ends. The cap holds for a sink as well, which does not see the block that crosses it.
    if (t.received + (juce::int64) n > t.maxBytes)
    {
        // Asked to keep what came: the body up to the cap stays, the transfer ends here.
        if (t.keepPartial && ! *t.sink)
            t.body.append (data, (size_t) (t.maxBytes - t.received));
        t.tooLarge = true;
        return 0;
    }
    t.received += (juce::int64) n;
    if (*t.sink)
    {
        curl_off_t length = -1;
        korvo::curl::api().easy_getinfo (t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // The sink also gets the announced length, which is -1 when the server gave none.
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

// The full size is returned whatever the line held; any other number would end the transfer.
size_t onSendHeader (char* data, size_t size, size_t count, void* user)
{
    recordHeaderLine (static_cast<SendTransfer*> (user)->headers, data, size * count);
    return size * count;
}

// Owns the form. curl reads it while sending, so it must outlive runTransfer.
struct MimeHandle
{
    curl_mime* mime = nullptr;
    ~MimeHandle()
    {
        if (mime != nullptr)
            korvo::curl::api().mime_free (mime);
    }
};
} // namespace

// Blocks until the request is over. The status and announced length are filled in even when the
// transfer failed, so a caller has to look at the error text before it trusts a status. On an
// error the data stays empty; with a sink it does too, as the sink has had the bytes.
HttpClient::SentResponse HttpClient::send (const juce::String& url, const Request& request, const Options& options, Sink sink)
{
    SentResponse result;
    if (! korvo::curl::isAvailable())
    {
        result.error = "no network library: " + korvo::curl::whyUnavailable();
        return result;
    }

    CurlHandle curl;
    if (curl.handle == nullptr)
    {
        result.error = "cannot create a transfer";
        return result;
    }

    // Gives the header callback a map to write to when the caller wants no headers.
    juce::StringPairArray throwAway;
    SendTransfer transfer;
    transfer.handle = curl.handle;
    transfer.sink = &sink;
    // A negative cap becomes 0, which lets no body byte through. curl reads a size limit of 0 as
    // no limit, so for that value it is onSendBody that keeps the cap.
    transfer.maxBytes = juce::jmax ((juce::int64) 0, options.maxBodyBytes);
    transfer.headers = options.responseHeaders != nullptr ? options.responseHeaders : &throwAway;
    transfer.keepPartial = options.keepPartialBody;

    char errorText[CURL_ERROR_SIZE] = {};
    auto* h = curl.handle;
    korvo::curl::api().easy_setopt (h, CURLOPT_URL, url.trim().toRawUTF8());
    setSafetyOptions (h, errorText, options.maxRedirects);
    Transfer polling;
    if (options.allowPeer)
    {
        polling.allowPeer = &options.allowPeer;
        korvo::curl::api().easy_setopt (h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
        korvo::curl::api().easy_setopt (h, CURLOPT_OPENSOCKETDATA, &polling);
        korvo::curl::api().easy_setopt (h, CURLOPT_PROXY, ""); // a proxy would make the dialled address its own
    }

    MimeHandle mime;
    const auto method = request.method.toUpperCase();
    // A form takes precedence: the request's body and content type are not used when there is one.
    if (! request.form.empty())
    {
        mime.mime = korvo::curl::api().mime_init (h);
        for (const auto& part : request.form)
        {
            auto* p = korvo::curl::api().mime_addpart (mime.mime);
            korvo::curl::api().mime_name (p, part.name.toRawUTF8());
            if (part.fileName.isEmpty())
            {
                // A part without a file name is a plain text field, read up to its terminating
                // zero; its content type is not sent.
                korvo::curl::api().mime_data (p, part.value.toRawUTF8(), CURL_ZERO_TERMINATED);
                continue;
            }
            if (part.file != juce::File())
                korvo::curl::api().mime_filedata (p, part.file.getFullPathName().toRawUTF8());
            else
                korvo::curl::api().mime_data (p, static_cast<const char*> (part.bytes.getData()), part.bytes.getSize());
            // Must come after mime_filedata, which sets the file name to that of the path on disk;
            // this call replaces it.
            korvo::curl::api().mime_filename (p, part.fileName.toRawUTF8());
            if (part.contentType.isNotEmpty())
                korvo::curl::api().mime_type (p, part.contentType.toRawUTF8());
        }
        // Setting the form makes the request a POST. Another method changes only the word in the
        // request line, and the form is sent the same way.
        korvo::curl::api().easy_setopt (h, CURLOPT_MIMEPOST, mime.mime);
        if (method != "POST")
            korvo::curl::api().easy_setopt (h, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    }
    else if (method == "GET")
    {
        // A body or content type in the request is not sent with GET.
        korvo::curl::api().easy_setopt (h, CURLOPT_HTTPGET, 1L);
    }
    else
    {
        korvo::curl::api().easy_setopt (h, CURLOPT_POST, 1L);
        // With the size given, the body may contain zero bytes. curl does not copy it, so the
        // request has to stay alive through the call.
        korvo::curl::api().easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.getSize());
        // A null pointer would make curl fetch the body from its read callback, so an empty body
        // still passes a valid one.
        korvo::curl::api().easy_setopt (h, CURLOPT_POSTFIELDS, request.body.getSize() > 0 ? request.body.getData() : "");
        if (method != "POST")
            korvo::curl::api().easy_setopt (h, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
        // For a POST curl adds a form content type by itself. The caller's type replaces it, and a
        // header without a value removes it; a non-empty body without a type keeps curl's.
        if (request.contentType.isNotEmpty())
            curl.headers = korvo::curl::api().slist_append (curl.headers, ("Content-Type: " + request.contentType).toRawUTF8());
        else if (request.body.isEmpty())
            curl.headers = korvo::curl::api().slist_append (curl.headers, "Content-Type:"); // nothing sent: no form type either
    }

    setTimeouts (h, options);

    // Without a sink an announced length past the cap ends the request before the body.
    if (! sink && ! options.keepPartialBody)
        korvo::curl::api().easy_setopt (h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) transfer.maxBytes);
    appendHeaderLines (curl, options.headers);
    if (curl.headers != nullptr)
        korvo::curl::api().easy_setopt (h, CURLOPT_HTTPHEADER, curl.headers);

    korvo::curl::api().easy_setopt (h, CURLOPT_WRITEFUNCTION, onSendBody);
    korvo::curl::api().easy_setopt (h, CURLOPT_WRITEDATA, &transfer);
    korvo::curl::api().easy_setopt (h, CURLOPT_HEADERFUNCTION, onSendHeader);
    korvo::curl::api().easy_setopt (h, CURLOPT_HEADERDATA, &transfer);

    polling.shouldAbort = &options.shouldAbort;
    // Progress callbacks are off by default; without this line onProgress would not be called.
    korvo::curl::api().easy_setopt (h, CURLOPT_NOPROGRESS, 0L);
    korvo::curl::api().easy_setopt (h, CURLOPT_XFERINFOFUNCTION, onProgress);
    korvo::curl::api().easy_setopt (h, CURLOPT_XFERINFODATA, &polling);
    auto code = runTransfer (h, polling);
    result.refusedPeer = polling.refusedPeer;

    long status = 0;
    korvo::curl::api().easy_getinfo (h, CURLINFO_RESPONSE_CODE, &status);
    // A body cut off by the cap or a lost connection counts as success if a status had arrived. An
    // abort or a time-out still fails.
    if (transfer.keepPartial && status > 0 && (transfer.tooLarge || code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR))
        code = CURLE_OK;
    curl_off_t length = -1;
    korvo::curl::api().easy_getinfo (h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    result.statusCode = (int) status;
    result.contentLength = (juce::int64) length;
    result.stoppedBySink = transfer.stoppedBySink;
    // A sink that has had enough is no error, though curl reports its stop as a failed write.
    if (code != CURLE_OK && ! transfer.stoppedBySink)
    {
        // The cap is tested first: curl's text for it would only speak of a write error.
        // CURLE_FILESIZE_EXCEEDED is the same case, found from the announced length.
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            result.error = "body larger than " + juce::String (transfer.maxBytes) + " bytes";
        else if (polling.aborted)
            result.error = "aborted";
        else
            result.error = juce::String (korvo::curl::api().easy_strerror (code))
                           + (errorText[0] != 0 ? " (" + juce::String (errorText) + ")" : juce::String());
        return result;
    }
    if (! sink)
        result.data = std::move (transfer.body);
    return result;
}

namespace
{
// State of one postStream, shared by its callbacks and the abort test. errorBody fills only from
// answers outside 200 to 299.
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

// Bytes of a 2xx answer go to the reader as they come; those of other answers are collected as
// error text. The status is asked for with each block, as that decides the way.
size_t onStreamBody (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<StreamTransfer*> (user);
    const auto n = size * count;
    long status = 0;
    korvo::curl::api().easy_getinfo (t.handle, CURLINFO_RESPONSE_CODE, &status);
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
    // With a cap of 10, 8 bytes held and a block of 5, room is 2: two bytes are added, and 5 > 2
    // ends the transfer. The jmin in the line above keeps the unsigned subtraction from wrapping
    // round.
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
    // A new status line drops the headers of the response before it. From "HTTP/1.1 200 OK" the
    // text after the first space is "200 OK", which reads as 200.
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

// Sends the body as a POST and blocks while the answer is passed to onData. There is no overall
// time limit: the stream lasts until the server, the reader, the idle clock or the abort test ends
// it. The result's "end" tells which; the error text alone does not, since a stop by the reader
// also leaves curl's write error there.
HttpClient::StreamResponse HttpClient::postStream (const juce::String& url, const juce::String& body, const StreamOptions& options,
                                                   const std::function<bool (const char* data, size_t size)>& onData)
{
    StreamResponse result;
    if (! korvo::curl::isAvailable())
    {
        result.error = "no network library: " + korvo::curl::whyUnavailable();
        return result;
    }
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
    // The idle clock starts here, so connecting and waiting for the answer count towards the
    // limit.
    stream.lastDataMs = now();

    bool stalled = false, cancelled = false;
    const auto idleMs = (juce::int64) juce::jmax (1, options.idleTimeoutMs);
    // Any byte (headers included) restarts the idle clock; the abort test also runs the clock.
    std::function<bool()> poll = [&]
    {
        // Both cases make the transfer abort in the same way; the two flags are what later tells a
        // cancel from a stall.
        if (options.shouldAbort && options.shouldAbort())
            return cancelled = true;
        // With a limit of 1000 ms and the last data at 5000, the transfer goes on at 6000 and ends
        // at 6001.
        if (now() - stream.lastDataMs.load() > idleMs)
            return stalled = true;
        return false;
    };
    Transfer transfer;
    transfer.shouldAbort = &poll;

    const auto address = url.trim();
    // curl keeps only a pointer to the body, so this copy has to live until the transfer is over.
    // Its size is counted in UTF-8 bytes, which can be more than the characters: "é" is one
    // character and two bytes.
    const std::string bodyBytes = body.toStdString();
    char errorText[CURL_ERROR_SIZE] = {};
    auto* h = curl.handle;
    korvo::curl::api().easy_setopt (h, CURLOPT_URL, address.toRawUTF8());
    korvo::curl::api().easy_setopt (h, CURLOPT_POST, 1L);
    korvo::curl::api().easy_setopt (h, CURLOPT_POSTFIELDS, bodyBytes.data());
    korvo::curl::api().easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) bodyBytes.size());
    setSafetyOptions (h, errorText, options.maxRedirects);
    korvo::curl::api().easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, (long) (options.connectTimeoutMs > 0 ? options.connectTimeoutMs : 15000));
    // Keeps a stream's bytes coming as they arrive.
    korvo::curl::api().easy_setopt (h, CURLOPT_ACCEPT_ENCODING, "");

    appendHeaderLines (curl, options.headers);
    // curl would wait for a 100 Continue before sending a large body.
    curl.headers = korvo::curl::api().slist_append (curl.headers, "Expect:");
    korvo::curl::api().easy_setopt (h, CURLOPT_HTTPHEADER, curl.headers);

    // Replaces the plain reader set above, so that the data also restarts the idle clock. Without
    // a reader the data is accepted and dropped.
    std::function<bool (const char*, size_t)> timedData = [&] (const char* data, size_t n)
    {
        stream.lastDataMs = now();
        return onData ? onData (data, n) : true;
    };
    stream.onData = &timedData;
    korvo::curl::api().easy_setopt (h, CURLOPT_WRITEFUNCTION, onStreamBody);
    korvo::curl::api().easy_setopt (h, CURLOPT_WRITEDATA, &stream);
    korvo::curl::api().easy_setopt (h, CURLOPT_HEADERFUNCTION, onStreamHeader);
    korvo::curl::api().easy_setopt (h, CURLOPT_HEADERDATA, &stream);
    korvo::curl::api().easy_setopt (h, CURLOPT_NOPROGRESS, 0L);
    korvo::curl::api().easy_setopt (h, CURLOPT_XFERINFOFUNCTION, onProgress);
    korvo::curl::api().easy_setopt (h, CURLOPT_XFERINFODATA, &transfer);

    const auto code = runTransfer (h, transfer);
    long status = 0;
    // If curl has no status to give, the one read from the status line stays.
    if (korvo::curl::api().easy_getinfo (h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
        result.statusCode = (int) status;
    result.errorBody = juce::String::fromUTF8 (static_cast<const char*> (stream.errorBody.getData()), (int) stream.errorBody.getSize());

    using End = StreamResponse::End;
    // The order matters. A stall also sets transfer.aborted, so it is tested before the abort, and
    // a full error text counts as complete because the server's answer did arrive.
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
        result.error = juce::String (korvo::curl::api().easy_strerror (code))
                       + (errorText[0] != 0 ? " (" + juce::String (errorText) + ")" : juce::String());
    return result;
}

// Binds a socket to port 0 on the loopback address, which lets the kernel choose a free port, and
// reads the choice back. Returns 0 on failure. The socket is closed again, so the number is a
// suggestion and not a reservation.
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

namespace
{
// Which IPv4 ranges are not the public internet (RFC 6890 and friends).
bool isNonPublicV4 (uint32_t a)
{
    const auto in = [a] (uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in (0x00000000, 8)       // "this network"
           || in (0x0A000000, 8)    // private
           || in (0x64400000, 10)   // shared (carrier NAT)
           || in (0x7F000000, 8)    // loopback
           || in (0xA9FE0000, 16)   // link-local
           || in (0xAC100000, 12)   // private
           || in (0xC0000000, 24)   // protocol assignments
           || in (0xC0000200, 24)   // documentation
           || in (0xC0A80000, 16)   // private
           || in (0xC6120000, 15)   // benchmarking
           || in (0xC6336400, 24)   // documentation
           || in (0xCB007100, 24)   // documentation
           || in (0xE0000000, 4)    // multicast
           || in (0xF0000000, 4);   // reserved, broadcast
}

const uint8_t mappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };

// Joins four bytes from "first" on into a host-order number: 192, 168, 1, 2 become 0xC0A80102.
// "first" may be 12 at most.
uint32_t v4At (const in6_addr& a, int first)
{
    const auto* b = a.s6_addr + first;
    return ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | b[3];
}

// The IPv4 address an IPv6 one stands for, where the kernel or a gateway on the way turns it into
// that IPv4 address: mapped (::ffff:a.b.c.d), compatible (::a.b.c.d), translated
// (::ffff:0:a.b.c.d), NAT64 (64:ff9b::a.b.c.d) and 6to4 (2002:aabb:ccdd::).
bool embeddedV4 (const in6_addr& a, uint32_t& v4)
{
    static const uint8_t compatible[12] = {};
    static const uint8_t translated[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0 };
    static const uint8_t nat64[12] = { 0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0 };
    for (const auto* prefix : { mappedPrefix, compatible, translated, nat64 })
        if (std::memcmp (a.s6_addr, prefix, 12) == 0)
        {
            v4 = v4At (a, 12);
            return true;
        }
    if (a.s6_addr[0] == 0x20 && a.s6_addr[1] == 0x02)
    {
        // In 6to4 the address follows the two prefix bytes: 2002:c0a8:0102:: carries 192.168.1.2.
        v4 = v4At (a, 2);
        return true;
    }
    return false;
}

// Only a mapped address reaches this machine's IPv4 loopback through an IPv6 socket.
bool isMappedV4 (const in6_addr& a)
{
    return std::memcmp (a.s6_addr, mappedPrefix, 12) == 0;
}
} // namespace

// Takes numeric addresses only: a host name parses as neither family and counts as not public.
// What parses and matches no excluded range counts as public.
bool NetUtil::isPublicAddress (const juce::String& numericAddress)
{
    in_addr v4 {};
    if (inet_pton (AF_INET, numericAddress.toRawUTF8(), &v4) == 1)
        return ! isNonPublicV4 (ntohl (v4.s_addr));
    in6_addr v6 {};
    if (inet_pton (AF_INET6, numericAddress.toRawUTF8(), &v6) != 1)
        return false;
    uint32_t carried = 0;
    if (embeddedV4 (v6, carried))
        return ! isNonPublicV4 (carried);
    const auto* b = v6.s6_addr; // :: and ::1 are taken as compatible forms of 0.0.0.0 and 0.0.0.1 above
    // The mask drops the lowest bit, so first bytes 0xfc and 0xfd both match.
    if ((b[0] & 0xfe) == 0xfc)                  // unique local
        return false;
    // Only the top two bits of the second byte count, so this covers fe80 to febf; the next test
    // takes fec0 to feff.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)  // link-local
        return false;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0)  // site-local (deprecated)
        return false;
    if (b[0] == 0xff)                           // multicast
        return false;
    // This prefix has a 1 in its third group, so embeddedV4 does not match it; the whole range is
    // refused without looking at the address inside.
    if (b[0] == 0 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0 && b[5] == 1) // local NAT64
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) // documentation
        return false;
    return true;
}

bool NetUtil::isLoopbackAddress (const juce::String& numericAddress)
{
    in_addr v4 {};
    if (inet_pton (AF_INET, numericAddress.toRawUTF8(), &v4) == 1)
        return (ntohl (v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (inet_pton (AF_INET6, numericAddress.toRawUTF8(), &v6) != 1)
        return false;
    if (isMappedV4 (v6))
        return (v4At (v6, 12) >> 24) == 127;
    return IN6_IS_ADDR_LOOPBACK (&v6);
}
