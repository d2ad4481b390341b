/*
 * Checks the statistics record that AllMusicSharedDataBuilder makes from a music library.
 * SnapshotRig ties a temporary database, the play history and a builder to one settable time. A
 * typical test adds tracks, records starts and listening, calls build for a range and compares the
 * record's fields with figures worked out by hand. Two of the calendar tests skip the database and
 * hand buildFromSnapshot a list of events with daily sums computed from it. Where a result depends
 * on the date, the test fixes both the builder's clock and the TZ variable, since periods begin at
 * local midnight.
 */
#include <gtest/gtest.h>

#include "Library/PlaybackHistory.h"
#include "Support/TestUtil.h"
#include "UI/AllMusic/AllMusicSharedDataBuilder.h"
#include "UI/AllMusic/AllMusicSnapshot.h"
#include "UI/Theme/Theme.h"
#include "Utils/ArrayUtil.h"
#include "Utils/StringUtil.h"

#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <set>
#include <vector>

namespace listeningsnapshot_detail
{
// Makes a track whose title equals its file name, so tests can recognise a track by title as well
// as by path. The 200 s length is relied on elsewhere: it is the cap in the recently played tests,
// the sum of 400 s for a genre of two tracks, and the length that listened() passes on.
MusicFile snapshotTrack (const juce::String& path, const juce::String& artist = "Ann", const juce::String& album = "Blue",
                     const juce::String& genre = {})
{
    MusicFile r;
    r.filePath = path;
    r.fileName = juce::File (path).getFileName();
    r.title = r.fileName;
    r.artist = artist;
    r.album = album;
    r.genre = genre;
    r.folder = "Music";
    r.duration = 200.0;
    r.format = "FLAC";
    return r;
}

// The clock lambdas capture this and the builder holds pointers to members, so a rig has to stay
// where it was constructed. A copy would go on reading the time, library and history of the first
// one.
struct SnapshotRig
{
    // Members are destroyed in reverse order, so this order matters: the builder and the history
    // go before the library whose database they point to, and the library closes before the
    // temporary folder is removed.
    korvotest::TempDir tmp;
    MusicLibrary lib;
    PlaybackHistory starts;  // the play_events the history page counts
    // Both clocks read this one value. Each recording helper therefore sets it before its call;
    // setting it afterwards would stamp the row with the previous event's time.
    juce::int64 at = 0;      // when the next start or listening is recorded
    juce::Array<PlaybackHistoryEntry> history;
    AllMusicSharedDataBuilder builder;

    SnapshotRig()
    {
        // EXPECT and not ASSERT, because googletest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        // The history writes to the library's own database, which has to be open by now. That way
        // a start recorded here is visible both to the builder's queries and to
        // getAggregatesSince.
        starts.setDatabase (lib.database.get());
        starts.clock = [this] { return at; };
        lib.listeningStats.clock = [this] { return at; };
        // The builder's own clock is left alone here. A test whose expected figures depend on
        // today's date has to set builder.clock itself, as at covers recording only.
        builder.library = &lib;
        builder.playHistory = &history;
    }

    // A track start as the player records it (every start, also a replay of the same file).
    void start (const MusicFile& track, juce::int64 when)
    {
        // Set first, since recordPlay takes the time of the start from the clock.
        at = when;
        starts.recordPlay (track);
        history = starts.getRecent();  // the window the pages copy before a build
    }

    // Looks the track up by path, so it has to have been added already. For a file the library
    // does not hold, or does not hold yet, call the overload that takes a MusicFile.
    void start (const juce::String& path, juce::int64 when)
    {
        MusicFile track;
        EXPECT_TRUE (lib.findFileByPath (path, track)) << path;
        start (track, when);
    }

    // The listening recorded when a track is left, also at 0 s when the player quits.
    void listened (const juce::String& path, juce::int64 when, double seconds)
    {
        at = when;
        // The last argument is the track's length, the same 200 s that snapshotTrack gives. This
        // call adds seconds heard, not a play; plays come from start().
        lib.recordListeningEvent (path, seconds, 200.0);
    }

    // Writes rows straight to the database, so the summaries are rebuilt and the statistics marked
    // dirty by hand before the next build. Rows are added in array order, which the tests on first
    // and earliest tracks rely on.
    void add (const juce::Array<MusicFile>& rows)
    {
        EXPECT_TRUE (lib.database->upsertTracks (rows));
        lib.rebuildSummaries();
        lib.markStatsDirty();
    }

    // Fills the in-memory window and nothing else: no play event or listening reaches the
    // database, so rankings and play counts stay as they were. Call it from oldest to newest,
    // because the time given is not used for sorting. The parameter at hides the member of that
    // name.
    void played (const juce::String& path, juce::int64 at, double seconds = 0.0, const juce::String& title = {})
    {
        // The window is newest first.
        history.insert (0, { path, title, {}, {}, at, seconds });
    }
};

juce::StringArray snapshotTitlesOf (const juce::Array<AllMusicTrackItem>& items)
{
    juce::StringArray out;
    for (auto& i : items)
        out.add (i.title);
    return out;
}
} // namespace listeningsnapshot_detail


TEST (ListeningSnapshot, DefaultCopiesAndMovesKeepEveryTrack)
{
    using namespace listeningsnapshot_detail;
    AllMusicSharedData empty;
    EXPECT_FALSE (empty.isBuilt);
    EXPECT_TRUE (empty.albums.isEmpty() && empty.statCards.isEmpty() && empty.activityValues.isEmpty());

    AllMusicSharedData built;
    built.isBuilt = true;
    built.mostPlayedTracks.add (AllMusicTrackItem (snapshotTrack ("/m/a.flac"), "3:20"));
    built.topGenreToday = "Jazz";
    auto copy = built;
    // The change goes through a reference into the copy's array. If the two records shared their
    // tracks, the title in built would change as well.
    copy.mostPlayedTracks.getReference (0).file.title = "changed";
    EXPECT_EQ (built.mostPlayedTracks[0].file.title, "a.flac");

    auto moved = std::move (built);
    EXPECT_TRUE (moved.isBuilt);
    EXPECT_EQ (moved.mostPlayedTracks.size(), 1);
    // Reading built after the move is intended: juce::Array and juce::String leave the source
    // empty when moved from, so this shows that the contents were handed over and not copied.
    EXPECT_TRUE (built.mostPlayedTracks.isEmpty());
    EXPECT_TRUE (built.topGenreToday.isEmpty());
}

TEST (ListeningSnapshot, NullLibraryGivesAnUnbuiltRecordAndAnEmptyLibraryABuiltOne)
{
    using namespace listeningsnapshot_detail;
    // Has no library set, unlike the rig's builder. The record then comes back with isBuilt false,
    // which lets a caller tell it from the record of a library that is merely empty.
    AllMusicSharedDataBuilder none;
    EXPECT_FALSE (none.build (StatisticsTimeRange::Week).isBuilt);

    SnapshotRig rig;
    const auto s = rig.builder.build (StatisticsTimeRange::Week);
    EXPECT_TRUE (s.isBuilt);
    EXPECT_TRUE (s.albums.isEmpty() && s.artists.isEmpty() && s.genres.isEmpty() && s.recentlyPlayedTracks.isEmpty());
    // The eight cards do not depend on there being any tracks, while the breakdown lists and the
    // average below stay empty, as they have nothing to divide by.
    EXPECT_EQ (s.statCards.size(), 8);
    EXPECT_EQ (s.activityCards.size(), 4);  // nothing heard today: no top artist or genre card
    EXPECT_TRUE (s.qualityBreakdown.isEmpty() && s.formatBreakdown.isEmpty() && s.eraDistribution.isEmpty());
    EXPECT_TRUE (s.audioQualityProfile.isEmpty());
    EXPECT_TRUE (s.listeningHabit.isEmpty());
    EXPECT_TRUE (s.avgTrackDuration.isEmpty());
    // The week's chart has one bar for each of seven days even when nothing was heard. Its maximum
    // is then 0, so code that scales the bars by it has to allow for that.
    EXPECT_EQ (s.activityValues.size(), 7);
    EXPECT_DOUBLE_EQ (s.activityMaxValue, 0.0);
}

TEST (ListeningSnapshot, RecentlyPlayedTakesEachKnownPathOnceNewestFirst)
{
    using namespace listeningsnapshot_detail;
    SnapshotRig rig;
    juce::Array<MusicFile> rows;
    for (int i = 0; i < 40; ++i)
        rows.add (snapshotTrack ("/m/" + juce::String (i) + ".flac"));
    rig.add (rows);

    // Newest first, the window now reads 0 at 2000, gone at 1500, 0 at 1000. The first entry is
    // listed, the second has no track in the library, and the third repeats a path already taken,
    // so one item remains, with the title of the newest play.
    rig.played ("/m/0.flac", 1000, 0.0, "old title");
    rig.played ("/m/gone.flac", 1500, 50.0);  // no longer in the library
    rig.played ("/m/0.flac", 2000, 0.0, "newest title");  // duration 0: the track's own
    auto s = rig.builder.build (StatisticsTimeRange::Week);
    ASSERT_EQ (s.recentlyPlayedTracks.size(), 1);
    EXPECT_EQ (s.recentlyPlayedTracks[0].title, "newest title");
    EXPECT_EQ (s.recentlyPlayedTracks[0].durationText, StringUtil::formatDuration (200.0));

    rig.history.clear();
    for (int i = 0; i < 35; ++i)
        rig.played ("/m/" + juce::String (i) + ".flac", 10000 + i, 61.0);
    s = rig.builder.build (StatisticsTimeRange::Week);
    // 35 different tracks were played and the list stops at 30. Track 34 is the newest, so
    // position 29 holds 34 - 29 = 5, and tracks 4 to 0 fall off the end.
    ASSERT_EQ (s.recentlyPlayedTracks.size(), 30);
    EXPECT_EQ (s.recentlyPlayedTracks[0].file.filePath, "/m/34.flac");
    EXPECT_EQ (s.recentlyPlayedTracks[29].file.filePath, "/m/5.flac");
    EXPECT_EQ (s.recentlyPlayedTracks[0].durationText, StringUtil::formatDuration (61.0));
}

// The history's time of a play includes its pauses: a track paused for minutes and left is listed
// with no more than its own length.
TEST (ListeningSnapshot, RecentlyPlayedShowsNoMoreThanTheTracksLength)
{
    using namespace listeningsnapshot_detail;
    SnapshotRig rig;
    rig.add ({ snapshotTrack ("/m/paused.flac"), snapshotTrack ("/m/short.flac") });
    // A time below the 200 s length is shown as it is, so 12 s stays 12 s. The next play's 734.5 s
    // is cut to 200 s.
    rig.played ("/m/short.flac", 1000, 12.0);
    rig.played ("/m/paused.flac", 2000, 734.5);
    const auto s = rig.builder.build (StatisticsTimeRange::Week);
    ASSERT_EQ (s.recentlyPlayedTracks.size(), 2);
    EXPECT_EQ (s.recentlyPlayedTracks[0].durationText, StringUtil::formatDuration (200.0));
    EXPECT_EQ (s.recentlyPlayedTracks[1].durationText, StringUtil::formatDuration (12.0));
}

// Totals are not capped like track lengths: a library of 400 tracks of 20 minutes is 133 h 20 min.
TEST (ListeningSnapshot, TotalsOfManyHoursAreNotCapped)
{
    using namespace listeningsnapshot_detail;
    SnapshotRig rig;
    juce::Array<MusicFile> rows;
    for (int i = 0; i < 400; ++i)
    {
        auto t = snapshotTrack ("/m/" + juce::String (i) + ".flac");
        t.duration = 1200.0;
        rows.add (t);
    }
    rig.add (rows);
    const auto s = rig.builder.build (StatisticsTimeRange::Week);
    // 400 x 1200 s = 480000 s. 133 h take 478800 s of it and the remaining 1200 s are the 20 min.
    // The expected text is put together from the translated units, so it holds in any language.
    EXPECT_EQ (s.totalLibraryDuration, "133" + TRANS ("h ") + "20" + TRANS ("m"));
    EXPECT_EQ (s.avgTrackDuration, StringUtil::formatDurationAbbreviated (1200.0));
}

TEST (ListeningSnapshot, AlbumsOfOneNameByTwoArtistsKeepTheirOwnTracks)
{
    using namespace listeningsnapshot_detail;
    SnapshotRig rig;
    auto a = snapshotTrack ("/m/a1.flac", "Ann", "Greatest Hits");
    auto b = snapshotTrack ("/m/b1.flac", "Bob", "Greatest Hits");
    // No start is recorded in this test, so the stored play count is what puts Bob's album before
    // Ann's.
    b.playCount = 5;
    rig.add ({ a, b, snapshotTrack ("/m/b2.flac", "Bob", "Greatest Hits") });

    const auto s = rig.builder.build (StatisticsTimeRange::Week);
    ASSERT_EQ (s.albums.size(), 2);
    EXPECT_EQ (s.albums[0].artist, "Bob");  // most played first
    EXPECT_EQ (s.albums[0].firstTrackPath, "/m/b1.flac");
    // Grouping by album name alone would give one album of three tracks here. With the artist in
    // the key, Bob keeps b1 and b2 and Ann keeps a1.
    EXPECT_EQ (s.albums[0].trackCount, 2);
    EXPECT_EQ (s.albums[1].artist, "Ann");
    EXPECT_EQ (s.albums[1].firstTrackPath, "/m/a1.flac");
    ASSERT_EQ (s.artists.size(), 2);
    EXPECT_EQ (s.artists[0].name, "Bob");  // most tracks first
    EXPECT_EQ (s.artists[0].albumCount, 1);
}

// Each album and artist item keeps one track. Room for more, at thousands of items, is megabytes
// that both the page's and the statistics' snapshots would hold for the whole run.
TEST (ListeningSnapshot, AlbumAndArtistItemsHoldRoomForTheirOneTrackOnly)
{
    using namespace listeningsnapshot_detail;
    SnapshotRig rig;
    rig.add ({ snapshotTrack ("/m/a1.flac", "Ann", "First"), snapshotTrack ("/m/a2.flac", "Ann", "First"),
               snapshotTrack ("/m/b1.flac", "Bob", "Second") });
    // The page's snapshot is built from lists passed in, the statistics one from the builder's
    // library pointer. Both are checked, since each makes its own album and artist items.
    AllMusicSnapshotInputs in;
    in.albums = rig.lib.getAlbums();
    in.artists = rig.lib.getArtists();

    const auto page = buildAllMusicSnapshot (rig.lib, in, {});
    const auto statistics = rig.builder.build (StatisticsTimeRange::Week);
    auto expectOneTrack = [] (const juce::Array<MusicFile>& tracks, const juce::String& what)
    {
        // A failed ASSERT returns from this lambda, not from the test, so the loops below go on
        // with the next item. The size is checked first because an empty array may have no block
        // to measure.
        ASSERT_EQ (tracks.size(), 1) << what;
        // juce::Array keeps its elements at the start of one heap block, so begin() is a pointer
        // malloc_usable_size accepts. An ordinary add to an empty array makes room for eight
        // elements. The limit is two elements and not exactly one because the allocator may round
        // a request up.
        EXPECT_LT (malloc_usable_size ((void*) tracks.begin()), 2 * sizeof (MusicFile)) << what;
    };
    for (const auto* s : { &page, &statistics })
    {
        ASSERT_EQ (s->albums.size(), 2);
        ASSERT_EQ (s->artists.size(), 2);
        for (auto& a : s->albums)
            expectOneTrack (a.tracks, "album " + a.name);
        for (auto& a : s->artists)
            expectOneTrack (a.tracks, "artist " + a.name);
    }
}

// Spellings of one artist or album that differ in case or in surrounding spaces are one group,
// whose first track is the earliest added; empty names make no group.
TEST (ListeningSnapshot, EachArtistAndAlbumKeyGetsItsEarliestTrack)
{
    using namespace listeningsnapshot_detail;
    SnapshotRig rig;
    // The track's own artist and its album artist differ on purpose. By artist it is the earliest
    // of alpha, while by album it belongs to beta's Gold, where track 1 was added earlier.
    auto compilation = snapshotTrack ("/m/2.flac", "Alpha", "gold");
    compilation.albumArtist = "Beta ";
    rig.add ({ snapshotTrack ("/m/1.flac", "beta", " Gold "), compilation, snapshotTrack ("/m/3.flac", "ALPHA ", "   "),
               snapshotTrack ("/m/4.flac", "", "Silver"), snapshotTrack ("/m/5.flac", " beta", "Silver"),
               snapshotTrack ("/m/6.flac", "Alpha", "Silver") });

    // Reduces the result to key and path, so that a mismatch prints readably and the other fields
    // of the file play no part.
    const auto pathsOf = [] (const allmusicsnapshot::FirstTracks& firsts)
    {
        std::map<juce::String, juce::String> out;
        for (const auto& [key, file] : firsts)
            out[key] = file.filePath;
        return out;
    };
    // Keys are trimmed and in lower case: "ALPHA " joins alpha behind track 2, and " beta" joins
    // beta behind track 1. Track 4 has no artist and gives no entry.
    EXPECT_EQ (pathsOf (allmusicsnapshot::firstTrackOfEachArtist (rig.lib)),
               (std::map<juce::String, juce::String> { { "beta", "/m/1.flac" }, { "alpha", "/m/2.flac" } }));
    // An album key is the album name, a line break and the album artist, or the track's artist if
    // there is none. Track 3's blank album gives no entry, but track 4 does get "silver" with an
    // empty artist: only the album name has to be present.
    EXPECT_EQ (pathsOf (allmusicsnapshot::firstTrackOfEachAlbum (rig.lib)),
               (std::map<juce::String, juce::String> {
                   { "gold\nbeta", "/m/1.flac" }, { "silver\n", "/m/4.flac" }, { "silver\nbeta", "/m/5.flac" }, { "silver\nalpha", "/m/6.flac" } }));
}

// Top artists and albums follow the period's plays; an album name two album artists share is
// told apart by the artist heard, or by the track's album artist on a compilation.
TEST (ListeningSnapshot, ArtistsAndAlbumsAreRankedByThePeriodsListening)
{
    using namespace listeningsnapshot_detail;
    // Set before the first build, because the starts of the week, month and year are taken in the
    // local zone.
    korvotest::ScopedEnv zone ("TZ", "UTC0");
    SnapshotRig rig;
    const juce::int64 now = 1715774400000LL;  // Wednesday 15 May 2024, 12:00
    rig.builder.clock = [now] { return now; };
    // Shares the album name Summer with Eve's three tracks but has another album artist. A play of
    // it has to count for Dee among the artists and for the Various Artists album among the
    // albums.
    auto dee = snapshotTrack ("/m/d1.flac", "Dee", "Summer");
    dee.albumArtist = "Various Artists";
    rig.add ({ snapshotTrack ("/m/e1.flac", "Eve", "Summer"), snapshotTrack ("/m/e2.flac", "Eve", "Summer"),
               snapshotTrack ("/m/e3.flac", "Eve", "Summer"), snapshotTrack ("/m/a1.flac", "Ann", "Hits"),
               snapshotTrack ("/m/b1.flac", "Bob", "Hits"), snapshotTrack ("/m/c1.flac", "Cy", "Rain"), dee });

    const juce::int64 hour = 3600000LL;
    // A full listen: the start gives the play, and the listening one second later gives the
    // seconds that order artists with equal plays.
    auto heard = [&rig] (const juce::String& path, juce::int64 at, double seconds)
    {
        rig.start (path, at);
        rig.listened (path, at + 1000, seconds);
    };
    heard ("/m/a1.flac", 1685620800000LL, 5000);          // June 2023
    heard ("/m/c1.flac", 1709294400000LL, 1000);          // 1 March
    heard ("/m/c1.flac", 1709294400000LL + hour, 1000);
    heard ("/m/d1.flac", 1714651200000LL, 800);           // 2 May
    heard ("/m/b1.flac", now - hour, 300);                // this week
    rig.listened ("/m/e1.flac", now - hour / 2, 0.0);     // a quit on a restored track: no play

    struct Case
    {
        StatisticsTimeRange range;
        const char* artists;  // the first ones, name:plays
        const char* albums;   // the first ones, album/artist:plays
    };
    // The week begins on Monday 13 May and holds Bob's play alone. The month adds Dee, who leads
    // Bob with 800 s against 300 s at one play each. The year adds Cy's two plays in March, and
    // all time adds Ann's from 2023. Eve shows 0 in each range, as her one event is a listening of
    // 0 s without a start.
    const Case cases[] = {
        { StatisticsTimeRange::Week, "Bob:1|Eve:0", "Hits/Bob:1" },
        { StatisticsTimeRange::Month, "Dee:1|Bob:1|Eve:0", "Summer/Various Artists:1|Hits/Bob:1" },
        { StatisticsTimeRange::Year, "Cy:2|Dee:1|Bob:1|Eve:0", "Rain/Cy:2|Summer/Various Artists:1|Hits/Bob:1" },
        // Plays first, then the seconds heard: Ann's one long play after Cy's two.
        { StatisticsTimeRange::AllTime, "Cy:2|Ann:1|Dee:1|Bob:1|Eve:0", "Rain/Cy:2|Hits/Ann:1|Summer/Various Artists:1|Hits/Bob:1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.range);
        const auto s = rig.builder.build (c.range);
        const auto wantArtists = juce::StringArray::fromTokens (c.artists, "|", "");
        const auto wantAlbums = juce::StringArray::fromTokens (c.albums, "|", "");
        // The ranking drops nobody: all five artists and albums are listed in each range, those
        // without a play after the played ones. The cases name just the leading entries.
        ASSERT_EQ (s.artists.size(), 5);
        ASSERT_EQ (s.albums.size(), 5);
        juce::StringArray artists, albums;
        for (int i = 0; i < wantArtists.size(); ++i)
            artists.add (s.artists[i].name + ":" + juce::String (s.artists[i].playCount));
        for (int i = 0; i < wantAlbums.size(); ++i)
            albums.add (s.albums[i].name + "/" + s.albums[i].artist + ":" + juce::String (s.albums[i].playCount));
        EXPECT_EQ (artists.joinIntoString ("|"), juce::String (c.artists));
        EXPECT_EQ (albums.joinIntoString ("|"), juce::String (c.albums));
    }
}

// Home and Statistics show these as "most played": a track never played is not one of them.
TEST (ListeningSnapshot, MostPlayedHoldsPlayedTracksOnly)
{
    using namespace listeningsnapshot_detail;
    struct Case
    {
        std::vector<int> plays;  // of the tracks 0, 1, 2...
        const char* listed;      // paths' names, most played first
    };
    const Case cases[] = {
        { { 0, 0, 0, 0 }, "" },
        { { 0, 3, 0, 1, 0 }, "1|3" },
        { { 2, 5, 1 }, "1|0|2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.listed));
        SnapshotRig rig;
        juce::Array<MusicFile> rows;
        for (size_t i = 0; i < c.plays.size(); ++i)
        {
            auto t = snapshotTrack ("/m/" + juce::String ((int) i) + ".flac");
            // Stored counts decide this list, not play events. With { 0, 3, 0, 1, 0 } tracks 1 and
            // 3 are listed in that order and the three zeros are left out, even though the list is
            // then short.
            t.playCount = c.plays[i];
            rows.add (t);
        }
        rig.add (rows);
        const auto s = rig.builder.build (StatisticsTimeRange::Week);
        juce::StringArray listed;
        for (const auto& item : s.mostPlayedTracks)
            listed.add (juce::File (item.file.filePath).getFileNameWithoutExtension());
        EXPECT_EQ (listed.joinIntoString ("|"), juce::String (c.listed));
    }
}

// The page shows the top artist and album of the week beside the week's ranking: with every one
// heard alike, the one heard first leads both, whatever the library's order of names.
TEST (ListeningSnapshot, RankingTiesGoToTheTopArtistAndAlbum)
{
    using namespace listeningsnapshot_detail;
    korvotest::ScopedEnv zone ("TZ", "UTC0");
    const juce::int64 now = 1715774400000LL;  // Wednesday 15 May 2024, 12:00
    const int count = 22;
    struct Case
    {
        const char* name;
        std::vector<double> seconds;  // heard of each, in hearing order (track count-1 first)
        int top;                      // the artist and album that lead
    };
    // Initialised in this order, so oneLonger starts as a copy of the finished alike.
    std::vector<double> alike ((size_t) count, 200.0), oneLonger = alike;
    // Entries are in hearing order, which starts at track 21. Entry 5 is therefore track 21 - 5 =
    // 16, the same as count - 6 in the case below.
    oneLonger[5] = 201.0;
    const Case cases[] = {
        { "all heard alike", alike, count - 1 },
        { "one heard a second longer", oneLonger, count - 6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SnapshotRig rig;
        rig.builder.clock = [now] { return now; };
        juce::Array<MusicFile> rows;
        for (int i = 0; i < count; ++i)
        {
            const auto n = juce::String (i).paddedLeft ('0', 2);
            // Two digits make the order of names the order of numbers. Track 21 is heard first but
            // comes last by name, so a tie settled by name would put track 00 on top and fail.
            rows.add (snapshotTrack ("/m/" + n + ".flac", "Artist " + n, "Album " + n));
        }
        rig.add (rows);
        for (int i = count - 1; i >= 0; --i)
        {
            const auto path = "/m/" + juce::String (i).paddedLeft ('0', 2) + ".flac";
            // One minute apart: track 21 starts 59 minutes before now and track 0 starts 38
            // minutes before. All of them fall within this week, so both ranges below see the same
            // listening.
            const auto at = now - 3600000LL + (count - i) * 60000LL;
            rig.start (path, at);
            // Turns the track number back into its place in hearing order: track 21 takes entry 0
            // and track 0 takes entry 21.
            rig.listened (path, at + 1000, c.seconds[(size_t) (count - 1 - i)]);
        }
        const auto want = juce::String (c.top).paddedLeft ('0', 2);
        for (auto range : { StatisticsTimeRange::Week, StatisticsTimeRange::AllTime })
        {
            SCOPED_TRACE ((int) range);
            const auto s = rig.builder.build (range);
            ASSERT_EQ (s.artists.size(), count);
            ASSERT_EQ (s.albums.size(), count);
            EXPECT_EQ (s.topArtistWeek, "Artist " + want);
            EXPECT_EQ (s.topAlbumWeek, "Album " + want);
            // The week's top artist and the ranking have to settle ties by the same rule. If one
            // of them changes without the other, the page names one artist as the top and lists
            // another first.
            EXPECT_EQ (s.artists[0].name, s.topArtistWeek);
            EXPECT_EQ (s.albums[0].name, s.topAlbumWeek);
            EXPECT_EQ (s.artists[0].playCount, 1);
        }
    }
}

// A play is a track start, as the history page counts them: the 0 s listening every quit records
// is none, and a replay of the same file (which records no listening) is one.
TEST (ListeningSnapshot, PlaysAreTheTrackStartsTheHistoryCounts)
{
    using namespace listeningsnapshot_detail;
    korvotest::ScopedEnv zone ("TZ", "UTC0");
    const juce::int64 now = 1715774400000LL;  // Wednesday 15 May 2024, 12:00
    const juce::int64 minute = 60000LL, lastMonth = 1712664000000LL;  // 9 April 2024
    struct Step
    {
        const char* path;
        juce::int64 at;
        bool starts;     // a start; else the listening recorded when the track is left
        double seconds;
    };
    struct Case
    {
        const char* name;
        StatisticsTimeRange range;
        std::vector<Step> steps;
        int plays;  // of the artist, its album and its genre
    };
    // In the first case two of the six steps are starts, so 2 plays. In the second, three starts
    // and a single listening give 3. The April start lies before Monday 13 May, so the week counts
    // 1 play where all time counts 2.
    const Case cases[] = {
        { "two tracks heard, then two idle starts and quits", StatisticsTimeRange::Week,
          { { "/m/a1.flac", now - 60 * minute, true, 0 }, { "/m/a1.flac", now - 59 * minute, false, 11.0 },
            { "/m/a2.flac", now - 59 * minute, true, 0 }, { "/m/a2.flac", now - 58 * minute, false, 32.5 },
            { "/m/a2.flac", now - 30 * minute, false, 0.0 }, { "/m/a2.flac", now - 10 * minute, false, 0.0 } },
          2 },
        { "one track three times in a row", StatisticsTimeRange::Week,
          { { "/m/a1.flac", now - 12 * minute, true, 0 }, { "/m/a1.flac", now - 8 * minute, true, 0 },
            { "/m/a1.flac", now - 4 * minute, true, 0 }, { "/m/a1.flac", now - minute, false, 180.0 } },
          3 },
        { "a play before the period", StatisticsTimeRange::Week,
          { { "/m/a1.flac", lastMonth, true, 0 }, { "/m/a1.flac", lastMonth + minute, false, 60.0 },
            { "/m/a2.flac", now - 5 * minute, true, 0 }, { "/m/a2.flac", now - minute, false, 60.0 } },
          1 },
        { "the same over all time", StatisticsTimeRange::AllTime,
          { { "/m/a1.flac", lastMonth, true, 0 }, { "/m/a1.flac", lastMonth + minute, false, 60.0 },
            { "/m/a2.flac", now - 5 * minute, true, 0 }, { "/m/a2.flac", now - minute, false, 60.0 } },
          2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SnapshotRig rig;
        rig.builder.clock = [now] { return now; };
        // Both played tracks share artist, album and genre, so one expected number serves all
        // three. The unplayed Beta track is there to be ranked against, and Rock leads the genres
        // with two tracks to one.
        rig.add ({ snapshotTrack ("/m/a1.flac", "Alpha Band", "First Light", "Rock"),
                   snapshotTrack ("/m/a2.flac", "Alpha Band", "First Light", "Rock"),
                   snapshotTrack ("/m/b1.flac", "Beta", "Other", "Jazz") });
        for (const auto& step : c.steps)
        {
            if (step.starts)
                rig.start (step.path, step.at);
            else
                rig.listened (step.path, step.at, step.seconds);
        }

        const auto s = rig.builder.build (c.range);
        // Fatal checks, because the lines below read the first element of each list.
        ASSERT_FALSE (s.artists.isEmpty());
        ASSERT_FALSE (s.albums.isEmpty());
        ASSERT_FALSE (s.genres.isEmpty());
        EXPECT_EQ (s.artists[0].name, "Alpha Band");
        EXPECT_EQ (s.artists[0].playCount, c.plays);
        EXPECT_EQ (s.albums[0].name, "First Light");
        EXPECT_EQ (s.albums[0].playCount, c.plays);
        EXPECT_EQ (s.genres[0].name, "Rock");
        EXPECT_EQ (s.genres[0].periodPlays, c.plays);

        int historyPlays = 0;
        // The same start the builder uses for the range, so both sides count over one span of
        // time.
        const auto since = AllMusicSharedDataBuilder::periodStart (c.range, now);
        // The history groups its plays, so the counts are summed. Nothing by another artist was
        // started, which is why the sum over all groups can be compared with one artist's plays.
        for (const auto& a : rig.starts.getAggregatesSince (juce::Time (since)))
            historyPlays += a.playCount;
        EXPECT_EQ (historyPlays, c.plays);
    }
}

TEST (ListeningSnapshot, GenresSplitTagsWrapThePaletteAndGiveDiversity)
{
    using namespace listeningsnapshot_detail;
    SnapshotRig rig;
    juce::Array<MusicFile> rows;
    // Belongs to both genres. Each genre then has two tracks, 2 x 200 s = 400 s, and the whole of
    // this track's 4 plays; they are not divided between the two.
    auto both = snapshotTrack ("/m/both.flac", "Ann", "Blue", "Rock; Pop");
    both.playCount = 4;
    rows.add (both);
    rows.add (snapshotTrack ("/m/rock.flac", "Ann", "Blue", "Rock"));
    rows.add (snapshotTrack ("/m/pop.flac", "Ann", "Blue", "Pop"));
    rig.add (rows);
    auto s = rig.builder.build (StatisticsTimeRange::Week);
    ASSERT_EQ (s.genres.size(), 2);
    for (auto& g : s.genres)
    {
        EXPECT_EQ (g.trackCount, 2) << g.name;
        EXPECT_TRUE (snapshotTitlesOf (g.tracks).contains ("both.flac")) << g.name;
        EXPECT_DOUBLE_EQ (g.totalDuration, 400.0);
        EXPECT_EQ (g.totalPlays, 4);
        // The share is taken of the genre memberships, 2 of 4, not of the library's three tracks.
        // The shares therefore add up to 1 even when tracks carry several tags.
        EXPECT_DOUBLE_EQ (g.share, 0.5);
    }
    EXPECT_DOUBLE_EQ (s.diversityScore, 1.0);  // two genres of equal size

    // Eleven genres: the eleventh takes the first colour again.
    rows.clear();
    // Genre0 gets 12 tracks, Genre1 gets 11, and so on down to 2 for Genre10. Genres of equal size
    // would leave the positions checked below open.
    for (int g = 0; g < 11; ++g)
        for (int n = 0; n <= 11 - g; ++n)  // distinct sizes, so the order is fixed
            rows.add (snapshotTrack ("/m/g" + juce::String (g) + "_" + juce::String (n) + ".flac", "Ann", "Blue", "Genre" + juce::String (g)));
    SnapshotRig many;
    many.add (rows);
    s = many.builder.build (StatisticsTimeRange::Week);
    ASSERT_EQ (s.genres.size(), 11);
    EXPECT_EQ (s.genres[0].name, "Genre0");
    EXPECT_EQ (s.genres[0].colour, Theme::Colours::tagColor0);
    // The palette has ten colours, so position 10 takes colour 10 mod 10 = 0.
    EXPECT_EQ (s.genres[10].colour, Theme::Colours::tagColor0);
    EXPECT_EQ (s.genres[1].colour, Theme::Colours::tagColor1);
    EXPECT_EQ (s.genres[0].tracks.size(), 10);  // twelve tracks, ten kept: the first ten added
    juce::StringArray firstTen;
    for (int n = 0; n < 10; ++n)
        firstTen.add ("g0_" + juce::String (n) + ".flac");
    // g0_10 and g0_11 are the two left out. Tracks sorted by name as plain text would have g0_10
    // directly after g0_1, so this also shows that the order of adding is kept.
    EXPECT_EQ (snapshotTitlesOf (s.genres[0].tracks), firstTen);
    EXPECT_EQ (s.genres[0].totalPlays, 0);
    // The score falls as sizes grow uneven: 12 down to 2 tracks stays below the 1.0 of equal
    // genres, but well above the 0.0 that a single genre gives below.
    EXPECT_GT (s.diversityScore, 0.9);
    EXPECT_LT (s.diversityScore, 1.0);

    SnapshotRig one;
    one.add ({ snapshotTrack ("/m/x.flac", "Ann", "Blue", "Jazz") });
    EXPECT_DOUBLE_EQ (one.builder.build (StatisticsTimeRange::Week).diversityScore, 0.0);
}

// Each genre holds what was heard of it in the period: every genre a played tag names counts the
// play, and a listening recorded without a tag (the file joined the library later) counts for the
// tag the library now holds for its file.
TEST (ListeningSnapshot, GenresCountThePeriodsListening)
{
    using namespace listeningsnapshot_detail;
    korvotest::ScopedEnv zone ("TZ", "UTC0");
    SnapshotRig rig;
    const juce::int64 now = 1715774400000LL;  // Wednesday 15 May 2024, 12:00
    rig.builder.clock = [now] { return now; };
    const juce::int64 hour = 3600000LL;
    // Started through the MusicFile overload, since a lookup by path would find nothing at this
    // point. The rows that include it are added further down, after its listening is recorded.
    const auto late = snapshotTrack ("/m/late.flac", "Ann", "Blue", "Jazz");
    rig.start (late, now - 3 * hour);                      // this week, before the library held it
    rig.listened (late.filePath, now - 3 * hour + 1000, 30);

    // Rock gets 5 tracks, Pop 3 + 1 = 4 and Jazz 3, with the shared track counted in both.
    // Distinct sizes fix the order of the genres, which does not follow the listening.
    juce::Array<MusicFile> rows;
    for (int n = 0; n < 5; ++n)
        rows.add (snapshotTrack ("/m/rock" + juce::String (n) + ".flac", "Ann", "Blue", "Rock"));
    for (int n = 0; n < 3; ++n)
        rows.add (snapshotTrack ("/m/pop" + juce::String (n) + ".flac", "Ann", "Blue", "Pop"));
    rows.add (snapshotTrack ("/m/jazz.flac", "Ann", "Blue", "Jazz"));
    rows.add (snapshotTrack ("/m/both.flac", "Ann", "Blue", "Pop; Jazz"));
    rows.add (late);
    rig.add (rows);

    auto heard = [&rig] (const MusicFile& track, juce::int64 at, double seconds)
    {
        rig.start (track, at);
        rig.listened (track.filePath, at + 1000, seconds);
    };
    heard (snapshotTrack ("/m/rock0.flac", "Ann", "Blue", "Rock"), 1685620800000LL, 200);  // June 2023
    heard (snapshotTrack ("/m/pop0.flac", "Ann", "Blue", "Pop"), 1714651200000LL, 200);    // 2 May
    heard (snapshotTrack ("/m/both.flac", "Ann", "Blue", "Pop; Jazz"), now - 2 * hour, 50);  // two genres
    heard (snapshotTrack ("/m/jazz.flac", "Ann", "Blue", "Jazz"), now - hour, 100);
    rig.start (snapshotTrack ("/m/jazz.flac", "Ann", "Blue", "Jazz"), now - hour + 2000);  // a replay: no listening
    // Its start and listening are recorded like any other, but Polka has no track in the library
    // and so no row in any range.
    heard (snapshotTrack ("/m/gone.flac", "Ann", "Blue", "Polka"), now - hour, 200);       // not in the library

    struct Case
    {
        StatisticsTimeRange range;
        const char* genres;  // library order (largest first): name:plays:seconds
    };
    // Jazz in the week: the late track 30 s, the shared track 50 s and jazz.flac 100 s make 180 s,
    // and the replay adds a fourth play without seconds. The shared track gives Pop its 1 play of
    // 50 s. The month adds pop0 for 2 plays and 250 s, and all time adds rock0.
    const Case cases[] = {
        { StatisticsTimeRange::Week, "Rock:0:0|Pop:1:50|Jazz:4:180" },
        { StatisticsTimeRange::Month, "Rock:0:0|Pop:2:250|Jazz:4:180" },
        { StatisticsTimeRange::AllTime, "Rock:1:200|Pop:2:250|Jazz:4:180" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.range);
        const auto s = rig.builder.build (c.range);
        juce::StringArray got;
        for (const auto& g : s.genres)
            got.add (g.name + ":" + juce::String (g.periodPlays) + ":" + juce::String ((int) g.periodSeconds));
        EXPECT_EQ (got.joinIntoString ("|"), juce::String (c.genres));
    }
}

TEST (ListeningSnapshot, QualityFormatAndDecadeRows)
{
    using namespace listeningsnapshot_detail;
    struct Case
    {
        const char* what;
        // Quality is the stored class number. The cases show 0 as Unknown, 1 as High-Res, 2 as
        // Lossless and 3 as Low-Res; 4 gets no row.
        std::vector<std::tuple<int, const char*, const char*>> tracks;  // quality, format, year
        juce::StringArray quality, formats, eras;  // "label count percent"
        juce::String profile;
    };
    // Two decimals on both sides let a third be compared as the text 0.33, without rounding
    // trouble in the last digits. The percentage fields of these rows are fractions from 0 to 1.
    auto row = [] (const juce::String& label, int count, double share)
    { return label + " " + juce::String (count) + " " + juce::String (share, 2); };
    // Each table divides by its own total. Eras count just the tracks with a usable year: 1994,
    // 1999 and 2001 give 2/3 and 1/3, while "0" and empty years drop out. With nine formats, H is
    // cut and the empty format ignored, so Z has 3 of the remaining 10. Quality divides by all
    // tracks, which is why one lossless track of three shows 1/3.
    const Case cases[] = {
        { "every snapshotTrack of unknown quality", { { 0, "FLAC", "" }, { 0, "FLAC", "" } },
          { row ("Unknown", 2, 1.0) }, { row ("FLAC", 2, 1.0) }, {}, "CasualListener" },
        { "five formats of two tracks each",
          { { 2, "A", "1994" }, { 2, "A", "1999" }, { 2, "B", "" }, { 2, "B", "" }, { 2, "C", "0" }, { 2, "C", "" },
            { 1, "D", "2001" }, { 1, "D", "" }, { 3, "E", "" }, { 3, "E", "" } },
          { row ("High-Res", 2, 0.2), row ("Lossless", 6, 0.6), row ("Low-Res", 2, 0.2) },
          { row ("A", 2, 0.2), row ("B", 2, 0.2), row ("C", 2, 0.2), row ("D", 2, 0.2), row ("E", 2, 0.2) },
          { row ("1990s", 2, 2.0 / 3.0), row ("2000s", 1, 1.0 / 3.0) }, "Audiophile" },
        // The profile reads the shares the rows show: a third lossless is not an audiophile's library.
        { "a class outside the table gets no row but counts against the profile", { { 4, "MP3", "" }, { 4, "MP3", "" }, { 2, "FLAC", "" } },
          { row ("Lossless", 1, 1.0 / 3.0) }, { row ("MP3", 2, 2.0 / 3.0), row ("FLAC", 1, 1.0 / 3.0) }, {}, "QualityConscious" },
        { "only lossy tracks: no row, a casual listener", { { 4, "MP3", "" }, { 4, "OGG", "" } },
          {}, { row ("MP3", 1, 0.5), row ("OGG", 1, 0.5) }, {}, "CasualListener" },
        { "nine formats: the eight most common, ties in name order, share of those eight",
          { { 0, "H", "" }, { 0, "Z", "" }, { 0, "G", "" }, { 0, "F", "" }, { 0, "Z", "" }, { 0, "E", "" }, { 0, "D", "" },
            { 0, "C", "" }, { 0, "Z", "" }, { 0, "B", "" }, { 0, "A", "" }, { 0, "", "" } },
          { row ("Unknown", 12, 1.0) },
          { row ("Z", 3, 0.3), row ("A", 1, 0.1), row ("B", 1, 0.1), row ("C", 1, 0.1), row ("D", 1, 0.1), row ("E", 1, 0.1),
            row ("F", 1, 0.1), row ("G", 1, 0.1) },
          {}, "CasualListener" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SnapshotRig rig;
        juce::Array<MusicFile> rows;
        int i = 0;
        for (auto& [quality, format, year] : c.tracks)
        {
            // The running number keeps the paths distinct, so each tuple becomes a track of its
            // own.
            auto t = snapshotTrack ("/m/" + juce::String (i++) + ".x");
            t.audioQuality = quality;
            t.format = format;
            t.year = year;
            rows.add (t);
        }
        rig.add (rows);
        const auto s = rig.builder.build (StatisticsTimeRange::Week);
        juce::StringArray quality, formats, eras;
        for (auto& q : s.qualityBreakdown)
            quality.add (row (q.label, q.count, q.percentage));
        for (auto& f : s.formatBreakdown)
            formats.add (row (f.format, f.count, f.percentage));
        for (auto& e : s.eraDistribution)
            eras.add (row (e.era, e.count, e.percentage));
        EXPECT_EQ (quality.joinIntoString (" | "), c.quality.joinIntoString (" | "));
        EXPECT_EQ (formats.joinIntoString (" | "), c.formats.joinIntoString (" | "));
        EXPECT_EQ (eras.joinIntoString (" | "), c.eras.joinIntoString (" | "));
        EXPECT_EQ (s.audioQualityProfile, c.profile);
    }
}

TEST (ListeningSnapshot, PickRandomItemsShufflesWithoutRepeats)
{
    using namespace listeningsnapshot_detail;
    juce::Random random (7);
    juce::Array<int> five { 1, 2, 3, 4, 5 };
    // Asking for more than there is gives every item once, not ten picks with repeats.
    auto all = ArrayUtil::pickRandomItems (five, 10, random);
    ASSERT_EQ (all.size(), 5);
    // The picks come back shuffled, so they are sorted before they are compared with the source.
    std::sort (all.begin(), all.end());
    EXPECT_EQ (all, five);
    EXPECT_TRUE (ArrayUtil::pickRandomItems (five, 0, random).isEmpty());
    EXPECT_EQ (ArrayUtil::pickRandomItems (five, 3, random).size(), 3);

    // One item: no number is drawn.
    juce::Random a (3), b (3);
    EXPECT_EQ (ArrayUtil::pickRandomItems (juce::Array<int> { 9 }, 4, a), juce::Array<int> { 9 });
    // Both generators started from the same seed. They agree here only if a is still at its first
    // number, which means that picking from one item left it untouched.
    EXPECT_EQ (a.nextInt (1000), b.nextInt (1000));
}

TEST (ListeningSnapshot, RandomPicksArePaddedWithRecentlyAddedTracks)
{
    using namespace listeningsnapshot_detail;
    SnapshotRig rig;
    juce::Array<MusicFile> rows;
    for (int i = 0; i < 6; ++i)
    {
        auto t = snapshotTrack ("/m/" + juce::String (i) + ".flac");
        // Track 0 has neither title nor artist, so its pick has to show the file name and the
        // translated placeholder instead.
        t.title = i == 0 ? juce::String() : t.title;
        t.artist = i == 0 ? juce::String() : t.artist;
        rows.add (t);
    }
    rig.add (rows);
    const auto s = rig.builder.build (StatisticsTimeRange::Week);
    ASSERT_EQ (s.randomPicks.size(), 6);
    std::set<juce::String> paths;
    for (auto& p : s.randomPicks)
    {
        paths.insert (p.file.filePath);
        if (p.file.filePath == "/m/0.flac")
        {
            EXPECT_EQ (p.title, "0.flac");
            EXPECT_EQ (p.artist, TRANS ("Unknown Artist"));
        }
    }
    // Six distinct paths out of a library of six mean that every track was picked, so the check of
    // track 0 inside the loop has run too.
    EXPECT_EQ (paths.size(), 6u);
}

// Period starts, the hours, the habit and the chart in the machine's zone, with a fixed clock.
TEST (ListeningSnapshot, FiguresFollowTheLocalCalendarPerRange)
{
    using namespace listeningsnapshot_detail;
    struct Case
    {
        const char* what;
        const char* tz;
        juce::int64 now;
        StatisticsTimeRange range;
        std::vector<std::pair<juce::int64, double>> events;  // time, seconds
        // The start of the calendar period, in milliseconds. The hours and the habit count from
        // here, while the bars of the week and month charts run back day by day from today and can
        // reach further.
        juce::int64 start;
        juce::String habit;
        std::vector<std::pair<int, double>> hours;  // local hour, seconds
        juce::String labels;  // the first bars, separated by |
        // Has to include the tallest bar, since the chart's maximum is checked against these
        // values alone. Later bars may be left out.
        std::vector<double> values;  // the first bars
    };
    const juce::int64 tokyoWed10 = 1715734800000LL, tokyoMon05 = 1715544000000LL, tokyoWed0930 = 1715733000000LL;
    // Sunday 10 March 2024 has 23 hours in New York. Steps of 24 h back from Tuesday's midnight
    // would begin Sunday's bar at 23:00 on Saturday and draw the 23:30 play into it. The expected
    // 100 in Saturday's bar requires steps by calendar day.
    const juce::int64 nyTue08 = 1710244800000LL, nySat2330 = 1710045000000LL, nySunNoon = 1710086400000LL;
    const juce::int64 nyDec20 = 1703091600000LL;
    // In the New York week the Saturday play of 100 s shows in the chart, which covers seven days,
    // but not in the hours, which start on Monday. The year chart runs from January to December
    // with empty bars for months to come; the all time chart runs backwards from the current
    // month.
    const Case cases[] = {
        // Monday 05:00 in Tokyo is 20:00 UTC on Sunday: this week only when weeks start at local midnight.
        { "Tokyo week", "Asia/Tokyo", tokyoWed10, StatisticsTimeRange::Week, { { tokyoMon05, 600 }, { tokyoWed0930, 300 } },
          1715526000000LL, "NightOwl", { { 5, 600 }, { 9, 300 } }, "Wed|Tue|Mon|Sun", { 300, 0, 600, 0 } },
        { "Tokyo month", "Asia/Tokyo", tokyoWed10, StatisticsTimeRange::Month, { { tokyoMon05, 600 }, { tokyoWed0930, 300 } },
          1714489200000LL, "NightOwl", { { 5, 600 }, { 9, 300 } }, "15|14|13", { 300, 0, 600 } },
        // Equal morning and evening: the morning wins the tie.
        { "New York week across the change", "America/New_York", nyTue08, StatisticsTimeRange::Week,
          { { nySat2330, 100 }, { 1710241200000LL, 500 }, { 1710241200000LL - 11 * 3600000LL, 500 } },
          1710129600000LL, "EarlyBird", { { 7, 500 }, { 20, 500 } }, "Tue|Mon|Sun|Sat", { 500, 500, 0, 100 } },
        { "New York year: last December stays out", "America/New_York", nyTue08, StatisticsTimeRange::Year,
          { { nyDec20, 1000 }, { nySunNoon, 200 } }, 1704085200000LL, "DaytimeListener", { { 12, 200 } },
          "Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec", { 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "New York all time: months newest first", "America/New_York", nyTue08, StatisticsTimeRange::AllTime,
          { { nyDec20, 1000 }, { nySunNoon, 200 } }, 0, "DaytimeListener", { { 12, 1000 + 200 } },
          "Mar 24|Feb 24|Jan 24|Dec 23", { 200, 0, 0, 1000 } },
        { "UTC week: nothing heard", "UTC0", 1715774400000LL, StatisticsTimeRange::Week, {}, 1715558400000LL, "", {},
          "Wed|Tue|Mon|Sun|Sat|Fri|Thu", { 0, 0, 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Has to be in place before periodStart and the daily sums are computed, as both read the
        // local zone.
        korvotest::ScopedEnv zone ("TZ", c.tz);
        SnapshotRig rig;
        rig.builder.clock = [&c] { return c.now; };
        EXPECT_EQ (AllMusicSharedDataBuilder::periodStart (c.range, c.now), c.start);

        // Filled by hand in place of a read from the database. The path /t is in no library, which
        // does not matter, because the figures checked here come from the events and the daily
        // sums.
        LibrarySnapshot snapshot;
        for (auto& [t, seconds] : c.events)
            snapshot.events.add ({ "/t", t, seconds, seconds, {}, {}, {} });
        // The daily sums have to cover the range that is then built, with the same now. Sums made
        // for a shorter range would leave the older bars without their listening.
        snapshot.dailyStats = ListeningStatsMath::computeDailyStats (snapshot.events,
                                                                     AllMusicSharedDataBuilder::daysForRange (c.range), c.now);
        const auto s = rig.builder.buildFromSnapshot (c.range, snapshot);

        EXPECT_EQ (s.listeningHabit, c.habit);
        std::array<double, 24> hours {};
        double total = 0.0, peak = 0.0;
        for (auto& [h, seconds] : c.hours)
        {
            hours[(size_t) h] = seconds;
            total += seconds;
            peak = juce::jmax (peak, seconds);
        }
        for (int h = 0; h < 24; ++h)
            EXPECT_DOUBLE_EQ (s.hourlyDistribution[(size_t) h], hours[(size_t) h]) << "hour " << h;
        EXPECT_DOUBLE_EQ (s.peakHourSeconds, peak);
        const double sum = s.lateNight.percentage + s.morning.percentage + s.afternoon.percentage + s.evening.percentage;
        // These four percentages run from 0 to 100, unlike the fractions in the breakdown rows.
        // With nothing heard they are 0, so there is no division by an empty total.
        EXPECT_NEAR (sum, total > 0 ? 100.0 : 0.0, 1e-9);
        // Holds only if each hour of the day belongs to exactly one of the four parts. A gap or an
        // overlap between them would show up here as missing or extra seconds.
        EXPECT_NEAR ((s.lateNight.hours + s.morning.hours + s.afternoon.hours + s.evening.hours) * 3600.0, total, 1e-6);

        const auto labels = juce::StringArray::fromTokens (c.labels, "|", "");
        const int shown = (int) c.values.size();
        juce::StringArray firstLabels;
        for (int i = 0; i < juce::jmin (s.activityLabels.size(), labels.size()); ++i)
            firstLabels.add (s.activityLabels[i]);
        EXPECT_EQ (firstLabels.joinIntoString ("|"), c.labels);
        // The month has more bars than its case lists, so the chart may be longer than the
        // expected values but not shorter.
        ASSERT_GE (s.activityValues.size(), shown);
        double max = 0.0;
        for (int i = 0; i < shown; ++i)
        {
            EXPECT_DOUBLE_EQ (s.activityValues[i], c.values[(size_t) i]) << "bar " << i;
            max = juce::jmax (max, c.values[(size_t) i]);
        }
        EXPECT_DOUBLE_EQ (s.activityMaxValue, max);
        EXPECT_EQ (s.activityChartTitle, TRANS (c.range == StatisticsTimeRange::Week || c.range == StatisticsTimeRange::Month
                                                    ? "DailyActivity" : "MonthlyActivity"));
    }
}

// An hour heard at local noon on each of the last 400 days: the chart total the page shows for a
// period never exceeds all time's, and the year's equals the hours heard since 1 January.
TEST (ListeningSnapshot, NoPeriodTotalsMoreThanAllTime)
{
    using namespace listeningsnapshot_detail;
    struct Case
    {
        const char* tz;
        juce::int64 now;
        // Totals in hours, which equal numbers of days here, as each day has one hour heard. 19
        // December is day 334 + 19 = 353 of 2026. On 12 March the year has 31 + 28 + 12 = 71 days,
        // and the 275 days from April to December 2025 bring all time to 346.
        double week, month, year, allTime;  // hours
    };
    const juce::int64 dec19 = 1797681600000LL;  // Saturday 19 December 2026, 12:00 UTC
    const juce::int64 leapDec31 = 1735646400000LL;  // Tuesday 31 December 2024, 12:00 UTC
    const Case cases[] = {
        { "UTC0", dec19, 7, 30, 353, 353 },
        { "Asia/Tokyo", dec19, 7, 30, 353, 353 },
        { "America/New_York", dec19, 7, 30, 353, 353 },
        { "America/New_York", leapDec31 + 6 * 3600000LL, 7, 30, 366, 366 },  // 1 January is 365 days back
        { "Asia/Tokyo", 1773316800000LL, 7, 30, 71, 346 },  // 12 March 2026: twelve months reach back to April
    };
    const StatisticsTimeRange ranges[] = { StatisticsTimeRange::Week, StatisticsTimeRange::Month,
                                           StatisticsTimeRange::Year, StatisticsTimeRange::AllTime };
    for (const auto& c : cases)
    {
        // Built before the zone is set, so the time in the trace is written in the zone of the
        // surrounding run and not in that of the case.
        SCOPED_TRACE ((juce::String (c.tz) + " " + juce::Time (c.now).toISO8601 (true)).toStdString());
        korvotest::ScopedEnv zone ("TZ", c.tz);
        SnapshotRig rig;
        rig.builder.clock = [&c] { return c.now; };

        LibrarySnapshot snapshot;
        const auto today = ListeningStatsMath::dayStart (c.now);
        // Oldest first, 400 events in all. That is more than the longest total expected, 366, so
        // the oldest days lie outside every chart. Going back by calendar day keeps each event
        // within its own day when clocks change.
        for (int i = 399; i >= 0; --i)
            snapshot.events.add ({ "/t", ListeningStatsMath::addDays (today, -i) + 12 * 3600000LL, 3600, 3600, {}, {}, {} });

        double hours[4] {}, yearHourly = 0.0;
        for (int r = 0; r < 4; ++r)
        {
            // Recomputed for each range, since daysForRange decides how far back the sums go.
            snapshot.dailyStats = ListeningStatsMath::computeDailyStats (snapshot.events,
                                                                         AllMusicSharedDataBuilder::daysForRange (ranges[r]), c.now);
            const auto s = rig.builder.buildFromSnapshot (ranges[r], snapshot);
            // Adds up all the bars, as the page does for its total. An event counted in two bars,
            // or one that falls between two, would move the sum off the expected number of days.
            for (auto v : s.activityValues)
                hours[r] += v / 3600.0;
            if (ranges[r] == StatisticsTimeRange::Year)
                for (auto v : s.hourlyDistribution)
                    yearHourly += v / 3600.0;
        }
        EXPECT_DOUBLE_EQ (hours[0], c.week);
        EXPECT_DOUBLE_EQ (hours[1], c.month);
        EXPECT_DOUBLE_EQ (hours[2], c.year);
        EXPECT_DOUBLE_EQ (hours[3], c.allTime);
        // The two totals are reached in different ways: the hours count events from the start of
        // the period, the chart adds up daily sums. In the leap year both have to reach 366, so a
        // span fixed at 365 days would fail.
        EXPECT_DOUBLE_EQ (yearHourly, c.year);  // the hour chart and the activity chart agree on the year
        // Relies on all time being last in ranges, which makes hours[3] the upper limit for the
        // other three.
        for (int r = 0; r < 3; ++r)
            EXPECT_LE (hours[r], hours[3]) << "range " << r;
    }
}

TEST (ListeningSnapshot, MoodDecorationIsTheSameForOneRange)
{
    using namespace listeningsnapshot_detail;
    SnapshotRig rig;
    // Two separate builds for one range. If the decoration drew from a generator that moves on
    // between builds, the labels would change each time the page is refreshed.
    const auto a = rig.builder.build (StatisticsTimeRange::Month);
    const auto b = rig.builder.build (StatisticsTimeRange::Month);
    // Seven days come back, Monday first, although this library is empty. The size is a fatal
    // check because the loop reads by index.
    ASSERT_EQ (a.moodDays.size(), 7);
    EXPECT_EQ (a.moodDays[0].dayLabel, TRANS ("Mon"));
    EXPECT_EQ (a.moodDays[6].dayLabel, TRANS ("Sun"));
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (a.moodDays[i].moodLabel, b.moodDays[i].moodLabel);
        // The intensity stays between 0.4 and 1.0, so no day is drawn with none at all.
        EXPECT_GE (a.moodDays[i].intensity, 0.4f);
        EXPECT_LE (a.moodDays[i].intensity, 1.0f);
    }
    EXPECT_EQ (a.moodRadar.healing, b.moodRadar.healing);
}
