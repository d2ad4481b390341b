// TheAudioDB client: search terms and ranking, the disk cache and its table of empty searches,
// parsing, and the client against a loopback fake (bad answers, images, teardown).

#include "Core/OnlineFake.h"
#include "Online/AudioDbClient.h"
#include "UI/AllMusic/AllMusicArtistDetailBanner.h"
#include "UI/AllMusic/BannerMetadataSource.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "Utils/HttpClient.h"
#include "Utils/SharedSettings.h"

#include <gtest/gtest.h>

using korvotest::OnlineFake;
using korvotest::runMessageLoopUntil;

namespace audiodbtest
{
// Reduces records to their names, so one comparison checks both order and content and a failure
// prints the names.
juce::StringArray artistNames (const juce::Array<AudioDbClient::ArtistInfo>& list)
{
    juce::StringArray out;
    for (const auto& a : list)
        out.add (a.strArtist);
    return out;
}

// The artist may be left out because the album selection cases pass an empty artist and go by
// title alone.
AudioDbClient::AlbumInfo album (const char* title, const char* artist = "")
{
    AudioDbClient::AlbumInfo a;
    a.strAlbum = title;
    a.strArtist = artist;
    return a;
}

AudioDbClient::TrackInfo track (const char* title, const char* artist)
{
    AudioDbClient::TrackInfo t;
    t.strTrack = title;
    t.strArtist = artist;
    return t;
}

// Names are pasted in without JSON escaping, so they must hold no quote or backslash. Each record
// gets the id "1", which the album lookup by artist id relies on.
std::string artistsJson (std::initializer_list<const char*> names)
{
    std::string out = R"({"artists":[)";
    bool first = true;
    for (auto* n : names)
    {
        out += std::string (first ? "" : ",") + R"({"idArtist":"1","strArtist":")" + n + R"(","strBiography":"Bio of )" + n + R"("})";
        first = false;
    }
    return out + "]}";
}

// The temporary Graphics ends with its statement, so the drawing is finished before the image is
// encoded. The string is built with an explicit size because PNG data contains zero bytes.
std::string pngBytes (int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics (image).fillAll (juce::Colours::orange);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return std::string ((const char*) out.getData(), out.getDataSize());
}

// Waits for a search's one callback and fails the test on a second one.
template <typename Record>
struct Answer
{
    // Counts callbacks instead of keeping a flag, so a test can go on pumping messages and then
    // check that exactly one came.
    int calls = 0;
    juce::Array<Record> result;
    // The lambda keeps a plain pointer to this object, so the Answer must stay alive and in place
    // for as long as its callback can still run.
    std::function<void (const juce::Array<Record>&)> callback()
    {
        return [this] (const juce::Array<Record>& r) { ++calls; result = r; };
    }
    // Pumps the message loop instead of blocking, since a callback delivered through that loop
    // could not arrive while the thread slept. The result tells whether an answer came in time.
    bool wait (int ms = 20000) { return runMessageLoopUntil ([this] { return calls > 0; }, ms); }
};

// Writes to the application settings shared by the whole process, so a test that changes the
// language has to set it back. Without a user settings file it does nothing.
void setLanguage (int value)
{
    if (auto* s = SharedSettings::getAppProperties().getUserSettings())
        s->setValue ("language", value);
}

juce::File cacheDir() { return AudioDbClient::getCacheDirectory(); }

// The cache directory is the same for all clients, so what one test leaves there could answer
// another test's search without a request. That is why tests clear it before they start as well as
// at the end.
void clearCache() { cacheDir().deleteRecursively(); }
} // namespace audiodbtest

using namespace audiodbtest;

TEST (AudioDbMatching, CleaningNormalisingAndScores)
{
    struct Case { const char* in; const char* out; };
    // An artist name is cut at a joining word or sign, or at a bracket that follows a space; case
    // does not matter, as "WITH" shows. "Artist(Live)" has no space before the bracket and stays
    // whole, and a slash, comma or plus does not split a name.
    for (const auto& c : std::vector<Case> { { "Daft Punk feat. Pharrell Williams", "Daft Punk" }, { "Simon & Garfunkel", "Simon" },
                                             { "Earth, Wind & Fire", "Earth, Wind" }, { "Nick Cave WITH the Bad Seeds", "Nick Cave" },
                                             { "Prince (2)", "Prince" }, { "AC/DC", "AC/DC" }, { "Florence + the Machine", "Florence + the Machine" },
                                             { "Artist(Live)", "Artist(Live)" }, { "", "" } })
        EXPECT_EQ (cleanArtistName (juce::CharPointer_UTF8 (c.in)), juce::String (c.out)) << c.in;
    // Release names are cut at a spaced bracket or a spaced dash, so "Song [Live] - Edit" becomes
    // "Song", while the bare hyphen in "Hello-World" is part of the name.
    for (const auto& c : std::vector<Case> { { "Abbey Road (Remastered)", "Abbey Road" }, { "Thriller - 25th Anniversary", "Thriller" },
                                             { "Song [Live] - Edit", "Song" }, { "Hello-World", "Hello-World" } })
        EXPECT_EQ (cleanReleaseName (c.in), juce::String (c.out)) << c.in;
    // Matching is stricter than cleaning: the text is lowercased and cut at a bracket even without
    // a space before it. A title that is all bracket, such as "(Untitled)", becomes empty.
    for (const auto& c : std::vector<Case> { { "The Beatles (UK)", "the beatles" }, { "Help![Remix]", "help!" }, { "(Untitled)", "" } })
        EXPECT_EQ (normaliseForMatch (c.in), juce::String (c.out)) << c.in;

    // Lower is better: 0 for equal after normalising, 1 when the candidate contains the wanted
    // text, 2 otherwise. Containment counts one way only, so "Abbey" against "abbey road" scores
    // 2. An empty wanted text is contained in everything and gives 1, unless the candidate is
    // empty too.
    EXPECT_EQ (matchScore ("Abbey Road (Remastered 2009)", "abbey road"), 0);
    EXPECT_EQ (matchScore ("Abbey Road Sessions", "abbey road"), 1);
    EXPECT_EQ (matchScore ("Abbey", "abbey road"), 2);
    EXPECT_EQ (matchScore ("Anything", ""), 1);
    EXPECT_EQ (matchScore ("", ""), 0);
}

TEST (AudioDbMatching, RankingKeepsServiceOrderOnTies)
{
    juce::Array<AudioDbClient::ArtistInfo> artists;
    // "Queen" scores 0 and moves to the front. The other two both contain "queen" and score 1, so
    // they must keep the order in which the service sent them; an unstable sort could swap them.
    for (auto* n : { "Queens of the Stone Age", "Queen", "Queen + Adam Lambert" })
    {
        AudioDbClient::ArtistInfo a;
        a.strArtist = n;
        artists.add (a);
    }
    auto ranked = artists;
    rankArtists (ranked, "Queen");
    EXPECT_EQ (artistNames (ranked), juce::StringArray ({ "Queen", "Queens of the Stone Age", "Queen + Adam Lambert" }));
    auto unchanged = artists;
    // "(Live)" normalises to nothing, which gives no ground for preferring one name, so the order
    // must stay as it was.
    rankArtists (unchanged, "(Live)");
    EXPECT_EQ (artistNames (unchanged), artistNames (artists));

    juce::Array<AudioDbClient::TrackInfo> tracks { track ("Yesterday", "Someone Else"), track ("Yesterday Once More", "The Beatles"),
                                                   track ("Yesterday (Remastered)", "The Beatles") };
    // The artist weighs in besides the title. "Yesterday" by "Someone Else" has an exact title but
    // the wrong artist, and ends up behind "Yesterday Once More", whose title only contains the
    // wanted one but whose artist is right.
    rankTracks (tracks, "Yesterday", "The Beatles");
    EXPECT_EQ (tracks[0].strTrack, "Yesterday (Remastered)");
    EXPECT_EQ (tracks[1].strTrack, "Yesterday Once More");
    EXPECT_EQ (tracks[2].strArtist, "Someone Else");

    juce::Array<AudioDbClient::AlbumInfo> albums { album ("Thriller"), album ("Thriller 25"), album ("Bad"), album ("(Untitled)") };
    // Albums are filtered as well as sorted: "Bad" does not contain "thriller" and is removed.
    // "(Untitled)" has an empty normalised title and is kept, but in last place.
    selectAlbums (albums, "", "Thriller", "Thriller");
    ASSERT_EQ (albums.size(), 3);
    EXPECT_EQ (albums[2].strAlbum, "(Untitled)");

    // The last two arguments are the title as asked for and its cleaned form. "Thriller" lets both
    // editions through the filter, and the full title then lifts the special edition above the
    // plain album that came first.
    juce::Array<AudioDbClient::AlbumInfo> editions { album ("Thriller"), album ("Thriller - Special Edition") };
    selectAlbums (editions, "", "Thriller - Special Edition", "Thriller");
    EXPECT_EQ (editions[0].strAlbum, "Thriller - Special Edition");

    juce::Array<AudioDbClient::AlbumInfo> all { album ("A"), album ("B") };
    // Without a title there is nothing to filter by, so all of the artist's albums stay.
    selectAlbums (all, "", "", "");
    EXPECT_EQ (all.size(), 2);
}

TEST (AudioDbCache, KeysAgesAndTheEmptyTable)
{
    clearCache();
    // The key ignores case and outer spaces. The number is spelled out because keys name the files
    // on disk: a change in how they are computed would leave stored answers unreachable.
    EXPECT_EQ (AudioDbClient::createCacheKey ("artist", " ABBA "), "12543460810895451956");
    EXPECT_EQ (AudioDbClient::createCacheKey ("artist", "abba"), "12543460810895451956");
    // Spaces and underscores count as the same character in a key.
    EXPECT_EQ (AudioDbClient::createCacheKey ("x", "a b"), AudioDbClient::createCacheKey ("x", "a_b"));

    // Answers: kept 30 days, a zero-byte file is dropped.
    AudioDbClient::writeToDiskCache ("k1", "{\"a\":1}\n");
    const auto file = cacheDir().getChildFile ("k1.json");
    // Text is stored with "\r\n" line ends, so the single "\n" passed in comes back longer by one
    // character.
    EXPECT_EQ (file.loadFileAsString(), "{\"a\":1}\r\n");
    const auto now = juce::Time::getCurrentTime().toMilliseconds();
    // The age is taken from the file's modification time. 2592000000 ms is 30 days of 86400000 ms;
    // the 60 seconds of slack keep the file fresh even if the test runs slowly.
    file.setLastModificationTime (juce::Time (now - 2592000000LL + 60000));
    EXPECT_TRUE (AudioDbClient::readFromDiskCache ("k1").isNotEmpty());
    file.setLastModificationTime (juce::Time (now - 2592000000LL - 1000));
    EXPECT_TRUE (AudioDbClient::readFromDiskCache ("k1").isEmpty());
    // Reading an expired answer also deletes its file.
    EXPECT_FALSE (file.exists());
    cacheDir().getChildFile ("k2.json").create();
    EXPECT_TRUE (AudioDbClient::readFromDiskCache ("k2").isEmpty());
    EXPECT_FALSE (cacheDir().getChildFile ("k2.json").exists());

    // The table: 7-day edge, damaged lines, first line of a key wins.
    const auto tableFile = cacheDir().getChildFile ("null_responses.txt");
    // The table counts in seconds, unlike the milliseconds used for answers above. 604800 is 7
    // days, so "fresh" has 30 seconds left and "stale" is 31 seconds past the limit.
    const auto nowS = juce::Time::currentTimeMillis() / 1000;
    tableFile.replaceWithText ("fresh " + juce::String (nowS - 604800 + 30) + "\r\n"
                               "stale " + juce::String (nowS - 604801 - 30) + "\n"
                               "garbled abc\r\n"
                               "lonely\r\n"
                               "twice " + juce::String (nowS) + "\r\n"
                               "twice 0\r\n");
    {
        // An empty base address is enough here, since the table is used without any request. The
        // inner scope destroys the client before the file is read, so anything saved during
        // teardown is covered too.
        AudioDbClient client ("");
        EXPECT_FALSE (client.isSearchEmptyCached (""));
        EXPECT_TRUE (client.isSearchEmptyCached ("fresh"));
        EXPECT_FALSE (client.isSearchEmptyCached ("stale"));
        EXPECT_FALSE (client.isSearchEmptyCached ("garbled"));
        EXPECT_FALSE (client.isSearchEmptyCached ("lonely"));
        // The second line for this key has time 0, which expired long ago; if it replaced the
        // first, the key would not be found.
        EXPECT_TRUE (client.isSearchEmptyCached ("twice"));
        client.markSearchEmpty ("added");
        EXPECT_TRUE (client.isSearchEmptyCached ("added"));
    }
    const auto written = tableFile.loadFileAsString();
    EXPECT_TRUE (written.contains ("added "));
    // Expired entries are not carried over when the table is written again, which keeps it from
    // growing without end.
    EXPECT_FALSE (written.contains ("stale"));
    EXPECT_TRUE (written.endsWith ("\r\n"));

    // A client that only lost expired entries and ended empty leaves the file alone.
    tableFile.replaceWithText ("old 5\r\n");
    {
        AudioDbClient client ("");
        EXPECT_FALSE (client.isSearchEmptyCached ("old"));
    }
    EXPECT_EQ (tableFile.loadFileAsString(), "old 5\r\n");
    clearCache();
}

TEST (AudioDbParsing, RecordsLanguagesAndWrongShapes)
{
    // Three of the five entries survive: the one without a name and the bare 7 are skipped, while
    // the numeric name 12 is accepted and becomes the text "12".
    const juce::String bio = R"({"artists":[{"strArtist":"A","strBiography":"base","strBiographyDE":"deutsch","strBiographyEN":"english"},
                                            {"strArtist":"B","strBiography":null,"strBiographyEN":"english"},
                                            {"strBiography":"no name"}, 7, {"strArtist":12}]})";
    struct Case { int language; const char* first; const char* second; };
    // Setting 8 takes the DE text, the other two the base text. The second artist has a null base
    // and no DE text, so all three settings fall back to the English one.
    for (const auto& c : std::vector<Case> { { 8, "deutsch", "english" }, { 4, "base", "english" }, { 0, "base", "english" } })
    {
        setLanguage (c.language);
        const auto artists = AudioDbClient::parseArtistResponse (bio);
        // The size is asserted, not just expected, because the next lines index into the array.
        ASSERT_EQ (artists.size(), 3) << c.language;
        EXPECT_EQ (artists[0].strBiography, c.first);
        EXPECT_EQ (artists[1].strBiography, c.second);
        EXPECT_EQ (artists[2].strArtist, "12");
    }
    // The setting outlives this test, so it goes back to 0 for those that follow.
    setLanguage (0);

    const auto albums = AudioDbClient::parseAlbumResponse (R"({"album":[{"strAlbum":"X","strAlbumThumbHQ":null,"strAlbumCDart":"http://cd"}]})");
    ASSERT_EQ (albums.size(), 1);
    // With no large cover given, the field falls back to the CD picture, so a caller needs to look
    // at one field only.
    EXPECT_EQ (albums[0].strAlbumThumbHQ, "http://cd");

    // These are wrong at different levels: no text, a list at the root, null or an object in place
    // of the list, no JSON, and a name that is itself a list. Each must give an empty array.
    for (const char* bad : { "", "[{\"strArtist\":\"A\"}]", "{\"artists\":null}", "{\"artists\":{\"strArtist\":\"A\"}}", "not json",
                             "{\"artists\":[{\"strArtist\":[1,2]}]}" })
        EXPECT_TRUE (AudioDbClient::parseArtistResponse (bad).isEmpty()) << bad;
    // A recursive parser goes one call deeper for each bracket, so 100000 of them would exhaust
    // the stack unless the depth is limited before parsing.
    EXPECT_TRUE (AudioDbClient::parseArtistResponse ("{\"artists\":" + juce::String::repeatedString ("[", 100000)).isEmpty());
}

TEST (AudioDbClientOnline, SearchStagesCandidatesAndRequests)
{
    clearCache();
    OnlineFake fake;
    // Only the exact name "Queen" gets records, so "Queen (Live)" comes back empty and forces the
    // second stage. The exact match is sent last to show that the client ranks the answer.
    fake.route ("/api/v1/json/2/search.php", [] (const httplib::Request& req, httplib::Response& res)
    {
        res.set_content (req.get_param_value ("s") == "Queen" ? artistsJson ({ "Queen + Adam Lambert", "Queen" }) : R"({"artists":null})",
                         "application/json");
    });
    fake.route ("/api/v1/json/2/searchalbum.php", [] (const httplib::Request& req, httplib::Response& res)
    {
        // A request with both artist and title finds nothing, which pushes the client on to its
        // next, wider album query.
        if (req.has_param ("a") && req.has_param ("s"))
            res.set_content (R"({"album":null})", "application/json");
        else
            res.set_content (R"({"album":[{"strAlbum":"Bad","strArtist":"MJ"},{"strAlbum":"Thriller 25","strArtist":"MJ"}]})", "application/json");
    });
    AudioDbClient client (fake.url() + "/api/v1/json/2");

    Answer<AudioDbClient::ArtistInfo> blank;
    // A name of spaces only is answered without a request, yet the callback still comes, so a
    // caller waiting for it is not left hanging.
    client.searchArtistAsync ("   ", blank.callback());
    ASSERT_TRUE (blank.wait());
    EXPECT_TRUE (blank.result.isEmpty());
    EXPECT_TRUE (fake.requests().empty());

    Answer<AudioDbClient::ArtistInfo> live;
    client.searchArtistAsync ("Queen (Live)", live.callback());
    ASSERT_TRUE (live.wait());
    ASSERT_EQ (live.result.size(), 2);
    EXPECT_EQ (live.result[0].strArtist, "Queen");
    auto log = fake.requests();
    // Two requests show the stages in order: first the name as typed, then, after the empty
    // answer, the cleaned name.
    ASSERT_EQ (log.size(), 2u);
    EXPECT_EQ (log[0].param ("s"), "Queen (Live)");
    EXPECT_EQ (log[1].param ("s"), "Queen");
    EXPECT_EQ (log[0].header ("User-Agent"), "KorvoPlayer/1.0");
    EXPECT_EQ (log[0].header ("Accept"), "application/json");

    // Now cached and marked: no request at all the second time.
    Answer<AudioDbClient::ArtistInfo> again;
    // The lower-case spelling gives the same keys. The first stage is skipped because its empty
    // result is in the table, and the second is read from the stored answer.
    client.searchArtistAsync ("queen (live)", again.callback());
    ASSERT_TRUE (again.wait());
    EXPECT_EQ (again.result.size(), 2);
    EXPECT_EQ (fake.requests().size(), 2u);

    // "album": null for artist and title: the artist's albums next, filtered by the title.
    Answer<AudioDbClient::AlbumInfo> albums;
    client.searchAlbumAsync ("MJ", "Thriller (Deluxe)", albums.callback());
    ASSERT_TRUE (albums.wait());
    // The title is cleaned to "Thriller" for matching: "Thriller 25" contains it and stays, "Bad"
    // is filtered out.
    ASSERT_EQ (albums.result.size(), 1);
    EXPECT_EQ (albums.result[0].strAlbum, "Thriller 25");

    Answer<AudioDbClient::TrackInfo> noTitle;
    const auto before = fake.requests().size();
    // A track search needs a title; with only an artist it answers empty and sends nothing.
    client.searchTrackAsync ("Queen", "", noTitle.callback());
    ASSERT_TRUE (noTitle.wait());
    EXPECT_TRUE (noTitle.result.isEmpty());
    EXPECT_EQ (fake.requests().size(), before);

    // Names arrive as written, whatever their script.
    Answer<AudioDbClient::ArtistInfo> exotic;
    // Mixes a quote, a backslash and UTF-8 sequences of two, three and four bytes, so a slip in
    // URL encoding or a detour through a narrower character set would change the name.
    const juce::String name (juce::CharPointer_UTF8 ("Bj\xc3\xb6rk \"\\ \xe5\xae\x87\xe5\xa4\x9a\xe7\x94\xb0 \xf0\x9f\x8e\xb5"));
    client.searchArtistAsync (name, exotic.callback());
    ASSERT_TRUE (exotic.wait());
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (fake.requests().back().param ("s").c_str())), name);
    clearCache();
}

TEST (AudioDbClientOnline, BadAnswersGiveEmptyAndMarkNothing)
{
    OnlineFake fake;
    fake.badAnswers ("/search.php");
    fake.json ("/bad/types/search.php", R"({"artists":"yes"})");
    // The brackets are balanced, so this is well-formed JSON that can only be refused for its
    // depth.
    fake.json ("/bad/deep/search.php", std::string (100000, '[') + std::string (100000, ']'));

    // marksEmpty tells whether the search is remembered as having no results. Only a readable
    // answer may do that: if a failed request did, a short outage would hide an artist for the 7
    // days such an entry lasts.
    struct Case { const char* what; juce::String base; bool marksEmpty; };
    const std::vector<Case> cases {
        { "status 0", "http://127.0.0.1:" + juce::String (NetUtil::findFreeLocalPort()) + "/x", false },
        { "404", fake.url() + "/bad/404", false },
        { "429", fake.url() + "/bad/429", false },
        { "503", fake.url() + "/bad/503", false },
        { "empty 200", fake.url() + "/bad/empty", false },
        { "not JSON", fake.url() + "/bad/garbage", false },
        { "40 MB body", fake.url() + "/bad/big", false },
        { "100,000-deep nesting", fake.url() + "/bad/deep", false },
        { "redirect loop", fake.url() + "/bad/loop", false },
        { "truncated body", fake.url() + "/bad/cut", false },
        { "wrong types, valid JSON", fake.url() + "/bad/types", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clearCache();
        {
            AudioDbClient client (c.base);
            Answer<AudioDbClient::ArtistInfo> answer;
            // The wait is inside the measured call because the download runs in the background;
            // measuring only the start of the search would miss the memory it takes.
            const auto growth = korvotest::peakGrowth ([&]
            {
                client.searchArtistAsync ("Nobody", answer.callback());
                answer.wait (30000);
            });
            // The condition is never true, so this pumps messages for the full 50 ms and gives a
            // wrong second callback time to arrive before the count is checked.
            runMessageLoopUntil ([] { return false; }, 50);
            EXPECT_EQ (answer.calls, 1);
            EXPECT_TRUE (answer.result.isEmpty());
            EXPECT_EQ (client.isSearchEmptyCached (AudioDbClient::createCacheKey ("artist", "Nobody")), c.marksEmpty);
            if (juce::String (c.what) == "40 MB body")
            {
                std::cout << "[ figure ] TheAudioDB, 40 MB answer: peak RSS growth " << growth / 1048576.0 << " MB" << std::endl;
                // 32 MB lies well above the 8 MB cap, leaving room for buffers, and below the 40
                // MB body, so holding the whole body would fail the test.
                EXPECT_LT (growth, 32 * 1048576) << "the 8 MB cap did not hold";
            }
        }
        // Checked after the client is gone, so a table written during teardown counts too. No
        // answer file may exist in any case, even for the readable answer with the wrong types.
        EXPECT_EQ (cacheDir().getChildFile ("null_responses.txt").existsAsFile(), c.marksEmpty);
        EXPECT_FALSE (cacheDir().getChildFile (AudioDbClient::createCacheKey ("artist", "Nobody") + ".json").exists());
    }
    clearCache();
}

// A stored answer damaged on disk (here cut short) is dropped and the service asked again: kept,
// it stood in for the answer for a month, and the banners showed none of the artist's pictures
// or albums. The banners' own source is asked, pointed at the fake as the player finds it.
TEST (AudioDbClientOnline, DamagedStoredAnswersAreDroppedAndAskedAgain)
{
    clearCache();
    OnlineFake fake;
    fake.json ("/api/v1/json/2/search.php", artistsJson ({ "AC/DC" }));
    fake.json ("/api/v1/json/2/album.php", R"({"album":[{"idAlbum":"5","strAlbum":"Back in Black","strArtist":"AC/DC"}]})");
    // Set before the source is created, so the address is in place whenever the source reads it,
    // and kept until the end of the test.
    korvotest::ScopedEnv address ("KORVO_AUDIODB_BASE_URL", fake.url() + "/api/v1/json/2");
    // Cut in the middle of the name. The files are new and not empty, so neither the age limit nor
    // the zero-byte rule removes them; only failing to parse can show the damage.
    const juce::String damaged = R"({"artists":[{"idArtist":"1","strArtist":"AC)";
    // These kinds and values must be the ones the source builds its keys from; otherwise the
    // damaged files would never be read and the test would prove nothing.
    const auto artistFile = cacheDir().getChildFile (AudioDbClient::createCacheKey ("artist", "AC/DC") + ".json");
    const auto albumsFile = cacheDir().getChildFile (AudioDbClient::createCacheKey ("albums_by_artist", "1") + ".json");
    ASSERT_TRUE (artistFile.replaceWithText (damaged));
    ASSERT_TRUE (albumsFile.replaceWithText (damaged));

    auto source = BannerMetadataSource::makeOnline (false);
    for (int round = 0; round < 2; ++round)
    {
        Answer<AudioDbClient::ArtistInfo> artists;
        source->searchArtist ("AC/DC", artists.callback());
        ASSERT_TRUE (artists.wait());
        ASSERT_EQ (artists.result.size(), 1) << round;
        EXPECT_EQ (artists.result[0].strArtist, "AC/DC");

        Answer<AudioDbClient::AlbumInfo> albums;
        source->albumsByArtistId ("1", albums.callback());
        ASSERT_TRUE (albums.wait());
        ASSERT_EQ (albums.result.size(), 1) << round;
        EXPECT_EQ (albums.result[0].strAlbum, "Back in Black");

        // The good answers took the damaged ones' places, so the second round asks nothing.
        EXPECT_EQ (fake.requests().size(), 2u) << round;
    }
    // The files themselves are checked as well, since the request count alone does not show what
    // was stored.
    EXPECT_TRUE (artistFile.loadFileAsString().contains ("\"strArtist\":\"AC/DC\""));
    EXPECT_TRUE (albumsFile.loadFileAsString().contains ("Back in Black"));
    clearCache();
}

// A hostile answer's megabyte-long texts arrive cut to a length a page lays out at once: whole,
// the artist banner's biography froze the window for seconds and took hundreds of megabytes.
TEST (AudioDbClientOnline, OverlongTextsArriveCut)
{
    clearCache();
    std::string words;
    while (words.size() < 2u * 1024 * 1024)
        words += "word ";
    OnlineFake fake;
    // Only the English field is sent, so the text reaches strBiography through the language
    // fallback and has to be cut on that path too.
    fake.json ("/api/v1/json/2/search.php", R"({"artists":[{"idArtist":"1","strArtist":"Long","strBiographyEN":")" + words + R"("}]})");
    korvotest::ScopedEnv address ("KORVO_AUDIODB_BASE_URL", fake.url() + "/api/v1/json/2");
    AllMusicArtistDetailBanner banner;
    banner.setSize (1400, 380);
    banner.searchAndShowArtist ("Long");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! banner.getArtists().isEmpty(); }, 30000));
    const auto shown = banner.getArtists()[0].strBiography;
    // The start must be intact: the text is shortened at its end, not dropped or replaced.
    EXPECT_TRUE (shown.startsWith ("word word "));
    EXPECT_LE (shown.length(), 40000);

    // Every text of every record kind, names included.
    const juce::String longText (words);
    struct Case { const char* what; juce::String text; std::function<juce::String (const juce::String&)> field; };
    // Each row carries a whole answer and a function that parses it and picks one field, so albums
    // and tracks are checked without a server.
    const std::vector<Case> cases {
        { "album description", R"({"album":[{"strAlbum":"A","strDescriptionEN":")" + longText + R"("}]})",
          [] (const juce::String& t) { return AudioDbClient::parseAlbumResponse (t)[0].strDescription; } },
        { "album name", R"({"album":[{"strAlbum":")" + longText + R"("}]})",
          [] (const juce::String& t) { return AudioDbClient::parseAlbumResponse (t)[0].strAlbum; } },
        { "track description", R"({"track":[{"strTrack":"T","strDescription":")" + longText + R"("}]})",
          [] (const juce::String& t) { return AudioDbClient::parseTrackResponse (t)[0].strDescription; } },
    };
    for (const auto& c : cases)
    {
        const auto text = c.field (c.text);
        EXPECT_TRUE (text.startsWith ("word word ")) << c.what;
        EXPECT_LE (text.length(), 40000) << c.what;
    }
    clearCache();
}

// Pictures far bigger than a page shows arrive fitted into 2048 pixels a side, downloaded or from
// the cache: kept whole, one artist's pictures from a hostile server held gigabytes.
TEST (AudioDbClientOnline, BigPicturesArriveFitted)
{
    clearCache();
    OnlineFake fake;
    const auto big = pngBytes (6000, 3000);
    // The handler keeps its own copy of the bytes, because big is destroyed before the fake that
    // may still serve them.
    fake.route ("/big.png", [big] (const httplib::Request&, httplib::Response& res) { res.set_content (big, "image/png"); });
    korvotest::ScopedEnv address ("KORVO_AUDIODB_BASE_URL", fake.url() + "/api/v1/json/2");
    const auto cachedUrl = fake.url() + "/cached-before.png";
    // The full-size picture is put straight into the cache and the fake has no route for its
    // address, so a valid image for it can only come from the cache file.
    ASSERT_TRUE (AudioDbClient::getImageCacheFile (cachedUrl).replaceWithData (big.data(), big.size()));

    auto source = BannerMetadataSource::makeOnline (false);
    for (const auto& url : { fake.url() + "/big.png", cachedUrl })
    {
        SCOPED_TRACE (url);
        juce::Image got;
        int calls = 0;
        source->downloadImage (url, [&] (const juce::Image& i) { got = i; ++calls; }, 0);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return calls > 0; }, 30000));
        // 6000x3000 is scaled by 2048/6000, which gives 2048x1024: the longer side meets the limit
        // and the proportions hold.
        EXPECT_EQ (got.getWidth(), 2048);
        EXPECT_EQ (got.getHeight(), 1024);
    }
    clearCache();
}

TEST (AudioDbClientOnline, SwitchedOffAnswersEmptyAtOnce)
{
    // An empty base address switches the lookups off. The callback still comes, and since no
    // network is involved the wait can be short.
    AudioDbClient client ("");
    Answer<AudioDbClient::AlbumInfo> answer;
    client.searchAlbumAsync ("A", "B", answer.callback());
    ASSERT_TRUE (answer.wait (2000));
    EXPECT_TRUE (answer.result.isEmpty());
}

TEST (AudioDbClientOnline, ImagesCacheAbandonAndBadBytes)
{
    clearCache();
    OnlineFake fake;
    const auto png = pngBytes (40, 20);
    fake.route ("/img.png", [png] (const httplib::Request&, httplib::Response& res)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100)); // both jobs overlap
        res.set_content (png, "image/png");
    });
    fake.route ("/junk.jpg", [] (const httplib::Request&, httplib::Response& res) { res.set_content ("not an image", "image/jpeg"); });
    fake.route ("/half.png", [png] (const httplib::Request&, httplib::Response& res)
    {
        res.set_content (png.substr (0, png.size() / 2), "image/png");
    });

    // Two clients fetch one image at once: one whole JPEG in the cache, no temporary left.
    {
        AudioDbClient a (fake.url()), b (fake.url());
        int done = 0;
        juce::Image first, second;
        a.downloadImageAsync (fake.url() + "/img.png", [&] (const juce::Image& i) { first = i; ++done; });
        b.downloadImageAsync (fake.url() + "/img.png", [&] (const juce::Image& i) { second = i; ++done; });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return done == 2; }, 20000));
        EXPECT_EQ (first.getWidth(), 40);
        EXPECT_EQ (second.getHeight(), 20);
    }
    // The cached file is a JPEG although the address ends in ".png": pictures are encoded again
    // before they are stored, so the file's content counts, not its name.
    const auto cached = AudioDbClient::getImageCacheFile (fake.url() + "/img.png");
    const auto decoded = juce::ImageFileFormat::loadFrom (cached);
    EXPECT_EQ (decoded.getWidth(), 40);
    EXPECT_TRUE (juce::JPEGImageFormat().canUnderstand (*cached.createInputStream()));
    // A single file in the directory shows that both downloads ended in the same place and that no
    // partly written file stayed behind.
    EXPECT_EQ (cached.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    AudioDbClient client (fake.url());
    struct Case { const char* what; juce::String url; bool valid; };
    for (const auto& c : std::vector<Case> { { "served from the cache", fake.url() + "/img.png", true }, { "empty URL", "", false },
                                             { "not an image", fake.url() + "/junk.jpg", false },
                                             { "truncated image", fake.url() + "/half.png", false },
                                             { "404", fake.url() + "/none.png", false } })
    {
        SCOPED_TRACE (c.what);
        int calls = 0;
        juce::Image got;
        client.downloadImageAsync (c.url, [&] (const juce::Image& i) { got = i; ++calls; });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return calls > 0; }, 20000));
        EXPECT_EQ (got.isValid(), c.valid);
        // A failed picture must leave no cache file, or later calls would find that file instead
        // of asking the server again.
        if (! c.valid && c.url.isNotEmpty())
            EXPECT_FALSE (AudioDbClient::getImageCacheFile (c.url).exists());
    }
    // One request from each of the two clients above; the case served from the cache added none.
    EXPECT_EQ (fake.requestCount ("/img.png"), 2u);

    // A zero-byte cache file is dropped and the image fetched again.
    AudioDbClient::getImageCacheFile (fake.url() + "/img.png").replaceWithText ("");
    juce::Image refetched;
    client.downloadImageAsync (fake.url() + "/img.png", [&] (const juce::Image& i) { refetched = i; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return refetched.isValid(); }, 20000));
    EXPECT_EQ (fake.requestCount ("/img.png"), 3u);

    // An abandoned generation never calls back; token 0 always runs.
    client.downloadGeneration = 4;
    // The generation is now 4, so the download with token 3 belongs to an older one and its
    // callback is dropped, even though the picture is already cached.
    int stale = 0, current = 0;
    client.downloadImageAsync (fake.url() + "/img.png", [&] (const juce::Image&) { ++stale; }, 3);
    client.downloadImageAsync (fake.url() + "/img.png", [&] (const juce::Image&) { ++current; }, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return current > 0; }, 20000));
    // A callback that must not come cannot be waited for, so the loop runs another 100 ms after
    // the valid one to let a late one show itself.
    runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (stale, 0);
    clearCache();
}

TEST (AudioDbClientOnline, TeardownWithAStalledRequestIsPromptAndSilent)
{
    clearCache();
    OnlineFake fake;
    fake.stall ("/s/search.php");
    // Declared outside the block because the callbacks refer to it and the loop is pumped again
    // after the client is gone.
    int calls = 0;
    double took = 0;
    {
        auto client = std::make_unique<AudioDbClient> (fake.url() + "/s");
        // More searches than the client runs at once, each with its own name, so teardown meets
        // requests in progress as well as jobs still queued.
        for (int i = 0; i < 7; ++i)
            client->searchArtistAsync ("Stall " + juce::String (i), [&] (const juce::Array<AudioDbClient::ArtistInfo>&) { ++calls; });
        // Waits until two requests have reached the server; destroying the client earlier might
        // only drop jobs that had not started, and the abort would go untested.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return fake.requests().size() >= 2; }, 10000));
        const double start = juce::Time::getMillisecondCounterHiRes();
        client.reset();
        took = juce::Time::getMillisecondCounterHiRes() - start;
    }
    // Gives a callback posted before or during teardown time to be delivered, so that the count of
    // 0 below means something.
    runMessageLoopUntil ([] { return false; }, 200);
    std::cout << "[ figure ] AudioDbClient teardown with 2 stalled requests and 5 queued jobs: " << took << " ms" << std::endl;
    // Without the abort the pool would wait out the 2 s job limit and then the request's own
    // time-outs.
    EXPECT_LT (took, 1500.0);
    EXPECT_EQ (calls, 0);
    clearCache();
}
