/*
 * Checks the listening figures at three levels: pure calendar and sum functions fed with hand-made
 * events, the tracker that records events and caches results, and the play history with its window
 * of recent starts and stored total. The pure functions get the current time as an argument, while
 * the tracker and the history read it from a clock the fixtures replace, so the tests move time by
 * changing a variable. Both fixtures use a real database in a temporary folder, and the checks
 * read the tables directly as well as through the objects. Calendar results depend on the TZ
 * variable, so tests that check them set it first.
 */
#include <gtest/gtest.h>

#include "Library/ListeningStats.h"
#include "Library/PlaybackHistory.h"
#include "Support/TestUtil.h"

#include <cstdlib>
#include <ctime>

namespace
{
using ListeningStatsMath::dayMs;

// 2024-05-15 (a Wednesday) 12:00 UTC.
constexpr juce::int64 wednesdayNoonUtc = 1715774400000LL;

// Length and tags may be left out: a length of 0 and empty tags stand for a track about which
// nothing is known, as with /nowhere below.
ListeningEvent event (const juce::String& path, juce::int64 when, double listened, double length = 0.0,
                      const juce::String& genre = {}, const juce::String& artist = {}, const juce::String& album = {})
{
    return { path, when, listened, length, genre, artist, album };
}

//==============================================================================
// Today, this week and this month start at local midnight in the zone of the machine, also on a
// day of 23 hours; the streak and the daily rows follow local days.
TEST (ListeningStatsMathTest, PeriodStartsStreakAndDaysFollowTheLocalCalendar)
{
    struct Case
    {
        const char* tz;
        juce::int64 now, today, week, month;
        std::vector<juce::int64> events;  // one per day, oldest first
        int streak;
        std::vector<juce::int64> dayStarts;  // daily rows, today first
    };
    // Each zone catches a different shortcut. In Tokyo local midnight is 15:00 UTC of the day
    // before, so cutting the time to whole UTC days would give 1715731200000, which is 09:00
    // local, instead of 1715698800000.
    const Case cases[] = {
        // UTC, Wednesday 2024-05-15 12:00.
        { "UTC0", wednesdayNoonUtc, 1715731200000LL, 1715558400000LL, 1714521600000LL,
          { 1715731200000LL - dayMs + 5, 1715731200000LL + 5 }, 2, { 1715731200000LL, 1715731200000LL - dayMs } },
        // Tokyo, Wednesday 10:00 (01:00 UTC): the day began at 00:00 local, the week on Monday 00:00
        // local; Monday 05:00 and Tuesday 23:00 local are days of their own.
        { "Asia/Tokyo", 1715734800000LL, 1715698800000LL, 1715526000000LL, 1714489200000LL,
          { 1715544000000LL, 1715698800000LL - 3600000LL, 1715733000000LL }, 3,
          { 1715698800000LL, 1715612400000LL, 1715526000000LL } },
        // New York, Tuesday 2024-03-12 08:00 EDT; Sunday the 10th had 23 hours. Saturday 23:30 EST,
        // Sunday noon, Monday 00:30 and Tuesday 07:00 are four local days.
        { "America/New_York", 1710244800000LL, 1710216000000LL, 1710129600000LL, 1709269200000LL,
          { 1710045000000LL, 1710086400000LL, 1710131400000LL, 1710241200000LL }, 4,
          { 1710216000000LL, 1710129600000LL, 1710046800000LL, 1709960400000LL } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tz);
        // The zone has to be in place before the first calendar call of the case, and it lasts to
        // the end of this loop pass, so that the next case starts with its own.
        korvotest::ScopedEnv zone ("TZ", c.tz);
        EXPECT_EQ (ListeningStatsMath::dayStart (c.now), c.today);
        EXPECT_EQ (ListeningStatsMath::weekStart (c.now), c.week);
        EXPECT_EQ (ListeningStatsMath::monthStart (c.now), c.month);
        EXPECT_EQ (ListeningStatsMath::weekStart (c.week), c.week);  // Monday 00:00 is its own week

        juce::Array<ListeningEvent> events;
        for (auto t : c.events)
            events.add (event ("/t", t, 60));
        const auto s = ListeningStatsMath::computeStatistics (events, c.now);
        EXPECT_EQ (s.listeningStreak, c.streak);
        EXPECT_DOUBLE_EQ (s.todayListeningSeconds, 60.0);
        // Day starts must be found through the calendar, not by subtracting dayMs. In New York,
        // Monday's start minus 24 hours is 1710043200000, Saturday 23:00, so the play at Saturday
        // 23:30 would land in Sunday's row; the right start is 23 hours back, 1710046800000.
        const auto daily = ListeningStatsMath::computeDailyStats (events, (int) c.dayStarts.size(), c.now);
        ASSERT_EQ (daily.size(), (int) c.dayStarts.size());
        for (size_t i = 0; i < c.dayStarts.size(); ++i)
        {
            EXPECT_EQ (daily[(int) i].date, c.dayStarts[i]) << "day " << i;
            EXPECT_EQ (daily[(int) i].playCount, 1) << "day " << i;
        }
    }
    korvotest::ScopedEnv utc ("TZ", "UTC0");
    // Times before 1970 round down to the earlier midnight: one millisecond before the epoch
    // belongs to the day that starts at -dayMs. A plain integer division would round towards zero
    // and give 0.
    EXPECT_EQ (ListeningStatsMath::dayStart (-1), -dayMs);
}

TEST (ListeningStatsMathTest, TotalsTopsAndCompletion)
{
    korvotest::ScopedEnv utc ("TZ", "UTC0");
    const auto now = wednesdayNoonUtc;
    const auto today = ListeningStatsMath::dayStart (now);

    // The events are placed so that every period gets a different set: /old falls on 5 April,
    // outside the week and the month, /mon on Monday 13 May at 01:00, and the rest within the
    // first seconds of today.
    juce::Array<ListeningEvent> events;
    events.add (event ("/old", today - 40 * dayMs, 100, 200, "Jazz", "Old", "OldAlbum"));
    events.add (event ("/mon", today - 2 * dayMs + 3600000, 60, 120, "Pop", "B", "Y"));       // this week
    events.add (event ("/a", today + 1000, 150, 300, "Rock", "A", "X"));                       // today
    events.add (event ("/b", today + 2000, 150, 0, "Pop", "B", "Y"));                          // tie with Rock
    events.add (event ("/a", today + 3000, 0, 300, "", "", ""));
    events.add (event ("/nowhere", today + 4000, 10));                                         // not in library

    const auto s = ListeningStatsMath::computeStatistics (events, now);
    // All six events add up to 100 + 60 + 150 + 150 + 0 + 10 = 470. Today has the last four, 310,
    // and the week and the month add Monday's 60 to make 370.
    EXPECT_DOUBLE_EQ (s.totalListeningSeconds, 470);
    EXPECT_DOUBLE_EQ (s.todayListeningSeconds, 310);
    EXPECT_DOUBLE_EQ (s.weekListeningSeconds, 370);
    EXPECT_DOUBLE_EQ (s.monthListeningSeconds, 370);
    EXPECT_EQ (s.totalEvents, 6);
    // Tracks are counted by path, so the two events of /a count once, and a play of zero seconds
    // or of a track without tags still counts as an event.
    EXPECT_EQ (s.uniqueTracks, 5);
    EXPECT_EQ (s.uniqueTracksToday, 3);
    EXPECT_EQ (s.uniqueTracksWeek, 4);
    // The month card's count: this month's tracks (it showed every track ever heard).
    EXPECT_EQ (s.uniqueTracksMonth, 4);
    EXPECT_EQ (s.topGenreToday, "Rock");   // equal seconds: the one met first
    EXPECT_EQ (s.topArtistWeek, "B");      // 210 s against 150 s
    EXPECT_EQ (s.topAlbumWeek, "Y");
    // Seconds listened today over the lengths of today's plays: 150 + 150 + 0 + 10 against 300 + 0
    // + 300 + 0. Plays of unknown length add to the upper sum only.
    EXPECT_DOUBLE_EQ (s.completionRateToday, 310.0 / 600.0);
    // The hours are summed over all events, not just today's: /old was played at midnight too, so
    // its 100 seconds join today's 310 in hour 0.
    EXPECT_DOUBLE_EQ (s.hourlyListeningSeconds[0], 310 + 100);
    EXPECT_DOUBLE_EQ (s.hourlyListeningSeconds[1], 60);
    EXPECT_EQ (s.listeningStreak, 1);  // today only: Monday is not yesterday
    EXPECT_EQ (s.dailyStats.size(), 30);
}

TEST (ListeningStatsMathTest, HalfListenedTrackGivesCompletionOneHalf)
{
    korvotest::ScopedEnv utc ("TZ", "UTC0");
    juce::Array<ListeningEvent> events;
    events.add (event ("/x", wednesdayNoonUtc - 1000, 150, 300));
    const auto s = ListeningStatsMath::computeStatistics (events, wednesdayNoonUtc);
    EXPECT_DOUBLE_EQ (s.completionRateToday, 0.5);
    EXPECT_DOUBLE_EQ (s.todayListeningSeconds, 150);
}

TEST (ListeningStatsMathTest, StreakCountsBackFromTodayOrYesterday)
{
    korvotest::ScopedEnv utc ("TZ", "UTC0");
    const auto now = wednesdayNoonUtc;
    const auto today = ListeningStatsMath::dayStart (now);
    // Puts one play five seconds after midnight on each of the given days and returns the streak.
    // Multiplying by dayMs is right here because days in UTC all have 24 hours.
    auto streakOf = [now] (std::initializer_list<int> daysAgo)
    {
        juce::Array<ListeningEvent> events;
        for (int d : daysAgo)
            events.add (event ("/t", ListeningStatsMath::dayStart (now) - d * dayMs + 5000, 10));
        return ListeningStatsMath::computeStatistics (events, now).listeningStreak;
    };
    EXPECT_EQ (streakOf ({ 0, 1 }), 2);
    // A day without a play yet does not end the streak while yesterday had one. With the last play
    // two days ago it is 0, and a gap cuts it: { 0, 2 } counts today alone.
    EXPECT_EQ (streakOf ({ 1, 2 }), 2);
    EXPECT_EQ (streakOf ({ 2, 3 }), 0);
    EXPECT_EQ (streakOf ({ 0, 2 }), 1);

    // There are 400 days in a row with a play, but the streak stops counting at 365.
    juce::Array<ListeningEvent> year;
    for (int d = 0; d < 400; ++d)
        year.add (event ("/t", today - d * dayMs, 1));
    EXPECT_EQ (ListeningStatsMath::computeStatistics (year, now).listeningStreak, 365);
}

TEST (ListeningStatsMathTest, DailyStatsPerDay)
{
    korvotest::ScopedEnv utc ("TZ", "UTC0");
    const auto now = wednesdayNoonUtc;
    const auto today = ListeningStatsMath::dayStart (now);

    juce::Array<ListeningEvent> none;
    // No events at all gives no rows, whereas a single event outside the range gives the full set
    // of rows with zero counts, as the next check shows.
    EXPECT_TRUE (ListeningStatsMath::computeDailyStats (none, 7, now).isEmpty());

    juce::Array<ListeningEvent> old;
    old.add (event ("/t", today - 10 * dayMs, 30));
    const auto zeros = ListeningStatsMath::computeDailyStats (old, 7, now);
    ASSERT_EQ (zeros.size(), 7);
    for (const auto& d : zeros)
        EXPECT_EQ (d.playCount, 0);
    EXPECT_EQ (zeros[0].date, today);
    EXPECT_EQ (zeros[6].date, today - 6 * dayMs);

    juce::Array<ListeningEvent> events;
    events.add (event ("/a", today - dayMs + 10, 20, 0, "Rock", "A"));
    events.add (event ("/a", today - dayMs + 20, 20, 0, "Pop", "B"));
    events.add (event ("/b", today - dayMs + 30, 30, 0, "Pop", "A"));
    events.add (event ("/future", today + dayMs + 5, 99));  // after today: ignored
    // The range covers today and yesterday, newest first, so the three plays are in entry 1. Tops
    // go by seconds: Pop has 20 + 30 against 20 for Rock, and artist A 20 + 30 against 20 for B.
    const auto daily = ListeningStatsMath::computeDailyStats (events, 2, now);
    ASSERT_EQ (daily.size(), 2);
    EXPECT_EQ (daily[0].playCount, 0);
    EXPECT_EQ (daily[1].playCount, 3);
    EXPECT_EQ (daily[1].uniqueTracks, 2);
    EXPECT_DOUBLE_EQ (daily[1].listenedSeconds, 70);
    EXPECT_EQ (daily[1].topGenre, "Pop");
    EXPECT_DOUBLE_EQ (daily[1].topGenreSeconds, 50);
    EXPECT_EQ (daily[1].topArtist, "A");
}

//==============================================================================
class ListeningStatsTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (db.open (temp.file ("library.db")));
        tracker.setDatabase (&db);
        // The clock reads the fixture's variable at each call, so changing now in a test moves the
        // tracker's time at once.
        tracker.clock = [this] { return now; };
    }

    juce::int64 rows()
    {
        const juce::ScopedLock sl (db.mutex);
        // Starting at -1 keeps a failed query, which never runs the callback, from passing for an
        // empty table.
        juce::int64 n = -1;
        db.connection.query ("SELECT COUNT(*) FROM listening_events;", [&n] (SqliteUtil::Statement& s) { n = s.getInt64 (0); });
        return n;
    }

    // Members are destroyed in reverse order: the tracker goes before the database it points to,
    // and the database goes before the folder that holds its file.
    korvotest::TempDir temp;
    LibraryDatabase db;
    ListeningStatsTracker tracker;
    juce::int64 now = wednesdayNoonUtc;
};

TEST_F (ListeningStatsTrackerTest, RecordsWithTrackTagsAndCachesUntilTheNextEvent)
{
    korvotest::ScopedEnv utc ("TZ", "UTC0");
    MusicFile t;
    t.filePath = "/m/a.flac";
    t.genre = "Jazz";
    t.artist = "Ann";
    t.album = "Blue";
    tracker.recordListeningEvent ("/m/a.flac", 100, 200, &t);
    now += 10;
    // Without a track the event is still recorded, with empty tags; the reloaded events[1] below
    // shows this.
    tracker.recordListeningEvent ("/m/gone.flac", 50, 100, nullptr);

    auto stats = tracker.getListeningStatistics();
    EXPECT_EQ (stats.totalEvents, 2);
    EXPECT_EQ (stats.topGenreToday, "Jazz");
    EXPECT_EQ (rows(), 2);

    // Within the day the figures come from the cache; past midnight "today" is a new day
    // even without a new event.
    now += 3600000;
    EXPECT_DOUBLE_EQ (tracker.getListeningStatistics().todayListeningSeconds, 150);
    // Moves from Wednesday 13:00 to Saturday 13:00. Today's figure must drop to 0 although no
    // event came in, so the cached figures may be used only on the day they were computed.
    now += 3 * dayMs;
    EXPECT_DOUBLE_EQ (tracker.getListeningStatistics().todayListeningSeconds, 0);
    EXPECT_DOUBLE_EQ (tracker.getListeningStatistics().weekListeningSeconds, 150);  // Saturday of the same week
    tracker.recordListeningEvent ("/m/a.flac", 10, 200, &t);
    EXPECT_DOUBLE_EQ (tracker.getListeningStatistics().todayListeningSeconds, 10);

    // A different day count recomputes; the same one comes from the cache within the day.
    EXPECT_EQ (tracker.getDailyStats (30).size(), 30);
    EXPECT_EQ (tracker.getDailyStats (7).size(), 7);
    EXPECT_EQ (tracker.getDailyStats (7)[0].playCount, 1);
    now += dayMs;
    const auto nextDay = tracker.getDailyStats (7);
    EXPECT_EQ (nextDay[0].playCount, 0);  // the day turned: yesterday's play is entry 1
    EXPECT_EQ (nextDay[1].playCount, 1);
    EXPECT_EQ (nextDay[0].date, ListeningStatsMath::dayStart (now));

    // Reloading from the table gives the same events back, oldest first.
    ListeningStatsTracker reloaded;
    // Attaching the database does not replace the load: the events are read by the explicit
    // loadFromDatabase call.
    reloaded.setDatabase (&db);
    reloaded.loadFromDatabase();
    const auto events = reloaded.getEvents();
    ASSERT_EQ (events.size(), 3);
    EXPECT_EQ (events[0].artist, "Ann");
    EXPECT_EQ (events[1].genre, "");
    EXPECT_EQ (events[2].timestamp, wednesdayNoonUtc + 10 + 3600000 + 3 * dayMs);
}

TEST_F (ListeningStatsTrackerTest, KeepsTheNewest5000InMemoryAndInTheTable)
{
    // One event more than the limit, so exactly the oldest, /m/0, has to go from both places.
    for (int i = 0; i < 5001; ++i)
    {
        now = wednesdayNoonUtc + i;
        tracker.recordListeningEvent ("/m/" + juce::String (i), 1, 2, nullptr);
    }
    const auto events = tracker.getEvents();
    ASSERT_EQ (events.size(), 5000);
    EXPECT_EQ (events.getFirst().filePath, "/m/1");
    EXPECT_EQ (rows(), 5000);
}

TEST_F (ListeningStatsTrackerTest, QuitRewritesTheTableFromMemoryOrLeavesItWhole)
{
    // Events held in memory only (no database while they were recorded), more than the table keeps.
    tracker.setDatabase (nullptr);
    for (int i = 0; i < 5200; ++i)
    {
        now = wednesdayNoonUtc + i;
        // The seconds listened equal the number in the path, so each row read back as path=seconds
        // shows that its columns belong together.
        tracker.recordListeningEvent ("/m/" + juce::String (i), i, 2 * i, nullptr);
    }
    tracker.setDatabase (&db);
    // Attaching a database writes nothing by itself; the events reach the table only through
    // rewriteTable.
    EXPECT_EQ (rows(), 0);

    ASSERT_TRUE (tracker.rewriteTable());
    juce::StringArray paths;
    {
        const juce::ScopedLock sl (db.mutex);
        // Ordering by id shows the order of insertion. Of 5200 events the first 200 are left out,
        // so the rows run from /m/200 to /m/5199.
        db.connection.query ("SELECT file_path, duration_listened FROM listening_events ORDER BY id;",
                             [&paths] (SqliteUtil::Statement& s) { paths.add (s.getString (0) + "=" + juce::String (s.getDouble (1))); });
    }
    ASSERT_EQ (paths.size(), 5000);
    EXPECT_EQ (paths[0], "/m/200=200");  // the newest 5000, in memory order
    EXPECT_EQ (paths[4999], "/m/5199=5199");

    // One row that cannot be written rolls the whole rewrite back: the table keeps what it had.
    {
        const juce::ScopedLock sl (db.mutex);
        ASSERT_TRUE (db.executeLocked ("CREATE TRIGGER refuse BEFORE INSERT ON listening_events "
                                       "WHEN NEW.file_path = '/m/bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    // The bad event is recorded while detached, so it gets into memory without touching the
    // trigger, and the refusal happens inside the rewrite.
    tracker.setDatabase (nullptr);
    tracker.recordListeningEvent ("/m/bad", 1, 2, nullptr);
    tracker.setDatabase (&db);
    EXPECT_FALSE (tracker.rewriteTable());
    // The full count shows that whatever the rewrite had already removed or inserted was undone
    // together with the refused row.
    EXPECT_EQ (rows(), 5000);

    // Without a database there is nothing to rewrite.
    ListeningStatsTracker memoryOnly;
    EXPECT_FALSE (memoryOnly.rewriteTable());
}

TEST_F (ListeningStatsTrackerTest, WorksWithoutDatabase)
{
    ListeningStatsTracker memoryOnly;
    memoryOnly.clock = [] { return wednesdayNoonUtc; };
    EXPECT_EQ (memoryOnly.getListeningStatistics().totalEvents, 0);
    EXPECT_TRUE (memoryOnly.getDailyStats (7).isEmpty());
    memoryOnly.recordListeningEvent ("/x", 5, 10, nullptr);
    EXPECT_EQ (memoryOnly.getListeningStatistics().totalEvents, 1);
}

//==============================================================================
class PlaybackHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (db.open (temp.file ("library.db")));
        // Each reading of the clock is one later than the last, so starts get distinct, rising
        // times. The database is not attached here, because one test needs the history without it;
        // the others attach it first.
        history.clock = [this] { return ++now; };
    }

    juce::int64 scalar (const juce::String& sql)
    {
        const juce::ScopedLock sl (db.mutex);
        // As in rows() above, -1 means that no row came back. The value is read as an integer,
        // which suits counts and whole durations only.
        juce::int64 v = -1;
        db.connection.query (sql, [&v] (SqliteUtil::Statement& s) { v = s.getInt64 (0); });
        return v;
    }

    static MusicFile track (const juce::String& path, double duration = 200.0)
    {
        MusicFile t;
        t.filePath = path;
        t.title = "T " + path;
        t.duration = duration;
        return t;
    }

    korvotest::TempDir temp;
    LibraryDatabase db;
    PlaybackHistory history;
    juce::int64 now = 1000;
};

TEST_F (PlaybackHistoryTest, WindowTotalAndRowsFollowStarts)
{
    history.setDatabase (&db);
    EXPECT_TRUE (history.getRecent().isEmpty());
    EXPECT_EQ (history.getTotalPlays(), 0);

    for (int i = 0; i < 150; ++i)
        history.recordPlay (track ("/m/" + juce::String (i)));

    const auto recent = history.getRecent();
    // The window holds the newest 100 starts, newest first, so 150 starts leave /m/149 down to
    // /m/50. The total and the table are not bound by that limit.
    ASSERT_EQ (recent.size(), 100);
    EXPECT_EQ (recent[0].filePath, "/m/149");
    EXPECT_EQ (recent[99].filePath, "/m/50");
    EXPECT_EQ (history.getTotalPlays(), 150);
    EXPECT_EQ (scalar ("SELECT value FROM meta WHERE key = 'total_plays';"), 150);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events;"), 150);

    // A new history object on the same file sees the same window and total.
    PlaybackHistory again;
    again.setDatabase (&db);
    EXPECT_EQ (again.getTotalPlays(), 150);
    PlaybackHistoryEntry newest;
    ASSERT_TRUE (again.getNewestEntry (newest));
    EXPECT_EQ (newest.filePath, "/m/149");
}

TEST_F (PlaybackHistoryTest, ListenedTimeGoesToTheNewestEventOfThatPath)
{
    history.setDatabase (&db);
    history.recordPlay (track ("/a", 300));
    EXPECT_EQ (scalar ("SELECT duration FROM play_events;"), 300);
    // At this point /a is the newest start, so its window entry changes to 0 as well. After /b has
    // started, the next update reaches only the table row: the window keeps 0 while the row gets
    // 42.
    history.updateLastEntryDuration ("/a", 0);
    history.recordPlay (track ("/b", 100));
    history.updateLastEntryDuration ("/a", 42.0);  // not the first window entry

    const auto recent = history.getRecent();
    EXPECT_EQ (recent[0].filePath, "/b");
    EXPECT_DOUBLE_EQ (recent[0].duration, 100);
    EXPECT_DOUBLE_EQ (recent[1].duration, 0);  // the window entry of /a is not touched
    EXPECT_EQ (scalar ("SELECT duration FROM play_events WHERE file_path = '/a';"), 42);
}

TEST_F (PlaybackHistoryTest, AggregatesByTimeRange)
{
    history.setDatabase (&db);
    now = 10000;
    history.recordPlay (track ("/a"));   // 10001
    history.recordPlay (track ("/b"));   // 10002
    now = 20000;
    history.recordPlay (track ("/a"));   // 20001

    auto all = history.getAggregatesSince (juce::Time (0));
    EXPECT_EQ (all.size(), 2);
    // The cutoff limits the count too, not just the choice of paths: /a was played twice, but only
    // the start at 20001 lies after 15000, so its count is 1.
    auto recentOnly = history.getAggregatesSince (juce::Time (15000));
    ASSERT_EQ (recentOnly.size(), 1);
    EXPECT_EQ (recentOnly[0].filePath, "/a");
    EXPECT_EQ (recentOnly[0].playCount, 1);
    EXPECT_EQ (recentOnly[0].lastPlayedAt, 20001);
    EXPECT_TRUE (history.getAggregatesSince (juce::Time (30000)).isEmpty());
}

TEST_F (PlaybackHistoryTest, RemovalNeverMakesTheTotalNegativeAndClearResets)
{
    history.setDatabase (&db);
    for (int i = 0; i < 3; ++i)
        history.recordPlay (track ("/gone"));
    history.clearAll();
    EXPECT_EQ (scalar ("SELECT value FROM meta WHERE key = 'total_plays';"), 0);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events;"), 0);
    EXPECT_TRUE (history.getRecent().isEmpty());

    history.recordPlay (track ("/x"));
    EXPECT_EQ (history.getTotalPlays(), 1);
    history.recordPlay (track ("/gone"));
    history.recordPlay (track ("/gone"));
    history.recordPlay (track ("/gone"));
    // A stored total lower than the events to remove (it is only lowered in memory, never below 0).
    PlaybackHistory fresh;
    {
        const juce::ScopedLock sl (db.mutex);
        db.connection.execute ("UPDATE meta SET value = 2 WHERE key = 'total_plays';");
    }
    // The total is taken from the stored value, not counted from the rows: it is 2 although four
    // events are in the table. Removing the three of /gone would give -1, so it stops at 0, while
    // the event of /x stays.
    fresh.setDatabase (&db);
    EXPECT_EQ (fresh.getTotalPlays(), 2);
    fresh.removeEventsForPaths ({ "/gone" });
    EXPECT_EQ (fresh.getTotalPlays(), 0);
    EXPECT_EQ (fresh.getRecent().size(), 1);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events;"), 1);

    // The stored total follows the removal, so a restart does not bring the old number back.
    PlaybackHistory restarted;
    restarted.setDatabase (&db);
    EXPECT_EQ (restarted.getTotalPlays(), 0);
    // Starting from the stored 0, two starts raise the total to 2 and the removal takes it back to
    // 0, which the next object must then read from the file.
    restarted.recordPlay (track ("/y"));
    restarted.recordPlay (track ("/y"));
    restarted.removeEventsForPaths ({ "/y" });
    PlaybackHistory again;
    again.setDatabase (&db);
    EXPECT_EQ (again.getTotalPlays(), 0);
}

TEST_F (PlaybackHistoryTest, MemoryOnlyUntilADatabaseIsAttached)
{
    history.recordPlay (track ("/a"));
    EXPECT_EQ (history.getTotalPlays(), 1);
    // Aggregates come from the database, so they are empty here even though a play is in memory.
    EXPECT_TRUE (history.getAggregatesSince (juce::Time (0)).isEmpty());
    history.setDatabase (&db);  // loads the (empty) file window; keeps nothing from memory
    EXPECT_TRUE (history.getRecent().isEmpty());
    EXPECT_EQ (history.getTotalPlays(), 0);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events;"), 0);
}

TEST_F (PlaybackHistoryTest, EveryTwoHundredFiftySixthStartTrims)
{
    history.setDatabase (&db);
    {
        // Filling the table with one statement bypasses recordPlay, so these 20000 rows do not
        // count as starts; only the starts that follow lead up to the trim.
        const juce::ScopedLock sl (db.mutex);
        ASSERT_TRUE (db.connection.execute (
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
            "INSERT INTO play_events (played_at, file_path) SELECT i, '/old' FROM n;"));
    }
    for (int i = 0; i < 255; ++i)
        history.recordPlay (track ("/n"));
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events;"), 20255);
    // The 256th start brings the table to 20256 rows and cuts it back to 20000. The 256 oldest
    // rows go, all of them /old, so every start recorded here survives.
    history.recordPlay (track ("/n"));
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events;"), 20000);
    EXPECT_EQ (scalar ("SELECT COUNT(*) FROM play_events WHERE file_path = '/n';"), 256);
}
} // namespace
