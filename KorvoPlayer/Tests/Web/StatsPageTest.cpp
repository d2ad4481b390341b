// The statistics page host: the page data it sends, what each page call reaches, the genre-icon
// route, the worker builds, and the real page in the web helper.
#include "WebTestSupport.h"
#include "AI/AIRecommendationEngine.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "UI/Statistics/WebViewStatsComponent.h"
#include "Utils/AssetsManager.h"

#include <tuple>

namespace W = WebViewPageSetup;
using korvo::WebBrowserComponent;

namespace statspagetest
{
bool statsPageHasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

AllMusicAlbumItem statsAlbum (const juce::String& name, const juce::String& artistName, const juce::String& key = {})
{
    AllMusicAlbumItem a;
    a.name = name;
    a.artist = artistName;
    a.coverKey = key;
    return a;
}

AllMusicArtistItem statsArtist (const juce::String& name, int tracks = 1)
{
    AllMusicArtistItem a;
    a.name = name;
    a.trackCount = tracks;
    a.albumCount = 1;
    return a;
}

AllMusicGenreItem statsGenre (const juce::String& name, juce::Colour colour = juce::Colour (0xff112233))
{
    AllMusicGenreItem g;
    g.name = name;
    g.trackCount = 3;
    g.colour = colour;
    return g;
}

// A library of a few tracks on disk-less rows; the page's snapshot names two albums "Hits".
struct StatsPageRig
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    WebViewStatsComponent page;

    StatsPageRig()
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (lib.database->upsertTracks ({ korvotest::libraryTrack ("/m/a.flac", "Ann", "Hits", "Rock"), korvotest::libraryTrack ("/m/b.flac", "Bob", "Hits", "Pop") }));
        lib.rebuildSummaries();
        page.library = &lib;
        page.data.albums.add (statsAlbum ("Hits", "Ann"), statsAlbum ("Hits", "Bob"), statsAlbum ("Other", "Ann"));
        page.data.artists.add (statsArtist ("Ann"), statsArtist ("Bob"));
        page.data.genres.add (statsGenre ("Rock"), statsGenre ("Pop"));
    }
};

struct ShippedAssetsLoaded
{
    ShippedAssetsLoaded() { AssetsManager::getInstance().load(); }
};

// The rig for the real page in the web helper, which draws with the shipped assets (loaded before
// the page is made), and what the page's calls reached, written down by the test's callbacks.
struct RealStatsPageRig : ShippedAssetsLoaded, StatsPageRig
{
    juce::StringArray got;

    std::tuple<WebViewStatsComponent&, juce::StringArray&> pageAndCalls() { return { page, got }; }
};

// The page in a window of its own, and the answers of scripts run in it.
struct StatsWindow
{
    WebViewStatsComponent& page;
    juce::DocumentWindow window { "Statistics", juce::Colours::black, 0, true };

    explicit StatsWindow (WebViewStatsComponent& p) : page (p)
    {
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (&page, false);
        window.centreWithSize (1200, 800);
        window.setVisible (true);
        page.setBounds (0, 0, 1200, 800);
    }
    ~StatsWindow() { window.clearContentComponent(); }

    juce::String evaluate (const juce::String& script)
    {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        page.getBrowser()->evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult res) { result = res; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        return result.has_value() && result->getResult() != nullptr ? result->getResult()->toString() : juce::String ("<no answer>");
    }
    bool waitFor (const juce::String& script, const juce::String& expected)
    {
        juce::String last;
        const bool ok = korvotest::runMessageLoopUntil ([&] { return (last = evaluate (script)) == expected; }, 60000);
        EXPECT_TRUE (ok) << script << " gave " << last;
        return ok;
    }
};
} // namespace statspagetest


// Each page call reaches its callback with the item it names, one message-loop turn later.
TEST (StatsPage, NativesReachTheirCallbacksWithTheNamedItem)
{
    using namespace statspagetest;
    StatsPageRig r;
    juce::StringArray got;
    auto& p = r.page;
    p.onArtistClicked = [&] (const AllMusicArtistItem& a) { got.add ("artistClicked " + a.name); };
    p.onArtistPlay = [&] (const AllMusicArtistItem& a) { got.add ("artistPlay " + a.name); };
    p.onArtistTracksRequested = [&] (const AllMusicArtistItem& a) { got.add ("artistTracks " + a.name); };
    p.onAlbumClicked = [&] (const AllMusicAlbumItem& a) { got.add ("albumClicked " + a.name + "/" + a.artist); };
    p.onAlbumPlay = [&] (const AllMusicAlbumItem& a) { got.add ("albumPlay " + a.name + "/" + a.artist); };
    p.onAlbumTracksRequested = [&] (const AllMusicAlbumItem& a) { got.add ("albumTracks " + a.name + "/" + a.artist); };
    p.onGenreClicked = [&] (const AllMusicGenreItem& g) { got.add ("genre " + g.name); };
    p.onPlayTrackByPath = [&] (const juce::String& path) { got.add ("play " + path); };
    p.onTimeRangeChanged = [&] (int range) { got.add ("range " + juce::String (range)); };
    const auto options = p.makeOptions();

    struct Case
    {
        const char* native;
        juce::Array<juce::var> args;
        const char* expected;  // empty: no callback
        int rangeAfter = -1;
    };
    const Case cases[] = {
        { "onArtistClicked", { "Bob" }, "artistClicked Bob" },
        { "onArtistPlay", { "Ann" }, "artistPlay Ann" },
        { "getArtistTracks", { "Bob" }, "artistTracks Bob" },
        { "onArtistClicked", { "Nobody" }, "" },
        { "onArtistClicked", {}, "" },
        { "onAlbumClicked", { "Hits" }, "albumClicked Hits/Ann" },
        { "onAlbumClicked", { "Hits", "Bob" }, "albumClicked Hits/Bob" },
        { "onAlbumPlay", { "Hits", "Bob" }, "albumPlay Hits/Bob" },
        { "onAlbumPlay", { "Hits", "Cleo" }, "" },
        { "getAlbumTracks", { "Hits", "" }, "albumTracks Hits/Ann" },
        { "getAlbumTracks", { "Hits", "Bob" }, "albumTracks Hits/Bob" },
        { "onGenreClicked", { "Pop" }, "genre Pop" },
        { "onGenreClicked", { "pop" }, "" },
        { "onPlayTrackByPath", { "/m/b.flac" }, "play /m/b.flac" },
        { "onPlayTrackByPath", { "/etc/passwd" }, "" },
        { "onPlayTrackByPath", { "/m/../m/b.flac" }, "" },
        { "onTimeRangeChanged", { "1" }, "range 1", 1 },
        { "onTimeRangeChanged", { "week" }, "range 0", 0 },
        { "onTimeRangeChanged", { 7 }, "range 7", 7 },
        { "onTimeRangeChanged", {}, "", 7 },
    };
    korvotest::CapturingLogger log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.native) + " " + korvotest::json (c.args).toStdString());
        got.clear();
        const auto answer = korvotest::callNative (options, c.native, c.args);
        EXPECT_TRUE (answer.answered);
        EXPECT_TRUE (answer.value.isVoid());
        korvotest::runMessageLoopUntil ([] { return false; }, 30);  // the posted call runs
        EXPECT_EQ (got.joinIntoString ("|"), juce::String (c.expected));
        if (c.rangeAfter >= 0)
            EXPECT_EQ (p.timeRange, c.rangeAfter);
    }
    // The refused paths were logged, never played.
    EXPECT_TRUE (log.get().joinIntoString ("\n").contains ("/etc/passwd"));
}

// "/genre/<name>" answers a PNG icon held in memory; no name reaches a file.
TEST (StatsPage, GenreRouteAnswersPngIconsOnly)
{
    using namespace statspagetest;
    AssetsManager::getInstance().load();
    WebViewStatsComponent page;
    const auto options = page.makeOptions();
    const auto& provider = options.getResourceProvider();
    ASSERT_TRUE (provider != nullptr);

    struct Case
    {
        juce::String path;
        bool answered;
    };
    const Case cases[] = {
        { "/genre/Rock", true },
        { "/genre/Hip%20Hop", true },
        { "/genre/Unknown", true },
        { "/genre/../../../../etc/passwd", true },          // a name like any other: the unknown icon
        { "/genre/%2Fetc%2Fpasswd", true },
        { "/genre/" + juce::String::repeatedString ("x", 10240), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path.substring (0, 60).toStdString());
        const auto res = provider (c.path);
        ASSERT_EQ (res.has_value(), c.answered);
        if (! res.has_value())
            continue;
        EXPECT_EQ (res->mimeType, "image/png");
        EXPECT_EQ (res->file, juce::File());
        ASSERT_GT (res->data.size(), 8u);
        EXPECT_EQ ((unsigned char) res->data[1], 'P');  // \x89PNG
        const auto image = juce::ImageFileFormat::loadFrom (res->data.data(), res->data.size());
        EXPECT_TRUE (image.isValid());
    }
    // The page's own files are served; paths that leave its folder are not.
    EXPECT_TRUE (provider ("/js/main.js").has_value());
    EXPECT_FALSE (provider ("/../nowplaying/index.html").has_value());
    EXPECT_FALSE (provider ("/%2E%2E/nowplaying/index.html").has_value());
}

TEST (StatsPage, DataJsonOfAnEmptySnapshot)
{
    using namespace statspagetest;
    WebViewStatsComponent page;
    const auto text = page.buildDataJson ({});
    EXPECT_EQ (text,
               "{\"timeRange\": 2, \"totalHours\": 0.0, \"statCards\": [], \"activityCards\": [], \"activityChartTitle\": \"\", "
               "\"activityValues\": [], \"activityLabels\": [], \"listeningStreak\": 0, \"todayCompletionRate\": 0.0, "
               "\"weekCompletionRate\": 0.0, \"totalTracks\": 0, \"totalArtists\": 0, \"totalGenres\": 0, \"totalFavorites\": 0, "
               "\"totalPlaylists\": 0, \"mostPlayedTracks\": [], \"recentlyPlayedTracks\": [], \"timePeriods\": {\"lateNight\": "
               "{\"label\": \"\", \"hours\": 0.0, \"trackCount\": 0, \"percentage\": 0.0}, \"morning\": {\"label\": \"\", \"hours\": 0.0, "
               "\"trackCount\": 0, \"percentage\": 0.0}, \"afternoon\": {\"label\": \"\", \"hours\": 0.0, \"trackCount\": 0, "
               "\"percentage\": 0.0}, \"evening\": {\"label\": \"\", \"hours\": 0.0, \"trackCount\": 0, \"percentage\": 0.0}}, "
               "\"artists\": [], \"albums\": [], \"hourlyDistribution\": [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
               "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0], \"moodRadar\": {\"happy\": 0.0, \"calm\": 0.0, \"sad\": 0.0, "
               "\"excited\": 0.0, \"healing\": 0.0}, \"tasteHistory\": {\"hasEnoughData\": false}, \"genres\": [], \"moodDays\": [], "
               "\"totalLibraryDuration\": \"\", \"avgTrackDuration\": \"\", \"topGenreToday\": \"\", \"topArtistToday\": \"\", "
               "\"topAlbumToday\": \"\", \"topGenreWeek\": \"\", \"topArtistWeek\": \"\", \"topAlbumWeek\": \"\", "
               "\"completionRateToday\": 0.0, \"completionRateWeek\": 0.0, \"listeningHabit\": \"\", \"audioQualityProfile\": \"\", "
               "\"diversityScore\": 0.0, \"qualityBreakdown\": [], \"formatBreakdown\": [], \"eraDistribution\": []}");
}

TEST (StatsPage, DataJsonOfAFullSnapshotCutsListsAndKeepsTheLibraryTotal)
{
    using namespace statspagetest;
    AssetsManager::getInstance().load();
    WebViewStatsComponent page;
    page.timeRange = 0;
    AllMusicSharedData s;
    s.totalTracks = 20000;
    for (int i = 0; i < 25; ++i)
    {
        auto a = statsArtist ("Artist " + juce::String (i));
        a.coverKey = i == 0 ? "" : "k" + juce::String (i);
        s.artists.add (a);
        s.albums.add (statsAlbum ("Album " + juce::String (i), "Artist " + juce::String (i), i == 1 ? "" : "c" + juce::String (i)));
        AllMusicTrackItem t (korvotest::libraryTrack ("/m/" + juce::String (i) + ".flac", "A", "B", "Rock"), "3:00");
        t.file.coverArtCacheKey = i == 0 ? "" : "t" + juce::String (i);
        s.mostPlayedTracks.add (t);
    }
    for (auto* name : { "Rock Music", "?!;", "Jazz", "Pop", "Classical", "Electronic", "Folk", "Metal", "Blues" })
        s.genres.add (statsGenre (name, juce::Colour (0x00000010u)));
    s.genres.getReference (0).tracks.add (AllMusicTrackItem (korvotest::libraryTrack ("/m/g.flac", "A", "B", "Rock"), "3:00"));
    s.genres.getReference (0).tracks.getReference (0).file.coverArtCacheKey = "gk";
    s.statCards.add ({ "Tracks", "20000", juce::String::charToString (0x1F3B5), juce::Colour (0xff007accu) });
    s.activityValues = { 60.0, 0.0, 90.5 };
    s.activityLabels = { "Mon", "Tue", "Wed" };
    s.qualityBreakdown.add ({ "Lossless", 3, 0.75, juce::Colour (0xff34c759u) });

    const auto text = page.buildDataJson (s);
    const auto v = juce::JSON::parse (text);
    auto* root = v.getDynamicObject();
    ASSERT_NE (root, nullptr);
    juce::StringArray keys;
    for (auto& p : root->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys.size(), 41);
    EXPECT_EQ (keys.joinIntoString (","),
               "timeRange,totalHours,statCards,activityCards,activityChartTitle,activityValues,activityLabels,listeningStreak,"
               "todayCompletionRate,weekCompletionRate,totalTracks,totalArtists,totalGenres,totalFavorites,totalPlaylists,"
               "mostPlayedTracks,recentlyPlayedTracks,timePeriods,artists,albums,hourlyDistribution,moodRadar,tasteHistory,genres,"
               "moodDays,totalLibraryDuration,avgTrackDuration,topGenreToday,topArtistToday,topAlbumToday,topGenreWeek,"
               "topArtistWeek,topAlbumWeek,completionRateToday,completionRateWeek,listeningHabit,audioQualityProfile,diversityScore,"
               "qualityBreakdown,formatBreakdown,eraDistribution");
    EXPECT_EQ ((int) v["timeRange"], 0);
    EXPECT_DOUBLE_EQ ((double) v["totalHours"], 150.5);
    EXPECT_EQ ((int) v["totalTracks"], 20000);  // the library's, not the length of a list
    EXPECT_EQ ((int) v["totalArtists"], 25);
    EXPECT_EQ ((int) v["totalGenres"], 9);
    EXPECT_EQ (v["artists"].size(), 10);
    EXPECT_EQ (v["albums"].size(), 10);
    EXPECT_EQ (v["mostPlayedTracks"].size(), 10);
    EXPECT_EQ (v["genres"].size(), 6);
    EXPECT_FALSE (v["artists"][0].hasProperty ("coverKey"));
    EXPECT_EQ (v["artists"][1]["coverKey"].toString(), "k1");
    EXPECT_FALSE (v["albums"][1].hasProperty ("coverKey"));
    EXPECT_EQ (v["albums"][0]["album"].toString(), "Album 0");
    EXPECT_FALSE (v["mostPlayedTracks"][0].hasProperty ("coverKey"));
    EXPECT_EQ (v["mostPlayedTracks"][1]["coverKey"].toString(), "t1");
    EXPECT_EQ (v["mostPlayedTracks"][1]["filePath"].toString(), "/m/1.flac");
    EXPECT_EQ (v["genres"][0]["accent"].toString(), "10");  // no alpha, blue 0x10
    EXPECT_EQ (v["genres"][0]["coverKey"].toString(), "gk");
    EXPECT_EQ (v["genres"][0]["genreIcon"].toString(), "Rock");  // "music" is skipped
    EXPECT_FALSE (v["genres"][1].hasProperty ("genreIcon"));  // punctuation only
    EXPECT_FALSE (v["genres"][1].hasProperty ("coverKey"));
    EXPECT_EQ (v["statCards"][0]["accent"].toString(), "ff007acc");
    // Characters beyond the basic plane travel as a surrogate pair, as JavaScript reads them.
    EXPECT_TRUE (text.contains ("\"icon\": \"\\ud83c\\udfb5\"")) << text.substring (0, 300);
    EXPECT_EQ (v["qualityBreakdown"][0]["colour"].toString(), "ff34c759");
    EXPECT_EQ (v["hourlyDistribution"].size(), 24);
    EXPECT_EQ (korvotest::json (v["tasteHistory"]), "{\"hasEnoughData\": false}");
}

// "tasteHistory" is the engine's collector's trend object as it stands; without an engine the
// page is told there is not enough data.
// The page's six genres are those heard most in its period (plays, then seconds heard); genres
// not heard follow in the library's order.
TEST (StatsPage, DataJsonListsTheGenresHeardMostFirst)
{
    using namespace statspagetest;
    AssetsManager::getInstance().load();
    WebViewStatsComponent page;
    struct Genre { const char* name; int plays; double seconds; };
    const Genre genres[] = { { "Rock", 0, 0 }, { "Pop", 2, 10 }, { "Jazz", 2, 30 }, { "Folk", 1, 5 },
                             { "Metal", 0, 0 }, { "Blues", 0, 0 }, { "Soul", 0, 0 }, { "Funk", 3, 1 } };
    AllMusicSharedData s;
    for (const auto& g : genres)
    {
        auto item = statsGenre (g.name);
        item.periodPlays = g.plays;
        item.periodSeconds = g.seconds;
        s.genres.add (item);
    }
    const auto v = juce::JSON::parse (page.buildDataJson (s));
    juce::StringArray got;
    for (int i = 0; i < v["genres"].size(); ++i)
        got.add (v["genres"][i]["name"].toString() + ":" + v["genres"][i]["playCount"].toString());
    EXPECT_EQ (got.joinIntoString ("|"), "Funk:3|Jazz:2|Pop:2|Folk:1|Rock:0|Metal:0");
    EXPECT_EQ ((int) v["totalGenres"], 8);
}

TEST (StatsPage, TasteHistoryIsTheCollectorsTrendObject)
{
    struct Collector : ListeningSignalCollector
    {
        juce::var trends;
        juce::var buildTrendAnalysisJson() const override { return trends; }
    };
    struct Engine : AIRecommendationEngine
    {
        Engine() { signalCollector = std::make_unique<Collector>(); }
    };
    Engine engine;
    auto trend = juce::JSON::parse ("{\"hasEnoughData\": true, \"currentLabel\": \"Last 14 days\", \"rangeDays\": 56, "
                                    "\"genreTrends\": [{\"genre\": \"Jazz\", \"deltaPP\": 12.5}]}");
    static_cast<Collector&> (*engine.signalCollector).trends = trend;

    WebViewStatsComponent page;
    EXPECT_EQ (korvotest::json (juce::JSON::parse (page.buildDataJson ({}))["tasteHistory"]), "{\"hasEnoughData\": false}");
    page.recommendationEngine = &engine;
    const auto v = juce::JSON::parse (page.buildDataJson ({}));
    EXPECT_EQ (korvotest::json (v["tasteHistory"]), korvotest::json (trend));
    EXPECT_EQ (v.getDynamicObject()->getProperties().size(), 41);
}

TEST (StatsPage, DetailRecordsForAlbumAndArtist)
{
    using namespace statspagetest;
    auto t = korvotest::libraryTrack ("/m/a.flac", "Ann", "Hits", "Rock");
    auto covered = korvotest::libraryTrack ("/m/b.flac", "Ann", "Hits", "Rock");
    covered.coverArtCacheKey = "ck";
    auto a = statsArtist ("Ann");
    const auto artistJson = juce::JSON::parse (WebViewStatsComponent::buildDetailJson (a, { t, covered }));
    EXPECT_EQ (artistJson["type"].toString(), "artist");
    EXPECT_EQ (artistJson["subtitle"].toString(), juce::String::fromUTF8 ("1 track \xc2\xb7 1 album"));
    auto busy = statsArtist ("Ann", 2);
    busy.albumCount = 3;
    EXPECT_EQ (juce::JSON::parse (WebViewStatsComponent::buildDetailJson (busy, { t, covered }))["subtitle"].toString(),
               juce::String::fromUTF8 ("2 tracks \xc2\xb7 3 albums"));
    EXPECT_FALSE (artistJson.hasProperty ("coverKey"));
    ASSERT_EQ (artistJson["tracks"].size(), 2);
    EXPECT_FALSE (artistJson["tracks"][0].hasProperty ("coverKey"));
    EXPECT_EQ (artistJson["tracks"][1]["coverKey"].toString(), "ck");
    EXPECT_EQ (artistJson["tracks"][0]["duration"].toString(), "3:00");

    const auto albumJson = juce::JSON::parse (WebViewStatsComponent::buildDetailJson (statsAlbum ("Hits", "Ann", "cov"), { t }));
    EXPECT_EQ (albumJson["type"].toString(), "album");
    EXPECT_EQ (albumJson["title"].toString(), "Hits");
    EXPECT_EQ (albumJson["subtitle"].toString(), "Ann");
    EXPECT_EQ (albumJson["coverKey"].toString(), "cov");
}

// Builds run on a worker; of two quick requests only the newer one is installed.
TEST (StatsPage, WorkerBuildKeepsOnlyTheNewestRequest)
{
    using namespace statspagetest;
    StatsPageRig r;
    int installs = 0;
    r.page.onDataInstalled = [&] { ++installs; };
    r.page.timeRange = 2;
    r.page.rebuild();
    r.page.timeRange = 0;
    r.page.rebuild();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return installs > 0 && ! r.page.isBuilding(); }, 30000));
    korvotest::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (installs, 1);
    EXPECT_TRUE (r.page.data.isBuilt);
    EXPECT_EQ (r.page.data.activityValues.size(), 7);  // the week's chart
    EXPECT_EQ (r.page.data.totalTracks, 2);
}

// The real page in the web helper: it draws what updateStats sends, its clicks reach the host,
// and the refresh timer leaves a hidden page alone.
TEST (StatsPage, RealPageDrawsTheDataAndSendsItsClicks)
{
    if (! statspagetest::statsPageHasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    statspagetest::RealStatsPageRig r;
    auto [page, got] = r.pageAndCalls();
    page.onTimeRangeChanged = [&] (int range) { got.add ("range " + juce::String (range)); page.rebuild(); };
    page.onAlbumTracksRequested = [&] (const AllMusicAlbumItem& a)
    {
        got.add ("albumTracks " + a.name + "/" + a.artist);
        page.showDetail (WebViewStatsComponent::buildDetailJson (a, r.lib.getTracksByAlbum (a.name, a.artist, TrackSortMode::Default, 100)));
    };
    page.onPlayTrackByPath = [&] (const juce::String& path) { got.add ("play " + path); };
    int refreshes = 0;
    page.onRefreshRequested = [&] { ++refreshes; };

    statspagetest::StatsWindow shown (page);
    ASSERT_NE (page.getBrowser(), nullptr);
    // Bob's "Hits" heard twice, Ann's once: the page lists what was heard, most heard first. Each
    // is a start (what the page counts) and the listening recorded when it was left.
    PlaybackHistory starts;
    starts.setDatabase (r.lib.database.get());
    const std::pair<const char*, double> heard[] = { { "/m/b.flac", 120.0 }, { "/m/b.flac", 120.0 }, { "/m/a.flac", 60.0 } };
    for (auto [path, seconds] : heard)
    {
        MusicFile track;
        ASSERT_TRUE (r.lib.findFileByPath (path, track));
        starts.recordPlay (track);
        r.lib.recordListeningEvent (path, seconds, 180);
    }
    r.lib.recordListeningEvent ("/m/a.flac", 0, 180);  // a quit with Ann's track restored: no play
    page.rebuild();

    const auto evaluate = [&shown] (const juce::String& script) { return shown.evaluate (script); };
    const auto waitFor = [&shown] (const juce::String& script, const juce::String& expected) { return shown.waitFor (script, expected); };

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page.pageReady && page.data.isBuilt; }, 90000));
    ASSERT_TRUE (waitFor ("document.getElementById('page').dataset.state", "ready"));
    EXPECT_TRUE (waitFor ("String(document.querySelectorAll('#statCards .card').length)", "8"));
    EXPECT_TRUE (waitFor ("document.querySelector('#statCards .card .value').textContent", "2"));
    EXPECT_TRUE (waitFor ("String(document.querySelectorAll('#albums li').length)", "2"));
    EXPECT_TRUE (waitFor ("[...document.querySelectorAll('#albums li')].map(li => li.querySelector('.sub').textContent + ' ' "
                          "+ li.querySelector('.side').textContent).join('|')", "Bob 2 plays|Ann 1 play"));
    EXPECT_TRUE (waitFor ("document.querySelector('#ranges button.active').dataset.range", "2"));
    // The year's months come January first and stay in that order.
    const auto ticks = juce::String ("[...document.querySelectorAll('#activityChart .tick')].map(t => t.textContent).join('|')");
    EXPECT_TRUE (waitFor (ticks, page.data.activityLabels.joinIntoString ("|")));
    EXPECT_TRUE (page.data.activityLabels[0] == TRANS ("Jan"));

    // The week button: the host stores the range, rebuilds and the page shows a 7-bar chart.
    evaluate ("document.querySelector('#ranges button[data-range=\"0\"]').click(); 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return got.contains ("range 0"); }, 30000));
    EXPECT_TRUE (waitFor ("String(document.querySelectorAll('#activityChart .bar').length)", "7"));
    // The data runs from today back; the chart puts today on the right.
    juce::StringArray oldestFirst;
    for (int i = page.data.activityLabels.size(); --i >= 0;)
        oldestFirst.add (page.data.activityLabels[i]);
    ASSERT_EQ (oldestFirst.size(), 7);
    EXPECT_TRUE (waitFor (ticks, oldestFirst.joinIntoString ("|")));
    EXPECT_TRUE (waitFor ("document.querySelector('#ranges button.active').dataset.range", "0"));

    // An album row of Bob's "Hits" asks for that album and shows its tracks.
    evaluate ("[...document.querySelectorAll('#albums li')].find(li => li.querySelector('.sub').textContent === 'Bob').click(); 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return got.contains ("albumTracks Hits/Bob"); }, 30000));
    EXPECT_TRUE (waitFor ("document.getElementById('detail').hidden ? 'hidden' : document.querySelector('#detailTracks li').dataset.path", "/m/b.flac"));

    // A path the page makes up plays nothing; a listed one plays.
    evaluate ("korvo.call('onPlayTrackByPath', '/tmp/not-in-library.flac'); 0");
    evaluate ("document.querySelector('#detailTracks li').click(); 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return got.contains ("play /m/b.flac"); }, 30000));
    EXPECT_FALSE (got.joinIntoString ("|").contains ("not-in-library"));

    // A rebuild that gives what the page shows sends nothing (the periodic refresh would redraw
    // the whole page); the same data asked for by a range click is sent, as the page waits for it.
    evaluate ("window.__updates = 0; { const shown = window.updateStats; window.updateStats = (d) => { ++__updates; shown(d); }; } 0");
    int installed = 0;
    page.onDataInstalled = [&] { ++installed; };
    page.rebuild();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return installed == 1; }, 30000));
    EXPECT_EQ (evaluate ("String(__updates)"), "0");
    evaluate ("document.querySelector('#ranges button[data-range=\"0\"]').click(); 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return installed == 2; }, 30000));
    EXPECT_TRUE (waitFor ("String(__updates) + ' ' + document.getElementById('page').dataset.state", "1 ready"));

    // The refresh timer asks only while the page shows.
    page.timerCallback();
    EXPECT_EQ (refreshes, 1);
    page.setVisible (false);
    page.timerCallback();
    EXPECT_EQ (refreshes, 1);

}

// Every listed genre shows a picture: its icon, else a cover, else the unknown-genre icon when
// the cover does not load; counts read "1 track" for one.
TEST (StatsPage, RealPageShowsAPictureForEveryGenre)
{
    using namespace statspagetest;
    if (! statsPageHasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    RealStatsPageRig r;
    auto& page = r.page;
    StatsWindow shown (page);
    ASSERT_NE (page.getBrowser(), nullptr);

    const auto evaluate = [&shown] (const juce::String& script) { return shown.evaluate (script); };
    const auto waitFor = [&shown] (const juce::String& script, const juce::String& expected) { return shown.waitFor (script, expected); };
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page.pageReady; }, 90000));
    ASSERT_TRUE (waitFor ("document.getElementById('page').dataset.state", "ready"));

    struct Genre { const char* name; int plays; const char* coverKey; };
    const Genre genres[] = {
        { "Rock", 3, "" },                 // an icon
        { "Rap/Hip Hop", 2, "" },          // an icon of two words, the name with a slash
        { "Folk", 2, "no-such-cover" },    // no icon, a cover that is not there
        { "Ambient", 1, "" },              // no icon, no cover
        { "Polka", 0, "" },                // not heard in the period: not a top genre
    };
    AllMusicSharedData data;
    for (const auto& g : genres)
    {
        auto item = statsGenre (g.name);
        item.periodPlays = g.plays;
        if (*g.coverKey != 0)
        {
            item.tracks.add (AllMusicTrackItem (korvotest::libraryTrack ("/m/f.flac", "A", "B", g.name), "3:00"));
            item.tracks.getReference (0).file.coverArtCacheKey = g.coverKey;
        }
        data.genres.add (item);
    }
    evaluate ("updateStats(" + page.buildDataJson (data) + "); 0");

    EXPECT_TRUE (waitFor ("[...document.querySelectorAll('#genres .genre .sub')].map(s => s.textContent).join('|')",
                          "3" + TRANS (" plays") + "|2" + TRANS (" plays") + "|2" + TRANS (" plays") + "|1" + TRANS (" play")));
    // Each picture has loaded, none is the broken-image mark.
    EXPECT_TRUE (waitFor ("[...document.querySelectorAll('#genres img')].map(i => i.complete && i.naturalWidth > 0 ? 'ok' : 'broken').join('|')",
                          "ok|ok|ok|ok"));
    EXPECT_TRUE (waitFor ("[...document.querySelectorAll('#genres img')].map(i => decodeURI(new URL(i.src).pathname)).join('|')",
                          "/genre/Rock|/genre/Hip-Hop|/genre/Unknown|/genre/Unknown"));
}

// The page's rows and genre tiles work from the keyboard as from the mouse: each takes focus and
// answers Enter and Space, a row's play button takes focus too, a detail card opened from the
// keyboard takes the focus and gives it back when Escape closes it, and an update of the page
// leaves the focus where it was.
TEST (StatsPage, RealPageRowsAndGenresWorkFromTheKeyboard)
{
    if (! statspagetest::statsPageHasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    statspagetest::RealStatsPageRig r;
    auto [page, got] = r.pageAndCalls();
    page.onPlayTrackByPath = [&] (const juce::String& path) { got.add ("play " + path); };
    page.onGenreClicked = [&] (const AllMusicGenreItem& g) { got.add ("genre " + g.name); };
    page.onArtistPlay = [&] (const AllMusicArtistItem& a) { got.add ("artistPlay " + a.name); };
    page.onArtistTracksRequested = [&] (const AllMusicArtistItem& a)
    {
        got.add ("artistTracks " + a.name);
        page.showDetail (WebViewStatsComponent::buildDetailJson (a, r.lib.getTracksByArtist (a.name, TrackSortMode::Default, 100)));
    };
    page.onAlbumTracksRequested = [&] (const AllMusicAlbumItem& a) { got.add ("albumTracks " + a.name + "/" + a.artist); };
    statspagetest::StatsWindow shown (page);
    ASSERT_NE (page.getBrowser(), nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page.pageReady; }, 90000));

    AllMusicSharedData data;
    MusicFile track;
    ASSERT_TRUE (r.lib.findFileByPath ("/m/a.flac", track));
    data.mostPlayedTracks.add (AllMusicTrackItem (track, "3:00"));
    data.recentlyPlayedTracks.add (AllMusicTrackItem (track, "3:00"));
    MusicFile second;
    ASSERT_TRUE (r.lib.findFileByPath ("/m/b.flac", second));
    data.mostPlayedTracks.add (AllMusicTrackItem (second, "3:00"));
    data.artists = page.data.artists;
    data.albums = page.data.albums;
    data.genres = page.data.genres;
    for (auto& a : data.artists)
        a.playCount = 2;
    for (auto& a : data.albums)
        a.playCount = 2;
    for (auto& g : data.genres)
        g.periodPlays = 2;
    page.data = data;
    page.injectData (page.data);
    ASSERT_TRUE (shown.waitFor ("String(document.querySelectorAll('#genres .genre').length)", "2"));

    const auto press = [&] (const juce::String& target, const char* key)
    {
        return shown.evaluate ("(() => { const n = " + target + "; if (!n) return 'missing'; n.focus(); const focused = document.activeElement === n;"
                               " n.dispatchEvent(new KeyboardEvent('keydown', { key: " + juce::JSON::toString (key) + ", bubbles: true, cancelable: true }));"
                               " return String(focused); })()");
    };
    struct Case { const char* target; const char* key; juce::String reached; };
    const Case cases[] = {
        { "document.querySelector('#mostPlayed li')", "Enter", "play /m/a.flac" },
        { "document.querySelector('#recentlyPlayed li')", " ", "play /m/a.flac" },
        { "document.querySelector('#genres .genre')", "Enter", "genre Rock" },
        { "document.querySelector('#albums li')", " ", "albumTracks Hits/Ann" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        got.clear();
        EXPECT_EQ (press (c.target, c.key), "true") << "it takes no focus";
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return got.contains (c.reached); }, 10000)) << got.joinIntoString ("|");
    }

    // The keyboard reaches an artist row's play button; a key meant for that button is not taken
    // for the row.
    const juce::String artistRow ("document.querySelector('#artists li')");
    const juce::String playOfRow (artistRow + ".querySelector('.play')");
    got.clear();
    EXPECT_EQ (press (playOfRow, "Enter"), "true");
    shown.evaluate (playOfRow + ".click(); 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return got.contains ("artistPlay Ann"); }, 10000));
    EXPECT_EQ (got.joinIntoString ("|"), "artistPlay Ann");

    // Enter on the artist row opens its card with the focus in it; Escape gives the focus back.
    got.clear();
    EXPECT_EQ (press (artistRow, "Enter"), "true");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return got.contains ("artistTracks Ann"); }, 10000));
    EXPECT_TRUE (shown.waitFor ("document.getElementById('detail').hidden ? 'hidden' : document.activeElement.id", "detailPlay"));
    shown.evaluate ("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); 0");
    EXPECT_TRUE (shown.waitFor ("String(document.getElementById('detail').hidden) + ' ' + (document.activeElement === " + artistRow + ")", "true true"));

    // The lists drawn anew by an update (the refresh while music plays) keep the keyboard on the
    // same row, or on the same row's play button.
    const juce::String secondTrack ("document.querySelectorAll('#mostPlayed li')[1]");
    for (const auto& focused : { secondTrack, playOfRow })
    {
        SCOPED_TRACE (focused);
        ASSERT_EQ (shown.evaluate ("(() => { const n = " + focused + "; n.focus(); return String(document.activeElement === n); })()"), "true");
        page.data.statCards.add ({ "Update", juce::String (page.data.statCards.size()), "x", juce::Colours::red });
        page.injectData (page.data);
        const auto cards = juce::String (page.data.statCards.size());
        EXPECT_TRUE (shown.waitFor ("String(document.querySelectorAll('#statCards .card').length) + ' ' + (document.activeElement === " + focused + ")",
                                    cards + " true"));
    }
}
