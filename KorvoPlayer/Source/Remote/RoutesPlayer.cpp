/*
 * Puts the player under HTTP control: state, queue, transport, favourites, lyrics and ways to
 * start playback. A handler reads and checks its request first, then passes plain values to work
 * that runs on the message thread, where the engine, library and history are used and the JSON
 * reply is built. Queue bounds are tested there too, against the queue as it is at that moment.
 * Most ways to start a list end in playWithShuffle, which stops the radio, marks the source, sets
 * the queue and then asks for playback, in that order; a track of the open view takes a parallel
 * path that keeps the view as source.
 */
#include "Remote/RouteHelpers.h"
#include "Remote/Broadcasters.h"
#include "Library/PlaybackHistory.h"

namespace remote
{
using namespace routes;

namespace
{
// A station counts as playing only while it is heard: a paused one keeps its stream open (the
// radio flag stays set) but clears the playing flag, as a paused file does.
bool enginePlaying (const PlaybackEngine& e) { return e.isPlaying.load(); }

// Made on first use and kept, so successive shuffles continue one sequence. juce::Random has no
// lock of its own; the routes reach it through playWithShuffle on the message thread.
juce::Random& sharedRandom()
{
    static juce::Random random (juce::Time::getHighResolutionTicks() ^ (juce::int64) juce::Random::getSystemRandom().nextInt64());
    return random;
}

// Ids that match no track are skipped.
juce::Array<MusicFile> filesOfIds (const HttpApiContext& ctx, const juce::StringArray& ids)
{
    // The ids are resolved together and the queue indexed once: one id at a time, each was
    // looked for through the whole queue, and a long list held the window for minutes.
    const auto paths = ctx.idsToPaths (ids);
    // Points into the engine's queue, so the map must not outlive this call or a change to that
    // queue.
    std::unordered_map<juce::String, const MusicFile*> queued;
    bool indexed = false;
    // Builds the index at the first lookup and reuses it, so a list that needs no queue lookup
    // costs no walk. When a path is queued twice, emplace keeps the first entry.
    const auto findQueued = [&] (const juce::String& path) -> const MusicFile*
    {
        if (! indexed && ctx.engine != nullptr)
            for (auto& f : ctx.engine->playbackFiles)
                queued.emplace (f.filePath, &f);
        // Set even without an engine, where the map stays empty and each lookup gives null.
        indexed = true;
        const auto found = queued.find (path);
        return found != queued.end() ? found->second : nullptr;
    };
    juce::Array<MusicFile> files;
    files.ensureStorageAllocated (paths.size());
    for (auto& path : paths)
    {
        // An empty path stands for an id that matched nothing. The others each add one entry, in
        // the order of the paths.
        if (path.isEmpty())
            continue;
        MusicFile f;
        trackAtPath (ctx, path, f, findQueued);
        files.add (std::move (f));
    }
    return files;
}

// The entries of a JSON array as text, the empty ones dropped.
juce::StringArray textIds (const juce::var& list)
{
    // The caller must have checked isArray, because getArray gives null for anything else. A
    // number is accepted as its text, so 42 becomes "42".
    juce::StringArray ids;
    for (auto& item : *list.getArray())
        if (const auto id = item.toString(); id.isNotEmpty())
            ids.add (id);
    return ids;
}
} // namespace

// Reports one of three states, tested in order: an active stream, a current file, or nothing. The
// stream comes first, so it wins even if currentFile holds a path. It reads plain engine members
// without a lock, so call it on the message thread, as the route below does.
juce::String buildNowPlayingJson (const HttpApiContext& ctx)
{
    if (ctx.engine == nullptr)
        return makeErrorResponse (503, "Playback engine not available");
    auto& e = *ctx.engine;
    auto o = object();
    // A mode other than 1 or 2 is reported as 0.
    const int mode = e.playbackMode == 1 || e.playbackMode == 2 ? e.playbackMode : 0;
    if (e.isStreamActive())
    {
        // The station as a track of its own (an id of its address, no cover), its ICY title
        // split as the other faces show it, and the stream's own record beside it.
        const auto url = e.radioActive.load() ? e.radioUrl : e.fallbackUrl;
        auto track = musicFileToJson (e.makeStreamTrack());
        // The var refers to a shared object, so what is set through this pointer shows up in
        // track.
        if (auto* t = track.getDynamicObject())
        {
            t->setProperty ("id", trackId (url));
            t->setProperty ("coverArtPath", juce::String());
        }
        auto stream = object();
        set (stream, "station", e.currentStationName());
        set (stream, "url", url);
        set (stream, "title", e.radioActive.load() ? e.radioStreamTitle : juce::String());
        set (stream, "failed", e.streamFailed.load());
        // A failed stream is reported as not playing even if the engine's playing flag is still
        // set.
        const bool playing = enginePlaying (e) && ! e.streamFailed.load();
        set (o, "track", track);
        set (o, "position", 0);
        set (o, "duration", 0);
        set (o, "isPlaying", playing);
        // Only the radio can be reported as paused. A fallback stream that is not playing has both
        // flags false, and so has a failed one.
        set (o, "isPaused", e.radioActive.load() && ! e.isPlaying.load() && ! e.streamFailed.load());
        set (o, "volume", e.volumeLinear);
        set (o, "isMuted", e.isMuted.load());
        set (o, "repeatMode", mode);
        set (o, "sampleRate", 0);
        set (o, "isFavorite", false);
        set (o, "stream", stream);
    }
    else if (e.currentFile.filePath.isNotEmpty())
    {
        const bool playing = enginePlaying (e);
        set (o, "track", musicFileToJson (e.currentFile));
        set (o, "position", e.transportSource.getCurrentPosition());
        // While the mirror is active the length comes from the track's record, not from the
        // transport.
        set (o, "duration", e.appleMusicMirrorActive ? e.currentFile.duration : e.transportSource.getLengthInSeconds());
        set (o, "isPlaying", playing);
        // Not playing counts as paused only while a source is loaded or the page fallback is
        // active; otherwise both flags are false, which is how a client tells stopped from paused.
        set (o, "isPaused", ! playing && (e.isSourceLoaded() || e.pageFallbackActive.load()));
        set (o, "volume", e.volumeLinear);
        set (o, "isMuted", e.isMuted.load());
        set (o, "repeatMode", mode);
        set (o, "sampleRate", e.sourceSampleRate);
        set (o, "isFavorite", ctx.library != nullptr && ctx.library->isFavorite (e.currentFile.filePath));
    }
    else
    {
        // An empty var is written as null in JSON, so the member is there but holds no track.
        set (o, "track", juce::var());
        set (o, "position", 0);
        set (o, "duration", 0);
        set (o, "isPlaying", false);
        set (o, "isPaused", false);
        set (o, "repeatMode", 0);
        set (o, "sampleRate", 0);
        set (o, "isFavorite", false);
        set (o, "volume", e.volumeLinear);
    }
    return ok (o);
}

// Replaces the queue with files and starts one of them. A valid startIndex is used even with
// shuffle; an invalid one means a random entry with shuffle and the first without. For ten files,
// -1 with shuffle picks from 0 to 9, and 12 without shuffle picks 0.
void playWithShuffle (PlaybackEngine& engine, const juce::Array<MusicFile>& files, bool shuffle, int startIndex)
{
    // An empty list leaves the radio, the queue and the mode as they are.
    if (files.isEmpty())
        return;
    if (engine.radioActive.load())
        engine.stopRadio();
    // A list of its own: no view rebuilds it, so the saved queue keeps its items. A view's
    // context left from earlier playback would bring that view back at the next start.
    engine.playbackSourceKind = 1;
    engine.setCurrentPlaybackFiles (files);
    int index = startIndex;
    if (index < 0 || index >= files.size())
        index = shuffle ? sharedRandom().nextInt (files.size()) : 0;
    // Shuffle switches random mode on, but its absence does not switch it off: the mode stays as
    // it was.
    if (shuffle)
        engine.setPlaybackMode (PlaybackEngine::Random);
    // Without a callback the new queue is in place but nothing is started from here.
    if (engine.playRequestCallback)
        engine.playRequestCallback (files.getReference (index), index);
}

void registerPlayerRoutes (RouteTable& t, const HttpApiContext& ctx)
{
    // Wraps an action that needs no request body and cannot fail, so the reply is an
    // acknowledgement whenever there is an engine. The context is captured by value because the
    // handlers outlive this function's arguments.
    auto command = [ctx] (std::function<void (PlaybackEngine&)> action)
    {
        return [ctx, action] (HttpRequest&, HttpResponse& rs)
        {
            handleOnMessageThread (rs, [ctx, action]
            {
                if (ctx.engine == nullptr)
                    return fail (503, "Playback engine not available");
                action (*ctx.engine);
                return ack();
            });
        };
    };
    // Body members are read and type-checked on the worker; the work gets plain values.
    auto withEngine = [ctx] (HttpResponse& rs, std::function<juce::String (PlaybackEngine&)> work)
    {
        // The engine is tested inside the hop, when the work is about to run, so each work
        // function may take its reference as valid.
        handleOnMessageThread (rs, [ctx, work]
        {
            return ctx.engine == nullptr ? fail (503, "Playback engine not available") : work (*ctx.engine);
        });
    };

    t.add ("GET", "/api/v1/player/nowplaying", [ctx] (HttpRequest&, HttpResponse& rs)
    {
        // Goes without withEngine because the builder answers for an absent engine itself.
        handleOnMessageThread (rs, [ctx] { return buildNowPlayingJson (ctx); });
    });

    t.add ("GET", "/api/v1/player/fft", [ctx, withEngine] (HttpRequest&, HttpResponse& rs)
    {
        withEngine (rs, [ctx] (PlaybackEngine& e)
        {
            e.fftAnalyzer.noteRemoteRead();
            // One text of fixed four-decimal values: visualisers split it without a JSON number parser.
            juce::String values;
            // A value such as "0.1234" and its comma take seven bytes, so eight for each bin
            // avoids regrowth while values stay below ten.
            values.preallocateBytes ((size_t) FFTAnalyzer::numBins * 8);
            for (int i = 0; i < FFTAnalyzer::numBins; ++i)
                values << (i == 0 ? "" : ",") << juce::String ((double) e.fftAnalyzer.getDisplay (i), 4);
            const auto& f = e.currentFile;
            auto o = object();
            set (o, "fft", values);
            set (o, "isPlaying", enginePlaying (e));
            set (o, "position", e.getAccuratePlaybackPosition());
            set (o, "duration", e.appleMusicMirrorActive ? f.duration : e.transportSource.getLengthInSeconds());
            // An untitled track shows the text after the last slash: "/music/a.flac" gives
            // "a.flac".
            set (o, "title", f.title.isNotEmpty() ? f.title : f.filePath.fromLastOccurrenceOf ("/", false, false));
            set (o, "artist", f.artist);
            set (o, "album", f.album);
            return ok (o, 1, 0, 1);
        });
    });

    // One page of the queue; "currentIndex" counts from the start of the whole queue.
    t.add ("GET", "/api/v1/player/queue", [withEngine] (HttpRequest& rq, HttpResponse& rs)
    {
        // Left unset on purpose of readPaging, which fills both; they may be used only after it
        // returns true.
        int limit, offset;
        if (! readPaging (rq, rs, limit, offset))
            return;
        withEngine (rs, [limit, offset] (PlaybackEngine& e)
        {
            auto o = object();
            // With offset 50 and limit 20, a currentIndex of 55 is row 5 of the returned page.
            set (o, "currentIndex", e.currentIndex.load());
            set (o, "tracks", trackArray (pageOf (e.playbackFiles, limit, offset)));
            return ok (o, limit, offset, e.playbackFiles.size());
        });
    });
    t.add ("POST", "/api/v1/player/queue/clear", command ([] (PlaybackEngine& e) { e.clearQueue(); }));

    // Shared by routes whose body is a single index. The action gets the number unchecked and must
    // test it against the queue itself.
    auto indexRoute = [withEngine] (std::function<juce::String (PlaybackEngine&, int)> action)
    {
        return [withEngine, action] (HttpRequest& rq, HttpResponse& rs)
        {
            juce::var body;
            int index = -1;
            if (! readBody (rq, rs, body))
                return;
            // The index is required, so an absent one is refused like one of the wrong type.
            if (readInt (body, "index", index) != Member::ok)
                return (void) badMember (rs, "index", "an integer");
            withEngine (rs, [action, index] (PlaybackEngine& e) { return action (e, index); });
        };
    };
    t.add ("POST", "/api/v1/player/queue/play", indexRoute ([] (PlaybackEngine& e, int i)
    {
        // Tested here and not while the body is read, since the queue can change before the work
        // runs.
        if (i < 0 || i >= e.playbackFiles.size())
            return fail (400, "Invalid queue index");
        e.playFileAtIndex (i);
        return ack();
    }));
    t.add ("POST", "/api/v1/player/queue/remove", indexRoute ([] (PlaybackEngine& e, int i)
    {
        if (i < 0 || i >= e.playbackFiles.size())
            return fail (400, "Invalid queue index");
        e.removeQueueItem (i);
        return ack();
    }));
    t.add ("POST", "/api/v1/player/queue/move", [withEngine] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        int from = 0, to = 0;
        if (! readBody (rq, rs, body))
            return;
        if (readInt (body, "from", from) != Member::ok)
            return (void) badMember (rs, "from", "an integer");
        if (readInt (body, "to", to) != Member::ok)
            return (void) badMember (rs, "to", "an integer");
        withEngine (rs, [from, to] (PlaybackEngine& e)
        {
            // "to" names the entry the moved one goes in front of; the size itself is the end.
            if (from < 0 || from >= e.playbackFiles.size())
                return fail (400, "Invalid from index");
            // With five entries, to = 5 is valid and moves the entry to the end, while 6 is
            // refused. from has no such extra value, as it must name an existing entry.
            if (to < 0 || to > e.playbackFiles.size())
                return fail (400, "Invalid to index");
            e.moveQueueItem (from, to);
            return ack();
        });
    });
    t.add ("POST", "/api/v1/player/queue/add", [ctx, withEngine] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        juce::StringArray ids;
        // Kept when the body has no position, which means append.
        int position = -1;
        if (! readBody (rq, rs, body))
            return;
        // An array "trackIds" wins over a text "trackId"; its entries are read as text and the
        // empty ones dropped. Ids that match no track are skipped below, not refused.
        if (const auto list = body.getProperty ("trackIds", {}); list.isArray())
            ids = textIds (list);
        else if (const auto one = body.getProperty ("trackId", {}); one.isString())
        {
            // An empty text is not refused at this point; the list stays empty and the reply is
            // the 404 below.
            if (one.toString().isNotEmpty())
                ids.add (one.toString());
        }
        else
        {
            return rs.setJson (400, makeErrorResponse (400, "Missing trackId(s)"));
        }
        if (readInt (body, "position", position) == Member::wrongType)
            return (void) badMember (rs, "position", "an integer");
        withEngine (rs, [ctx, ids, position] (PlaybackEngine& e)
        {
            auto files = filesOfIds (ctx, ids);
            if (files.isEmpty())
                return fail (404, "No valid tracks found");
            // -2: right after the current entry (the front when none is current); other
            // negative or past-the-end positions append.
            int at = position == -2 ? juce::jmax (0, e.currentIndex.load() + 1) : position;
            // With ten entries and entry 3 current, -2 gives 4, while -1 and 50 both give 10. With
            // no current entry, an index of -1 makes -2 come out as 0. The clamp guarantees that
            // the insertion point lies within the queue.
            if (at < 0 || at > e.playbackFiles.size())
                at = e.playbackFiles.size();
            // One insertion and one queue change for the whole list.
            e.addQueueItems (files, at);
            return ack();
        });
    }, RouteTable::listBodyBytes);

    t.add ("GET", "/api/v1/player/history", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        int limit, offset;
        if (! readPaging (rq, rs, limit, offset))
            return;
        handleOnMessageThread (rs, [ctx, limit, offset]
        {
            if (ctx.history == nullptr)
                return fail (503, "History not available");
            auto recent = ctx.history->getRecent();
            juce::Array<juce::var> out;
            // Stops at the end of the history or at a full page, so an offset past the end gives
            // an empty list and still the true total.
            for (int i = offset; i < recent.size() && out.size() < limit; ++i)
            {
                auto& h = recent.getReference (i);
                MusicFile f;
                // The library's record is preferred. A file no longer in it, or a library that is
                // absent, falls back to the details kept with the history entry.
                if (ctx.library == nullptr || ! ctx.library->findFileByPath (h.filePath, f))
                {
                    f.filePath = h.filePath;
                    f.title = h.title;
                    f.artist = h.artist;
                    f.album = h.album;
                    f.duration = h.duration;
                }
                auto entry = object();
                set (entry, "track", musicFileToJson (f));
                set (entry, "playedAt", juce::Time (h.playedAt).toISO8601 (true));
                out.add (entry);
            }
            return ok (out, limit, offset, recent.size());
        });
    });

    // The engine call is a toggle, so the test makes this safe to repeat: a second play request
    // does not pause.
    t.add ("POST", "/api/v1/player/play", command ([] (PlaybackEngine& e) { if (! enginePlaying (e)) e.playPauseToggle(); }));
    // The mirror of play: a pause request while nothing is playing must not start playback.
    t.add ("POST", "/api/v1/player/pause", command ([] (PlaybackEngine& e) { if (enginePlaying (e)) e.playPauseToggle(); }));
    t.add ("POST", "/api/v1/player/toggle", command ([] (PlaybackEngine& e) { e.playPauseToggle(); }));
    t.add ("POST", "/api/v1/player/stop", command ([] (PlaybackEngine& e) { e.stop(); }));
    t.add ("POST", "/api/v1/player/next", command ([] (PlaybackEngine& e) { e.playNextFile(); }));
    t.add ("POST", "/api/v1/player/previous", command ([] (PlaybackEngine& e) { e.playPreviousFile(); }));

    t.add ("POST", "/api/v1/player/seek", [withEngine] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        double position = 0;
        if (! readBody (rq, rs, body))
            return;
        if (readNumber (body, "position", position) != Member::ok)
            return (void) badMember (rs, "position", "a finite number of seconds");
        withEngine (rs, [position] (PlaybackEngine& e)
        {
            // Clamps only when the length is known. In a 200 second track, 500 becomes 200 and -5
            // becomes 0; with a length of 0 the position goes to the engine as sent.
            auto length = e.getTransportLengthSeconds();
            e.seekToPosition (length > 0 ? juce::jlimit (0.0, length, position) : position);
            return ack();
        });
    });
    t.add ("POST", "/api/v1/player/volume", [withEngine] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        double volume = 0.5;
        if (! readBody (rq, rs, body))
            return;
        // The member is optional: without it the default of 0.5 is applied.
        if (readNumber (body, "volume", volume) == Member::wrongType)
            return (void) badMember (rs, "volume", "a finite number");
        withEngine (rs, [volume] (PlaybackEngine& e)
        {
            // Out-of-range values are pulled in rather than refused, so 1.7 sets full volume.
            e.setVolumeLinear ((float) juce::jlimit (0.0, 1.0, volume));
            return ack();
        });
    });
    t.add ("POST", "/api/v1/player/mute", command ([] (PlaybackEngine& e) { e.toggleMute(); }));

    t.add ("GET", "/api/v1/player/favorite", [ctx, withEngine] (HttpRequest&, HttpResponse& rs)
    {
        withEngine (rs, [ctx] (PlaybackEngine& e)
        {
            auto o = object();
            // Without a library or a current track the answer is false, not an error.
            set (o, "isFavorite", ctx.library != nullptr && e.currentFile.filePath.isNotEmpty()
                                      && ctx.library->isFavorite (e.currentFile.filePath));
            return ok (o);
        });
    });
    t.add ("POST", "/api/v1/player/favorite/toggle", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        juce::String id;
        if (! readBody (rq, rs, body))
            return;
        // The id is optional; absent or empty, the request means the current track.
        if (readText (body, "trackId", id) == Member::wrongType)
            return (void) badMember (rs, "trackId", "a text");
        handleOnMessageThread (rs, [ctx, id]
        {
            if (ctx.engine == nullptr || ctx.library == nullptr)
                return fail (503, "Playback engine or library not available");
            auto o = object();
            if (id.isNotEmpty())
            {
                auto path = ctx.idToPath (id);
                if (path.isEmpty())
                    return fail (404, "Track not found");
                // Toggle first, then read the state back, so that the notification and the reply
                // both carry the new value.
                ctx.library->toggleFavorite (path);
                ctx.engine->notifyFavoriteStateChanged (path, ctx.library->isFavorite (path));
                set (o, "isFavorite", ctx.library->isFavorite (path));
                set (o, "trackId", id);
                return ok (o);
            }
            auto path = ctx.engine->currentFile.filePath;
            // With nothing current there is nothing to toggle, and the reply is a plain false.
            if (path.isNotEmpty())
            {
                ctx.library->toggleFavorite (path);
                ctx.engine->notifyFavoriteStateChanged (path, ctx.library->isFavorite (path));
            }
            set (o, "isFavorite", path.isNotEmpty() && ctx.library->isFavorite (path));
            return ok (o);
        });
    });
    t.add ("GET", "/api/v1/favorites/check/([^/]+)", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        auto id = rq.params[0];
        handleOnMessageThread (rs, [ctx, id]
        {
            if (ctx.library == nullptr)
                return fail (503, "Library not available");
            auto path = ctx.idToPath (id);
            if (path.isEmpty())
                return fail (404, "Track not found");
            auto o = object();
            set (o, "isFavorite", ctx.library->getFavorites().contains (path));
            set (o, "trackId", id);
            return ok (o);
        });
    });

    // The current track's lyrics: the line before the active one and up to 40 after it, or
    // every line with "full" in the query (whatever its value).
    t.add ("GET", "/api/v1/player/lyrics", [withEngine] (HttpRequest& rq, HttpResponse& rs)
    {
        const bool full = rq.hasQueryParam ("full");
        withEngine (rs, [full] (PlaybackEngine& e)
        {
            const auto& lyrics = e.currentLyrics;
            const int n = lyrics.entries.size();
            const int active = lyrics.activeIndex;
            const int first = full || active < 2 ? 0 : active - 1;
            // Without lyrics this comes out as -1, so the loop does not run and the list is empty.
            const int last = full ? n - 1 : juce::jmin (active + 40, n - 1);
            juce::Array<juce::var> lines;
            for (int i = first; i <= last; ++i)
            {
                auto line = object();
                // The index counts in the whole lyrics, not in this excerpt, so it can be compared
                // with activeIndex.
                set (line, "index", i);
                set (line, "time", lyrics.entries.getReference (i).time);
                // One timed entry can hold several lines of text, which are sent as one.
                set (line, "text", lyrics.entries.getReference (i).lines.joinIntoString (" "));
                lines.add (line);
            }
            auto o = object();
            set (o, "hasLyrics", n != 0);
            set (o, "isSynced", lyrics.synced);
            set (o, "activeIndex", active);
            set (o, "lines", lines);
            return ok (o);
        });
    });

    t.add ("POST", "/api/v1/player/mode", [withEngine] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        if (! readBody (rq, rs, body))
            return;
        juce::String text;
        int mode = 0;
        bool cycle = false;
        // The member may be a text or an integer. The text is tried first, and "cycle" is the one
        // accepted; anything else goes on to the integer check, where an absent member leaves the
        // mode at 0.
        if (readText (body, "mode", text) == Member::ok)
        {
            if (text != "cycle")
                return (void) badMember (rs, "mode", "0, 1, 2 or \"cycle\"");
            cycle = true;
        }
        else if (auto r = readInt (body, "mode", mode); r == Member::wrongType || mode < 0 || mode > 2)
            return (void) badMember (rs, "mode", "0, 1, 2 or \"cycle\"");
        withEngine (rs, [cycle, mode] (PlaybackEngine& e)
        {
            // The next mode is worked out here from the mode in force when the work runs: 0 to 1,
            // 1 to 2, anything else to 0.
            if (cycle)
                e.setPlaybackMode ((PlaybackEngine::PlaybackMode) (e.playbackMode == 0 ? 1 : e.playbackMode == 1 ? 2 : 0));
            else
                e.setPlaybackMode ((PlaybackEngine::PlaybackMode) mode);
            return ack();
        });
    });
    t.add ("POST", "/api/v1/player/rewind", command ([] (PlaybackEngine& e) { e.rewind10Seconds(); }));
    t.add ("POST", "/api/v1/player/forward", command ([] (PlaybackEngine& e) { e.forward10Seconds(); }));

    t.add ("POST", "/api/v1/player/playTrack", [ctx, withEngine] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        juce::String id;
        if (! readBody (rq, rs, body))
            return;
        if (readText (body, "trackId", id) != Member::ok || id.isEmpty())
            return (void) badMember (rs, "trackId", "a track id");
        withEngine (rs, [ctx, id] (PlaybackEngine& e)
        {
            MusicFile f;
            if (! resolveTrack (ctx, id, f))
                return fail (404, "Track not found");
            // A track of the open view plays within it, so next and previous walk the view and
            // the saved queue names that view; any other track plays as a list of its own.
            if (ctx.library != nullptr)
            {
                // A negative row means the track is not in the open view, and it then plays alone
                // below.
                int i = ctx.library->findFileIndexInCurrentPlaylist (f.filePath);
                if (i >= 0)
                {
                    juce::Array<MusicFile> view;
                    // The whole view is loaded, not only the track, since it becomes the queue.
                    ctx.library->loadViewPlaylistRange (0, ctx.library->getViewPlaylistTotalCount(), view);
                    // The view may have changed between the two reads: the row is the track's own.
                    if (i < view.size() && view.getReference (i).filePath != f.filePath)
                    {
                        // Reset first, because the search runs only while no row is found; it
                        // stops at the first match.
                        i = -1;
                        for (int row = 0; row < view.size() && i < 0; ++row)
                            if (view.getReference (row).filePath == f.filePath)
                                i = row;
                    }
                    // Fails when the search found nothing or when the view has shrunk to end
                    // before the row; the track then plays as a list of its own.
                    if (juce::isPositiveAndBelow (i, view.size()))
                    {
                        if (e.radioActive.load())
                            e.stopRadio();
                        // Names the view as the source before the queue is replaced, where
                        // playWithShuffle marks a list of its own.
                        e.setPlaylistViewSource (ctx.library->getCurrentViewIndex());
                        e.setCurrentPlaybackFiles (view);
                        e.playFileAtIndex (i);
                        return ack();
                    }
                }
            }
            // A list of one entry without shuffle, so the playback mode is left alone.
            playWithShuffle (e, { f }, false, 0);
            return ack();
        });
    });
    t.add ("POST", "/api/v1/player/playTracks", [ctx, withEngine] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        juce::StringArray ids;
        // Since the default is a valid index, shuffle without a startIndex begins with the first
        // track; a random first track needs a negative one.
        int start = 0;
        bool shuffle = false;
        if (! readBody (rq, rs, body))
            return;
        // Unlike queue/add, a single "trackId" text is not accepted here.
        if (const auto list = body.getProperty ("trackIds", {}); list.isArray())
            ids = textIds (list);
        else
            return rs.setJson (400, makeErrorResponse (400, "Missing trackIds array"));
        if (readInt (body, "startIndex", start) == Member::wrongType)
            return (void) badMember (rs, "startIndex", "an integer");
        if (readBool (body, "shuffle", shuffle) == Member::wrongType)
            return (void) badMember (rs, "shuffle", "true or false");
        withEngine (rs, [ctx, ids, start, shuffle] (PlaybackEngine& e)
        {
            auto files = filesOfIds (ctx, ids);
            if (files.isEmpty())
                return fail (404, "No valid tracks found");
            playWithShuffle (e, files, shuffle, start);
            return ack();
        });
    }, RouteTable::listBodyBytes);

    // Album, artist and playlist play: one id, resolved to a list on the message thread.
    auto playList = [ctx, withEngine] (const char* key, std::function<juce::Array<MusicFile> (const HttpApiContext&, const juce::String&)> resolve,
                                       const char* notFound)
    {
        // key and notFound are kept as bare pointers, so callers must pass text that lives as long
        // as the route, as the literals below do.
        return [ctx, withEngine, key, resolve, notFound] (HttpRequest& rq, HttpResponse& rs)
        {
            juce::var body;
            juce::String id;
            bool shuffle = false;
            if (! readBody (rq, rs, body))
                return;
            if (readText (body, key, id) != Member::ok || id.isEmpty())
                return (void) badMember (rs, key, "an id");
            if (readBool (body, "shuffle", shuffle) == Member::wrongType)
                return (void) badMember (rs, "shuffle", "true or false");
            withEngine (rs, [ctx, id, shuffle, resolve, notFound] (PlaybackEngine& e)
            {
                // Tested before resolve runs, so the resolvers below can use the library pointer
                // directly.
                if (ctx.library == nullptr)
                    return fail (503, "Library not available");
                auto files = resolve (ctx, id);
                // An unknown id and a known one without tracks look the same here and get the same
                // 404.
                if (files.isEmpty())
                    return fail (404, notFound);
                // With shuffle, -1 is out of range by design and makes playWithShuffle pick the
                // first track at random.
                playWithShuffle (e, files, shuffle, shuffle ? -1 : 0);
                return ack();
            });
        };
    };
    t.add ("POST", "/api/v1/player/playAlbum", playList ("albumId", [] (const HttpApiContext& c, const juce::String& id)
    {
        AlbumSummary a;
        if (findAlbumById (*c.library, id, a))
            return c.library->getTracksByAlbum (a.name, a.artist, TrackSortMode::Default, 100000);
        return juce::Array<MusicFile>();
    }, "Album not found"));
    t.add ("POST", "/api/v1/player/playArtist", playList ("artistId", [] (const HttpApiContext& c, const juce::String& id)
    {
        // Ids are computed from the names, so the artist is found by comparing the id of each one
        // in turn.
        for (auto& a : c.library->getArtists())
            if (artistId (a.name) == id)
                return c.library->getTracksByArtist (a.name, TrackSortMode::Default, 100000);
        return juce::Array<MusicFile>();
    }, "Artist not found"));
    t.add ("POST", "/api/v1/player/playPlaylist", playList ("playlistId", [] (const HttpApiContext& c, const juce::String& id)
    {
        juce::Array<MusicFile> files;
        for (auto& p : c.library->getUserPlaylists())
            if (p.id == id)
                for (auto& path : p.tracks)
                {
                    MusicFile f;
                    // Tracks the library does not know are left out, and the others keep the
                    // playlist's order. If none are known, the reply is the same as for an unknown
                    // playlist.
                    if (c.library->findFileByPath (path, f))
                        files.add (f);
                }
        return files;
    }, "Playlist not found"));

    t.addWebSocket ("/api/v1/player/nowplaying/ws", [ctx] (HttpRequest&, WebSocketPeer& peer)
    {
        // Both the broadcaster and an engine are needed. Otherwise the socket is closed with 1000,
        // the WebSocket code for a normal closure, so the client sees an orderly end and not a
        // broken connection.
        if (ctx.nowPlaying == nullptr || ctx.engine == nullptr)
            return peer.close (1000);
        auto* b = ctx.nowPlaying;
        b->serve (peer);
    });
}
} // namespace remote
