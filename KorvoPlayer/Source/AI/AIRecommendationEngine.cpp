/*
 * Turns the user's listening data into a personality profile and a set of track recommendations by
 * asking a language model, and keeps both results in a cache. A request is answered from the cache
 * where possible; otherwise its settings are read and a task is queued for one worker thread. The
 * task builds the prompts, sends them, parses and stores the reply, then posts the completion to
 * the message thread. Recommendations need a profile, so a request without one runs a profile
 * request first and continues from its callback. The tracks a reply names are matched to library
 * files, boosted and reordered before they are stored.
 */
#include "AI/AIRecommendationEngine.h"
#include "AI/LlmKey.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Platform/SecretStore.h"
#include "Library/TrackIds.h"
#include "Utils/SharedSettings.h"

#include <algorithm>

AIRecommendationEngine::AIRecommendationEngine()
    : signalCollector (std::make_unique<ListeningSignalCollector>()),
      localEngine (std::make_unique<LocalRecommendationEngine>()),
      cache (std::make_unique<RecommendationCache>())
{
    // Must be set before the worker starts, because safeCallAsync copies this reference on the
    // worker thread.
    aliveGuard = this;
    cache->stampFromFiles();
    // Started last, once the guard and the cache are ready, since the loop may run as soon as the
    // thread exists.
    worker = std::thread ([this] { workerLoop(); });
    // Requests start on the message thread, which never waits for the keyring: the key is read
    // now, on the secret store's thread.
    korvo::platform::SecretStore::getInstance().lookupAsync (llm::apiKeyItem, {});
}

AIRecommendationEngine::~AIRecommendationEngine()
{
    // Set before the queue is emptied: the worker checks this flag when it wakes, and
    // sendLlmRequest checks it before it starts a request.
    stopWorker = true;
    {
        const std::lock_guard<std::mutex> guard (queueLock);
        tasks.clear(); // queued work never runs, and its callbacks are never called
    }
    queueSignal.notify_all();
    // The client clears its stop flag when a request starts: keep asking until the task is over.
    while (taskRunning.load())
    {
        client.stop();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    // Joined before the lines below, because a running task reads signalCollector for its prompts
    // and aliveGuard for its callbacks.
    if (worker.joinable())
        worker.join();
    signalCollector->saveSignals();
    aliveGuard = nullptr;
    // Calls already posted to the message thread hold their own weak copies of the guard. Clearing
    // the master turns those copies null, so a call that arrives after destruction does nothing.
    masterReference.clear();
}

// Keeps plain pointers and takes no ownership, so both objects must stay alive for as long as
// requests may use them. The worker reads these pointers without a lock: attach before the first
// request is queued. Null is accepted by the methods here that use them directly: without a
// history the list of plays is empty, and without a library no paths are resolved.
void AIRecommendationEngine::attachLibrary (MusicLibrary* library, PlaybackHistory* history)
{
    musicLibrary = library;
    playbackHistory = history;
    dataBuilder.library = library;
    dataBuilder.history = history;
    localEngine->library = library;
    localEngine->history = history;
    localEngine->signalCollector = signalCollector.get();
}

//==============================================================================
AIRecommendationEngine::ApiConfig AIRecommendationEngine::loadApiConfig() const
{
    // A configSource replaces everything below: neither the settings nor the key store is read
    // when one is set.
    if (configSource)
        return configSource();
    ApiConfig c;
    // Stays empty unless a key is found in the plain settings; it also serves as the fallback when
    // the key store has no value to give.
    juce::String moved;
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        c.apiUrl = settings->getValue ("aiChat_url");
        c.model = settings->getValue ("aiChat_model");
        c.provider = settings->getValue ("aiChat_provider");
        // A key left in the plain settings by an older version moves to the key store.
        moved = llm::takeKeyFromSettings (*settings);
        // Stored on a separate thread, so that a slow key store does not hold up the caller, which
        // may be the message thread.
        if (moved.isNotEmpty())
            juce::Thread::launch ([moved] { llm::keepMovedKey (korvo::platform::SecretStore::getInstance(), moved); });
    }
    auto& secrets = korvo::platform::SecretStore::getInstance();
    // The message thread takes just the cached value, while other threads may wait for a real
    // lookup. A key moved a moment ago may not be in the store yet, so the moved copy lets this
    // request go ahead; with neither, the key is empty and the callers report it as not
    // configured.
    c.apiKey = (juce::MessageManager::existsAndIsCurrentThread() ? secrets.cached (llm::apiKeyItem) : secrets.lookup (llm::apiKeyItem))
                   .value_or (moved);
    return c;
}

// The type and the completion travel beside the body, not inside it, so that workerLoop can still
// report a failure when the body throws.
void AIRecommendationEngine::enqueueBackendTask (RequestType type, Completion onComplete, std::function<void (Completion&)> body)
{
    {
        const std::lock_guard<std::mutex> guard (queueLock);
        tasks.push_back ({ type, std::move (onComplete), std::move (body) });
    }
    queueSignal.notify_one();
}

// Runs the tasks one at a time in the order they were queued, so two requests never share the
// client at once. Returns as soon as stopWorker is seen, even with tasks left.
void AIRecommendationEngine::workerLoop()
{
    for (;;)
    {
        Task task;
        {
            std::unique_lock<std::mutex> lock (queueLock);
            queueSignal.wait (lock, [this] { return stopWorker.load() || ! tasks.empty(); });
            if (stopWorker.load() || tasks.empty())
                return;
            task = std::move (tasks.front());
            tasks.pop_front();
            // Set under the same lock the destructor takes to clear the queue. After that clear, a
            // task is either gone or visible as running; set outside the lock, a task just taken
            // could be missed and its request not stopped.
            taskRunning = true;
        }
        // A task that throws still reports: the caller must hear that its request ended.
        try
        {
            // Runs with the lock released, so new requests can be queued while this one waits for
            // the network.
            task.body (task.onComplete);
        }
        catch (const std::exception& e)
        {
            failRequest (task.type, task.onComplete, "Internal error: " + juce::String (e.what()));
        }
        catch (...)
        {
            failRequest (task.type, task.onComplete, "Unknown internal error");
        }
        taskRunning = false;
    }
}

// The shared exit for failed tasks: clears the progress flag and posts the error with an empty
// text. The completion may be empty, in which case just the flag changes.
void AIRecommendationEngine::failRequest (RequestType type, const Completion& onComplete, const juce::String& error)
{
    requestInProgress = false;
    if (onComplete)
    {
        // Copied, because the task that owns the completion may be destroyed before the message
        // thread gets to the call.
        auto callback = onComplete;
        safeCallAsync ([callback, type, error] { callback (type, {}, false, error); });
    }
}

// Posts a call to the message thread and drops it if the engine has gone by then. The guard is
// tested at delivery, not when posting, since the engine can be destroyed in between.
void AIRecommendationEngine::safeCallAsync (std::function<void()> call)
{
    auto guard = aliveGuard;
    juce::MessageManager::callAsync ([guard, call = std::move (call)]
    {
        if (guard.get() != nullptr)
            call();
    });
}

// Folds exceptions, a stop and an empty reply into one result, where success means exactly that
// the error text is empty. No exception from the client leaves this method, so the callers just
// test the result.
AIRecommendationEngine::LlmCallResult AIRecommendationEngine::sendLlmRequest (const LlmApiClient::Request& request,
                                                                              const std::function<void (const juce::String&)>& onDelta)
{
    LlmCallResult r;
    if (stopWorker.load())
    {
        r.error = "Cancelled";
        return r;
    }
    try
    {
        r.content = client.sendRequest (request, onDelta);
    }
    catch (const std::exception& e)
    {
        // This text travels on to the caller's callback, so the key is removed from it first.
        r.error = llm::redactSecret ("Request exception: " + juce::String (e.what()), request.apiKey);
    }
    catch (...)
    {
        r.error = "Unknown request exception";
    }
    if (r.error.isEmpty())
    {
        // Tested before the empty check and regardless of content: a stopped stream may have
        // delivered half a reply, which must count as cancelled and not be parsed.
        if (client.wasStopped())
            r.error = "Cancelled";
        else if (r.content.isEmpty())
            r.error = "Empty response from LLM";
    }
    r.success = r.error.isEmpty();
    return r;
}

// A cached result whose sections hold no tracks counts as nothing, so that it does not block a new
// request.
bool AIRecommendationEngine::hasUsableRecommendations() const
{
    if (! cache->hasCachedRecommendations())
        return false;
    for (const auto& section : cache->getCachedRecommendations().sections)
        if (! section.tracks.empty())
            return true;
    return false;
}

//==============================================================================
juce::String AIRecommendationEngine::profileSystemPrompt()
{
    // Fixed instructions that go out as the system prompt; the user's data is sent separately by
    // buildProfileDataPrompt. The listener type decides the outcome: a reply that parses without
    // one is reported as failed.
    return "You are a music psychologist and data analyst. Analyze the user's listening data and create a vivid, insightful music personality profile.\n"
           "\n"
           "Your response MUST be valid JSON with exactly this structure:\n"
           "{\n"
           "  \"listener_type\": \"A short evocative archetype name (e.g. The Midnight Jazz Explorer)\",\n"
           "  \"summary\": \"2-3 sentences capturing their musical identity and listening soul\",\n"
           "  \"personality\": [\"keyword1\", \"keyword2\", \"keyword3\", \"keyword4\", \"keyword5\"],\n"
           "  \"hidden_gems\": \"Describe artists or genres they'd likely love but haven't explored yet\",\n"
           "  \"life_mood\": \"A brief speculation about their current life state based on listening patterns\",\n"
           "  \"taste_profile\": {\n"
           "    \"core_genres\": [\"Genre1\", \"Genre2\", \"Genre3\"],\n"
           "    \"mood_preference\": \"Their preferred emotional atmosphere\",\n"
           "    \"era_sweet_spot\": \"Their preferred time periods\",\n"
           "    \"audio_quality\": \"Their quality preference patterns\"\n"
           "  },\n"
           "  \"behavioral_patterns\": {\n"
           "    \"when_they_listen\": \"When they typically listen\",\n"
           "    \"how_they_listen\": \"How they listen (full albums vs shuffle, etc.)\",\n"
           "    \"discovery_style\": \"How they discover new music\"\n"
           "  }\n"
           "}\n"
           "\n"
           "Be creative, specific, and personal. Reference actual artists and songs from their data. Make the profile feel like it was written by a friend who truly knows their taste.";
}

// Joins text blocks with line breaks, where each empty block becomes a blank line between two
// parts. Runs on the worker thread as part of the profile task.
juce::String AIRecommendationEngine::buildProfileDataPrompt (const juce::String& currentTitle, const juce::String& currentArtist) const
{
    juce::StringArray blocks;
    blocks.add (dataBuilder.buildListeningProfile());
    blocks.add ({});
    blocks.add (dataBuilder.buildCurrentContext (currentTitle, currentArtist));
    const auto summary = signalCollector->buildBehavioralSummary (30);
    if (summary.isNotEmpty())
    {
        blocks.add ({});
        blocks.add (summary);
    }
    blocks.add ({});
    juce::Array<juce::var> plays;
    if (dataBuilder.history != nullptr)
    {
        const auto recent = dataBuilder.history->getRecent();
        // Caps the list at 30 plays: a history of 12 gives 12 entries, one of 500 gives 30.
        for (int i = 0; i < juce::jmin (30, recent.size()); ++i)
        {
            const auto& e = recent.getReference (i);
            // A bare new is enough here: the juce::var made at the end of the loop body takes a
            // counted reference and frees the object with the last copy.
            auto* o = new juce::DynamicObject();
            o->setProperty ("title", e.title);
            o->setProperty ("artist", e.artist);
            o->setProperty ("album", e.album);
            o->setProperty ("played_at", juce::Time (e.playedAt).toISO8601 (true));
            o->setProperty ("duration_listened", e.duration);
            MusicFile track;
            // Plays whose file is no longer found in the library stay in the list with the
            // history's own fields and simply lack the genre, tempo, mood, year and format.
            if (dataBuilder.library != nullptr && dataBuilder.library->findFileByPath (e.filePath, track) && track.filePath.isNotEmpty())
            {
                o->setProperty ("genre", track.genre);
                o->setProperty ("bpm", track.bpm);
                o->setProperty ("mood", track.mood);
                o->setProperty ("year", track.year);
                o->setProperty ("format", track.format);
            }
            plays.add (juce::var (o));
        }
    }
    blocks.add (juce::JSON::toString (juce::var (plays), false));
    return blocks.joinIntoString ("\n");
}

// Call on the message thread, since it touches currentProfile. The completion runs at once, inside
// this call, on a cache hit or a missing key, and later through the message queue otherwise;
// callers must cope with both.
void AIRecommendationEngine::generateProfile (const juce::String& currentTitle, const juce::String& currentArtist, Completion onComplete,
                                              Progress onChunk)
{
    if (cache->hasCachedProfile())
    {
        currentProfile = cache->getCachedProfile();
        if (currentProfile.listenerType.isNotEmpty())
        {
            if (onComplete)
                onComplete (Profile, {}, true, {});
            return;
        }
        // A cached profile without a listener type is unusable. It is thrown away so that the
        // request below can replace it, instead of being found again next time.
        cache->invalidateProfile();
        currentProfile = {};
    }
    const auto config = loadApiConfig();
    if (config.apiKey.isEmpty())
    {
        if (onComplete)
            onComplete (Profile, {}, false, juce::translate ("ApiKeyNotConfigured"));
        return;
    }
    requestInProgress = true;
    // The task gets copies of the settings and strings, as the caller's references are gone by the
    // time the worker runs it. The completion comes back as a parameter because the queue entry
    // owns it.
    enqueueBackendTask (Profile, std::move (onComplete), [this, config, currentTitle, currentArtist, onChunk] (Completion& done)
    {
        executeProfileRequest (config, currentTitle, currentArtist, done, onChunk);
    });
}

// The worker's half of generateProfile. Each way out clears requestInProgress and posts one
// completion, either through failRequest or at the end.
void AIRecommendationEngine::executeProfileRequest (const ApiConfig& config, const juce::String& currentTitle, const juce::String& currentArtist,
                                                    Completion& onComplete, const Progress& onChunk)
{
    LlmApiClient::Request request;
    request.apiUrl = config.apiUrl;
    request.apiKey = config.apiKey;
    request.model = config.model;
    request.provider = config.provider;
    request.systemPrompt = profileSystemPrompt();
    request.userPrompt = buildProfileDataPrompt (currentTitle, currentArtist);
    request.stream = true;
    if (request.systemPrompt.isEmpty() || request.userPrompt.isEmpty())
        return failRequest (Profile, onComplete, "Prompt building failed");

    // Left empty when nobody listens for chunks. Otherwise the client calls onChunk directly,
    // without safeCallAsync in between, so a handler must not count on the message thread or on
    // the guard check.
    std::function<void (const juce::String&)> delta;
    if (onChunk)
        delta = [onChunk] (const juce::String& d) { onChunk (Profile, d); };
    const auto reply = sendLlmRequest (request, delta);
    if (! reply.success)
        return failRequest (Profile, onComplete, reply.error);

    AIUserProfile parsed;
    // Caught here and not left to workerLoop, so that the error names the parser instead of an
    // internal error.
    try
    {
        parsed = RecommendationResponseParser::parseUserProfile (reply.content);
    }
    catch (const std::exception& e)
    {
        return failRequest (Profile, onComplete, "Parse exception: " + juce::String (e.what()));
    }
    catch (...)
    {
        return failRequest (Profile, onComplete, "Unknown parse exception");
    }

    const bool ok = parsed.listenerType.isNotEmpty();
    if (ok)
        cache->saveProfile (parsed);
    requestInProgress = false;
    // The profile is handed to the message thread, which alone reads and writes currentProfile.
    auto callback = onComplete;
    safeCallAsync ([this, ok, parsed, callback]
    {
        // Assigned before the callback runs: generateRecommendations continues from that callback
        // and expects to find the profile in place.
        if (ok)
            currentProfile = parsed;
        if (callback)
            callback (Profile, {}, ok, ok ? juce::String() : juce::translate ("ProfileParsingFailed"));
    });
}

//==============================================================================
juce::String AIRecommendationEngine::curatorPrompt (const AIUserProfile& p, const juce::String& specialRequest)
{
    // Combines the profile, the fixed rules and an optional wish into the system prompt. The
    // candidate tracks are not part of it; they come with the user prompt.
    juce::String s;
    s << "You are a world-class music curator with deep knowledge of music history, theory, and culture. "
         "You have access to the user's music library and listening history.\n\n";
    s << "[User Profile]\n";
    s << "Archetype: " << p.listenerType << "\n";
    s << "Identity: " << p.summary << "\n";
    s << "Personality: " << p.personalityTraits.joinIntoString (", ") << "\n";
    s << "Core genres: " << p.coreGenres.joinIntoString (", ") << "\n";
    s << "Mood preference: " << p.moodPreference << "\n";
    s << "Era sweet spot: " << p.eraSweetSpot << "\n";
    s << "Hidden gems direction: " << p.hiddenGems << "\n\n";
    // The limits on artists, genres and eras are instructions to the model; the handling of the
    // reply does not count them, and diversityRerank changes just the order. The category names
    // matter to the code: applyCategoryBoost compares against deep_cut, surprise and rediscovery,
    // so renaming one here means renaming it there.
    s << "Select tracks from the candidate pool and generate recommendations.\n"
         "\n"
         "CRITICAL STRATEGY RULES:\n"
         "- Read the behavioral signals carefully: they show what the user ACTUALLY likes.\n"
         "- Completion rate is the strongest signal. High completion means genuine enjoyment; low completion with a high play count means guilt/obligation listening.\n"
         "- Skip timing: a skip in the first 15s means the intro does not hook them; a skip at 50-70% means the song lost them in the middle.\n"
         "- Genre transitions show natural flow; respect them.\n"
         "- Session warm-up tracks should be safe or familiar; novelty comes after track 3-5.\n"
         "- Volume: lowering it for a genre marks background music, raising it marks active listening.\n"
         "- Never-skipped artists are deeply trusted: use them for anchor tracks.\n"
         "- Time-of-day patterns are strong (a late-night jazz listener does not want morning pop).\n"
         "\n"
         "DIVERSITY & SERENDIPITY CONSTRAINTS (strictly enforced):\n"
         "- Max 2 tracks per artist across the entire recommendation set\n"
         "- No single genre may exceed 35% of the picks\n"
         "- At least 3 distinct eras or decades when possible\n"
         "- 2-3 'surprise' picks: confident but unexpected, stretching the user's taste\n"
         "- 2 'deep_cut' picks: lesser-known tracks of artists the user already loves\n"
         "- 1-2 'rediscovery' picks: tracks played before but maybe forgotten\n"
         "- No two tracks of the same artist adjacent in listening_order\n"
         "- Balance target: 55% similar taste, 30% adjacent exploration, 15% wild card\n"
         "\n"
         "Your response MUST be valid JSON with exactly this structure:\n"
         "{\n"
         "  \"theme\": \"A creative title for this recommendation\",\n"
         "  \"theme_description\": \"Why this theme fits the user right now\",\n"
         "  \"recommendations\": [\n"
         "    {\n"
         "      \"track_id\": \"ID from the candidate pool\",\n"
         "      \"title\": \"Track title\",\n"
         "      \"artist\": \"Artist name\",\n"
         "      \"album\": \"Album name\",\n"
         "      \"reason\": \"A personal, specific reason why this track fits (2-3 sentences)\",\n"
         "      \"confidence\": 0.92,\n"
         "      \"category\": \"deep_cut|mood_match|surprise|rediscovery\"\n"
         "    }\n"
         "  ],\n"
         "  \"listening_order\": \"comma-separated track_ids in suggested play order\",\n"
         "  \"total_duration_min\": 67\n"
         "}\n"
         "\n"
         "Rules:\n"
         "- Select 10-15 tracks from the candidate pool\n"
         "- Each reason must cite specific details of the user's listening data\n"
         "- Take track_id values only from the candidate pool\n"
         "- Sort listening_order for emotional flow: warm-up -> peak -> cool-down\n"
         "- confidence says how well a track fits the user's taste, from 0.0 to 1.0\n";
    // Placed after the general rules, and left out entirely for a plain request.
    if (specialRequest.isNotEmpty())
    {
        s << "\n[Special Request]\n";
        s << "The user specifically asks: " << specialRequest << "\n";
        s << "Prioritize this request while still maintaining quality and diversity.\n";
    }
    return s;
}

// Call on the message thread, like generateProfile, and expect the completion either at once or
// later. A cache hit reports success with an empty text, while a fresh request passes the model's
// raw reply; the prepared tracks are read through getCachedRecommendations in both cases.
void AIRecommendationEngine::generateRecommendations (const juce::String& currentTitle, const juce::String& currentArtist,
                                                      const juce::String& specialRequest, Completion onComplete, Progress onChunk)
{
    // A special request skips the cache, because the stored set may have been made without it.
    if (specialRequest.isEmpty() && hasUsableRecommendations())
    {
        if (onComplete)
            onComplete (Recommendations, {}, true, {});
        return;
    }
    const auto config = loadApiConfig();
    if (config.apiKey.isEmpty())
    {
        if (onComplete)
            onComplete (Recommendations, {}, false, juce::translate ("ApiKeyNotConfigured"));
        return;
    }
    // The cached profile is loaded just when none is in memory, which spares a profile request
    // after a restart.
    if (currentProfile.listenerType.isEmpty() && cache->hasCachedProfile())
        currentProfile = cache->getCachedProfile();
    if (currentProfile.listenerType.isEmpty())
    {
        // Held through shared pointers because the callback below moves them out, which its own
        // captures would not allow: a lambda's captures are const when it is called.
        auto done = std::make_shared<Completion> (std::move (onComplete));
        auto chunk = std::make_shared<Progress> (std::move (onChunk));
        // The callback calls this method again. That ends after one round, since a successful
        // profile request leaves a non-empty listener type in currentProfile. A failure is passed
        // on under the Recommendations type the caller asked for, and the empty last argument
        // keeps profile chunks away from the caller's handler.
        generateProfile (currentTitle, currentArtist,
                         [this, currentTitle, currentArtist, specialRequest, done, chunk] (int, const juce::String&, bool ok, const juce::String& error)
                         {
                             if (ok)
                                 generateRecommendations (currentTitle, currentArtist, specialRequest, std::move (*done), std::move (*chunk));
                             else if (*done)
                                 (*done) (Recommendations, {}, false, error);
                         },
                         {});
        return;
    }
    requestInProgress = true;
    // A snapshot taken on the message thread, so that the worker need not read currentProfile
    // while it may change.
    const auto profile = currentProfile;
    enqueueBackendTask (Recommendations, std::move (onComplete),
                        [this, config, profile, currentTitle, currentArtist, specialRequest, onChunk] (Completion& done)
                        {
                            executeRecommendationRequest (config, profile, currentTitle, currentArtist, specialRequest, done, onChunk);
                        });
}

void AIRecommendationEngine::executeRecommendationRequest (const ApiConfig& config, const AIUserProfile& profile, const juce::String& currentTitle,
                                                           const juce::String& currentArtist, const juce::String& specialRequest,
                                                           Completion& onComplete, const Progress& onChunk)
{
    // Asked again because time has passed in the queue: with two plain requests waiting, the first
    // fills the cache and the second ends here without another call to the model.
    if (specialRequest.isEmpty() && hasUsableRecommendations())
    {
        requestInProgress = false;
        if (onComplete)
        {
            auto callback = onComplete;
            safeCallAsync ([callback] { callback (Recommendations, {}, true, {}); });
        }
        return;
    }
    LlmApiClient::Request request;
    request.apiUrl = config.apiUrl;
    request.apiKey = config.apiKey;
    request.model = config.model;
    request.provider = config.provider;
    request.systemPrompt = curatorPrompt (profile, specialRequest);
    request.userPrompt = RecommendationPromptBuilder::buildRecommendationPrompt (dataBuilder, *signalCollector, currentTitle, currentArtist);
    request.stream = true;
    if (request.systemPrompt.isEmpty() || request.userPrompt.isEmpty())
        return failRequest (Recommendations, onComplete, "Prompt building failed");

    std::function<void (const juce::String&)> delta;
    if (onChunk)
        delta = [onChunk] (const juce::String& d) { onChunk (Recommendations, d); };
    const auto reply = sendLlmRequest (request, delta);
    if (! reply.success)
        return failRequest (Recommendations, onComplete, reply.error);

    AIRecommendationResult result;
    try
    {
        result = RecommendationResponseParser::parseRecommendations (reply.content);
    }
    catch (const std::exception& e)
    {
        return failRequest (Recommendations, onComplete, "Parse exception: " + juce::String (e.what()));
    }
    catch (...)
    {
        return failRequest (Recommendations, onComplete, "Unknown parse exception");
    }
    // The theme tells two failures apart: without one the reply was not understood, with one it
    // was understood but named no tracks.
    if (result.trackCount() == 0)
        return failRequest (Recommendations, onComplete, result.theme.isEmpty() ? "Recommendation parsing failed" : "LLM returned no tracks");

    // The order matters: the boost changes the confidence that the rerank sorts by, and saving
    // comes last so that the cache holds final paths, scores and order.
    resolveTrackPaths (result);
    applyCategoryBoost (result);
    for (auto& section : result.sections)
        diversityRerank (section);
    juce::String writeError;
    // A failed write fails the whole request. The callback carries just the reply text, so the
    // matched and ordered tracks would otherwise be lost with this local result.
    if (! cache->saveRecommendations (result, &writeError))
        return failRequest (Recommendations, onComplete, "Could not store the recommendations: " + writeError);

    requestInProgress = false;
    if (onComplete)
    {
        auto callback = onComplete;
        const auto text = reply.content;
        safeCallAsync ([callback, text] { callback (Recommendations, text, true, {}); });
    }
}

//==============================================================================
juce::String AIRecommendationEngine::normalizeForMatch (const juce::String& text)
{
    // Brings titles from the model and the library to one form: lower case, punctuation turned
    // into spaces, runs of spaces reduced to one. "AC/DC - Back In Black" becomes "ac dc back in
    // black". Accents are kept, and a text of punctuation alone becomes empty.
    auto s = text.toLowerCase();
    static const juce::String punctuation = "()[]{}<>.,;:!?\"'-_/&|~@#$%^*+=`";
    juce::String out;
    out.preallocateBytes (s.getNumBytesAsUTF8());
    // The two codes are the en dash and the em dash, which often stand where another source writes
    // a plain hyphen.
    for (auto c : s)
        out += (punctuation.containsChar (c) || c == 0x2013 || c == 0x2014) ? juce::juce_wchar (' ') : c;
    // Repeated because one pass only halves a run: four spaces become two, and the next pass makes
    // them one.
    while (out.contains ("  "))
        out = out.replace ("  ", " ");
    return out.trim();
}

void AIRecommendationEngine::resolveTrackPaths (AIRecommendationResult& result) const
{
    // Without a library the tracks keep whatever path and match state they came with.
    if (musicLibrary == nullptr || result.sections.empty())
        return;
    auto* database = musicLibrary->database.get();
    for (auto& section : result.sections)
        for (auto& t : section.tracks)
        {
            const auto match = [&t] (const juce::String& path)
            {
                t.filePath = path;
                t.matched = true;
            };
            if (t.trackId.isNotEmpty() && database != nullptr)
            {
                juce::uint64 hash = 0;
                trackids::parseId (t.trackId, hash);
                juce::String path;
                // Zero doubles as the sign of an id that could not be read, so it is accepted only
                // when the id is literally "0". The cast keeps the bits: an id above the signed
                // range is looked up as a negative number.
                if ((hash != 0 || t.trackId == "0") && database->findFilePathByHash ((juce::int64) hash, path))
                {
                    match (path);
                    // A hit by id is final, and the slower and less certain text search is
                    // skipped.
                    continue;
                }
            }
            if (t.title.isEmpty())
                continue;
            const auto title = normalizeForMatch (t.title);
            const auto artist = normalizeForMatch (t.artist);
            if (title.isEmpty())
                continue;
            juce::Array<MusicFile> found;
            musicLibrary->searchTracks (t.artist.isNotEmpty() ? t.artist + " " + t.title : t.title, 30, found);
            struct Candidate { juce::String path, title, artist; };
            std::vector<Candidate> candidates;
            // Normalised once per candidate here, as up to four tests compare the same strings.
            for (const auto& f : found)
                candidates.push_back ({ f.filePath, normalizeForMatch (f.title), normalizeForMatch (f.artist) });
            juce::StringArray tokens;
            tokens.addTokens (title, " ", "");
            tokens.removeEmptyStrings();
            using Test = std::function<bool (const Candidate&)>;
            // Ordered from strict to loose: same title and artist, same title, one title inside
            // the other, and last all words of the title in any order. For "blue train", the
            // candidate "blue train remastered" passes the third test, and "train to blue" just
            // the fourth.
            const Test tests[] = {
                [&] (const Candidate& c) { return artist.isNotEmpty() && c.title == title && c.artist == artist; },
                [&] (const Candidate& c) { return c.title == title; },
                // A candidate without a title would "contain" every pick: it never passes.
                [&] (const Candidate& c) { return c.title.isNotEmpty() && (c.title.contains (title) || title.contains (c.title)); },
                [&] (const Candidate& c)
                {
                    for (const auto& token : tokens)
                        if (! c.title.contains (token))
                            return false;
                    return ! tokens.isEmpty();
                },
            };
            bool done = false;
            // The tests form the outer loop, so an exact match far down the list beats a loose one
            // at its top. With the loops swapped, the first candidate to pass anything would win.
            for (const auto& test : tests)
            {
                for (const auto& c : candidates)
                    if (test (c))
                    {
                        match (c.path);
                        done = true;
                        break;
                    }
                if (done)
                    break;
            }
            if (done || t.album.isEmpty() || t.artist.isEmpty())
                continue;
            // The album search may reach the song the title search missed; another song of the
            // same album is no match (the card would name one song and play another).
            const auto album = normalizeForMatch (t.album);
            juce::Array<MusicFile> albumTracks;
            musicLibrary->searchTracks (t.artist + " " + t.album, 20, albumTracks);
            for (const auto& f : albumTracks)
                if (normalizeForMatch (f.album) == album && normalizeForMatch (f.artist) == artist && normalizeForMatch (f.title) == title)
                {
                    match (f.filePath);
                    break;
                }
        }
}

void AIRecommendationEngine::applyCategoryBoost (AIRecommendationResult& result)
{
    for (auto& section : result.sections)
        for (auto& t : section.tracks)
        {
            const auto c = t.category.toLowerCase();
            if (c == "deep_cut" || c == "surprise" || c == "rediscovery")
                t.confidence = juce::jmin (1.0, juce::jmax (0.0, t.confidence + 0.08));
        }
}

// Orders a section by confidence while keeping the same artist or category from following itself.
// Each round takes the best remaining track after penalties that depend on the track picked just
// before. Nothing is filtered out for being too similar; it just moves down.
void AIRecommendationEngine::diversityRerank (AIRecommendationSection& section)
{
    auto& tracks = section.tracks;
    // With one or two tracks there is nothing to spread out, and the given order stays, unsorted.
    if (tracks.size() < 3)
        return;
    // Stable, so tracks of equal confidence keep the order the model gave them.
    std::stable_sort (tracks.begin(), tracks.end(), [] (const auto& a, const auto& b) { return a.confidence > b.confidence; });
    std::vector<AIRecommendedTrack> picked;
    std::vector<bool> used (tracks.size(), false);
    juce::String lastArtist, lastCategory;
    while (picked.size() < tracks.size())
    {
        // Penalties add up to at most 0.6, so a confidence of 0 or more scores above this start
        // value and can be picked.
        double best = -1.0;
        int bestIndex = -1;
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            if (used[i])
                continue;
            double score = tracks[i].confidence;
            // Example with three different categories: artist X at 0.92 and 0.90, artist Y at
            // 0.70. X's first track leads, its second drops to 0.50, so Y comes next at 0.70 and
            // X's second follows last. A missing artist costs nothing.
            if (lastArtist.isNotEmpty() && tracks[i].artist.equalsIgnoreCase (lastArtist))
                score -= 0.4;
            if (lastCategory.isNotEmpty() && tracks[i].category.equalsIgnoreCase (lastCategory))
                score -= 0.2;
            // Strictly greater, so on a tie the earlier track wins, which after the sort is the
            // one with the higher or equal confidence.
            if (score > best)
            {
                best = score;
                bestIndex = (int) i;
            }
        }
        if (bestIndex < 0)
            break;
        used[(size_t) bestIndex] = true;
        picked.push_back (tracks[(size_t) bestIndex]);
        lastArtist = picked.back().artist;
        lastCategory = picked.back().category;
    }
    tracks = std::move (picked);
}

// Returns the stored result and, at most once per engine, tries again to find files for tracks
// that had no match, for example after the library has grown. Boost and rerank are not repeated,
// as the stored result already went through them.
AIRecommendationResult AIRecommendationEngine::getCachedRecommendations()
{
    auto result = cache->getCachedRecommendations();
    const auto unmatched = [&result]
    {
        int n = 0;
        // Tracks without a title are not counted, since the title search has nothing to look for.
        for (const auto& s : result.sections)
            for (const auto& t : s.tracks)
                n += (! t.matched && t.title.isNotEmpty()) ? 1 : 0;
        return n;
    };
    const int before = unmatched();
    if (before > 0 && ! cachePathsResolved && musicLibrary != nullptr)
    {
        // Set before the search, so an attempt that finds nothing is not repeated on later calls.
        // Without a library the flag stays clear and the attempt waits for one.
        cachePathsResolved = true;
        resolveTrackPaths (result);
        // Written back only when at least one more track was matched; otherwise the file would be
        // rewritten for nothing.
        if (unmatched() < before)
            cache->saveRecommendations (result);
    }
    return result;
}
