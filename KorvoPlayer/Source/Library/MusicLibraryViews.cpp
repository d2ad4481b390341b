/*
 * Turns the track database into what a music library shows: sidebar entries, album, artist and
 * genre summaries, track lists, search results and the rows of the selected view. The view is an
 * index into the sidebar entries, and an index outside them stands for the whole library.
 * resolveViewQuery translates an entry into SQL or a special kind, and the total, the block reads
 * and the path look-up start from its answer, so a new kind of list has to be handled in each.
 * Where locks nest, viewLock is taken first, then playlistItemsLock, then the favourites,
 * playlists or database lock.
 */
#include "Library/MusicLibrary.h"

#include "Library/LibraryMetadataCache.h"
#include "Library/TrackTraits.h"
#include "Library/GenreNormalizer.h"

#include <unordered_set>

using MusicLibraryDetail::sqlQuote;

// The returned text doubles as a signal: inAlbumOrder, viewOrderClause, getTracksByAlbum and the
// block read compare it with "id" to recognise the list's own order, and viewOrderClause looks for
// "RANDOM()" and a trailing " DESC". Rewording a clause here therefore changes decisions there,
// not just the sorting.
juce::String orderClauseForSortMode (TrackSortMode mode)
{
    switch (mode)
    {
        case TrackSortMode::DateAddedAsc:  return "date_added ASC";
        case TrackSortMode::DateAddedDesc: return "date_added DESC";
        case TrackSortMode::TitleAsc:      return "title ASC";
        case TrackSortMode::TitleDesc:     return "title DESC";
        case TrackSortMode::ArtistAsc:     return "artist ASC";
        case TrackSortMode::ArtistDesc:    return "artist DESC";
        case TrackSortMode::AlbumAsc:      return "album ASC";
        case TrackSortMode::AlbumDesc:     return "album DESC";
        case TrackSortMode::FileNameAsc:   return "file_name ASC";
        case TrackSortMode::FileNameDesc:  return "file_name DESC";
        case TrackSortMode::DurationAsc:   return "duration ASC";
        case TrackSortMode::DurationDesc:  return "duration DESC";
        case TrackSortMode::FileSizeAsc:   return "file_size ASC";
        case TrackSortMode::FileSizeDesc:  return "file_size DESC";
        case TrackSortMode::MostPlayed:    return "play_count DESC";
        case TrackSortMode::Random:        return "RANDOM()";
        // Default shares the fallback with numbers cast from outside the enum, so a stored mode of
        // 99 sorts like 0.
        case TrackSortMode::Default:
        default:                           return "id";
    }
}

namespace
{
// The order of an album's pressing: disc, then track number ("3/12" reads as 3), then file name
// for untagged files. Scan order (the row id) follows the file system's listing instead.
constexpr const char* albumOrderClause = "CAST(disc_number AS INTEGER), CAST(track_number AS INTEGER), file_name COLLATE NOCASE, id";

// A folder shown in the list's own order holds an album, or files named in their order.
bool inAlbumOrder (const PlaylistItem& item, TrackSortMode mode)
{
    // Testing the clause rather than the mode lets an out-of-range mode count as the list's own
    // order too.
    return item.type == PlaylistItemType::Folder && orderClauseForSortMode (mode) == "id";
}
} // namespace

namespace MusicLibraryDetail
{
// Adds the row id as a last key, so tracks with equal values have one fixed order and blocks read
// at different offsets neither repeat nor skip a row. The id runs in the sort's own direction:
// "title ASC" becomes "title ASC, id" and "title DESC" becomes "title DESC, id DESC".
// findFileIndexInCurrentPlaylist counts ties by the same rule, so the two must change together.
juce::String viewOrderClause (TrackSortMode mode)
{
    const auto order = orderClauseForSortMode (mode);
    // The id is unique already, and a tie-break has no use in a random order.
    if (order == "id" || order == "RANDOM()")
        return order;
    return order + (order.endsWith (" DESC") ? ", id DESC" : ", id");
}

// The terms are joined by spaces, which FTS5 reads as AND: a track has to match every word, each
// as the start of a word. For example, the text miles "da becomes "miles"* """da"*, the user's
// quote being doubled inside its term.
juce::String buildFtsMatchText (const juce::String& query)
{
    // Each word becomes a quoted prefix term, so user text can never be read as query syntax.
    juce::StringArray tokens;
    // The empty set of quote characters makes a quote an ordinary part of its word; otherwise a
    // quoted phrase would stay together as one token.
    tokens.addTokens (query, " \t\r\n", {});
    tokens.removeEmptyStrings();

    juce::StringArray terms;
    for (auto& t : tokens)
        terms.add ("\"" + t.replace ("\"", "\"\"") + "\"*");
    return terms.joinIntoString (" ");
}

// The inner query picks the best matches up to the limit, and the outer one then sorts just those
// by title, so relevance decides which tracks appear but not their order. Both variants take the
// match text as parameter 1 and the limit as parameter 2, which lets searchTracks bind them alike.
juce::String fullTextSearchSql (bool rankedByFunction)
{
    // "ORDER BY rank" makes FTS5 score and sort every match; ordering by the function lets SQLite
    // keep only the best ?2 while it walks the matches.
    const juce::String rankedMatches = rankedByFunction
        ? "SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?1 ORDER BY " + juce::String (LibrarySearchRanking::functionName)
              + "(tracks_fts, ?1) LIMIT ?2"
        : juce::String ("SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ? ORDER BY rank LIMIT ?");
    return "SELECT " + selectColumnList (TrackAlias::t) + " FROM tracks t WHERE t.id IN (  " + rankedMatches + ") ORDER BY t.title;";
}
} // namespace MusicLibraryDetail

namespace
{
// One generator, seeded once and kept for the life of the process, so successive mixes continue a
// single random sequence instead of starting over.
juce::Random& dailyMixRandom()
{
    static juce::Random random = []
    {
        juce::Random r;
        r.setSeedRandomly();
        return r;
    }();
    return random;
}

juce::String hexKey (const juce::String& text)
{
    return juce::String::toHexString ((juce::int64) text.hash());
}
} // namespace

//==================================================================================================
// Sidebar items

void MusicLibrary::rebuildPlaylistItems()
{
    // Held through the whole rebuild, so a reader never gets a half-filled list. The lock is
    // re-entrant, which the call to refreshUserPlaylistItems at the end relies on, as it takes the
    // same lock again.
    const juce::ScopedLock sl (playlistItemsLock);
    playlistItems.clear();

    LibraryCounts counts;
    juce::HashMap<juce::String, int> folderCounts;
    if (database != nullptr)
        database->getCountsAndFolders (counts, folderCounts);

    // Gives each entry its position as index and returns it. Parent links and the current view
    // refer to entries by this number, so entries may be appended but not inserted or reordered
    // afterwards.
    auto add = [this] (PlaylistItem item)
    {
        item.index = playlistItems.size();
        playlistItems.add (std::move (item));
        return playlistItems.size() - 1;
    };

    PlaylistItem all;
    all.name = juce::translate ("AllMusic");
    all.type = PlaylistItemType::AllMusic;
    all.id = "all";
    all.count = counts.audioTracks;
    add (all);

    PlaylistItem videos;
    videos.name = juce::translate ("AllVideos");
    videos.type = PlaylistItemType::AllVideos;
    videos.id = "all_video";
    videos.count = counts.videoTracks;
    add (videos);

    // Runs after the two fixed entries and before the folders, so the six smart lists take the
    // indices 2 to 7 of a fresh list.
    refreshSmartPlaylists (counts);

    const auto roots = getLibraryFolders();
    juce::StringArray rels;
    for (auto& root : roots)
        rels.add (MusicLibraryDetail::relativeFolderPath (roots, root));

    // A stored folder path starts with its root's own name only, so roots that share a name
    // (/a/Music and /b/Music) share every folder path: such a root counts just the tracks below
    // its own path, or each would list the other's subfolders and tracks as its own.
    std::vector<std::unique_ptr<juce::HashMap<juce::String, int>>> ownCounts ((size_t) roots.size());
    // With /a/Music, /b/Music and /c/Jazz, the two Music roots each get a count of their own,
    // filtered by path, while Jazz uses the shared counts. The extra query is thus paid for by
    // clashing roots alone.
    for (int r = 0; r < roots.size(); ++r)
        if (database != nullptr && std::count (rels.begin(), rels.end(), rels[r]) > 1)
        {
            ownCounts[(size_t) r] = std::make_unique<juce::HashMap<juce::String, int>>();
            database->getTrackCountsByFolder (*ownCounts[(size_t) r], makeFolderPathFilter (roots.getReference (r)));
        }
    // Returns a reference, so the maps are not copied for each root; folderCounts and ownCounts
    // have to outlive both loops below.
    const auto countsOf = [&] (int r) -> juce::HashMap<juce::String, int>&
    {
        return ownCounts[(size_t) r] != nullptr ? *ownCounts[(size_t) r] : folderCounts;
    };

    std::vector<int> rootIndex;
    // All roots are added before any subfolder, so they sit together in the list and rootIndex can
    // already name the parent of each tree.
    for (int r = 0; r < roots.size(); ++r)
    {
        const auto& rel = rels[r];
        auto& counts = countsOf (r);
        PlaylistItem item;
        item.name = roots.getReference (r).getFileName();
        item.type = PlaylistItemType::Folder;
        item.id = roots.getReference (r).getFullPathName();
        item.count = counts.contains (rel) ? counts[rel] : 0;
        rootIndex.push_back (add (item));
    }

    // The second pass appends the subfolders root by root. The tree is carried by parentIndex and
    // depth, not by an entry standing directly below its parent.
    for (int r = 0; r < roots.size(); ++r)
    {
        const auto& root = roots.getReference (r);
        const auto& rel = rels[r];
        if (database == nullptr || rel.isEmpty())
            continue;
        auto& counts = countsOf (r);

        // Every folder holding tracks is a key of the folder counts; the subfolders are those
        // below the root's path, compared exactly (case matters).
        const auto prefix = rel + "/";
        // The slash in the prefix keeps a sibling out: with the root "Music", "Music/Rock" is
        // taken and "Musicals/Cats" is not. The root itself has no slash after it and is left out
        // as well.
        juce::StringArray subfolders;
        for (juce::HashMap<juce::String, int>::Iterator it (counts); it.next();)
            if (it.getKey().startsWith (prefix))
                subfolders.add (it.getKey());

        // Shorter paths come first because a parent's path is always shorter than its child's:
        // "Music/Rock" is added before "Music/Rock/Live", so the look-up below finds it. Paths of
        // equal length are ordered by their bytes, which makes the result independent of the hash
        // map's iteration order.
        std::sort (subfolders.begin(), subfolders.end(), [] (const juce::String& a, const juce::String& b)
        {
            if (a.length() != b.length())
                return a.length() < b.length();
            return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
        });

        // Parents are looked up among this root's own entries only.
        std::unordered_map<juce::String, int> folderIndex { { rel, rootIndex[(size_t) r] } };
        for (auto& s : subfolders)
        {
            const auto parentPath = s.upToLastOccurrenceOf ("/", false, false);
            auto parent = folderIndex.end();
            if (parentPath.isNotEmpty())
                parent = folderIndex.find (parentPath);
            // A folder that holds no tracks itself has no key and so no entry. If "Music/Rock" has
            // none, "Music/Rock/Live" hangs directly under the root, as "Live" with depth 1.
            if (parent == folderIndex.end())
                parent = folderIndex.find (rel);
            if (parent == folderIndex.end())
                continue;

            // This reference points into the array that add() extends, so everything needed from
            // the parent is read before the new entry is added.
            const auto& parentItem = playlistItems.getReference (parent->second);
            PlaylistItem item;
            item.name = s.fromLastOccurrenceOf ("/", false, false);
            item.type = PlaylistItemType::Folder;
            // The stored path starts with the root's name, so that part is cut off before the rest
            // is appended to the real root: "Music/Rock/Live" under /a/Music gives
            // /a/Music/Rock/Live. resolveViewQuery later turns this full path back into a folder
            // condition.
            item.id = root.getChildFile (s.substring (prefix.length())).getFullPathName();
            item.count = counts.contains (s) ? counts[s] : 0;
            item.parentIndex = parentItem.index;
            item.depth = parentItem.depth + 1;
            folderIndex[s] = add (item);
        }
    }

    // User playlists come last. The list is no longer empty here, so the early return in that
    // method does not apply.
    refreshUserPlaylistItems();
}

// Smart and user lists share one type, so a smart list is known by its id alone. The ids here have
// to agree with those in refreshSmartPlaylists and resolveViewQuery: a smart list missing from
// this set would be taken for a deleted user playlist and have its count set to 0.
bool MusicLibrary::isUserPlaylistItem (const PlaylistItem& item)
{
    static const juce::StringArray smartIds { "recently_added", "most_played", "favorites", "daily_mix", "rediscover", "quick_hits" };
    return item.type == PlaylistItemType::Playlist && ! smartIds.contains (item.id);
}

void MusicLibrary::refreshUserPlaylistItems()
{
    const juce::ScopedLock sl (playlistItemsLock);
    // Before the first full rebuild there is nothing to update, and adding playlists now would put
    // them at the indices of the fixed entries. The rebuild adds them itself when it ends.
    if (playlistItems.isEmpty())
        return;

    // Entries keep their places (the shown view, the sidebar and the cached panels go by index):
    // an edited list is updated where it is, a new one added at the end, a deleted one left empty
    // until the next full rebuild. The smart lists share the type, not the ids.
    const juce::ScopedLock pl (playlistsLock);
    juce::StringArray listed;
    for (auto& item : playlistItems)
    {
        if (! isUserPlaylistItem (item))
            continue;
        // Noted before the search, so the entry of a deleted playlist counts as listed too; if its
        // id comes back, that entry is filled again rather than doubled.
        listed.add (item.id);
        const UserPlaylist* found = nullptr;
        for (auto& p : userPlaylists)
            if (p.id == item.id)
                found = &p;
        // A deleted playlist keeps its last name, while its paths become empty and its count 0.
        item.name = found != nullptr ? found->name : item.name;
        item.trackPaths = found != nullptr ? found->tracks : juce::StringArray();
        item.count = item.trackPaths.size();
    }

    // What is left are playlists without an entry, and each goes to the end with the next free
    // index.
    for (auto& p : userPlaylists)
        if (! listed.contains (p.id))
        {
            PlaylistItem item;
            item.name = p.name;
            item.type = PlaylistItemType::Playlist;
            item.id = p.id;
            item.count = p.tracks.size();
            item.trackPaths = p.tracks;
            item.index = playlistItems.size();
            playlistItems.add (item);
        }
}

void MusicLibrary::rebuildSmartPlaylists()
{
    LibraryCounts counts;
    if (database != nullptr)
        counts = database->getLibraryCounts();

    refreshSmartPlaylists (counts);
}

// Updates the counts of the smart lists in place and adds those that are absent, so existing
// entries keep their index and a repeated call makes no duplicates.
void MusicLibrary::refreshSmartPlaylists (const LibraryCounts& counts)
{
    // Marks the cached mix as belonging to no view, so the next read of the daily mix builds a new
    // one.
    dailyMixCacheItem = -1;

    int favouriteCount = 0;
    {
        const juce::ScopedLock sl (favoritesLock);
        // Copied under its own lock and released at once; the loop below works with the number
        // alone.
        favouriteCount = favorites.size();
    }

    // The caps match what the views show: 1200 tracks give 50 for recently added, and 12 give 12.
    // Favourites have no cap here or in their view.
    const struct { const char* key; const char* id; int count; } rows[] = {
        { "RecentlyAdded", "recently_added", juce::jmin (50, counts.totalTracks) },
        { "MostPlayed", "most_played", juce::jmin (50, counts.playedTracks) },
        { "Favorites", "favorites", favouriteCount },
        { "DailyMix", "daily_mix", juce::jmin (50, counts.audioTracks) },
        { "Rediscover", "rediscover", juce::jmin (50, counts.playedAudioTracks) },
        { "QuickHits", "quick_hits", juce::jmin (50, counts.shortAudioTracks) },
    };

    for (auto& row : rows)
    {
        bool found = false;
        for (auto& item : playlistItems)
            if (item.type == PlaylistItemType::Playlist && item.id == row.id)
            {
                item.count = row.count;
                found = true;
                break;
            }

        if (! found)
        {
            PlaylistItem item;
            item.name = juce::translate (row.key);
            item.type = PlaylistItemType::Playlist;
            item.index = playlistItems.size();
            item.id = row.id;
            item.count = row.count;
            playlistItems.add (item);
        }
    }
}

// Brings just the two lists whose length depends on whether a track was ever played up to date,
// without a full recount. Quick hits is not among them: plays change its order, but its members
// are chosen by duration. Returns true when at least one shown number changed.
bool MusicLibrary::refreshPlayedListCounts()
{
    const juce::ScopedLock sl (playlistItemsLock);
    int played = 0, playedAudio = 0;
    if (database != nullptr)
        database->getPlayedTrackCounts (50, played, playedAudio);

    bool changed = false;
    for (auto& item : playlistItems)
    {
        if (item.type != PlaylistItemType::Playlist)
            continue;
        // -1 marks the other playlists, whose counts stay as they are; a real 0 must still get
        // through, hence the test for count >= 0 below.
        const int count = item.id == "most_played" ? played : item.id == "rediscover" ? playedAudio : -1;
        if (count >= 0 && item.count != count)
        {
            item.count = count;
            changed = true;
        }
    }
    return changed;
}

juce::Array<PlaylistItem> MusicLibrary::getPlaylistItems() const
{
    const juce::ScopedLock sl (playlistItemsLock);
    return playlistItems;
}

//==================================================================================================
// Summaries

juce::String MusicLibrary::albumKey (const juce::String& artist, const juce::String& album)
{
    // The artist comes first, then the album. rebuildSummaries builds its index with this same
    // method, so a look-up finds an album only with a key made from exactly the same spelling and
    // case.
    return hexKey (artist + "|" + album);
}

juce::String MusicLibrary::artistKey (const juce::String& artist)
{
    return hexKey (artist);
}

// Reads and indexes everything into locals first and takes the lock just for the swaps, so readers
// do not wait for the database. Without a database the summaries become empty.
void MusicLibrary::rebuildSummaries()
{
    juce::Array<AlbumSummary> albums;
    juce::Array<ArtistSummary> artists;
    juce::Array<GenreSummary> genres;

    if (database != nullptr)
        database->getSummaries (albums, artists, genres);

    std::unordered_map<juce::String, int> albumIndex, artistIndex;
    for (int i = 0; i < albums.size(); ++i)
        albumIndex[albumKey (albums.getReference (i).artist, albums.getReference (i).name)] = i;
    for (int i = 0; i < artists.size(); ++i)
        artistIndex[artistKey (artists.getReference (i).name)] = i;

    {
        // The arrays and their indexes are swapped together, since an index from one build would
        // point at the wrong entry of another. The old contents move into the locals and are freed
        // after the lock is released.
        const juce::ScopedLock sl (summariesLock);
        albumSummaries.swapWith (albums);
        artistSummaries.swapWith (artists);
        genreSummaries.swapWith (genres);
        albumIndexByKey.swap (albumIndex);
        artistIndexByKey.swap (artistIndex);
    }

    // Makes the next getStats count again.
    statsDirty = true;
}

juce::Array<AlbumSummary> MusicLibrary::getAlbums() const
{
    const juce::ScopedLock sl (summariesLock);
    return albumSummaries;
}

juce::Array<ArtistSummary> MusicLibrary::getArtists() const
{
    const juce::ScopedLock sl (summariesLock);
    return artistSummaries;
}

juce::Array<GenreSummary> MusicLibrary::getGenres() const
{
    const juce::ScopedLock sl (summariesLock);
    return genreSummaries;
}

// The position refers to the array getAlbums returns for the same build; after another
// rebuildSummaries it may name a different album. -1 means the key is unknown.
int MusicLibrary::findAlbumIndexByKey (const juce::String& key) const
{
    const juce::ScopedLock sl (summariesLock);
    auto it = albumIndexByKey.find (key);
    return it == albumIndexByKey.end() ? -1 : it->second;
}

int MusicLibrary::findArtistIndexByKey (const juce::String& key) const
{
    const juce::ScopedLock sl (summariesLock);
    auto it = artistIndexByKey.find (key);
    return it == artistIndexByKey.end() ? -1 : it->second;
}

//==================================================================================================
// Queries

namespace
{
// The common way to read track lists here: no database gives an empty list rather than an error.
// The offset comes before the limit, the reverse of some callers' own parameters.
juce::Array<MusicFile> runQuery (LibraryDatabase* db, const juce::String& condition, const juce::String& order, int offset,
                                 int limit)
{
    juce::Array<MusicFile> out;
    if (db != nullptr)
        db->queryTracks (condition, order, offset, limit, out);
    return out;
}
} // namespace

juce::Array<MusicFile> MusicLibrary::getAllMusicTracks (int offset, int limit) const
{
    return runQuery (database.get(), "is_video = 0", {}, offset, limit);
}

juce::Array<MusicFile> MusicLibrary::getVideoTracks (int offset, int limit) const
{
    return runQuery (database.get(), "is_video = 1", {}, offset, limit);
}

// Matches the folder's relative path alone, without its subfolders. Roots that share a name share
// that path as well; getFolderItemTracks adds the filter that tells them apart.
juce::Array<MusicFile> MusicLibrary::getTracksByFolder (const juce::String& folderPath, int offset, int limit) const
{
    return runQuery (database.get(), "folder = " + sqlQuote (getRelativeFolderPathForFolder (juce::File (folderPath))), {},
                     offset, limit);
}

// Wraps the path in a temporary folder entry, so the condition and the order are those the sidebar
// view of the same folder uses.
juce::Array<MusicFile> MusicLibrary::getFolderItemTracks (const juce::String& folderPath, TrackSortMode mode) const
{
    PlaylistItem item;
    item.type = PlaylistItemType::Folder;
    item.id = folderPath;
    juce::String condition, fixedOrder;
    int limit = -1;
    resolveViewQuery (item, condition, fixedOrder, limit);
    const auto order = inAlbumOrder (item, mode) ? juce::String (albumOrderClause) : MusicLibraryDetail::viewOrderClause (mode);
    return runQuery (database.get(), condition, order, 0, -1);
}

// Sets no condition, so tracks with a play count of 0 can follow the played ones when the limit
// leaves room; the sidebar's list of the same kind leaves them out.
juce::Array<MusicFile> MusicLibrary::getMostPlayedTracks (int limit, int offset) const
{
    return runQuery (database.get(), {}, "play_count DESC", offset, limit);
}

juce::Array<MusicFile> MusicLibrary::getRecentlyAddedTracks (int limit, int offset) const
{
    return runQuery (database.get(), {}, "date_added DESC", offset, limit);
}

// Audio that has been played at least once, the longest unplayed first.
juce::Array<MusicFile> MusicLibrary::getRediscoverTracks (int limit) const
{
    return runQuery (database.get(), "is_video = 0 AND play_count > 0", "last_played ASC", 0, limit);
}

// Both bounds are exclusive: a duration of 0 and one of exactly 180 are left out. resolveViewQuery
// repeats this condition for the sidebar's list, so a change belongs in both.
juce::Array<MusicFile> MusicLibrary::getQuickHitsTracks (int limit) const
{
    return runQuery (database.get(), "is_video = 0 AND duration > 0 AND duration < 180", "play_count DESC", 0, limit);
}

juce::Array<MusicFile> MusicLibrary::getTracksByArtist (const juce::String& artist, TrackSortMode mode, int limit) const
{
    return runQuery (database.get(), "LOWER(artist) = LOWER(" + sqlQuote (artist) + ")", orderClauseForSortMode (mode), 0,
                     limit);
}

juce::Array<MusicFile> MusicLibrary::getTracksByAlbum (const juce::String& album, const juce::String& artist,
                                                        TrackSortMode mode, int limit) const
{
    // The artist is the album artist, as the album summaries give it.
    auto condition = "LOWER(TRIM(album)) = LOWER(TRIM(" + sqlQuote (album) + "))";
    // Without an artist the album's name alone decides, so albums of the same name by different
    // artists come back as one list.
    if (artist.isNotEmpty())
        condition << " AND LOWER(" << albumArtistSql << ") = LOWER(TRIM(" << sqlQuote (artist) << "))";
    const auto order = orderClauseForSortMode (mode);
    // In the list's own order the tracks follow disc and track number, compared as numbers: track
    // 2 comes before track 10, which a text sort would turn round.
    return runQuery (database.get(), condition, order == "id" ? juce::String (albumOrderClause) : order, 0, limit);
}

namespace
{
// The WHERE text of one genre as the genre pages group it; empty when no stored key can match
// (stored keys never hold ';', which splits tags, and are never empty).
juce::String genreCondition (const juce::String& genreDisplayName)
{
    // The displayed name is reduced to the form in which keys are stored, so the comparison below
    // is between keys and not between spellings.
    const auto wanted = GenreNormalizer::keyForDisplayName (genreDisplayName);
    if (wanted.isEmpty() || wanted.containsChar (';'))
        return {};
    return "genre IS NOT NULL AND genre != '' AND instr(genre_keys, " + sqlQuote (GenreNormalizer::keyPattern (wanted))
           + ") > 0";
}
} // namespace

juce::Array<MusicFile> MusicLibrary::getTracksByGenre (const juce::String& genreDisplayName, TrackSortMode mode) const
{
    const auto condition = genreCondition (genreDisplayName);
    // An empty condition means that nothing can match. It must not reach the query, where an empty
    // condition stands for all tracks.
    if (condition.isEmpty())
        return {};
    if (mode != TrackSortMode::Random)
        return runQuery (database.get(), condition, orderClauseForSortMode (mode), 0, 100000);

    // Shuffled here: SQL's random order sorts whole rows, which costs more than reading them.
    auto kept = runQuery (database.get(), condition, "id", 0, 100000);
    juce::Random random;
    // Fisher-Yates shuffle: each place from the last down to the second swaps with a random place
    // up to and including itself. For an empty list i starts at -1 and the loop does not run.
    for (int i = kept.size() - 1; i >= 1; --i)
        kept.swap (i, random.nextInt (i + 1));
    return kept;
}

// Reads six columns instead of whole track rows. The fields of TrackTraits are filled by position,
// so the order of the columns in the SELECT must stay that of the struct.
std::vector<TrackTraits> getTrackTraitsByGenre (const MusicLibrary& library, const juce::String& genreDisplayName)
{
    std::vector<TrackTraits> out;
    auto* database = library.database.get();
    const auto condition = genreCondition (genreDisplayName);
    if (condition.isEmpty() || database == nullptr)
        return out;

    // The connection is used directly here, so the database's lock has to be taken by hand and
    // held until the last row is read.
    const juce::ScopedLock sl (database->mutex);
    database->connection.query ("SELECT file_path, artist, genre, mood, musical_key, bpm FROM tracks WHERE " + condition
                                    + " ORDER BY id LIMIT 100000;",
                                [&out] (SqliteUtil::Statement& s)
                                {
                                    out.push_back ({ s.getString (0), s.getString (1), s.getString (2), s.getString (3),
                                                     s.getString (4), s.getString (5) });
                                });
    return out;
}

// Gives one entry for each track that has a genre, with the genre text as stored; adding up by
// genre is left to the caller.
std::vector<GenreTally> getGenreTallies (const MusicLibrary& library)
{
    std::vector<GenreTally> out;
    auto* database = library.database.get();
    if (database == nullptr)
        return out;
    const juce::ScopedLock sl (database->mutex);
    database->connection.query ("SELECT file_path, genre, duration, play_count FROM tracks WHERE genre IS NOT NULL AND genre != ''"
                                " ORDER BY id LIMIT 100000;",
                                [&out] (SqliteUtil::Statement& s)
                                { out.push_back ({ s.getString (0), s.getString (1), s.getDouble (2), s.getInt (3) }); });
    return out;
}

juce::Array<MusicFile> getTracksByPaths (const MusicLibrary& library, const juce::StringArray& paths)
{
    juce::Array<MusicFile> out;
    if (library.database != nullptr)
        library.database->getTracksByPaths (paths, out);
    return out;
}

// Tries full-text search first, with the ranking function if there is one, and falls back to a
// substring search when no statement can be prepared or the run does not finish. A full-text
// search that finishes without matches is a valid answer and does not fall back. Without a
// database, out is left as it was; a blank query empties it.
void MusicLibrary::searchTracks (const juce::String& query, int limit, juce::Array<MusicFile>& out) const
{
    if (database == nullptr)
        return;

    const juce::ScopedLock sl (database->mutex);
    out.clear();

    if (query.trim().isEmpty())
        return;

    auto& c = database->connection;

    if (database->isFts5Available())
    {
        auto statement = database->hasSearchRanking() ? c.prepareCached (MusicLibraryDetail::fullTextSearchSql (true))
                                                      : SqliteUtil::Statement();
        // Reached both when ranking is unavailable and when the ranked statement could not be
        // prepared; the plain rank order serves either case.
        if (! statement.isValid())
            statement = c.prepareCached (MusicLibraryDetail::fullTextSearchSql (false));
        if (statement.isValid())
        {
            statement.bindText (1, MusicLibraryDetail::buildFtsMatchText (query));
            statement.bindInt64 (2, limit);

            // Rows are collected apart from out, so a search that breaks off midway leaves no
            // partial rows in front of the fallback's results.
            juce::Array<MusicFile> rows;
            while (statement.step())
            {
                MusicFile r;
                readMusicFile (statement, r);
                rows.add (r);
            }

            // A text the full-text engine still rejects falls back to the substring search.
            if (statement.done)
            {
                out.addArray (rows);
                return;
            }
        }
    }

    // The whole query is one piece here, not separate words. % and _ are escaped so that they
    // match themselves: 50%_mix becomes %50\%\_mix%.
    const auto pattern = "%" + query.replace ("%", "\\%").replace ("_", "\\_") + "%";
    auto statement = c.prepareCached ("SELECT " + selectColumnList ({})
                                      + " FROM tracks WHERE title LIKE ? ESCAPE '\\' OR artist LIKE ? ESCAPE '\\' OR album LIKE ? "
                                        "ESCAPE '\\' OR file_name LIKE ? ESCAPE '\\' ORDER BY title LIMIT ?;");
    if (! statement.isValid())
        return;

    // The same pattern goes to title, artist, album and file name; the limit is the fifth
    // parameter.
    for (int i = 1; i <= 4; ++i)
        statement.bindText (i, pattern);
    statement.bindInt64 (5, limit);

    while (statement.step())
    {
        MusicFile r;
        readMusicFile (statement, r);
        out.add (r);
    }
}

// Gathers up to count newest and count most played audio tracks plus all favourites, drops
// repeats, shuffles and cuts. With a count of 50, 20 favourites and 30 repeats, 120 candidates
// become 90, of which 50 are kept.
juce::Array<MusicFile> MusicLibrary::getDailyMixTracks (int count) const
{
    if (database == nullptr || count <= 0)
        return {};

    juce::Array<MusicFile> candidates;
    candidates.addArray (runQuery (database.get(), "is_video = 0", "date_added DESC", 0, count));
    candidates.addArray (runQuery (database.get(), "is_video = 0 AND play_count > 0", "play_count DESC", 0, count));

    const auto favs = getFavorites();
    juce::Array<MusicFile> favouriteRecords;
    database->getTracksByPaths (favs, favouriteRecords);
    candidates.addArray (favouriteRecords);

    juce::Array<MusicFile> kept;
    // A track can be new, often played and a favourite at once; going by its path, it gets one
    // place and no better chance of being drawn.
    std::unordered_set<juce::String> seen;
    for (auto& r : candidates)
        if (seen.insert (r.filePath).second)
            kept.add (r);

    // Shuffling has to come before the cut. The candidates start with the newest tracks, which
    // would otherwise fill the mix by themselves.
    auto& random = dailyMixRandom();
    for (int i = kept.size() - 1; i >= 1; --i)
        kept.swap (i, random.nextInt (i + 1));

    if (kept.size() > count)
        kept.removeRange (count, kept.size() - count);
    return kept;
}

namespace
{
// Equals the cap refreshSmartPlaylists puts on the daily mix, so the sidebar never announces more
// than the view can hold.
constexpr int dailyMixViewSize = 50;
} // namespace

// The cache is tagged with the view index it was built for and is kept until updateViewPlaylist or
// refreshSmartPlaylists resets that tag. Call it with playlistItemsLock held, which guards the
// cache, its tag and the view index.
void MusicLibrary::rebuildDailyMixCache() const
{
    // Always the whole view's mix, whatever a read asks for: a mix built for a first read of a
    // few rows would be shuffled anew for the next, longer one, and the list would change under
    // the user.
    if (dailyMixCacheItem == currentViewIndex)
        return;

    dailyMixCache = getDailyMixTracks (dailyMixViewSize);
    dailyMixCacheItem = currentViewIndex;
}

LibraryStats MusicLibrary::getStats() const
{
    // Held during the count as well, so a second caller waits for the new figures instead of
    // getting the old ones.
    std::lock_guard<std::mutex> l (statsLock);
    // Cleared before the count: a change made while it runs marks the figures again.
    if (database != nullptr && statsDirty.exchange (false))
        cachedStats = database->getStats();
    return cachedStats;
}

//==================================================================================================
// View playlist

namespace
{
// How a view's rows are fetched: by one SQL condition, or from the favourites, the cached mix or a
// user playlist, which a condition on the tracks table does not describe.
enum ViewKind
{
    kindQuery = 0,
    kindFavourites = 1,
    kindDailyMix = 2,
    kindUserPlaylist = 3
};
} // namespace

// Clears its three outputs and then fills those that apply: an empty fixedOrder leaves the order
// to the view's sort mode, and a limit of -1 means no cap. The outputs carry meaning for kindQuery
// alone; for the other kinds they stay cleared.
int MusicLibrary::resolveViewQuery (const PlaylistItem& item, juce::String& condition, juce::String& fixedOrder, int& limit) const
{
    condition = {};
    fixedOrder = {};
    limit = -1;

    switch (item.type)
    {
        case PlaylistItemType::AllMusic:
            condition = "is_video = 0";
            return kindQuery;

        case PlaylistItemType::AllVideos:
            condition = "is_video = 1";
            return kindQuery;

        case PlaylistItemType::Playlist:
            // Smart lists with a fixed order ignore the sort mode the user picked, since the order
            // decides which 50 tracks belong to the list.
            if (item.id == "recently_added") { fixedOrder = "date_added DESC"; limit = 50; return kindQuery; }
            if (item.id == "most_played") { condition = "play_count > 0"; fixedOrder = "play_count DESC"; limit = 50; return kindQuery; }
            if (item.id == "favorites") return kindFavourites;
            if (item.id == "daily_mix") return kindDailyMix;
            if (item.id == "rediscover") { condition = "is_video = 0 AND play_count > 0"; fixedOrder = "last_played ASC"; limit = 50; return kindQuery; }
            if (item.id == "quick_hits") { condition = "is_video = 0 AND duration > 0 AND duration < 180"; fixedOrder = "play_count DESC"; limit = 50; return kindQuery; }
            // Any other id is taken for a user playlist, so a new smart list needs its own line
            // above.
            return kindUserPlaylist;

        case PlaylistItemType::Folder:
            // The path keeps out the tracks of another root with the same name.
            condition = "folder = " + sqlQuote (getRelativeFolderPathForFolder (juce::File (item.id))) + " AND "
                        + makeFolderPathFilter (juce::File (item.id));
            return kindQuery;

        default:
            // A condition that is never true: an unknown type shows an empty list rather than the
            // whole library.
            condition = "1 = 0";
            return kindQuery;
    }
}

// The total is cached together with the view index it was counted for, and both have to fit before
// it is reused. forgetViewRows sets them to -1, which is how a change to the view's contents
// forces a new count.
int MusicLibrary::getViewPlaylistTotalCount() const
{
    if (database == nullptr)
        return 0;

    const juce::ScopedLock sl (playlistItemsLock);
    if (viewTotalCount >= 0 && viewTotalCountItem == currentViewIndex)
        return viewTotalCount;

    int count = 0;
    if (! juce::isPositiveAndBelow (currentViewIndex, playlistItems.size()))
    {
        // The empty condition counts all tracks, audio and video.
        count = database->getTrackCount ({});
    }
    else
    {
        const auto& item = playlistItems.getReference (currentViewIndex);
        juce::String condition, fixedOrder;
        int limit = -1;

        switch (resolveViewQuery (item, condition, fixedOrder, limit))
        {
            case kindQuery:
                count = database->getTrackCount (condition);
                // The query counts all matches, so the list's cap is applied afterwards: 320
                // played tracks give 50 for the most played list, and 12 stay 12.
                if (limit >= 0 && count > limit)
                    count = limit;
                break;

            case kindFavourites:
            {
                const juce::ScopedLock fl (favoritesLock);
                count = favorites.size();
                break;
            }

            case kindDailyMix:
                // The mix has to exist before it can be counted, and the rows shown later come
                // from this same cache, so the total and the rows agree.
                rebuildDailyMixCache();
                count = dailyMixCache.size();
                break;

            case kindUserPlaylist:
            default:
            {
                juce::StringArray paths;
                // When the playlist's paths can be copied, the total is taken from them; otherwise
                // it comes from the playlist table in the database. fetchViewPlaylistBlock makes
                // the same choice.
                if (copyUserPlaylistPaths (item.id, paths))
                {
                    count = database->countTracksByPaths (paths);
                    break;
                }
                const juce::ScopedLock dl (database->mutex);
                auto statement = database->connection.prepareCached ("SELECT COUNT(*) FROM playlist_tracks WHERE playlist_id = ?;");
                if (statement.isValid())
                {
                    statement.bindText (1, item.id);
                    if (statement.step())
                        count = statement.getInt (0);
                }
                break;
            }
        }
    }

    viewTotalCount = count;
    viewTotalCountItem = currentViewIndex;
    return count;
}

// Appends the rows for the query, favourites and mix kinds but replaces out for user playlists, so
// callers pass an empty array.
void MusicLibrary::fetchViewPlaylistBlock (int start, int count, juce::Array<MusicFile>& out) const
{
    if (count <= 0 || database == nullptr)
        return;

    // The view is copied under the lock and its rows read after it: a read of a large view takes
    // a while, and the sidebar's rebuild and the message thread's look-ups wait for that lock.
    // The callers hold viewLock, so the view does not change meanwhile.
    PlaylistItem item;
    TrackSortMode mode;
    bool wholeLibrary = true;
    {
        const juce::ScopedLock sl (playlistItemsLock);
        mode = viewSortMode;
        wholeLibrary = ! juce::isPositiveAndBelow (currentViewIndex, playlistItems.size());
        if (! wholeLibrary)
            item = playlistItems.getReference (currentViewIndex);
    }

    const auto order = orderClauseForSortMode (mode);
    const auto tableOrder = MusicLibraryDetail::viewOrderClause (mode);
    juce::String condition, fixedOrder;
    int limit = -1;
    const int kind = wholeLibrary ? kindQuery : resolveViewQuery (item, condition, fixedOrder, limit);

    // Runs after playlistItemsLock is released and before any row is read, so a test can act at
    // exactly that moment.
    if (atViewRowsReadForTests)
        atViewRowsReadForTests();

    switch (kind)
    {
        case kindQuery:
        {
            juce::Array<MusicFile> rows;
            // The list's fixed order wins, then disc and track order for a folder, then the chosen
            // sort. wholeLibrary has to be tested first: item is then still default-built, and its
            // default type is Folder, which inAlbumOrder would accept.
            const auto rowOrder = fixedOrder.isNotEmpty()                          ? fixedOrder
                                  : ! wholeLibrary && inAlbumOrder (item, mode) ? juce::String (albumOrderClause)
                                                                                  : tableOrder;
            database->queryTracks (condition, rowOrder, start, count, rows);
            out.addArray (rows);
            break;
        }

        case kindFavourites:
            database->queryFavoriteTracks (order, start, count, out);
            break;

        case kindDailyMix:
        {
            // The view is the first 50 of the mix: a block read past them (the list reads 64
            // rows at a time) must not shuffle a new, longer mix in under the rows shown.
            const juce::ScopedLock sl (playlistItemsLock);  // the mix's cache
            rebuildDailyMixCache();
            // Both ends are clipped: a read of 64 rows from 0 gives at most 50, and one starting
            // at 64 gives none.
            for (int i = start; i < dailyMixCache.size() && i < juce::jmin (start + count, dailyMixViewSize); ++i)
                out.add (dailyMixCache.getReference (i));
            break;
        }

        case kindUserPlaylist:
        default:
        {
            // A playlist's own order is the one its user gave it, not the library's.
            const auto listOrder = order == "id" ? juce::String() : order;
            juce::StringArray paths;
            if (copyUserPlaylistPaths (item.id, paths))
                out = database->getTracksByPaths (paths, listOrder, start, count);
            else
                out = database->getPlaylistTracks (item.id, listOrder, start, count);
            break;
        }
    }
}

void MusicLibrary::loadViewPlaylistRange (int start, int count, juce::Array<MusicFile>& out) const
{
    out.clear();
    if (count <= 0 || database == nullptr)
        return;

    // Keeps the view and its sort mode from changing until the block is complete, as
    // fetchViewPlaylistBlock requires.
    const juce::ScopedLock sl (viewLock);
    fetchViewPlaylistBlock (start, count, out);
}

// Returns the whole view as one shared, read-only array, reused while its size equals the total
// and it belongs to the current index. A new sort mode changes neither of these, which is why
// setViewPlaylistSortMode drops the block itself.
std::shared_ptr<const juce::Array<MusicFile>> MusicLibrary::getViewPlaylistFiles()
{
    const int total = getViewPlaylistTotalCount();

    const juce::ScopedLock sl (viewLock);
    int current = 0;
    {
        const juce::ScopedLock il (playlistItemsLock);
        current = currentViewIndex;
    }

    if (viewBlock != nullptr && viewBlock->size() == total && viewBlockItem == current)
        return viewBlock;

    // Readers keep the snapshot they were given; a refill makes a new one instead of changing it.
    auto block = std::make_shared<juce::Array<MusicFile>>();
    fetchViewPlaylistBlock (0, total, *block);
    viewBlock = block;
    viewBlockItem = current;
    return viewBlock;
}

// Selects a view and drops what was cached for the last one. Picking the same index again does so
// too, which gives the daily mix a new shuffle. The index is not checked: one outside the list
// selects the whole library.
void MusicLibrary::updateViewPlaylist (int index)
{
    const juce::ScopedLock vl (viewLock);
    const juce::ScopedLock il (playlistItemsLock);
    currentViewIndex = index;
    forgetViewRows();
    dailyMixCacheItem = -1;
}

// Drops the cached rows and total if a user playlist is on show and leaves other views alone, so
// editing a playlist does not cost them a reload.
void MusicLibrary::forgetUserPlaylistView()
{
    const juce::ScopedLock vl (viewLock);
    const juce::ScopedLock il (playlistItemsLock);
    if (! juce::isPositiveAndBelow (currentViewIndex, playlistItems.size()))
        return;
    juce::String condition, fixedOrder;
    int limit = -1;
    if (resolveViewQuery (playlistItems.getReference (currentViewIndex), condition, fixedOrder, limit) != kindUserPlaylist)
        return;
    forgetViewRows();
}

// Does the same for the smart lists that a play can reorder or extend. Returns true when such a
// list is on show and its rows were dropped.
bool MusicLibrary::forgetPlayOrderedView()
{
    const juce::ScopedLock vl (viewLock);
    const juce::ScopedLock il (playlistItemsLock);
    if (! juce::isPositiveAndBelow (currentViewIndex, playlistItems.size()))
        return false;
    const auto& item = playlistItems.getReference (currentViewIndex);
    if (item.type != PlaylistItemType::Playlist || ! (item.id == "most_played" || item.id == "rediscover" || item.id == "quick_hits"))
        return false;
    forgetViewRows();
    return true;
}

// Call it with viewLock and playlistItemsLock held, as its callers here do. Rows and total go
// together, so one is not reused beside a newer other. Readers that hold the old block keep it
// alive and unchanged.
void MusicLibrary::forgetViewRows()
{
    viewBlock.reset();
    viewBlockItem = -1;
    viewTotalCount = -1;
    viewTotalCountItem = -1;
}

void MusicLibrary::setViewPlaylistSortMode (TrackSortMode mode)
{
    const juce::ScopedLock vl (viewLock);
    const juce::ScopedLock il (playlistItemsLock);
    // Setting the same mode again does nothing, so a random order that has been loaded stays as it
    // is. The cached total is kept, because sorting does not change how many tracks there are.
    if (mode != viewSortMode)
    {
        viewSortMode = mode;
        viewBlock.reset();
        viewBlockItem = -1;
    }
}

TrackSortMode MusicLibrary::getViewPlaylistSortMode() const
{
    const juce::ScopedLock il (playlistItemsLock);
    return viewSortMode;
}

int MusicLibrary::getCurrentViewIndex() const
{
    const juce::ScopedLock il (playlistItemsLock);
    return currentViewIndex;
}

// Asks the cache first and reads the database on a miss, then offers the row to the cache. When
// the track is not found in the database, false is returned and out is not filled from there.
bool MusicLibrary::findFileByPath (const juce::String& path, MusicFile& out) const
{
    if (metadataCache != nullptr && metadataCache->lookup (path, out))
        return true;

    if (database == nullptr)
        return false;

    // Taken before the read: a removal or store that lands after it makes the fill stale.
    const auto readAt = cacheGenerationNow();
    bool found = false;
    {
        const juce::ScopedLock sl (database->mutex);
        auto statement = database->connection.prepareCached ("SELECT " + selectColumnList ({})
                                                             + " FROM tracks WHERE file_path = ? LIMIT 1;");
        if (! statement.isValid())
            return false;

        statement.bindText (1, path);
        if (statement.step())
        {
            MusicFile r;
            readMusicFile (statement, r);
            out = r;
            found = true;
        }
    }

    if (afterTrackRowReadForTests)
        afterTrackRowReadForTests();
    // By now the database lock is released, so a change may have come in since the read; the
    // generation noted before it lets the cache refuse an outdated row.
    if (found)
        fillCacheUnlessChanged (out, readAt);
    return found;
}

// Finds the zero-based position of a track in the view, or -1. Where the order is one column plus
// the id, the database counts the rows that come before the track, which avoids loading the view;
// for other orders the rows are read in blocks and compared.
int MusicLibrary::findFileIndexInCurrentPlaylist (const juce::String& path) const
{
    if (database == nullptr)
        return -1;

    bool wholeLibrary = true, albumOrder = false;
    int kind = kindQuery;
    juce::String condition, fixedOrder;
    int limit = -1;
    TrackSortMode mode;
    {
        // Everything needed from the view is copied in this block, so the lock is not held during
        // the database work below.
        const juce::ScopedLock il (playlistItemsLock);
        mode = viewSortMode;
        if (juce::isPositiveAndBelow (currentViewIndex, playlistItems.size()))
        {
            wholeLibrary = false;
            kind = resolveViewQuery (playlistItems.getReference (currentViewIndex), condition, fixedOrder, limit);
            albumOrder = inAlbumOrder (playlistItems.getReference (currentViewIndex), mode);
        }
    }

    // The count below ranks by one column and the id; the album order has more keys.
    const bool counting = (wholeLibrary || (kind == kindQuery && fixedOrder.isEmpty())) && mode != TrackSortMode::Random && ! albumOrder;

    if (counting)
    {
        // These starting values serve the default mode: the rows before a track are those with a
        // smaller id.
        juce::String column ("id"), comparison ("<");
        switch (mode)
        {
            case TrackSortMode::DateAddedAsc:  column = "date_added"; comparison = "<"; break;
            case TrackSortMode::DateAddedDesc: column = "date_added"; comparison = ">"; break;
            case TrackSortMode::TitleAsc:      column = "title"; comparison = "<"; break;
            case TrackSortMode::TitleDesc:     column = "title"; comparison = ">"; break;
            case TrackSortMode::ArtistAsc:     column = "artist"; comparison = "<"; break;
            case TrackSortMode::ArtistDesc:    column = "artist"; comparison = ">"; break;
            case TrackSortMode::AlbumAsc:      column = "album"; comparison = "<"; break;
            case TrackSortMode::AlbumDesc:     column = "album"; comparison = ">"; break;
            case TrackSortMode::FileNameAsc:   column = "file_name"; comparison = "<"; break;
            case TrackSortMode::FileNameDesc:  column = "file_name"; comparison = ">"; break;
            case TrackSortMode::DurationAsc:   column = "duration"; comparison = "<"; break;
            case TrackSortMode::DurationDesc:  column = "duration"; comparison = ">"; break;
            case TrackSortMode::FileSizeAsc:   column = "file_size"; comparison = "<"; break;
            case TrackSortMode::FileSizeDesc:  column = "file_size"; comparison = ">"; break;
            case TrackSortMode::MostPlayed:    column = "play_count"; comparison = ">"; break;
            default: break;
        }

        // The brackets keep the view's condition in one piece when it is joined with AND to what
        // follows.
        const auto prefix = condition.isNotEmpty() ? "(" + condition + ") AND " : juce::String();
        // Ties run by id in the sort's direction (viewOrderClause).
        const auto tieComparison = comparison;

        const juce::ScopedLock sl (database->mutex);
        auto& c = database->connection;
        {
            // The track has to be part of the view first. For an unknown path the subqueries below
            // give NULL, no row compares as true, and the count of 0 would look like the first
            // position.
            auto check = c.prepare ("SELECT COUNT(*) FROM tracks WHERE " + prefix + "file_path = ?;");
            if (! check.isValid())
                return -1;
            check.bindText (1, path);
            if (! check.step() || check.getInt (0) == 0)
                return -1;
        }

        // Counts rows with a smaller value, or a larger one for a descending sort, plus equal ones
        // whose id comes first. With the titles A (id 3), B (id 1) and B (id 5) ascending, the
        // track with id 5 has one smaller title and one tie before it: position 2. Descending, the
        // track with id 1 has just the tie with id 5 before it: position 1.
        auto rank = c.prepare ("SELECT COUNT(*) FROM tracks t WHERE " + prefix + "(t." + column + " " + comparison
                               + " (SELECT s." + column + " FROM tracks s WHERE s.file_path = ?1) OR (t." + column
                               + " = (SELECT s." + column + " FROM tracks s WHERE s.file_path = ?1)     AND t.id " + tieComparison
                               + " (SELECT s.id FROM tracks s WHERE s.file_path = ?1)));");
        if (! rank.isValid())
            return -1;
        // ?1 appears three times but is one parameter, so a single bind fills them all.
        rank.bindText (1, path);
        return rank.step() ? rank.getInt (0) : -1;
    }

    const int total = getViewPlaylistTotalCount();
    // A total of 1200 is read as 500, 500 and 200 rows, and the search stops at the block that
    // holds the track.
    for (int offset = 0; offset < total; offset += 500)
    {
        juce::Array<MusicFile> block;
        loadViewPlaylistRange (offset, juce::jmin (500, total - offset), block);
        // The view can yield fewer rows than its total; an empty block means that nothing more
        // will come.
        if (block.isEmpty())
            break;
        for (int i = 0; i < block.size(); ++i)
            if (block.getReference (i).filePath == path)
                return offset + i;
    }
    return -1;
}
