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

// Compilations flagged in their tags but without an album-artist tag, as taggers and rippers
// often leave them: scanned from real files, each stays one album of all its tracks.
TEST (AlbumKeying, ScannedCompilationFlagKeepsAnAlbumWithoutAlbumArtistTogether)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Music");
    ASSERT_TRUE (root.createDirectory());
    const auto wave = tmp.file ("tone.wav");
    ASSERT_EQ (korvotest::runCommand ("sox -n -r 44100 -c 2 -b 16 " + wave.getFullPathName().quoted() + " synth 0.3 sine 440"), 0);
    const auto src = wave.getFullPathName().quoted();

    struct Case
    {
        const char* album;
        const char* extension;
        const char* flag;  // the tag text of the flag; empty: no flag
        juce::String (*command) (const juce::String& src, const juce::String& out, const juce::String& artist,
                                 const juce::String& album, const juce::String& flag);
    };
    auto flac = [] (const juce::String& s, const juce::String& out, const juce::String& artist, const juce::String& album,
                    const juce::String& flag)
    {
        return "flac -s -f --tag=ARTIST=" + artist.quoted() + " --tag=ALBUM=" + album.quoted()
               + (flag.isEmpty() ? juce::String() : " --tag=COMPILATION=" + flag) + " -o " + out + " " + s;
    };
    auto mp3 = [] (const juce::String& s, const juce::String& out, const juce::String& artist, const juce::String& album,
                   const juce::String& flag)
    {
        return "lame --quiet --id3v2-only --ta " + artist.quoted() + " --tl " + album.quoted()
               + (flag.isEmpty() ? juce::String() : " --tv TCMP=" + flag) + " " + s + " " + out;
    };
    auto m4a = [] (const juce::String& s, const juce::String& out, const juce::String& artist, const juce::String& album,
                   const juce::String& flag)
    {
        return "ffmpeg -nostdin -v error -y -i " + s + " -c:a aac -b:a 64k -metadata artist=" + artist.quoted()
               + " -metadata album=" + album.quoted() + (flag.isEmpty() ? juce::String() : " -metadata compilation=" + flag)
               + " " + out;
    };
    const Case cases[] = {
        { "Flac Mix", "flac", "1", flac },
        { "Mp3 Mix", "mp3", "1", mp3 },
        { "M4a Mix", "m4a", "1", m4a },
        // Not a compilation: one album per track artist, as untagged mixes are.
        { "Flac Plain", "flac", "0", flac },
        { "Mp3 Plain", "mp3", "", mp3 },
    };
    const char* const artists[] = { "Zed", "Alpha", "Mid" };

    for (const auto& c : cases)
        for (int i = 0; i < (int) std::size (artists); ++i)
        {
            const auto out = root.getChildFile (juce::String (c.album) + "/" + juce::String (i + 1) + "." + c.extension);
            ASSERT_TRUE (out.getParentDirectory().createDirectory());
            ASSERT_EQ (korvotest::runCommand (c.command (src, out.getFullPathName().quoted(), artists[i], c.album, c.flag)), 0)
                << out.getFullPathName();
        }

    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    ASSERT_EQ (lib->database->getTrackCount ({}), (int) (std::size (cases) * std::size (artists)));

    const auto albums = lib->getAlbums();
    for (const auto& c : cases)
    {
        const bool flagged = juce::String (c.flag).getIntValue() > 0;
        juce::StringArray albumArtists;
        for (auto& a : albums)
            if (a.name == c.album)
            {
                albumArtists.add (a.artist);
                // What the card counts is what opening it lists.
                const auto opened = lib->getTracksByAlbum (a.name, a.artist, TrackSortMode::Default, 1000);
                EXPECT_EQ (opened.size(), a.trackCount) << c.album << " / " << a.artist;
            }
        albumArtists.sort (false);
        if (flagged)
        {
            EXPECT_EQ (albumArtists.joinIntoString (", "), "Various Artists") << c.album;
            // The tracks keep their own artists.
            juce::StringArray trackArtists;
            for (auto& t : lib->getTracksByAlbum (c.album, "Various Artists", TrackSortMode::Default, 1000))
                trackArtists.add (t.artist);
            trackArtists.sort (false);
            EXPECT_EQ (trackArtists.joinIntoString (", "), "Alpha, Mid, Zed") << c.album;
        }
        else
        {
            EXPECT_EQ (albumArtists.joinIntoString (", "), "Alpha, Mid, Zed") << c.album;
        }
    }
}

// A library.db whose rows were read before the compilation flag was: its rows without an album
// artist are read again once, the others and the play data are kept.
TEST (AlbumKeying, RowsReadBeforeTheCompilationFlagAreReadAgainOnce)
{
    korvotest::TempDir tmp;
    const auto dbFile = tmp.file ("library.db");
    {
        auto lib = openLibrary (dbFile, {});
        auto bare = albumTrack (0, "Mix", "Ann");
        auto tagged = albumTrack (1, "Mix", "Bob", "Various Artists");
        bare.modificationTime = tagged.modificationTime = 1234;
        ASSERT_TRUE (lib->database->upsertTracks ({ bare, tagged }));
        exec (*lib, "UPDATE tracks SET play_count = 7;");
        // Opening a new library marks it as read with the flag: reopening changes nothing.
        lib.reset();
        lib = openLibrary (dbFile, {});
        EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM tracks WHERE modification_time = 1234;"), 2);
        exec (*lib, "DELETE FROM meta WHERE key = 'compilation_flag_read';");
    }

    auto lib = openLibrary (dbFile, {});
    EXPECT_EQ (readInt (*lib, "SELECT modification_time FROM tracks WHERE artist = 'Ann';"), 0);
    EXPECT_EQ (readInt (*lib, "SELECT modification_time FROM tracks WHERE artist = 'Bob';"), 1234);
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM tracks WHERE play_count = 7;"), 2);

    // The rescan stores the time again; later opens leave it.
    auto reread = albumTrack (0, "Mix", "Ann");
    reread.modificationTime = 1234;
    ASSERT_TRUE (lib->database->upsertTracks ({ reread }));
    lib.reset();
    lib = openLibrary (dbFile, {});
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM tracks WHERE modification_time = 1234;"), 2);
}
