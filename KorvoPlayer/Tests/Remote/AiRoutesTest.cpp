// The recommendation routes over loopback with a fake engine (cache, collector and local lists
// under the test's control) and the rig's real library and engine.
#include "RemoteRig.h"
#include "AI/AIRecommendationEngine.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace remotetest;

namespace airoutestest
{
// Holds flags in place of cached data. A test raises a flag to make the cache look filled, and the
// counters tell it whether a route dropped the entry.
struct FakeCache : RecommendationCache
{
    bool profileStored = false;
    AIRecommendationResult stored;
    bool recommendationsStored = false;
    int profileInvalidations = 0, recommendationInvalidations = 0;

    bool hasCachedProfile() const override { return profileStored; }
    bool hasCachedRecommendations() const override { return recommendationsStored; }
    AIUserProfile getCachedProfile() const override
    {
        AIUserProfile p;
        p.listenerType = "Night Owl";
        p.coreGenres = { "jazz" };
        return p;
    }
    AIRecommendationResult getCachedRecommendations() const override { return stored; }
    // Clearing the flag matters as much as counting: a route that looks again after the
    // invalidation finds no profile and can answer "not_generated".
    void invalidateProfile() override { ++profileInvalidations; profileStored = false; }
    void invalidateRecommendations() override { ++recommendationInvalidations; recommendationsStored = false; }
};

struct FakeCollector : ListeningSignalCollector
{
    // Mutable because the const override below records into it.
    mutable std::vector<int> askedDays;
    int getSignalCount() const override { return 12; }
    BehavioralProfile computeProfileForDays (int days) const override
    {
        askedDays.push_back (days);
        BehavioralProfile p;
        p.totalSignals = 12;
        p.overallCompletionRate = 0.75;
        p.overallSkipRate = 0.25;
        p.avgSessionLength = 4;
        p.mostSkippedGenres = { "metal" };
        return p;
    }
    juce::String buildBehavioralSummary (int days) const override { return "summary of " + juce::String (days); }
};

// Answers every strategy with `limit` tracks, recording the limit asked.
struct FakeLocal : LocalRecommendationEngine
{
    // Grows with each strategy call, so a test clears it before a request whose limits it wants to
    // see alone.
    std::vector<int> limits;
    // Paths are built from the strategy's key and the index, so they differ between lists: "hot"
    // with a limit of 2 gives /m/hot0.flac and /m/hot1.flac.
    LocalRecommendationList make (const char* key, int limit)
    {
        limits.push_back (limit);
        auto list = makeList (key);
        for (int i = 0; i < limit; ++i)
        {
            LocalRecommendedTrack t;
            t.filePath = "/m/" + juce::String (key) + juce::String (i) + ".flac";
            t.title = "T" + juce::String (i);
            list.tracks.push_back (t);
        }
        return list;
    }
    LocalRecommendationList getHotTracks (int n) override { return make ("hot", n); }
    LocalRecommendationList getDiscoveryTracks (int n) override { return make ("discovery", n); }
    LocalRecommendationList getForgottenGems (int n) override { return make ("gems", n); }
    LocalRecommendationList getMoodTracks (int n) override { return make ("mood", n); }
    LocalRecommendationList getFreshPicks (int n) override { return make ("fresh", n); }
};

// A generation request is queued (busy) until the test lets it finish.
struct FakeEngine : AIRecommendationEngine
{
    // Puts the fakes in the base class's own pointers, so code that goes through the engine
    // reaches them without knowing of it.
    FakeEngine()
    {
        cache = std::make_unique<FakeCache>();
        signalCollector = std::make_unique<FakeCollector>();
        localEngine = std::make_unique<FakeLocal>();
    }
    // The static casts here and below hold as long as the constructor's fakes stay in place. A
    // test that put another object into these pointers must not call them.
    FakeCache& fakeCache() { return static_cast<FakeCache&> (*cache); }
    FakeLocal& fakeLocal() { return static_cast<FakeLocal&> (*localEngine); }

    // One entry per request that reached the engine, with its fields joined by "|". Requests
    // refused by the route leave no entry.
    juce::StringArray asked;
    // The completion is never called and the flag stays raised, so the engine looks busy until a
    // test lowers requestInProgress itself.
    void generateProfile (const juce::String& title, const juce::String& artist, Completion, Progress) override
    {
        asked.add ("profile|" + title + "|" + artist);
        requestInProgress = true;
    }
    void generateRecommendations (const juce::String& a, const juce::String& b, const juce::String& request, Completion, Progress) override
    {
        asked.add ("recommendations|" + a + "|" + b + "|" + request);
        requestInProgress = true;
    }
};

// Builds one section from artist and category pairs. An empty list still gives that section, with
// no tracks in it, which is a different case from having no cached result.
AIRecommendationResult picks (std::initializer_list<std::pair<const char*, const char*>> artistAndCategory)
{
    AIRecommendationResult r;
    r.sections.push_back ({});
    for (const auto& [artist, category] : artistAndCategory)
    {
        AIRecommendedTrack t;
        t.artist = artist;
        t.category = category;
        r.sections.back().tracks.push_back (t);
    }
    return r;
}

// Connects the fake engine to the rig's server and library. The engine is declared before the rig,
// so it is built first and destroyed last, and the server's pointer to it stays valid for the
// whole life of the server.
struct AiRig
{
    AiRig()
    {
        // The library and the engine pointer are set before the server starts, so the first
        // request already finds both.
        engine.localEngine->library = rig.library.get();
        rig.server.aiEngine = &engine;
        rig.server.start (0);
    }
    FakeEngine engine;
    RemoteRig rig { false };
    int port() const { return rig.port(); }
};

TEST (AiRoutes, NotRoutesWithoutAnEngine)
{
    // A plain rig whose aiEngine is left alone, unlike AiRig.
    RemoteRig rig;
    for (const auto* target : { "/api/v1/ai/status", "/api/v1/ai/local", "/api/v1/ai/local/similar?filePath=x" })
    {
        const auto r = get (rig.port(), target);
        EXPECT_EQ (r.status, 404) << target;
        // The empty body tells this 404 from the one of the play route, which carries the message
        // "Track not found".
        EXPECT_TRUE (r.body.empty()) << target;
    }
}

TEST (AiRoutes, ForceAndDaysParametersAndTheCacheRoutes)
{
    AiRig ai;
    auto& cache = ai.engine.fakeCache();

    struct ForceCase { const char* query; int invalidations; const char* status; };
    // Only "1" and lower-case "true" force a new profile. "yes" and "TRUE" are ignored and the
    // cached profile is served.
    const ForceCase forces[] = {
        { "", 0, "" }, { "?force=yes", 0, "" }, { "?force=TRUE", 0, "" }, { "?force=1", 1, "not_generated" }, { "?force=true", 1, "not_generated" },
    };
    for (const auto& f : forces)
    {
        // Set again in each round, because a forced round clears the flag and the next one would
        // otherwise start with an empty cache.
        cache.profileStored = true;
        cache.profileInvalidations = 0;
        const auto r = get (ai.port(), std::string ("/api/v1/ai/profile") + f.query);
        EXPECT_EQ (r.status, 200);
        EXPECT_EQ (cache.profileInvalidations, f.invalidations) << f.query;
        // A forced GET drops the cache but starts no generation, so it reports a status in place
        // of a profile.
        if (f.invalidations > 0)
            EXPECT_EQ (r.data()["status"].toString(), f.status) << f.query;
        else
            EXPECT_EQ (r.data()["listener_type"].toString(), "Night Owl") << f.query;
    }
    cache.recommendationsStored = true;
    EXPECT_EQ (get (ai.port(), "/api/v1/ai/recommendations?force=true").data()["status"].toString(), "not_generated");
    EXPECT_EQ (cache.recommendationInvalidations, 1);

    struct DaysCase { const char* query; int days; };
    // A value outside 1 to 365, or one that is no number, falls back to 7 and is not clamped: 400
    // gives 7, not 365. The upper bound itself is accepted.
    const DaysCase days[] = { { "", 7 }, { "?days=0", 7 }, { "?days=400", 7 }, { "?days=-3", 7 }, { "?days=abc", 7 }, { "?days=30", 30 }, { "?days=365", 365 } };
    for (const auto& d : days)
    {
        const auto r = get (ai.port(), std::string ("/api/v1/ai/signals") + d.query);
        EXPECT_EQ ((int) r.data()["days"], d.days) << d.query;
        // The fake writes the days it was given into the summary, so this shows that the collector
        // got the corrected number and not just that the answer repeats it.
        EXPECT_EQ (r.data()["summary"].toString(), "summary of " + juce::String (d.days)) << d.query;
    }
    const auto profile = get (ai.port(), "/api/v1/ai/signals/profile?days=14").data();
    EXPECT_EQ ((int) profile["total_signals"], 12);
    EXPECT_EQ (juce::JSON::toString (profile["most_skipped_genres"], true), juce::String (R"(["metal"])"));

    // Both flags were cleared by the forced reads above and must be up again, or the check that
    // one call clears both would prove nothing.
    cache.profileStored = cache.recommendationsStored = true;
    const auto invalidate = send (ai.port(), "POST", "/api/v1/ai/cache/invalidate");
    EXPECT_EQ (invalidate.data()["message"].toString(), "All AI caches invalidated");
    EXPECT_FALSE (cache.profileStored || cache.recommendationsStored);
    const auto status = get (ai.port(), "/api/v1/ai/cache").data();
    EXPECT_FALSE ((bool) status["profile"]["exists"]);
    // A cache that holds nothing counts as expired as well as not existing.
    EXPECT_TRUE ((bool) status["recommendations"]["expired"]);
}

TEST (AiRoutes, SecondGenerationWhileOneRunsIsRefusedWith409)
{
    AiRig ai;
    // The fake raises its busy flag during this call and does not lower it, so the requests that
    // follow meet a running generation.
    const auto first = send (ai.port(), "POST", "/api/v1/ai/recommendations", R"({"title":"T","artist":"A","request":"calm"})");
    EXPECT_EQ (first.status, 200);
    EXPECT_EQ (first.data()["status"].toString(), "started");
    const auto second = send (ai.port(), "POST", "/api/v1/ai/recommendations", "{}");
    EXPECT_EQ (second.status, 409);
    EXPECT_EQ (second.message(), "Another AI request is in progress");
    // Both kinds of generation share one busy flag: a running recommendation request also blocks a
    // profile request.
    EXPECT_EQ (send (ai.port(), "POST", "/api/v1/ai/profile").status, 409);
    EXPECT_TRUE ((bool) get (ai.port(), "/api/v1/ai/status").data()["busy"]);

    // Plays the part of the completion that the fake never calls. Without it each POST below would
    // get 409.
    ai.engine.requestInProgress = false;
    for (const auto* body : { "", "not json", "[1,2]" })
    {
        EXPECT_EQ (send (ai.port(), "POST", "/api/v1/ai/profile", body).status, 200) << body;
        ai.engine.requestInProgress = false; // the fake's request ends
    }
    // Exactly four entries: the first request and the three bodies of the loop. The two requests
    // answered with 409 are absent, so they were turned away before the engine was called.
    EXPECT_EQ (ai.engine.asked.joinIntoString (";"), "recommendations|T|A|calm;profile||;profile||;profile||")
        << "a body that is not an object starts with empty fields";
}

TEST (AiRoutes, StatusReportsDiversityOfTheCachedPicks)
{
    AiRig ai;
    auto& cache = ai.engine.fakeCache();
    struct Case { const char* what; bool stored; AIRecommendationResult result; double diversity; };
    // Diversity runs from 0 to 1 in these rows. A single pick counts as fully diverse, and four
    // different artists in one category reach 0.6, so the single category costs the rest. "Ann"
    // and "ANN" must count as one artist, or that row would not be 0.
    const Case cases[] = {
        { "none cached", false, {}, 0.0 },
        { "one pick", true, picks ({ { "A", "x" } }), 1.0 },
        { "four artists one category", true, picks ({ { "A", "c" }, { "B", "c" }, { "C", "c" }, { "D", "c" } }), 0.6 },
        { "one artist in two cases", true, picks ({ { "Ann", "c" }, { "ANN", "c" } }), 0.0 },
        { "cached but empty", true, picks ({}), 0.0 },
    };
    for (const auto& c : cases)
    {
        // The flag and the result are set together, since the fake returns its stored result
        // whatever the flag says.
        cache.recommendationsStored = c.stored;
        cache.stored = c.result;
        const auto data = get (ai.port(), "/api/v1/ai/status").data();
        EXPECT_NEAR ((double) data["recommendation_diversity"], c.diversity, 1e-9) << c.what;
        EXPECT_EQ ((int) data["signal_count"], 12);
        EXPECT_TRUE ((bool) data["local_engine_ready"]);
        EXPECT_TRUE (data["cache"].isObject());
    }
}

TEST (AiRoutes, PlayByIdLeavesAOneTrackPlaybackList)
{
    AiRig ai;
    struct Case { std::string body; int status; };
    // No id, a body that is not JSON, malformed or unknown ids, and a well-formed id of a file
    // that is not in the library all get the same 404 and message.
    const Case cases[] = {
        { "{}", 404 }, { "garbage", 404 }, { R"({"track_id":"zz"})", 404 }, { R"({"track_id":"0"})", 404 },
        { R"({"track_id":")" + remote::trackId ("/no/such/file.flac").toStdString() + "\"}", 404 },
    };
    for (const auto& c : cases)
    {
        const auto r = send (ai.port(), "POST", "/api/v1/ai/play", c.body);
        EXPECT_EQ (r.status, c.status) << c.body;
        EXPECT_EQ (r.message(), "Track not found") << c.body;
    }
    // The raw string ends after the opening quote of the id, so the closing quote and brace are
    // added by the ordinary literal at the end.
    const auto r = send (ai.port(), "POST", "/api/v1/ai/play", R"({"track_id":")" + ai.rig.idOf (1).toStdString() + "\"}");
    ASSERT_EQ (r.status, 200) << r.body;
    EXPECT_EQ (r.data()["title"].toString(), "Song B");
    EXPECT_EQ (r.data()["status"].toString(), "playing");
    // Asserted before the list is indexed. The size of 1 also shows that playing by id does not
    // bring the rest of the library into the playback list.
    ASSERT_EQ (ai.rig.rig.engine.playbackFiles.size(), 1);
    EXPECT_EQ (ai.rig.rig.engine.playbackFiles[0].filePath, ai.rig.files[1].getFullPathName());
}

TEST (AiRoutes, LocalListsTakeTheirLimitsAndOnlySingleListsCarryIds)
{
    AiRig ai;
    auto& local = ai.engine.fakeLocal();
    struct Case { const char* target; int limit; bool combined; };
    // The combined route defaults to 8 tracks per list and the single ones to 10. Limits outside 1
    // to 50 take the default and are not clamped: 51 gives 8 and 0 gives 10, while 50 passes
    // through.
    const Case cases[] = {
        { "/api/v1/ai/local", 8, true }, { "/api/v1/ai/local?limit=51", 8, true }, { "/api/v1/ai/local?limit=3", 3, true },
        { "/api/v1/ai/local/hot", 10, false }, { "/api/v1/ai/local/gems?limit=0", 10, false }, { "/api/v1/ai/local/mood?limit=50", 50, false },
        { "/api/v1/ai/local/fresh?limit=x7", 10, false }, { "/api/v1/ai/local/discovery?limit=2", 2, false },
    };
    for (const auto& c : cases)
    {
        local.limits.clear();
        const auto data = get (ai.port(), c.target).data();
        // Without this an unanswered route would pass, because the loop below would have nothing
        // to check.
        ASSERT_FALSE (local.limits.empty()) << c.target;
        for (auto l : local.limits)
            EXPECT_EQ (l, c.limit) << c.target;
        if (c.combined)
        {
            // One call for each of the five strategies. The properties keep their order in the
            // JSON, and "hot" must come first.
            EXPECT_EQ (local.limits.size(), 5u);
            EXPECT_EQ (data.getDynamicObject()->getProperties().getName (0).toString(), "hot");
            EXPECT_FALSE (data["mood"]["tracks"][0].hasProperty ("id")) << c.target;
        }
        else
        {
            // The id has to be the one computed from the track's own path, so that a client can
            // hand it to a route that looks tracks up by id. It is also the first property of the
            // track.
            const auto& track = data["tracks"][0];
            EXPECT_EQ (track["id"].toString(), remote::trackId (track["filePath"].toString())) << c.target;
            EXPECT_EQ (track.getDynamicObject()->getProperties().getName (0).toString(), "id");
        }
    }
}

TEST (AiRoutes, SimilarTracksScoreCapAndExcludeTheSeed)
{
    AiRig ai;
    auto& rig = ai.rig;
    // More tracks of one artist and genre than the cap allows, and a seed with only an artist.
    juce::Array<MusicFile> more;
    // Tracks 0 to 2 are "Artist One" in "Rock". Tracks 3 to 5 are "Solo" with no genre. Mood,
    // tempo and key are emptied on all six, so between them only genre and artist can match.
    for (int i = 0; i < 6; ++i)
    {
        MusicFile m = korvotest::trackFor (rig.files[0]);
        m.filePath = rig.dir.file ("Music/extra" + juce::String (i) + ".wav").getFullPathName();
        m.title = "Extra " + juce::String (i);
        m.artist = i < 3 ? "Artist One" : "Solo";
        m.genre = i < 3 ? "Rock" : "";
        m.mood = m.bpm = m.musicalKey = {};
        more.add (m);
    }
    rig.library->commitTrackWrites ("test", more, {});
    rig.library->rebuildSummaries();

    // A missing parameter is an error, but an empty one is a valid question with an empty list as
    // its answer.
    const auto missing = get (ai.port(), "/api/v1/ai/local/similar");
    EXPECT_EQ (missing.status, 400);
    EXPECT_EQ (missing.message(), "Missing filePath parameter");

    const auto empty = get (ai.port(), "/api/v1/ai/local/similar?filePath=").data();
    EXPECT_EQ (empty["strategy"].toString(), "similar");
    EXPECT_EQ (empty["title"].toString(), juce::translate ("SimilarVibes"));
    EXPECT_EQ (empty["tracks"].size(), 0);

    const auto seed = rig.files[0].getFullPathName();
    // A limit of 50 is far above what two per artist leaves here, so the cut cannot hide a cap
    // that fails. The path is escaped because it travels in a query string.
    const auto list = get (ai.port(), "/api/v1/ai/local/similar?limit=50&filePath=" + juce::URL::addEscapeChars (seed, true).toStdString()).data();
    std::map<juce::String, int> perArtist;
    for (const auto& t : *list["tracks"].getArray())
    {
        EXPECT_NE (t["filePath"].toString(), seed) << "the seed is never its own neighbour";
        // Counted in lower case, so that two spellings of one artist's name cannot slip past the
        // check as two artists.
        ++perArtist[t["artist"].toString().toLowerCase()];
        EXPECT_EQ (t["reason"].toString(), juce::translate ("SharesTheSoundOf") + " Song A");
        // Scores are spread over 0.35 to 0.92. The small margin allows for rounding at both ends.
        EXPECT_GE ((double) t["score"], 0.35 - 1e-9);
        EXPECT_LE ((double) t["score"], 0.92 + 1e-9);
    }
    EXPECT_EQ (perArtist["artist one"], 2) << "at most two per artist";

    // Nothing but the artist in common: every candidate scores alike and lands mid-range.
    const auto solo = get (ai.port(), "/api/v1/ai/local/similar?filePath=" + juce::URL::addEscapeChars (more[3].filePath, true).toStdString()).data();
    // Tracks 4 and 5 are the other "Solo" ones. With equal scores there is no spread to normalise,
    // and each gets the middle of the range: (0.35 + 0.92) / 2 = 0.635.
    ASSERT_EQ (solo["tracks"].size(), 2) << juce::JSON::toString (solo);
    for (const auto& t : *solo["tracks"].getArray())
        EXPECT_NEAR ((double) t["score"], 0.635, 1e-9);
}

// The route loads only a few fields of each genre track and full records for the kept ones; its
// list must be what scoring the full records gives: the same shuffle (seeded), scores normalised
// over every candidate, the artist's track outside the genre appended, the cap, then the cut.
TEST (AiRoutes, SimilarTracksMatchScoringTheFullRecords)
{
    AiRig ai;
    auto& library = *ai.rig.library;
    // "ROCK" equals the seed's "Rock" when case is ignored. "rock; Pop" does not as a whole
    // string, so the reference gives such a track no genre points.
    const char* const spellings[] = { "Rock", "ROCK", "rock; Pop", "Jazz" };
    juce::Array<MusicFile> tracks;
    for (int i = 0; i < 400; ++i)
    {
        MusicFile m;
        m.filePath = ai.rig.dir.file ("Gen/t" + juce::String (i) + ".flac").getFullPathName();
        m.fileName = "t" + juce::String (i) + ".flac";
        m.title = "Title " + juce::String (i);
        m.album = "Album " + juce::String (i % 40);
        m.artist = "Artist " + juce::String (i % 15);
        m.genre = spellings[i % 4];
        m.mood = i % 3 ? "calm" : "Energetic";
        m.musicalKey = i % 2 ? "C" : "Am";
        m.bpm = juce::String (100 + i % 4);
        m.format = "FLAC";
        m.coverArtCacheKey = juce::String (i * 31);
        m.duration = 100.0 + i;
        m.playCount = i % 7;
        // Hits tracks 3, 18, 33 and so on up to 393, which is 27 tracks of "Artist 3". The "x"
        // values match nothing in the seed, so those left in the genre score 0.5 for genre and 0.2
        // for artist.
        if (i % 15 == 3) // the seed's artist: all in the genre but for one, and unlike the seed
        {
            m.genre = "Rock";
            m.mood = m.musicalKey = m.bpm = "x";
        }
        tracks.add (m);
    }
    // The references to the seed and the outside track point into the array, so nothing may be
    // added to it after this line.
    auto& seed = tracks.getReference (3);
    seed.mood = "calm";
    seed.musicalKey = "C";
    seed.bpm = "101";
    // Scores 0.3 + 0.2 + 0.1 + 0.2 = 0.8 without any genre points, more than the 0.7 of the
    // artist's tracks inside the genre. The other letter case of mood and key shows that they are
    // compared without regard to case.
    auto& outside = tracks.getReference (18); // same artist, another genre, the seed's sound
    outside.genre = "Jazz";
    outside.mood = "CALM";
    outside.musicalKey = "c";
    outside.bpm = "101";
    library.commitTrackWrites ("test", tracks, {});

    // Computes the expected list the slow way, from full records. Its steps must stay in the same
    // order as the route's, since the shuffle, the normalising, the cap and the cut each depend on
    // what came before.
    const auto reference = [&] (juce::int64 randomSeed, int limit)
    {
        auto genre = library.getTracksByGenre (seed.genre, TrackSortMode::Default);
        // A generator of its own with the same seed, so it draws the same numbers as the engine's.
        // Loop direction and bounds matter too: another way of shuffling would use the same draws
        // for other swaps.
        juce::Random random (randomSeed);
        for (int i = genre.size() - 1; i >= 1; --i)
            genre.swap (i, random.nextInt (i + 1));
        auto candidates = genre;
        // The artist's tracks are appended after the shuffle and keep the library's order. Those
        // already in the genre list are skipped, or they would be scored twice and could fill the
        // cap with one track. The limit of 30 is enough for the artist's 27.
        for (const auto& f : library.getTracksByArtist (seed.artist, TrackSortMode::Default, 30))
            if (! std::any_of (genre.begin(), genre.end(), [&] (const MusicFile& g) { return g.filePath == f.filePath; }))
                candidates.add (f);
        // Two empty values do not count as alike, so tracks without a mood or key gain nothing
        // from that.
        const auto same = [] (const juce::String& a, const juce::String& b) { return a.isNotEmpty() && a.equalsIgnoreCase (b); };
        std::vector<LocalRecommendedTrack> scored;
        for (const auto& c : candidates)
            if (c.filePath != seed.filePath)
            {
                auto t = LocalRecommendationEngine::fromMusicFile (c, "similar");
                t.score = (same (seed.genre, c.genre) ? 0.5 : 0.0) + (same (seed.mood, c.mood) ? 0.3 : 0.0)
                          + (same (seed.musicalKey, c.musicalKey) ? 0.2 : 0.0) + (same (seed.bpm, c.bpm) ? 0.1 : 0.0)
                          + (seed.artist.equalsIgnoreCase (c.artist) ? 0.2 : 0.0);
                scored.push_back (t);
            }
        // Has to come before the cap and the cut: the lowest and highest scores of the whole
        // candidate list set the scale, and a shorter list could shift every score.
        LocalRecommendationEngine::normalizeScores (scored, 0.35, 0.92);
        // Many tracks tie, and a stable sort leaves ties in shuffled order. That is how the random
        // seed shows in the result, and an unstable sort could keep other tracks under the cap.
        std::stable_sort (scored.begin(), scored.end(), [] (const auto& a, const auto& b) { return a.score > b.score; });
        LocalRecommendationEngine::applyArtistDiversityCap (scored);
        // Taking the smaller number keeps resize from padding a short list with empty tracks.
        scored.resize (juce::jmin (scored.size(), (size_t) limit));
        return scored;
    };

    struct Case { juce::int64 randomSeed; int limit; };
    // Two seeds with room for the full capped list, and one where the cut to 5 applies.
    for (const auto& c : { Case { 7, 50 }, Case { 12345, 50 }, Case { 99, 5 } })
    {
        // Set anew before each request, because the generator's state moves on with every draw and
        // the reference starts from a fresh seed.
        ai.engine.localEngine->random.setSeed (c.randomSeed);
        const auto list = get (ai.port(), "/api/v1/ai/local/similar?limit=" + std::to_string (c.limit) + "&filePath="
                                              + juce::URL::addEscapeChars (seed.filePath, true).toStdString()).data();
        const auto expected = reference (c.randomSeed, c.limit);
        // Stops here on a different length, since the loop below reads both lists by the same
        // index.
        ASSERT_EQ (list["tracks"].size(), (int) expected.size()) << c.randomSeed;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const auto& got = list["tracks"][(int) i];
            const auto& want = expected[i];
            EXPECT_EQ (got["filePath"].toString(), want.filePath) << c.randomSeed << " #" << i;
            EXPECT_NEAR ((double) got["score"], want.score, 1e-12) << want.filePath;
            // These fields are not needed for scoring, so they show that the kept tracks were
            // filled from their full records.
            for (const auto& [key, value] : { std::pair { "title", want.title }, { "artist", want.artist }, { "album", want.album },
                                              { "genre", want.genre }, { "format", want.format }, { "coverKey", want.coverKey } })
                EXPECT_EQ (got[key].toString(), value) << key << " of " << want.filePath;
            EXPECT_EQ ((double) got["duration"], want.duration) << want.filePath;
            EXPECT_EQ ((int) got["playCount"], want.playCount) << want.filePath;
            EXPECT_EQ (got["reason"].toString(), juce::translate ("SharesTheSoundOf") + " " + seed.title);
        }
        // Not asked of the limit of 5, where better matches may push the track past the cut.
        if (c.limit == 50)
            EXPECT_TRUE (std::any_of (list["tracks"].getArray()->begin(), list["tracks"].getArray()->end(),
                                      [&] (const juce::var& t) { return t["filePath"].toString() == outside.filePath; }))
                << "the artist's closest track comes from outside the genre";
    }
}
} // namespace airoutestest
