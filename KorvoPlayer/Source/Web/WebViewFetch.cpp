#include "Web/WebViewPageSetup.h"

#include "Utils/HttpClient.h"
#include "Web/PageFetchPolicy.h"

namespace WebViewPageSetup
{
struct FetchPool::Job
{
    juce::String urlText, method, body, headerBlock;
    bool isHttp = false, binary = false;
    int maxTextChars = 0;
    juce::int64 maxBinaryBytes = 0;
    FetchCallback callback;
    PeerFilter allowPeer;
    std::function<bool()> shouldStop;

    bool stopRequested() const { return shouldStop != nullptr && shouldStop(); }
};

namespace
{
const juce::String shutDownError = "page fetch stopped: the player is shutting down";
// Bytes per second a transfer keeps up over its stall limit, or it ends.
constexpr int minBytesPerSecond = 1024;

std::mutex& poolsLock()
{
    static std::mutex m;
    return m;
}

// Open pools, oldest first; guarded by poolsLock().
std::vector<FetchPool*>& openPools()
{
    static std::vector<FetchPool*> pools;
    return pools;
}
} // namespace

FetchPool::FetchPool()
{
    for (int i = 0; i < fetchWorkerCount; ++i)
        workers.emplace_back ([this] { work(); });
    const std::lock_guard<std::mutex> guard (poolsLock());
    openPools().push_back (this);
}

FetchPool::~FetchPool()
{
    shutdown();
}

void FetchPool::shutdown()
{
    {
        const std::lock_guard<std::mutex> guard (poolsLock());
        auto& pools = openPools();
        pools.erase (std::remove (pools.begin(), pools.end(), this), pools.end());
    }
    {
        // Running transfers see the pool closed within a few tens of ms and end.
        const std::lock_guard<std::mutex> guard (lock);
        closed = true;
    }
    wake.notify_all();
    for (auto& t : workers)
        if (t.joinable())
            t.join();
    workers.clear();
}

bool FetchPool::submit (std::shared_ptr<Job> job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (closed)
            return false;
        waiting.push_back (std::move (job));
    }
    wake.notify_one();
    return true;
}

void FetchPool::work()
{
    for (;;)
    {
        std::shared_ptr<Job> job;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [this] { return closed || ! waiting.empty(); });
            if (waiting.empty())
                return;
            job = std::move (waiting.front());
            waiting.pop_front();
            stopping = closed;
        }
        // Requests still waiting at shut-down are answered, not dropped: their callers may wait.
        if (stopping || job->stopRequested())
        {
            if (job->callback)
                job->callback (false, 0, {}, stopping ? shutDownError : juce::String (fetchStoppedError));
            continue;
        }
        runOne (*job);
    }
}

void FetchPool::runOne (Job& r)
{
    int status = 0;
    juce::String body, error;

    if (! r.isHttp)
    {
        error = "only http/https URLs can be fetched";
    }
    else
    {
        runTransfer (r, status, body, error);
        // A transfer the shut-down ended (or that ended during it) is answered as stopped.
        const std::lock_guard<std::mutex> guard (lock);
        if (closed)
        {
            status = 0;
            body.clear();
            error = shutDownError;
        }
    }

    const bool ok = error.isEmpty() && status >= 200 && status <= 399;
    if (r.callback)
        r.callback (ok, status, body, error);
}

// One transfer on the HTTP client; with a filter, its connections are judged by their address.
void FetchPool::runTransfer (Job& r, int& status, juce::String& body, juce::String& error)
{
    HttpClient::Options o;
    o.timeoutMs = 10000;
    // An answer that trickles in (a few bytes now and then, each resetting a stall limit) ends
    // as a silent one does; a steady slow link stays far above this pace.
    o.minBytesPerSecond = minBytesPerSecond;
    o.maxRedirects = 5;
    // A page's request has ten minutes; a file the player itself downloads (a large one on a
    // slow link) is bounded by its pace, its size cap and its caller's stop.
    o.totalTimeoutMs = r.allowPeer ? 600000 : 0;
    o.headers = r.headerBlock;
    o.maxBodyBytes = r.binary ? r.maxBinaryBytes : 4 * (juce::int64) r.maxTextChars + 65536;
    o.keepPartialBody = true;
    o.allowPeer = r.allowPeer;
    o.shouldAbort = [this, &r]
    {
        if (r.stopRequested())
            return true;
        const std::lock_guard<std::mutex> guard (lock);
        return closed;
    };
    // The page's method and body go as asked; only the peers are judged.
    HttpClient::Request request;
    request.method = r.method.isNotEmpty() ? r.method : juce::String ("GET");
    request.body.append (r.body.toRawUTF8(), r.body.getNumBytesAsUTF8());
    auto response = HttpClient::send (r.urlText.trim(), request, o);
    if (r.stopRequested())
    {
        status = 0;
        error = fetchStoppedError;
        return;
    }
    // A transfer that failed on the way counts as no answer, as for a plain download.
    if (response.error.isNotEmpty())
    {
        response.statusCode = 0;
        response.data.reset();
    }
    status = response.statusCode;
    if (response.refusedPeer.isNotEmpty() && status == 0)
    {
        error = juce::String (peerRefusedError) + response.refusedPeer + ")";
        return;
    }
    if (status <= 0)
    {
        error = "connection failed";
        return;
    }
    const bool skipBody = status >= 400 && r.urlText.trim().startsWithIgnoreCase ("http:") && r.method == "GET" && r.body.isEmpty();
    if (skipBody)
        return;
    const auto received = (juce::int64) response.data.getSize();
    if (response.contentLength >= 1 && received < response.contentLength)
        error = "incomplete transfer: received " + juce::String (received) + " of " + juce::String (response.contentLength)
                + " bytes (connection reset mid-download - retry)";
    else if (r.binary)
        body = juce::Base64::toBase64 (response.data.getData(), response.data.getSize());
    else if (! decodeTextBody (response.data, r.maxTextChars, body, error))
        body.clear();
}

bool decodeTextBody (const juce::MemoryBlock& bytes, int maxTextChars, juce::String& text, juce::String& error)
{
    text.clear();
    auto* data = static_cast<const char*> (bytes.getData());
    auto n = (int) bytes.getSize();
    if (n == 0)
        return true;

    if (n >= 3 && (juce::uint8) data[0] == 0xEF && (juce::uint8) data[1] == 0xBB && (juce::uint8) data[2] == 0xBF)
    {
        data += 3;
        n -= 3;
    }

    // A character cut by the byte cap is dropped: try the whole, then up to three bytes shorter.
    for (int cut = 0; cut <= 3; ++cut)
    {
        const int length = juce::jmax (0, n - cut);
        if (juce::CharPointer_UTF8::isValidString (data, length))
        {
            text = juce::String::fromUTF8 (data, length);
            if (text.length() > maxTextChars)
                text = text.substring (0, maxTextChars);
            return true;
        }
        if (length == 0)
            break;
    }

    error = "response body is not UTF-8 text (binary or non-UTF-8 encoding) - fetch binary assets with download_file instead";
    return false;
}

void fetchUrlAsync (const juce::String& url, const juce::var& options, int maxTextChars, FetchCallback callback,
                    juce::int64 maxBinaryBytes, PeerFilter allowPeer, std::function<bool()> shouldStop)
{
    auto r = std::make_shared<FetchPool::Job>();
    r->method = "GET";
    if (options.isObject())
    {
        if (options.hasProperty ("method"))
            r->method = options.getProperty ("method", "GET").toString().toUpperCase();
        r->body = options.getProperty ("body", {}).toString();
        r->binary = (bool) options.getProperty ("binary", false);
        if (auto* headers = options.getProperty ("headers", {}).getDynamicObject())
            for (const auto& h : headers->getProperties())
                r->headerBlock << h.name.toString() << ": " << h.value.toString() << "\r\n";
    }

    r->urlText = url.trim();
    const auto scheme = juce::URL (r->urlText).getScheme();
    r->isHttp = scheme == "http" || scheme == "https";
    r->maxTextChars = maxTextChars;
    r->maxBinaryBytes = maxBinaryBytes;
    r->callback = std::move (callback);
    r->allowPeer = std::move (allowPeer);
    r->shouldStop = std::move (shouldStop);

    {
        const std::lock_guard<std::mutex> guard (poolsLock());
        if (! openPools().empty() && openPools().back()->submit (r))
            return;
    }
    if (r->callback)
        r->callback (false, 0, {}, shutDownError);
}

bool hostIsShowing (const juce::Component::SafePointer<juce::Component>& host)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        return host != nullptr && host->isVisible();

    // Asked on the message thread, where components live; a thread that gets no answer in time
    // (message loop gone at shut-down) treats the host as gone.
    auto answer = std::make_shared<std::atomic<int>> (-1);
    auto done = std::make_shared<juce::WaitableEvent>();
    juce::MessageManager::callAsync ([host, answer, done]
                                     {
                                         answer->store (host != nullptr && host->isVisible() ? 1 : 0);
                                         done->signal();
                                     });
    done->wait (10000);
    return answer->load() == 1;
}

namespace
{
// A page hidden while its fetch ran (another page on show) still waits on the answer: it gets it
// when it shows again, and never if it goes first. A hidden page that goes on fetching keeps only
// its latest few answers waiting; older ones stay unanswered. Message thread only.
class AnswerOnceShown : private juce::ComponentListener
{
public:
    static void hold (juce::Component& host, Completion d, juce::var a)
    {
        int heldForHost = 0;
        for (auto* h : held)
            heldForHost += h->host == &host ? 1 : 0;
        for (int i = 0; i < held.size() && heldForHost >= answersHeldPerHiddenPage; ++i)
            if (held[i]->host == &host)
            {
                held[i]->drop();
                --heldForHost;
                --i;
            }
        new AnswerOnceShown (host, std::move (d), std::move (a)); // deletes itself
    }

private:
    AnswerOnceShown (juce::Component& h, Completion d, juce::var a) : host (&h), done (std::move (d)), answer (std::move (a))
    {
        held.add (this);
        host->addComponentListener (this);
    }

    void drop()
    {
        host->removeComponentListener (this);
        held.removeFirstMatchingValue (this);
        delete this;
    }

    void componentVisibilityChanged (juce::Component& c) override
    {
        if (! c.isVisible())
            return;
        const auto d = std::move (done);
        const auto a = std::move (answer);
        drop();
        d (a);
    }
    void componentBeingDeleted (juce::Component&) override { drop(); }

    static inline juce::Array<AnswerOnceShown*> held;
    juce::Component* host;
    Completion done;
    juce::var answer;
};
} // namespace

void answerWhenShown (juce::Component& host, Completion done, juce::var answer)
{
    AnswerOnceShown::hold (host, std::move (done), std::move (answer));
}

Options withPageFetch (const Options& options, juce::Component::SafePointer<juce::Component> host)
{
    return options.withNativeFunction ("pageFetchUrl",
                                       [host] (const NativeArgs& args, Completion done)
                                       {
                                           const auto url = args.size() > 0 ? args[0].toString() : juce::String();
                                           const auto fetchOptions = args.size() > 1 ? args[1] : juce::var();
                                           PageFetchPolicy::fetch (url, fetchOptions, pageFetchMaxTextChars,
                                                          [host, done] (bool ok, int status, const juce::String& body, const juce::String& error)
                                                          {
                                                              auto* reply = new juce::DynamicObject();
                                                              reply->setProperty ("ok", ok);
                                                              reply->setProperty ("status", status);
                                                              reply->setProperty ("contentType", juce::String());
                                                              reply->setProperty ("body", body);
                                                              if (error.isNotEmpty())
                                                                  reply->setProperty ("error", error);
                                                              juce::var answer (reply);
                                                              // Tested and answered on the message thread, so the
                                                              // host cannot go between the test and the answer.
                                                              juce::MessageManager::callAsync ([host, done, answer]
                                                                                               {
                                                                                                   if (host == nullptr)
                                                                                                       return;
                                                                                                   if (host->isVisible())
                                                                                                       done (answer);
                                                                                                   else
                                                                                                       answerWhenShown (*host, done, answer);
                                                                                               });
                                                          },
                                                          pageFetchMaxBinaryBytes);
                                       });
}
} // namespace WebViewPageSetup
