// Names in capitals outside ASCII (tags written in upper case, in Cyrillic, Greek or with accents)
// match the service's names written in mixed case, as they do in ASCII.
#include "Core/OnlineFake.h"
#include "Online/AudioDbClient.h"
#include "Online/MetadataAggregateManager.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

namespace audiodbscripts
{
// The fake gives the same two albums for either search, so the client itself must pick by name. An
// album search has to narrow them to one, while the artist search keeps both hits and has to put
// them in order.
TEST (AudioDbScripts, CapitalsOutsideAsciiMatchTheServicesNames)
{
    // Cleared before and after, so that answers kept from another run cannot stand in for the
    // fake's.
    AudioDbClient::getCacheDirectory().deleteRecursively();
    korvotest::OnlineFake fake;
    fake.json ("/api/v1/json/2/searchalbum.php", R"({"album":[{"strAlbum":"Группа крови","strArtist":"Кино"},
                                                               {"strAlbum":"Ágætis byrjun","strArtist":"Sigur Rós"}]})");
    fake.json ("/api/v1/json/2/search.php", R"({"artists":[{"strArtist":"Земфира Рамазанова"},{"strArtist":"Земфира"}]})");
    AudioDbClient client (fake.url() + "/api/v1/json/2");

    struct Case { const char* artist; const char* title; const char* want; };
    const Case cases[] = {
        { "КИНО", "ГРУППА КРОВИ", "Группа крови" },
        { "SIGUR RÓS", "ÁGÆTIS BYRJUN", "Ágætis byrjun" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        const auto albums = client.searchAlbum (juce::CharPointer_UTF8 (c.artist), juce::CharPointer_UTF8 (c.title));
        // Stops the test here on a wrong count, because the next line reads the first element.
        ASSERT_EQ (albums.size(), 1);
        EXPECT_EQ (albums[0].strAlbum, juce::String (juce::CharPointer_UTF8 (c.want)));
    }

    // The exact name comes before one that only holds it.
    const auto artists = client.searchArtist (juce::CharPointer_UTF8 ("ЗЕМФИРА"));
    // The fake lists the longer name first, so the order checked below has to come from the
    // client.
    ASSERT_EQ (artists.size(), 2);
    EXPECT_EQ (artists[0].strArtist, juce::String (juce::CharPointer_UTF8 ("Земфира")));

    // Two steps show here: the Greek capitals become small letters and the bracketed suffix goes.
    EXPECT_EQ (normaliseForMatch (juce::CharPointer_UTF8 ("ΑΘΗΝΑ (Live)")), juce::String (juce::CharPointer_UTF8 ("αθηνα")));
    AudioDbClient::getCacheDirectory().deleteRecursively();
}

// The artist facts of the now-playing page: of the hits, the one named as the tag is looked up.
TEST (AudioDbScripts, ArtistLookupsTakeTheHitNamedAsTheTagInCapitals)
{
    // Both services list the longer name first, so simply taking the first hit would give x1 and 1
    // instead of x2 and 2.
    korvotest::OnlineFake mb, dg;
    auto xml = [] (const std::string& body)
    {
        // The body is captured by value because the handler runs later, once a request arrives.
        return [body] (const httplib::Request&, httplib::Response& res) { res.set_content (body, "application/xml"); };
    };
    mb.route ("/ws/2/artist", xml (R"(<metadata><artist-list><artist id="x1"><name>Звери Band</name></artist>)"
                                   R"(<artist id="x2"><name>Звери</name></artist></artist-list></metadata>)"));
    // Details exist for the wrong artist too, so a wrong pick shows up as a wrong id and not as a
    // failed lookup.
    mb.route ("/ws/2/artist/x1", xml (R"(<metadata><artist id="x1"><name>Звери Band</name></artist></metadata>)"));
    mb.route ("/ws/2/artist/x2", xml (R"(<metadata><artist id="x2"><name>Звери</name></artist></metadata>)"));
    dg.json ("/database/search", R"({"results":[{"id":1,"title":"Звери Band"},{"id":2,"title":"Звери"}]})");
    dg.json ("/artists/1", R"({"id":1,"name":"Звери Band"})");
    dg.json ("/artists/2", R"({"id":2,"name":"Звери"})");

    MetadataAggregateManager manager (mb.url(), "", dg.url(), [] { return juce::String ("t"); });
    UnifiedArtistInfo found;
    int calls = 0;
    manager.findBestArtist (juce::CharPointer_UTF8 ("ЗВЕРИ"), [&] (const UnifiedArtistInfo& a) { found = a; ++calls; });
    // The result comes through the callback, so the message loop has to run until it has been
    // called at least once.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return calls > 0; }, 30000));
    EXPECT_EQ (found.musicBrainzId, "x2");
    EXPECT_EQ (found.discogsId, 2);
}
} // namespace audiodbscripts
