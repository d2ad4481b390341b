// The five offline strategies on a small library.db whose tracks were made to tell each rule
// apart, with the clock and the time zone fixed.
#include "AI/ListeningSignalCollector.h"
#include "AI/LocalRecommendationEngine.h"
#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <map>

namespace localrectest
{
// No clock change falls in the week before the fixed time, so going back whole days keeps the
// local hour and the signals stay in their part of the day.
const juce::int64 localDayMs = 86400000;

// The order of the members matters. The time zone is set before "now" is worked out from local
// time, and destruction runs backwards: the engine goes before the library and signals it points
// to, and the folder goes after the database inside it. The clock captures this, so a rig must not
// be copied or moved once opened.
struct LocalRig
{
    korvotest::ScopedEnv tz { "TZ", "Europe/Berlin" };
    korvotest::TempDir dir;
    MusicLibrary library;
    ListeningSignalCollector signals;
    LocalRecommendationEngine engine;
    // JUCE counts months from 0, so 6 is July and Berlin is on summer time.
    juce::int64 now = juce::Time (2026, 6, 15, 8, 0, 0, 0, true).toMilliseconds(); // 08:00 local
    juce::Array<MusicFile> rows;

    // Rows only reach the library through open(), so add them first. The reference returned points
    // into the array and may dangle after the next add().
    MusicFile& add (const juce::String& artist, const juce::String& genre, int plays, double daysSincePlayed, int addedOrder)
    {
        MusicFile f;
        const int i = rows.size();
        f.filePath = "/lib/" + artist + "/" + juce::String (i) + ".flac";
        f.fileName = juce::String (i) + ".flac";
        f.title = artist + " song " + juce::String (i);
        f.artist = artist;
        f.album = artist + " album";
        f.genre = genre;
        f.mood = genre == "Jazz" ? "Calm" : "Bright";
        f.duration = i % 5 == 0 ? 150.0 : 240.0;
        f.playCount = plays;
        // A track with no plays gets 0 whatever daysSincePlayed says. Otherwise 2 days, for
        // example, gives now - 172800000.
        f.lastPlayed = plays > 0 ? now - (juce::int64) (daysSincePlayed * localDayMs) : 0;
        // Rises with addedOrder, so distinct orders give distinct dates and "newest first" has no
        // ties.
        f.dateAdded = 1700000000 + addedOrder;
        rows.add (f);
        return rows.getReference (i);
    }

    // A failed ASSERT leaves only this function, so each caller checks HasFatalFailure() before
    // going on.
    void open()
    {
        ASSERT_TRUE (library.openDatabase (dir.file ("library.db")));
        ASSERT_TRUE (library.database->upsertTracks (rows));
        // Comes after the tracks are stored, so that the summaries are built from them.
        library.rebuildSummaries();
        engine.library = &library;
        engine.signalCollector = &signals;
        // Reads "now" at each call, so a test can move the time after opening. The signals share
        // this clock and agree with the engine on the hour.
        engine.clock = [this] { return now; };
        signals.clock = engine.clock;
        signals.folderOverride = dir.file ("signals");
    }
};

// Keeps the order of the list and any repeated artist, so tests can check ranking as well as
// membership.
juce::StringArray artistsOf (const LocalRecommendationList& list)
{
    juce::StringArray out;
    for (const auto& t : list.tracks)
        out.add (t.artist);
    return out;
}

// The caps hold for every list: 2 per artist, and 3 per genre except "mood".
void expectCaps (const LocalRecommendationList& list)
{
    // Counts ignore letter case, and a missing genre counts as "unknown". A new key starts at 0,
    // so the third track of an artist or the fourth of a genre is the one that fails.
    std::map<juce::String, int> artists, genres;
    for (const auto& t : list.tracks)
    {
        EXPECT_LE (++artists[t.artist.toLowerCase()], 2) << list.strategy << " " << t.artist;
        if (list.strategy != "mood")
            EXPECT_LE (++genres[t.genre.isEmpty() ? juce::String ("unknown") : t.genre.toLowerCase()], 3) << list.strategy << " " << t.genre;
    }
}

// Mood reads only the first 3 × limit tracks of its shuffled genre: those records, whole, and the
// scores normalised over exactly them, whichever few the cap and the cut then keep.
TEST (LocalRecommendations, MoodPicksComeFromTheFirstOfTheShuffledGenre)
{
    LocalRig rig;
    for (int i = 0; i < 90; ++i)
    {
        // Of the 90 tracks 30 are Rock and 60 jazz in two spellings. The 20 jazz artists have
        // three tracks each, so the artist cap has something to remove.
        auto& f = rig.add ("A" + juce::String (i % 30), i % 3 == 2 ? "Rock" : i % 3 ? "JAZZ" : "Jazz", i % 4, 10, i);
        f.mood = i % 2 ? "Calm" : "Bright";
        f.coverArtCacheKey = "c" + juce::String (i);
    }
    rig.open();
    if (HasFatalFailure())
        return;
    for (int d = 1; d <= 3; ++d)
    {
        TrackSignal s;
        s.timestamp = rig.now - d * localDayMs;
        s.genre = "Jazz";
        s.mood = "Calm";
        rig.signals.appendSignal (s);
    }

    // Each pair is a seed and a limit. The engine may read 12, 24 and 6 tracks, well short of the
    // 60, so a pick from outside that window can be detected.
    for (const auto& [randomSeed, limit] : { std::pair { 3, 4 }, { 17, 8 }, { 2024, 2 } })
    {
        auto genre = rig.library.getTracksByGenre ("jazz", TrackSortMode::Default);
        ASSERT_EQ (genre.size(), 60);
        // Repeats the engine's shuffle step by step from the same seed. An extra random draw or
        // another loop direction in the engine would change the order and fail this test.
        juce::Random random (randomSeed);
        for (int i = genre.size() - 1; i >= 1; --i)
            genre.swap (i, random.nextInt (i + 1));
        std::map<juce::String, MusicFile> firstFew;
        double lo = 10.0, hi = -10.0;
        // Odd rows are Calm and have 1 or 3 plays, which gives 0.95. Even rows are Bright and give
        // 0.7 when played and 0.55 when not.
        const auto raw = [] (const MusicFile& f) { return 0.1 + (f.mood == "Calm" ? 0.7 : 0.45) + (f.playCount >= 1 ? 0.15 : 0.0); };
        for (int i = 0; i < 3 * limit; ++i)
        {
            const auto& f = genre.getReference (i);
            firstFew[f.filePath] = f;
            lo = juce::jmin (lo, raw (f));
            hi = juce::jmax (hi, raw (f));
        }

        // Seeded right before the call, so the engine starts from the same random state as the
        // copy above.
        rig.engine.random.setSeed (randomSeed);
        const auto mood = rig.engine.getMoodTracks (limit);
        ASSERT_EQ ((int) mood.tracks.size(), limit) << randomSeed;
        for (const auto& t : mood.tracks)
        {
            ASSERT_EQ (firstFew.count (t.filePath), 1u) << t.filePath << " is not among the first " << 3 * limit;
            const auto& f = firstFew[t.filePath];
            EXPECT_EQ (t.title + "|" + t.album + "|" + t.genre + "|" + t.coverKey, f.title + "|" + f.album + "|" + f.genre + "|" + f.coverArtCacheKey);
            EXPECT_EQ (t.playCount, f.playCount);
            EXPECT_EQ (t.duration, f.duration);
            // Maps lo..hi onto 0.35..0.9, with the middle, 0.625, when all raw scores are equal.
            // With lo 0.55 and hi 0.95, a raw 0.7 becomes 0.35 + 0.15 / 0.4 * 0.55 = 0.55625.
            const double expected = hi - lo < 1e-6 ? 0.625 : 0.35 + (raw (f) - lo) / (hi - lo) * 0.55;
            EXPECT_NEAR (t.score, expected, 1e-12) << t.filePath;
        }
        expectCaps (mood);
    }
}
} // namespace localrectest

using namespace localrectest;

TEST (LocalRecommendations, EachStrategyKeepsItsRule)
{
    LocalRig rig;
    // Hot: "Weekly" played 40 times, two days ago; "Never" not at all; fillers in between.
    rig.add ("Weekly", "Rock", 40, 2, 0);
    rig.add ("Never", "Pop", 0, 0, 1);
    // Ten big artists (more tracks than the rest) with a mix of plays; two small ones.
    const char* big[] = { "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9" };
    const char* genres[] = { "Jazz", "Soul", "Funk", "Folk", "Metal", "Blues" };
    int order = 2;
    // Each artist gets five tracks with 0 to 4 plays in five different genres. For B2 and k = 3
    // that is Blues, 3 plays, last played 20 + 60 + 21 = 101 days ago.
    for (int a = 0; a < 10; ++a)
        for (int k = 0; k < 5; ++k)
            rig.add (big[a], genres[(a + k) % 6], k, 20 + a * 30 + k * 7, order++);
    // Few plays and the newest dates, yet an artist outside the ten biggest: without its artist
    // rule, discovery could pick these.
    rig.add ("Small", "Jazz", 1, 3, order++);
    rig.add ("Small", "Jazz", 0, 0, order++);
    rig.open();
    if (HasFatalFailure())
        return;

    const auto hot = rig.engine.getHotTracks (8);
    const auto hotArtists = artistsOf (hot);
    ASSERT_TRUE (hotArtists.contains ("Weekly"));
    EXPECT_EQ (hotArtists[0], "Weekly");
    EXPECT_FALSE (hotArtists.contains ("Never")) << "ranked below every played track, cut by the limit";

    juce::StringArray bigTen (big, 10);
    const auto discovery = rig.engine.getDiscoveryTracks (8);
    ASSERT_FALSE (discovery.tracks.empty());
    for (const auto& t : discovery.tracks)
    {
        EXPECT_LE (t.playCount, 3);
        EXPECT_TRUE (bigTen.contains (t.artist)) << t.artist;
        EXPECT_EQ (t.category, "deep_cut");
    }

    // Three plays is the shared edge: such a track is allowed both here and in discovery.
    const auto gems = rig.engine.getForgottenGems (8);
    ASSERT_FALSE (gems.tracks.empty());
    for (const auto& t : gems.tracks)
        EXPECT_GE (t.playCount, 3);
    EXPECT_TRUE (gems.tracks[0].reason.startsWith ("LastPlayed ")) << gems.tracks[0].reason;

    const auto fresh = rig.engine.getFreshPicks (8);
    ASSERT_FALSE (fresh.tracks.empty());
    MusicFile previous;
    for (size_t i = 0; i < fresh.tracks.size(); ++i)
    {
        MusicFile f;
        // The date added is read from the library by path, and the check below is strict because
        // no two rows share a date.
        ASSERT_TRUE (rig.library.findFileByPath (fresh.tracks[i].filePath, f));
        EXPECT_LE (f.playCount, 1);
        if (i > 0)
            EXPECT_LT (f.dateAdded, previous.dateAdded) << "newest first";
        previous = f;
    }

    for (const auto* list : { &hot, &discovery, &gems, &fresh })
        expectCaps (*list);
}

// With few tracks played, "Trending now" lists those and no track that was never played.
TEST (LocalRecommendations, HotListsOnlyPlayedTracks)
{
    struct Case
    {
        std::vector<int> plays;  // of the artists A0, A1...
        const char* listed;      // most trending first
    };
    // In the second case both played tracks were last played a day ago, so only the play counts, 4
    // against 1, decide the order.
    const Case cases[] = {
        { { 0, 0, 0, 0, 0, 0 }, "" },
        { { 0, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 }, "A1|A4" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.listed);
        LocalRig rig;
        // Every track has its own artist and genre, so the caps cannot be what removes one.
        for (size_t i = 0; i < c.plays.size(); ++i)
            rig.add ("A" + juce::String ((int) i), "G" + juce::String ((int) i), c.plays[i], 1, (int) i);
        rig.open();
        if (HasFatalFailure())
            return;
        const auto hot = rig.engine.getHotTracks (8);
        EXPECT_EQ (artistsOf (hot).joinIntoString ("|"), juce::String (c.listed));
    }
}

TEST (LocalRecommendations, MoodFollowsTheMorningSignalsAt8)
{
    LocalRig rig;
    int order = 0;
    // Gives 18 Jazz and 6 Rock tracks. The Rock ones have the most plays, so ranking by plays
    // alone would bring them in. Six Jazz artists at 2 each leave 12, enough for a list of 8.
    for (int a = 0; a < 6; ++a)
        for (int k = 0; k < 4; ++k)
            rig.add ("J" + juce::String (a), k == 3 ? "Rock" : "Jazz", k, 10, order++);
    rig.open();
    if (HasFatalFailure())
        return;
    // Mornings of the last week: mostly jazz; evenings rock.
    for (int d = 1; d <= 7; ++d)
    {
        const auto morning = rig.now - d * localDayMs;
        // Three of the four morning signals are Jazz, so the week has 21 Jazz mornings against 7
        // Rock.
        for (int i = 0; i < 4; ++i)
        {
            TrackSignal s;
            s.timestamp = morning + i * 60000;
            s.genre = i < 3 ? "Jazz" : "Rock";
            s.mood = "Calm";
            rig.signals.appendSignal (s);
        }
        TrackSignal evening;
        // Twelve hours after 08:00 is 20:00, outside the morning, so these Rock plays must not
        // sway the morning list.
        evening.timestamp = morning + 12 * 3600000;
        evening.genre = "Rock";
        rig.signals.appendSignal (evening);
    }
    const auto mood = rig.engine.getMoodTracks (8);
    ASSERT_FALSE (mood.tracks.empty());
    for (const auto& t : mood.tracks)
    {
        EXPECT_TRUE (t.genre.equalsIgnoreCase ("Jazz")) << t.genre;
        EXPECT_EQ (t.reason, "PerfectFor morning - jazz");
    }
    expectCaps (mood);

    // At 22:00 the late-night slot has no signals: the library's statistics (none) leave only quick hits.
    rig.now = juce::Time (2026, 6, 15, 22, 0, 0, 0, true).toMilliseconds();
    for (const auto& t : rig.engine.getMoodTracks (8).tracks)
        EXPECT_EQ (t.reason, "AQuickHitForNow");
}

TEST (LocalRecommendations, ScoresAndCaps)
{
    // A single score or equal scores go to the middle of the range: (0.4 + 0.95) / 2 = 0.675 and
    // (0.3 + 0.88) / 2 = 0.59. Otherwise the lowest score lands on low and the highest on high, so
    // 5 between 0 and 10 becomes 0.35 + 0.5 * 0.5 = 0.6.
    struct Case { const char* what; std::vector<double> scores; double low, high; std::vector<double> expected; };
    const Case cases[] = {
        { "single", { 3.0 }, 0.4, 0.95, { 0.675 } },
        { "equal", { 1.0, 1.0 }, 0.3, 0.88, { 0.59, 0.59 } },
        { "spread", { 0.0, 5.0, 10.0 }, 0.35, 0.85, { 0.35, 0.6, 0.85 } },
    };
    for (const auto& c : cases)
    {
        std::vector<LocalRecommendedTrack> tracks;
        for (auto s : c.scores)
            tracks.push_back ({ .score = s });
        LocalRecommendationEngine::normalizeScores (tracks, c.low, c.high);
        for (size_t i = 0; i < tracks.size(); ++i)
            EXPECT_NEAR (tracks[i].score, c.expected[i], 1e-9) << c.what;
    }
    // The three spellings are one artist, so the third is dropped, while both tracks without an
    // artist stay: 5 become 4.
    std::vector<LocalRecommendedTrack> artists { { .artist = "Abc" }, { .artist = "ABC" }, { .artist = "abc" }, { .artist = "" }, { .artist = "" } };
    LocalRecommendationEngine::applyArtistDiversityCap (artists);
    EXPECT_EQ (artists.size(), 4u);
    // Four tracks with an empty genre count as one genre, so the cap of 3 removes one.
    std::vector<LocalRecommendedTrack> genres (4);
    LocalRecommendationEngine::applyGenreDiversityCap (genres);
    EXPECT_EQ (genres.size(), 3u);

    const auto similar = LocalRecommendationEngine::makeList ("similar");
    EXPECT_EQ (similar.title, "SimilarVibes");
    EXPECT_TRUE (LocalRecommendationEngine::makeList ("nope").title.isEmpty());
}

// The time a play stores in library.db is what the lists read back: "Trending now" ranks a track
// played yesterday above one played more often months ago, and a forgotten gem says how long ago
// it was played.
TEST (LocalRecommendations, PlayTimesStoredByPlaysReachTheLists)
{
    // Both rows start as played just now, so the 100 and 1 days expected below can only come from
    // the times recorded afterwards.
    LocalRig rig;
    rig.add ("Months", "Rock", 9, 0, 0);
    rig.add ("Yesterday", "Pop", 4, 0, 1);
    rig.open();
    if (HasFatalFailure())
        return;
    const struct { int row; double daysAgo; } plays[] = { { 0, 100 }, { 1, 1 } };
    for (const auto& p : plays)
        ASSERT_TRUE (rig.library.recordTrackPlayed (rig.rows[p.row].filePath, rig.now - (juce::int64) (p.daysAgo * localDayMs)));

    for (const auto& p : plays)
    {
        MusicFile f;
        ASSERT_TRUE (rig.library.findFileByPath (rig.rows[p.row].filePath, f));
        // 100 days are 8640000000 ms, more than 32 bits can hold, so the exact comparison also
        // catches a time cut short or stored in another unit.
        EXPECT_EQ (f.lastPlayed, rig.now - (juce::int64) (p.daysAgo * localDayMs)) << rig.rows[p.row].artist;
    }

    EXPECT_EQ (artistsOf (rig.engine.getHotTracks (8)).joinIntoString ("|"), "Yesterday|Months");

    const auto gems = rig.engine.getForgottenGems (8);
    ASSERT_FALSE (gems.tracks.empty());
    for (const auto& t : gems.tracks)
        EXPECT_EQ (t.reason, t.artist == "Months" ? "LastPlayed 100 DaysAgo" : "LastPlayed 1 DaysAgo") << t.artist;
}
