#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

class MusicLibrary;
class PlaybackHistory;
class ListeningSignalCollector;

// The plain-text descriptions of the user that go into the model prompts: the listening
// profile and the current context. Read-only; runs on the recommendation engine's worker.
// The history window is read as a copy taken under the history's own lock.
class RecommendationDataBuilder
{
public:
    MusicLibrary* library = nullptr;
    PlaybackHistory* history = nullptr;

    struct ArtistStats { juce::String artist; int playCount = 0; juce::String favouriteTitle; };
    struct GenreStats { juce::String genre; int count = 0; double minutes = 0.0; };

    juce::String buildListeningProfile() const;
    juce::String buildCurrentContext (const juce::String& currentTitle, const juce::String& currentArtist) const;
    std::vector<ArtistStats> collectTopArtists() const;
    std::vector<GenreStats> collectGenreDistribution() const;

    // "m:ss" or "h:mm:ss" of a listened duration, clamped to 0..359,999 s.
    static juce::String formatListened (double seconds);

    // The wall clock in ms since 1970; replaceable for tests.
    std::function<juce::int64()> clock;

private:
    juce::int64 now() const;
};

// The data half of a playlist request: library snapshot, current context, seven-day behaviour
// summary and the candidate pool (at most 140 tracks, one per path) with their track ids.
namespace RecommendationPromptBuilder
{
juce::String buildRecommendationPrompt (const RecommendationDataBuilder& dataBuilder, const ListeningSignalCollector& signals,
                                        const juce::String& currentTitle, const juce::String& currentArtist);
// The tracks offered to the model, in gathering order, duplicates by path removed.
juce::Array<MusicFile> gatherCandidates (MusicLibrary& library);
} // namespace RecommendationPromptBuilder
