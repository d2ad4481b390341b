// The statistics page as it shows names: names longer than any of its boxes stay inside their
// panel or card (the page never scrolls sideways), and the profile names a top once.
#include "WebTestSupport.h"
#include "UI/Statistics/WebViewStatsComponent.h"
#include "Utils/AssetsManager.h"

namespace statslongtexttest
{
juce::String longName (const juce::String& start)
{
    return start + " That Goes On And On Forever Progressive Atmospheric Post Something Else Entirely";
}

// What the page's script gave, or a mark when it gave nothing.
juce::String evaluateIn (WebViewStatsComponent& page, const juce::String& script)
{
    std::optional<korvo::WebBrowserComponent::EvaluationResult> result;
    page.getBrowser()->evaluateJavascript (script, [&] (korvo::WebBrowserComponent::EvaluationResult r) { result = r; });
    korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
    return result.has_value() && result->getResult() != nullptr ? result->getResult()->toString() : juce::String ("<no answer>");
}
// The real statistics page in a window of its own, ready.
struct ShownStatsPage
{
    bool ready() { return page.getBrowser() != nullptr && korvotest::runMessageLoopUntil ([&] { return page.pageReady; }, 90000); }

    bool assetsLoaded = (AssetsManager::getInstance().load(), true); // before the page is made
    WebViewStatsComponent page;
    korvotest::ComponentWindow inWindow { page, { 1200, 800 }, "Statistics" };
};
} // namespace statslongtexttest


TEST (StatsPageLongText, LongNamesStayInsideTheirBoxes)
{
    using namespace statslongtexttest;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    ShownStatsPage statistics;
    ASSERT_TRUE (statistics.ready());
    auto& page = statistics.page;

    // Each place a name is shown, each with a name no box can hold.
    AllMusicSharedData data;
    AllMusicGenreItem genre;
    genre.name = longName ("An Extremely Long Genre Name");
    genre.trackCount = 1;
    genre.periodPlays = 1;
    genre.colour = juce::Colour (0xff112233);
    data.genres.add (genre);
    AllMusicArtistItem artist;
    artist.name = longName ("An Artist");
    artist.trackCount = artist.albumCount = artist.playCount = 1;
    data.artists.add (artist);
    AllMusicAlbumItem album;
    album.name = longName ("An Album");
    album.artist = artist.name;
    album.playCount = 1;
    data.albums.add (album);
    AllMusicTrackItem track (korvotest::libraryTrack ("/m/long.flac", artist.name, album.name, genre.name), "3:00");
    track.title = longName ("A Title");
    data.mostPlayedTracks.add (track);
    data.recentlyPlayedTracks.add (track);
    data.topGenreToday = data.topGenreWeek = genre.name;
    data.topArtistToday = data.topArtistWeek = artist.name;
    data.topAlbumToday = data.topAlbumWeek = album.name;
    data.activityCards.add ({ TRANS ("TopGenre"), genre.name, TRANS ("Today"), juce::Colour (0xff00aa00) });
    data.formatBreakdown.add ({ longName ("A Format"), 1, 1.0 });
    data.isBuilt = true;
    evaluateIn (page, "updateStats(" + page.buildDataJson (data) + "); 0");

    const juce::String drawn ("String(document.querySelectorAll('#genres .genre').length + document.querySelectorAll('#artists li').length)");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return evaluateIn (page, drawn) == "2"; }, 60000));

    // Every element that sticks out past the right edge of the panel or card it is in.
    const auto outside = evaluateIn (page, R"js(
        [...document.querySelectorAll('.panel *, .card *')].filter((e) => {
            const box = e.closest('.card') || e.closest('.panel');
            return e.getClientRects().length > 0 && e.getBoundingClientRect().right > box.getBoundingClientRect().right + 0.5;
        }).map((e) => (e.className || e.tagName) + ' in ' + ((e.closest('.card') || e.closest('.panel')).querySelector('h2') || {}).textContent).join('|'))js");
    EXPECT_EQ (outside, juce::String());
    EXPECT_EQ (evaluateIn (page, "String(document.documentElement.scrollWidth > document.documentElement.clientWidth)"), juce::String ("false"));
}

// The profile names today's and this week's top artist, genre and album: one name when both are
// the same, both when they differ.
TEST (StatsPageProfile, NamesATopThatIsTheSameTodayAndThisWeekOnce)
{
    using namespace statslongtexttest;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    ShownStatsPage statistics;
    ASSERT_TRUE (statistics.ready());
    auto& page = statistics.page;

    AllMusicSharedData data;
    data.topArtistToday = data.topArtistWeek = "Trio Band";
    data.topGenreToday = "Jazz";
    data.topGenreWeek = "Rock";
    data.topAlbumWeek = "Blue Hours";
    data.isBuilt = true;
    evaluateIn (page, "updateStats(" + page.buildDataJson (data) + "); 0");
    const juce::String facts ("[...document.querySelectorAll('#profile dd')].map((d) => d.textContent).filter((t) => /Trio|Jazz|Rock|Blue/.test(t)).join('|')");
    juce::String shown;
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return (shown = evaluateIn (page, facts)) == "Trio Band|Jazz / Rock|Blue Hours"; }, 60000)) << shown;
}
