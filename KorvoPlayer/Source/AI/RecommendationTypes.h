#pragma once

#include "KorvoPch.h"

// The language-model picks and taste profile as the player keeps them. Plain values.
struct AIRecommendedTrack
{
    juce::String trackId, title, artist, reason, album;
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
    juce::String theme, themeDescription;
    std::vector<AIRecommendationSection> sections;
    juce::String listeningOrder;
    int totalDurationMin = 0;

    int trackCount() const;
};

struct AIUserProfile
{
    juce::String listenerType, summary;
    juce::StringArray personalityTraits;
    juce::String hiddenGems, lifeMood;
    juce::StringArray coreGenres;
    juce::String moodPreference, eraSweetSpot, audioQuality, whenTheyListen, howTheyListen, discoveryStyle;
};

// Digs the JSON out of a model's reply (prose, fences, bent shapes) and reads it leniently: a
// missing key or a value of another type gives the field's default. Stateless; any thread.
namespace RecommendationResponseParser
{
// An object or a list, or void when the text holds none.
juce::var extractJson (const juce::String& reply);
AIUserProfile parseUserProfile (const juce::String& reply);
AIRecommendationResult parseRecommendations (const juce::String& reply);
AIRecommendedTrack parseTrack (const juce::var& track);
juce::var toVarArray (const juce::StringArray& items);
juce::var userProfileToJson (const AIUserProfile& profile);
juce::var recommendationResultToJson (const AIRecommendationResult& result);
} // namespace RecommendationResponseParser
