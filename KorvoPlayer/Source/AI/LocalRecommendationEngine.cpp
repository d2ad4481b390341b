#include "AI/LocalRecommendationEngine.h"
#include "Remote/ApiEnvelope.h"

namespace localrec_detail
{
struct StrategyText
{
    const char* key;
    const char* title;
    const char* description;
};

constexpr StrategyText strategyTexts[] = {
    { "hot", "TrendingNow", "MostPlayedTracksInYourRecentSessions" },
    { "discovery", "DeepCuts", "LesserKnownTracksFromYourFavouriteArtists" },
    { "gems", "ForgottenGems", "TracksYouLovedButHaventHeardInAWhile" },
    { "mood", "RightForNow", "MatchesTheMoodOfThisTimeOfDay" },
    { "fresh", "FreshAdds", "NewToYourLibraryWaitingToBeHeard" },
    { "similar", "SimilarVibes", "TracksThatShareTheSoundOfWhatsPlaying" },
};
} // namespace localrec_detail

LocalRecommendationList LocalRecommendationEngine::makeList (const juce::String& strategy)
{
    LocalRecommendationList list;
    list.strategy = strategy;
    for (const auto& t : localrec_detail::strategyTexts)
        if (strategy == t.key)
        {
            list.title = juce::translate (t.title);
            list.description = juce::translate (t.description);
        }
    return list;
}

LocalRecommendationList LocalRecommendationEngine::getHotTracks (int) { return makeList ("hot"); }
LocalRecommendationList LocalRecommendationEngine::getDiscoveryTracks (int) { return makeList ("discovery"); }
LocalRecommendationList LocalRecommendationEngine::getForgottenGems (int) { return makeList ("gems"); }
LocalRecommendationList LocalRecommendationEngine::getMoodTracks (int) { return makeList ("mood"); }
LocalRecommendationList LocalRecommendationEngine::getFreshPicks (int) { return makeList ("fresh"); }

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
    if (tracks.empty())
        return;
    auto lo = tracks.front().score, hi = lo;
    for (const auto& t : tracks)
    {
        lo = juce::jmin (lo, t.score);
        hi = juce::jmax (hi, t.score);
    }
    const auto range = hi - lo;
    for (auto& t : tracks)
        t.score = range < 0.000001 ? (low + high) / 2.0 : low + (t.score - lo) / range * (high - low);
}

void LocalRecommendationEngine::applyArtistDiversityCap (std::vector<LocalRecommendedTrack>& tracks)
{
    std::map<juce::String, int> perArtist;
    std::vector<LocalRecommendedTrack> kept;
    kept.reserve (tracks.size());
    for (auto& t : tracks)
        if (++perArtist[t.artist.toLowerCase()] <= 2)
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
        auto* to = new juce::DynamicObject();
        if (withIds)
            to->setProperty ("id", remote::trackId (t.filePath));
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
    o->setProperty ("tracks", tracks);
    return juce::var (o);
}

juce::var LocalRecommendationEngine::buildAllStrategiesJson (int limit)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("hot", listToJson (getHotTracks (limit), false));
    o->setProperty ("discovery", listToJson (getDiscoveryTracks (limit), false));
    o->setProperty ("gems", listToJson (getForgottenGems (limit), false));
    o->setProperty ("mood", listToJson (getMoodTracks (limit), false));
    o->setProperty ("fresh", listToJson (getFreshPicks (limit), false));
    return juce::var (o);
}
