/*
 * Builds titled lists of recommended tracks from the library's play counts, play times, genres and
 * moods. Each strategy scores its candidates by its own formula, rescales the scores into its own
 * range, thins the candidates by artist (and, except for mood, by genre) and cuts the rest to the
 * limit. Any sorting or shuffling has to come before the thinning, which keeps whatever stands
 * first. Without a library a strategy returns its titled list with no tracks. Discovery and mood
 * draw from the shared random generator, so the order of their tracks depends on its state.
 */
#include "AI/LocalRecommendationEngine.h"
#include "Library/TrackIds.h"
#include "AI/ListeningSignalCollector.h"
#include "Library/MusicLibrary.h"
#include "Library/TrackTraits.h"

#include <cmath>
#include <set>
#include <unordered_map>

namespace localrec_detail
{
struct StrategyText
{
    const char* key;
    const char* title;
    const char* description;
};

// Titles and descriptions are keys for juce::translate, looked up when a list is made, so they
// follow the language in use at that moment.
constexpr StrategyText strategyTexts[] = {
    { "hot", "TrendingNow", "MostPlayedTracksInYourRecentSessions" },
    { "discovery", "DeepCuts", "LesserKnownTracksFromYourFavouriteArtists" },
    { "gems", "ForgottenGems", "TracksYouLovedButHaventHeardInAWhile" },
    { "mood", "RightForNow", "MatchesTheMoodOfThisTimeOfDay" },
    { "fresh", "FreshAdds", "NewToYourLibraryWaitingToBeHeard" },
    { "similar", "SimilarVibes", "TracksThatShareTheSoundOfWhatsPlaying" },
};

// A strategy's candidate with its score and the reason shown for it.
void addCandidate (std::vector<LocalRecommendedTrack>& candidates, const MusicFile& f, const juce::String& strategy,
                   double score, const juce::String& reason, const juce::String& category)
{
    // The score is stored raw here; it becomes comparable with other lists only after
    // normalizeScores.
    auto c = LocalRecommendationEngine::fromMusicFile (f, strategy);
    c.score = score;
    c.reason = reason;
    c.category = category;
    candidates.push_back (std::move (c));
}
} // namespace localrec_detail

LocalRecommendationList LocalRecommendationEngine::makeList (const juce::String& strategy)
{
    LocalRecommendationList list;
    list.strategy = strategy;
    // A strategy without a row in the table keeps an empty title and description.
    for (const auto& t : localrec_detail::strategyTexts)
        if (strategy == t.key)
        {
            list.title = juce::translate (t.title);
            list.description = juce::translate (t.description);
        }
    return list;
}

juce::int64 LocalRecommendationEngine::now() const
{
    // An injected clock replaces the wall clock, which makes every age and hour computed here
    // repeatable.
    return clock ? clock() : listening::wallClockMs();
}

namespace localrec_detail
{
double daysSince (juce::int64 nowMs, juce::int64 lastPlayed)
{
    // A track never played, or one stamped in the future after a clock change, counts as played
    // just now, so no negative age reaches the formulas.
    if (lastPlayed <= 0 || nowMs - lastPlayed < 0)
        return 0.0;
    return (double) (nowMs - lastPlayed) / 86400000.0;
}
} // namespace localrec_detail

void LocalRecommendationEngine::shuffle (std::vector<LocalRecommendedTrack>& tracks)
{
    std::vector<LocalRecommendedTrack> out;
    out.reserve (tracks.size());
    while (! tracks.empty())
    {
        // Each round moves one random remaining track to the output. The erase shifts all later
        // ones, so the cost grows with the square of the count; the callers pass small candidate
        // pools.
        const auto i = (size_t) random.nextInt ((int) tracks.size());
        out.push_back (std::move (tracks[i]));
        tracks.erase (tracks.begin() + (std::ptrdiff_t) i);
    }
    tracks = std::move (out);
}

void LocalRecommendationEngine::finish (LocalRecommendationList& list, std::vector<LocalRecommendedTrack>& candidates, int limit)
{
    // A limit of zero or less adds nothing. The tracks are moved out, so the candidates are not
    // usable afterwards.
    for (size_t i = 0; i < candidates.size() && (int) i < limit; ++i)
        list.tracks.push_back (std::move (candidates[i]));
}

static void sortByScore (std::vector<LocalRecommendedTrack>& tracks)
{
    // Highest score first; being stable, it leaves equal scores in the order the library gave
    // them.
    std::stable_sort (tracks.begin(), tracks.end(), [] (const auto& a, const auto& b) { return a.score > b.score; });
}

LocalRecommendationList LocalRecommendationEngine::getHotTracks (int limit)
{
    auto list = makeList ("hot");
    if (library == nullptr)
        return list;
    const auto t = now();
    std::vector<LocalRecommendedTrack> candidates;
    // Asks for several times the limit because the diversity caps below drop tracks; with a
    // smaller pool the list could end up short.
    for (const auto& f : library->getMostPlayedTracks (juce::jmax (5 * limit, 50), 0))
    {
        // The library's ranking goes on with the tracks never played: none of them is trending.
        if (f.playCount <= 0)
            break;
        // The weight halves every 21 days and multiplies the logarithm of the plays. 7 plays 21
        // days ago give 0.5 * ln 8 = 1.04, so 2 plays today, 1 * ln 3 = 1.10, rank just above
        // them.
        const double recency = f.lastPlayed <= 0 ? 1.0 : std::pow (2.0, -localrec_detail::daysSince (t, f.lastPlayed) / 21.0);
        localrec_detail::addCandidate (candidates, f, "hot", recency * std::log (1.0 + f.playCount),
                                       juce::translate ("Played") + " " + juce::String (f.playCount) + "x", "trending");
    }
    // The rescaling keeps the order, so it may run before the sort. The sort must precede the
    // caps, so that the best-scored tracks of an artist or genre are the ones kept.
    normalizeScores (candidates, 0.4, 0.95);
    sortByScore (candidates);
    applyArtistDiversityCap (candidates);
    applyGenreDiversityCap (candidates);
    finish (list, candidates, limit);
    return list;
}

LocalRecommendationList LocalRecommendationEngine::getDiscoveryTracks (int limit)
{
    auto list = makeList ("discovery");
    if (library == nullptr)
        return list;
    auto artists = library->getArtists();
    // Artists with the most tracks in the library come first; the first ten distinct non-empty
    // names become the seeds.
    std::stable_sort (artists.begin(), artists.end(), [] (const auto& a, const auto& b) { return a.trackCount > b.trackCount; });
    juce::StringArray seeds;
    for (const auto& a : artists)
    {
        if (seeds.size() >= 10)
            break;
        if (a.name.isNotEmpty() && ! seeds.contains (a.name))
            seeds.add (a.name);
    }
    std::vector<LocalRecommendedTrack> candidates;
    for (const auto& artist : seeds)
        for (const auto& f : library->getTracksByArtist (artist, TrackSortMode::Default, 60))
            if (f.playCount <= 3)
            {
                // Fewer plays score higher: none gives 0.5 * 0.8 + 0.35 = 0.75, three give 0.5 *
                // 0.35 + 0.35 = 0.525. Tracks with more than three plays were filtered out above.
                localrec_detail::addCandidate (candidates, f, "discovery", 0.5 * (0.8 - 0.6 * 0.25 * f.playCount) + 0.5 * 0.7,
                                               juce::translate ("DeepCutFrom") + " " + f.artist, "deep_cut");
            }
    normalizeScores (candidates, 0.3, 0.88);
    // The shuffle decides which tracks of an artist pass the caps and in what order they are
    // listed; the score is only carried along for display.
    shuffle (candidates);
    applyArtistDiversityCap (candidates);
    applyGenreDiversityCap (candidates);
    finish (list, candidates, limit);
    return list;
}

LocalRecommendationList LocalRecommendationEngine::getForgottenGems (int limit)
{
    auto list = makeList ("gems");
    if (library == nullptr)
        return list;
    const auto t = now();
    std::vector<LocalRecommendedTrack> candidates;
    for (const auto& f : library->getRediscoverTracks (juce::jmax (3 * limit, 30)))
    {
        // Fewer than three plays do not show that a track was liked.
        if (f.playCount < 3)
            continue;
        const double days = localrec_detail::daysSince (t, f.lastPlayed);
        // Below 14 days the weight climbs from 0 to 0.5, from 14 to 120 days it is 1, then it
        // falls by 1 per 365 days down to 0.3. A track with 6 plays, last heard 193 days ago, gets
        // recency 1 - 73/365 = 0.8 and the score 0.6 * 0.8 + 0.4 * 0.4 = 0.64.
        const double recency = days < 14.0 ? days / 14.0 * 0.5 : days < 120.0 ? 1.0 : juce::jmax (0.3, 1.0 - (days - 120.0) / 365.0);
        localrec_detail::addCandidate (candidates, f, "gems", 0.6 * recency + 0.4 * juce::jmin (f.playCount / 15.0, 1.0),
                                       juce::translate ("LastPlayed") + " " + juce::String ((juce::int64) days) + " " + juce::translate ("DaysAgo"), "rediscovery");
    }
    normalizeScores (candidates, 0.35, 0.92);
    sortByScore (candidates);
    applyArtistDiversityCap (candidates);
    applyGenreDiversityCap (candidates);
    finish (list, candidates, limit);
    return list;
}

LocalRecommendationList LocalRecommendationEngine::getMoodTracks (int limit)
{
    auto list = makeList ("mood");
    if (library == nullptr)
        return list;
    const int hour = listening::localHour (now());
    juce::String genre, mood;
    double timeBonus = 0.0;
    if (signalCollector != nullptr)
    {
        const auto profile = signalCollector->computeProfileForDays (30);
        const auto& slot = profile.slotForHour (hour);
        // One recorded listen in this hour's slot is enough to use its genre and mood. The bonus
        // stays even when the slot's genre is empty and the statistics below supply one.
        if (slot.count >= 1)
        {
            genre = slot.topGenre;
            mood = slot.topMood;
            timeBonus = 0.1;
        }
    }
    // Falls back on the week's top genre, then today's. If both are empty, the genre step is
    // skipped and the list consists of quick hits alone.
    if (genre.isEmpty())
    {
        const auto stats = library->getListeningStatistics();
        genre = stats.topGenreWeek.isNotEmpty() ? stats.topGenreWeek : stats.topGenreToday;
    }
    // Only the wording of the reason depends on this part of the day; hours 22 to 5 are the late
    // night.
    const juce::String part = hour >= 6 && hour <= 11 ? "morning" : hour >= 12 && hour <= 17 ? "afternoon" : hour >= 18 && hour <= 21 ? "evening" : "lateNight";
    std::vector<LocalRecommendedTrack> candidates;
    std::set<juce::String> paths;
    if (genre.isNotEmpty())
    {
        // Only the first few of the shuffled genre are used: shuffle the light rows, then load
        // the records of those few alone.
        auto genreTracks = getTrackTraitsByGenre (*library, genre);
        // A Fisher-Yates shuffle: the test decrements i, so the body sees size - 1 down to 1 and
        // swaps with an index from 0 to i. Zero or one row skips the loop.
        for (size_t i = genreTracks.size(); i-- > 1;)
            std::swap (genreTracks[i], genreTracks[(size_t) random.nextInt ((int) i + 1)]);
        juce::StringArray firstPaths;
        for (size_t i = 0; i < genreTracks.size() && (int) i < 3 * limit; ++i)
            firstPaths.add (genreTracks[i].filePath);
        std::unordered_map<juce::String, MusicFile> records;
        // Keyed by path so that the loop below can follow the shuffled order, whatever order the
        // records come back in. The key is copied before the record is moved, as the pair builds
        // its first member first.
        for (auto& f : getTracksByPaths (*library, firstPaths))
            records.emplace (f.filePath, std::move (f));
        for (const auto& p : firstPaths)
        {
            const auto found = records.find (p);
            // A path for which no record came back is passed over.
            if (found == records.end())
                continue;
            const auto& f = found->second;
            // With the bonus, a mood match and an earlier play a track reaches 0.1 + 0.7 + 0.15 =
            // 0.95; the lowest genre score, 0.45, is still above the 0.3 of a quick hit.
            const double match = mood.isNotEmpty() && mood.equalsIgnoreCase (f.mood) ? 0.7 : 0.45;
            paths.insert (f.filePath);
            localrec_detail::addCandidate (candidates, f, "mood", timeBonus + match + (f.playCount >= 1 ? 0.15 : 0.0),
                                           juce::translate ("PerfectFor") + " " + part + " - " + genre, "mood_match");
        }
    }
    // Tops up a short list. Inserting into paths keeps out tracks already chosen by genre as well
    // as repeats among the quick hits.
    if ((int) candidates.size() < limit)
        for (const auto& f : library->getQuickHitsTracks (2 * limit))
            if (paths.insert (f.filePath).second)
            {
                localrec_detail::addCandidate (candidates, f, "mood", 0.3, juce::translate ("AQuickHitForNow"), "mood_match");
            }
    normalizeScores (candidates, 0.35, 0.9);
    shuffle (candidates);
    // There is no genre cap here: most candidates may share the one chosen genre, and the cap
    // would cut them to three.
    applyArtistDiversityCap (candidates);
    finish (list, candidates, limit);
    return list;
}

LocalRecommendationList LocalRecommendationEngine::getFreshPicks (int limit)
{
    auto list = makeList ("fresh");
    if (library == nullptr)
        return list;
    // Collected first because the position bonus below needs the final count of qualifying tracks.
    juce::Array<MusicFile> qualifying;
    for (const auto& f : library->getRecentlyAddedTracks (juce::jmax (4 * limit, 40), 0))
        if (f.playCount <= 1)
            qualifying.add (f);
    const int total = qualifying.size();
    std::vector<LocalRecommendedTrack> candidates;
    for (int i = 0; i < total; ++i)
    {
        const auto& f = qualifying.getReference (i);
        // Earlier tracks get more: with four, the bonus is 0.2, 0.15, 0.1 and 0.05. A played track
        // thus reaches at most 0.7, which every unplayed one exceeds.
        const double position = total <= 1 ? 0.1 : 0.2 * (1.0 - (double) i / total);
        localrec_detail::addCandidate (candidates, f, "fresh", (f.playCount == 0 ? 0.7 : 0.5) + position,
                                       juce::translate ("NewlyAddedGiveItAListen"), "fresh");
    }
    // Nothing sorts by score afterwards: the list stays in the order the library returned, and the
    // caps keep the earliest tracks.
    normalizeScores (candidates, 0.35, 0.85);
    applyArtistDiversityCap (candidates);
    applyGenreDiversityCap (candidates);
    finish (list, candidates, limit);
    return list;
}

LocalRecommendedTrack LocalRecommendationEngine::fromMusicFile (const MusicFile& f, const juce::String& strategy)
{
    LocalRecommendedTrack t;
    t.filePath = f.filePath;
    t.title = f.title;
    t.artist = f.artist;
    t.album = f.album;
    t.genre = f.genre;
    t.mood = f.mood;
    t.bpm = f.bpm;
    t.format = f.format;
    t.coverKey = f.coverArtCacheKey;
    t.duration = f.duration;
    t.playCount = f.playCount;
    t.strategy = strategy;
    return t;
}

void LocalRecommendationEngine::normalizeScores (std::vector<LocalRecommendedTrack>& tracks, double low, double high)
{
    // Reading front() of an empty vector would be undefined.
    if (tracks.empty())
        return;
    auto lo = tracks.front().score, hi = lo;
    for (const auto& t : tracks)
    {
        lo = juce::jmin (lo, t.score);
        hi = juce::jmax (hi, t.score);
    }
    const auto range = hi - lo;
    // Maps the lowest score to low and the highest to high: 1, 2 and 3 into 0.4 to 0.95 become
    // 0.4, 0.675 and 0.95. A single track or equal scores get the midpoint, which avoids dividing
    // by zero.
    for (auto& t : tracks)
        t.score = range < 0.000001 ? (low + high) / 2.0 : low + (t.score - lo) / range * (high - low);
}

void LocalRecommendationEngine::applyArtistDiversityCap (std::vector<LocalRecommendedTrack>& tracks)
{
    std::map<juce::String, int> perArtist;
    std::vector<LocalRecommendedTrack> kept;
    kept.reserve (tracks.size());
    // Keeps the first two tracks per artist, ignoring case; tracks without an artist share one
    // group.
    for (auto& t : tracks)
        if (++perArtist[t.artist.toLowerCase()] <= 2)
            kept.push_back (std::move (t));
    tracks = std::move (kept);
}

void LocalRecommendationEngine::applyGenreDiversityCap (std::vector<LocalRecommendedTrack>& tracks)
{
    std::map<juce::String, int> perGenre;
    std::vector<LocalRecommendedTrack> kept;
    kept.reserve (tracks.size());
    // Tracks without a genre share the "unknown" group, so they too are limited to three. Running
    // after the artist cap matters: five rock tracks by one artist shrink to two first, leaving a
    // rock place for another artist.
    for (auto& t : tracks)
        if (++perGenre[t.genre.isEmpty() ? juce::String ("unknown") : t.genre.toLowerCase()] <= 3)
            kept.push_back (std::move (t));
    tracks = std::move (kept);
}

juce::var LocalRecommendationEngine::listToJson (const LocalRecommendationList& list, bool withIds)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("strategy", list.strategy);
    o->setProperty ("title", list.title);
    o->setProperty ("description", list.description);
    juce::Array<juce::var> tracks;
    for (const auto& t : list.tracks)
    {
        // Reference counted: the var made when the track is added to the array takes ownership.
        auto* to = new juce::DynamicObject();
        if (withIds)
            to->setProperty ("id", trackids::trackId (t.filePath));
        to->setProperty ("filePath", t.filePath);
        to->setProperty ("title", t.title);
        to->setProperty ("artist", t.artist);
        to->setProperty ("album", t.album);
        to->setProperty ("genre", t.genre);
        to->setProperty ("format", t.format);
        to->setProperty ("coverKey", t.coverKey);
        to->setProperty ("duration", t.duration);
        to->setProperty ("playCount", t.playCount);
        to->setProperty ("score", t.score);
        to->setProperty ("reason", t.reason);
        to->setProperty ("category", t.category);
        tracks.add (juce::var (to));
    }
    // The array is copied into the object, so it has to be complete by now.
    o->setProperty ("tracks", tracks);
    return juce::var (o);
}

juce::var LocalRecommendationEngine::buildAllStrategiesJson (int limit)
{
    auto* o = new juce::DynamicObject();
    // The limit applies to each list separately, and nothing removes a track that appears in more
    // than one of them.
    o->setProperty ("hot", listToJson (getHotTracks (limit), false));
    o->setProperty ("discovery", listToJson (getDiscoveryTracks (limit), false));
    o->setProperty ("gems", listToJson (getForgottenGems (limit), false));
    o->setProperty ("mood", listToJson (getMoodTracks (limit), false));
    o->setProperty ("fresh", listToJson (getFreshPicks (limit), false));
    return juce::var (o);
}
