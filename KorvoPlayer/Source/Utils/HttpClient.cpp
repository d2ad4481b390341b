#include "Utils/HttpClient.h"

#include <curl/curl.h>

#include <arpa/inet.h>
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

struct Transfer
{
    juce::MemoryBlock body;
    juce::int64 maxBytes = 0;
    bool tooLarge = false;
    juce::StringPairArray* headers = nullptr;
    const std::function<bool()>* shouldAbort = nullptr;
    bool aborted = false;
};

size_t onBody (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const auto n = size * count;
    if ((juce::int64) t.body.getSize() + (juce::int64) n > t.maxBytes)
    {
        t.tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    t.body.append (data, n);
    return n;
}

size_t onHeader (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const auto n = size * count;
    if (t.headers == nullptr)
        return n;
    const auto line = juce::String::fromUTF8 (data, (int) n).trimEnd();
    if (line.startsWithIgnoreCase ("HTTP/"))
        t.headers->clear(); // a new response (after a redirect or a 100 Continue)
    else if (line.containsChar (':'))
        t.headers->set (line.upToFirstOccurrenceOf (":", false, false).trim(),
                        line.fromFirstOccurrenceOf (":", false, false).trim());
    return n;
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
    HttpClient::BinaryResponse result;
    initialiseCurlOnce();

    CurlHandle curl;
    if (curl.handle == nullptr)
    {
        result.error = "cannot create a transfer";
        return result;
    }

    juce::StringPairArray throwAway;
    Transfer transfer;
    transfer.maxBytes = juce::jmax ((juce::int64) 0, options.maxBodyBytes);
    transfer.headers = options.responseHeaders != nullptr ? options.responseHeaders : &throwAway;
    transfer.shouldAbort = &options.shouldAbort;

    const auto address = url.trim();
    char errorText[CURL_ERROR_SIZE] = {};
    auto* h = curl.handle;
    curl_easy_setopt (h, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt (h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt (h, CURLOPT_MAXREDIRS, (long) juce::jmax (0, options.maxRedirects));
    curl_easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (h, CURLOPT_USERAGENT, "KorvoPlayer/" KORVO_VERSION_STRING);

    const long connectMs = juce::jmax (1, options.timeoutMs);
    curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    // A server that stops sending for as long as the connection time-out has stalled.
    curl_easy_setopt (h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt (h, CURLOPT_LOW_SPEED_TIME, juce::jmax (1L, (connectMs + 999) / 1000));
    if (options.totalTimeoutMs > 0)
        curl_easy_setopt (h, CURLOPT_TIMEOUT_MS, (long) options.totalTimeoutMs);
    curl_easy_setopt (h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) transfer.maxBytes);

    for (const auto& line : juce::StringArray::fromLines (options.headers))
        if (line.trim().isNotEmpty())
            curl.headers = curl_slist_append (curl.headers, line.trim().toRawUTF8());
    if (curl.headers != nullptr)
        curl_easy_setopt (h, CURLOPT_HTTPHEADER, curl.headers);

    curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt (h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt (h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt (h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt (h, CURLOPT_XFERINFODATA, &transfer);

    const auto code = runTransfer (h, transfer);
    if (code != CURLE_OK)
    {
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            result.error = "body larger than " + juce::String (transfer.maxBytes) + " bytes";
        else if (transfer.aborted)
            result.error = "aborted";
        else
            result.error = juce::String (curl_easy_strerror (code))
                           + (errorText[0] != 0 ? " (" + juce::String (errorText) + ")" : juce::String());
        if (options.responseHeaders != nullptr)
            options.responseHeaders->clear();
        return result;
    }

    long status = 0;
    curl_easy_getinfo (h, CURLINFO_RESPONSE_CODE, &status);
    result.statusCode = (int) status;
    result.data = std::move (transfer.body);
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
