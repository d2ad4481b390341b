/*
 * Builds the one value that the all-music tabs draw from, out of the library's lists, the recent
 * plays and the listening events of a chosen period. The reading step gathers the inputs into a
 * snapshot, and a second step turns that snapshot into lists, rankings, figures and chart values.
 * Each helper adds its part to the same output, and later ones read what earlier ones left there,
 * so their order matters. Some helpers also query the library directly, so the snapshot alone is
 * not enough to build from. Period limits come from one clock that a caller can replace.
 */
#include "UI/AllMusic/AllMusicSharedDataBuilder.h"

#include "Library/CoverManager.h"
#include "UI/AllMusic/AllMusicSnapshot.h"
#include "Library/GenreNormalizer.h"
#include "Library/TrackTraits.h"
#include "UI/Theme/Theme.h"
#include "Utils/ArrayUtil.h"
#include "Utils/StringUtil.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace statsbuilder_detail
{
constexpr int listLimit = 30;
constexpr int tracksPerGenre = 10;
constexpr int randomPickCount = 10;
// Twice the number of picks, so that a draw from a full pool can differ from one build to the
// next.
constexpr int randomPoolSize = 20;
constexpr int viewPickCount = 20;

const juce::Colour moodHealing { 0xFF9B59B6u };

AllMusicTrackItem trackItemOf (const MusicFile& file)
{
    return AllMusicTrackItem (file, StringUtil::formatDuration (file.duration));
}

// Hours and minutes without the track-length cap of 99 h: listening and library totals run to
// thousands of hours.
juce::String totalDuration (double seconds)
{
    // Written as a negated test so that NaN, which fails every comparison, takes the short form
    // too and never reaches the integer cast.
    if (! (seconds >= 3600.0))
        return StringUtil::formatDurationAbbreviated (seconds);
    // The cap comes before the cast because converting a double beyond the integer's range is
    // undefined. 9000 seconds give 9000 / 3600 = 2 and 1800 / 60 = 30, so "2h 30m".
    const auto total = (juce::int64) juce::jmin (seconds, 1.0e12);
    return juce::String (total / 3600) + juce::translate ("h ") + juce::String ((total % 3600) / 60) + juce::translate ("m");
}

// Takes a whole code point, so a value above 0xFFFF such as 0x1F3B5 still becomes one character.
juce::String emoji (juce::juce_wchar c)
{
    return juce::String::charToString (c);
}

juce::String weekdayName (int dayOfWeek)  // 0 = Sunday
{
    static const char* names[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    // A number outside the table gives an empty label instead of a read past the array. The
    // English names serve as translation keys, so changing one changes the lookup.
    return dayOfWeek >= 0 && dayOfWeek < 7 ? TRANS (names[dayOfWeek]) : juce::String();
}

juce::String monthName (int month)  // 0 = January
{
    static const char* names[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    return month >= 0 && month < 12 ? TRANS (names[month]) : juce::String();
}

juce::int64 systemNowMs()
{
    return (juce::int64) std::chrono::duration_cast<std::chrono::milliseconds> (
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each thread draws its picks from its own generator, seeded once.
juce::Random& threadRandom()
{
    // juce::Random changes its state on each draw without a lock, so one generator shared by
    // builds on several threads would be a data race.
    thread_local juce::Random random = []
    {
        juce::Random r;
        r.setSeedRandomly();
        return r;
    }();
    return random;
}

// Indices of `items`, largest key first; equal keys keep their order.
template <typename Item, typename Key>
std::vector<int> largestFirst (const juce::Array<Item>& items, Key key)
{
    // Sorts positions, not items, so the snapshot stays unchanged and its items are not copied.
    // Keys 3, 9, 3 give the order 1, 0, 2.
    std::vector<int> order ((size_t) items.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = (int) i;
    std::stable_sort (order.begin(), order.end(), [&] (int a, int b)
                      { return key (items.getReference (a)) > key (items.getReference (b)); });
    return order;
}
} // namespace statsbuilder_detail


// Sets how many days of daily statistics are read for the activity chart. Plays and events are
// limited by periodStart instead, so the two need not cover the same days.
int AllMusicSharedDataBuilder::daysForRange (StatisticsTimeRange range) noexcept
{
    using namespace statsbuilder_detail;
    switch (range)
    {
        case StatisticsTimeRange::Week: return 7;
        case StatisticsTimeRange::Month: return 30;
        case StatisticsTimeRange::Year: return 366;  // back to 1 January, also on 31 December of a leap year
        case StatisticsTimeRange::AllTime:
        // Ten times 365 days. A value outside the enum lands here as well and is handled as all
        // time, in step with periodStart.
        default: return 3650;
    }
}

// First millisecond of the period. Events are kept when their timestamp is equal to or later than
// it, so the 0 for all time lets through every event dated since the epoch.
juce::int64 AllMusicSharedDataBuilder::periodStart (StatisticsTimeRange range, juce::int64 now)
{
    using namespace statsbuilder_detail;
    switch (range)
    {
        case StatisticsTimeRange::Week: return ListeningStatsMath::weekStart (now);
        case StatisticsTimeRange::Month: return ListeningStatsMath::monthStart (now);
        case StatisticsTimeRange::Year:
        {
            const juce::Time local (now);
            // juce::Time counts months from 0 and days from 1, so this is midnight on 1 January.
            // The last argument asks for local time, which matches the local year read above.
            return juce::Time (local.getYear(), 0, 1, 0, 0, 0, 0, true).toMilliseconds();
        }
        case StatisticsTimeRange::AllTime:
        default: return 0;
    }
}

juce::int64 AllMusicSharedDataBuilder::now() const
{
    // Period limits and chart days both come through here, so a fixed clock gives fixed periods
    // and labels.
    return clock != nullptr ? clock() : statsbuilder_detail::systemNowMs();
}

// Reads the inputs and passes them on. Without a library the snapshot's library lists stay empty
// and buildFromSnapshot returns before using them.
AllMusicSharedData AllMusicSharedDataBuilder::build (StatisticsTimeRange range) const
{
    using namespace statsbuilder_detail;
    LibrarySnapshot snapshot;
    if (library != nullptr)
    {
        snapshot.albums = library->getAlbums();
        snapshot.artists = library->getArtists();
        snapshot.genres = library->getGenres();
        snapshot.stats = library->getStats();
        snapshot.listening = library->getListeningStatistics();
        snapshot.dailyStats = library->getDailyStats (daysForRange (range));
        snapshot.events = library->getListeningEvents();
    }
    // Takes a copy, so the later steps read the snapshot's own list and not the one behind the
    // pointer.
    if (playHistory != nullptr)
        snapshot.recentPlays = *playHistory;

    // The plays are the history's own: without a database there are none, as on its page.
    if (library != nullptr && library->database != nullptr)
        library->database->aggregatePlayEventsSince (periodStart (range, now()), snapshot.plays);
    return buildFromSnapshot (range, snapshot);
}

AllMusicSharedData AllMusicSharedDataBuilder::buildFromSnapshot (StatisticsTimeRange range,
                                                                 const LibrarySnapshot& snapshot) const
{
    using namespace statsbuilder_detail;
    AllMusicSharedData out;
    // The result goes back without isBuilt being set here, so a caller can tell it from a finished
    // build whose library is merely empty.
    if (library == nullptr)
        return out;

    // The order is fixed by what the steps read: the ranking reorders the artists and albums that
    // addLists makes, the genre listening needs the genres from addGenres, and the diversity
    // figure in addFigures needs them too.
    addLists (out, snapshot);
    const auto played = playedTracksOf (snapshot);
    rankByListening (out, range, snapshot, played);
    addGenres (out, snapshot);
    addGenreListening (out, range, snapshot, played);
    addFigures (out, range, snapshot);
    addRandomPicks (out);
    addMoods (out, range);
    out.isBuilt = true;
    return out;
}

//==================================================================================================
void AllMusicSharedDataBuilder::addLists (AllMusicSharedData& out, const LibrarySnapshot& snapshot) const
{
    using namespace statsbuilder_detail;
    allmusicsnapshot::addRecentlyPlayed (out.recentlyPlayedTracks, *library, snapshot.recentPlays, listLimit, true);

    // The library's ranking goes on with the tracks never played; a most-played list stops before them.
    for (auto& f : library->getMostPlayedTracks (listLimit, 0))
        if (f.playCount > 0)
            out.mostPlayedTracks.add (trackItemOf (f));
    for (auto& f : library->getRecentlyAddedTracks (listLimit, 0))
        out.recentlyAddedTracks.add (trackItemOf (f));

    // One track per artist and per album, each found in one query over the whole library.
    const auto firstOfArtist = allmusicsnapshot::firstTrackOfEachArtist (*library);
    out.artists.ensureStorageAllocated (snapshot.artists.size());
    // Most tracks first. This is the order that artists not heard in the period keep after
    // rankByListening.
    for (int i : largestFirst (snapshot.artists, [] (const auto& a) { return a.trackCount; }))
    {
        const auto& summary = snapshot.artists.getReference (i);
        MusicFile first;
        // An artist without a track to show is left out, so this list can be shorter than the
        // artist total on the stat card, which comes from the library's statistics.
        if (! allmusicsnapshot::findFirstOfArtist (*library, firstOfArtist, summary.name, first))
            continue;
        AllMusicArtistItem item;
        item.name = summary.name;
        item.trackCount = summary.trackCount;
        item.albumCount = summary.albums.size();
        item.firstTrackPath = first.filePath;
        item.coverKey = first.coverArtCacheKey;
        // The path and cover key are copied out above because this move gives the track away.
        // Nothing may read `first` after it.
        item.tracks = allmusicsnapshot::oneTrack (std::move (first));
        out.artists.add (std::move (item));
    }

    const auto firstOfAlbum = allmusicsnapshot::firstTrackOfEachAlbum (*library);
    out.albums.ensureStorageAllocated (snapshot.albums.size());
    // Albums start in order of their total plays, where artists start by track count. Albums not
    // heard in the period keep this order.
    for (int i : largestFirst (snapshot.albums, [] (const auto& a) { return a.totalPlays; }))
    {
        const auto& summary = snapshot.albums.getReference (i);
        MusicFile first;
        // Albums are keyed by name and album artist: two albums of one name stay apart.
        if (! allmusicsnapshot::findFirstOfAlbum (*library, firstOfAlbum, summary.name, summary.artist, first))
            continue;
        AllMusicAlbumItem item;
        item.name = summary.name;
        item.artist = summary.artist;
        item.trackCount = summary.trackCount;
        item.firstTrackPath = first.filePath;
        item.coverKey = first.coverArtCacheKey;
        item.tracks = allmusicsnapshot::oneTrack (std::move (first));
        out.albums.add (std::move (item));
    }
}

// Maps the path of each played file to the library's record of it, in one read for all plays. A
// path that the read does not return gets no entry, and the users of the map must expect that.
AllMusicSharedDataBuilder::PlayedTracks AllMusicSharedDataBuilder::playedTracksOf (const LibrarySnapshot& snapshot) const
{
    juce::StringArray paths;
    for (const auto& p : snapshot.plays)
        paths.add (p.filePath);
    PlayedTracks out;
    if (paths.isEmpty())
        return out;
    for (auto& file : getTracksByPaths (*library, paths))
    {
        // The key needs its own copy, since the file is moved into the map together with its path.
        auto path = file.filePath;
        out.emplace (std::move (path), std::move (file));
    }
    return out;
}

// The statistics page's top artists and albums are those played most in its period (listened
// seconds break ties); everything not heard keeps the library order. Plays are the period's
// track starts, named by the library's tags of the track where it still holds it.
void AllMusicSharedDataBuilder::rankByListening (AllMusicSharedData& out, StatisticsTimeRange range,
                                                 const LibrarySnapshot& snapshot, const PlayedTracks& played) const
{
    using namespace statsbuilder_detail;
    const auto start = periodStart (range, now());
    // Names are matched without regard to case or outer spaces, so " ABBA" and "Abba" are one
    // artist. Every map and comparison in this method must use the same key.
    auto keyOf = [] (const juce::String& name) { return name.trim().toLowerCase(); };

    // Holds positions in out.artists. emplace keeps the first entry, so if two names share a key,
    // the plays go to the artist with more tracks, which stands earlier.
    std::unordered_map<juce::String, int> artistAt;
    for (int i = 0; i < out.artists.size(); ++i)
        artistAt.emplace (keyOf (out.artists.getReference (i).name), i);
    std::unordered_map<juce::String, juce::Array<int>> albumsNamed;
    for (int i = 0; i < out.albums.size(); ++i)
        albumsNamed[keyOf (out.albums.getReference (i).name)].add (i);

    // An album name shared by several album artists is told apart by the artist heard, else by
    // the track's album artist (looked up once per path).
    std::unordered_map<juce::String, juce::String> albumArtistOfPath;
    // Filled from the records already read, so that a played path needs no further query. The
    // track artist stands in when the album artist is blank.
    for (const auto& [path, file] : played)
        albumArtistOfPath.emplace (path, keyOf (file.albumArtist.trim().isNotEmpty() ? file.albumArtist : file.artist));
    // Finds the position of the heard album in out.albums, or -1. With "Hits" by A and "Hits" by
    // B, a play by B goes to the second. A play by guest C goes to the album whose artist is the
    // album artist of that file.
    auto albumOf = [&] (const juce::String& path, const juce::String& artist, const juce::String& album) -> int
    {
        const auto named = albumsNamed.find (keyOf (album));
        if (named == albumsNamed.end())
            return -1;
        const auto& candidates = named->second;
        // A name that only one album has is accepted without comparing artists, so a guest's track
        // on a compilation still counts for the compilation.
        if (candidates.size() == 1)
            return candidates.getFirst();
        for (int i : candidates)
            if (keyOf (out.albums.getReference (i).artist) == keyOf (artist))
                return i;
        auto known = albumArtistOfPath.find (path);
        if (known == albumArtistOfPath.end())
        {
            // A path the library does not find is stored with an empty artist, so that the query
            // is not repeated for each later event of that file.
            MusicFile f;
            juce::String albumArtist;
            if (library->findFileByPath (path, f))
                albumArtist = f.albumArtist.trim().isNotEmpty() ? f.albumArtist : f.artist;
            known = albumArtistOfPath.emplace (path, keyOf (albumArtist)).first;
        }
        for (int i : candidates)
            if (keyOf (out.albums.getReference (i).artist) == known->second)
                return i;
        // Still ambiguous, so the play counts for no album instead of being credited to the wrong
        // one.
        return -1;
    };

    for (const auto& p : snapshot.plays)
    {
        // The names stored with the play are the starting point. They stand when the file has left
        // the library or its tag is blank.
        auto artist = p.artist, album = p.album;
        if (const auto track = played.find (p.filePath); track != played.end())
        {
            if (track->second.artist.isNotEmpty())
                artist = track->second.artist;
            if (track->second.album.isNotEmpty())
                album = track->second.album;
        }
        // The positions in artistAt and albumsNamed hold until the reordering at the end. Moving
        // an item before then would credit plays to the wrong entry.
        if (const auto a = artistAt.find (keyOf (artist)); a != artistAt.end())
            out.artists.getReference (a->second).playCount += p.playCount;
        if (const int b = albumOf (p.filePath, artist, album); b >= 0)
            out.albums.getReference (b).playCount += p.playCount;
    }

    // Seconds heard in the period, and the first listening of each (events are oldest first): on
    // equal plays and seconds the one heard first leads, as it does for the top artist and album.
    const size_t never = (size_t) snapshot.events.size();
    // One slot per artist and per album, at the same position as in the output lists.
    std::vector<double> artistSeconds ((size_t) out.artists.size()), albumSeconds ((size_t) out.albums.size());
    // An entry not heard in the period keeps `never`, one past the last event. With 500 events it
    // holds 500, which sorts behind an entry first heard at event 12.
    std::vector<size_t> artistFirst (artistSeconds.size(), never), albumFirst (albumSeconds.size(), never);
    for (size_t n = 0; n < never; ++n)
    {
        const auto& e = snapshot.events.getReference ((int) n);
        if (e.timestamp < start)
            continue;
        // Events are matched by the artist and album they were recorded with, while the plays
        // above prefer the library's tags.
        if (const auto a = artistAt.find (keyOf (e.artist)); a != artistAt.end())
        {
            artistSeconds[(size_t) a->second] += e.durationListened;
            artistFirst[(size_t) a->second] = juce::jmin (artistFirst[(size_t) a->second], n);
        }
        if (const int b = albumOf (e.filePath, e.artist, e.album); b >= 0)
        {
            albumSeconds[(size_t) b] += e.durationListened;
            albumFirst[(size_t) b] = juce::jmin (albumFirst[(size_t) b], n);
        }
    }

    // Sorts one list by plays, then seconds, then first listening. The two vectors are read by the
    // old positions, so they must not be reused for the list once it has been sorted.
    auto reorder = [] (auto& items, const std::vector<double>& seconds, const std::vector<size_t>& first)
    {
        std::vector<int> order ((size_t) items.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = (int) i;
        std::stable_sort (order.begin(), order.end(), [&] (int a, int b)
                          {
                              const int playsA = items.getReference (a).playCount, playsB = items.getReference (b).playCount;
                              // With 5 plays each and 300 against 420 seconds, the second entry
                              // leads. Entries without plays or events tie on all three values,
                              // and the stable sort leaves them in library order.
                              if (playsA != playsB)
                                  return playsA > playsB;
                              const double secondsA = seconds[(size_t) a], secondsB = seconds[(size_t) b];
                              if (secondsA != secondsB)
                                  return secondsA > secondsB;
                              return first[(size_t) a] < first[(size_t) b];
                          });
        // `items` is a reference, so the plain array type has to be recovered before a new array
        // can be declared.
        std::remove_reference_t<decltype (items)> sorted;
        sorted.ensureStorageAllocated (items.size());
        // Each position occurs once in `order`, so no item is moved from twice.
        for (int i : order)
            sorted.add (std::move (items.getReference (i)));
        items = std::move (sorted);
    };
    reorder (out.artists, artistSeconds, artistFirst);
    reorder (out.albums, albumSeconds, albumFirst);
}

void AllMusicSharedDataBuilder::addGenres (AllMusicSharedData& out, const LibrarySnapshot& snapshot) const
{
    using namespace statsbuilder_detail;
    // The sum of the genres' own counts, not the number of tracks in the library, so the shares
    // add up to 1 even when a track counts under several genres.
    int total = 0;
    for (const auto& g : snapshot.genres)
        total += g.trackCount;
    const auto order = largestFirst (snapshot.genres, [] (const auto& g) { return g.trackCount; });

    const juce::Colour palette[] = {
        Theme::Colours::tagColor0, Theme::Colours::tagColor1, Theme::Colours::tagColor2, Theme::Colours::tagColor3,
        Theme::Colours::tagColor4, Theme::Colours::tagColor5, Theme::Colours::tagColor6, Theme::Colours::tagColor7,
        Theme::Colours::tagColor8, Theme::Colours::tagColor9,
    };

    // Per genre key: the first tracks and the totals over all of its tracks. The totals come
    // from a few columns of every tagged track; only the tracks kept are read whole.
    struct Group
    {
        juce::StringArray samplePaths;
        juce::Array<MusicFile> samples;
        double duration = 0.0;
        int plays = 0;
    };
    std::unordered_map<juce::String, Group> groups;
    if (! snapshot.genres.isEmpty())
    {
        // Caches the genres each raw tag expands to. Many tracks share a tag, so the expansion
        // runs once per distinct tag and not once per track.
        std::unordered_map<juce::String, juce::Array<GenreNormalizer::GenreRef>> refsByTag;
        juce::StringArray kept;
        for (auto& track : getGenreTallies (*library))
        {
            auto known = refsByTag.find (track.genre);
            if (known == refsByTag.end())
            {
                juce::Array<GenreNormalizer::GenreRef> refs;
                GenreNormalizer::expand (track.genre, refs);
                known = refsByTag.emplace (track.genre, std::move (refs)).first;
            }
            for (auto& ref : known->second)
            {
                auto& g = groups[ref.key];
                // Only the first ten tracks of a genre are kept as samples, while duration and
                // plays go on adding up below. A genre of 200 tracks has 10 sample paths and the
                // totals of all 200.
                if (g.samplePaths.size() < tracksPerGenre)
                {
                    g.samplePaths.add (track.filePath);
                    kept.add (track.filePath);
                }
                g.duration += track.duration;
                g.plays += track.playCount;
            }
        }
        // A track with two genres can be a sample of both, but needs reading only once. The false
        // makes the comparison case-sensitive, so paths that differ only in case stay two files.
        kept.removeDuplicates (false);
        std::unordered_map<juce::String, MusicFile> byPath;
        for (auto& file : getTracksByPaths (*library, kept))
            byPath.emplace (file.filePath, file);
        // A track removed between the two reads is left out.
        for (auto& [key, g] : groups)
            for (auto& path : g.samplePaths)
                if (const auto found = byPath.find (path); found != byPath.end())
                    g.samples.add (found->second);
    }

    for (size_t pos = 0; pos < order.size(); ++pos)
    {
        const auto& summary = snapshot.genres.getReference (order[pos]);
        AllMusicGenreItem item;
        item.name = summary.name;
        item.trackCount = summary.trackCount;
        // The colours repeat after ten, so the eleventh genre gets the first one's colour.
        item.colour = palette[pos % 10];
        item.share = total >= 1 ? (double) summary.trackCount / total : 0.0;
        // The display name must be turned into the same key that expand produced for the groups. A
        // genre without a matching group keeps its name, count and share, but gets no tracks or
        // totals from here.
        const auto it = groups.find (GenreNormalizer::keyForDisplayName (summary.name));
        if (it != groups.end())
        {
            bool haveCover = false;
            for (auto& track : it->second.samples)
            {
                auto trackItem = trackItemOf (track);
                // One cover per genre is enough, so loading stops at the first valid image. A
                // thumbnail that does not load leaves the flag false, and the next track with a
                // cover key is tried.
                if (! haveCover && track.coverArtCacheKey.isNotEmpty())
                {
                    trackItem.cover = CoverManager::getThumbnail (track.filePath, track.coverArtCacheKey, 1);
                    haveCover = trackItem.cover.isValid();
                }
                item.tracks.add (std::move (trackItem));
            }
            item.totalDuration = it->second.duration;
            item.totalPlays = it->second.plays;
        }
        out.genres.add (std::move (item));
    }
}

// Each genre's plays and seconds heard in the period. A play or an event counts once for every
// genre its tag names; a play takes the tag the library holds for its file, as does an event
// recorded without one.
void AllMusicSharedDataBuilder::addGenreListening (AllMusicSharedData& out, StatisticsTimeRange range,
                                                   const LibrarySnapshot& snapshot, const PlayedTracks& played) const
{
    if (out.genres.isEmpty())
        return;
    // Maps a genre's key to its position in out.genres. It is valid for the whole method because
    // the genres are not reordered here.
    std::unordered_map<juce::String, int> genreAt;
    for (int i = 0; i < out.genres.size(); ++i)
        genreAt.emplace (GenreNormalizer::keyForDisplayName (out.genres.getReference (i).name), i);

    std::unordered_map<juce::String, juce::String> tagOfPath;
    for (const auto& [path, file] : played)
        tagOfPath.emplace (path, file.genre);
    // Returns the library's tag for a path and queries at most once per path. The reference stays
    // good when more entries are added, because std::unordered_map does not move its elements on a
    // rehash. An unknown file is stored with an empty tag.
    auto libraryTagOf = [&] (const juce::String& path) -> const juce::String&
    {
        auto known = tagOfPath.find (path);
        if (known == tagOfPath.end())
        {
            MusicFile f;
            known = tagOfPath.emplace (path, library->findFileByPath (path, f) ? f.genre : juce::String()).first;
        }
        return known->second;
    };
    std::unordered_map<juce::String, juce::Array<int>> genresOfTag;
    // Turns a tag into positions in out.genres and remembers the answer for the next play or event
    // with the same tag.
    auto genresOf = [&] (const juce::String& tag) -> const juce::Array<int>&
    {
        auto found = genresOfTag.find (tag);
        if (found == genresOfTag.end())
        {
            juce::Array<GenreNormalizer::GenreRef> refs;
            GenreNormalizer::expand (tag, refs);
            juce::Array<int> indices;
            // Two parts of a tag may lead to the same genre. Adding each position once keeps a
            // single play from counting twice there, and a genre that is not in the list is
            // skipped.
            for (const auto& ref : refs)
                if (const auto at = genreAt.find (ref.key); at != genreAt.end())
                    indices.addIfNotAlreadyThere (at->second);
            found = genresOfTag.emplace (tag, std::move (indices)).first;
        }
        return found->second;
    };

    // A play whose file the library no longer returns has no entry in `played`, so it counts for
    // no genre.
    for (const auto& p : snapshot.plays)
        if (const auto track = played.find (p.filePath); track != played.end())
            for (int i : genresOf (track->second.genre))
                out.genres.getReference (i).periodPlays += p.playCount;

    const auto start = periodStart (range, now());
    for (const auto& e : snapshot.events)
    {
        if (e.timestamp < start)
            continue;
        // The library is asked only when the event has no genre of its own. A blank event for a
        // file tagged "Jazz" therefore counts for Jazz.
        const auto tag = e.genre.trim().isNotEmpty() ? e.genre : libraryTagOf (e.filePath);
        // Each genre gets the full time: 200 seconds of a track with two genres add 200 to both.
        // The genres' seconds can therefore sum to more than the time listened.
        for (int i : genresOf (tag))
            out.genres.getReference (i).periodSeconds += e.durationListened;
    }
}

//==================================================================================================
void AllMusicSharedDataBuilder::addFigures (AllMusicSharedData& out, StatisticsTimeRange range,
                                            const LibrarySnapshot& snapshot) const
{
    using namespace statsbuilder_detail;
    using namespace Theme::Colours;
    const auto& totals = snapshot.stats;
    const auto& listening = snapshot.listening;

    // These two counts are taken from the library at this moment, not from the snapshot.
    out.totalFavorites = library->getFavorites().size();
    out.totalPlaylists = library->getUserPlaylists().size();
    out.totalTracks = totals.trackCount;

    // Adds one card. The key is looked up for translation and the icon is given as a code point.
    auto stat = [&out] (const char* key, const juce::String& value, juce::juce_wchar icon, juce::Colour accent)
    { out.statCards.add ({ TRANS (key), value, emoji (icon), accent }); };
    stat ("Total Tracks", juce::String (totals.trackCount), 0x1F3B5, tagColor0);
    stat ("Total Artists", juce::String (totals.artistCount), 0x1F3A4, tagColor1);
    stat ("TotalAlbums", juce::String (totals.albumCount), 0x1F4BF, notificationAmber);
    stat ("Total Genres", juce::String (totals.genreCount), 0x1F3B7, allmusicGreen);
    stat ("ListeningTime", totalDuration (listening.totalListeningSeconds), 0x23F1, tagColor2);
    stat ("TotalPlays", juce::String (totals.totalPlays), 0x25B6, tagColor3);
    stat ("Favorites", juce::String (out.totalFavorites), 0x2665, allmusicRose);
    stat ("Playlists", juce::String (out.totalPlaylists), 0x1F4CB, allmusicIndigo);

    const auto today = TRANS ("Today");
    out.activityCards.add ({ today, totalDuration (listening.todayListeningSeconds),
                             StringUtil::formatTrackCount (listening.uniqueTracksToday), tagColor0 });
    out.activityCards.add ({ TRANS ("ThisWeek"), totalDuration (listening.weekListeningSeconds),
                             StringUtil::formatTrackCount (listening.uniqueTracksWeek), tagColor1 });
    out.activityCards.add ({ TRANS ("ThisMonth"), totalDuration (listening.monthListeningSeconds),
                             StringUtil::formatTrackCount (listening.uniqueTracksMonth), tagColor2 });
    // The rate is a fraction from the library's statistics, so 0.456 becomes 45.6 and shows as
    // "46%".
    out.activityCards.add ({ TRANS ("Completion"), juce::String (juce::roundToInt (listening.completionRateToday * 100.0)) + "%",
                             today, notificationAmber });
    // The cards for the top artist and genre appear only when there is one, so the row has four to
    // six cards.
    if (listening.topArtistToday.isNotEmpty())
        out.activityCards.add ({ TRANS ("TopArtist"), listening.topArtistToday, today, allmusicPurple });
    if (listening.topGenreToday.isNotEmpty())
        out.activityCards.add ({ TRANS ("TopGenre"), listening.topGenreToday, today, allmusicGreen });

    out.listeningStreak = listening.listeningStreak;
    out.todayCompletionRate = out.completionRateToday = listening.completionRateToday;
    out.weekCompletionRate = out.completionRateWeek = listening.completionRateWeek;

    out.totalLibraryDuration = totalDuration (totals.totalDuration);
    // Without tracks the average would divide by zero, so its text is left as it was.
    if (totals.trackCount >= 1)
        out.avgTrackDuration = StringUtil::formatDurationAbbreviated (totals.totalDuration / totals.trackCount);

    out.topGenreToday = listening.topGenreToday;
    out.topArtistToday = listening.topArtistToday;
    out.topAlbumToday = listening.topAlbumToday;
    out.topGenreWeek = listening.topGenreWeek;
    out.topArtistWeek = listening.topArtistWeek;
    out.topAlbumWeek = listening.topAlbumWeek;

    // Has to run before the quality profile below, which reads both the rows it adds and the total
    // it returns.
    const int qualityTotal = addBreakdowns (out);

    // Diversity: entropy of the genres' track counts, scaled by its largest possible value.
    double genreTotal = 0.0;
    for (auto& g : out.genres)
        genreTotal += g.trackCount;
    if (genreTotal > 0.0)
    {
        double h = 0.0;
        for (auto& g : out.genres)
        {
            // A genre without tracks adds nothing to the entropy, while its logarithm would be
            // minus infinity and turn the sum into NaN.
            if (g.trackCount < 1)
                continue;
            const double p = g.trackCount / genreTotal;
            h -= p * std::log (p);
        }
        const int n = out.genres.size();
        // Two genres with equal counts give 0.693 / 0.693 = 1, and a split of 75 to 25 gives 0.562
        // / 0.693 = 0.81. A single genre has entropy 0 and skips the division, as log(1) is 0.
        out.diversityScore = juce::jlimit (0.0, 1.0, n >= 2 ? h / std::log ((double) n) : h);
    }

    // The share of every counted track, as the quality rows show it: tracks of a class without a
    // row (lossy ones) count against the profile too.
    int good = 0;
    // The rows hold translated labels, so the comparison has to translate its keys in the same
    // way.
    for (auto& q : out.qualityBreakdown)
        if (q.label == TRANS ("High-Res") || q.label == TRANS ("Lossless"))
            good += q.count;
    if (qualityTotal >= 1)
    {
        // With 20 High-Res and 60 Lossless tracks out of 100 the share is 0.8, which gives
        // "Audiophile". A share of 0.5 gives "QualityConscious", and below 0.3 it is
        // "CasualListener".
        const double share = (double) good / qualityTotal;
        out.audioQualityProfile = TRANS (share >= 0.7 ? "Audiophile" : share >= 0.3 ? "QualityConscious" : "CasualListener");
    }

    addTimeOfDay (out, range, snapshot);
    addActivityChart (out, range, snapshot);
}

// Adds the quality, format and decade rows and returns the number of tracks scanned, without
// videos. It returns 0 and adds no rows when there is no open database.
int AllMusicSharedDataBuilder::addBreakdowns (AllMusicSharedData& out) const
{
    using namespace statsbuilder_detail;
    auto* db = library->database.get();
    if (db == nullptr)
        return 0;
    // Held to the end of the method, so the connection test and the query run under the same lock.
    const juce::ScopedLock sl (db->mutex);
    if (db->connection.db == nullptr)
        return 0;

    // One scan of the table for all three breakdowns, each a count per value of a column (the
    // unary plus keeps the is_video indexes out: walking one looks every row up).
    std::map<int, int> byQuality;
    std::map<juce::String, int> byFormat;
    std::map<int, int> byDecade;
    int total = 0;
    // The integer division drops the last digit: 1987 / 10 * 10 is 1980. SQLite's cast reads
    // leading digits, so "1987-05-01" counts as 1987. The fourth column tells whether the year is
    // usable, which keeps blank and non-numeric years out of a decade 0.
    db->connection.query ("SELECT audio_quality, format, (CAST(year AS INTEGER)/10)*10, year != '' AND CAST(year AS INTEGER) > 0 "
                          "FROM tracks WHERE +is_video = 0",
                          [&] (SqliteUtil::Statement& row)
                          {
                              ++byQuality[row.getInt (0)];
                              ++total;
                              if (auto format = row.getString (1); format.isNotEmpty()) // NULL reads as empty
                                  ++byFormat[format];
                              if (row.getInt (3) != 0)
                                  ++byDecade[row.getInt (2)];
                          });

    struct Class { const char* key; juce::Colour colour; };
    // The position in this table is the value of audio_quality, so 1 is High-Res and 2 is
    // Lossless. Reordering the rows would relabel the counts.
    const Class classes[] = { { "Unknown", Theme::Colours::allmusicGray }, { "High-Res", Theme::Colours::notificationAmber },
                              { "Lossless", Theme::Colours::allmusicGreen }, { "Low-Res", Theme::Colours::allmusicCoral } };
    for (int q = 0; total >= 1 && q < 4; ++q)
        if (const int count = byQuality[q]; count >= 1)
            out.qualityBreakdown.add ({ TRANS (classes[q].key), count, (double) count / total, classes[q].colour });

    {
        // The eight most common formats, most first (ties in name order); shares of those eight.
        std::vector<std::pair<juce::String, int>> formats (byFormat.begin(), byFormat.end());
        std::stable_sort (formats.begin(), formats.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
        if (formats.size() > 8)
            formats.resize (8);
        int sum = 0;
        for (auto& f : formats)
            sum += f.second;
        // With no formats the sum is 0, but then the loop does not run either, so nothing is
        // divided by zero.
        for (auto& [name, count] : formats)
            out.formatBreakdown.add ({ name, count, (double) count / sum });
    }
    {
        int sum = 0;
        for (auto& d : byDecade)
            sum += d.second;
        // The map is sorted by decade, so the oldest comes first. The shares are of the tracks
        // with a usable year, not of all tracks.
        for (auto& [decade, count] : byDecade)
            out.eraDistribution.add ({ juce::String (decade) + "s", count, (double) count / sum });
    }
    return total;
}

void AllMusicSharedDataBuilder::addTimeOfDay (AllMusicSharedData& out, StatisticsTimeRange range,
                                              const LibrarySnapshot& snapshot) const
{
    using namespace statsbuilder_detail;
    const auto start = periodStart (range, now());
    for (auto& e : snapshot.events)
    {
        if (e.timestamp < start)
            continue;
        // The local hour in which the event is stamped. Its whole duration goes to that hour, even
        // when the listening ran into the next one.
        const int hour = juce::Time (e.timestamp).getHours();
        if (hour >= 0 && hour < 24)
            out.hourlyDistribution[(size_t) hour] += e.durationListened;
    }
    // The tallest hour of the day, found after all events are added since each hour is a running
    // sum.
    for (auto s : out.hourlyDistribution)
        out.peakHourSeconds = juce::jmax (out.peakHourSeconds, s);

    // Morning is 6 to 11, afternoon 12 to 17 and evening 18 to 22. Late night takes what is left,
    // hour 23 and hours 0 to 5, so the periods differ in length.
    double lateNight = 0.0, morning = 0.0, afternoon = 0.0, evening = 0.0;
    for (int h = 0; h < 24; ++h)
    {
        const double s = out.hourlyDistribution[(size_t) h];
        (h >= 6 && h < 12 ? morning : h >= 12 && h < 18 ? afternoon : h >= 18 && h < 23 ? evening : lateNight) += s;
    }
    const double most = juce::jmax (juce::jmax (lateNight, morning), juce::jmax (afternoon, evening));
    // Comparing doubles for equality works here because `most` is a copy of one of the four
    // values. On a tie late night wins, then morning, then evening. With nothing heard the habit
    // is left unset.
    if (most > 0.0)
        out.listeningHabit = TRANS (lateNight == most ? "NightOwl" : morning == most ? "EarlyBird"
                                                                 : evening == most ? "EveningListener" : "DaytimeListener");

    const double allHours = (lateNight + morning + afternoon + evening) / 3600.0;
    const std::pair<TimePeriodData*, std::pair<const char*, double>> periods[] = {
        { &out.lateNight, { "LateNight", lateNight } }, { &out.morning, { "Morning", morning } },
        { &out.afternoon, { "Afternoon", afternoon } }, { &out.evening, { "Evening", evening } },
    };
    for (auto& [period, labelAndSeconds] : periods)
    {
        period->label = TRANS (labelAndSeconds.first);
        period->hours = labelAndSeconds.second / 3600.0;
        // 1.5 hours out of 6 give 25 percent. Without any listening the percentage is 0 instead of
        // a division by zero.
        period->percentage = allHours > 0.0 ? period->hours / allHours * 100.0 : 0.0;
        period->trackCount = 0;
    }
}

void AllMusicSharedDataBuilder::addActivityChart (AllMusicSharedData& out, StatisticsTimeRange range,
                                                  const LibrarySnapshot& snapshot) const
{
    using namespace statsbuilder_detail;
    // Day i of the daily statistics is the local calendar day i days before today.
    const auto today = ListeningStatsMath::dayStart (now());
    auto dayOf = [&] (int i) { return juce::Time (ListeningStatsMath::addDays (today, -i)); };
    const auto& daily = snapshot.dailyStats;

    if (range == StatisticsTimeRange::Week)
    {
        out.activityChartTitle = TRANS ("DailyActivity");
        // The week has seven bars whatever the statistics return, with today first. A day without
        // an entry shows as 0.
        for (int i = 0; i < 7; ++i)
        {
            out.activityValues.add (i < daily.size() ? daily.getReference (i).listenedSeconds : 0.0);
            out.activityLabels.add (weekdayName (dayOf (i).getDayOfWeek()));
        }
    }
    else if (range == StatisticsTimeRange::Month)
    {
        out.activityChartTitle = TRANS ("DailyActivity");
        // One bar for each day the statistics return, today first, labelled with the day of the
        // month.
        for (int i = 0; i < daily.size(); ++i)
        {
            out.activityValues.add (daily.getReference (i).listenedSeconds);
            out.activityLabels.add (juce::String (dayOf (i).getDayOfMonth()));
        }
    }
    else if (range == StatisticsTimeRange::Year)
    {
        out.activityChartTitle = TRANS ("MonthlyActivity");
        // Only this calendar year: last year's days of the same months would count twice over
        // the year's bars, and the year's total would exceed the last twelve months'.
        const auto yearStart = periodStart (range, now());
        // Indexed by month from 0, so all twelve bars exist and months still to come stay at 0.
        double months[12] {};
        for (int i = 0; i < daily.size(); ++i)
        {
            const auto day = ListeningStatsMath::addDays (today, -i);
            // The days run backwards, so the first one before 1 January ends the loop. On 3 March
            // of a common year that is i = 62, which is 31 December.
            if (day < yearStart)
                break;
            months[juce::Time (day).getMonth()] += daily.getReference (i).listenedSeconds;
        }
        for (int m = 0; m < 12; ++m)
        {
            out.activityValues.add (months[m]);
            out.activityLabels.add (monthName (m));
        }
    }
    else
    {
        out.activityChartTitle = TRANS ("MonthlyActivity");
        // March 2024 is 2024 * 12 + 2 = 24290. Dividing by 12 gives back the year 2024 and the
        // remainder 2 gives the month, which keeps the same month of different years apart.
        juce::Array<int> keys;  // year * 12 + month, newest first
        juce::Array<double> sums;
        for (int i = 0; i < daily.size(); ++i)
        {
            const auto day = dayOf (i);
            const int key = day.getYear() * 12 + day.getMonth();
            // `keys` and `sums` grow together, so a position found in one is valid in the other.
            int at = keys.indexOf (key);
            if (at < 0)
            {
                keys.add (key);
                sums.add (0.0);
                at = keys.size() - 1;
            }
            sums.getReference (at) += daily.getReference (i).listenedSeconds;
        }
        // Days were read from today backwards, so the first twelve keys are the newest months.
        // Older ones are summed but not shown.
        for (int g = 0; g < juce::jmin (12, keys.size()); ++g)
        {
            const int year = keys[g] / 12, month = keys[g] % 12;
            out.activityValues.add (sums[g]);
            // March 2024 becomes "Mar 24": the month name is cut to three characters after
            // translation, and the year loses its first two digits.
            out.activityLabels.add (monthName (month).substring (0, 3) + " " + juce::String (year).substring (2));
        }
    }

    // The highest bar of whichever chart was filled above, so this must come after all four
    // branches.
    for (auto v : out.activityValues)
        out.activityMaxValue = juce::jmax (out.activityMaxValue, v);
}

void AllMusicSharedDataBuilder::addRandomPicks (AllMusicSharedData& out) const
{
    using namespace statsbuilder_detail;
    auto pool = library->getMostPlayedTracks (randomPoolSize, 0);
    // Tops up a short pool with recently added tracks. The set of paths keeps a track that is in
    // both lists from entering twice, which would make it likelier to be picked.
    if (pool.size() < randomPickCount)
    {
        std::set<juce::String> inPool;
        for (auto& f : pool)
            inPool.insert (f.filePath);
        for (auto& f : library->getRecentlyAddedTracks (randomPoolSize, 0))
            if (inPool.insert (f.filePath).second)
                pool.add (f);
    }

    auto& random = threadRandom();
    for (auto& f : ArrayUtil::pickRandomItems (pool, randomPickCount, random))
    {
        NowPlayingQueueItem item;
        // A track without a title shows its file name, and one without an artist shows the
        // translated placeholder, so no row is blank.
        item.title = f.title.isNotEmpty() ? f.title : f.fileName;
        item.artist = f.artist.isNotEmpty() ? f.artist : TRANS ("Unknown Artist");
        item.durationText = StringUtil::formatDuration (f.duration);
        item.file = f;
        out.randomPicks.add (std::move (item));
    }

    // The result may be null, and then the view picks stay empty.
    if (const auto view = library->getViewPlaylistFiles())
        for (auto& f : ArrayUtil::pickRandomItems (*view, viewPickCount, random))
            out.viewPlaylistPicks.add (trackItemOf (f));
}

void AllMusicSharedDataBuilder::addMoods (AllMusicSharedData& out, StatisticsTimeRange range)
{
    using namespace statsbuilder_detail;
    // A fixed decoration per range (kept for the pages that read these keys; nothing shows it as
    // the user's moods).
    static const char* moods[] = { "Happy", "Calm", "Sad", "Excited", "Healing" };
    const juce::Colour colours[] = { Theme::Colours::accentAmberLight, Theme::Colours::allmusicGreen,
                                     Theme::Colours::allmusicIndigo, Theme::Colours::tagColor4, moodHealing };
    // The seed depends only on the range, so each build for one range gives the same values. The
    // draws share one sequence, so adding, removing or moving one changes those after it.
    juce::Random random ((juce::int64) range + 42);
    // Running from 1 to 7 and taking the remainder starts the week on Monday: 7 % 7 is 0, which
    // puts Sunday last.
    for (int d = 1; d <= 7; ++d)
    {
        // One number picks both the mood and its colour, so the two tables must keep the same
        // order and have five entries each.
        const int m = random.nextInt (5);
        // nextFloat gives 0 up to but not including 1, so the intensity lies between 0.4 and 1.0
        // and is never zero.
        const float intensity = 0.4f + 0.6f * random.nextFloat();
        out.moodDays.add ({ weekdayName (d % 7), TRANS (moods[m]), intensity, colours[m] });
    }
    out.moodRadar.happy = 0.4f + 0.5f * random.nextFloat();
    out.moodRadar.calm = 0.3f + 0.6f * random.nextFloat();
    out.moodRadar.sad = 0.2f + 0.5f * random.nextFloat();
    out.moodRadar.excited = 0.3f + 0.6f * random.nextFloat();
    out.moodRadar.healing = 0.4f + 0.5f * random.nextFloat();
}
