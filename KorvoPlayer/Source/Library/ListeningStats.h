#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>

#include "Library/LibraryDatabase.h"

// One day of listening. Days start at local midnight.
struct DailyStats
{
    juce::int64 date = 0;  // the day's start, ms since 1970
    double listenedSeconds = 0.0;
    int playCount = 0;
    int uniqueTracks = 0;
    juce::String topGenre;
    juce::String topArtist;
    double topGenreSeconds = 0.0;
    double topArtistSeconds = 0.0;
};

struct ListeningStatistics
{
    double totalListeningSeconds = 0.0;
    double todayListeningSeconds = 0.0;
    double weekListeningSeconds = 0.0;
    double monthListeningSeconds = 0.0;
    int listeningStreak = 0;
    int totalEvents = 0;
    int uniqueTracks = 0;
    int uniqueTracksToday = 0;
    int uniqueTracksWeek = 0;
    int uniqueTracksMonth = 0;
    juce::String topGenreToday;
    juce::String topGenreWeek;
    juce::String topArtistToday;
    juce::String topArtistWeek;
    juce::Array<DailyStats> dailyStats;  // the last 30 days, today first
    std::array<double, 24> hourlyListeningSeconds {};  // by local hour
    juce::String topAlbumToday;
    juce::String topAlbumWeek;
    double completionRateToday = 0.0;
    double completionRateWeek = 0.0;
};

// Pure computations over a list of events, for a given "now" (ms since 1970).
namespace ListeningStatsMath
{
constexpr juce::int64 dayMs = 86400000;

juce::int64 dayStart (juce::int64 t);  // local midnight of the instant's day
juce::int64 addDays (juce::int64 startOfDay, int days);  // local midnight `days` calendar days away
juce::int64 weekStart (juce::int64 now);   // local midnight of this week's Monday
juce::int64 monthStart (juce::int64 now);  // local midnight of the first day of the local month

ListeningStatistics computeStatistics (const juce::Array<ListeningEvent>& events, juce::int64 now);
juce::Array<DailyStats> computeDailyStats (const juce::Array<ListeningEvent>& events, int days, juce::int64 now);
} // namespace ListeningStatsMath

// The library's listening events (newest 5000, oldest first) with cached statistics. Recording
// runs on the message thread; the statistics may be read from any thread.
class ListeningStatsTracker
{
public:
    static constexpr int maxEvents = 5000;
    static constexpr int trimEvery = 500;

    ListeningStatsTracker();

    // The connection events are written to (not owned; may be null for memory only).
    void setDatabase (LibraryDatabase* db) noexcept { database = db; }

    // Replaces the events with the listening_events table (oldest first).
    void loadFromDatabase();

    // Records one listening. `track` is the library's record of the path, or null when the path is
    // not in the library (the event then has no genre, artist or album).
    void recordListeningEvent (const juce::String& path, double secondsListened, double trackLength,
                               const MusicFile* track);

    ListeningStatistics getListeningStatistics();
    juce::Array<DailyStats> getDailyStats (int days);
    juce::Array<ListeningEvent> getEvents() const;

    // The next statistics query recomputes (a play changed what the caches were built from).
    void markStale() noexcept { ++generation; }

    // Replaces the table's rows with the newest events held in memory, in one transaction; a
    // failure leaves the table as it was. Returns whether the table was rewritten.
    bool rewriteTable();

    // Milliseconds since 1970; replaceable for tests.
    std::function<juce::int64()> clock;

private:
    LibraryDatabase* database = nullptr;

    juce::Array<ListeningEvent> listeningEvents;
    juce::CriticalSection listeningEventsLock;

    // Each recorded event moves the generation on; a cache is valid for the generation of the
    // events it was computed from, so an event recorded mid-computation is never lost, and for the
    // local day it was computed on ("today" moves at midnight without any event). Caches are
    // swapped under their own lock; the computation itself runs on a copy.
    std::atomic<juce::uint64> generation { 1 };
    juce::CriticalSection cacheLock;
    ListeningStatistics listeningStatistics;
    juce::uint64 listeningStatsGeneration = 0;
    juce::int64 listeningStatsDay = 0;
    juce::Array<DailyStats> cachedDailyStats;
    int cachedDailyStatsDays = 0;
    juce::uint64 dailyStatsGeneration = 0;
    juce::int64 dailyStatsDay = 0;
};
