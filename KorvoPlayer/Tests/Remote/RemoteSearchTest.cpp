/*
 * Sends queries to the search and suggestion routes over HTTP and compares the JSON that comes
 * back, boiled down to one line of text, with an expected line. Search results are compared
 * sorted, so their order is free, while suggestions are compared in the order they arrive. Each
 * test builds its own rig and runs its table of cases against that one server.
 */
#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace
{
// The members' values of a list, sorted, as one line.
juce::String sortedValues (const juce::var& list, const char* member)
{
    juce::StringArray values;
    // A value that is not an array gives an empty string, so an expected "" is met by a missing
    // list as well as by an empty one.
    if (auto* items = list.getArray())
        for (auto& item : *items)
            values.add (item[member].toString());
    values.sort (true);
    return values.joinIntoString (", ");
}

juce::String typesInOrder (const juce::var& list)
{
    juce::StringArray types;
    if (auto* items = list.getArray())
        for (auto& item : *items)
            types.add (item["type"].toString());
    return types.joinIntoString (" ");
}
} // namespace

// The rig holds Artist One's Album X (Song A, Song B) and Artist Two's Album Y (Song C).
TEST (RemoteSearch, AlbumsAreFoundByTheirNameOrTheirArtist)
{
    RemoteRig rig;
    struct Case { std::string query; juce::String albums, artists; };
    // An album is found through its artist too, as "two" brings Album Y, but an album's name does
    // not bring its artist, and a track title such as "Song" matches in neither list.
    const Case cases[] = {
        { "Artist%20One", "Album X", "Artist One" },
        { "two", "Album Y", "Artist Two" },
        { "artist", "Album X, Album Y", "Artist One, Artist Two" },
        { "Album%20Y", "Album Y", "" },
        { "Song", "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        auto reply = get (rig.port(), "/api/v1/search?q=" + c.query);
        ASSERT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (sortedValues (reply.data()["albums"], "name"), c.albums);
        EXPECT_EQ (sortedValues (reply.data()["artists"], "name"), c.artists);
    }
}

// Artist and album names are matched ignoring the case of any letter, not only of ASCII ones.
TEST (RemoteSearch, ArtistsAndAlbumsAreFoundIgnoringTheCaseOfLettersBeyondAscii)
{
    RemoteRig rig;
    const auto u = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    MusicFile t;
    t.title = "Junge";
    t.artist = u ("Die \xc3\x84rzte");                   // Die Ärzte
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the b
    // and e of "berall" would join \x9c.
    t.album = u ("\xc3\x9c" "berall");                    // Überall
    t.fileName = "junge.wav";
    t.filePath = rig.dir.file ("junge.wav").getFullPathName();
    t.folder = rig.dir.file ("junge.wav").getParentDirectory().getFileName();
    t.format = "WAV";
    t.duration = 10.0;
    ASSERT_TRUE (rig.library->database->upsertTracks ({ t }));
    rig.library->rebuildSummaries();
    rig.library->rebuildPlaylistItems();

    struct Case { std::string query; juce::String albums, artists, suggested; };
    const Case cases[] = {
        { "%C3%A4rzte", u ("\xc3\x9c" "berall"), u ("Die \xc3\x84rzte"), "artist" },      // ärzte
        { "%C3%9CBERALL", u ("\xc3\x9c" "berall"), "", "album" },                         // ÜBERALL
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        auto reply = get (rig.port(), "/api/v1/search?q=" + c.query);
        ASSERT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (sortedValues (reply.data()["albums"], "name"), c.albums);
        EXPECT_EQ (sortedValues (reply.data()["artists"], "name"), c.artists);

        auto suggestions = get (rig.port(), "/api/v1/search/suggestions?q=" + c.query + "&limit=1");
        ASSERT_EQ (suggestions.status, 200) << suggestions.body;
        EXPECT_EQ (typesInOrder (suggestions.data()), c.suggested);
    }
}

TEST (RemoteSearch, SuggestionsKeepToTheirLimitAcrossArtistsAlbumsAndTracks)
{
    RemoteRig rig;
    struct Case { std::string query; juce::String types; int limit; };
    // Without a limit in the query, 10 applies. For "Artist&limit=3" the two artists come first
    // and a track takes the third place, not an album, although the search route finds albums by
    // their artist.
    const Case cases[] = {
        { "Song", "track track track", 10 },
        { "Song&limit=2", "track track", 2 },
        { "Artist&limit=1", "artist", 1 },
        { "Artist&limit=3", "artist artist track", 3 },
        { "Album&limit=2", "album album", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        auto reply = get (rig.port(), "/api/v1/search/suggestions?q=" + c.query);
        ASSERT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (typesInOrder (reply.data()), c.types);
        const auto page = reply.json()["pagination"];
        EXPECT_EQ ((int) page["limit"], c.limit);
        // The total counts the suggestions sent, not the matches: "Song&limit=2" expects 2 though
        // three songs match.
        EXPECT_EQ ((int) page["total"], reply.data().size());
    }
}
