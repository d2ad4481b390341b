// The home page's host without a display: the dashboard, insight, pick and local-pick builders
// against fakes of the recommendation engine, the picks flow with its back-off and cover
// searches, the idle state, toasts, store items and the posted natives. Scripts go to a sink.
#include "Web/WebTestSupport.h"
#include "UI/WebViewHomeComponent.h"
#include "AI/AIRecommendationEngine.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Utils/AssetsManager.h"

#include <csignal>

namespace hometest
{
using korvotest::json;

// A fake store whose flags, not its contents, decide what the engine reports as cached. Tests fill
// `stored` and then raise `recommendations`; filling alone shows the page nothing.
struct Cache : RecommendationCache
{
    // Both flags start false, so a fresh engine looks like a first run and a cache-first load has
    // to start a generation.
    bool profile = false, recommendations = false;
    AIUserProfile storedProfile;
    AIRecommendationResult stored;
    // Counted so that a test can tell a refused regenerate (0) from one that went ahead and
    // dropped the picks (1).
    int invalidated = 0;
    bool hasCachedProfile() const override { return profile; }
    bool hasCachedRecommendations() const override { return recommendations; }
    AIUserProfile getCachedProfile() const override { return storedProfile; }
    AIRecommendationResult getCachedRecommendations() const override { return stored; }
    // Lowering the flag is enough to empty the cache for a reader; `stored` keeps its sections,
    // and raising the flag again would bring the same picks back.
    void invalidateRecommendations() override { ++invalidated; recommendations = false; }
};

// Hands back whatever profile and trends the test has set. The number of days asked for is
// ignored, so these tests say nothing about the time window.
struct Collector : ListeningSignalCollector
{
    BehavioralProfile profile;
    // Void until a test sets it, which stands for a collector without trend data.
    juce::var trends;
    BehavioralProfile computeProfileForDays (int) const override { return profile; }
    juce::var buildTrendAnalysisJson() const override { return trends; }
};

// Replaces the five strategies with a fixed answer. Whether there is a library to pick from is not
// decided in these overrides: without one the page's builder gives nulls even though they would
// return tracks.
struct Local : LocalRecommendationEngine
{
    // The order of the two tracks matters: the format checks read index 0 as the .opus file and
    // index 1 as the .flac file.
    LocalRecommendationList list (const char* key)
    {
        auto l = makeList (key);
        for (const auto* path : { "/m/a.opus", "/m/b.flac" })
        {
            LocalRecommendedTrack t;
            t.filePath = path;
            t.strategy = key;
            l.tracks.push_back (t);
        }
        return l;
    }
    LocalRecommendationList getHotTracks (int) override { return list ("hot"); }
    LocalRecommendationList getDiscoveryTracks (int) override { return list ("discovery"); }
    LocalRecommendationList getForgottenGems (int) override { return list ("gems"); }
    LocalRecommendationList getMoodTracks (int) override { return list ("mood"); }
    LocalRecommendationList getFreshPicks (int) override { return list ("fresh"); }
};

// Generation answers through the completion the test keeps.
struct Engine : AIRecommendationEngine
{
    // The three parts are put in place before a page can see the engine. fakeCache() and
    // fakeCollector() cast on the strength of this, so a test must not swap in another type.
    Engine()
    {
        cache = std::make_unique<Cache>();
        signalCollector = std::make_unique<Collector>();
        localEngine = std::make_unique<Local>();
    }
    // An unchecked downcast, right only while `cache` holds the Cache made in the constructor. It
    // dereferences the pointer, so `cache` must not be reset either.
    Cache& fakeCache() { return static_cast<Cache&> (*cache); }
    Collector& fakeCollector() { return static_cast<Collector&> (*signalCollector); }
    int generations = 0;
    // Holds the completion of the latest request; a second generation overwrites the first. A test
    // checks `generations` before it calls this, since nothing is stored until a request has been
    // made.
    Completion pending;
    // Starts no work and answers nothing by itself, so a test can look at the page while it waits
    // and then choose success or failure. It does not raise requestInProgress either: tests that
    // need a busy engine set that by hand.
    void generateRecommendations (const juce::String&, const juce::String&, const juce::String&, Completion done, Progress) override
    {
        ++generations;
        pending = done;
    }
};

// A page wired to the fake engine, with its scripts recorded and its time under the test's
// control. The engine is declared before the page because the page is given its address and is
// destroyed first.
struct Rig
{
    Rig()
    {
        // Both lambdas hold `this`, so a Rig has to stay where it was built and cannot be copied
        // or moved.
        page.scriptSink = [this] (const juce::String& s) { scripts.add (s); };
        page.clockSeconds = [this] { return clock; };
    }
    // Matches by prefix because a dashboard push carries a whole JSON object after its opening.
    // Counting `updateHome({"userProfile"` works because userProfile is the first key that
    // buildDataJson writes, so a change of key order would break these counts.
    int count (const juce::String& prefix) const
    {
        int n = 0;
        for (const auto& s : scripts)
            n += s.startsWith (prefix) ? 1 : 0;
        return n;
    }
    Engine engine;
    WebViewHomeComponent page { &engine };
    juce::StringArray scripts;
    // Starts well away from 0, the value lastAiFailureTime has when there is no failure to wait
    // for.
    double clock = 1000.0;
};

// An empty path makes an unmatched pick, any other path a matched one. The default album and
// artist are the same for each pick, so picks made with them share one cover key and one cover
// search.
AIRecommendedTrack pick (const juce::String& title, const juce::String& path, const juce::String& album = "Album", const juce::String& artist = "Artist")
{
    AIRecommendedTrack t;
    t.title = title;
    t.album = album;
    t.artist = artist;
    t.filePath = path;
    // This is what the reply claims, not what the library knows; with a library attached the page
    // checks the path itself.
    t.matched = path.isNotEmpty();
    return t;
}

// Joins the card titles in order, so one comparison covers the number of cards, which they are and
// their order. The argument must be an array: getArray() gives null for anything else and is
// dereferenced here.
juce::var titles (const juce::var& cards)
{
    juce::StringArray out;
    for (const auto& c : *cards.getArray())
        out.add (c["title"].toString());
    return out.joinIntoString (",");
}

TEST (HomePage, WithoutAnEngineTheDashboardShowsPlaceholdersAndNulls)
{
    // Built with neither engine nor snapshot, so what follows is the least the page's script can
    // count on receiving.
    WebViewHomeComponent page;
    const auto d = juce::JSON::parse (page.buildDataJson ({}));
    EXPECT_EQ (d["userProfile"]["persona"].toString(), juce::translate ("MusicExplorer"));
    EXPECT_EQ (json (d["userProfile"]["tags"]), json (juce::Array<juce::var> { juce::translate ("Analyzing") }));
    EXPECT_EQ (d["userProfile"]["topGenres"].size(), 0);
    EXPECT_EQ (d["aiPicks"].size(), 0);
    // With no behaviour to report the insight area is filled with two stock cards rather than left
    // empty.
    EXPECT_EQ (titles (d["insights"]).toString(), juce::translate ("MusicEnthusiast") + "," + juce::translate ("VersatileListener"));
    // The five strategy keys are present with null values, so the page can tell "nothing to offer"
    // from a key it does not know.
    EXPECT_EQ (json (d["localPicks"]), json (juce::JSON::parse (R"({"hot":null,"discovery":null,"gems":null,"mood":null,"fresh":null})")));
    EXPECT_TRUE (d["mostPlayed"].isArray() && d["mostPlayed"].size() == 0);
    EXPECT_TRUE (d["recentlyAdded"].isArray() && d["recentlyAdded"].size() == 0);
    // One slot for each hour even when nothing was played, so the page can index by hour without
    // checking the length.
    EXPECT_EQ (d["hourlyDistribution"].size(), 24);
    // The properties keep the order in which they were added, and so does the JSON text. The order
    // is pinned below because other tests recognise a dashboard push by its first key.
    const auto keys = d.getDynamicObject()->getProperties();
    juce::StringArray order;
    for (const auto& p : keys)
        order.add (p.name.toString());
    EXPECT_EQ (order.joinIntoString (","), "userProfile,aiPicks,insights,localPicks,mostPlayed,recentlyAdded,statCards,completionRateToday,"
                                           "listeningStreak,topGenreToday,topArtistToday,totalFavorites,diversityScore,hourlyDistribution");
}

TEST (HomePage, SnapshotListsAreCutAndOptionalKeysStayAbsent)
{
    WebViewHomeComponent page;
    AllMusicSharedData data;
    // Thirty tracks exceed both limits, 8 for most played and 10 for recently added. Only track 0
    // gets a format, a cover key and a date, so index 0 shows the keys present and index 1 shows
    // them absent.
    for (int i = 0; i < 30; ++i)
    {
        MusicFile f;
        f.filePath = "/m/" + juce::String (i) + ".flac";
        f.playCount = 30 - i;
        f.format = i == 0 ? "FLAC" : "";
        f.coverArtCacheKey = i == 0 ? "key0" : "";
        // Months count from 0 in juce::Time, so the 2 is March and the page gets "03/05". Noon
        // keeps the day clear of midnight, and a time of 0 means no date.
        f.dateAdded = i == 0 ? juce::Time (2026, 2, 5, 12, 0).toMilliseconds() : 0; // 5 March
        AllMusicTrackItem item (f, "3:00");
        item.title = "T" + juce::String (i);
        data.mostPlayedTracks.add (item);
        data.recentlyAddedTracks.add (item);
    }
    // The colour is given here but must not reach the page: the expected card below has label,
    // value and icon and nothing else.
    data.statCards.add ({ "Tracks", "30", "#", juce::Colours::red });
    // A single odd value in slot 3 shows that the hours are passed on by position.
    data.hourlyDistribution[3] = 42.0;
    const auto d = juce::JSON::parse (page.buildDataJson (data));
    EXPECT_EQ (d["mostPlayed"].size(), 8);
    EXPECT_EQ (d["recentlyAdded"].size(), 10);
    EXPECT_EQ (d["mostPlayed"][0]["coverKey"].toString(), "key0");
    EXPECT_EQ (d["mostPlayed"][0]["format"].toString(), "FLAC");
    EXPECT_FALSE (d["mostPlayed"][1].hasProperty ("coverKey")) << "an empty cover key is no key at all";
    EXPECT_FALSE (d["mostPlayed"][1].hasProperty ("format"));
    EXPECT_EQ (d["recentlyAdded"][0]["addedDate"].toString(), "03/05");
    EXPECT_FALSE (d["recentlyAdded"][1].hasProperty ("addedDate"));
    // The play count belongs to the most-played list, so a recently added entry leaves it out even
    // for a track that has one.
    EXPECT_FALSE (d["recentlyAdded"][0].hasProperty ("playCount"));
    EXPECT_EQ (json (d["statCards"]), json (juce::JSON::parse (R"([{"label":"Tracks","value":"30","icon":"#"}])")));
    EXPECT_EQ ((double) d["hourlyDistribution"][3], 42.0);
}

// Each row sets one behaviour profile and one trend object, then compares the full list of card
// titles and, where given, one field of one card.
TEST (HomePage, InsightCardsFollowTheBehaviourAndTrendRules)
{
    struct Case
    {
        const char* what;
        // The rates and the skip position are fractions from 0 to 1; the cards show them as whole
        // percentages.
        double completion, skip, skipAt;
        int lateNight, session;
        const char* trends;
        const char* expectTitles;
        juce::String check; // "title=field=value"; an empty value: the field is absent
    };
    const auto tr = [] (const char* k) { return juce::translate (k); };
    // The rows sit on the edges of the rules. Percentages are cut: 0.999 gives 99%, 0.456 gives
    // 45%, a shift of 3.7 gives +3%. A skip rate of 0.05 earns no card but 0.0501 does, and a
    // genre shift of exactly 1.0 is still too small. Play counts 40 against 50 add (-10); a
    // previous count of 0 or an equal one adds no difference. The two stock cards appear beside
    // one real card but not beside two. A "yes" string, which juce would convert to true, does not
    // count as enough data.
    const Case cases[] = {
        { "truncated, not rounded", 0.999, 0, 0, 0, 0, "{}", "ListeningFocus,MusicEnthusiast,VersatileListener", "ListeningFocus=metric=99%" },
        { "skip at exactly 5 %", 0.5, 0.05, 0.3, 0, 0, "{}", "ListeningFocus,MusicEnthusiast,VersatileListener", "" },
        { "skip just above", 0.5, 0.0501, 0.0, 0, 1, "{}", "ListeningFocus,SkipHabits,ListeningHabits", "SkipHabits=metric=" },
        { "skip with position", 0.5, 0.2, 0.456, 3, 0, "{}", "ListeningFocus,SkipHabits,NightOwl", "SkipHabits=metric=" + tr ("UsuallyAt") + " 45% " + tr ("skipped") },
        { "no shift below 1 pp", 0.5, 0, 0, 0, 0, R"({"hasEnoughData":true,"totalPlaysCurrent":40,"totalPlaysPrevious":0,"genreTrends":[{"key":"A","deltaPP":0.8},{"key":"B","deltaPP":1.0}]})",
          "ListeningFocus,ListeningJourney", "ListeningJourney=description=" + tr ("Last14Days") + ": 40 " + tr ("plays") },
        { "first of equals wins", 0.5, 0, 0, 0, 0, R"({"hasEnoughData":true,"totalPlaysCurrent":40,"totalPlaysPrevious":50,"genreTrends":[{"key":"Rock","deltaPP":3.7},{"key":"Jazz","deltaPP":3.7}]})",
          "ListeningFocus,TasteShift,ListeningJourney", "TasteShift=description=" + tr ("YoureInto") + " Rock " + tr ("MoreThanBefore") + " (+3%)" },
        { "fewer plays", 0.5, 0, 0, 0, 0, R"({"hasEnoughData":true,"totalPlaysCurrent":40,"totalPlaysPrevious":50})",
          "ListeningFocus,ListeningJourney", "ListeningJourney=description=" + tr ("Last14Days") + ": 40 " + tr ("plays") + "  (-10)" },
        { "equal plays", 0.5, 0, 0, 0, 0, R"({"hasEnoughData":true,"totalPlaysCurrent":7,"totalPlaysPrevious":7})",
          "ListeningFocus,ListeningJourney", "ListeningJourney=metric=7" },
        { "not enough data", 0.5, 0, 0, 0, 0, R"({"hasEnoughData":"yes","totalPlaysCurrent":7})", "ListeningFocus,MusicEnthusiast,VersatileListener", "" },
    };
    for (const auto& c : cases)
    {
        // A new rig for each row keeps one row's profile and trends out of the next.
        Rig rig;
        auto& p = rig.engine.fakeCollector().profile;
        p.totalSignals = 10;
        p.overallCompletionRate = c.completion;
        p.overallSkipRate = c.skip;
        p.avgSkipPosition = c.skipAt;
        p.lateNight.count = c.lateNight;
        // Set in every row, also where the late-night count is 0. NightOwl is expected only in the
        // row with a count of 3, so the count decides and not the genre.
        p.lateNight.topGenre = "jazz";
        p.avgSessionLength = c.session;
        // "{}" parses to an object without hasEnoughData, which has to be read as no trends.
        rig.engine.fakeCollector().trends = juce::JSON::parse (c.trends);
        const auto cards = rig.page.buildInsightsJson();
        juce::StringArray keys;
        // Titles are listed by translation key and translated in place, so the comparison holds
        // whatever language is loaded.
        keys.addTokens (c.expectTitles, ",", {});
        for (auto& k : keys)
            k = tr (k.toRawUTF8());
        EXPECT_EQ (titles (cards).toString(), keys.joinIntoString (",")) << c.what;
        const auto& check = c.check;
        if (check.isNotEmpty())
        {
            // Splits at the first two equals signs: "SkipHabits=metric=" gives the title
            // SkipHabits, the field metric and an empty value. Later equals signs would stay in
            // the value.
            const auto title = tr (check.upToFirstOccurrenceOf ("=", false, false).toRawUTF8());
            const auto field = check.fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf ("=", false, false);
            const auto value = check.fromFirstOccurrenceOf ("=", false, false).fromFirstOccurrenceOf ("=", false, false);
            // If no card has this title, nothing is compared here; the title list above has
            // already failed in that case.
            for (const auto& card : *cards.getArray())
                if (card["title"].toString() == title)
                {
                    // Asks for the key itself, since a missing field and an empty string both read
                    // as "" through toString().
                    if (value.isEmpty())
                        EXPECT_FALSE (card.hasProperty (juce::Identifier (field))) << c.what;
                    else
                        EXPECT_EQ (card[juce::Identifier (field)].toString(), value) << c.what;
                }
        }
    }
    // The description carries its own percentage, which has to be cut the same way as the metric,
    // or one card would say 99% and 100% at once.
    Rig rig;
    rig.engine.fakeCollector().profile.totalSignals = 10;
    rig.engine.fakeCollector().profile.overallCompletionRate = 0.999;
    EXPECT_TRUE (rig.page.buildInsightsJson()[0]["description"].toString().startsWith ("99% " + juce::translate ("TracksListenedToCompletion")));
}

TEST (HomePage, AiPicksStopAtFifteenWithFormatsAndCoverKeys)
{
    korvotest::TempDir temp;
    Rig rig;
    auto& cache = rig.engine.fakeCache();
    cache.recommendations = true;
    // Offers 3 × 10 = 30 picks, twice the limit, spread so that the cut falls inside the second
    // section.
    for (int s = 0; s < 3; ++s)
    {
        AIRecommendationSection section;
        for (int i = 0; i < 10; ++i)
            section.tracks.push_back (pick ("S" + juce::String (s) + "T" + juce::String (i), "/m/x" + juce::String (s) + juce::String (i) + ".mp3"));
        cache.stored.sections.push_back (section);
    }
    auto picks = rig.page.buildAiPicksJson();
    // Stops the test on a short list, because the lines below index up to 14.
    ASSERT_EQ (picks.size(), 15);
    // The sections are read one after the other: index 9 is the last pick of section 0, and index
    // 14 is 14 - 10 = 4, the fifth pick of section 1.
    EXPECT_EQ (picks[9]["title"].toString(), "S0T9");
    EXPECT_EQ (picks[14]["title"].toString(), "S1T4");

    struct FormatCase { const char* path; const char* format; };
    // Two extensions map to another name (m4a to AAC, dsf to DSD), the rest are upper-cased, and a
    // path without an extension gives none. An unlisted .opus is still named here, whereas a local
    // pick leaves its format empty.
    const FormatCase formats[] = { { "/m/a.m4a", "AAC" }, { "/m/a.dsf", "DSD" }, { "/m/a.opus", "OPUS" }, { "/m/noext", "" }, { "/m/A.FLAC", "FLAC" } };
    cache.stored.sections.clear();
    cache.stored.sections.push_back ({});
    for (const auto& f : formats)
        cache.stored.sections[0].tracks.push_back (pick ("t", f.path));
    picks = rig.page.buildAiPicksJson();
    // A missing format and an empty one both read as "", so this loop does not tell them apart.
    for (int i = 0; i < (int) std::size (formats); ++i)
        EXPECT_EQ (picks[i]["format"].toString(), formats[i].format) << formats[i].path;

    // Cover keys: the callback, else the snapshot (paths compared without case), else the
    // provider key made from album and artist.
    cache.stored.sections[0].tracks = { pick ("a", "/music/a.flac"), pick ("b", "/m/b.flac"), pick ("c", "/m/c.flac", "") };
    // Differs from the pick's "/music/a.flac" in case only, which makes the lookup below prove
    // that case is ignored.
    MusicFile stored;
    stored.filePath = "/Music/A.flac";
    stored.coverArtCacheKey = "snapkey";
    // Put straight into the page's snapshot, the place the builder looks in when the callback
    // gives no key.
    rig.page.statsSnapshot.mostPlayedTracks.add (AllMusicTrackItem (stored, "1:00"));
    picks = rig.page.buildAiPicksJson();
    EXPECT_EQ (picks[0]["coverKey"].toString(), "snapkey");
    // The second pick is not in the snapshot and no callback is set yet, so its key falls through
    // to the provider's.
    EXPECT_EQ (picks[1]["coverKey"].toString(), CoverProvider::createCacheKey ("Album", "Artist", "itunes"));
    EXPECT_FALSE (picks[2].hasProperty ("coverKey")) << "no album: no provider key";
    // The snapshot still holds "snapkey" for this file, so getting "fromcallback" shows that the
    // callback is asked first. For other paths it returns an empty string.
    rig.page.coverKeyForPath = [] (const juce::String& p) { return p == "/music/a.flac" ? juce::String ("fromcallback") : juce::String(); };
    EXPECT_EQ (rig.page.buildAiPicksJson()[0]["coverKey"].toString(), "fromcallback");
}

// A reply can name any path with "matched" set: only a file the library has is a matched pick
// (its path and format reach the page); another is shown as a pick not in the library.
TEST (HomePage, APickIsMatchedOnlyForAFileOfTheLibrary)
{
    // Declared before the library so that it is destroyed after it: the database is closed before
    // its folder goes.
    korvotest::TempDir temp;
    MusicLibrary library;
    ASSERT_TRUE (library.openDatabase (temp.file ("library.db")));
    // Only this one path is known to the library; the other two picks of the reply have to fail
    // the lookup.
    ASSERT_TRUE (library.database->upsertTracks ({ korvotest::libraryTrack ("/m/known.flac", "Ann", "Hits", "Rock") }));
    Rig rig;
    // With a library attached the engine can check paths. The tests that attach none see a matched
    // pick keep its path and format as the reply gave them.
    rig.engine.attachLibrary (&library, nullptr);
    auto& cache = rig.engine.fakeCache();
    cache.recommendations = true;
    cache.stored.sections = { {} };
    // pick() sets `matched` on all three because each has a path, so any difference in the result
    // comes from the library lookup.
    cache.stored.sections[0].tracks = { pick ("Known", "/m/known.flac"), pick ("passwd", "/etc/passwd"), pick ("Outside", "/tmp/outside.flac") };
    const auto picks = rig.page.buildAiPicksJson();
    ASSERT_EQ (picks.size(), 3);
    // An unmatched pick loses its path as well as its format, so the page has no file to ask the
    // player for.
    struct Case { int index; bool matched; const char* path; bool hasFormat; };
    const Case cases[] = { { 0, true, "/m/known.flac", true }, { 1, false, "", false }, { 2, false, "", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (picks[c.index]["title"].toString());
        EXPECT_EQ ((bool) picks[c.index]["matched"], c.matched);
        EXPECT_EQ (picks[c.index]["filePath"].toString(), c.path);
        EXPECT_EQ (picks[c.index].hasProperty ("format"), c.hasFormat);
    }
    EXPECT_EQ (picks[0]["format"].toString(), "FLAC");
}

TEST (HomePage, UnmatchedPicksSearchEachCoverOnceAndTwoCoversReinjectOnce)
{
    // Points the provider at the local machine, so no cover request can leave it. The provider is
    // set through a static function and would outlast this test, hence the reset on the last line.
    CoverManager::setItunesProvider (std::make_shared<ITunesCoverProvider> ("http://127.0.0.1:9"));
    Rig rig;
    std::vector<CoverProvider::ImageCallback> searches;
    // Keeps the completions instead of searching, so the test can count the searches and answer
    // them later in its own order.
    rig.page.coverSearch = [&] (const juce::String&, const juce::String&, CoverProvider::ImageCallback done) { searches.push_back (done); };
    auto& cache = rig.engine.fakeCache();
    cache.recommendations = true;
    cache.stored.sections.push_back ({});
    // Three picks but two different pairs of album and artist: "one" and "two" share theirs.
    cache.stored.sections[0].tracks = { pick ("one", ""), pick ("two", ""), pick ("three", "", "Other") };

    const auto picks = rig.page.buildAiPicksJson();
    EXPECT_EQ (picks[0]["filePath"].toString(), "");
    EXPECT_FALSE (picks[0].hasProperty ("format"));
    EXPECT_EQ (picks[0]["coverKey"].toString(), CoverProvider::createCacheKey ("Album", "Artist", "itunes"));
    EXPECT_EQ (searches.size(), 2u) << "two picks of one album and artist start one search";
    // Building the picks again finds the pairs already asked for. Without that memory each
    // dashboard push would start the same searches again, as would the push that a found cover
    // causes.
    rig.page.buildAiPicksJson();
    EXPECT_EQ (searches.size(), 2u) << "a pair is searched once per page life";

    rig.page.handlePageReady();
    // Taken after the page is ready, because getting ready pushes dashboards of its own.
    const int before = rig.count ("updateHome({\"userProfile\"");
    juce::Image cover (juce::Image::RGB, 4, 4, true);
    // Two covers arrive back to back, then an empty image for a search already answered. The two
    // covers must be gathered into one push, and the empty image must not cause another.
    searches[0] (cover);
    searches[1] (cover);
    searches[1] (juce::Image());
    korvotest::runMessageLoopUntil ([&] { return rig.count ("updateHome({\"userProfile\"") > before; }, 5000);
    // The condition is never true, so this just keeps the message loop running for 100 ms to give
    // a second, unwanted push time to show up.
    korvotest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (rig.count ("updateHome({\"userProfile\""), before + 1);
    CoverManager::setItunesProvider (nullptr);
}

TEST (HomePage, LocalPicksByStrategyWithFormatsFromTheExtension)
{
    Rig rig;
    {
        // The library lives in this inner block, so the engine's pointer has to be cleared before
        // the block ends.
        MusicLibrary library;
        // The library is not opened: the fake strategies supply the tracks, and the builder needs
        // no more than a pointer that is not null.
        rig.engine.localEngine->library = &library;
        const auto mood = rig.page.buildLocalRecommendationsJson ("mood");
        // A named strategy gives an object with that one key, so the page can update a single list
        // and leave the others as they are.
        EXPECT_EQ (mood.getDynamicObject()->getProperties().size(), 1);
        const auto& tracks = mood["mood"]["tracks"];
        EXPECT_EQ (tracks[0]["format"].toString(), "") << ".opus is not in the table";
        EXPECT_EQ (tracks[1]["format"].toString(), "FLAC");
        // Strategy names are case-sensitive, and an unknown one gives an empty object rather than
        // an error or all the lists. An empty name asks for all five.
        EXPECT_EQ (rig.page.buildLocalRecommendationsJson ("Mood").getDynamicObject()->getProperties().size(), 0);
        EXPECT_EQ (rig.page.buildLocalRecommendationsJson ({}).getDynamicObject()->getProperties().size(), 5);
        rig.engine.localEngine->library = nullptr;
    }
    EXPECT_TRUE (rig.page.buildLocalRecommendationsJson ("mood")["mood"].isVoid()) << "no library: nulls";
}

TEST (HomePage, FailedGenerationBacksOffForTwoMinutesButRegenerateDoesNot)
{
    Rig rig;
    auto& engine = rig.engine;
    // Nothing is cached, so the cache-first load goes to the engine at once and tells the page
    // that it is generating.
    rig.page.loadAiData (WebViewHomeComponent::AiRefreshMode::CacheFirst, {});
    ASSERT_EQ (engine.generations, 1);
    EXPECT_EQ (rig.scripts.joinIntoString ("\n"), "window.setAiGenerating(true)");
    // The failure reaches the page through the message loop, so the test has to wait for the
    // script. The quotes in the error text check that it is escaped in the toast.
    engine.pending (1, {}, false, "no key \"here\"");
    korvotest::runMessageLoopUntil ([&] { return rig.count ("window.setAiGenerating(false)") == 1; }, 5000);
    EXPECT_EQ (rig.count ("window.showToast(" + juce::JSON::toString (juce::translate ("AIRecommendationsError") + ": no key \"here\"") + ")"), 1);
    // No profile can come now: the page stops saying it analyses and says what to set up.
    auto lastProfile = [&rig]
    {
        // Walks back from the newest script to the last dashboard push and parses what stands
        // between its first "(" and its last ")". If there was no push it returns void, whose
        // fields read as empty.
        for (int i = rig.scripts.size(); --i >= 0;)
            if (rig.scripts[i].startsWith ("updateHome({\"userProfile\""))
                return juce::JSON::parse (rig.scripts[i].fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false))["userProfile"];
        return juce::var();
    };
    EXPECT_EQ (lastProfile()["summary"].toString(), juce::translate ("ListeningProfileNeedsModel"));
    // The "Analyzing" tag has to go as well, or the page would still look busy after the failure.
    EXPECT_EQ (lastProfile()["tags"].size(), 0);

    struct Step { double advance; bool starts; };
    // The failure was noted at clock 1000. The first step asks at 1119.9, 119.9 s later, and is
    // held back; the second at 1120.1, 120.1 s later, and starts. The steps add up, so their order
    // matters.
    const Step steps[] = { { 119.9, false }, { 0.2, true } };
    for (const auto& s : steps)
    {
        const int before = engine.generations;
        rig.clock += s.advance;
        rig.page.loadAiData (WebViewHomeComponent::AiRefreshMode::CacheFirst, {});
        EXPECT_EQ (engine.generations - before, s.starts ? 1 : 0) << s.advance;
    }
    // A new request is under way: it analyses again.
    EXPECT_EQ (lastProfile()["summary"].toString(), juce::translate ("AnalyzingListeningHabits"));

    // Busy: a regenerate says so and leaves the cache alone; not busy: it drops the cached picks.
    engine.requestInProgress = true;
    rig.page.loadAiData (WebViewHomeComponent::AiRefreshMode::Regenerate, "calm");
    // The busy check has to come before the cache is dropped; otherwise a refused request would
    // still cost the user the picks on show.
    EXPECT_EQ (engine.fakeCache().invalidated, 0);
    EXPECT_EQ (rig.count ("window.showToast(" + juce::JSON::toString (juce::translate ("AiEngineBusy")) + ")"), 1);
    engine.requestInProgress = false;
    // Pretends that a failure happened this instant. A cache-first load would now be held back for
    // the full two minutes, so the generation below shows that regenerate skips the wait.
    rig.page.lastAiFailureTime = rig.clock;
    const int before = engine.generations;
    rig.page.loadAiData (WebViewHomeComponent::AiRefreshMode::Regenerate, "calm");
    EXPECT_EQ (engine.fakeCache().invalidated, 1);
    EXPECT_EQ (engine.generations - before, 1);
    // Regenerate also clears the failure time, so a cache-first load after it is not held back by
    // the old failure.
    EXPECT_EQ (rig.page.lastAiFailureTime, 0.0);

    engine.pending (1, {}, true, {});
    korvotest::runMessageLoopUntil ([&] { return rig.count ("window.showToast(" + juce::JSON::toString (juce::translate ("AIRecommendationsReady")) + ")") == 1; }, 5000);
    // The held-back load and the busy regenerate push no dashboard, and neither does the accepted
    // regenerate until its answer arrives.
    EXPECT_EQ (rig.count ("updateHome({\"userProfile\""), 3) << "the failure, the new start and the picks";
}

TEST (HomePage, IdleFollowsPlaybackAndReinstallsAfterAReload)
{
    Rig rig;
    rig.page.applyIdleState();
    EXPECT_TRUE (rig.scripts.isEmpty()) << "nothing before the page is ready";
    rig.page.handlePageReady();
    // The order matters: the first script installs the function that the second one calls.
    ASSERT_GE (rig.scripts.size(), 2);
    EXPECT_EQ (rig.scripts[0], WebViewHomeComponent::idleScript);
    EXPECT_EQ (rig.scripts[1], "window.__korvoSetIdle(true)");
    rig.scripts.clear();
    rig.page.playbackActive = true;
    // Setting playbackActive sends nothing by itself; this call does. The function is installed by
    // now, so the flag goes out alone.
    rig.page.applyIdleState();
    EXPECT_EQ (rig.scripts.joinIntoString ("|"), "window.__korvoSetIdle(false)");
    rig.scripts.clear();
    // A reload throws away what was injected into the old document. The refresh sends no script
    // itself but makes the next call install the function again before it sets the flag.
    rig.page.handlePageRefresh();
    rig.page.applyIdleState();
    EXPECT_EQ (rig.scripts.joinIntoString ("|"), juce::String (WebViewHomeComponent::idleScript) + "|window.__korvoSetIdle(false)");
}

TEST (HomePage, ToastCarriesEveryCharacterOnOneLine)
{
    Rig rig;
    // Gathers what can break a script call: double quotes, a backslash, an apostrophe, both kinds
    // of line break, a closing script tag, and an invisible direction mark that needs three bytes
    // in UTF-8.
    const auto message = juce::String::fromUTF8 ("Say \"hi\" \\ it's\nnew\r\nline </script> \xe2\x80\x8f");
    rig.page.showToast (message);
    ASSERT_EQ (rig.scripts.size(), 1);
    const auto script = rig.scripts[0];
    ASSERT_TRUE (script.startsWith ("window.showToast(") && script.endsWith (")"));
    // Parses the argument back as JSON, so the check is about the text the page receives and not
    // about how it was escaped.
    const auto argument = juce::JSON::fromString (script.fromFirstOccurrenceOf ("(", false, false).dropLastCharacters (1));
    // Each line break becomes one space. The \r\n pairs are replaced first, so "new\r\nline" turns
    // into "new line" with no \r left behind.
    EXPECT_EQ (argument.toString(), message.replace ("\r\n", " ").replaceCharacters ("\n", " "));
    EXPECT_FALSE (script.containsAnyOf ("\r\n"));
}

TEST (HomePage, StoreItemsApplyOnlyWhenInstalledAndComplete)
{
    korvotest::TempDir temp;
    // Three kinds of folder: "skin" has an entry page, "bare" exists but is empty, and "gone" is
    // listed in the registry below but never created.
    const auto skin = temp.file ("skin");
    skin.createDirectory();
    skin.getChildFile ("index.html").replaceWithText ("<html></html>");
    const auto bare = temp.file ("bare");
    bare.createDirectory();
    WebViewHomeComponent page;
    // The registry maps an id to an object with the item's folder. The var objects take over the
    // reference-counted DynamicObjects, so nothing here is deleted by hand.
    page.installedRegistry = [&] (bool)
    {
        auto* o = new juce::DynamicObject();
        using Entry = std::pair<const char*, juce::File>;
        const Entry entries[] = { { "skin", skin }, { "bare", bare }, { "gone", temp.file ("gone") } };
        for (const auto& [id, folder] : entries)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("path", folder.getFullPathName());
            o->setProperty (id, juce::var (entry));
        }
        return juce::var (o);
    };
    juce::File applied;
    const auto item = [] (const char* id, const char* category) { return juce::JSON::parse (juce::String ("{\"id\":\"") + id + "\",\"category\":\"" + category + "\"}"); };

    struct Case { const char* id; const char* category; bool withCallbacks; const char* error; };
    // A registered item whose folder is missing counts as not installed, just like an unknown or
    // empty id. A wallpaper without a callback is unsupported. A skin needs both an index.html and
    // a callback, and lacking either one gives "no entry".
    const Case cases[] = {
        { "missing", "npskin", true, "not installed" }, { "gone", "npskin", true, "not installed" }, { "", "npskin", true, "not installed" },
        { "skin", "wallpaper", false, "unsupported" },  { "bare", "npskin", true, "no entry" },      { "skin", "npskin", false, "no entry" },
    };
    for (const auto& c : cases)
    {
        // The cast gives both branches of the conditional one type; a lambda and nullptr have none
        // in common.
        page.onApplySkin = c.withCallbacks ? std::function<void (const juce::File&)> ([&] (const juce::File& f) { applied = f; }) : nullptr;
        page.onApplyWallpaper = nullptr;
        // Compares the whole answer, so a refusal holds `ok` and `error` and no other key.
        EXPECT_EQ (json (page.applyStoreItem (item (c.id, c.category))), json (juce::JSON::parse (juce::String ("{\"ok\":false,\"error\":\"") + c.error + "\"}")))
            << c.id << " " << c.category;
    }
    page.onApplySkin = [&] (const juce::File& f) { applied = f; };
    const auto ok = page.applyStoreItem (item ("skin", "npskin"));
    EXPECT_TRUE ((bool) ok["ok"]);
    EXPECT_EQ (applied, skin) << "the folder, not its entry file";
    page.onApplyWallpaper = [&] (const juce::File& f) { applied = f; };
    // A wallpaper needs no index.html: the same empty folder that was refused as a skin is
    // accepted here, and its path is returned.
    EXPECT_EQ (page.applyStoreItem (item ("bare", "wallpaper"))["path"].toString(), bare.getFullPathName());
}

TEST (HomePage, NativesReachTheirCallbacksAndPlayAiPicksPlaysMatchedPaths)
{
    Rig rig;
    auto& page = rig.page;
    juce::StringArray calls;
    page.onPlayTrack = [&] (const juce::String& p) { calls.add ("track " + p); };
    page.onPlayStream = [&] (const juce::String& u, const juce::String& n) { calls.add ("stream " + u + " " + n); };
    page.onStopLocalPlayback = [&] { calls.add ("stop"); };
    page.onResumePlayback = [&] { calls.add ("resume"); };
    page.onPlayRandomTrack = [&] { calls.add ("random"); };
    page.onRefreshData = [&] { calls.add ("refresh"); };
    page.onOpenStore = [&] (const juce::String& t) { calls.add ("store " + t); };
    // The page sends the items as JSON text; the callback gets them already parsed, so their
    // number can be read directly.
    page.onSaveToPlaylist = [&] (const juce::String& n, const juce::var& items) { calls.add ("save " + n + " " + juce::String (items.size())); };
    page.onPlayTracks = [&] (const juce::StringArray& paths) { calls.add ("tracks [" + paths.joinIntoString (",") + "]"); };
    const auto options = page.makeOptions();

    // With no registry callback set, the answer still has an `items` object, only an empty one.
    EXPECT_EQ (json (korvotest::callNative (options, "storeGetInstalled", {}).value), json (juce::JSON::parse (R"({"items":{}})")));
    // Fourteen calls, nine of which reach a callback. Calls without their arguments reach none,
    // and neither does a save whose items are an object or missing. playAiPicks does reach its
    // callback although nothing is cached, with an empty list.
    const std::pair<const char*, juce::Array<juce::var>> natives[] = {
        { "playTrack", { "/m/a.flac" } }, { "playTrack", {} }, { "playAppleMusicPreview", { "http://p/", "P" } }, { "playAppleMusicPreview", {} },
        { "stopAllPlayback", {} },        { "resumePlayback", {} }, { "dailyRecommend", {} }, { "refreshRandom", {} }, { "openStore", { "npskin" } },
        { "openStore", {} },              { "saveToPlaylist", { "Mix", R"([{"filePath":"/m/a.flac"}])" } }, { "saveToPlaylist", { "Mix", "{}" } },
        { "saveToPlaylist", { "Mix" } },  { "playAiPicks", {} },
    };
    // Calls that do nothing are answered too, because the page waits for a reply to each one.
    for (const auto& [name, args] : natives)
        EXPECT_TRUE (korvotest::callNative (options, name, args).answered) << name;
    // Callbacks may run after the answer, so the test waits for the nine it expects. The extra 100
    // ms after it would let a tenth one appear and fail the comparison.
    korvotest::runMessageLoopUntil ([&] { return calls.size() >= 9; }, 5000);
    korvotest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (calls.joinIntoString ("|"), "track /m/a.flac|stream http://p/ P|stop|resume|random|refresh|store npskin|save Mix 1|tracks []");

    auto& cache = rig.engine.fakeCache();
    cache.recommendations = true;
    cache.stored.sections = { {}, {} };
    cache.stored.sections[0].tracks = { pick ("a", "/m/a.flac"), pick ("u", "") };
    // Repeats /m/a.flac from the first section. The expected list has it once, in its first place,
    // and leaves out the unmatched pick "u".
    cache.stored.sections[1].tracks = { pick ("a again", "/m/a.flac"), pick ("b", "/m/b.flac") };
    calls.clear();
    page.playAiPicks();
    EXPECT_EQ (calls.joinIntoString ("|"), "tracks [/m/a.flac,/m/b.flac]");
}
} // namespace hometest

namespace hometest
{
// The real page in a window over the real host; the engine is the fake above or none.
struct RealPage
{
    // The engine, when given, has to outlive this object, so the tests declare it first.
    explicit RealPage (AIRecommendationEngine* engine = nullptr)
    {
        AssetsManager::getInstance().load();
        window = std::make_unique<juce::DocumentWindow> ("Home", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto content = std::make_unique<WebViewHomeComponent> (engine);
        // The raw pointer is kept because the window takes ownership two lines below; it is good
        // for as long as the window lives.
        page = content.get();
        content->setSize (1100, 720);
        window->setContentOwned (content.release(), true);
        window->centreWithSize (1100, 720);
    }
    bool show()
    {
        window->setVisible (true);
        // The web view may not exist yet when the window is shown, so it is tested for null before
        // the page is asked whether it is ready.
        return korvotest::runMessageLoopUntil ([this] { return page->getWebView() != nullptr && page->isPageReady(); }, 90000);
    }
    // Turns the asynchronous call into a plain one by running the message loop until the result
    // comes. A timeout, a script error and a missing value all give an empty string, so scripts
    // are written to return text that is not empty.
    juce::String evaluate (const juce::String& script)
    {
        std::optional<korvo::WebBrowserComponent::EvaluationResult> result;
        page->getWebView()->evaluateJavascript (script, [&] (korvo::WebBrowserComponent::EvaluationResult r) { result = r; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        return result.has_value() && result->getResult() != nullptr ? result->getResult()->toString() : juce::String();
    }
    // The script's value once it is the expected one, else the last value seen.
    juce::String waitFor (const juce::String& script, const juce::String& expected)
    {
        juce::String last;
        // Runs the script again on each pass, because a push to the page takes effect some time
        // after the call that sends it. On a timeout the last value seen goes into the failure
        // message.
        korvotest::runMessageLoopUntil ([&] { return (last = evaluate (script)) == expected; }, 60000);
        return last;
    }
    // The trailing 0 gives the script a plain value to return instead of undefined.
    void click (const char* id) { evaluate (juce::String ("document.getElementById('") + id + "').click(); 0"); }

    std::unique_ptr<juce::DocumentWindow> window;
    WebViewHomeComponent* page = nullptr;
};

bool hasDisplay()
{
    // A DISPLAY that is set but empty counts as no display.
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

TEST (HomePage, RealPageShowsTheDashboardAsTextAndItsIdleFlagFollowsPlayback)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    RealPage real;
    MusicFile f;
    f.filePath = "/m/x.flac";
    f.playCount = 3;
    AllMusicTrackItem item (f, "1:00");
    // If the page wrote titles as markup, the broken image would run its handler and set
    // window.__pwned. Written as text, the title shows up character by character.
    item.title = "<img src=x onerror=\"window.__pwned=1\">";
    real.page->statsSnapshot.mostPlayedTracks.add (item);
    ASSERT_TRUE (real.show());
    // String() turns the boolean into "true" or "false", which waitFor can compare.
    const juce::String idle ("String(document.getElementById('root').classList.contains('korvo-idle'))");
    EXPECT_EQ (real.waitFor (idle, "true"), "true") << "nothing plays: idle";
    real.page->playbackActive = true;
    real.page->applyIdleState();
    EXPECT_EQ (real.waitFor (idle, "false"), "false");
    real.page->playbackActive = false;
    real.page->applyIdleState();
    EXPECT_EQ (real.waitFor (idle, "true"), "true");

    EXPECT_EQ (real.waitFor ("document.querySelector('#mostPlayed .title').firstChild.textContent", item.title), item.title);
    // Checked after the title is known to be on the page, when a handler would have had its chance
    // to run.
    EXPECT_EQ (real.evaluate ("typeof window.__pwned"), "undefined");
    // The two stock cards, since this page has no engine.
    EXPECT_EQ (real.evaluate ("String(document.querySelectorAll('#insights .insight').length)"), "2");
}

// Gives "hidden" when the notice is not shown and its text otherwise, so one waitFor covers both
// states.
const juce::String aiEmptyText ("document.getElementById('aiEmpty').hidden ? 'hidden' : document.getElementById('aiEmpty').textContent");
const juce::String noPicksYet ("No AI picks yet: set up a model service in Settings, then press New picks.");

TEST (HomePage, RealPageSaysThereIsNoEngineOnlyWhenNewPicksFindsNone)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    // Before anything was asked the page cannot tell a missing engine from a busy one, which
    // starts nothing at first either.
    Engine busy;
    // Raised before any page is shown, so the request a page makes when it gets ready starts
    // nothing either. That is why no generations are expected at the end.
    busy.requestInProgress = true;
    struct Case { const char* what; AIRecommendationEngine* engine; juce::String afterPress; };
    const Case cases[] = {
        { "no engine", nullptr, "No AI picks: no recommendation engine is set up on this player." },
        { "busy engine", &busy, noPicksYet },
    };
    for (const auto& c : cases)
    {
        RealPage real (c.engine);
        ASSERT_TRUE (real.show()) << c.what;
        EXPECT_EQ (real.evaluate (aiEmptyText), noPicksYet) << c.what;
        real.click ("aiRefresh");
        // The busy case has to keep its old text, which would also hold before the click was
        // handled. Waiting for the toast first makes sure that it was.
        if (c.engine != nullptr)
        {
            const auto toast = juce::translate ("AiEngineBusy");
            EXPECT_EQ (real.waitFor ("document.getElementById('toast').textContent", toast), toast) << c.what;
        }
        EXPECT_EQ (real.waitFor (aiEmptyText, c.afterPress), c.afterPress) << c.what;
    }
    EXPECT_EQ (busy.generations, 0);
}

TEST (HomePage, RealPageSaysWhileItMakesPicksAndWhyTheLastTryFailed)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    Engine engine;
    RealPage real (&engine);
    ASSERT_TRUE (real.show());
    ASSERT_EQ (engine.generations, 1) << "the ready page asks for picks";
    const auto making = juce::String::fromUTF8 ("Making picks\xe2\x80\xa6");
    EXPECT_EQ (real.waitFor (aiEmptyText, making), making);

    engine.pending (1, {}, false, "No model service key is configured");
    const juce::String failed ("No AI picks: the last try failed (No model service key is configured). Check the model service in Settings, then press New picks.");
    EXPECT_EQ (real.waitFor (aiEmptyText, failed), failed);
    // This push has no picks in it, just like the one before the failure, and must not put the
    // first-time text back.
    real.page->injectData (real.page->statsSnapshot);
    EXPECT_EQ (real.evaluate (aiEmptyText), failed) << "a dashboard refresh brings no picks and keeps the reason";

    real.click ("aiRefresh");
    // The click travels from the page to the player, so the second request arrives later. Waiting
    // for it also makes sure that `pending` belongs to the new request.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.generations == 2; }, 60000));
    EXPECT_EQ (real.waitFor (aiEmptyText, making), making);
    auto& cache = engine.fakeCache();
    // The cache is filled before the completion is called, because the page takes its picks from
    // the cache and not from the completion's arguments.
    cache.recommendations = true;
    cache.stored.sections = { {} };
    cache.stored.sections[0].tracks = { pick ("Found", "/m/found.flac") };
    engine.pending (1, {}, true, {});
    EXPECT_EQ (real.waitFor (aiEmptyText, "hidden"), "hidden");
    EXPECT_EQ (real.evaluate ("document.querySelector('#aiPicks .title').firstChild.textContent"), "Found");
}

TEST (HomePage, RealPageDropsThePicksThatAFailedNewPicksLeftUnplayable)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    Engine engine;
    auto& cache = engine.fakeCache();
    // A known profile with no picks: the ready page still asks for a generation, and the dashboard
    // has a profile to show throughout.
    cache.profile = true;
    RealPage real (&engine);
    // The marker tells "played an empty list" from "was not called", which an empty array could
    // not.
    juce::StringArray played { "not called" };
    real.page->onPlayTracks = [&played] (const juce::StringArray& paths) { played = paths; };
    ASSERT_TRUE (real.show());
    cache.recommendations = true;
    cache.stored.sections = { {} };
    cache.stored.sections[0].tracks = { pick ("Found", "/m/found.flac") };
    engine.pending (1, {}, true, {});
    // Gives 'none' when the list has no title, so that an emptied list can be compared without a
    // script error.
    const juce::String firstTitle ("document.querySelector('#aiPicks .title') ? document.querySelector('#aiPicks .title').firstChild.textContent : 'none'");
    ASSERT_EQ (real.waitFor (firstTitle, "Found"), "Found");

    // New picks drops the cached ones before it asks; when the answer fails, the page must not
    // go on listing picks that Play picks no longer has.
    real.click ("aiRefresh");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.generations == 2; }, 60000));
    // By now the click has lowered the cache flag, so the push that follows the failure finds no
    // picks and has to clear the list on the page.
    engine.pending (1, {}, false, "The service answered 500");
    const juce::String failed ("No AI picks: the last try failed (The service answered 500). Check the model service in Settings, then press New picks.");
    EXPECT_EQ (real.waitFor (aiEmptyText, failed), failed);
    EXPECT_EQ (real.evaluate (firstTitle), "none");
    real.click ("aiPlay");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return played.isEmpty() || played[0] != "not called"; }, 60000));
    // Play picks still calls the player, with an empty list, which agrees with what the page now
    // shows.
    EXPECT_TRUE (played.isEmpty());
}
TEST (HomePage, RealPageWritesTodaysCompletionAsTheStatisticsCardDoes)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    RealPage real;
    ASSERT_TRUE (real.show());
    // Finds the entry whose first child reads "Completion" and returns the text of its last child,
    // so the test does not depend on the order of the entries.
    const juce::String completion ("[...document.querySelectorAll('#today div')].find((d) => d.firstChild.textContent === 'Completion').lastChild.textContent");
    struct Case { double rate; const char* shown; };
    // Halves go to the even neighbour, as juce::roundToInt does: 0.375 is 37.5 and gives 38, 0.125
    // is 12.5 and gives 12. JavaScript's Math.round would give 13 there. Note that 0.999 is 100%
    // here, while the insight card cuts the same rate to 99%.
    const Case cases[] = { { 0.3889, "39%" }, { 0.999, "100%" }, { 0.0, "0%" }, { 1.0, "100%" }, { 0.375, "38%" }, { 0.385, "38%" }, { 0.125, "12%" } };
    for (const auto& c : cases)
    {
        // The Statistics page's "Completion" card writes the rate this way.
        ASSERT_EQ (juce::String (juce::roundToInt (c.rate * 100.0)) + "%", juce::String (c.shown)) << c.rate;
        real.page->statsSnapshot.completionRateToday = c.rate;
        real.page->injectData (real.page->statsSnapshot);
        EXPECT_EQ (real.waitFor (completion, c.shown), juce::String (c.shown)) << c.rate;
    }
}
TEST (HomePage, RealPageGreetsByThePartsOfTheDayOfThePlayersPicks)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    RealPage real;
    ASSERT_TRUE (real.show());
    struct Case { int hour; const char* greeting; };
    // Holds the first and last hour of each part of the day: 6 to 11, 12 to 17, 18 to 21, and the
    // night from 22 to 5, which runs across midnight and so appears at both ends of the table.
    const Case cases[] = { { 0, "Late night" },       { 5, "Late night" },      { 6, "Good morning" }, { 11, "Good morning" },
                           { 12, "Good afternoon" },  { 17, "Good afternoon" }, { 18, "Good evening" }, { 21, "Good evening" },
                           { 22, "Late night" },      { 23, "Late night" } };
    for (const auto& c : cases)
    {
        // The page's clock, set to the hour; the next dashboard push greets anew.
        real.evaluate ("Date.prototype.getHours = () => " + juce::String (c.hour) + "; 0");
        // The greeting is worked out when a dashboard arrives, so changing the clock alone would
        // leave the old one on the page.
        real.page->injectData (real.page->statsSnapshot);
        EXPECT_EQ (real.waitFor ("document.getElementById('greeting').textContent", c.greeting), juce::String (c.greeting)) << c.hour;
    }
}
} // namespace hometest

namespace hometest
{
// The page's process gone (here its helper killed), the dashboard says so over its own
// background, stays so when Home is left and shown again, and comes back, idle style and all,
// with Try again.
TEST (HomePage, APageWithoutItsWebProcessSaysSoAndComesBack)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    RealPage real;
    ASSERT_TRUE (real.show());
    // Waited for separately from the page being ready, because the helper's process id is read
    // right after it.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return real.page->getWebView()->hasPageView(); }, 90000));
    EXPECT_TRUE (real.page->getUnavailableText().isEmpty());
    EXPECT_FALSE (real.page->getTryAgainButton().isVisible());

    const auto helper = real.page->getWebView()->getHelperProcessId();
    // Has to stop the test: kill() with 0 would signal the test's own process group, and a
    // negative number other processes.
    ASSERT_GT (helper, 0);
    ::kill (helper, SIGKILL);
    // The player learns of the loss through its message loop, some time after the signal is sent.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return real.page->getUnavailableText().isNotEmpty(); }, 30000));
    EXPECT_TRUE (real.page->getUnavailableText().startsWith (juce::translate ("HomePageUnavailable")));
    // The web view has to be hidden, or its dead area would cover the message and the button.
    EXPECT_FALSE (real.page->getWebView()->isVisible());
    // isShowing() also requires every parent to be visible, which isVisible() does not.
    EXPECT_TRUE (real.page->getTryAgainButton().isShowing());
    // The message is painted, light on the dark page.
    const auto shot = real.page->createComponentSnapshot (real.page->getLocalBounds());
    // Counts the pixels brighter than 0.6. The page has 1100 × 720 = 792,000 of them, so asking
    // for more than 100 is enough to tell drawn text from an empty dark area without depending on
    // the font.
    int light = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            light += shot.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT (light, 100) << "nothing drawn over the dark page area";

    // Leaving Home and coming back does not put the dead page in front of the message.
    real.page->setVisible (false);
    // Becoming visible again must not show the web view while its process is gone; the two checks
    // below look for exactly that.
    real.page->setVisible (true);
    EXPECT_FALSE (real.page->getWebView()->isVisible());
    EXPECT_TRUE (real.page->getTryAgainButton().isShowing());

    // The click is delivered through the message loop, and starting a new helper takes time, so
    // the result is waited for.
    real.page->getTryAgainButton().triggerClick();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return real.page->getWebView()->hasPageView(); }, 90000));
    EXPECT_TRUE (real.page->getUnavailableText().isEmpty());
    EXPECT_TRUE (real.page->getWebView()->isVisible());
    EXPECT_FALSE (real.page->getTryAgainButton().isVisible());
    // A different process id shows that a new helper was started.
    EXPECT_NE (real.page->getWebView()->getHelperProcessId(), helper);
    // The new page is idle while nothing plays, as the first one was.
    const juce::String idle ("String(!!document.getElementById('root') && document.getElementById('root').classList.contains('korvo-idle'))");
    // The script tests for the root element first, so while the new document is still loading it
    // gives "false" instead of failing, and waitFor tries again.
    EXPECT_EQ (real.waitFor (idle, "true"), "true");
}
} // namespace hometest

namespace hometest
{
// The eight statistic cards fill whole rows at every width of the page: one row when they fit,
// else two or four; none is left alone on a row.
TEST (HomePage, RealPageStatCardsFillWholeRows)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    RealPage real;
    // Added before the page is shown, so the first dashboard already carries the eight cards.
    for (int i = 0; i < 8; ++i)
        real.page->statsSnapshot.statCards.add ({ "Card " + juce::String (i), juce::String (i * 7), "x", juce::Colours::orange });
    ASSERT_TRUE (real.show());
    // Groups the cards by their top edge, which cards of one row share, and lists the number in
    // each row from top to bottom. Two rows of four read "4,4".
    const juce::String cardsPerRow ("(() => { const rows = new Map(); for (const c of document.querySelectorAll('#statCards .card'))"
                                    " rows.set(c.offsetTop, (rows.get(c.offsetTop) || 0) + 1);"
                                    " return [...rows.keys()].sort((a, b) => a - b).map(k => rows.get(k)).join(','); })()");
    struct Case { int width; const char* rows; };
    // Eight cards divide evenly into 1 × 8, 2 × 4 and 4 × 2, and the widths make the page use all
    // three. 1450 and 1900 both give one row, so extra width must not change the layout again.
    const Case cases[] = { { 1100, "4,4" }, { 1450, "8" }, { 1900, "8" }, { 500, "2,2,2,2" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        // Resizes the window rather than the page; the content follows, and the page lays itself
        // out again later, hence the wait.
        real.window->setSize (c.width, 720);
        EXPECT_EQ (real.waitFor (cardsPerRow, c.rows), c.rows);
    }
}

// The dashboard's track rows play from the keyboard as from the mouse: each takes focus and plays
// its track on Enter or Space.
TEST (HomePage, RealPageRowsPlayFromTheKeyboard)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    RealPage real;
    juce::StringArray played;
    real.page->onPlayTrack = [&] (const juce::String& path) { played.add (path); };
    // The two lists get different files, so the path that arrives also tells which list's row was
    // used.
    const auto track = [] (const char* path)
    {
        MusicFile f;
        f.filePath = path;
        return AllMusicTrackItem (f, "1:00");
    };
    real.page->statsSnapshot.mostPlayedTracks.add (track ("/m/most.flac"));
    real.page->statsSnapshot.recentlyAddedTracks.add (track ("/m/new.flac"));
    ASSERT_TRUE (real.show());

    struct Case { const char* row; const char* key; const char* path; };
    // " " is the name the browser gives the space bar in a key event.
    const Case cases[] = {
        { "#mostPlayed .track", "Enter", "/m/most.flac" },
        { "#recentlyAdded .track", " ", "/m/new.flac" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        const auto row = juce::String ("document.querySelector('") + c.row + "')";
        // The rows are built by script after the page is ready, so the row has to exist before it
        // can take focus.
        ASSERT_EQ (real.waitFor ("String(!!" + row + ")", "true"), "true");
        played.clear();
        // Focus is read before the key is sent, in case playing moves it. The event bubbles, so a
        // handler on the list would catch it as well as one on the row, and JSON::toString puts
        // the key in quotes for the script.
        EXPECT_EQ (real.evaluate ("(() => { const r = " + row + "; r.focus(); const focused = document.activeElement === r;"
                                  " r.dispatchEvent(new KeyboardEvent('keydown', { key: " + juce::JSON::toString (c.key) + ", bubbles: true }));"
                                  " return String(focused); })()"),
                   "true")
            << "the row takes no focus";
        // The script has returned before the player hears of the key press, so the path is waited
        // for.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return played.contains (c.path); }, 10000)) << played.joinIntoString (",");
    }
}
} // namespace hometest
