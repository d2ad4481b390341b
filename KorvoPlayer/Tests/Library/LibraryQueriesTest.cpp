#include <gtest/gtest.h>

#include "LibraryScanFixture.h"

using namespace libscantest;

namespace
{
MusicFile track (int i, const juce::String& title, const juce::String& artist, double duration, bool video = false)
{
    MusicFile r;
    r.filePath = "/lib/Music/t" + juce::String (i).paddedLeft ('0', 3) + (video ? ".mp4" : ".flac");
    r.fileName = juce::File (r.filePath).getFileName();
    r.title = title;
    r.artist = artist;
    r.album = "Album " + juce::String (i % 3);
    r.folder = "Music";
    r.duration = duration;
    r.isVideo = video;
    r.dateAdded = 1000 + i;
    r.fileSize = 100 * (i + 1);
    return r;
}

// A library of `n` tracks in the database only (no files): track i has play count i % 4 and
// last played 5000 - i for played ones; every 10th is a video; titles repeat every 7.
struct SyntheticLibrary
{
    korvotest::TempDir tmp;
    std::unique_ptr<MusicLibrary> lib;

    explicit SyntheticLibrary (int n)
    {
        lib = openLibrary (tmp.file ("library.db"), {});
        juce::Array<MusicFile> rows;
        for (int i = 0; i < n; ++i)
            rows.add (track (i, "Song " + juce::String (i % 7), i % 2 ? "Bee" : "Ant", 60.0 * (i % 5), i % 10 == 9));
        EXPECT_TRUE (lib->database->upsertTracks (rows));
        for (int i = 0; i < n; ++i)
            if (i % 4 != 0)
                exec (*lib, "UPDATE tracks SET play_count = " + juce::String (i % 4) + ", last_played = " + juce::String (5000 - i)
                                + " WHERE file_path = " + MusicLibraryDetail::sqlQuote (rows[i].filePath) + ";");
        lib->rebuildPlaylistItems();
        lib->rebuildSummaries();
    }

    int indexOfItem (const juce::String& id) const
    {
        for (auto& item : lib->getPlaylistItems())
            if (item.id == id)
                return item.index;
        return -1;
    }
};

juce::StringArray list (std::initializer_list<juce::String> items)
{
    juce::StringArray out;
    for (auto& i : items)
        out.add (i);
    return out;
}

juce::StringArray titles (const juce::Array<MusicFile>& rows)
{
    juce::StringArray out;
    for (auto& r : rows)
        out.add (r.title);
    return out;
}
} // namespace

TEST (LibraryQueries, SortModesOrderTheViewAndFindRows)
{
    struct Case { TrackSortMode mode; const char* clause; };
    const Case cases[] = { { TrackSortMode::Default, "id" },          { TrackSortMode::DateAddedAsc, "date_added ASC" },
                           { TrackSortMode::DateAddedDesc, "date_added DESC" }, { TrackSortMode::TitleAsc, "title ASC" },
                           { TrackSortMode::TitleDesc, "title DESC" }, { TrackSortMode::ArtistAsc, "artist ASC" },
                           { TrackSortMode::ArtistDesc, "artist DESC" }, { TrackSortMode::AlbumAsc, "album ASC" },
                           { TrackSortMode::AlbumDesc, "album DESC" }, { TrackSortMode::FileNameAsc, "file_name ASC" },
                           { TrackSortMode::FileNameDesc, "file_name DESC" }, { TrackSortMode::DurationAsc, "duration ASC" },
                           { TrackSortMode::DurationDesc, "duration DESC" }, { TrackSortMode::FileSizeAsc, "file_size ASC" },
                           { TrackSortMode::FileSizeDesc, "file_size DESC" }, { TrackSortMode::MostPlayed, "play_count DESC" },
                           { TrackSortMode::Random, "RANDOM()" }, { (TrackSortMode) 17, "id" }, { (TrackSortMode) -1, "id" } };

    SyntheticLibrary s (40);
    auto& lib = *s.lib;
    lib.updateViewPlaylist (0);  // all music: 36 audio tracks
    ASSERT_EQ (lib.getViewPlaylistTotalCount(), 36);

    for (auto& c : cases)
    {
        EXPECT_EQ (orderClauseForSortMode (c.mode), c.clause);
        lib.setViewPlaylistSortMode (c.mode);
        juce::Array<MusicFile> rows;
        lib.loadViewPlaylistRange (0, 100, rows);
        ASSERT_EQ (rows.size(), 36) << c.clause;

        // Every row's position is what findFileIndexInCurrentPlaylist answers (ties broken by id,
        // in the sort's direction).
        if (c.mode != TrackSortMode::Random)
        {
            const juce::String clause (c.clause);
            const auto tie = clause == "id" ? juce::String() : clause.endsWith ("DESC") ? ", id DESC" : ", id";
            juce::Array<MusicFile> expected;
            lib.database->queryTracks ("is_video = 0", clause + tie, 0, -1, expected);
            EXPECT_EQ (titles (rows), titles (expected)) << c.clause;
            for (int k : { 0, 5, 35 })
                EXPECT_EQ (lib.findFileIndexInCurrentPlaylist (rows[k].filePath), k) << c.clause;
        }
    }

    // Titles repeat every 7: the third "Song 3" sorts after the two with smaller ids.
    lib.setViewPlaylistSortMode (TrackSortMode::TitleAsc);
    const int smaller = lib.database->getTrackCount ("is_video = 0 AND title < 'Song 3'");
    EXPECT_EQ (lib.findFileIndexInCurrentPlaylist (track (17, {}, {}, 0).filePath), smaller + 2);
    EXPECT_EQ (lib.findFileIndexInCurrentPlaylist (track (9, {}, {}, 0, true).filePath), -1);  // a video
    EXPECT_EQ (lib.findFileIndexInCurrentPlaylist ("/not/there.flac"), -1);
}

TEST (LibraryQueries, SmartListsAndTheirViews)
{
    SyntheticLibrary s (80);
    auto& lib = *s.lib;

    struct Case { const char* id; int count; };
    const Case cases[] = { { "recently_added", 50 }, { "most_played", 50 }, { "rediscover", 50 }, { "quick_hits", 32 },
                           { "daily_mix", 50 }, { "favorites", 0 }, { "all_video", 8 }, { "all", 72 } };

    for (auto& c : cases)
    {
        const int index = s.indexOfItem (c.id);
        ASSERT_GE (index, 0) << c.id;
        EXPECT_EQ (lib.getPlaylistItems()[index].count, c.count) << c.id;
        lib.updateViewPlaylist (index);
        EXPECT_EQ (lib.getViewPlaylistTotalCount(), c.count) << c.id;
    }

    // Recently added: newest first whatever the sort mode.
    lib.updateViewPlaylist (s.indexOfItem ("recently_added"));
    lib.setViewPlaylistSortMode (TrackSortMode::TitleAsc);
    juce::Array<MusicFile> rows;
    lib.loadViewPlaylistRange (0, 50, rows);
    ASSERT_EQ (rows.size(), 50);
    EXPECT_EQ (rows[0].dateAdded, 1079);
    EXPECT_EQ (rows[49].dateAdded, 1030);

    // Rediscover: played audio only, least recently played first.
    const auto rediscover = lib.getRediscoverTracks (100);
    ASSERT_FALSE (rediscover.isEmpty());
    for (auto& r : rediscover)
        EXPECT_TRUE (r.playCount > 0 && ! r.isVideo);
    EXPECT_EQ (rediscover.getFirst().filePath, track (79 - (79 % 4 == 0 ? 1 : 0) - (79 % 10 == 9 ? 1 : 0), {}, {}, 0).filePath);

    // Quick hits: audio longer than 0 and shorter than 180 s.
    for (auto& r : lib.getQuickHitsTracks (100))
        EXPECT_TRUE (r.duration > 0 && r.duration < 180 && ! r.isVideo);

    // The whole library beyond the sidebar, videos included.
    lib.updateViewPlaylist (1000);
    EXPECT_EQ (lib.getViewPlaylistTotalCount(), 80);

    // Daily mix: one shuffle per selection, consistent across two reads.
    lib.updateViewPlaylist (s.indexOfItem ("daily_mix"));
    ASSERT_EQ (lib.getViewPlaylistTotalCount(), 50);
    juce::Array<MusicFile> first, second;
    lib.loadViewPlaylistRange (0, 20, first);
    lib.loadViewPlaylistRange (20, 20, second);
    juce::StringArray paths;
    for (auto& r : first) paths.add (r.filePath);
    for (auto& r : second) paths.add (r.filePath);
    paths.removeDuplicates (false);
    EXPECT_EQ (paths.size(), 40);

    // Genres and artists summaries and artist queries with quotes.
    EXPECT_EQ (lib.getArtists().size(), 2);
    exec (lib, "UPDATE tracks SET artist = 'Guns N'' Roses' WHERE id = 1;");
    EXPECT_EQ (lib.getTracksByArtist ("guns n' roses", TrackSortMode::Default, 10).size(), 1);
    EXPECT_EQ (lib.getTracksByAlbum ("album 1", {}, TrackSortMode::Default, 100).size(), 27);
    EXPECT_EQ (lib.getStats().trackCount, 80);
}

// The track list reads the daily mix in several ways (its row count, blocks of 64 rows, the whole
// view for playing); while the mix stays selected each read is the same shuffle, also when the
// library holds fewer tracks than a block asks for.
TEST (LibraryQueries, TheDailyMixKeepsItsOrderWhileItStaysSelected)
{
    struct Case { int tracks; int mixSize; };
    const Case cases[] = { { 5, 5 }, { 30, 27 }, { 80, 50 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.tracks);
        SyntheticLibrary s (c.tracks);
        auto& lib = *s.lib;
        const int mix = s.indexOfItem ("daily_mix");
        lib.updateViewPlaylist (mix);
        ASSERT_EQ (lib.getViewPlaylistTotalCount(), c.mixSize);

        // The file names in order, one text for a readable failure.
        auto names = [] (const juce::Array<MusicFile>& rows)
        {
            juce::StringArray out;
            for (auto& r : rows)
                out.add (r.fileName);
            return out.joinIntoString (" ").toStdString();
        };
        auto block = [&lib, &names] (int start, int count)
        {
            juce::Array<MusicFile> rows;
            lib.loadViewPlaylistRange (start, count, rows);
            return names (rows);
        };
        juce::Array<MusicFile> first;
        lib.loadViewPlaylistRange (0, 64, first);
        ASSERT_EQ (first.size(), c.mixSize);
        const auto shown = names (first);
        first.removeRange (0, 2);
        const auto fromThirdRow = names (first);
        for (int i = 0; i < 4; ++i)
        {
            auto whole = lib.getViewPlaylistFiles();
            ASSERT_NE (whole, nullptr);
            EXPECT_EQ (names (*whole), shown) << "read " << i;
            EXPECT_EQ (block (0, 64), shown) << "read " << i;
            EXPECT_EQ (block (0, lib.getViewPlaylistTotalCount()), shown) << "read " << i;
            EXPECT_EQ (block (2, 64), fromThirdRow) << "read " << i;
        }

        // Choosing the mix again is a new shuffle (50 of 72 candidates: never the same twice here).
        if (c.tracks == 80)
        {
            lib.updateViewPlaylist (mix);
            EXPECT_NE (block (0, 64), shown);
        }

        // The first read after choosing the mix may be a few rows (the one row played, a banner's
        // page of 24): the longer reads after it give the same mix, not another shuffle.
        for (const int firstRows : { 1, 24 })
        {
            lib.updateViewPlaylist (mix);
            const auto few = block (0, firstRows);
            EXPECT_EQ (lib.getViewPlaylistTotalCount(), c.mixSize) << firstRows << " rows read first";
            block (0, 64);
            EXPECT_EQ (block (0, firstRows), few) << firstRows << " rows read first";
        }
    }
}

// A play recorded through the library sets the most played and rediscover counts where they
// stand: the other entries and the daily mix shown meanwhile stay as they were, and the owner is
// told only when a count moved. Before, the counts stayed until the next rebuild of the items.
TEST (LibraryQueries, APlayBringsThePlayedListCountsUpToDate)
{
    SyntheticLibrary s (12);  // 9 played (one of them the video t009), t000, t004 and t008 never
    auto& lib = *s.lib;
    const auto video = track (11, {}, {}, 60.0, true);  // a second video, never played
    ASSERT_TRUE (lib.database->upsertTracks ({ video }));
    lib.rebuildPlaylistItems();

    int told = 0;
    lib.onSmartListCountsChanged = [&told] { ++told; };
    // Everything the owner was posted by a play has run once a message posted after it has.
    auto settle = []
    {
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        return korvotest::runMessageLoopUntil ([done] { return *done; }, 10000);
    };
    auto count = [&] (const char* id) { return lib.getPlaylistItems()[s.indexOfItem (id)].count; };
    ASSERT_EQ (count ("most_played"), 9);
    ASSERT_EQ (count ("rediscover"), 8);

    const int mix = s.indexOfItem ("daily_mix");
    lib.updateViewPlaylist (mix);
    juce::Array<MusicFile> mixBefore;
    lib.loadViewPlaylistRange (0, 64, mixBefore);
    const auto itemsBefore = lib.getPlaylistItems();

    struct Case { const char* what; juce::String path; int mostPlayed, rediscover, toldAfter; };
    const Case cases[] = {
        { "a first play", track (0, {}, {}, 0).filePath, 10, 9, 1 },
        { "the same track again", track (0, {}, {}, 0).filePath, 10, 9, 1 },
        { "a track played before", track (1, {}, {}, 0).filePath, 10, 9, 1 },
        { "a video's first play", video.filePath, 11, 9, 2 },
        { "a file not in the library", "/lib/Music/gone.flac", 11, 9, 2 },
        { "another first play", track (4, {}, {}, 0).filePath, 12, 10, 3 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        lib.recordTrackPlayed (c.path, 9000);
        ASSERT_TRUE (settle());
        EXPECT_EQ (count ("most_played"), c.mostPlayed);
        EXPECT_EQ (count ("rediscover"), c.rediscover);
        EXPECT_EQ (told, c.toldAfter);
    }

    // Names, places and the other counts stay; the mix shown keeps its order.
    const auto itemsAfter = lib.getPlaylistItems();
    ASSERT_EQ (itemsAfter.size(), itemsBefore.size());
    for (int i = 0; i < itemsAfter.size(); ++i)
    {
        const auto& a = itemsAfter.getReference (i);
        const auto& b = itemsBefore.getReference (i);
        EXPECT_EQ (a.id, b.id);
        EXPECT_EQ (a.name, b.name);
        if (a.id != "most_played" && a.id != "rediscover")
            EXPECT_EQ (a.count, b.count) << a.id;
    }
    juce::Array<MusicFile> mixAfter;
    lib.loadViewPlaylistRange (0, 64, mixAfter);
    ASSERT_EQ (mixAfter.size(), mixBefore.size());
    for (int i = 0; i < mixAfter.size(); ++i)
        EXPECT_EQ (mixAfter[i].filePath, mixBefore[i].filePath) << "row " << i;

    // A full list stays at its 50 rows and tells nobody.
    SyntheticLibrary full (80);  // 60 played
    int fullTold = 0;
    full.lib->onSmartListCountsChanged = [&fullTold] { ++fullTold; };
    full.lib->recordTrackPlayed (track (0, {}, {}, 0).filePath, 9000);
    ASSERT_TRUE (settle());
    EXPECT_EQ (full.lib->getPlaylistItems()[full.indexOfItem ("most_played")].count, 50);
    EXPECT_EQ (fullTold, 0);
    lib.onSmartListCountsChanged = nullptr;
}

TEST (LibraryQueries, SearchQuotesUserTextAndFallsBack)
{
    SyntheticLibrary s (10);
    auto& lib = *s.lib;
    juce::Array<MusicFile> rows;
    rows.add (track (100, "Love Song", "Band", 100));
    rows.add (track (101, "Lovely Day", "AND", 100));
    rows.add (track (102, "50% off \"deal\"", "NEAR", 100));
    rows.add (track (103, "Rock-n-roll (live)", "x", 100));
    ASSERT_TRUE (lib.database->upsertTracks (rows));

    struct Case { const char* query; juce::StringArray expectedTitles; };
    const Case cases[] = {
        { "love song", { "Love Song" } },
        { "lov", { "Love Song", "Lovely Day" } },
        { "love ", { "Love Song", "Lovely Day" } },
        { "AND", { "Lovely Day" } },                 // an operator word is searched as a word
        { "\"deal", { "50% off \"deal\"" } },          // a stray quote is no syntax error
        { "rock-n", { "Rock-n-roll (live)" } },        // hyphen and brackets are plain text
        { "(live", { "Rock-n-roll (live)" } },
        { "NEAR(", { "50% off \"deal\"" } },
        { "   ", {} },
    };

    ASSERT_TRUE (lib.database->isFts5Available());
    for (auto& c : cases)
    {
        juce::Array<MusicFile> out;
        out.add (MusicFile());
        lib.searchTracks (c.query, 50, out);
        EXPECT_EQ (titles (out), c.expectedTitles) << c.query;
    }

    EXPECT_EQ (MusicLibraryDetail::buildFtsMatchText ("a \"b"), "\"a\"* \"\"\"b\"*");

    // A closed library leaves the output alone.
    MusicLibrary closed;
    juce::Array<MusicFile> untouched;
    untouched.add (MusicFile());
    closed.searchTracks ("love", 10, untouched);
    EXPECT_EQ (untouched.size(), 1);
}

TEST (LibraryQueries, ViewSnapshotStaysIntactWhileTheViewChanges)
{
    SyntheticLibrary s (30);
    auto& lib = *s.lib;
    lib.updateViewPlaylist (0);
    const auto snapshot = lib.getViewPlaylistFiles();
    ASSERT_EQ (snapshot->size(), 27);
    EXPECT_EQ (lib.getViewPlaylistFiles(), snapshot);  // same view: the same snapshot

    const auto firstPath = snapshot->getFirst().filePath;
    std::atomic<bool> stop { false };
    std::thread changer ([&]
    {
        for (int k = 0; k < 200 && ! stop; ++k)
        {
            lib.updateViewPlaylist (k % 2);
            lib.getViewPlaylistFiles();
        }
    });

    // The reader keeps its rows however often another thread refills the view.
    for (int k = 0; k < 200; ++k)
    {
        ASSERT_EQ (snapshot->size(), 27);
        ASSERT_EQ (snapshot->getFirst().filePath, firstPath);
    }
    stop = true;
    changer.join();

    lib.updateViewPlaylist (1);
    EXPECT_EQ (lib.getViewPlaylistFiles()->size(), 3);
    EXPECT_EQ (snapshot->size(), 27);
}

TEST (LibraryPlaylists, EditsRoundTripThroughTheDatabase)
{
    korvotest::TempDir tmp;
    const auto dbFile = tmp.file ("library.db");
    juce::String idA, idB;
    {
        auto lib = openLibrary (dbFile, {});
        juce::Array<MusicFile> rows;
        for (int i = 0; i < 5; ++i)
            rows.add (track (i, "T" + juce::String (i), "A", 10));
        ASSERT_TRUE (lib->database->upsertTracks (rows));

        int changes = 0;
        lib->onPlaylistsChanged = [&] { ++changes; };
        idA = lib->createPlaylist ("Mix", "first");
        juce::Thread::sleep (3);  // creation times order the playlists
        idB = lib->createPlaylist ("Empty", {});
        EXPECT_NE (idA, idB);
        EXPECT_TRUE (idA.containsChar ('_'));

        lib->addTracksToPlaylist (idA, { rows[3].filePath, rows[3].filePath, rows[1].filePath, "/gone/x.mp3" });
        lib->addTrackToPlaylist (idA, rows[1].filePath);      // present: no change
        lib->removeTrackFromPlaylist (idA, -1);               // invalid: no change
        lib->removeTrackFromPlaylist (idA, 3);                // invalid: no change
        lib->setPlaylistDescription (idA, "first");           // same text: no change
        lib->renamePlaylist (idA, "Mix 2");
        lib->setPlaylistCover (idA, "cover-key");
        lib->renamePlaylist ("no-such-id", "x");
        EXPECT_EQ (changes, 5);

        EXPECT_EQ (lib->getUserPlaylists()[0].tracks, list ({ rows[3].filePath, rows[1].filePath, "/gone/x.mp3" }));
        // The playlist's own order for mode 0; only tracks in the library. Rows are read from the saved playlist.
        lib->persistPlaylistsAndFavorites();
        EXPECT_EQ (titles (lib->getPlaylistTracks (idA, TrackSortMode::Default)), juce::StringArray ({ "T3", "T1" }));

        lib->addFavorite (rows[0].filePath);
        lib->addFavorite (rows[2].filePath);
        lib->addFavorite ("/gone/fav.flac");
        lib->toggleFavorite (rows[2].filePath);
        lib->toggleFavorite (rows[2].filePath);
        EXPECT_EQ (lib->getFavorites(), list ({ rows[0].filePath, "/gone/fav.flac", rows[2].filePath }));
        EXPECT_EQ (lib->getFavoriteTracks (10, 0).size(), 2);
        const auto withPlaceholders = lib->getFavoriteMusicFiles();
        ASSERT_EQ (withPlaceholders.size(), 3);
        EXPECT_EQ (withPlaceholders[1].fileName, "fav.flac");
        EXPECT_EQ (withPlaceholders[1].integratedLufs, -1000.0);
        // The library goes without waiting for the save thread: the final save writes everything.
    }

    {
        auto lib = openLibrary (dbFile, {});
        const auto playlists = lib->getUserPlaylists();
        ASSERT_EQ (playlists.size(), 2);
        EXPECT_EQ (playlists[0].id, idA);
        EXPECT_EQ (playlists[0].name, "Mix 2");
        EXPECT_EQ (playlists[0].description, "first");
        EXPECT_EQ (playlists[0].coverArtCacheKey, "cover-key");
        EXPECT_EQ (playlists[0].tracks.size(), 3);
        EXPECT_EQ (playlists[1].name, "Empty");
        EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM playlist_covers;"), 1);
        EXPECT_EQ (lib->getFavorites().size(), 3);

        lib->deletePlaylist (idB);
        lib->deletePlaylist ("no-such-id");
    }

    auto lib = openLibrary (dbFile, {});
    ASSERT_EQ (lib->getUserPlaylists().size(), 1);
}

TEST (LibraryPlaylists, FavouritesKeepTheirOwnTimesAndAFailedLoadWritesNothing)
{
    korvotest::TempDir tmp;
    const auto dbFile = tmp.file ("library.db");
    {
        auto lib = openLibrary (dbFile, {});
        lib->addFavorite ("/a.flac");
        exec (*lib, "UPDATE favorites SET added_at = 111 WHERE file_path = '/a.flac';");
        lib->addFavorite ("/b.flac");
        exec (*lib, "UPDATE favorites SET added_at = 222 WHERE file_path = '/b.flac';");

        // Playlist saves no longer stamp every favourite with the save time.
        lib->createPlaylist ("p", {});
        lib->persistPlaylistsAndFavorites();
        lib->renamePlaylist (lib->getUserPlaylists()[0].id, "q");
        lib->persistPlaylistsAndFavorites();
        EXPECT_EQ (readInt (*lib, "SELECT added_at FROM favorites WHERE file_path = '/a.flac';"), 111);
        EXPECT_EQ (readInt (*lib, "SELECT added_at FROM favorites WHERE file_path = '/b.flac';"), 222);

        lib->removeFavorite ("/a.flac");
        EXPECT_EQ (readInt (*lib, "SELECT COUNT(*) FROM favorites;"), 1);
    }

    // A library whose database did not open edits in memory only and never writes on exit.
    const auto before = dbFile.loadFileAsString().length();
    {
        MusicLibrary lib;
        tmp.file ("plain").replaceWithText ("not a folder");
        EXPECT_FALSE (lib.openDatabase (tmp.file ("plain/library.db")));
        lib.createPlaylist ("memory only", {});
        lib.addFavorite ("/c.flac");
        EXPECT_TRUE (lib.isFavorite ("/c.flac"));
        EXPECT_EQ (lib.getFavoriteMusicFiles().size(), 1);
    }

    auto lib = openLibrary (dbFile, {});
    EXPECT_EQ (lib->getFavorites(), juce::StringArray ({ "/b.flac" }));
    EXPECT_EQ (lib->getUserPlaylists().size(), 1);
    EXPECT_EQ (lib->getUserPlaylists()[0].name, "q");
    EXPECT_GT (before, 0);
}

TEST (LibraryPlaylists, ReadsSeeEditsTheSaveThreadHasNotWrittenYet)
{
    korvotest::TempDir tmp;
    auto lib = openLibrary (tmp.file ("library.db"), {});
    juce::Array<MusicFile> rows;
    for (int i = 0; i < 6; ++i)
        rows.add (track (i, "T" + juce::String (i), "A", 10));
    ASSERT_TRUE (lib->database->upsertTracks (rows));

    const auto id = lib->createPlaylist ("Mix", {});
    lib->addTracksToPlaylist (id, { rows[3].filePath, rows[1].filePath, rows[5].filePath });
    lib->persistPlaylistsAndFavorites();
    lib->rebuildPlaylistItems();
    int index = -1;
    for (const auto& item : lib->getPlaylistItems())
        if (item.id == id)
            index = item.index;
    ASSERT_GE (index, 0);
    lib->updateViewPlaylist (index);
    ASSERT_EQ (lib->getViewPlaylistTotalCount(), 3);

    // Edits and reads back to back, as a page rebuilt at once does: no read may wait for the
    // save thread.
    lib->removeTrackFromPlaylistByPath (id, rows[1].filePath);
    lib->addTracksToPlaylist (id, { rows[0].filePath, rows[2].filePath, "/gone/x.flac" });
    EXPECT_EQ (titles (lib->getPlaylistTracks (id, TrackSortMode::Default)), list ({ "T3", "T5", "T0", "T2" }));
    EXPECT_EQ (titles (lib->getPlaylistTracks (id, TrackSortMode::TitleDesc)), list ({ "T5", "T3", "T2", "T0" }));
    EXPECT_EQ (lib->getViewPlaylistTotalCount(), 4);
    juce::Array<MusicFile> page;
    lib->loadViewPlaylistRange (0, 10, page);
    EXPECT_EQ (titles (page), list ({ "T3", "T5", "T0", "T2" }));
    EXPECT_EQ (lib->getViewPlaylistFiles()->size(), 4);

    const auto fresh = lib->createPlaylist ("New", {});
    lib->addTracksToPlaylist (fresh, { rows[4].filePath });
    EXPECT_EQ (titles (lib->getPlaylistTracks (fresh, TrackSortMode::Default)), list ({ "T4" }));
    lib->deletePlaylist (id);
    EXPECT_TRUE (lib->getPlaylistTracks (id, TrackSortMode::Default).isEmpty());
    EXPECT_EQ (lib->getViewPlaylistTotalCount(), 0);
}

TEST (LibraryPlaylists, TracksByPathsKeepTheGivenOrderAndLeaveOutUnknownPaths)
{
    korvotest::TempDir tmp;
    auto lib = openLibrary (tmp.file ("library.db"), {});
    juce::Array<MusicFile> rows;
    for (int i = 0; i < 4; ++i)
        rows.add (track (i, "T" + juce::String (i), "A", 10));
    auto odd = track (9, "Odd", "A", 10);
    odd.filePath = juce::CharPointer_UTF8 ("/lib/Mus\xc3\xafk/\"quoted\" \\ 日本 \xf0\x9f\x8e\xb5.flac");
    rows.add (odd);
    ASSERT_TRUE (lib->database->upsertTracks (rows));
    auto& db = *lib->database;

    const juce::StringArray paths { rows[2].filePath, "/missing.flac", odd.filePath, rows[0].filePath };
    struct Case
    {
        juce::String order;
        int offset, limit;
        juce::StringArray expected;
    };
    for (const auto& c : { Case { {}, 0, 10, list ({ "T2", "Odd", "T0" }) }, Case { "title ASC", 0, 10, list ({ "Odd", "T0", "T2" }) },
                           Case { "id", 0, 10, list ({ "T0", "T2", "Odd" }) }, Case { {}, 1, 1, list ({ "Odd" }) } })
        EXPECT_EQ (titles (db.getTracksByPaths (paths, c.order, c.offset, c.limit)), c.expected) << c.order << " " << c.offset;
    EXPECT_EQ (db.countTracksByPaths (paths), 3);
    EXPECT_TRUE (db.getTracksByPaths ({}, {}, 0, 10).isEmpty());
    EXPECT_EQ (db.countTracksByPaths ({}), 0);
}

// The statistics page's worker, the home page's and the message thread ask for the library's
// figures at the same moment: every one of them gets the whole count, none the empty figures of
// a count another caller has only begun.
TEST (LibraryQueries, FiguresAskedFromSeveralThreadsAtOnceAreWhole)
{
    SyntheticLibrary s (3000);
    auto& lib = *s.lib;
    constexpr int callers = 8;
    for (int round = 0; round < 20; ++round)
    {
        lib.markStatsDirty();
        std::atomic<int> ready { 0 };
        std::vector<int> counts (callers, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i)
            threads.emplace_back ([&, i]
            {
                ++ready;
                while (ready.load() < callers)
                    std::this_thread::yield();
                counts[(size_t) i] = lib.getStats().trackCount;
            });
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < callers; ++i)
            ASSERT_EQ (counts[(size_t) i], 3000) << "round " << round << ", caller " << i;
    }
}

TEST (LibraryQueries, AFolderListsItsAlbumInDiscAndTrackOrder)
{
    korvotest::TempDir tmp;
    const juce::File root ("/lib/Music");
    auto lib = openLibrary (tmp.file ("library.db"), { root });
    // Stored in scan order; disc and track tags as taggers write them ("3/12", none, unpadded).
    struct Row { const char* file; const char* disc; const char* track; };
    const Row rows[] = {
        { "08 h.flac", "1", "8/9" }, { "04 d.flac", "1", "4/9" }, { "b2.flac", "2", "2" },  { "02 b.flac", "1", "02" },
        { "b1.flac", "2", "1" },     { "10 j.flac", "1", "10" },  { "intro.flac", "", "" }, { "outro.flac", "", "" },
    };
    juce::Array<MusicFile> tracks;
    for (const auto& r : rows)
    {
        MusicFile m;
        m.filePath = root.getChildFile (r.file).getFullPathName();
        m.fileName = r.file;
        m.title = juce::File (m.filePath).getFileNameWithoutExtension();
        m.folder = "Music";
        m.discNumber = r.disc;
        m.trackNumber = r.track;
        tracks.add (m);
    }
    ASSERT_TRUE (lib->database->upsertTracks (tracks));
    lib->rebuildPlaylistItems();
    int folderIndex = -1;
    for (const auto& item : lib->getPlaylistItems())
        if (item.type == PlaylistItemType::Folder && item.id == root.getFullPathName())
            folderIndex = item.index;
    ASSERT_GE (folderIndex, 0);
    lib->updateViewPlaylist (folderIndex);

    struct Case { TrackSortMode mode; const char* order; };
    const Case cases[] = {
        // Untagged files come first, by name; then disc 1 and disc 2 by track number.
        { TrackSortMode::Default, "intro|outro|02 b|04 d|08 h|10 j|b1|b2" },
        // A sort the user picks still holds.
        { TrackSortMode::FileNameDesc, "outro|intro|b2|b1|10 j|08 h|04 d|02 b" },
    };
    for (const auto& c : cases)
    {
        lib->setViewPlaylistSortMode (c.mode);
        juce::Array<MusicFile> got;
        lib->loadViewPlaylistRange (0, 100, got);
        EXPECT_EQ (titles (got).joinIntoString ("|"), c.order) << (int) c.mode;
        // Each row is found where the list shows it.
        for (int k = 0; k < got.size(); ++k)
            EXPECT_EQ (lib->findFileIndexInCurrentPlaylist (got[k].filePath), k) << (int) c.mode << " row " << k;
    }

    // The tracks of an album come in the same order.
    for (auto& t : tracks)
        t.album = "Record";
    ASSERT_TRUE (lib->database->upsertTracks (tracks));
    EXPECT_EQ (titles (lib->getTracksByAlbum ("Record", {}, TrackSortMode::Default, 100)).joinIntoString ("|"),
               "intro|outro|02 b|04 d|08 h|10 j|b1|b2");
}
