#pragma once

#include "AI/ListeningSignalCollector.h"
#include "AI/LlmApiClient.h"
#include "AI/LocalRecommendationEngine.h"
#include "AI/RecommendationCache.h"
#include "AI/RecommendationPrompts.h"
#include "Utils/Engine/EngineServices.h"

#include <condition_variable>
#include <deque>
#include <thread>

class MusicLibrary;
class PlaybackHistory;

// Asks the user's model service for a taste profile and a playlist drawn from the library,
// resolves the picks to library files and keeps both in the cache. Threads: every public call
// and every callback on the message thread; each model request runs on the engine's one worker
// thread, in queue order. Results travel back to the message thread by posted calls guarded by
// a weak reference, so `currentProfile` and `cachePathsResolved` belong to the message thread
// alone; the busy flag and the cache's time stamps are atomics. The engine also owns the
// listening-signal store and the offline recommender.
class AIRecommendationEngine : public ListeningSignalSink
{
public:
    enum RequestType { Profile = 0, Recommendations = 1 };
    // (request type, text, success, error text)
    using Completion = std::function<void (int, const juce::String&, bool, const juce::String&)>;
    // (request type, streamed text), called on the worker thread.
    using Progress = std::function<void (int, const juce::String&)>;

    struct ApiConfig
    {
        juce::String apiUrl, apiKey, model, provider;
    };

    struct LlmCallResult
    {
        bool success = false;
        juce::String content, error;
    };

    AIRecommendationEngine();
    ~AIRecommendationEngine() override;
    // The signal of one track the playback engine has left.
    void recordListening (const ListeningMoment&) override;

    std::atomic<bool> requestInProgress { false };
    AIUserProfile currentProfile;
    std::unique_ptr<ListeningSignalCollector> signalCollector;
    std::unique_ptr<LocalRecommendationEngine> localEngine;
    std::unique_ptr<RecommendationCache> cache;
    RecommendationDataBuilder dataBuilder;

    // Gives the library and the history to every part that reads them (message thread, before
    // requests that need them are made).
    void attachLibrary (MusicLibrary* library, PlaybackHistory* history);
    MusicLibrary* getMusicLibrary() const noexcept { return musicLibrary; }

    virtual void generateProfile (const juce::String& currentTitle, const juce::String& currentArtist, Completion onComplete, Progress onChunk);
    virtual void generateRecommendations (const juce::String& currentTitle, const juce::String& currentArtist,
                                          const juce::String& specialRequest, Completion onComplete, Progress onChunk);
    virtual bool hasUsableRecommendations() const;
    virtual AIRecommendationResult getCachedRecommendations();

    // Fills file_path/matched of the picks by track id, then by title (never by album alone).
    void resolveTrackPaths (AIRecommendationResult& result) const;
    static juce::String normalizeForMatch (const juce::String& text);
    static void applyCategoryBoost (AIRecommendationResult& result);
    static void diversityRerank (AIRecommendationSection& section);

    static juce::String profileSystemPrompt();
    static juce::String curatorPrompt (const AIUserProfile& profile, const juce::String& specialRequest);
    juce::String buildProfileDataPrompt (const juce::String& currentTitle, const juce::String& currentArtist) const;

    // Queues work for the worker. A task that throws ends with onComplete(type, "", false, text).
    void enqueueBackendTask (RequestType type, Completion onComplete, std::function<void (Completion&)> body);

    // Where the configuration comes from; replaceable for tests (empty: settings and key store).
    std::function<ApiConfig()> configSource;
    ApiConfig loadApiConfig() const;

private:
    struct Task
    {
        RequestType type = Profile;
        Completion onComplete;
        std::function<void (Completion&)> body;
    };

    void workerLoop();
    void failRequest (RequestType type, const Completion& onComplete, const juce::String& error);
    void safeCallAsync (std::function<void()> call);
    LlmCallResult sendLlmRequest (const LlmApiClient::Request& request, const std::function<void (const juce::String&)>& onDelta);
    void executeProfileRequest (const ApiConfig& config, const juce::String& currentTitle, const juce::String& currentArtist,
                                Completion& onComplete, const Progress& onChunk);
    void executeRecommendationRequest (const ApiConfig& config, const AIUserProfile& profile, const juce::String& currentTitle,
                                       const juce::String& currentArtist, const juce::String& specialRequest, Completion& onComplete,
                                       const Progress& onChunk);

    LlmApiClient client;
    MusicLibrary* musicLibrary = nullptr;
    PlaybackHistory* playbackHistory = nullptr;
    bool cachePathsResolved = false;

    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<Task> tasks;
    std::atomic<bool> stopWorker { false };
    std::atomic<bool> taskRunning { false };
    std::thread worker;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AIRecommendationEngine)
    juce::WeakReference<AIRecommendationEngine> aliveGuard;
};
