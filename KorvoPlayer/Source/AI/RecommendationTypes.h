#pragma once

#include "KorvoPch.h"

// The language-model picks and taste profile as the player keeps them.
struct AIRecommendedTrack
{
    juce::String title, artist, album, reason;
    double confidence = 0.0;
    juce::String category, filePath;
    bool matched = false;
};

struct AIRecommendationSection
{
    juce::String title, description;
    std::vector<AIRecommendedTrack> tracks;
};

struct AIRecommendationResult
{
    juce::String theme, themeDescription, listeningOrder;
    int totalDurationMin = 0;
    std::vector<AIRecommendationSection> sections;
};

struct AIUserProfile
{
    juce::String listenerType, summary;
    juce::StringArray personalityTraits;
    juce::String hiddenGems, lifeMood;
    juce::StringArray coreGenres;
    juce::String moodPreference, eraSweetSpot, audioQuality, whenTheyListen, howTheyListen, discoveryStyle;
};

namespace RecommendationResponseParser
{
juce::var userProfileToJson (const AIUserProfile& profile);
juce::var recommendationResultToJson (const AIRecommendationResult& result);
} // namespace RecommendationResponseParser
