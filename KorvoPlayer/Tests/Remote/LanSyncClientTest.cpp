/*
 * Checks the text helpers of the sync client for a peer's paths: join, parent, leaf, percent
 * encoding and the test for safe relative paths. Table rows pair an input with its exact result,
 * and no peer is started.
 */
#include "Remote/LanSyncClient.h"

#include <gtest/gtest.h>

using namespace LanSyncClient;

TEST (LanSyncClient, PeerPathHelpers)
{
    struct Row { const char* what; juce::String got, want; };
    for (auto& r : std::vector<Row> {
             { "join with backslashes", joinRemotePath ("C:\\Music", "a"), "C:\\Music\\a" },
             { "join after a trailing slash", joinRemotePath ("/srv/music/", "a"), "/srv/music/a" },
             { "join to nothing", joinRemotePath ("", "a"), "a" },
             { "parent", remoteParentPath ("/Users/anna/Music"), "/Users/anna" },
             { "parent of a top folder", remoteParentPath ("/Users"), "" },
             { "parent of a drive folder", remoteParentPath ("C:\\Music"), "" },
             { "parent with a trailing slash", remoteParentPath ("/Users/anna/"), "/Users" },
             { "leaf with a trailing slash", remoteLeafName ("/srv/music/"), "music" },
             { "leaf of a bare name", remoteLeafName ("music"), "music" },
             { "encoding", percentEncode (juce::String::fromUTF8 ("/a/Café Bar+1.flac")), "%2Fa%2FCaf%C3%A9%20Bar%2B1.flac" },
             { "unreserved stay", percentEncode ("Az09-._~"), "Az09-._~" },
         })
        EXPECT_EQ (r.got, r.want) << r.what;
}

TEST (LanSyncClient, UnsafeRelativePathsAreRefused)
{
    // Dots are refused as a whole segment, . or .., but not as part of a name, so ..a/b.. passes.
    // Either slash separates segments, which is why a\..\..\b fails like a/../../b.
    for (auto* bad : { "", "../x", "a/./b", "/abs", "\\abs", "c:x", "C:x", "a/", "a//b", "a/../../b", "a\\..\\..\\b", "." })
        EXPECT_FALSE (isSafeRelativePath (bad)) << bad;
    for (auto* good : { "Artist/Album/01 Song.flac", "a\\b.flac", "..a/b..", "x" })
        EXPECT_TRUE (isSafeRelativePath (good)) << good;
}
