#pragma once

#include "AI/RecommendationTypes.h"

// The stored taste profile ("profile.json") and picks ("recommendations.json") of the
// language-model engine. Reading, checking and writing the files belong to the recommendations
// work; until it lands nothing is ever stored, so nothing is cached.
class RecommendationCache
{
public:
    virtual ~RecommendationCache() = default;

    static constexpr juce::int64 profileMaxAgeMs = 604800000;       // 7 days
    static constexpr juce::int64 recommendationsMaxAgeMs = 14400000; // 4 hours

    virtual bool hasCachedProfile() const { return false; }
    virtual bool hasCachedRecommendations() const { return false; }
    virtual AIUserProfile getCachedProfile() const { return {}; }
    virtual AIRecommendationResult getCachedRecommendations() const { return {}; }
    virtual void invalidateProfile() {}
    virtual void invalidateRecommendations() {}
    // {"profile":{"exists","expired","timestamp"},"recommendations":{...},"last_known_track_count"}
    virtual juce::String getCacheStatusJson() const;
};
