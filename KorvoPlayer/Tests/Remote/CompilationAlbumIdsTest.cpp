/*
 * Checks over HTTP that album ids hold together when the track artist and the album artist differ.
 * CompilationRig adds such tracks to the rig's library; one test follows a track's albumId to the
 * album, its track list and the play queue, the other goes from an artist to its albums and back
 * to their tracks. Names are compared as sorted, joined text, so the order a route answers in does
 * not matter.
 */
#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace
{
// The rig's library (Artist One's Album X: Song A, Song B; Artist Two's Album Y: Song C) with a
// compilation whose tracks are by Artist One and Guest Three, and a guest's track on Album Y.
struct CompilationRig
{
    CompilationRig()
    {
        struct Extra { const char* name; const char* title; const char* artist; const char* album; const char* albumArtist; };
        // In each row the artist differs from the album artist. Albums keyed by track artist would
        // split Summer Hits in two and part Duet from Song C.
        const Extra extras[] = {
            { "d.wav", "Opener", "Artist One", "Summer Hits", "Various Artists" },
            { "e.wav", "Closer", "Guest Three", "Summer Hits", "Various Artists" },
            { "f.wav", "Duet", "Artist Two feat. Four", "Album Y", "Artist Two" },
        };
        juce::Array<MusicFile> inserts;
        for (auto& x : extras)
        {
            auto f = rig.files[0].getSiblingFile (x.name);
            // 44100 samples at 44100 Hz make one second, which matches the duration set below.
            korvotest::writePositionWav (f, 44100, 44100.0);
            auto m = korvotest::trackFor (f);
            m.title = x.title;
            m.artist = x.artist;
            m.album = x.album;
            m.albumArtist = x.albumArtist;
            m.folder = f.getParentDirectory().getFullPathName();
            m.format = "WAV";
            m.duration = 1.0;
            m.fileSize = f.getSize();
            m.modificationTime = f.getLastModificationTime().toMilliseconds();
            m.dateAdded = juce::Time::currentTimeMillis();
            inserts.add (m);
        }
        rig.library->commitTrackWrites ("test", inserts, {});
        // Follows the commit so that the summaries are built with the three new tracks in the
        // library.
        rig.library->rebuildSummaries();
    }

    // The member hides the free function of the same name, so the call has to be qualified.
    Reply get (const juce::String& target) { return remotetest::get (rig.port(), target.toStdString()); }

    // Reads the track as a client receives it. An unknown title gives a void var, whose albumId
    // reads as empty text and stops the caller at its assertion.
    juce::var trackTitled (const juce::String& title)
    {
        const auto list = get ("/api/v1/library/tracks?limit=500").data();
        if (list.isArray())
            for (auto& t : *list.getArray())
                if (t["title"].toString() == title)
                    return t;
        return {};
    }

    RemoteRig rig;
};

// Duplicates are kept, so an album listed twice shows up as a difference. Anything but an array
// gives empty text. Titles Song B and Song A become "Song A, Song B".
juce::String sortedMembers (const juce::var& list, const char* member)
{
    juce::StringArray values;
    if (auto* items = list.getArray())
        for (auto& item : *items)
            values.add (item[member].toString());
    values.sort (true);
    return values.joinIntoString (", ");
}
} // namespace

TEST (CompilationAlbumIds, ATracksAlbumIdLeadsToItsWholeAlbum)
{
    CompilationRig c;
    struct Case { juce::String title, album, albumTracks; };
    const Case cases[] = {
        { "Song A", "Album X", "Song A, Song B" },
        { "Opener", "Summer Hits", "Closer, Opener" },
        { "Closer", "Summer Hits", "Closer, Opener" },
        { "Duet", "Album Y", "Duet, Song C" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.title);
        const auto track = c.trackTitled (k.title);
        const auto id = track["albumId"].toString();
        ASSERT_TRUE (id.isNotEmpty());

        auto album = c.get ("/api/v1/library/albums/" + id);
        ASSERT_EQ (album.status, 200) << album.body;
        EXPECT_EQ (album.data()["name"].toString(), k.album);
        EXPECT_EQ (sortedMembers (album.data()["tracks"], "title"), k.albumTracks);

        auto tracks = c.get ("/api/v1/library/albums/" + id + "/tracks");
        ASSERT_EQ (tracks.status, 200) << tracks.body;
        EXPECT_EQ (sortedMembers (tracks.data(), "title"), k.albumTracks);

        auto play = send (c.rig.port(), "POST", "/api/v1/player/playAlbum", ("{\"albumId\":\"" + id + "\"}").toStdString());
        ASSERT_EQ (play.status, 200) << play.body;
        // One rig serves all the cases, so an exact match also requires that playing an album
        // replaces the queue of the case before.
        juce::StringArray queued;
        for (auto& f : c.rig.rig.engine.playbackFiles)
            queued.add (f.title);
        queued.sort (true);
        EXPECT_EQ (queued.joinIntoString (", "), k.albumTracks);
    }
}

TEST (CompilationAlbumIds, AnArtistsAlbumsIncludeTheCompilationsItIsOn)
{
    CompilationRig c;
    struct Case { juce::String artist, albums; };
    // The artist is the track's full text: "Artist Two feat. Four" is looked up as such and
    // reaches Album Y, whose album artist is Artist Two.
    const Case cases[] = {
        { "Artist One", "Album X, Summer Hits" },
        { "Guest Three", "Summer Hits" },
        { "Artist Two feat. Four", "Album Y" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.artist);
        const auto base = "/api/v1/library/artists/" + remote::artistId (k.artist);
        auto artist = c.get (base);
        ASSERT_EQ (artist.status, 200) << artist.body;
        EXPECT_EQ (sortedMembers (artist.data()["albums"], "name"), k.albums);

        auto albums = c.get (base + "/albums");
        ASSERT_EQ (albums.status, 200) << albums.body;
        EXPECT_EQ (sortedMembers (albums.data(), "name"), k.albums);

        // Each of the artist's album ids is an album that holds one of the artist's tracks.
        juce::StringArray reached;
        const auto ids = artist.data()["albumIds"];
        ASSERT_TRUE (ids.isArray());
        for (auto& id : *ids.getArray())
        {
            auto album = c.get ("/api/v1/library/albums/" + id.toString());
            ASSERT_EQ (album.status, 200) << album.body;
            reached.add (album.data()["name"].toString());
            // The joined artists are searched for the name: for Artist One, Summer Hits gives
            // "Artist One, Guest Three", which contains it.
            EXPECT_TRUE (sortedMembers (album.data()["tracks"], "artist").contains (k.artist)) << album.body;
        }
        reached.sort (true);
        // Equality over all the ids catches a missing album and one reached twice.
        EXPECT_EQ (reached.joinIntoString (", "), k.albums);
    }
}
