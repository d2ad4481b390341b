#pragma once

#include "AI/RecommendationTypes.h"

#include <atomic>

// The stored taste profile ("profile.json") and picks ("recommendations.json") of the
// language-model engine, in "ai_recommendations" of the data folder. Each file is one line of
// JSON replaced through a temporary file, so a reader sees the old or the new one whole.
// Reads, status and invalidations run on the message thread; the engine's worker writes. The
// time stamps and the track count are atomics.
class RecommendationCache
{
public:
    virtual ~RecommendationCache() = default;

    static constexpr juce::int64 profileMaxAgeMs = 604800000;       // 7 days
    static constexpr juce::int64 recommendationsMaxAgeMs = 14400000; // 4 hours

    std::atomic<juce::int64> profileTimestampMs { 0 };
    std::atomic<juce::int64> recommendationsTimestampMs { 0 };
    std::atomic<int> lastKnownTrackCount { 0 };

    juce::File getCacheDir() const;
    virtual bool hasCachedProfile() const;
    virtual bool hasCachedRecommendations() const;
    virtual AIUserProfile getCachedProfile() const;
    virtual AIRecommendationResult getCachedRecommendations() const;
    // Stamps the time only when the file was written. False with the reason otherwise.
    bool saveRecommendations (const AIRecommendationResult& result, juce::String* error = nullptr);
    bool saveProfile (const AIUserProfile& profile, juce::String* error = nullptr);
    virtual void invalidateProfile();
    virtual void invalidateRecommendations();
    // Both time stamps from the files' modification times (0 for a missing file).
    void stampFromFiles();
    // The library's track count at start-up against the one kept from the run before: a change
    // of more than 10 % invalidates both caches. The new count is kept in `settings` (when given).
    void recordTrackCount (int count, juce::PropertiesFile* settings);
    // {"profile":{"exists","expired","timestamp"},"recommendations":{...},"last_known_track_count"}
    virtual juce::String getCacheStatusJson() const;

    static constexpr const char* trackCountSetting = "aiLastKnownTrackCount";

    // Replaceable for tests.
    juce::File folderOverride;
    std::function<juce::int64()> clock;

private:
    juce::int64 now() const;
    juce::File file (const char* name) const { return getCacheDir().getChildFile (name); }
};
