#pragma once

#include "UI/AllMusic/AllMusicItems.h"
#include "Library/MusicLibrary.h"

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
    void rankByListening (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot) const;
    void addGenres (AllMusicSharedData& out, const LibrarySnapshot& snapshot) const;
    void addGenreListening (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot) const;
    void addFigures (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot) const;
    // Returns the number of tracks the quality rows were counted over.
    int addBreakdowns (AllMusicSharedData& out) const;
    void addTimeOfDay (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot) const;
    void addActivityChart (AllMusicSharedData& out, StatisticsTimeRange range, const LibrarySnapshot& snapshot) const;
    void addRandomPicks (AllMusicSharedData& out) const;
    static void addMoods (AllMusicSharedData& out, StatisticsTimeRange range);
};
