/*
 * Assembles the data of the music pages from library summaries and play history, and counts the
 * detached threads that run such work. The build sorts indices over the summaries, attaches a
 * representative track to each album and artist, samples tracks per genre, then adds the track
 * lists and the listening figures. Representative tracks come from maps filled by one bulk query
 * each, whose text keys must be made the same way when filling and when looking up. Between
 * sections the build asks its caller whether to go on, and gives back a default result if not. The
 * worker state shares one mutex between its counter and the wait in shutDown.
 */
#include "UI/AllMusic/AllMusicSnapshot.h"

#include "Library/GenreNormalizer.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

#include <set>
#include <thread>

namespace allmusicsnapshot_detail
{
// Colours repeat after ten entries, so index 10 gets the colour of index 0. The index must not be
// negative, since the remainder would then fall outside the array.
juce::Colour paletteColour (int index)
{
    static const juce::Colour palette[] = {
        Theme::Colours::tagColor0, Theme::Colours::tagColor1, Theme::Colours::tagColor2, Theme::Colours::tagColor3,
        Theme::Colours::tagColor4, Theme::Colours::tagColor5, Theme::Colours::tagColor6, Theme::Colours::tagColor7,
        Theme::Colours::tagColor8, Theme::Colours::tagColor9,
    };
    return palette[index % 10];
}

AllMusicTrackItem itemOf (const MusicFile& file)
{
    return AllMusicTrackItem (file, StringUtil::formatDuration (file.duration));
}

// SQLite's LOWER: ASCII letters only, so keys made here match the groups the database made.
juce::String sqlLower (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    // Letters outside A to Z pass unchanged: "BJÖRK" becomes "bjÖrk". A full Unicode lowercase
    // would give "björk" and miss the group that the database formed.
    for (auto c : text)
        out += (c >= 'A' && c <= 'Z') ? (juce::juce_wchar) (c + 32) : c;
    return out;
}

// The line break keeps the two parts apart, so album "ab" by "c" and album "a" by "bc" get
// different keys. Both filling and looking up the album map go through here; a change to the key
// has to follow the GROUP BY in firstTrackOfEachAlbum as well.
juce::String albumKeyOf (const juce::String& album, const juce::String& albumArtist)
{
    return sqlLower (album.trim()) + "\n" + sqlLower (albumArtist.trim());
}

// A blank album artist, or one of spaces alone, falls back to the track's own artist, so albums
// without that tag still get a usable key.
juce::String albumArtistOf (const MusicFile& f)
{
    return f.albumArtist.trim().isNotEmpty() ? f.albumArtist.trim() : f.artist.trim();
}

juce::Array<AllMusicTrackItem> itemsOf (const juce::Array<MusicFile>& files)
{
    juce::Array<AllMusicTrackItem> out;
    out.ensureStorageAllocated (files.size());
    for (auto& f : files)
        out.add (itemOf (f));
    return out;
}
} // namespace allmusicsnapshot_detail

namespace allmusicsnapshot
{
using namespace allmusicsnapshot_detail;

// Maps each album key to the track with the lowest id in its group. Without a database the map is
// empty, and findFirstOfAlbum then asks the library for each album. Tracks with a blank album
// title are left out.
FirstTracks firstTrackOfEachAlbum (const MusicLibrary& library)
{
    FirstTracks out;
    if (auto* db = library.database.get())
    {
        juce::Array<MusicFile> firsts;
        // The condition on the album key's own expression (empty exactly when the trimmed album
        // is): the key's index then answers the whole query without reading a row.
        db->queryTracks (juce::String ("id IN (SELECT MIN(id) FROM tracks WHERE LOWER(TRIM(album)) != '' GROUP BY LOWER(TRIM(album)), LOWER(")
                             + albumArtistSql + "))",
                         {}, 0, 10000000, firsts);
        // If two rows end up with the same key, emplace keeps the one that came first.
        for (auto& f : firsts)
            out.emplace (albumKeyOf (f.album, albumArtistOf (f)), f);
    }
    return out;
}

// Takes the minimum twice: per exact spelling, then per trimmed lowercase name. If "Abba" starts
// at id 5 and "ABBA" at id 3, the inner query yields 5 and 3, and the outer one keeps 3 under the
// key "abba".
FirstTracks firstTrackOfEachArtist (const MusicLibrary& library)
{
    FirstTracks out;
    if (auto* db = library.database.get())
    {
        juce::Array<MusicFile> firsts;
        // Each spelling's first track from the artist index, in its order; only those few are
        // grouped by the key (grouping every row by it sorts the whole table).
        db->queryTracks ("id IN (SELECT MIN(first) FROM (SELECT artist, MIN(id) AS first FROM tracks WHERE artist IS NOT NULL AND artist != '' "
                         "GROUP BY artist) GROUP BY LOWER(TRIM(artist)))",
                         {}, 0, 10000000, firsts);
        for (auto& f : firsts)
            out.emplace (sqlLower (f.artist.trim()), f);
    }
    return out;
}

// Tries the prepared map first and falls back to a query limited to one track. When both find
// nothing it returns false and leaves the output argument untouched, so callers must check the
// result before reading it.
bool findFirstOfAlbum (const MusicLibrary& library, const FirstTracks& firsts, const juce::String& album,
                       const juce::String& albumArtist, MusicFile& out)
{
    const auto found = firsts.find (albumKeyOf (album, albumArtist));
    if (found != firsts.end())
    {
        out = found->second;
        return true;
    }
    const auto one = library.getTracksByAlbum (album, albumArtist, TrackSortMode::Default, 1);
    if (one.isEmpty())
        return false;
    out = one.getReference (0);
    return true;
}

juce::Array<MusicFile> oneTrack (MusicFile track)
{
    juce::Array<MusicFile> out;
    out.add (std::move (track));
    // A growing juce::Array reserves room for several elements. One such array is kept per album
    // and per artist, so the spare MusicFile slots would add up.
    out.minimiseStorageOverheads();
    return out;
}

// Expects the map from firstTrackOfEachArtist. Album keys contain a line break and would not match
// the plain artist key built here.
bool findFirstOfArtist (const MusicLibrary& library, const FirstTracks& firsts, const juce::String& artist, MusicFile& out)
{
    const auto found = firsts.find (sqlLower (artist.trim()));
    if (found != firsts.end())
    {
        out = found->second;
        return true;
    }
    const auto one = library.getTracksByArtist (artist, TrackSortMode::Default, 1);
    if (one.isEmpty())
        return false;
    out = one.getReference (0);
    return true;
}

// Walks the history in the order given, so with newest first the latest play of a file supplies
// its texts and duration. The limit applies to the whole output list, including items that were in
// it before the call.
void addRecentlyPlayed (juce::Array<AllMusicTrackItem>& out, const MusicLibrary& library,
                        const juce::Array<PlaybackHistoryEntry>& history, int limit, bool historyDuration)
{
    std::set<juce::String> taken;
    for (auto& entry : history)
    {
        if (out.size() >= limit)
            break;
        if (taken.count (entry.filePath) != 0)
            continue;
        MusicFile file;
        if (! library.findFileByPath (entry.filePath, file))
            continue;
        // Marked only after the library has found the file, so the set holds just the paths that
        // were really added.
        taken.insert (entry.filePath);
        // A play's time runs on while it is paused: it is shown no longer than the track.
        auto seconds = historyDuration && entry.duration > 0.0 ? entry.duration : file.duration;
        // A track of unknown length (0) must not cap the time, or it would show as zero. With
        // history durations on, a play of 400 s on a 240 s track shows 240 s.
        if (file.duration > 0.0)
            seconds = juce::jmin (seconds, file.duration);
        AllMusicTrackItem item (file, StringUtil::formatDuration (seconds));
        if (entry.title.isNotEmpty())
            item.title = entry.title;
        if (entry.artist.isNotEmpty())
            item.artist = entry.artist;
        if (entry.album.isNotEmpty())
            item.album = entry.album;
        out.add (std::move (item));
    }
}
} // namespace allmusicsnapshot

// The inputs are only read; the library is queried along the way. An empty keepGoing means the
// build cannot be stopped. Once it returns false, everything gathered so far is dropped and a
// default object is returned, so callers should look at isBuilt before using the result.
AllMusicSharedData buildAllMusicSnapshot (const MusicLibrary& library, const AllMusicSnapshotInputs& in,
                                          const std::function<bool()>& keepGoing)
{
    using namespace allmusicsnapshot_detail;
    AllMusicSharedData s;
    auto stop = [&] { return keepGoing && ! keepGoing(); };

    // Albums, most played first; each keeps one track for its cover and its click.
    std::vector<int> order ((size_t) in.albums.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = (int) i;
    // Sorting indices leaves the input array as it is and avoids moving whole summaries. std::sort
    // is not stable, so albums with equal play counts come in no particular order.
    std::sort (order.begin(), order.end(), [&] (int a, int b)
               { return in.albums.getReference (a).totalPlays > in.albums.getReference (b).totalPlays; });
    // The first track of every album in one query; an album it misses is asked for on its own.
    const auto firstOfAlbum = allmusicsnapshot::firstTrackOfEachAlbum (library);
    s.albums.ensureStorageAllocated (in.albums.size());
    for (int i : order)
    {
        // Asks about every 64 added albums, at sizes 63, 127 and so on, to keep the callback cheap
        // in a large library.
        if ((s.albums.size() & 63) == 63 && stop())
            return {};
        const auto& summary = in.albums.getReference (i);
        MusicFile firstTrack;
        if (! allmusicsnapshot::findFirstOfAlbum (library, firstOfAlbum, summary.name, summary.artist, firstTrack))
            continue;
        AllMusicAlbumItem item;
        item.name = summary.name;
        item.artist = summary.artist;
        item.trackCount = summary.trackCount;
        item.playCount = summary.totalPlays;
        item.firstTrackPath = firstTrack.filePath;
        item.coverKey = firstTrack.coverArtCacheKey;
        // Moves the track away, so the path and cover key above have to be read before this.
        item.tracks = allmusicsnapshot::oneTrack (std::move (firstTrack));
        s.albums.add (std::move (item));
    }
    if (stop())
        return {};

    // Artists, by track count.
    order.resize ((size_t) in.artists.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = (int) i;
    std::sort (order.begin(), order.end(), [&] (int a, int b)
               { return in.artists.getReference (a).trackCount > in.artists.getReference (b).trackCount; });
    const auto firstOfArtist = allmusicsnapshot::firstTrackOfEachArtist (library);
    s.artists.ensureStorageAllocated (in.artists.size());
    for (int i : order)
    {
        if ((s.artists.size() & 63) == 63 && stop())
            return {};
        const auto& summary = in.artists.getReference (i);
        MusicFile firstTrack;
        if (! allmusicsnapshot::findFirstOfArtist (library, firstOfArtist, summary.name, firstTrack))
            continue;
        AllMusicArtistItem item;
        item.name = summary.name;
        item.trackCount = summary.trackCount;
        item.albumCount = summary.albums.size();
        item.firstTrackPath = firstTrack.filePath;
        item.coverKey = firstTrack.coverArtCacheKey;
        item.tracks = allmusicsnapshot::oneTrack (std::move (firstTrack));
        s.artists.add (std::move (item));
    }
    if (stop())
        return {};

    // Genres: up to ten sample tracks each; a track tagged with two genres samples both. Only the
    // paths and tags are read for the whole library; the samples are then read whole.
    {
        std::unordered_map<juce::String, juce::StringArray> pathsByKey;
        if (auto* db = library.database.get())
        {
            // Remembers the expansion of each distinct tag, so a tag shared by thousands of tracks
            // is split only once.
            std::unordered_map<juce::String, juce::Array<GenreNormalizer::GenreRef>> refsByTag;
            // Held for the whole query, and released at the end of this block, before the samples
            // are fetched through the database below.
            const juce::ScopedLock sl (db->mutex);
            db->connection.query ("SELECT file_path, genre FROM tracks WHERE genre IS NOT NULL AND genre != '' ORDER BY id;",
                                  [&] (SqliteUtil::Statement& row)
                                  {
                                      const auto tag = row.getString (1);
                                      auto known = refsByTag.find (tag);
                                      if (known == refsByTag.end())
                                      {
                                          juce::Array<GenreNormalizer::GenreRef> refs;
                                          GenreNormalizer::expand (tag, refs);
                                          known = refsByTag.emplace (tag, std::move (refs)).first;
                                      }
                                      for (auto& ref : known->second)
                                      {
                                          auto& paths = pathsByKey[ref.key];
                                          // Rows arrive by id, so each genre keeps the ten tracks
                                          // with the lowest ids that carry it.
                                          if (paths.size() < 10)
                                              paths.add (row.getString (0));
                                      }
                                  });
        }
        for (int k = 0; k < in.genres.size(); ++k)
        {
            const auto& summary = in.genres.getReference (k);
            AllMusicGenreItem item;
            item.name = summary.name;
            item.trackCount = summary.trackCount;
            // The colour follows the position in the input list, so a genre changes colour if that
            // order changes. Genres without sample paths are still added, with no tracks.
            item.colour = paletteColour (k);
            const auto it = pathsByKey.find (GenreNormalizer::keyForDisplayName (summary.name));
            if (it != pathsByKey.end() && library.database != nullptr)
            {
                juce::Array<MusicFile> samples;
                library.database->getTracksByPaths (it->second, samples);
                item.tracks = itemsOf (samples);
            }
            s.genres.add (std::move (item));
        }
    }
    if (stop())
        return {};

    // Recently played: newest first, each file once, with the history's texts where it has them.
    if (in.hasHistory)
    {
        // With false, the shown time is the library's track length, not the time listened.
        allmusicsnapshot::addRecentlyPlayed (s.recentlyPlayedTracks, library, in.history, 30, false);
    }
    if (stop())
        return {};

    s.recentlyAddedTracks = itemsOf (library.getRecentlyAddedTracks (30, 0));
    s.mostPlayedTracks = itemsOf (library.getMostPlayedTracks (30, 0));
    s.favoriteTracks = itemsOf (library.getFavoriteTracks (30, 0));
    if (stop())
        return {};

    s.listeningStreak = in.listening.listeningStreak;
    s.topGenreToday = in.listening.topGenreToday;
    s.topArtistToday = in.listening.topArtistToday;

    // Diversity: entropy of the artists' shares of the library, scaled to 0..1.
    const double total = (double) in.totals.trackCount;
    const int numArtists = in.artists.size();
    // A single artist would divide by log2(1) = 0, and an empty library by a zero total; both keep
    // the default score. Four artists with 25 of 100 tracks each give 2 / log2(4) = 1, while two
    // with 90 and 10 give about 0.47. The clamp covers shares that do not add up to exactly 1.
    if (total > 0.0 && numArtists > 1)
    {
        double h = 0.0;
        for (auto& a : in.artists)
        {
            const double p = a.trackCount / total;
            if (p > 0.0)
                h -= p * std::log2 (p);
        }
        s.diversityScore = juce::jlimit (0.0, 1.0, h / std::log2 ((double) numArtists));
    }

    if (in.hasHistory)
    {
        double sums[4] {};  // late night, morning, afternoon, evening
        for (auto& entry : in.history)
        {
            const int hour = juce::Time (entry.playedAt).getHours();
            // Hours are local time, and each bound belongs to the later period: 6 is morning, 18
            // is evening. A play counts wholly towards the hour in its playedAt, even if it runs
            // past a bound.
            const int period = hour < 6 ? 0 : hour < 12 ? 1 : hour < 18 ? 2 : 3;
            sums[period] += entry.duration / 3600.0;
        }
        const double all = sums[0] + sums[1] + sums[2] + sums[3];
        // The order here and in the labels must match the period indices used for the sums.
        TimePeriodData* periods[] = { &s.lateNight, &s.morning, &s.afternoon, &s.evening };
        const char* labels[] = { "LateNight", "Morning", "Afternoon", "Evening" };
        for (int i = 0; i < 4; ++i)
        {
            periods[i]->label = TRANS (labels[i]);
            periods[i]->hours = sums[i];
            // Sums of 1, 2, 1 and 0 hours give 25, 50, 25 and 0 percent. With no listening time at
            // all, the test avoids dividing by zero.
            periods[i]->percentage = all > 0.0 ? sums[i] / all * 100.0 : 0.0;
        }
    }

    // Set last, so a build stopped halfway never carries the flag.
    s.isBuilt = true;
    return s;
}

//==================================================================================================
void AllMusicWorkerState::launch (std::function<void()> work)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Counted before the thread starts; otherwise a shutDown right after launch could see zero
        // and return while the work was about to begin.
        ++running;
    }
    // The thread holds the state itself: the page may be gone by the time it unlocks.
    std::thread ([self = shared_from_this(), work = std::move (work)]() mutable
    {
        work();
        // Destroys whatever the work captured before the count drops, so none of it outlives the
        // wait in shutDown. The work must not throw, as an exception leaving a thread ends the
        // program.
        work = nullptr;
        const std::lock_guard<std::mutex> lock (self->mutex);
        if (--self->running == 0)
            self->idle.notify_all();
    }).detach();
}

// Clears the flag and advances both generations before waiting, so work that checks them can end
// early. It blocks until the last worker has finished, and must not be called from a worker, which
// would wait for itself.
void AllMusicWorkerState::shutDown()
{
    alive = false;
    ++snapshotGeneration;
    ++coverGeneration;
    std::unique_lock<std::mutex> lock (mutex);
    // The predicate is tested under the lock before sleeping, so it returns at once when nothing
    // runs and ignores spurious wake-ups.
    idle.wait (lock, [this] { return running == 0; });
}

// The value can be out of date as soon as the lock is released.
int AllMusicWorkerState::getNumRunning() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return running;
}
