/*
 * Sends each album and artist route the same id in four spellings and checks the HTTP status. Two
 * tables, routes and spellings, are crossed in a nested loop, giving 8 x 4 = 32 requests against
 * one shared rig. The unchanged id must give 200, which shows that a 404 for another spelling
 * comes from the spelling and not from a bad route.
 */
#include "RemoteRig.h"
#include "Library/CoverManager.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace libraryidcasetest
{
// Album and artist ids are written in lower case without leading zeros; the routes take an id
// exactly as written, so the same number in another spelling names no album or artist.
TEST (LibraryIdCase, AlbumAndArtistIdsInAnotherSpellingNameNothing)
{
    RemoteRig rig;
    juce::Image cover (juce::Image::RGB, 8, 8, true);
    // Has to precede the requests: the artwork routes are also expected to give 200 for the
    // unchanged id.
    for (auto& f : rig.files)
        CoverManager::getFullCoverCacheStatic().set (f.getFullPathName(), cover, 20);

    const auto album = remote::albumId ("Artist One", "Album X");
    const auto artist = remote::artistId ("Artist One");
    // Without a letter a to f, upper-casing would return the same id and the expected 404 would
    // make no sense, so the test stops here.
    ASSERT_TRUE (album.containsAnyOf ("abcdef")) << album;
    ASSERT_TRUE (artist.containsAnyOf ("abcdef")) << artist;

    // A null member means the id replaces {} in the target; otherwise it is sent in a JSON body
    // under that name.
    struct Route { const char* method; juce::String target; const char* member; bool isAlbum; };
    const Route routes[] = {
        { "GET", "/api/v1/library/albums/{}", nullptr, true },
        { "GET", "/api/v1/library/albums/{}/tracks", nullptr, true },
        { "GET", "/api/v1/artwork/album/{}", nullptr, true },
        { "POST", "/api/v1/player/playAlbum", "albumId", true },
        { "GET", "/api/v1/library/artists/{}", nullptr, false },
        { "GET", "/api/v1/library/artists/{}/albums", nullptr, false },
        { "GET", "/api/v1/artwork/artist/{}", nullptr, false },
        { "POST", "/api/v1/player/playArtist", "artistId", false },
    };
    struct Spelling { const char* what; std::function<juce::String (const juce::String&)> write; int status; };
    const Spelling spellings[] = {
        { "as written", [] (const juce::String& id) { return id; }, 200 },
        { "upper case", [] (const juce::String& id) { return id.toUpperCase(); }, 404 },
        { "first letter upper case", [] (const juce::String& id)
          {
              // Never -1 thanks to the asserts above; "12ab" gives 2 and becomes "12Ab".
              const int at = id.indexOfAnyOf ("abcdef");
              return id.substring (0, at) + id.substring (at, at + 1).toUpperCase() + id.substring (at + 1);
          }, 404 },
        { "a leading zero", [] (const juce::String& id) { return "0" + id; }, 404 },
    };
    for (const auto& r : routes)
        for (const auto& s : spellings)
        {
            const auto id = s.write (r.isAlbum ? album : artist);
            SCOPED_TRACE (r.target + " " + s.what + " " + id);
            Call call;
            call.method = r.method;
            if (r.member != nullptr)
            {
                call.target = r.target.toStdString();
                call.body = ("{\"" + juce::String (r.member) + "\":\"" + id + "\"}").toStdString();
            }
            else
            {
                call.target = r.target.replace ("{}", id).toStdString();
            }
            const auto reply = request (rig.port(), call);
            // EXPECT lets the remaining combinations run after a mismatch, and the trace tells
            // which one failed.
            EXPECT_EQ (reply.status, s.status) << reply.body;
        }
}
} // namespace libraryidcasetest
