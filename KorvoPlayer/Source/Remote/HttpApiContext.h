#pragma once

#include "Remote/ApiEnvelope.h"
#include "Remote/HttpWire.h"
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>

class MusicLibrary;
class PlaybackEngine;
class CoverManager;
class PlaybackHistory;
class PluginManager;
class AIRecommendationEngine;
struct LocalRecommendationList;

namespace remote
{
class NowPlayingBroadcaster;
class ScanProgressBroadcaster;

// What every route handler holds a copy of: the services it may reach (each may be null and
// every route tolerates that) and the server's own facts. Handlers touch the services only on
// the message thread, through handleOnMessageThread.
struct HttpApiContext
{
    MusicLibrary* library = nullptr;
    PlaybackEngine* engine = nullptr;
    CoverManager* coverManager = nullptr;
    PlaybackHistory* history = nullptr;
    juce::AudioFormatManager* formatManager = nullptr;
    PluginManager* pluginManager = nullptr;
    NowPlayingBroadcaster* nowPlaying = nullptr;
    ScanProgressBroadcaster* scanProgress = nullptr;
    std::shared_ptr<std::function<bool (const juce::String&, double)>> outputSwitch;
    // The recommendation engine; its routes exist only when it is set.
    AIRecommendationEngine* aiEngine = nullptr;
    int httpPort = 8080;

    // Set by a server stop, cleared by a start: waiting workers answer 503 from then on.
    static std::atomic<bool> shuttingDown;
    // Counts server stops. Work posted to the message thread keeps the count it was posted
    // under: the next start clears shuttingDown, yet work posted before a stop must not run
    // after it (its request was answered 503 or 504 meanwhile).
    static std::atomic<std::uint64_t> stops;
    // True while a stop is under way or once one has begun since `stops` read `seen`.
    static bool stoppedSince (std::uint64_t seen) noexcept { return shuttingDown.load() || stops.load() != seen; }

    // The file path a track id names (current playback list first, then the database), or empty.
    juce::String idToPath (const juce::String& id) const;
    // idToPath of each id, with the playback list read once for all of them: looked for one by
    // one, a long list of ids against a large queue hashed every queued path once per id.
    juce::StringArray idsToPaths (const juce::StringArray& ids) const;
};

// How long a request waits for the message thread by default; sanitizer builds run the work
// several times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int messageThreadWaitMs = 10000;
#else
inline constexpr int messageThreadWaitMs = 2000;
#endif

// Runs `work` on the message thread and writes its envelope into the answer; the worker
// waits at most `timeoutMs` (504 "Message thread timeout") and stops waiting once the server
// is shutting down (503). On the message thread itself the work runs inline.
void handleOnMessageThread (HttpResponse& response, std::function<juce::String()> work, int timeoutMs = messageThreadWaitMs);

// Runs `work` on the message thread and returns its result: inline on that thread, `fallback`
// once the server is shutting down or when the thread does not answer within `timeoutMs`.
template <typename T>
T resolveOnMessageThread (std::function<T()> work, T fallback, int timeoutMs = messageThreadWaitMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        return work();
    if (mm == nullptr || HttpApiContext::shuttingDown.load())
        return fallback;
    struct State
    {
        std::mutex lock;
        std::condition_variable cv;
        std::optional<T> value;
        bool done = false, abandoned = false;
    };
    auto state = std::make_shared<State>();
    juce::MessageManager::callAsync ([state, work = std::move (work)]
    {
        std::optional<T> v;
        {
            // A waiter that gave up may have let the objects the work reads go.
            std::lock_guard<std::mutex> lock (state->lock);
            if (state->abandoned)
                return;
        }
        if (! HttpApiContext::shuttingDown.load())
        {
            try { v = work(); } catch (...) {}
        }
        std::lock_guard<std::mutex> lock (state->lock);
        state->value = std::move (v);
        state->done = true;
        state->cv.notify_one();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::unique_lock<std::mutex> lock (state->lock);
    while (! state->done)
    {
        // Sliced so a stop frees the worker at once.
        state->cv.wait_until (lock, std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (20)));
        if (state->done)
            break;
        if (HttpApiContext::shuttingDown.load() || std::chrono::steady_clock::now() >= deadline)
        {
            state->abandoned = true;
            return fallback;
        }
    }
    return state->value.has_value() ? *state->value : fallback;
}

// The status rule: an error envelope's code becomes the HTTP status.
void applyErrorStatusIfNeeded (HttpResponse& response, const juce::String& text);

using RouteHandler = std::function<void (HttpRequest&, HttpResponse&)>;
using WebSocketHandler = std::function<void (HttpRequest&, WebSocketPeer&)>;

// Method + whole-path pattern → handler; rows are tried in registration order and the first
// whose pattern matches takes the request; its groups become the request's params.
class RouteTable
{
public:
    // Body limits: commands carry a few members; lists of ids are the largest bodies taken.
    static constexpr std::uint64_t commandBodyBytes = 8 * 1024;
    static constexpr std::uint64_t listBodyBytes = 1024 * 1024;

    void add (const char* method, const char* pattern, RouteHandler handler, std::uint64_t maxBodyBytes = commandBodyBytes);
    void addWebSocket (const char* pattern, WebSocketHandler handler);
    // False when no row takes the request (the caller answers a plain 404).
    bool dispatch (HttpRequest& request, HttpResponse& response) const;
    const WebSocketHandler* findWebSocket (HttpRequest& request) const;
    // The body limit of the row that would take the request (commandBodyBytes for none).
    std::uint64_t bodyLimitFor (const HttpRequest& request) const;

    struct Row
    {
        juce::String method, pattern;
        std::regex regex;
        RouteHandler handler;
        std::uint64_t maxBodyBytes = commandBodyBytes;
    };
    struct WsRow
    {
        juce::String pattern;
        std::regex regex;
        WebSocketHandler handler;
    };
    std::vector<Row> rows;
    std::vector<WsRow> webSockets;
};

void registerSystemRoutes (RouteTable&, const HttpApiContext&);
void registerLibraryRoutes (RouteTable&, const HttpApiContext&);
void registerPlayerRoutes (RouteTable&, const HttpApiContext&);
void registerPlaylistRoutes (RouteTable&, const HttpApiContext&);
void registerMediaRoutes (RouteTable&, const HttpApiContext&);
void registerDspRoutes (RouteTable&, const HttpApiContext&);
void registerSyncRoutes (RouteTable&, const HttpApiContext&);
void registerAiRoutes (RouteTable&, const HttpApiContext&, AIRecommendationEngine* engine);
// A local list with track ids, as the single-strategy and similar routes answer it.
juce::var localListToJson (const LocalRecommendationList& list);

// Every family in table order.
void registerAllRoutes (RouteTable&, const HttpApiContext&);

juce::String buildNowPlayingJson (const HttpApiContext& context);
void playWithShuffle (PlaybackEngine& engine, const juce::Array<MusicFile>& files, bool shuffle, int startIndex);
} // namespace remote
