#include <gtest/gtest.h>

#include "LibraryScanFixture.h"
#include "Library/GenreNormalizer.h"
#include <map>

using namespace libscantest;

namespace genretracks_detail
{
// Tag spellings the normaliser folds together, and near misses that must stay apart.
const char* const genreTags[] = {
    "Rock",                                    // 0
    "rock; Pop",                               // 1
    "ROCK",                                    // 2
    "\xc3\x89lectro",                          // 3  (É)
    "electro",                                 // 4
    "Hip-Hop/Rap",                             // 5
    "hiphop",                                  // 6
    "R&B",                                     // 7
    "rnb",                                     // 8
    "Unknown",                                 // 9
    "???",                                     // 10
    "",                                        // 11 no genre
    "Rock'n'Roll",                             // 12
    "Pop / Rock",                              // 13
    "J-Pop\xef\xbc\x9bRock",                   // 14 full-width semicolon
    "rock and roll; jazz",                     // 15
    "Hard Rock",                               // 16
    "  ",                                      // 17 names no genre
    "Singer/Songwriter",                       // 18 one genre with a slash
    "singer / songwriter; Rock/Pop",           // 19
};

MusicFile genreTrack (int i, const juce::String& genre)
{
    MusicFile r;
    r.filePath = "/lib/Music/g" + juce::String (i).paddedLeft ('0', 2) + ".flac";
    r.fileName = juce::File (r.filePath).getFileName();
    r.title = "Song " + juce::String (i).paddedLeft ('0', 2);
    r.artist = "Artist";
    r.folder = "Music";
    r.genre = genre;
    r.duration = 60.0;
    return r;
}

juce::Array<MusicFile> genreTracks()
{
    juce::Array<MusicFile> rows;
    int i = 0;
    for (auto* tag : genreTags)
        rows.add (genreTrack (i++, juce::String::fromUTF8 (tag)));
    return rows;
}

// The tracks' numbers, in the order given or sorted.
juce::String indexesOf (const juce::Array<MusicFile>& tracks, bool sorted = true)
{
    std::vector<int> numbers;
    for (auto& t : tracks)
        numbers.push_back (t.filePath.fromLastOccurrenceOf ("/g", false, false).getIntValue());
    if (sorted)
        std::sort (numbers.begin(), numbers.end());
    juce::StringArray out;
    for (auto n : numbers)
        out.add (juce::String (n));
    return out.joinIntoString (",");
}

struct Case
{
    juce::String displayName;
    juce::String expected;
};

std::vector<Case> cases()
{
    return {
        { "Rock", "0,1,2,13,14,19" },
        { "rOcK", "0,1,2,13,14,19" },
        { juce::String::fromUTF8 ("\xc3\x89lectro"), "3,4" },
        { "ELECTRO", "3,4" },
        { "Rap/Hip Hop", "5,6" },
        { "R&B", "7,8" },
        { juce::translate ("UnknownGenre"), "9,10" },
        { "Unknown", "9,10" },
        { "Rock'n'Roll", "12" },
        { "Jazz", "15" },
        { "Pop", "1,13,19" },
        { "Singer/Songwriter", "18,19" },
        { "Singer", "" },
        { "Songwriter", "" },
        { "J-Pop", "14" },
        { "rock; pop", "" }, // a tag text, not one genre
        { "rock;pop", "" },
        { "", "" },
        { "Metal", "" },
    };
}
} // namespace genretracks_detail

using namespace genretracks_detail;

// Every spelling the normaliser folds finds the same tracks, in every sort mode, and a tag
// changed by a rescan moves its track to the new genre.
TEST (GenreTracks, EachGenreFindsExactlyTheTracksWhoseTagNamesIt)
{
    korvotest::TempDir tmp;
    auto lib = openLibrary (tmp.file ("library.db"), {});
    ASSERT_TRUE (lib->database->upsertTracks (genreTracks()));

    for (const auto& c : cases())
    {
        for (auto mode : { TrackSortMode::Default, TrackSortMode::Random, TrackSortMode::TitleDesc })
            EXPECT_EQ (indexesOf (lib->getTracksByGenre (c.displayName, mode)), c.expected)
                << "\"" << c.displayName << "\" mode " << (int) mode;
    }
    EXPECT_EQ (indexesOf (lib->getTracksByGenre ("Rock", TrackSortMode::TitleDesc), false), "19,14,13,2,1,0");

    // Every genre the summaries name opens at least its counted tracks.
    lib->rebuildSummaries();
    for (const auto& g : lib->getGenres())
        EXPECT_EQ (lib->getTracksByGenre (g.name, TrackSortMode::Default).size(), g.trackCount) << g.name;

    auto changed = genreTrack (0, "Jazz");
    ASSERT_TRUE (lib->database->upsertTracks ({ changed }));
    EXPECT_EQ (indexesOf (lib->getTracksByGenre ("Rock", TrackSortMode::Default)), "1,2,13,14,19");
    EXPECT_EQ (indexesOf (lib->getTracksByGenre ("Jazz", TrackSortMode::Default)), "0,15");
    changed.genre = {};
    ASSERT_TRUE (lib->database->upsertTracks ({ changed }));
    EXPECT_EQ (indexesOf (lib->getTracksByGenre ("Jazz", TrackSortMode::Default)), "15");
}

// A library.db from before the genre keys (or with keys from other rules) gets them at its next
// open, without touching the rows' full-text entries, the tracks generation or play data.
TEST (GenreTracks, OldDatabaseGetsItsKeysOnceAtOpen)
{
    korvotest::TempDir tmp;
    const auto dbFile = tmp.file ("library.db");
    juce::int64 generation = 0;
    {
        auto lib = openLibrary (dbFile, {});
        ASSERT_TRUE (lib->database->upsertTracks (genreTracks()));
        exec (*lib, "UPDATE tracks SET play_count = 7;");
        exec (*lib, "ALTER TABLE tracks DROP COLUMN genre_keys;");
        exec (*lib, "DELETE FROM meta WHERE key = 'genre_keys_version';");
        generation = readInt (*lib, "SELECT value FROM meta WHERE key = 'tracks_generation';");
    }

    auto lib = openLibrary (dbFile, {});
    for (const auto& c : cases())
        EXPECT_EQ (indexesOf (lib->getTracksByGenre (c.displayName, TrackSortMode::Default)), c.expected) << c.displayName;
    EXPECT_EQ (readInt (*lib, "SELECT value FROM meta WHERE key = 'tracks_generation';"), generation);
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM tracks WHERE play_count = 7;"), (juce::int64) std::size (genreTags));
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('tracks_fts_au', 'tracks_gen_au');"), 2);

    // The update triggers are back: an edit still reaches the full-text index and the generation.
    exec (*lib, "UPDATE tracks SET title = 'Zyzzyva' WHERE file_path LIKE '%g03.flac';");
    juce::Array<MusicFile> found;
    lib->searchTracks ("Zyzzyva", 10, found);
    EXPECT_EQ (indexesOf (found), "3");
    EXPECT_GT (readInt (*lib, "SELECT value FROM meta WHERE key = 'tracks_generation';"), generation);

    // Keys written under other rules are rewritten, stray ones on untagged rows cleared.
    exec (*lib, "UPDATE tracks SET genre_keys = ';metal;';");
    exec (*lib, "UPDATE meta SET value = 0 WHERE key = 'genre_keys_version';");
    lib.reset();
    lib = openLibrary (dbFile, {});
    EXPECT_EQ (indexesOf (lib->getTracksByGenre ("Metal", TrackSortMode::Default)), "");
    EXPECT_EQ (indexesOf (lib->getTracksByGenre ("Rock", TrackSortMode::Default)), "0,1,2,13,14,19");
    EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM tracks WHERE genre_keys IS NOT NULL;"), (juce::int64) std::size (genreTags) - 2);
}

// The summaries: a slash in a genre tag parts genres unless the name is one genre; the artist
// tag is never cut by the genre rules.
TEST (GenreTracks, SummariesSplitGenresNotArtists)
{
    korvotest::TempDir tmp;
    auto lib = openLibrary (tmp.file ("library.db"), {});
    struct Row { const char* artist; const char* genre; };
    const Row rows[] = {
        { "AC/DC", "Rock/Pop" },
        { "AC/DC", "Hard Rock" },
        { "Folk Singer", "Singer/Songwriter" },
        { "Rock/Pop", "singer / songwriter" },
    };
    juce::Array<MusicFile> tracks;
    int i = 0;
    for (const auto& r : rows)
    {
        auto t = genreTrack (i++, r.genre);
        t.artist = r.artist;
        tracks.add (t);
    }
    ASSERT_TRUE (lib->database->upsertTracks (tracks));
    lib->rebuildSummaries();

    struct Expected { const char* name; int count; };
    const Expected genres[] = { { "Singer/Songwriter", 2 }, { "Rock", 1 }, { "Pop", 1 }, { "Hard Rock", 1 } };
    const Expected artists[] = { { "AC/DC", 2 }, { "Folk Singer", 1 }, { "Rock/Pop", 1 } };

    auto describe = [] (const auto& summaries)
    {
        std::map<juce::String, int> out;
        for (const auto& s : summaries)
            out[s.name] = s.trackCount;
        return out;
    };
    auto expected = [] (const auto& list)
    {
        std::map<juce::String, int> out;
        for (const auto& e : list)
            out[e.name] = e.count;
        return out;
    };
    EXPECT_EQ (describe (lib->getGenres()), expected (genres));
    EXPECT_EQ (describe (lib->getArtists()), expected (artists));
}
