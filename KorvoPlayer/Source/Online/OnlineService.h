#pragma once

#include "KorvoPch.h"
#include "Utils/HttpClient.h"

#include <functional>
#include <memory>

// Pieces shared by the online metadata clients: their settings, a process-wide request pacer
// per service, and bounded parsers for the answers of services we do not control.
namespace OnlineService
{
// Settings keys of the service addresses; an empty value switches that service off.
inline constexpr const char* audioDbBaseUrlKey = "audioDbBaseUrl";                 // scheme, host, "/api/v1/json/", key
inline constexpr const char* musicBrainzBaseUrlKey = "musicBrainzBaseUrl";         // scheme and host
inline constexpr const char* coverArtArchiveBaseUrlKey = "coverArtArchiveBaseUrl"; // scheme and host
inline constexpr const char* discogsBaseUrlKey = "discogsBaseUrl";                 // scheme and host

inline constexpr const char* audioDbDefault = "https://www.theaudiodb.com/api/v1/json/2";
inline constexpr const char* musicBrainzDefault = "https://musicbrainz.org";
inline constexpr const char* coverArtArchiveDefault = "https://coverartarchive.org";
inline constexpr const char* discogsDefault = "https://api.discogs.com";

// Sent in the User-Agent of the services that ask for a contact address.
inline constexpr const char* projectUrl = "https://korvoplayer.app";

// Answers of these services are small; anything bigger is refused by the HTTP client.
inline constexpr juce::int64 maxAnswerBytes = 8 * 1024 * 1024;
inline constexpr juce::int64 maxImageBytes = 16 * 1024 * 1024;
inline constexpr int maxAnswerDepth = 64;

// Far beyond any real answer's (a biography of some thousand characters, a box set of a few
// thousand tracks). The pages lay texts and track lists out whole, so a hostile answer's
// megabyte-long texts or tens of thousands of tracks cost them seconds and gigabytes.
inline constexpr int maxTextLength = 32768;
inline constexpr size_t maxReleaseTracks = 2000;

// text, or its first maxTextLength characters and an ellipsis.
juce::String boundedText (const juce::String& text);

// Lower case in every script. The player runs in the C locale, where the framework's lower-casing
// (the C library's) leaves every letter outside ASCII as it is.
juce::String lowerCase (const juce::String& text);

// True when KORVO_ONLINE_SERVICES is "off" (test runs set it): no built-in public address is used,
// only those a user or a test named.
bool publicServicesOff();

// KORVO_ + the key without "BaseUrl", in capitals, + _BASE_URL: KORVO_AUDIODB_BASE_URL,
// KORVO_MUSICBRAINZ_BASE_URL, KORVO_COVERARTARCHIVE_BASE_URL, KORVO_DISCOGS_BASE_URL.
juce::String environmentNameFor (const char* key);

// The setting's value, trimmed, without a trailing "/". With nothing stored, the key's environment
// variable (a run against local fakes names them there) and else the default (empty while
// publicServicesOff()). An empty stored or environment value stays empty (the service is off).
juce::String readBaseUrl (const char* key, const char* defaultValue);

// The one switch every online client asks for its address: the stored setting, else the named
// environment variable, else the built-in default; while publicServicesOff() the default (also
// when stored as the setting's value) is empty. Empty: that client makes no request.
juce::String serviceAddress (const char* key, const char* defaultValue, const char* environmentName);

// Waits for this process's next turn to talk to one service (keyed by name), so that request
// starts are at least spacingMs apart across every client object. Returns false without taking
// a turn when shouldStop becomes true while waiting (polled every 50 ms).
bool waitForTurn (const juce::String& service, int spacingMs, const std::function<bool()>& shouldStop);

// JSON of at most maxAnswerDepth levels; false with a reason otherwise.
bool parseJson (const juce::String& text, juce::var& out, juce::String& error);

// XML without a document type declaration (no entities to expand) and at most maxAnswerDepth
// levels deep; null with a reason otherwise.
std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text, juce::String& error);

// Percent-encodes the UTF-8 bytes of text; letters, digits and "_-.~()" stay.
juce::String escapeQueryValue (const juce::String& text);
} // namespace OnlineService

namespace OnlineService
{
// One worker thread that runs a client's requests in order, with the client's "alive" flag
// shared by every job and every posted result: once stop() has run, no job starts its work
// and no result reaches a callback, even one already posted.
class SerialWorker
{
public:
    SerialWorker();
    ~SerialWorker();

    // Queues fn; it runs on the worker only while the client is alive.
    void run (std::function<void()> fn);

    // Hands result to callback on the message thread, unless the client ends first.
    template <typename Result>
    void post (const std::function<void (const Result&)>& callback, Result result) const
    {
        if (! callback || ! alive->load())
            return;
        juce::MessageManager::callAsync ([flag = alive, callback, r = std::move (result)]
        {
            if (flag->load())
                callback (r);
        });
    }

    // Message thread: calls fn later, only while the client is alive.
    void later (std::function<void()> fn) const;

    bool isAlive() const { return alive->load(); }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const { return alive; }
    // For HttpClient::Options::shouldAbort and the pacing wait.
    std::function<bool()> stopTest() const;
    // Bounded request options with the contact User-Agent these services ask for; moreHeaders
    // (may be empty) follow it, and the request aborts once the worker stops.
    HttpClient::Options requestOptions (const juce::String& moreHeaders) const;

    // Ends the client: nothing queued runs, a running request is aborted (HttpClient polls the
    // flag), and this returns once no job of this worker runs any more.
    void stop();
    // The same without the wait: a running job ends in its own time (isIdle() says when).
    void abandon();
    bool isIdle() const { return pendingJobs.load() == 0; }

private:
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<int> pendingJobs { 0 };
    juce::ThreadPool pool { 1 };
};
} // namespace OnlineService
