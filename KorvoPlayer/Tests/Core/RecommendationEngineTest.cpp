// The recommendation engine against a loopback model service and a real library.db: the
// profile and playlist road, track resolution, rerank, the cache and every failure.
#include "AI/AIRecommendationEngine.h"
#include "Audio/StreamServer.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Remote/ApiEnvelope.h"
#include "Support/LlmTestKit.h"
#include "Utils/HttpClient.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using korvotest::StreamRoute;
using korvotest::StreamServer;

namespace recenginetest
{
// Has its own constant because tests look for this exact text: in the Authorization header, where
// it must appear, and in error texts and the cache file, where it must not.
const juce::String recsKey = "sk-korvo-RECS-5e1d7b33a0";

// The file name is taken from the path, so a track made with an empty title still carries
// searchable words: "/m/Flamenco Sketches.flac" gives "Flamenco Sketches.flac". TitleMatchingRules
// depends on that.
MusicFile libTrack (const char* path, const char* title, const char* artist, const char* album, const char* genre = "Jazz")
{
    MusicFile f;
    f.filePath = path;
    f.fileName = juce::File (path).getFileName();
    f.title = title;
    f.artist = artist;
    f.album = album;
    f.genre = genre;
    f.format = "FLAC";
    f.duration = 300.0;
    f.dateAdded = 1700000000;
    return f;
}

// With finished set to false, both the finish_reason event and the [DONE] line are left out, so
// the text arrives whole but the stream has no proper end. That is how the "stream cut midway"
// case is made.
StreamRoute sseReply (const juce::String& reply, bool finished = true)
{
    juce::String events;
    // Two pieces, as a service streams them.
    const int half = reply.length() / 2;
    // JSON::toString quotes the piece and escapes its line breaks. A raw newline from the fenced
    // replies would otherwise split the data line and break the event.
    for (const auto& piece : { reply.substring (0, half), reply.substring (half) })
        events << "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":" << juce::JSON::toString (piece) << "}}]}\n\n";
    if (finished)
        events << "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    return korvotest::sseRoute (events);
}

// One reply that reads as a profile and as a playlist, so that a chained request needs one route.
juce::String profileAndPicks (const juce::String& picks)
{
    // The picks go in unquoted, so they must already be JSON array text. The profile reader takes
    // listener_type and the fields around it, the playlist reader takes theme and recommendations,
    // and each passes over what belongs to the other.
    return "Here you go:\n```json\n{\"listener_type\":\"The Night Owl\",\"summary\":\"s\",\"taste_profile\":{\"core_genres\":[\"jazz\"]},"
           "\"theme\":\"After Hours\",\"recommendations\":" + picks + "}\n```";
}

// The completions fill this as a plain list { true, ok, type, text, error }, so the order of the
// fields matters: swapping done and success would still compile. A type of -1 means that no
// completion has run.
struct RecOutcome
{
    bool done = false, success = false;
    int type = -1;
    juce::String text, error;
};

// Members are destroyed in reverse order, so the engine goes before the server, the history and
// the library it was given pointers to. Keep it declared after them.
struct RecRig
{
    korvotest::TempDir dir;
    MusicLibrary library;
    PlaybackHistory history;
    StreamServer server;
    std::unique_ptr<AIRecommendationEngine> engine;
    juce::String url;

    RecRig()
    {
        // The tracks are written through the database object itself, so the summaries are rebuilt
        // by hand before the engine is attached. Two albums by two artists let a pick share artist
        // and album with a file and still be a different song.
        EXPECT_TRUE (library.openDatabase (dir.file ("library.db")));
        EXPECT_TRUE (library.database->upsertTracks ({
            libTrack ("/m/a1.flac", "Blue Train", "John C", "Blue Train"),
            libTrack ("/m/a2.flac", "Moment's Notice", "John C", "Blue Train"),
            libTrack ("/m/b1.flac", "So What", "Miles D", "Kind of Blue"),
            libTrack ("/m/Flamenco Sketches.flac", "", "Miles D", "Kind of Blue"),
        }));
        library.rebuildSummaries();
        history.setDatabase (library.database.get());
        EXPECT_TRUE (server.start());
        // Asked for after start(), and kept in a member so that a test can point the engine
        // elsewhere later.
        url = server.url ("/v1");
        makeEngine();
    }

    // Also called a second time by the read-only test: the new engine gets the same cache folder,
    // so it works on what the previous one stored there.
    void makeEngine()
    {
        engine = std::make_unique<AIRecommendationEngine>();
        // Both folder overrides are set before the library is attached and before a request is
        // made, which keeps the engine's files inside the temporary folder.
        engine->cache->folderOverride = dir.file ("cache");
        engine->signalCollector->folderOverride = dir.file ("signals");
        // Captures the rig and not a copy of the address, so url is read when the engine asks for
        // its settings. The "service down" case changes url after construction and relies on this.
        engine->configSource = [this] { return AIRecommendationEngine::ApiConfig { url, recsKey, "test-model", "openai" }; };
        engine->attachLibrary (&library, &history);
    }

    // Starts one request and pumps the message loop until its completion has run. If the wait runs
    // out, the check fails and the untouched outcome comes back, with success false and type -1.
    RecOutcome run (std::function<void (AIRecommendationEngine::Completion)> start)
    {
        // Shared with the callback, because a completion that arrives after the wait has ended
        // would otherwise write into a dead stack frame.
        auto outcome = std::make_shared<RecOutcome>();
        start ([outcome] (int type, const juce::String& text, bool ok, const juce::String& error)
        {
            *outcome = { true, ok, type, text, error };
        });
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([outcome] { return outcome->done; }, 20000));
        return *outcome;
    }

    // The playing song is the same in each call. An empty request may be answered from the cache,
    // while a text in it makes the engine ask the service.
    RecOutcome recommend (const juce::String& request = {})
    {
        return run ([this, request] (auto done) { engine->generateRecommendations ("So What", "Miles D", request, done, {}); });
    }
};

AIRecommendedTrack aiPick (const char* title, const char* artist, double confidence, const char* category = "", const char* album = "")
{
    // The id, the path and the matched flag stay at their defaults, so a pick starts out
    // unresolved and has to be found by its texts.
    AIRecommendedTrack t;
    t.title = title;
    t.artist = artist;
    t.confidence = confidence;
    t.category = category;
    t.album = album;
    return t;
}

juce::String sectionTitles (const AIRecommendationSection& s)
{
    // The order of the tracks is kept, since the rerank cases compare exactly that: "A1,B1,A2"
    // differs from "A1,A2,B1".
    juce::StringArray out;
    for (const auto& t : s.tracks)
        out.add (t.title);
    return out.joinIntoString (",");
}

// Drops the capabilities that let root write into read-only folders, for this thread and the
// threads it starts from now on, and gives them back on destruction.
struct NoDacOverride
{
    // A pid of 0 means the calling thread. Version 3 of the interface spreads 64 capability bits
    // over two 32-bit words, hence the arrays of two; with a single element the kernel would write
    // past the end.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2] {};
    NoDacOverride()
    {
        syscall (SYS_capget, &header, saved);
        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        // Clears the bits in the effective set and leaves the permitted set alone, because a
        // thread may raise again only what it is still permitted. Both capabilities have numbers
        // below 32, so the first word holds them.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall (SYS_capset, &header, reduced);
    }
    // Changes just the thread that runs it. A worker started in the meantime has inherited the
    // reduced set and keeps it.
    ~NoDacOverride() { syscall (SYS_capset, &header, saved); }
};
} // namespace recenginetest

using namespace recenginetest;

// No profile is stored at the start, so one call has to make two requests, the profile first and
// the playlist after it. Both hit the same route and get the same reply.
TEST (RecommendationEngine, ProfileThenPlaylistResolvesTheMatchingFilesOnly)
{
    RecRig rig;
    const auto picks = "[{\"track_id\":\"" + remote::trackId ("/m/b1.flac") + "\",\"title\":\"Wrong title\",\"artist\":\"Miles D\",\"confidence\":0.9},"
                       "{\"title\":\"Moment\",\"artist\":\"John C\",\"confidence\":0.8,\"category\":\"surprise\"},"
                       "{\"title\":\"Lazy Bird\",\"artist\":\"John C\",\"album\":\"Blue Train\",\"confidence\":0.7},"
                       "{\"title\":\"Flamenco Sketches\",\"artist\":\"Miles D\",\"confidence\":0.6}]";
    rig.server.setRoute ("/v1/chat/completions", sseReply (profileAndPicks (picks)));

    // Does by hand what rig.run does, because the in-progress flag has to be looked at between the
    // call and the message loop.
    auto outcome = std::make_shared<RecOutcome>();
    rig.engine->generateRecommendations ("So What", "Miles D", {}, [outcome] (int type, const juce::String& text, bool ok, const juce::String& error)
    {
        *outcome = { true, ok, type, text, error };
    }, {});
    EXPECT_TRUE (rig.engine->requestInProgress.load()); // the chained profile request runs
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([outcome] { return outcome->done; }, 20000));
    EXPECT_TRUE (outcome->success) << outcome->error;
    EXPECT_EQ (outcome->type, AIRecommendationEngine::Recommendations);
    EXPECT_TRUE (outcome->text.contains ("After Hours")); // the raw reply
    EXPECT_FALSE (rig.engine->requestInProgress.load());
    EXPECT_EQ (rig.engine->currentProfile.listenerType, "The Night Owl");

    const auto sent = rig.server.requests();
    // Exactly two, in this order: the wording looked for below tells the profile prompt from the
    // playlist prompt.
    ASSERT_EQ (sent.size(), 2u);
    const auto first = juce::JSON::parse (sent[0].body.toString()), second = juce::JSON::parse (sent[1].body.toString());
    EXPECT_TRUE (juce::JSON::toString (first).contains ("music psychologist"));
    EXPECT_TRUE (juce::JSON::toString (second).contains ("world-class music curator"));
    EXPECT_TRUE (juce::JSON::toString (second).contains (remote::trackId ("/m/a2.flac"))); // the candidate pool
    // The test server's request headers are looked up by lower-case name.
    EXPECT_EQ (sent[1].headers["authorization"], "Bearer " + recsKey);

    // Stored, then read back by path: by id (title ignored), by title containment, and neither
    // another song of the album nor a file without a title.
    const auto result = rig.engine->getCachedRecommendations();
    ASSERT_EQ (result.sections.size(), 1u);
    // Keyed by title, so the checks don't depend on the order the rerank leaves. An unresolved
    // track reads "-", while a title missing from the result would give an empty string and fail
    // either kind of check.
    std::map<juce::String, juce::String> resolved;
    for (const auto& t : result.sections[0].tracks)
        resolved[t.title] = t.matched ? t.filePath : juce::String ("-");
    EXPECT_EQ (resolved["Wrong title"], "/m/b1.flac");
    EXPECT_EQ (resolved["Moment"], "/m/a2.flac");
    EXPECT_EQ (resolved["Lazy Bird"], "-");
    EXPECT_EQ (resolved["Flamenco Sketches"], "-");
    // The file is written from the engine's result, and the key used for the request must not
    // travel into it.
    EXPECT_FALSE (rig.dir.file ("cache/recommendations.json").loadFileAsString().contains (recsKey));

    // Cached and usable: served at once, without another request.
    const auto again = rig.recommend();
    EXPECT_TRUE (again.success);
    // The count is still the two from the first call, which proves that the answer came from the
    // cache.
    EXPECT_EQ (rig.server.requests().size(), 2u);
}

TEST (RecommendationEngine, TitleMatchingRules)
{
    // The rig's server gets no route here: the matching is called directly, on picks made by hand.
    RecRig rig;
    juce::Array<MusicFile> found;
    // Checks the premise of the last case. If the search did not offer the untitled file, that
    // case would pass without testing anything.
    rig.library.searchTracks ("Miles D Flamenco Sketches", 30, found);
    // The untitled file is among the candidates (found by its file name): it must still not
    // take the pick.
    bool untitledOffered = false;
    for (const auto& f : found)
        untitledOffered = untitledOffered || f.title.isEmpty();
    ASSERT_TRUE (untitledOffered);

    // An empty expected path means that the pick must stay unmatched. The flag and the path are
    // both checked against this one field.
    struct Case { const char* what; AIRecommendedTrack pick; const char* expected; };
    // Texts are compared in normalised form: "john c." becomes "john c", and "Moment" is contained
    // in "moment s notice". "Notice Moment's" becomes "notice moment s", which is no part of that
    // title but has the same words, so it matches too. A shared artist and album are not enough
    // when the title differs.
    const Case cases[] = {
        { "case and spaces", aiPick ("so what", "Miles D", 0.5), "/m/b1.flac" },
        { "artist with punctuation", aiPick ("Blue Train", "john c.", 0.5), "/m/a1.flac" },
        { "shorter title contained", aiPick ("Moment", "John C", 0.5), "/m/a2.flac" },
        { "tokens in another order", aiPick ("Notice Moment's", "John C", 0.5), "/m/a2.flac" },
        { "empty title is never searched", aiPick ("", "John C", 0.5, "", "Blue Train"), "" },
        { "only the album matches", aiPick ("Lazy Bird", "John C", 0.5, "", "Blue Train"), "" },
        { "untitled file in the results", aiPick ("Flamenco Sketches", "Miles D", 0.5), "" },
    };
    AIRecommendationResult r;
    r.sections.push_back ({});
    for (const auto& c : cases)
        r.sections[0].tracks.push_back (c.pick);
    // Works in place and has to keep the order of the tracks, because the loop below pairs track i
    // with case i.
    rig.engine->resolveTrackPaths (r);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        const auto& t = r.sections[0].tracks[i];
        EXPECT_EQ (t.matched, juce::String (cases[i].expected).isNotEmpty());
        EXPECT_EQ (t.filePath, juce::String (cases[i].expected));
    }
}

TEST (RecommendationEngine, NormaliseBoostAndRerank)
{
    // Letters become lower case, and the apostrophe, the brackets and the dash turn into spaces.
    // Runs of spaces then shrink to one and the ends are trimmed, so "Don't" gives the two words
    // "don t".
    EXPECT_EQ (AIRecommendationEngine::normalizeForMatch (juce::String::fromUTF8 ("  Don't   Stop (Live) \xe2\x80\x93 Remix  ")), "don t stop live remix");

    AIRecommendationResult r;
    // The categories are written in mixed case on purpose, since the boost ignores case:
    // "SURPRISE" lifts 0.5 to 0.58 and "Deep_Cut" takes 0.95 to 1.0, while "mood_match" leaves 0.5
    // as it is.
    r.sections.push_back ({ "s", "", { aiPick ("a", "A", 0.95, "Deep_Cut"), aiPick ("b", "B", 0.5, "SURPRISE"), aiPick ("c", "C", 0.5, "mood_match") } });
    AIRecommendationEngine::applyCategoryBoost (r);
    EXPECT_DOUBLE_EQ (r.sections[0].tracks[0].confidence, 1.0);
    EXPECT_DOUBLE_EQ (r.sections[0].tracks[1].confidence, 0.58);
    EXPECT_DOUBLE_EQ (r.sections[0].tracks[2].confidence, 0.5);

    struct Case { const char* what; std::vector<AIRecommendedTrack> tracks; const char* order; };
    // A repeated artist or category costs a track its place. A2 at 0.85 falls behind B1 at 0.8
    // because "a" and "A" count as one artist, and Y at 0.8 falls behind Z at 0.75 because X was a
    // surprise as well. With two tracks nothing is reordered, so L at 0.1 stays ahead of H at 0.9.
    const Case cases[] = {
        { "same artist apart", { aiPick ("A1", "A", 0.9), aiPick ("A2", "a", 0.85), aiPick ("B1", "B", 0.8) }, "A1,B1,A2" },
        { "same category apart", { aiPick ("X", "X", 0.9, "surprise"), aiPick ("Y", "Y", 0.8, "surprise"), aiPick ("Z", "Z", 0.75, "deep_cut") }, "X,Z,Y" },
        { "two tracks keep the model's order", { aiPick ("L", "L", 0.1), aiPick ("H", "H", 0.9) }, "L,H" },
        { "hopeless confidence is dropped", { aiPick ("P", "P", 0.9), aiPick ("Q", "Q", 0.8), aiPick ("N", "N", -1.5) }, "P,Q" },
        { "equal scores keep the sorted order", { aiPick ("E1", "E", 0.5), aiPick ("F1", "F", 0.7), aiPick ("G1", "G", 0.5) }, "F1,E1,G1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A copy, because the rerank reorders and shortens the section it is given.
        AIRecommendationSection s { "s", "", c.tracks };
        AIRecommendationEngine::diversityRerank (s);
        EXPECT_EQ (sectionTitles (s), juce::String (c.order));
    }
}

TEST (RecommendationEngine, FailuresReachTheCallerAndKeepTheCache)
{
    struct Case
    {
        const char* what;
        // Runs after the old result and the profile are stored and right before the request, so it
        // can change the address, the route or the settings of a rig that is otherwise ready.
        std::function<void (RecRig&)> arrange;
        const char* error; // start of the text
    };
    // Each text belongs to one stage: connection, HTTP status, stream, parsing, an empty list, or
    // the missing key. In the last case a request sent in spite of the empty key would end in a
    // "Request exception" instead, so the text also shows that none went out.
    const std::vector<Case> cases = {
        { "service down", [] (RecRig& rig) { rig.url = "http://127.0.0.1:" + juce::String (NetUtil::findFreeLocalPort()) + "/v1"; },
          "Request exception: connection failed" },
        { "HTTP 500", [] (RecRig& rig) {
              // The service repeats the key in its own message, and the expected text has *** in
              // that place.
              rig.server.setRoute ("/v1/chat/completions", korvotest::jsonRoute ("{\"error\":{\"message\":\"boom for " + recsKey + "\"}}",
                                                                                  "HTTP/1.1 500 Internal Server Error")); },
          "Request exception: HTTP 500: boom for ***" },
        { "stream cut midway", [] (RecRig& rig) { rig.server.setRoute ("/v1/chat/completions", sseReply (profileAndPicks ("[{\"title\":\"So What\"}]"), false)); },
          "Request exception: stream ended early" },
        { "reply without JSON", [] (RecRig& rig) { rig.server.setRoute ("/v1/chat/completions", sseReply ("I would rather not.")); },
          "Recommendation parsing failed" },
        { "theme but no tracks", [] (RecRig& rig) { rig.server.setRoute ("/v1/chat/completions", sseReply ("{\"theme\":\"Empty\",\"recommendations\":[]}")); },
          "LLM returned no tracks" },
        { "no key", [] (RecRig& rig) { rig.engine->configSource = [] { return AIRecommendationEngine::ApiConfig { "http://127.0.0.1:9/v1", {}, "m", "" }; }; },
          "ApiKeyNotConfigured" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new rig for each case, so that a cache, a route or a changed address from one case
        // can't reach the next.
        RecRig rig;
        // An old result stored an hour ago, and a profile, so that the request goes out.
        AIRecommendationResult old;
        old.theme = "Old";
        old.sections.push_back ({ "Old", "", { aiPick ("So What", "Miles D", 0.5) } });
        ASSERT_TRUE (rig.engine->cache->saveRecommendations (old));
        AIUserProfile profile;
        profile.listenerType = "Owl";
        // With a profile in the cache the playlist request is not chained behind a profile
        // request, so the error comes from the playlist step itself.
        ASSERT_TRUE (rig.engine->cache->saveProfile (profile));
        // Taken before the failing request. The file's text and this stamp must both be unchanged
        // afterwards, or a failed request would pass for a fresh result.
        const auto stamp = rig.engine->cache->recommendationsTimestampMs.load();
        const auto before = rig.dir.file ("cache/recommendations.json").loadFileAsString();
        c.arrange (rig);

        const auto outcome = rig.recommend ("something new"); // a special request always asks
        EXPECT_FALSE (outcome.success);
        EXPECT_TRUE (outcome.error.startsWith (c.error)) << outcome.error;
        EXPECT_FALSE (outcome.error.contains (recsKey));
        EXPECT_FALSE (rig.engine->requestInProgress.load());
        EXPECT_EQ (rig.dir.file ("cache/recommendations.json").loadFileAsString(), before);
        EXPECT_EQ (rig.engine->cache->recommendationsTimestampMs.load(), stamp);
    }
}

TEST (RecommendationEngine, AThrowingTaskAndAReadOnlyCacheStillReport)
{
    {
        RecRig rig;
        const auto outcome = rig.run ([&rig] (auto done)
        {
            // The task is queued directly, past the call that normally raises this flag, so the
            // test raises it. Otherwise the check that a throwing task lowers it again would prove
            // nothing.
            rig.engine->requestInProgress = true;
            // The exception must not escape from the worker: its text has to come back through the
            // completion, behind "Internal error: ".
            rig.engine->enqueueBackendTask (AIRecommendationEngine::Recommendations, done, [] (auto&) { throw std::runtime_error ("boom"); });
        });
        EXPECT_FALSE (outcome.success);
        EXPECT_EQ (outcome.error, "Internal error: boom");
        EXPECT_FALSE (rig.engine->requestInProgress.load());
    }
    RecRig rig;
    AIRecommendationResult old;
    old.sections.push_back ({ "Old", "", { aiPick ("So What", "Miles D", 0.5) } });
    ASSERT_TRUE (rig.engine->cache->saveRecommendations (old));
    AIUserProfile profile;
    profile.listenerType = "Owl";
    ASSERT_TRUE (rig.engine->cache->saveProfile (profile));
    rig.server.setRoute ("/v1/chat/completions", sseReply (profileAndPicks ("[{\"title\":\"Blue Train\",\"artist\":\"John C\"}]")));
    const auto stored = rig.dir.file ("cache/recommendations.json");
    const auto before = stored.loadFileAsString();
    // The time is compared besides the content, because a rewrite with the same text would not
    // show in the content.
    const auto modified = stored.getLastModificationTime();
    // Applies to the folder and not to the file in it. On Linux, creating, renaming or deleting an
    // entry needs write permission on the folder.
    rig.dir.file ("cache").setReadOnly (true);
    RecOutcome outcome;
    {
        // The worker starts from here without the right to write into read-only folders.
        NoDacOverride dropped;
        // A new engine is needed: threads inherit capabilities when they start, so a worker of the
        // engine made in the constructor could still have the rights dropped here.
        rig.makeEngine();
        const auto stampBefore = rig.engine->cache->recommendationsTimestampMs.load();
        outcome = rig.recommend ("more");
        // A write that failed leaves the time stamp: the status must not report a fresh file.
        EXPECT_EQ (rig.engine->cache->recommendationsTimestampMs.load(), stampBefore);
        // Ends this engine while the rights are still dropped and the folder is still read-only,
        // so it can't store anything late, once writing works again.
        rig.engine.reset();
    }
    // The folder must be writable again before its entries can be removed at the end of the test.
    rig.dir.file ("cache").setReadOnly (false);
    EXPECT_FALSE (outcome.success);
    EXPECT_TRUE (outcome.error.startsWith ("Could not store the recommendations")) << outcome.error;
    EXPECT_EQ (stored.loadFileAsString(), before);
    EXPECT_EQ (stored.getLastModificationTime(), modified);
}

// The first half moves a clock by hand to find the exact expiry limits. The second half uses
// separate cache objects on one folder, as two runs of the player would.
TEST (RecommendationCache, StatusExpiryAndTrackCountAcrossRuns)
{
    korvotest::TempDir dir;
    juce::int64 now = 1800000000000;
    RecommendationCache cache;
    cache.folderOverride = dir.file ("c");
    // Reads the variable by reference, so assigning to now moves the cache's clock.
    cache.clock = [&now] { return now; };
    auto status = [&cache] { return juce::JSON::parse (cache.getCacheStatusJson()); };
    // Before anything is stored, the profile doesn't exist and the recommendations already count
    // as expired.
    EXPECT_FALSE ((bool) status()["profile"]["exists"]);
    EXPECT_TRUE ((bool) status()["recommendations"]["expired"]);

    AIUserProfile p;
    p.listenerType = "Owl";
    AIRecommendationResult r;
    r.sections.push_back ({ "s", "", { aiPick ("t", "a", 0.5) } });
    ASSERT_TRUE (cache.saveProfile (p));
    ASSERT_TRUE (cache.saveRecommendations (r));
    struct Case { juce::int64 later; bool profileExpired, recommendationsExpired; };
    // The limits are inclusive. Recommendations last 14400000 ms, which is 4 hours, and expire one
    // millisecond later; a profile lasts 604800000 ms, which is 7 days. The cases on either side
    // of each limit would catch a >= in place of a >.
    const Case cases[] = { { 14400000, false, false }, { 14400001, false, true }, { 604800000, false, true }, { 604800001, true, true } };
    const auto stored = now;
    for (const auto& c : cases)
    {
        now = stored + c.later;
        EXPECT_EQ ((bool) status()["profile"]["expired"], c.profileExpired) << c.later;
        EXPECT_EQ ((bool) status()["recommendations"]["expired"], c.recommendationsExpired) << c.later;
    }

    // Two runs: the count kept in the settings lets the second run see a 15 % larger library.
    juce::PropertiesFile::Options options;
    options.applicationName = "recs";
    options.filenameSuffix = ".settings";
    options.folderName = dir.get().getFullPathName();
    juce::PropertiesFile settings (dir.file ("s.settings"), options);
    {
        RecommendationCache firstRun;
        firstRun.folderOverride = dir.file ("c");
        // The first count has nothing to be compared with, so it is just remembered and the stored
        // profile stays usable.
        firstRun.recordTrackCount (1000, &settings);
        EXPECT_TRUE (firstRun.hasCachedProfile());
    }
    RecommendationCache secondRun;
    secondRun.folderOverride = dir.file ("c");
    // The growth is (1150 - 1000) / 1000 = 0.15, enough to make both the profile and the
    // recommendations unusable. This object has no count of its own, so the 1000 can only come
    // from the settings.
    secondRun.recordTrackCount (1150, &settings);
    EXPECT_FALSE (secondRun.hasCachedProfile());
    EXPECT_FALSE (secondRun.hasCachedRecommendations());
    // The new count replaces the old one, so the next comparison starts from 1150.
    EXPECT_EQ ((int) juce::JSON::parse (secondRun.getCacheStatusJson())["last_known_track_count"], 1150);
}
