#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

class MusicLibrary;
class PlaybackHistory;
class ListeningSignalCollector;

struct LocalRecommendedTrack
{
    juce::String filePath, title, artist, album, genre, mood, bpm, format, coverKey;
    double duration = 0.0;
    int playCount = 0;
    double score = 0.0;
    juce::String strategy, reason, category;
};

struct LocalRecommendationList
{
    juce::String strategy, title, description;
    std::vector<LocalRecommendedTrack> tracks;
};

// Recommendations from the library and the listening signals alone, in five strategies ("hot",
// "discovery", "gems", "mood", "fresh"). Keeps no state between calls; runs on the message
// thread (the library and the collector guard their own data).
class LocalRecommendationEngine
{
public:
    virtual ~LocalRecommendationEngine() = default;

    MusicLibrary* library = nullptr; // null until a library is attached
    PlaybackHistory* history = nullptr;
    ListeningSignalCollector* signalCollector = nullptr;

    virtual LocalRecommendationList getHotTracks (int limit);
    virtual LocalRecommendationList getDiscoveryTracks (int limit);
    virtual LocalRecommendationList getForgottenGems (int limit);
    virtual LocalRecommendationList getMoodTracks (int limit);
    virtual LocalRecommendationList getFreshPicks (int limit);

    // An empty list with the strategy's key and its translated title and description.
    static LocalRecommendationList makeList (const juce::String& strategy);
    static LocalRecommendedTrack fromMusicFile (const MusicFile& track, const juce::String& strategy);
    // Linear rescale of the scores from their range onto low..high; a range below 1e-6 puts
    // every score in the middle.
    static void normalizeScores (std::vector<LocalRecommendedTrack>& tracks, double low, double high);
    // At most two tracks per artist (compared in lower case), order kept.
    static void applyArtistDiversityCap (std::vector<LocalRecommendedTrack>& tracks);
    // At most three tracks per genre (lower case, "unknown" for none), order kept.
    static void applyGenreDiversityCap (std::vector<LocalRecommendedTrack>& tracks);

    // {"hot","discovery","gems","mood","fresh"}, each list without track ids.
    juce::var buildAllStrategiesJson (int limit);
    static juce::var listToJson (const LocalRecommendationList& list, bool withIds);

    // The wall clock in ms since 1970 (also gives the local hour of "mood"); replaceable for tests.
    std::function<juce::int64()> clock;
    // The shuffles' source; replaceable for tests.
    juce::Random random;

private:
    juce::int64 now() const;
    void shuffle (std::vector<LocalRecommendedTrack>& tracks);
    static void finish (LocalRecommendationList& list, std::vector<LocalRecommendedTrack>& candidates, int limit);
};
