#pragma once

#include "UI/AllMusic/AllMusicItems.h"
#include "Library/MusicLibrary.h"

#include <unordered_map>

// Everything a statistics build reads from the library, copied first so the figures are computed
// on a consistent state (and, on a worker, without touching the library's shared lists).
struct LibrarySnapshot
{
    juce::Array<AlbumSummary> albums;
    juce::Array<ArtistSummary> artists;
    juce::Array<GenreSummary> genres;
    LibraryStats stats;
    ListeningStatistics listening;
    juce::Array<DailyStats> dailyStats;  // today first
    juce::Array<PlaybackHistoryEntry> recentPlays;  // newest first
    juce::Array<ListeningEvent> events;
    // Track starts since the period's start, one row per path, as the history page counts them:
    // the plays the statistics show. A listening event is no play: a quit records one at 0 s and
    // a replay of the same file records none.
    juce::Array<LibraryDatabase::PlayEventAggregate> plays;
};

// Builds the listening snapshot the statistics, home and now-playing pages show. Runs on any
// thread: every library call it makes locks inside the library. `playHistory` is a copy of the
// play-history window that the caller took before handing the build to a worker.
class AllMusicSharedDataBuilder
{
public:
    MusicLibrary* library = nullptr;
    const juce::Array<PlaybackHistoryEntry>* playHistory = nullptr;

    AllMusicSharedData build (StatisticsTimeRange range) const;
    AllMusicSharedData buildFromSnapshot (StatisticsTimeRange range, const LibrarySnapshot& snapshot) const;

    // Clock of the period starts and the chart's days (ms since 1970); replaceable for tests.
    std::function<juce::int64()> clock;

    static int daysForRange (StatisticsTimeRange range) noexcept;
    // The first instant of the period in local time (0 for all time).
    static juce::int64 periodStart (StatisticsTimeRange range, juce::int64 now);

private:
    juce::int64 now() const;
    void addLists (AllMusicSharedData& out, const LibrarySnapshot& snapshot) const;
    // The library's records of the played paths (paths it no longer holds are left out).
    using PlayedTracks = std::unordered_map<juce::String, MusicFile>;
    PlayedTracks playedTracksOf (const LibrarySnapshot& snapshot) const;
    void rankByListening (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot,
                          const PlayedTracks& played) const;
    void addGenres (AllMusicSharedData& out, const LibrarySnapshot& snapshot) const;
    void addGenreListening (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot,
                            const PlayedTracks& played) const;
    void addFigures (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot) const;
    // Returns the number of tracks the quality rows were counted over.
    int addBreakdowns (AllMusicSharedData& out) const;
    void addTimeOfDay (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot) const;
    void addActivityChart (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot) const;
    void addRandomPicks (AllMusicSharedData& out) const;
    static void addMoods (AllMusicSharedData& out, StatisticsTimeRange range);
};
