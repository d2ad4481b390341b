// Names in capitals outside ASCII (tags written in upper case, in Cyrillic, Greek or with accents)
// match the service's names written in mixed case, as they do in ASCII.
#include "Core/OnlineFake.h"
#include "Online/AudioDbClient.h"

#include <gtest/gtest.h>

namespace audiodbscripts
{
TEST (AudioDbScripts, CapitalsOutsideAsciiMatchTheServicesNames)
{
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
        ASSERT_EQ (albums.size(), 1);
        EXPECT_EQ (albums[0].strAlbum, juce::String (juce::CharPointer_UTF8 (c.want)));
    }

    // The exact name comes before one that only holds it.
    const auto artists = client.searchArtist (juce::CharPointer_UTF8 ("ЗЕМФИРА"));
    ASSERT_EQ (artists.size(), 2);
    EXPECT_EQ (artists[0].strArtist, juce::String (juce::CharPointer_UTF8 ("Земфира")));

    EXPECT_EQ (normaliseForMatch (juce::CharPointer_UTF8 ("ΑΘΗΝΑ (Live)")), juce::String (juce::CharPointer_UTF8 ("αθηνα")));
    AudioDbClient::getCacheDirectory().deleteRecursively();
}
} // namespace audiodbscripts
