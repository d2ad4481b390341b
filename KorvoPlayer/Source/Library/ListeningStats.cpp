/*
 * Turns a list of listening events into totals, top names, a streak and per-day figures, and keeps
 * that list for the library. The math functions work on whatever events and time they are given;
 * the tracker feeds them a copy of its list and caches the results. Recording adds to the list,
 * then to the table, and then moves the generation on, which is how the caches learn that they are
 * out of date. The list lock, the cache lock and the database lock are taken one after another,
 * never nested.
 */
#include "Library/ListeningStats.h"

#include <ctime>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// Sums by name in first-seen order, so a tie for the top goes to the name met first.
class OrderedSums
{
public:
    // Events without a genre, artist or album carry empty names, which are skipped so that "no
    // name" cannot become the top entry.
    void add (const juce::String& name, double seconds)
    {
        if (name.isEmpty())
            return;
        const auto it = index.find (name);
        if (it == index.end())
        {
            // The size before the append is the new entry's position. Entries are only ever
            // appended, so stored positions stay right.
            index.emplace (name, entries.size());
            entries.emplace_back (name, seconds);
        }
        else
        {
            entries[it->second].second += seconds;
        }
    }

    // The entry with strictly the most seconds, from 0; empty when none is above 0.
    void top (juce::String& name, double& seconds) const
    {
        name.clear();
        seconds = 0.0;
        for (const auto& [n, s] : entries)
        {
            if (s > seconds)
            {
                name = n;
                seconds = s;
            }
        }
    }

    juce::String topName() const
    {
        juce::String n;
        double s = 0.0;
        top (n, s);
        return n;
    }

private:
    std::vector<std::pair<juce::String, double>> entries;
    std::unordered_map<juce::String, size_t> index;
};

// Running sums for one period, filled event by event. A path played several times counts once in
// paths but each time in the seconds.
struct PeriodAccum
{
    double listened = 0.0;
    double length = 0.0;
    std::unordered_set<juce::String> paths;
    OrderedSums genres, artists, albums;

    void add (const ListeningEvent& e)
    {
        listened += e.durationListened;
        length += e.trackDuration;
        paths.insert (e.filePath);
        genres.add (e.genre, e.durationListened);
        artists.add (e.artist, e.durationListened);
        albums.add (e.album, e.durationListened);
    }

    // A ratio of sums, so long tracks weigh more: 90 of 180 s and 60 of 60 s give 150 / 240 =
    // 0.625, not the mean 0.75. Without any known length it is 0 rather than a division by zero.
    double completion() const { return length > 0.0 ? listened / length : 0.0; }
};

juce::int64 currentTimeMs()
{
    // Seconds * 1000 + microseconds / 1000 of the system clock.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return (juce::int64) std::chrono::duration_cast<std::chrono::milliseconds> (now).count();
}
} // namespace

//==============================================================================
namespace
{
// Local calendar day of an instant, day of the month moved by `days`, at 00:00 local time. The
// system resolves daylight saving; a midnight that does not exist becomes the first hour that does.
juce::int64 localMidnight (juce::int64 t, int days)
{
    auto secs = t / 1000;
    // Division truncates towards zero: -1500 ms gives -1 s, which lies after the instant, so it
    // becomes -2.
    if (t < 0 && secs * 1000 != t)
        --secs;  // round down, also before 1970
    const auto whole = (std::time_t) secs;
    std::tm local {};
    if (localtime_r (&whole, &local) == nullptr)
        return ListeningStatsMath::dayMs * (t / ListeningStatsMath::dayMs);
    // The day may leave the month's range; mktime normalises it, so day 0 of March becomes the
    // last day of February.
    local.tm_mday += days;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets mktime decide whether daylight saving applies on the target date. Keeping the flag of
    // the original instant would put the result an hour off when the move crosses a change.
    local.tm_isdst = -1;
    return (juce::int64) std::mktime (&local) * 1000;
}
} // namespace

juce::int64 ListeningStatsMath::dayStart (juce::int64 t)
{
    return localMidnight (t, 0);
}

// Adding 12 hours first lands near local noon, between 11:00 and 13:00 even on a day with a clock
// change, so the calendar day is certain before it is moved. The argument must be a day's start:
// from 15:00 the 12 hours would reach the next day and the result would be one day late.
juce::int64 ListeningStatsMath::addDays (juce::int64 startOfDay, int days)
{
    // Local days last 23 or 25 hours across a daylight-saving change: step through the calendar.
    return localMidnight (startOfDay + 12 * 3600000LL, days);
}

juce::int64 ListeningStatsMath::weekStart (juce::int64 now)
{
    const auto today = dayStart (now);
    const int dayOfWeek = juce::Time (today).getDayOfWeek();  // local, 0 = Sunday
    // Makes Monday 0: Monday 1 gives 0, Wednesday 3 gives 2, and Sunday 0 gives 6, so Sunday
    // closes the week.
    const int sinceMonday = (dayOfWeek + 6) % 7;
    return addDays (today, -sinceMonday);
}

juce::int64 ListeningStatsMath::monthStart (juce::int64 now)
{
    const juce::Time local (now);
    // JUCE months run from 0 in both the getter and the constructor, so the month passes through
    // unchanged. The final true asks for local time.
    return juce::Time (local.getYear(), local.getMonth(), 1, 0, 0, 0, 0, true).toMilliseconds();
}

// Sorts the events into local days, then writes one entry per day going back from today. Days
// without events appear with zeros, but an empty event list or a days value of 0 or less gives an
// empty result.
juce::Array<DailyStats> ListeningStatsMath::computeDailyStats (const juce::Array<ListeningEvent>& events, int days,
                                                               juce::int64 now)
{
    juce::Array<DailyStats> result;
    if (events.isEmpty() || days <= 0)
        return result;

    struct DayAccum
    {
        double listened = 0.0;
        int count = 0;
        std::unordered_set<juce::String> paths;
        OrderedSums genres, artists;
    };

    const auto today = dayStart (now);
    // Today is one of the days, so 7 days start 6 days back. The window runs up to, but not
    // including, tomorrow's midnight.
    const auto first = addDays (today, -(days - 1));
    const auto end = addDays (today, 1);
    std::unordered_map<juce::int64, DayAccum> byDay;

    for (const auto& e : events)
    {
        if (e.timestamp < first || e.timestamp >= end)
            continue;
        // The key is the day's midnight. The lookup below finds it through addDays, which works
        // because both go through localMidnight and agree on the same value for a day.
        auto& acc = byDay[dayStart (e.timestamp)];
        acc.listened += e.durationListened;
        ++acc.count;
        acc.paths.insert (e.filePath);
        acc.genres.add (e.genre, e.durationListened);
        acc.artists.add (e.artist, e.durationListened);
    }

    result.ensureStorageAllocated (days);
    for (int i = 0; i < days; ++i)
    {
        DailyStats day;
        day.date = addDays (today, -i);
        const auto it = byDay.find (day.date);
        if (it != byDay.end())
        {
            day.listenedSeconds = it->second.listened;
            day.playCount = it->second.count;
            day.uniqueTracks = (int) it->second.paths.size();
            it->second.genres.top (day.topGenre, day.topGenreSeconds);
            it->second.artists.top (day.topArtist, day.topArtistSeconds);
        }
        result.add (std::move (day));
    }
    return result;
}

// Makes one pass over the events for the totals and periods, then derives the streak and the daily
// list. An empty list returns all zeros and no daily entries.
ListeningStatistics ListeningStatsMath::computeStatistics (const juce::Array<ListeningEvent>& events, juce::int64 now)
{
    ListeningStatistics stats;
    if (events.isEmpty())
        return stats;

    const auto today = dayStart (now);
    const auto week = weekStart (now);
    const auto month = monthStart (now);

    std::unordered_set<juce::String> allPaths, monthPaths;
    std::unordered_set<juce::int64> activeDays;
    PeriodAccum todayAcc, weekAcc;

    for (const auto& e : events)
    {
        stats.totalListeningSeconds += e.durationListened;
        allPaths.insert (e.filePath);
        // Collapses the events to distinct days, so the streak below is a simple membership test.
        activeDays.insert (dayStart (e.timestamp));

        const int hour = juce::Time (e.timestamp).getHours();
        // All of an event's seconds go to the hour of its timestamp, even if the listening ran
        // across several hours.
        if (hour >= 0 && hour < 24)
            stats.hourlyListeningSeconds[(size_t) hour] += e.durationListened;

        if (e.timestamp >= today)
            todayAcc.add (e);
        // Each period is tested on its own, since they do not nest: when the month begins on a
        // Wednesday, that week's Monday lies in the month before.
        if (e.timestamp >= week)
            weekAcc.add (e);
        if (e.timestamp >= month)
        {
            stats.monthListeningSeconds += e.durationListened;
            monthPaths.insert (e.filePath);
        }
    }

    stats.todayListeningSeconds = todayAcc.listened;
    stats.weekListeningSeconds = weekAcc.listened;
    stats.totalEvents = events.size();
    stats.uniqueTracks = (int) allPaths.size();
    stats.uniqueTracksToday = (int) todayAcc.paths.size();
    stats.uniqueTracksWeek = (int) weekAcc.paths.size();
    stats.uniqueTracksMonth = (int) monthPaths.size();
    stats.topGenreToday = todayAcc.genres.topName();
    stats.topGenreWeek = weekAcc.genres.topName();
    stats.topArtistToday = todayAcc.artists.topName();
    stats.topArtistWeek = weekAcc.artists.topName();
    stats.topAlbumToday = todayAcc.albums.topName();
    stats.topAlbumWeek = weekAcc.albums.topName();
    stats.completionRateToday = todayAcc.completion();
    stats.completionRateWeek = weekAcc.completion();

    // Days with events, counted back from today (or from yesterday while today has none yet).
    const bool activeToday = activeDays.count (today) != 0;
    // With plays on Monday and Tuesday and none yet on Wednesday, counting starts at Tuesday and
    // gives 2, so a streak does not drop to 0 at midnight.
    auto streakDay = activeToday ? today : addDays (today, -1);
    // Stops at the first day without events, or at 365.
    while (stats.listeningStreak < 365 && activeDays.count (streakDay) != 0)
    {
        ++stats.listeningStreak;
        streakDay = addDays (streakDay, -1);
    }

    stats.dailyStats = computeDailyStats (events, 30, now);
    return stats;
}

//==============================================================================
ListeningStatsTracker::ListeningStatsTracker() : clock (currentTimeMs) {}

// Reads the table into a local array first, so the list lock is held just for the swap. Without a
// database the list becomes empty.
void ListeningStatsTracker::loadFromDatabase()
{
    juce::Array<ListeningEvent> loaded;
    if (database != nullptr)
        database->loadListeningEvents (loaded);

    {
        const juce::ScopedLock sl (listeningEventsLock);
        listeningEvents.swapWith (loaded);
    }
    // Must follow the swap. If it came first, a statistics call in between could cache figures
    // from the old events under the new generation, and they would pass as current.
    ++generation;
}

// Stamps the event with the clock's current time and copies the names out of track, so later tag
// edits do not alter past events.
void ListeningStatsTracker::recordListeningEvent (const juce::String& path, double secondsListened,
                                                  double trackLength, const MusicFile* track)
{
    ListeningEvent event;
    event.filePath = path;
    event.timestamp = clock();
    event.durationListened = secondsListened;
    event.trackDuration = trackLength;
    if (track != nullptr)
    {
        event.genre = track->genre;
        event.artist = track->artist;
        event.album = track->album;
    }

    int held = 0;
    {
        const juce::ScopedLock sl (listeningEventsLock);
        listeningEvents.add (event);
        // New events go to the end, so the surplus is cut from the front, the oldest.
        if (listeningEvents.size() > maxEvents)
            listeningEvents.removeRange (0, listeningEvents.size() - maxEvents);
        // The size is taken under the lock, for use after its release.
        held = listeningEvents.size();
    }

    // The database lock is taken only after the list lock was released.
    if (database != nullptr && database->connection.db != nullptr)
    {
        database->insertListeningEvent (event);
        if (held % trimEvery == 0)
            database->trimListeningEvents (maxEvents);
    }

    // Comes after the list has changed, so that a result computed without this event carries an
    // older generation and is not reused.
    ++generation;
}

ListeningStatistics ListeningStatsTracker::getListeningStatistics()
{
    // Read before the events are copied. If an event arrives in between, the result is stored
    // under the older number and the next call recomputes; read afterwards, it could label old
    // figures as current.
    const auto wanted = generation.load();
    const auto now = clock();
    const auto day = ListeningStatsMath::dayStart (now);
    {
        const juce::ScopedLock sl (cacheLock);
        if (listeningStatsGeneration == wanted && listeningStatsDay == day)
            return listeningStatistics;
    }

    // No lock is held while computing, so recording is not blocked. Two threads may do the same
    // work at once; the later one to finish fills the cache.
    const auto events = getEvents();
    auto stats = ListeningStatsMath::computeStatistics (events, now);

    const juce::ScopedLock sl (cacheLock);
    listeningStatistics = stats;
    listeningStatsGeneration = wanted;
    listeningStatsDay = day;
    return stats;
}

// Works like getListeningStatistics, with its own generation and day. There is a single slot,
// keyed also by days, so callers alternating between 7 and 30 recompute each time.
juce::Array<DailyStats> ListeningStatsTracker::getDailyStats (int days)
{
    const auto wanted = generation.load();
    const auto now = clock();
    const auto day = ListeningStatsMath::dayStart (now);
    {
        const juce::ScopedLock sl (cacheLock);
        if (dailyStatsGeneration == wanted && cachedDailyStatsDays == days && dailyStatsDay == day)
            return cachedDailyStats;
    }

    const auto events = getEvents();
    auto daily = ListeningStatsMath::computeDailyStats (events, days, now);

    const juce::ScopedLock sl (cacheLock);
    cachedDailyStats = daily;
    cachedDailyStatsDays = days;
    dailyStatsGeneration = wanted;
    dailyStatsDay = day;
    return daily;
}

bool ListeningStatsTracker::rewriteTable()
{
    if (database == nullptr)
        return false;

    // The list is copied first: its lock is never held together with the database's.
    const auto events = getEvents();
    // Skips the oldest surplus: 5200 events start at index 200.
    const int first = juce::jmax (0, events.size() - maxEvents);

    auto& db = *database;
    // Held until the function returns, so the delete, the inserts and the commit or rollback run
    // as one unit with respect to other users of this mutex.
    const juce::ScopedLock sl (db.mutex);
    auto& c = db.connection;
    if (c.db == nullptr || ! c.beginTransaction())
        return false;

    // Shares the transaction with the inserts, so a failure further on brings the deleted rows
    // back.
    bool ok = db.executeLocked ("DELETE FROM listening_events;");
    if (ok)
    {
        auto insert = c.prepareCached (
            "INSERT INTO listening_events (file_path, timestamp, duration_listened, track_duration, genre, artist, album) "
            "VALUES (?, ?, ?, ?, ?, ?, ?);");
        ok = insert.isValid();
        for (int i = first; ok && i < events.size(); ++i)
        {
            const auto& e = events.getReference (i);
            // One statement serves all rows, and SQLite refuses new bindings on a statement that
            // has run until it is reset.
            insert.reset();
            insert.bindText (1, e.filePath);
            insert.bindInt64 (2, e.timestamp);
            insert.bindDouble (3, e.durationListened);  // SQLite stores a NaN as NULL
            insert.bindDouble (4, e.trackDuration);
            insert.bindText (5, e.genre);
            insert.bindText (6, e.artist);
            insert.bindText (7, e.album);
            ok = insert.execute();
        }
        // Also reached after a failed insert, so the cached statement is not left mid-run when the
        // transaction ends.
        insert.reset();
    }

    if (ok)
        ok = c.commit();
    // Covers a failed delete, prepare, insert or commit alike.
    if (! ok)
        c.rollback();
    return ok;
}

// The copy is completed before the lock is released, so callers can walk it while new events are
// recorded.
juce::Array<ListeningEvent> ListeningStatsTracker::getEvents() const
{
    const juce::ScopedLock sl (listeningEventsLock);
    return listeningEvents;
}
