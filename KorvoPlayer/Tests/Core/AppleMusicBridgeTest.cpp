/*
 * Drives the TBMusicKit exports and the web API code beneath them against an HTTP fake, and checks
 * both the JSON given to the callback and the requests the fake recorded. The fixture resets the
 * shared provider and artwork caches, points a WebApiConfig at the fake and publishes it. A test
 * then sets canned routes and runs an export through call(), which pumps the message loop until
 * receive() has filled a Slot. Answers arrive through that loop, so a test that blocked its thread
 * without pumping would wait in vain. The plain TEST cases check the JSON writer, URL builder,
 * resource mapping and artwork rules directly, without a fake.
 */
#include <gtest/gtest.h>

#include "Core/AppleMusicFake.h"
#include "Online/AppleMusicArtwork.h"
#include "Online/MusicKitProvider.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "Utils/FileOnlyLogger.h"

#include <thread>

using namespace korvo::applemusic;
using korvotest::AppleMusicFake;

namespace
{
// The two tokens share no common text, so a search for one cannot hit the other. The log test also
// looks for "Bearer DEV", so this one has to keep its first three letters for that check to mean
// something.
const char* devToken = "DEV-TOKEN-7f3a9c";
const char* userToken = "USER-TOKEN-51d2e8";

// Raised by the test thread while it is inside an export and copied by receive(), which shows up a
// callback made before the export has returned. Being thread_local, it reads false on other
// threads; a callback from one of those is caught by onMessageThread instead.
thread_local bool insideExport = false;

// What one callback leaves behind. Its address travels as the ctx pointer, so a Slot must stay at
// the same place, alive, for as long as an answer may still come.
struct Slot
{
    // A count and not a flag, so that a second answer to the same call shows as 2. It is also the
    // signal that the plain fields below may be read.
    std::atomic<int> answers { 0 };
    std::string text;
    bool onMessageThread = false;
    bool duringExport = false;
    double answeredMs = 0;
};

// The callback handed to the exports. It records the text, the thread and the time, and leaves the
// checking to the test, because it runs from inside the message loop.
void receive (const char* json, void* ctx)
{
    auto* slot = static_cast<Slot*> (ctx);
    slot->text = json;
    slot->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    slot->duringExport = insideExport;
    slot->answeredMs = juce::Time::getMillisecondCounterHiRes();
    // Must stay behind the writes above: waiting code polls this atomic and then reads the plain
    // fields, so a count that rose earlier could let it read a half-filled slot.
    ++slot->answers;
    // The callback has to release the string it was given. slot->text already holds a copy, so
    // json is not touched after this.
    TBMusicKitFreeString (json);
}

// gtest builds a new object of this type for each test, so the fake and cfg start fresh, while the
// provider and the artwork caches are process-wide and need the reset in SetUp().
struct AppleMusicBridge : ::testing::Test
{
    AppleMusicFake fake;
    // A working copy for the test to edit. The provider sees a change after useConfig() has been
    // called again, not before; a few tests also pass cfg straight to a function.
    WebApiConfig cfg;

    void SetUp() override
    {
        // Both resets come before the new config. A cover left in the caches by an earlier test
        // would be served without a request and spoil the request counts that the tests compare.
        MusicKitProvider::shared().restartForTests();
        clearArtworkCachesForTests();
        cfg.baseUrl = fake.apiBase();
        cfg.developerToken = devToken;
        cfg.userToken = userToken;
        cfg.itunesSearchBaseUrl = fake.itunesBase();
        useConfig();
        // Catalog paths carry the store id, and the routes in the tests are written for "us". When
        // the storefront cannot be learned the code falls back to upper-case "US", and its catalog
        // requests then go to /v1/catalog/US/ instead.
        fake.answer ("GET /v1/me/storefront", 200, R"({"data":[{"id":"us","type":"storefronts","attributes":{"name":"United States"}}]})");
    }

    // Publishes the current cfg. The lambda holds its own copy, so later edits do not leak into a
    // running test, and the provider, which outlives the fixture, keeps no reference to it.
    void useConfig()
    {
        auto copy = cfg;
        MusicKitProvider::shared().setConfigSource ([copy] { return copy; });
    }

    // Calls the export, then runs the message loop until it answered.
    double lastAnswerMs = 0; // from the export call to the answer

    // The checks are EXPECT and not ASSERT because gtest's fatal assertions return without a value
    // and so do not compile in a function that returns a string. After a time-out the test
    // therefore goes on with the text the slot has, which is empty.
    std::string call (const std::function<void (TBMusicKitCallback, void*)>& exportCall)
    {
        Slot slot;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Covers just the export itself. The message loop below runs on this same thread, so with
        // the flag still raised there, properly queued answers would look as if they had come from
        // inside the export.
        insideExport = true;
        exportCall (receive, &slot);
        insideExport = false;
        // The 20 seconds are a ceiling for a stuck call and not a delay: the loop ends as soon as
        // the count leaves zero.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return slot.answers.load() > 0; }, 20000));
        // A second answer would come through the same queue.
        korvotest::runMessageLoopUntil ([] { return false; }, 20);
        EXPECT_EQ (slot.answers.load(), 1);
        EXPECT_TRUE (slot.onMessageThread);
        EXPECT_FALSE (slot.duringExport);
        // Uses the time stamped in receive(), so the extra 20 ms of pumping above are not counted.
        // The 50 ms limit in the test without a developer token depends on that.
        lastAnswerMs = slot.answeredMs - start;
        return slot.text;
    }
};

// Builds one catalog song resource. The id is used twice, as "id" and at the end of the url, so
// song ("11", "One") yields a url ending in /s/11. The {w}x{h} in the artwork url is a template
// that the code under test fills in. extra lands inside "attributes" after the artwork, so it must
// start with a comma. Nothing is escaped: a quote or backslash in an argument would break the
// JSON.
std::string song (const char* id, const char* name, const char* extra = "")
{
    return std::string (R"({"id":")") + id + R"(","type":"songs","attributes":{"name":")" + name
           + R"(","artistName":"Ar","albumName":"Al","url":"https://music.example/s/)" + id
           + R"(","durationInMillis":1000,"artwork":{"url":"https://img.example/a/{w}x{h}bb.jpg"})" + extra + "}}";
}

using ExportCall = std::function<void (TBMusicKitCallback, void*)>;

// Every export that asks the service something, each called with small valid arguments.
std::vector<std::pair<const char*, ExportCall>> queryExports (const char* curatorKind)
{
    // The names are more than labels: EveryExportSurvivesBadBodies looks up its expected answers
    // by them and inserts another entry by position, so a new, renamed or moved export needs a
    // change there too. curatorKind is captured as a bare pointer and must outlive the list; the
    // callers pass string literals.
    return {
        { "search", [] (auto cb, auto c) { TBMusicKitSearch ("x", 1, cb, c); } },
        { "searchMulti", [] (auto cb, auto c) { TBMusicKitSearchMulti ("x", 1, cb, c); } },
        { "suggestions", [] (auto cb, auto c) { TBMusicKitSuggestions ("x", 1, cb, c); } },
        { "charts", [] (auto cb, auto c) { TBMusicKitCharts (1, cb, c); } },
        { "chartsMulti", [] (auto cb, auto c) { TBMusicKitChartsMulti (1, "1", cb, c); } },
        { "genres", [] (auto cb, auto c) { TBMusicKitGenres (1, cb, c); } },
        { "genreArtwork", [] (auto cb, auto c) { TBMusicKitGenreArtwork ("1", cb, c); } },
        { "albumDetail", [] (auto cb, auto c) { TBMusicKitAlbumDetail ("1", cb, c); } },
        { "artistDetail", [] (auto cb, auto c) { TBMusicKitArtistDetail ("1", cb, c); } },
        { "playlistDetail", [] (auto cb, auto c) { TBMusicKitPlaylistDetail ("1", cb, c); } },
        { "library", [] (auto cb, auto c) { TBMusicKitLibrary ("songs", 1, 0, "", cb, c); } },
        { "recommendations", [] (auto cb, auto c) { TBMusicKitRecommendations (1, cb, c); } },
        { "addToPlaylist", [] (auto cb, auto c) { TBMusicKitAddToPlaylist ("p.1", R"(["1"])", cb, c); } },
        { "addToLibrary", [] (auto cb, auto c) { TBMusicKitAddToLibrary ("songs", "1", cb, c); } },
        { "createPlaylist", [] (auto cb, auto c) { TBMusicKitCreatePlaylist ("n", "", R"(["1"])", cb, c); } },
        { "librarySearch", [] (auto cb, auto c) { TBMusicKitLibrarySearch ("x", 1, cb, c); } },
        { "songDetail", [] (auto cb, auto c) { TBMusicKitSongDetail ("1", cb, c); } },
        { "musicVideoDetail", [] (auto cb, auto c) { TBMusicKitMusicVideoDetail ("1", cb, c); } },
        { "stationDetail", [] (auto cb, auto c) { TBMusicKitStationDetail ("1", cb, c); } },
        { "curatorDetail", [curatorKind] (auto cb, auto c) { TBMusicKitCuratorDetail ("1", curatorKind, cb, c); } },
        { "recordLabelDetail", [] (auto cb, auto c) { TBMusicKitRecordLabelDetail ("1", cb, c); } },
        { "history", [] (auto cb, auto c) { TBMusicKitHistory ("", 1, cb, c); } },
        { "getRatings", [] (auto cb, auto c) { TBMusicKitGetRatings ("songs", R"(["1"])", cb, c); } },
        { "setRating", [] (auto cb, auto c) { TBMusicKitSetRating ("songs", "1", 1, cb, c); } },
    };
}
} // namespace

//==============================================================================
TEST (AppleMusicJson, WriterSortsKeysKeepsSlashesAndRefusesWhatJsonCannotHold)
{
    // The keys go in as zeta, alpha, mid and have to come out sorted. The slash in "a/b" stays
    // bare, although JSON would also allow it to be escaped, while the quote and the newline must
    // be escaped. A void var becomes null.
    auto v = object ({ { "zeta", 1 }, { "alpha", "a/b\"c\n" }, { "mid", juce::Array<juce::var> { true, 2.5, juce::var() } } });
    EXPECT_EQ (jsonString (v), R"({"alpha":"a/b\"c\n","mid":[true,2.5,null],"zeta":1})");
    EXPECT_EQ (jsonString (juce::Array<juce::var> { "x/y" }), R"(["x/y"])");
    // The writer takes an object or an array as the document. A bare string gives "{}", and so do
    // NaN and infinity, which JSON has no notation for; the caller gets parseable text either way,
    // but cannot tell a refusal from an empty object.
    EXPECT_EQ (jsonString ("text"), "{}");
    EXPECT_EQ (jsonString (juce::Array<juce::var> { std::nan ("") }), "{}");
    EXPECT_EQ (jsonString (object ({ { "n", std::numeric_limits<double>::infinity() } })), "{}");
    const auto u = juce::String::fromUTF8 ("\xc3\xbc"), s = juce::String::fromUTF8 ("\xc3\x9f\xf0\x9f\x98\x80");
    EXPECT_EQ (jsonString (object ({ { u, s } })).toStdString(), std::string ("{\"\xc3\xbc\":\"\xc3\x9f\xf0\x9f\x98\x80\"}"));
}

TEST (AppleMusicJson, WriterOutputByteForByte)
{
    // juce::String's constructor from const char* is meant for ASCII, so the byte escapes below
    // have to go through fromUTF8.
    auto utf8 = [] (const char* s) { return juce::String::fromUTF8 (s); };
    // Wraps an empty array the given number of times, so nested (64) has 65 opening brackets. That
    // is the deepest document the writer accepts in the table below; one level more and the whole
    // document is refused with "{}".
    auto nested = [] (int levels)
    {
        juce::var v = juce::Array<juce::var>();
        for (int i = 0; i < levels; ++i)
            v = juce::Array<juce::var> { v };
        return v;
    };
    struct Case { juce::var value; std::string json; } cases[] = {
        // Code point order: upper case first, a prefix before its longer key, non-ASCII last.
        { object ({ { "b", 1 }, { "B", 2 }, { "ab", 3 }, { "a", 4 }, { utf8 ("\xc3\xbc"), 5 }, { "z", 6 }, { utf8 ("\xc3\x84"), 7 } }),
          "{\"B\":2,\"a\":4,\"ab\":3,\"b\":1,\"z\":6,\"\xc3\x84\":7,\"\xc3\xbc\":5}" },
        { juce::Array<juce::var> { utf8 ("\"\\\n\r\t\b\f\x01\x1f\x7f/ ") }, "[\"\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u001f\x7f/ \"]" },
        { object ({ { utf8 ("k\"\n"), "v" } }), "{\"k\\\"\\n\":\"v\"}" },
        { juce::Array<juce::var> { utf8 ("\xe6\x97\xa5\xe2\x80\xa8\xf0\x9f\x8e\xb5") }, "[\"\xe6\x97\xa5\xe2\x80\xa8\xf0\x9f\x8e\xb5\"]" },
        { juce::Array<juce::var> { -7, (juce::int64) std::numeric_limits<juce::int64>::min(), 2.5, 0.1, -0.0, 1.0e15 + 0.5, 180.0, -3.25 },
          "[-7,-9223372036854775808,2.5,0.10000000000000001,0,1000000000000000.5,180,-3.25]" },
        // Whole numbers from 9e15 up keep the fixed notation's trailing point, as they always have.
        { juce::Array<juce::var> { 8999999999999999.0, 9.0e15, 1.0e20 }, "[8999999999999999,9000000000000000.,100000000000000000000.]" },
        { object ({ { "a", object() }, { "b", juce::Array<juce::var>() }, { "c", juce::var() }, { "d", false } }),
          R"({"a":{},"b":[],"c":null,"d":false})" },
        { nested (64), std::string (65, '[') + std::string (65, ']') },
        { nested (65), "{}" },
        // A value JSON cannot hold anywhere inside refuses the whole document.
        { object ({ { "a", 1 }, { "z", juce::Array<juce::var> { 1, std::nan ("") } } }), "{}" },
    };
    for (const auto& c : cases)
    {
        const auto json = jsonString (c.value);
        // Builds the text from raw bytes and an explicit length, so the comparison is of bytes and
        // not of juce's characters.
        EXPECT_EQ (std::string (json.toRawUTF8(), json.getNumBytesAsUTF8()), c.json);
    }
}

TEST (AppleMusicJson, ApiUrlKeepsBracketsAndEncodesSegments)
{
    // The base ends in a slash and the paths below start without one, so exactly one slash must
    // stand at the joint.
    WebApiConfig c;
    c.baseUrl = "https://api.example/v1/";
    // Brackets stay bare in a key such as ids[l.albums] and in a value that holds a "[", while a
    // space becomes %20 and not a plus, and "&" and "/" are escaped. An empty query adds no
    // question mark. encodePathSegment() escapes the slashes, "?", "#" and "%" but keeps the dots,
    // so an id like i.x/../y remains one path segment.
    struct Case { juce::String path; Query query; juce::String url; } cases[] = {
        { "me/library/albums", { { "ids[l.albums]", "l.1" } }, "https://api.example/v1/me/library/albums?ids[l.albums]=l.1" },
        { "catalog/us/search", { { "term", "a[b] & c/d" } }, "https://api.example/v1/catalog/us/search?term=a[b]%20%26%20c%2Fd" },
        { "catalog/us/charts", {}, "https://api.example/v1/catalog/us/charts" },
        { "me/library/songs/" + encodePathSegment ("i.x/../y?z#w%"), {}, "https://api.example/v1/me/library/songs/i.x%2F..%2Fy%3Fz%23w%25" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (std::get<juce::String> (apiURL (c, k.path, k.query)), k.url);
    // A value with "]" but no "[" keeps its escape.
    EXPECT_EQ (std::get<juce::String> (apiURL (c, "x", { { "a", "b]" } })), "https://api.example/v1/x?a=b%5D");
}

TEST (AppleMusicJson, RawResourcesAndCatalogIds)
{
    auto parse = [] (const char* s) { return juce::JSON::parse (juce::String (s)); };
    // In the first row the catalogId in playParams replaces the library id, so i.1 is listed as
    // 123. The second has no link, keeps i.2 and is marked local. Missing texts become empty
    // strings, but durationMs and trackNumber appear only when the resource has them. An empty
    // curator name makes the playlist's artist "Apple Music" while "curator" stays empty. An
    // artist without artwork gets no artworkUrl key. An unknown type is passed on as its own kind,
    // without the url.
    struct Case { const char* resource; const char* json; } cases[] = {
        { R"({"id":"i.1","type":"library-songs","attributes":{"name":"T","playParams":{"catalogId":"123"}}})",
          R"({"album":"","artist":"","artworkUrl":"","id":"123","kind":"song","previewUrl":"","title":"T","url":""})" },
        { R"({"id":"i.2","type":"library-songs","attributes":{"name":"T","durationInMillis":5,"trackNumber":3}})",
          R"({"album":"","artist":"","artworkUrl":"","durationMs":5,"id":"i.2","kind":"song","local":true,"previewUrl":"","title":"T","trackNumber":3,"url":""})" },
        { R"({"id":"p","type":"playlists","attributes":{"name":"P","curatorName":"","artwork":{"url":"https://i/{w}x{h}.jpg"}}})",
          R"({"artist":"Apple Music","artworkUrl":"https://i/300x300.jpg","curator":"","id":"p","kind":"playlist","title":"P","url":""})" },
        { R"({"id":"g","type":"genres","attributes":{"name":"Rock","url":"https://x"}})",
          R"({"artist":"","artworkUrl":"","id":"g","kind":"genre","title":"Rock","url":""})" },
        { R"({"id":"a","type":"artists","attributes":{"name":"N","genreNames":["Pop"]}})",
          R"({"artist":"N","genre":"Pop","id":"a","kind":"artist","title":"N","url":""})" },
        { R"({"id":"q","type":"odd","attributes":{"name":"N","artistName":"A","url":"u"}})", R"({"artist":"A","id":"q","kind":"odd","title":"N"})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (jsonString (rawItemJson (parse (c.resource))), c.json) << c.resource;

    // Typed rules: a library song id "i." without URL is playable; fractions truncate.
    EXPECT_FALSE (trackJson (parse (R"({"id":"i.9","attributes":{"name":"x"}})")).hasProperty ("local"));
    // The contrast to the line above: with neither a url nor an "i." id, the entry counts as
    // local.
    EXPECT_TRUE (isLocalEntry (trackJson (parse (R"({"id":"9","attributes":{"name":"x"}})"))));
    // An audioVariants list is enough to make a resource playable, even with no url and no
    // playParams.
    EXPECT_TRUE (isCloudPlayable (parse (R"({"id":"9","attributes":{"audioVariants":["lossless"]}})")));
    // Artwork passed as the second argument wins over the template the song itself carries.
    EXPECT_EQ (text (trackJson (parse (song ("1", "S").c_str()), juce::String ("https://o")), "artworkUrl"), "https://o");

    // Catalog ids are digits only and at most twelve of them: 123456789012 passes and one digit
    // more fails, as do the empty text, an inner space, a letter and the library prefixes. The
    // last row is not ASCII and still passes, so the check accepts more than the characters 0 to
    // 9.
    struct IdCase { juce::String id; bool shaped; } ids[] = {
        { "1234567890", true }, { "123456789012", true }, { "1234567890123", false }, { "", false }, { "l.123", false },
        { "i.123", false }, { "12 3", false }, { "12a", false }, { juce::CharPointer_UTF8 ("\xd9\xa1\xd9\xa2\xd9\xa3"), true } };
    for (const auto& c : ids)
        EXPECT_EQ (isCatalogShapedId (c.id), c.shaped) << c.id;
}

TEST (AppleMusicArtworkRules, SizedUrlsAndTheTitleIndex)
{
    // The first size pair in the url is replaced and later ones stay, as the second row shows. A
    // url without a pair comes back unchanged. At most four digits match on each side of the x: in
    // 10000x10000 the match is 0000x1000, so the first 1 and the last 0 stay around 600x600 and
    // the result reads 1600x6000.
    struct Case { const char* url; int size; const char* out; } cases[] = {
        { "https://i/a/300x300bb.jpg", 1200, "https://i/a/1200x1200bb.jpg" },
        { "https://i/100x100/300x300.jpg", 600, "https://i/600x600/300x300.jpg" },
        { "https://i/none.jpg", 600, "https://i/none.jpg" },
        { "", 600, "" },
        { "https://i/10000x10000.jpg", 600, "https://i/1600x6000.jpg" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (artworkUrlSized (c.url, c.size), c.out) << c.url;

    // This index is shared by the whole process, so it is emptied here and again at the end;
    // otherwise the titles below could answer a lookup in another test.
    auto& index = AMArtTitleIndex::shared();
    index.clearForTests();
    index.remember ("Hello", "A", "https://u1");
    // The same title by another artist gets an entry of its own and does not overwrite the first,
    // which stays the answer when the artist is unknown.
    index.remember ("Hello", "B", "https://u2");
    // Refused, because the url is not a web address. The next line is refused too, since its title
    // is nothing but white space.
    index.remember ("Ignored", "A", "file:///x");
    index.remember ("  \t ", "A", "https://u3");
    // Title and artist are compared without regard to case, and spaces around the title are
    // ignored. "Hello" by the unknown artist C, or with no artist given, falls back to the first
    // url remembered for the title.
    struct Look { const char* title; const char* artist; const char* url; } looks[] = {
        { "hello", "a", "https://u1" }, { "HELLO", "b", "https://u2" }, { "Hello", "C", "https://u1" },
        { " Hello ", "", "https://u1" }, { "Ignored", "A", "" }, { "   ", "A", "" } };
    // value_or folds "no entry" into the empty text, so an empty url in the table means that
    // nothing may be found.
    for (const auto& l : looks)
        EXPECT_EQ (index.lookup (l.title, l.artist).value_or (juce::String()), l.url) << l.title << "/" << l.artist;
    index.clearForTests();
}

//==============================================================================
TEST_F (AppleMusicBridge, StatusFollowsTheTokensAndTheService)
{
    // With both tokens set and the storefront answering 200, the user counts as authorized. The
    // subscription fields still say none and false, so authorized does not mean that full playback
    // is offered.
    EXPECT_EQ (call (TBMusicKitStatus), R"({"canBecomeSubscriber":false,"canPlayFull":false,"status":"authorized","subscription":"none"})");
    // Setting a route again replaces its reply. The storefront is the request that proves the user
    // token, so a 401 there turns the next authorization answer into "denied".
    fake.answer ("GET /v1/me/storefront", 401, R"({"errors":[]})");
    EXPECT_NE (call (TBMusicKitRequestAuth).find ("\"denied\""), std::string::npos);
    // Without a user token the state is "notDetermined" and not "denied": nobody has been refused
    // yet. The storefront answer then falls back to US.
    cfg.userToken = {};
    useConfig();
    EXPECT_NE (call (TBMusicKitStatus).find ("\"notDetermined\""), std::string::npos);
    EXPECT_EQ (call (TBMusicKitStorefront), R"({"storefront":"US"})");
    EXPECT_EQ (call (TBMusicKitShowSubscribeOffer), R"({"ok":false})");
    // Bearer on every request, the user token only on me/, no content type without a body.
    for (const auto& r : fake.requests())
    {
        EXPECT_EQ (r.header ("Authorization"), std::string ("Bearer ") + devToken);
        // rfind with position 0 looks at the start of the text only, so this asks whether the path
        // begins with /v1/me/. Both sides are bools: the header must be there on those paths and
        // absent on others.
        EXPECT_EQ (r.hasHeader ("Music-User-Token"), r.path.rfind ("/v1/me/", 0) == 0);
        EXPECT_FALSE (r.hasHeader ("Content-Type")) << r.path;
    }
}

TEST_F (AppleMusicBridge, SearchAnswersGoodErrorEmptyAndGarbageBodies)
{
    // The slash in "Two/Three" must reach the answer unescaped, and the {w}x{h} artwork template
    // must come out as 300x300, the size used in lists.
    const std::string body = R"({"results":{"songs":{"data":[)" + song ("11", "One") + "," + song ("12", "Two/Three") + "]}}}";
    fake.answer ("GET /v1/catalog/us/search", 200, body);
    const auto good = call ([] (auto cb, auto ctx) { TBMusicKitSearch ("beach bunny", 5, cb, ctx); });
    EXPECT_EQ (good, R"([{"album":"Al","artist":"Ar","artworkUrl":"https://img.example/a/300x300bb.jpg","durationMs":1000,"id":"11","kind":"song",)"
                     R"("previewUrl":"","title":"One","url":"https://music.example/s/11"},{"album":"Al","artist":"Ar","artworkUrl":"https://img.example/a/300x300bb.jpg",)"
                     R"("durationMs":1000,"id":"12","kind":"song","previewUrl":"","title":"Two/Three","url":"https://music.example/s/12"}])");
    const auto reqs = fake.requests();
    // Fatal on purpose: back() on an empty vector is undefined, so the test must stop here if
    // nothing was sent.
    ASSERT_FALSE (reqs.empty());
    EXPECT_EQ (reqs.back().method, "GET");
    EXPECT_EQ (reqs.back().target, "/v1/catalog/us/search?term=beach%20bunny&types=songs&limit=5");

    // The error text joins the status with the title from the service's error document, "HTTP 500:
    // Upstream Failure", and wraps it in the form of a MusicKit error description.
    fake.answer ("GET /v1/catalog/us/search", 500, R"({"errors":[{"status":"500","title":"Upstream Failure"}]})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitSearch ("x", 0, cb, ctx); }),
               R"({"error":"Error Domain=MusicKit.MusicDataRequest.Error Code=500 \"HTTP 500: Upstream Failure\""})");
    // A limit of 0 means no limit parameter at all, where 5 was sent as limit=5 above.
    EXPECT_EQ (fake.requests().back().target, "/v1/catalog/us/search?term=x&types=songs");
    // A 200 with a body that cannot be read counts as "nothing found", not as a failure. So an
    // empty body and an HTML page both give an empty list, while the 500 above gave an error.
    fake.answer ("GET /v1/catalog/us/search", 200, "");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitSearch ("x", 0, cb, ctx); }), "[]");
    fake.answer ("GET /v1/catalog/us/search", 200, "<html>oops</html>");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitSearch ("x", 0, cb, ctx); }), "[]");
    // Null and empty terms are answered without asking the service, hence the unchanged request
    // count. The multi search still lists its nine kinds as empty arrays, so a reader of the
    // answer finds the same keys as after a real search.
    const auto before = fake.requests().size();
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitSearch (nullptr, 3, cb, ctx); }), "[]");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitSearchMulti ("", 3, cb, ctx); }),
               R"({"albums":[],"artists":[],"curators":[],"playlists":[],"radioShows":[],"recordLabels":[],"songs":[],"stations":[],"videos":[]})");
    EXPECT_EQ (fake.requests().size(), before);
}

TEST_F (AppleMusicBridge, SuggestionsCutTheTermsOnly)
{
    // Four term entries with three usable ones: searchTerm is taken first, displayTerm stands in
    // for it, and the entry with neither is skipped.
    fake.answer ("GET /v1/catalog/us/search/suggestions", 200, R"({"results":{"suggestions":[
        {"kind":"terms","attributes":{"searchTerm":"a1"}},{"kind":"terms","attributes":{"displayTerm":"a2"}},
        {"kind":"terms","attributes":{}},{"kind":"terms","attributes":{"searchTerm":"a3"}},
        {"kind":"topResults","id":"5","type":"artists","attributes":{"name":"Art"}},
        {"kind":"topResults","id":"6","type":"record-labels","attributes":{"name":"Lab"}}]}})");
    // With limit 2 the three usable terms are cut to a1 and a2, but both top results stay. Limit 0
    // sends the default of 6 and cuts nothing here.
    struct Case { int limit; const char* terms; const char* limitSent; } cases[] = { { 2, R"(["a1","a2"])", "2" }, { 0, R"(["a1","a2","a3"])", "6" } };
    for (const auto& c : cases)
    {
        const auto answer = juce::JSON::parse (juce::String (call ([&] (auto cb, auto ctx) { TBMusicKitSuggestions ("a", c.limit, cb, ctx); })));
        EXPECT_EQ (jsonString (answer["terms"]), c.terms);
        EXPECT_EQ (answer["topResults"].size(), 2);
        EXPECT_EQ (fake.requests().back().param ("limit"), c.limitSent);
        EXPECT_EQ (fake.requests().back().param ("kinds"), "terms,topResults");
        std::printf ("suggestions limit %d: sent limit=%s, terms %s, %d top results of 2\n", c.limit, c.limitSent, c.terms, answer["topResults"].size());
    }
}

TEST_F (AppleMusicBridge, ChartsAndGenres)
{
    // Three ways for a chart title to come about: "Daily" is the name the service sent, the empty
    // albums list has no chart to take a name from, and the video chart has no name. The last two
    // get the built-in titles. The empty playlists key is left out of the reply altogether.
    fake.answer ("GET /v1/catalog/us/charts", 200, R"({"results":{"songs":[{"name":"Daily","data":[)" + song ("1", "A") + "]}],"
                 R"("albums":[],"music-videos":[{"data":[]}]}})");
    const auto multi = call ([] (auto cb, auto ctx) { TBMusicKitChartsMulti (0, "", cb, ctx); });
    EXPECT_NE (multi.find (R"("albums":[],"albumsTitle":"Top Albums")"), std::string::npos) << multi;
    EXPECT_NE (multi.find (R"("songsTitle":"Daily")"), std::string::npos);
    EXPECT_NE (multi.find (R"("videosTitle":"Top Music Videos")"), std::string::npos);
    // The caller's 0 becomes a default of 12, and an empty genre is left out of the request
    // instead of being sent as an empty parameter.
    EXPECT_EQ (fake.requests().back().param ("limit"), "12");
    EXPECT_EQ (fake.requests().back().params.count ("genre"), 0u);

    // Songs 2 and 4 have no artwork and are passed over. "artworks" keeps the chart's order, and
    // "artworkUrl" is its first entry.
    fake.answer ("GET /v1/catalog/us/charts", 200, R"({"results":{"songs":[{"data":[
        {"id":"1","attributes":{"artwork":{"url":"https://c/1/{w}x{h}.jpg"}}},{"id":"2","attributes":{}},
        {"id":"3","attributes":{"artwork":{"url":"https://c/3/{w}x{h}.jpg"}}},{"id":"4","attributes":{}}]}]}})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitGenreArtwork ("14", cb, ctx); }),
               R"({"artworkUrl":"https://c/1/300x300.jpg","artworks":["https://c/1/300x300.jpg","https://c/3/300x300.jpg"]})");
    EXPECT_EQ (fake.requests().back().param ("genre"), "14");

    // The limit of 1 is applied to the answer and not to the request, which asks for 200 genres:
    // two come back from the fake and one is listed.
    fake.answer ("GET /v1/catalog/us/genres", 200, R"({"data":[{"id":"20","type":"genres","attributes":{"name":"Alt"}},{"id":"21","attributes":{"name":"B"}}]})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitGenres (1, cb, ctx); }),
               R"({"genres":[{"artist":"","artworkUrl":"","id":"20","kind":"genre","title":"Alt","url":""}]})");
    EXPECT_EQ (fake.requests().back().param ("limit"), "200");
}

TEST_F (AppleMusicBridge, AlbumDetailChains)
{
    // This album is complete, with its own cover, so no artwork search follows it. The detail
    // answer sizes the cover at 600, where lists use 300.
    const std::string album = R"({"data":[{"id":"555","type":"albums","attributes":{"name":"Cat","artistName":"Ar","copyright":"C 2026",)"
                              R"("recordLabel":"Lbl","editorialNotes":{"short":"sh"},"artwork":{"url":"https://i/{w}x{h}bb.jpg"}}}]})";
    // The second track has no url and an id without the "i." prefix, which makes it a local entry
    // by the rules of trackJson().
    const std::string tracks = R"({"data":[)" + song ("1", "T1") + R"(,{"id":"2","type":"songs","attributes":{"name":"Local"}}]})";
    const std::string libAlbum = R"({"data":[{"id":"l.9","type":"library-albums","attributes":{"name":"Lib","artistName":"Ar"}}]})";
    // The relationship points at catalog album 555. The routes for that album then supply the
    // detail, so the answer is titled "Cat" and no longer "Lib".
    const std::string libWithCatalog = R"({"data":[{"id":"l.9","type":"library-albums","attributes":{"name":"Lib","artistName":"Ar"},)"
                                       R"("relationships":{"catalog":{"data":[{"id":"555","type":"albums"}]}}}]})";

    // A number such as 555 or 777 is tried in the catalog first, an "l." id in the library.
    // Expected paths leave out the query, so a path that repeats stands for separate requests to
    // the same resource. When 777 is found nowhere, the chain still runs through the library and
    // its tracks before it gives up.
    struct Case
    {
        const char* name;
        const char* id;
        std::vector<std::pair<std::string, std::string>> routes;
        std::vector<std::string> expectedPaths; // in order
        const char* answerHas;
    } cases[] = {
        { "catalog id", "555", { { "GET /v1/catalog/us/albums/555", album }, { "GET /v1/catalog/us/albums/555/tracks", tracks } },
          { "/v1/catalog/us/albums/555", "/v1/catalog/us/albums/555/tracks" }, R"("artworkUrl":"https://i/600x600bb.jpg","copyright":"C 2026","editorialNote":"sh")" },
        { "library id linked", "l.9", { { "GET /v1/me/library/albums/l.9", libWithCatalog }, { "GET /v1/catalog/us/albums/555", album },
                                        { "GET /v1/catalog/us/albums/555/tracks", tracks } },
          { "/v1/me/library/albums/l.9", "/v1/me/library/albums/l.9", "/v1/catalog/us/albums/555", "/v1/catalog/us/albums/555/tracks" }, R"("title":"Cat")" },
        { "library id unlinked", "l.9", { { "GET /v1/me/library/albums/l.9", libAlbum }, { "GET /v1/me/library/albums/l.9/tracks", tracks } },
          // The cover is missing: the catalog's artwork search is asked before iTunes (switched off here).
          { "/v1/me/library/albums/l.9", "/v1/me/library/albums/l.9", "/v1/me/library/albums/l.9/tracks", "/v1/catalog/us/search" }, R"("title":"Lib")" },
        { "found nowhere", "777", {},
          { "/v1/catalog/us/albums/777", "/v1/me/library/albums/777", "/v1/me/library/albums/777", "/v1/me/library/albums/777",
            "/v1/me/library/albums/777/tracks", "/v1/me/library/albums/777" }, R"({"error":"album not found"})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fake for each case: its request list starts empty, and a route set for the previous
        // case cannot answer this one and hide a step of the chain.
        AppleMusicFake local;
        cfg.baseUrl = local.apiBase();
        cfg.itunesSearchBaseUrl = {};
        useConfig();
        local.answer ("GET /v1/me/storefront", 200, R"({"data":[{"id":"us"}]})");
        for (const auto& [route, body] : c.routes)
            local.answer (route, 200, body);
        const auto answer = call ([&] (auto cb, auto ctx) { TBMusicKitAlbumDetail (c.id, cb, ctx); });
        EXPECT_NE (answer.find (c.answerHas), std::string::npos) << answer;
        std::vector<std::string> paths;
        for (const auto& r : local.requests())
            if (r.path != "/v1/me/storefront")
                paths.push_back (r.path);
        // Compares order and repeats as well as content, so an additional request or two steps
        // swapped make it fail.
        EXPECT_EQ (paths, c.expectedPaths);
        std::string chain;
        for (const auto& p : paths)
            chain += (chain.empty() ? "" : " , ") + p;
        std::printf ("album %-20s %-6s %zu requests: %s -> %.60s\n", c.name, c.id, paths.size(), chain.c_str(), answer.c_str());
        if (std::string (c.name) == "catalog id")
            EXPECT_EQ (answer.find ("Local"), std::string::npos); // the local track is dropped
    }
}

TEST_F (AppleMusicBridge, LibrarySongIdsGoInBatchesOfEight)
{
    // 17 ids are two full batches of eight and a third with a single id. Even ids carry their
    // catalog id in playParams, odd ones in the catalog relationship, and i.5 fails with a 500.
    juce::StringArray ids;
    for (int i = 1; i <= 17; ++i)
    {
        ids.add ("i." + juce::String (i));
        const auto body = i % 2 == 0 ? R"({"data":[{"id":"i.)" + std::to_string (i) + R"(","attributes":{"playParams":{"catalogId":"c)" + std::to_string (i) + R"("}}}]})"
                                     : R"({"data":[{"id":"i.)" + std::to_string (i) + R"(","relationships":{"catalog":{"data":[{"id":"r)" + std::to_string (i) + R"("}]}}}]})";
        fake.answer ("GET /v1/me/library/songs/i." + std::to_string (i), i == 5 ? 500 : 200, body);
    }
    // Holds each reply for 30 ms so that the requests of a batch overlap at the fake. With instant
    // replies the limit of eight would hardly be put to the test.
    fake.fixedDelay (30);
    std::optional<SongIdMap> result;
    // No export is involved, so the result comes as a map. The callback writes a plain local,
    // which works because it runs from the loop pumped on this thread.
    MusicKitProvider::shared().librarySongsCatalogIds (cfg, ids, [&] (SongIdMap m) { result = std::move (m); });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 20000));
    // 17 ids less the failed one. The size is checked before the [] lookups below, since [] on a
    // map would add a missing key and change it.
    EXPECT_EQ (result->size(), 16u);
    EXPECT_EQ ((*result)["i.2"], "c2");
    EXPECT_EQ ((*result)["i.3"], "r3");
    EXPECT_EQ (result->count ("i.5"), 0u);
    EXPECT_LE (fake.peakConcurrent(), 8);
    std::printf ("17 library song ids: %zu requests, at most %d at once\n", fake.count ("/v1/me/library/songs/"), fake.peakConcurrent());
    EXPECT_EQ (fake.count ("/v1/me/library/songs/"), 17u);
    // The 9th request arrives only after the first eight were all answered: arrival order by batch.
    const auto reqs = fake.requests();
    // A set, because the requests within one batch may arrive in any order. The first eight
    // arrivals must be i.1 to i.8, which also means that no storefront request takes one of those
    // places.
    std::set<std::string> firstBatch;
    for (size_t i = 0; i < 8; ++i)
        firstBatch.insert (reqs[i].path);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ (firstBatch.count ("/v1/me/library/songs/i." + std::to_string (i)), 1u);
    // i.17 is alone in the third batch, so it is the last arrival whatever order the first two
    // batches had.
    EXPECT_EQ (reqs.back().path, "/v1/me/library/songs/i.17");
    EXPECT_EQ (reqs.back().target, "/v1/me/library/songs/i.17?include=catalog");
}

TEST_F (AppleMusicBridge, ItunesTermsArriveIntactCachedAndBounded)
{
    cfg.developerToken = {}; // no catalog search: straight to iTunes
    useConfig();
    fake.answer ("GET /it/search", 200, R"({"resultCount":1,"results":[{"artworkUrl100":"https://is/x/100x100bb.jpg"}]})");
    fake.fixedDelay (20);
    // The names contain characters with a meaning in a url, such as "&", "+", "=", "/" and "?";
    // unescaped, they would split or alter the search term. One pair is repeated and one has no
    // album.
    std::vector<std::pair<juce::String, juce::String>> pairs { { "Simon & Garfunkel", "Bookends" }, { "AC/DC", "Back in Black" },
                                                               { "C++", "= 1?" }, { "AC/DC", "Back in Black" }, { "X", "" } };
    for (int i = 0; i < 20; ++i)
        pairs.emplace_back ("Band " + juce::String (i), "Album");
    std::optional<ArtMap> found;
    itunesArtworkForAlbums (pairs, [&] (ArtMap m) { found = std::move (m); });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return found.has_value(); }, 20000));
    // 25 pairs less the repeated one and the one without an album make 23, both as results and as
    // requests.
    EXPECT_EQ (found->size(), 23u);
    // The key is artist and album joined by "|". The service names a 100x100 cover, and the result
    // is the same url at 300x300.
    EXPECT_EQ ((*found)["AC/DC|Back in Black"], "https://is/x/300x300bb.jpg");
    std::set<std::string> terms;
    for (const auto& r : fake.requests())
        terms.insert (r.param ("term"));
    EXPECT_EQ (terms.count ("Simon & Garfunkel Bookends"), 1u);
    EXPECT_EQ (terms.count ("AC/DC Back in Black"), 1u);
    EXPECT_EQ (terms.count ("C++ = 1?"), 1u);
    EXPECT_EQ (fake.count ("/it/search"), 23u);
    EXPECT_LE (fake.peakConcurrent(), lookupSlots);
    // Two views of one limit: the line above is what the fake saw on the wire, this is the count
    // the lookup code keeps itself.
    EXPECT_LE (artworkLookupsInFlightPeak(), lookupSlots);
    std::printf ("25 album pairs: %zu iTunes requests, at most %d at once\n", fake.count ("/it/search"), fake.peakConcurrent());
    EXPECT_EQ (fake.requests().front().params.count ("entity"), 1u);

    // Cached: nothing is sent again.
    fake.clear();
    found.reset();
    itunesArtworkForAlbums ({ { "AC/DC", "Back in Black" } }, [&] (ArtMap m) { found = std::move (m); });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return found.has_value(); }, 5000));
    EXPECT_EQ (found->size(), 1u);
    EXPECT_EQ (fake.requests().size(), 0u);
}

// The framework's parser recurses once per level: a reply nested half a million levels deep (within
// the search's size limit) finds nothing, and the next search is answered.
TEST_F (AppleMusicBridge, ItunesReplyNestedDeepFindsNoArtwork)
{
    cfg.developerToken = {}; // straight to iTunes
    useConfig();
    struct Case { const char* album; std::string body; const char* url; };
    // The deep reply holds half a million brackets of each kind. The second case uses another
    // album, so it has a key of its own and really sends a search, which shows that lookups still
    // work after the deep one.
    const Case cases[] = {
        { "Deep", R"({"results":[)" + std::string (500000, '[') + std::string (500000, ']') + "]}", "" },
        { "Shallow", R"({"results":[{"artworkUrl100":"https://is/100x100bb.jpg"}]})", "https://is/300x300bb.jpg" },
    };
    for (const auto& c : cases)
    {
        fake.answer ("GET /it/search", 200, c.body);
        std::optional<ArtMap> found;
        itunesArtworkForAlbums ({ { "Nest", c.album } }, [&] (ArtMap m) { found = std::move (m); });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return found.has_value(); }, 20000)) << c.album;
        // For a key that is missing, [] yields an empty text, so the deep case passes whether the
        // map leaves the key out or holds an empty url.
        EXPECT_EQ ((*found)[juce::String ("Nest|") + c.album], c.url) << c.album;
    }
}

TEST_F (AppleMusicBridge, NowPlayingArtworkIsSearchedOncePerKey)
{
    fake.answer ("GET /v1/catalog/us/search", 200, R"({"results":{"songs":{"data":[{"attributes":{"artwork":{"url":"https://np/{w}x{h}.jpg"}}}]}}})");
    // Keeps the first search open for 30 ms, so the second call arrives while it is still running
    // and has to join it instead of finding a finished result.
    fake.fixedDelay (30);
    hydrateNowPlayingArtwork ("Song", "Artist");
    // Differs from the first call in case and outer spaces only. Both reduce to the same key, so a
    // single search is sent.
    hydrateNowPlayingArtwork (" song ", "ARTIST");
    // There is no callback to wait for. The cover shows up in the shared title index, so that is
    // what the loop polls.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return AMArtTitleIndex::shared().lookup ("Song", "Artist").has_value(); }, 10000));
    EXPECT_EQ (*AMArtTitleIndex::shared().lookup ("song", "artist"), "https://np/300x300.jpg");
    EXPECT_EQ (fake.count ("/v1/catalog/us/search"), 1u);
    EXPECT_EQ (fake.requests().back().param ("term"), "Artist Song");
}

TEST_F (AppleMusicBridge, WithoutADeveloperTokenEveryExportAnswersNotAvailableAtOnce)
{
    cfg.developerToken = {};
    useConfig();
    // "curator" picks one of the two lookups behind the curator export. It makes no difference to
    // the answer here, as nothing gets as far as a lookup.
    const auto exports = queryExports ("curator");
    for (const auto& [name, fn] : exports)
    {
        EXPECT_EQ (call (fn), R"({"error":"Apple Music is not available on this system"})") << name;
        // Leaves no room for a request that waits for a time-out: the refusal has to be decided
        // from the config alone. The request count of zero below confirms it, and shows that not
        // even the storefront was asked for.
        EXPECT_LT (lastAnswerMs, 50.0) << name;
        std::printf ("not available: %s answered in %.2f ms\n", name, lastAnswerMs);
    }
    // Status and authorization report "restricted" here, which sets a missing developer token
    // apart from a missing user token ("notDetermined") and from a refused one ("denied").
    EXPECT_NE (call (TBMusicKitStatus).find ("\"restricted\""), std::string::npos);
    EXPECT_NE (call (TBMusicKitRequestAuth).find ("\"restricted\""), std::string::npos);
    EXPECT_EQ (call (TBMusicKitStorefront), R"({"storefront":"US"})");
    EXPECT_EQ (call (TBMusicKitShowSubscribeOffer), R"({"ok":false})");
    EXPECT_EQ (fake.requests().size(), 0u);
    std::printf ("without a developer token: %zu query exports and the 4 others answered, the fake saw %zu requests\n", exports.size(), fake.requests().size());
}

// Every query export fails twice: against a service that echoes both tokens in its error
// documents, and against a port where nothing listens. The answers, the run log and the error
// log carry the failures but never a token.
TEST_F (AppleMusicBridge, FailingRequestsNeverShowTheTokens)
{
    // Declared before the logger so that it is destroyed after it: the log goes before the folder
    // it writes into.
    korvotest::TempDir dir;
    FileOnlyLogger runLog (dir.file ("run.log"), "KorvoPlayer started", 0);
    // JUCE keeps this pointer without owning the object, so it has to be reset before runLog
    // leaves the scope. That happens after the last export and before the log is read.
    juce::Logger::setCurrentLogger (&runLog);
    const auto errorLog = AppPaths::getDataFolder().getChildFile ("error.log");
    // The error log is shared and may already hold text from earlier tests or runs. Its length in
    // characters marks the start of what this test adds, and substring() below counts in
    // characters too.
    const auto errorLogBefore = errorLog.loadFileAsString().length();

    auto exports = queryExports ("curator");
    // The "added" section is fetched along another path than the plain library sections, so it is
    // listed separately.
    exports.push_back ({ "libraryAdded", [] (auto cb, auto c) { TBMusicKitLibrary ("added", 1, 0, "", cb, c); } });
    // Puts both tokens in the title of an error document. That is the worst place for them, since
    // the title is copied into the error answers of many exports.
    const auto echo = std::string (R"({"errors":[{"status":"401","title":"Unauthorized: Bearer )") + devToken + " Music-User-Token " + userToken + R"("}]})";
    // A null base stands for the fake. The other mode points at a loopback port with no listener,
    // so those requests fail on connecting and not with an HTTP status.
    struct Mode { const char* name; const char* base; } modes[] = { { "echoing service", nullptr }, { "nothing listens", "http://127.0.0.1:1/v1/" } };
    size_t failedAnswers = 0;
    for (const auto& m : modes)
    {
        fake.answerOthers (401, echo);
        // answerOthers() covers routes that have no reply of their own. The storefront got one in
        // SetUp(), so it must be replaced by name to fail as well.
        fake.answer ("GET /v1/me/storefront", 401, echo);
        cfg.baseUrl = m.base != nullptr ? juce::String (m.base) : fake.apiBase();
        cfg.itunesSearchBaseUrl = m.base != nullptr ? juce::String ("http://127.0.0.1:1/it") : fake.itunesBase();
        useConfig();
        for (const auto& [name, fn] : exports)
        {
            const auto answer = call (fn);
            EXPECT_EQ (answer.find (devToken), std::string::npos) << m.name << " " << name << ": " << answer;
            EXPECT_EQ (answer.find (userToken), std::string::npos) << m.name << " " << name << ": " << answer;
            // Counts the answers that speak of an error. Some exports, such as history and
            // suggestions, report a failure as an empty list, so this total stays below the number
            // of calls.
            failedAnswers += answer.find ("error") != std::string::npos ? 1 : 0;
        }
    }
    // Detaches the logger while runLog still exists, so later log calls do not go through a
    // dangling pointer.
    juce::Logger::setCurrentLogger (nullptr);
    const auto run = runLog.getLogFile().loadFileAsString();
    const auto errors = errorLog.loadFileAsString().substring (errorLogBefore);
    // For a look with other tools: KORVO_TEST_LOGS_TO=<folder> keeps copies of both logs.
    if (const auto keep = juce::SystemStats::getEnvironmentVariable ("KORVO_TEST_LOGS_TO", {}); keep.isNotEmpty())
    {
        juce::File (keep).createDirectory();
        runLog.getLogFile().copyFileTo (juce::File (keep).getChildFile ("run.log"));
        juce::File (keep).getChildFile ("error.log").replaceWithText (errors);
    }
    // The failures did reach both logs, so the search below looked at them.
    const auto runLines = juce::StringArray::fromLines (run).size(), errorLines = juce::StringArray::fromLines (errors).size();
    EXPECT_GE (run.indexOf ("[AppleMusic] answered"), 0);
    EXPECT_GE (errors.indexOf ("answered {\"error\""), 0);
    // Goes over both logs by pointer to avoid copying their text. "Bearer DEV" would also catch an
    // authorization header whose token had been cut short and so escaped the search for the full
    // one.
    for (const auto& [what, textOf] : { std::pair<const char*, const juce::String*> { "run log", &run }, { "error log", &errors } })
    {
        EXPECT_FALSE (textOf->contains (devToken)) << what;
        EXPECT_FALSE (textOf->contains (userToken)) << what;
        EXPECT_FALSE (textOf->contains ("Bearer DEV")) << what;
    }
    std::printf ("%zu of %zu answers were failures; run log %d lines, error log %d new lines, tokens found: %d\n", failedAnswers,
                 2 * exports.size(), runLines, errorLines,
                 (int) (run.contains (devToken) || run.contains (userToken) || errors.contains (devToken) || errors.contains (userToken)));
    // 25 exports in two modes make 50 answers. At least half must be visible failures, so the
    // search for tokens cannot pass just because the requests happened to succeed.
    EXPECT_GE (failedAnswers, exports.size());
}

TEST_F (AppleMusicBridge, TwoHundredOverlappingCallsEachAnswerOnce)
{
    fake.answer ("GET /v1/catalog/us/search", 200, R"({"results":{"songs":{"data":[)" + song ("1", "S") + "]}}}");
    fake.answer ("GET /v1/catalog/us/charts", 200, R"({"results":{}})");
    // Replies come back after differing delays and thus out of order, which would show up an
    // answer delivered to the wrong slot or delivered twice.
    fake.randomDelays (40);
    // Held by pointer because the vector moves its elements when it grows, while the address of
    // each Slot has already been given away as ctx.
    std::vector<std::unique_ptr<Slot>> slots;
    // May stay raised over the whole loop, since no messages are pumped in it. An answer that
    // finds it raised on this thread must have come from inside an export.
    insideExport = true;
    for (int i = 0; i < 200; ++i)
    {
        slots.push_back (std::make_unique<Slot>());
        // The search term is a temporary that dies with this statement, so the export has to be
        // done with the pointer by the time it returns.
        if (i % 2 == 0)
            TBMusicKitSearch (("t" + std::to_string (i)).c_str(), 1, receive, slots.back().get());
        else
            TBMusicKitChartsMulti (2, "", receive, slots.back().get());
    }
    insideExport = false;
    auto allAnswered = [&] { return std::all_of (slots.begin(), slots.end(), [] (const auto& s) { return s->answers.load() > 0; }); };
    const auto started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (korvotest::runMessageLoopUntil (allAnswered, 60000));
    std::printf ("200 overlapping calls answered in %.0f ms, peak %d requests at the fake\n", juce::Time::getMillisecondCounterHiRes() - started, fake.peakConcurrent());
    // A further 50 ms of pumping gives a duplicate answer the chance to arrive before the counts
    // are checked for exactly 1.
    korvotest::runMessageLoopUntil ([] { return false; }, 50);
    for (const auto& s : slots)
    {
        EXPECT_EQ (s->answers.load(), 1);
        EXPECT_TRUE (s->onMessageThread);
        EXPECT_FALSE (s->duringExport);
        EXPECT_EQ (s->text.find ("error"), std::string::npos) << s->text;
    }
}

TEST_F (AppleMusicBridge, ShuttingDownMidFlightAnswersNothingLater)
{
    // The third value is how long the fake holds the reply, in milliseconds. It keeps the searches
    // in flight when the shutdown comes.
    fake.answer ("GET /v1/catalog/us/search", AppleMusicFake::Answer { 200, R"({"results":{}})", 300 });
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < 20; ++i)
    {
        slots.push_back (std::make_unique<Slot>());
        TBMusicKitSearch ("x", 1, receive, slots.back().get());
    }
    // Quit as soon as the first search is being served (each is held for 300 ms).
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return fake.count ("/v1/catalog/us/search") >= 1; }, 10000));
    MusicKitProvider::shared().shutdown();
    // Twice the 300 ms hold, so a reply to a search that was being served has come back by now. If
    // it still led to a callback, the count would show it. The slots outlive this wait for the
    // same reason.
    korvotest::runMessageLoopUntil ([] { return false; }, 600);
    for (const auto& s : slots)
        EXPECT_EQ (s->answers.load(), 0) << s->text;
    // After a shutdown an export does not even report an error: the call is dropped and its
    // callback does not run. Callers cannot count on an answer from then on.
    Slot late;
    TBMusicKitSearch ("x", 1, receive, &late);
    korvotest::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (late.answers.load(), 0);
    int answered = 0;
    for (const auto& s : slots)
        answered += s->answers.load();
    std::printf ("quit with 20 searches in flight: %d answered, a call after the quit answered %d times\n", answered, late.answers.load());
    // The provider is shared by the process and would go on ignoring calls, so it is put back to
    // work before the test ends.
    MusicKitProvider::shared().restartForTests();
}

TEST_F (AppleMusicBridge, QuittingDoesNotWaitOutASlowArtworkSearch)
{
    cfg.developerToken = {}; // straight to iTunes
    useConfig();
    // Held for 3000 ms. A shutdown that waited for the reply would take nearly that long and miss
    // the limit of 2000 ms below, while one that drops the request passes easily.
    fake.answer ("GET /it/search", AppleMusicFake::Answer { 200, R"({"results":[{"artworkUrl100":"https://is/100x100bb.jpg"}]})", 3000 });
    bool answered = false;
    itunesArtworkForAlbums ({ { "Slow", "Album" } }, [&] (ArtMap) { answered = true; });
    // Makes sure the search has reached the fake before the clock starts; otherwise the shutdown
    // might find nothing to wait for and the measurement would prove little.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return fake.count ("/it/search") >= 1; }, 10000));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    MusicKitProvider::shared().shutdown();
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    std::printf ("shutdown with an iTunes search held 3000 ms by the fake: %.0f ms\n", tookMs);
    EXPECT_LT (tookMs, 2000.0);
    korvotest::runMessageLoopUntil ([] { return false; }, 50);
    // The lookup was given up, so its callback must not run, not even with an empty result.
    EXPECT_FALSE (answered);
    MusicKitProvider::shared().restartForTests();
}

TEST_F (AppleMusicBridge, PlaylistArtworkChain)
{
    // ID is swapped for a word that names the step which supplied the cover. The url found at the
    // end therefore tells which link of the chain was used.
    const std::string art = R"("artwork":{"url":"https://pl/ID/{w}x{h}.jpg"})";
    auto withId = [&] (const char* id) { auto a = art; a.replace (a.find ("ID"), 2, id); return a; };
    // The shortest way: the library playlist's own catalog relationship already carries the
    // artwork.
    fake.answer ("GET /v1/me/library/playlists/p.link", 200,
                 R"({"data":[{"id":"p.link","relationships":{"catalog":{"data":[{"id":"pl.x","attributes":{)" + withId ("rel") + "}}]}}}]}");
    // No artwork here, but playParams names catalog playlist pl.c, and asking for that one
    // supplies the cover.
    fake.answer ("GET /v1/me/library/playlists/p.cat", 200, R"({"data":[{"id":"p.cat","attributes":{"playParams":{"id":"pl.c"}}}]})");
    fake.answer ("GET /v1/catalog/us/playlists/pl.c", 200, R"({"data":[{"id":"pl.c","attributes":{)" + withId ("cat") + "}}]}");
    // The three candidates for p.name: the first has the right name but another curator, the
    // second matches but has no artwork, and the third matches and has it. "CHILLOUT  MIX" equals
    // "Chill-Out Mix" once case, spaces and hyphens are ignored, and the curator "Apple Music
    // Hits" is accepted for "Apple Music".
    fake.answer ("GET /v1/catalog/us/search", 200, R"({"results":{"playlists":{"data":[
        {"attributes":{"name":"Chill-Out Mix","curatorName":"Indie Picks",)" + withId ("wrongcurator") + R"(}},
        {"attributes":{"name":"chillout mix","curatorName":"Apple Music Hits"}},
        {"attributes":{"name":"CHILLOUT  MIX","curatorName":"Apple Music Hits",)" + withId ("name") + "}}]}}}");
    // The last resort: p.first has no catalog link and no curator, so the cover of its first track
    // is used.
    fake.answer ("GET /v1/me/library/playlists/p.first/tracks", 200,
                 R"({"data":[{"id":"i.1","type":"library-songs","attributes":{"name":"T",)" + withId ("first") + "}}]}");
    // Each entry is id, name and curator. The repeated p.link and the entry with the empty id drop
    // out, which leaves 4 ids here and 20 more from the loop below: the 24 distinct ones.
    std::vector<std::array<juce::String, 3>> entries {
        { "p.link", "L", "" }, { "p.cat", "C", "" }, { "p.name", "Chill-Out Mix", "Apple Music" }, { "p.first", "F", "" }, { "p.link", "again", "" }, { "", "x", "y" } };
    for (int i = 0; i < 20; ++i)
        entries.push_back ({ "p.none" + juce::String (i), "N", "" });
    std::optional<ArtMap> found;
    catalogArtworkForPlaylists (entries, [&] (ArtMap m) { found = std::move (m); });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return found.has_value(); }, 20000));
    EXPECT_EQ ((*found)["p.link"], "https://pl/rel/300x300.jpg");
    EXPECT_EQ ((*found)["p.cat"], "https://pl/cat/300x300.jpg");
    EXPECT_EQ ((*found)["p.name"], "https://pl/name/300x300.jpg");
    EXPECT_EQ ((*found)["p.first"], "https://pl/first/300x300.jpg");
    // A playlist without a cover has no entry in the map, so the 20 unresolved ones do not appear,
    // not even with an empty url.
    EXPECT_EQ (found->size(), 4u);
    size_t firstTrackLookups = 0;
    for (const auto& r : fake.requests())
        firstTrackLookups += r.path.find ("/tracks") != std::string::npos ? 1 : 0;
    // p.first and the first 11 of the 20 unresolved playlists: the cap of 12.
    EXPECT_EQ (firstTrackLookups, 12u);
    // p.name is the one entry with both an id and a curator. The name search is not made for the
    // others.
    EXPECT_EQ (fake.count ("/v1/catalog/us/search"), 1u);
    EXPECT_LE (fake.peakConcurrent(), lookupSlots);
    std::printf ("playlist artwork: 24 distinct ids, %zu found, %zu first-track lookups, %zu requests, at most %d at once\n", found->size(),
                 firstTrackLookups, fake.requests().size(), fake.peakConcurrent());

    // Resolved ones come from the cache next time.
    fake.clear();
    found.reset();
    catalogArtworkForPlaylists ({ { "p.link", "L", "" }, { "p.first", "F", "" } }, [&] (ArtMap m) { found = std::move (m); });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return found.has_value(); }, 5000));
    EXPECT_EQ (found->size(), 2u);
    EXPECT_TRUE (fake.requests().empty());
    // The comparison ignores case, spaces, the hyphen and the middle dot, so both texts reduce to
    // the same form. The literal is split after the escape because F is a hex digit and would
    // otherwise be read as part of it.
    EXPECT_EQ (playlistNorm (juce::String::fromUTF8 ("Lo\xc2\xb7" "Fi Beats - Vol 2")), playlistNorm ("lofi beats vol2"));
}

TEST_F (AppleMusicBridge, ArtistAndPlaylistDetails)
{
    cfg.itunesSearchBaseUrl = {};
    useConfig();
    fake.answer ("GET /v1/catalog/us/artists/42", 200, R"({"data":[{"id":"42","type":"artists","attributes":{"name":"Band",)"
                 R"("artwork":{"url":"https://a/{w}x{h}.jpg"}},"views":{"top-songs":{"data":[)" + song ("1", "Hit") + R"(]},)"
                 R"("latest-release":{"data":[{"id":"9","type":"albums","attributes":{"name":"New","artistName":"Band","releaseDate":"2026-03-01",)"
                 R"("artwork":{"url":"https://n/{w}x{h}.jpg"}}}]}}}]})");
    const auto artist = call ([] (auto cb, auto ctx) { TBMusicKitArtistDetail ("42", cb, ctx); });
    const auto parsed = juce::JSON::parse (juce::String (artist));
    EXPECT_EQ (parsed["artist"]["artworkUrl"].toString(), "https://a/600x600.jpg");
    EXPECT_EQ (parsed["topSongs"].size(), 1);
    EXPECT_EQ (parsed["latestRelease"]["releaseDate"].toString(), "2026-03-01");
    // The reply has none of these lists, yet each must be an empty array and not be missing, so a
    // reader can loop over them without checking first.
    for (const auto* key : { "albums", "playlists", "videos", "singles", "appearsOn" })
        EXPECT_TRUE (parsed[key].isArray()) << key;
    // Has to stand before the next call: "nope" is not in the catalog and does go on to ask the
    // library. For artist 42, which the catalog knows, that step must not happen.
    EXPECT_EQ (fake.count ("/v1/me/library/artists"), 0u);
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitArtistDetail ("nope", cb, ctx); }), R"({"error":"artist not found"})");

    fake.answer ("GET /v1/catalog/us/playlists/pl.7", 200, R"({"data":[{"id":"pl.7","type":"playlists","attributes":{"name":"Mix","curatorName":"Ed",)"
                 R"("description":{"standard":"Notes"},"artwork":{"url":"https://p/{w}x{h}.jpg"}}}]})");
    // The second track has no url and counts as local, so one of the two is listed.
    fake.answer ("GET /v1/catalog/us/playlists/pl.7/tracks", 200, R"({"data":[)" + song ("1", "A") + R"(,{"id":"2","attributes":{"name":"Local"}}]})");
    const auto playlist = juce::JSON::parse (juce::String (call ([] (auto cb, auto ctx) { TBMusicKitPlaylistDetail ("pl.7", cb, ctx); })));
    EXPECT_EQ (playlist["kind"].toString(), "playlist");
    EXPECT_EQ (playlist["tracks"].size(), 1);
    EXPECT_EQ (playlist["editorialNote"].toString(), "Notes");
    EXPECT_EQ (playlist["artworkUrl"].toString(), "https://p/600x600.jpg");
    // A "p." id belongs to the user's library, so the catalog is not asked for it, as the count
    // below confirms.
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitPlaylistDetail ("p.gone", cb, ctx); }), R"({"error":"playlist not found"})");
    EXPECT_EQ (fake.count ("/v1/catalog/us/playlists/p.gone"), 0u);
}

// The artist and playlist lookups: catalog first, then the library, then (playlists) the web
// API's library playlist; the request targets in order and the answer.
TEST_F (AppleMusicBridge, ArtistAndPlaylistFallbackChains)
{
    const std::string artist = R"({"data":[{"id":"ID","type":"artists","attributes":{"name":"Band"}}]})";
    // Takes the body by value and replaces the first ID, so the templates above can be used again
    // by the next case.
    auto with = [] (std::string body, const char* id) { body.replace (body.find ("ID"), 2, id); return body; };
    const std::string playlist = R"({"data":[{"id":"ID","type":"playlists","attributes":{"name":"Mix","artwork":{"url":"https://p/{w}x{h}.jpg"}}}]})";
    const std::string libPlaylistWithTracks = R"({"data":[{"id":"p.3","type":"library-playlists","attributes":{"name":"Mine"},)"
                                              R"("relationships":{"tracks":{"data":[)" + song ("1", "T") + "]}}}]}";
    // The targets include the query, so the plain lookup and the later load with "include" show as
    // two steps. An "r.5" or "x" artist is tried in the catalog before the library, while a "p."
    // playlist skips the catalog. A library that answers 500 gives its own error text instead of
    // "not found", so a failure is not mistaken for a missing artist.
    struct Case
    {
        const char* name;
        bool isArtist;
        const char* id;
        std::vector<std::tuple<std::string, int, std::string>> routes;
        std::vector<std::string> targets; // in order, the storefront left out
        const char* answerHas;
    } cases[] = {
        { "artist in the catalog", true, "42", { { "GET /v1/catalog/us/artists/42", 200, with (artist, "42") } },
          { "/v1/catalog/us/artists/42", "/v1/catalog/us/artists/42?include=albums%2Cplaylists%2Cmusic-videos&views=top-songs%2Csingles%2Cappears-on-albums%2Clatest-release" },
          R"("title":"Band")" },
        { "artist in the library", true, "r.5", { { "GET /v1/me/library/artists/r.5", 200, with (artist, "r.5") } },
          { "/v1/catalog/us/artists/r.5", "/v1/me/library/artists/r.5", "/v1/me/library/artists/r.5?include=albums" }, R"("id":"r.5")" },
        { "artist nowhere", true, "x", {}, { "/v1/catalog/us/artists/x", "/v1/me/library/artists/x" }, R"({"error":"artist not found"})" },
        { "artist, library fails", true, "y", { { "GET /v1/me/library/artists/y", 500, R"({"errors":[{"title":"Boom"}]})" } },
          { "/v1/catalog/us/artists/y", "/v1/me/library/artists/y" }, "HTTP 500: Boom" },
        { "playlist in the catalog", false, "pl.7", { { "GET /v1/catalog/us/playlists/pl.7", 200, with (playlist, "pl.7") } },
          { "/v1/catalog/us/playlists/pl.7", "/v1/catalog/us/playlists/pl.7/tracks" }, R"("artworkUrl":"https://p/600x600.jpg")" },
        { "catalog id nowhere", false, "pl.9", {},
          { "/v1/catalog/us/playlists/pl.9", "/v1/me/library/playlists/pl.9", "/v1/me/library/playlists/pl.9?include=tracks" }, R"({"error":"playlist not found"})" },
        { "library playlist", false, "p.3", { { "GET /v1/me/library/playlists/p.3", 200, libPlaylistWithTracks } },
          // No artwork of its own: the playlist artwork chain follows (library link, then the first track).
          { "/v1/me/library/playlists/p.3", "/v1/me/library/playlists/p.3/tracks", "/v1/me/library/playlists/p.3?include=catalog",
            "/v1/me/library/playlists/p.3/tracks" }, R"("title":"Mine")" },
        { "library id nowhere", false, "p.4", {}, { "/v1/me/library/playlists/p.4", "/v1/me/library/playlists/p.4?include=tracks" }, R"({"error":"playlist not found"})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AppleMusicFake local;
        cfg.baseUrl = local.apiBase();
        cfg.itunesSearchBaseUrl = {};
        useConfig();
        local.answer ("GET /v1/me/storefront", 200, R"({"data":[{"id":"us"}]})");
        for (const auto& [route, status, body] : c.routes)
            local.answer (route, status, body);
        const auto answer = call ([&] (auto cb, auto ctx) { c.isArtist ? TBMusicKitArtistDetail (c.id, cb, ctx) : TBMusicKitPlaylistDetail (c.id, cb, ctx); });
        EXPECT_NE (answer.find (c.answerHas), std::string::npos) << answer;
        std::vector<std::string> targets;
        // The storefront and the artwork searches are left out, as they belong to other lookups.
        // rfind with position 0 tests for the start of the path.
        for (const auto& r : local.requests())
            if (r.path != "/v1/me/storefront" && r.path.rfind ("/v1/catalog/us/search", 0) != 0) // the artwork lookups' searches
                targets.push_back (r.target);
        EXPECT_EQ (targets, c.targets);
        std::printf ("%-24s %-5s %zu requests -> %.70s\n", c.name, c.id, targets.size(), answer.c_str());
    }
}

TEST_F (AppleMusicBridge, LibrarySectionsPageTheirWindows)
{
    cfg.itunesSearchBaseUrl = {};
    useConfig();
    // linked decides whether the song carries a catalogId. Without one it stands for the user's
    // own upload, which the songs section does not list.
    auto libSong = [] (int i, bool linked)
    {
        return R"({"id":"i.)" + std::to_string (i) + R"(","type":"library-songs","attributes":{"name":"S)" + std::to_string (i)
               + R"(","artistName":"A","albumName":"Al","artwork":{"url":"https://s/{w}x{h}.jpg"})"
               + (linked ? R"(,"playParams":{"catalogId":"c)" + std::to_string (i) + R"("})" : std::string()) + "}}";
    };
    auto list = [] (std::vector<std::string> items)
    {
        std::string out = R"({"data":[)";
        for (size_t i = 0; i < items.size(); ++i)
            out += (i ? "," : "") + items[i];
        return out + "]}";
    };
    // genre is pasted between the brackets as it is, so the caller passes it with its quotes, or
    // passes nothing for an empty list.
    auto libAlbum = [] (const char* id, const char* genre)
    {
        return std::string (R"({"id":")") + id + R"(","type":"library-albums","attributes":{"name":"Al )" + id + R"(","artistName":"A",)"
               R"("genreNames":[)" + genre + R"(],"artwork":{"url":"https://a/{w}x{h}.jpg"}},"relationships":{"catalog":{"data":[{"id":"1"}]}}})";
    };
    // Songs and albums ask for twice the wanted count to make up for dropped entries, artists for
    // just the count. nextOffset advances by what the service returned and not by what is listed:
    // 10 + 4 = 14 with two songs shown, and 0 + 3 = 3 where an upload was dropped. Three songs for
    // four asked means exhausted; so does the album page on which one entry survives the filter.
    // In the defaults row the offset of -5 becomes 0.
    struct Case
    {
        const char* name;
        const char* section;
        int limit, offset;
        std::string route, body;
        const char* listKey;
        int listed;
        bool exhausted;
        int nextOffset;
        const char* target;
    } cases[] = {
        { "songs, two windows full", "songs", 2, 10, "GET /v1/me/library/songs", list ({ libSong (1, true), libSong (2, true), libSong (3, true), libSong (4, true) }),
          "songs", 2, false, 14, "/v1/me/library/songs?limit=4&offset=10&include=catalog" },
        { "songs, an upload dropped", "recent", 2, 0, "GET /v1/me/library/songs", list ({ libSong (1, false), libSong (2, true), libSong (3, true) }),
          "songs", 2, true, 3, "/v1/me/library/songs?limit=4&offset=0&include=catalog" },
        { "defaults", "", 0, -5, "GET /v1/me/library/songs", list ({}), "songs", 0, true, 0, "/v1/me/library/songs?limit=48&offset=0&include=catalog" },
        { "albums, filtered", "albums", 2, 0, "GET /v1/me/library/albums",
          list ({ libAlbum ("l.1", R"("Pop")"), R"({"id":"l.2","type":"library-albums","attributes":{"name":"X","artistName":""}})",
                  R"({"id":"l.3","type":"library-albums","attributes":{"name":"Y","artistName":"B"}})", libAlbum ("i.4", "") }),
          "albums", 1, true, 4, "/v1/me/library/albums?limit=4&offset=0&include=catalog" },
        { "artists, full page", "artists", 3, 3, "GET /v1/me/library/artists",
          list ({ R"({"id":"r.1","attributes":{"name":"A"}})", R"({"id":"r.2","attributes":{"name":"B"}})", R"({"id":"r.3","attributes":{"name":"C"}})" }),
          "artists", 3, false, 6, "/v1/me/library/artists?limit=3&offset=3" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fake.answer (c.route, 200, c.body);
        // Forgets earlier requests but keeps the routes, so a target sent for a previous case
        // cannot satisfy this one.
        fake.clear();
        const auto answer = juce::JSON::parse (juce::String (call ([&] (auto cb, auto ctx) { TBMusicKitLibrary (c.section, c.limit, c.offset, "title", cb, ctx); })));
        EXPECT_EQ (answer[c.listKey].size(), c.listed) << jsonString (answer);
        EXPECT_EQ ((bool) answer["exhausted"], c.exhausted);
        EXPECT_EQ ((int) answer["nextOffset"], c.nextOffset);
        // Searches the whole list, so the page request need not be the last one sent.
        bool sent = false;
        for (const auto& r : fake.requests())
            sent = sent || r.target == c.target;
        EXPECT_TRUE (sent) << c.target;
        std::printf ("library %-26s %s limit %d offset %d -> %d listed, exhausted %d, nextOffset %d\n", c.name, c.target, c.limit, c.offset,
                     answer[c.listKey].size(), (int) (bool) answer["exhausted"], (int) answer["nextOffset"]);
    }
}

TEST_F (AppleMusicBridge, RecentlyAddedFeedSortsSinglesAndDropsUploads)
{
    cfg.itunesSearchBaseUrl = {};
    useConfig();
    // One track serves both albums. Its catalogId is why the single is later listed as song 77 and
    // not as i.t.
    const std::string track = R"({"id":"i.t","type":"library-songs","attributes":{"name":"Only","artistName":"A","playParams":{"catalogId":"77"}}})";
    // Five entries, one for each way through the sorting: an album with a single track, an album
    // with two, an upload, a song without an artist, and a playlist.
    fake.answer ("GET /v1/me/library/recently-added", 200, R"({"data":[
        {"id":"l.single","type":"library-albums","attributes":{"name":"Single","artistName":"A","genreNames":["Pop"],"url":"https://m/1"}},
        {"id":"l.two","type":"library-albums","attributes":{"name":"Two","artistName":"A","genreNames":["Pop"],"url":"https://m/2","artwork":{"url":"https://x/{w}x{h}"}}},
        {"id":"l.upload","type":"library-albums","attributes":{"name":"Mine","artistName":"Me","url":"https://m/3"}},
        {"id":"i.noartist","type":"library-songs","attributes":{"name":"Nameless","playParams":{"catalogId":"5"}}},
        {"id":"p.1","type":"library-playlists","attributes":{"name":"PL","artwork":{"url":"https://p/{w}x{h}"}}}]})");
    // The bulk reply decides by track count: l.single has one track and moves to the songs, l.two
    // has two and remains an album. l.upload is missing from it, is asked for by itself, still
    // shows no tracks and is dropped.
    fake.answer ("GET /v1/me/library/albums", 200, R"({"data":[{"id":"l.single","relationships":{"tracks":{"data":[)" + track + R"(]}}},)"
                 R"({"id":"l.two","relationships":{"tracks":{"data":[)" + track + "," + track + "]}}}]}");
    fake.answer ("GET /v1/me/library/albums/l.upload", 200, R"({"data":[{"id":"l.upload"}]})");
    const auto answer = juce::JSON::parse (juce::String (call ([] (auto cb, auto ctx) { TBMusicKitLibrary ("added", 40, 0, "", cb, ctx); })));
    EXPECT_EQ (answer["songs"].size(), 1);
    EXPECT_EQ (answer["songs"][0]["id"].toString(), "77");
    EXPECT_EQ (answer["albums"].size(), 1);
    EXPECT_EQ (answer["albums"][0]["title"].toString(), "Two");
    EXPECT_EQ (answer["playlists"].size(), 1);
    EXPECT_TRUE ((bool) answer["exhausted"]);
    // Counts the five entries of the feed, although just three of them are listed, so the next
    // page starts behind the dropped ones too.
    EXPECT_EQ ((int) answer["nextOffset"], 5);
    const auto reqs = fake.requests();
    bool bulk = false;
    for (const auto& r : reqs)
    {
        bulk = bulk || r.target == "/v1/me/library/albums?ids[l.albums]=l.single%2Cl.two%2Cl.upload&include=tracks";
        // The caller asked for 40, and at most 25 are requested from this feed.
        if (r.path == "/v1/me/library/recently-added")
            EXPECT_EQ (r.param ("limit"), "25");
    }
    EXPECT_TRUE (bulk);
    EXPECT_EQ (fake.count ("/v1/me/library/albums/l.upload"), 1u); // not covered by the bulk answer

    // The error document has no title, so the text ends after the status. The null sort argument
    // is accepted as well.
    fake.answer ("GET /v1/me/library/recently-added", 500, "{}");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitLibrary ("added", 5, 0, nullptr, cb, ctx); }), R"({"error":"HTTP 500"})");
}

TEST_F (AppleMusicBridge, LibraryEditsSendJsonBodiesAndSayWhatFailed)
{
    fake.answer ("POST /v1/me/library/playlists/p.1/x/tracks", 204, ""); // the fake routes by the decoded path
    fake.answer ("POST /v1/me/library/playlists", 201, R"({"data":[{"id":"p.new"}]})");
    fake.answer ("POST /v1/me/library", 422, R"({"errors":[{"title":"Unprocessable"}]})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitAddToPlaylist ("p.1/x", R"(["1","2"])", cb, ctx); }), R"({"ok":true,"trackCount":2})");
    auto last = fake.requests().back();
    EXPECT_EQ (last.method, "POST");
    // The slash in the playlist id is sent as %2F. Left bare, it would split the id into two path
    // segments and address something else.
    EXPECT_EQ (last.target, "/v1/me/library/playlists/p.1%2Fx/tracks");
    EXPECT_EQ (last.header ("Content-Type"), "application/json");
    EXPECT_EQ (last.header ("Music-User-Token"), userToken);
    EXPECT_EQ (last.body, R"({"tracks":[{"id":"1","type":"songs"},{"id":"2","type":"songs"}]})");

    // An empty name is replaced by a default one, and an empty description is left out of the body
    // instead of being sent as an empty text.
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitCreatePlaylist ("", "", R"(["9"])", cb, ctx); }), R"({"ok":true,"trackCount":1})");
    EXPECT_EQ (fake.requests().back().body, R"({"attributes":{"name":"KorvoPlayer Playlist"},"relationships":{"tracks":{"data":[{"id":"9","type":"songs"}]}}})");

    // The ids travel in the query of a POST without a body, so no content type is sent either. A
    // refused edit returns the service's whole reply, quotes escaped, next to "ok":false.
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitAddToLibrary ("songs", "1,2", cb, ctx); }),
               R"({"error":"HTTP 422 {\"errors\":[{\"title\":\"Unprocessable\"}]}","ok":false})");
    last = fake.requests().back();
    EXPECT_EQ (last.target, "/v1/me/library?ids[songs]=1%2C2");
    EXPECT_FALSE (last.hasHeader ("Content-Type"));

    // None of the inputs below may reach the service: empty text, an empty array, an array of
    // numbers, an object and plain text. Ids have to be JSON strings, so [1] is refused although
    // it is a proper array.
    const auto before = fake.requests().size();
    for (const char* bad : { "", "[]", "[1]", "{\"a\":1}", "not json" })
    {
        EXPECT_EQ (call ([&] (auto cb, auto ctx) { TBMusicKitAddToPlaylist ("p.1", bad, cb, ctx); }),
                   R"({"error":"Error Domain=TBMusicKit Code=3 \"playlistId/ids required\"","ok":false})") << bad;
        EXPECT_EQ (call ([&] (auto cb, auto ctx) { TBMusicKitCreatePlaylist ("n", "d", bad, cb, ctx); }),
                   R"({"error":"Error Domain=TBMusicKit Code=3 \"ids must be a non-empty JSON array\"","ok":false})") << bad;
    }
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitAddToPlaylist (nullptr, R"(["1"])", cb, ctx); }).find ("playlistId/ids required") != std::string::npos, true);
    EXPECT_EQ (fake.requests().size(), before);
}

TEST_F (AppleMusicBridge, LibrarySearchAnswersEveryKind)
{
    // A null term is answered at once with all five kinds empty, the same shape as a real answer,
    // and without a request.
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitLibrarySearch (nullptr, 5, cb, ctx); }),
               R"({"albums":[],"artists":[],"playlists":[],"songs":[],"videos":[]})");
    EXPECT_EQ (fake.count ("/v1/me/library/search"), 0u);
    fake.answer ("GET /v1/me/library/search", 200, R"({"results":{"library-playlists":{"data":[{"id":"p.1","type":"library-playlists","attributes":{"name":"Road"}}]}}})");
    const auto answer = call ([] (auto cb, auto ctx) { TBMusicKitLibrarySearch ("road", 0, cb, ctx); });
    EXPECT_EQ (answer, R"({"albums":[],"artists":[],"playlists":[{"artist":"","artworkUrl":"","curator":"","id":"p.1","kind":"playlist","title":"Road","url":""}],"songs":[],"videos":[]})");
    // As in the catalog search, a limit of 0 is not sent at all, while 5 is passed on unchanged.
    EXPECT_EQ (fake.requests().back().params.count ("limit"), 0u);
    call ([] (auto cb, auto ctx) { TBMusicKitLibrarySearch ("road", 5, cb, ctx); });
    EXPECT_EQ (fake.requests().back().param ("limit"), "5");
}

TEST_F (AppleMusicBridge, RatingAnswers)
{
    // A value other than 0 is sent with PUT and a JSON body, 0 deletes the rating and has no body.
    // Both 200 and 201 count as success. A refused PUT explains itself, and the blank after 401 is
    // where the empty reply body would follow; a refused DELETE says just "ok":false.
    struct Case
    {
        const char* name;
        int value;
        std::string route;
        int status;
        std::string body;
        const char* answer;
        const char* sentBody;
    } cases[] = {
        { "like", 1, "PUT /v1/me/ratings/songs/5", 200, "{}", R"({"ok":true,"value":1})", R"({"attributes":{"value":1},"type":"ratings"})" },
        { "dislike, created", -1, "PUT /v1/me/ratings/songs/5", 201, "{}", R"({"ok":true,"value":-1})", R"({"attributes":{"value":-1},"type":"ratings"})" },
        { "refused, empty body", 1, "PUT /v1/me/ratings/songs/5", 401, "", R"({"error":"HTTP 401 ","ok":false})", R"({"attributes":{"value":1},"type":"ratings"})" },
        { "cleared", 0, "DELETE /v1/me/ratings/songs/5", 204, "", R"({"ok":true,"value":0})", "" },
        { "clear refused", 0, "DELETE /v1/me/ratings/songs/5", 404, "", R"({"ok":false,"value":0})", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fake.answer (c.route, c.status, c.body);
        const auto answer = call ([&] (auto cb, auto ctx) { TBMusicKitSetRating ("songs", "5", c.value, cb, ctx); });
        EXPECT_EQ (answer, c.answer);
        const auto last = fake.requests().back();
        std::printf ("rating %-20s %2d -> %s %d -> %s\n", c.name, c.value, last.method.c_str(), c.status, answer.c_str());
        EXPECT_EQ (last.body, c.sentBody);
        EXPECT_EQ (last.hasHeader ("Content-Type"), c.value != 0);
    }

    // Entry 2 has a text where the number belongs and the third has no id. Both are skipped
    // without spoiling the rest, so 1 and 3 remain.
    fake.answer ("GET /v1/me/ratings/songs", 200, R"({"data":[{"id":"1","attributes":{"value":1}},{"id":"2","attributes":{"value":"x"}},{"attributes":{"value":1}},{"id":"3","attributes":{"value":-1}}]})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitGetRatings ("songs", R"(["1","2","3"])", cb, ctx); }),
               R"({"ratings":[{"id":"1","value":1},{"id":"3","value":-1}]})");
    EXPECT_EQ (fake.requests().back().target, "/v1/me/ratings/songs?ids=1%2C2%2C3");
    // A list without usable ids gives an empty rating list and no request. Unlike the edits, this
    // is not reported as an error.
    const auto before = fake.requests().size();
    for (const char* bad : { "[]", "", "nope", "[1]" })
        EXPECT_EQ (call ([&] (auto cb, auto ctx) { TBMusicKitGetRatings ("songs", bad, cb, ctx); }), R"({"ratings":[]})") << bad;
    EXPECT_EQ (fake.requests().size(), before);
}

TEST_F (AppleMusicBridge, HistoryKindsAndLimits)
{
    // The kind decides both the path and the cap: 50 is cut to 30 for tracks and to 10 for the
    // others shown, while 5 passes as it is. A null or unknown kind becomes heavy rotation, and a
    // limit of 0 or less becomes 10.
    struct Case { const char* kind; int limit; const char* path; const char* limitSent; bool withLibrary; } cases[] = {
        { "recently-played-tracks", 50, "/v1/me/recent/played/tracks", "30", false },
        { "recently-played-tracks", 5, "/v1/me/recent/played/tracks", "5", false },
        { "recently-played-stations", 50, "/v1/me/recent/radio-stations", "10", false },
        { "recently-played", 50, "/v1/me/recent/played", "10", true },
        { nullptr, 0, "/v1/me/history/heavy-rotation", "10", false },
        { "other", -3, "/v1/me/history/heavy-rotation", "10", false },
    };
    fake.answer ("GET /v1/me/recent/played/tracks", 200, R"({"data":[{"id":"1","type":"songs","attributes":{"name":"T","url":"https://u"}}]})");
    for (const auto& c : cases)
    {
        const auto answer = call ([&] (auto cb, auto ctx) { TBMusicKitHistory (c.kind, c.limit, cb, ctx); });
        const auto last = fake.requests().back();
        EXPECT_EQ (last.path, c.path);
        EXPECT_EQ (last.param ("limit"), c.limitSent);
        EXPECT_EQ (last.params.count ("with") == 1, c.withLibrary);
        // The tracks route is the only history route with a reply set up. For the others the
        // request does not succeed, and the answer must still be an items list and not an error.
        EXPECT_EQ (answer.rfind ("{\"items\":[", 0), 0u) << answer;
    }
}

TEST_F (AppleMusicBridge, SongStationCuratorLabelAndRecommendations)
{
    // The reply has albums but no artists relationship. The answer must still hold an artists
    // array, and the genre is the first of genreNames.
    fake.answer ("GET /v1/catalog/us/songs/1", 200, R"({"data":[{"id":"1","type":"songs","attributes":{"name":"S","genreNames":["Jazz"],"url":"https://u"},)"
                 R"("relationships":{"albums":{"data":[{"id":"a","type":"albums","attributes":{"name":"Al"}}]}}}]})");
    const auto s = juce::JSON::parse (juce::String (call ([] (auto cb, auto ctx) { TBMusicKitSongDetail ("1", cb, ctx); })));
    EXPECT_EQ (s["genre"].toString(), "Jazz");
    EXPECT_EQ (s["albums"].size(), 1);
    EXPECT_TRUE (s["artists"].isArray());
    EXPECT_EQ (fake.requests().back().target, "/v1/catalog/us/songs/1?include=albums%2Cartists%2Cgenres");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitSongDetail (nullptr, cb, ctx); }), R"({"error":"song not found"})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitMusicVideoDetail ("9", cb, ctx); }), R"({"error":"music video not found"})");

    // A station has no artist, so the short editorial note takes that place in the answer.
    fake.answer ("GET /v1/catalog/us/stations/ra.1", 200, R"({"data":[{"id":"ra.1","type":"stations","attributes":{"name":"Radio","editorialNotes":{"short":"Live"}}}]})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitStationDetail ("ra.1", cb, ctx); }),
               R"({"station":{"artist":"Live","artworkUrl":"","id":"ra.1","kind":"station","title":"Radio","url":""}})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitStationDetail ("ra.2", cb, ctx); }), R"({"error":"station not found"})");

    // The first request finds the show or curator; the relationship load (same path, with include) fails with 500.
    fake.answer ("GET /v1/catalog/us/apple-curators/s1", AppleMusicFake::Answer { 200, R"({"data":[{"id":"s1","attributes":{"name":"Show"}}]})", 0 });
    // "radioshow" leads to the apple-curators resource and names "Apple Music" as the artist.
    // Compare the next lookup, which goes to the plain curators.
    const auto show = juce::JSON::parse (juce::String (call ([] (auto cb, auto ctx) { TBMusicKitCuratorDetail ("s1", "radioshow", cb, ctx); })));
    EXPECT_EQ (show["artist"].toString(), "Apple Music");
    EXPECT_EQ (show["kind"].toString(), "radioshow");
    fake.answer ("GET /v1/catalog/us/curators/c1", 200, R"({"data":[{"id":"c1","attributes":{"name":"Cur"},"relationships":{"playlists":{"data":[{"id":"pl.1","type":"playlists","attributes":{"name":"P"}}]}}}]})");
    // The kind is compared with its case: "RadioShow" is not "radioshow" and is treated as an
    // ordinary curator.
    const auto curator = juce::JSON::parse (juce::String (call ([] (auto cb, auto ctx) { TBMusicKitCuratorDetail ("c1", "RadioShow", cb, ctx); })));
    EXPECT_EQ (curator["artist"].toString(), "Apple Music Curator");
    EXPECT_EQ (curator["playlists"].size(), 1);

    fake.answer ("GET /v1/catalog/us/record-labels/l1", 404, R"({"errors":[{"status":"404"}]})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitRecordLabelDetail ("l1", cb, ctx); }), R"({"error":"record label not found"})");
    // A label without relationships still gets its albums and artists arrays, both empty.
    fake.answer ("GET /v1/catalog/us/record-labels/l2", 200, R"({"data":[{"id":"l2","type":"record-labels","attributes":{"name":"Lab"}}]})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitRecordLabelDetail ("l2", cb, ctx); }),
               R"({"albums":[],"artist":"","artists":[],"artworkUrl":"","id":"l2","kind":"record-label","title":"Lab","url":""})");

    // The first group has no title and is called "For You". The second has a title but no
    // contents, and it does not appear in the answer.
    fake.answer ("GET /v1/me/recommendations", 200, R"({"data":[{"attributes":{"reason":{"stringForDisplay":"Because"}},"relationships":{"contents":{"data":[
        {"id":"ra.1","type":"stations","attributes":{"name":"R"}}]}}},{"attributes":{"title":{"stringForDisplay":"Mix"}}}]})");
    EXPECT_EQ (call ([] (auto cb, auto ctx) { TBMusicKitRecommendations (1, cb, ctx); }),
               R"({"groups":[{"albums":[],"playlists":[],"reason":"Because","stations":[{"artist":"","artworkUrl":"","id":"ra.1","kind":"station","title":"R","url":""}],"title":"For You"}]})");
    EXPECT_EQ (fake.requests().back().param ("limit"), "1");
}

// Every export against an error status, an empty body and a body that is not JSON: one answer each,
// always JSON, never a token.
TEST_F (AppleMusicBridge, EveryExportSurvivesBadBodies)
{
    // With this kind the curator export reports "radio show not found", which is the text the
    // table below expects.
    auto exports = queryExports ("radioshow");
    exports.insert (exports.begin(), { { "status", [] (auto cb, auto c) { TBMusicKitStatus (cb, c); } },
                                       { "storefront", [] (auto cb, auto c) { TBMusicKitStorefront (cb, c); } } });
    // After the two inserts in front, index 13 is right behind "library", so the printout keeps
    // both library sections together. begin() is taken anew because the insert above may have
    // moved the elements.
    exports.insert (exports.begin() + 13, { "libraryAdded", [] (auto cb, auto c) { TBMusicKitLibrary ("added", 1, 0, "", cb, c); } });
    // Must live as long as the modes below, which keep just a pointer to its characters. One
    // million levels would exhaust the stack of a parser that recursed into them.
    const auto deep = std::string (1000000, '[') + std::string (1000000, ']');
    // unusable marks a reply whose status is fine but whose body cannot be read. It selects the
    // second of the two expected answers, the error status the first.
    struct Mode { const char* name; int status; const char* body; bool unusable; } modes[] = {
        { "error status", 503, R"({"errors":[{"status":"503","title":"Service Unavailable"}]})", false },
        { "empty body", 200, "", true }, { "not JSON", 200, "<html>no</html>", true }, { "nested deep", 200, deep.c_str(), true } };
    // What each export answers to the error status, and to a 2xx body it cannot read (empty or not JSON).
    const std::string typedError = R"({"error":"Error Domain=MusicKit.MusicDataRequest.Error Code=503 \"HTTP 503: Service Unavailable\""})";
    // Edits report the raw reply with its quotes escaped and add "ok":false, where the lookups
    // above give the title alone in a MusicKit error text.
    const std::string httpError = R"({"error":"HTTP 503 {\"errors\":[{\"status\":\"503\",\"title\":\"Service Unavailable\"}]}","ok":false})";
    const std::string emptyMulti = R"({"albums":[],"artists":[],"curators":[],"playlists":[],"radioShows":[],"recordLabels":[],"songs":[],"stations":[],"videos":[]})";
    const std::string emptyCharts = R"({"albums":[],"albumsTitle":"Top Albums","playlists":[],"playlistsTitle":"Top Playlists","songs":[],"songsTitle":"Top Songs","videos":[],"videosTitle":"Top Music Videos"})";
    const std::string emptyAdded = R"({"albums":[],"exhausted":true,"nextOffset":0,"playlists":[],"songs":[]})";
    const std::string emptyLibrarySearch = R"({"albums":[],"artists":[],"playlists":[],"songs":[],"videos":[]})";
    // Storefront, suggestions, chartsMulti, genreArtwork, recordLabelDetail, history and
    // getRatings answer both cases alike, so their callers cannot tell a failing service from an
    // empty result. The edits go by the status alone: any of the 200 replies is a success,
    // whatever its body.
    const std::map<std::string, std::pair<std::string, std::string>> expected {
        { "status", { R"({"canBecomeSubscriber":false,"canPlayFull":false,"status":"unknown","subscription":"none"})",
                      R"({"canBecomeSubscriber":false,"canPlayFull":false,"status":"authorized","subscription":"none"})" } },
        { "storefront", { R"({"storefront":"US"})", R"({"storefront":"US"})" } },
        { "search", { typedError, "[]" } },
        { "searchMulti", { typedError, emptyMulti } },
        { "suggestions", { R"({"terms":[],"topResults":[]})", R"({"terms":[],"topResults":[]})" } },
        { "charts", { typedError, R"({"title":"Top Songs","tracks":[]})" } },
        { "chartsMulti", { emptyCharts, emptyCharts } },
        { "genres", { typedError, R"({"genres":[]})" } },
        { "genreArtwork", { R"({"artworkUrl":"","artworks":[]})", R"({"artworkUrl":"","artworks":[]})" } },
        { "albumDetail", { typedError, R"({"error":"album not found"})" } },
        { "artistDetail", { typedError, R"({"error":"artist not found"})" } },
        { "playlistDetail", { typedError, R"({"error":"playlist not found"})" } },
        { "library", { typedError, R"({"exhausted":true,"nextOffset":0,"songs":[]})" } },
        { "libraryAdded", { R"({"error":"HTTP 503"})", emptyAdded } },
        { "recommendations", { typedError, R"({"groups":[]})" } },
        { "addToPlaylist", { httpError, R"({"ok":true,"trackCount":1})" } },
        { "addToLibrary", { httpError, R"({"ok":true})" } },
        { "createPlaylist", { httpError, R"({"ok":true,"trackCount":1})" } },
        { "librarySearch", { typedError, emptyLibrarySearch } },
        { "songDetail", { typedError, R"({"error":"song not found"})" } },
        { "musicVideoDetail", { typedError, R"({"error":"music video not found"})" } },
        { "stationDetail", { typedError, R"({"error":"station not found"})" } },
        { "curatorDetail", { typedError, R"({"error":"radio show not found"})" } },
        { "recordLabelDetail", { R"({"error":"record label not found"})", R"({"error":"record label not found"})" } },
        { "history", { R"({"items":[]})", R"({"items":[]})" } },
        { "getRatings", { R"({"ratings":[]})", R"({"ratings":[]})" } },
        { "setRating", { httpError, R"({"ok":true,"value":1})" } },
    };
    // Together with the lookup by name in the loop, this shows that the table has an entry for
    // each export and none left over.
    ASSERT_EQ (expected.size(), exports.size());
    for (const auto& m : modes)
    {
        fake.answerOthers (m.status, m.body);
        // SetUp() gave this route a good reply of its own, which answerOthers() does not touch, so
        // it has to be replaced by name.
        fake.answer ("GET /v1/me/storefront", m.status, m.body); // the storefront itself fails too: "US"
        MusicKitProvider::shared().reloadConfig();
        for (const auto& [name, fn] : exports)
        {
            const auto answer = call (fn);
            std::printf ("%-12s %-18s %s\n", m.name, name, answer.c_str());
            juce::var parsed;
            // This overload reports success separately from the value. The one that returns a var
            // would give the same void result for broken text and for a plain null.
            EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (answer.c_str()), parsed).wasOk()) << name << ": " << answer;
            EXPECT_TRUE (parsed.isObject() || parsed.isArray()) << name;
            EXPECT_EQ (answer.find (devToken), std::string::npos);
            EXPECT_EQ (answer.find (userToken), std::string::npos);
            // Fatal, since at() below would throw for a name that the table does not know.
            ASSERT_EQ (expected.count (name), 1u) << name;
            const auto& want = expected.at (name);
            EXPECT_EQ (answer, m.unusable ? want.second : want.first) << m.name << " " << name;
        }
    }
    // No path of the storefront fallback reached anything but the "us" store.
    for (const auto& r : fake.requests())
        if (r.path.rfind ("/v1/catalog/", 0) == 0)
            EXPECT_EQ (r.path.rfind ("/v1/catalog/US/", 0), 0u) << r.path;
    // Every request of every export: the developer token always, the user's only on me/, a JSON
    // content type exactly when there is a body.
    size_t me = 0, withBody = 0;
    for (const auto& r : fake.requests())
    {
        const bool onMe = r.path.rfind ("/v1/me/", 0) == 0;
        EXPECT_EQ (r.header ("Authorization"), std::string ("Bearer ") + devToken) << r.target;
        // A header the request did not carry reads as an empty text, so one comparison covers both
        // its value and its absence.
        EXPECT_EQ (r.header ("Music-User-Token"), onMe ? std::string (userToken) : std::string()) << r.target;
        EXPECT_EQ (r.header ("Content-Type"), r.body.empty() ? std::string() : std::string ("application/json")) << r.method << " " << r.target;
        me += onMe ? 1 : 0;
        withBody += r.body.empty() ? 0 : 1;
    }
    std::printf ("%zu requests checked: %zu on me/, %zu with a JSON body\n", fake.requests().size(), me, withBody);
}

TEST_F (AppleMusicBridge, ArtistAndVideoArtworkBatchesAndTheTypedChart)
{
    cfg.developerToken = {}; // straight to iTunes
    useConfig();
    fake.answer ("GET /it/search", 200, R"({"results":[{"artworkUrl100":"https://is/100x100bb.jpg"}]})");
    // Four entries and one search: the second is a repeat, the third has no title, and the last
    // already has its own cover.
    const juce::Array<juce::var> artists { object ({ { "title", "Band" } }), object ({ { "title", "Band" } }), object ({ { "title", "" } }),
                                           object ({ { "title", "Has" }, { "artworkUrl", "https://own" } }) };
    std::optional<ArtMap> found;
    itunesArtistArtworks (artists, [&] (ArtMap m) { found = std::move (m); });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return found.has_value(); }, 10000));
    // Compares the whole map, so entries that needed no search must not appear in it, not even
    // with an empty url.
    EXPECT_EQ (*found, (ArtMap { { "Band", "https://is/300x300bb.jpg" } }));
    ASSERT_EQ (fake.requests().size(), 1u);
    EXPECT_EQ (fake.requests().back().target, "/it/search?term=Band&entity=album&attribute=artistTerm&limit=1");

    found.reset();
    // Videos are keyed by artist and title joined with "|". Without an artist the key begins with
    // the bar, as in "|Solo", and the search is still made.
    itunesMvArtworks ({ object ({ { "artist", "A" }, { "title", "V" } }), object ({ { "title", "Solo" } }) }, [&] (ArtMap m) { found = std::move (m); });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return found.has_value(); }, 10000));
    EXPECT_EQ (found->size(), 2u);
    EXPECT_EQ (found->count ("A|V"), 1u);
    EXPECT_EQ (found->count ("|Solo"), 1u);
    EXPECT_EQ (fake.requests().back().param ("entity"), "musicVideo");

    // The charts come from the catalog, so the developer token is needed again from here on.
    cfg.developerToken = devToken;
    useConfig();
    // The fake returns two songs whatever is asked. With limit 1 the answer is cut to one as well
    // as the request being limited; with 0 both are listed and no limit is sent.
    fake.answer ("GET /v1/catalog/us/charts", 200, R"({"results":{"songs":[{"name":"Top 100","data":[)" + song ("1", "A") + "," + song ("2", "B") + "]}]}}");
    EXPECT_EQ (juce::JSON::parse (juce::String (call ([] (auto cb, auto ctx) { TBMusicKitCharts (1, cb, ctx); })))["tracks"].size(), 1);
    EXPECT_EQ (fake.requests().back().target, "/v1/catalog/us/charts?types=songs&chart=most-played&limit=1");
    const auto all = juce::JSON::parse (juce::String (call ([] (auto cb, auto ctx) { TBMusicKitCharts (0, cb, ctx); })));
    EXPECT_EQ (all["title"].toString(), "Top 100");
    EXPECT_EQ (all["tracks"].size(), 2);
    EXPECT_EQ (fake.requests().back().params.count ("limit"), 0u);
}
