// The recommendation routes: the language-model engine's state, caches and requests, the
// listening-signal statistics, playing a pick, and the local (model-free) lists. Registered only
// when the server has a recommendation engine.
#include "Remote/RouteHelpers.h"
#include "AI/AIRecommendationEngine.h"
#include "Library/TrackTraits.h"
#include "Utils/SafeFileIO.h"

#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace remote
{
namespace airoutes_detail
{
using namespace routes;

// Only the exact texts "true" and "1" count; "TRUE" or a bare "force" leaves the cache alone.
bool forceParam (const HttpRequest& rq)
{
    const auto v = rq.queryParam ("force");
    return rq.hasQueryParam ("force") && (v == "true" || v == "1");
}

// A value outside 1..365 falls back to 7 and is not clamped: 400 gives 7, not 365.
int daysParam (const HttpRequest& rq)
{
    const int days = leadingInt (rq.hasQueryParam ("days") ? rq.queryParam ("days") : juce::String ("7"));
    return days >= 1 && days <= 365 ? days : 7;
}

// As with the days, an out-of-range limit gives the caller's fallback: 80 with a fallback of 10
// gives 10, not 50. The result stays within 1..50 as long as the fallback does.
int limitParam (const HttpRequest& rq, int fallback)
{
    if (! rq.hasQueryParam ("limit"))
        return fallback;
    const int limit = leadingInt (rq.queryParam ("limit"));
    return limit >= 1 && limit <= 50 ? limit : fallback;
}

// Fields of a generation body: read only from a JSON object; anything else gives empty texts.
juce::String bodyField (const juce::var& body, const char* key)
{
    if (! body.isObject() || ! body.hasProperty (key))
        return {};
    // Values that are not text are converted, so the number 42 reads as "42".
    return body[key].toString();
}

// The framework's parser recurses once per level: a body nested past the bound is answered 400
// before it is parsed. Any other body that is not an object gives empty fields.
bool parseBody (const HttpRequest& rq, HttpResponse& rs, juce::var& out)
{
    const auto text = juce::String::fromUTF8 (rq.body.data(), (int) rq.body.size());
    if (! korvo::safeio::jsonNestsWithin (text, maxBodyDepth))
    {
        rs.setJson (400, makeErrorResponse (400, "Invalid JSON body: JSON nested deeper than "
                                                     + juce::String (maxBodyDepth) + " levels"));
        return false;
    }
    // Malformed or empty text parses to a void var and still returns true. Unlike readBody, this
    // lets a POST without a body go ahead with blank fields.
    out = juce::JSON::parse (text);
    return true;
}

juce::var textArray (const juce::StringArray& items)
{
    juce::Array<juce::var> list;
    for (const auto& s : items)
        list.add (s);
    return juce::var (list);
}

// 0..1: how varied the cached picks are in artists (60 %) and categories (40 %).
double recommendationDiversity (AIRecommendationEngine& engine)
{
    if (! engine.cache->hasCachedRecommendations())
        return 0.0;
    std::map<juce::String, int> artists, categories;
    int n = 0;
    for (const auto& section : engine.getCachedRecommendations().sections)
        for (const auto& t : section.tracks)
        {
            // Names are counted in lower case, so spellings that differ only in case are one
            // artist or one category.
            ++artists[t.artist.toLowerCase()];
            ++categories[t.category.toLowerCase()];
            ++n;
        }
    if (n == 0)
        return 0.0;
    // Shannon entropy in bits: 0 when all picks share one key, log2(n) when every pick has its
    // own. The lambda copies n, so it has to be created after the counting is finished.
    const auto entropy = [n] (const std::map<juce::String, int>& counts)
    {
        double h = 0.0;
        for (const auto& [key, count] : counts)
        {
            const double p = (double) count / n;
            h -= p * std::log2 (p);
        }
        return h;
    };
    // log2(n) is the highest entropy n picks can reach and serves as the divisor below. For a
    // single pick it is 0, so that case returns 1.0 before the division.
    const double l = n >= 2 ? std::log2 ((double) n) : 0.0;
    if (l <= 0.0)
        return 1.0;
    // Four picks by four artists in two evenly filled categories: l is 2, the entropies are 2 and
    // 1, and the result is 0.6 * 1 + 0.4 * 0.5 = 0.8.
    return juce::jlimit (0.0, 1.0, 0.6 * entropy (artists) / l + 0.4 * entropy (categories) / l);
}

juce::var statusObject (const juce::String& status, const juce::String& message)
{
    auto o = object();
    set (o, "status", status);
    set (o, "message", message);
    return o;
}

// Ranks library tracks by how many traits they share with the track at path. Candidates are
// gathered as light trait records, scored, sorted, capped per artist and cut to limit, and only
// then loaded in full. Without a library, or with a path the library does not know, the list comes
// back empty. It draws on the local engine's random generator, so it belongs on the thread that
// uses that engine.
LocalRecommendationList similarList (AIRecommendationEngine& engine, const juce::String& path, int limit)
{
    auto list = LocalRecommendationEngine::makeList ("similar");
    auto* library = engine.localEngine->library;
    MusicFile seed;
    if (library == nullptr || path.isEmpty() || ! library->findFileByPath (path, seed))
        return list;

    // Every track of the genre, then the artist's that are not among them. The genre's can be the
    // whole library: only the fields the score and the cap read are loaded for them, and full
    // records only for the tracks kept.
    std::vector<TrackTraits> candidates;
    if (seed.genre.isNotEmpty())
    {
        candidates = getTrackTraitsByGenre (*library, seed.genre);
        auto& random = engine.localEngine->random;
        // A Fisher-Yates shuffle: each position from the last down to 1 swaps with a random one at
        // or below it. Many tracks of a genre end up with equal scores, and the stable sort
        // further down keeps this order among them, so ties do not always favour the same tracks.
        // With no or one candidate the body does not run.
        for (size_t i = candidates.size(); i-- > 1;)
            std::swap (candidates[i], candidates[(size_t) random.nextInt ((int) i + 1)]);
    }
    if (seed.artist.isNotEmpty())
    {
        const auto artistTracks = library->getTracksByArtist (seed.artist, TrackSortMode::Random, 30);
        // Starts with all the artist's paths and loses those the genre query already supplied;
        // what remains has to be added.
        std::unordered_set<juce::String> artistOnly;
        for (const auto& f : artistTracks)
            artistOnly.insert (f.filePath);
        for (const auto& c : candidates)
        {
            // Nothing is left to remove, so the rest of a possibly very long genre list need not
            // be walked.
            if (artistOnly.empty())
                break;
            artistOnly.erase (c.filePath);
        }
        // The erase both tests and removes, so a path is appended once even if the artist query
        // returned it twice.
        for (const auto& f : artistTracks)
            if (artistOnly.erase (f.filePath) > 0)
                candidates.push_back ({ f.filePath, f.artist, f.genre, f.mood, f.musicalKey, f.bpm });
    }

    // A missing tag matches nothing; otherwise two tracks without a mood would count as sharing
    // one. The tempo is compared as text too, so "120" and "121" do not match.
    const auto same = [] (const juce::String& a, const juce::String& b) { return a.isNotEmpty() && a.equalsIgnoreCase (b); };
    std::vector<LocalRecommendedTrack> tracks;
    tracks.reserve (candidates.size());
    for (auto& c : candidates)
    {
        // The seed track is normally among its own genre's and artist's tracks and would otherwise
        // recommend itself.
        if (c.filePath == path)
            continue;
        // The weights add up: the same genre and mood by another artist give 0.5 + 0.3 = 0.8, the
        // artist alone gives 0.2, and a match on everything gives 1.3.
        double score = 0.0;
        if (same (seed.genre, c.genre))
            score += 0.5;
        if (same (seed.mood, c.mood))
            score += 0.3;
        if (same (seed.musicalKey, c.musicalKey))
            score += 0.2;
        if (same (seed.bpm, c.bpm))
            score += 0.1;
        if (seed.artist.equalsIgnoreCase (c.artist))
            score += 0.2;
        LocalRecommendedTrack t;
        // The strings are moved out only after scoring has read them. From here on this
        // candidate's path and artist must not be used.
        t.filePath = std::move (c.filePath);
        t.artist = std::move (c.artist);
        t.score = score;
        tracks.push_back (std::move (t));
    }
    candidates.clear();
    LocalRecommendationEngine::normalizeScores (tracks, 0.35, 0.92);
    // Has to be stable so that equal scores keep the shuffled order.
    std::stable_sort (tracks.begin(), tracks.end(), [] (const auto& a, const auto& b) { return a.score > b.score; });
    // The cap gets the full ranking, best first. If the list were cut to limit before this, the
    // cap could work only with the few already kept.
    LocalRecommendationEngine::applyArtistDiversityCap (tracks);
    if ((int) tracks.size() > limit)
        tracks.resize ((size_t) limit);

    // The kept few get their whole records; one deleted meanwhile drops out.
    juce::StringArray keptPaths;
    for (const auto& t : tracks)
        keptPaths.add (t.filePath);
    // Keyed by path, so the order in which the records come back does not matter; the loop below
    // walks the ranking and keeps its order.
    std::unordered_map<juce::String, MusicFile> records;
    for (auto& f : getTracksByPaths (*library, keptPaths))
        records.emplace (f.filePath, std::move (f));
    const auto reason = juce::translate ("SharesTheSoundOf") + " " + seed.title;
    for (const auto& t : tracks)
    {
        const auto found = records.find (t.filePath);
        // The gap is not refilled, so the answer can hold fewer than limit tracks.
        if (found == records.end())
            continue;
        auto full = LocalRecommendationEngine::fromMusicFile (found->second, "similar");
        // The ranking's score and the shared reason replace whatever the conversion from the
        // library record filled in.
        full.score = t.score;
        full.reason = reason;
        full.category = "similar";
        list.tracks.push_back (std::move (full));
    }
    return list;
}
} // namespace airoutes_detail

juce::var localListToJson (const LocalRecommendationList& list)
{
    return LocalRecommendationEngine::listToJson (list, true);
}

// Adds the routes to the table, or none without an engine. The handlers keep the raw engine
// pointer, so the engine must outlive them. Each handler reads its parameters from the request
// first and passes copies to the callable for the message thread, where the engine is used; the
// callable does not refer to the request.
void registerAiRoutes (RouteTable& t, const HttpApiContext& ctx, AIRecommendationEngine* engine)
{
    using namespace airoutes_detail;
    if (engine == nullptr)
        return;

    t.add ("GET", "/api/v1/ai/status", [engine] (HttpRequest&, HttpResponse& rs)
    {
        handleOnMessageThread (rs, [engine]
        {
            auto o = object();
            set (o, "busy", engine->requestInProgress.load());
            set (o, "has_cached_profile", engine->cache->hasCachedProfile());
            set (o, "has_cached_recommendations", engine->cache->hasCachedRecommendations());
            // Looks at the profile held by the engine, whereas has_cached_profile asks the cache,
            // so the two can differ.
            set (o, "profile_valid", engine->currentProfile.listenerType.isNotEmpty());
            set (o, "signal_count", engine->signalCollector->getSignalCount());
            set (o, "local_engine_ready", engine->localEngine->library != nullptr);
            set (o, "recommendation_diversity", recommendationDiversity (*engine));
            // The cache reports its status as JSON text; parsing it nests an object in the answer
            // instead of a quoted string.
            set (o, "cache", juce::JSON::parse (engine->cache->getCacheStatusJson()));
            return ok (o);
        });
    });

    t.add ("GET", "/api/v1/ai/profile", [engine] (HttpRequest& rq, HttpResponse& rs)
    {
        const bool force = forceParam (rq);
        handleOnMessageThread (rs, [engine, force]
        {
            // Invalidation comes before the lookup, and this route starts no generation. A forced
            // GET therefore asks for the old profile to be dropped; a new one takes a POST.
            if (force)
                engine->cache->invalidateProfile();
            if (engine->cache->hasCachedProfile())
                return ok (RecommendationResponseParser::userProfileToJson (engine->cache->getCachedProfile()));
            return ok (statusObject ("not_generated", "Profile not yet generated. Call POST /api/v1/ai/profile to generate."));
        });
    });

    t.add ("POST", "/api/v1/ai/profile", [engine] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        if (! parseBody (rq, rs, body))
            return;
        const auto title = bodyField (body, "title"), artist = bodyField (body, "artist");
        handleOnMessageThread (rs, [engine, title, artist]
        {
            // The test and the start sit in the same callable, so no other work on the message
            // thread comes between them.
            if (engine->requestInProgress.load())
                return fail (409, "Another AI request is in progress");
            engine->generateProfile (title, artist, {}, {});
            // The answer goes out once generation is started, not when it is finished; clients
            // learn the outcome by polling.
            return ok (statusObject ("started", "Profile generation started. Poll GET /api/v1/ai/status for completion."));
        });
    });

    t.add ("GET", "/api/v1/ai/recommendations", [engine] (HttpRequest& rq, HttpResponse& rs)
    {
        const bool force = forceParam (rq);
        handleOnMessageThread (rs, [engine, force]
        {
            // Drops only the recommendations; the cached profile is left as it is.
            if (force)
                engine->cache->invalidateRecommendations();
            if (engine->cache->hasCachedRecommendations())
                return ok (RecommendationResponseParser::recommendationResultToJson (engine->getCachedRecommendations()));
            return ok (statusObject ("not_generated",
                                     "Recommendations not yet generated. Call POST /api/v1/ai/recommendations to generate."));
        });
    });

    t.add ("POST", "/api/v1/ai/recommendations", [engine] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        if (! parseBody (rq, rs, body))
            return;
        // Missing fields arrive as empty texts and are passed on like that; none of them is
        // required.
        const auto title = bodyField (body, "title"), artist = bodyField (body, "artist"), request = bodyField (body, "request");
        handleOnMessageThread (rs, [engine, title, artist, request]
        {
            // This is the flag the profile route tests as well, so a running request of either
            // kind blocks both.
            if (engine->requestInProgress.load())
                return fail (409, "Another AI request is in progress");
            engine->generateRecommendations (title, artist, request, {}, {});
            return ok (statusObject ("started", "Recommendation generation started. Poll GET /api/v1/ai/status for completion."));
        });
    });

    t.add ("GET", "/api/v1/ai/cache", [engine] (HttpRequest&, HttpResponse& rs)
    {
        handleOnMessageThread (rs, [engine] { return ok (juce::JSON::parse (engine->cache->getCacheStatusJson())); });
    });

    t.add ("POST", "/api/v1/ai/cache/invalidate", [engine] (HttpRequest&, HttpResponse& rs)
    {
        handleOnMessageThread (rs, [engine]
        {
            // Both caches go, but the collected listening signals are not touched.
            engine->cache->invalidateProfile();
            engine->cache->invalidateRecommendations();
            return ok (statusObject ("ok", "All AI caches invalidated"));
        });
    });

    t.add ("GET", "/api/v1/ai/signals", [engine] (HttpRequest& rq, HttpResponse& rs)
    {
        const int days = daysParam (rq);
        handleOnMessageThread (rs, [engine, days]
        {
            const auto profile = engine->signalCollector->computeProfileForDays (days);
            auto o = object();
            // This count takes no day range, unlike the summary and the rates beside it.
            set (o, "signal_count", engine->signalCollector->getSignalCount());
            // Reports the range actually used: a request for 0 days is answered with 7.
            set (o, "days", days);
            set (o, "summary", engine->signalCollector->buildBehavioralSummary (days));
            set (o, "overall_completion_rate", profile.overallCompletionRate);
            set (o, "overall_skip_rate", profile.overallSkipRate);
            set (o, "avg_session_length", profile.avgSessionLength);
            return ok (o);
        });
    });

    t.add ("GET", "/api/v1/ai/signals/profile", [engine] (HttpRequest& rq, HttpResponse& rs)
    {
        const int days = daysParam (rq);
        handleOnMessageThread (rs, [engine, days]
        {
            const auto p = engine->signalCollector->computeProfileForDays (days);
            auto o = object();
            // Comes from the profile computed for the chosen days, so it can differ from the
            // signal_count of the route above.
            set (o, "total_signals", p.totalSignals);
            set (o, "overall_completion_rate", p.overallCompletionRate);
            set (o, "overall_skip_rate", p.overallSkipRate);
            set (o, "avg_skip_position", p.avgSkipPosition);
            set (o, "loudest_genre", p.loudestGenre);
            set (o, "quietest_genre", p.quietestGenre);
            set (o, "avg_session_length", p.avgSessionLength);
            set (o, "warmup_completion_rate", p.warmupCompletionRate);
            set (o, "settled_completion_rate", p.settledCompletionRate);
            set (o, "most_skipped_genres", textArray (p.mostSkippedGenres));
            set (o, "never_skipped_artists", textArray (p.neverSkippedArtists));
            set (o, "most_replayed_tracks", textArray (p.mostReplayedTracks));
            return ok (o);
        });
    });

    t.add ("POST", "/api/v1/ai/play", [engine, ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::ignoreUnused (engine);
        juce::var body;
        if (! parseBody (rq, rs, body))
            return;
        const auto id = bodyField (body, "track_id");
        handleOnMessageThread (rs, [ctx, id]
        {
            if (ctx.library == nullptr)
                return fail (503, "Library not available");
            juce::uint64 hash = 0;
            const bool anyDigit = parseId (id, hash);
            juce::String path;
            MusicFile track;
            // The order matters: the database pointer is tested before it is used, and the hash
            // lookup fills the path that the library lookup then reads. A hash of 0 counts only if
            // the id is literally "0", so text that merely parses to 0 finds nothing. The hash is
            // passed as a signed 64-bit number with the same bits: 18446744073709551615 is looked
            // up as -1. Every failure gives the same 404.
            if (id.isEmpty() || ctx.library->database == nullptr || ! anyDigit || (hash == 0 && id != "0")
                || ! ctx.library->database->findFilePathByHash ((juce::int64) hash, path)
                || ! ctx.library->findFileByPath (path, track))
                return fail (404, "Track not found");
            if (ctx.engine != nullptr)
            {
                ctx.engine->stopRadio();
                // A list of its own. The window's play, where there is one, records it as the last
                // played track and gives it its context; without it the next start would bring back
                // the view and the track that played before.
                ctx.engine->playbackSourceKind = 1;
                ctx.engine->playbackContext = {};
                // The queue must hold just this track before playback starts, because index 0
                // below refers to it.
                ctx.engine->setCurrentPlaybackFiles ({ track });
                if (ctx.engine->playRequestCallback)
                    ctx.engine->playFileAtIndex (0);
                else
                    ctx.engine->playMusicFile (track, 0, nullptr);
            }
            auto o = object();
            set (o, "status", "playing");
            set (o, "title", track.title);
            set (o, "artist", track.artist);
            return ok (o);
        });
    });

    t.add ("GET", "/api/v1/ai/local", [engine] (HttpRequest& rq, HttpResponse& rs)
    {
        // The combined answer defaults to 8, the single lists below to 10.
        const int limit = limitParam (rq, 8);
        handleOnMessageThread (rs, [engine, limit] { return ok (engine->localEngine->buildAllStrategiesJson (limit)); });
    });

    using Strategy = LocalRecommendationList (LocalRecommendationEngine::*) (int);
    // The five routes differ only in the member function they call, so another strategy with the
    // same signature needs just a row here.
    const std::pair<const char*, Strategy> singles[] = {
        { "/api/v1/ai/local/hot", &LocalRecommendationEngine::getHotTracks },
        { "/api/v1/ai/local/discovery", &LocalRecommendationEngine::getDiscoveryTracks },
        { "/api/v1/ai/local/gems", &LocalRecommendationEngine::getForgottenGems },
        { "/api/v1/ai/local/mood", &LocalRecommendationEngine::getMoodTracks },
        { "/api/v1/ai/local/fresh", &LocalRecommendationEngine::getFreshPicks },
    };
    for (const auto& [path, strategy] : singles)
    {
        // A plain copy for the handler to capture: before C++20 a lambda cannot capture a
        // structured binding, and a reference into singles would dangle once this function
        // returns.
        const auto call = strategy;
        t.add ("GET", path, [engine, call] (HttpRequest& rq, HttpResponse& rs)
        {
            const int limit = limitParam (rq, 10);
            // The get() is needed because standard smart pointers do not overload the ->*
            // operator.
            handleOnMessageThread (rs, [engine, call, limit] { return ok (localListToJson ((engine->localEngine.get()->*call) (limit))); });
        });
    }

    t.add ("GET", "/api/v1/ai/local/similar", [engine] (HttpRequest& rq, HttpResponse& rs)
    {
        // Only an absent parameter is an error. An empty or unknown path passes and gets an empty
        // list from similarList.
        if (! rq.hasQueryParam ("filePath"))
        {
            rs.setJson (400, makeErrorResponse (400, "Missing filePath parameter"));
            return;
        }
        const auto path = rq.queryParam ("filePath");
        const int limit = limitParam (rq, 10);
        handleOnMessageThread (rs, [engine, path, limit] { return ok (localListToJson (similarList (*engine, path, limit))); });
    });
}
} // namespace remote
