#include <gtest/gtest.h>

#include "LibraryScanFixture.h"

using namespace libscantest;

namespace albumkeying_detail
{
MusicFile albumTrack (int i, const juce::String& album, const juce::String& artist, const juce::String& albumArtist = {})
{
    MusicFile r;
    r.filePath = "/lib/Music/a" + juce::String (i).paddedLeft ('0', 3) + ".flac";
    r.fileName = juce::File (r.filePath).getFileName();
    r.title = "Song " + juce::String (i);
    r.artist = artist;
    r.album = album;
    r.albumArtist = albumArtist;
    r.folder = "Music";
    r.duration = 60.0;
    return r;
}

juce::StringArray pathsOf (const juce::Array<MusicFile>& tracks)
{
    juce::StringArray out;
    for (auto& t : tracks)
        out.add (t.filePath);
    out.sort (false);
    return out;
}
} // namespace albumkeying_detail

using namespace albumkeying_detail;

// Every album summary opens exactly its own tracks, and the counts agree with what opens.
TEST (AlbumKeying, OneAlbumPerNameAndAlbumArtist)
{
    korvotest::TempDir tmp;
    auto lib = openLibrary (tmp.file ("library.db"), {});

    juce::Array<MusicFile> rows;
    // Two artists' albums of the same name.
    rows.add (albumTrack (0, "Greatest Hits", "Ann"));
    rows.add (albumTrack (1, "Greatest Hits", "Ann"));
    rows.add (albumTrack (2, "Greatest Hits", "Bob"));
    // A compilation tagged with its album artist.
    rows.add (albumTrack (3, "Summer Mix", "Cat", "Various Artists"));
    rows.add (albumTrack (4, "Summer Mix", "Dan", "Various Artists"));
    rows.add (albumTrack (5, "Summer Mix", "Eve", "Various Artists"));
    // The same untagged: one album per artist.
    rows.add (albumTrack (6, "Winter Mix", "Cat"));
    rows.add (albumTrack (7, "Winter Mix", "Dan"));
    // Case and space variants of one album.
    rows.add (albumTrack (8, "Blue Album", "Weezer"));
    rows.add (albumTrack (9, " blue album ", "weezer "));
    // The album-artist tag groups even where the track artists' spelling differs.
    rows.add (albumTrack (10, "Live", "Fay", "Fay Band"));
    rows.add (albumTrack (11, "Live", "Fay feat. Gus", "fay band"));
    ASSERT_TRUE (lib->database->upsertTracks (rows));
    lib->rebuildSummaries();

    struct Expected
    {
        const char* album;
        const char* artist;
        std::vector<int> tracks;
    };
    const Expected expected[] = {
        { "Blue Album", "Weezer", { 8, 9 } },
        { "Greatest Hits", "Ann", { 0, 1 } },
        { "Greatest Hits", "Bob", { 2 } },
        { "Live", "Fay Band", { 10, 11 } },
        { "Summer Mix", "Various Artists", { 3, 4, 5 } },
        { "Winter Mix", "Cat", { 6 } },
        { "Winter Mix", "Dan", { 7 } },
    };

    const auto albums = lib->getAlbums();
    ASSERT_EQ (albums.size(), (int) std::size (expected));
    EXPECT_EQ (lib->getStats().albumCount, albums.size());

    for (int i = 0; i < albums.size(); ++i)
    {
        const auto& a = albums.getReference (i);
        const auto& e = expected[i];
        EXPECT_EQ (a.name, e.album) << i;
        EXPECT_TRUE (a.artist.equalsIgnoreCase (juce::String (e.artist).trim())) << a.name << " / " << a.artist;

        juce::StringArray wanted;
        for (int t : e.tracks)
            wanted.add (rows[t].filePath);
        wanted.sort (false);

        const auto opened = lib->getTracksByAlbum (a.name, a.artist, TrackSortMode::Default, 1000);
        EXPECT_EQ (pathsOf (opened), wanted) << a.name << " / " << a.artist;
        EXPECT_EQ (a.trackCount, opened.size()) << a.name << " / " << a.artist;
    }
}

// A library.db from before the album-artist column gains it; its rows are read again once.
TEST (AlbumKeying, OldDatabaseGainsTheColumnAndRereadsItsRowsOnce)
{
    korvotest::TempDir tmp;
    const auto dbFile = tmp.file ("library.db");
    {
        auto lib = openLibrary (dbFile, {});
        auto row = albumTrack (0, "Old", "Ann");
        row.modificationTime = 1234;
        ASSERT_TRUE (lib->database->upsertTracks ({ row }));
        exec (*lib, "UPDATE tracks SET play_count = 7;");
        exec (*lib, "DROP INDEX idx_tracks_album_key;");
        exec (*lib, "ALTER TABLE tracks DROP COLUMN album_artist;");
        EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM pragma_table_info('tracks') WHERE name = 'album_artist';"), 0);
    }

    auto lib = openLibrary (dbFile, {});
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM pragma_table_info('tracks') WHERE name = 'album_artist';"), 1);
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tracks_album_key';"), 1);
    EXPECT_EQ (readInt (*lib, "SELECT modification_time FROM tracks;"), 0);
    EXPECT_EQ (readInt (*lib, "SELECT play_count FROM tracks;"), 7);
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM tracks WHERE album_artist IS NULL;"), 1);

    // The rescan's upsert fills the column and keeps the play data.
    auto rescanned = albumTrack (0, "Old", "Ann", "Ann & Band");
    rescanned.modificationTime = 1234;
    ASSERT_TRUE (lib->database->upsertTracks ({ rescanned }));
    EXPECT_EQ (readText (*lib, "SELECT album_artist FROM tracks;"), "Ann & Band");
    EXPECT_EQ (readInt (*lib, "SELECT play_count FROM tracks;"), 7);
    lib->rebuildSummaries();
    ASSERT_EQ (lib->getAlbums().size(), 1);
    EXPECT_EQ (lib->getAlbums()[0].artist, "Ann & Band");

    // Opening again finds the column and reads nothing twice.
    lib.reset();
    lib = openLibrary (dbFile, {});
    EXPECT_EQ (readInt (*lib, "SELECT modification_time FROM tracks;"), 1234);
}
