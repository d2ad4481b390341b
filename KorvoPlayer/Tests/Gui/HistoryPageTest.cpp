/*
 * Exercises the play history page against a real SQLite file in a temporary folder, filled with
 * generated tracks. A rig owns the library, the history and the page; tests write play rows
 * straight into the table, ask the page to reload, and read its lists, labels and cards. Because
 * those rows bypass the history object, a test that needs the recent cards reloads the recent
 * window first, and one that plants a stored total reopens everything first. Background loads are
 * checked by holding the page's range loader on the worker with events while the message thread
 * carries on. The last tests compare painted frames and wheel scrolling.
 */
#include <gtest/gtest.h>

#include "FrameCompare.h"
#include "Library/PlaybackHistory.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "UI/History/HistoryPageComponent.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/StringUtil.h"
#include "WindowTestKit.h"

#include <cstdlib>
#include <ctime>

using Page = HistoryPageComponent;

namespace historytest_detail
{
// A temp library.db with generated tracks, the play history on it and the page reading both.
struct HistoryRig
{
    // Declaration order matters: members are destroyed in reverse, so the page goes before the
    // history, the history before the library and the library before the folder that holds its
    // file. The page and the history keep raw pointers to the objects declared above them.
    korvotest::TempDir tmp;
    std::unique_ptr<MusicLibrary> lib = std::make_unique<MusicLibrary>();
    std::unique_ptr<PlaybackHistory> history = std::make_unique<PlaybackHistory>();
    std::unique_ptr<Page> page;
    // The page's idea of the present. It stands still unless a test sets it, so range edges and
    // texts that depend on the time do not shift between two refreshes of one test.
    juce::Time clock { juce::Time::getCurrentTime() };

    // EXPECT is used here since the ASSERT macros return from the function, which a constructor
    // does not permit.
    explicit HistoryRig (int tracks = 30)
    {
        EXPECT_TRUE (lib->openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (*lib, tracks, false));
        history->setDatabase (lib->database.get());
        makePage();
    }

    // The new page is fully built before the assignment destroys the old one. Everything a test
    // set on the old page, such as confirmClear, rangeLoader or the sort, is gone afterwards and
    // has to be set again. The clock is read through the rig at each call, so changing rig.clock
    // also reaches a page that already exists.
    void makePage()
    {
        page = std::make_unique<Page>();
        page->playbackHistory = history.get();
        page->musicLibrary = lib.get();
        page->now = [this] { return clock; };
        page->setSize (1200, 900);
    }

    // Inserts one play directly, without telling the history object and without touching the
    // stored total. Artist and album are the same for each row, so differing artists on the page
    // cannot come from this table. The time is in milliseconds since 1970 and the duration in
    // seconds.
    void addPlay (const juce::String& path, juce::int64 at, double seconds = 100.0, const juce::String& title = "T")
    {
        const juce::ScopedLock sl (lib->database->mutex);
        auto s = lib->database->connection.prepareCached (
            "INSERT INTO play_events (played_at, file_path, title, artist, album, duration) VALUES (?, ?, ?, 'A', 'B', ?);");
        s.bindInt64 (1, at);
        s.bindText (2, path);
        s.bindText (3, title);
        s.bindDouble (4, seconds);
        s.execute();
    }

    // Writes the counter whether or not its row exists yet: the first call inserts, a later one
    // meets the key conflict and updates. Tests follow it with restart(), so that a freshly opened
    // history starts from the stored number.
    void setStoredTotal (int total)
    {
        const juce::ScopedLock sl (lib->database->mutex);
        lib->database->executeLocked ("INSERT INTO meta (key, value) VALUES ('total_plays', " + juce::String (total)
                                      + ") ON CONFLICT(key) DO UPDATE SET value = " + juce::String (total) + ";");
    }

    // The condition is pasted into the SQL as it stands; the default "1" is true for each row and
    // so counts the whole table. The result starts at -1, so a query that delivers no row cannot
    // pass for an empty table.
    int countEvents (const juce::String& where = "1")
    {
        int n = -1;
        const juce::ScopedLock sl (lib->database->mutex);
        lib->database->connection.query ("SELECT COUNT(*) FROM play_events WHERE " + where + ";",
                                         [&n] (SqliteUtil::Statement& s) { n = s.getInt (0); });
        return n;
    }

    // Returns the paths sorted by case-sensitive text and not in the page's order, so expectations
    // must be written alphabetically. A file played several times appears once, as the page
    // gathers plays by file.
    juce::StringArray rangePaths (Page::FilterMode mode)
    {
        page->filterMode = mode;
        page->markAndRefresh();
        juce::StringArray out;
        for (const auto& item : page->allItems)
            out.add (item.filePath);
        out.sort (false);
        return out;
    }

    // The library and the history opened again on the same file, as after a restart.
    void restart()
    {
        // Closed from the top down, since each object points into the next one. The old library is
        // gone before the file is opened again, so what the new objects know was read from disk
        // and not carried over in memory.
        page.reset();
        history.reset();
        lib.reset();
        lib = std::make_unique<MusicLibrary>();
        EXPECT_TRUE (lib->openDatabase (tmp.file ("library.db")));
        history = std::make_unique<PlaybackHistory>();
        history->setDatabase (lib->database.get());
        makePage();
    }
};

// Takes a month from 1 to 12, while juce::Time counts from 0, hence the subtraction. The final
// false reads the fields as UTC, so the result does not depend on the time zone of the machine.
juce::int64 utcMs (int year, int month, int day, int hour, int minute = 0)
{
    return juce::Time (year, month - 1, day, hour, minute, 0, 0, false).toMilliseconds();
}
} // namespace historytest_detail

using namespace historytest_detail;

TEST (HistoryPage, RangesStartAtLocalMidnightAndRollingEdges)
{
    // The expected midnights below are written for this zone and hold nowhere else by design. It
    // stays set to the end of the test, as the Today range further down also needs it.
    korvotest::ScopedEnv berlin ("TZ", "Europe/Berlin");
    struct Case { const char* what; juce::int64 now; juce::int64 todayStart; };
    // Each row gives a moment and the local midnight before it, both in UTC. On 29 March 13:00 UTC
    // is 15:00 local, but midnight was at +01:00 and so 23:00 UTC the day before; taking the
    // afternoon's +02:00 would give 22:00. The winter row is 01:30 local, just after midnight,
    // where the UTC and local midnights lie an hour apart.
    const Case cases[] = {
        // Summer time begins at 02:00 on 29 March 2026: midnight is still +01:00.
        { "spring change", utcMs (2026, 3, 29, 13), utcMs (2026, 3, 28, 23) },
        // Summer time ends at 03:00 on 25 October 2026: midnight is still +02:00.
        { "autumn change", utcMs (2026, 10, 25, 20), utcMs (2026, 10, 24, 22) },
        { "winter day", utcMs (2026, 1, 15, 0, 30), utcMs (2026, 1, 14, 23) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (Page::rangeStart (Page::Today, juce::Time (c.now)).toMilliseconds(), c.todayStart);
    }

    HistoryRig rig;
    const auto now = utcMs (2026, 3, 29, 13);
    rig.clock = juce::Time (now);
    const auto midnight = utcMs (2026, 3, 28, 23);
    // Seven and thirty days of 24 hours in milliseconds. Week and Month roll back from the present
    // moment and are not aligned to midnight, unlike Today.
    const juce::int64 week = 604800000LL, month = 2592000000LL;
    // Plays sit in pairs one millisecond apart on either side of an edge, which shows that a range
    // includes its own start: now - week is in, now - week - 1 is out. The play at time 0 checks
    // that All has no lower edge that would drop it.
    rig.addPlay ("/p/today-start", midnight);
    rig.addPlay ("/p/yesterday-end", midnight - 1);
    rig.addPlay ("/p/week-edge", now - week);
    rig.addPlay ("/p/week-out", now - week - 1);
    rig.addPlay ("/p/month-edge", now - month);
    rig.addPlay ("/p/month-out", now - month - 1);
    rig.addPlay ("/p/epoch", 0);

    EXPECT_EQ (rig.rangePaths (Page::Today), juce::StringArray ({ "/p/today-start" }));
    EXPECT_EQ (rig.rangePaths (Page::Week), juce::StringArray ({ "/p/today-start", "/p/week-edge", "/p/yesterday-end" }));
    // Today's start, yesterday's end, both week plays and the month edge make five; the play one
    // millisecond older and the one at time 0 stay out.
    EXPECT_EQ (rig.rangePaths (Page::Month).size(), 5);
    EXPECT_FALSE (rig.rangePaths (Page::Month).contains ("/p/month-out"));
    EXPECT_EQ (rig.rangePaths (Page::All).size(), 7);
}

TEST (HistoryPage, TenSortsAndTheSearchText)
{
    HistoryRig rig;
    auto item = [] (const char* title, const char* artist, const char* album, juce::int64 last, int count)
    {
        Page::AggregatedItem i;
        i.title = title;
        i.artist = artist;
        i.album = album;
        i.filePath = juce::String ("/m/") + title;
        i.lastPlayed = last;
        i.playCount = count;
        return i;
    };
    // The rows are planted by hand, so the range is marked as loaded and the empty table does not
    // replace them.
    rig.page->rangeItemsDirty = false;
    // The values are chosen so that the sorts disagree. Upper and lower case are mixed, one artist
    // and one album are empty, and the titles hold 10 and 2, which plain text order would put the
    // other way round.
    rig.page->allItems = { item ("Song 10", "beta", "Zeta", 300, 1), item ("song 2", "", "alpha", 100, 5),
                           item ("Air", "Alpha", "", 200, 3) };
    struct Case { int id; const char* first; const char* last; };
    // Odd and even ids form pairs of opposite orders: 1 and 2 by last play, 3 and 4 by play count,
    // 5 and 6 by title, 7 and 8 by artist, 9 and 10 by album. Empty text sorts first when
    // ascending, so id 7 starts with "song 2", whose artist is empty. Id 0 means nothing is
    // selected and gives the same ends as id 1, newest first.
    const Case cases[] = {
        { 1, "Song 10", "song 2" }, { 2, "song 2", "Song 10" }, { 3, "song 2", "Song 10" }, { 4, "Song 10", "song 2" },
        { 5, "Air", "Song 10" },    { 6, "Song 10", "Air" },     { 7, "song 2", "Song 10" }, { 8, "Song 10", "song 2" },
        { 9, "Air", "Song 10" },    { 10, "Song 10", "Air" },    { 0, "Song 10", "song 2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        rig.page->sortBox.setSelectedId (c.id, juce::dontSendNotification);
        rig.page->applyFilterAndSort();
        ASSERT_EQ (rig.page->filteredItems.size(), 3);
        EXPECT_EQ (rig.page->filteredItems.getFirst().title, c.first);
        EXPECT_EQ (rig.page->filteredItems.getLast().title, c.last);
        // The list handed to the player has to follow the rows in length and order, or a click on
        // a row would start another track.
        EXPECT_EQ (rig.page->playbackFiles.size(), 3);
        EXPECT_EQ (rig.page->playbackFiles.getFirst().filePath, rig.page->filteredItems.getFirst().filePath);
    }
    // "song 2" before "Song 10": digits compare by value.
    rig.page->sortBox.setSelectedId (5, juce::dontSendNotification);
    rig.page->applyFilterAndSort();
    EXPECT_EQ (rig.page->filteredItems[1].title, "song 2");

    // Search: case-blind substring of the four fields, taken as typed.
    rig.page->searchText = "alpha";
    rig.page->applyFilterAndSort();
    EXPECT_EQ (rig.page->filteredItems.size(), 2);
    // The text is not trimmed: a single space is a real search that finds "Song 10" and "song 2"
    // but not "Air". If it were trimmed to nothing, all three rows would remain.
    rig.page->searchText = " ";
    rig.page->applyFilterAndSort();
    EXPECT_EQ (rig.page->filteredItems.size(), 2) << "only titles with a space";
    rig.page->searchText = {};
    rig.page->applyFilterAndSort();
    EXPECT_EQ (rig.page->historyCountLabel.getText(), StringUtil::formatTrackCount (3));
}

TEST (HistoryPage, FiftyRowsAtMostAndTheCountOfAll)
{
    HistoryRig rig (130);
    for (int i = 0; i < 120; ++i)
        rig.addPlay (korvotest::generatedTrack (i).filePath, 1000 + i);
    rig.page->markAndRefresh();
    // The limit of 50 applies to the rows shown and to the list that is played, not to the
    // filtered items, so the label can still give the full 120.
    EXPECT_EQ (rig.page->filteredItems.size(), 120);
    EXPECT_EQ (rig.page->getNumRows(), 50);
    EXPECT_EQ (rig.page->playbackFiles.size(), 50);
    EXPECT_EQ (rig.page->historyCountLabel.getText(), StringUtil::formatTrackCount (120));
    EXPECT_TRUE (rig.page->allItems.getFirst().inLibrary);
    // Tracks, then artists. The plays were all stored with artist "A", so a count of 10 shows that
    // the names come from the library's own records for files it knows.
    EXPECT_EQ (rig.page->tracksArtistsCard.getValue(), "120 / 10");
}

TEST (HistoryPage, RefreshRemovesExactlyThePlaysOfMissingFilesAndClearEmptiesBothAcrossARestart)
{
    HistoryRig rig;
    // This file exists on disk but is not in the library. Its plays must survive the refresh,
    // which shows that a missing file is judged by the disk and not by the library.
    const auto kept = rig.tmp.file ("kept.flac");
    ASSERT_TRUE (kept.replaceWithText ("x"));
    for (int i = 0; i < 5; ++i)
        rig.addPlay (kept.getFullPathName(), 1000 + i);
    for (int i = 0; i < 3; ++i)
        rig.addPlay ("/gone/one.flac", 2000 + i);
    for (int i = 0; i < 4; ++i)
        rig.addPlay ("/gone/two.flac", 3000 + i);
    rig.setStoredTotal (40); // older plays were trimmed away: the total counts more than the table holds
    rig.restart();
    EXPECT_EQ (rig.history->getTotalPlays(), 40);

    rig.page->runRefreshAction();
    EXPECT_EQ (rig.countEvents(), 5);
    EXPECT_EQ (rig.countEvents ("file_path LIKE '/gone/%'"), 0);
    // The total drops by the plays deleted, 40 - 3 - 4 = 33. Recounting the table would give 5 and
    // lose the older plays that only the counter still knows.
    EXPECT_EQ (rig.history->getTotalPlays(), 33);
    EXPECT_EQ (rig.page->allItems.size(), 1);

    // Opened again to show that the new total was written to the file and does not just live in
    // the history object.
    rig.restart();
    EXPECT_EQ (rig.history->getTotalPlays(), 33) << "the stored counter followed the deletes";
    EXPECT_EQ (rig.countEvents(), 5);

    // Refresh with nothing missing changes nothing.
    rig.page->runRefreshAction();
    EXPECT_EQ (rig.countEvents(), 5);
    EXPECT_EQ (rig.history->getTotalPlays(), 33);

    // Clear: Cancel keeps everything, OK empties both.
    bool answer = false;
    // Stands in for the confirmation dialog and answers at once. The answer is captured by
    // reference, so setting it to true below turns the same hook from Cancel to OK. It has to be
    // installed after the last restart, which made a new page.
    rig.page->confirmClear = [&answer] (std::function<void (bool)> done) { done (answer); };
    rig.page->runClearAction();
    EXPECT_EQ (rig.countEvents(), 5);
    answer = true;
    rig.page->runClearAction();
    EXPECT_EQ (rig.countEvents(), 0);
    EXPECT_EQ (rig.history->getTotalPlays(), 0);
    EXPECT_TRUE (rig.page->allItems.isEmpty());
    EXPECT_EQ (rig.page->recentCarousel.getNumCards(), 0);
    rig.restart();
    EXPECT_EQ (rig.history->getTotalPlays(), 0);
    EXPECT_EQ (rig.countEvents(), 0);
}

TEST (HistoryPage, ARecentCardPlaysItsOwnTrackWhateverTheTableShows)
{
    HistoryRig rig;
    for (int i = 0; i < 6; ++i)
    {
        const auto t = korvotest::generatedTrack (i);
        rig.addPlay (t.filePath, 1000 + i * 10, 100.0, t.title);
    }
    // The cards are built from the history's recent window, which knows nothing of rows inserted
    // behind its back until it is reloaded.
    rig.history->reloadRecentWindow();
    rig.page->markAndRefresh();
    ASSERT_EQ (rig.page->recentCarousel.getNumCards(), 6);

    juce::StringArray requested;
    rig.page->onPlayRequested = [&requested] (const juce::String& path, int) { requested.add (path); };
    rig.page->sortBox.setSelectedId (2, juce::dontSendNotification); // oldest first: rows run opposite to the cards
    rig.page->applyFilterAndSort();
    // Under oldest first, row 0 is track 0 while card 0 is track 5, the newest. A card that passed
    // its position on as a table row would therefore start the wrong track.
    rig.page->recentCarousel.getCard (0)->onClick();
    ASSERT_EQ (requested.size(), 1);
    EXPECT_EQ (requested[0], rig.page->recentEntries[0].filePath);

    MusicFile track;
    ASSERT_TRUE (rig.lib->findFileByPath (requested[0], track));
    int start = -1;
    // Path and row disagree here, since row 0 holds another file. The list then contains the
    // requested track alone rather than the table's rows.
    const auto list = rig.page->playListFor (requested[0], 0, track, start);
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0].filePath, requested[0]) << "not the table's first row";
    // A row of the table plays the table's list from that row.
    const auto rowPath = rig.page->filteredItems[3].filePath;
    ASSERT_TRUE (rig.lib->findFileByPath (rowPath, track));
    // Here the path is the one in row 3, so the whole table becomes the list and playing starts at
    // index 3.
    const auto rows = rig.page->playListFor (rowPath, 3, track, start);
    EXPECT_EQ (rows.size(), 6);
    EXPECT_EQ (start, 3);
}

TEST (HistoryPage, LeavesTheEngineWhenDestroyedAndOnlyMarksWhileHidden)
{
    HistoryRig rig;
    rig.addPlay (korvotest::generatedTrack (1).filePath, 5000);
    // Declared after the rig and so destroyed before it. The attached page is replaced at the end
    // of the test while the engine still exists, so it can take itself off the listener list.
    PlaybackEngine engine;
    rig.page->attachEngine (&engine);
    EXPECT_TRUE (engine.playbackListeners.contains (rig.page.get()));

    rig.page->refresh();
    // Taken after a first refresh, so that the comparison counts just the loads caused by what
    // follows.
    const int loads = rig.page->getNumRangeLoads();
    rig.page->onCurrentFileChanged (korvotest::generatedTrack (1), 0); // the page is not on screen
    EXPECT_EQ (rig.page->getNumRangeLoads(), loads);
    EXPECT_TRUE (rig.page->rangeItemsDirty);
    rig.page->refresh(); // shown again
    EXPECT_EQ (rig.page->getNumRangeLoads(), loads + 1);

    // Kept as an address to look up in the listener list; it is not dereferenced once the page is
    // gone.
    auto* old = rig.page.get();
    rig.makePage(); // replaced, as the page manager does
    EXPECT_FALSE (engine.playbackListeners.contains (old));
}

TEST (HistoryPage, AnalyticsFiguresForARange)
{
    HistoryRig rig;
    auto t0 = korvotest::generatedTrack (0); // in the library with a duration
    // Two plays of nine tenths of a known track count as completed. The files outside the library
    // have no known length, so seconds decide: 61 counts and exactly 60 does not, which makes
    // three in all.
    rig.addPlay (t0.filePath, 1000, t0.duration * 0.9);
    rig.addPlay (t0.filePath, 1001, t0.duration * 0.9);
    rig.addPlay ("/outside/song.MP3", 1002, 61.0);
    rig.addPlay ("/outside/short.ogg", 1003, 60.0);
    rig.page->markAndRefresh();
    auto& panel = rig.page->analyticsPanel;
    ASSERT_EQ (panel.topTracks.size(), 3);
    EXPECT_EQ (panel.topTracks[0].playCount, 2);
    EXPECT_EQ (rig.page->completedPlaysCard.getValue(), "3" + TRANS (" times"));
    // The library's format text and lower-cased extensions count apart.
    juce::StringArray formats;
    for (const auto& f : panel.formatCounts)
        formats.add (f.name);
    EXPECT_TRUE (formats.contains ("mp3"));
    EXPECT_TRUE (formats.contains ("ogg"));
    EXPECT_TRUE (formats.contains (t0.format));
    EXPECT_EQ (panel.maxFormatCount, 2);
}

// One play reads in the singular on every figure card that counts.
TEST (HistoryPage, FiguresOfOnePlayReadInTheSingular)
{
    HistoryRig rig;
    auto t0 = korvotest::generatedTrack (0);
    rig.addPlay (t0.filePath, 1000, t0.duration * 0.9);
    rig.page->markAndRefresh();
    EXPECT_EQ (rig.page->completedPlaysCard.getValue(), "1" + TRANS (" time"));
    EXPECT_EQ (rig.page->tracksCard.getValue(), "1" + TRANS (" track"));
    // Pins the words themselves. The checks above build their expectation with TRANS and would
    // also hold if the text were translated.
    EXPECT_EQ (juce::String ("1") + TRANS (" time"), "1 time");
}

namespace historytest_detail
{
// Everything the figures, the analytics panel and the recent cards show.
juce::String describeFigures (Page& page)
{
    juce::StringArray out;
    auto& panel = page.analyticsPanel;
    for (const auto& t : panel.topTracks)
        out.add ("top " + t.filePath + " " + juce::String (t.playCount) + (t.thumbnail.isValid() ? " picture" : ""));
    for (auto* list : { &panel.topArtists, &panel.qualityCounts, &panel.formatCounts })
        for (const auto& c : *list)
            out.add ("count " + c.name + " " + juce::String (c.count));
    out.add ("max " + juce::String (panel.maxArtistCount) + " " + juce::String (panel.maxQualityCount) + " "
             + juce::String (panel.maxFormatCount));
    for (auto* card : { &page.totalPlaysCard, &page.totalDurationCard, &page.tracksCard, &page.lastPlayedCard,
                        &page.completedPlaysCard, &page.tracksArtistsCard })
        out.add ("card " + card->getValue());
    for (int i = 0; i < page.recentCarousel.getNumCards(); ++i)
    {
        auto* card = page.recentCarousel.getCard (i);
        out.add ("recent " + page.recentEntries[i].filePath + " " + card->title + " " + card->subtitle
                 + (card->thumbnail.isValid() ? " picture" : ""));
    }
    out.add (page.recentCountLabel.getText());
    return out.joinIntoString ("\n");
}
} // namespace historytest_detail

// The figures made on the worker with the rows are the ones a synchronous refresh shows.
TEST (HistoryPage, FiguresMadeOnTheWorkerMatchASynchronousRefresh)
{
    HistoryRig rig;
    // Twelve plays over five tracks, with long and short ones mixed within a track: track 0 gets
    // plays 0, 5 and 10 at 0.3, 0.9 and 0.3 of its length. Figures that count plays, completed
    // plays and tracks thus come out different from each other.
    for (int i = 0; i < 12; ++i)
    {
        const auto t = korvotest::generatedTrack (i % 5);
        rig.addPlay (t.filePath, 1000 + i * 10, t.duration * (i % 2 ? 0.9 : 0.3), t.title);
    }
    rig.addPlay ("/outside/song.MP3", 2000, 61.0);
    rig.history->reloadRecentWindow();

    rig.page->rangeItemsDirty = true;
    rig.page->refreshInBackground();
    // The worker's result reaches the page through the message loop, so it has to run here. The
    // limit of 20 seconds turns a load that does not land into a failed test instead of a hang.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.page->isLoadingRange(); }, 20000));
    const auto landed = describeFigures (*rig.page);
    // Thirteen plays give six cards, one for each different file: the five tracks and the one
    // outside the library.
    EXPECT_EQ (rig.page->recentCarousel.getNumCards(), 6);
    EXPECT_EQ (rig.page->tracksArtistsCard.getValue(), "6 / " + juce::String (rig.page->analyticsPanel.topArtists.size()));

    rig.page->markAndRefresh();
    EXPECT_EQ (describeFigures (*rig.page), landed);
}

TEST (HistoryPage, AFailedCounterUpdateKeepsThePlaysItWouldHaveRemoved)
{
    HistoryRig rig;
    for (int i = 0; i < 3; ++i)
        rig.addPlay ("/gone/three.flac", 1000 + i);
    // Also creates the counter's row, so each later write to it is an update, which is what the
    // trigger below refuses. It has to come before the trigger for the same reason.
    rig.setStoredTotal (3);
    rig.restart();
    {
        // The stored counter cannot be written (a full disk, a locked file).
        const juce::ScopedLock sl (rig.lib->database->mutex);
        // The trigger is stored in the database file. An insert that turns into an update through
        // ON CONFLICT fires it too, so the counter is blocked whichever way it is written, while
        // deletes from play_events remain possible by themselves.
        rig.lib->database->executeLocked ("CREATE TRIGGER no_meta_update BEFORE UPDATE ON meta BEGIN SELECT RAISE(ABORT, 'read only'); END;");
    }
    rig.page->runRefreshAction();
    EXPECT_EQ (rig.countEvents(), 3) << "deletes and counter go together or not at all";
    // The number in memory must not run ahead of the disk: had it been lowered before the write
    // failed, it would read 0 here.
    EXPECT_EQ (rig.history->getTotalPlays(), 3);
    rig.page->confirmClear = [] (std::function<void (bool)> done) { done (true); };
    rig.page->runClearAction();
    EXPECT_EQ (rig.countEvents(), 3);
    rig.restart();
    EXPECT_EQ (rig.history->getTotalPlays(), 3);
    EXPECT_EQ (rig.countEvents(), 3);
}

namespace historytest_detail
{
// A range load that waits on the worker until the test lets it go.
struct GatedLoader
{
    // The worker signals entered once it is inside the load, and the test signals release to let
    // it finish. Both events reset themselves when a wait succeeds, so each signal lets one wait
    // through.
    juce::WaitableEvent entered, release;
    // Atomic because the worker increments it and the test thread reads it.
    std::atomic<int> calls { 0 };

    // Takes the history and library pointers now, so the worker does not reach through the rig for
    // the page. The page keeps a pointer to this object, which must therefore stay alive for as
    // long as the page can call it.
    void install (HistoryRig& rig)
    {
        rig.page->rangeLoader = [this, history = rig.history.get(), lib = rig.lib.get()] (juce::int64 since)
        {
            ++calls;
            entered.signal();
            release.wait (20000);
            return Page::loadRangeItems (history, lib, since, [] { return false; });
        };
    }
};
} // namespace historytest_detail

// The worker hands over the rows filtered and sorted for the search text and sort of its start;
// a search typed or a sort chosen while the range loads is applied to the landed range instead.
TEST (HistoryPage, RowsLandFilteredAndSortedForTheSearchAndSortShownWhenTheyLand)
{
    HistoryRig rig;
    for (int i = 0; i < 8; ++i)
    {
        const auto t = korvotest::generatedTrack (i);
        // Play counts cycle through 1, 2 and 3, so that sorting by most played moves rows away
        // from the order of time.
        for (int k = 0; k <= i % 3; ++k)
            rig.addPlay (t.filePath, 1000 + i * 10 + k, 100.0, t.title);
    }
    auto paths = [] (const Page& page)
    {
        juce::StringArray out;
        for (const auto& item : page.filteredItems)
            out.add (item.filePath);
        for (const auto& f : page.playbackFiles)
            out.add ("play " + f.filePath);
        return out;
    };
    // A word taken from a real title, so the search is certain to keep at least that track.
    const auto word = korvotest::generatedTrack (3).title.upToFirstOccurrenceOf (" ", false, false);
    struct Case { const char* name; bool changeWhileLoading; };
    for (const auto& c : { Case { "unchanged", false }, Case { "changed while loading", true } })
    {
        SCOPED_TRACE (c.name);
        // In the second case the load starts with no search and newest first, and both are changed
        // while it is held. In the first case they are final from the start.
        rig.page->searchText = c.changeWhileLoading ? juce::String() : word;
        rig.page->sortBox.setSelectedId (c.changeWhileLoading ? 1 : 3, juce::dontSendNotification);
        historytest_detail::GatedLoader loader;
        loader.install (rig);
        rig.page->rangeItemsDirty = true;
        rig.page->refreshInBackground();
        ASSERT_TRUE (loader.entered.wait (20000));
        if (c.changeWhileLoading)
        {
            // Set directly and without notification, so no change handler runs. Only the landing
            // itself can notice that the search and sort differ from those the worker was given.
            rig.page->searchText = word;
            rig.page->sortBox.setSelectedId (3, juce::dontSendNotification); // most played first
        }
        loader.release.signal();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.page->isLoadingRange(); }, 20000));
        const auto landed = paths (*rig.page);
        ASSERT_FALSE (rig.page->filteredItems.isEmpty());
        for (const auto& item : rig.page->filteredItems)
            EXPECT_TRUE (item.title.containsIgnoreCase (word) || item.filePath.containsIgnoreCase (word)) << item.title;
        for (int i = 1; i < rig.page->filteredItems.size(); ++i)
            EXPECT_GE (rig.page->filteredItems[i - 1].playCount, rig.page->filteredItems[i].playCount);

        // The loader belongs to this pass of the loop and ends with it. Clearing the hook also
        // keeps the refresh below from waiting for a release that nobody will signal.
        rig.page->rangeLoader = nullptr;
        rig.page->markAndRefresh();
        EXPECT_EQ (paths (*rig.page), landed) << "the same rows as a refresh on the message thread";
    }
}

TEST (HistoryPage, TheShowingPaintsBeforeTheRangeLoadReturnsAndFillsTheRowsWhenItLands)
{
    HistoryRig rig;
    const auto a = korvotest::generatedTrack (1).filePath, b = korvotest::generatedTrack (2).filePath;
    juce::Image frame (juce::Image::ARGB, 1200, 900, true);

    // First showing: nothing loaded yet, the page paints its empty cards and says it is loading.
    rig.addPlay (a, 1000);
    GatedLoader loader;
    loader.install (rig);
    // Has to return while the load is still held. Had the range been loaded on this thread, the
    // call would sit in the loader until its wait timed out, and the page would no longer be
    // loading at the checks below.
    rig.page->refreshInBackground();
    ASSERT_TRUE (loader.entered.wait (20000));
    EXPECT_TRUE (rig.page->isLoadingRange());
    EXPECT_EQ (rig.page->getNumRows(), 0);
    EXPECT_EQ (rig.page->historyCountLabel.getText(), TRANS ("Loading..."));
    {
        juce::Graphics g (frame);
        rig.page->paintEntireComponent (g, true);
    }
    loader.release.signal();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.page->isLoadingRange(); }, 20000));
    ASSERT_EQ (rig.page->getNumRows(), 1);
    EXPECT_EQ (rig.page->filteredItems[0].filePath, a);
    EXPECT_EQ (rig.page->historyCountLabel.getText(), StringUtil::formatTrackCount (1));
    EXPECT_EQ (rig.page->tracksArtistsCard.getValue(), "1 / 1");

    // Shown again after a play: the previous row stays on screen until the new range lands.
    loader.release.reset();
    loader.entered.reset();
    rig.addPlay (b, 2000);
    // Marks the range as out of date, without which the next refresh would have no reason to load.
    // The new row shows only after release, so the table still holds the first track in between.
    rig.page->onCurrentFileChanged (korvotest::generatedTrack (2), 0); // hidden: only marks
    rig.page->refreshInBackground();
    ASSERT_TRUE (loader.entered.wait (20000));
    ASSERT_EQ (rig.page->getNumRows(), 1);
    EXPECT_EQ (rig.page->filteredItems[0].filePath, a);
    {
        juce::Graphics g (frame);
        rig.page->paintEntireComponent (g, true);
    }
    loader.release.signal();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.page->isLoadingRange(); }, 20000));
    ASSERT_EQ (rig.page->getNumRows(), 2);
    EXPECT_EQ (rig.page->filteredItems[0].filePath, b) << "newest first";
    // One load for each showing: neither the paints nor the file change while hidden started
    // another.
    EXPECT_EQ (loader.calls.load(), 2);
}

TEST (HistoryPage, AnOlderRangeLoadLandingAfterANewerReloadIsDropped)
{
    HistoryRig rig;
    // Week then begins on 3 June at 12:00 UTC, so All holds two tracks and Week one. The size of
    // the list alone tells which load's rows are on the page.
    rig.clock = juce::Time (utcMs (2026, 6, 10, 12));
    const auto old = korvotest::generatedTrack (1).filePath, recent = korvotest::generatedTrack (2).filePath;
    rig.addPlay (old, utcMs (2026, 1, 5, 12)); // outside the week
    rig.addPlay (recent, utcMs (2026, 6, 9, 12));

    // A held load (All) is overtaken by a newer one, started on the worker behind it or run at
    // once (a range tab). The worker runs loads in order: a marker posted by the following load
    // reaches the page after the held load's delivery and sees what that delivery left.
    std::atomic<bool> holdNext { false }, markNext { false };
    // Both flags are cleared by the load that reads them, so each affects one load. They are
    // atomic as they cross threads, while rowsAtMarker is written and read on the message thread
    // alone.
    juce::WaitableEvent entered, release;
    int rowsAtMarker = -1;
    auto* page = rig.page.get();
    page->rangeLoader = [&, history = rig.history.get(), lib = rig.lib.get()] (juce::int64 since)
    {
        if (holdNext.exchange (false))
        {
            entered.signal();
            release.wait (20000);
        }
        else if (markNext.exchange (false))
            juce::MessageManager::callAsync ([&] { rowsAtMarker = page->allItems.size(); });
        return Page::loadRangeItems (history, lib, since, [] { return false; });
    };
    auto holdAllRange = [&]
    {
        entered.reset();
        release.reset();
        page->filterMode = Page::All;
        page->rangeItemsDirty = true;
        holdNext = true;
        page->refreshInBackground();
        ASSERT_TRUE (entered.wait (20000));
    };
    auto showWeekWithMarker = [&]
    {
        rowsAtMarker = -1;
        page->filterMode = Page::Week;
        page->rangeItemsDirty = true;
        markNext = true;
        // Queued while the older load is still held, and only then is that one released. The other
        // way round, the older load could land before anything newer existed, and showing its rows
        // would be right.
        page->refreshInBackground();
        release.signal();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rowsAtMarker >= 0 && ! page->isLoadingRange(); }, 20000));
    };

    {
        SCOPED_TRACE ("a newer background load");
        holdAllRange();
        const int before = page->allItems.size();
        showWeekWithMarker();
        // The held load covers All and would leave two rows; an unchanged size shows that its
        // delivery was dropped.
        EXPECT_EQ (rowsAtMarker, before) << "the older load's rows were shown";
        ASSERT_EQ (page->allItems.size(), 1);
        EXPECT_EQ (page->allItems[0].filePath, recent);
    }
    {
        SCOPED_TRACE ("a synchronous reload");
        holdAllRange();
        // Runs to the end while the older load still waits on the worker. From then on the page no
        // longer counts as loading, although the worker has yet to finish.
        page->selectRange (Page::Week);
        EXPECT_FALSE (page->isLoadingRange());
        ASSERT_EQ (page->allItems.size(), 1);
        // The marker's load keeps the range; it only shows that the held delivery came and went.
        showWeekWithMarker();
        EXPECT_EQ (rowsAtMarker, 1) << "the older load's rows were shown";
        ASSERT_EQ (page->allItems.size(), 1);
        EXPECT_EQ (page->allItems[0].filePath, recent);
    }
}

// The page's scrolled content is kept as bands between frames: every frame equals the page
// painted straight, whatever was scrolled, reloaded, typed or hovered before it.
TEST (HistoryPage, ScrolledFramesEqualThePagePaintedStraight)
{
    HistoryRig rig;
    for (int i = 0; i < 26; ++i)
    {
        const auto t = korvotest::generatedTrack (i);
        for (int k = 0; k <= i % 4; ++k)
            rig.addPlay (t.filePath, 1000 + i * 100 + k, t.duration * 0.9, t.title);
    }
    rig.history->reloadRecentWindow();
    Page straight;
    // Reads the same history, library and clock as the rig's page, so the way of painting is the
    // only difference between the two.
    straight.playbackHistory = rig.history.get();
    straight.musicLibrary = rig.lib.get();
    straight.now = [&rig] { return rig.clock; };
    straight.setSize (1200, 900);
    // Removes the cached image from the scrolled content, so each frame of this page is painted
    // afresh and serves as the reference.
    straight.scrollContent.setCachedComponentImage (nullptr);
    for (auto* page : { rig.page.get(), &straight })
        page->markAndRefresh();
    ASSERT_EQ (straight.getNumRows(), 26);

    auto frame = [] (Page& page)
    {
        juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
        // Both images start from the same opaque colour, so translucent parts blend over the same
        // ground.
        image.clear (image.getBounds(), juce::Colour (0xFF181410u));
        juce::Graphics g (image);
        page.paintEntireComponent (g, true);
        return image;
    };
    struct Step
    {
        const char* what;
        std::function<void (Page&)> apply;
    };
    // The steps build on one another: each starts from the scroll position, search and figures the
    // previous one left, which is how a stale band would come to light. A position past the end,
    // such as 100000, is held to the last one possible by the viewport.
    const Step steps[] = {
        { "first frame", [] (Page&) {} },
        { "scrolled into the analytics", [] (Page& p) { p.scrollViewport.setViewPosition (0, 300); } },
        { "scrolled into the table", [] (Page& p) { p.scrollViewport.setViewPosition (0, 790); } },
        { "to the end", [] (Page& p) { p.scrollViewport.setViewPosition (0, 100000); } },
        { "a search typed", [] (Page& p) { p.searchField.setText ("1", true); } },
        { "the search cleared", [] (Page& p) { p.searchField.setText ({}, true); } },
        { "back to the top", [] (Page& p) { p.scrollViewport.setViewPosition (0, 0); } },
        { "a figure changed", [] (Page& p) { p.totalPlaysCard.setValue ("12345 times"); } },
        { "a recent card under the mouse", [] (Page& p)
          {
              auto* card = p.recentCarousel.getCard (1);
              // The hover is frozen partway by setting its progress, the same on both pages. The
              // repaint is what tells the kept bands that their picture of this card is out of
              // date.
              card->hoverProgress = 0.7f;
              card->repaint();
          } },
        { "the carousel scrolled", [] (Page& p) { p.recentCarousel.viewport.setViewPosition (140, 0); } },
        { "the newest range reloaded", [&rig] (Page& p)
          {
              // The step runs once per page, with the rig's page first. The play is added only on
              // that run, so both pages then reload the same 27 tracks; number 27 is in the
              // library but was not played before.
              if (&p == rig.page.get())
              {
                  const auto t = korvotest::generatedTrack (27);
                  rig.addPlay (t.filePath, 9000, t.duration * 0.9, t.title);
                  rig.history->reloadRecentWindow();
              }
              p.markAndRefresh();
          } },
    };
    for (const auto& step : steps)
    {
        step.apply (*rig.page);
        step.apply (straight);
        EXPECT_LE (korvotest::countDifferingPixels (frame (*rig.page), frame (straight), 4), 8) << step.what;
    }
    EXPECT_EQ (straight.getNumRows(), 27);
}

// The wheel turned up and down over the recent-plays strip scrolls the page, whether the strip
// is short or goes on past the page's width; turned sideways it scrolls the strip.
TEST (HistoryPage, TheWheelOverTheRecentStripScrollsThePageUpAndDownAndTheStripSideways)
{
    struct Case
    {
        const char* what;
        int plays;
        juce::MouseWheelDetails wheel;
        bool pageMoves, stripMoves;
    };
    // Wheel values are sideways first, then up and down. They are negative because that moves a
    // view away from its start; a positive turn at position 0 would change nothing and prove
    // nothing.
    const Case cases[] = {
        { "a short strip, turned down", 3, { 0.0f, -0.5f, false, false, false }, true, false },
        { "a long strip, turned down", 25, { 0.0f, -0.5f, false, false, false }, true, false },
        { "a long strip, turned sideways", 25, { -0.5f, 0.0f, false, false, false }, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new rig for each case, so that no scroll position carries over and "greater than 0"
        // means moved by this turn.
        HistoryRig rig;
        for (int i = 0; i < c.plays; ++i)
        {
            const auto t = korvotest::generatedTrack (i);
            rig.addPlay (t.filePath, 1000 + i * 10, 100.0, t.title);
        }
        rig.history->reloadRecentWindow();
        rig.page->markAndRefresh();
        auto& strip = rig.page->recentCarousel;
        ASSERT_GT (strip.getNumCards(), 1);
        auto& page = rig.page->scrollViewport;
        ASSERT_TRUE (page.getVerticalScrollBar().isVisible()) << "the page is taller than its view";
        ASSERT_EQ (page.getViewPositionY(), 0);

        auto* card = strip.getCard (1);
        // Delivered to a card, where the mouse would be. The event has to pass from there to the
        // strip or on to the page, depending on its direction.
        card->mouseWheelMove (korvotest::mouseAt (*card, card->getLocalBounds().getCentre()), c.wheel);
        EXPECT_EQ (page.getViewPositionY() > 0, c.pageMoves);
        EXPECT_EQ (strip.viewport.getViewPositionX() > 0, c.stripMoves);
    }
}
