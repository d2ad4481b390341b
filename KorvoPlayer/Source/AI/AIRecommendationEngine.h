#pragma once

#include "AI/ListeningSignalCollector.h"
#include "AI/LocalRecommendationEngine.h"
#include "AI/RecommendationCache.h"

// The language-model recommendation engine: taste profile and picks, asked of a model service
// on the engine's worker thread. The model requests belong to the recommendations work; until
// it lands no model key can be configured, so every request fails with "ApiKeyNotConfigured"
// and nothing is ever queued (busy stays false). The player creates no engine yet; the home
// page and the HTTP API treat a null engine as "no AI".
class AIRecommendationEngine
{
public:
    // (request type, text, success, error text)
    using Completion = std::function<void (int, const juce::String&, bool, const juce::String&)>;
    using Progress = std::function<void (const juce::String&)>;

    AIRecommendationEngine();
    virtual ~AIRecommendationEngine() = default;

    std::atomic<bool> busy { false };
    AIUserProfile profile;
    std::unique_ptr<ListeningSignalCollector> collector;
    std::unique_ptr<LocalRecommendationEngine> localEngine;
    std::unique_ptr<RecommendationCache> cache;

    virtual void generateProfile (const juce::String& title, const juce::String& artist, Completion completion, Progress progress);
    virtual void generateRecommendations (const juce::String& contextA, const juce::String& contextB,
                                          const juce::String& specialRequest, Completion completion, Progress progress);
    virtual bool hasUsableRecommendations() const;
    virtual AIRecommendationResult getCachedRecommendations();
};
