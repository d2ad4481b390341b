/*
 * Works out the address of each online service, spaces out requests, bounds and encodes texts, and
 * runs a client's jobs on one worker thread. An address comes from the settings, else the
 * environment, else the built-in default. SerialWorker shares one alive flag between its queued
 * jobs, its posted functions and the abort test in its request options, so clearing that flag in
 * stop() or abandon() reaches them all. The request schedule is static state behind a mutex,
 * shared by callers on different threads.
 */
#include "OnlineService.h"

#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"

#include <locale.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <wctype.h>

namespace OnlineService
{
bool publicServicesOff()
{
    // The comparison is exact: an unset variable or "OFF" leaves the public services on.
    const char* value = std::getenv ("KORVO_ONLINE_SERVICES");
    return value != nullptr && juce::String (value) == "off";
}

juce::String environmentNameFor (const char* key)
{
    return "KORVO_" + juce::String (key).upToLastOccurrenceOf ("BaseUrl", false, false).toUpperCase() + "_BASE_URL";
}

juce::String serviceAddress (const char* key, const char* defaultValue, const char* environmentName)
{
    // An address stored in the settings or named in the environment counts even while the
    // defaults are off; the built-in one does not, wherever it was written down.
    const bool off = publicServicesOff();
    juce::String value (off ? "" : defaultValue);
    if (const char* fromEnvironment = environmentName != nullptr ? std::getenv (environmentName) : nullptr)
        value = juce::String::fromUTF8 (fromEnvironment);
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        // getValue falls back to value when the key is absent, so an environment address survives
        // this line, while a stored empty text replaces it.
        const auto stored = settings->getValue (key, value).trim();
        const auto builtIn = juce::String (defaultValue).trim();
        value = off && stored.trimCharactersAtEnd ("/") == builtIn.trimCharactersAtEnd ("/") ? value : stored;
    }
    return value.trim();
}

juce::String readBaseUrl (const char* key, const char* defaultValue)
{
    // The temporary name lives until this full expression ends, so the raw pointer stays valid
    // during the call.
    auto value = serviceAddress (key, defaultValue, environmentNameFor (key).toRawUTF8());
    while (value.endsWithChar ('/'))
        value = value.dropLastCharacters (1);
    return value;
}

bool waitForTurn (const juce::String& service, int spacingMs, const std::function<bool()>& shouldStop)
{
    // One schedule per service for the whole process: each caller books the next free start
    // time, then sleeps until it. The monotonic counter never runs backwards.
    static std::mutex lock;
    static std::map<juce::String, double> nextStart;

    double myStart = 0.0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const double now = juce::Time::getMillisecondCounterHiRes();
        auto& next = nextStart[service];
        // With a spacing of 1000, three callers arriving together at 5000 get 5000, 6000 and 7000.
        // A service not seen before has 0 here and starts at once.
        myStart = std::max (now, next);
        next = myStart + spacingMs;
    }
    for (;;)
    {
        if (shouldStop && shouldStop())
        {
            // A turn given up unused goes back when no one booked after it: a client ended while
            // it waited (a banner moving on to the next album) must not hold the next one back.
            const std::lock_guard<std::mutex> guard (lock);
            auto& next = nextStart[service];
            // The caller booked for 6000 finds 7000 here if it was the last one. A later booking
            // has moved this to 8000, and then the slot at 6000 passes unused.
            if (next == myStart + spacingMs)
                next = myStart;
            return false;
        }
        const double wait = myStart - juce::Time::getMillisecondCounterHiRes();
        if (wait <= 0.0)
            return true;
        // Rounding up turns 0.3 ms left into a 1 ms sleep instead of a zero one; the 50 ms cap
        // keeps shouldStop polled. The lock is not held here, so others can book meanwhile.
        std::this_thread::sleep_for (std::chrono::milliseconds ((int) std::min (50.0, std::ceil (wait))));
    }
}

bool parseJson (const juce::String& text, juce::var& out, juce::String& error)
{
    return korvo::safeio::parseJson (text, out, error, maxAnswerDepth);
}

std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text, juce::String& error)
{
    // The whole text is searched, so a mention inside a comment or CDATA section is refused too.
    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
    {
        error = "document type declarations are not accepted";
        return nullptr;
    }
    return korvo::safeio::parseXml (text, error, maxAnswerDepth);
}

juce::String boundedText (const juce::String& text)
{
    if (text.length() <= maxTextLength)
        return text;
    return text.substring (0, maxTextLength) + juce::String::charToString (0x2026);
}

// Converts code point by code point, so the number of characters stays the same. The locale object
// is created on the first call and kept for the life of the process.
juce::String lowerCase (const juce::String& text)
{
    // The Unicode tables of the C library, without changing the process's locale.
    static const locale_t unicode = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
    if (unicode == (locale_t) 0)
        return text.toLowerCase();
    std::u32string lower;
    lower.reserve ((size_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        lower.push_back ((char32_t) ::towlower_l ((wint_t) *p, unicode));
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (lower.c_str())));
}

juce::String escapeQueryValue (const juce::String& text)
{
    juce::String out;
    const char* p = text.toRawUTF8();
    for (; *p != 0; ++p)
    {
        // Unsigned, because a negative char would widen to eight hex digits. "é" is the bytes C3
        // A9 and becomes "%C3%A9"; a line feed needs the padding to become "%0A".
        const auto c = (unsigned char) *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == '.' || c == '~' || c == '(' || c == ')')
            out << (char) c;
        else
            out << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }
    return out;
}
} // namespace OnlineService

namespace OnlineService
{
namespace
{
class WorkerJob : public juce::ThreadPoolJob
{
public:
    WorkerJob (std::function<void()> f, std::shared_ptr<std::atomic<bool>> a, std::atomic<int>& p)
        : juce::ThreadPoolJob ("OnlineServiceJob"), fn (std::move (f)), alive (std::move (a)), pending (p)
    {
    }
    // Counting down here rather than in runJob() also covers jobs the pool removes before they
    // ran.
    ~WorkerJob() override { --pending; }
    JobStatus runJob() override
    {
        if (alive->load())
            fn();
        return jobHasFinished;
    }

private:
    std::function<void()> fn;
    std::shared_ptr<std::atomic<bool>> alive;
    std::atomic<int>& pending;
};
} // namespace

SerialWorker::SerialWorker() = default;

SerialWorker::~SerialWorker() { stop(); }

void SerialWorker::run (std::function<void()> fn)
{
    // Counted before the pool sees the job, as the job may finish and count down before addJob
    // returns.
    ++pendingJobs;
    pool.addJob (new WorkerJob (std::move (fn), alive, pendingJobs), true);
}

void SerialWorker::later (std::function<void()> fn) const
{
    // The lambda holds its own share of the flag and does not touch the worker, which may be gone
    // by the time the message runs.
    juce::MessageManager::callAsync ([flag = alive, fn = std::move (fn)]
    {
        if (flag->load())
            fn();
    });
}

std::function<bool()> SerialWorker::stopTest() const
{
    return [flag = alive] { return ! flag->load(); };
}

HttpClient::Options SerialWorker::requestOptions (const juce::String& moreHeaders) const
{
    HttpClient::Options options;
    options.timeoutMs = 15000;
    options.totalTimeoutMs = 30000;
    options.maxRedirects = 5;
    options.maxBodyBytes = maxAnswerBytes;
    options.headers = juce::String ("User-Agent: KorvoPlayer/1.0 ( ") + projectUrl + " )";
    if (moreHeaders.isNotEmpty())
        options.headers << "\r\n" << moreHeaders;
    options.shouldAbort = stopTest();
    return options;
}

void SerialWorker::abandon()
{
    // The flag goes first, so a job the pool starts in between skips its work. The destructor
    // still calls stop() and waits for a job left running.
    alive->store (false);
    pool.removeAllJobs (true, 0);
}

// Must not be called from one of this worker's own jobs: that job stays counted until it is
// destroyed, so the loop below would not end.
void SerialWorker::stop()
{
    alive->store (false);
    pool.removeAllJobs (true, 15000);
    // A job may outlast the 15 seconds above. It holds a reference to pendingJobs, so the worker
    // must not be destroyed before the count reaches zero.
    while (pendingJobs.load() > 0)
        juce::Thread::sleep (10);
}
} // namespace OnlineService
