#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace
{
// The members' values of a list, sorted, as one line.
juce::String sortedValues (const juce::var& list, const char* member)
{
    juce::StringArray values;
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

TEST (RemoteSearch, SuggestionsKeepToTheirLimitAcrossArtistsAlbumsAndTracks)
{
    RemoteRig rig;
    struct Case { std::string query; juce::String types; int limit; };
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
        EXPECT_EQ ((int) page["total"], reply.data().size());
    }
}
