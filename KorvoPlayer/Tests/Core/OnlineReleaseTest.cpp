// MusicBrainz and Discogs clients, the merged release and artist records, and the track title
// helpers: parsing tables, then the clients against loopback fakes that enforce each service's
// rules (pace, user agent, token).

#include "Core/OnlineFake.h"
#include "Online/ItunesTrackLookup.h"
#include "Online/MetadataAggregateManager.h"
#include "UI/AllMusic/AllMusicAlbumDetailBanner.h"
#include "UI/AllMusic/BannerMetadataSource.h"
#include "UI/NowPlayingPageComponent.h"
#include "Support/TestUtil.h"
#include "Support/ScopedLogger.h"
#include "Utils/AppPaths.h"
#include "Utils/HttpClient.h"
#include "Utils/SharedSettings.h"

#include <optional>

#include <gtest/gtest.h>

using korvotest::OnlineFake;
using korvotest::runMessageLoopUntil;

namespace releasetest
{
// The fixture is built from edge cases the parser must bridge: label and catalogue number sit in
// two separate label-info elements, the first release date has spaces around it, track 1 has an
// empty title and a length of 0 next to a recording that has both, one tag has a count but no
// name, and another has a name but no count. Changing a value here changes the expectations in
// ReleaseCreditsTracksAndCover and in the banner tests that serve the same text.
const char* const lookupXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<metadata xmlns="http://musicbrainz.org/ns/mmd-2.0#"><release id="r2"><title>Album</title><status>Official</status>
<date>2003-05-12</date><country>GB</country>
<artist-credit><name-credit joinphrase=" feat. "><artist id="a1"><name>First</name></artist></name-credit>
<name-credit><artist id="a2"><name>Second</name></artist></name-credit></artist-credit>
<label-info-list><label-info><catalog-number>CAT1</catalog-number></label-info><label-info><label id="l"><name>Label</name></label></label-info></label-info-list>
<release-group id="g" type="Album"><first-release-date> 1998 </first-release-date>
<secondary-type-list><secondary-type>Live</secondary-type></secondary-type-list></release-group>
<medium-list><medium><position>1</position><format>CD</format><track-list>
<track id="t1"><position>1</position><title></title><length>0</length><recording id="rec1"><title>Rec Title</title><length>200000</length>
<isrc-list><isrc id="ISRC1"/></isrc-list></recording></track>
<track id="t2"><position>2</position><title>Second Song</title><length>1000</length><recording id="rec2"><title>x</title></recording></track>
</track-list></medium></medium-list>
<tag-list><tag count="3"><name>rock</name></tag><tag count="9"><name></name></tag><tag><name>pop</name></tag></tag-list>
<rating votes-count="4">4.5</rating></release></metadata>)";

// One image for each way the parser can sort them: front with thumbnails, back, and neither of the
// two, which must end up among the other URLs.
const char* const coverJson = R"({"images":[{"approved":true,"front":true,"back":false,"image":"http://img/front.jpg",
"thumbnails":{"small":"http://img/s.jpg","large":"http://img/l.jpg","1200":"http://img/1200.jpg"},"types":["Front"]},
{"front": false,"back": true,"image":"http://img/back.jpg"},{"front":false,"back":false,"image":"http://img/other.jpg"}],"release":"x"})";

// Builds a search answer with one release per id and status pair, in the order given, so a test
// decides which hit comes first. The strings are pasted in without XML escaping, so they must not
// contain markup characters or quotes. All the titles are "Album".
std::string searchXml (std::initializer_list<std::pair<const char*, const char*>> releases)
{
    std::string out = R"(<?xml version="1.0"?><metadata xmlns="http://musicbrainz.org/ns/mmd-2.0#"><release-list count="2">)";
    for (const auto& [id, status] : releases)
        out += std::string (R"(<release id=")") + id + R"("><title>Album</title><status>)" + status + "</status></release>";
    return out + "</release-list></metadata>";
}

// The MusicBrainz rules: a named user agent, at most one request per second.
void musicBrainzRules (OnlineFake& fake, const std::string& path, std::function<std::string (const httplib::Request&)> body,
                       std::shared_ptr<double> lastMs, const char* type = "application/xml")
{
    // The handler keeps its own copies of body, lastMs and type because it runs later, on the
    // fake's server side, after this function has returned. lastMs is a shared pointer so that
    // several paths can be held to one pace: a search and the lookup after it count against the
    // same clock.
    fake.route (path, [body, lastMs, type] (const httplib::Request& req, httplib::Response& res)
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        // A stored time of 0 means no request has come yet, so the first one is never too soon.
        // The time is then updated for refused requests as well: arrivals at 900 ms intervals are
        // refused from the second one on, because each is measured from the one before it and not
        // from the last one accepted.
        const bool tooSoon = *lastMs > 0 && now - *lastMs < 1000.0;
        *lastMs = now;
        // The agent has to start with this text. find gives 0 only for a match at the very
        // beginning, so a missing header and a match further in both lead to 403. This check comes
        // before the pace check, so a request that breaks both rules is reported as 403.
        if (req.get_header_value ("User-Agent").find ("KorvoPlayer/1.0 ( ") != 0)
            res.status = 403;
        else if (tooSoon)
            res.status = 503;
        else
            res.set_content (body (req), type);
    });
}

// Collects one asynchronous answer for a test. Counting the calls, and not just setting a flag,
// lets a test check that a callback came exactly once. The callback captures this, so the Reply
// must stay alive and in place until no more answers can arrive.
template <typename List>
struct Reply
{
    // Stays 0 until the first answer, which is what wait looks for. An answer with an empty result
    // still counts, so "answered with nothing" and "not answered" can be told apart.
    int calls = 0;
    List result;
    // Each call overwrites the result, so after several answers only the last one is left, while
    // calls shows how many there were.
    std::function<void (const List&)> callback()
    {
        return [this] (const List& r) { ++calls; result = r; };
    }
    // Runs the message loop while it waits, so that callbacks delivered through that loop can
    // arrive; blocking the thread here would hold them back. Returns false when the time is up
    // without an answer.
    bool wait (int ms = 30000) { return runMessageLoopUntil ([this] { return calls > 0; }, ms); }
};

// Turns arrival times into the distances between neighbours: three requests at 0, 1200 and 2500 ms
// give 1200 and 1300. A log with one request or none gives an empty list, so a loop over the gaps
// then checks nothing, and tests should check the request count as well.
std::vector<double> gaps (const std::vector<korvotest::FakeRequest>& log)
{
    std::vector<double> out;
    for (size_t i = 1; i < log.size(); ++i)
        out.push_back (log[i].ms - log[i - 1].ms);
    return out;
}

// An address where nothing listens.
juce::String closedAddress() { return "http://127.0.0.1:" + juce::String (NetUtil::findFreeLocalPort()); }

// Reads the whole log file anew on each call, with everything written to it so far, including by
// earlier tests. A test that cares about its own lines only has to note the length first and look
// at what follows it.
juce::String errorLogText() { return AppPaths::getDataFolder().getChildFile ("error.log").loadFileAsString(); }

DgArtistCredit credit (const char* name, const char* role, const char* anv = "")
{
    DgArtistCredit c;
    c.name = name;
    c.role = role;
    c.anv = anv;
    return c;
}
} // namespace releasetest

using namespace releasetest;

// Pins down the scale of the title score. Case, punctuation and bracketed additions must not cost
// anything, even when the bracket is never closed, and this must hold for Japanese and Cyrillic
// too. A match ending at a word boundary ("Love" in "Love Song") gives 80, while one inside a word
// ("Lov" in "Lovely") gives only 35. Two empty titles score 0, not 100.
TEST (TrackTitleHelpers, ScoresPositionsAndScripts)
{
    struct Case { const char* a; const char* b; int score; };
    for (const auto& c : std::vector<Case> {
             { "Hello", "Helo", 56 }, { "Love", "Love Song", 80 }, { "Lov", "Lovely", 35 }, { "", "", 0 },
             { "Don't Stop (Live)", "dont stop", 100 }, { "Song (live", "Song", 100 }, { "Song [Demo", "Song", 100 },
             { "\xe6\x9d\xb1\xe4\xba\xac (Live)", "\xe6\x9d\xb1\xe4\xba\xac", 100 },
             { "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82!", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 100 },
             { "\xe6\x9d\xb1\xe4\xba\xac", "\xe5\xa4\xa7\xe9\x98\xaa", 0 } })
    {
        // The table holds UTF-8 bytes, so they go through CharPointer_UTF8; the plain juce::String
        // constructor expects ASCII and would garble the Japanese and Cyrillic rows.
        const juce::String a (juce::CharPointer_UTF8 (c.a)), b (juce::CharPointer_UTF8 (c.b));
        EXPECT_EQ (titleScore (a, b), c.score) << c.a << " / " << c.b;
        EXPECT_EQ (titleScore (b, a), c.score) << "symmetric";
    }
    EXPECT_TRUE (normaliseTitle ("?!...").isEmpty());
    // The number wanted is the last run of digits: "2-05" is disc 2, track 5 and gives 5, "CD1-7"
    // gives 7, and a trailing letter as in "12a" is ignored. Text without digits gives 0.
    struct Pos { const char* text; int value; };
    for (const auto& p : std::vector<Pos> { { "A1", 1 }, { "B12", 12 }, { "2-05", 5 }, { "CD1-7", 7 }, { "1.3", 3 }, { "12a", 12 }, { "A", 0 }, { "", 0 } })
        EXPECT_EQ (numericPosition (p.text), p.value) << p.text;
}

// Feeds the parsers fixed text without any network, then converts the parsed release to the merged
// form. Most expectations check which of two possible sources a value is taken from, or what
// becomes of a missing one.
TEST (MusicBrainzParsing, ReleaseCreditsTracksAndCover)
{
    juce::String error;
    auto root = juce::parseXML (lookupXml);
    ASSERT_NE (root, nullptr);
    // parseRelease wants the release element itself. The root of a MusicBrainz answer is the
    // metadata element around it, hence the step down to the child.
    const auto r = MusicBrainzManager::parseRelease (root->getChildByName ("release"), true);
    EXPECT_EQ (r.artistCredit, "First feat. Second");
    // Label and catalogue number are each taken from the first entry that has one. The first
    // label-info has only CAT1 and the second only the name, so reading both from a single entry
    // would lose one of them.
    EXPECT_EQ (r.label, "Label");
    EXPECT_EQ (r.catalogNumber, "CAT1");
    EXPECT_EQ (r.firstReleaseDate, "1998");
    EXPECT_EQ (r.secondaryTypes, juce::StringArray ("Live"));
    ASSERT_EQ (r.media.size(), 1u);
    ASSERT_EQ (r.media[0].tracks.size(), 2u);
    // The track's own title is empty and its length is 0, and both count as absent, so the
    // recording's title and its 200000 ms take their place. The second track below shows the other
    // direction: it has its own title and length, and the recording's "x" must not replace them.
    EXPECT_EQ (r.media[0].tracks[0].title, "Rec Title");
    EXPECT_EQ (r.media[0].tracks[0].lengthMs, 200000);
    EXPECT_EQ (r.media[0].tracks[0].isrc, "ISRC1");
    EXPECT_EQ (r.media[0].tracks[1].title, "Second Song");
    EXPECT_EQ (r.media[0].tracks[1].lengthMs, 1000);
    // Three tags come in and two go out. The one without a name is dropped although it has the
    // highest count, and "pop", which has no count, is kept with 0.
    ASSERT_EQ (r.tags.size(), 2u);
    EXPECT_EQ (r.tags[0].count, 3);
    EXPECT_EQ (r.tags[1].name, "pop");
    EXPECT_EQ (r.tags[1].count, 0);
    EXPECT_FLOAT_EQ (r.rating.value, 4.5f);
    EXPECT_EQ (r.rating.votesCount, 4);

    // A name may stand directly in the name-credit or inside an artist element, and both must be
    // found. Where the joinphrase is missing, ", " goes between the names, but none follows the
    // last.
    auto three = juce::parseXML ("<artist-credit><name-credit><name>A</name></name-credit><name-credit><artist><name>B</name></artist></name-credit>"
                                 "<name-credit><name>C</name></name-credit></artist-credit>");
    EXPECT_EQ (MusicBrainzManager::parseArtistCredit (three.get()), "A, B, C");

    const auto cover = MusicBrainzManager::parseCoverArtJson (coverJson);
    EXPECT_EQ (cover.frontUrl, "http://img/front.jpg");
    EXPECT_EQ (cover.frontSmallUrl, "http://img/s.jpg");
    EXPECT_EQ (cover.front1200Url, "http://img/1200.jpg");
    EXPECT_EQ (cover.backUrl, "http://img/back.jpg");
    EXPECT_EQ (cover.otherUrls, juce::StringArray ("http://img/other.jpg"));
    EXPECT_TRUE (MusicBrainzManager::parseCoverArtJson (R"({"release":"x"})").frontUrl.isEmpty());
    // The text breaks off in the middle of the image address. No part of it may be used, so the
    // front URL stays empty just as it does for the answer without images above.
    EXPECT_TRUE (MusicBrainzManager::parseCoverArtJson (R"({"images":[{"front":true,"image":"http://cut)").frontUrl.isEmpty());

    // The release itself is dated 2003-05-12, but its group first came out in 1998, and the
    // earlier date is the one the merged record must show, in the date text and in the year.
    auto unified = fromMusicBrainz (r);
    EXPECT_EQ (unified.date, "1998");
    EXPECT_EQ (unified.year, 1998);
    // Without a plain front URL the large front picture serves as both cover and thumbnail, and
    // without any date the year is 0.
    MbReleaseInfo bare;
    bare.coverArt.frontLargeUrl = "http://large";
    const auto fromBare = fromMusicBrainz (bare);
    EXPECT_EQ (fromBare.year, 0);
    EXPECT_EQ (fromBare.coverArt.front, "http://large");
    EXPECT_EQ (fromBare.coverArt.thumbnail, "http://large");
}

// Follows one search all the way: the search request, the lookup of the hit chosen, then the cover
// request to the second fake. The MusicBrainz fake refuses requests that come too soon or lack the
// agent, so an answer alone already shows that those rules were kept; the log is checked
// afterwards for the details.
TEST (MusicBrainzOnline, FindBestReleasePacesNamesAndHeaders)
{
    OnlineFake mb, caa;
    auto last = std::make_shared<double> (0.0);
    // The bootleg is listed first on purpose, so taking the first hit would ask for r1, which has
    // no route and would get a 404. Only choosing by status leads to r2.
    musicBrainzRules (mb, "/ws/2/release", [] (const httplib::Request&) { return searchXml ({ { "r1", "Bootleg" }, { "r2", "Official" } }); }, last);
    musicBrainzRules (mb, "/ws/2/release/r2", [] (const httplib::Request&) { return std::string (lookupXml); }, last);
    caa.json ("/release/r2", coverJson);

    // The artist has quotes, a backslash and Japanese characters, and the title has an emoji of
    // four UTF-8 bytes. Together they test the escaping inside the quoted search phrase as well as
    // the encoding of the URL.
    const juce::String artist (juce::CharPointer_UTF8 ("A \"quoted\" \\ name \xe5\xae\x87\xe5\xa4\x9a\xe7\x94\xb0")),
        title (juce::CharPointer_UTF8 ("Title \xf0\x9f\x8e\xb5"));
    MetadataAggregateManager manager (mb.url(), caa.url(), "", {});
    Reply<std::vector<MbReleaseInfo>> answer;
    // The qualified name is needed because the aggregate manager has a findBestRelease of its own,
    // which answers with a single merged release. This call reaches the MusicBrainz one and gets
    // its list.
    manager.MusicBrainzManager::findBestRelease (artist, title, answer.callback());
    ASSERT_TRUE (answer.wait());
    ASSERT_EQ (answer.result.size(), 1u);
    EXPECT_EQ (answer.result[0].id, "r2");
    EXPECT_EQ (answer.result[0].coverArt.front1200Url, "http://img/1200.jpg");

    const auto log = mb.requests();
    // Exactly one search and one lookup. A retry, or a lookup of the bootleg as well, would show
    // up here as a third entry.
    ASSERT_EQ (log.size(), 2u);
    // Inside a quoted phrase each quote and each backslash needs a backslash before it; otherwise
    // the first quote in the name would end the phrase early. The fake has already decoded the
    // URL, so this compares the query as the service would read it.
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (log[0].param ("query").c_str())),
               juce::String (juce::CharPointer_UTF8 ("artist:\"A \\\"quoted\\\" \\\\ name \xe5\xae\x87\xe5\xa4\x9a\xe7\x94\xb0\" AND release:\"Title \xf0\x9f\x8e\xb5\"")));
    EXPECT_EQ (log[0].param ("limit"), "10");
    EXPECT_EQ (log[1].param ("inc"), "artists labels recordings release-groups url-rels discids artist-credits tags ratings annotation isrcs");
    EXPECT_EQ (log[0].header ("User-Agent"), "KorvoPlayer/1.0 ( https://korvoplayer.app )");
    EXPECT_EQ (log[0].header ("Accept"), "application/xml");
    const auto cover = caa.requests();
    ASSERT_EQ (cover.size(), 1u);
    EXPECT_EQ (cover[0].header ("User-Agent"), "KorvoPlayer/1.0 ( https://korvoplayer.app )");
    // Starts are 1.2 s apart; what the service sees may lose part of that margin to arrival
    // jitter on a busy machine, never the whole second its rule asks.
    EXPECT_GE (log[1].ms - log[0].ms, 1000.0);
    // The cover request goes to another server but still waits behind the MusicBrainz lookup, so
    // the two share one pace.
    EXPECT_GE (cover[0].ms - log[1].ms, 1000.0);
    std::cout << "[ figure ] MusicBrainz/CAA gaps: " << log[1].ms - log[0].ms << " ms, " << cover[0].ms - log[1].ms << " ms" << std::endl;
}

// The pace has to belong to the service, not to the manager object. If each manager kept its own
// clock, the first requests of the two would arrive together and the fake would answer one of them
// with 503.
TEST (MusicBrainzOnline, TwoManagersShareThePace)
{
    OnlineFake mb;
    auto last = std::make_shared<double> (0.0);
    musicBrainzRules (mb, "/ws/2/artist", [] (const httplib::Request&)
    {
        return std::string (R"(<metadata><artist-list><artist id="x"><name>X</name></artist></artist-list></metadata>)");
    }, last);
    // The shared aggregator and a banner's own, as in the player.
    MetadataAggregateManager first (mb.url(), "", "", {}), second (mb.url(), "", "", {});
    // The two counters separate answers from hits. A refused request still calls back, but with an
    // empty list, so done reaches 4 while found stays below it. Each accepted request adds exactly
    // one artist.
    int done = 0, found = 0;
    for (int i = 0; i < 2; ++i)
        for (auto* m : { &first, &second })
            m->searchArtist ("X", 5, [&] (const std::vector<MbArtistInfo>& list) { ++done; found += (int) list.size(); });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return done == 4; }, 30000));
    EXPECT_EQ (found, 4) << "a 503 means two requests came within a second";
    std::cout << "[ figure ] two aggregators, MusicBrainz gaps (ms):";
    for (auto gap : gaps (mb.requests()))
    {
        EXPECT_GE (gap, 1000.0);
        std::cout << " " << gap;
    }
    std::cout << std::endl;
}

// Sends one search at each kind of broken answer and checks that it ends in a single callback with
// an empty list, and that the status and error text left in the manager tell what happened.
// Failures of the transfer itself give status 0, while a body that arrives but cannot be used
// keeps its 200.
TEST (MusicBrainzOnline, BadAnswersSetLastError)
{
    OnlineFake mb;
    mb.badAnswers ("/ws/2/artist");
    // The nested entities are small here: b stands for six times a, 60 characters in all. The text
    // is expected to be refused for having a document type at all, not for the size it would grow
    // to.
    mb.json ("/bad/entity/ws/2/artist",
             R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]><metadata>&b;</metadata>)");
    std::string deep;
    // 100000 elements opened and never closed. A parser that calls itself for each level without a
    // limit would run out of stack here, so the case wants an ordinary parse error instead of a
    // crash.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    mb.json ("/bad/deep/ws/2/artist", deep);
    // Well-formed XML with the wrong content: loose text and a release where artists belong.
    // Nothing is wrong at the parsing level, so the case expects status 200 and an empty list, and
    // its null errorStart skips the error check.
    mb.json ("/bad/types/ws/2/artist", "<metadata><artist-list>7<release id=\"x\"/></artist-list></metadata>");

    struct Case { const char* name; int status; const char* errorStart; };
    const std::vector<Case> cases { { "status 0", 0, "connection failed" }, { "404", 404, "HTTP 404: missing" },
                                    { "429", 429, "HTTP 429: slow down" }, { "503", 503, "HTTP 503: busy" },
                                    { "empty", 200, "HTTP 200: " }, { "garbage", 200, "XML parse error: " },
                                    { "big", 0, "connection failed" }, { "loop", 0, "connection failed" },
                                    { "cut", 0, "connection failed" }, { "deep", 200, "XML parse error: " },
                                    { "entity", 200, "XML parse error: document type" }, { "types", 200, nullptr } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String name (c.name);
        // "status 0" is not a route on the fake. It picks an address where the connection itself
        // fails, while the other names become part of the base address and so select the matching
        // bad answer.
        MusicBrainzManager manager (name == "status 0" ? closedAddress() : mb.url() + "/bad/" + name, "");
        Reply<std::vector<MbArtistInfo>> answer;
        const auto growth = korvotest::peakGrowth ([&]
        {
            manager.searchArtist ("x", 5, answer.callback());
            answer.wait();
        });
        // The condition is never true, so this keeps the message loop going for the full 50 ms. A
        // second callback for the same search would be delivered in that time and raise calls
        // above 1.
        runMessageLoopUntil ([] { return false; }, 50);
        EXPECT_EQ (answer.calls, 1);
        EXPECT_TRUE (answer.result.empty());
        EXPECT_EQ (manager.getLastStatusCode(), c.status);
        if (c.errorStart != nullptr)
            EXPECT_TRUE (manager.getLastError().startsWith (c.errorStart)) << manager.getLastError();
        if (name == "big")
        {
            std::cout << "[ figure ] MusicBrainz, 40 MB answer: peak RSS growth " << growth / 1048576.0 << " MB" << std::endl;
            // The limit of 32 MB lies between the two outcomes: a client that stops at its 8 MB
            // cap stays well below it even with some overhead, while one that collects the whole
            // 40 MB goes past it.
            EXPECT_LT (growth, 32 * 1048576) << "the 8 MB cap did not hold";
        }
    }
}

// Checks the Discogs parsers on small texts with missing, null and wrongly typed fields, then
// converts the parsed release to the merged form. The hit and the full release have separate
// parsers and do not treat each field alike.
TEST (DiscogsParsing, DurationsCreditsHitsAndTracks)
{
    struct D { const char* text; int ms; };
    // Parts count from the right as seconds, minutes and hours: "1:02:03" is 3600 + 120 + 3 = 3723
    // seconds. Text without a colon is seconds, an empty last part as in "3:" counts as 0, and
    // text that is no number gives 0.
    for (const auto& d : std::vector<D> { { "3:45", 225000 }, { "1:02:03", 3723000 }, { "45", 45000 }, { "3:", 180000 }, { "", 0 }, { "x:y", 0 } })
        EXPECT_EQ (DiscogsManager::durationTextToMs (d.text), d.ms) << d.text;

    DgArtistCredit first, second, third;
    first.name = "First"; first.join = "&";
    second.name = "Second";
    third.name = "Third"; third.anv = "3rd";
    // The join text gets a space on both sides, and where it is missing ", " is used instead. The
    // third artist appears as "3rd" because anv, when it is set, is shown in place of the name.
    EXPECT_EQ (DiscogsManager::joinArtistCredits ({ first, second, third }), "First & Second, 3rd");
    DgArtistCredit comma = first;
    comma.join = ",";
    // A comma is treated like any other join text, so it too has a space before it.
    EXPECT_EQ (DiscogsManager::joinArtistCredits ({ comma, second }), "First , Second");

    juce::var hit;
    ASSERT_TRUE (juce::JSON::parse (R"({"id":5,"title":"A - B","country":"Unknown","year":"1999","label":[],"catno":"C1",
                                        "master_id":7,"community":{"have":12,"want":3}})", hit).wasOk());
    const auto h = DiscogsManager::parseReleaseHit (hit);
    // In a search hit the country "Unknown" becomes empty, whereas the full release further down
    // keeps its "unknown" as it came.
    EXPECT_EQ (h.country, "");
    EXPECT_EQ (h.year, 1999);
    EXPECT_TRUE (h.labels.empty());
    // The hit names no format at all, yet one entry without descriptions is expected, so code that
    // reads the first format of a hit finds one.
    ASSERT_EQ (h.formats.size(), 1u);
    EXPECT_TRUE (h.formats[0].descriptions.isEmpty());
    EXPECT_EQ (h.community.have, 12);
    EXPECT_EQ (DiscogsManager::scoreHit (h), 12 + 20 + 10);

    juce::var release;
    // The tracklist mixes the entry kinds: a heading, two tracks, an index with sub-tracks (one of
    // them empty) and a bare number where an object belongs. The id "9x" tests that the leading
    // digits are used, and the null price that it becomes 0.
    ASSERT_TRUE (juce::JSON::parse (R"({"id":"9x","country":"unknown","lowest_price":null,"tracklist":[
        {"position":"","title":"Side A","type_":"heading"},
        {"position":"A1","title":"One","duration":"3:45","extraartists":[{"name":"W","role":"Written-By"},{"role":"Lyrics By"}]},
        {"position":"A2","title":"Two"},
        {"title":"Suite","type_":"index","sub_tracks":[{"position":"B1","title":"Part 1"},{}]}, 5],
        "images":[{"uri150":"x"},{"type":"primary","uri":"http://p"}],"videos":[{"title":"no uri"}]})", release).wasOk());
    const auto r = DiscogsManager::parseRelease (release);
    EXPECT_EQ (r.id, 9);
    EXPECT_EQ (r.country, "unknown");
    EXPECT_EQ (r.lowestPrice, 0.0f);
    // The bare 5 still takes a place in the list, as an entry with an empty type, while an object
    // without type_ becomes a "track". Of the two extra artists on the first track, only the one
    // with a name is kept.
    ASSERT_EQ (r.tracklist.size(), 5u);
    EXPECT_EQ (r.tracklist[1].type, "track");
    EXPECT_EQ (r.tracklist[1].durationMs, 225000);
    EXPECT_EQ (r.tracklist[1].extraArtists.size(), 1u);
    EXPECT_EQ (r.tracklist[3].subTracks.size(), 2u);
    EXPECT_EQ (r.tracklist[4].type, "");
    EXPECT_EQ (r.images.size(), 1u);
    EXPECT_TRUE (r.videos.empty());
    EXPECT_EQ (r.community.ratingCount, 0);

    const auto unified = MetadataAggregateManager::fromDiscogs (r);
    ASSERT_EQ (unified.media.size(), 1u);
    // "One", "Two" and the two parts of the suite make four. The entry made from the bare number
    // adds none.
    EXPECT_EQ (unified.media[0].tracks.size(), 4u) << "heading skipped, index gives its two sub-tracks";
    EXPECT_EQ (unified.media[0].tracks[0].writtenBy, "W");
    EXPECT_EQ (unified.coverArt.front, "http://p");
}

// Runs the whole Discogs chain of search, master and release against a fake that wants the token.
// It also checks that the token shows up neither in the error text nor in the log file.
TEST (DiscogsOnline, TokenPaceAndMasterYear)
{
    OnlineFake dg;
    auto authorised = [] (const httplib::Request& req) { return req.get_header_value ("Authorization") == "Discogs token=s3cr3t-T0KEN"; };
    dg.route ("/database/search", [authorised] (const httplib::Request& req, httplib::Response& res)
    {
        if (! authorised (req)) { res.status = 401; res.set_content (R"({"message":"You must authenticate to access this resource."})", "application/json"); return; }
        // The first hit has the higher have count, but the second has a master and is marked as an
        // album. The requests checked below show that the second must win.
        res.set_content (R"({"results":[{"id":11,"title":"X","year":"1985","format":["LP"],"community":{"have":5}},
                                        {"id":12,"title":"X","year":"1985","master_id":99,"format":["LP","Album"],"community":{"have":1}}]})", "application/json");
    });
    dg.json ("/masters/99", R"({"id":99,"year":1977,"main_release":0})");
    dg.json ("/releases/12", R"({"id":12,"title":"X","year":1985,"released":"1985-01-01","released_formatted":"01 Jan 1985"})");

    // Without a token: nothing is sent, the answer is empty at once.
    {
        // The token source is a function, so the token is asked for when it is needed. This one
        // gives an empty text, which must end the search before anything is sent; the shorter wait
        // fits, as no pacing delay is due.
        DiscogsManager none (dg.url(), [] { return juce::String(); });
        Reply<std::vector<DgReleaseInfo>> answer;
        none.findBestRelease ("A", "X", answer.callback());
        ASSERT_TRUE (answer.wait (3000));
        EXPECT_TRUE (answer.result.empty());
        EXPECT_TRUE (dg.requests().empty());
    }

    DiscogsManager manager (dg.url(), [] { return juce::String ("s3cr3t-T0KEN"); });
    Reply<std::vector<DgReleaseInfo>> answer;
    manager.findBestRelease ("Foo Bar", "Baz", answer.callback());
    ASSERT_TRUE (answer.wait());
    ASSERT_EQ (answer.result.size(), 1u);
    // The release says 1985 and its master 1977. The master's year must replace the year and both
    // date texts, otherwise a reissue would appear with its own later date in one place and the
    // original one in another.
    EXPECT_EQ (answer.result[0].year, 1977);
    EXPECT_EQ (answer.result[0].released, "1977");
    EXPECT_EQ (answer.result[0].releasedFormatted, "1977");

    auto log = dg.requests();
    // Search, master and release, in that order. The same fake also served the manager without a
    // token, so the count confirms once more that it sent nothing.
    ASSERT_EQ (log.size(), 3u);
    EXPECT_EQ (log[0].param ("artist"), "Foo Bar");
    EXPECT_EQ (log[0].param ("per_page"), "15");
    EXPECT_EQ (log[0].header ("User-Agent"), "KorvoPlayer/1.0 ( https://korvoplayer.app )");
    EXPECT_EQ (log[0].header ("Accept"), "application/json");
    EXPECT_EQ (log[1].path, "/masters/99");
    EXPECT_EQ (log[2].path, "/releases/12");
    for (auto gap : gaps (log))
        EXPECT_GE (gap, 2600.0);
    std::cout << "[ figure ] Discogs gaps: " << log[1].ms - log[0].ms << " ms, " << log[2].ms - log[1].ms << " ms" << std::endl;

    // A failed lookup is logged without the token.
    Reply<std::vector<DgArtistInfo>> missing;
    // The number is only an artist id. The 404 comes from the fake having no route for
    // /artists/404, and the id was picked to match.
    manager.lookupArtist (404, missing.callback());
    ASSERT_TRUE (missing.wait());
    EXPECT_EQ (manager.getLastError().substring (0, 8), "HTTP 404");
    EXPECT_TRUE (errorLogText().contains ("[Discogs] GET /artists/404 -> HTTP 404"));
    EXPECT_FALSE (errorLogText().contains ("s3cr3t"));
    EXPECT_FALSE (manager.getLastError().contains ("s3cr3t"));
}

// Works on hand-built records, without a network: first the conversion of a Discogs release, then
// the merging of two releases, then the scores by which releases and artists are compared.
TEST (ReleaseMerge, ConversionsScoresAndMerges)
{
    DgReleaseInfo d;
    d.year = 1999;
    DgFormatInfo vinyl, single;
    vinyl.name = "Vinyl"; vinyl.descriptions = { "LP", "Album", "Reissue" };
    single.name = "CD"; single.descriptions = { "Single" };
    d.formats = { vinyl, single };
    // The catno "none" is how a label without a number is written, so it must not be shown as one.
    // The name still comes from the first label and the number from the second.
    DgLabelInfo none, real;
    none.name = "L1"; none.catno = "none";
    real.name = "L2"; real.catno = "CAT-9";
    d.labels = { none, real };
    DgLabelInfo owner1, owner2;
    owner1.name = owner2.name = "Owner Ltd";
    owner1.entityTypeName = "Copyright (c)";
    owner2.entityTypeName = "Phonographic Copyright (p)";
    d.companies = { owner1, owner2 };
    auto u = MetadataAggregateManager::fromDiscogs (d);
    EXPECT_EQ (u.releaseType, "Album");
    EXPECT_EQ (u.secondaryTypes, juce::StringArray ("Reissue"));
    EXPECT_EQ (u.label, "L1");
    EXPECT_EQ (u.catalogNumber, "CAT-9");
    EXPECT_EQ (u.copyright, "1999 Owner Ltd");
    EXPECT_EQ (u.media[0].format, "Vinyl + CD");
    d.year = 0;
    d.formats = { DgFormatInfo {} };
    u = MetadataAggregateManager::fromDiscogs (d);
    EXPECT_EQ (u.copyright, "Owner Ltd");
    EXPECT_EQ (u.releaseType, "Other");
    EXPECT_TRUE (u.coverArt.front.isEmpty() && u.coverArt.others.isEmpty());

    // Media: 12 bare tracks (14) lose to the same tracks with durations (38).
    UnifiedReleaseInfo base, other;
    AggMedium bare, timed;
    for (int i = 0; i < 12; ++i)
    {
        AggTrack t;
        t.title = "T" + juce::String (i);
        bare.tracks.push_back (t);
        // push_back copied the track before this line, so the two lists differ in the duration
        // alone. The 24 points between their scores are therefore 2 for each of the 12 durations.
        t.durationMs = 1000;
        timed.tracks.push_back (t);
    }
    base.media = { bare };
    other.media = { timed };
    EXPECT_EQ (MetadataAggregateManager::mediaScore (base.media), 14);
    EXPECT_EQ (MetadataAggregateManager::mediaScore (other.media), 38);
    // The same tag in two spellings must become one: the base's "Rock" stays as the name, and the
    // count is the higher of 3 and 7, not their sum of 10. The genres further down are matched
    // without regard to case in the same way.
    base.tags = { { "Rock", 3 } };
    other.tags = { { "rock", 7 }, { "Pop", 1 } };
    // The base has a thumbnail but no front picture. Front and thumbnail belong together, so the
    // other side's front must not be mixed in, while the back picture is on its own and is taken
    // over.
    base.coverArt.thumbnail = "http://thumb";
    other.coverArt.front = "http://front";
    other.coverArt.back = "http://back";
    base.genres = { "Rock" };
    other.genres = { "rock", "Jazz" };
    other.year = 2001;
    other.ratingVotes = 5;
    other.rating = 3.5f;
    other.hasDiscogs = true;
    base.hasMusicBrainz = true;
    const auto merged = MetadataAggregateManager::mergeReleases (base, other);
    EXPECT_EQ (merged.media[0].tracks[0].durationMs, 1000);
    ASSERT_EQ (merged.tags.size(), 2u);
    EXPECT_EQ (merged.tags[0].name, "Rock");
    EXPECT_EQ (merged.tags[0].count, 7);
    EXPECT_EQ (merged.coverArt.front, "") << "the pair is taken only when both base fields are empty";
    EXPECT_EQ (merged.coverArt.back, "http://back");
    EXPECT_EQ (merged.genres, juce::StringArray ({ "Rock", "Jazz" }));
    EXPECT_EQ (merged.year, 2001);
    EXPECT_EQ (merged.ratingVotes, 5);
    EXPECT_TRUE (merged.hasMusicBrainz && merged.hasDiscogs);

    // Scores: 2 title + 2 artist + 3 date + 1 year + 2 label + 2 type + 2*2 genres + 4 cover + 2 votes (+0) + 1 relation.
    UnifiedReleaseInfo scored;
    scored.title = "T"; scored.artist = "A"; scored.date = "2000"; scored.year = 2000; scored.label = "L"; scored.releaseType = "Album";
    scored.genres = { "a", "b" }; scored.coverArt.thumbnail = "x"; scored.ratingVotes = 49; scored.urlRelations = { { "t", "u" } };
    EXPECT_EQ (MetadataAggregateManager::scoreRelease (scored), 23);
    // 1000 votes lift the score from 23 to 26, where the 49 votes before added nothing for their
    // number.
    scored.ratingVotes = 1000;
    EXPECT_EQ (MetadataAggregateManager::scoreRelease (scored), 26);

    UnifiedArtistInfo artist;
    artist.name = "N"; artist.profile = "P"; artist.imageUrl = "I"; artist.aliases = { "a", "b", "c", "d" };
    // The last term is 3 although there are four aliases, so a long alias list cannot outweigh a
    // profile or a picture.
    EXPECT_EQ (MetadataAggregateManager::scoreArtist (artist), 2 + 4 + 4 + 3);
}

// Covers the aggregate search when only one service has the album, when no service is configured,
// and when the manager is destroyed in the middle of its work. In the first two cases a callback
// must come, in the last none may.
TEST (ReleaseAggregation, OneSideNoSideAndTeardown)
{
    OnlineFake mb, dg;
    mb.route ("/ws/2/release", [] (const httplib::Request&, httplib::Response& res)
    {
        res.set_content (R"(<metadata><release-list count="0"></release-list></metadata>)", "application/xml");
    });
    dg.json ("/database/search", R"({"results":[{"id":12,"title":"X"}]})");
    dg.json ("/releases/12", R"({"id":12,"title":"Only Discogs","year":2004,"genres":["Jazz"]})");
    // Keeps what is logged during this test in memory. Messages may come from worker threads while
    // the test reads, hence the lock. The installed member stands last on purpose: it is built
    // after the lock and the lines and destroyed before them, so the logger is not in place
    // without them.
    struct RunLog : juce::Logger
    {
        void logMessage (const juce::String& m) override { const juce::ScopedLock l (lock); lines.add (m); }
        juce::String text() { const juce::ScopedLock l (lock); return lines.joinIntoString ("\n"); }
        juce::CriticalSection lock;
        juce::StringArray lines;
        korvotest::ScopedLogger installed { *this };
    } runLog;

    {
        MetadataAggregateManager manager (mb.url(), "", dg.url(), [] { return juce::String ("t"); });
        Reply<UnifiedReleaseInfo> answer;
        manager.findBestRelease ("A", "X", answer.callback());
        ASSERT_TRUE (answer.wait());
        EXPECT_EQ (answer.result.title, "Only Discogs");
        EXPECT_TRUE (answer.result.hasDiscogs);
        EXPECT_FALSE (answer.result.hasMusicBrainz);
        // A merge is no fault: the run log has it, the error log does not.
        EXPECT_TRUE (runLog.text().contains ("[Aggregate] release merge: mbOk=0 dgOk=1 title=[Only Discogs] year=2004 label=[] genres=1")) << runLog.text();
        EXPECT_FALSE (errorLogText().contains ("release merge")) << errorLogText();
    }
    {
        // With all addresses empty there is nobody to ask. The callback must still come, and soon,
        // with a record in which neither service is marked; a caller waiting for it would
        // otherwise wait forever.
        MetadataAggregateManager offline ("", "", "", {});
        Reply<UnifiedReleaseInfo> answer;
        offline.findBestRelease ("A", "X", answer.callback());
        ASSERT_TRUE (answer.wait (3000));
        EXPECT_FALSE (answer.result.hasDiscogs || answer.result.hasMusicBrainz);
        EXPECT_TRUE (runLog.text().contains ("[Aggregate] release merge: mbOk=0 dgOk=0 title=[] year=0 label=[] genres=0")) << runLog.text();
    }

    // Teardown with a stalled request on each side and queued jobs: prompt, and no callback after.
    OnlineFake slow;
    slow.stall ("/ws/2/release");
    slow.stall ("/database/search");
    int calls = 0;
    // The token must not be empty here, because without one the Discogs side sends nothing and
    // there would be no second request to stall.
    auto manager = std::make_unique<MetadataAggregateManager> (slow.url(), "", slow.url(), [] { return juce::String ("t"); });
    for (int i = 0; i < 6; ++i)
        manager->findBestRelease ("A", "X" + juce::String (i), [&] (const UnifiedReleaseInfo&) { ++calls; });
    // Teardown is only worth measuring once both services are holding a request. Six searches on
    // two services make 12 jobs, and with two of them stalled the other 10 are still queued.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slow.requests().size() >= 2; }, 10000));
    const double start = juce::Time::getMillisecondCounterHiRes();
    // The fake lets go of the stalled requests only when it stops, which is after this test's
    // checks. A quick return from the destructor can therefore only come from the client giving up
    // its own requests.
    manager.reset();
    const double took = juce::Time::getMillisecondCounterHiRes() - start;
    // Runs the message loop for 200 ms more, so that a callback already posted when the manager
    // went would be delivered now and be counted.
    runMessageLoopUntil ([] { return false; }, 200);
    std::cout << "[ figure ] aggregator teardown with 2 stalled requests and 10 queued jobs: " << took << " ms" << std::endl;
    EXPECT_LT (took, 1500.0);
    EXPECT_EQ (calls, 0);
}

// Checks the helpers behind the track lookup one at a time: cleaning a file name into a search
// term, picking the best hit, formatting, and reading the facts from a record.
TEST (ItunesAboutLookup, TitleCleaningScoringAndFacts)
{
    struct Clean { const char* in; const char* out; };
    // An ending counts as a file extension only if it is short and has a name before it, so
    // ".hidden", "a.longer" and "Mr. Brightside" stay whole. Bracketed parts go with their text, a
    // lone closing bracket goes by itself, and the spaces around a removed part stay, which is why
    // two are left in "Song  Edit".
    for (const auto& c : std::vector<Clean> {
             { "Intro (Live) [2011 Remaster].flac", "Intro" }, { "Song \xe3\x80\x90MV\xe3\x80\x91 Edit", "Song  Edit" },
             { "Track 320kbps", "Track 320" }, { "Mr. Brightside", "Mr. Brightside" }, { ".hidden", ".hidden" },
             { "Oops) after", "Oops after" }, { "a.longer", "a.longer" }, { "a.mp3", "a" } })
        EXPECT_EQ (ItunesTrackLookup::cleanTitle (juce::CharPointer_UTF8 (c.in)), juce::String (juce::CharPointer_UTF8 (c.out))) << c.in;

    juce::var answer;
    ASSERT_TRUE (juce::JSON::parse (R"({"results":[{"trackId":1,"trackName":"Other","artistName":"The Band"},
                                                  {"trackId":2,"trackName":"Intro Reprise","artistName":"Someone"},
                                                  {"trackId":3,"trackName":"Intro","artistName":"The Band"},
                                                  {"trackId":4,"trackName":"Intro","artistName":"The Band"}, 7]})", answer).wasOk());
    // Hits 3 and 4 match equally well and the earlier one wins. The artist is compared without
    // regard to case, and the bare 7 at the end of the list must be passed over without harm.
    EXPECT_EQ (ItunesTrackLookup::chooseTrackId (answer, "Intro", "the band"), "3");
    EXPECT_EQ (ItunesTrackLookup::chooseTrackId (answer, "Nothing alike", "The Band"), "1") << "artist-only match scores 1";
    EXPECT_EQ (ItunesTrackLookup::chooseTrackId (answer, "Nothing alike", "Nobody"), "");

    EXPECT_EQ (ItunesTrackLookup::countryForLanguage (0), "US");
    EXPECT_EQ (ItunesTrackLookup::countryForLanguage (14), "US");
    EXPECT_EQ (ItunesTrackLookup::countryForLanguage (2), "JP");
    // Part seconds are cut off, not rounded: 59999 ms is 59 seconds and stays "0:59".
    EXPECT_EQ (ItunesTrackLookup::formatDuration (59999), "0:59");
    EXPECT_EQ (ItunesTrackLookup::formatDuration (60000), "1:00");

    juce::var record;
    ASSERT_TRUE (juce::JSON::parse (R"({"collectionName":"C","releaseDate":"1999","trackNumber":3,"trackCount":12,
                                        "copyright":"&#169; 1999 Label &#174;","shortDescription":"short"})", record).wasOk());
    // readFacts starts from the facts already known, so a record that lacks a field does not wipe
    // out what an earlier source supplied. The length is the example here.
    ItunesTrackLookup::Facts previous;
    previous.durationInfo = "4:00";
    const auto facts = ItunesTrackLookup::readFacts (record, previous);
    EXPECT_EQ (facts.releaseInfo, "1999");
    EXPECT_EQ (facts.albumYear, "1999");
    EXPECT_EQ (facts.trackNumberInfo, "3 / 12");
    // The character references for the signs are removed, and the spaces left at both ends go with
    // them.
    EXPECT_EQ (facts.copyrightInfo, "1999 Label");
    EXPECT_EQ (facts.albumDesc, "short");
    EXPECT_EQ (facts.durationInfo, "4:00") << "kept when the record has no length";
}

// The lookup's destructor must end the requests in progress and drop the waiting ones without
// calling back. Two run at a time, so with five started, three are still queued when the fake has
// seen the second.
TEST (ItunesAboutLookup, OwnedPoolStopsAtTeardown)
{
    OnlineFake fake;
    fake.stall ("/search");
    int calls = 0;
    auto lookup = std::make_unique<ItunesTrackLookup> (fake.url());
    for (int i = 0; i < 5; ++i)
        lookup->lookup ("Song " + juce::String (i), "A", "US", [&] (const juce::var&) { ++calls; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return fake.requests().size() >= 2; }, 10000));
    const double start = juce::Time::getMillisecondCounterHiRes();
    lookup.reset();
    const double took = juce::Time::getMillisecondCounterHiRes() - start;
    runMessageLoopUntil ([] { return false; }, 200);
    std::cout << "[ figure ] iTunes lookup teardown with 2 stalled requests and 3 queued: " << took << " ms" << std::endl;
    EXPECT_LT (took, 1500.0);
    EXPECT_EQ (calls, 0);
}

// Calls the page's answer handlers directly, in place of the network, and then compares the
// finished payload and the encoded pictures. The handlers build on one another: later answers add
// to the state that earlier ones left in page.about.
TEST (NowPlayingAbout, PayloadHandlersAndImages)
{
    NowPlayingPageComponent page;
    // Each answer carries the generation of the track it was asked for. An answer with 4 while the
    // page is at 5 belongs to a track already left, and must not even mark the artist part as
    // done.
    page.aboutGeneration = 5;
    page.takeAudioDbArtists ({}, 4, 0);
    EXPECT_FALSE (page.about.artistDone) << "an answer for an earlier track changes nothing";

    AudioDbClient::ArtistInfo artist;
    artist.strArtist = "A";
    artist.strBiography = "Bio <b>bold</b>";
    artist.strCountry = "UK";
    artist.intBornYear = "1970";
    artist.strGenre = "Rock";
    page.takeAudioDbArtists ({ artist }, 5, 0);
    EXPECT_EQ (page.about.artistFacts, juce::StringArray ({ "UK", "1970", "Rock" }));

    UnifiedReleaseInfo release;
    release.hasDiscogs = true;
    release.title = "Merged";
    release.year = 2001;
    // "Rock" and " rock " differ only in case and spaces and count once. Of the rest three genres
    // and two styles are kept, so "Funk", "S3" and "S4" fall away; the label follows, and then the
    // tag with the highest count, "t9". That makes seven.
    release.genres = { "Rock", " rock ", "Jazz", "Pop", "Funk" };
    release.styles = { "S1", "S2", "S3", "S4" };
    release.label = "Label";
    for (int i = 0; i < 10; ++i)
        release.tags.push_back ({ "t" + juce::String (i), i });
    page.takeMergedRelease (release, 5, 0);
    EXPECT_EQ (page.about.albumTags, juce::StringArray ({ "Rock", "Jazz", "Pop", "S1", "S2", "Label", "t9" }));

    UnifiedArtistInfo merged;
    merged.hasMusicBrainz = true;
    merged.ratingVotes = 3;
    merged.rating = 4.0f;
    // Only "indie" may be added to the artist's tags: "rock" is there already as the genre, and
    // the tag of a single space is dropped although its count is higher.
    merged.tags = { { "rock", 9 }, { " ", 8 }, { "indie", 2 } };
    page.takeMergedArtist (merged, 5, 0);

    // Works on a copy, so the track fields filled in by hand do not change the page itself. The
    // genre "jazz" adds nothing to the payload, as "Jazz" is among the album tags already.
    auto snapshot = page.about;
    snapshot.trackDone = true;
    snapshot.trackDesc = "Desc";
    snapshot.durationInfo = "0:59";
    snapshot.itunesGenre = "jazz";
    const auto json = juce::JSON::toString (NowPlayingPageComponent::buildAboutPayload (snapshot, true, { "FLAC", "3:20" }), true);
    // Compares the whole text, so the order of the properties is part of the check, and adding or
    // moving a property in the payload means changing this string. The bold markup in the
    // biography must come through unaltered.
    EXPECT_EQ (json, juce::String (R"({"available": true, "chips": ["FLAC", "3:20"], )"
                                   R"("artist": {"bio": "Bio <b>bold</b>", "image": "", "rating": 4.0, "ratingVotes": 3, "tags": ["UK", "1970", "Rock", "indie"]}, )"
                                   R"("album": {"name": "Merged", "year": "2001", "desc": "", "image": "", "rating": 0.0, "ratingVotes": 0, )"
                                   R"("tags": ["Rock", "Jazz", "Pop", "S1", "S2", "Label", "t9"]}, "info": [{"k": "Duration", "v": "0:59"}], )"
                                   R"("track": {"desc": "Desc"}, "remoteDone": false, "artistTitle": "ArtistBiography", "albumTitle": "AlbumIntro", )"
                                   R"("trackTitle": "TrackIntro"})"));
    EXPECT_EQ (juce::JSON::toString (NowPlayingPageComponent::buildAboutPayload ({}, false, {}), true), R"({"available": false})");
    // A part without any data is left out altogether and is not sent as an empty object.
    EXPECT_FALSE (NowPlayingPageComponent::buildAboutPayload ({}, true, {}).hasProperty ("artist"));

    struct Size { int w, h, outW, outH; };
    // The longer side is brought down to 160 with the proportions kept: 1000 by 500 shrinks by
    // 160/1000 to 160 by 80. A picture that already fits keeps its size.
    for (const auto& s : std::vector<Size> { { 1000, 500, 160, 80 }, { 160, 120, 160, 120 } })
    {
        juce::Image image (juce::Image::RGB, s.w, s.h, true);
        const auto url = NowPlayingPageComponent::aboutImageDataUrl (image);
        ASSERT_TRUE (url.startsWith ("data:image/png;base64,"));
        juce::MemoryOutputStream bytes;
        // Everything up to the first comma is the data URL's header. The rest is decoded and
        // loaded as an image again, so the size checked is that of the picture actually encoded.
        juce::Base64::convertFromBase64 (bytes, url.fromFirstOccurrenceOf (",", false, false));
        const auto decoded = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getDataSize());
        EXPECT_EQ (decoded.getWidth(), s.outW);
        EXPECT_EQ (decoded.getHeight(), s.outH);
    }
    EXPECT_TRUE (NowPlayingPageComponent::aboutImageDataUrl ({}).isEmpty());
}

// A lookup takes two requests, a search for the track id and a lookup of that id, and failure of
// either must give an empty record. The "nolookup" case breaks only the second, as its search
// succeeds.
TEST (ItunesAboutLookup, BadAnswersGiveNothing)
{
    OnlineFake fake;
    const std::string song = R"({"results":[{"trackId":5,"trackName":"Song","artistName":"A"}]})";
    fake.json ("/ok/search", song);
    fake.json ("/ok/lookup", R"({"results":[{"trackId":5,"collectionName":"C"}]})");
    fake.badAnswers ("/search");
    fake.json ("/bad/deep/search", std::string (100000, '{'));
    // Valid JSON in which results is an object and not a list. It must be treated as no hit, not
    // read as if it were the hit itself.
    fake.json ("/bad/types/search", R"({"results":{"trackId":5}})");
    fake.json ("/bad/nolookup/search", song);
    fake.json ("/bad/nolookup/lookup", R"({"results":[]})");

    struct Case { const char* name; bool found; };
    for (const auto& c : std::vector<Case> { { "ok", true }, { "status 0", false }, { "404", false }, { "429", false }, { "503", false },
                                             { "empty", false }, { "garbage", false }, { "big", false }, { "loop", false },
                                             { "cut", false }, { "deep", false }, { "types", false }, { "nolookup", false } })
    {
        const juce::String name (c.name);
        ItunesTrackLookup lookup (name == "ok" ? fake.url() + "/ok" : name == "status 0" ? closedAddress() : fake.url() + "/bad/" + name);
        juce::var record;
        // lookupSync returns its record directly, so there is no callback to wait for and no
        // message loop to run.
        const auto growth = korvotest::peakGrowth ([&] { record = lookup.lookupSync ("Song.mp3", "A", "US"); });
        EXPECT_EQ (record.getDynamicObject() != nullptr, c.found) << c.name;
        if (name == "big")
        {
            std::cout << "[ figure ] iTunes, 40 MB answer: peak RSS growth " << growth / 1048576.0 << " MB" << std::endl;
            EXPECT_LT (growth, 32 * 1048576) << "the 8 MB cap did not hold";
        }
    }
    const auto log = fake.requests();
    ASSERT_FALSE (log.empty());
    // The first entry in the log belongs to the "ok" case, which comes first in the table. The
    // term shows both steps of its making: the extension is gone from "Song.mp3" and the artist is
    // added after it.
    EXPECT_EQ (log[0].param ("term"), "Song A");
    EXPECT_EQ (log[0].param ("entity"), "song");
    EXPECT_EQ (log[0].header ("User-Agent"), "KorvoPlayer/1.0");
}

// The Discogs counterpart of the bad answer tests, which also checks what is written to the error
// log. Transfer and HTTP failures are logged with the request, and unreadable JSON gets a line of
// its own.
TEST (DiscogsOnline, BadAnswersGiveEmptyLists)
{
    OnlineFake dg;
    dg.badAnswers ("/releases/1");
    dg.json ("/bad/deep/releases/1", std::string (100000, '['));
    // A list where a single release object is expected. It is valid JSON, so the result is just
    // empty, and the null error and logged fields mean that no Discogs line may be written.
    dg.json ("/bad/types/releases/1", R"([{"id":3}])");
    // What the Discogs log gets: the GET line with the error, or the parse line.
    struct Case { const char* name; int status; const char* error; const char* logged; };
    const std::vector<Case> cases { { "status 0", 0, "connection failed", "GET" }, { "404", 404, "HTTP 404: missing", "GET" },
                                    { "429", 429, "HTTP 429: slow down", "GET" }, { "503", 503, "HTTP 503: busy", "GET" },
                                    { "empty", 200, "HTTP 200: ", "GET" }, { "garbage", 200, "JSON parse error", "parse" },
                                    { "big", 0, "connection failed", "GET" }, { "loop", 0, "connection failed", "GET" },
                                    { "cut", 0, "connection failed", "GET" }, { "deep", 200, "JSON parse error", "parse" },
                                    { "types", 200, nullptr, nullptr } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String name (c.name);
        DiscogsManager manager (name == "status 0" ? closedAddress() : dg.url() + "/bad/" + name, [] { return juce::String ("t"); });
        // The log keeps growing over the cases, so its length is noted first and only the text
        // added after it is checked. Otherwise a line from an earlier case could satisfy this one.
        const auto logBefore = errorLogText().length();
        Reply<std::vector<DgReleaseInfo>> answer;
        const auto growth = korvotest::peakGrowth ([&]
        {
            manager.lookupRelease (1, answer.callback());
            answer.wait();
        });
        runMessageLoopUntil ([] { return false; }, 50);
        EXPECT_EQ (answer.calls, 1);
        EXPECT_TRUE (answer.result.empty());
        EXPECT_EQ (manager.getLastStatusCode(), c.status);
        const auto logged = errorLogText().substring (logBefore);
        if (c.error == nullptr)
            EXPECT_FALSE (logged.contains ("[Discogs]")) << logged;
        else
        {
            EXPECT_EQ (manager.getLastError(), c.error);
            EXPECT_TRUE (logged.contains (juce::String (c.logged) == "GET" ? "[Discogs] GET /releases/1 -> " + juce::String (c.error)
                                                                           : juce::String ("[Discogs] JSON parse failed for /releases/1")))
                << logged;
        }
        if (name == "big")
        {
            std::cout << "[ figure ] Discogs, 40 MB answer: peak RSS growth " << growth / 1048576.0 << " MB" << std::endl;
            EXPECT_LT (growth, 32 * 1048576) << "the 8 MB cap did not hold";
        }
    }
}

// Where each service's address comes from: a stored setting first, then the environment (runs
// of the real player against local fakes), then the built-in address unless public services are off.
TEST (OnlineServiceAddresses, StoredThenEnvironmentThenDefault)
{
    // The settings are shared by the whole test program, so each stored value set below is removed
    // again at the end of its case.
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    struct Case
    {
        const char* what;
        const char* services;            // KORVO_ONLINE_SERVICES
        // An absent value and an empty text mean different things: with no variable the search
        // goes on to the built-in address, while a variable set to empty switches the service off.
        // The same holds for the stored setting, hence optional and not an empty string.
        std::optional<juce::String> env;  // the key's variable, unset when empty
        std::optional<juce::String> stored;
        juce::String want;
    };
    const Case cases[] = {
        { "default", "on", {}, {}, "https://default.example/api" },
        { "public services off", "off", {}, {}, "" },
        { "environment, trailing slash dropped", "off", " http://127.0.0.1:4567/adb// ", {}, "http://127.0.0.1:4567/adb" },
        { "environment over the default", "on", "http://127.0.0.1:4567", {}, "http://127.0.0.1:4567" },
        { "empty environment switches off", "on", "", {}, "" },
        { "stored over the environment", "off", "http://127.0.0.1:4567", "http://127.0.0.1:9/x/", "http://127.0.0.1:9/x" },
        { "stored empty over the environment", "on", "http://127.0.0.1:4567", "", "" },
        // Off means off, even where the settings hold the built-in address itself.
        { "stored built-in address while off", "off", {}, "https://default.example/api/", "" },
        { "stored built-in address while on", "on", {}, "https://default.example/api/", "https://default.example/api" },
    };
    // This list and the one after it are read with the same index, so a key and its variable name
    // must stand at the same place in both.
    const char* const keys[] = { OnlineService::audioDbBaseUrlKey, OnlineService::musicBrainzBaseUrlKey,
                                 OnlineService::coverArtArchiveBaseUrlKey, OnlineService::discogsBaseUrlKey };
    const char* const names[] = { "KORVO_AUDIODB_BASE_URL", "KORVO_MUSICBRAINZ_BASE_URL", "KORVO_COVERARTARCHIVE_BASE_URL",
                                  "KORVO_DISCOGS_BASE_URL" };
    for (size_t k = 0; k < std::size (keys); ++k)
    {
        EXPECT_EQ (OnlineService::environmentNameFor (keys[k]), names[k]);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (keys[k]) + ": " + c.what);
            korvotest::ScopedEnv services ("KORVO_ONLINE_SERVICES", c.services);
            // Starts out empty because only some cases set the variable. It is cleared first, so
            // that a value from the surrounding environment cannot reach the cases that expect
            // none.
            std::optional<korvotest::ScopedEnv> env;
            ::unsetenv (names[k]);
            if (c.env)
                env.emplace (names[k], *c.env);
            if (c.stored)
                settings->setValue (keys[k], *c.stored);
            // The built-in address is passed with a slash at its end and expected without one, so
            // the "default" case tests the trimming as well.
            EXPECT_EQ (OnlineService::readBaseUrl (keys[k], "https://default.example/api/"), c.want);
            settings->removeValue (keys[k]);
        }
        ::unsetenv (names[k]);
    }
}

// The album banner's own online source finds its services through the environment: one album
// search reaches the TheAudioDB fake and the release facts come from the MusicBrainz fake.
TEST (OnlineServiceAddresses, BannerSourceTakesTheEnvironmentsAddresses)
{
    using namespace releasetest;
    // The variables are set before the source is made, so that it finds the fakes no matter
    // whether it reads its addresses when created or when first used.
    OnlineFake adb, mb;
    adb.json ("/api/v1/json/2/searchalbum.php",
              R"({"album":[{"idAlbum":"7","strAlbum":"Album","strArtist":"First","intYearReleased":"1998","strLabel":"Label"}]})");
    mb.json ("/ws/2/release", searchXml ({ { "r2", "Official" } }));
    mb.route ("/ws/2/release/r2", [] (const httplib::Request&, httplib::Response& res) { res.set_content (lookupXml, "application/xml"); });
    korvotest::ScopedEnv audioDb ("KORVO_AUDIODB_BASE_URL", adb.url() + "/api/v1/json/2");
    korvotest::ScopedEnv musicBrainz ("KORVO_MUSICBRAINZ_BASE_URL", mb.url());

    auto source = BannerMetadataSource::makeOnline (true);
    Reply<juce::Array<AudioDbClient::AlbumInfo>> albums;
    source->searchAlbum ("First", "Album", albums.callback());
    Reply<UnifiedReleaseInfo> release;
    // Both searches are started before either is waited for, as the two services are asked
    // independently.
    source->findBestRelease ("First", "Album", release.callback());
    ASSERT_TRUE (albums.wait());
    ASSERT_EQ (albums.result.size(), 1);
    EXPECT_EQ (albums.result[0].strLabel, "Label");
    ASSERT_TRUE (release.wait());
    EXPECT_TRUE (release.result.hasMusicBrainz);
    EXPECT_EQ (release.result.title, "Album");
    ASSERT_FALSE (mb.requests().empty());
    EXPECT_EQ (mb.requests()[0].path, "/ws/2/release");
    // Removes the client's cache directory, so that the album stored by this test does not remain
    // for later ones.
    AudioDbClient::getCacheDirectory().deleteRecursively();
}

// Flipping through albums in the album banner: the release lookups of the albums passed over are
// dropped, so the album shown last gets its facts after its own requests only (before, every album
// passed over had its search and lookup run first, a second apart each, and each kept the service busy).
TEST (OnlineServiceAddresses, AlbumBannerDropsTheReleaseLookupsOfAlbumsLeft)
{
    using namespace releasetest;
    OnlineFake mb;
    const char* const albums[] = { "A1", "A2", "A3", "A4" };
    mb.route ("/ws/2/release", [] (const httplib::Request& req, httplib::Response& res)
    {
        // The hit's id is the album title the search asked for.
        const auto query = req.get_param_value ("query");
        // The text searched for is 9 characters long, and the closing quote makes 10. For
        // artist:"First" AND release:"A4", which has 31 characters, it is found at 19, so 31 - 19
        // - 10 = 2 characters are taken from 28 on: A4. This relies on the release part coming
        // last in the query.
        const auto at = query.find ("release:\"");
        const auto id = at == std::string::npos ? std::string ("none") : query.substr (at + 9, query.size() - at - 10);
        res.set_content (searchXml ({ { id.c_str(), "Official" } }), "application/xml");
    });
    // Each album has its own lookup route, so a lookup for an album passed over would be answered
    // normally and slow down the last one, as it would with the real service.
    for (auto* id : albums)
        mb.route (std::string ("/ws/2/release/") + id, [] (const httplib::Request&, httplib::Response& res) { res.set_content (lookupXml, "application/xml"); });
    korvotest::ScopedEnv musicBrainz ("KORVO_MUSICBRAINZ_BASE_URL", mb.url());

    AllMusicAlbumDetailBanner banner;
    banner.setSize (1400, 380);
    // All four calls are made in one go without running the message loop in between, so each album
    // is replaced before its answer can be shown.
    for (auto* album : albums)
        banner.setAlbumInfo (album, "First", {}, 2);
    // The requests run one after another, so once the last album's facts are in, every lookup
    // still queued before them has run too.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return banner.hasReleaseInfo(); }, 60000));
    // Searches share one path and are left out here, so an early search that was already on its
    // way does no harm. Only a lookup for an album other than the last makes the test fail.
    juce::StringArray lookups;
    for (const auto& r : mb.requests())
        if (r.path != "/ws/2/release")
            lookups.add (r.path);
    EXPECT_EQ (lookups.joinIntoString (" "), "/ws/2/release/A4");
}

// Turns given up unused (clients ended while they waited, as the album banner's are when the
// user moves on) go back: the next request waits one spacing, not one for every abandoned turn.
TEST (OnlineServicePacing, TurnsGivenUpDoNotHoldTheNextRequestBack)
{
    // The name belongs to this test alone, so turns taken by other tests for real services cannot
    // delay it.
    const juce::String service ("pacing-test");
    constexpr int spacing = 3000;
    const auto never = [] { return false; };
    const double start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (OnlineService::waitForTurn (service, spacing, never));
    // The condition is true from the start, so each of these calls gives up at once and returns
    // false. The turn it had reserved must be handed back for the next real request.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (OnlineService::waitForTurn (service, spacing, [] { return true; }));
    ASSERT_TRUE (OnlineService::waitForTurn (service, spacing, never));
    const double waited = juce::Time::getMillisecondCounterHiRes() - start;
    // The lower limit allows 50 ms for timer inaccuracy: the second real turn must still wait
    // about one spacing. The upper limit of 7000 ms lies well below the 12000 ms of four spacings,
    // so a slow machine does not fail the test.
    EXPECT_GE (waited, spacing - 50.0);
    // Holding the abandoned turns it would wait four spacings.
    EXPECT_LT (waited, 2.0 * spacing + 1000.0);
}

// A hostile release of thousands of tracks, or of megabyte-long texts, arrives cut to what real
// releases hold: laid out whole, such a release took the album banner more than a gigabyte.
TEST (OnlineServiceAddresses, OverlongReleasesArriveCut)
{
    using namespace releasetest;
    const std::string longText (100000, 'x');
    std::string tracks;
    // 5000 tracks in a single medium, well above the 2000 at which the checks below expect a list
    // to be cut.
    for (int k = 1; k <= 5000; ++k)
        tracks += "<track id=\"t" + std::to_string (k) + "\"><position>" + std::to_string (k) + "</position><title>Song</title></track>";
    const std::string lookup = R"(<?xml version="1.0"?><metadata xmlns="http://musicbrainz.org/ns/mmd-2.0#"><release id="big"><title>)"
                               + longText + R"(</title><medium-list><medium><position>1</position><track-list>)" + tracks
                               + "</track-list></medium></medium-list></release></metadata>";
    OnlineFake mb;
    mb.route ("/ws/2/release", [] (const httplib::Request&, httplib::Response& res) { res.set_content (searchXml ({ { "big", "Official" } }), "application/xml"); });
    mb.route ("/ws/2/release/big", [lookup] (const httplib::Request&, httplib::Response& res) { res.set_content (lookup, "application/xml"); });
    korvotest::ScopedEnv musicBrainz ("KORVO_MUSICBRAINZ_BASE_URL", mb.url());

    AllMusicAlbumDetailBanner banner;
    banner.setSize (1400, 380);
    banner.setAlbumInfo ("Big", "First", {}, 1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return banner.hasReleaseInfo(); }, 30000));
    // The lower limit matters as much as the upper one: the long list has to be shortened, not
    // thrown away because it is too long.
    EXPECT_GE (banner.getTrackLines().size(), 1000);
    EXPECT_LE (banner.getTrackLines().size(), 2001);

    juce::String error;
    // Parses the same text once more without the banner, because the length of the title can be
    // read directly from the release. It must be cut but still begin with the original text.
    const auto root = OnlineService::parseXml (lookup, error);
    ASSERT_NE (root, nullptr) << error;
    const auto release = MusicBrainzManager::parseRelease (root->getChildByName ("release"), true);
    EXPECT_TRUE (release.title.startsWith ("xxx"));
    EXPECT_LE (release.title.length(), 40000);

    // Discogs: a long text and a long tracklist, and index entries whose sub-tracks add up.
    std::string entries;
    for (int k = 0; k < 5000; ++k)
        entries += std::string (k == 0 ? "" : ",") + R"({"title":"t"})";
    juce::var answer;
    ASSERT_TRUE (OnlineService::parseJson (R"({"id":1,"notes":")" + longText + R"(","tracklist":[)" + entries + "]}", answer, error)) << error;
    const auto dg = DiscogsManager::parseRelease (answer);
    EXPECT_TRUE (dg.notes.startsWith ("xxx"));
    EXPECT_LE (dg.notes.length(), 40000);
    EXPECT_LE (dg.tracklist.size(), 2000u);
    DgReleaseInfo indexed;
    // Ten index entries with 500 sub-tracks each make 5000 tracks, though no single list is longer
    // than 2000. A limit on each list alone would let them all through, so the conversion has to
    // count the total.
    for (int k = 0; k < 10; ++k)
    {
        DgTrackInfo index;
        index.type = "index";
        index.subTracks.resize (500);
        indexed.tracklist.push_back (index);
    }
    const auto merged = MetadataAggregateManager::fromDiscogs (indexed);
    ASSERT_EQ (merged.media.size(), 1u);
    EXPECT_EQ (merged.media[0].tracks.size(), 2000u);
}

// Moving to the next album while the last one's Discogs lookup waits on the keyring for the token
// (a prompt the user has not answered) does not hold the window: the old lookups are dropped
// without waiting for it.
TEST (OnlineServiceAddresses, AlbumBannerMovesOnWhileAKeyringPromptIsOpen)
{
    using namespace releasetest;
    // Both events stay signalled once set, so it does not matter whether the signal or the wait
    // comes first, and more than one lookup can pass. They are held by shared pointers because the
    // token source runs on another thread and may outlive this function's own variables.
    auto entered = std::make_shared<juce::WaitableEvent> (true);
    auto answered = std::make_shared<juce::WaitableEvent> (true);
    MetadataAggregateManager::setDiscogsTokenSource ([entered, answered]
    {
        entered->signal();
        // Stands for the unanswered prompt. The limit of 30 seconds keeps the worker from hanging
        // forever if the test ends before it has signalled.
        answered->wait (30000);
        return juce::String ("token");
    });
    korvotest::ScopedEnv discogs ("KORVO_DISCOGS_BASE_URL", closedAddress());
    {
        AllMusicAlbumDetailBanner banner;
        banner.setSize (1400, 380);
        banner.setAlbumInfo ("A1", "First", {}, 1);
        // Time is measured only once a lookup is really inside the token source; before that there
        // would be nothing for the album change to be held up by.
        ASSERT_TRUE (entered->wait (30000));
        const double start = juce::Time::getMillisecondCounterHiRes();
        banner.setAlbumInfo ("A2", "First", {}, 1);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
        // Answers the prompt while the banner still exists, so that its destructor at the end of
        // this block does not have to wait for the token source to time out.
        answered->signal();
    }
    // The source is set for the whole class, so it is taken out again; later tests would otherwise
    // get their token from this one.
    MetadataAggregateManager::setDiscogsTokenSource ({});
}
