#include "AI/AIRecommendationEngine.h"

AIRecommendationEngine::AIRecommendationEngine()
    : collector (std::make_unique<ListeningSignalCollector>()),
      localEngine (std::make_unique<LocalRecommendationEngine>()),
      cache (std::make_unique<RecommendationCache>())
{
}

void AIRecommendationEngine::generateProfile (const juce::String&, const juce::String&, Completion completion, Progress)
{
    if (cache->hasCachedProfile())
    {
        profile = cache->getCachedProfile();
        if (completion)
            completion (0, {}, true, {});
        return;
    }
    if (completion)
        completion (0, {}, false, juce::translate ("ApiKeyNotConfigured"));
}

void AIRecommendationEngine::generateRecommendations (const juce::String&, const juce::String&, const juce::String& specialRequest,
                                                      Completion completion, Progress)
{
    if (hasUsableRecommendations() && specialRequest.isEmpty())
    {
        if (completion)
            completion (1, {}, true, {});
        return;
    }
    if (completion)
        completion (1, {}, false, juce::translate ("ApiKeyNotConfigured"));
}

bool AIRecommendationEngine::hasUsableRecommendations() const
{
    if (! cache->hasCachedRecommendations())
        return false;
    for (const auto& section : cache->getCachedRecommendations().sections)
        if (! section.tracks.empty())
            return true;
    return false;
}

AIRecommendationResult AIRecommendationEngine::getCachedRecommendations()
{
    return cache->getCachedRecommendations();
}
